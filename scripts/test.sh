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
# PORTAL_BESIDE_TESTS (a shell command) runs beside the tests at idle
# priority (scripts/beside.sh): CI builds the sanitizer trees there.
beside=()
[ -n "${PORTAL_BESIDE_TESTS:-}" ] && beside=(bash "$root/scripts/beside.sh" "$PORTAL_BESIDE_TESTS")
"${beside[@]}" ctest --output-on-failure --parallel "$(nproc)" --timeout 300
# Every package the app and a web page use comes with the install script's
# list: the stand-in for a clean machine.
python3 "$root/scripts/check-clean-machine.py" "$root/build"
