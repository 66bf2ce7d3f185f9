#!/usr/bin/env bash
# The fuzz seeds of this codec's targets (camraw_parts and raw_reader), made
# with Debian tools. Run by fuzz/make-reader-seeds.sh, with corpus (the
# corpora's folder) and tmp (a scratch folder of this script's own) set; it
# replaces the ciff-* and dng-* seeds it makes (the inputs found by fuzzing,
# named by their hash, stay).
set -euo pipefail

# camraw_parts: CIFF files (the heap layout of CRW files, which no Debian tool
# writes) holding texts, the two 16-bit arrays, the pixel dimensions and JPEG
# thumbnails made by ImageMagick, in both byte orders, one with a sub-heap
# inside a sub-heap.
out=$corpus/camraw_parts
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

# raw_reader (the camera RAW reader through TImageIO, LibRaw included): small
# uncompressed 16-bit RGGB DNG files (the smallest LibRaw takes is 22 pixels a
# side), one with an 8-bit RGB thumbnail page, and the CIFF files above.
out=$corpus/raw_reader
mkdir -p "$out"
cp "$corpus"/camraw_parts/ciff-le.crw "$corpus"/camraw_parts/ciff-be.crw "$out/"
/usr/bin/python3 - "$out" <<'PY'
import struct, sys
out = sys.argv[1]

def dng(w, h, thumb=None, white=4095):
    def u16s(*v): return b''.join(struct.pack('<H', x) for x in v)
    def u32s(*v): return b''.join(struct.pack('<i', x) for x in v)
    def text(s): return s.encode() + b'\0'
    raw = w * h * 2
    ifd0 = [(254, 4, 1, u32s(0)), (256, 4, 1, u32s(w)), (257, 4, 1, u32s(h)), (258, 3, 1, u16s(16)),
            (259, 3, 1, u16s(1)), (262, 3, 1, u16s(32803)), (271, 2, 7, text('Tarkol')),
            (272, 2, 11, text('Zkusebni 1')), (273, 4, 1, u32s(0)), (277, 3, 1, u16s(1)), (278, 4, 1, u32s(h)),
            (279, 4, 1, u32s(raw)), (284, 3, 1, u16s(1)), (33421, 3, 2, u16s(2, 2)), (33422, 1, 4, bytes([0, 1, 1, 2])),
            (50706, 1, 4, bytes([1, 4, 0, 0])), (50708, 2, 11, text('Zkusebni 1')), (50717, 3, 1, u16s(white)),
            (50721, 10, 9, u32s(32406, 10000, -15372, 10000, -4986, 10000, -9689, 10000, 18758, 10000, 415, 10000,
                                557, 10000, -2040, 10000, 10570, 10000)),
            (50728, 5, 3, u32s(1, 2, 1, 1, 4, 5))]
    ifd1 = []
    if thumb:
        tw, th = thumb
        ifd1 = [(254, 4, 1, u32s(1)), (256, 4, 1, u32s(tw)), (257, 4, 1, u32s(th)), (258, 3, 3, u16s(8, 8, 8)),
                (259, 3, 1, u16s(1)), (262, 3, 1, u16s(2)), (273, 4, 1, u32s(0)), (277, 3, 1, u16s(3)),
                (278, 4, 1, u32s(th)), (279, 4, 1, u32s(tw * th * 3)), (284, 3, 1, u16s(1))]
    def size(ifd):
        return 2 + 12 * len(ifd) + 4 + sum((len(v) + 1) & ~1 for _, _, _, v in ifd if len(v) > 4)
    ifd0at = 8
    ifd1at = ifd0at + size(ifd0)
    rawat = ifd1at + (size(ifd1) if ifd1 else 0)
    ifd0 = [(t, y, c, u32s(rawat) if t == 273 else v) for t, y, c, v in ifd0]
    ifd1 = [(t, y, c, u32s(rawat + raw) if t == 273 else v) for t, y, c, v in ifd1]
    def write(ifd, at, nxt):
        values = at + 2 + 12 * len(ifd) + 4
        body, extra = struct.pack('<H', len(ifd)), b''
        for t, y, c, v in ifd:
            body += struct.pack('<HHI', t, y, c)
            if len(v) <= 4:
                body += v.ljust(4, b'\0')
            else:
                body += struct.pack('<I', values + len(extra))
                extra += v + (b'\0' if len(v) & 1 else b'')
        return body + struct.pack('<I', nxt) + extra
    f = b'II' + struct.pack('<HI', 42, ifd0at) + write(ifd0, ifd0at, ifd1at if ifd1 else 0)
    if ifd1:
        f += write(ifd1, ifd1at, 0)
    for y in range(h):
        for x in range(w):
            colour = (300 if x & 1 else 900) if (x & 1) == (y & 1) else 500
            f += struct.pack('<H', min(white, 400 + 40 * x + 60 * y + colour))
    if thumb:
        f += bytes([200, 120, 40]) * (thumb[0] * thumb[1])
    return f

open(f'{out}/dng-24.dng', 'wb').write(dng(24, 22))
open(f'{out}/dng-thumb.dng', 'wb').write(dng(32, 24, (8, 6)))
PY
ls -l "$out"
