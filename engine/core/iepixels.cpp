// Pixel access, fills, rectangle copies, size and canvas changes, and the
// transfers between bitmaps and selection masks. Everything reaches pixels
// through RowPointer, so it works in every storage location.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/iecolorutils.h"
#include "core/ieglobals.h"
#include "core/iemask.h"
#include "core/ienumeric.h"
#include "core/iethreadpool.h"

namespace ie {

namespace {

// Bytes of a row that hold pixels, without alignment padding: 10 pixels of 1 bit need (10 + 7) / 8
// = 2 bytes. The product is 64-bit because at 48 bits per pixel an int32 would overflow beyond
// about 44.7 million pixels.
inline size_t UsedRowBytes(int32_t width, int32_t bitsPerPixel) {
    return size_t((int64_t(width) * bitsPerPixel + 7) / 8);
}

// One pixel of a fill value in a multi-byte format; `bytes` of them form the
// pattern that FillPixels repeats.
struct TFillPixel {
    uint8_t bytes[6] = {};
    // Distance from one pixel to the next in bytes. It stays 0 for a format MakeFillPixel does not
    // handle, and FillPixels then writes nothing.
    int32_t size = 0;
    bool keepFourth = false;  // RGBA32: only B, G, R are written
    // True when the value is the format's white; FillAll copies it into the full flag.
    bool white = false;
};

// v: the integer value; real: the value before truncation (ie32f FillAll).
TFillPixel MakeFillPixel(TIEBitmapPixelFormat f, int32_t v, float real) {
    TFillPixel p;
    // The colour formats below read v as a TColor, while the grey, palette and float formats use
    // the number itself.
    const TRGB c = ColorToRGBTriple(TColor(uint32_t(v)));
    const bool colourWhite = c.r == 255 && c.g == 255 && c.b == 255;
    switch (f) {
        case ie8p:
        case ie8g:
            // Keeps the low eight bits, so 300 is stored as 44.
            p.bytes[0] = uint8_t(v);
            p.size = 1;
            p.white = v == 255;
            break;
        case Grey16:
            StoreLE16(p.bytes, uint16_t(v));
            p.size = 2;
            p.white = v == 65535;
            break;
        case ie32f:
            StoreLEFloat(p.bytes, real);
            p.size = 4;
            p.white = real == 1.0f;
            break;
        case ie24RGB:
            p.bytes[0] = c.b, p.bytes[1] = c.g, p.bytes[2] = c.r;
            p.size = 3;
            p.white = colourWhite;
            break;
        case RGBA32:
            p.bytes[0] = c.b, p.bytes[1] = c.g, p.bytes[2] = c.r;
            p.size = 4;
            // The step stays 4 bytes while FillPixels copies only 3, which leaves each pixel's
            // fourth byte as it was.
            p.keepFourth = true;
            p.white = colourWhite;
            break;
        case ieCMYK: {
            const TCMYK k = RGBToCMYKPixel(c);
            p.bytes[0] = k.c, p.bytes[1] = k.m, p.bytes[2] = k.y, p.bytes[3] = k.k;
            p.size = 4;
            p.white = colourWhite;
            break;
        }
        case ieRGB48:
            // Multiplying by 257 repeats the byte in both halves of the word: 255 becomes 65535
            // and 128 becomes 32896. ReadPixelAsRGB takes the high byte and so gets the original
            // value back. Red comes first here, unlike in ie24RGB.
            StoreLE16(p.bytes, uint16_t(c.r * 257));
            StoreLE16(p.bytes + 2, uint16_t(c.g * 257));
            StoreLE16(p.bytes + 4, uint16_t(c.b * 257));
            p.size = 6;
            p.white = colourWhite;
            break;
        case ieCIELab: {
            const TCIELab lab = RGBToCIELab(c);
            // a and b are signed; the casts keep their bit patterns, and ReadPixelAsRGB casts them
            // back to int8_t.
            p.bytes[0] = lab.l, p.bytes[1] = uint8_t(lab.a), p.bytes[2] = uint8_t(lab.b);
            p.size = 3;
            p.white = colourWhite;
            break;
        }
        default:
            break;
    }
    return p;
}

// Repeats the pattern count times from the given address. The caller clips first and hands over a
// pointer to the first pixel, as nothing here knows where the row ends.
void FillPixels(uint8_t* to, int64_t count, const TFillPixel& p) {
    const size_t n = p.keepFourth ? 3 : size_t(p.size);
    if (p.size == 1) {
        std::memset(to, p.bytes[0], size_t(count));
        return;
    }
    for (int64_t i = 0; i < count; ++i, to += p.size) std::memcpy(to, p.bytes, n);
}

// Clips a rectangle copy so that every pixel it moves has its source inside
// the source bitmap and its destination inside the target; false when nothing
// is left.
bool ClipCopy(int64_t& sx, int64_t& sy, int64_t& w, int64_t& h, int64_t& dx, int64_t& dy, int64_t sw, int64_t sh,
              int64_t tw, int64_t th) {
    // Cutting off the left part moves the destination by the same amount: sx = -3, w = 10, dx = 5
    // becomes sx = 0, w = 7, dx = 8. The values are 64-bit, so int32 extremes from a caller cannot
    // overflow here.
    if (sx < 0) w += sx, dx -= sx, sx = 0;
    if (sy < 0) h += sy, dy -= sy, sy = 0;
    // Comes after the source step, which may already have brought dx up to 0 or more. This step
    // only raises sx, so the source start stays inside the left edge.
    if (dx < 0) w += dx, sx -= dx, dx = 0;
    if (dy < 0) h += dy, sy -= dy, dy = 0;
    // Cuts the right side to whichever bitmap ends first. A start beyond the edge gives a negative
    // width, which the final test turns into false.
    w = std::min({w, sw - sx, tw - dx});
    h = std::min({h, sh - sy, th - dy});
    return w > 0 && h > 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Pixel accessors

void TIEBitmap::SetPixel8(int32_t x, int32_t y, uint8_t value) {
    RowPointer(y)[x] = value;
    // The single-pixel setters that touch the full flag can clear it but not set it, since one
    // white pixel says nothing about the others. x is added to the row address unchecked, so the
    // caller must keep it inside the row and use the setter that fits the format.
    if (value != 255) s_.Full = false;
}

uint16_t TIEBitmap::GetPixel16(int32_t x, int32_t y) {
    // The offset is computed in 64 bits, so wide rows cannot overflow it.
    return LoadLE16(RowPointer(y) + int64_t(x) * 2);
}

void TIEBitmap::SetPixel16(int32_t x, int32_t y, uint16_t value) {
    StoreLE16(RowPointer(y) + int64_t(x) * 2, value);
    if (value != 65535) s_.Full = false;
}

float TIEBitmap::GetPixelFloat(int32_t x, int32_t y) {
    return LoadLEFloat(RowPointer(y) + int64_t(x) * 4);
}

void TIEBitmap::SetPixelFloat(int32_t x, int32_t y, float value) {
    StoreLEFloat(RowPointer(y) + int64_t(x) * 4, value);
    // Written as a negated comparison so that NaN clears the flag too; values above 1.0 leave it
    // alone.
    if (!(value >= 1.0f)) s_.Full = false;
}

uint32_t TIEBitmap::GetPixel32(int32_t x, int32_t y) {
    // Little-endian: in an RGBA32 pixel blue is the lowest byte of the result and the fourth byte
    // the highest.
    return LoadLE32(RowPointer(y) + int64_t(x) * 4);
}

void TIEBitmap::SetPixel32(int32_t x, int32_t y, uint32_t value) {
    StoreLE32(RowPointer(y) + int64_t(x) * 4, value);
}

TRGB TIEBitmap::GetPixelRGB(int32_t x, int32_t y) {
    const uint8_t* p = RowPointer(y) + int64_t(x) * 3;
    return TRGB{p[0], p[1], p[2]};
}

void TIEBitmap::SetPixelRGB(int32_t x, int32_t y, TRGB value) {
    uint8_t* p = RowPointer(y) + int64_t(x) * 3;
    // Blue comes first in memory, the order in which MakeFillPixel lays out an ie24RGB pixel.
    p[0] = value.b, p[1] = value.g, p[2] = value.r;
}

TRGB48 TIEBitmap::GetPixelRGB48(int32_t x, int32_t y) {
    const uint8_t* p = RowPointer(y) + int64_t(x) * 6;
    return TRGB48{LoadLE16(p), LoadLE16(p + 2), LoadLE16(p + 4)};
}

void TIEBitmap::SetPixelRGB48(int32_t x, int32_t y, TRGB48 value) {
    uint8_t* p = RowPointer(y) + int64_t(x) * 6;
    // Red comes first in this format, the reverse of SetPixelRGB.
    StoreLE16(p, value.r);
    StoreLE16(p + 2, value.g);
    StoreLE16(p + 4, value.b);
    if (value.r != 65535 || value.g != 65535 || value.b != 65535) s_.Full = false;
}

// Converts one pixel of any handled format to 8 bits per channel, and gives black for a bitmap
// without pixels or with an unhandled format. x is not checked. The format is looked up again on
// every call, so loops over whole images pay for that at each pixel.
TRGB ReadPixelAsRGB(TIEBitmap& bitmap, int32_t x, int32_t y) {
    const TIEBitmapPixelFormat f = bitmap.PixelFormat();
    if (f == NoPixelFormat || bitmap.HasNoPixels()) return TRGB{0, 0, 0};
    const uint8_t* row = bitmap.RowPointer(y);
    switch (f) {
        case ie1g: {
            const uint8_t v = GetPixelBit(row, x) ? 255 : 0;
            return TRGB{v, v, v};
        }
        case ie8p: {
            // Read through the storage, which always has 256 entries for ie8p.
            const TRGB* palette = bitmap.PaletteData();
            return palette ? palette[row[x]] : TRGB{0, 0, 0};
        }
        case ie8g:
            return TRGB{row[x], row[x], row[x]};
        case Grey16: {
            // Takes the high byte of the little-endian word, which drops the low eight bits
            // instead of rounding: 0x80FF gives 128.
            const uint8_t v = row[int64_t(x) * 2 + 1];
            return TRGB{v, v, v};
        }
        case ie24RGB:
        case RGBA32: {
            const uint8_t* p = row + int64_t(x) * (f == RGBA32 ? 4 : 3);
            return TRGB{p[0], p[1], p[2]};
        }
        case ie32f: {
            // 1.0 maps to 255, and the result is truncated: 0.5 gives 127.5 and is stored as 127.
            // Values outside 0 to 1 are clamped and NaN gives 0.
            const uint8_t v = TruncToByte(double(LoadLEFloat(row + int64_t(x) * 4)) * 255);
            return TRGB{v, v, v};
        }
        case ieCMYK: {
            const uint8_t* p = row + int64_t(x) * 4;
            TRGB c;
            CMYKToRGBPixel(TCMYK{p[0], p[1], p[2], p[3]}, c);
            return c;
        }
        case ieRGB48: {
            const uint8_t* p = row + int64_t(x) * 6;
            // The high bytes of the red, green and blue words.
            return MakeRGB(p[1], p[3], p[5]);
        }
        case ieCIELab: {
            const uint8_t* p = row + int64_t(x) * 3;
            return CIELabToRGB(TCIELab{p[0], int8_t(p[1]), int8_t(p[2])});
        }
        default:
            return TRGB{0, 0, 0};
    }
}

// ---------------------------------------------------------------------------
// Fills

void TIEBitmap::FillAll(double value) {
    // Brings the fields in s_ up to date with a wrapped TBitmap before format and size are read
    // from them.
    SyncFromVcl();
    const TIEBitmapPixelFormat f = s_.PixelFormat;
    if (f == NoPixelFormat || HasNoPixels()) return;
    // Truncation comes before the zero test for ie1g, so 0.5 clears the bits while 1.0 sets them.
    // Only ie32f uses the value with its fraction.
    const int32_t v = Trunc(value);
    const size_t rowLength = size_t(s_.RowLength);
    // A temp-file bitmap reaches its rows through a window that the next row replaces, so bands
    // must not run side by side on it.
    const bool splittable = s_.Location != TempFileLocation;
    if (f == ie1g) {
        // Every byte of every row is overwritten, padding included, so the old content need not be
        // read.
        TIEAccessScope writeOnly(*this, iebaWrite);
        ParallelBands(s_.Height, int64_t(rowLength), splittable, [&](int32_t first, int32_t last, int32_t, int32_t) {
            for (int32_t y = first; y < last; ++y) std::memset(RowPointer(y), v != 0 ? 255 : 0, rowLength);
        });
        s_.Full = v != 0;
        return;
    }
    const TFillPixel p = MakeFillPixel(f, v, float(value));
    // One row is built and copied into every row; RGBA32 keeps each pixel's
    // fourth byte, so its rows are read and written in place.
    if (p.keepFourth) {
        ParallelBands(s_.Height, int64_t(rowLength), splittable, [&](int32_t first, int32_t last, int32_t, int32_t) {
            for (int32_t y = first; y < last; ++y) FillPixels(RowPointer(y), s_.Width, p);
        });
    } else {
        // Starts as zeros, so the padding behind the last pixel is written as 0 in every row.
        std::vector<uint8_t> row(rowLength, 0);
        FillPixels(row.data(), s_.Width, p);
        TIEAccessScope writeOnly(*this, iebaWrite);
        ParallelBands(s_.Height, int64_t(rowLength), splittable, [&](int32_t first, int32_t last, int32_t, int32_t) {
            for (int32_t y = first; y < last; ++y) std::memcpy(RowPointer(y), row.data(), rowLength);
        });
    }
    s_.Full = p.white;
}

void TIEBitmap::FillRectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, double value) {
    SyncFromVcl();
    const TIEBitmapPixelFormat f = s_.PixelFormat;
    if (f == NoPixelFormat || HasNoPixels()) return;
    // The corners are inclusive and are clipped to the image. A rectangle that lies outside, or
    // whose corners are in the wrong order, ends at the test below without a change.
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, s_.Width - 1);
    y2 = std::min(y2, s_.Height - 1);
    if (x2 < x1 || y2 < y1) return;
    const int32_t v = Trunc(value);
    const bool splittable = s_.Location != TempFileLocation;
    if (f == ie1g) {
        // Bands count from 0 within the rectangle, hence y1 + first below. The second argument is
        // only a rough size of the work per row in bytes.
        ParallelBands(y2 - y1 + 1, (x2 - x1) / 8 + 1, splittable, [&](int32_t first, int32_t last, int32_t, int32_t) {
            for (int32_t y = y1 + first; y < y1 + last; ++y) {
                uint8_t* row = RowPointer(y);
                // Goes bit by bit because the first and last byte may also hold pixels outside the
                // rectangle, which must survive.
                for (int32_t x = x1; x <= x2; ++x) PutPixelBit(row, x, v != 0);
            }
        });
        return;
    }
    // The truncated value is passed on for ie32f as well, unlike in FillAll: 0.75 is written as 0.
    const TFillPixel p = MakeFillPixel(f, v, float(v));
    ParallelBands(y2 - y1 + 1, int64_t(x2 - x1 + 1) * p.size, splittable,
                  [&](int32_t first, int32_t last, int32_t, int32_t) {
                      for (int32_t y = y1 + first; y < y1 + last; ++y)
                          FillPixels(RowPointer(y) + int64_t(x1) * p.size, x2 - x1 + 1, p);
                  });
}

// ---------------------------------------------------------------------------
// Rectangle copies

void TIEBitmap::CopyRectangleTo(TIEBitmap& target, int32_t sourceX, int32_t sourceY, int32_t width, int32_t height,
                                int32_t destX, int32_t destY) {
    const TIEBitmapPixelFormat sf = PixelFormat(), tf = target.PixelFormat();
    const bool bits = sf == ie1g && tf == ie1g, bilevelToRGB = sf == ie1g && tf == ie24RGB;
    // Zero for two different formats, so the test below turns away mixed pairs except ie1g into
    // ie24RGB. Nothing is converted otherwise, and the call then returns without a copy.
    const int32_t bpp = sf == tf ? IEBytesPerPixel(sf) : 0;
    if (!bits && !bilevelToRGB && bpp == 0) return;
    if (HasNoPixels() || target.HasNoPixels()) return;
    int64_t sx = sourceX, sy = sourceY, w = width, h = height, dx = destX, dy = destY;
    if (!ClipCopy(sx, sy, w, h, dx, dy, Width(), Height(), target.Width(), target.Height())) return;

    const bool self = &target == this;
    // Within one bitmap each source row is copied out first (a file window is
    // replaced by the next row's), and a move downwards runs bottom-up so that
    // no row is overwritten before it was read.
    std::vector<uint8_t> scratch;
    if (self) scratch.resize(size_t(RowLength()));
    // When source and target are the same bitmap the current access must stay, because a read-only
    // scope would also cover the rows being written.
    TIEAccessScope readOnly(*this, self ? Access() : TIEBitmapAccess(iebaRead));
    // Moving rows 0 to 9 down to row 3 starts with row 9, which goes to row 12. A sideways move
    // within the same rows needs no special order, thanks to the scratch row.
    const bool upwards = self && dy > sy;
    for (int64_t i = 0; i < h; ++i) {
        const int64_t j = upwards ? h - 1 - i : i;
        const uint8_t* from = RowPointer(int32_t(sy + j));
        if (self) {
            std::memcpy(scratch.data(), from, scratch.size());
            from = scratch.data();
        }
        uint8_t* to = target.RowPointer(int32_t(dy + j));
        if (bits) {
            CopyBitsShifted(to, from, dx, int64_t(RowLength()), w, sx);
        } else if (bilevelToRGB) {
            // A set bit becomes three bytes of 255, white, and a clear bit three zeros.
            for (int64_t x = 0; x < w; ++x) std::memset(to + (dx + x) * 3, GetPixelBit(from, sx + x) ? 255 : 0, 3);
        } else {
            std::memcpy(to + dx * bpp, from + sx * bpp, size_t(w * bpp));
        }
    }
}

void TIEBitmap::CopyAlphaRectangleTo(TIEBitmap& target, int32_t sourceX, int32_t sourceY, int32_t width, int32_t height,
                                     int32_t destX, int32_t destY) {
    TIEBitmap* from = EnsureAlphaChannel();
    TIEBitmap* to = target.EnsureAlphaChannel();
    // Both channels being the same object means source and target are one bitmap, and the call
    // then does nothing.
    if (!from || !to || from == to || from->PixelFormat() != ie8g || to->PixelFormat() != ie8g) return;
    int64_t sx = sourceX, sy = sourceY, w = width, h = height, dx = destX, dy = destY;
    if (!ClipCopy(sx, sy, w, h, dx, dy, from->Width(), from->Height(), to->Width(), to->Height())) return;
    TIEAccessScope readOnly(*from, iebaRead);
    for (int64_t j = 0; j < h; ++j) {
        const uint8_t* s = from->RowPointer(int32_t(sy + j)) + sx;
        uint8_t* t = to->RowPointer(int32_t(dy + j)) + dx;
        // Keeps the more opaque of the two values, so a copy can add opacity but not take it away:
        // 120 over 200 leaves 200.
        for (int64_t x = 0; x < w; ++x) t[x] = std::max(t[x], s[x]);
    }
}

// Moves a rectangle by way of a temporary copy, so source and destination may overlap. The order
// is copy out, fill the old place, put back; filling last would wipe moved pixels where the two
// areas overlap. Returns false only when the copy cannot be allocated, before anything has
// changed; a rectangle outside the image counts as success.
bool TIEBitmap::MoveRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t destX, int32_t destY, bool fill,
                         double fillValue) {
    if (HasNoPixels()) return true;
    // Only the part inside the image can move; it keeps its offset from the
    // rectangle's corner.
    const int32_t cx1 = std::max(x1, 0), cy1 = std::max(y1, 0);
    const int32_t cx2 = std::min(x2, Width() - 1), cy2 = std::min(y2, Height() - 1);
    if (cx2 < cx1 || cy2 < cy1) return true;
    const int32_t w = cx2 - cx1 + 1, h = cy2 - cy1 + 1;
    TIEBitmap temp;
    temp.rowAlignment_ = rowAlignment_;
    if (!temp.AllocateImage(w, h, PixelFormat())) return false;
    CopyRectangleTo(temp, cx1, cy1, w, h, 0, 0);
    if (fill) FillRectangle(x1, y1, x2, y2, fillValue);
    // With x1 = -5 and destX = 20 the first pixel inside the image is column 0, five to the right
    // of the corner, so it lands at 25. The sum is 64-bit, and a position that does not fit an
    // int32 drops the copy while the fill remains.
    const int64_t dx = int64_t(destX) + (cx1 - int64_t(x1)), dy = int64_t(destY) + (cy1 - int64_t(y1));
    if (FitsInt32(dx) && FitsInt32(dy)) temp.CopyRectangleTo(*this, 0, 0, w, h, int32_t(dx), int32_t(dy));
    return true;
}

