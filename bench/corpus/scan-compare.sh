#!/usr/bin/env bash
# Times the folder scan against exiftool on one folder, warm cache.
#
#   bench/corpus/scan-compare.sh BENCH_BINARY DIR [RUNS=3]
set -euo pipefail
bench=$1
dir=$2
runs=${3:-3}

source "$(dirname "$0")/timing.sh"

files=$(find "$dir" -type f | wc -l)
ours=$(timeit "$bench" scan "$dir")
exif=$(timeit exiftool -fast2 -r -q -ImageWidth -ImageHeight -DateTimeOriginal "$dir")
walk=$(timeit find "$dir" -type f -printf '%s\n')
echo "files:            $files"
echo "kerravine scan:   ${ours}s  $("$bench" scan "$dir")"
echo "exiftool -fast2:  ${exif}s"
echo "find (walk):      ${walk}s"
echo "ratios: exiftool/kerravine $(echo "$exif / $ours" | bc -l | xargs printf '%.1f')" \
     " kerravine/find $(echo "$ours / $walk" | bc -l | xargs printf '%.2f')" \
     " photos/s $(echo "$files / $ours" | bc -l | xargs printf '%.0f')"
