/*
 * Fills rectangles, packs bitmaps into DIB memory blocks, mirrors pictures and rearranges colour
 * channels, mostly by working on the bitmap's rows directly. Filling and DIB packing clip their
 * half-open rectangles first, so their row loops need no bounds tests. MaskedSelectionToDIB
 * composes a temporary bitmap and hands it to CopyBitmaptoDIBEx, which turns formats it has no
 * layout for into ie24RGB and starts again on the copy. Mirroring and reordering change pixels in
 * place, so each keeps the old values in a small buffer while overwriting them. No state is kept
 * between calls.
 */
#include "proc/iefill.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "core/iebitmap.h"
#include "core/iethreadpool.h"
#include "core/iebytes.h"
#include "core/iecolorutils.h"
#include "core/iemask.h"
#include "core/ienumeric.h"
#include "core/ieutils.h"

namespace ie {

// ---------------------------------------------------------------------------
// Fill

void FillRectWithColor(TIEBitmap& bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour,
                       TObject* Sender, const TIEProgressEvent& OnProgress) {
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, bitmap.Width());
    y2 = std::min(y2, bitmap.Height());
    if (x2 <= x1 || y2 <= y1) return;
    const TIEBitmapPixelFormat format = bitmap.PixelFormat();
    const TRGB rgb = UnpackRGB(colour);
    if (format != ie1g && format != ie8g && format != ie24RGB) {
        // FillRectangle takes the last column and row inclusively, hence the - 1, and a TColor,
        // whose red and blue bytes stand the other way round from the packed colour.
        bitmap.FillRectangle(x1, y1, x2 - 1, y2 - 1, double(SwapRedBlueInColor(colour)));
        return;
    }
    // The extra half row keeps the reports below 100: after all 100 of 100 rows, 100 * 100 / 100.5
    // truncates to 99.
    const double rows = y2 - y1 + 0.5;
    const uint8_t grey = uint8_t(RGBLuminance(rgb));
    // Approximate bytes touched per row. BandCount below must get the same three arguments as
    // ParallelBands, or the closing report would go by a different number of bands.
    const int64_t rowBytes = format == ie1g ? (x2 - x1) / 8 + 1 : int64_t(x2 - x1) * (format == ie8g ? 1 : 3);
    // Band 0 runs on the caller's thread and alone reports, as if every band were as far.
    ParallelBands(y2 - y1, rowBytes, bitmap.Location() != TempFileLocation,
                  [&](int32_t first, int32_t last, int32_t band, int32_t bands) {
        for (int32_t y = y1 + first; y < y1 + last; ++y) {
            uint8_t* row = bitmap.RowPointer(y);
            if (format == ie1g) {
                for (int32_t x = x1; x < x2; ++x) PutPixelBit(row, x, rgb.r != 0);
            } else if (format == ie8g) {
                std::memset(row + x1, grey, size_t(x2 - x1));
            } else {
                TRGB* p = reinterpret_cast<TRGB*>(row);
                std::fill(p + x1, p + x2, rgb);
            }
            if (OnProgress && band == 0)
                OnProgress(Sender, Trunc(std::min<int64_t>(int64_t(y - y1 + 1) * bands, y2 - y1) * 100.0 / rows));
        }
    });
    // Band 0 may end short of the total: with 10 rows in 4 bands and 2 rows in band 0, its last
    // report is 8 * 100 / 10.5 = 76. This one, sent after the bands, brings it to 95. A single
    // band has already reported that value itself.
    if (OnProgress && BandCount(y2 - y1, rowBytes, bitmap.Location() != TempFileLocation) > 1)
        OnProgress(Sender, Trunc((y2 - y1) * 100.0 / rows));
}

// ---------------------------------------------------------------------------
// Packed DIB

