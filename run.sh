#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and starts a program.
# Usage: ./run.sh [vidimka|zorka] [program arguments...]
# Zorka takes the picture to show as its argument: ./run.sh zorka photo.jpg
# Vidimka keeps its database, INI file, photographs and report templates in
# ${VIDIMKA_DATA:-~/.local/share/vidimka}, outside the build folder, created on the
# first start.
set -euo pipefail
cd "$(dirname "$0")"

program=vidimka
if (($# > 0)) && [[ $1 != -* ]]; then
  program=$1
  shift
fi

case "$program" in
  vidimka | zorka) ;;
  *)
    echo "run: unknown program '$program' (known: vidimka, zorka)" >&2
    exit 2
    ;;
esac

./scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target "$program" -j "$(nproc)"

case "$program" in
  vidimka)
    data=${VIDIMKA_DATA:-${XDG_DATA_HOME:-$HOME/.local/share}/vidimka}
    exec build/release/bin/vidimka --data "$data" "$@"
    ;;
  zorka)
    exec build/release/bin/zorka "$@"
    ;;
esac
