#!/usr/bin/env bash
# Makes the seed corpora of the reader targets with Debian tools. BMP: small
# files of every header kind, bit depth and compression that ImageMagick and
# netpbm write; the other readers' sections say what they make. Run from
# anywhere; it replaces the seed-* files (the regress-* inputs found by fuzzing
# stay).
set -euo pipefail
corpus=$(cd "$(dirname "$0")" && pwd)/corpus
out=$corpus/bmp_reader
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
rm -f "$out"/seed-*.bmp

convert -size 9x5 xc: -sparse-color bilinear '0,0 red 8,0 yellow 0,4 blue 8,4 white' -depth 8 "$tmp/rgb.ppm"
convert "$tmp/rgb.ppm" -colors 12 -depth 8 "$tmp/c12.ppm"
convert "$tmp/rgb.ppm" -monochrome -depth 8 "$tmp/bw.ppm"
# Long runs for the run-length coder.
convert -size 33x6 xc:navy -fill orange -draw 'rectangle 3,1 28,4' -colors 4 -depth 8 "$tmp/runs.ppm"

convert "$tmp/rgb.ppm" "bmp3:$out/seed-v3-24.bmp"
convert "$tmp/rgb.ppm" "bmp2:$out/seed-core-24.bmp"
convert "$tmp/rgb.ppm" "bmp:$out/seed-v5-24.bmp"
convert "$tmp/rgb.ppm" -alpha set -channel A -fx 'i/w' +channel "bmp:$out/seed-v5-32-alpha.bmp"
convert "$tmp/rgb.ppm" -define bmp:subtype=RGB565 "bmp:$out/seed-v5-16-565.bmp"
convert "$tmp/rgb.ppm" -define bmp:subtype=RGB555 "bmp:$out/seed-v5-16-555.bmp"
convert "$tmp/c12.ppm" -type Palette -compress None "bmp3:$out/seed-v3-4.bmp"
convert "$tmp/c12.ppm" -type Palette -compress None "bmp3:$out/seed-v3-8.bmp"
convert "$tmp/runs.ppm" -type Palette -compress RLE "bmp3:$out/seed-v3-rle8.bmp"
convert "$tmp/c12.ppm" -type Palette "bmp2:$out/seed-core-8.bmp"
ppmtobmp -bpp 1 "$tmp/bw.ppm" >"$out/seed-netpbm-1.bmp" 2>/dev/null
ppmtobmp -bpp 4 "$tmp/c12.ppm" >"$out/seed-netpbm-4.bmp" 2>/dev/null
ppmtobmp -os2 -bpp 8 "$tmp/c12.ppm" >"$out/seed-netpbm-os2-8.bmp" 2>/dev/null
ls -l "$out"

# JPEG: every process and colour space the reader takes, scaled pictures,
# restart markers, and the metadata it parses (EXIF with a thumbnail and an
# orientation, IPTC, XMP, ICC profile, comments).
out=$corpus/jpg_reader
mkdir -p "$out"
rm -f "$out"/seed-*.jpg
convert -size 19x13 -seed 1 plasma:fractal -depth 8 "$tmp/p.ppm"
cjpeg -quality 50 "$tmp/p.ppm" >"$out/seed-baseline.jpg"
cjpeg -progressive "$tmp/p.ppm" >"$out/seed-progressive.jpg"
cjpeg -grayscale -restart 1 "$tmp/p.ppm" >"$out/seed-grey-restart.jpg"
cjpeg -rgb -sample 1x1 "$tmp/p.ppm" >"$out/seed-rgb.jpg"
cjpeg -arithmetic -sample 2x1 "$tmp/p.ppm" >"$out/seed-arithmetic.jpg"
cjpeg -arithmetic -progressive "$tmp/p.ppm" >"$out/seed-arithmetic-progressive.jpg"
convert "$tmp/p.ppm" -colorspace CMYK "$out/seed-cmyk.jpg"
convert "$tmp/p.ppm" -colorspace CMYK -define jpeg:colorspace=YCCK "$out/seed-ycck.jpg"
convert "$tmp/p.ppm" -profile /usr/share/color/icc/compatibleWithAdobeRGB1998.icc "$out/seed-icc.jpg"
convert -size 8x6 xc:orange "$tmp/thumb.jpg"
cjpeg -quality 60 "$tmp/p.ppm" >"$out/seed-metadata.jpg"
exiftool -q -overwrite_original -n -Orientation=6 -EXIF:XResolution=180 -EXIF:YResolution=180 -Artist=A \
  -IPTC:Keywords=k -XMP:Title=t '-ThumbnailImage<='"$tmp/thumb.jpg" "$out/seed-metadata.jpg"
