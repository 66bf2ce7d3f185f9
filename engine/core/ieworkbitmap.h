// TIEWorkBitmap: scratch rows of the resamplers, and the map of a selection
// mask. One zero-filled block from the large-block allocator, rows 32-bit
// aligned and laid out bottom row first (the layout of a bottom-up DIB), row 0
// at the top as everywhere.
#pragma once

#include <cstdint>

namespace ie {

class TIEWorkBitmap {
public:
    TIEWorkBitmap() = default;
    // Allocates when width and height are positive; raises std::bad_alloc when
    // the block cannot be had (the resamplers that use it report exhaustion so).
    TIEWorkBitmap(int32_t width, int32_t bitsPerPixel, int32_t height);
    ~TIEWorkBitmap() { Free(); }
    TIEWorkBitmap(const TIEWorkBitmap&) = delete;
    TIEWorkBitmap& operator=(const TIEWorkBitmap&) = delete;

    // Nothing when all three are unchanged (the rows keep their content);
    // otherwise a new zero-filled block. False, with the bitmap empty, for a
    // size or depth <= 0, a block too large for the engine's types, or no memory.
    bool Allocate(int32_t width, int32_t height, int32_t bitsPerPixel);
    // Releases the block; every field becomes 0.
    void Free();

    bool Allocated() const { return bits_ != nullptr; }
    // No range check: keep 0 <= y < Height().
    uint8_t* RowPointer(int32_t y) const { return bits_ + int64_t(rowLength_) * (height_ - 1 - y); }

    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    int32_t BitsPerPixel() const { return bitsPerPixel_; }
    int32_t RowLength() const { return rowLength_; }
    uint8_t* Bits() { return bits_; }

private:
    int32_t width_ = 0, height_ = 0, bitsPerPixel_ = 0, rowLength_ = 0;
    uint8_t* bits_ = nullptr;
};

}  // namespace ie
