#!/usr/bin/env bash
# Runs the benchmarks and prints one table: path, ours, reference, ratio,
# target, when each ran and the machine's load then (1-minute load average at
# its start and end, and the number of processors), and the method of each.
# Every benchmark runs its two sides alternately, round by round, and gives
# medians with the smallest and largest round; one whose side fails makes
# this script fail, with no ratio for it. The package installs run three
# times: pinned to the first usable processor, to the first two, and on all
# usable ones (ours unpacks on threads of its own, so the count is part of
# the figure; the row names it).
#   bash scripts/bench.sh [--build] [--rounds=N] [--only=NAME[,NAME…]]
# The table also goes to build/bench/results.md, each program's output to
# build/bench/logs/.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
rounds=()
only=""
for argument in "$@"; do
  case "$argument" in
    --build) bash "$root/scripts/build.sh" || exit 1 ;;
    --rounds=*) rounds=("$argument") ;;
    --only=*) only=",${argument#--only=}," ;;
    *) echo "bench.sh: unknown argument $argument" >&2; exit 2 ;;
  esac
done

export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
# Chromium's sandbox cannot run as root.
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi

logs="$build/bench/logs"
mkdir -p "$logs"
table="$build/bench/results.md"

load() { cut -d' ' -f1 /proc/loadavg; }

# The processors this script may use, one number a line ("0-2,5" → 0 1 2 5).
usable() {
  local list part
  list=$(grep '^Cpus_allowed_list:' /proc/self/status | cut -f2)
  for part in ${list//,/ }; do
    if [[ "$part" == *-* ]]; then seq "${part%-*}" "${part#*-}"; else echo "$part"; fi
  done
}

rows=()
failed=()
# run [--on=CPUS] NAME [ARGUMENTS…]: one benchmark program, pinned to the
# processors CPUS (taskset -c) when given; its ROW lines join the table.
run() {
  local cpus=""
  if [[ "$1" == --on=* ]]; then
    cpus=${1#--on=}
    shift
  fi
  local name=$1
  shift
  if [ -n "$only" ] && [[ "$only" != *",$name,"* ]]; then return; fi
  local program="$build/bench/$name"
  if [ ! -x "$program" ]; then
    failed+=("$name: not built ($program)")
    return
  fi
  local log="$logs/$name.log" pin=() processors
  processors=$(nproc)
  if [ -n "$cpus" ]; then
    log="$logs/$name-on-$cpus.log"
    pin=(taskset -c "$cpus")
    processors=$("${pin[@]}" nproc)
  fi
  local when start end status
  when=$(date -u '+%Y-%m-%d %H:%M UTC')
  start=$(load)
  echo "bench.sh: ${pin[*]} $name $* …" >&2
  "${pin[@]}" "$program" "$@" "${rounds[@]}" >"$log" 2>&1
  status=$?
  end=$(load)
  local found=0
  while IFS=$'\t' read -r _ path ours reference ratio target method; do
    rows+=("| $path | $ours | $reference | $ratio | $target | $when | $start → $end / $processors | $method |")
    found=1
  done < <(grep -a '^ROW' "$log")
  if [ "$status" -ne 0 ] || grep -aq '^FAIL' "$log"; then
    failed+=("$name${cpus:+ on $cpus}: $(grep -a '^FAIL' "$log" | cut -f2- | tr '\t' ' ' | head -n 3) (exit $status, see $log)")
  elif [ "$found" -eq 0 ]; then
    # A program of the older kind prints its own summary lines.
    while IFS= read -r line; do
      rows+=("| $name | $line | | | | $when | $start → $end / $processors | (its own summary line) |")
    done < <(grep -a 'ratio' "$log")
  fi
}

started=$(date -u '+%Y-%m-%d %H:%M UTC')
run digest_bench
run sm2_bench
run push_bench
run db_bench
run vfs_bench
run tls_bench
mapfile -t cpus < <(usable)
if [ ${#cpus[@]} -gt 1 ]; then
  run --on="${cpus[0]}" package_bench --webapp-sizes=20,100 --sizes=
fi
if [ ${#cpus[@]} -gt 2 ]; then
  run --on="${cpus[0]},${cpus[1]}" package_bench --webapp-sizes=20,100 --sizes=
fi
run package_bench --webapp-sizes=20,100 --sizes=2,20,100
run store_bench
run webapp_bench
run startup_bench
run tunnel_bench
run list_bench
run --on="${cpus[0]}" proxy_bench

{
  echo "Run of $started on $(nproc) processors; load is the 1-minute load average at the start → end of each program / processors."
  echo
  echo "| path | ours | reference | ratio | target | run | load | method |"
  echo "|---|---|---|---|---|---|---|---|"
  printf '%s\n' "${rows[@]}"
} | tee "$table"

if [ ${#failed[@]} -gt 0 ]; then
  echo >&2
  for line in "${failed[@]}"; do echo "bench.sh: FAILED: $line" >&2; done
  exit 1
fi
