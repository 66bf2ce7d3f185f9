/*
 * Turns a device-independent bitmap held in memory into a picture in two stages: ReadHeader checks
 * the block and describes it in a TDib, then the target is allocated and one reader fills it.
 * ReadKind chooses the reader, and ReadHeader asks it too, so the length check made for plain rows
 * or a YUV frame is the one the matching reader relies on; neither reader tests bounds again.
 * Run-length data goes to the BMP decoders together with its length. DrawPackedDIB takes the same
 * path into a temporary bitmap and copies the rows from there.
 */
#include "formats/bmp/iedibimport.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/iedib.h"
#include "core/ieguard.h"
#include "core/ienumeric.h"
#include "core/ieprogress.h"
#include "core/ieutils.h"
#include "formats/bmp/bmpfilt.h"

namespace ie {

namespace {

constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3;
constexpr int64_t kInfoHeader = 40;

// The first character lands in the lowest byte, so the value equals what LoadLE32 gives for the
// same four characters in memory: "YUY2" becomes 0x32595559. The array type admits exactly four
// characters plus the terminator, and constexpr lets the result serve as a case label.
constexpr uint32_t FourCC(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

enum class TYuv { None, I420, YV12, YVU9, YUY2, UYVY, YVYU, IYU1, IYU2, Y41P, Y211, CLJR };

// The comparison is exact, so letter case matters. "cyuv" shares the byte order of UYVY and
// differs only in its row order, which is why it is reported through a separate flag and not as a
// layout of its own.
TYuv YuvLayout(uint32_t compression, bool& cyuv) {
    cyuv = compression == FourCC("cyuv");
    switch (compression) {
        case FourCC("I420"):
        case FourCC("IYUV"): return TYuv::I420;
        case FourCC("YV12"): return TYuv::YV12;
        case FourCC("YVU9"): return TYuv::YVU9;
        case FourCC("YUY2"):
        case FourCC("YUNV"): return TYuv::YUY2;
        case FourCC("UYVY"):
        case FourCC("UYNV"):
        case FourCC("cyuv"): return TYuv::UYVY;
        case FourCC("YVYU"): return TYuv::YVYU;
        case FourCC("IYU1"): return TYuv::IYU1;
        case FourCC("IYU2"): return TYuv::IYU2;
        case FourCC("Y41P"): return TYuv::Y41P;
        case FourCC("Y211"): return TYuv::Y211;
        case FourCC("CLJR"): return TYuv::CLJR;
        default: return TYuv::None;
    }
}

// Pixels per group and bytes per group of the packed layouts (rows hold whole
// groups, one after the other).
void PackedGroup(TYuv layout, int64_t& pixels, int64_t& bytes) {
    // The default covers YUY2, UYVY and YVYU, where two pixels share one U and one V.
    // YuvFrameBytes and ReadYuv both take their group sizes from here, so the checked length and
    // the bytes read stay in step.
    switch (layout) {
        case TYuv::IYU1: pixels = 4, bytes = 6; break;
        case TYuv::IYU2: pixels = 1, bytes = 3; break;
        case TYuv::Y41P: pixels = 8, bytes = 12; break;
        case TYuv::Y211:
        case TYuv::CLJR: pixels = 4, bytes = 4; break;
        default: pixels = 2, bytes = 4; break;
    }
}

// The result of ReadHeader and the input of the readers. It owns no pixels: data points into the
// caller's block or into the caller's separate pixel buffer, which must stay alive until reading
// is done.
struct TDib {
    int32_t width = 0, height = 0;  // height: the picture's rows, always > 0
    bool topDown = false;           // rows stored top row first (negative biHeight)
    int32_t bitCount = 0;
    uint32_t compression = 0;
    // These defaults split 16 bits into 5-5-5 and serve 16-bit rows without bit fields; ReadHeader
    // overwrites them when the block brings its own masks.
    uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};  // red, green, blue
    // Always 256 entries, so an 8-bit pixel value can index it without a check, however short the
    // stored table is.
    TRGB palette[256] = {};
    const uint8_t* data = nullptr;  // the pixel data and its length
    int64_t dataLength = 0;
    TYuv yuv = TYuv::None;
    bool cyuv = false;
};

// What the routine can read: plain rows, run-length data, or a YUV frame.
enum class TRead { Nothing, Rows, Rle, Yuv };

// A recognised FOURCC decides before the bit count is looked at. The answer depends on data as
// well, so ReadKind may be asked only after ReadHeader has set that pointer.
TRead ReadKind(const TDib& d) {
    if (d.yuv != TYuv::None) return d.data ? TRead::Yuv : TRead::Nothing;
    switch (d.bitCount) {
        case 1:
        case 24: return d.compression == kRgb ? TRead::Rows : TRead::Nothing;
        case 4: return d.compression == kRgb ? TRead::Rows : d.compression == kRle4 ? TRead::Rle : TRead::Nothing;
        case 8: return d.compression == kRgb ? TRead::Rows : d.compression == kRle8 ? TRead::Rle : TRead::Nothing;
        case 16:
        case 32: return d.compression == kRgb || d.compression == kBitFields ? TRead::Rows : TRead::Nothing;
        default: return TRead::Nothing;
    }
}

// Rows are counted without padding, and chroma planes are rounded up in both directions. An I420
// frame of 5 x 3 takes 15 bytes of Y and two planes of 3 x 2, 27 bytes in all.
int64_t YuvFrameBytes(const TDib& d) {
    const int64_t w = d.width, h = d.height;
    switch (d.yuv) {
        case TYuv::I420:
        case TYuv::YV12: return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
        case TYuv::YVU9: return w * h + 2 * ((w + 3) / 4) * ((h + 3) / 4);
        default: {
            int64_t pixels, bytes;
            PackedGroup(d.yuv, pixels, bytes);
            // A partly used group still takes all its bytes: 5 pixels of YUY2 need (5 + 1) / 2 = 3
            // groups, so 12 bytes a row.
            return (w + pixels - 1) / pixels * bytes * h;
        }
    }
}

// Header -> validate: false (with the guard's reason) when the block is
// refused. Nothing is allocated here.
bool ReadHeader(const uint8_t* dib, int64_t length, const uint8_t* bits, int64_t bitsLength, TDib& d,
                TIEReaderGuard& guard) {
    // The fixed fields read below all lie within the first 40 bytes, so this one test covers every
    // load up to the masks.
    if (length < kInfoHeader) return guard.Fail("info header cut short (" + std::to_string(length) + " bytes)");
    const int64_t headerSize = LoadLE32(dib);
    if (headerSize < kInfoHeader || headerSize > length)
        return guard.Fail("info header of " + std::to_string(headerSize) + " bytes in a block of " +
                          std::to_string(length));
    const int32_t height = int32_t(LoadLE32(dib + 8));
    // This value has no positive counterpart in 32 bits, so it must be refused before the sign is
    // turned below.
    if (height == INT32_MIN) return guard.Fail("height -2147483648");
    d.width = int32_t(LoadLE32(dib + 4));
    d.topDown = height < 0;
    d.height = height < 0 ? -height : height;
    d.bitCount = LoadLE16(dib + 14);
    d.compression = LoadLE32(dib + 16);
    const int64_t sizeImage = LoadLE32(dib + 20);
    const int64_t coloursUsed = LoadLE32(dib + 32);
    d.yuv = YuvLayout(d.compression, d.cyuv);
    // The depth passed is that of the bitmap to be allocated, 1 or 24 bits, not the one stored in
    // the block.
    if (!guard.CheckImage(d.width, d.height, d.bitCount == 1 ? 1 : 24)) return false;

    // The masks stand at byte 40: after a 40-byte header, or inside a longer one.
    int64_t at = headerSize;
    if (d.compression == kBitFields && d.yuv == TYuv::None) {
        if (!guard.CheckRange("bit-field masks", kInfoHeader, 12)) return false;
        for (int i = 0; i < 3; ++i) d.masks[i] = LoadLE32(dib + kInfoHeader + 4 * i);
        // With a 40-byte header the next data starts at 52, behind the masks. A 108-byte header
        // already contains them, so the position stays at 108.
        at = std::max(at, kInfoHeader + 12);
    }
    // A FOURCC frame has no table unless the header counts one.
    const int64_t colours =
        coloursUsed ? coloursUsed : d.bitCount <= 8 && d.yuv == TYuv::None ? int64_t(1) << d.bitCount : 0;
    // A count of zero in the header stands for the full table, 16 entries at 4 bits. A table may
    // also be counted at higher depths, where the pixels don't use it but it still has to be
    // stepped over.
    if (colours > 0) {
        if (!guard.CheckCount("colour table", colours, 4, at)) return false;
        // Only as many entries as the palette holds are kept, while the position below moves past
        // all that were declared: of 300 entries 256 are loaded and 1200 bytes are skipped.
        for (int64_t i = 0; i < std::min<int64_t>(colours, 256); ++i) {
            const uint8_t* e = dib + at + 4 * i;
            // Entries are stored blue, green, red and a fourth byte, which is ignored.
            d.palette[i] = TRGB{e[0], e[1], e[2]};
        }
        at += 4 * colours;
    }
    // A negative length counts as no data. A YUV block without a separate buffer keeps a null data
    // pointer, which ReadKind answers with Nothing.
    if (bits) {
        d.data = bits;
        d.dataLength = std::max<int64_t>(bitsLength, 0);
    } else if (d.yuv == TYuv::None) {
        d.data = dib + at;
        d.dataLength = length - at;
    }

    // The data pointer and length are final for plain rows and YUV from here on, so the kind can
    // be settled and its demand compared with what is there.
    switch (ReadKind(d)) {
        case TRead::Rows: {
            int64_t rows;
            // Stored rows are padded to 32 bits: 5 pixels at 24 bits are 15 bytes, kept as 16, so
            // 3 rows need 48. The padding of the last row must be present too. The product goes
            // through CheckedMul so that an overflow is refused and not compared.
            if (!CheckedMul(RowLengthInBytes(d.width, d.bitCount, 32), d.height, rows) || rows > d.dataLength)
                return guard.Fail("rows of " + std::to_string(d.width) + " x " + std::to_string(d.height) + " at " +
                                  std::to_string(d.bitCount) + " bits need more than the " +
                                  std::to_string(d.dataLength) + " bytes of pixel data");
            break;
        }
        case TRead::Rle:
            // The run-length data end where the header says, when it says so.
            if (sizeImage > 0) d.dataLength = std::min(d.dataLength, sizeImage);
            break;
        case TRead::Yuv:
            if (YuvFrameBytes(d) > d.dataLength)
                return guard.Fail("YUV frame of " + std::to_string(d.width) + " x " + std::to_string(d.height) +
                                  " needs " + std::to_string(YuvFrameBytes(d)) + " bytes, " +
                                  std::to_string(d.dataLength) + " given");
            break;
        // No pixels will be read, so there is no length to check; the block is still accepted.
        case TRead::Nothing: break;
    }
    return true;
}

// Maps the r-th stored row to its row in the picture, counted from the top. In a bottom-up picture
// of 4 rows, stored row 0 becomes row 3.
int32_t PictureRow(int64_t r, const TDib& d) {
    return int32_t(d.topDown ? r : d.height - 1 - r);
}

// Relies on ReadHeader having proved that height rows of rowLength bytes are present, and on a
// target already allocated with the same size and the matching depth.
void ReadRows(const TDib& d, TIEBitmap& target) {
    const int64_t rowLength = RowLengthInBytes(d.width, d.bitCount, 32);
    const TIEBitField red(d.masks[0]), green(d.masks[1]), blue(d.masks[2]);
    const int32_t w = d.width;
    for (int64_t r = 0; r < d.height; ++r) {
        const uint8_t* in = d.data + rowLength * r;
        uint8_t* out = target.RowPointer(PictureRow(r, d));
        TRGB* px = reinterpret_cast<TRGB*>(out);
        switch (d.bitCount) {
            // The bits are taken over without consulting the colour table. Only bytes that hold
            // pixels are copied, not the padding: 10 pixels take 2 bytes.
            case 1: std::memcpy(out, in, size_t((int64_t(w) + 7) / 8)); break;
            case 4:
                // The left pixel of each pair sits in the high four bits: x = 3 reads the low half
                // of byte 1.
                for (int32_t x = 0; x < w; ++x) px[x] = d.palette[(x & 1) ? in[x / 2] & 15 : in[x / 2] >> 4];
                break;
            case 8:
                for (int32_t x = 0; x < w; ++x) px[x] = d.palette[in[x]];
                break;
            case 16:
                for (int32_t x = 0; x < w; ++x) {
                    const uint32_t p = LoadLE16(in + 2 * int64_t(x));
                    px[x] = TRGB{blue.Of(p), green.Of(p), red.Of(p)};
                }
                break;
            // Works as a plain copy because the source bytes and TRGB share the order blue, green,
            // red.
            case 24: std::memcpy(out, in, size_t(w) * 3); break;
            case 32:
                for (int32_t x = 0; x < w; ++x) {
                    const uint8_t* s = in + 4 * int64_t(x);
                    // Without bit fields the masks still hold the 16-bit defaults, which don't fit
                    // a 32-bit pixel, so the bytes are taken directly and the fourth is ignored.
                    if (d.compression == kBitFields) {
                        const uint32_t p = LoadLE32(s);
                        px[x] = TRGB{blue.Of(p), green.Of(p), red.Of(p)};
                    } else {
                        px[x] = TRGB{s[0], s[1], s[2]};
                    }
                }
                break;
        }
    }
}

// Handles planar and packed frames, one picture row at a time. Offsets are computed from the row
// number alone, and ReadHeader has already compared YuvFrameBytes with the data length.
void ReadYuv(const TDib& d, TIEBitmap& target) {
    const int64_t w = d.width, h = d.height;
    // Frames are stored top row first for a positive height, except these two.
    const bool fromTop = (d.yuv == TYuv::Y41P || d.cyuv) ? d.topDown : !d.topDown;
    const uint8_t* s = d.data;
    for (int64_t r = 0; r < h; ++r) {
        TRGB* out = reinterpret_cast<TRGB*>(target.RowPointer(int32_t(fromTop ? r : h - 1 - r)));
        // The last group of a row may reach past the picture's width. With 5 pixels of YUY2 the
        // third group brings x = 4 and x = 5, and the latter is dropped here instead of being
        // written behind the row.
        auto put = [&](int64_t x, int32_t y, int32_t u, int32_t v) {
            if (x < w) YUVToBGR(y, u, v, out[x]);
        };
        switch (d.yuv) {
            case TYuv::I420:
            case TYuv::YV12:
            case TYuv::YVU9: {
                const int64_t sub = d.yuv == TYuv::YVU9 ? 4 : 2;
                const int64_t cw = (w + sub - 1) / sub, ch = (h + sub - 1) / sub;
                const uint8_t* first = s + w * h;
                const uint8_t* second = first + cw * ch;
                // I420 stores the U plane first; YV12 and YVU9 store V first.
                const uint8_t* u = d.yuv == TYuv::I420 ? first : second;
                const uint8_t* v = d.yuv == TYuv::I420 ? second : first;
                // The division comes first on purpose, since sub rows share one chroma row: for r
                // = 5 and sub = 2 it is chroma row 2, so c is 2 * cw.
                const int64_t c = r / sub * cw;
                for (int64_t x = 0; x < w; ++x) put(x, s[r * w + x], u[c + x / sub], v[c + x / sub]);
                break;
            }
            default: {
                int64_t pixels, bytes;
                PackedGroup(d.yuv, pixels, bytes);
                const int64_t groups = (w + pixels - 1) / pixels;
                // Packed rows follow each other without padding to 32 bits: 5 pixels of IYU2 take
                // 15 bytes, so row 2 starts at byte 30.
                const uint8_t* g = s + r * groups * bytes;
                for (int64_t k = 0; k < groups; ++k, g += bytes) {
                    const int64_t x = k * pixels;
                    switch (d.yuv) {
                        case TYuv::YUY2: put(x, g[0], g[1], g[3]), put(x + 1, g[2], g[1], g[3]); break;
                        case TYuv::UYVY: put(x, g[1], g[0], g[2]), put(x + 1, g[3], g[0], g[2]); break;
                        case TYuv::YVYU: put(x, g[0], g[3], g[1]), put(x + 1, g[2], g[3], g[1]); break;
                        case TYuv::IYU1:
                            // Bytes 0 and 3 are U and V for all four pixels; the other four bytes
                            // are their Y values.
                            put(x, g[1], g[0], g[3]), put(x + 1, g[2], g[0], g[3]);
                            put(x + 2, g[4], g[0], g[3]), put(x + 3, g[5], g[0], g[3]);
                            break;
                        case TYuv::IYU2: put(x, g[1], g[0], g[2]); break;
                        case TYuv::Y41P: {
                            // The first four Y values alternate with chroma at the odd bytes, the
                            // last four stand together at the end. Each U and V pair serves four
                            // pixels.
                            static constexpr int kY[8] = {1, 3, 5, 7, 8, 9, 10, 11};
                            for (int i = 0; i < 8; ++i)
                                put(x + i, g[kY[i]], i < 4 ? g[0] : g[4], i < 4 ? g[2] : g[6]);
                            break;
                        }
                        case TYuv::Y211:
                            // Only two Y values are stored for four pixels, so each one is used
                            // twice.
                            put(x, g[0], g[1], g[3]), put(x + 1, g[0], g[1], g[3]);
                            put(x + 2, g[2], g[1], g[3]), put(x + 3, g[2], g[1], g[3]);
                            break;
                        case TYuv::CLJR: {
                            // 5-bit Y and 6-bit U and V, brought to 8 bits: taken
                            // as they are they would all fall below black. The
                            // chroma is moved up only, so that its middle stays 128.
                            const uint32_t word = LoadLE32(g);
                            // V takes bits 0 to 5, U bits 6 to 11, and the four Y values follow
                            // from bit 12 upwards, the last one in bits 27 to 31.
                            const int32_t u = int32_t((word >> 6) & 63) << 2, v = int32_t(word & 63) << 2;
                            for (int i = 0; i < 4; ++i)
                                put(x + i, WidenSampleTo8((word >> (12 + 5 * i)) & 31, 5), u, v);
                            break;
                        }
                        default: break;
                    }
                }
            }
        }
    }
}

}  // namespace

// Y = 16 with neutral chroma gives 0, and Y = 235 gives 219 * 1.164 = 254.9, rounded to 255.
// Limiting happens before the conversion to a byte, since Y = 255 would otherwise give 278.
void YUVToBGR(int32_t y, int32_t u, int32_t v, TRGB& out) {
    const double d = (y - 16) * 1.164;
    auto level = [](double x) { return uint8_t(std::clamp(std::nearbyint(x), 0.0, 255.0)); };
    out.b = level(d + 2.018 * (u - 128));
    out.g = level(d - 0.813 * (v - 128) - 0.391 * (u - 128));
    out.r = level(d + 1.596 * (v - 128));
}

// The header is checked in full before the target is allocated, which is what keeps the target
// untouched when a block is refused.
int32_t PackedDIBToBitmap(const uint8_t* dib, int64_t length, TIEBitmap& target, const uint8_t* bits,
                          int64_t bitsLength) {
    if (!dib) return 0;
    TIEReaderGuard guard("DIB", length);
    TDib d;
    if (!ReadHeader(dib, length, bits, bitsLength, d, guard)) return 0;
    if (!target.AllocateImage(d.width, d.height, d.bitCount == 1 ? ie1g : ie24RGB)) {
        guard.Fail("no memory for " + std::to_string(d.width) + " x " + std::to_string(d.height) + " pixels");
        return 0;
    }
    switch (ReadKind(d)) {
        case TRead::Rows: ReadRows(d, target); break;
        case TRead::Yuv: ReadYuv(d, target); break;
        case TRead::Rle: {
            bool aborting = false;
            // The decoders need a progress record; it is tied to a local flag because this routine
            // has no progress of its own to report.
            TIEProgressRecord progress(aborting);
            if (d.bitCount == 8)
                DecodeBmpRle8(d.data, d.dataLength, target, d.palette, progress, d.topDown);
            else
                DecodeBmpRle4(d.data, d.dataLength, target, d.palette, progress, d.topDown);
            break;
        }
        case TRead::Nothing: break;
    }
    return d.bitCount;
}

int32_t DrawPackedDIB(const uint8_t* dib, int64_t length, TIEDibbitmap& target, const uint8_t* bits,
                      int64_t bitsLength) {
    if (!dib) return 0;
    TIEBitmap picture;
    const int32_t bitCount = PackedDIBToBitmap(dib, length, picture, bits, bitsLength);
    if (bitCount == 0) return 0;
    bool cyuv;
    // Reading the compression field again needs no length check, because a non-zero bit count
    // means that ReadHeader accepted the block. The FOURCC is asked first since YUV frames may
    // carry bit counts outside the list, such as 12.
    const bool drawn = YuvLayout(LoadLE32(dib + 16), cyuv) != TYuv::None ||
                       (bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 16 || bitCount == 24 ||
                        bitCount == 32);
    if (!drawn) return bitCount;
    const int32_t w = picture.Width(), h = picture.Height();
    if (!target.AllocateImage(w, h, bitCount == 1 ? 1 : 24)) return bitCount;
    // Aligned to 8 bits, this is the length of the pixels alone, 15 bytes for 5 pixels at 24 bits,
    // so the copy doesn't depend on how either buffer pads its rows.
    const size_t rowBytes = size_t(RowLengthInBytes(w, bitCount == 1 ? 1 : 24, 8));
    for (int32_t y = 0; y < h; ++y) std::memcpy(target.RowPointer(y), picture.RowPointer(y), rowBytes);
    return bitCount;
}

}  // namespace ie