wrjpgcom -comment c "$out/seed-metadata.jpg" >"$tmp/c.jpg" && mv "$tmp/c.jpg" "$out/seed-metadata.jpg"
ls -l "$out"

# GIF: one frame and animations as ImageMagick and gifsicle write them:
# global and local tables, interlaced rows, transparency, every disposal,
# frames cropped by -O3, comments, 1- and 2-bit code sizes.
out=$corpus/gif_reader
mkdir -p "$out"
rm -f "$out"/seed-*.gif
convert -size 17x11 -seed 4 plasma:fractal -depth 8 "$tmp/g.ppm"
convert "$tmp/g.ppm" -colors 50 "$out/seed-one.gif"
convert "$tmp/g.ppm" -monochrome "$out/seed-mono.gif"
convert "$tmp/g.ppm" -colors 4 "$out/seed-four.gif"
gifsicle -i "$out/seed-one.gif" -o "$out/seed-interlaced.gif"
convert "$tmp/g.ppm" -flop -colors 9 "$tmp/g2.gif"
convert "$tmp/g.ppm" -fill black -draw 'rectangle 2,2 9,6' -colors 20 "$tmp/g3.gif"
gifsicle -O0 --delay 5 -D 2 -c "seed" "$out/seed-one.gif" -D 1 "$tmp/g2.gif" -D 0 "$tmp/g3.gif" \
  -o "$out/seed-local-tables.gif"
gifsicle -O3 --colors 64 "$out/seed-one.gif" "$tmp/g3.gif" "$out/seed-one.gif" -o "$out/seed-optimised.gif"
convert -delay 10 -size 24x16 xc:red \( -size 8x8 xc:blue -repage +2+2 \) \( -size 5x5 xc:green -repage +12+6 \) \
  "$out/seed-animation.gif"
# PNG: every colour type and depth, palettes with transparency, Adam7, and the
# chunks the reader takes (texts plain and compressed, background, physical
# size), from ImageMagick and netpbm; ImageMagick's date chunks left out so
# that the seeds come out the same on every run.
out=$corpus/png_reader
mkdir -p "$out"
rm -f "$out"/seed-*.png
convert -size 11x7 -seed 4 plasma:fractal -depth 8 "$tmp/n.ppm"
im() { convert "$tmp/n.ppm" -define png:exclude-chunk=date,time "$@"; }
im -colorspace gray -threshold 50% -define png:bit-depth=1 -define png:color-type=0 "$out/seed-grey1.png"
im -colorspace gray -define png:bit-depth=4 -define png:color-type=0 "$out/seed-grey4.png"
im -colorspace gray -define png:bit-depth=16 -define png:color-type=0 -interlace PNG "$out/seed-grey16-adam7.png"
im -colors 2 -define png:bit-depth=1 -define png:color-type=3 -define png:exclude-chunk=bKGD -interlace PNG \
  "$out/seed-palette1-adam7.png"
im -colors 40 -define png:bit-depth=8 -define png:color-type=3 "$out/seed-palette8-bkgd.png"
im -define png:bit-depth=16 -define png:color-type=2 -density 150 -units PixelsPerInch "$out/seed-rgb16-phys.png"
im -alpha set -channel A -fx 'i/w' +channel -define png:bit-depth=8 -define png:color-type=6 -interlace PNG \
  "$out/seed-rgba8-adam7.png"
im -alpha set -channel A -fx 'j/h' +channel -define png:bit-depth=16 -define png:color-type=6 "$out/seed-rgba16.png"
im -colorspace gray -alpha set -channel A -fx 'i/w' +channel -define png:bit-depth=8 -define png:color-type=4 \
  "$out/seed-grey-alpha8.png"
