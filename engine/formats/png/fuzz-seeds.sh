#!/usr/bin/env bash
# The fuzz seeds of this codec's reader targets, made with Debian tools. Run by
# fuzz/make-reader-seeds.sh, with corpus (the corpora's folder) and tmp (a
# scratch folder of this script's own) set; it replaces the seed-* files.
set -euo pipefail

# PNG: every colour type and depth, palettes with transparency, Adam7, and the
# chunks the reader takes (texts plain and compressed, background, physical
# size), from ImageMagick and netpbm; ImageMagick's date chunks left out so
# that the seeds come out the same on every run.
out=$corpus/png_reader
mkdir -p "$out"
rm -f "$out"/seed-*.png
convert -size 11x7 -seed 4 plasma:fractal -depth 8 "$tmp/n.ppm"
im() { convert "$tmp/n.ppm" -define png:exclude-chunk=date,time "$@"; }
im -colorspace gray -threshold 50% -define png:bit-depth=1 -define png:color-type=0 "$out/seed-grey1.png"
im -colorspace gray -define png:bit-depth=4 -define png:color-type=0 "$out/seed-grey4.png"
im -colorspace gray -define png:bit-depth=16 -define png:color-type=0 -interlace PNG "$out/seed-grey16-adam7.png"
im -colors 2 -define png:bit-depth=1 -define png:color-type=3 -define png:exclude-chunk=bKGD -interlace PNG \
  "$out/seed-palette1-adam7.png"
im -colors 40 -define png:bit-depth=8 -define png:color-type=3 "$out/seed-palette8-bkgd.png"
im -define png:bit-depth=16 -define png:color-type=2 -density 150 -units PixelsPerInch "$out/seed-rgb16-phys.png"
im -alpha set -channel A -fx 'i/w' +channel -define png:bit-depth=8 -define png:color-type=6 -interlace PNG \
  "$out/seed-rgba8-adam7.png"
im -alpha set -channel A -fx 'j/h' +channel -define png:bit-depth=16 -define png:color-type=6 "$out/seed-rgba16.png"
im -colorspace gray -alpha set -channel A -fx 'i/w' +channel -define png:bit-depth=8 -define png:color-type=4 \
  "$out/seed-grey-alpha8.png"
printf 'Title Seed\nAuthor Fuzz\n' >"$tmp/text"
ppmquant 12 "$tmp/n.ppm" 2>/dev/null | pnmtopng -transparent black -ztxt "$tmp/text" >"$out/seed-netpbm-trns-ztxt.png"
pnmtopng -text "$tmp/text" -background white -size "3000 3000 1" -interlace "$tmp/n.ppm" >"$out/seed-netpbm-text.png"
ppmtopgm "$tmp/n.ppm" | pnmtopng -transparent gray50 >"$out/seed-netpbm-grey-trns.png"
pngcheck -q "$out"/seed-*.png
ls -l "$out"
