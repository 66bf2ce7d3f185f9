#!/usr/bin/env bash
# Makes the seed corpus of layers_stream: layers streams of versions 1, 3 and
# 6 whose pixels are BMP pictures from ImageMagick, JPEG pictures from cjpeg,
# and the raw serialisations of the raw_image seeds, plain and deflated.
# Run once; the seeds are committed.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
out=corpus/layers_stream
mkdir -p "$out"
convert -size 6x4 gradient:red-blue -type TrueColor "bmp3:$tmp/a.bmp"
convert -size 5x3 xc:gray -monochrome "bmp3:$tmp/b.bmp"
convert -size 8x8 gradient:white-black ppm:- | cjpeg > "$tmp/c.jpg"
/usr/bin/python3 - "$tmp" "$out" corpus/raw_image <<'PY'
import struct, sys, zlib
tmp, out, raw = sys.argv[1:4]

def header(version, n, name, user, pos):
    h = struct.pack('<BBiiiBBB', 1, 1, 200, 2, -1, 0, 0, 0) + struct.pack('<if', 0, 2.0) + b'\0'
    if version >= 3:
        h += b'\1'
    h += struct.pack('<Bii', 0, 0, 0)
    if version >= 3:
        h += struct.pack('<BBi', 0, 0, len(name)) + name + struct.pack('<i', len(user)) + user + b'\0'
    if version >= 4:
        h += b'\1'
    if version >= 6:
        h += b'\0'
    return h + struct.pack('<q', pos)

def stream(version, codec, payloads):
    names = [b'vrstva %d' % i for i in range(len(payloads))]
    sizes = [len(header(version, i, names[i], b'ud', 0)) for i in range(len(payloads))]
    pos = 25 + sum(sizes)
    heads, data = b'', b''
    for i, p in enumerate(payloads):
        heads += header(version, i, names[i], b'ud', pos + len(data))
        data += p
    return b'IELAYERSTREAM' + struct.pack('<iii', version, codec, len(payloads)) + heads + data

def read(path):
    return open(path, 'rb').read()

bmps = [read(f'{tmp}/a.bmp'), read(f'{tmp}/b.bmp')]
raws = [read(f'{raw}/seed-24-adjusted-alpha.raw'), read(f'{raw}/seed-1g.raw'), read(f'{raw}/seed-8g.raw')]
counted = lambda b: struct.pack('<i', len(b)) + b
seeds = {
    'v6-bmp.lyr': stream(6, 5, bmps),
    'v1-bmp.lyr': stream(1, 5, bmps[:1]),
    'v3-jpeg.lyr': stream(3, 3, [read(f'{tmp}/c.jpg')]),
    'v6-raw.lyr': stream(6, -2, [counted(r) for r in raws]),
    'v4-deflated-raw.lyr': stream(4, -1, [counted(zlib.compress(r)) for r in raws[:2]]),
}
for name, b in seeds.items():
    open(f'{out}/seed-{name}', 'wb').write(b)
PY
