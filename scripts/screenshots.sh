#!/usr/bin/env bash
# Takes the README's screenshots: starts a virtual X server, the simulated ZEL device and Sarvik's
# main window with a settings store of its own (preset like the run command's: the simulator's port,
# 9600 baud, the OSI 2 trace), drives it window by window (connect, line statistics, remote control,
# options and the other dialogs, the firmware upgrade in the middle of an upload) and saves the PNGs to
# docs/. A window the build does not have yet is skipped with a note. Re-run it after a GUI change.
#
# Usage: scripts/screenshots.sh [OUT_DIR]     (default docs/; BUILD_DIR as for with-sim.sh)
#        LANG=de_DE.UTF-8 scripts/screenshots.sh OUT_DIR   takes them in German
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
out=${1:-$root/docs}
mkdir -p "$out"
out=$(cd "$out" && pwd)
driver="$build/tests/sarvik_screenshots"
sim="$build/bin/zel-sim"
fw="$build/bin/sarvik-fw"
cmake --build "$build" --target sarvik_screenshots zel-sim sarvik-fw >/dev/null
for exe in "$driver" "$sim" "$fw"; do
  [ -x "$exe" ] || { echo "screenshots: $exe is missing; build first (scripts/setup.sh)." >&2; exit 1; }
done
command -v Xvfb >/dev/null || { echo "screenshots: Xvfb is missing (scripts/setup.sh installs it)." >&2; exit 1; }

state="$build/screenshots"
rm -rf "$state"
mkdir -p "$state/config/Brannok GmbH"
. "$root/scripts/xsession.sh"
start_xvfb "$state/xvfb.log"

# A firmware upgrade package for the simulated product 2 (S2 records, 24-bit addresses), large enough
# that the upload takes a few seconds.
python3 - "$state/firmware.mhx" <<'PY'
import sys
lines = ["S0030000FC"]
for address in range(0x010000, 0x010000 + 12 * 1024, 32):
    data = bytes((address + i) * 7 & 0xFF for i in range(32))
    record = bytes([len(data) + 4]) + address.to_bytes(3, "big") + data
    lines.append("S2" + record.hex().upper() + "%02X" % (~sum(record) & 0xFF))
lines.append("S804010000FA")
# The records end with CR LF, as the firmware files of the devices do.
open(sys.argv[1], "w", newline="").write("\r\n".join(lines) + "\r\n")
PY
# Signed by a key of its own, whose public half is the one trusted key of the session's data directory.
mkdir -p "$state/data/Brannok GmbH/Sarvik/trusted-keys"
"$fw" keygen -o "$state/release" >"$state/keygen.log"
cp "$state/release.pub.pem" "$state/data/Brannok GmbH/Sarvik/trusted-keys/"
"$fw" pack --product zel-002 --version 9.1.0 --date 2026-12-18 --notes "Screenshot package" \
  --sign "$state/release.pem" "$state/firmware.mhx" -o "$state/firmware.fwp" >"$state/pack.log"

# Answers a little late, so the upload shows its progress.
link="$state/ttyZEL"
"$sim" --link "$link" --delay-ms 8 --erase-ms 300 >"$state/zel-sim.out" 2>"$state/zel-sim.log" &
pids+=($!)
for _ in $(seq 1 100); do [ -e "$link" ] && break; sleep 0.05; done
[ -e "$link" ] || { echo "screenshots: zel-sim made no $link" >&2; cat "$state/zel-sim.log" >&2; exit 1; }

cat >"$state/config/Brannok GmbH/Sarvik.conf" <<CONF
[interface]
device=$link
baudrate=9600

[trace]
enabled=true
level=1
lines=100

[firmware]
directory=$state

[mainwindow]
size=@Size(1060 720)
position=@Point(0 0)
CONF

status=0
DISPLAY=":$display" XDG_CONFIG_HOME="$state/config" XDG_DATA_HOME="$state/data" QT_QPA_PLATFORM=xcb \
  timeout 180 "$driver" --out "$out" --firmware "$state/firmware.fwp" || status=$?
ls -l "$out"/*.png 2>/dev/null || true
exit "$status"
