// Containers and small utilities of the engine.
#pragma once

#include <cstdint>

namespace ie {

// The one row-length rule of every image buffer, mask, DIB and codec: width ×
// bits rounded up to the alignment (in bits). For 32: ((w × bpp + 31) div 32) × 4.
// The alignment must be a positive multiple of 8; anything else, a negative
// width or bit count, or a result past 64 bits gives 0.
int64_t RowLengthInBytes(int64_t width, int32_t bitsPerPixel, int32_t alignmentBits);

}  // namespace ie