// ---------------------------------------------------------------------------
// Size and canvas

std::unique_ptr<TIEBitmap> TIEBitmap::ResizedCopy(int32_t width, int32_t height, bool copyRows) {
    auto fresh = std::make_unique<TIEBitmap>();
    // The copy owns its pixels: a source wrapping a TBitmap gets a copy in memory. The alpha
    // channel is not copied, so callers handle it on their own. Returns null when the allocation
    // fails.
    fresh->s_.Location = s_.Location == ieTBitmap ? MemoryLocation : s_.Location;
    fresh->s_.IsAlphaChannel = s_.IsAlphaChannel;
    fresh->memoryThreshold_ = memoryThreshold_;
    fresh->rowAlignment_ = rowAlignment_;
    fresh->allocator_ = allocator_;
    fresh->bilevelMethod_ = bilevelMethod_;
    if (!fresh->AllocateImage(width, height, s_.PixelFormat)) return nullptr;
    // ResizeCanvas passes false here, because it fills the new canvas and places the old pixels
    // itself.
    if (copyRows && !HasNoPixels()) {
        TIEAccessScope readOnly(*this, iebaRead);
        TIEAccessScope writeOnly(*fresh, iebaWrite);
        // The shorter of the two rows limits the copy, so neither a narrower target nor a narrower
        // source is overrun.
        const size_t n = size_t(std::min(s_.RowLength, fresh->s_.RowLength));
        for (int32_t y = 0; y < std::min(height, s_.Height); ++y) {
            uint8_t* to = fresh->RowPointer(y);
            std::memcpy(to, RowPointer(y), n);
        }
    }
    if (s_.Palette) {
        fresh->EnsurePaletteStorage();
        // All 256 entries are copied whatever PaletteCount says, since a pixel byte may index any
        // of them.
        std::copy_n(s_.Palette.get(), 256, fresh->s_.Palette.get());
        fresh->s_.PaletteCount = s_.PaletteCount;
    }
    return fresh;
}

