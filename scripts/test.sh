#!/usr/bin/env bash
# The whole test suite: dependencies, a Release build with warnings as errors,
# then every test (unit and end to end) through CTest.
#
#   bash scripts/test.sh
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD="$ROOT/build"

bash "$ROOT/scripts/deps.sh" "$BUILD"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DCOGAUTH_WERROR=ON
cmake --build "$BUILD" -j"$(nproc)"
bash "$ROOT/scripts/hardening-check.sh" "$BUILD/cogauth"
ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)"
