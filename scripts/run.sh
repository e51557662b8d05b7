#!/usr/bin/env bash
# Installs what is missing, builds, and starts Sarvik against the simulated ZEL device. Needs a
# display (a desktop session, or ssh -X): without one it says so and stops before anything is built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  cat >&2 <<'TEXT'
run: no display (neither DISPLAY nor WAYLAND_DISPLAY is set), so the window would not be seen.
run: start it from a desktop session, or over ssh -X; to build only: bash scripts/setup.sh build;
run: to run every test without a display: bash scripts/test.sh
TEXT
  exit 1
fi
bash "$root/scripts/setup.sh" build
if [ ! -x "$root/build/bin/sarvik" ] || [ ! -x "$root/build/bin/zel-sim" ]; then
  echo "run: built, but the application (build/bin/sarvik) and the simulated device (build/bin/zel-sim) are not both there." >&2
  exit 1
fi
exec bash "$root/scripts/with-sim.sh"
