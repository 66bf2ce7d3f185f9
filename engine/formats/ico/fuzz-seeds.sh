#!/usr/bin/env bash
# The fuzz seeds of this codec's reader targets, made with Debian tools. Run by
# fuzz/make-reader-seeds.sh, with corpus (the corpora's folder) and tmp (a
# scratch folder of this script's own) set; it replaces the seed-* files.
set -euo pipefail

# ICO and CUR: ImageMagick's 32-bit and 1-bit entries with auto-resize,
# netpbm's 1-, 4- and 8-bit entries with short palettes, PIL's PNG and BMP
# entries, a BMP named as an icon; cursors are those icons with the type
# and hot spot set (no tool here writes cursors).
out=$corpus/ico_reader
mkdir -p "$out" "$corpus/cur_reader"
rm -f "$out"/seed-*.ico "$corpus"/cur_reader/seed-*.cur
convert -size 9x5 xc: -sparse-color bilinear '0,0 red 8,0 yellow 0,4 blue 8,4 white' -depth 8 "$tmp/i.ppm"
convert "$tmp/i.ppm" -colors 12 -depth 8 "$tmp/i12.ppm"
convert "$tmp/i.ppm" -monochrome -depth 8 "$tmp/ibw.ppm"
convert "$tmp/i.ppm" -alpha set -channel A -fx 'i/w' +channel -define icon:auto-resize=32,16 "$out/seed-im-32-alpha.ico"
convert "$tmp/i.ppm" -colors 2 -type palette "$out/seed-im-1.ico"
pamtowinicon "$tmp/i12.ppm" >"$out/seed-netpbm-4.ico" 2>/dev/null
pamtowinicon "$tmp/ibw.ppm" >"$out/seed-netpbm-1.ico" 2>/dev/null
pamtowinicon -truetransparent "$tmp/i.ppm" >"$out/seed-netpbm-8.ico" 2>/dev/null
/usr/bin/python3 - "$tmp/i.ppm" "$out" <<'PY'
import sys
from PIL import Image
# PIL writes no entry larger than the picture.
im = Image.open(sys.argv[1]).convert('RGBA').resize((12, 12))
im.save(f'{sys.argv[2]}/seed-pil-png.ico', sizes=[(8, 8), (12, 12)])
im.save(f'{sys.argv[2]}/seed-pil-bmp.ico', sizes=[(8, 8)], bitmap_format='bmp')
PY
convert "$tmp/i.ppm" "bmp3:$out/seed-bmp-named.ico"
python3 - "$out" "$corpus/cur_reader" <<'PY'
import struct, sys
src, dst = sys.argv[1], sys.argv[2]
for name in ('netpbm-1', 'netpbm-4', 'netpbm-8', 'im-32-alpha'):
    b = bytearray(open(f'{src}/seed-{name}.ico', 'rb').read())
    b[2:4] = struct.pack('<H', 2)
    for i in range(struct.unpack_from('<H', b, 4)[0]):
        struct.pack_into('<HH', b, 6 + 16 * i + 4, 3, 2)
    open(f'{dst}/seed-{name}.cur', 'wb').write(b)
PY
ls -l "$out" "$corpus/cur_reader"
