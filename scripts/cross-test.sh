#!/usr/bin/env bash
# Builds cogauth for the ARM targets with Debian's cross compilers and runs the
# whole suite there through qemu-user: the unit tests, then the end-to-end
# tests with the cross-built binary against the same local peers as the native
# suite (cognito-local over HTTP and HTTPS, the fault servers), which run
# natively on loopback.
#
#   bash scripts/cross-test.sh                 # armhf, then arm64
#   bash scripts/cross-test.sh armhf           # one target: armhf or arm64
#
# Each target builds in build-<target> at the repository root. On Debian 12 the
# script first installs what is missing (as root): the target architecture,
# its cross compiler, the target's -dev packages and C++ runtime, and
# qemu-user-static. Packages already installed are left alone.
#
# Tests run as `qemu-<cpu>-static <test>` (CMAKE_CROSSCOMPILING_EMULATOR in the
# toolchain files), with no binfmt_misc registration and no sysroot prefix:
# the binaries load the target's own loader and libraries from the multiarch
# paths that libc6:<arch> and the other :<arch> packages install. The
# end-to-end harness starts cogauth through the same emulator; the target's
# libcurl and OpenSSL then trust the test CA through AWS_CA_BUNDLE.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=$(nproc)

triplet_of() {
  case $1 in
    armhf) echo arm-linux-gnueabihf ;;
    arm64) echo aarch64-linux-gnu ;;
    *) echo "cross-test: unknown target '$1' (armhf or arm64)" >&2; return 1 ;;
  esac
}

targets=("$@")
((${#targets[@]})) || targets=(armhf arm64)
for t in "${targets[@]}"; do triplet_of "$t" >/dev/null; done

# Build-machine packages: the build tools, the header-only libraries (the
# cross compilers find them in /usr/include like any other header) and the
# system's CA bundle, which the service layer's tests expect to find.
packages=(make cmake pkg-config picojson-dev libhowardhinnant-date-dev qemu-user-static ca-certificates)
qualified=()
for t in "${targets[@]}"; do
  packages+=("crossbuild-essential-$t")
  # libstdc++6 is the C++ runtime the test binaries load under qemu; the cross
  # compiler's own copy is only for linking.
  # libcurl4-openssl-dev brings the libcurl that cogauth opens at run time.
  for p in libcurl4-openssl-dev libssl-dev libgtest-dev libstdc++6; do
    qualified+=("$p:$t")
  done
done

source "$ROOT/scripts/packages.sh"
install_missing cross-test "${packages[@]}" "${qualified[@]}"

for t in "${targets[@]}"; do
  triplet=$(triplet_of "$t")
  build="$ROOT/build-$t"
  echo "cross-test: $t ($triplet) in $build"
  start=$SECONDS
  # The end-to-end peer (cognito-local) runs natively from <build dir>/peer.
  bash "$ROOT/scripts/deps.sh" "$build"
  cmake -S "$ROOT" -B "$build" --toolchain "$ROOT/cmake/toolchains/$triplet.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCOGAUTH_WERROR=ON
  cmake --build "$build" -j"$JOBS"
  bash "$ROOT/scripts/hardening-check.sh" "$build/cogauth"
  ctest --test-dir "$build" --output-on-failure -j"$JOBS"
  echo "cross-test: $t done in $((SECONDS - start)) s"
done
