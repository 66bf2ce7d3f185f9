#!/usr/bin/env bash
# Installs the programs of a build into a temporary prefix and checks what the
# desktop gets: each desktop entry passes desktop-file-validate, starts a command
# that exists, and names an icon that the hicolor theme holds in every size; the
# programs and libraries lie side by side.
# Usage: instalace.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
chyba() {
  echo "instalace: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" --component programy >/dev/null

lib=$(dirname "$(find "$prefix" -name libotocka.so -print -quit)")
for f in zorka vidimka libotocka.so libprotis.so Vidimka.html; do
  [[ -f $lib/$f ]] || chyba "$f is not beside the other programs in $lib"
done

for program in zorka vidimka; do
  entry=$prefix/share/applications/$program.desktop
  [[ -f $entry ]] || chyba "no desktop entry $entry"
  desktop-file-validate "$entry" || chyba "$entry does not validate"
  prikaz=$(sed -n 's/^Exec="\([^"]*\)".*/\1/p' "$entry")
  [[ $prikaz == "$prefix/bin/$program" && -x $prikaz ]] || chyba "$entry starts '$prikaz'"
  grep -q "^exec \"$lib/$program\"" "$prikaz" || chyba "$prikaz does not start $lib/$program"
  ikona=$(sed -n 's/^Icon=//p' "$entry")
  [[ $ikona == "$program" ]] || chyba "$entry names the icon '$ikona'"
  for s in 16 32 48 64 128 256; do
    f=$prefix/share/icons/hicolor/${s}x$s/apps/$ikona.png
    [[ -f $f ]] || chyba "no icon $f"
    [[ $(identify -format '%wx%h' "$f") == "${s}x$s" ]] || chyba "$f is not ${s}x$s"
  done
done

# Vidimka's command keeps the data outside the program's folder, in VIDIMKA_DATA
# when it is set.
data=$prefix/data
VIDIMKA_DATA=$data QT_QPA_PLATFORM=offscreen "$prefix/bin/vidimka" --version >/dev/null ||
  chyba "the vidimka command does not start the program"
grep -q -- '--data "${VIDIMKA_DATA:-' "$prefix/bin/vidimka" || chyba "the vidimka command passes no data folder"
echo "instalace: ok"
