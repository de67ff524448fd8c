#!/usr/bin/env bash
# Builds the app and runs it. Extra arguments go to the app (e.g. --home DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh"
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  # No screen: run it on a virtual one.
  exec xvfb-run -a "$root/build/portal" "$@"
fi
exec "$root/build/portal" "$@"