// Changes the size and keeps the picture at the top left corner. Returns false for a negative side
// or when memory runs out. An unchanged size returns early and leaves the flags alone.
bool TIEBitmap::ChangeSize(int32_t width, int32_t height) {
    SyncFromVcl();
    if (width < 0 || height < 0) return false;
    if (width == s_.Width && height == s_.Height) return true;
    // A zero side releases the pixels instead of allocating an empty image, and counts as success.
    if (width == 0 || height == 0) {
        ReleasePixels(true);
        return true;
    }
    if (s_.PixelFormat == NoPixelFormat) {
        // Without a format there are no pixels: only the size is noted.
        s_.Width = width;
        s_.Height = height;
        return true;
    }
    // The alpha channel is resized first, but nothing is replaced before both
    // new stores exist.
    std::unique_ptr<TIEBitmap> alpha;
    if (s_.AlphaChannel) {
        alpha = s_.AlphaChannel->ResizedCopy(width, height, true);
        if (!alpha) return false;
    }
    if (s_.Location == ieTBitmap && s_.VclBitmap) {
        try {
            s_.VclBitmap->SetSize(width, height);
        } catch (const std::bad_alloc&) {
            return false;
        }
        s_.AlphaChannel = std::move(alpha);
        // The wrapped TBitmap has changed by itself, so the fields in s_ must be read from it
        // again.
        SyncFromVcl();
    } else {
        std::unique_ptr<TIEBitmap> fresh = ResizedCopy(width, height, true);
        if (!fresh) return false;
        const int32_t paletteUsed = paletteUsed_;
        fresh->MoveContentTo(this);
        paletteUsed_ = paletteUsed;
        // Attached only after the move, because the content that comes from fresh has no alpha
        // channel.
        s_.AlphaChannel = std::move(alpha);
    }
    s_.Full = false;
    changed_ = false;
    return true;
}

