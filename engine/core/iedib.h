// TIEDibbitmap: a plain bottom-up pixel buffer of 1 or 24 bits per pixel, the
// engine's stand-in for a device-independent bitmap section (what the video
// frame import and the scaled drawing paths fill). Rows are 32-bit aligned and
// the block is one piece, so a 24-bit buffer can be handed to a display image
// as it stands (bottom row first). There is no device context and no palette:
// a 1-bit buffer is black (0) and white (1).
#pragma once

#include <cstdint>
#include <memory>

#include "core/iebitmap.h"

namespace ie {

class TIEDibbitmap : public TIEBaseBitmap {
public:
    TIEDibbitmap() = default;
    TIEDibbitmap(const TIEDibbitmap&) = delete;
    TIEDibbitmap& operator=(const TIEDibbitmap&) = delete;

    uint8_t* RowPointer(int32_t y) override { return bits_.get() + int64_t(rowLength_) * (height_ - 1 - y); }
    int32_t BitsPerPixel() override { return bitCount_; }
    int32_t Height() override { return height_; }
    int32_t Width() override { return width_; }
    TIEBitmapPixelFormat PixelFormat() override;
    int32_t RowLength() override { return rowLength_; }
    // A DIB section carries no palette here.
    TRGB* PaletteData() override { return nullptr; }
    TRGB GetPaletteEntry(int32_t) override { return TRGB{0, 0, 0}; }
    void SetPaletteEntry(int32_t, TRGB) override {}
    int32_t PaletteCount() override { return 0; }
    // ie1g and ie24RGB only; zero-filled. False (the previous pixels kept) for
    // any other format, a size <= 0, or no memory.
    bool AllocateImage(int32_t width, int32_t height, TIEBitmapPixelFormat format) override;
    // The same by bit count: 1 or 24.
    bool AllocateImage(int32_t width, int32_t height, int32_t bitCount);
    // Releases the pixels; the size becomes 0.
    void FreeImage();
    // Another TIEDibbitmap: same size, depth and bits.
    bool Assign(TObject* source) override;
    void CopyPaletteTo(TObject*) override {}

    // The whole bottom-up block.
    uint8_t* Bits() { return bits_.get(); }

private:
    int32_t width_ = 0, height_ = 0, bitCount_ = 0, rowLength_ = 0;
    std::unique_ptr<uint8_t[]> bits_;
};

}  // namespace ie
