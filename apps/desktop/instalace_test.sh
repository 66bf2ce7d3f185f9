#!/usr/bin/env bash
# Installs the component "programy" into an empty prefix: desktop-file-validate
# passes both desktop entries; Zorka's lists the types of the engine's
# readable formats; the commands lead to the installed programs, and Zorka
# answers --help and --version on standard output (an option is not taken for
# a file name; an unknown one is refused with its usage).
# Usage: instalace_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
prefix=$dir/usr

cmake --install "$build" --prefix "$prefix" --component programy >/dev/null
for program in zorka vidimka; do
  entry=$prefix/share/applications/$program.desktop
  desktop-file-validate "$entry"
  grep -qx "Exec=\"$prefix/bin/$program\".*" "$entry"
  [[ -x $prefix/bin/$program && -x $prefix/lib/tarkol/$program ]]
done
types=$(sed -n 's/^MimeType=//p' "$prefix/share/applications/zorka.desktop")
for t in image/jpeg image/png image/gif image/bmp image/tiff image/x-portable-pixmap image/x-tga \
  image/vnd.microsoft.icon image/jp2 image/vnd.adobe.photoshop application/dicom image/x-canon-cr2 image/wmf image/emf \
  image/jxr image/vnd.ms-photo; do
  [[ ";$types" == *";$t;"* ]] || { echo "zorka.desktop lacks $t: $types" >&2; exit 1; }
done
# Only pictures: no text or other kinds of file.
[[ $(tr ';' '\n' <<<"$types" | grep -cv '^image/\|^application/dicom$\|^$') == 0 ]]

zorka=$prefix/bin/zorka
out=$("$zorka" --help)
grep -q '^Použití: zorka ' <<<"$out"
[[ $("$zorka" --version) == "Zorka $version" ]]
set +e
err=$(QT_QPA_PLATFORM=offscreen "$zorka" --nic 2>&1 >/dev/null)
code=$?
set -e
[[ $code == 2 ]]
grep -q -- '--nic' <<<"$err"
grep -q '^Použití: zorka ' <<<"$err"
echo ok
