#!/usr/bin/env bash
# Measured speed and footprint of cogauth, side by side with the tools a user
# would compare it with. Not a test: it asserts nothing and is not run by CI.
#
#   bash bench/run.sh [BUILD_DIR]          (default: build-bench at the repository root)
#
# What it does, in one run:
#  1. installs what is missing (scripts/deps.sh, then hyperfine, GNU time, the
#     AWS CLI, Google Benchmark, binutils and gdb from Debian), builds cogauth,
#     bench_verify and floor_verify (Release) in BUILD_DIR;
#  2. starts cognito-local on loopback through the end-to-end harness, one
#     pool per compared command (bench/peer.py), signs in once to get a genuine
#     token, and turns cognito-local's signing key into a PEM public key;
#  3. times whole processes with hyperfine (-N: no shell in between), the
#     commands of a group side by side, in rounds that each start with the
#     next command (so that a drift during the group falls on all of them):
#       verify:  cogauth -v  against  openssl pkeyutl -verify (one process)
#       floor:   cogauth -v  against  bench/floor_verify.c (the least a C
#                program does for the same check), pair by pair (bench/pairs.py)
#       signin:  cogauth -l  against  curl_signin.sh (the two calls with curl)
#                and each of the two curl calls as a process of its own
#       aws:     cogauth -l  against  aws_signin.sh (the AWS CLI's two calls)
#       https:   cogauth -l  against  curl_signin.sh over HTTPS, both trusting
#                the system's CA bundle plus the peer's test CA, so that each
#                TLS set-up loads as many certificates as on a real device
#       actions: cogauth -n and -i
#       kept:    cogauth -w answered from the token file and -n -m 10 when
#                no renewal is due, against cogauth -i on the same file (no
#                network), and that -w against -w runs that renew and fetch
#                over HTTPS from the tests' identity peer, pair by pair
#                (bench/kept.py; BASELINE's -w in the same rounds)
#       system store: inside a mount namespace whose /etc/ssl/certs is a
#                private copy of the system's store plus the peer's test CA
#                (bundle and hash link), with no CA option at all: cogauth -l
#                over HTTPS against cogauth -l over HTTP and against
#                curl_signin.sh over HTTPS, pair by pair (bench/pairs.py; as
#                root, since it mounts)
#  4. takes peak resident memory (GNU time's maximum RSS) of every action and
#     of the compared tools, RSS_RUNS times each;
#     and, for one run each of the main commands, where that memory is, by
#     mapped library (bench/rss_by_mapping.py, under gdb);
#  5. reports the stripped size of cogauth and the shared libraries it loads;
#  6. runs the Google Benchmark of the verification core on the genuine token;
#  7. prints the figures and ratios (bench/summarize.py) and keeps everything
#     in BUILD_DIR/bench-results/<date-time>/.
#
# BASELINE=/path/to/another/cogauth adds that binary to the verification,
# sign-in and HTTPS groups and to the memory table, side by side with this
# build (to measure a change: build the tree without it, point BASELINE there).
#
# Run counts can be changed from the environment: VERIFY_RUNS (default 500),
# SIGNIN_RUNS (200), AWS_RUNS (10), HTTPS_RUNS (100), ACTION_RUNS (200),
# RSS_RUNS (20), KEPT_RUNS (rounds of the offline kept group, 500; the HTTPS
# one has HTTPS_RUNS), ROUNDS (hyperfine runs a group is split into, each starting
# with the next command, 5), JOBS (parallel build jobs, 2).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BENCH="$ROOT/bench"
BUILD=$(mkdir -p "${1:-$ROOT/build-bench}" && cd "${1:-$ROOT/build-bench}" && pwd)
VERIFY_RUNS=${VERIFY_RUNS:-500}
SIGNIN_RUNS=${SIGNIN_RUNS:-200}
AWS_RUNS=${AWS_RUNS:-10}
HTTPS_RUNS=${HTTPS_RUNS:-100}
ACTION_RUNS=${ACTION_RUNS:-200}
RSS_RUNS=${RSS_RUNS:-20}
KEPT_RUNS=${KEPT_RUNS:-500}
JOBS=${JOBS:-2}
ROUNDS=${ROUNDS:-5}
BASELINE=${BASELINE:-}

