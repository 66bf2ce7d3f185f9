#!/usr/bin/env bash
# Makes the seeds of camraw_parts: CIFF files (the heap layout of CRW files,
# which no Debian tool writes) holding texts, the two 16-bit arrays, the pixel
# dimensions and JPEG thumbnails made by ImageMagick, in both byte orders, one
# with a sub-heap inside a sub-heap. Run once; the seeds are committed.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
out=corpus/camraw_parts
mkdir -p "$out"
convert -size 24x16 gradient:red-blue -quality 80 "$tmp/large.jpg"
convert -size 8x6 xc:'#C86428' -quality 90 "$tmp/small.jpg"
/usr/bin/python3 - "$tmp/large.jpg" "$tmp/small.jpg" "$out" <<'PY'
import struct, sys
large, small, out = open(sys.argv[1], 'rb').read(), open(sys.argv[2], 'rb').read(), sys.argv[3]

def heap(o, data, records):
    table = len(data)
    body = data + struct.pack(o + 'H', len(records))
    for tag, size, offset in records:
        body += struct.pack(o + 'HII', tag, size, offset)
    return body + struct.pack(o + 'I', table)

def ciff(o, nested):
    texts = b'Popis\0' + b'Canon\0EOS Zkouska\0' + b'Firmware 1.0\0'
    shot = struct.pack(o + '6H', 11, 12, 13, 14, 15, 16)
    settings = struct.pack(o + '3H', 21, 22, 23)
    inner = heap(o, large + small, [(0x2007, len(large), 0), (0x2008, len(small), len(large))])
    if nested:
        inner = heap(o, inner, [(0x300A, len(inner), 0)])
    data = texts + shot + settings
    base = len(data)
    data += inner
    dims = struct.pack(o + 'II', 640, 480)
    records = [(0x0805, 6, 0), (0x080A, 18, 6), (0x080B, 13, 24), (0x102A, 12, 37), (0x102D, 6, 49),
               (0x300A, len(inner), base), (0x5810,) + struct.unpack(o + 'II', dims)]
    root = heap(o, data, records)
    return (b'II' if o == '<' else b'MM') + struct.pack(o + 'I', 26) + b'HEAPCCDR' + bytes(12) + root

for o, name in (('<', 'le'), ('>', 'be')):
    open(f'{out}/ciff-{name}.crw', 'wb').write(ciff(o, False))
open(f'{out}/ciff-le-nested.crw', 'wb').write(ciff('<', True))
PY
