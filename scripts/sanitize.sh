#!/usr/bin/env bash
# The whole test suite (unit, fuzz replays and end to end) built with
# AddressSanitizer and UndefinedBehaviorSanitizer in build-asan. Any report
# (memory error, leak, undefined behaviour) fails the test that met it.
#
#   bash scripts/sanitize.sh
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD="$ROOT/build-asan"

bash "$ROOT/scripts/deps.sh" "$BUILD"
# No -Werror here: the sanitizers change code generation, and GCC then warns
# about its own headers (maybe-uninitialized in <regex>) where nothing is wrong.
# Unoptimised, with line tables only: the sanitizers check every access and
# every operation as written, reports name the file and line, and the build
# takes under half the processor time of an optimised one with full debug
# information (the suite's time is spent in the peers and the libraries).
flags="-O0 -g1 -DNDEBUG"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCOGAUTH_SANITIZE=ON -DCOGAUTH_WERROR=OFF \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags"
cmake --build "$BUILD" -j"$(nproc)"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)"
