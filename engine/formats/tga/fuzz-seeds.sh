#!/usr/bin/env bash
# The fuzz seeds of this codec's reader targets, made with Debian tools. Run by
# fuzz/make-reader-seeds.sh, with corpus (the corpora's folder) and tmp (a
# scratch folder of this script's own) set; it replaces the seed-* files.
set -euo pipefail

# TGA: every image type, depth, orientation and colour map ImageMagick and
# PIL write, with PIL's footer.
out=$corpus/tga_reader
mkdir -p "$out"
rm -f "$out"/seed-*.tga
convert -size 11x7 xc: -sparse-color bilinear '0,0 red 10,0 yellow 0,6 blue 10,6 white' -depth 8 "$tmp/x.ppm"
convert "$tmp/x.ppm" -monochrome -depth 8 "$tmp/x2.ppm"
convert "$tmp/x.ppm" "$out/seed-im-24.tga"
convert "$tmp/x.ppm" -compress RLE -orient TopLeft "$out/seed-im-24-rle-topdown.tga"
convert "$tmp/x.ppm" -colors 16 -type palette -compress RLE "$out/seed-im-map-rle.tga"
convert "$tmp/x.ppm" -colorspace gray "$out/seed-im-grey.tga"
convert "$tmp/x.ppm" -alpha set -channel A -fx 'i/w' +channel -compress RLE "$out/seed-im-32-rle.tga"
/usr/bin/python3 - "$tmp" "$out" <<'PY'
import sys
from PIL import Image
tmp, out = sys.argv[1], sys.argv[2]
im = Image.open(f'{tmp}/x.ppm')
im.save(f'{out}/seed-pil-24.tga')
im.convert('RGBA').save(f'{out}/seed-pil-32-rle.tga', compression='tga_rle')
im.convert('P', palette=Image.ADAPTIVE, colors=16).save(f'{out}/seed-pil-map.tga')
im.convert('L').save(f'{out}/seed-pil-grey-rle.tga', compression='tga_rle')
Image.open(f'{tmp}/x2.ppm').convert('1').save(f'{out}/seed-pil-1.tga')
PY
ls -l "$out"
