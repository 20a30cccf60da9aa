#!/usr/bin/env bash
# The Debian packages as CI checks them, on a Debian 12 amd64 machine, as root:
#
#   bash scripts/package-test.sh
#
# 1. scripts/package.sh builds the amd64, armhf and arm64 packages into dist/.
# 2. lintian on each: no error and no warning (what lintian still says at the
#    info level is shown).
# 3. Each package's control fields (dpkg-deb -f).
# 4. The build machine's package: its dependencies installed with apt-get,
#    the package with dpkg -i; the installed /usr/bin/cogauth signs in, renews,
#    verifies and gives the owner id against cognito-local, the installed
#    cogauth-renew@.service and .timer pass systemd-analyze verify, the
#    service's exposure by systemd-analyze security is below 2.0, and the
#    service's command line, with an instance's settings put in as systemd
#    would and run as the user the instance names (made for the test), renews
#    when due, leaves the file alone when not, and keeps it that user's
#    (tests/e2e/installed_package.py); man finds and formats its page; dpkg -r
#    then leaves only the conffile /etc/cogauth/example.conf, and dpkg -P
#    nothing of what the package installed.
# 5. The other architectures' packages: unpacked, the program's usage run under
#    qemu-user (qemu-arm-static, qemu-aarch64-static).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
DIST="$ROOT/dist"
NATIVE=$(dpkg --print-architecture)
ARCHES=(amd64 armhf arm64)
VERSION=$(sed -nE 's/^project\(cogauth VERSION ([0-9.]+).*/\1/p' "$ROOT/CMakeLists.txt")
WORK=$(mktemp -d -t cogauth-package-test-XXXXXX)

fail() {
  echo "package-test: FAILED: $*" >&2
  exit 1
}

installed() {
  [[ $(dpkg-query -W -f='${db:Status-Status}' cogauth 2>/dev/null) == installed ]]
}

cleanup() {
  # A run that failed half way leaves no package behind, nor its conffile.
  if [[ $(dpkg-query -W -f='${db:Status-Status}' cogauth 2>/dev/null || true) =~ ^(installed|config-files|half-.*|unpacked)$ ]]; then
    with_package_lock dpkg -P cogauth >/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

# cognito-local for the end-to-end run, in build/peer as for the test suite.
bash "$ROOT/scripts/deps.sh" "$ROOT/build"
source "$ROOT/scripts/packages.sh"
install_missing package-test lintian qemu-user-static man-db

rm -f "$DIST"/cogauth_*.deb
bash "$ROOT/scripts/package.sh" "${ARCHES[@]}"

deb_of() { echo "$DIST/cogauth_${VERSION}_$1.deb"; }

# expect_field DEB FIELD REGEX
expect_field() {
  local value
  value=$(dpkg-deb -f "$1" "$2")
  [[ $value =~ $3 ]] || fail "$(basename "$1"): $2 is '$value', expected to match /$3/"
}

for arch in "${ARCHES[@]}"; do
  deb=$(deb_of "$arch")
  [[ -f $deb ]] || fail "no package $deb"
  echo "package-test: $(basename "$deb")"
  lintian --fail-on error,warning --display-info "$deb" || fail "lintian: errors or warnings in $deb"
  expect_field "$deb" Package '^cogauth$'
  expect_field "$deb" Version "^${VERSION//./\\.}\$"
  expect_field "$deb" Architecture "^$arch\$"
  expect_field "$deb" Section '^net$'
  expect_field "$deb" Maintainer '^[^<>]+ <[^@<> ]+@[^@<> ]+>$'
  # The short description, then a long one on the lines below it.
  expect_field "$deb" Description $'^[^\n]+\n [^\n]+'
  for needed in 'libcurl4 \(>= [0-9.]+\)' 'libc6 \(' 'libssl3 \(' 'libstdc\+\+6 \('; do
    expect_field "$deb" Depends "(^|, )$needed"
  done
done

# --- the build machine's package, installed and removed ---------------------
deb=$(deb_of "$NATIVE")
if [[ $(dpkg-query -W -f='${db:Status-Status}' cogauth 2>/dev/null || true) =~ ^(installed|config-files)$ ]]; then
  echo "package-test: purging the cogauth installed before this run"
  with_package_lock dpkg -P cogauth
fi
# What the package holds that is not a directory must not be on the machine
# yet, or its removal could not be told apart from what was there before.
mapfile -t entries < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e 's|^\./|/|' | grep -vx '/')
contents=("${entries[@]%/}")
# The directories among them that exist already (/usr/bin, /lib/systemd
# through the /lib link of a merged /usr) stay after dpkg -P.
preexisting=()
for entry in "${entries[@]}"; do
  path=${entry%/}
  if [[ $entry == */ && -d $path ]]; then
    preexisting+=("$path")
  elif [[ -e $path || -L $path ]]; then
    fail "$path is on the machine before the package is installed"
  fi
