#!/usr/bin/env bash
# ieconv's command line: --help, --version and --formats on standard output
# with status 0; bad usage with status 2 before anything is read; a failed
# read or write with status 1 and the file and the reason on standard error,
# leaving no file behind and an existing output as it was; standard input and
# output (the same bytes as a file write); -q; text fields checked with the
# tools of each format.
# Usage: ieconv_cli_test.sh IECONV VERSION
set -euo pipefail
ieconv=$1
version=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# The engine's temporary files go here, so that nothing left over escapes the check.
mkdir "$dir/tmp" "$dir/work"
export TMPDIR=$dir/tmp
cd "$dir/work"

# run ARGS...: status in $code, standard output in out, standard error in err.
run() {
  set +e
  "$ieconv" "$@" >"$dir/stdout" 2>"$dir/stderr"
  code=$?
  set -e
  out=$(<"$dir/stdout")
  err=$(<"$dir/stderr")
}
# The folder holds exactly these names.
only() { [[ $(ls -A . | sort | tr '\n' ' ') == "$(printf '%s\n' "$@" | sort | tr '\n' ' ')" ]]; }

convert -size 40x30 -seed 2 plasma:fractal -depth 8 in.png
convert in.png in.bmp

run --help
[[ $code == 0 && -z $err ]]
grep -q '^usage: ieconv ' <<<"$out"
grep -q 'JPEG_Quality' <<<"$out"
grep -q 'GIF_Comment' <<<"$out"
run --version
[[ $code == 0 && -z $err && $out == "ieconv $version" ]]
run --formats
[[ $code == 0 && -z $err ]]
grep -Eq '^3 +yes +yes +JPEG Bitmap +jpg jpeg jpe' <<<"$out"
grep -Eq '^28 +yes +no +DICOM Bitmap +dcm ' <<<"$out"
grep -Eq '^18 +no +yes +Adobe PDF +pdf$' <<<"$out"

# Bad usage: status 2, nothing on standard output, a message naming the
# trouble, and no file made.
while IFS='|' read -r args message; do
  eval "run $args"
  [[ $code == 2 ]] || { echo "status $code for: $args" >&2; exit 1; }
  [[ -z $out ]]
  grep -qF -- "$message" <<<"$err" || { echo "for: $args: $err" >&2; exit 1; }
  only in.png in.bmp
done <<'EOF'
in.png --frobnicate|unknown option '--frobnicate'
in.png -x|unknown option '-x'
in.png -o out.xyz|out.xyz: no format is written
in.png -o out|out: no format is written
in.png -o out.dcm|out.dcm: no format is written
in.png -t nope -o -|unknown type 'nope'
in.png -t dcm -o -|type 'dcm' is not written
in.png -o -|needs its type
in.png --set JPEG_Quality=high -o out.jpg|JPEG_Quality is not a whole number: 'high'
in.png --set JPEG_Quality= -o out.jpg|JPEG_Quality is not a whole number
in.png --set JPEG_Quality=99999999999 -o out.jpg|JPEG_Quality is not a whole number
in.png --set NoSuchField=1 -o out.jpg|unknown field 'NoSuchField'
in.png --set TIFF_Compression=32773 -o out.tif|TIFF_Compression is not from 0 to 255: '32773'
in.png --set JPEG_ColorSpace=-1 -o out.jpg|JPEG_ColorSpace is not from 0 to 255
in.png --set JPEG_Quality -o out.jpg|NAME=VALUE
in.png -o|-o needs a value
-o out.jpg|no input
in.png in.bmp|one input only
-p in.png -o out.jpg|-p reads no pixels
EOF

# Read failures: status 1, "ieconv: NAME: reason", an existing output kept.
head -c 200 in.bmp >cut.bmp
printf 'kept' >out.jpg
run cut.bmp -o out.jpg
[[ $code == 1 && -z $out ]]
grep -q '^ieconv: cut.bmp: BMP: ' <<<"$err"
[[ $(<out.jpg) == kept ]]
run missing.png -o new.jpg
[[ $code == 1 && -z $out ]]
grep -q 'missing.png' <<<"$err"
cp in.png picture.xyz
run picture.xyz
[[ $code == 1 ]]
grep -q '^ieconv: picture.xyz: no format that is read has the extension ".xyz" (name the type with -t)$' <<<"$err"
run picture.xyz -t png -q
[[ $code == 0 && -z $out && -z $err ]]
# A write failure: the target is a folder; and a folder that does not exist.
mkdir folder.png
run in.bmp -o folder.png
[[ $code == 1 ]]
grep -q 'folder.png' <<<"$err"
run in.bmp -o nowhere/out.png
[[ $code == 1 ]]
grep -q 'nowhere/out.png' <<<"$err"
only in.png in.bmp cut.bmp out.jpg picture.xyz folder.png
[[ -z $(ls -A folder.png) ]]
rm -r cut.bmp out.jpg picture.xyz folder.png

