#!/usr/bin/env bash
# The fuzz seeds of this codec's target (avi_reader), made with Debian tools.
# Run by fuzz/make-reader-seeds.sh, with corpus (the corpora's folder) and tmp
# (a scratch folder of this script's own) set; it replaces the seed-* files.
set -euo pipefail

# AVI: frames by ImageMagick (uncompressed 24- and 8-bit, RLE8) and cjpeg
# (MJPEG), put into RIFF AVI files with and without an index by a few lines
# of Python.
out=$corpus/avi_reader
mkdir -p "$out"
rm -f "$out"/seed-*.avi
for i in 1 2; do
  convert -size 11x7 -seed $i plasma:fractal -depth 8 "$tmp/f$i.ppm"
  convert "$tmp/f$i.ppm" -type TrueColor "bmp3:$tmp/rgb$i.bmp"
  convert "$tmp/f$i.ppm" -colors 12 -type Palette -compress None "bmp3:$tmp/p8$i.bmp"
  convert "$tmp/f$i.ppm" -colors 12 -type Palette -compress RLE "bmp3:$tmp/rle8$i.bmp"
  cjpeg -quality 80 "$tmp/f$i.ppm" >"$tmp/j$i.jpg"
done

/usr/bin/python3 - "$tmp" "$out" <<'PY'
import struct, sys, os
tmp, out = sys.argv[1], sys.argv[2]

def chunk(cid, data):
    return cid + struct.pack('<I', len(data)) + data + (b'\0' if len(data) & 1 else b'')

def avi(strf, frames, index=True):
    avih = struct.pack('<IIIIIIIIII', 40000, 0, 0, 0, len(frames), 0, 1, 0, 11, 7) + bytes(16)
    strh = b'vids' + b'    ' + struct.pack('<IHHIIIIIIIIhhhh', 0, 0, 0, 0, 1, 25, 0, len(frames), 0, 0, 0, 0, 0, 11, 7)
    hdrl = b'LIST' + struct.pack('<I', 4 + 8 + len(avih) + 12 + 8 + len(strh) + 8 + len(strf) + (len(strf) & 1))
    strl = chunk(b'strh', strh) + chunk(b'strf', strf)
    hdrl += b'hdrl' + chunk(b'avih', avih) + b'LIST' + struct.pack('<I', 4 + len(strl)) + b'strl' + strl
    movi, idx, pos = b'', b'', 4
    for f in frames:
        idx += b'00dc' + struct.pack('<III', 0x10, pos, len(f))
        c = chunk(b'00dc', f)
        movi += c
        pos += len(c)
    body = b'AVI ' + hdrl + b'LIST' + struct.pack('<I', 4 + len(movi)) + b'movi' + movi
    if index:
        body += chunk(b'idx1', idx)
    return b'RIFF' + struct.pack('<I', len(body)) + body

def split(name):
    b = open(os.path.join(tmp, name), 'rb').read()
    off = struct.unpack_from('<I', b, 10)[0]
    return b[14:off], b[off:]

for kind in ('rgb', 'p8', 'rle8'):
    strf, f1 = split(kind + '1.bmp')
    _, f2 = split(kind + '2.bmp')
    open(os.path.join(out, 'seed-%s.avi' % kind), 'wb').write(avi(strf, [f1, f2]))
    open(os.path.join(out, 'seed-%s-noindex.avi' % kind), 'wb').write(avi(strf, [f1, f2], False))
jstrf = struct.pack('<IiiHH4sIiiII', 40, 11, 7, 1, 24, b'MJPG', 0, 0, 0, 0, 0)
jpegs = [open(os.path.join(tmp, 'j%d.jpg' % i), 'rb').read() for i in (1, 2)]
open(os.path.join(out, 'seed-mjpg.avi'), 'wb').write(avi(jstrf, jpegs))
PY
ls -l "$out"
