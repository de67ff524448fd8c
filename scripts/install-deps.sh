#!/usr/bin/env bash
# Installs every Debian 12 package the build, the app and the tests need.
# Idempotent: packages already present are left alone.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache clang-format git
  # the linker (GNU ld takes three times as long on the test programs)
  lld
  qt6-base-dev qt6-base-dev-tools libgl-dev libvulkan-dev
  qt6-webengine-dev qt6-webengine-dev-tools qt6-webchannel-dev
  qt6-httpserver-dev qt6-websockets-dev qt6-multimedia-dev qt6-positioning-dev
  qt6-tools-dev qt6-image-formats-plugins qt6-translations-l10n
  libssl-dev openssl libsqlite3-dev sqlite3 libxml2-dev libminizip-dev zlib1g-dev
  libqrencode-dev libzbar-dev libidn-dev libicu-dev libspdlog-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # the pages' faces: Liberation Sans (Helvetica's metrics) and Noto Sans CJK
  # SC; DejaVu Sans for the texts that take the toolkit's default face
  fonts-liberation2 fonts-noto-cjk fonts-dejavu-core
  xauth xvfb curl unzip python3
  # the window's still while its native window is made anew, and the
  # tests that read the display: the X protocol library's headers; the
  # input extension's events, handed on across that remake; the test
  # extension, by which tests give the display a user's input
  libxcb1-dev libxcb-xinput-dev libxcb-xtest0-dev
  # the font tests read the app's fontconfig file with fontconfig itself
  libfontconfig-dev
  # startup_bench times the first frame on screen by the X DAMAGE extension
  libxcb-damage0-dev
  # the clean-machine check traces the files the app opens
  strace
  # the pages' proxy tests: ip(8) gives this machine an address of its own
  # for a test, ss(8) reads the proxy's listen queue
  iproute2
  nodejs
  prosody
  # the sanitizer build and the fuzz targets: clang, libFuzzer, llvm-symbolizer
  clang libclang-rt-dev llvm
)

# One query for every package: the check costs little when nothing is missing.
missing=()
declare -A installed=()
while read -r name state; do
  if [ "$state" = "installed" ]; then installed[$name]=1; fi
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null || true)
for p in "${packages[@]}"; do
  if [ -z "${installed[$p]:-}" ]; then missing+=("$p"); fi
done

# npm comes with some builds of nodejs; Debian's own nodejs needs the npm package.
if ! command -v npm >/dev/null 2>&1 && ! dpkg-query -W -f='${Status}' npm 2>/dev/null | grep -q "ok installed"; then
  missing+=(npm)
fi

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
