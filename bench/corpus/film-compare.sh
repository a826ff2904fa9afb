#!/usr/bin/env bash
# Times the film engine's export and preview against dcraw_emu (Debian's libraw-bin) on one
# synthetic 24 MP uncompressed DNG, in one run: medians of RUNS runs of each, wall-clock
# seconds and peak resident memory (GNU time). Further harness binaries (an older build, say)
# are timed in the same run, one column each, and their pictures compared with the first's.
#
#   bench/corpus/film-compare.sh build [RUNS=3] [OTHER_KERRAVINE_BENCH...]
#
# BUILD is the build folder holding bench/kerravine-bench and tests/film/engine/film-bench-dng.
set -euo pipefail
build=$1
runs=${2:-3}
shift $(($# > 1 ? 2 : 1))
benches=("$build/bench/kerravine-bench" "$@")
work=$(mktemp -d /dev/shm/film-compare.XXXXXX)
trap 'rm -rf "$work"' EXIT

dng="$work/bench.dng"
"$build/tests/film/engine/film-bench-dng" "$dng"
echo "load: $(uptime | sed 's/.*load average: //')  cores: $(nproc)  $(du -m "$dng" | cut -f1) MB DNG"

median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# run NAME I command...: run I of a command; its JSON (if any) and GNU time's figures kept.
run() {
    local name=$1 i=$2
    shift 2
    rm -f "$work"/out*.tif "$work"/out*.png "$work"/bench.dng.tiff
    local t0 t1
    t0=$(date +%s.%N)
    /usr/bin/time -f '%M' -o "$work/$name.$i.rss" "$@" >"$work/$name.$i.json" 2>"$work/$name.$i.err" ||
        { cat "$work/$name.$i.err" >&2; exit 1; }
    t1=$(date +%s.%N)
    echo "$t1 - $t0" | bc -l >"$work/$name.$i.wall"
}
field() { for i in $(seq "$runs"); do jq -r ".$2 // empty" "$work/$1.$i.json"; done | median; }
wall() { cat "$work/$1".*.wall | median; }
peak() { cat "$work/$1".*.rss | median | awk '{printf "%.0f", $1 / 1024}'; }

# Runs interleaved (each round: the peers, then every build), so a change in the machine's
# load falls on all columns alike.
for i in $(seq "$runs"); do
    run dcraw "$i" dcraw_emu -T "$dng"
    run dcrawHalf "$i" dcraw_emu -h -T "$dng"
    for b in "${!benches[@]}"; do
        run "export$b" "$i" "${benches[$b]}" film "$dng" "$work/out.tif"
        mv "$work/out.tif" "$work/export$b.tif"
        run "preview$b" "$i" "${benches[$b]}" film "$dng" "$work/out.png" --preview
        mv "$work/out.png" "$work/preview$b.png"
    done
done

printf '%-36s' "work"
for b in "${!benches[@]}"; do printf '%-30s' "kerravine $b"; done
printf '%s\n' "peer"
printf '%-36s' "export, 16-bit TIFF (s)"
for b in "${!benches[@]}"; do printf '%-30s' "$(field "export$b" seconds) (dev $(field "export$b" develop_seconds))"; done
printf '%s\n' "dcraw_emu -T $(wall dcraw)"
printf '%-36s' "preview, first in process (s)"
for b in "${!benches[@]}"; do printf '%-30s' "$(field "preview$b" seconds)"; done
printf '%s\n' "dcraw_emu -h -T $(wall dcrawHalf)"
printf '%-36s' "preview after a settings change (s)"
for b in "${!benches[@]}"; do printf '%-30s' "$(field "preview$b" warm_seconds)"; done
printf '\n%-36s' "peak MB, export / preview"
for b in "${!benches[@]}"; do printf '%-30s' "$(peak "export$b") / $(peak "preview$b")"; done
printf '%s\n' "$(peak dcraw) / $(peak dcrawHalf)"
printf '%-36s' "  of which the development alone"
mb() { local v; v=$(field "$1" develop_peak_mb); if [ -n "$v" ]; then printf '%.0f' "$v"; else printf '-'; fi; }
for b in "${!benches[@]}"; do printf '%-30s' "$(mb "export$b") / $(mb "preview$b")"; done
echo
for b in "${!benches[@]}"; do
    stages=$(jq -c '.stages // empty' "$work/export$b.1.json")
    [ -n "$stages" ] && echo "kerravine $b export stages (run 1): $stages"
    stages=$(jq -c '.warm_stages // .stages // empty' "$work/preview$b.1.json")
    [ -n "$stages" ] && echo "kerravine $b warm preview stages (run 1): $stages"
done
echo "ratios to the peer: export $(echo "$(field export0 seconds) / $(wall dcraw)" | bc -l | xargs printf '%.2f')," \
     "first preview $(echo "$(field preview0 seconds) / $(wall dcrawHalf)" | bc -l | xargs printf '%.2f')," \
     "peak $(echo "$(peak export0) / $(peak dcraw)" | bc -l | xargs printf '%.2f') /" \
     "$(echo "$(peak preview0) / $(peak dcrawHalf)" | bc -l | xargs printf '%.2f')"
# How far each other build's pictures are from the first's: the largest difference of any
# channel of any pixel, in 8-bit levels (preview) and 16-bit levels (export).
maxdiff() {
    vips subtract "$1" "$2" "$work/diff.v" && vips abs "$work/diff.v" "$work/absdiff.v" && vips max "$work/absdiff.v"
}
for b in "${!benches[@]}"; do
    [ "$b" = 0 ] && continue
    echo "kerravine $b against 0: preview max difference $(maxdiff "$work/preview0.png" "$work/preview$b.png") of 255," \
         "export $(maxdiff "$work/export0.tif" "$work/export$b.tif") of 65535"
done