bool TIEBitmap::SetWidth(int32_t width) {
    return ChangeSize(width, Height());
}

bool TIEBitmap::SetHeight(int32_t height) {
    return ChangeSize(Width(), height);
}

// Puts the picture on a canvas of another size. Alignment 1 centres it and 2 sets it to the right
// or bottom; any other value means left or top. Unlike ChangeSize it refuses a size of zero and a
// bitmap without a format.
bool TIEBitmap::ResizeCanvas(int32_t newWidth, int32_t newHeight, double fillValue, int32_t alphaFillValue,
                             int32_t horizontalAlignment, int32_t verticalAlignment) {
    SyncFromVcl();
    if (newWidth <= 0 || newHeight <= 0 || s_.PixelFormat == NoPixelFormat) return false;
    // Without pixels the old size counts as 0, so nothing is kept and the canvas consists of the
    // fill value alone.
    const int32_t oldWidth = HasNoPixels() ? 0 : s_.Width, oldHeight = HasNoPixels() ? 0 : s_.Height;
    if (newWidth == oldWidth && newHeight == oldHeight) return true;
    // The kept part starts at the offset into the old picture when shrinking
    // and lands at the offset into the new canvas when growing.
    auto place = [](int32_t oldSize, int32_t newSize, int32_t alignment, int32_t& from, int32_t& to) {
        const int32_t diff = newSize >= oldSize ? newSize - oldSize : oldSize - newSize;
        // Going from 100 to 60 centred gives diff 40 and offset 20, so reading starts at old
        // column 20. Going from 100 to 160 gives offset 30, and the old picture lands at new
        // column 30.
        const int32_t offset = alignment == 1 ? diff / 2 : alignment == 2 ? diff : 0;
        from = newSize >= oldSize ? 0 : offset;
        to = newSize >= oldSize ? offset : 0;
    };
    int32_t fromX, toX, fromY, toY;
    place(oldWidth, newWidth, horizontalAlignment, fromX, toX);
    place(oldHeight, newHeight, verticalAlignment, fromY, toY);
    const int32_t keptWidth = std::min(oldWidth, newWidth), keptHeight = std::min(oldHeight, newHeight);

    // The new canvas is made whole before anything is replaced, so a failure
    // leaves the picture as it was.
    auto canvas = [&](TIEBitmap& old, double fill) -> std::unique_ptr<TIEBitmap> {
        std::unique_ptr<TIEBitmap> fresh = old.ResizedCopy(newWidth, newHeight, false);
        if (!fresh) return nullptr;
        // The whole canvas is filled first and the kept part copied over it, which saves working
        // out the border strips.
        fresh->FillRectangle(0, 0, newWidth - 1, newHeight - 1, fill);
        if (keptWidth > 0 && keptHeight > 0) old.CopyRectangleTo(*fresh, fromX, fromY, keptWidth, keptHeight, toX, toY);
        return fresh;
    };
    std::unique_ptr<TIEBitmap> alpha;
    if (s_.AlphaChannel) {
        // The alpha channel gets the same placement but its own fill value, so the added border
        // can be transparent.
        alpha = canvas(*s_.AlphaChannel, alphaFillValue);
        if (!alpha) return false;
    }
    std::unique_ptr<TIEBitmap> fresh = canvas(*this, fillValue);
    if (!fresh) return false;

    if (s_.Location == ieTBitmap && s_.VclBitmap) {
        // A wrapped TBitmap stays the caller's: it is resized and refilled.
        if (!ChangeSize(newWidth, newHeight)) return false;
        // fresh already holds the finished canvas, so it is copied in full over whatever
        // ChangeSize left in the TBitmap.
        fresh->CopyRectangleTo(*this, 0, 0, newWidth, newHeight, 0, 0);
        // Replaces the alpha channel that ChangeSize resized from the top left corner with the one
        // that was aligned and filled above.
        s_.AlphaChannel = std::move(alpha);
    } else {
        const int32_t paletteUsed = paletteUsed_;
        fresh->MoveContentTo(this);
        paletteUsed_ = paletteUsed;
        s_.AlphaChannel = std::move(alpha);
        changed_ = false;
    }
    s_.Full = false;
    return true;
}