printf 'Title Seed\nAuthor Fuzz\n' >"$tmp/text"
ppmquant 12 "$tmp/n.ppm" 2>/dev/null | pnmtopng -transparent black -ztxt "$tmp/text" >"$out/seed-netpbm-trns-ztxt.png"
pnmtopng -text "$tmp/text" -background white -size "3000 3000 1" -interlace "$tmp/n.ppm" >"$out/seed-netpbm-text.png"
ppmtopgm "$tmp/n.ppm" | pnmtopng -transparent gray50 >"$out/seed-netpbm-grey-trns.png"
pngcheck -q "$out"/seed-*.png
ls -l "$out"

# JPEG 2000: both forms as opj_compress writes them: lossless and lossy, two
# layers, every progression order, tiles, precincts with SOP and EPH markers,
# code-block styles, an image offset, whole-image and chroma-only subsampling,
# signed 12-bit, 1-bit and 16-bit grey, opacity, and a JP2 palette file built
# around a grey code stream.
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
PY
ls -l "$out"

# PCX: every depth and plane layout ImageMagick, netpbm and PIL write, plain
# and run-length lines. DCX: pages of those. TGA: every image type, depth,
# orientation and colour map ImageMagick and PIL write, with PIL's footer.
out=$corpus/pcx_reader
mkdir -p "$out" "$corpus/dcx_reader" "$corpus/tga_reader"
rm -f "$out"/seed-*.pcx "$corpus/dcx_reader"/seed-*.dcx "$corpus/tga_reader"/seed-*.tga
convert -size 11x7 xc: -sparse-color bilinear '0,0 red 10,0 yellow 0,6 blue 10,6 white' -depth 8 "$tmp/x.ppm"
convert "$tmp/x.ppm" -colors 16 -depth 8 "$tmp/x16.ppm"
convert "$tmp/x.ppm" -monochrome -depth 8 "$tmp/x2.ppm"
convert "$tmp/x.ppm" "$out/seed-im-planes.pcx"
convert "$tmp/x.ppm" -colors 16 -type palette "$out/seed-im-8.pcx"
ppmtopcx "$tmp/x16.ppm" >"$out/seed-netpbm-4planes.pcx" 2>/dev/null
ppmtopcx -packed "$tmp/x16.ppm" >"$out/seed-netpbm-packed4.pcx" 2>/dev/null
ppmtopcx "$tmp/x2.ppm" >"$out/seed-netpbm-1.pcx" 2>/dev/null
/usr/bin/python3 - "$tmp" "$out" <<'PY'
import sys
from PIL import Image
tmp, out = sys.argv[1], sys.argv[2]
im = Image.open(f'{tmp}/x.ppm')
im.convert('L').save(f'{out}/seed-pil-l.pcx')
Image.open(f'{tmp}/x2.ppm').convert('1').save(f'{out}/seed-pil-1.pcx')
# Plain lines (encoding 0) as the header allows: the run-length file decoded by PIL.
data = open(f'{out}/seed-netpbm-packed4.pcx', 'rb').read()
head = bytearray(data[:128])
head[2] = 0
bpl = head[66] | head[67] << 8
out_rows = bytearray()
body = data[128:]
i = 0
while len(out_rows) < bpl * 7 and i < len(body):
    b = body[i]; i += 1
    if b >= 0xC0:
        out_rows += bytes([body[i]]) * (b & 0x3F); i += 1
    else:
        out_rows.append(b)
