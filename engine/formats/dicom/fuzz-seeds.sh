#!/usr/bin/env bash
# The fuzz seeds of this codec's reader targets, made with Debian tools. Run by
# fuzz/make-reader-seeds.sh, with corpus (the corpora's folder) and tmp (a
# scratch folder of this script's own) set; it replaces the seed-* files.
set -euo pipefail

# DICOM: small data sets made by dcmtk from raw samples of 8, 12 and 16 bits
# and from colour BMP and JPEG files: uncompressed (explicit, big-endian,
# implicit without preamble, deflated), RLE, lossless JPEG of several
# predictors and baseline JPEG, three frames with and without an offset table,
# and a JPEG 2000 frame of opj_compress wrapped by hand. The lossless JPEG
# decoder's own target takes the frames of the lossless files.
out=$corpus/dcm_reader
mkdir -p "$out"
rm -f "$out"/seed-*.dcm
convert -size 9x5 xc: -sparse-color bilinear '0,0 red 8,0 yellow 0,4 blue 8,4 white' -depth 8 "$tmp/d.ppm"
convert "$tmp/d.ppm" bmp3:"$tmp/d.bmp"
cjpeg -quality 80 "$tmp/d.ppm" >"$tmp/d.jpg"
img2dcm -i BMP "$tmp/d.bmp" "$out/seed-rgb.dcm"
img2dcm "$tmp/d.jpg" "$out/seed-rgb-baseline.dcm"
dcmcrle "$out/seed-rgb.dcm" "$out/seed-rgb-rle.dcm"
dcmcjpeg +e1 "$out/seed-rgb.dcm" "$out/seed-rgb-lossless.dcm"
# Colour as RGB in a JPEG (an Adobe marker), as YCbCr uncompressed (full, and
# 4:2:2 of two bytes a pixel) and deflated, and as a palette of dcmquant.
dcmcjpeg +eb +cr "$out/seed-rgb.dcm" "$out/seed-rgb-baseline-rgb.dcm"
dcmcjpeg +eb +s4 "$out/seed-rgb.dcm" "$tmp/ybr.dcm" && dcmdjpeg +cn "$tmp/ybr.dcm" "$out/seed-ybr-full.dcm"
head -c 90 "$tmp/d.ppm" >"$tmp/ybr422.raw"
cp "$out/seed-ybr-full.dcm" "$out/seed-ybr-422.dcm"
dcmodify -nb -m '(0028,0004)=YBR_FULL_422' -mf "(7fe0,0010)=$tmp/ybr422.raw" "$out/seed-ybr-422.dcm"
dcmconv +td "$out/seed-rgb.dcm" "$out/seed-rgb-deflated.dcm"
dcmquant "$out/seed-rgb.dcm" "$out/seed-palette.dcm"
/usr/bin/python3 - "$tmp" <<'PY'
import struct, sys
tmp = sys.argv[1]
w, h = 9, 5
for bits, frames in ((8, 1), (12, 1), (16, 1), (12, 3)):
    vals = [((x * 37 + y * 11 + f * 5) * 97) % (1 << bits) for f in range(frames) for y in range(h) for x in range(w)]
    fmt = '<%dB' % len(vals) if bits == 8 else '<%dH' % len(vals)
    data = struct.pack(fmt, *vals)
    open(f'{tmp}/g{bits}-{frames}.raw', 'wb').write(data + b'\0' * (len(data) % 2))
