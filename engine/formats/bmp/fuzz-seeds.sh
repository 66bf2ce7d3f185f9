#!/usr/bin/env bash
# The fuzz seeds of this codec's reader targets, made with Debian tools. Run by
# fuzz/make-reader-seeds.sh, with corpus (the corpora's folder) and tmp (a
# scratch folder of this script's own) set; it replaces the seed-* files.
set -euo pipefail

# BMP: small files of every header kind, bit depth and compression that
# ImageMagick and netpbm write.
out=$corpus/bmp_reader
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
convert "$tmp/rgb.ppm" -alpha set -channel A -fx 'i/w > 0.5 ? 1 : 0' +channel -define bmp:subtype=ARGB1555 \
    "bmp:$out/seed-v5-16-1555.bmp"
convert "$tmp/rgb.ppm" -alpha set -channel A -fx 'i/w' +channel -define bmp:subtype=ARGB4444 \
    "bmp:$out/seed-v5-16-4444.bmp"
# A version 5 header with an embedded profile (after the pixels).
convert "$tmp/rgb.ppm" -profile /usr/share/color/icc/compatibleWithAdobeRGB1998.icc "bmp:$out/seed-v5-24-icc.bmp"
convert "$tmp/c12.ppm" -type Palette -compress None "bmp3:$out/seed-v3-4.bmp"
convert "$tmp/c12.ppm" -type Palette -compress None "bmp3:$out/seed-v3-8.bmp"
convert "$tmp/runs.ppm" -type Palette -compress RLE "bmp3:$out/seed-v3-rle8.bmp"
convert "$tmp/c12.ppm" -type Palette "bmp2:$out/seed-core-8.bmp"
ppmtobmp -bpp 1 "$tmp/bw.ppm" >"$out/seed-netpbm-1.bmp" 2>/dev/null
ppmtobmp -bpp 4 "$tmp/c12.ppm" >"$out/seed-netpbm-4.bmp" 2>/dev/null
ppmtobmp -os2 -bpp 8 "$tmp/c12.ppm" >"$out/seed-netpbm-os2-8.bmp" 2>/dev/null
ls -l "$out"
