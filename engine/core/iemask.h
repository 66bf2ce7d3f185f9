// TIEMask: a per-pixel map, 1 or 8 bits deep, laid over an image of the same
// size. Readers return the transparency they found in a file as an 8-bit mask
// (255 opaque, 0 transparent), the PNG and TGA writers take one made from an
// alpha channel, and processing uses one as the selected area.
//
// 1-bit maps: pixel x of a row is bit 0x80 >> (x mod 8) of byte x div 8; a set
// bit is selected. 8-bit maps: the byte is the degree of selection, 0 none to
// 255 complete. Rows are 32-bit aligned and stored bottom row first (the layout
// of a bottom-up DIB); reach them through RowPointer, row 0 at the top.
//
// Besides the map the mask keeps the bounding box of the non-zero pixels
// (inclusive; empty = X1() and Y1() at INT32_MAX, X2() and Y2() at 0) and a
// full flag (every pixel completely selected). The box follows SetMaskValue and
// UpdateBoundingBox only; FillAll and writes through RowPointer leave it as it
// was, so callers that fill rows themselves call UpdateBoundingBox or
// UpdateFull afterwards.
#pragma once

#include <cstdint>
#include <limits>

#include "core/ieworkbitmap.h"

namespace ie {

class TIEBitmap;

// How TIEMask::CopyMaskedPixels addresses the two bitmaps and whether it sets
// the target's alpha as well.
struct TMaskCopyOptions {
    bool alsoAlpha = false;
    bool sourceRelative = false;
    bool targetRelative = false;
};

class TIEMask {
public:
    TIEMask() = default;
    TIEMask(const TIEMask&) = delete;
    TIEMask& operator=(const TIEMask&) = delete;

    // Frees any map and allocates a zero-filled one of 1 or 8 bits per pixel;
    // the box becomes empty and full 0. False (and no map) for a size <= 0,
    // another depth, a map past the engine's types, or no memory: readers may
    // ignore the result, since every operation is a no-op without a map.
    bool AllocateMap(int32_t width, int32_t height, int32_t bitsPerPixel);
    // Width, height, depth and row length become 0; box and full flag stay.
    void FreeMap();

    int32_t Width() const { return map_.Width(); }
    int32_t Height() const { return map_.Height(); }
    // 1 or 8; 0 without a map.
    int32_t BitsPerPixel() const { return map_.BitsPerPixel(); }
    // Bytes per row, padding included.
    int32_t RowLength() const { return map_.RowLength(); }
    bool HasMap() const { return map_.Allocated(); }
    // The map: Height() × RowLength() bytes, bottom row first.
    uint8_t* Bits() { return map_.Bits(); }

    // Row y counted from the top; no range check (null without a map).
    uint8_t* RowPointer(int32_t y);
    const uint8_t* RowPointer(int32_t y) const;

    // Outside the map: ignored. A non-zero value widens the bounding box (zero
    // never shrinks it). The full flag survives only a value that selects the
    // pixel completely (255 in an 8-bit map, any non-zero in a 1-bit map).
    void SetMaskValue(int32_t x, int32_t y, int32_t value);
    // 0 outside the map; 1-bit: 0 or the bit's weight (0x80 >> (x mod 8)),
    // not 1; 8-bit: the byte.
    int32_t GetMaskValue(int32_t x, int32_t y) const;

    // Every byte of the map, padding included, set to the value; full :=
    // (value = 255). The bounding box is left as it was.
    void FillAll(uint8_t value);
    // The box from every non-zero pixel (empty when there is none).
    void UpdateBoundingBox();
    // Every pixel completely selected (padding bits ignored); true for a mask
    // without a map.
    bool EveryPixelSelected() const;
    // Full := EveryPixelSelected().
    void UpdateFull();
    bool HasNoSelection() const { return x1_ == kEmpty; }

    int32_t X1() const { return x1_; }
    int32_t Y1() const { return y1_; }
    int32_t X2() const { return x2_; }
    int32_t Y2() const { return y2_; }
    bool Full() const { return full_; }
    void SetFull(bool full) { full_ = full; }

    // Copies the selected pixels of the source into the target over the
    // bounding box. With sourceRelative the source holds just the boxed area
    // (read at x − X1(), y − Y1()), else it is read at (x, y); likewise the
    // target with targetRelative. Everything is clipped to the mask and to both
    // bitmaps, so a mask larger than either never reaches past its rows.
    // 1-bit mask: where the bit is set, ie24RGB, ie8g, ie8p and ie1g pairs and
    // equal Grey16, ie32f, ieCMYK, ieRGB48 and ieCIELab pairs get the source
    // pixel. 8-bit mask of value v: ie24RGB and ie8g/ie8p pairs blend each byte
    // as t + floor((s − t) × v / 256) (255 leaves a difference of 1), ie1g pairs
    // take the source bit where v ≠ 0. Other pairs (RGBA32 too) copy no pixels.
    // With alsoAlpha the target's alpha channel (created on demand) gets 0 where
    // the mask is 0, else the smaller of the source alpha (255 without one) and
    // 255 (1-bit) or v (8-bit), and its full flag is cleared.
    void CopyMaskedPixels(TIEBitmap& target, TIEBitmap& source, TMaskCopyOptions options = {});

private:
    static constexpr int32_t kEmpty = std::numeric_limits<int32_t>::max();

    void ResetBox();
    void Widen(int32_t x, int32_t y);

    TIEWorkBitmap map_;
    int32_t x1_ = kEmpty, y1_ = kEmpty, x2_ = 0, y2_ = 0;
    bool full_ = false;
};

}  // namespace ie
