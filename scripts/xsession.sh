# Sourced by the scripts that drive Sarvik on a virtual X server (scripts/screenshots.sh,
# bench/trace_cpu.sh): the background processes they start are ended when the script ends, and
# start_xvfb starts the server.
#
# pids: the background processes to end on exit; add each one started ("pids+=($!)").
pids=()
xsession_cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap xsession_cleanup EXIT

# Starts Xvfb on a display number nobody uses, its output to $1, waits for its socket and sets display.
start_xvfb() {
  display=90
  while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
  Xvfb ":$display" -screen 0 1280x900x24 -nolisten tcp >"$1" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.05; done
}