open(f'{out}/seed-plain-4.pcx', 'wb').write(bytes(head) + bytes(out_rows[:bpl * 7]))
PY
convert "$out/seed-im-8.pcx" "$out/seed-netpbm-1.pcx" "$corpus/dcx_reader/seed-two.dcx"
convert "$tmp/x2.ppm" "$corpus/dcx_reader/seed-one.dcx"
out=$corpus/tga_reader
convert "$tmp/x.ppm" "$out/seed-im-24.tga"
convert "$tmp/x.ppm" -compress RLE -orient TopLeft "$out/seed-im-24-rle-topdown.tga"
convert "$tmp/x.ppm" -colors 16 -type palette -compress RLE "$out/seed-im-map-rle.tga"
convert "$tmp/x.ppm" -colorspace gray "$out/seed-im-grey.tga"
convert "$tmp/x.ppm" -alpha set -channel A -fx 'i/w' +channel -compress RLE "$out/seed-im-32-rle.tga"
/usr/bin/python3 - "$tmp" "$out" <<'PY'
import sys
from PIL import Image
tmp, out = sys.argv[1], sys.argv[2]
im = Image.open(f'{tmp}/x.ppm')
im.save(f'{out}/seed-pil-24.tga')
im.convert('RGBA').save(f'{out}/seed-pil-32-rle.tga', compression='tga_rle')
im.convert('P', palette=Image.ADAPTIVE, colors=16).save(f'{out}/seed-pil-map.tga')
im.convert('L').save(f'{out}/seed-pil-grey-rle.tga', compression='tga_rle')
Image.open(f'{tmp}/x2.ppm').convert('1').save(f'{out}/seed-pil-1.tga')
PY
ls -l "$corpus/pcx_reader" "$corpus/dcx_reader" "$out"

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

# TIFF: every compression, layout and sample kind the page decoder takes,
# from ImageMagick and tiffcp.
out=$corpus/tif_reader
mkdir -p "$out"
rm -f "$out"/seed-*.tif
convert -size 21x13 -seed 2 plasma:fractal -depth 8 -compress none "$tmp/t.tif"
convert "$tmp/t.tif" -colorspace gray -compress none "$tmp/g.tif"
convert "$tmp/g.tif" -threshold 50% "$tmp/b.pbm"
convert "$tmp/b.pbm" -compress none "$tmp/b.tif"
for c in none lzw:2 zip:2 packbits; do
  n=${c%%:*}
  tiffcp -c "$c" -r 5 "$tmp/t.tif" "$out/seed-rgb-$n.tif"
  tiffcp -c "$c" "$tmp/g.tif" "$out/seed-grey-$n.tif"
done
tiffcp -c lzw:2 -p separate "$tmp/t.tif" "$out/seed-rgb-planar.tif"
tiffcp -c zip -t -w 16 -l 16 "$tmp/t.tif" "$out/seed-rgb-tiles.tif"
tiffcp -c lzw -B "$tmp/t.tif" "$out/seed-rgb-msb.tif"
tiffcp -c jpeg -r 16 "$tmp/t.tif" "$out/seed-rgb-jpeg.tif"
for c in g3 g3:2d g4; do tiffcp -c "$c" "$tmp/b.tif" "$out/seed-bw-${c/:/-}.tif"; done
convert "$tmp/t.tif" -depth 16 "$out/seed-rgb16.tif"
convert "$tmp/t.tif" -colorspace cmyk "$out/seed-cmyk.tif"
convert "$tmp/t.tif" -alpha set -channel A -evaluate set 50% +channel -define tiff:alpha=unassociated "$out/seed-rgba.tif"
convert "$tmp/g.tif" -depth 4 "$out/seed-grey4.tif"
convert "$tmp/t.tif" -type palette "$out/seed-palette.tif"
ls -l "$out"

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
# ICO and CUR: ImageMagick's 32-bit and 1-bit entries with auto-resize,
# netpbm's 1-, 4- and 8-bit entries with short palettes, PIL's PNG and BMP
# entries, a BMP named as an icon; cursors are those icons with the type
# and hot spot set (no tool here writes cursors).
out=$corpus/ico_reader
mkdir -p "$out" "$corpus/cur_reader"
rm -f "$out"/seed-*.ico "$corpus"/cur_reader/seed-*.cur
convert -size 9x5 xc: -sparse-color bilinear '0,0 red 8,0 yellow 0,4 blue 8,4 white' -depth 8 "$tmp/i.ppm"
convert "$tmp/i.ppm" -colors 12 -depth 8 "$tmp/i12.ppm"
convert "$tmp/i.ppm" -monochrome -depth 8 "$tmp/ibw.ppm"
convert "$tmp/i.ppm" -alpha set -channel A -fx 'i/w' +channel -define icon:auto-resize=32,16 "$out/seed-im-32-alpha.ico"
convert "$tmp/i.ppm" -colors 2 -type palette "$out/seed-im-1.ico"
pamtowinicon "$tmp/i12.ppm" >"$out/seed-netpbm-4.ico" 2>/dev/null
pamtowinicon "$tmp/ibw.ppm" >"$out/seed-netpbm-1.ico" 2>/dev/null
pamtowinicon -truetransparent "$tmp/i.ppm" >"$out/seed-netpbm-8.ico" 2>/dev/null
/usr/bin/python3 - "$tmp/i.ppm" "$out" <<'PY'
import sys
from PIL import Image
# PIL writes no entry larger than the picture.
im = Image.open(sys.argv[1]).convert('RGBA').resize((12, 12))
im.save(f'{sys.argv[2]}/seed-pil-png.ico', sizes=[(8, 8), (12, 12)])
im.save(f'{sys.argv[2]}/seed-pil-bmp.ico', sizes=[(8, 8)], bitmap_format='bmp')
PY
convert "$tmp/i.ppm" "bmp3:$out/seed-bmp-named.ico"
python3 - "$out" "$corpus/cur_reader" <<'PY'
import struct, sys
src, dst = sys.argv[1], sys.argv[2]
for name in ('netpbm-1', 'netpbm-4', 'netpbm-8', 'im-32-alpha'):
    b = bytearray(open(f'{src}/seed-{name}.ico', 'rb').read())
    b[2:4] = struct.pack('<H', 2)
    for i in range(struct.unpack_from('<H', b, 4)[0]):
        struct.pack_into('<HH', b, 6 + 16 * i + 4, 3, 2)
    open(f'{dst}/seed-{name}.cur', 'wb').write(b)
