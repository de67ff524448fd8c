#!/usr/bin/env bash
# Builds the app and runs it against the local test platform.
#   bash scripts/run.sh [--home DIR] [other app arguments]
# The platform listens on a free loopback port, with a push server (Prosody,
# STARTTLS) beside it; the app's AppConfig.ini in the home points it at both
# and trusts their certificates. Both stop when the app exits.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh"

home="${PORTAL_HOME:-$root/build/run-home}"
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --home) home="$2"; shift 2 ;;
    --home=*) home="${1#--home=}"; shift ;;
    *) args+=("$1"); shift ;;
  esac
done
mkdir -p "$home/platform"
home=$(cd "$home" && pwd)

portfile="$home/platform/listening.txt"
rm -f "$portfile"
# Packages come over four seconds, so the store's download ring can be seen.
"$root/build/testplatform" --port 0 --push --data "$home/platform" --log "$home/platform/requests.jsonl" \
  --package-pace 4000 >"$portfile" &
platform=$!
stop_platform() {
  kill "$platform" 2>/dev/null || true
  wait "$platform" 2>/dev/null || true
}
trap stop_platform EXIT

# The first line says where it listens: "testplatform listening on https://127.0.0.1:PORT".
port=""
for _ in $(seq 1 100); do
  if ! kill -0 "$platform" 2>/dev/null; then
    echo "run.sh: the test platform did not start" >&2
    exit 1
  fi
  line=$(head -n 1 "$portfile" 2>/dev/null || true)
  if [[ "$line" =~ :([0-9]+)$ ]]; then
    port="${BASH_REMATCH[1]}"
    break
  fi
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "run.sh: the test platform did not say its port" >&2
  exit 1
fi

cat >"$home/AppConfig.ini" <<INI
[platform]
nodeDirectoryHost=127.0.0.1:$port
serviceCodeHost=127.0.0.1:$port
pinnedCertificates=$home/platform/cert.pem
[push]
caCertificates=$home/platform/push/cert.pem
[banner]
mobileSite=https://127.0.0.1:$port/demo/banner/mobile/index.html
serviceSite=https://127.0.0.1:$port/demo/banner/service
usageSite=https://127.0.0.1:$port/demo/banner/usage/index.html
[thirdParty]
sinaWeiboApiHost=127.0.0.1:$port
INI

# Chromium's sandbox cannot run as root; web pages need it off there.
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi

echo "run.sh: log in from the tab 我的 (the 未登录 row): phone 13800000000, password demo1234, captcha 1234"

status=0
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  # No screen: run it on a virtual one.
  xvfb-run -a "$root/build/portal" --home "$home" "${args[@]}" || status=$?
else
  "$root/build/portal" --home "$home" "${args[@]}" || status=$?
fi
exit "$status"