std::vector<uint8_t> CopyBitmaptoDIBEx(TIEBitmap& bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t dpiX,
                                       int32_t dpiY) {
    const int32_t width = bitmap.Width(), height = bitmap.Height();
    if (width == 0 || height == 0) return {};
    const TIEBitmapPixelFormat format = bitmap.PixelFormat();
    if (format != ie1g && format != ie8p && format != ie8g && format != ie24RGB) {
        TIEBitmap copy(width, height, ie24RGB);
        // A width that differs from the one asked for means the copy got no memory. The recursion
        // goes one level deep at most, because the copy is ie24RGB, and the rectangle still fits
        // since the copy has the same size.
        if (copy.Width() != width || !copy.ConvertFrom(&bitmap)) return {};
        return CopyBitmaptoDIBEx(copy, x1, y1, x2, y2, dpiX, dpiY);
    }
    // Zero is replaced before clipping, so an end of 0 can't ask for an empty rectangle; a
    // negative end stays negative and gives an empty result below.
    if (x2 == 0) x2 = width;
    if (y2 == 0) y2 = height;
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, width);
    y2 = std::min(y2, height);
    if (x2 <= x1 || y2 <= y1) return {};
    const int32_t w = x2 - x1, h = y2 - y1;

    const int32_t bits = format == ie1g ? 1 : format == ie24RGB ? 24 : 8;
    const int32_t colours = bits == 1 ? 2 : bits == 8 ? 256 : 0;
    // Rows are padded to whole 32-bit words: 5 pixels of 24 bits take 15 bytes and are stored in
    // 16.
    const int64_t rowLength = RowLengthInBytes(w, bits, 32);
    int64_t pixelBytes = 0, size = 0;
    // 44 is the 40-byte header plus the four spare bytes. A 5 x 2 picture of 24 bits needs 16 * 2
    // + 44 = 76 bytes, and an 8-bit one adds 1024 for its colour table. An overflowing product or
    // sum gives an empty result instead of a block that is too small.
    if (!CheckedMul(rowLength, h, pixelBytes) || !CheckedAdd(pixelBytes, int64_t(colours) * 4 + 44, size)) return {};
    std::vector<uint8_t> dib;
    try {
        // The zero fill is relied on below: header fields that are not stored (compression among
        // them), the row padding, the spare bytes and the black first entry of a 1-bit table all
        // come from it.
        dib.assign(size_t(size), 0);
    } catch (const std::bad_alloc&) {
        return {};
    }
    uint8_t* p = dib.data();
    StoreLE32(p + 0, 40);
    StoreLE32(p + 4, uint32_t(w));
    StoreLE32(p + 8, uint32_t(h));
    // The height is stored positive, which in a DIB means that the bottom row comes first; the row
    // loop below has to keep to that order.
    StoreLE16(p + 12, 1);
    StoreLE16(p + 14, uint16_t(bits));
    // Dots per inch times inches per metre, truncated: 96 becomes 3779 and 300 becomes 11811.
    StoreLE32(p + 24, uint32_t(Trunc(dpiX * 39.3700787)));
    StoreLE32(p + 28, uint32_t(Trunc(dpiY * 39.3700787)));
    uint8_t* table = p + 40;
    if (format == ie1g) {
        std::memset(table + 4, 255, 4);
    } else if (format == ie8p) {
        for (int32_t i = 0; i < 256; ++i) {
            const TRGB c = bitmap.GetPaletteEntry(i);
            table[4 * i] = c.b, table[4 * i + 1] = c.g, table[4 * i + 2] = c.r;
        }
    } else if (format == ie8g) {
        for (int32_t i = 0; i < 256; ++i) table[4 * i] = table[4 * i + 1] = table[4 * i + 2] = uint8_t(i);
    }
    uint8_t* rows = table + int64_t(colours) * 4;
    for (int32_t k = 0; k < h; ++k) {
        // k counts output rows, so k = 0 reads row y2 - 1 and the last one reads row y1.
        const uint8_t* in = bitmap.RowPointer(y2 - 1 - k);
        uint8_t* out = rows + rowLength * k;
        if (bits == 1)
            CopyBitsShifted(out, in, 0, (int64_t(width) + 7) / 8, w, x1);
        else
            std::memcpy(out, in + int64_t(x1) * (bits / 8), size_t(w) * (bits / 8));
    }
    return dib;
}

std::vector<uint8_t> MaskedSelectionToDIB(TIEBitmap& bitmap, TIEMask& mask, TColor background, int32_t dpiX,
                                          int32_t dpiY) {
    if (!mask.HasMap() || mask.HasNoSelection() || bitmap.PixelFormat() == NoPixelFormat) return {};
    // The mask's X2 and Y2 are inclusive: columns 10 to 19 make a width of 10.
    const int32_t w = mask.X2() - mask.X1() + 1, h = mask.Y2() - mask.Y1() + 1;
    if (w <= 0 || h <= 0) return {};
    TIEBitmap selection(w, h, bitmap.PixelFormat());
    if (selection.Width() != w) return {};
    if (bitmap.PixelFormat() == ie8p) bitmap.CopyPaletteTo(&selection);
    // The background has to go in before the masked copy, which then overwrites the selected
    // pixels only; what the mask leaves out of the box keeps this value.
    selection.FillAll(double(background));
    mask.CopyMaskedPixels(selection, bitmap, {.targetRelative = true});
    return CopyBitmaptoDIBEx(selection, 0, 0, 0, 0, dpiX, dpiY);
}

// ---------------------------------------------------------------------------
// Mirroring