done

# Depends, without versions or alternatives, installed with apt-get.
mapfile -t depends < <(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed -E 's/\(.*\)//; s/\|.*//; s/[[:space:]]//g')
install_missing package-test "${depends[@]}"
with_package_lock dpkg -i "$deb"
installed || fail "dpkg -i did not install cogauth"

mapfile -t listed < <(dpkg -L cogauth | grep -vx '/\.')
# The lists as text that grep -q reads from a string: printf writes a line at a
# time, and one that grep no longer reads would fail the pipe (pipefail).
listed_text=$(printf '%s\n' "${listed[@]}")
for path in "${contents[@]}"; do
  grep -qxF "$path" <<<"$listed_text" || fail "dpkg -L does not list $path"
done
for path in "${listed[@]}"; do
  [[ -e $path ]] || fail "dpkg -L lists $path, which is not there"
done
[[ $(command -v cogauth) == /usr/bin/cogauth ]] || fail "cogauth is not /usr/bin/cogauth on the PATH"

(cd "$ROOT/tests/e2e" &&
  COGAUTH_BIN=/usr/bin/cogauth COGNITO_LOCAL="$ROOT/build/peer/node_modules/.bin/cognito-local" \
    PYTHONDONTWRITEBYTECODE=1 python3 -m unittest -v installed_package)

[[ $(man -w cogauth) == /usr/share/man/man1/cogauth.1.gz ]] || fail "man -w cogauth: $(man -w cogauth)"
man_warnings=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -E UTF-8 cogauth 2>&1 >/dev/null)
[[ -z $man_warnings ]] || fail "man cogauth warns: $man_warnings"

with_package_lock dpkg -r cogauth
installed && fail "dpkg -r left cogauth installed"
# Removal keeps the conffile, as dpkg does for every package, and the
# program goes.
status=$(dpkg-query -W -f='${db:Status-Status}' cogauth 2>/dev/null || true)
[[ $status == config-files ]] || fail "cogauth is '$status' after dpkg -r, not config-files"
[[ -f /etc/cogauth/example.conf ]] || fail "dpkg -r removed the conffile /etc/cogauth/example.conf"
[[ -e /usr/bin/cogauth ]] && fail "dpkg -r left /usr/bin/cogauth"
with_package_lock dpkg -P cogauth
status=$(dpkg-query -W -f='${db:Status-Status}' cogauth 2>/dev/null || true)
[[ -z $status || $status == not-installed ]] || fail "cogauth is '$status' after dpkg -P"
# Every path the package brought is gone, its own directories
# (/usr/share/doc/cogauth, /etc/cogauth) too.
preexisting_text=$(printf '%s\n' "${preexisting[@]}")
for path in "${listed[@]}"; do
  grep -qxF "$path" <<<"$preexisting_text" && continue
  [[ -e $path || -L $path ]] && fail "dpkg -P left $path"
done
leftover=$(compgen -G "/var/lib/dpkg/info/cogauth.*" || true)
[[ -z $leftover ]] || fail "dpkg -P left $leftover"
echo "package-test: $(basename "$deb"): installed, ran, purged without a trace"

# --- the other architectures: unpacked, the usage under qemu -----------------
qemu_for() {
  case $1 in
    armhf) echo qemu-arm-static ;;
    arm64) echo qemu-aarch64-static ;;
    *) fail "no qemu for $1" ;;
  esac
}
for arch in "${ARCHES[@]}"; do
  [[ $arch == "$NATIVE" ]] && continue
  deb=$(deb_of "$arch")
  dpkg-deb -x "$deb" "$WORK/$arch"
  # The target's C library, libcrypto and C++ runtime come from the :arch
  # packages that package.sh installed (multiarch paths).
  usage=$(env -u QEMU_LD_PREFIX "$(qemu_for "$arch")" "$WORK/$arch/usr/bin/cogauth" 2>/dev/null) ||
    fail "$arch: the unpacked cogauth exited with $?"
  grep -q '^Usage: .*cogauth \[-h\]$' <<<"$usage" || fail "$arch: no usage from the unpacked cogauth: $usage"
  echo "package-test: $(basename "$deb"): the unpacked program prints its usage under $(qemu_for "$arch")"
done
echo "package-test: all packages passed"