// ---------------------------------------------------------------------------
// Masks

bool TIEBitmap::CopyFromMask(TIEMask* mask) {
    // No mask stands for everything selected: the bitmap keeps its size and format and is filled
    // with 255.
    if (!mask) {
        FillAll(255);
        return true;
    }
    if (!mask->HasMap()) return false;
    const TIEBitmapPixelFormat format = mask->BitsPerPixel() == 1 ? ie1g : ie8g;
    if (!AllocateImage(mask->Width(), mask->Height(), format)) return false;
    TIEAccessScope writeOnly(*this, iebaWrite);
    // The two may pad their rows differently, so the shorter length is copied. Both RowPointers
    // count from the top, which makes the storage order of the mask irrelevant here.
    const size_t n = size_t(std::min(RowLength(), mask->RowLength()));
    for (int32_t y = 0; y < mask->Height(); ++y) std::memcpy(RowPointer(y), mask->RowPointer(y), n);
    s_.Full = mask->Full();
    return true;
}

bool MaskFromImage(TIEBitmap& bitmap, TIEMask& mask) {
    const TIEBitmapPixelFormat f = bitmap.PixelFormat();
    if ((f != ie1g && f != ie8g && f != ie24RGB) || bitmap.HasNoPixels()) return false;
    const int32_t w = bitmap.Width(), h = bitmap.Height();
    // The mask takes the image's size, and its depth follows the format: 1 bit for ie1g, otherwise
    // 8.
    if (!mask.AllocateMap(w, h, f == ie1g ? 1 : 8)) return false;
    TIEAccessScope readOnly(bitmap, iebaRead);
    const size_t n = size_t(std::min(bitmap.RowLength(), mask.RowLength()));
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* from = bitmap.RowPointer(y);
        uint8_t* to = mask.RowPointer(y);
        if (f == ie24RGB) {
            // 0..63, not 0..255: stored selections made this way keep that scale.
            for (int32_t x = 0; x < w; ++x, from += 3) to[x] = uint8_t(WeightedGrey(from[2], from[1], from[0]) >> 2);
        } else {
            std::memcpy(to, from, n);
        }
    }
    // Skipped for ie24RGB: its values end at 63, so no pixel is completely selected, and the flag
    // stays false as AllocateMap set it.
    if (f != ie24RGB) mask.SetFull(bitmap.Full());
    return true;
}

