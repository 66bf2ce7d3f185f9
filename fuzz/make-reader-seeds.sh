#!/usr/bin/env bash
# Makes the seed corpora of the reader targets with Debian tools: every codec
# folder's fuzz-seeds.sh (engine/formats/<codec>/) makes the seeds of its own
# targets, and the sections below those of the targets no codec owns. Run from
# anywhere; it replaces the seed-* files (the regress-* inputs found by fuzzing
# stay).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
corpus=$here/corpus
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for seeds in "$here"/../engine/formats/*/fuzz-seeds.sh; do
  mkdir "$tmp/codec"
  corpus=$corpus tmp=$tmp/codec bash "$seeds"
  rm -rf "$tmp/codec"
done

# Raw image form: the pixels of small pictures from ImageMagick in every pixel
# format, wrapped in the form's header (the layout of core/ieraw.cpp): palette,
# display fields, 32-bit aligned rows and, for two of them, an alpha channel.
out=$corpus/raw_image
mkdir -p "$out"
rm -f "$out"/seed-*.raw
convert -size 5x3 -seed 2 plasma:fractal -depth 8 "$tmp/r.ppm"
convert "$tmp/r.ppm" -depth 8 "rgb:$tmp/r.rgb"
convert "$tmp/r.ppm" -depth 16 -endian LSB "rgb:$tmp/r.rgb16"
convert "$tmp/r.ppm" -colorspace gray -depth 8 "gray:$tmp/r.grey"
convert "$tmp/r.ppm" -colorspace gray -depth 16 -endian LSB "gray:$tmp/r.grey16"
convert "$tmp/r.ppm" -colorspace gray -depth 1 "mono:$tmp/r.mono"
convert "$tmp/r.ppm" -colorspace CMYK -depth 8 "cmyk:$tmp/r.cmyk"
convert "$tmp/r.ppm" -colorspace Lab -depth 8 "rgb:$tmp/r.lab"
convert "$tmp/r.ppm" -colors 6 -depth 8 "$tmp/r6.ppm"
convert "$tmp/r6.ppm" -unique-colors -depth 8 "rgb:$tmp/r6.map"
convert "$tmp/r6.ppm" -remap "$tmp/r6.ppm" -depth 8 "rgb:$tmp/r6.rgb"
convert "$tmp/r.ppm" -alpha set -channel A -fx 'i/w' +channel -depth 8 "rgba:$tmp/r.rgba"
python3 - "$tmp" "$out" <<'PY'
import struct, sys
tmp, out = sys.argv[1], sys.argv[2]
W, H = 5, 3
def read(name): return open(f'{tmp}/{name}', 'rb').read()
def rows(data, bpp, width=W, height=H, align=32):
    stride = (width * bpp + 7) // 8
    padded = (width * bpp + align - 1) // align * align // 8
    return b''.join(data[y * stride:(y + 1) * stride].ljust(padded, b'\0') for y in range(height))
def raw(fmt, bpp, pixels, palette=b'', alpha=None, grey=(0.0, 0.0), offsets=(0, 0, 0, 0), adjust=0, contrast=0):
    n = len(palette) // 3
    head = b'TIEBITMAPRAW' + struct.pack('<ii', 0, n) + palette
    head += struct.pack('<iiBBi', W, H, fmt, 0, 256) + struct.pack('<dd', *grey)
    head += struct.pack('<iiii', *offsets) + struct.pack('<Bii', adjust, contrast, 32)
    body = rows(pixels, bpp) + (b'\1' + rows(alpha, 8) + b'\0' if alpha else b'\0')
    return head + body
def bgr(rgb, step=3): return b''.join(bytes((rgb[i + 2], rgb[i + 1], rgb[i])) + rgb[i + 3:i + step] for i in range(0, len(rgb), step))
rgb, rgba = read('r.rgb'), read('r.rgba')
mono = bytes(b ^ 0xFF for b in read('r.mono'))  # 1 is white in ie1g
# The palette entries in B, G, R order and the pixels as indexes into it.
colours = read('r6.map'); table = [colours[i:i + 3] for i in range(0, len(colours), 3)]
mapped = read('r6.rgb'); indexes = bytes(table.index(mapped[i:i + 3]) for i in range(0, len(mapped), 3))
floats = b''.join(struct.pack('<f', g / 255) for g in read('r.grey'))
lab = bytes(b if i % 3 == 0 else b ^ 0x80 for i, b in enumerate(read('r.lab')))  # a, b signed
seeds = {
    'seed-1g.raw': raw(1, 1, mono),
    'seed-8p.raw': raw(2, 8, indexes, palette=b''.join(bytes(reversed(c)) for c in table)),
    'seed-8g.raw': raw(3, 8, read('r.grey')),
    'seed-grey16-range.raw': raw(4, 16, read('r.grey16'), grey=(1000.0, 50000.0)),
    'seed-24.raw': raw(5, 24, bgr(rgb)),
    'seed-24-adjusted-alpha.raw': raw(5, 24, bgr(rgb), alpha=rgba[3::4], offsets=(10, -5, 3, 0), adjust=1, contrast=20),
    'seed-32f.raw': raw(6, 32, floats, grey=(0.25, 0.75)),
    'seed-cmyk.raw': raw(7, 32, bytes(255 - b for b in read('r.cmyk'))),
    'seed-48.raw': raw(8, 48, read('r.rgb16'), contrast=-30),
    'seed-lab.raw': raw(9, 24, lab),
    'seed-rgba32.raw': raw(10, 32, bgr(rgba, 4), alpha=rgba[3::4]),
}
for name, data in seeds.items():
    open(f'{out}/{name}', 'wb').write(data)
PY
ls -l "$out"

# Content detection: one small file of each signature the detection knows
# (and the JPEG and both PCX stream headers in front of their images), plus a
# JPEG behind a lead.
out=$corpus/detect_stream
mkdir -p "$out"
rm -f "$out"/seed-*
convert -size 6x4 -seed 3 plasma:fractal -depth 8 "$tmp/d.ppm"
convert "$tmp/d.ppm" "bmp3:$out/seed-image.bmp"
cjpeg -quality 40 "$tmp/d.ppm" >"$out/seed-image.jpg"
convert "$tmp/d.ppm" -colors 4 "$out/seed-image.gif"
convert "$tmp/d.ppm" -colors 4 "$out/seed-image.pcx"
convert "$tmp/d.ppm" -compress none "$tmp/d.tif"
tiffcp -c none "$tmp/d.tif" "$out/seed-image.tif"
opj_compress -i "$tmp/d.ppm" -o "$out/seed-image.jp2" -n 2 >/dev/null
opj_compress -i "$tmp/d.ppm" -o "$out/seed-image.j2k" -n 2 >/dev/null
convert "$tmp/d.ppm" -compress RLE "$out/seed-image.tga"
convert "$out/seed-image.pcx" "$out/seed-image.dcx"
python3 - "$out" <<'PY'
import struct, sys
out = sys.argv[1]
jpg = open(f'{out}/seed-image.jpg', 'rb').read()
open(f'{out}/seed-jfif-stream-header.bin', 'wb').write(b'JFIF\0\0\0\0' + struct.pack('<i', len(jpg)) + jpg)
open(f'{out}/seed-jpeg-behind-lead.bin', 'wb').write(b'\0' * 40 + jpg)
open(f'{out}/seed-avi-header.bin', 'wb').write(b'RIFF' + struct.pack('<I', 4) + b'AVI ')
pcx = open(f'{out}/seed-image.pcx', 'rb').read()
open(f'{out}/seed-pcx2-stream-header.bin', 'wb').write(b'PCX2\0\0\0\0' + struct.pack('<i', len(pcx)) + pcx)
open(f'{out}/seed-pcx-old-stream-header.bin', 'wb').write(b'PCX\0' + pcx)
PY
ls -l "$out"
