#!/usr/bin/env bash
# cogauth end to end against a local user pool (cognito-local on loopback):
# builds the tool, provisions a pool, an app client and a user, then runs the
# steps listed in STEPS below and shows what the tool writes.
#
#   bash scripts/demo.sh [BUILD_DIR]        (default: build at the repository root)
#
# A step is a shell function named step_<name> plus an entry in STEPS.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${1:-"$ROOT/build"}
HARNESS="$ROOT/tests/e2e/harness.py"

bash "$ROOT/scripts/deps.sh" "$BUILD"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release
cmake --build "$BUILD" -j"$(nproc)" --target cogauth
COGAUTH="$BUILD/cogauth"

WORK=$(mktemp -d -t cogauth-demo-XXXXXX)
PEER_PID=""
PEER_DIR=""
stop_demo() {
  if [[ -n $PEER_PID ]]; then
    python3 "$HARNESS" stop "$PEER_PID" "$PEER_DIR"
  fi
  rm -rf "$WORK"
}
trap stop_demo EXIT

# Sets PEER_PID, PEER_DIR, PEER_URL, REGION, POOL_ID, POOL_SUFFIX, CLIENT_ID,
# USER_NAME and USER_PASSWORD.
peer_settings=$(python3 "$HARNESS" start --cognito-local "$BUILD/peer/node_modules/.bin/cognito-local")
eval "$peer_settings"
export AWS_ENDPOINT_URL="$PEER_URL"
TOKEN_FILE="$WORK/tokens"

say() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
show() { printf '$'; printf ' %q' "$@"; printf '\n'; "$@"; }

step_setup() {
  say "local user pool"
  echo "endpoint:  $PEER_URL"
  echo "pool:      $POOL_ID"
  echo "client:    $CLIENT_ID"
  echo "user:      $USER_NAME (e-mail and phone number set, permanent password)"
}

step_signin_stdout() {
  say "sign-in, listing on standard output (diagnostics on standard error)"
  show "$COGAUTH" -r "$REGION" -c "$CLIENT_ID" -u "$USER_NAME" -p "$USER_PASSWORD" \
    -o "$POOL_SUFFIX" -l
}

step_signin_file() {
  say "sign-in into the token file $TOKEN_FILE (diagnostics hidden)"
  show "$COGAUTH" -r "$REGION" -c "$CLIENT_ID" -u "$USER_NAME" -p "$USER_PASSWORD" \
    -o "$POOL_SUFFIX" -f "$TOKEN_FILE" -l 2>/dev/null
  say "token file"
  ls -l "$TOKEN_FILE"
  cat "$TOKEN_FILE"
}

STEPS=(setup signin_stdout signin_file)

for step in "${STEPS[@]}"; do
  "step_$step"
done
say "done"
