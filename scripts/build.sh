#!/usr/bin/env bash
# Installs the dependencies and builds everything into build/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
# Configure once; afterwards ninja re-runs CMake by itself when a CMakeLists
# changes, and a tree that is up to date costs only ninja's check.
# PORTAL_WERROR=ON|OFF in the environment (CI sets ON) configures again with
# warnings as errors in our code, or without; PORTAL_DEBUG_INFO=full|lines
# (CI: lines) with full debug information or line tables only;
# PORTAL_UNITY_BATCH=N (CI: 32) with N sources to a unity batch.
if [ ! -f "$root/build/build.ninja" ] || [ -n "${PORTAL_WERROR:-}" ] || [ -n "${PORTAL_DEBUG_INFO:-}" ] ||
  [ -n "${PORTAL_UNITY_BATCH:-}" ]; then
  cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    ${PORTAL_WERROR:+-DPORTAL_WERROR="$PORTAL_WERROR"} \
    ${PORTAL_DEBUG_INFO:+-DPORTAL_DEBUG_INFO="$PORTAL_DEBUG_INFO"} \
    ${PORTAL_UNITY_BATCH:+-DPORTAL_UNITY_BATCH="$PORTAL_UNITY_BATCH"} >/dev/null
fi
cmake --build "$root/build" --parallel "$(nproc)"
