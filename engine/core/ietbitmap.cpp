/*
 * Keeps a bitmap as one block of pixels, bottom row first, with a colour table beside it. Size and
 * format changes both go through Reshape, which builds a new block, moves over what can be kept
 * and then swaps block, size, format and table together. Pixels change format by way of
 * PixelAsRGB, which reads them with the old format and the old table, so those members must stay
 * untouched until the copying is done.
 */
#include "core/ietbitmap.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/ienumeric.h"
#include "core/ieutils.h"

namespace ie {

namespace {

// The 16 colours of a new 4-bit bitmap (the classic display palette).
constexpr TPaletteEntry kStandard16[16] = {
    {0, 0, 0, 0},       {128, 0, 0, 0},   {0, 128, 0, 0},   {128, 128, 0, 0},
    {0, 0, 128, 0},     {128, 0, 128, 0}, {0, 128, 128, 0}, {192, 192, 192, 0},
    {128, 128, 128, 0}, {255, 0, 0, 0},   {0, 255, 0, 0},   {255, 255, 0, 0},
    {0, 0, 255, 0},     {255, 0, 255, 0}, {0, 255, 255, 0}, {255, 255, 255, 0},
};

// The table's size is fixed here for as long as the format lasts: SetPaletteEntries overwrites
// entries but adds none.
std::vector<TPaletteEntry> DefaultPalette(TPixelFormat format) {
    switch (format) {
        case pf1bit: return {{0, 0, 0, 0}, {255, 255, 255, 0}};
        case pf4bit: return std::vector<TPaletteEntry>(std::begin(kStandard16), std::end(kStandard16));
        case pf8bit: return std::vector<TPaletteEntry>(256);
        default: return {};
    }
}

// The formats Reshape can convert to: their pixels start on whole bytes and hold the colour
// itself. The 15 and 16 bit formats are not among them.
bool IsTrueColour(TPixelFormat f) { return f == pf24bit || f == pf32bit || f == pfDevice || f == pfCustom; }

}  // namespace

int32_t TBitmap::BitsOf(TPixelFormat format) {
    switch (format) {
        case pf1bit: return 1;
        case pf4bit: return 4;
        case pf8bit: return 8;
        case pf15bit:
        case pf16bit: return 16;
        case pf32bit: return 32;
        default: return 24;
    }
}

// Whatever can throw, the pixel block and the default table, comes before the first member is
// replaced, so a failed call leaves the bitmap as it was.
void TBitmap::Reshape(int32_t width, int32_t height, TPixelFormat format) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    int64_t rowLength = RowLengthInBytes(width, BitsOf(format), 32);
    int64_t bytes;
    if (!FitsInt32(rowLength) || !CheckedMul(rowLength, height, bytes)) throw std::bad_alloc();
    // The trailing () zeroes the block, so bytes that no copy below reaches stay zero. With no
    // width or no height there is no block at all.
    std::unique_ptr<uint8_t[]> pixels(bytes ? new uint8_t[size_t(bytes)]() : nullptr);
    if (pixels && pixels_) {
        if (format == format_) {
            const int32_t rows = std::min(height, height_);
            // The shorter of the two row lengths keeps the copy inside both blocks.
            const size_t n = size_t(std::min<int64_t>(rowLength, rowLength_));
            for (int32_t y = 0; y < rows; ++y)
                std::memcpy(pixels.get() + rowLength * (height - 1 - y), ScanLine(y), n);
        } else if (IsTrueColour(format)) {
            // Bytes per pixel, 3 or 4. Only three are written, so the fourth byte of a 32 bit
            // pixel stays zero.
            const int32_t step = BitsOf(format) / 8;
            for (int32_t y = 0; y < std::min(height, height_); ++y) {
                // Rows are counted from the top but stored from the bottom: when the height grows
                // from 2 to 3, row 0 moves from stored row 1 to stored row 2.
                uint8_t* row = pixels.get() + rowLength * (height - 1 - y);
                for (int32_t x = 0; x < std::min(width, width_); ++x) {
                    const TRGB c = PixelAsRGB(x, y);
                    std::memcpy(row + x * step, &c, 3);
                }
            }
        }
    }
    // Must follow the conversion, which still looks colours up in the old table. A change of size
    // alone keeps the caller's colours.
    if (format != format_) palette_ = DefaultPalette(format);
    pixels_ = std::move(pixels);
    width_ = width;
    height_ = height;
    rowLength_ = int32_t(rowLength);
    format_ = format;
}

