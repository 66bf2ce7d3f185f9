#!/usr/bin/env bash
# Makes the seed corpora of the reader targets with Debian tools. BMP: small
# files of every header kind, bit depth and compression that ImageMagick and
# netpbm write. Run from anywhere; it replaces the seed-* files (the regress-*
# inputs found by fuzzing stay).
set -euo pipefail
corpus=$(cd "$(dirname "$0")" && pwd)/corpus
out=$corpus/bmp_reader
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
rm -f "$out"/seed-*.bmp

convert -size 9x5 xc: -sparse-color bilinear '0,0 red 8,0 yellow 0,4 blue 8,4 white' -depth 8 "$tmp/rgb.ppm"
convert "$tmp/rgb.ppm" -colors 12 -depth 8 "$tmp/c12.ppm"
convert "$tmp/rgb.ppm" -monochrome -depth 8 "$tmp/bw.ppm"
# Long runs for the run-length coder.
convert -size 33x6 xc:navy -fill orange -draw 'rectangle 3,1 28,4' -colors 4 -depth 8 "$tmp/runs.ppm"

convert "$tmp/rgb.ppm" "bmp3:$out/seed-v3-24.bmp"
convert "$tmp/rgb.ppm" "bmp2:$out/seed-core-24.bmp"
convert "$tmp/rgb.ppm" "bmp:$out/seed-v5-24.bmp"
convert "$tmp/rgb.ppm" -alpha set -channel A -fx 'i/w' +channel "bmp:$out/seed-v5-32-alpha.bmp"
convert "$tmp/rgb.ppm" -define bmp:subtype=RGB565 "bmp:$out/seed-v5-16-565.bmp"
convert "$tmp/rgb.ppm" -define bmp:subtype=RGB555 "bmp:$out/seed-v5-16-555.bmp"
convert "$tmp/c12.ppm" -type Palette -compress None "bmp3:$out/seed-v3-4.bmp"
convert "$tmp/c12.ppm" -type Palette -compress None "bmp3:$out/seed-v3-8.bmp"
convert "$tmp/runs.ppm" -type Palette -compress RLE "bmp3:$out/seed-v3-rle8.bmp"
convert "$tmp/c12.ppm" -type Palette "bmp2:$out/seed-core-8.bmp"
ppmtobmp -bpp 1 "$tmp/bw.ppm" >"$out/seed-netpbm-1.bmp" 2>/dev/null
ppmtobmp -bpp 4 "$tmp/c12.ppm" >"$out/seed-netpbm-4.bmp" 2>/dev/null
ppmtobmp -os2 -bpp 8 "$tmp/c12.ppm" >"$out/seed-netpbm-os2-8.bmp" 2>/dev/null
ls -l "$out"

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