say() { printf '\n== %s\n' "$*" >&2; }

# ---------------------------------------------------------------- 1. tools, build
bash "$ROOT/scripts/deps.sh" "$BUILD" >&2
source "$ROOT/scripts/packages.sh"
install_missing bench hyperfine time awscli libbenchmark-dev binutils gdb
AWS=/usr/bin/aws   # Debian's AWS CLI, not whatever else is first on PATH

say "building in $BUILD"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DCOGAUTH_BENCH=ON >&2
cmake --build "$BUILD" -j"$JOBS" --target cogauth bench_verify floor_verify >&2
COGAUTH="$BUILD/cogauth"
BENCH_VERIFY="$BUILD/bench/bench_verify"
FLOOR="$BUILD/bench/floor_verify"
COGNITO_LOCAL="$BUILD/peer/node_modules/.bin/cognito-local"

OUT="$BUILD/bench-results/$(date -u +%Y%m%dT%H%M%SZ)"
mkdir -p "$OUT"
WORK=$(mktemp -d -t cogauth-bench-XXXXXX)
PEERS=()
stop_all() {
  local entry
  for entry in "${PEERS[@]}"; do
    python3 "$BENCH/peer.py" stop ${entry} || true
  done
  rm -rf "$WORK"
}
trap stop_all EXIT

# ---------------------------------------------------------------- 2. peers, token, key
say "starting cognito-local (HTTP and HTTPS)"
# One pool each: C cogauth, P the curl pair, S the single curl calls, A the AWS CLI,
# W the warm-up, B the baseline binary if any; D cogauth and E the baseline in
# the system-store group. Over HTTPS: HC cogauth, HP the curl pair, HW the
# warm-up, HB the baseline; HS, HQ and HR the same three with the system store.
settings=$(python3 "$BENCH/peer.py" start --cognito-local "$COGNITO_LOCAL" C P S A W B D E)
eval "$settings"
PEERS+=("$PEER_PID $PEER_DIR")
URL=$PEER_URL
settings=$(python3 "$BENCH/peer.py" start --cognito-local "$COGNITO_LOCAL" --https HC HP HW HB HS HQ HR)
eval "$settings"
PEERS+=("$PEER_PID $PEER_DIR")
TLS_URL=$PEER_URL
# The system's bundle (what a device loads for the real service) plus the test CA.
TLS_CA="$WORK/ca-bundle.pem"
cat /etc/ssl/certs/ca-certificates.crt "$PEER_CA" >"$TLS_CA"
# A private copy of the system's store with the test CA added as Debian's
# update-ca-certificates would: appended to the bundle, and linked under its
# subject hash. IN_STORE runs a command with it as /etc/ssl/certs (an array,
# not a function, so that GNU time can start it as well).
STORE="$WORK/store"
cp -a /etc/ssl/certs/. "$STORE"
cat "$PEER_CA" >>"$STORE/ca-certificates.crt"
ca_hash=$(openssl x509 -hash -noout -in "$PEER_CA")
n=0
while [[ -e $STORE/$ca_hash.$n ]]; do n=$((n + 1)); done
cp "$PEER_CA" "$STORE/$ca_hash.$n"
IN_STORE=(unshare --mount --propagation private sh -c 'mount --bind "$0" /etc/ssl/certs && exec "$@"' "$STORE")

python3 "$BENCH/peer.py" public-key --cognito-local "$COGNITO_LOCAL" >"$WORK/key.pem"
KEY=$(cat "$WORK/key.pem")
TOKENS="$WORK/tokens"
RENEW_TOKENS="$WORK/renew-tokens"

