#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test; exits
# non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Structure gates first: they take a second and need no build.
python3 "$root/scripts/check-structure.py"
python3 "$root/scripts/check-notification-names.py"
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPORTAL_WERROR=ON >/dev/null
bash "$root/scripts/build.sh"
cd "$root/build"
ctest --output-on-failure --parallel "$(nproc)" --timeout 300
