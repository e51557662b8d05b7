#!/bin/sh
# Runs a command beside N busy loops (default: all cores but three), each a shell spinning on one core,
# and stops them when the command ends:  bench/with_busy_loops.sh [N] command [args...]
# The upload benchmarks use it to show what load on most cores does to the per-block path.
set -eu
n=$(( $(nproc) - 3 ))
case "${1:-}" in
''|*[!0-9]*) ;;
*) n=$1; shift ;;
esac
[ "$#" -gt 0 ] || { echo "usage: $0 [N] command [args...]" >&2; exit 2; }
pids=""
stop() { [ -z "$pids" ] || kill $pids 2>/dev/null || true; }
trap stop EXIT INT TERM
i=0
while [ "$i" -lt "$n" ]; do
    sh -c 'while :; do :; done' &
    pids="$pids $!"
    i=$((i + 1))
done
echo "with_busy_loops: $n busy loops beside: $*" >&2
"$@"
