#!/usr/bin/env bash
# Installs the dependencies and builds everything into build/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
# Configure once; afterwards ninja re-runs CMake by itself when a CMakeLists
# changes, and a tree that is up to date costs only ninja's check.
if [ ! -f "$root/build/build.ninja" ]; then
  cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$root/build" --parallel "$(nproc)"
