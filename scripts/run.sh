#!/usr/bin/env bash
# Builds the app and runs it against the local test platform.
#   bash scripts/run.sh [--home DIR] [--tunnel | --tunnel-sm] [other app arguments]
# With --tunnel the demo province nodes ask for the secure connection: a test
# gateway (testgateway) runs beside the platform. The nodes then give the
# platform as 192.0.2.1 (a documentation address nothing answers), which only
# the gateway carries to the platform; the app reaches it through the
# tunnel's local port (127.0.0.1:30000 on). What the gateway receives goes to
# HOME/gateway/gateway.jsonl. The app offers
# no national suite by default (SM1 has no implementation here), so the
# gateway speaks stock TLS; --tunnel-sm turns the SM1 stand-in on and the
# gateway speaks ECC-SM1-SM3 with an SM2 certificate instead.
# The platform listens on loopback ports kept per home, with a push server (Prosody,
# STARTTLS) beside it; the app's AppConfig.ini in the home points it at both
# and trusts their certificates. Both stop when the app exits.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

home="${PORTAL_HOME:-$root/build/run-home}"
args=()
tunnel=0
gateway_suites=()
while [ $# -gt 0 ]; do
  case "$1" in
    --tunnel) tunnel=1; shift ;;
    --tunnel-sm) tunnel=1; gateway_suites=(--suites ECC-SM1-SM3,ECDHE-SM1-SM3); shift ;;
    --home) home="$2"; shift 2 ;;
    --home=*) home="${1#--home=}"; shift ;;
    *) args+=("$1"); shift ;;
  esac
done
# A home in use stays as it is: its running instance relies on the ports,
# AppConfig.ini and certificates in it. Asked before anything is built,
# started or written.
if in_use=$(bash "$root/scripts/home-in-use.sh" "$home"); then
  echo "run.sh: $in_use; nothing in it was changed and no platform was started. Use that instance, or end it and run this again" >&2
  exit 1
fi
bash "$root/scripts/build.sh"

# The app refuses a home, or an AppConfig.ini, that others may write.
umask 077
mkdir -p "$home/platform"
home=$(cd "$home" && pwd)

# The first line of a helper's output says where it listens: "... on HOST:PORT".
wait_for_port() { # pid file
  local line
  for _ in $(seq 1 100); do
    if ! kill -0 "$1" 2>/dev/null; then return 1; fi
    line=$(head -n 1 "$2" 2>/dev/null || true)
    if [[ "$line" =~ :([0-9]+)$ ]]; then
      echo "${BASH_REMATCH[1]}"
      return 0
    fi
    sleep 0.1
  done
  return 1
}

gateway=""
platform=""
stop_helpers() {
  for pid in $platform $gateway; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap stop_helpers EXIT

gateway_args=()
if [ "$tunnel" -eq 1 ]; then
  mkdir -p "$home/gateway"
  echo '{}' >"$home/gateway/script.json"
  # The home keeps its gateway port too: the nodes the app stored name it.
node_address=192.0.2.1
  start_gateway() { # port
    "$root/build/testgateway" --port "$1" --data "$home/gateway" --script "$home/gateway/script.json" \
      --log "$home/gateway/gateway.jsonl" "${gateway_suites[@]}" >"$home/gateway/listening.txt" &
    gateway=$!
  }
  wanted_gateway=$(cat "$home/gateway/port" 2>/dev/null || echo 0)
  [[ "$wanted_gateway" =~ ^[0-9]+$ ]] || wanted_gateway=0
  start_gateway "$wanted_gateway"
  if ! gateway_port=$(wait_for_port "$gateway" "$home/gateway/listening.txt"); then
    wait "$gateway" 2>/dev/null || true
    if [ "$wanted_gateway" -ne 0 ]; then
      echo "run.sh: the gateway port of this home ($wanted_gateway) is taken; the gateway takes a free one" >&2
      start_gateway 0
    fi
    if ! gateway_port=$(wait_for_port "$gateway" "$home/gateway/listening.txt"); then
      echo "run.sh: the test gateway did not start" >&2
      exit 1
    fi
  fi
  echo "$gateway_port" >"$home/gateway/port"
  gateway_args=(--secure-gateway "127.0.0.1:$gateway_port" --node-address "$node_address")
fi

portfile="$home/platform/listening.txt"
# The home keeps its platform and push ports: the nodes the app stored point
# to them, so the next start logs in automatically. Free ports only for a new
# home, or when another program has taken one of them since.
keptports="$home/platform/ports"
start_platform() { # port push-port
  rm -f "$portfile"
  # Packages come over four seconds, so the store's download ring can be seen.
  "$root/build/testplatform" --port "$1" --push --push-port "$2" --data "$home/platform" \
    --log "$home/platform/requests.jsonl" --package-pace 4000 "${gateway_args[@]}" >"$portfile" &
  platform=$!
}
wanted=0
wanted_push=0
if [[ "$(cat "$keptports" 2>/dev/null || true)" =~ ^([0-9]+)\ ([0-9]+)$ ]]; then
  wanted=${BASH_REMATCH[1]}
  wanted_push=${BASH_REMATCH[2]}
fi
start_platform "$wanted" "$wanted_push"
if ! port=$(wait_for_port "$platform" "$portfile"); then
  wait "$platform" 2>/dev/null || true
  if [ "$wanted" -eq 0 ]; then
    echo "run.sh: the test platform did not start or say its port" >&2
    exit 1
  fi
  echo "run.sh: the ports of this home ($wanted, $wanted_push) are taken; the platform takes free ones, so the nodes stored in the home point nowhere until they are chosen again" >&2
  start_platform 0 0
  if ! port=$(wait_for_port "$platform" "$portfile"); then
    echo "run.sh: the test platform did not start or say its port" >&2
    exit 1
  fi
fi
# The second line says where the push server listens.
push_port=$(sed -n 's/^push server on .*:\([0-9]*\)$/\1/p' "$portfile")
echo "$port ${push_port:-0}" >"$keptports"

tunnel_config=""
if [ "$tunnel" -eq 1 ]; then
  # The gateway grants the nodes' address and carries it to the platform on
  # loopback; it heartbeats every 30 s.
  cat >"$home/gateway/script.json" <<JSON
{"auth":{"code":0,"resources":[{"eip":"$node_address","eip_port":$port,"target":"127.0.0.1:$port"}]},"heartbeatMs":30000}
JSON
  tunnel_config="[tunnel]
caFile=$home/gateway/ca.crt"
  if [ ${#gateway_suites[@]} -gt 0 ]; then
    tunnel_config="$tunnel_config
allowSm1Placeholder=true"
  fi
  echo "run.sh: secure tunnel on: the nodes' platform $node_address:$port is reached only through the tunnel's local port (gateway log: $home/gateway/gateway.jsonl)"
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
[support]
helpHost=127.0.0.1:$port
webHost=127.0.0.1:$port
$tunnel_config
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
