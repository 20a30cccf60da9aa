# Sourced by the scripts that need Debian packages:
#
#   source scripts/packages.sh
#   install_missing TAG PACKAGE...
#
# A PACKAGE is a name (wanted for this machine's architecture, or an
# architecture-independent one) or name:arch (a foreign architecture, which is
# added to dpkg first). Packages already installed are left alone and nothing
# is upgraded; installing needs root. apt's progress goes to standard error,
# TAG prefixes the script's own lines.
#
#   with_package_lock COMMAND...
#
# runs COMMAND (dpkg, apt-get) while holding this machine's lock of the
# scripts' package changes, so that scripts run side by side (CI's steps)
# take turns at dpkg; install_missing takes it too.

PACKAGE_LOCK=/var/lock/cogauth-packages.lock

with_package_lock() {
  flock "$PACKAGE_LOCK" "$@"
}

# package_installed NAME ARCH...: NAME is installed for one of the ARCHs.
# (dpkg-query prints one line per installed architecture of a name.)
package_installed() {
  local name=$1
  shift
  dpkg-query -W -f='${Architecture} ${Status}\n' "$name" 2>/dev/null |
    grep -Ex "($(IFS='|'; echo "$*")) install ok installed" >/dev/null
}

install_missing() {
  local tag=$1
  shift
  local native p arch
  native=$(dpkg --print-architecture)
  local missing=()
  for p in "$@"; do
    if [[ $p == *:* ]]; then
      package_installed "${p%%:*}" "${p##*:}" || missing+=("$p")
    else
      package_installed "$p" "$native" all || missing+=("$p")
    fi
  done
  if ((${#missing[@]} == 0)); then
    echo "$tag: system packages present" >&2
    return 0
  fi
  # Another script may be installing the same packages: look again once it
  # is this one's turn.
  if [[ -z ${COGAUTH_PACKAGE_LOCK_HELD:-} && $(id -u) -eq 0 ]]; then
    COGAUTH_PACKAGE_LOCK_HELD=1 with_package_lock bash -c 'source "$1"; shift; install_missing "$@"' \
      bash "${BASH_SOURCE[0]}" "$tag" "$@"
    return
  fi
  echo "$tag: installing ${missing[*]}" >&2
  if [[ $(id -u) -ne 0 ]]; then
    echo "$tag: installing packages needs root; run this script as root" >&2
    exit 1
  fi
  for p in "${missing[@]}"; do
    [[ $p == *:* ]] || continue
    arch=${p##*:}
    [[ $arch == "$native" ]] || dpkg --print-foreign-architectures | grep -qx "$arch" || dpkg --add-architecture "$arch"
  done
  export DEBIAN_FRONTEND=noninteractive
  apt-get update >&2
  apt-get install -y --no-install-recommends "${missing[@]}" >&2
}