export AWS_ENDPOINT_URL=$URL
# The curl tool reads CURL_CA_BUNDLE, SSL_CERT_DIR and SSL_CERT_FILE: with none of them
# set it keeps libcurl's defaults, as cogauth does without AWS_CA_BUNDLE.
unset AWS_ENDPOINT_URL_COGNITO_IDENTITY_PROVIDER AWS_CA_BUNDLE https_proxy HTTPS_PROXY http_proxy HTTP_PROXY all_proxy ALL_PROXY
unset CURL_CA_BUNDLE SSL_CERT_DIR SSL_CERT_FILE
# The AWS CLI reads no configuration or credentials of this machine.
: >"$WORK/aws-config"
export AWS_CONFIG_FILE="$WORK/aws-config" AWS_SHARED_CREDENTIALS_FILE="$WORK/aws-config" AWS_PAGER=""

login() { "$COGAUTH" -r local -c "$1" -u "$2" -p "$3" -o "$4" "${@:5}" -l; }
login "$C_CLIENT_ID" "$C_USER" "$C_PASSWORD" "$C_POOL_SUFFIX" -f "$TOKENS" 2>/dev/null
cp "$TOKENS" "$RENEW_TOKENS"
ACCESS=$(sed -n 2p "$TOKENS")
# The same check as cogauth -v, by openssl: the signing input and the signature bytes.
printf '%s' "${ACCESS%.*}" >"$WORK/signed-data"
python3 -c 'import base64,sys; s=sys.argv[1]; sys.stdout.buffer.write(base64.urlsafe_b64decode(s+"="*(-len(s)%4)))' \
  "${ACCESS##*.}" >"$WORK/signature"
# A token for the single GetUser call with curl.
S_ACCESS=$(login "$S_CLIENT_ID" "$S_USER" "$S_PASSWORD" "$S_POOL_SUFFIX" 2>/dev/null | sed -n 2p)

VERIFY_CMD=("$COGAUTH" -r local -o "$C_POOL_SUFFIX" -k "$KEY" -f "$TOKENS" -v)
OPENSSL_CMD=(openssl pkeyutl -verify -pubin -inkey "$WORK/key.pem" -rawin -digest sha256
  -in "$WORK/signed-data" -sigfile "$WORK/signature")
FLOOR_CMD=("$FLOOR" "$WORK/key.pem" "$WORK/signed-data" "$WORK/signature")
# The system-store group: no CA option, the namespace's /etc/ssl/certs decides.
SYSTEM_LOGIN=(env AWS_ENDPOINT_URL="$TLS_URL" "$COGAUTH" -r local -c "$HS_CLIENT_ID" -u "$HS_USER"
  -p "$HS_PASSWORD" -o "$HS_POOL_SUFFIX" -l)
HTTP_LOGIN=("$COGAUTH" -r local -c "$D_CLIENT_ID" -u "$D_USER" -p "$D_PASSWORD" -o "$D_POOL_SUFFIX" -l)
SYSTEM_CURL=(sh "$BENCH/curl_signin.sh" "$TLS_URL" "$HQ_CLIENT_ID" "$HQ_USER" "$HQ_PASSWORD")
JSON_TYPE='Content-Type: application/x-amz-json-1.1'
TARGET='X-Amz-Target: AWSCognitoIdentityProviderService'
CURL_INITIATE=(curl -sS --fail-with-body -H "$JSON_TYPE" -H "$TARGET.InitiateAuth" --data-binary
  "{\"AuthFlow\":\"USER_PASSWORD_AUTH\",\"ClientId\":\"$S_CLIENT_ID\",\"AuthParameters\":{\"USERNAME\":\"$S_USER\",\"PASSWORD\":\"$S_PASSWORD\"}}"
  "$URL/")
