#!/bin/bash
# Where the idle tab interface's resident memory goes, beside the minimal
# window's at the same moment: runs startup_bench's one profiled idle run
# with this script as the "profiler", which starts build/bench/minimal_window
# beside the app, copies both /proc/PID/smaps 9 s after the app's launch is
# over (the bench ends the app at 10 s) and prints the resident KiB of each
# by what maps them. Offscreen by default; --xvfb runs both on the bench's own
# X display (Xvfb), and --xvfb --no-opengl there with QT_XCB_GL_INTEGRATION=none.
#
#   bash scripts/idle-memory.sh [--xvfb [--no-opengl]] [OUT_FOLDER]   # default build/bench/idle-memory
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

if [ "${1:-}" = "--wrap" ]; then
    shift
    out="$IDLE_MEMORY_OUT"
    "$@" &
    app=$!
    PORTAL_LAUNCH_TRACE="$out/minimal-trace.txt" "$root/build/bench/minimal_window" &
    minimal=$!
    for _ in $(seq 1 3000); do
        grep -q '^badgeCleared$' "$PORTAL_LAUNCH_TRACE" 2>/dev/null && break
        sleep 0.1
    done
    sleep 9
    cp "/proc/$app/smaps" "$out/portal.smaps"
    cp "/proc/$minimal/smaps" "$out/minimal.smaps"
    for task in /proc/"$app"/task/*; do echo "$(basename "$task") $(cat "$task/comm")"; done >"$out/portal.threads"
    kill "$minimal"
    wait "$app" || true
    exit 0
fi

screens=offscreen
without_opengl=
while [ $# -gt 0 ]; do
    case "$1" in
    --xvfb) screens=xvfb ;;
    --no-opengl) without_opengl=1 ;;
    *) break ;;
    esac
    shift
done
out="$(mkdir -p "${1:-$root/build/bench/idle-memory}" && cd "${1:-$root/build/bench/idle-memory}" && pwd)"
IDLE_MEMORY_OUT="$out" STARTUP_BENCH_IDLE_PROFILER="bash $root/scripts/idle-memory.sh --wrap" \
    STARTUP_BENCH_WITHOUT_OPENGL="$without_opengl" \
    taskset -c "${IDLE_MEMORY_TASKSET:-2-7}" "$root/build/bench/startup_bench" --screens="$screens" \
    >"$out/bench.log" 2>&1

python3 - "$out/portal.smaps" "$out/minimal.smaps" <<'EOF'
import collections, re, sys

# First match wins; anonymous maps of 8 MiB are thread stacks.
GROUPS = [
    ("our program", r"/portal$"),
    ("font files and fontconfig caches", r"\.(ttc|ttf|otf|t1|pfb)$|fontconfig/"),
    ("OpenSSL and Qt's TLS back ends", r"libcrypto|libssl|qopenssl|qcertonly"),
    ("Qt Network, Kerberos, libproxy, idn", r"Qt6Network|krb5|gssapi|k5crypto|libproxy|libidn|keyutils|com_err|qnetworkmanager|qglib"),
    ("GLib, GIO, GObject, mount, blkid, selinux", r"libgio|libgobject|libglib|libgmodule|libmount|libblkid|libselinux|libffi"),
    ("Qt Multimedia, PulseAudio, codecs", r"Multimedia|kz_media|pulse|sndfile|FLAC|vorbis|ogg|opus|mp3lame|mpg123|asyncns|apparmor"),
    ("SQLite", r"sqlite"),
    ("Qt Positioning, GeoClue", r"Positioning|geoclue"),
    ("spdlog, fmt, libxml2", r"spdlog|libfmt|libxml2"),
    ("OpenGL: Mesa, LLVM, GLX, EGL", r"libLLVM|_dri\.so|libGLX|libGL\.|libEGL|libglapi|libgbm|libdrm|libOpenGL|xcb-glx|xcb_glx|xcb-egl|xcb_egl|libsensors|libelf|libedit|libz3"),
    ("Qt Core, Gui, Widgets, D-Bus, platform", r"Qt6Gui|Qt6Widgets|Qt6Core|Qt6DBus|Qt6XcbQpa|qoffscreen|qxcb|libxcb|libX11|libxkb|libXau|libXdmcp|libSM|libICE"),
    ("HarfBuzz, FreeType, fontconfig, PNG", r"harfbuzz|freetype|libfontconfig|graphite|libpng|brotli|libbz2|libexpat"),
    ("other shared libraries, locale", r"\.so|LC_|locale|\.qm$|gconv"),
    ("heap", r"^\[heap\]$"),
    ("thread stacks", r"^STACK$"),
    ("other anonymous maps", r"^$"),
]

def resident(path):
    kib = collections.Counter()
    name = None
    size = 0
    for line in open(path):
        if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
            fields = line.split(None, 5)
            name = fields[5].strip() if len(fields) > 5 else ""
        elif line.startswith("Size:"):
            size = int(line.split()[1])
        elif line.startswith("Rss:"):
            rss = int(line.split()[1])
            key = "STACK" if (name == "" and size == 8192) or name == "[stack]" else name
            group = next((g for g, pattern in GROUPS if re.search(pattern, key)), "other")
            kib[group] += rss
    return kib

ours, minimal = resident(sys.argv[1]), resident(sys.argv[2])
print("| what | ours MiB | minimal MiB |\n|---|---|---|")
for group in [g for g, _ in GROUPS] + ["other"]:
    if ours[group] or minimal[group]:
        print(f"| {group} | {ours[group] / 1024:.1f} | {minimal[group] / 1024:.1f} |")
print(f"| total | {sum(ours.values()) / 1024:.1f} | {sum(minimal.values()) / 1024:.1f} |")
EOF
echo "smaps and the app's threads: $out"
