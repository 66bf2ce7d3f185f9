#!/usr/bin/env bash
# Makes the seed corpora of the packed-DIB and annotation-block targets: DIBs
# are ImageMagick's BMP files without their 14-byte file header, video frames
# a 40-byte header (written here) before ImageMagick's uyvy: and yuv: frames,
# annotation blocks records laid out here around those DIBs. Run once; the
# seeds are committed.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
d=corpus/packed_dib
a=corpus/imaging_annot
mkdir -p "$d" "$a"

pic=(-size 13x7 -seed 3 plasma:fractal)
convert "${pic[@]}" -monochrome bmp3:"$tmp/1.bmp"
convert "${pic[@]}" -colors 16 -depth 4 bmp3:"$tmp/4.bmp"
convert "${pic[@]}" -colors 200 bmp3:"$tmp/8.bmp"
convert "${pic[@]}" -colors 16 -compress RLE bmp3:"$tmp/rle8.bmp"
convert "${pic[@]}" -define bmp:subtype=RGB565 bmp:"$tmp/565.bmp"
convert "${pic[@]}" -type TrueColor bmp3:"$tmp/24.bmp"
convert "${pic[@]}" -alpha set -define bmp:format=bmp4 bmp:"$tmp/32.bmp"
for f in 1 4 8 rle8 565 24 32; do tail -c +15 "$tmp/$f.bmp" > "$d/$f.dib"; done
convert -size 8x4 -seed 5 plasma:fractal -depth 8 uyvy:"$tmp/f.uyvy"
# This convert ends a yuv: write with status 1 though it writes the frame.
convert -size 8x4 -seed 5 plasma:fractal -sampling-factor 4:2:0 -depth 8 yuv:"$tmp/f.yuv" || true

/usr/bin/python3 - "$tmp" "$d" "$a" <<'PY'
import struct, sys
tmp, d, a = sys.argv[1:]

def header(w, h, bits, compression):
    return struct.pack('<IiiHHIIiiII', 40, w, h, 1, bits, compression, 0, 0, 0, 0, 0)

uyvy = open(f'{tmp}/f.uyvy', 'rb').read()
i420 = open(f'{tmp}/f.yuv', 'rb').read()
swap = bytes(uyvy[i ^ 1] for i in range(len(uyvy)))
for name, fourcc, frame, h in [('uyvy', b'UYVY', uyvy, 4), ('yuy2', b'YUY2', swap, -4),
                               ('cyuv', b'cyuv', uyvy, 4), ('i420', b'I420', i420, 4),
                               ('yv12', b'YV12', i420, -4)]:
    comp = struct.unpack('<I', fourcc)[0]
    open(f'{d}/{name}.frame', 'wb').write(header(8, h, 16, comp) + frame)

def named(rtype, name, data):
    return struct.pack('<ii', rtype, 12) + name.ljust(8, b'\0') + struct.pack('<i', len(data)) + data

def attributes(mtype, height=0):
    at = bytearray(164)
    struct.pack_into('<i', at, 0, mtype)
    struct.pack_into('<i', at, 48, height)
    return struct.pack('<ii', 5, 164) + bytes(at)

start = struct.pack('<ii', 0, 1) + named(2, b'OiGroup', b'[Untitled]\0') + named(2, b'OiIndex', b'1\0')
def tail(i):
    return named(6, b'OiGroup', b'[Untitled]\0') + named(6, b'OiIndex', str(i).encode() + b'\0')

line = attributes(4) + named(6, b'OiAnoDat', struct.pack('<ii', 3, 3) + struct.pack('<6i', 1, 2, 30, 40, 5, 6)) + tail(0)
text = attributes(7, -75) + named(6, b'OiAnText', struct.pack('<iiii', 0, 1000, 750, 4) + b'Ahoj\0') + tail(1)
ref = attributes(2) + named(6, b'OiFilNam', b'C:\\sken.tif\0') + named(6, b'OiAnoDat', bytes(56)) + tail(2)
form = attributes(12) + named(2, b'OiFuture', b'\1\2\3') + tail(3)
open(f'{a}/line-and-text.bin', 'wb').write(start + line + text)
open(f'{a}/reference-and-form.bin', 'wb').write(start + ref + form)
for f in ['4', '24', 'rle8']:
    dib = open(f'{d}/{f}.dib', 'rb').read()
    image = attributes(1) + named(6, b'OiAnoDat', bytes(56)) + named(6, b'OiDIB', dib) + tail(0)
    open(f'{a}/image-{f}.bin', 'wb').write(start + image + line)
# The 64-bit layout: 4 more bytes after each named block's size.
wide = struct.pack('<ii', 0, 2) + struct.pack('<ii', 5, 164) + attributes(3)[8:]
wide += struct.pack('<ii', 6, 12) + b'OiAnoDat' + struct.pack('<ii', 16, 0) + struct.pack('<4i', 1, 1, 7, 8)
open(f'{a}/integer-format-2.bin', 'wb').write(wide)
PY