# Standard input and output. The picture alone goes to standard output, the
# report to standard error; standard input is recognised by its content or
# read as the type -t names.
"$ieconv" - -t jpg --set JPEG_Quality=90 -o - <in.png >piped.jpg 2>report
[[ $(identify -format '%m %w %h %Q' piped.jpg) == "JPEG 40 30 90" ]]
djpeg -pnm piped.jpg >/dev/null
grep -q '^width: 40$' report
grep -q '^written: standard output$' report
"$ieconv" -q in.bmp -t png -o - >piped.png
pngcheck -q piped.png
cmp <(convert in.png -depth 8 rgb:-) <(convert piped.png -depth 8 rgb:-)
run - -p <in.bmp
[[ $code == 0 ]]
grep -q '^height: 30$' <<<"$out"
run - -t bmp -o via-type.png <in.bmp
[[ $code == 0 ]]
grep -q '^written: via-type.png$' <<<"$out"
run - </dev/null
[[ $code == 1 ]]
grep -q '^ieconv: standard input: nothing to read' <<<"$err"
head -c 100 in.png >cut.png
set +e
"$ieconv" - -t png -o - <cut.png >nothing.png 2>"$dir/stderr"
code=$?
set -e
[[ $code == 1 && ! -s nothing.png ]]
grep -q '^ieconv: standard input: PNG: ' "$dir/stderr"
# -q: a whole conversion says nothing.
run -q in.png -o quiet.bmp
[[ $code == 0 && -z $out && -z $err ]]
rm cut.png nothing.png report

# Standard output gets the very bytes the file write does, to a file, a pipe,
# a file opened for appending and one written after other bytes, for a picture larger than the mebibyte in
# which the output is gathered and writers that seek back over what they wrote
# (TIFF, PSD); under a file size limit too, and a closed standard output is a
# failed write.
convert -size 700x600 -seed 3 plasma:fractal -depth 8 big.ppm
for type in ppm bmp tif psd png jpg tga; do
  "$ieconv" -q big.ppm -o "file.$type"
  "$ieconv" -q big.ppm -t "$type" -o - >"out.$type"
  cmp "file.$type" "out.$type"
  cmp "file.$type" <("$ieconv" -q big.ppm -t "$type" -o - | cat)
  printf 'x' >"appended.$type"
  "$ieconv" -q big.ppm -t "$type" -o - >>"appended.$type"
  cmp "file.$type" <(tail -c +2 "appended.$type")
  # Written in place after what the file held already, then more after it.
  { printf 'x'; "$ieconv" -q big.ppm -t "$type" -o -; printf 'y'; } >"after.$type"
  cmp <(printf 'x'; cat "file.$type"; printf 'y') "after.$type"
  rm "out.$type" "appended.$type" "after.$type"
done
[[ $( (ulimit -f 1000; "$ieconv" -q big.ppm -t ppm -o - | md5sum) ) == $(md5sum <file.ppm) ]]
set +e
"$ieconv" -q big.ppm -t ppm -o - >&- 2>"$dir/stderr"
code=$?
set -e
[[ $code == 1 ]]
grep -q '^ieconv: standard output: ' "$dir/stderr"
rm big.ppm file.*

# Text fields, each read back by the format's own tool.
while IFS='|' read -r file setting check expected; do
  "$ieconv" -q in.png --set "$setting" -o "$file"
  got=$(eval "$check")
  [[ $got == *"$expected"* ]] || { echo "$setting: '$got' lacks '$expected'" >&2; exit 1; }
done <<'EOF'
text.gif|GIF_Comment=Zkouska 1|gifsicle --info text.gif|comment Zkouska 1
text.png|PNG_Text=Title=Koleno vlevo|identify -format '%[Title]' text.png|Koleno vlevo
text2.png|PNG_Text=bez klíče|identify -format '%[Comment]' text2.png|bez klíče
text.jpg|JPEG_Comment=Kontrola po operaci|rdjpgcom text.jpg|Kontrola po operaci
text.tif|TIFF_DocumentName=Karta 42|tiffinfo text.tif 2>/dev/null|DocumentName: Karta 42
text2.tif|TIFF_ImageDescription=Pravé koleno|tiffinfo text2.tif 2>/dev/null|ImageDescription: Pravé koleno
text.ppm|PNM_Comment=z vyšetření|sed -n 2p text.ppm|# z vyšetření
text.pdf|PDF_Title=Nalez 7|exiftool -s3 -Title text.pdf|Nalez 7
EOF
# A JPEG comment replaces the file's own; other markers stay.
"$ieconv" -q text.jpg --set JPEG_Comment=druhý -o again.jpg
[[ $(rdjpgcom -raw again.jpg) == druhý ]]

# Nothing was left in the temporary folder.
[[ -z $(ls -A "$TMPDIR") ]]
echo ok
