#!/usr/bin/env bash
# Makes the engine's built-in CMYK printer profile: an ICC output profile of a
# coated offset press, computed by ArgyllCMS from the FOGRA39L characterization
# data that Debian ships in icc-profiles-free (Zlib licence), and stores it
# zlib-compressed where the build embeds it. Run it only to remake the profile;
# the result is committed. Takes about a minute.
#
# Choices: medium table quality; black generated on a ramp; total ink at most
# 330 % (the usual limit of coated offset); perceptual and saturation tables
# gamut-mapped from sRGB, the space the engine converts to and from; the
# measurement data are not copied into the profile.
set -euo pipefail
cd "$(dirname "$0")/.."

data=$(dpkg -L icc-profiles-free | grep '/FOGRA39L\.ti3$')
srgb=/usr/share/color/argyll/ref/sRGB.icm
out=engine/meta/data/cmykprofile.icc.z

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$data" "$work/FOGRA39L.ti3"

colprof -qm -nc -kr -l 330 -S "$srgb" -cmt -dpp \
  -D "Coated offset press CMYK (FOGRA39L data)" \
  -C "Built with ArgyllCMS colprof from FOGRA39L characterization data (Fogra; Zlib licence)" \
  "$work/FOGRA39L" >"$work/colprof.log"

mkdir -p "$(dirname "$out")"
python3 -c 'import sys, zlib; sys.stdout.buffer.write(zlib.compress(open(sys.argv[1], "rb").read(), 9))' \
  "$work/FOGRA39L.icc" >"$out"
echo "$out: $(stat -c %s "$work/FOGRA39L.icc") bytes of profile, $(stat -c %s "$out") compressed"
