#!/usr/bin/env bash
# ieconv reads a BMP made by ImageMagick, writes it as an 8-bit BMP that
# ImageMagick reads back with the same pixels, and reports a truncated file
# with exit status 1 and the reader's reason on standard error; likewise JPEG;
# PCX, DCX and TGA written as their fields ask; icons, cursors, PNM and WBMP;
# HD Photo.
set -euo pipefail
ieconv=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

convert -size 21x13 xc: -sparse-color bilinear '0,0 red 20,0 yellow 0,12 blue 20,12 white' -colors 40 -depth 8 "bmp3:$dir/in.bmp"
out=$("$ieconv" "$dir/in.bmp" --set BitsPerSample=8 --set SamplesPerPixel=1 -o "$dir/out.bmp")
grep -q '^width: 21$' <<<"$out"
grep -q "^written: $dir/out.bmp$" <<<"$out"
[[ $(identify -format '%z %k' "$dir/out.bmp") == "8 40" ]]
cmp <(convert "$dir/in.bmp" -depth 8 rgb:-) <(convert "$dir/out.bmp" -depth 8 rgb:-)

"$ieconv" -p -t bmp "$dir/in.bmp" | grep -q '^height: 13$'

# A failed run: status 1, the reason on standard error naming the file.
fails() {
  set +e
  err=$("$ieconv" "$@" 2>&1 >/dev/null)
  code=$?
  set -e
  [[ $code == 1 ]]
}
head -c 100 "$dir/in.bmp" >"$dir/cut.bmp"
fails "$dir/cut.bmp"
grep -q "^ieconv: $dir/cut.bmp: BMP: " <<<"$err"
# JPEG: read, written with options that identify reports, and a cut file.
convert -size 64x48 -seed 9 plasma:fractal "$dir/in.ppm"
cjpeg -outfile "$dir/in.jpg" "$dir/in.ppm"
out=$("$ieconv" "$dir/in.jpg" --set JPEG_Quality=93 --set JPEG_Progressive=1 --set DpiX=150 --set DpiY=150 \
  -o "$dir/out.jpg")
grep -q '^width: 64$' <<<"$out"
[[ $(identify -format '%Q %[interlace] %x' "$dir/out.jpg") == "93 JPEG 150" ]]
"$ieconv" "$dir/in.jpg" --set JPEG_ReadScale=3 | grep -q '^bitmap: 16 x 12 ie24RGB$'
head -c 30 "$dir/in.jpg" >"$dir/cut.jpg"
fails "$dir/cut.jpg"
grep -q "^ieconv: $dir/cut.jpg: JPEG" <<<"$err"
# Cut inside its picture data: read, with a warning on standard error that says so.
head -c $(($(stat -c %s "$dir/in.jpg") * 2 / 3)) "$dir/in.jpg" >"$dir/part.jpg"
err=$("$ieconv" "$dir/part.jpg" 2>&1 >/dev/null)
grep -q "^ieconv: $dir/part.jpg: warning: JPEG: the file is cut short" <<<"$err"
# GIF: a frame of an animation read by its index, written with the GIF
# fields, which gifsicle reports.
convert -delay 10 -size 64x48 xc:red \( -size 20x20 xc:blue -repage +5+5 \) \( -size 10x10 xc:green -repage +30+20 \) \
  "$dir/anim.gif"
out=$("$ieconv" "$dir/anim.gif" --set ImageIndex=2 --set BitsPerSample=4 --set GIF_Interlaced=1 --set GIF_Delay=30 \
  --set GIF_DisposalMethod=1 -o "$dir/out.gif")
grep -q '^image count: 3$' <<<"$out"
grep -q '^width: 64$' <<<"$out"
grep -q '^bitmap: 64 x 48 ie24RGB with alpha$' <<<"$out"
info=$(gifsicle --info "$dir/out.gif")
grep -q 'global color table \[16\]' <<<"$info"
grep -q 'interlaced' <<<"$info"
grep -q 'disposal asis delay 0.30s' <<<"$info"
head -c 30 "$dir/anim.gif" >"$dir/cut.gif"
fails "$dir/cut.gif"
grep -q "^ieconv: $dir/cut.gif: GIF: " <<<"$err"

