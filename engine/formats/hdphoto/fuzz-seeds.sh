#!/usr/bin/env bash
# The fuzz seeds of this codec's reader targets, made with Debian tools. Run by
# fuzz/make-reader-seeds.sh, with corpus (the corpora's folder) and tmp (a
# scratch folder of this script's own) set; it replaces the seed-* files.
set -euo pipefail

# HD Photo: JxrEncApp's files of every pixel format it makes from ImageMagick's
# pictures (grey 8 and 16 bits, two levels, 24-bit and 48-bit colour, and
# colour with alpha, planar or interleaved), coded losslessly and lossily, in
# frequency and spatial order, with tiles and with EXIF tags.
out=$corpus/wdp_reader
mkdir -p "$out"
rm -f "$out"/seed-*.wdp
convert -size 21x13 -seed 6 plasma:fractal -type truecolor "$tmp/h.bmp"
convert "$tmp/h.bmp" -colorspace gray -depth 8 "$tmp/h8.pgm"
convert "$tmp/h.bmp" -colorspace gray -depth 16 -compress none "$tmp/h16.tif"
convert "$tmp/h.bmp" -depth 16 -compress none "$tmp/h48.tif"
convert "$tmp/h.bmp" -type bilevel -depth 1 -compress none "$tmp/h1.tif"
JxrEncApp -i "$tmp/h.bmp" -o "$out/seed-24-q08.wdp" -q 0.8 >/dev/null
JxrEncApp -i "$tmp/h.bmp" -o "$out/seed-24-lossless-spatial.wdp" -q 1.0 -f >/dev/null
JxrEncApp -i "$tmp/h.bmp" -o "$out/seed-24-tiles.wdp" -q 0.6 -V 1 -H 1 >/dev/null
JxrEncApp -i "$tmp/h8.pgm" -o "$out/seed-8.wdp" -q 0.7 >/dev/null
JxrEncApp -i "$tmp/h16.tif" -o "$out/seed-16.wdp" -q 1.0 >/dev/null
JxrEncApp -i "$tmp/h48.tif" -o "$out/seed-48.wdp" -q 0.9 >/dev/null
JxrEncApp -i "$tmp/h1.tif" -o "$out/seed-1.wdp" >/dev/null
convert "$tmp/h.bmp" -alpha set -channel A -fx 'i/20' +channel -depth 8 -compress none "$tmp/ha.tif"
convert "$tmp/ha.tif" -depth 16 -compress none "$tmp/ha16.tif"
JxrEncApp -i "$tmp/ha.tif" -o "$out/seed-32-alpha-planar.wdp" -c 22 -a 2 -q 0.8 -Q 20 >/dev/null
JxrEncApp -i "$tmp/ha.tif" -o "$out/seed-32-alpha-interleaved.wdp" -c 22 -a 3 >/dev/null
JxrEncApp -i "$tmp/ha16.tif" -o "$out/seed-64-alpha-planar.wdp" -c 23 -a 2 -q 0.9 >/dev/null
# Layouts read through the library's conversion: half and fixed-point RGB,
# RGBE, 10-bit RGB and float grey (ImageMagick ends with a failure over the
# predictor tag of an uncompressed float TIFF, which it writes all the same).
convert "$tmp/h.bmp" -define quantum:format=floating-point -depth 16 -compress none "$tmp/hh.tif" 2>/dev/null || true
convert "$tmp/h.bmp" -define quantum:format=floating-point -depth 32 -compress none "$tmp/hf.tif" 2>/dev/null || true
convert "$tmp/h8.pgm" -define quantum:format=floating-point -depth 32 -compress none "$tmp/hgf.tif" 2>/dev/null || true
JxrEncApp -i "$tmp/hh.tif" -o "$out/seed-48-half.wdp" -c 12 -q 0.9 >/dev/null
JxrEncApp -i "$tmp/hf.tif" -o "$out/seed-96-fixed.wdp" -c 14 >/dev/null
JxrEncApp -i "$tmp/hf.tif" -o "$out/seed-32-rgbe.wdp" -c 16 >/dev/null
JxrEncApp -i "$tmp/h48.tif" -o "$out/seed-32-101010.wdp" -c 31 -q 0.8 >/dev/null
JxrEncApp -i "$tmp/hgf.tif" -o "$out/seed-32-grey-float.wdp" -c 8 >/dev/null
# EXIF and GPS sub-directories, as exiftool adds them.
cp "$out/seed-8.wdp" "$out/seed-8-exif.wdp"
exiftool -q -overwrite_original -Artist=A -Make=M -ExposureTime=0.01 -GPSLatitude=50 "$out/seed-8-exif.wdp"
ls -l "$out"
