#!/usr/bin/env bash
# The sanitizer checks of CI (the second command of .ci/run):
#   asan  the libraries without widgets (platform, core, db, net, tunnel, push,
#         the web container's parsers and file store) and their tests, built
#         with clang, AddressSanitizer and UndefinedBehaviorSanitizer (no
#         recovery) into build-asan/; every test runs, the fuzz targets'
#         seeds replayed among them;
#   fuzz  each fuzz target for FUZZ_SECONDS (default 20) from its seeds
#         (scripts/fuzz.sh);
#   tsan  the tunnel's threaded tests (start, event loop, client object)
#         under ThreadSanitizer, built into build-tsan/.
#   bash scripts/sanitize.sh [asan|fuzz|tsan]...   (default: all three)
# asan-build and tsan-build only build their tree. PORTAL_BESIDE_TESTS (a
# shell command) runs beside the asan tests at idle priority
# (scripts/beside.sh): CI builds the tsan tree there.
# Any sanitizer report, failed test or fuzz finding fails it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/sanitizers/env.sh"
stages=("$@")
[ ${#stages[@]} -eq 0 ] && stages=(asan fuzz tsan)

build_asan() {
  portal_sanitizer_configure "$root/build-asan"
  portal_sanitizer_build "$root/build-asan"
}
build_tsan() {
  portal_sanitizer_configure "$root/build-tsan" thread
  portal_sanitizer_build "$root/build-tsan" test_tunnel testgateway gmtlsd
}
beside=()
[ -n "${PORTAL_BESIDE_TESTS:-}" ] && beside=(bash "$root/scripts/beside.sh" "$PORTAL_BESIDE_TESTS")

status=0
for stage in "${stages[@]}"; do
  case "$stage" in
    asan)
      echo "== sanitize: ASan+UBSan build and tests (build-asan)"
      build_asan
      "${beside[@]}" ctest --test-dir "$root/build-asan" --output-on-failure --parallel "$(nproc)" --timeout 600 || status=1
      ;;
    asan-build) build_asan ;;
    tsan-build) build_tsan ;;
    fuzz)
      echo "== sanitize: fuzzing each target for ${FUZZ_SECONDS:-20} s"
      bash "$root/scripts/fuzz.sh" "${FUZZ_SECONDS:-20}" || status=1
      ;;
    tsan)
      echo "== sanitize: ThreadSanitizer, the tunnel's threaded tests (build-tsan)"
      build_tsan
      QT_QPA_PLATFORM=offscreen PORTAL_QUIET=1 PORTAL_BUNDLE="$root/build-tsan/bundle" \
        "$root/build-tsan/tests/tunnel/test_tunnel" \
        --gtest_filter='TunnelLoopTest.*:VeskClientTest.*:TunnelStartTest.*' || status=1
      ;;
    *)
      echo "sanitize.sh: unknown stage '$stage' (asan, fuzz, tsan, asan-build or tsan-build)" >&2
      exit 2
      ;;
  esac
done
exit "$status"
