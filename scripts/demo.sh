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
# A token file with its long values cut to their first and last 36 characters.
show_file() {
  echo "(token file $1, long values shortened)"
  awk '{ if (length($0) > 80) print substr($0, 1, 36) " ... " substr($0, length($0) - 35); else print }' "$1"
}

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
  show_file "$TOKEN_FILE"
}

step_renew() {
  local n
  for n in 1 2; do
    say "renewal $n from the token file (diagnostics hidden)"
    show "$COGAUTH" -r "$REGION" -c "$CLIENT_ID" -o "$POOL_SUFFIX" -f "$TOKEN_FILE" -n 2>/dev/null
    say "token file after renewal $n: a new access token, the same refresh token"
    show_file "$TOKEN_FILE"
  done
}

# verify KEY: the verify action on the token file with the key text KEY (a
# file's contents when KEY is "@FILE"); its standard error is shown without
# the DEBUG lines.
verify() {
  local key=$1
  show "$COGAUTH" -r "$REGION" -c "$CLIENT_ID" -o "$POOL_SUFFIX" -f "$TOKEN_FILE" -k "$key" -v \
    2>"$WORK/verify.err"
  echo "-- standard error, without the DEBUG lines:"
  grep -v -e '^DEBUG - ' -e '^\[' "$WORK/verify.err" || true
}

step_verify_valid() {
  JWKS_FILE="$WORK/jwks.json"
  say "the pool's signing keys, as its service publishes them"
  show curl -sS -o "$JWKS_FILE" "$PEER_URL/$POOL_ID/.well-known/jwks.json"
  cat "$JWKS_FILE"
  echo
  say "verification with that key set (the key whose kid the token names): valid"
  verify "@$JWKS_FILE"
}

step_verify_invalid() {
  say "verification with another RSA key: NOT valid"
  verify "@$ROOT/tests/data/jwt_test_other_rsa_public.pem"
  say "verification with a key set whose kids do not match the token's: NOT valid, and why"
  sed 's/"kid":"[^"]*"/"kid":"rotated-away"/' "$JWKS_FILE" >"$WORK/rotated-jwks.json"
  verify "@$WORK/rotated-jwks.json"
}

step_owner_id() {
  say "owner id of the renewed token file (the sub claim of its access token)"
  show "$COGAUTH" -r "$REGION" -c "$CLIENT_ID" -o "$POOL_SUFFIX" -f "$TOKEN_FILE" -i 2>/dev/null
}

STEPS=(setup signin_stdout signin_file renew verify_valid verify_invalid owner_id)

for step in "${STEPS[@]}"; do
  "step_$step"
done
say "done"