# The same call over HTTPS, for the system-store group's memory (no CA option).
CURL_TLS_INITIATE=(curl -sS --fail-with-body -H "$JSON_TYPE" -H "$TARGET.InitiateAuth" --data-binary
  "{\"AuthFlow\":\"USER_PASSWORD_AUTH\",\"ClientId\":\"$HQ_CLIENT_ID\",\"AuthParameters\":{\"USERNAME\":\"$HQ_USER\",\"PASSWORD\":\"$HQ_PASSWORD\"}}"
  "$TLS_URL/")
CURL_GETUSER=(curl -sS --fail-with-body -H "$JSON_TYPE" -H "$TARGET.GetUser" --data-binary
  "{\"AccessToken\":\"$S_ACCESS\"}" "$URL/")

# Every compared command must do its job before it is timed.
say "checking that every compared command works"
"${VERIFY_CMD[@]}" 2>/dev/null | grep -x 'accessToken is  valid' >/dev/null
"${OPENSSL_CMD[@]}" | grep 'Signature Verified Successfully' >/dev/null
login "$C_CLIENT_ID" "$C_USER" "$C_PASSWORD" "$C_POOL_SUFFIX" 2>/dev/null | grep -x 'ownerid:' >/dev/null
sh "$BENCH/curl_signin.sh" "$URL" "$P_CLIENT_ID" "$P_USER" "$P_PASSWORD" | grep '"Username"' >/dev/null
"${CURL_INITIATE[@]}" | grep '"AccessToken"' >/dev/null
"${CURL_GETUSER[@]}" | grep '"Username"' >/dev/null
AWS_CLI=$AWS sh "$BENCH/aws_signin.sh" "$URL" "$A_CLIENT_ID" "$A_USER" "$A_PASSWORD" | grep '"Username"' >/dev/null
AWS_ENDPOINT_URL=$TLS_URL AWS_CA_BUNDLE=$TLS_CA login "$HC_CLIENT_ID" "$HC_USER" "$HC_PASSWORD" "$HC_POOL_SUFFIX" 2>/dev/null |
  grep -x 'ownerid:' >/dev/null
CURL_CA_BUNDLE=$TLS_CA sh "$BENCH/curl_signin.sh" "$TLS_URL" "$HP_CLIENT_ID" "$HP_USER" "$HP_PASSWORD" | grep '"Username"' >/dev/null
"${FLOOR_CMD[@]}" | grep -x valid >/dev/null
"${IN_STORE[@]}" "${SYSTEM_LOGIN[@]}" 2>/dev/null | grep -x 'ownerid:' >/dev/null
"${HTTP_LOGIN[@]}" 2>/dev/null | grep -x 'ownerid:' >/dev/null
"${IN_STORE[@]}" "${SYSTEM_CURL[@]}" | grep '"Username"' >/dev/null
"${IN_STORE[@]}" "${CURL_TLS_INITIATE[@]}" | grep '"AccessToken"' >/dev/null
"$COGAUTH" -r local -c "$C_CLIENT_ID" -f "$RENEW_TOKENS" -n 2>/dev/null
grep -x 'refreshToken:' "$RENEW_TOKENS" >/dev/null
"$COGAUTH" -f "$TOKENS" -i | grep -x 'ownerid:' >/dev/null