PY
ls -l "$out" "$corpus/cur_reader"

# PNM and WBMP: every form netpbm writes (text and binary, maxima of 1, 15,
# 255 and 1000, comments), and pbmtowbmp's WBMP of sides that need one and
# two bytes.
out=$corpus/pnm_reader
mkdir -p "$out" "$corpus/wbmp_reader"
rm -f "$out"/seed-* "$corpus"/wbmp_reader/seed-*.wbmp
pamdepth 255 "$tmp/i.ppm" >"$out/seed-p6.ppm"
pnmtoplainpnm "$tmp/i.ppm" >"$out/seed-p3.ppm"
pamdepth 15 "$tmp/i.ppm" >"$out/seed-p6-max15.ppm"
pamdepth 1000 "$tmp/i.ppm" >"$out/seed-p6-max1000.ppm"
ppmtopgm "$tmp/i.ppm" >"$tmp/i.pgm"
cp "$tmp/i.pgm" "$out/seed-p5.pgm"
pgmramp -lr 31 7 | pamdepth 15 | pnmtoplainpnm >"$out/seed-p2-max15.pgm"
pamdepth 1000 "$tmp/i.pgm" >"$out/seed-p5-max1000.pgm"
pamthreshold "$tmp/i.pgm" 2>/dev/null | pamtopnm >"$tmp/i.pbm"
cp "$tmp/i.pbm" "$out/seed-p4.pbm"
pnmtoplainpnm "$tmp/i.pbm" >"$out/seed-p1.pbm"
printf 'P2\n# a comment\n3 2 # another\n9\n0 3 9\n9 3 0\n' >"$out/seed-p2-comments.pgm"
pbmtowbmp "$tmp/i.pbm" >"$corpus/wbmp_reader/seed-small.wbmp"
pbmmake -gray 200 3 | pbmtowbmp >"$corpus/wbmp_reader/seed-wide.wbmp"
ls -l "$out" "$corpus/wbmp_reader"

