#!/usr/bin/env bash
# Fails when a file of the engine includes a layer above its own, or a Qt
# header. The layers, from the bottom: core <- meta <- formats <- io, and
# core <- proc <- io. Platform layers (system/, colormgmt/, ...) may be
# included from anywhere in the engine.
# Usage: scripts/check-layers.sh [ENGINE_DIR]
set -euo pipefail
engine=${1:-$(dirname "$0")/../engine}
cd "$engine"

grep -rEn --include='*.cpp' --include='*.h' '^[[:space:]]*#[[:space:]]*include' core meta formats proc io |
  awk '
    BEGIN {
      allowed["core"] = " core "
      allowed["meta"] = " core meta "
      allowed["formats"] = " core meta formats "
      allowed["proc"] = " core proc "
      allowed["io"] = " core meta formats proc io "
      layers = " core meta formats proc io "
      bad = 0
    }
    {
      file = $0; sub(/:.*/, "", file)
      layer = file; sub(/\/.*/, "", layer)
      inc = $0; sub(/^[^#]*#[[:space:]]*include[[:space:]]*[<"]/, "", inc); sub(/[">].*/, "", inc)
      if (inc ~ /^Q/ || inc ~ /^qt/) { print file " includes the Qt header " inc > "/dev/stderr"; bad = 1; next }
      if (inc !~ /\//) next
      target = inc; sub(/\/.*/, "", target)
      if (index(layers, " " target " ") == 0) next
      if (index(allowed[layer], " " target " ") == 0) {
        print file " (" layer ") includes " inc " from the layer above it (" target ")" > "/dev/stderr"
        bad = 1
      }
    }
    END { exit bad }'
echo "engine layers: every include runs downward"
