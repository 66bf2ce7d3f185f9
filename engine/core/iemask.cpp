#include "core/iemask.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/iebitmap.h"
#include "core/iecolorutils.h"
#include "core/ienumeric.h"
#include "core/ieutils.h"

namespace ie {

namespace {

// t + floor((s − t) × v / 256), kept to a byte. Written as the shift of
// (s − t) × v × 1024 by 18 so that it floors for negative differences too;
// v = 255 therefore leaves a difference of 1 uncovered, as stored selections expect.
inline uint8_t Blend(int s, int t, int v) {
    return uint8_t(t + (((s - t) * (v * 1024)) >> 18));
}

// Bytes of one pixel that a 1-bit mask copies between bitmaps of one format;
// 0 when the pair copies nothing (ie1g is handled by bits, RGBA32 is left out).
int32_t CopiedBytesPerPixel(TIEBitmapPixelFormat f) {
    return f == RGBA32 ? 0 : IEBytesPerPixel(f);
}

}  // namespace

bool TIEMask::AllocateMap(int32_t width, int32_t height, int32_t bitsPerPixel) {
    // Freed first: a map of the old size must come back zero-filled too.
    map_.Free();
    ResetBox();
    full_ = false;
    if (bitsPerPixel != 1 && bitsPerPixel != 8) return false;
    return map_.Allocate(width, height, bitsPerPixel);
}

void TIEMask::FreeMap() {
    map_.Free();
}

uint8_t* TIEMask::RowPointer(int32_t y) {
    return HasMap() ? map_.RowPointer(y) : nullptr;
}

const uint8_t* TIEMask::RowPointer(int32_t y) const {
    return HasMap() ? map_.RowPointer(y) : nullptr;
}

void TIEMask::ResetBox() {
    x1_ = y1_ = kEmpty;
    x2_ = y2_ = 0;
}

void TIEMask::Widen(int32_t x, int32_t y) {
    x1_ = std::max(std::min(x1_, x), 0);
    y1_ = std::max(std::min(y1_, y), 0);
    x2_ = std::min(std::max(x2_, x), Width() - 1);
    y2_ = std::min(std::max(y2_, y), Height() - 1);
}

void TIEMask::SetMaskValue(int32_t x, int32_t y, int32_t value) {
    if (!HasMap() || x < 0 || x >= Width() || y < 0 || y >= Height()) return;
    if (value != 0) Widen(x, y);
    uint8_t* row = RowPointer(y);
    if (BitsPerPixel() == 1) {
        if (full_ && value == 0) full_ = false;
        PutPixelBit(row, x, value != 0);
    } else {
        if (full_ && uint8_t(value) != 255) full_ = false;
        row[x] = uint8_t(value);
    }
}

int32_t TIEMask::GetMaskValue(int32_t x, int32_t y) const {
    if (!HasMap() || x < 0 || x >= Width() || y < 0 || y >= Height()) return 0;
    const uint8_t* row = RowPointer(y);
    if (BitsPerPixel() == 1) return row[x >> 3] & (0x80 >> (x & 7));
    return row[x];
}

void TIEMask::FillAll(uint8_t value) {
    if (HasMap()) std::memset(map_.Bits(), value, size_t(int64_t(RowLength()) * Height()));
    full_ = value == 255;
}

void TIEMask::UpdateBoundingBox() {
    ResetBox();
    if (!HasMap()) return;
    for (int32_t y = 0; y < Height(); ++y) {
        const uint8_t* row = RowPointer(y);
        int32_t first = -1, last = -1;
        if (BitsPerPixel() == 1) {
            for (int32_t x = 0; x < Width(); ++x)
                if (GetPixelBit(row, x)) {
                    if (first < 0) first = x;
                    last = x;
                }
        } else {
            for (int32_t x = 0; x < Width(); ++x)
                if (row[x]) {
                    if (first < 0) first = x;
                    last = x;
                }
        }
        if (first >= 0) {
            Widen(first, y);
            Widen(last, y);
        }
    }
}

bool TIEMask::EveryPixelSelected() const {
    if (!HasMap()) return true;
    for (int32_t y = 0; y < Height(); ++y) {
        const uint8_t* row = RowPointer(y);
        if (BitsPerPixel() == 1) {
            const int32_t whole = Width() / 8, rest = Width() % 8;
            for (int32_t i = 0; i < whole; ++i)
                if (row[i] != 0xFF) return false;
            // The padding bits after the last pixel do not count.
            if (rest) {
                const uint8_t used = uint8_t(0xFF << (8 - rest));
                if ((row[whole] & used) != used) return false;
            }
        } else {
            for (int32_t x = 0; x < Width(); ++x)
                if (row[x] != 255) return false;
        }
    }
    return true;
}

void TIEMask::UpdateFull() {
    full_ = EveryPixelSelected();
}

void TIEMask::CopyMaskedPixels(TIEBitmap& target, TIEBitmap& source, TMaskCopyOptions options) {
    if (!HasMap() || HasNoSelection()) return;
    const bool sourceRelative = options.sourceRelative, targetRelative = options.targetRelative;
    const int64_t sw = source.Width(), sh = source.Height(), tw = target.Width(), th = target.Height();
    // The box clipped to the map and to both bitmaps, whichever way each is
    // addressed: a mask larger than a bitmap must never reach past its rows.
    const int64_t x1 = x1_, y1 = y1_;
    int64_t xe = std::min<int64_t>(x2_, Width() - 1), ye = std::min<int64_t>(y2_, Height() - 1);
    xe = std::min(xe, sourceRelative ? x1 + sw - 1 : sw - 1);
    ye = std::min(ye, sourceRelative ? y1 + sh - 1 : sh - 1);
    xe = std::min(xe, targetRelative ? x1 + tw - 1 : tw - 1);
    ye = std::min(ye, targetRelative ? y1 + th - 1 : th - 1);
    if (xe < x1 || ye < y1) return;
    const int64_t sdx = sourceRelative ? x1 : 0, sdy = sourceRelative ? y1 : 0;
    const int64_t tdx = targetRelative ? x1 : 0, tdy = targetRelative ? y1 : 0;

    const TIEBitmapPixelFormat sf = source.PixelFormat(), tf = target.PixelFormat();
    const bool bits = sf == ie1g && tf == ie1g;
    int32_t bpp = 0;
    if (sf == tf && !bits) {
        if (BitsPerPixel() == 1)
            bpp = CopiedBytesPerPixel(sf);
        else if (sf == ie24RGB)
            bpp = 3;
        else if (sf == ie8g || sf == ie8p)
            bpp = 1;
    }

    // The source row is copied out first: source and target may be the same
    // bitmap, whose file window the target's row would replace.
    std::vector<uint8_t> sourceRow;
    if (bits || bpp > 0) {
        sourceRow.resize(size_t(source.RowLength()));
        for (int64_t y = y1; y <= ye; ++y) {
            std::memcpy(sourceRow.data(), source.RowPointer(int32_t(y - sdy)), sourceRow.size());
            const uint8_t* m = RowPointer(int32_t(y));
            uint8_t* t = target.RowPointer(int32_t(y - tdy));
            for (int64_t x = x1; x <= xe; ++x) {
                const int32_t v = BitsPerPixel() == 1 ? (GetPixelBit(m, x) ? 255 : 0) : m[x];
                if (v == 0) continue;
                const int64_t sx = x - sdx, tx = x - tdx;
                if (bits) {
                    PutPixelBit(t, tx, GetPixelBit(sourceRow.data(), sx));
                } else if (BitsPerPixel() == 1) {
                    std::memcpy(t + tx * bpp, sourceRow.data() + sx * bpp, size_t(bpp));
                } else {
                    uint8_t* tp = t + tx * bpp;
                    const uint8_t* sp = sourceRow.data() + sx * bpp;
                    for (int32_t c = 0; c < bpp; ++c) tp[c] = Blend(sp[c], tp[c], v);
                }
            }
        }
    }

    if (!options.alsoAlpha) return;
    TIEBitmap* targetAlpha = target.EnsureAlphaChannel();
    if (!targetAlpha) return;
    TIEBitmap* sourceAlpha = source.AlphaChannel();
    std::vector<uint8_t> alphaRow(size_t(xe - sdx + 1), 255);
    for (int64_t y = y1; y <= ye; ++y) {
        if (sourceAlpha) std::memcpy(alphaRow.data(), sourceAlpha->RowPointer(int32_t(y - sdy)), alphaRow.size());
        const uint8_t* m = RowPointer(int32_t(y));
        uint8_t* t = targetAlpha->RowPointer(int32_t(y - tdy));
        for (int64_t x = x1; x <= xe; ++x) {
            const int32_t v = BitsPerPixel() == 1 ? (GetPixelBit(m, x) ? 255 : 0) : m[x];
            t[x - tdx] = uint8_t(v == 0 ? 0 : std::min<int32_t>(alphaRow[size_t(x - sdx)], v));
        }
    }
    targetAlpha->SetFull(false);
}

}  // namespace ie
