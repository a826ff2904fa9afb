#!/bin/bash
# The original decode behind Compare and the viewer beside tjbench (libjpeg-turbo-progs) on the
# same JPEGs, in one run:  bench/corpus/decode-compare.sh BUILD_DIR PHOTO.jpg...
# Prints per photo: kerravine-bench decode's JSON, tjbench's decode time (milliseconds per
# frame into BGRX, median of 3 runs of 3 s) and the loader's ratio to it.
set -euo pipefail
build=$1
shift
bench=$build/bench/kerravine-bench
echo "load: $(uptime)"
for photo in "$@"; do
    ours=$("$bench" decode "$photo" --runs 7)
    peer=$(for _ in 1 2 3; do
        tjbench "$photo" -bgrx -benchtime 3 -warmup 1 2>/dev/null |
            awk '/^Decompress/ {print 1000 / $(NF-1)}' | tail -1
    done | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
    loader=$(echo "$ours" | sed -n 's/.*"loader_ms":\([0-9.]*\).*/\1/p')
    echo "$ours"
    echo "{\"file\":\"$photo\",\"tjbench_ms\":$peer,\"loader_vs_tjbench\":$(echo "$loader / $peer" | bc -l)}"
done
