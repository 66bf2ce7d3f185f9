/*
 * Holds the rules that tie PSD samples to the engine's bitmaps. The header parser gives mode and
 * depth, from which the pixel format, the number of colour channels and the bytes per row follow.
 * The file keeps each channel as a plane of its own, so the row procedures move one channel row at
 * a time between a plane and the interleaved pixels, with a role that says which channel it is: -1
 * for alpha, 0 and up for colour.
 */
#include "formats/psd/psdformat.h"

#include <cstring>

#include "core/iebitmap.h"
#include "core/iebytes.h"

namespace ie {

// Needs 26 readable bytes. A wrong signature or version leaves h untouched, while a range failure
// comes after the fields were filled. Width and height are not checked here.
bool ParsePsdHeader(const uint8_t* b, TPsdHeader& h) {
    if (std::memcmp(b, "8BPS", 4) != 0 || LoadBE16(b + 4) != 1) return false;
    h.Channels = LoadBE16(b + 12);
    h.Height = LoadBE32(b + 14);
    h.Width = LoadBE32(b + 18);
    h.Depth = LoadBE16(b + 22);
    h.Mode = LoadBE16(b + 24);
    return h.Channels >= 1 && h.Channels <= 24 && h.Depth >= 1 && h.Depth <= 16 && h.Mode <= 9;
}

// NoPixelFormat marks a pair that has no bitmap form. CMYK and Lab at 16 bits share the 8-bit
// formats, so their low bytes are dropped on reading.
TIEBitmapPixelFormat PsdPixelFormat(int32_t mode, int32_t depth) {
    switch (mode) {
    case 0:
        return depth == 1 ? ie1g : NoPixelFormat;
    case 1:
        return depth == 8 ? ie8g : depth == 16 ? Grey16 : NoPixelFormat;
    case 2:
        return depth == 8 ? ie8p : NoPixelFormat;
    case 3:
        return depth == 8 ? ie24RGB : depth == 16 ? ieRGB48 : NoPixelFormat;
    case 4:
        return depth == 8 || depth == 16 ? ieCMYK : NoPixelFormat;
    case 7:
        return depth == 8 ? ie8g : NoPixelFormat;
    case 8:
        return depth == 8 ? ie8g : depth == 16 ? Grey16 : NoPixelFormat;
    case 9:
        return depth == 8 || depth == 16 ? ieCIELab : NoPixelFormat;
    default:
        return NoPixelFormat;
    }
}

int32_t PsdColourChannels(int32_t mode) {
    return mode == 3 || mode == 9 ? 3 : mode == 4 ? 4 : 1;
}

// A width of 10 takes 2 bytes at depth 1, 10 at depth 8 and 20 at depth 16.
int64_t PsdRowBytes(int64_t width, int32_t depth) {
    return depth == 1 ? (width + 7) / 8 : width * ((depth + 7) / 8);
}

// The table holds 256 reds, then the greens, then the blues: entry 5 takes bytes 5, 261 and 517. A
// table of another length gives an all-black palette.
void FillPsdPalette(TIEBitmap& bitmap, const std::vector<uint8_t>& planar) {
    for (int32_t i = 0; i < 256; ++i)
        bitmap.SetPaletteEntry(i, planar.size() == 768 ? TRGB{planar[size_t(512 + i)], planar[size_t(256 + i)],
                                                              planar[size_t(i)]}
                                                       : TRGB{0, 0, 0});
}

namespace {

// The high byte of sample x of an 8- or 16-bit row.
inline uint8_t High(const uint8_t* row, int32_t x, int32_t depth) {
    // Samples are big-endian, so the high byte comes first.
    return depth == 16 ? row[2 * x] : row[x];
}

}  // namespace

void PutPsdChannelRow(TIEBitmap& bitmap, int32_t y, int32_t role, const uint8_t* row, int32_t depth) {
    const int32_t w = bitmap.Width();
    // Roles below -1 name no colour or alpha plane and are ignored.
    if (role < -1) return;
    if (role == -1) {
        uint8_t* a = bitmap.AlphaChannel()->RowPointer(y);
        for (int32_t x = 0; x < w; ++x) a[x] = High(row, x, depth);
        return;
    }
    uint8_t* d = bitmap.RowPointer(y);
    switch (bitmap.PixelFormat()) {
    case ie1g:
        // The file stores 1 as black.
        for (int64_t i = 0; i < (int64_t(w) + 7) / 8; ++i) d[i] = uint8_t(~row[i]);
        break;
    case ie8g:
    case ie8p:
        for (int32_t x = 0; x < w; ++x) d[x] = High(row, x, depth);
        break;
    case Grey16:
        // Keeps all 16 bits and only swaps the byte order.
        for (int32_t x = 0; x < w; ++x) StoreLE16(d + 2 * x, LoadBE16(row + 2 * x));
        break;
    case ie24RGB:
        // Without this test role 3 would give index 3 * x - 1, a byte of the pixel before, or one
        // ahead of the row at x = 0.
        if (role < 3)
            for (int32_t x = 0; x < w; ++x) d[3 * x + 2 - role] = High(row, x, depth);
        break;
    case ieRGB48:
        if (role < 3)
            for (int32_t x = 0; x < w; ++x) StoreLE16(d + 6 * x + 2 * role, LoadBE16(row + 2 * x));
        break;
    case ieCMYK:
        if (role < 4)
            for (int32_t x = 0; x < w; ++x) d[4 * x + role] = High(row, x, depth);
        break;
    // The file stores a and b raised by 128, the bitmap as signed bytes: 128 becomes 0, and 100
    // becomes 228, which is -28. Lightness is unchanged.
    case ieCIELab:
        if (role < 3)
            for (int32_t x = 0; x < w; ++x) d[3 * x + role] = uint8_t(High(row, x, depth) - (role == 0 ? 0 : 128));
        break;
    default:
        break;
    }
}

// At depth 1 the leftmost pixel is the top bit, and a set bit gives 0: pixel 10 is bit 5 of byte
// 1.
void PutPsdMaskRow(TIEBitmap& bitmap, int32_t y, const uint8_t* row, int32_t depth) {
    uint8_t* d = bitmap.RowPointer(y);
    const int32_t w = bitmap.Width();
    for (int32_t x = 0; x < w; ++x)
        d[x] = depth == 1 ? ((row[x >> 3] >> (7 - (x & 7))) & 1 ? 0 : 255) : High(row, x, depth);
}

// The reverse of PutPsdChannelRow, but the role is not tested: it must be -1 or a channel the
// format has. Colour formats of 8 bits write one byte per sample whatever the depth.
void GetPsdChannelRow(TIEBitmap& bitmap, int32_t y, int32_t role, uint8_t* row, int32_t depth) {
    const int32_t w = bitmap.Width();
    const auto put = [&](int32_t x, uint8_t v) {
        if (depth == 16)
            StoreBE16(row + 2 * x, uint16_t(v * 257));
        else
            row[x] = v;
    };
    if (role == -1) {
        const uint8_t* a = bitmap.AlphaChannel()->RowPointer(y);
        for (int32_t x = 0; x < w; ++x) put(x, a[x]);
        return;
    }
    const uint8_t* s = bitmap.RowPointer(y);
    switch (bitmap.PixelFormat()) {
    case ie1g:
        for (int64_t i = 0; i < (int64_t(w) + 7) / 8; ++i) row[i] = uint8_t(~s[i]);
        break;
    case ie8g:
    case ie8p:
        for (int32_t x = 0; x < w; ++x) put(x, s[x]);
        break;
    case Grey16:
        for (int32_t x = 0; x < w; ++x) StoreBE16(row + 2 * x, LoadLE16(s + 2 * x));
        break;
    case ie24RGB:
        for (int32_t x = 0; x < w; ++x) row[x] = s[3 * x + 2 - role];
        break;
    case RGBA32:
        for (int32_t x = 0; x < w; ++x) row[x] = s[4 * x + 2 - role];
        break;
    case ieRGB48:
        for (int32_t x = 0; x < w; ++x) StoreBE16(row + 2 * x, LoadLE16(s + 6 * x + 2 * role));
        break;
    case ieCMYK:
        for (int32_t x = 0; x < w; ++x) row[x] = s[4 * x + role];
        break;
    case ieCIELab:
        for (int32_t x = 0; x < w; ++x) row[x] = uint8_t(s[3 * x + role] + (role == 0 ? 0 : 128));
        break;
    default:
        break;
    }
}

}  // namespace ie
