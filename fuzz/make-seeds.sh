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
