#!/usr/bin/env bash
# Installs what building and running need, builds the program in the release
# configuration (the program and what it loads: no tests, fuzz targets or
# benchmarks) and starts it.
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

# Packages are checked only when scripts/deps.sh changed since the last check.
./scripts/deps.sh

# Configured once; later the build itself notices a changed CMakeLists.txt.
if [[ ! -f build/release/build.ninja || CMakePresets.json -nt build/release/CMakeCache.txt ]]; then
  cmake --preset release >/dev/null
fi

# One compiler per core, fewer where memory is short: a large C++ unit takes up
# to about 1 GiB while it compiles.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-}
if [[ -z $jobs ]]; then
  jobs=$(nproc)
  memory_gib=$(($(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo) / 1048576))
  ((memory_gib < jobs)) && jobs=$memory_gib
  ((jobs < 1)) && jobs=1
fi
# Vidimka's target builds Zorka, Otocka and the report module beside it.
cmake --build --preset release --target "$program" -j "$jobs"

case "$program" in
  vidimka)
    data=${VIDIMKA_DATA:-${XDG_DATA_HOME:-$HOME/.local/share}/vidimka}
    exec build/release/bin/vidimka --data "$data" "$@"
    ;;
  zorka)
    exec build/release/bin/zorka "$@"
    ;;
esac
