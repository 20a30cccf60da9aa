#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) in build-fuzz and runs
# each for a bounded time; fails if any of them finds an input that crashes,
# breaks a checked promise, leaks, or runs too long or too large.
#
#   bash scripts/fuzz.sh                 # every target, 30 s each (as CI runs it)
#   bash scripts/fuzz.sh 3600            # a longer run: one hour each
#   bash scripts/fuzz.sh 600 options     # only some targets
#
# Inputs that find new paths are kept in build-fuzz/fuzz-corpus/<target>
# (later runs start from them); with COGAUTH_FUZZ_MERGE=1 the script folds
# them, minimised, into tests/fuzz/corpus/<target> afterwards. A finding is
# written to build-fuzz/fuzz-findings/<target>-crash-... (or leak-, timeout-,
# oom-); once mended, copy it to tests/fuzz/crashes/<target>/ so that the
# ordinary test fuzz_replay_<target> replays it from then on.
# Installing missing packages needs root (Debian 12).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD="$ROOT/build-fuzz"
SECONDS_EACH=${1:-30}
shift || true
ALL_TARGETS=(token_decode token_verify key_load token_file service_answer offset_file options)
TARGETS=("$@")
((${#TARGETS[@]})) || TARGETS=("${ALL_TARGETS[@]}")

packages=(clang libclang-rt-14-dev llvm cmake make pkg-config
          libcurl4-openssl-dev libssl-dev picojson-dev libhowardhinnant-date-dev)
source "$ROOT/scripts/packages.sh"
install_missing fuzz "${packages[@]}"

CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCOGAUTH_FUZZ=ON -DCOGAUTH_TESTS=OFF
cmake --build "$BUILD" -j"$(nproc)" --target "${TARGETS[@]/#/fuzz_}"

FINDINGS="$BUILD/fuzz-findings"
LOGS="$BUILD/fuzz-logs"
mkdir -p "$FINDINGS" "$LOGS"
# Symbolised stacks in reports; leaks count as findings.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

run_one() {
  local target=$1
  local work="$BUILD/fuzz-corpus/$target"
  local inputs=("$ROOT/tests/fuzz/corpus/$target")
  [[ -d $ROOT/tests/fuzz/crashes/$target ]] && inputs+=("$ROOT/tests/fuzz/crashes/$target")
  local dict=()
  [[ -f $ROOT/tests/fuzz/$target.dict ]] && dict=("-dict=$ROOT/tests/fuzz/$target.dict")
  mkdir -p "$work"
  "$BUILD/tests/fuzz/fuzz_$target" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$FINDINGS/$target-" "${dict[@]}" "$work" "${inputs[@]}" \
    >"$LOGS/$target.log" 2>&1
}

# As many fuzzers at a time as there are cores, a batch at a time.
batch=$(nproc)
failed=()
for ((i = 0; i < ${#TARGETS[@]}; i += batch)); do
  pids=()
  for target in "${TARGETS[@]:i:batch}"; do
    echo "fuzz: $target for ${SECONDS_EACH}s"
    run_one "$target" &
    pids+=($!)
  done
  for j in "${!pids[@]}"; do
    target=${TARGETS[i + j]}
    if wait "${pids[j]}"; then
      echo "fuzz: $target: $(grep -E '^#[0-9]+[[:space:]]+DONE' "$LOGS/$target.log" | tail -1)"
    else
      failed+=("$target")
      echo "fuzz: $target FOUND A FAULT; its report:" >&2
      tail -n 60 "$LOGS/$target.log" >&2
    fi
  done
done

if [[ ${COGAUTH_FUZZ_MERGE:-0} == 1 ]]; then
  for target in "${TARGETS[@]}"; do
    "$BUILD/tests/fuzz/fuzz_$target" -merge=1 "$ROOT/tests/fuzz/corpus/$target" "$BUILD/fuzz-corpus/$target" \
      >"$LOGS/$target.merge.log" 2>&1
    echo "fuzz: $target: corpus merged ($(ls "$ROOT/tests/fuzz/corpus/$target" | wc -l) inputs)"
  done
fi

if ((${#failed[@]})); then
  echo "fuzz: findings in: ${failed[*]} (inputs in $FINDINGS)" >&2
  exit 1
fi
echo "fuzz: no findings"
