#!/usr/bin/env bash
# Installs what building and testing cogauth needs on Debian 12, then the
# npm packages of the end-to-end tests: the local user-pool peer (cognito-local,
# also used by the demo) and an independent SRP client
# (amazon-cognito-identity-js) that proves the tests' own SRP peer.
#
#   bash scripts/deps.sh [BUILD_DIR]     (default: build at the repository root)
#
# Safe to run again: packages already installed are left alone (nothing is
# upgraded), and an npm package is installed only when its pinned version is
# missing. moto (the second user-pool peer, Python) is not installed here: it
# comes with the machine image's Python; without it the moto cases are skipped
# and say why.
# Installing packages needs root.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${1:-"$ROOT/build"}
PEER_DIR="$BUILD_DIR/peer"
# npm packages, pinned: name@version.
PEER_PACKAGES=(cognito-local@5.3.0 amazon-cognito-identity-js@6.3.21)

packages=(
  build-essential cmake pkg-config
  libcurl4-openssl-dev libssl-dev picojson-dev libhowardhinnant-date-dev
  libgtest-dev libgmock-dev googletest
  python3 openssl ca-certificates curl
  mandoc groff-base  # the manual page's checks
  python3-boto3  # an AWS SDK that runs the tool as its credential_process
  python3-paho-mqtt python3-websockets  # an MQTT client over the signed URL, and the IoT endpoint's stand-in
  oathtool  # the independent reference for authenticator codes
  gdb  # stops a run at its exit to look at its memory
  systemd  # systemd-analyze verify of the packaged units (no service manager needs to run)
)
# A newer Node.js or npm that is already on the machine stays in charge;
# Debian's are installed only where none is found.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

source "$ROOT/scripts/packages.sh"
install_missing deps "${packages[@]}"

installed_version() {
  local manifest="$PEER_DIR/node_modules/$1/package.json"
  [[ -f $manifest ]] || return 0
  node -e 'process.stdout.write(require(require("path").resolve(process.argv[1])).version)' "$manifest"
}

for pinned in "${PEER_PACKAGES[@]}"; do
  name=${pinned%@*}
  version=${pinned##*@}
  if [[ $(installed_version "$name") == "$version" ]]; then
    echo "deps: $name $version present in $PEER_DIR"
  else
    echo "deps: installing $name $version into $PEER_DIR"
    mkdir -p "$PEER_DIR"
    npm install --prefix "$PEER_DIR" --no-audit --no-fund --save-exact "$pinned"
  fi
done
