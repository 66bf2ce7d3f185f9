#!/usr/bin/env bash
# The fuzz seeds of this codec's reader targets, made with Debian tools. Run by
# fuzz/make-reader-seeds.sh, with corpus (the corpora's folder) and tmp (a
# scratch folder of this script's own) set; it replaces the seed-* files.
set -euo pipefail

# PNM and WBMP: every form netpbm writes (text and binary, maxima of 1, 15,
# 255 and 1000, comments), and pbmtowbmp's WBMP of sides that need one and
# two bytes.
out=$corpus/pnm_reader
mkdir -p "$out" "$corpus/wbmp_reader"
rm -f "$out"/seed-* "$corpus"/wbmp_reader/seed-*.wbmp
convert -size 9x5 xc: -sparse-color bilinear '0,0 red 8,0 yellow 0,4 blue 8,4 white' -depth 8 "$tmp/i.ppm"
pamdepth 255 "$tmp/i.ppm" >"$out/seed-p6.ppm"
pnmtoplainpnm "$tmp/i.ppm" >"$out/seed-p3.ppm"
pamdepth 15 "$tmp/i.ppm" >"$out/seed-p6-max15.ppm"
pamdepth 1000 "$tmp/i.ppm" >"$out/seed-p6-max1000.ppm"
ppmtopgm "$tmp/i.ppm" >"$tmp/i.pgm"
cp "$tmp/i.pgm" "$out/seed-p5.pgm"
pgmramp -lr 31 7 | pamdepth 15 | pnmtoplainpnm >"$out/seed-p2-max15.pgm"
pamdepth 1000 "$tmp/i.pgm" >"$out/seed-p5-max1000.pgm"
pamthreshold "$tmp/i.pgm" 2>/dev/null | pamtopnm >"$tmp/i.pbm"
cp "$tmp/i.pbm" "$out/seed-p4.pbm"
pnmtoplainpnm "$tmp/i.pbm" >"$out/seed-p1.pbm"
printf 'P2\n# a comment\n3 2 # another\n9\n0 3 9\n9 3 0\n' >"$out/seed-p2-comments.pgm"
pbmtowbmp "$tmp/i.pbm" >"$corpus/wbmp_reader/seed-small.wbmp"
pbmmake -gray 200 3 | pbmtowbmp >"$corpus/wbmp_reader/seed-wide.wbmp"
ls -l "$out" "$corpus/wbmp_reader"
