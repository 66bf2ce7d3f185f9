#!/usr/bin/env bash
# The fuzz seeds of this codec's reader targets, made with Debian tools. Run by
# fuzz/make-reader-seeds.sh, with corpus (the corpora's folder) and tmp (a
# scratch folder of this script's own) set; it replaces the seed-* files.
set -euo pipefail

# PCX: every depth and plane layout ImageMagick, netpbm and PIL write, plain
# and run-length lines. DCX: pages of those.
out=$corpus/pcx_reader
mkdir -p "$out" "$corpus/dcx_reader"
rm -f "$out"/seed-*.pcx "$corpus/dcx_reader"/seed-*.dcx/seed-*.tga
convert -size 11x7 xc: -sparse-color bilinear '0,0 red 10,0 yellow 0,6 blue 10,6 white' -depth 8 "$tmp/x.ppm"
convert "$tmp/x.ppm" -colors 16 -depth 8 "$tmp/x16.ppm"
convert "$tmp/x.ppm" -monochrome -depth 8 "$tmp/x2.ppm"
convert "$tmp/x.ppm" "$out/seed-im-planes.pcx"
convert "$tmp/x.ppm" -colors 16 -type palette "$out/seed-im-8.pcx"
ppmtopcx "$tmp/x16.ppm" >"$out/seed-netpbm-4planes.pcx" 2>/dev/null
ppmtopcx -packed "$tmp/x16.ppm" >"$out/seed-netpbm-packed4.pcx" 2>/dev/null
ppmtopcx "$tmp/x2.ppm" >"$out/seed-netpbm-1.pcx" 2>/dev/null
convert "$tmp/x.ppm" -colors 4 -depth 8 ppm:- | ppmtopcx -packed >"$out/seed-netpbm-packed2.pcx" 2>/dev/null
convert "$tmp/x.ppm" \( +clone -fx 'i/w' \) -alpha off -compose copy_opacity -composite "$out/seed-im-alpha.pcx"
/usr/bin/python3 - "$tmp" "$out" <<'PY'
import sys
from PIL import Image
tmp, out = sys.argv[1], sys.argv[2]
im = Image.open(f'{tmp}/x.ppm')
im.convert('L').save(f'{out}/seed-pil-l.pcx')
Image.open(f'{tmp}/x2.ppm').convert('1').save(f'{out}/seed-pil-1.pcx')
# Plain lines (encoding 0) as the header allows: the run-length file decoded by PIL.
data = open(f'{out}/seed-netpbm-packed4.pcx', 'rb').read()
head = bytearray(data[:128])
head[2] = 0
bpl = head[66] | head[67] << 8
out_rows = bytearray()
body = data[128:]
i = 0
while len(out_rows) < bpl * 7 and i < len(body):
    b = body[i]; i += 1
    if b >= 0xC0:
        out_rows += bytes([body[i]]) * (b & 0x3F); i += 1
    else:
        out_rows.append(b)
open(f'{out}/seed-plain-4.pcx', 'wb').write(bytes(head) + bytes(out_rows[:bpl * 7]))
PY
convert "$out/seed-im-8.pcx" "$out/seed-netpbm-1.pcx" "$corpus/dcx_reader/seed-two.dcx"
convert "$tmp/x2.ppm" "$corpus/dcx_reader/seed-one.dcx"
ls -l "$out" "$corpus/dcx_reader"
