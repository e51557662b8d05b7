#!/usr/bin/env bash
# Starts the simulated ZEL device (zel-sim) on a pseudo-terminal and Sarvik against it, with a
# settings store of its own (a separate XDG_CONFIG_HOME: the user's own settings are never touched)
# preset to that device, 9600 baud and the OSI 2 trace. One click on Connect brings the link up.
# After a completed firmware upgrade the device reports software version 1.2.0, the version of the
# README's example package, so the check after the upgrade can pass. Quitting Sarvik stops the simulator.
#
# Usage: scripts/with-sim.sh [sarvik options, e.g. --allow-raw-hex]
# Environment: BUILD_DIR (default build), ZEL_SIM_ARGS (extra zel-sim options, e.g. "--product 3";
# they come last, so "--sw-version-after-flash 2.0.0" there replaces the default).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
sarvik="$build/bin/sarvik"
sim="$build/bin/zel-sim"
for exe in "$sarvik" "$sim"; do
  [ -x "$exe" ] || { echo "with-sim: $exe is missing; build first (scripts/setup.sh)." >&2; exit 1; }
done

state="$build/with-sim"
config="$state/config"
link="$state/ttyZEL"
commands="$state/zel-sim.in"
log="$state/zel-sim.log"
mkdir -p "$config/Brannok GmbH"
rm -f "$link"
# The simulator's standard input is a FIFO, so commands can be given to it from another terminal
# (echo 'defects 107' > build/with-sim/zel-sim.in). Opened for reading and writing, it never reaches
# end of file while no one writes.
[ -p "$commands" ] || { rm -f "$commands"; mkfifo "$commands"; }

# shellcheck disable=SC2086  # ZEL_SIM_ARGS is a list of options
"$sim" --link "$link" --sw-version-after-flash 1.2.0 ${ZEL_SIM_ARGS:-} <>"$commands" >"$state/zel-sim.out" 2>"$log" &
sim_pid=$!
stop_sim() {
  if kill -0 "$sim_pid" 2>/dev/null; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
}
trap stop_sim EXIT
trap 'exit 130' INT TERM

for _ in $(seq 1 100); do
  [ -e "$link" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { echo "with-sim: zel-sim ended:" >&2; cat "$state/zel-sim.log" >&2; exit 1; }
  sleep 0.05
done
[ -e "$link" ] || { echo "with-sim: zel-sim made no $link" >&2; exit 1; }

# The store Sarvik reads (QSettings, native format on Linux: an INI file per organization/application).
# Written once; afterwards what Sarvik stores there (window geometry, later the options) is kept.
# The link path does not change, so the preset device stays right.
store="$config/Brannok GmbH/Sarvik.conf"
if [ ! -s "$store" ]; then
  cat >"$store" <<CONF
[interface]
device=$link
baudrate=9600

[trace]
enabled=true
level=1

[mainwindow]
size=@Size(1100 560)
CONF
fi

echo "with-sim: simulated ZEL device on $(cat "$state/zel-sim.out" 2>/dev/null) ($link); press Connect in Sarvik."
echo "with-sim: the simulator's log: $log"
echo "with-sim: commands to the simulator: echo 'defects 107' > $commands (see man zel-sim, COMMANDS)"
launcher=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  if command -v xvfb-run >/dev/null; then
    echo "with-sim: no display; starting Sarvik on a virtual X server (xvfb-run)." >&2
    launcher=(xvfb-run -a)
  fi
fi
status=0
# The options dialog lists the simulator's link among the serial ports present.
export SARVIK_SERIAL_LINKS="$state${SARVIK_SERIAL_LINKS:+:$SARVIK_SERIAL_LINKS}"
XDG_CONFIG_HOME="$config" "${launcher[@]}" "$sarvik" "$@" || status=$?
exit "$status"
