/*
 * Allocates, frees and copies the one block of 1-bit or 24-bit rows that the header's inline
 * accessors read. Size, depth, row length and block are replaced together, and only once the new
 * block exists, so a failed allocation leaves the old picture whole. Assign takes its block
 * through the same allocation before it copies.
 */
#include "core/iedib.h"

#include <cstring>
#include <new>

#include "core/ienumeric.h"
#include "core/ieutils.h"

namespace ie {

TIEBitmapPixelFormat TIEDibbitmap::PixelFormat() {
    return bitCount_ == 1 ? ie1g : bitCount_ == 24 ? ie24RGB : NoPixelFormat;
}

bool TIEDibbitmap::AllocateImage(int32_t width, int32_t height, TIEBitmapPixelFormat format) {
    if (width <= 0 || height <= 0 || (format != ie1g && format != ie24RGB)) return false;
    const int32_t bits = format == ie1g ? 1 : 24;
    const int64_t rowLength = RowLengthInBytes(width, bits, 32);
    int64_t size;
    if (!FitsInt32(rowLength) || !CheckedMul(rowLength, height, size)) return false;
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[size_t(size)]());
    if (!block) return false;
    bits_ = std::move(block);
    width_ = width;
    height_ = height;
    bitCount_ = bits;
    rowLength_ = int32_t(rowLength);
    return true;
}

bool TIEDibbitmap::AllocateImage(int32_t width, int32_t height, int32_t bitCount) {
    if (bitCount != 1 && bitCount != 24) return false;
    return AllocateImage(width, height, bitCount == 1 ? ie1g : ie24RGB);
}

void TIEDibbitmap::FreeImage() {
    bits_.reset();
    width_ = height_ = bitCount_ = rowLength_ = 0;
}

bool TIEDibbitmap::Assign(TObject* source) {
    auto* dib = dynamic_cast<TIEDibbitmap*>(source);
    // A null source or one of another class gives false; assigning to itself gives true and leaves
    // the pixels alone.
    if (!dib || dib == this) return dib == this;
    if (!AllocateImage(dib->width_, dib->height_, dib->PixelFormat())) return false;
    // Equal width and depth give equal row lengths, so one copy moves all rows, padding included.
    std::memcpy(bits_.get(), dib->bits_.get(), size_t(int64_t(rowLength_) * height_));
    return true;
}

}  // namespace ie
