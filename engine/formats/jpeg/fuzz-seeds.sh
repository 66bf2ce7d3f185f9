#!/usr/bin/env bash
# The fuzz seeds of this codec's reader targets, made with Debian tools. Run by
# fuzz/make-reader-seeds.sh, with corpus (the corpora's folder) and tmp (a
# scratch folder of this script's own) set; it replaces the seed-* files.
set -euo pipefail

# JPEG: every process and colour space the reader takes, scaled pictures,
# restart markers, and the metadata it parses (EXIF with a thumbnail and an
# orientation, IPTC, XMP, ICC profile, comments).
out=$corpus/jpg_reader
mkdir -p "$out"
rm -f "$out"/seed-*.jpg
convert -size 19x13 -seed 1 plasma:fractal -depth 8 "$tmp/p.ppm"
cjpeg -quality 50 "$tmp/p.ppm" >"$out/seed-baseline.jpg"
cjpeg -progressive "$tmp/p.ppm" >"$out/seed-progressive.jpg"
cjpeg -grayscale -restart 1 "$tmp/p.ppm" >"$out/seed-grey-restart.jpg"
cjpeg -rgb -sample 1x1 "$tmp/p.ppm" >"$out/seed-rgb.jpg"
cjpeg -arithmetic -sample 2x1 "$tmp/p.ppm" >"$out/seed-arithmetic.jpg"
cjpeg -arithmetic -progressive "$tmp/p.ppm" >"$out/seed-arithmetic-progressive.jpg"
convert "$tmp/p.ppm" -colorspace CMYK "$out/seed-cmyk.jpg"
convert "$tmp/p.ppm" -colorspace CMYK -define jpeg:colorspace=YCCK "$out/seed-ycck.jpg"
convert "$tmp/p.ppm" -profile /usr/share/color/icc/compatibleWithAdobeRGB1998.icc "$out/seed-icc.jpg"
convert -size 8x6 xc:orange "$tmp/thumb.jpg"
cjpeg -quality 60 "$tmp/p.ppm" >"$out/seed-metadata.jpg"
exiftool -q -overwrite_original -n -Orientation=6 -EXIF:XResolution=180 -EXIF:YResolution=180 -Artist=A \
  -IPTC:Keywords=k -XMP:Title=t '-ThumbnailImage<='"$tmp/thumb.jpg" "$out/seed-metadata.jpg"
wrjpgcom -comment c "$out/seed-metadata.jpg" >"$tmp/c.jpg" && mv "$tmp/c.jpg" "$out/seed-metadata.jpg"
ls -l "$out"
