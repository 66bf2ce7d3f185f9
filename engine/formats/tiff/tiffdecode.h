// The pixel decoding of TIFF pages: strips and tiles, chunky and planar
// samples, compressions none, LZW, PackBits, the CCITT codings, Deflate and
// JPEG (old-style 6 and 7 with tables), the predictor, and the conversion of
// every supported photometric interpretation into the engine's pixel formats.
// It reaches DecodeTiffStream through the pixel-decoder seam of meta/tiff.
#pragma once

namespace ie {

// Makes this the TIFF reader's pixel decoder. Run by the input/output unit's start.
void InstallTiffPixelDecoder();

}  // namespace ie