# PSD: ImageMagick's files of every mode it writes (grey, indexed, RGB, CMYK,
# 16 bits), with an ICC profile, and with layers (offset, with alpha); the
# layers target takes the layered ones and the layer-less ones alike.
out=$corpus/psd_reader
mkdir -p "$out" "$corpus/psd_layers"
rm -f "$out"/seed-*.psd "$corpus"/psd_layers/seed-*.psd
convert -size 5x4 xc: -sparse-color bilinear '0,0 green 4,3 magenta' -depth 8 "$tmp/small.ppm"
convert "$tmp/rgb.ppm" -depth 8 "$out/seed-rgb.psd"
convert "$tmp/rgb.ppm" -colorspace gray -depth 8 "$out/seed-grey.psd"
convert "$tmp/rgb.ppm" -colors 12 -type palette "$out/seed-indexed.psd"
convert "$tmp/rgb.ppm" -colorspace cmyk -depth 8 "$out/seed-cmyk.psd"
convert "$tmp/rgb.ppm" -depth 16 "$out/seed-rgb16.psd"
convert "$tmp/rgb.ppm" -colorspace gray -depth 16 "$out/seed-grey16.psd"
convert "$tmp/rgb.ppm" -profile /usr/share/color/icc/sRGB.icc -depth 8 "$out/seed-profile.psd"
convert "$tmp/rgb.ppm" \( "$tmp/small.ppm" -repage +3+1 \) -depth 8 "$out/seed-one-offset-layer.psd"
convert "$tmp/rgb.ppm" \( "$tmp/rgb.ppm" \) \( "$tmp/small.ppm" -repage +3+1 -alpha set -channel A -fx 'i/4' +channel \) \
  -depth 8 "$out/seed-layers-alpha.psd"
convert "$tmp/rgb.ppm" \( "$tmp/rgb.ppm" \) \( "$tmp/small.ppm" -repage +2+2 \) -depth 16 "$out/seed-layers16.psd"
cp "$out"/seed-*.psd "$corpus/psd_layers/"

# HD Photo: JxrEncApp's files of every pixel format it makes from ImageMagick's
# pictures (grey 8 and 16 bits, two levels, 24-bit and 48-bit colour, and
# colour with alpha, planar or interleaved), coded losslessly and lossily, in
# frequency and spatial order, with tiles and with EXIF tags.
out=$corpus/wdp_reader
mkdir -p "$out"
rm -f "$out"/seed-*.wdp
convert -size 21x13 -seed 6 plasma:fractal -type truecolor "$tmp/h.bmp"
convert "$tmp/h.bmp" -colorspace gray -depth 8 "$tmp/h8.pgm"
convert "$tmp/h.bmp" -colorspace gray -depth 16 -compress none "$tmp/h16.tif"
convert "$tmp/h.bmp" -depth 16 -compress none "$tmp/h48.tif"
convert "$tmp/h.bmp" -type bilevel -depth 1 -compress none "$tmp/h1.tif"
JxrEncApp -i "$tmp/h.bmp" -o "$out/seed-24-q08.wdp" -q 0.8 >/dev/null
JxrEncApp -i "$tmp/h.bmp" -o "$out/seed-24-lossless-spatial.wdp" -q 1.0 -f >/dev/null
JxrEncApp -i "$tmp/h.bmp" -o "$out/seed-24-tiles.wdp" -q 0.6 -V 1 -H 1 >/dev/null
JxrEncApp -i "$tmp/h8.pgm" -o "$out/seed-8.wdp" -q 0.7 >/dev/null
JxrEncApp -i "$tmp/h16.tif" -o "$out/seed-16.wdp" -q 1.0 >/dev/null
JxrEncApp -i "$tmp/h48.tif" -o "$out/seed-48.wdp" -q 0.9 >/dev/null
JxrEncApp -i "$tmp/h1.tif" -o "$out/seed-1.wdp" >/dev/null
convert "$tmp/h.bmp" -alpha set -channel A -fx 'i/20' +channel -depth 8 -compress none "$tmp/ha.tif"
convert "$tmp/ha.tif" -depth 16 -compress none "$tmp/ha16.tif"
JxrEncApp -i "$tmp/ha.tif" -o "$out/seed-32-alpha-planar.wdp" -c 22 -a 2 -q 0.8 -Q 20 >/dev/null
JxrEncApp -i "$tmp/ha.tif" -o "$out/seed-32-alpha-interleaved.wdp" -c 22 -a 3 >/dev/null
JxrEncApp -i "$tmp/ha16.tif" -o "$out/seed-64-alpha-planar.wdp" -c 23 -a 2 -q 0.9 >/dev/null
# EXIF and GPS sub-directories, as exiftool adds them.
cp "$out/seed-8.wdp" "$out/seed-8-exif.wdp"
exiftool -q -overwrite_original -Artist=A -Make=M -ExposureTime=0.01 -GPSLatitude=50 "$out/seed-8-exif.wdp"
ls -l "$out"
