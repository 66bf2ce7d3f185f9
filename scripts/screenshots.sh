#!/usr/bin/env bash
# Screenshots of Vidimka for a person to read: the main window maximised over 501
# cards (vidimka-hlavni.png) and the report preview of those cards
# (sestava-nahled.png). Runs the release build on a screen of its own (Xvfb,
# 1920 x 1080) with a window manager, so that the windows have the frames and the
# maximised size they have on a desktop; the data folder is a temporary one.
# Usage: scripts/screenshots.sh [OUTPUT_FOLDER]   (default: screens)
# Needs the release build (cmake --build --preset release --target vidimka),
# xvfb-run, ImageMagick and sqlite3 (scripts/deps.sh --test), and the Debian
# packages openbox and xdotool.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ ${1:-} != --on-screen ]]; then
  out=$(realpath -m "${1:-screens}")
  [[ -x build/release/bin/vidimka ]] || {
    echo "screenshots: no build/release/bin/vidimka; build it first" >&2
    exit 2
  }
  mkdir -p "$out"
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" --on-screen "$out"
fi
out=$2
work=$(mktemp -d)
pids=()
finish() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT

openbox >/dev/null 2>&1 &
pids+=($!)

# The window of the given title (a regular expression), once it is on the screen.
window() {
  local w
  w=$(timeout 120 xdotool search --sync --onlyvisible --name "$1" | head -n 1) || {
    echo "screenshots: no window '$1' came" >&2
    exit 1
  }
  echo "$w"
}

data=$work/data
vidimka() {
  build/release/bin/vidimka --data "$data" >/dev/null 2>&1 &
  vidimka_pid=$!
  pids+=("$vidimka_pid")
}

# The first start makes the empty database.
vidimka
window '^Fotografická dokumentace$' >/dev/null
kill "$vidimka_pid"
wait "$vidimka_pid" 2>/dev/null || true

# 501 cards of long Czech names, birth numbers, notes and times; the first has two
# photographs. The report template lists every field.
sqlite3 -batch "$data/Vidimka.db" <<'SQL'
INSERT INTO CiselnikZdrPoj (Kod, Popis) VALUES
  ('111', 'Všeobecná zdravotní pojišťovna'), ('201', 'Vojenská zdravotní pojišťovna'),
  ('211', 'Zdravotní pojišťovna ministerstva vnitra');
INSERT INTO CiselnikDiagnoza (Popis) VALUES ('Gonartróza'), ('Melanom kůže'),
  ('Zlomenina distálního radia'), ('Koxartróza'), ('Névus pigmentový'), ('Bazaliom');
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 500),
  jmena(k, jmeno, prijmeni) AS (VALUES
    (0, 'Bohumila', 'Nepomucká-Šťastná'), (1, 'Kristýna Zdeňka', 'Šimková'), (2, 'Přemysl', 'Ďurčová'),
    (3, 'Anežka', 'Pospíšilová'), (4, 'Jaroslav', 'Zelenohorský'), (5, 'Ľubomír', 'Řezníček'),
    (6, 'Věra', 'Novák'), (7, 'Čestmír', 'Dvořáková'), (8, 'Růžena', 'Vondráčková-Hrubá'),
    (9, 'Jiří', 'Čermák')),
  diagnozy(k, popis) AS (VALUES (0, 'Gonartróza'), (1, 'Melanom kůže'), (2, 'Zlomenina distálního radia'),
    (3, 'Koxartróza'), (4, 'Névus pigmentový'), (5, 'Bazaliom')),
  poznamky(k, text) AS (VALUES (0, NULL), (1, NULL), (2, 'Kontrola za šest týdnů'),
    (3, 'Pacientka odmítá operační řešení, doporučena fyzioterapie'), (4, NULL), (5, 'Po operaci bez komplikací'))
INSERT INTO Hlavni (Jmeno, Prijmeni, RC, RokNaroz, ZdrPoj, Pohlavi, Diagnoza, Poznamka, Datum, Obr1, Obr2)
SELECT jmeno, prijmeni,
       printf('%02d%02d%02d/%04d', (30 + i) % 100, 1 + i % 12, 1 + i % 28, 1000 + i),
       CAST(1930 + i % 70 AS TEXT),
       CASE i % 3 WHEN 0 THEN '111' WHEN 1 THEN '201' ELSE '211' END,
       CASE i % 2 WHEN 0 THEN 'muž' ELSE 'žena' END,
       popis, text,
       printf('2026-%02d-%02d %02d:%02d:%02d', 1 + i % 12, 1 + i % 28, 8 + i % 10, i % 60, (i * 7) % 60),
       CASE i WHEN 0 THEN 'snimek_1_1.jpg' END, CASE i WHEN 0 THEN 'snimek_1_2.jpg' END
FROM n JOIN jmena ON jmena.k = i % 10 JOIN diagnozy ON diagnozy.k = i % 6 JOIN poznamky ON poznamky.k = i % 6
ORDER BY i;
SQL
mkdir -p "$data/Foto" "$data/Ses"
convert -size 1200x800 -seed 5 plasma:peachpuff-sienna -blur 0x4 "$data/Foto/snimek_1_1.jpg"
convert -size 900x1200 -seed 9 plasma:mistyrose-indianred -blur 0x4 "$data/Foto/snimek_1_2.jpg"
printf '%s\r\n' '<?xml version="1.0" encoding="utf-8"?>' '<TfrxReport Version="4.11.4">' \
  '  <TfrxReportPage Name="Page1" PaperWidth="297" PaperHeight="210" Orientation="poLandscape"/>' \
  '</TfrxReport>' >"$data/Ses/Přehled karet.fr3"
printf '[Formular]\nMaximalizovany=1\n' >"$data/Vidimka.ini"

vidimka
hlavni=$(window '^Fotografická dokumentace$')
xdotool windowactivate --sync "$hlavni" 2>/dev/null || true
sleep 3
import -window root "$out/vidimka-hlavni.png"

# Soubor > Náhled a tisk sestav > the last item, the one template.
xdotool key --clearmodifiers alt+s
sleep 1
xdotool key Down Right Up Return
nahled=$(window '^Náhled sestavy: ')
xdotool windowactivate --sync "$nahled" 2>/dev/null || true
sleep 3
import -window root "$out/sestava-nahled.png"
echo "screenshots: $out/vidimka-hlavni.png $out/sestava-nahled.png"
