#!/usr/bin/env bash
# Loading a firmware of 16 MiB random data as S2 records (32 data bytes per record, CR LF, made by
# srec_cat): sarvik-fw inspect --raw-hex against srec_cat reading the same file into a binary sink.
# Prints the median wall time and peak resident memory of each, and their ratio.
# Usage: bench/firmware_load.sh [path/to/sarvik-fw] (default build/bin/sarvik-fw); RUNS=n (default 9).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
fw=${1:-$root/build/bin/sarvik-fw}
runs=${RUNS:-9}
command -v srec_cat >/dev/null || { echo "srec_cat (package srecord) is needed" >&2; exit 1; }
[ -x "$fw" ] || { echo "no sarvik-fw at $fw" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time (package time) is needed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file=$work/random.s2
srec_cat -generate 0 0x1000000 -random -o "$file" -motorola -address-length=3 -obs=32 -crlf -disable=data-count
bytes=$(stat -c %s "$file")
# One record: the tool's floor (its shared libraries and start), which the load adds its memory to.
tiny=$work/one.s2
srec_cat -generate 0 32 -constant 0 -o "$tiny" -motorola -address-length=3 -obs=32 -crlf -disable=data-count

# One run: wall time in ms (nanosecond clock) and peak RSS in kB (from /usr/bin/time).
measure() {
    local out=$1; shift
    local t0 t1
    t0=$(date +%s%N)
    /usr/bin/time -f %M -o "$work/rss" "$@" >"$out" 2>/dev/null
    t1=$(date +%s%N)
    echo "$(( (t1 - t0) / 1000000 )) $(tail -n 1 "$work/rss")"
}

: >"$work/fw"; : >"$work/srec"
floor_kb=$(measure "$work/one.out" "$fw" inspect --raw-hex "$tiny" | cut -d' ' -f2)
for _ in $(seq "$runs"); do
    measure "$work/fw.out" "$fw" inspect --raw-hex "$file" >>"$work/fw"
    measure "$work/srec.out" srec_cat "$file" -motorola -o /dev/null -binary >>"$work/srec"
done
grep -q "^Total size: *16777216 bytes" "$work/fw.out" || { echo "sarvik-fw did not load the file:" >&2; cat "$work/fw.out" >&2; exit 1; }

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
fw_ms=$(cut -d' ' -f1 "$work/fw" | median)
srec_ms=$(cut -d' ' -f1 "$work/srec" | median)
fw_kb=$(cut -d' ' -f2 "$work/fw" | sort -n | tail -n 1)
srec_kb=$(cut -d' ' -f2 "$work/srec" | sort -n | tail -n 1)

echo "file:       $bytes bytes of S2 text, $runs runs each"
echo "sarvik-fw:  median $fw_ms ms, peak RSS $fw_kb kB"
echo "srec_cat:   median $srec_ms ms, peak RSS $srec_kb kB"
echo "floor:      sarvik-fw on one record, peak RSS $floor_kb kB"
awk -v a="$fw_ms" -v b="$srec_ms" -v m="$fw_kb" -v f="$bytes" -v z="$floor_kb" 'BEGIN {
    printf "time ratio: %.3f (goal <= 0.333)\n", a / b
    printf "memory:     %.2f x file size (goal <= 2)\n", m * 1024 / f
    printf "load:       %.2f x the 16 MiB of data above the floor, %.2f x with it (goal <= 1.5)\n", (m - z) / 16384, m / 16384
}'
