#!/usr/bin/env bash
# Makes the seed corpus of metafile_records: EMF pictures by fig2dev (boxes,
# ellipses, arcs, polygons, splines, text, a picture) and WMF pictures of the
# same kinds of records put together by a few lines of Python (no Debian
# program writes WMF). Replaces the seed-* files.
set -euo pipefail
out=$(cd "$(dirname "$0")" && pwd)/corpus/metafile_records
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"
rm -f "$out"/seed-*

head='#FIG 3.2
Landscape
Center
Inches
Letter
100.00
Single
-2
1200 2'
printf '%s\n%s\n' "$head" '2 2 0 1 0 4 50 -1 20 0.000 0 0 -1 0 0 5
	 1200 1200 3600 1200 3600 2400 1200 2400 1200 1200' >"$tmp/box.fig"
printf '%s\n%s\n' "$head" '1 1 0 2 1 2 50 -1 20 0.000 1 0.0000 1800 1800 600 400 1800 1800 2400 2200
5 1 0 2 4 7 50 -1 -1 0.000 0 0 0 0 3000.000 2400.000 2400 2400 3000 1800 3600 2400
2 3 0 1 0 3 50 -1 43 0.000 0 0 -1 0 0 4
	 3900 1200 4800 1200 4350 2100 3900 1200
4 0 0 50 -1 0 24 0.5000 4 255 1110 1200 3000 Ahoj\001
3 2 1 1 2 7 50 -1 -1 4.000 0 0 0 4
	 600 3300 1800 3900 3000 3300 4200 3900
	 0.000 -1.000 -1.000 0.000' >"$tmp/shapes.fig"
convert -size 6x4 gradient:red-blue "$tmp/pic.png"
printf '%s\n%s\n' "$head" "2 5 0 1 0 -1 50 -1 -1 0.000 0 0 -1 0 0 5
	0 $tmp/pic.png
	 600 600 2400 600 2400 1800 600 1800 600 600" >"$tmp/picture.fig"
for f in box shapes picture; do
  fig2dev -L emf "$tmp/$f.fig" "$out/seed-$f.emf"
done

/usr/bin/python3 - "$out" <<'PY'
import struct, sys, os
out = sys.argv[1]

def wmf(records, bbox=(0, 0, 200, 100), inch=192, placeable=True):
    body = b''.join(struct.pack('<IH', 3 + len(p) // 2, fn) + p for fn, p in records)
    body += struct.pack('<IH', 3, 0)
    header = struct.pack('<HHHIHIH', 1, 9, 0x300, 9 + len(body) // 2, 8, 0, 0)
    if not placeable:
        return header + body
    ph = struct.pack('<IHhhhhHI', 0x9AC6CDD7, 0, *bbox, inch, 0)
    s = 0
    for i in range(0, 20, 2):
        s ^= struct.unpack_from('<H', ph, i)[0]
    return ph + struct.pack('<H', s) + header + body

h = lambda *v: struct.pack('<%dh' % len(v), *v)
H = lambda *v: struct.pack('<%dH' % len(v), *v)
dib = struct.pack('<IiiHHIIiiII', 40, 2, 2, 1, 24, 0, 16, 0, 0, 0, 0) + bytes([255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0])
shapes = [
    (0x020B, h(0, 0)), (0x020C, h(100, 200)),
    (0x02FA, H(0, 2, 0, 0x00FF, 0)), (0x02FC, H(2, 0xFF00, 0, 3)), (0x012D, H(0)), (0x012D, H(1)),
    (0x041B, h(80, 100, 20, 20)), (0x0418, h(90, 190, 10, 110)), (0x061C, h(10, 10, 95, 60, 50, 5)),
    (0x0817, h(10, 150, 10, 190, 90, 190, 10, 110)), (0x081A, h(50, 110, 50, 190, 90, 190, 10, 110)),
    (0x0325, H(3) + h(0, 0, 50, 50, 100, 0)), (0x0538, H(2, 3, 3) + h(0, 0, 10, 0, 5, 5, 20, 20, 30, 20, 25, 30)),
    (0x001E, b''), (0x0416, h(60, 80, 10, 10)), (0x0127, h(-1)), (0x0415, h(20, 20, 5, 5)),
    (0x02FB, h(-30, 0, 450, 0, 700) + bytes([1, 0, 0, 238, 0, 0, 0, 0]) + b'DejaVu Sans\0'), (0x012D, H(2)),
    (0x0209, H(0x8000, 0)), (0x012E, H(6)), (0x0521, H(4) + b'\xc8esk' + h(50, 100)),
    (0x0A32, h(70, 100) + H(3, 2) + h(60, 90, 100, 150) + b'Ahoj' + h(10, 10, 10, 10)),
    (0x0F43, struct.pack('<I', 0x00CC0020) + h(0, 2, 2, 0, 0, 40, 40, 50, 150) + dib),
    (0x0940, struct.pack('<I', 0x00CC0020) + h(0, 0, 2, 2, 60, 20) + dib),
    (0x061D, struct.pack('<I', 0x00F00021) + h(10, 10, 85, 5)), (0x01F0, H(1)),
]
open(os.path.join(out, 'seed-shapes.wmf'), 'wb').write(wmf(shapes))
open(os.path.join(out, 'seed-window.wmf'), 'wb').write(wmf(shapes, placeable=False))
PY
ls -l "$out"