# The baseline's commands, for the groups below; empty without BASELINE.
BASE_VERIFY=() BASE_LOGIN=() BASE_TLS_LOGIN=() BASE_SYSTEM_LOGIN=() BASE_HTTP_LOGIN=()
if [[ -n $BASELINE ]]; then
  BASELINE=$(readlink -f "$BASELINE")
  BASE_VERIFY=("$BASELINE" -r local -o "$C_POOL_SUFFIX" -k "$KEY" -f "$TOKENS" -v)
  BASE_LOGIN=("$BASELINE" -r local -c "$B_CLIENT_ID" -u "$B_USER" -p "$B_PASSWORD" -o "$B_POOL_SUFFIX" -l)
  BASE_TLS_LOGIN=(env AWS_ENDPOINT_URL="$TLS_URL" AWS_CA_BUNDLE="$TLS_CA"
    "$BASELINE" -r local -c "$HB_CLIENT_ID" -u "$HB_USER" -p "$HB_PASSWORD" -o "$HB_POOL_SUFFIX" -l)
  "${BASE_VERIFY[@]}" 2>/dev/null | grep -x 'accessToken is  valid' >/dev/null
  "${BASE_LOGIN[@]}" 2>/dev/null | grep -x 'ownerid:' >/dev/null
  "${BASE_TLS_LOGIN[@]}" 2>/dev/null | grep -x 'ownerid:' >/dev/null
  BASE_SYSTEM_LOGIN=(env AWS_ENDPOINT_URL="$TLS_URL" "$BASELINE" -r local -c "$HR_CLIENT_ID" -u "$HR_USER"
    -p "$HR_PASSWORD" -o "$HR_POOL_SUFFIX" -l)
  BASE_HTTP_LOGIN=("$BASELINE" -r local -c "$E_CLIENT_ID" -u "$E_USER" -p "$E_PASSWORD" -o "$E_POOL_SUFFIX" -l)
  "${IN_STORE[@]}" "${BASE_SYSTEM_LOGIN[@]}" 2>/dev/null | grep -x 'ownerid:' >/dev/null
  "${BASE_HTTP_LOGIN[@]}" 2>/dev/null | grep -x 'ownerid:' >/dev/null
fi

# A command as one string of single-quoted words, the form hyperfine -N splits.
quoted() {
  local out="" a q="'"
  for a in "$@"; do out+="'${a//$q/$q\\$q$q}' "; done
  printf '%s' "${out% }"
}

# hyperfine arguments for the baseline's commands; empty without BASELINE.
BASE_VERIFY_ARGS=() BASE_LOGIN_ARGS=() BASE_TLS_ARGS=() BASE_FLOOR_ARGS=() BASE_SYSTEM_ARGS=()
if [[ -n $BASELINE ]]; then
  BASE_FLOOR_ARGS=("baseline -v" "$(quoted "${BASE_VERIFY[@]}")")
  BASE_SYSTEM_ARGS=("baseline -l (https, system store)" "$(quoted "${BASE_SYSTEM_LOGIN[@]}")"
    "baseline -l (http)" "$(quoted "${BASE_HTTP_LOGIN[@]}")")
  BASE_VERIFY_ARGS=(-n "baseline -v" "$(quoted "${BASE_VERIFY[@]}")")
  BASE_LOGIN_ARGS=(-n "baseline -l" "$(quoted "${BASE_LOGIN[@]}")")
  BASE_TLS_ARGS=(-n "baseline -l (https)" "$(quoted "${BASE_TLS_LOGIN[@]}")")
fi

{
  echo "date: $(date -u '+%Y-%m-%d %H:%M:%S UTC')"
  echo "commit: $(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)$(git -C "$ROOT" diff --quiet HEAD -- 2>/dev/null || echo ' (work tree has changes)')"
  echo "cpu: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) cores"
  echo "kernel: $(uname -r)"
  echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "/tmp/GMTOffset before: $(cat /tmp/GMTOffset 2>/dev/null || echo absent)"
  echo "hyperfine: $(hyperfine --version)"
  echo "openssl: $(openssl version)"
  echo "curl: $(curl --version | head -1)"
  echo "aws: $("$AWS" --version 2>&1)"
  echo "node: $(node --version)"
  echo "cognito-local: $(node -p 'require(process.argv[1]).version' "$BUILD/peer/node_modules/cognito-local/package.json")"
} >"$OUT/conditions.txt"

