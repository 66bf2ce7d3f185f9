#!/usr/bin/env bash
# The fuzz seeds of this codec's reader targets, made with Debian tools. Run by
# fuzz/make-reader-seeds.sh, with corpus (the corpora's folder) and tmp (a
# scratch folder of this script's own) set; it replaces the seed-* files.
set -euo pipefail

# TIFF: every compression, layout and sample kind the page decoder takes,
# from ImageMagick and tiffcp.
out=$corpus/tif_reader
mkdir -p "$out"
rm -f "$out"/seed-*.tif
convert -size 21x13 -seed 2 plasma:fractal -depth 8 -compress none "$tmp/t.tif"
convert "$tmp/t.tif" -colorspace gray -compress none "$tmp/g.tif"
convert "$tmp/g.tif" -threshold 50% "$tmp/b.pbm"
convert "$tmp/b.pbm" -compress none "$tmp/b.tif"
for c in none lzw:2 zip:2 packbits; do
  n=${c%%:*}
  tiffcp -c "$c" -r 5 "$tmp/t.tif" "$out/seed-rgb-$n.tif"
  tiffcp -c "$c" "$tmp/g.tif" "$out/seed-grey-$n.tif"
done
tiffcp -c lzw:2 -p separate "$tmp/t.tif" "$out/seed-rgb-planar.tif"
tiffcp -c zip -t -w 16 -l 16 "$tmp/t.tif" "$out/seed-rgb-tiles.tif"
tiffcp -c lzw -B "$tmp/t.tif" "$out/seed-rgb-msb.tif"
tiffcp -c jpeg -r 16 "$tmp/t.tif" "$out/seed-rgb-jpeg.tif"
for c in g3 g3:2d g4; do tiffcp -c "$c" "$tmp/b.tif" "$out/seed-bw-${c/:/-}.tif"; done
convert "$tmp/t.tif" -depth 16 "$out/seed-rgb16.tif"
convert "$tmp/t.tif" -colorspace cmyk "$out/seed-cmyk.tif"
convert "$tmp/t.tif" -alpha set -channel A -evaluate set 50% +channel -define tiff:alpha=unassociated "$out/seed-rgba.tif"
convert "$tmp/g.tif" -depth 4 "$out/seed-grey4.tif"
convert "$tmp/t.tif" -type palette "$out/seed-palette.tif"
# Premultiplied grey and CMYK alpha; half floats, which are refused.
convert "$tmp/g.tif" -alpha set -channel A -fx 'i/w' +channel -define tiff:alpha=associated "$out/seed-grey-alpha-assoc.tif"
convert "$tmp/t.tif" -colorspace cmyk -alpha set -channel A -fx 'i/w' +channel -define tiff:alpha=associated \
  "$out/seed-cmyk-alpha-assoc.tif"
convert "$tmp/t.tif" -depth 16 -define quantum:format=floating-point -compress zip -define tiff:predictor=1 \
  "$out/seed-rgb-half.tif"
ls -l "$out"