PY
convert -size 9x5 xc:gray bmp3:"$tmp/g.bmp"
grey() {  # name bits-allocated bits-stored frames
  img2dcm -i BMP "$tmp/g.bmp" "$2"
  dcmodify -nb -m '(0028,0002)=1' -m '(0028,0004)=MONOCHROME2' -e '(0028,0006)' -m "(0028,0100)=$3" \
    -m "(0028,0101)=$4" -m "(0028,0102)=$(($4 - 1))" -m '(0028,0103)=0' -i "(0028,0008)=$5" \
    -mf "(7fe0,0010)=$1" "$2"
}
grey "$tmp/g8-1.raw" "$out/seed-g8.dcm" 8 8 1
grey "$tmp/g12-1.raw" "$out/seed-g12.dcm" 16 12 1
grey "$tmp/g16-1.raw" "$out/seed-g16.dcm" 16 16 1
grey "$tmp/g12-3.raw" "$out/seed-g12-3frames.dcm" 16 12 3
dcmconv +tb "$out/seed-g12.dcm" "$out/seed-g12-bigendian.dcm"
dcmconv -F +ti "$out/seed-g12.dcm" "$out/seed-g12-implicit-bare.dcm"
dcmconv +td "$out/seed-g12.dcm" "$out/seed-g12-deflated.dcm"
dcmcrle "$out/seed-g16.dcm" "$out/seed-g16-rle.dcm"
dcmcrle "$out/seed-g8.dcm" "$out/seed-g8-rle.dcm"
for sv in 1 4 7; do dcmcjpeg +el +sv $sv "$out/seed-g12.dcm" "$out/seed-g12-lossless-sv$sv.dcm"; done
dcmcjpeg +e1 "$out/seed-g8.dcm" "$out/seed-g8-lossless.dcm"
dcmcjpeg +e1 "$out/seed-g16.dcm" "$out/seed-g16-lossless.dcm"
dcmcjpeg +e1 +ot "$out/seed-g12-3frames.dcm" "$out/seed-g12-3frames-table.dcm"
dcmcjpeg +e1 -ot "$out/seed-g12-3frames.dcm" "$out/seed-g12-3frames-notable.dcm"
/usr/bin/python3 - "$tmp" <<'PY'
import sys
tmp = sys.argv[1]
vals = [((x * 37 + y * 11) * 97) % 4096 for y in range(5) for x in range(9)]
open(f'{tmp}/ct.pgm', 'wb').write(b'P5\n9 5\n4095\n' + b''.join(v.to_bytes(2, 'big') for v in vals))
PY
opj_compress -i "$tmp/ct.pgm" -o "$tmp/ct.j2k" -n 2 >/dev/null
/usr/bin/python3 - "$tmp/ct.j2k" "$out/seed-g12-j2k.dcm" <<'PY'
import struct, sys
code = open(sys.argv[1], 'rb').read()
code += b'\0' * (len(code) % 2)
def el(g, e, vr, v):
    if len(v) % 2: v += b'\0' if vr in (b'UI', b'OB') else b' '
    if vr in (b'OB', b'OW', b'SQ', b'UN'):
        return struct.pack('<HH2sHI', g, e, vr, 0, len(v)) + v
    return struct.pack('<HH2sH', g, e, vr, len(v)) + v
meta = el(2, 1, b'OB', b'\0\1') + el(2, 2, b'UI', b'1.2.840.10008.5.1.4.1.1.7') + el(2, 3, b'UI', b'1.2.3') \
    + el(2, 0x10, b'UI', b'1.2.840.10008.1.2.4.90')
us = lambda e, v: el(0x28, e, b'US', struct.pack('<H', v))
body = us(2, 1) + el(0x28, 4, b'CS', b'MONOCHROME2') + us(0x10, 5) + us(0x11, 9) + us(0x100, 16) + us(0x101, 12) \
    + us(0x102, 11) + us(0x103, 0)
pixels = struct.pack('<HH2sHI', 0x7FE0, 0x10, b'OB', 0, 0xFFFFFFFF) + struct.pack('<HHI', 0xFFFE, 0xE000, 4) \
    + struct.pack('<I', 0) + struct.pack('<HHI', 0xFFFE, 0xE000, len(code)) + code \
    + struct.pack('<HHI', 0xFFFE, 0xE0DD, 0)
out = b'\0' * 128 + b'DICM' + el(2, 0, b'UL', struct.pack('<I', len(meta))) + meta + body + pixels
open(sys.argv[2], 'wb').write(out)
PY
ls -l "$out"

out=$corpus/lossless_jpeg
mkdir -p "$out"
rm -f "$out"/seed-*.ljpg
for f in "$corpus"/dcm_reader/seed-*lossless*.dcm; do
  /usr/bin/python3 - "$f" "$out/$(basename "${f%.dcm}").ljpg" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
start = data.find(b'\xff\xd8\xff')
end = data.find(b'\xff\xd9', start)
open(sys.argv[2], 'wb').write(data[start:end + 2])
PY
done
ls -l "$out"
