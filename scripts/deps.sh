#!/usr/bin/env bash
# Installs what building and testing cogauth needs on Debian 12, then the
# local user-pool peer (cognito-local) used by the end-to-end tests and the demo.
#
#   bash scripts/deps.sh [BUILD_DIR]     (default: build at the repository root)
#
# Safe to run again: packages already installed are left alone (nothing is
# upgraded), and the peer is installed only when the pinned version is missing.
# Installing packages needs root.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${1:-"$ROOT/build"}
PEER_DIR="$BUILD_DIR/peer"
PEER_PACKAGE=cognito-local
PEER_VERSION=5.3.0

packages=(
  build-essential cmake pkg-config
  libcurl4-openssl-dev libssl-dev picojson-dev libhowardhinnant-date-dev
  libgtest-dev libgmock-dev googletest
  python3 openssl ca-certificates curl
  mandoc groff-base  # the manual page's checks
)
# A newer Node.js or npm that is already on the machine stays in charge;
# Debian's are installed only where none is found.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

source "$ROOT/scripts/packages.sh"
install_missing deps "${packages[@]}"

installed_version() {
  local manifest="$PEER_DIR/node_modules/$PEER_PACKAGE/package.json"
  [[ -f $manifest ]] || return 0
  node -e 'process.stdout.write(require(process.argv[1]).version)' "$manifest"
}

if [[ $(installed_version) == "$PEER_VERSION" && -x "$PEER_DIR/node_modules/.bin/$PEER_PACKAGE" ]]; then
  echo "deps: $PEER_PACKAGE $PEER_VERSION present in $PEER_DIR"
else
  echo "deps: installing $PEER_PACKAGE $PEER_VERSION into $PEER_DIR"
  mkdir -p "$PEER_DIR"
  npm install --prefix "$PEER_DIR" --no-audit --no-fund --save-exact "$PEER_PACKAGE@$PEER_VERSION"
fi
