// Copies between class-library bitmaps (TBitmap), for the pixels that a
// TIEBitmap keeps in one (location ieTBitmap).
#pragma once

#include <memory>

#include "core/ieprogress.h"
#include "core/ietbitmap.h"

namespace ie {

// A new bitmap with the source's size, pixel format, colour table and pixels.
std::unique_ptr<TBitmap> CloneVclBitmap(const TBitmap& source);

// Gives target the source's size and pixel format (when either differs) and
// copies the whole pixel block; the target's colour table stays. A source
// without width or height leaves the target 1 x 1 in the source's format.
void CopyVclBitmapPixels(const TBitmap& source, TBitmap& target);

// Makes target a 24-bit copy of a 1-bit source through the bit-expansion table
// (a set bit white, a clear one black; the source's colour table is not
// applied), firing progress after each row. A source of another pixel format
// leaves the target as it is.
void ExpandBilevelVclBitmap(const TBitmap& source, TBitmap& target, TIEProgressRecord& progress);

}  // namespace ie
