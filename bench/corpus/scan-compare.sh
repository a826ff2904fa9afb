#!/usr/bin/env bash
# Times the folder scan against exiftool and exiv2 on one folder, warm cache.
#
#   bench/corpus/scan-compare.sh BENCH_BINARY DIR [RUNS=3]
set -euo pipefail
bench=$1
dir=$2
runs=${3:-3}

source "$(dirname "$0")/timing.sh"

# exiv2 takes many files per run; it fails on files without EXIF, which is no error here.
exiv2_all() { find "$1" -type f -print0 | xargs -0 -n 500 exiv2 -q pr >/dev/null 2>&1 || true; }

files=$(find "$dir" -type f | wc -l)
ours=$(timeit "$bench" scan "$dir")
exif=$(timeit exiftool -fast2 -r -q -ImageWidth -ImageHeight -DateTimeOriginal "$dir")
exv=$(timeit exiv2_all "$dir")
walk=$(timeit find "$dir" -type f -printf '%s\n')
echo "files:            $files"
echo "kerravine scan:   ${ours}s  $("$bench" scan "$dir")"
echo "exiftool -fast2:  ${exif}s"
echo "exiv2 pr:         ${exv}s"
echo "find (walk):      ${walk}s"
echo "ratios: exiftool/kerravine $(echo "$exif / $ours" | bc -l | xargs printf '%.1f')" \
     " exiv2/kerravine $(echo "$exv / $ours" | bc -l | xargs printf '%.1f')" \
     " kerravine/find $(echo "$ours / $walk" | bc -l | xargs printf '%.2f')" \
     " photos/s $(echo "$files / $ours" | bc -l | xargs printf '%.0f')"
