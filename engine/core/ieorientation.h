// Turning a picture upright by its EXIF orientation code.
#pragma once

#include <cstdint>

namespace ie {

class TIEBitmap;

// Codes of the EXIF (and TIFF) orientation tag: where the stored rows and
// columns belong on the upright picture.
//   1 as stored          2 mirrored left-right     3 turned by 180°
//   4 mirrored top-bottom
//   5 transposed (stored row y is upright column y)
//   6 stored top is the upright right side: a quarter turn clockwise makes it upright
//   7 transverse (the transpose across the other diagonal)
//   8 stored top is the upright left side: a quarter turn counter-clockwise
// Every code is an exact pixel permutation: no pixel is added, lost or
// resampled, in every pixel format, and the alpha channel moves with its pixels.
// Codes 5 to 8 exchange width and height. Code 1 and any code outside 2..8
// change nothing. The bitmap object stays the same (views keep their
// reference); palette, row alignment and alpha flags are kept. Raises
// std::bad_alloc, with the bitmap unchanged, when the turned picture cannot
// be allocated.
void ApplyExifOrientation(TIEBitmap& bitmap, int32_t orientation);

// True for the codes that exchange width and height.
inline constexpr bool OrientationSwapsSides(int32_t orientation) {
    return orientation >= 5 && orientation <= 8;
}

}  // namespace ie
