#!/usr/bin/env bash
# The fuzz seeds of this codec's reader targets, made with Debian tools. Run by
# fuzz/make-reader-seeds.sh, with corpus (the corpora's folder) and tmp (a
# scratch folder of this script's own) set; it replaces the seed-* files.
set -euo pipefail

# GIF: one frame and animations as ImageMagick and gifsicle write them:
# global and local tables, interlaced rows, transparency, every disposal,
# frames cropped by -O3, comments, 1- and 2-bit code sizes.
out=$corpus/gif_reader
mkdir -p "$out"
rm -f "$out"/seed-*.gif
convert -size 17x11 -seed 4 plasma:fractal -depth 8 "$tmp/g.ppm"
convert "$tmp/g.ppm" -colors 50 "$out/seed-one.gif"
convert "$tmp/g.ppm" -monochrome "$out/seed-mono.gif"
convert "$tmp/g.ppm" -colors 4 "$out/seed-four.gif"
gifsicle -i "$out/seed-one.gif" -o "$out/seed-interlaced.gif"
convert "$tmp/g.ppm" -flop -colors 9 "$tmp/g2.gif"
convert "$tmp/g.ppm" -fill black -draw 'rectangle 2,2 9,6' -colors 20 "$tmp/g3.gif"
gifsicle -O0 --delay 5 -D 2 -c "seed" "$out/seed-one.gif" -D 1 "$tmp/g2.gif" -D 0 "$tmp/g3.gif" \
  -o "$out/seed-local-tables.gif"
gifsicle -D 1 "$out/seed-local-tables.gif" '#0' -D 3 "$out/seed-local-tables.gif" '#1' \
  -D 3 "$out/seed-local-tables.gif" '#2' -o "$out/seed-restore-previous.gif"
gifsicle -O3 --colors 64 "$out/seed-one.gif" "$tmp/g3.gif" "$out/seed-one.gif" -o "$out/seed-optimised.gif"
convert -delay 10 -size 24x16 xc:red \( -size 8x8 xc:blue -repage +2+2 \) \( -size 5x5 xc:green -repage +12+6 \) \
  "$out/seed-animation.gif"
