#!/usr/bin/env bash
# Times the film image layer's blur and Lanczos reduction against libvips (Debian's libvips-tools)
# on the same sizes, one run each after a warm-up; vips reads and writes its native format in
# /dev/shm, so its figures include that copy.
#
#   bench/corpus/film-ops-compare.sh build/bench/bench-film_pipeline [RUNS=3]
set -euo pipefail
bench=$1
runs=${2:-3}
work=$(mktemp -d /dev/shm/film-ops.XXXXXX)
trap 'rm -rf "$work"' EXIT

source "$(dirname "$0")/timing.sh"

vips gaussnoise "$work/plane.v" 6000 4000
vips gaussnoise "$work/band.v" 3200 2133
vips bandjoin "$work/band.v $work/band.v $work/band.v $work/band.v" "$work/rgba.v"

# Taps to about 4σ (exp(−8) ≈ 0.0003), float arithmetic, as the film blur does.
blur=$(timeit vips gaussblur "$work/plane.v" "$work/blurred.v" 7.5 --min-ampl 0.0003 --precision float)
resize=$(timeit vips resize "$work/rgba.v" "$work/small.v" 0.5 --kernel lanczos3)
ours=$("$bench" --benchmark_filter='BlurPlane24MP|LanczosPreviewTo1600' --benchmark_format=csv 2>/dev/null |
       awk -F, '/BM_/ {gsub(/"/, "", $1); print $1, $3}')
blurOurs=$(echo "$ours" | awk '/BlurPlane/ {print $2 / 1000}')
resizeOurs=$(echo "$ours" | awk '/Lanczos/ {print $2 / 1000}')
echo "blur 6000x4000 float, sigma 7.5:  kerravine ${blurOurs}s  vips ${blur}s" \
     " ratio vips/kerravine $(echo "$blur / $blurOurs" | bc -l | xargs printf '%.2f')"
echo "lanczos3 3200x2133x4 float to 1600: kerravine ${resizeOurs}s  vips ${resize}s" \
     " ratio vips/kerravine $(echo "$resize / $resizeOurs" | bc -l | xargs printf '%.2f')"
