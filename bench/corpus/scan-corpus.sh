#!/usr/bin/env bash
# Builds a folder tree for timing the folder scan from the JPEG and PNG wallpapers that
# Debian's wallpaper packages install: real copies, every third JPEG also as a HEIC of
# 1600 px (vipsthumbnail, heif-enc), an EXIF capture date added to the JPEGs and HEICs,
# then hard links of them up to N files in folders of 200.
#
#   bench/corpus/scan-corpus.sh DIR [N=20000]
set -euo pipefail
dir=$1
n=${2:-20000}
mkdir -p "$dir/originals"
dir=$(cd "$dir" && pwd)
i=0
while IFS= read -r f; do
    ext=${f##*.}
    cp "$f" "$dir/originals/w$(printf %03d $i).${ext,,}"
    i=$((i + 1))
done < <(find /usr/share/wallpapers /usr/share/backgrounds -type f \( -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.png' \) | sort)
[ "$i" -gt 0 ] || { echo "no wallpapers installed (scripts/install-deps)" >&2; exit 1; }
k=0
for f in "$dir/originals"/*.jpg; do
    if [ $((k % 3)) -eq 0 ]; then
        vipsthumbnail "$f" --size 1600 -o "$dir/small.jpg"
        heif-enc -q 60 "$dir/small.jpg" -o "${f%.jpg}.heic" >/dev/null
    fi
    k=$((k + 1))
done
rm -f "$dir/small.jpg"
exiftool -q -q -overwrite_original -DateTimeOriginal="2021:06:12 09:30:00" "$dir/originals"/*.jpg "$dir/originals"/*.heic >/dev/null || true
mapfile -t originals < <(ls "$dir/originals"/*)
for ((k = 0; k < n; k++)); do
    src=${originals[$((k % ${#originals[@]}))]}
    sub="$dir/tree/d$(printf %03d $((k / 200)))"
    [ -d "$sub" ] || mkdir -p "$sub"
    ln "$src" "$sub/IMG_$(printf %05d $k).${src##*.}"
done
echo "$n files in $dir/tree from ${#originals[@]} originals"
