#!/usr/bin/env bash
# Times the exact-copy search against jdupes and rdfind on one folder, warm cache, and sets
# the hashing rate beside `openssl speed -evp sha256` at 1 MiB blocks.
#
#   bench/corpus/exact-compare.sh BENCH_BINARY DIR [RUNS]
#
# Prints one line per tool (median seconds of RUNS runs after one warm-up) and the ratios.
set -euo pipefail

bench=$1
dir=$2
runs=${3:-3}

source "$(dirname "$0")/timing.sh"

ours=$(timeit "$bench" exact "$dir")
# Hashing on every core, whatever the disk claims (virtual disks often report spinning).
solid=$(timeit "$bench" exact "$dir" --disk solid)
one=$(timeit "$bench" exact "$dir" --threads 1)
jd=$(timeit jdupes -r -q "$dir")
rd=$(timeit rdfind -dryrun true -outputname /dev/null "$dir")

groups=$("$bench" exact "$dir" | python3 -c 'import json,sys; d=json.load(sys.stdin); print(len(d["groups"]), sum(map(len, d["groups"])), d["failed"])')
jdgroups=$(jdupes -r -q "$dir" | awk 'BEGIN{RS=""} {n++; f+=NF} END{print n, f}')

# Bytes the search hashes: every file that shares its size with another.
hashed=$(find "$dir" -type f -printf '%s\n' | sort -n | uniq -c | awk '$1 > 1 {s += $1 * $2} END {printf "%.0f\n", s}')
sha=$(openssl speed -evp sha256 -bytes 1048576 -seconds 3 2>/dev/null | awk '/^sha256/ {print $2}' | tr -d k)

echo "kerravine exact: ${ours}s  (groups, files, failed: $groups)"
echo "  --disk solid:    ${solid}s"
echo "  --threads 1:     ${one}s"
echo "jdupes -r:       ${jd}s  (groups, files: $jdgroups)"
echo "rdfind -dryrun:  ${rd}s"
echo "bytes hashed:    $hashed"
echo "openssl sha256:  $(echo "$sha / 1000" | bc -l | xargs printf '%.0f') MB/s at 1 MiB blocks (one thread)"
echo "ratios: kerravine/jdupes $(echo "$ours / $jd" | bc -l | xargs printf '%.2f')" \
     " solid/jdupes $(echo "$solid / $jd" | bc -l | xargs printf '%.2f')" \
     " solid/rdfind $(echo "$solid / $rd" | bc -l | xargs printf '%.2f')" \
     " one thread/jdupes $(echo "$one / $jd" | bc -l | xargs printf '%.2f')" \
     " kerravine/rdfind $(echo "$ours / $rd" | bc -l | xargs printf '%.2f')" \
     " hashing rate/openssl $(echo "$hashed / $ours / ($sha * 1000)" | bc -l | xargs printf '%.2f')"
