#!/usr/bin/env bash
# Fuzzes the tunnel's packet parser with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer for a fixed time (default 60 s):
#   bash scripts/fuzz-tunnel.sh [SECONDS]
# Starts from the seeds in tests/tunnel/corpus; what it finds goes to
# build-fuzz/ (new inputs in build-fuzz/corpus, crashes as build-fuzz/crash-*).
# Copy a useful new input into tests/tunnel/corpus so that CI replays it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}

# clang and its fuzzer runtime are needed here only, not by the normal build.
missing=()
for p in clang libclang-rt-dev; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

out="$root/build-fuzz"
mkdir -p "$out/corpus"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/src/tunnel" -I"$root/tests/tunnel" \
  "$root/src/tunnel/proto.cpp" "$root/tests/tunnel/fuzz/proto_fuzz.cpp" -o "$out/proto_fuzz"

cd "$out"
./proto_fuzz -max_total_time="$seconds" -print_final_stats=1 corpus "$root/tests/tunnel/corpus"
