#!/usr/bin/env bash
# Makes the seed corpus of the raw_pixels target: ImageMagick's raw dumps of a
# small picture (interleaved and planar, 8 and 16 bits, grey and CMYK) and
# netpbm's plain text samples, each behind the eight bytes the harness reads
# as the caller's settings: pixel format - 1, width - 1, height - 1, flags
# (bit 0 channel order, bits 1-2 planar, bits 3-4 data form), row alignment
# / 8, header size, and two unused bytes. Replaces the seed-* files.
set -euo pipefail
out=$(cd "$(dirname "$0")" && pwd)/corpus/raw_pixels
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"
rm -f "$out"/seed-*

convert -size 9x5 xc: -sparse-color bilinear '0,0 red 8,0 yellow 0,4 blue 8,4 white' -depth 8 "$tmp/rgb.ppm"

# seed NAME FORMAT FLAGS ALIGN HEADER IMAGEMAGICK-OUTPUT
seed() {
  local name=$1 format=$2 flags=$3 align=$4 header=$5 output=$6
  printf "\\x$(printf %02x $((format - 1)))\\x08\\x04\\x$(printf %02x "$flags")\\x$(printf %02x "$align")\\x$(printf %02x "$header")\\x00\\x00" >"$out/seed-$name"
  if [[ $header -gt 0 ]]; then head -c "$header" /dev/zero >>"$out/seed-$name"; fi
  # The last word of the output is ImageMagick's format prefix.
  convert "$tmp/rgb.ppm" ${output% *} "${output##* }$tmp/dump"
  cat "$tmp/dump" >>"$out/seed-$name"
}

seed rgb 5 0 1 0 "-depth 8 rgb:"
seed rgb-planar 5 2 1 0 "-depth 8 -interlace plane rgb:"
seed bgr-header 5 1 1 16 "-depth 8 bgr:"
seed grey 3 0 1 0 "-colorspace gray -depth 8 gray:"
seed grey16 4 0 1 0 "-colorspace gray -depth 16 -endian LSB gray:"
seed rgb48-planar 8 2 1 0 "-depth 16 -endian LSB -interlace plane rgb:"
seed cmyk-planar 7 2 1 0 "-colorspace cmyk -depth 8 -interlace plane cmyk:"
seed float 6 0 1 0 "-colorspace gray -depth 32 -define quantum:format=floating-point -endian LSB gray:"
seed bilevel 1 0 1 0 "-monochrome -depth 1 gray:"
# Text forms: netpbm's plain samples read as decimal (flags 8) and as
# hexadecimal (flags 16) numbers.
for form in 8 16; do
  printf "\\x04\\x08\\x04\\x$(printf %02x $form)\\x01\\x00\\x00\\x00" >"$out/seed-text-$form"
  pnmtoplainpnm "$tmp/rgb.ppm" | tail -n +4 >>"$out/seed-text-$form"
done
printf '\x00\x08\x04\x08\x01\x00\x00\x00' >"$out/seed-text-bilevel"
convert "$tmp/rgb.ppm" -monochrome pbm:- | pnmtoplainpnm | tail -n +3 >>"$out/seed-text-bilevel"
ls -l "$out"