void TBitmap::SetSize(int32_t width, int32_t height) {
    if (width == width_ && height == height_) return;
    Reshape(width, height, format_);
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
    if (format == format_) return;
    Reshape(width_, height_, format);
}

bool TBitmap::Monochrome() const {
    return format_ == pf1bit && palette_.size() == 2 && palette_[0] == TPaletteEntry{0, 0, 0, 0} &&
           palette_[1] == TPaletteEntry{255, 255, 255, 0};
}

// The caller must keep x and y inside the bitmap, as neither is checked.
TRGB TBitmap::PixelAsRGB(int32_t x, int32_t y) const {
    const uint8_t* row = ScanLine(y);
    auto fromPalette = [&](int index) {
        if (index >= int(palette_.size())) return TRGB{0, 0, 0};
        const auto& e = palette_[size_t(index)];
        return MakeRGB(e.peRed, e.peGreen, e.peBlue);
    };
    switch (format_) {
        // The leftmost pixel is the highest bit: x = 10 is bit 5 of byte 1.
        case pf1bit: return fromPalette((row[x >> 3] >> (7 - (x & 7))) & 1);
        // Two pixels share a byte, the even x in the upper half.
        case pf4bit: return fromPalette((x & 1) ? row[x >> 1] & 15 : row[x >> 1] >> 4);
        case pf8bit: return fromPalette(row[x]);
        case pf15bit: {
            unsigned v = row[2 * x] | (row[2 * x + 1] << 8);
            return MakeRGB(WidenSampleTo8((v >> 10) & 31, 5), WidenSampleTo8((v >> 5) & 31, 5),
                           WidenSampleTo8(v & 31, 5));
        }
        case pf16bit: {
            unsigned v = row[2 * x] | (row[2 * x + 1] << 8);
            return MakeRGB(WidenSampleTo8(v >> 11, 5), WidenSampleTo8((v >> 5) & 63, 6), WidenSampleTo8(v & 31, 5));
        }
        case pf32bit: return TRGB{row[4 * x], row[4 * x + 1], row[4 * x + 2]};
        default: return TRGB{row[3 * x], row[3 * x + 1], row[3 * x + 2]};
    }
}

int32_t TBitmap::GetPaletteEntries(int32_t start, int32_t count, TPaletteEntry* out) const {
    if (start < 0 || count <= 0 || start >= PaletteSize()) return 0;
    // Cuts the count to the table's end: start 250 and count 10 in a table of 256 copy 6 entries.
    count = std::min(count, PaletteSize() - start);
    std::copy_n(palette_.begin() + start, count, out);
    return count;
}

int32_t TBitmap::SetPaletteEntries(int32_t start, int32_t count, const TPaletteEntry* in) {
    if (start < 0 || count <= 0 || start >= PaletteSize()) return 0;
    count = std::min(count, PaletteSize() - start);
    std::copy_n(in, count, palette_.begin() + start);
    return count;
}

void TBitmap::Assign(const TBitmap& source) {
    if (&source == this) return;
    std::unique_ptr<uint8_t[]> pixels;
    const int64_t bytes = int64_t(source.rowLength_) * source.height_;
    if (bytes) {
        // The copy is made before the old block is let go, so a failed allocation here changes
        // nothing.
        pixels.reset(new uint8_t[size_t(bytes)]);
        std::memcpy(pixels.get(), source.pixels_.get(), size_t(bytes));
    }
    pixels_ = std::move(pixels);
    width_ = source.width_;
    height_ = source.height_;
    rowLength_ = source.rowLength_;
    format_ = source.format_;
    palette_ = source.palette_;
}

}  // namespace ie
