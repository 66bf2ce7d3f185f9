#!/usr/bin/env bash
# The fuzz seeds of this codec's reader targets, made with Debian tools. Run by
# fuzz/make-reader-seeds.sh, with corpus (the corpora's folder) and tmp (a
# scratch folder of this script's own) set; it replaces the seed-* files.
set -euo pipefail

# JPEG 2000: both forms as opj_compress writes them: lossless and lossy, two
# layers, every progression order, tiles, precincts with SOP and EPH markers,
# code-block styles, an image offset, whole-image and chroma-only subsampling,
# signed 12-bit, 1-bit and 16-bit grey, opacity, two components under an
# enumeration the library does not name, a JP2 palette file built around a
# grey code stream, and one whose colour is an ICC profile, with resolution
# boxes.
out=$corpus/jp2_reader
mkdir -p "$out"
rm -f "$out"/seed-*
convert -size 24x16 -seed 5 plasma:fractal -depth 8 "$tmp/j.ppm"
convert "$tmp/j.ppm" -colorspace Gray -depth 8 "$tmp/j.pgm"
convert "$tmp/j.ppm" -colorspace Gray -depth 16 "$tmp/j16.pgm"
convert "$tmp/j.ppm" -alpha set -channel A -fx 'i/w' +channel "PNG32:$tmp/j.png"
python3 - "$tmp" <<'PY'
import sys
tmp = sys.argv[1]
open(f'{tmp}/yuv.raw', 'wb').write(bytes((i * 7) & 255 for i in range(24 * 16 + 2 * 12 * 8)))
open(f'{tmp}/s12.raw', 'wb').write(b''.join(((i * 37) % 4096 - 2048).to_bytes(2, 'big', signed=True) for i in range(24 * 16)))
open(f'{tmp}/u1.raw', 'wb').write(bytes((i // 5 + i // 24) & 1 for i in range(24 * 16)))
open(f'{tmp}/ga.raw', 'wb').write(bytes((i * 5) & 255 for i in range(2 * 24 * 16)))
PY
opj() { opj_compress "$@" >/dev/null; }
opj -i "$tmp/j.ppm" -o "$out/seed-lossless.jp2" -n 3
opj -i "$tmp/j.ppm" -o "$out/seed-layers-rlcp.j2k" -n 3 -r 40,10 -p RLCP
opj -i "$tmp/j.ppm" -o "$out/seed-tiles-rpcl.jp2" -n 2 -t 8,8 -p RPCL
opj -i "$tmp/j.ppm" -o "$out/seed-precincts-sop-eph-pcrl.j2k" -n 3 -c '[8,8],[8,8],[8,8]' -SOP -EPH -p PCRL
opj -i "$tmp/j.ppm" -o "$out/seed-codeblock-styles-cprl.jp2" -n 3 -b 8,8 -M 63 -p CPRL
opj -i "$tmp/j.ppm" -o "$out/seed-irreversible.j2k" -n 3 -I -r 10
opj -i "$tmp/j.ppm" -o "$out/seed-offset.j2k" -n 3 -d 3,5
opj -i "$tmp/j.ppm" -o "$out/seed-subsampled.jp2" -n 2 -s 2,2
opj -i "$tmp/yuv.raw" -o "$out/seed-ycc420.jp2" -n 2 -F 24,16,3,8,u@1x1:2x2:2x2
opj -i "$tmp/s12.raw" -o "$out/seed-signed12.j2k" -n 3 -F 24,16,1,12,s
opj -i "$tmp/u1.raw" -o "$out/seed-bilevel.jp2" -n 3 -F 24,16,1,1,u
opj -i "$tmp/j16.pgm" -o "$out/seed-grey16.jp2" -n 3
opj -i "$tmp/j.png" -o "$out/seed-opacity.jp2" -n 3
opj -i "$tmp/j.pgm" -o "$out/seed-grey.j2k" -n 3
opj -i "$tmp/ga.raw" -o "$out/seed-two-components.jp2" -n 3 -F 24,16,2,8,u
python3 - "$out" <<'PY'
import struct, sys
out = sys.argv[1]
def box(kind, content): return struct.pack('>I', 8 + len(content)) + kind + content
code = open(f'{out}/seed-grey.j2k', 'rb').read()
ihdr = struct.pack('>IIHBBBB', 16, 24, 1, 7, 7, 0, 0)
colr = bytes((1, 0, 0)) + struct.pack('>I', 16)
pclr = struct.pack('>HB', 256, 3) + bytes((7, 7, 7)) + bytes(v for i in range(256) for v in (i, 255 - i, i * 3 & 255))
cmap = b''.join(struct.pack('>HBB', 0, 1, c) for c in range(3))
header = box(b'ihdr', ihdr) + box(b'colr', colr) + box(b'pclr', pclr) + box(b'cmap', cmap)
jp2 = box(b'jP  ', bytes((13, 10, 135, 10))) + box(b'ftyp', b'jp2 \0\0\0\0jp2 ') + box(b'jp2h', header) + box(b'jp2c', code)
open(f'{out}/seed-palette.jp2', 'wb').write(jp2)
icc = open('/usr/share/color/icc/Gray.icc', 'rb').read()
res = box(b'resc', struct.pack('>HHHHbb', 7874, 1, 59055, 10, 0, 0)) + box(b'resd', struct.pack('>HHHHbb', 37795, 1, 28346, 1, -1, -1))
header = box(b'ihdr', ihdr) + box(b'colr', bytes((2, 0, 0)) + icc) + box(b'res ', res)
jp2 = box(b'jP  ', bytes((13, 10, 135, 10))) + box(b'ftyp', b'jp2 \0\0\0\0jp2 ') + box(b'jp2h', header) + box(b'jp2c', code)
open(f'{out}/seed-icc-resolution.jp2', 'wb').write(jp2)
PY
ls -l "$out"
