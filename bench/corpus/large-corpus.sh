#!/usr/bin/env bash
# Writes N camera-sized JPEGs (5184 x 3456, about 18 MP) from the photos of Debian's wallpaper
# packages: each source cropped to 3:2 and enlarged, with sensor-like noise so the files are
# as heavy as a camera's (10-16 MB at quality 95). Sources repeat mirrored and brightened
# once every source is used, so the visual scan finds groups.
#
#   bench/corpus/large-corpus.sh DIR [N=150]
#
# Needs vips (libvips-tools). Uses two vips threads so it can run beside a build.
set -euo pipefail
out=$1
n=${2:-150}
mkdir -p "$out"
export VIPS_CONCURRENCY=${VIPS_CONCURRENCY:-2}
work=$(mktemp -d /dev/shm/large-corpus.XXXXXX)
trap 'rm -rf "$work"' EXIT

mapfile -t sources < <(
    for d in /usr/share/wallpapers/*/contents/images; do
        { ls -S "$d"/*.{jpg,png} 2>/dev/null || true; } | head -1 || true
    done
    find /usr/share/backgrounds/gnome /usr/share/backgrounds/mate -type f \( -name '*.jpg' -o -name '*.png' \) \
        ! -name '*-d.*' ! -name '*-dark*' 2>/dev/null | sort
)
[ "${#sources[@]}" -gt 0 ] || { echo "no wallpapers installed (scripts/install-deps)" >&2; exit 1; }

# One noise field for all: at the sizes the scans look at it averages away either way.
vips gaussnoise "$work/noise.v" 5184 3456 --sigma 9 --mean 0
for ((k = 0; k < n; k++)); do
    src=${sources[$((k % ${#sources[@]}))]}
    round=$((k / ${#sources[@]}))
    target=$(printf '%s/IMG_%04d.jpg' "$out" "$k")
    [ -s "$target" ] && continue
    vips thumbnail "$src" "$work/base.v" 5184 --height 3456 --crop centre --size both
    vips flatten "$work/base.v" "$work/flat.v" --background "255 255 255" 2>/dev/null || cp "$work/base.v" "$work/flat.v"
    vips extract_band "$work/flat.v" "$work/rgb.v" 0 --n 3 2>/dev/null || cp "$work/flat.v" "$work/rgb.v"
    case $((round % 3)) in
        0) cp "$work/rgb.v" "$work/var.v" ;;
        1) vips flip "$work/rgb.v" "$work/var.v" horizontal ;;
        2) vips linear "$work/rgb.v" "$work/var.v" 1.12 4 ;;
    esac
    vips add "$work/var.v" "$work/noise.v" "$work/noisy.v"
    vips cast "$work/noisy.v" "$work/cast.v" uchar
    vips jpegsave "$work/cast.v" "$target" --Q 95 --strip
done
echo "$n photos in $out from ${#sources[@]} sources"