bool TIEBitmap::CopyMaskedArea(TIEBitmap& target, TIEMask& mask) {
    // The target must be another bitmap, because it is allocated anew below while this one is
    // still being read.
    if (mask.HasNoSelection() || HasNoPixels() || &target == this) return false;
    const int32_t x1 = mask.X1(), y1 = mask.Y1();
    // The mask may be larger than the image: a box from 10 to 50 on an image 40 wide ends at
    // column 39 and gives a target 30 wide.
    const int32_t x2 = std::min(mask.X2(), Width() - 1), y2 = std::min(mask.Y2(), Height() - 1);
    if (x2 < x1 || y2 < y1) return false;
    if (!target.AllocateImage(x2 - x1 + 1, y2 - y1 + 1, PixelFormat())) return false;
    CopyPaletteTo(&target);
    // Copies the whole box, selected or not, and also covers formats such as RGBA32 whose pixels
    // CopyMaskedPixels does not copy.
    CopyRectangleTo(target, x1, y1, x2 - x1 + 1, y2 - y1 + 1, 0, 0);
    try {
        // Here this call matters for the alpha channel, which becomes 0 outside the selection. The
        // colours already equal the source, so blending them leaves them unchanged.
        mask.CopyMaskedPixels(target, *this, {.alsoAlpha = true, .targetRelative = true});
    } catch (const std::bad_alloc&) {
        // By now the target has already been given its new size and pixels, so a false result does
        // not mean it is untouched.
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Whole-image tests

bool TIEBitmap::IsGreyImage() {
    const TIEBitmapPixelFormat f = PixelFormat();
    // Judges the palette and not the pixels: one coloured entry among the first PaletteCount gives
    // false even if no pixel uses it.
    if (f == ie8p) {
        for (int32_t i = 0; i < s_.PaletteCount; ++i) {
            const TRGB c = s_.Palette[i];
            if (c.r != c.g || c.g != c.b) return false;
        }
        return true;
    }
    if (f != ie24RGB && f != RGBA32 && f != ieRGB48) return true;
    if (HasNoPixels()) return true;
    TIEAccessScope readOnly(*this, iebaRead);
    const int32_t step = f == RGBA32 ? 4 : f == ieRGB48 ? 6 : 3;
    for (int32_t y = 0; y < s_.Height; ++y) {
        const uint8_t* p = RowPointer(y);
        for (int32_t x = 0; x < s_.Width; ++x, p += step) {
            // The test is exact, so a single pixel of 10, 10, 11 makes the image coloured. The
            // fourth byte of RGBA32 is not looked at.
            const bool grey = f == ieRGB48 ? LoadLE16(p) == LoadLE16(p + 2) && LoadLE16(p + 2) == LoadLE16(p + 4)
                                           : p[0] == p[1] && p[1] == p[2];
            if (!grey) return false;
        }
    }
    return true;
}

// True as well for a bitmap without pixels. It tests raw bytes, so the answer means black only in
// formats where zero is black; in ie8p it says that every index is 0.
bool TIEBitmap::AllBytesZero() {
    if (HasNoPixels()) return true;
    TIEAccessScope readOnly(*this, iebaRead);
    // Leaves out the alignment padding, whose content is not part of the picture. In a 1-bit row
    // the spare bits of the last used byte do count.
    const size_t used = UsedRowBytes(s_.Width, s_.BitsPerPixel);
    for (int32_t y = 0; y < s_.Height; ++y) {
        const uint8_t* row = RowPointer(y);
        if (std::any_of(row, row + used, [](uint8_t b) { return b != 0; })) return false;
    }
    return true;
}

}  // namespace ie
