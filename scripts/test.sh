#!/usr/bin/env bash
# Builds everything, fails on any compiler warning in our code, and runs
# every test; exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Structure gates first: they take a second and need no build.
python3 "$root/scripts/check-structure.py"
python3 "$root/scripts/check-notification-names.py"
python3 "$root/scripts/check-clean-machine.py" --self-test
bash "$root/scripts/install-deps.sh"
# Warnings fail the run. The compiler's output is read, so that a build
# without -Werror keeps the same flags, and the compiler cache's objects, as
# every other build (ccache replays a cached object's warnings too);
# PORTAL_WERROR=ON (CI) builds with -Werror besides.
mkdir -p "$root/build"
bash "$root/scripts/build.sh" 2>&1 | tee "$root/build/build-output.log"
if grep -a -E "^(\.\./|$root/)?(src|tests|tools|bench)/[^:]*:[0-9]+:[0-9]+: warning:" "$root/build/build-output.log"; then
  echo "test.sh: the build has warnings (above)" >&2
  exit 1
fi
cd "$root/build"
tests=(ctest --output-on-failure --parallel "$(nproc)" --timeout 300)
if [ -n "${PORTAL_BESIDE_TESTS:-}" ]; then
  # A shell command run beside the tests at idle priority
  # (scripts/beside.sh): CI builds the sanitizer trees there. The tests
  # labelled "alone" time the machine itself, so they run after it stops.
  status=0
  bash "$root/scripts/beside.sh" "$PORTAL_BESIDE_TESTS" "${tests[@]}" -LE '^alone$' || status=1
  "${tests[@]}" -L '^alone$' || status=1
  [ "$status" -eq 0 ]
else
  "${tests[@]}"
fi
# Every package the app and a web page use comes with the install script's
# list: the stand-in for a clean machine.
python3 "$root/scripts/check-clean-machine.py" "$root/build"
