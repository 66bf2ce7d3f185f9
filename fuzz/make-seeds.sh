#!/usr/bin/env bash
# Makes the seed corpora of the metadata targets with Debian tools (ImageMagick,
# libtiff-tools, cjpeg, exiftool). Run once; the seeds are committed. Inputs
# found by fuzzing are committed next to them under names that say what they show.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
tags=(-Make=Maker -Model=Cam -Artist=A -Orientation#=6 -XResolution=72 -ResolutionUnit=cm
      -DateTimeOriginal='2021:03:04 05:06:07' -ExposureTime=1/125 -FNumber=2.8 -ISO=400 -EXIF:Flash#=16
      -UserComment=comment -XPTitle=title -GPSLatitude=49.5 -GPSLatitudeRef=N -GPSAltitude=312.5
      -IPTC:Keywords=kw -IPTC:Caption-Abstract=caption -XMP:Title=xmp)

t=corpus/tiff_directory
convert -size 3x2 gradient:red-blue -depth 8 -compress none "$tmp/a.tif"
tiffcp -c none -L "$tmp/a.tif" "$t/rgb-le.tif"
tiffcp -c none -B "$tmp/a.tif" "$tmp/a.tif" "$t/two-pages-be.tif"
convert -size 8x2 xc:white -monochrome -compress Group4 "$t/bilevel-g4.tif"
convert -size 2x2 xc:red -type Palette -compress none "$t/palette.tif"
cp "$t/rgb-le.tif" "$t/exif-le.tif"
exiftool -q -overwrite_original "${tags[@]}" "$t/exif-le.tif"
tiffcp -B "$t/exif-le.tif" "$t/exif-be.tif" 2>/dev/null || true