namespace {

// Swaps nibbles, then bit pairs, then single bits: 0x13 becomes 0x31, then 0xC4, then 0xC8.
uint8_t ReverseBits(uint8_t b) {
    b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// Reverses the bytes and the bits in each, which mirrors the whole bytes of the row, then shifts
// out the padding that has moved to the front. With width 10 there are 2 bytes and 6 spare bits,
// so the picture starts at bit 6 of scratch. The caller passes the same scratch for every row to
// save allocations.
void MirrorRowBits(uint8_t* row, int32_t width, std::vector<uint8_t>& scratch) {
    const int32_t bytes = (width + 7) / 8;
    scratch.resize(size_t(bytes));
    for (int32_t i = 0; i < bytes; ++i) scratch[size_t(i)] = ReverseBits(row[bytes - 1 - i]);
    // Reversed, the row starts with the padding bits of its last byte.
    const int32_t spare = (8 - width % 8) % 8;
    CopyBitsShifted(row, scratch.data(), 0, bytes, width, spare);
    // Clears the padding bits after the last pixel: with 6 spare bits the mask is the low byte of
    // 0xFF00 >> 2, which is 0xC0 and keeps the two bits in use.
    if (spare) row[bytes - 1] &= uint8_t(0xFF00 >> (8 - spare));
}

// Swaps pixels from both ends towards the middle; the middle pixel of an odd width stays.
// pixelBytes must not exceed the 8 bytes of tmp.
void MirrorRowPixels(uint8_t* row, int32_t width, int32_t pixelBytes) {
    uint8_t tmp[8];
    for (int32_t a = 0, b = width - 1; a < b; ++a, --b) {
        uint8_t* pa = row + int64_t(a) * pixelBytes;
        uint8_t* pb = row + int64_t(b) * pixelBytes;
        std::memcpy(tmp, pa, size_t(pixelBytes));
        std::memcpy(pa, pb, size_t(pixelBytes));
        std::memcpy(pb, tmp, size_t(pixelBytes));
    }
}

}  // namespace

void MirrorBitmap(TIEBitmap& bitmap, TMirrorAxis axis) {
    const int32_t width = bitmap.Width(), height = bitmap.Height();
    const TIEBitmapPixelFormat format = bitmap.PixelFormat();
    if (width == 0 || height == 0 || format == NoPixelFormat) return;
    if (axis == maTopBottom) {
        const size_t length = size_t(bitmap.RowLength());
        std::vector<uint8_t> tmp(length);
        for (int32_t a = 0, b = height - 1; a < b; ++a, --b) {
            // Two rows are in use at the same time, so both are locked until the swap is done,
            // while the left-right branch needs just one row pointer at a time.
            uint8_t* ra = bitmap.LockRow(a);
            uint8_t* rb = bitmap.LockRow(b);
            std::memcpy(tmp.data(), ra, length);
            std::memcpy(ra, rb, length);
            std::memcpy(rb, tmp.data(), length);
            bitmap.UnlockRow(b);
            bitmap.UnlockRow(a);
        }
    } else {
        std::vector<uint8_t> scratch;
        const int32_t pixelBytes = IEBytesPerPixel(format);
        for (int32_t y = 0; y < height; ++y) {
            uint8_t* row = bitmap.RowPointer(y);
            if (format == ie1g)
                MirrorRowBits(row, width, scratch);
            else
                MirrorRowPixels(row, width, pixelBytes);
        }
    }
    // The alpha channel is a bitmap of its own and is mirrored by the same code; the recursion
    // ends at a bitmap that has no alpha channel.
    if (TIEBitmap* alpha = bitmap.AlphaChannel()) MirrorBitmap(*alpha, axis);
}

// ---------------------------------------------------------------------------
// Channels

void ReorderChannels(TIEBitmap& bitmap, const std::string& pattern, TObject* Sender,
                     const TIEProgressEvent& OnProgress) {
    const TIEBitmapPixelFormat format = bitmap.PixelFormat();
    if (format != ie24RGB && format != ieRGB48) return;
    const int32_t width = bitmap.Width(), height = bitmap.Height();
    // source[k]: where new channel k (0 blue, 1 green, 2 red) comes from; -1 the value 0.
    int32_t source[3] = {0, 1, 2};
    for (size_t k = 0; k < 3 && k < pattern.size(); ++k) {
        // The cast matters because toupper is undefined for negative char values other than EOF.
        switch (std::toupper(static_cast<unsigned char>(pattern[k]))) {
            case 'B':
                source[k] = 0;
                break;
            case 'G':
                source[k] = 1;
                break;
            case 'R':
                source[k] = 2;
                break;
            case '0':
                source[k] = -1;
                break;
            default:
                break;
        }
    }
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = bitmap.RowPointer(y);
        if (format == ie24RGB) {
            for (int32_t x = 0; x < width; ++x, row += 3) {
                // All three old values are saved first, because a new channel may need one that
                // was already overwritten. With "RGB", source is {2, 1, 0} and the bytes 10, 20,
                // 30 become 30, 20, 10.
                const uint8_t old[3] = {row[0], row[1], row[2]};
                for (int k = 0; k < 3; ++k) row[k] = source[k] < 0 ? 0 : old[source[k]];
            }
        } else {
            // Words R, G, B: channel k (blue first) is word 2 - k.
            for (int32_t x = 0; x < width; ++x, row += 6) {
                uint16_t old[3];
                std::memcpy(old, row, 6);
                uint16_t now[3];
                for (int k = 0; k < 3; ++k) now[2 - k] = source[k] < 0 ? 0 : old[2 - source[k]];
                std::memcpy(row, now, 6);
            }
        }
        // y is the row just done, counted from 0, so the reports stay below 100: four rows give 0,
        // 25, 50 and 75.
        if (OnProgress) OnProgress(Sender, Trunc(double(y) / height * 100));
    }
}

}  // namespace ie
