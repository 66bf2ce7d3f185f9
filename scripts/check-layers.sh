#!/usr/bin/env bash
# Fails when a file of the engine includes a layer above its own, or a Qt
# header. The layers, from the bottom: core <- meta <- formats <- io, and
# core <- proc <- io. Platform layers (system/, colormgmt/, ...) may be
# included from anywhere in the engine.
# Usage: scripts/check-layers.sh [ENGINE_DIR]
set -euo pipefail
engine=${1:-$(dirname "$0")/../engine}

declare -A allowed=(
  [core]="core"
  [meta]="core meta"
  [formats]="core meta formats"
  [proc]="core proc"
  [io]="core meta formats proc io"
)
layers=" core meta formats proc io "

bad=0
while IFS= read -r -d '' file; do
  rel=${file#"$engine"/}
  layer=${rel%%/*}
  [[ -n ${allowed[$layer]:-} ]] || continue
  while IFS= read -r line; do
    inc=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^">]+)[">].*/\1/' <<<"$line")
    if [[ $inc == Q* || $inc == qt* ]]; then
      echo "$rel includes the Qt header $inc" >&2
      bad=1
      continue
    fi
    [[ $inc == */* ]] || continue
    target=${inc%%/*}
    [[ $layers == *" $target "* ]] || continue  # a platform layer or a library
    if [[ " ${allowed[$layer]} " != *" $target "* ]]; then
      echo "$rel ($layer) includes $inc from the layer above it ($target)" >&2
      bad=1
    fi
  done < <(grep -E '^[[:space:]]*#[[:space:]]*include' "$file" || true)
done < <(find "$engine" -type f \( -name '*.cpp' -o -name '*.h' \) -print0)

if ((bad)); then
  exit 1
fi
echo "engine layers: every include runs downward"