# TIFF: the second page of a file, read as BMP and compared with ImageMagick's
# reading of that page; a file whose page data is cut off.
convert -size 23x17 -seed 4 plasma:fractal -depth 8 "$dir/a.ppm"
convert "$dir/in.ppm" "$dir/a.ppm" -compress lzw "$dir/pages.tif"
out=$("$ieconv" "$dir/pages.tif" --set ImageIndex=1 -o "$dir/page.bmp")
grep -q '^image count: 2$' <<<"$out"
grep -q '^bitmap: 23 x 17 ie24RGB$' <<<"$out"
cmp <(convert "$dir/pages.tif[1]" -depth 8 rgb:-) <(convert "$dir/page.bmp" -depth 8 rgb:-)
fails "$dir/pages.tif" --set ImageIndex=5
grep -q "^ieconv: $dir/pages.tif: TIFF: " <<<"$err"
# JPEG 2000: a JP2 file of opj_compress read, and written as a code stream with
# the rate, progression and colour space asked for, as opj_dump reports them.
convert -size 64x48 -seed 3 plasma:fractal -depth 8 "$dir/j.ppm"
opj_compress -i "$dir/j.ppm" -o "$dir/in.jp2" >/dev/null
out=$("$ieconv" "$dir/in.jp2" --set J2000_RatePerMille=50 --set J2000_ProgressionOrder=1 -o "$dir/out.j2k")
grep -q '^width: 64$' <<<"$out"
dump=$(opj_dump -i "$dir/out.j2k" 2>/dev/null)
grep -q 'prg=0x1$' <<<"$dump"
# The reversible wavelet at a lossy rate too, as opj_compress codes: its bytes.
grep -q 'qmfbid=1$' <<<"$dump"
(($(stat -c %s "$dir/out.j2k") < 64 * 48 * 3 / 20 + 200))
opj_compress -i "$dir/j.ppm" -o "$dir/theirs.j2k" -r 20 -p RLCP >/dev/null
cmp "$dir/out.j2k" "$dir/theirs.j2k"
"$ieconv" -q "$dir/in.jp2" --set J2000_ColorSpace=0 -o "$dir/grey.jp2"
opj_dump -i "$dir/grey.jp2" 2>/dev/null | grep -q 'numcomps=1$'

# PNG: the fields choose interlacing, filter and level; a 16-bit grey file
# keeps its format with the native flag; a cut file aborts with the reason.
convert "$dir/in.ppm" -colorspace gray -depth 16 "$dir/g16.png"
"$ieconv" -q "$dir/in.jpg" --set PNG_Interlaced=1 --set PNG_Filter=2 --set PNG_CompressionLevel=9 -o "$dir/out.png"
pngcheck -v "$dir/out.png" | grep -q '64 x 48 image, 24-bit RGB, interlaced'
"$ieconv" "$dir/g16.png" --set NativePixelFormat=1 | grep -q '^bitmap: 64 x 48 Grey16$'
"$ieconv" -p "$dir/g16.png" | grep -q '^bits per sample: 16$'
head -c 60 "$dir/out.png" >"$dir/cut.png"
fails "$dir/cut.png"
grep -q "^ieconv: $dir/cut.png: PNG: " <<<"$err"
# PCX, DCX and TGA: their fields choose the encoding, as the headers show.
byte() { od -An -tu1 -j"$2" -N1 "$1" | tr -d ' '; }
"$ieconv" -q "$dir/in.bmp" --set PCX_Compression=0 -o "$dir/out.pcx"
[[ $(byte "$dir/out.pcx" 2) == 0 ]]
"$ieconv" "$dir/out.pcx" | grep -q '^file type: 4$'
cmp <(convert "$dir/in.bmp" -depth 8 rgb:-) <(convert "$dir/out.pcx" -depth 8 rgb:-)
"$ieconv" -q "$dir/in.bmp" -o "$dir/out.dcx"
"$ieconv" "$dir/out.dcx" --set ImageIndex=3 | grep -q '^file type: 19$'
"$ieconv" -q "$dir/in.bmp" --set TGA_Compressed=1 -o "$dir/rle.tga"
[[ $(byte "$dir/rle.tga" 2) == 9 ]]  # the 8-bit picture stays colour-mapped
cmp <(convert "$dir/in.bmp" -depth 8 rgb:-) <(convert "$dir/rle.tga" -depth 8 rgb:-)
"$ieconv" -q "$dir/in.bmp" --set TGA_Grey=1 --set TGA_Compressed=0 --set BitsPerSample=8 --set SamplesPerPixel=1 \
  -o "$dir/grey.tga"
