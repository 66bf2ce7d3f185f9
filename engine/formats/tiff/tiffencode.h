// The pixel writing of TIFF pages: the working copy of the bitmap, the
// photometric class and sample layout chosen from the parameters, the strips
// in every compression the writer knows (none, LZW, PackBits, the CCITT
// codings, Deflate, JPEG and old-style JPEG), and the tags that describe them.
// It reaches EncodeTiffStream through the pixel-writer seam of meta/tiff.
#pragma once

#include <cstdint>
#include <vector>

namespace ie {

// Makes this the TIFF writer's pixel writer. Run by the input/output unit's start.
void InstallTiffPixelWriter();

// One row in PackBits (TIFF compression 32773), appended to out: runs of four
// or more equal bytes (at most 128) as a run, everything else in literals of
// at most 128 bytes.
void EncodePackBitsRow(const uint8_t* row, int32_t length, std::vector<uint8_t>& out);

}  // namespace ie
