#include "proc/ievclbitmap.h"

#include <cstring>

#include "core/ienumeric.h"
#include "proc/ieproc.h"

namespace ie {

std::unique_ptr<TBitmap> CloneVclBitmap(const TBitmap& source) {
    auto copy = std::make_unique<TBitmap>();
    copy->Assign(source);
    return copy;
}

void CopyVclBitmapPixels(const TBitmap& source, TBitmap& target) {
    const int32_t width = source.Width(), height = source.Height();
    // Going through 1 x 1 drops the old pixels before the new size is taken,
    // instead of converting them first.
    if (width == 0 || height == 0 || target.Width() != width || target.Height() != height ||
        target.PixelFormat() != source.PixelFormat()) {
        target.SetSize(1, 1);
        target.SetPixelFormat(source.PixelFormat());
    }
    if (width == 0 || height == 0) return;
    target.SetSize(width, height);
    // Both blocks lie bottom row first: the last scan line starts them. The
    // row length is the bitmap's own, so 15-bit and device-format rows are
    // copied whole.
    std::memcpy(target.ScanLine(height - 1), source.ScanLine(height - 1),
                size_t(int64_t(source.RowLength()) * height));
}

void ExpandBilevelVclBitmap(const TBitmap& source, TBitmap& target, TIEProgressRecord& progress) {
    if (source.PixelFormat() != pf1bit) return;
    const int32_t width = source.Width(), height = source.Height();
    target.SetSize(1, 1);
    target.SetPixelFormat(pf24bit);
    target.SetSize(width, height);
    const auto& table = IEBitExpansionTable();
    const int32_t whole = width / 8, rest = width % 8;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* in = source.ScanLine(y);
        uint8_t* out = target.ScanLine(y);
        for (int32_t i = 0; i < whole; ++i) std::memcpy(out + 24 * i, table[in[i]], 24);
        if (rest) std::memcpy(out + 24 * whole, table[in[whole]], size_t(rest) * 3);
        progress.Fire(Trunc((y + 1) * 100.0 / (height + 0.5)));
    }
}

}  // namespace ie