[[ $(byte "$dir/grey.tga" 2) == 3 ]]
[[ $(identify -format '%m %w %[type]' "$dir/grey.tga") == "TGA 21 Grayscale" ]]
# A web address on a loopback server: read, and a missing picture refused.
mkdir "$dir/www"
cp "$dir/in.bmp" "$dir/www/obrazek"
coproc server { exec /usr/bin/python3 "$(dirname "$0")/../tests/engine/io/loopserver.py" http "$dir/www"; }
read -r port <&"${server[0]}"
out=$("$ieconv" "http://127.0.0.1:$port/obrazek")
grep -q '^width: 21$' <<<"$out"
fails "http://127.0.0.1:$port/nic.bmp"
kill "$server_PID"
grep -q "^ieconv: http://127.0.0.1:$port/nic.bmp: download: the server answered 404" <<<"$err"
# ICO: the size and bit-count fields make the entries; the index reads one.
"$ieconv" -q "$dir/in.bmp" --set ICO_Size0=16 --set ICO_BitCount0=4 --set ICO_Size1=32 --set ICO_BitCount1=32 \
  -o "$dir/out.ico"
[[ $(identify -format '%w %z,' "$dir/out.ico") == "16 4,32 8," ]]
"$ieconv" "$dir/out.ico" --set ICO_ImageIndex=1 | grep -q '^width: 32$'
"$ieconv" "$dir/out.ico" --set ICO_ImageIndex=1 | grep -q '^file type: 6$'
# PNM: the form follows bits and samples; a 16-bit PPM reads back in its own format.
"$ieconv" -q "$dir/in.bmp" --set BitsPerSample=16 --set SamplesPerPixel=3 -o "$dir/out.ppm"
[[ $(head -c 2 "$dir/out.ppm") == P6 ]]
"$ieconv" "$dir/out.ppm" --set NativePixelFormat=1 | grep -q '^bitmap: 21 x 13 ieRGB48$'
cmp <(convert "$dir/in.bmp" -depth 8 rgb:-) <(convert "$dir/out.ppm" -depth 8 rgb:-)
"$ieconv" -q "$dir/in.bmp" -o "$dir/out.wbmp"
[[ $(wbmptopbm "$dir/out.wbmp" | pamfile) == *"21 by 13"* ]]
"$ieconv" "$dir/out.wbmp" | grep -q '^file type: 16$'
# HD Photo: lossless gives JxrDecApp the very pixels; a lower quality, a smaller file.
"$ieconv" -q "$dir/in.bmp" --set HDP_Lossless=1 -o "$dir/out.wdp"
JxrDecApp -i "$dir/out.wdp" -o "$dir/out-wdp.bmp" >/dev/null
cmp <(convert "$dir/in.bmp" -depth 8 rgb:-) <(convert "$dir/out-wdp.bmp" -depth 8 rgb:-)
"$ieconv" "$dir/out.wdp" | grep -q '^file type: 29$'
"$ieconv" -q "$dir/in.bmp" --set HDP_QualityPerMille=300 -o "$dir/low.wdp"
"$ieconv" -q "$dir/in.bmp" --set HDP_QualityPerMille=950 -o "$dir/high.wdp"
(( $(stat -c %s "$dir/low.wdp") < $(stat -c %s "$dir/high.wdp") ))
# A metafile is drawn by the module ieconv loads on the first one: fig2dev's
# EMF of a red box becomes a PPM with the box's red inside.
printf '#FIG 3.2\nLandscape\nCenter\nInches\nLetter\n100.00\nSingle\n-2\n1200 2\n%s\n%s\n' \
  '2 2 0 1 0 4 50 -1 20 0.000 0 0 -1 0 0 5' '	 1200 1200 3600 1200 3600 2400 1200 2400 1200 1200' >"$dir/box.fig"
fig2dev -L emf "$dir/box.fig" "$dir/box.emf"
"$ieconv" -q "$dir/box.emf" -o "$dir/box.ppm"
[[ $(convert "$dir/box.ppm" -format '%[pixel:p{150,75}]' info:) == "srgb(255,0,0)" ]]
echo ok
