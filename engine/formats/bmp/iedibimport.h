// Pixels from packed device-independent bitmaps: an info header, its colour
// table or bit-field masks, and the rows, in one block of memory (what the
// clipboard, video capture and the annotation tag of TIFF files hand over),
// including the YUV layouts in which video frames come, named by a FOURCC in
// the compression field.
//
// Such blocks often come from files, so every routine takes the block's
// length and refuses one whose header, colour table or rows reach past it
// (the reason is kept by the reader guard, LastReaderError, under "DIB").
#pragma once

#include <cstdint>

#include "core/iedefs.h"

namespace ie {

class TIEBitmap;
class TIEDibbitmap;

// Fills target from the packed DIB of length bytes and returns its bit count;
// 0 (target untouched) for a null or refused block. The target becomes
// width x |height| pixels, ie1g for 1 bit per pixel and ie24RGB for every
// other count; a negative height means the rows are stored top row first.
// Read: 1 bit (rows as they are, bit 1 white), 4 and 8 bits through the colour
// table (padded to 256 entries with black), also run-length coded (RLE4, RLE8),
// 16 and 32 bits plain or through bit-field masks, 24 bits plain, and the YUV
// FOURCC layouts. Any other compression or bit count leaves the target
// allocated and blank and still returns the bit count.
// bits (bitsLength bytes), when given, replaces the pixel data that would
// follow the colour table; the YUV layouts take their pixels only from it.
int32_t PackedDIBToBitmap(const uint8_t* dib, int64_t length, TIEBitmap& target, const uint8_t* bits = nullptr,
                          int64_t bitsLength = 0);

// The same picture into a DIB buffer: 1 bit for a 1-bit DIB, 24 bits for 4,
// 8, 16, 24 and 32 bits and the YUV layouts (rows bottom row first, as such a
// buffer keeps them). A compression that carries no pixels leaves it blank;
// other bit counts leave it as it was; both still return the bit count. A
// refused block gives 0.
int32_t DrawPackedDIB(const uint8_t* dib, int64_t length, TIEDibbitmap& target, const uint8_t* bits = nullptr,
                      int64_t bitsLength = 0);

// Studio-range YUV (Y 16..235, U and V 16..240 around 128) to B, G, R, each
// rounded half to even and limited to 0..255.
void YUVToBGR(int32_t y, int32_t u, int32_t v, TRGB& out);

}  // namespace ie
