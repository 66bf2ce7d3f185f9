/*
 * Owns one zero-filled block of rows: Allocate replaces it and Free returns it. The size fields
 * describe a block only while bits_ is set, so a failed Allocate leaves an empty bitmap.
 */
#include "core/ieworkbitmap.h"

#include <new>

#include "core/iealloc.h"
#include "core/ienumeric.h"
#include "core/ieutils.h"

namespace ie {

TIEWorkBitmap::TIEWorkBitmap(int32_t width, int32_t bitsPerPixel, int32_t height) {
    // A width or height of 0 or less leaves the bitmap empty without raising.
    if (width > 0 && height > 0 && !Allocate(width, height, bitsPerPixel)) throw std::bad_alloc();
}

bool TIEWorkBitmap::Allocate(int32_t width, int32_t height, int32_t bitsPerPixel) {
    if (bits_ && width == width_ && height == height_ && bitsPerPixel == bitsPerPixel_) return true;
    Free();
    if (width <= 0 || height <= 0 || bitsPerPixel <= 0) return false;
    // Padding to 32 bits: 10 pixels of 24 bits need 30 bytes and take 32.
    const int64_t rowLength = RowLengthInBytes(width, bitsPerPixel, 32);
    int64_t size;
    if (rowLength <= 0 || !FitsInt32(rowLength) || !CheckedMul(rowLength, height, size)) return false;
    bits_ = static_cast<uint8_t*>(AllocLargeBlock(size));
    if (!bits_) return false;
    width_ = width;
    height_ = height;
    bitsPerPixel_ = bitsPerPixel;
    rowLength_ = int32_t(rowLength);
    return true;
}

void TIEWorkBitmap::Free() {
    FreeLargeBlock(bits_);
    bits_ = nullptr;
    width_ = height_ = bitsPerPixel_ = rowLength_ = 0;
}

}  // namespace ie
