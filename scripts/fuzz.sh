#!/usr/bin/env bash
# Fuzzes every parser of outside bytes with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer for SECONDS each (default 20), a few targets at
# a time (FUZZ_JOBS, default 2):
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]
# Targets are tests/fuzz/*.cpp (tls_records, xmpp_stream, ...); each starts
# from its seeds in tests/fuzz/corpus/<target>. Builds build-asan/ (the
# sanitizer build, see scripts/sanitize.sh) as needed. New inputs go to
# build-asan/fuzz/work/<target>, a crash's input to
# build-asan/fuzz/crash-<target>-*; fix the fault and copy that input into the
# target's corpus, so that every later run replays it. Exits non-zero when a
# target finds a crash, a leak or a time-out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
shift || true
dir="$root/build-asan"
source "$root/scripts/sanitizers/env.sh"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in "$root"/tests/fuzz/*.cpp; do
    name=$(basename "$source" .cpp)
    case "$name" in FuzzSupport | replay_main) continue ;; esac
    targets+=("$name")
  done
fi

portal_sanitizer_configure "$dir"
portal_sanitizer_build "$dir" "${targets[@]/#/fuzz_}"

mkdir -p "$dir/fuzz/work" "$dir/fuzz/log"
run_one() {
  local name=$1
  local work="$dir/fuzz/work/$name"
  mkdir -p "$work"
  # A hang of 25 s is a failure too; the largest input is the largest seed
  # or 16 KiB.
  "$dir/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$dir/fuzz/crash-$name-" "$work" "$root/tests/fuzz/corpus/$name" \
    >"$dir/fuzz/log/$name.log" 2>&1
}

status=0
pids=()
names=()
jobs=${FUZZ_JOBS:-2}
report() {
  local name=$1 rc=$2 log="$dir/fuzz/log/$1.log"
  local runs
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  local cov
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || echo "?")
  if [ "$rc" -eq 0 ]; then
    printf '== fuzz %-18s ok: %s runs in %s s, coverage %s\n' "$name" "$runs" "$seconds" "$cov"
  else
    printf '== fuzz %-18s FAILED (exit %s); see %s\n' "$name" "$rc" "$log"
    grep -E "ERROR:|SUMMARY:|runtime error|fuzz check failed|Test unit written" "$log" | head -20 || true
    status=1
  fi
}
for name in "${targets[@]}"; do
  run_one "$name" &
  pids+=($!)
  names+=("$name")
  if [ ${#pids[@]} -ge "$jobs" ]; then
    rc=0
    wait "${pids[0]}" || rc=$?
    report "${names[0]}" "$rc"
    pids=("${pids[@]:1}")
    names=("${names[@]:1}")
  fi
done
for i in "${!pids[@]}"; do
  rc=0
  wait "${pids[$i]}" || rc=$?
  report "${names[$i]}" "$rc"
done
exit "$status"
