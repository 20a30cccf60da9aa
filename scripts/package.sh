#!/usr/bin/env bash
# Builds the Debian packages of cogauth with CPack into dist/ at the
# repository root: dist/cogauth_<version>_<arch>.deb.
#
#   bash scripts/package.sh                 # amd64, armhf and arm64
#   bash scripts/package.sh armhf arm64     # chosen architectures
#
# The build machine's own architecture is built natively, the others with
# Debian's cross compilers through cmake/toolchains/<triplet>.cmake. Each builds
# in build-package-<arch> without the tests (-DCOGAUTH_TESTS=OFF), as a
# Release build with -DCOGAUTH_DEBIAN_PACKAGE=ON. On Debian 12 the script
# first installs what is missing (as root): the compilers, the target's -dev
# packages, and dpkg-dev, whose dpkg-shlibdeps finds the packages the
# binary's libraries come from.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
DIST="$ROOT/dist"
JOBS=$(nproc)
NATIVE=$(dpkg --print-architecture)

triplet_of() {
  case $1 in
    amd64) echo x86_64-linux-gnu ;;
    armhf) echo arm-linux-gnueabihf ;;
    arm64) echo aarch64-linux-gnu ;;
    *) echo "package: unknown architecture '$1' (amd64, armhf or arm64)" >&2; return 1 ;;
  esac
}

targets=("$@")
((${#targets[@]})) || targets=(amd64 armhf arm64)
for t in "${targets[@]}"; do
  triplet_of "$t" >/dev/null
  if [[ $t != "$NATIVE" && ! -f $ROOT/cmake/toolchains/$(triplet_of "$t").cmake ]]; then
    echo "package: no toolchain file to build $t on $NATIVE" >&2
    exit 1
  fi
done

packages=(build-essential cmake pkg-config dpkg-dev gzip
          libcurl4-openssl-dev libssl-dev picojson-dev libhowardhinnant-date-dev)
for t in "${targets[@]}"; do
  [[ $t == "$NATIVE" ]] && continue
  packages+=("crossbuild-essential-$t" qemu-user-static)
  # The target's runtime libraries in the multiarch paths, where
  # dpkg-shlibdeps looks them up (the cross compiler's own copies are not
  # owned by a package of the target).
  for p in libcurl4-openssl-dev libssl-dev libstdc++6 libgcc-s1; do
    packages+=("$p:$t")
  done
done

source "$ROOT/scripts/packages.sh"
install_missing package "${packages[@]}"

mkdir -p "$DIST"
for t in "${targets[@]}"; do
  build="$ROOT/build-package-$t"
  toolchain=()
  [[ $t == "$NATIVE" ]] || toolchain=(--toolchain "$ROOT/cmake/toolchains/$(triplet_of "$t").cmake")
  echo "package: $t in $build"
  # GoogleTest and Python are made unfindable: a build without the tests must
  # not need them (as in a firmware recipe). The package links the system's
  # C++ runtime, which Debian updates with the system, and depends on it.
  cmake -S "$ROOT" -B "$build" "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DCOGAUTH_TESTS=OFF -DCOGAUTH_DEBIAN_PACKAGE=ON -DCOGAUTH_STATIC_CXX_RUNTIME=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON
  cmake --build "$build" -j"$JOBS"
  rm -f "$build"/cogauth_*.deb
  (cd "$build" && cpack -G DEB)
  for deb in "$build"/cogauth_*_"$t".deb; do
    cp "$deb" "$DIST/"
    echo "package: $DIST/$(basename "$deb")"
  done
done
