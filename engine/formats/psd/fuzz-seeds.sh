#!/usr/bin/env bash
# The fuzz seeds of this codec's reader targets, made with Debian tools. Run by
# fuzz/make-reader-seeds.sh, with corpus (the corpora's folder) and tmp (a
# scratch folder of this script's own) set; it replaces the seed-* files.
set -euo pipefail

# PSD: ImageMagick's files of every mode it writes (grey, indexed, RGB, CMYK,
# 16 bits), with an ICC profile, and with layers (offset, with alpha); the
# layers target takes the layered ones and the layer-less ones alike.
out=$corpus/psd_reader
mkdir -p "$out" "$corpus/psd_layers"
rm -f "$out"/seed-*.psd "$corpus"/psd_layers/seed-*.psd
convert -size 9x5 xc: -sparse-color bilinear '0,0 red 8,0 yellow 0,4 blue 8,4 white' -depth 8 "$tmp/rgb.ppm"
convert -size 5x4 xc: -sparse-color bilinear '0,0 green 4,3 magenta' -depth 8 "$tmp/small.ppm"
convert "$tmp/rgb.ppm" -depth 8 "$out/seed-rgb.psd"
convert "$tmp/rgb.ppm" -colorspace gray -depth 8 "$out/seed-grey.psd"
convert "$tmp/rgb.ppm" -colors 12 -type palette "$out/seed-indexed.psd"
convert "$tmp/rgb.ppm" -colorspace cmyk -depth 8 "$out/seed-cmyk.psd"
convert "$tmp/rgb.ppm" -depth 16 "$out/seed-rgb16.psd"
convert "$tmp/rgb.ppm" -colorspace gray -depth 16 "$out/seed-grey16.psd"
convert "$tmp/rgb.ppm" -profile /usr/share/color/icc/sRGB.icc -depth 8 "$out/seed-profile.psd"
convert "$tmp/rgb.ppm" \( "$tmp/small.ppm" -repage +3+1 \) -depth 8 "$out/seed-one-offset-layer.psd"
convert "$tmp/rgb.ppm" \( "$tmp/rgb.ppm" \) \( "$tmp/small.ppm" -repage +3+1 -alpha set -channel A -fx 'i/4' +channel \) \
  -depth 8 "$out/seed-layers-alpha.psd"
convert "$tmp/rgb.ppm" \( "$tmp/rgb.ppm" \) \( "$tmp/small.ppm" -repage +2+2 \) -depth 16 "$out/seed-layers16.psd"
cp "$out"/seed-*.psd "$corpus/psd_layers/"
