#!/usr/bin/env bash
# Writes a near-duplicate corpus from the photos of Debian's wallpaper packages
# (plasma-workspace-wallpapers, gnome-backgrounds, mate-backgrounds): each source, brought
# to a long side of 2048 px, with the variants a user meets.
#
#   bench/corpus/near-corpus.sh DIR
#
# DIR/<source>/ holds 00-source.jpg and 01-half.jpg (50 % size), 02-q40.jpg (re-encoded at
# quality 40), 03-copy.png, 04-crop.jpg (3 % off each side), 05-brighter.jpg (x1.15) and
# 06-mirrored.jpg. Every pair inside one <source>/ folder is a true near duplicate; no pair
# across folders is. Needs vips (libvips-tools).
set -euo pipefail
out=$1
mkdir -p "$out"

# One picture per wallpaper: the largest rendition of its light variant, no screenshots.
sources() {
    for d in /usr/share/wallpapers/*/contents/images; do
        { ls -S "$d"/*.{jpg,png} 2>/dev/null || true; } | head -1 || true
    done
    find /usr/share/backgrounds/gnome /usr/share/backgrounds/mate -type f \( -name '*.jpg' -o -name '*.png' -o -name '*.webp' \) \
        ! -name '*-d.*' ! -name '*-dark*' 2>/dev/null | sort
}

n=0
mapfile -t all < <(sources)
for src in "${all[@]}"; do
    [ -n "$src" ] || continue
    n=$((n + 1))
    dir=$(printf '%s/%03d-%s' "$out" "$n" "$(basename "$(dirname "$(dirname "$(dirname "$src")")")" | tr -c 'A-Za-z0-9\n' '_')")
    mkdir -p "$dir"
    vips thumbnail "$src" "$dir/00-source.jpg[Q=92]" 2048 >/dev/null 2>&1 || { rm -rf "$dir"; continue; }
    s="$dir/00-source.jpg"
    w=$(vipsheader -f width "$s"); h=$(vipsheader -f height "$s")
    vips resize "$s" "$dir/01-half.jpg[Q=90]" 0.5
    vips copy "$s" "$dir/02-q40.jpg[Q=40]"
    vips copy "$s" "$dir/03-copy.png"
    vips extract_area "$s" "$dir/04-crop.jpg[Q=90]" $((w * 3 / 100)) $((h * 3 / 100)) $((w * 94 / 100)) $((h * 94 / 100))
    vips linear "$s" "$dir/05-brighter.jpg[Q=90]" 1.15 0 --uchar
    vips flip "$s" "$dir/06-mirrored.jpg[Q=90]" horizontal
done
echo "$n sources in $out" >&2
