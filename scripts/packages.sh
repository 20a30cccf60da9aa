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
