#!/usr/bin/env bash
# Runs the tunnel's event-loop and client tests under AddressSanitizer and
# ThreadSanitizer, each in a build folder of its own (build-asan, build-tsan):
#   bash scripts/sanitize-tunnel.sh [address|thread]   (default: both)
# Not part of CI: it builds the tunnel's tests twice more.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kinds=("${@:-address thread}")
filter='TunnelLoopTest.*:VeskClientTest.*:TunnelStartTest.*'
status=0
for kind in ${kinds[*]}; do
  case "$kind" in
    address) dir="$root/build-asan" ;;
    thread) dir="$root/build-tsan" ;;
    *) echo "sanitize-tunnel.sh: unknown sanitizer '$kind' (address or thread)" >&2; exit 2 ;;
  esac
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPORTAL_SANITIZE="$kind" >/dev/null
  # Tools run during the build (instrumented too) would fail it on findings
  # inside the uninstrumented Qt; only the tests' findings count.
  TSAN_OPTIONS=report_bugs=0 ASAN_OPTIONS=detect_leaks=0 \
    cmake --build "$dir" --parallel "${JOBS:-3}" --target test_tunnel testgateway
  echo "== $kind"
  # Qt's own leaks at exit are not ours; every other finding fails the run.
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    QT_QPA_PLATFORM=offscreen "$dir/tests/tunnel/test_tunnel" --gtest_filter="$filter" >"$dir/sanitize.log" 2>&1 ||
    status=1
  grep -E "^\[  (PASSED|FAILED)|WARNING: ThreadSanitizer|ERROR: AddressSanitizer" "$dir/sanitize.log" | sort | uniq -c
done
exit "$status"
