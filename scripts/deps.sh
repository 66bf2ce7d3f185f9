#!/usr/bin/env bash
# Installs, as root on Debian 12, every package that building, running and testing
# the suite needs. Idempotent: when everything is present it only checks and exits.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang lld libclang-rt-14-dev
  # engine dependencies
  libjpeg62-turbo-dev libpng-dev zlib1g-dev libopenjp2-7-dev libraw-dev libjxr-dev
  liblcms2-dev libcurl4-openssl-dev
  # programs
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libqt6sql6-sqlite libsqlite3-dev libgl-dev xdg-utils
  desktop-file-utils
  # tests
  libgtest-dev libgmock-dev xvfb xauth locales
  # tools that make and check fixtures
  imagemagick netpbm libtiff-tools libjpeg-turbo-progs libopenjp2-tools libjxr-tools dcmtk
  libimage-exiftool-perl exiv2 libraw-bin liblcms2-utils poppler-utils ghostscript qpdf pngcheck gifsicle
  python3 python3-pil python3-xlrd icc-profiles-free argyll sqlite3 python3-pyftpdlib openssl
  # EMF pictures for the metafile player; fonts for its text
  fig2dev fonts-dejavu-core
  # benchmarks
  libbenchmark-dev libvips-tools
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
  echo "deps: these packages are missing and installing them needs root: ${missing[*]}" >&2
  exit 1
fi

echo "deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
