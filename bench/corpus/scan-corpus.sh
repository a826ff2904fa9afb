#!/usr/bin/env bash
# Builds a folder tree for timing the folder scan from the JPEG and PNG wallpapers that
# Debian's wallpaper packages install: real copies with an EXIF capture date added to the
# JPEGs, then hard links of them up to N files in folders of 200.
#
#   bench/corpus/scan-corpus.sh DIR [N=20000]
set -euo pipefail
dir=$1
n=${2:-20000}
mkdir -p "$dir/originals"
i=0
while IFS= read -r f; do
    ext=${f##*.}
    cp "$f" "$dir/originals/w$(printf %03d $i).${ext,,}"
    i=$((i + 1))
done < <(find /usr/share/wallpapers /usr/share/backgrounds -type f \( -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.png' \) | sort)
[ "$i" -gt 0 ] || { echo "no wallpapers installed (scripts/install-deps)" >&2; exit 1; }
exiftool -q -q -overwrite_original -DateTimeOriginal="2021:06:12 09:30:00" "$dir/originals"/*.jpg >/dev/null || true
mapfile -t originals < <(ls "$dir/originals"/*)
for ((k = 0; k < n; k++)); do
    src=${originals[$((k % ${#originals[@]}))]}
    sub="$dir/tree/d$(printf %03d $((k / 200)))"
    [ -d "$sub" ] || mkdir -p "$sub"
    ln "$src" "$sub/IMG_$(printf %05d $k).${src##*.}"
done
echo "$n files in $dir/tree from ${#originals[@]} originals"
