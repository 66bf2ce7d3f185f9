// The class-library bitmap that a TIEBitmap can keep its pixels in (location
// ieTBitmap), reduced to what the engine uses: size, pixel format, colour
// table and bottom-up scan lines with 32-bit aligned rows. There is no canvas.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/iedefs.h"

namespace ie {

enum TPixelFormat : uint8_t {
    pfDevice = 0,  // here: 24 bits, like the true-colour display it stands for
    pf1bit = 1,
    pf4bit = 2,
    pf8bit = 3,
    pf15bit = 4,  // 16-bit words, 5-5-5
    pf16bit = 5,  // 16-bit words, 5-6-5
    pf24bit = 6,
    pf32bit = 7,
    pfCustom = 8,  // here: 24 bits
};

// One colour-table entry, in the platform's order.
struct TPaletteEntry {
    uint8_t peRed = 0, peGreen = 0, peBlue = 0, peFlags = 0;
    friend bool operator==(const TPaletteEntry&, const TPaletteEntry&) = default;
};

class TBitmap : public TObject {
public:
    TBitmap() = default;
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    // Keeps the pixels that stay inside (top-left anchored); new ones are zero.
    // Raises std::bad_alloc when the pixels cannot be had.
    void SetSize(int32_t width, int32_t height);
    void SetWidth(int32_t width) { SetSize(width, height_); }
    void SetHeight(int32_t height) { SetSize(width_, height); }

    TPixelFormat PixelFormat() const { return format_; }
    // Gives the format's default colour table (1 bit: black and white; 4 bits:
    // the 16 standard colours; 8 bits: 256 black entries). Pixels are converted
    // when the new format is 24 or 32 bits (or device/custom); otherwise they
    // become zero.
    void SetPixelFormat(TPixelFormat format);
    // 1 bit with a black-and-white colour table.
    bool Monochrome() const;

    // 1, 4, 8, 16 (pf15bit, pf16bit), 24 (also device and custom) or 32.
    static int32_t BitsOf(TPixelFormat format);
    int32_t BitsPerPixel() const { return BitsOf(format_); }
    // Bytes per row, 32-bit aligned.
    int32_t RowLength() const { return rowLength_; }

    // Row y counted from the top; the rows lie bottom row first in memory.
    uint8_t* ScanLine(int32_t y) { return pixels_.get() + int64_t(rowLength_) * (height_ - 1 - y); }
    const uint8_t* ScanLine(int32_t y) const { return pixels_.get() + int64_t(rowLength_) * (height_ - 1 - y); }

    // The colour table (pf1bit, pf4bit, pf8bit; empty otherwise).
    int32_t PaletteSize() const { return int32_t(palette_.size()); }
    // Copies up to count entries from start; returns how many.
    int32_t GetPaletteEntries(int32_t start, int32_t count, TPaletteEntry* out) const;
    int32_t SetPaletteEntries(int32_t start, int32_t count, const TPaletteEntry* in);

    // Size, format, colour table and pixels of another bitmap.
    void Assign(const TBitmap& source);

private:
    TRGB PixelAsRGB(int32_t x, int32_t y) const;
    void Reshape(int32_t width, int32_t height, TPixelFormat format);

    int32_t width_ = 0, height_ = 0, rowLength_ = 0;
    TPixelFormat format_ = pfDevice;
    std::unique_ptr<uint8_t[]> pixels_;
    std::vector<TPaletteEntry> palette_;
};

}  // namespace ie
