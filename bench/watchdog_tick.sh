#!/usr/bin/env bash
# The watchdog tick benchmark: times (watchdog_tick), then instruction counts per call from
# callgrind where valgrind is installed. Usage: bench/watchdog_tick.sh [path/to/watchdog_tick]
set -euo pipefail
bin=${1:-build/bench/watchdog_tick}
[ -x "$bin" ] || { echo "watchdog_tick.sh: no benchmark at $bin (build the watchdog_tick target)" >&2; exit 2; }

"$bin" --ticks "${TICKS:-2000}"

if ! command -v valgrind >/dev/null 2>&1; then
    echo "valgrind is not installed: no instruction counts"
    exit 0
fi
runs=${CALLGRIND_RUNS:-200}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
echo
echo "instructions per call, user space only (callgrind; the kernel's part of each system call is not counted), $runs calls"
printf '%-6s %12s %12s %8s\n' extra tick "full scan" ratio
declare -A ir
for extra in 0 500; do
    for side in tick scan; do
        function=measuredTicks
        [ "$side" = scan ] && function=measuredScans
        valgrind --tool=callgrind --callgrind-out-file="$out/$side.$extra" --collect-atstart=no \
            --toggle-collect="*${function}*" "$bin" --only "$side" --extra "$extra" --ticks "$runs" >/dev/null 2>&1
        total=$(callgrind_annotate "$out/$side.$extra" 2>/dev/null \
            | awk '/PROGRAM TOTALS/ && !done { done = 1; gsub(",", "", $1); print $1 }')
        ir[$side]=$(( total / runs ))
    done
    awk -v extra="$extra" -v tick="${ir[tick]}" -v scan="${ir[scan]}" \
        'BEGIN { printf "%-6s %12d %12d %8.3f\n", extra, tick, scan, tick / scan }'
done
