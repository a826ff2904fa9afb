#!/usr/bin/env bash
# Times imports against `rsync -a --fsync` of the same folder, caches dropped before every
# run (needs root), all writing to OUT_DIR on the same disk.
#
#   bench/corpus/import-compare.sh SRC_DIR OUT_DIR RUNS "LABEL=BENCH_BINARY [ARCHIVE_OPTIONS...]"...
#
# e.g. import-compare.sh /tmp/photos /tmp/out 5 "auto=build/bench/kerravine-bench" \
#          "solid=build/bench/kerravine-bench --disk solid" "keep=build/bench/kerravine-bench --keep-duplicates"
# Each round runs every entry once and rsync once, in turn; prints each one's median seconds
# and its ratio to rsync's median.
set -euo pipefail
src=$1
out=$2
runs=$3
shift 3

median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

cold() {
    rm -rf "$out"
    mkdir -p "$out"
    sync
    echo 3 > /proc/sys/vm/drop_caches
    local t0 t1
    t0=$(date +%s.%N)
    "$@" >/dev/null
    t1=$(date +%s.%N)
    echo "$t1 - $t0" | bc -l
}

declare -A times
for _ in $(seq "$runs"); do
    for entry in "$@"; do
        label=${entry%%=*}
        read -r -a command <<< "${entry#*=}"
        times[$label]+="$(cold "${command[0]}" archive "$src" "$out" "${command[@]:1}") "
    done
    times[rsync]+="$(cold rsync -a --fsync "$src/" "$out/copy/") "
done
rm -rf "$out"

echo "files: $(find "$src" -type f | wc -l), bytes: $(du -sb "$src" | cut -f1), runs: $runs, caches dropped"
r=$(tr ' ' '\n' <<< "${times[rsync]}" | grep . | median)
echo "rsync -a --fsync: ${r}s  (${times[rsync]})"
for entry in "$@"; do
    label=${entry%%=*}
    k=$(tr ' ' '\n' <<< "${times[$label]}" | grep . | median)
    echo "$label: ${k}s  ratio to rsync $(echo "$k / $r" | bc -l | xargs printf '%.2f')  (${times[$label]})"
done