h=corpus/tiff_handler
mkdir -p "$h"
cp "$t"/*.tif "$h/"
convert rose: "$tmp/rose.tif"
tiffcp -t -w 16 -l 16 -c zip "$tmp/rose.tif" "$h/tiles-zip.tif"
convert -size 9x7 gradient:red-blue -compress jpeg "$h/jpeg.tif"
convert -size 9x7 xc:red xc:green xc:blue -compress lzw "$h/three-pages.tif"

e=corpus/exif_block
convert -size 4x4 xc:gray ppm:- | cjpeg > "$tmp/a.jpg"
for order in II MM; do
  cp "$tmp/a.jpg" "$tmp/$order.jpg"
  exiftool -q -overwrite_original -ExifByteOrder=$order "${tags[@]}" "$tmp/$order.jpg"
  # The APP1 payload after its "Exif" header, the APP13 and the XMP APP1 payloads.
  python3 - "$tmp/$order.jpg" "$e" "$order" <<'PY'
import struct, sys
f = open(sys.argv[1], 'rb').read()
out, order = sys.argv[2], sys.argv[3]
i = 2
while i + 4 <= len(f) and f[i] == 0xFF and f[i + 1] != 0xDA:
    n = struct.unpack('>H', f[i + 2:i + 4])[0]
    p = f[i + 4:i + 2 + n]
    if f[i + 1] == 0xE1 and p.startswith(b'Exif\0\0'):
        open(f'{out}/exif-{order.lower()}.bin', 'wb').write(p[6:])
    elif f[i + 1] == 0xE1:
        open(f'{out}/xmp.bin', 'wb').write(p)
    elif f[i + 1] == 0xED:
        open(f'{out}/iptc-photoshop.bin', 'wb').write(p)
    i += 2 + n
PY
done

# IPTC: the APP13 payload that exiftool writes (wrapped in its Photoshop
# resource) and the same datasets bare, as a TIFF tag holds them.
i=corpus/iptc_block
mkdir -p "$i"
cp "$e/iptc-photoshop.bin" "$i/iptc-photoshop.bin"
cp "$tmp/a.jpg" "$tmp/iptc.jpg"
exiftool -q -overwrite_original -IPTC:Keywords=one -IPTC:Keywords=two -IPTC:By-line=A -IPTC:City=Brno \
  -IPTC:Caption-Abstract="$(printf 'line %s ' $(seq 1 40))" -IPTC:CodedCharacterSet=UTF8 "$tmp/iptc.jpg"
python3 - "$tmp/iptc.jpg" "$i" <<'PY'
import struct, sys
f = open(sys.argv[1], 'rb').read()
i = 2
while i + 4 <= len(f) and f[i] == 0xFF and f[i + 1] != 0xDA:
    n = struct.unpack('>H', f[i + 2:i + 4])[0]
    if f[i + 1] == 0xED:
        p = f[i + 4:i + 2 + n]
        open(f'{sys.argv[2]}/iptc-photoshop-utf8.bin', 'wb').write(p)
        k = p.index(b'8BIM\x04\x04')
        name = (p[k + 6] + 2) & ~1
        size = struct.unpack('>I', p[k + 6 + name:k + 10 + name])[0]
        open(f'{sys.argv[2]}/iptc-bare.bin', 'wb').write(p[k + 10 + name:k + 10 + name + size])
    i += 2 + n
PY

# Maker notes: no Debian tool writes one from nothing, so a script lays out
# the kinds the device table knows (maker signature, header, byte order,
# offset base) around one directory of an inline short, an out-of-line text
# and a rational. The first byte is the harness's option byte (bit 0: the
# outer file little-endian; bits 1-6: the note's offset in the outer stream).
m=corpus/maker_note
mkdir -p "$m"
python3 - "$m" <<'PY'
import struct, sys
out = sys.argv[1]
def note(sig, le, header=b'', base_note_start=None, lead=0, fuji=False):
    o = '<' if le else '>'
    start = len(sig) + len(header) + (4 if fuji else 0)
    entries = 3
    values = start + 2 + 12 * entries + 4
    text = b'firmware 1.0\0'
    # Offsets count from the outer stream (the note lies `lead` bytes into it),
    # from the note's own TIFF header, or from the note's start.
    if base_note_start == 'header':
        origin = -len(sig)
    elif base_note_start == 'note':
        origin = 0
    else:
        origin = lead
    d = struct.pack(o + 'H', entries)
    d += struct.pack(o + 'HHI', 1, 3, 1) + struct.pack(o + 'HH', 7, 0)
    d += struct.pack(o + 'HHII', 2, 2, len(text), values + origin)
    d += struct.pack(o + 'HHII', 3, 5, 1, values + len(text) + 1 + origin)
    d += b'\0\0\0\0'
    body = sig + header + (struct.pack('<I', 12) if fuji else b'') + d + text + b'\0' + struct.pack(o + 'II', 10, 3)
    option = (1 if le else 0) | (lead << 1)
    return bytes([option]) + body
notes = {
    'plain-ii.bin': note(b'', True, lead=20),
    'plain-mm.bin': note(b'', False, lead=0),
    'sony.bin': note(b'SONY DSC \0\0\0', True, lead=8),
    'nikon3.bin': note(b'Nikon\0\x02\x10\0\0', False, header=b'MM\0\x2a\0\0\0\x08', base_note_start='header'),
    'nikon1.bin': note(b'Nikon\0\x01\0', True, lead=4),
    'casio-qvc.bin': note(b'QVC\0\0\0', False, lead=2),
    'epson.bin': note(b'EPSON\0\x01\0', True, lead=6),
    'panasonic.bin': note(b'Panasonic\0\0\0', True, lead=0),
    'fujifilm.bin': note(b'FUJIFILM', True, base_note_start='note', fuji=True),
}
for name, data in notes.items():
    open(f'{out}/{name}', 'wb').write(data)
PY

# ICC profiles: the small ones Debian ships (RGB, grey, log curves), a CMYK
# printer profile that ArgyllCMS computes at low quality from FOGRA39L data,
# and a device link that LittleCMS's linkicc builds.
c=corpus/icc_profile
mkdir -p "$c"
for p in sRGB.icc compatibleWithAdobeRGB1998.icc Gray.icc LStar-RGB.icc CineLogCurve.icc; do
  cp "/usr/share/color/icc/$p" "$c/$p"
done
cp /usr/share/color/argyll/ref/ClayRGB1998.icm "$c/"
cp "$(dpkg -L icc-profiles-free | grep '/FOGRA39L\.ti3$')" "$tmp/FOGRA39L.ti3"
(cd "$tmp" && colprof -ql -nc -ni -no -b n -kz -S /usr/share/color/argyll/ref/sRGB.icm FOGRA39L >/dev/null)
cp "$tmp/FOGRA39L.icc" "$c/cmyk-fogra39-low.icc"
linkicc -c 0 -o "$c/gray-to-srgb-link.icc" '*Gray22' '*sRGB' >/dev/null 2>&1

# JPEG marker preparation: the heads of JPEG files with every metadata marker
# the writer rebuilds (EXIF, XMP, IPTC beside a resolution resource in APP13,
# ICC chunks, comments).
j=corpus/jpeg_markers
mkdir -p "$j"
cp "$tmp/II.jpg" "$j/exif-iptc-xmp.jpg"
cp "$tmp/iptc.jpg" "$j/iptc.jpg"
cp "$tmp/a.jpg" "$j/resolution.jpg"
exiftool -q -overwrite_original -Photoshop:XResolution=300 -Photoshop:YResolution=300 -IPTC:Keywords=k \
  "$j/resolution.jpg"
convert -size 4x4 xc:gray -profile /usr/share/color/icc/sRGB.icc "$j/icc.jpg"
wrjpgcom -comment note "$tmp/a.jpg" >"$j/comment.jpg"

# zlib streams as Python's zlib (the library itself) writes them: stored,
# fastest, best, with a preset dictionary, and empty.
z=corpus/zlib_stream
mkdir -p "$z"
python3 - "$z" <<'PY'
import sys, zlib
out = sys.argv[1]
text = b''.join(b'row %d of the picture, ' % i for i in range(40))
open(f'{out}/stored.z', 'wb').write(zlib.compress(text[:100], 0))
open(f'{out}/fastest.z', 'wb').write(zlib.compress(text, 1))
open(f'{out}/best.z', 'wb').write(zlib.compress(bytes(3000) + text, 9))
open(f'{out}/empty.z', 'wb').write(zlib.compress(b''))
c = zlib.compressobj(9, zdict=b'picture row')
open(f'{out}/dictionary.z', 'wb').write(c.compress(text[:200]) + c.flush())
PY
# TIFF LZW and CCITT strips as tiffcp writes them, each behind the harness's
# head bytes: for LZW the row length and the fill order (bit 15), for CCITT the
# width, then the coding (0 compression 2, 1 Group 3 1-D, 2 Group 3 2-D,
# 3 Group 4) and the fill order (bit 2). Compression 2 comes from PIL, which
# writes it through libtiff (tiffcp does not).
l=corpus/tiff_lzw
f=corpus/tiff_ccitt
mkdir -p "$l" "$f"
convert -size 24x6 -seed 2 plasma:fractal -depth 8 "$tmp/rgb.ppm"
convert -size 40x5 gradient:black-white -depth 8 "$tmp/grey.pgm"
pbmtext -builtin fixed 'Vidimka 42' >"$tmp/text.pbm"
pnmtotiff -quiet "$tmp/rgb.ppm" >"$tmp/rgb.tif"
pnmtotiff -quiet "$tmp/grey.pgm" >"$tmp/grey.tif"
pnmtotiff -quiet -miniswhite "$tmp/text.pbm" >"$tmp/text.tif"
tiffcp -c lzw "$tmp/rgb.tif" "$tmp/lzw-rgb.tif"
tiffcp -c lzw:2 "$tmp/rgb.tif" "$tmp/lzw-rgb-predictor.tif"
tiffcp -c lzw -f lsb2msb "$tmp/grey.tif" "$tmp/lzw-grey-lsb2msb.tif"
tiffcp -c g3:1d "$tmp/text.tif" "$tmp/g3-1d.tif"
tiffcp -c g3:1d:fill "$tmp/text.tif" "$tmp/g3-1d-fill.tif"
tiffcp -c g3:2d "$tmp/text.tif" "$tmp/g3-2d.tif"
tiffcp -c g3:2d -f lsb2msb "$tmp/text.tif" "$tmp/g3-2d-lsb2msb.tif"
tiffcp -c g4 "$tmp/text.tif" "$tmp/g4.tif"
/usr/bin/python3 -c "from PIL import Image; Image.open('$tmp/text.pbm').convert('1').save('$tmp/mh.tif', compression='tiff_ccitt')"
/usr/bin/python3 - "$tmp" "$l" "$f" <<'PY'
import struct, sys
from PIL import Image
tmp, lzw, ccitt = sys.argv[1:4]
def strip(path):
    im = Image.open(f'{tmp}/{path}')
    t = im.tag_v2
    data = open(f'{tmp}/{path}', 'rb').read()
    o, n = t[273][0], t[279][0]
    return im, t, data[o:o + n]
for name in ['lzw-rgb', 'lzw-rgb-predictor', 'lzw-grey-lsb2msb']:
    im, t, s = strip(name + '.tif')
    head = im.size[0] * len(im.getbands()) - 1 | (0x8000 if t.get(266, 1) == 2 else 0)
    open(f'{lzw}/{name}.bin', 'wb').write(struct.pack('<H', head) + s)
for name, coding in [('mh', 0), ('g3-1d', 1), ('g3-1d-fill', 1), ('g3-2d', 2), ('g3-2d-lsb2msb', 2), ('g4', 3)]:
    im, t, s = strip(name + '.tif')
    order = 4 if t.get(266, 1) == 2 else 0
    open(f'{ccitt}/{name}.bin', 'wb').write(struct.pack('<HB', im.size[0] - 1, coding | order) + s)
PY
ls -l "$i" "$m" "$c" "$j" "$z" "$l" "$f"
