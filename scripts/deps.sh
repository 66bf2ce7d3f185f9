#!/usr/bin/env bash
# Installs, as root on Debian 12, the packages the suite needs:
#   scripts/deps.sh           building and running the programs (./run.sh, cmake --install)
#   scripts/deps.sh --test    and the tests: clang with its sanitizers, GoogleTest,
#                             the tools that make and check fixtures (./test.sh)
#   scripts/deps.sh --bench   and the benchmarks' peer programs (bench/run)
# The packages are checked once per change of this file: a stamp under build/
# holds its hash for each group that was found complete, so that a later start
# costs one hash. Remove build/deps-*.stamp to check again.
set -euo pipefail
cd "$(dirname "$0")/.."

run_packages=(
  # build
  build-essential cmake ninja-build pkg-config
  # engine dependencies
  libjpeg62-turbo-dev libpng-dev zlib1g-dev libopenjp2-7-dev libraw-dev libjxr-dev
  liblcms2-dev libcurl4-openssl-dev
  # programs: Qt with its Czech texts, Vidimka's SQLite driver, the desktop's
  # mail and open commands, fonts for the metafile player's text
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libqt6sql6-sqlite libsqlite3-dev libgl-dev xdg-utils
  fonts-dejavu-core
)
test_packages=(
  clang lld libclang-rt-14-dev
  libgtest-dev libgmock-dev xvfb xauth locales desktop-file-utils
  # tools that make and check fixtures
  imagemagick netpbm libtiff-tools libjpeg-turbo-progs libopenjp2-tools libjxr-tools dcmtk
  libimage-exiftool-perl exiv2 libraw-bin liblcms2-utils poppler-utils ghostscript qpdf pngcheck gifsicle
  python3 python3-pil python3-xlrd icc-profiles-free argyll sqlite3 python3-pyftpdlib openssl
  # EMF pictures for the metafile player
  fig2dev
)
bench_packages=(
  libvips-tools imagemagick netpbm libtiff-tools libjpeg-turbo-progs libopenjp2-tools
  libimage-exiftool-perl gifsicle python3 python3-pil time
)

group=run
packages=("${run_packages[@]}")
case "${1:-}" in
  "") ;;
  --test)
    group=test
    packages+=("${test_packages[@]}")
    ;;
  --bench)
    group=bench
    packages+=("${bench_packages[@]}")
    ;;
  *)
    echo "usage: scripts/deps.sh [--test | --bench]" >&2
    exit 2
    ;;
esac

stamp=build/deps-$group.stamp
hash=$(sha256sum scripts/deps.sh | cut -d' ' -f1)
if [[ -f $stamp && $(<"$stamp") == "$hash" ]]; then
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} > 0)); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "deps: these packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  echo "deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

mkdir -p build
echo "$hash" >"$stamp"
