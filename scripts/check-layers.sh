#!/usr/bin/env bash
# Fails when a file of the engine includes a layer above its own, or a Qt
# header. The layers, from the bottom: core <- meta <- formats <- io, and
# core <- proc <- io. Platform layers (system/, colormgmt/, ...) may be
# included from anywhere in the engine; the clients above it (clients/) from
# nowhere in the engine or platform/.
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

# Includes are not the only way up: a lower layer that keeps a pointer to a
# function, set by a layer above at start-up, calls that layer's code all the
# same (the TIFF reader once reached its own pixel decoding back through
# meta/tiff so). Every setter of a function pointer declared in core/ or
# meta/ is named here with the reason it stays; a new one fails the check.
#  SetExifThumbnailEncoder  meta writes EXIF blocks whose thumbnail is a JPEG
#                           stream; the JPEG codec sets it.
#  SetImagingDIBCodec       annotation marks (meta) embed DIB images; the BMP
#                           codec's packed-DIB routines read and write them.
# (The LZW procedures of core/ielzwprocs.h are globals that a program may
# replace with its own, copied into every TIOParamsVals; the io unit's start
# puts the engine's codecs there.)
#
# The input/output unit's start (InitIOUnit in io/ieiounit.cpp) makes these
# calls and no others; a new one fails the check:
#  InstallTiffLzwCodec          the TIFF LZW procedures into the core globals
#                               above (a program may replace them).
#  InstallGifCodec              the same for GIF, and the GIF frame decoder
#                               that the dialogs ask for before they offer GIF
#                               (a test stands in its own).
#  InstallExifThumbnailEncoder  SetExifThumbnailEncoder above.
#  SetImagingDIBCodec           as above.
#  BuildFormatRegistry          io's own registry, from the descriptor list.
#  StartColorProfiles           meta's colour-management start: a direct call
#                               down, no pointer.
# The first four stay hooks because core and meta cannot name the codecs;
# the last two are plain calls of the unit's own layer and of one below.
start_calls=" InstallTiffLzwCodec InstallGifCodec InstallExifThumbnailEncoder SetImagingDIBCodec BuildFormatRegistry StartColorProfiles "
calls=$(awk '/^void InitIOUnit\(\)/ { inside = 1; next } inside && /^}/ { exit } inside' io/ieiounit.cpp |
  grep -oE '^[[:space:]]*[A-Za-z_0-9]+[[:space:]]*\(' | tr -d ' (' || true)
[[ -n $calls ]] || { echo "io/ieiounit.cpp: InitIOUnit not found" >&2; exit 1; }
for call in $calls; do
  if [[ $start_calls != *" $call "* ]]; then
    echo "io/ieiounit.cpp: InitIOUnit calls $call, which the layer check does not name" >&2
    exit 1
  fi
done

allowed_setters=" SetExifThumbnailEncoder SetImagingDIBCodec "
pointer_types=$(grep -rhoE --include='*.h' '^[[:space:]]*using[[:space:]]+[A-Za-z_0-9]+[[:space:]]*=[^;]*\(\*\)' core meta |
  sed -E 's/^[[:space:]]*using[[:space:]]+([A-Za-z_0-9]+).*/\1/' | sort -u)
bad=0
for t in $pointer_types; do
  while IFS= read -r line; do
    name=$(sed -E 's/.*[[:space:]](Set[A-Za-z_0-9]*)[[:space:]]*\(.*/\1/' <<<"$line")
    if [[ $allowed_setters != *" $name "* ]]; then
      echo "$line: a lower layer keeps a function pointer ($t) that a layer above sets" >&2
      bad=1
    fi
  done < <(grep -rnE --include='*.h' "^[[:space:]]*(void|bool)[[:space:]]+Set[A-Za-z_0-9]*[[:space:]]*\((const[[:space:]]+)?$t\b" core meta || true)
done
((bad == 0)) || exit 1

# clients/ (the metafile player and its Qt canvas) stands on the engine; the
# engine and the platform layers under it never include a client's header.
clients=$(cd .. && pwd)/clients
if [[ -d $clients ]]; then
  names=$(find "$clients" -name '*.h' -printf '%f\n' | sort -u | paste -sd'|')
  if [[ -n $names ]] && grep -rEn --include='*.cpp' --include='*.h' \
      "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]([^\">]*/)?($names)[\">]" . ../platform >&2; then
    echo "the engine or platform/ includes a header of clients/ (above)" >&2
    exit 1
  fi
fi
echo "engine layers: every include runs downward, no code above is reached through a pointer set from above, nothing under the engine includes clients/"
