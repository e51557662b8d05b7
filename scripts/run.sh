#!/usr/bin/env bash
# Installs what is missing, builds, and starts Sarvik against the simulated ZEL device.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh" build
if [ ! -x "$root/build/bin/sarvik" ] || [ ! -x "$root/build/bin/zel-sim" ]; then
  echo "Built; the application (build/bin/sarvik) and the simulated device (build/bin/zel-sim) are not both there yet."
  exit 0
fi
exec bash "$root/scripts/with-sim.sh"
