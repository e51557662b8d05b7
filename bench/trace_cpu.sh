#!/usr/bin/env bash
# CPU cost of the trace view in the real program: starts a virtual X server, the simulated ZEL device
# and Sarvik (as the run command does, with a settings store of its own), clicks Connect, waits until
# the simulator is being polled, then reads the utime and stime of the sarvik process from /proc over
# the measuring time and prints the share of one core. Then, at the raw serial level against the
# simulator pacing its answers at 115200 bit/s, it runs build/bench/bench_trace_lag, which reports how
# far behind the line the table's painted rows fall.
#
# Usage: bench/trace_cpu.sh [SECONDS]    (default 60; BUILD_DIR as for scripts/with-sim.sh)
# Needs: Xvfb, xdotool (scripts/setup.sh installs both).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
seconds=${1:-60}
sarvik="$build/bin/sarvik"
sim="$build/bin/zel-sim"
lag="$build/bench/bench_trace_lag"
for exe in "$sarvik" "$sim"; do
  [ -x "$exe" ] || { echo "trace_cpu: $exe is missing; build first." >&2; exit 1; }
done
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "trace_cpu: $tool is missing (scripts/setup.sh)." >&2; exit 1; }
done

state="$build/trace-cpu"
rm -rf "$state"
mkdir -p "$state"
. "$root/scripts/xsession.sh"
start_xvfb "$state/xvfb.log"
export DISPLAY=":$display"

# Starts zel-sim on $state/$1/ttyZEL with the remaining options; sets sim_pid.
start_sim() {
  local dir="$state/$1"
  shift
  mkdir -p "$dir/config/Brannok GmbH"
  "$sim" --link "$dir/ttyZEL" "$@" >"$dir/zel-sim.out" 2>"$dir/zel-sim.log" &
  sim_pid=$!
  pids+=("$sim_pid")
  for _ in $(seq 1 100); do [ -e "$dir/ttyZEL" ] && break; sleep 0.05; done
  [ -e "$dir/ttyZEL" ] || { echo "trace_cpu: zel-sim made no $dir/ttyZEL" >&2; exit 1; }
}

# Writes the settings store of run $1: rate $2, trace level $3.
write_store() {
  cat >"$state/$1/config/Brannok GmbH/Sarvik.conf" <<CONF
[interface]
device=$state/$1/ttyZEL
baudrate=$2

[trace]
enabled=true
level=$3
lines=100

[mainwindow]
size=@Size(1100 560)
position=@Point(0 0)
CONF
}

# The simulator's poll count (it prints its counts on SIGUSR2).
polls() {
  kill -USR2 "$sim_pid"
  sleep 0.3
  sed -n 's/.*polls=\([0-9]*\).*/\1/p' "$state/$1/zel-sim.out" | tail -1
}

# utime + stime of process $1 in clock ticks.
ticks() {
  # Fields after the command name (which may hold blanks): utime and stime are the 12th and 13th.
  sed 's/^.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'
}

run="osi2"
start_sim "$run" --baud 9600
write_store "$run" 9600 1
XDG_CONFIG_HOME="$state/$run/config" QT_QPA_PLATFORM=xcb "$sarvik" >"$state/$run/sarvik.log" 2>&1 &
sarvik_pid=$!
pids+=("$sarvik_pid")
window=""
for _ in $(seq 1 100); do
  window=$(xdotool search --name '^Sarvik - Brannok GmbH$' 2>/dev/null | head -1 || true)
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "trace_cpu: the Sarvik window did not appear" >&2; exit 1; }
sleep 1
# Connect is the second button of the tool bar, below the menu bar (the window sits at 0,0 without a
# window manager). Tried along the bar until the simulator sees polls.
connected=0
for x in 45 40 50 35 55 60 30; do
  xdotool mousemove --window "$window" "$x" 42 click 1
  sleep 1.5
  if [ "$(polls "$run")" -gt 0 ] 2>/dev/null; then connected=1; break; fi
done
[ "$connected" = 1 ] || { echo "trace_cpu: could not connect (no polls at the simulator)" >&2; exit 1; }
sleep 3 # the link-up requests and the first answers

hz=$(getconf CLK_TCK)
p0=$(polls "$run")
t0=$(ticks "$sarvik_pid")
s0=$(date +%s.%N)
sleep "$seconds"
t1=$(ticks "$sarvik_pid")
s1=$(date +%s.%N)
p1=$(polls "$run")
if command -v import >/dev/null; then import -display "$DISPLAY" -window root "$state/osi2.png" || true; fi
awk -v t0="$t0" -v t1="$t1" -v s0="$s0" -v s1="$s1" -v hz="$hz" -v p0="$p0" -v p1="$p1" 'BEGIN {
  wall = s1 - s0
  printf "osi2 idle link, 9600 bit/s: sarvik CPU %.2f %% of a core over %.1f s (%d polls, %.1f exchanges/s)\n",
         100 * (t1 - t0) / hz / wall, wall, p1 - p0, (p1 - p0) / wall
}'
kill -TERM "$sarvik_pid" 2>/dev/null || true
wait "$sarvik_pid" 2>/dev/null || true
kill -TERM "$sim_pid" 2>/dev/null || true

if [ -x "$lag" ]; then
  run="raw"
  start_sim "$run" --baud 115200 --pace
  write_store "$run" 115200 2
  XDG_CONFIG_HOME="$state/$run/config" QT_QPA_PLATFORM=xcb "$lag" --seconds "$seconds"
else
  echo "trace_cpu: $lag is missing; the lag at the raw level was not measured." >&2
fi