# ---------------------------------------------------------------- 3. whole-process times
# hf_rounds NAME ROUNDS RUNS WARMUP -n LABEL COMMAND [-n LABEL COMMAND]...
# Times the commands in ROUNDS hyperfine runs of RUNS/ROUNDS runs each, each
# round starting with the next command, so that a drift of the machine's load
# or of the peer's speed during the group does not fall on one command only.
# The rounds go to NAME.<round>.json; summarize.py merges them.
hf_rounds() {
  local name=$1 rounds=$2 runs=$3 warmup=$4
  shift 4
  local -a labels=() commands=()
  while (($#)); do
    labels+=("$2")
    commands+=("$3")
    shift 3
  done
  local n=${#labels[@]} r i k
  for ((r = 0; r < rounds; r++)); do
    local -a args=()
    for ((i = 0; i < n; i++)); do
      k=$(((i + r) % n))
      args+=(-n "${labels[k]}" "${commands[k]}")
    done
    hyperfine -N --style basic --warmup "$warmup" --runs $((runs / rounds)) \
      --export-json "$OUT/$name.$r.json" "${args[@]}" >&2
  done
}

# cognito-local's JavaScript gets faster as it runs: warm both peers up first,
# so that the commands timed first do not meet a colder peer.
say "warming the peers up"
python3 "$BENCH/peer.py" warm "$URL" "$W_CLIENT_ID" "$W_USER" "$W_PASSWORD" 300
python3 "$BENCH/peer.py" warm "$TLS_URL" "$HW_CLIENT_ID" "$HW_USER" "$HW_PASSWORD" 100 --ca-file "$TLS_CA"

LOGIN_CMD=("$COGAUTH" -r local -c "$C_CLIENT_ID" -u "$C_USER" -p "$C_PASSWORD" -o "$C_POOL_SUFFIX" -l)

say "verification: cogauth -v against openssl pkeyutl -verify ($VERIFY_RUNS runs each, $ROUNDS rounds)"
hf_rounds verify "$ROUNDS" "$VERIFY_RUNS" 20 \
  -n "openssl pkeyutl -verify" "$(quoted "${OPENSSL_CMD[@]}")" \
  -n "cogauth -v" "$(quoted "${VERIFY_CMD[@]}")" \
  "${BASE_VERIFY_ARGS[@]}"

say "verification floor: cogauth -v against floor_verify, pair by pair ($VERIFY_RUNS pairs)"
python3 "$BENCH/pairs.py" "$OUT/floor.json" "$VERIFY_RUNS" 20 \
  "cogauth -v" "$(quoted "${VERIFY_CMD[@]}")" \
  "floor_verify" "$(quoted "${FLOOR_CMD[@]}")" \
  "${BASE_FLOOR_ARGS[@]}"

say "sign-in: cogauth -l against the two curl calls ($SIGNIN_RUNS runs each, $ROUNDS rounds)"
hf_rounds signin "$ROUNDS" "$SIGNIN_RUNS" 10 \
  -n "cogauth -l" "$(quoted "${LOGIN_CMD[@]}")" \
  -n "curl_signin.sh" "$(quoted sh "$BENCH/curl_signin.sh" "$URL" "$P_CLIENT_ID" "$P_USER" "$P_PASSWORD")" \
  -n "curl InitiateAuth" "$(quoted "${CURL_INITIATE[@]}")" \
  -n "curl GetUser" "$(quoted "${CURL_GETUSER[@]}")" \
  "${BASE_LOGIN_ARGS[@]}"

say "sign-in: cogauth -l against the AWS CLI ($AWS_RUNS runs each, 2 rounds)"
hf_rounds aws 2 "$AWS_RUNS" 1 \
  -n "cogauth -l" "$(quoted "${LOGIN_CMD[@]}")" \
  -n "aws_signin.sh" "$(quoted env AWS_CLI="$AWS" sh "$BENCH/aws_signin.sh" "$URL" "$A_CLIENT_ID" "$A_USER" "$A_PASSWORD")"

say "sign-in over HTTPS: cogauth -l against the two curl calls ($HTTPS_RUNS runs each, $ROUNDS rounds)"
hf_rounds https "$ROUNDS" "$HTTPS_RUNS" 5 \
  -n "cogauth -l (https)" "$(quoted env AWS_ENDPOINT_URL="$TLS_URL" AWS_CA_BUNDLE="$TLS_CA" \
    "$COGAUTH" -r local -c "$HC_CLIENT_ID" -u "$HC_USER" -p "$HC_PASSWORD" -o "$HC_POOL_SUFFIX" -l)" \
  -n "curl_signin.sh (https)" "$(quoted env CURL_CA_BUNDLE="$TLS_CA" sh "$BENCH/curl_signin.sh" "$TLS_URL" "$HP_CLIENT_ID" "$HP_USER" "$HP_PASSWORD")" \
  "${BASE_TLS_ARGS[@]}"

say "sign-in with the system store: HTTPS against HTTP and against curl, pair by pair ($HTTPS_RUNS rounds)"
python3 "$BENCH/peer.py" warm "$TLS_URL" "$HW_CLIENT_ID" "$HW_USER" "$HW_PASSWORD" 20 --ca-file "$TLS_CA"
"${IN_STORE[@]}" python3 "$BENCH/pairs.py" "$OUT/system_store.json" "$HTTPS_RUNS" 5 \
  "cogauth -l (https, system store)" "$(quoted "${SYSTEM_LOGIN[@]}")" \
  "cogauth -l (http)" "$(quoted "${HTTP_LOGIN[@]}")" \
  "curl_signin.sh (https, system store)" "$(quoted "${SYSTEM_CURL[@]}")" \
  "${BASE_SYSTEM_ARGS[@]}"

say "other actions: cogauth -n and -i ($ACTION_RUNS runs each)"
hf_rounds actions 1 "$ACTION_RUNS" 10 \
  -n "cogauth -n" "$(quoted "$COGAUTH" -r local -c "$C_CLIENT_ID" -f "$RENEW_TOKENS" -n)" \
  -n "cogauth -i" "$(quoted "$COGAUTH" -f "$TOKENS" -i)"

say "kept credentials and -n -m, pair by pair: against -i ($KEPT_RUNS rounds), against -w over HTTPS ($HTTPS_RUNS rounds)"
python3 "$BENCH/kept.py" --bin "$COGAUTH" --runs "$KEPT_RUNS" --renew-runs "$HTTPS_RUNS" --out "$OUT" \
  ${BASELINE:+--baseline "$BASELINE"} >&2

# ---------------------------------------------------------------- 4. peak memory
say "peak resident memory ($RSS_RUNS runs each)"
rss() {
  local name=$1 i
  shift
  for ((i = 0; i < RSS_RUNS; i++)); do
    /usr/bin/time -f '%M' -o "$WORK/rss" "$@" >/dev/null 2>&1
    printf '%s\t%s\n' "$name" "$(cat "$WORK/rss")"
  done
}
{
  rss "cogauth -v" "${VERIFY_CMD[@]}"
  rss "cogauth -i" "$COGAUTH" -f "$TOKENS" -i
  rss "cogauth -l" "$COGAUTH" -r local -c "$C_CLIENT_ID" -u "$C_USER" -p "$C_PASSWORD" -o "$C_POOL_SUFFIX" -l
  rss "cogauth -l (https)" env AWS_ENDPOINT_URL="$TLS_URL" AWS_CA_BUNDLE="$TLS_CA" \
    "$COGAUTH" -r local -c "$HC_CLIENT_ID" -u "$HC_USER" -p "$HC_PASSWORD" -o "$HC_POOL_SUFFIX" -l
  rss "cogauth -n" "$COGAUTH" -r local -c "$C_CLIENT_ID" -f "$RENEW_TOKENS" -n
  rss "cogauth (usage)" "$COGAUTH"
  rss "cogauth -l (https, system store)" "${IN_STORE[@]}" "${SYSTEM_LOGIN[@]}"
  rss "floor_verify" "${FLOOR_CMD[@]}"
  if [[ -n $BASELINE ]]; then
    rss "baseline -v" "${BASE_VERIFY[@]}"
    rss "baseline -l" "${BASE_LOGIN[@]}"
    rss "baseline -l (https)" "${BASE_TLS_LOGIN[@]}"
    rss "baseline -l (https, system store)" "${IN_STORE[@]}" "${BASE_SYSTEM_LOGIN[@]}"
  fi
  rss "openssl pkeyutl -verify" "${OPENSSL_CMD[@]}"
  rss "curl InitiateAuth" "${CURL_INITIATE[@]}"
  rss "curl InitiateAuth (https, system store)" "${IN_STORE[@]}" "${CURL_TLS_INITIATE[@]}"
  rss "curl_signin.sh" sh "$BENCH/curl_signin.sh" "$URL" "$P_CLIENT_ID" "$P_USER" "$P_PASSWORD"
  RSS_RUNS=3 rss "aws_signin.sh" env AWS_CLI="$AWS" sh "$BENCH/aws_signin.sh" "$URL" "$A_CLIENT_ID" "$A_USER" "$A_PASSWORD"
} >"$OUT/rss.tsv"
by_mapping() {
  local name=$1
  shift
  python3 "$BENCH/rss_by_mapping.py" "$WORK/mapping.tsv" -- "$@"
  sed "s/^/$name\t/" "$WORK/mapping.tsv"
}
{
  by_mapping "cogauth -v" "${VERIFY_CMD[@]}"
  by_mapping "cogauth -l" "$COGAUTH" -r local -c "$C_CLIENT_ID" -u "$C_USER" -p "$C_PASSWORD" -o "$C_POOL_SUFFIX" -l
  by_mapping "openssl pkeyutl -verify" "${OPENSSL_CMD[@]}"
  by_mapping "curl InitiateAuth" "${CURL_INITIATE[@]}"
} >"$OUT/rss_by_mapping.tsv"

# ---------------------------------------------------------------- 5. sizes
say "sizes"
strip -o "$WORK/cogauth.stripped" "$COGAUTH"
{
  printf 'binary\t%s\t%s\n' "$(stat -c %s "$COGAUTH")" "$(stat -c %s "$WORK/cogauth.stripped")"
  # Loaded at start-up by every run.
  ldd "$COGAUTH" | awk '$3 ~ /^\// { print $1, $3 } $1 ~ /^\// { print $1, $1 }' | while read -r name path; do
    printf 'startup\t%s\t%s\t%s\n' "$name" "$(readlink -f "$path")" "$(stat -L -c %s "$path")"
  done
  # Loaded by the first service call (sign-in, renewal): libcurl and what it needs.
  curl_lib=$(ldd "$(command -v curl)" | awk '$1 == "libcurl.so.4" { print $3 }')
  if [[ -n $curl_lib ]]; then
    { echo "libcurl.so.4 $curl_lib"; ldd "$curl_lib" | awk '$3 ~ /^\// { print $1, $3 }'; } | while read -r name path; do
      printf 'service\t%s\t%s\t%s\n' "$name" "$(readlink -f "$path")" "$(stat -L -c %s "$path")"
    done
  fi
} >"$OUT/sizes.tsv"

# ---------------------------------------------------------------- 6. verification core
say "Google Benchmark of the verification core"
"$BENCH_VERIFY" --benchmark_repetitions=10 --benchmark_report_aggregates_only=true \
  --benchmark_out="$OUT/verify_core.json" --benchmark_out_format=json \
  "$TOKENS" "$WORK/key.pem" local "$C_POOL_SUFFIX" >&2

{
  echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
  # The verification clock reads /tmp/GMTOffset; other programs on the machine
  # (the end-to-end tests) may change it while this runs.
  echo "/tmp/GMTOffset after: $(cat /tmp/GMTOffset 2>/dev/null || echo absent)"
  echo "cogauth -v after the runs: $("${VERIFY_CMD[@]}" 2>/dev/null | tail -1)"
} >>"$OUT/conditions.txt"

# ---------------------------------------------------------------- 7. figures
python3 "$BENCH/summarize.py" "$OUT" | tee "$OUT/summary.md"
say "results in $OUT"
