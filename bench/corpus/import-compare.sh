#!/usr/bin/env bash
# Times an import against `rsync -a --fsync` of the same folder, caches dropped before every
# run (needs root), both writing to OUT_DIR on the same disk.
#
#   bench/corpus/import-compare.sh BENCH_BINARY SRC_DIR OUT_DIR [RUNS=3] [-- BENCH_OPTIONS...]
#
# Runs alternate between the tools; prints the median seconds of each and the ratio.
set -euo pipefail
bench=$1
src=$2
out=$3
runs=${4:-3}
shift $(( $# < 4 ? $# : 4 ))
[[ ${1:-} == -- ]] && shift
options=("$@")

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

ours=() theirs=()
for _ in $(seq "$runs"); do
    ours+=("$(cold "$bench" archive "$src" "$out" "${options[@]}")")
    theirs+=("$(cold rsync -a --fsync "$src/" "$out/copy/")")
done
rm -rf "$out"
k=$(printf '%s\n' "${ours[@]}" | median)
r=$(printf '%s\n' "${theirs[@]}" | median)
echo "files: $(find "$src" -type f | wc -l), bytes: $(du -sb "$src" | cut -f1)"
echo "kerravine archive ${options[*]}: ${k}s  (runs: ${ours[*]})"
echo "rsync -a --fsync: ${r}s  (runs: ${theirs[*]})"
echo "ratio kerravine/rsync: $(echo "$k / $r" | bc -l | xargs printf '%.2f')"
