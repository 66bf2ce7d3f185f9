#include "formats/bmp/bmpfilt.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/iecolorutils.h"
#include "core/ieglobals.h"
#include "core/ieguard.h"
#include "core/iemask.h"
#include "core/ienumeric.h"
#include "core/ieprogress.h"
#include "core/iestream.h"
#include "core/iestreams.h"
#include "core/ieutils.h"
#include "core/stdquant.h"
#include "formats/iecodecutil.h"
#include "meta/ieicc.h"
#include "meta/ieparams.h"

namespace ie {

namespace {

constexpr uint16_t kBM = 0x4D42;
constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3;
// The colour space of a version 5 header whose ICC profile the file embeds ("MBED").
constexpr uint32_t kEmbeddedProfile = 0x4D424544;

// What the headers say, before anything is allocated.
struct THeader {
    int64_t start = 0;
    int64_t infoStart = 0;  // stream position of the info header
    uint32_t fileSize = 0;
    uint32_t offset = 0;
    uint32_t headerSize = 0;
    int64_t width = 0, height = 0;
    bool topDown = false;
    int32_t bitCount = 0;
    uint32_t compression = kRgb;
    uint32_t imageSize = 0;
    uint32_t masks[4] = {};  // red, green, blue, alpha
    bool masksInHeader = false;
    bool alphaMaskKnown = false;
    // An embedded profile: offset from the info header's start, and size.
    uint32_t profileOffset = 0, profileSize = 0;
    TRGB palette[256] = {};  // padded with black to 2^bits entries
};

int32_t ImageRow(int64_t fileRow, int32_t height, bool topDown) {
    return topDown ? int32_t(fileRow) : int32_t(height - 1 - fileRow);
}

bool ReadInfoHeader(TStream& stream, TIEReaderGuard& guard, THeader& h, TIOParamsVals& params) {
    h.infoStart = stream.Position();
    const int64_t here = h.infoStart - h.start;
    uint8_t sizeBytes[4];
    if (ReadFully(stream, sizeBytes, 4) != 4) return guard.Fail("info header missing");
    stream.Seek(-4, soCurrent);
    h.headerSize = LoadLE32(sizeBytes);
    if (!guard.CheckValue("info header size", h.headerSize, 12, INT32_MAX) ||
        !guard.CheckRange("info header", here, h.headerSize))
        return false;
    params.FreeColorMap();
    const TIEGlobals& g = IEGlobals();
    int64_t colours = 0;
    int32_t entrySize = 4;
    if (h.headerSize == 12) {
        uint8_t b[12];
        if (ReadFully(stream, b, 12) != 12) return guard.Fail("core header cut short");
        params.BMP_Version = 2;
        h.width = LoadLE16(b + 4);
        h.height = LoadLE16(b + 6);
        h.bitCount = LoadLE16(b + 10);
        h.compression = kRgb;
        params.SetDpiX(g.DefaultDpiX);
        params.SetDpiY(g.DefaultDpiY);
        entrySize = 3;
        if (h.bitCount <= 8) colours = int64_t(1) << h.bitCount;
    } else {
        uint8_t b[124] = {};
        const int64_t n = std::min<int64_t>(124, h.headerSize);
        if (ReadFully(stream, b, n) != n) return guard.Fail("info header cut short");
        if (h.headerSize > 124) stream.Seek(int64_t(h.headerSize) - 124, soCurrent);
        params.BMP_Version = h.headerSize == 64 ? 3 : h.headerSize == 40 ? 1 : 0;
        h.width = int32_t(LoadLE32(b + 4));
        const int32_t height = int32_t(LoadLE32(b + 8));
        // INT32_MIN has no positive twin to be the row count of a top-down file.
        if (height == INT32_MIN) return guard.Fail("height " + std::to_string(height) + " cannot be negated");
        if (h.width < 0) return guard.Fail("width " + std::to_string(h.width) + " is negative");
        h.topDown = height < 0;
        h.height = height < 0 ? -int64_t(height) : height;
        h.bitCount = LoadLE16(b + 14);
        h.compression = LoadLE32(b + 16);
        h.imageSize = LoadLE32(b + 20);
        for (int axis = 0; axis < 2; ++axis) {
            const int32_t ppm = int32_t(LoadLE32(b + 24 + 4 * axis));
            int32_t dpi = Round(double(ppm) / 100.0 * 2.54);
            if (dpi == 0) dpi = axis == 0 ? g.DefaultDpiX : g.DefaultDpiY;
            if (axis == 0)
                params.SetDpiX(dpi);
            else
                params.SetDpiY(dpi);
        }
        colours = LoadLE32(b + 32);
        if (colours > 256) colours = 0;
        if (colours == 0 && h.bitCount <= 8) colours = int64_t(1) << h.bitCount;
        // Headers of 52 bytes and more carry the bit-field masks themselves
        // (and from 56 bytes the alpha mask); the 64-byte header of the other
        // family keeps other fields there.
        h.masksInHeader = h.headerSize >= 52 && h.headerSize != 64;
        if (h.masksInHeader)
            for (int i = 0; i < 3; ++i) h.masks[i] = LoadLE32(b + 40 + 4 * i);
        if (h.masksInHeader && h.headerSize >= 56) {
            h.masks[3] = LoadLE32(b + 52);
            h.alphaMaskKnown = true;
        }
        // A profile that the file links by name is not looked for.
        if (h.headerSize >= 124 && LoadLE32(b + 56) == kEmbeddedProfile) {
            h.profileOffset = LoadLE32(b + 112);
            h.profileSize = LoadLE32(b + 116);
        }
    }
    // Masks that the header does not hold take the first three palette places.
    if (h.compression == kBitFields && !h.masksInHeader) {
        uint8_t b[12];
        if (ReadFully(stream, b, 12) != 12) return guard.Fail("bit-field masks cut short");
        for (int i = 0; i < 3; ++i) h.masks[i] = LoadLE32(b + 4 * i);
    }
    if (colours > 0) {
        const int64_t at = stream.Position() - h.start;
        if (!guard.CheckCount("palette", colours, entrySize, at)) return false;
        std::vector<uint8_t> raw(size_t(colours * entrySize));
        if (ReadFully(stream, raw.data(), int64_t(raw.size())) != int64_t(raw.size()))
            return guard.Fail("palette cut short");
        params.ColorMap.resize(size_t(colours));
        for (int64_t i = 0; i < colours; ++i) {
            const uint8_t* e = raw.data() + i * entrySize;
            params.ColorMap[size_t(i)] = TRGB{e[0], e[1], e[2]};
            if (i < 256) h.palette[i] = params.ColorMap[size_t(i)];
        }
    }
    return true;
}

// The embedded ICC profile becomes the picture's input profile, as PNG's and
// JPEG's do. It may lie anywhere in the file (ImageMagick puts it after the
// pixels): the position is kept.
bool ReadEmbeddedProfile(TStream& stream, TIEReaderGuard& guard, const THeader& h, TIOParamsVals& params) {
    if (h.profileSize == 0) return true;
    const int64_t at = h.infoStart - h.start + int64_t(h.profileOffset);
    if (!guard.CheckRange("ICC profile", at, h.profileSize)) return false;
    TIEPositionKeeper keep(stream);
    std::vector<uint8_t> profile(h.profileSize);
    stream.Seek(h.start + at, soBeginning);
    if (ReadFully(stream, profile.data(), int64_t(profile.size())) != int64_t(profile.size()))
        return guard.Fail("ICC profile cut short");
    // ImageMagick pads the profile to whole 4-byte words in the file; the
    // profile's own header tells its size, and the padding is no part of it.
    int64_t length = int64_t(profile.size());
    if (length >= 128) {
        const uint32_t own = LoadBE32(profile.data());
        if (own >= 128 && own < length) length = own;
    }
    params.GetInputICCProfile().LoadFromBuffer(profile.data(), length);
    return true;
}

// Which bit counts carry pixels under which compression.
bool SupportedLayout(int32_t bitCount, uint32_t compression) {
    switch (bitCount) {
        case 1:
        case 24:
            return compression == kRgb;
        case 4:
            return compression == kRgb || compression == kRle4;
        case 8:
            return compression == kRgb || compression == kRle8;
        case 16:
        case 32:
            return compression == kRgb || compression == kBitFields;
        default:
            return false;
    }
}


// Uncompressed rows, file order, each handed to store(image row, file row bytes).
template <typename Store>
void ReadRows(TStream& stream, const THeader& h, int32_t height, int64_t rowLength, TIEProgressRecord& progress,
              Store store) {
    std::vector<uint8_t> row(static_cast<size_t>(rowLength));
    for (int64_t r = 0; r < height; ++r) {
        if (!progress.ReportRow(r)) return;
        // The last row may lack its padding; what is missing reads as zero.
        const int64_t got = ReadFully(stream, row.data(), rowLength);
        if (got < rowLength) {
            std::fill(row.begin() + got, row.end(), 0);
            if (r + 1 < height) {
                progress.Abort();
                return;
            }
        }
        store(ImageRow(r, height, h.topDown), row.data());
    }
}

// The run-length decoder behind both bit depths. Put(x, imageRow, index)
// stores one pixel; the caller's Put deals with columns past the width.
// False when the data ends before the end-of-bitmap code and the last row.
template <bool Four, typename Put>
bool DecodeRle(const uint8_t* d, int64_t length, int32_t height, bool topDown, TIEProgressRecord& progress, Put put) {
    int64_t x = 0, r = 0, p = 0;
    while (r < height && p + 2 <= length) {
        const uint8_t n = d[p], v = d[p + 1];
        p += 2;
        const int32_t y = ImageRow(r, height, topDown);
        if (n > 0) {
            for (int32_t k = 0; k < n; ++k, ++x) put(x, y, Four ? ((k & 1) ? v & 15 : v >> 4) : v);
            continue;
        }
        if (v == 0) {
            ++r;
            x = 0;
            progress.FireRow(r);
            if (progress.Aborted()) return true;
        } else if (v == 1) {
            return true;
        } else if (v == 2) {
            if (p + 2 > length) break;
            x += d[p];
            r += d[p + 1];
            p += 2;
        } else {
            const int64_t bytes = Four ? (v + 1) / 2 : v;
            const int64_t have = std::min<int64_t>(bytes, length - p);
            for (int64_t k = 0; k < (Four ? std::min<int64_t>(v, 2 * have) : have); ++k, ++x)
                put(x, y, Four ? ((k & 1) ? d[p + k / 2] & 15 : d[p + k / 2] >> 4) : d[p + k]);
            if (have < bytes) break;
            p += bytes + (bytes & 1);
        }
    }
    return r >= height - 1;
}

template <bool Four>
bool DecodeRleInto(const uint8_t* data, int64_t length, TIEBitmap& target, const TRGB* palette,
                   TIEProgressRecord& progress, bool topDown) {
    const int64_t width = target.Width();
    const int32_t height = target.Height();
    const bool indices = target.PixelFormat() == ie8p;
    if (width <= 0 || height <= 0 || (!indices && target.PixelFormat() != ie24RGB)) return false;
    return DecodeRle<Four>(data, length, height, topDown, progress, [&](int64_t x, int32_t y, uint8_t v) {
        // Pixels past the row are dropped: encoders that code rows of an even
        // width put a padding pixel there, which must not land on the last one.
        if (x >= width) return;
        uint8_t* row = target.RowPointer(y);
        if (indices)
            row[x] = v;
        else
            std::memcpy(row + 3 * x, &palette[v], 3);
    });
}

}  // namespace

bool DecodeBmpRle8(const uint8_t* data, int64_t length, TIEBitmap& target, const TRGB* palette,
                   TIEProgressRecord& progress, bool topDown) {
    return DecodeRleInto<false>(data, length, target, palette, progress, topDown);
}

bool DecodeBmpRle4(const uint8_t* data, int64_t length, TIEBitmap& target, const TRGB* palette,
                   TIEProgressRecord& progress, bool topDown) {
    return DecodeRleInto<true>(data, length, target, palette, progress, topDown);
}

namespace {

// Where the pixels are and how they are laid out, settled before allocating.
struct TLayout {
    TIEBitmapPixelFormat format = ie24RGB;
    bool native = false;      // indices and palette kept as they are (ie8p)
    bool compressed = false;  // RLE4 or RLE8
    int64_t rowLength = 0;    // bytes per stored row, padding included
    int64_t dataStart = 0;    // stream position of the pixels
    int64_t rleLength = 0;    // run-length bytes the stream holds
};

// 1-2: the file header, or what stands in for it in a bare DIB (also one
// that comes without being announced, as a ".dib" file).
bool ReadFileHeader(TStream& stream, TIEReaderGuard& guard, THeader& h, bool bare, int64_t streamSize) {
    if (bare || ProbeBareDib(stream, streamSize - stream.Position())) {
        h.fileSize = uint32_t(std::min<int64_t>(streamSize, UINT32_MAX));
        h.offset = 0;
        return true;
    }
    uint8_t b[14];
    if (ReadFully(stream, b, 14) != 14 || LoadLE16(b) != kBM) return guard.Fail("no \"BM\" file header");
    h.fileSize = LoadLE32(b + 2);
    h.offset = LoadLE32(b + 10);
    return true;
}

// 6: what the header says goes into the parameters, also for a params-only read.
void StoreHeaderParams(const THeader& h, TIOParamsVals& params) {
    params.SetImageCount(1);
    if (h.compression == kRgb || h.compression == kBitFields)
        params.BMP_Compression = 0;
    else if (h.compression == kRle8 || h.compression == kRle4)
        params.BMP_Compression = 1;
    SetSamplesOfBitCount(params, h.bitCount);
    params.Width = params.OriginalWidth = int32_t(h.width);
    params.Height = params.OriginalHeight = int32_t(h.height);
}

// 7-8: the pixel data and its length.
bool LocatePixels(TStream& stream, TIEReaderGuard& guard, const THeader& h, int64_t dataLength, int64_t streamSize,
                  TLayout& layout) {
    if (h.offset != 0) {
        if (!guard.CheckRange("pixel data offset", h.offset, 0)) return false;
        stream.Seek(h.start + h.offset, soBeginning);
    }
    layout.dataStart = stream.Position();
    const int64_t available = std::max<int64_t>(streamSize - layout.dataStart, 0);
    const int64_t claimed = dataLength > 0 ? dataLength - (layout.dataStart - h.start) : int64_t(h.imageSize);
    // The header's figure is a claim; the stream holds what it holds.
    layout.rleLength = std::clamp<int64_t>(claimed, 0, available);
    return true;
}

// The pixel format the rows become and every size checked against the guard
// and the stream, before anything is allocated.
bool Validate(TIEReaderGuard& guard, const THeader& h, const TIOParamsVals& params, TLayout& layout) {
    if (h.width == 0 || h.height == 0)
        return guard.Fail("image of " + std::to_string(h.width) + " x " + std::to_string(h.height) + " has no pixels");
    if (!SupportedLayout(h.bitCount, h.compression))
        return guard.Fail("bit count " + std::to_string(h.bitCount) + " with compression " +
                          std::to_string(h.compression) + " is not supported");
    layout.native = params.NativePixelFormat;
    // A 1-bit file is bilevel when its two colours are black and white (in
    // either order); other colours are kept as colours, not shown as black and white.
    const bool blackWhite =
        params.ColorMapCount() == 2 && ((params.ColorMap[0] == IEBlack && params.ColorMap[1] == IEWhite) ||
                                        (params.ColorMap[0] == IEWhite && params.ColorMap[1] == IEBlack));
    layout.format = h.bitCount == 1 && blackWhite         ? ie1g
                    : layout.native && h.bitCount <= 8 ? ie8p
                                                       : ie24RGB;
    layout.rowLength = RowLengthInBytes(h.width, h.bitCount, 32);
    layout.compressed = h.compression == kRle4 || h.compression == kRle8;
    if (!guard.CheckImage(h.width, h.height, IEBitsPerPixel[layout.format])) return false;
    // A run-length frame reaches a row by codes of its own: two bytes end a
    // line, four move at most 255 rows down. Rows that no such data could
    // reach make a few bytes claim a picture of gigabytes.
    if (layout.compressed && h.height > 1 + layout.rleLength * 64)
        return guard.Fail("run-length data of " + std::to_string(layout.rleLength) + " bytes cannot address " +
                          std::to_string(h.height) + " rows");
    // Nor does a byte stand for more than the 255 x 64 pixels such a move
    // passes over: rows as wide as a few bytes cannot justify make them
    // claim gigabytes too (an end of line skips a row of any width).
    if (layout.compressed && h.width * h.height > (1 + layout.rleLength) * 255 * 64)
        return guard.Fail("run-length data of " + std::to_string(layout.rleLength) + " bytes cannot code " +
                          std::to_string(h.width) + " x " + std::to_string(h.height) + " pixels");
    // Uncompressed rows must all be there (the last one may lack its padding);
    // a header that claims more than the file holds is refused before allocating.
    if (!layout.compressed) {
        const int64_t need = layout.rowLength * (h.height - 1) + (h.width * h.bitCount + 7) / 8;
        if (!guard.CheckRange("pixel data", layout.dataStart - h.start, need)) return false;
    }
    return true;
}

bool Allocate(TIEReaderGuard& guard, const THeader& h, const TLayout& layout, TIEBitmap& target) {
    const int32_t width = int32_t(h.width), height = int32_t(h.height);
    if (!target.AllocateImage(width, height, layout.format))
        return guard.Fail("no memory for " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
    if (layout.native && layout.format == ie8p) {
        const int32_t entries = 1 << h.bitCount;
        for (int32_t i = 0; i < entries; ++i) target.SetPaletteEntry(i, h.palette[i]);
        target.SetPaletteUsed(entries);
    }
    return true;
}

// 10-11: the rows, one reader per layout.

void ReadBilevelRows(TStream& stream, const THeader& h, const TLayout& layout, const TIOParamsVals& params,
                     TIEBitmap& target, TIEProgressRecord& progress) {
    const size_t n = size_t(std::min<int64_t>(layout.rowLength, target.RowLength()));
    ReadRows(stream, h, target.Height(), layout.rowLength, progress,
             [&](int32_t y, const uint8_t* row) { std::memcpy(target.RowPointer(y), row, n); });
    if (params.ColorMapCount() == 2 && params.ColorMap[0] == IEWhite && params.ColorMap[1] == IEBlack)
        InvertBilevel(target);
}

void ReadIndexedRows(TStream& stream, TIEReaderGuard& guard, const THeader& h, const TLayout& layout,
                     TIEBitmap& target, TIEProgressRecord& progress) {
    if (layout.compressed) {
        std::vector<uint8_t> data(static_cast<size_t>(layout.rleLength));
        if (ReadFully(stream, data.data(), layout.rleLength) != layout.rleLength) {
            progress.Abort();
            return;
        }
        const bool whole = h.bitCount == 4
                               ? DecodeBmpRle4(data.data(), layout.rleLength, target, h.palette, progress, h.topDown)
                               : DecodeBmpRle8(data.data(), layout.rleLength, target, h.palette, progress, h.topDown);
        // A cut file is not a picture read.
        if (!whole && !progress.Aborted()) {
            guard.Fail("run-length data of " + std::to_string(layout.rleLength) +
                       " bytes ends before the last row and the end-of-bitmap code");
            progress.Abort();
        }
        return;
    }
    const int32_t bits = h.bitCount, width = target.Width();
    const bool native = layout.native;
    ReadRows(stream, h, target.Height(), layout.rowLength, progress, [&](int32_t y, const uint8_t* row) {
        uint8_t* to = target.RowPointer(y);
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t index = bits == 8   ? row[x]
                                  : bits == 4 ? ((x & 1) ? row[x / 2] & 15 : row[x / 2] >> 4)
                                              : (row[x / 8] >> (7 - (x & 7))) & 1;
            if (native)
                to[x] = index;
            else
                std::memcpy(to + 3 * int64_t(x), &h.palette[index], 3);
        }
    });
}

// The alpha of 16- and 32-bit pixels, gathered into an 8-bit mask of the
// picture's size (the caller's, re-allocated, when one was passed in).
class TAlphaGather {
public:
    TAlphaGather(std::unique_ptr<TIEMask> mask, bool wanted) : mask_(wanted ? std::move(mask) : nullptr), on_(wanted) {}

    // False when the mask cannot be had.
    bool Begin(int32_t width, int32_t height) {
        if (!on_) return true;
        if (!mask_) mask_ = std::make_unique<TIEMask>();
        if (!mask_->AllocateMap(width, height, 8)) return false;
        mask_->FillAll(255);
        return true;
    }
    // Null when no alpha is gathered.
    uint8_t* Row(int32_t y) { return on_ ? mask_->RowPointer(y) : nullptr; }
    void Seen(uint8_t a) { any_ |= a; }

    // All 0 is a file that never meant alpha; all 255 needs no mask.
    void Finish(std::unique_ptr<TIEMask>& alphaMask) {
        if (!on_) return;
        mask_->UpdateFull();
        if (any_ && !mask_->Full()) alphaMask = std::move(mask_);
    }

private:
    std::unique_ptr<TIEMask> mask_;
    bool on_;
    uint8_t any_ = 0;
};

// Bit fields of 16 bits (5-5-5 without them). The alpha of a header that
// carries an alpha mask (A1R5G5B5, A4R4G4B4) goes to alphaMask as the 32-bit
// rows' does, widened as the colours are.
void Read16BitRows(TStream& stream, const THeader& h, const TLayout& layout, TIEBitmap& target,
                   TIEProgressRecord& progress, std::unique_ptr<TIEMask> mask, std::unique_ptr<TIEMask>& alphaMask,
                   bool ignoreAlpha) {
    const bool fields = h.compression == kBitFields;
    const TIEBitField red(fields ? h.masks[0] : 0x7C00), green(fields ? h.masks[1] : 0x03E0),
        blue(fields ? h.masks[2] : 0x001F), alpha(fields && h.alphaMaskKnown ? h.masks[3] & 0xFFFF : 0);
    const int32_t width = target.Width(), height = target.Height();
    TAlphaGather gather(std::move(mask), !ignoreAlpha && alpha.Width > 0);
    if (!gather.Begin(width, height)) {
        progress.Abort();
        return;
    }
    ReadRows(stream, h, height, layout.rowLength, progress, [&](int32_t y, const uint8_t* row) {
        uint8_t* to = target.RowPointer(y);
        for (int32_t x = 0; x < width; ++x, to += 3) {
            const uint32_t v = LoadLE16(row + 2 * int64_t(x));
            to[0] = blue.Of(v), to[1] = green.Of(v), to[2] = red.Of(v);
        }
        if (uint8_t* a = gather.Row(y)) {
            uint8_t seen = 0;
            for (int32_t x = 0; x < width; ++x) seen |= a[x] = alpha.Of(LoadLE16(row + 2 * int64_t(x)));
            gather.Seen(seen);
        }
    });
    gather.Finish(alphaMask);
}

void Read24BitRows(TStream& stream, const THeader& h, const TLayout& layout, TIEBitmap& target,
                   TIEProgressRecord& progress) {
    const size_t n = size_t(3 * int64_t(target.Width()));
    ReadRows(stream, h, target.Height(), layout.rowLength, progress,
             [&](int32_t y, const uint8_t* row) { std::memcpy(target.RowPointer(y), row, n); });
}

// Bytes B, G, R and alpha, unless the masks say otherwise. alphaMask receives
// the fourth bytes unless ignoreAlpha is set or they are all 0 or all 255.
void Read32BitRows(TStream& stream, const THeader& h, const TLayout& layout, TIEBitmap& target,
                   TIEProgressRecord& progress, std::unique_ptr<TIEMask> mask, std::unique_ptr<TIEMask>& alphaMask,
                   bool ignoreAlpha) {
    const int32_t width = target.Width(), height = target.Height();
    const bool fields =
        h.compression == kBitFields && !(h.masks[0] == 0xFF0000 && h.masks[1] == 0xFF00 && h.masks[2] == 0xFF);
    const TIEBitField red(h.masks[0]), green(h.masks[1]), blue(h.masks[2]);
    // A header that carries an alpha mask decides: a mask of 0 means no alpha.
    const TIEBitField alpha(h.alphaMaskKnown ? h.masks[3] : fields ? 0 : 0xFF000000u);
    TAlphaGather gather(std::move(mask), !ignoreAlpha && alpha.Width > 0);
    if (!gather.Begin(width, height)) {
        progress.Abort();
        return;
    }
    ReadRows(stream, h, height, layout.rowLength, progress, [&](int32_t y, const uint8_t* row) {
        uint8_t* to = target.RowPointer(y);
        uint8_t* a = gather.Row(y);
        uint8_t seen = 0;
        for (int32_t x = 0; x < width; ++x, to += 3, row += 4) {
            const uint32_t v = LoadLE32(row);
            if (fields)
                to[0] = blue.Of(v), to[1] = green.Of(v), to[2] = red.Of(v);
            else
                to[0] = row[0], to[1] = row[1], to[2] = row[2];
            if (a) seen |= a[x] = alpha.Of(v);
        }
        gather.Seen(seen);
    });
    gather.Finish(alphaMask);
}

}  // namespace

bool ProbeBareDib(TStream& stream, int64_t size) {
    TIEPositionKeeper keep(stream);
    uint8_t b[40] = {};
    const int64_t got = ReadFully(stream, b, 40);
    if (got < 12) return false;
    const uint32_t headerSize = LoadLE32(b);
    int64_t width = 0, height = 0;
    int32_t planes = 0, bitCount = 0;
    uint32_t compression = kRgb, colours = 0;
    if (headerSize == 12) {
        width = LoadLE16(b + 4), height = LoadLE16(b + 6);
        planes = LoadLE16(b + 8), bitCount = LoadLE16(b + 10);
    } else if (headerSize == 40 || headerSize == 52 || headerSize == 56 || headerSize == 64 || headerSize == 108 ||
               headerSize == 124) {
        if (got < 40) return false;
        width = int32_t(LoadLE32(b + 4));
        const int32_t h = int32_t(LoadLE32(b + 8));
        height = h == INT32_MIN ? 0 : h < 0 ? -int64_t(h) : h;
        planes = LoadLE16(b + 12), bitCount = LoadLE16(b + 14);
        compression = LoadLE32(b + 16);
        colours = LoadLE32(b + 32);
    } else {
        return false;
    }
    if (planes != 1 || width <= 0 || height <= 0 || !SupportedLayout(bitCount, compression)) return false;
    if (colours > 256) colours = 0;
    if (colours == 0 && bitCount <= 8) colours = uint32_t(1) << bitCount;
    int64_t need = headerSize + int64_t(colours) * (headerSize == 12 ? 3 : 4);
    if (compression == kBitFields && headerSize == 40) need += 12;
    // Run-length data has no length to check before decoding; plain rows do.
    if (compression == kRgb) need += RowLengthInBytes(width, bitCount, 32) * (height - 1) + (width * bitCount + 7) / 8;
    return need <= size;
}

void DecodeBmpStream(TStream& stream, TIEBitmap* target, int64_t dataLength, TIOParamsVals& params,
                     TIEProgressRecord& progress, std::unique_ptr<TIEMask>& alphaMask, TBmpReadOptions options) {
    THeader h;
    h.start = stream.Position();
    const int64_t streamSize = stream.Size();
    TIEReaderGuard guard("BMP", std::max<int64_t>(streamSize - h.start, 0));
    std::unique_ptr<TIEMask> mask = std::move(alphaMask);
    alphaMask.reset();

    // Header: file header, info header, palette, masks.
    if (!ReadFileHeader(stream, guard, h, options.withoutFileHeader || params.BMPWithoutFileHeader, streamSize)) {
        progress.Abort();
        return;
    }
    if (h.fileSize != 0 && dataLength < 1) dataLength = h.fileSize;
    if (!ReadInfoHeader(stream, guard, h, params) || !ReadEmbeddedProfile(stream, guard, h, params)) {
        progress.Abort();
        return;
    }
    StoreHeaderParams(h, params);
    TLayout layout;
    if (!LocatePixels(stream, guard, h, dataLength, streamSize, layout)) {
        progress.Abort();
        return;
    }
    if (options.paramsOnly || !target) return;

    // Validate, allocate, then the rows.
    if (!Validate(guard, h, params, layout) || !Allocate(guard, h, layout, *target)) {
        progress.Abort();
        return;
    }
    progress.BeginRows(h.height);
    switch (layout.format == ie1g ? 0 : h.bitCount) {
        case 0:
            ReadBilevelRows(stream, h, layout, params, *target, progress);
            break;
        case 1:
        case 4:
        case 8:
            ReadIndexedRows(stream, guard, h, layout, *target, progress);
            break;
        case 16:
            Read16BitRows(stream, h, layout, *target, progress, std::move(mask), alphaMask, options.ignoreAlpha);
            break;
        case 24:
            Read24BitRows(stream, h, layout, *target, progress);
            break;
        case 32:
            Read32BitRows(stream, h, layout, *target, progress, std::move(mask), alphaMask, options.ignoreAlpha);
            break;
        default:
            break;
    }
    if (!progress.Aborted()) ApplyInputProfile(*target, params);
}

// ---------------------------------------------------------------------------
// Writing

namespace {

int64_t FlushPending8(const uint8_t* p, int64_t n, uint8_t* out) {
    int64_t o = 0;
    while (n > 0) {
        const int64_t c = std::min<int64_t>(n, 255);
        if (c <= 2) {
            for (int64_t i = 0; i < c; ++i) out[o++] = 1, out[o++] = p[i];
        } else {
            out[o++] = 0, out[o++] = uint8_t(c);
            std::memcpy(out + o, p, size_t(c));
            o += c;
            if (c & 1) out[o++] = 0;
        }
        p += c, n -= c;
    }
    return o;
}

int64_t FlushPending4(const uint8_t* p, int64_t n, uint8_t* out) {
    int64_t o = 0;
    while (n > 0) {
        const int64_t c = std::min<int64_t>(n, 255);
        if (c == 1) {
            out[o++] = 1, out[o++] = uint8_t(p[0] << 4);
        } else if (c == 2) {
            out[o++] = 2, out[o++] = uint8_t((p[0] << 4) | (p[1] & 15));
        } else {
            out[o++] = 0, out[o++] = uint8_t(c);
            const int64_t bytes = (c + 1) / 2;
            for (int64_t i = 0; i < bytes; ++i)
                out[o++] = uint8_t((p[2 * i] << 4) | (2 * i + 1 < c ? p[2 * i + 1] & 15 : 0));
            if (bytes & 1) out[o++] = 0;
        }
        p += c, n -= c;
    }
    return o;
}

template <bool Four>
int64_t EncodeRleRow(const uint8_t* row, int32_t width, uint8_t* out) {
    int64_t o = 0, pending = 0;
    int64_t i = 0;
    auto flush = [&](int64_t end) {
        o += Four ? FlushPending4(row + end - pending, pending, out + o)
                  : FlushPending8(row + end - pending, pending, out + o);
        pending = 0;
    };
    while (i < width) {
        int64_t j = i + 1;
        while (j < width && j - i < 255 && row[j] == row[i]) ++j;
        if (j - i >= 2) {
            flush(i);
            out[o++] = uint8_t(j - i);
            out[o++] = Four ? uint8_t(((row[i] & 15) << 4) | (row[i] & 15)) : row[i];
            i = j;
        } else {
            ++i;
            if (++pending > 255) flush(i);
        }
    }
    flush(width);
    out[o++] = 0, out[o++] = 0;
    return o;
}

// The palette of a 4- or 8-bit file and the index of every pixel, by the
// quantizer over the picture (an ie24RGB copy when it is in neither ie24RGB
// nor ie8p). An ie8p picture keeps its indices; those past the palette's size
// go to the nearest entry rather than into the neighbouring nibble.
class TIndexer {
public:
    TIndexer(TIEBitmap& source, int32_t bitCount) : source_(&source), count_(1 << bitCount) {}

    // False when no working copy can be had.
    bool Prepare(std::vector<TRGB>& palette) {
        const TIEBitmapPixelFormat format = source_->PixelFormat();
        if (format != ie24RGB && format != ie8p) {
            copy_ = TIEBitmap::CreateSized(source_->Width(), source_->Height(), ie24RGB);
            if (!copy_ || copy_->Width() != source_->Width() || !copy_->ConvertFrom(source_)) return false;
            source_ = copy_.get();
        }
        palette.assign(size_t(count_), IEBlack);
        quantizer_ = std::make_unique<TIEQuantizer>(*source_, palette.data(), count_);
        if (source_->PixelFormat() == ie8p)
            for (int32_t i = 0; i < 256; ++i)
                lookup_[i] = uint8_t(i < count_ ? i : quantizer_->PaletteIndexOf(source_->GetPaletteEntry(i)));
        return true;
    }

    void Row(int32_t y, uint8_t* indices) {
        const uint8_t* from = source_->RowPointer(y);
        const int32_t width = source_->Width();
        if (source_->PixelFormat() == ie8p) {
            for (int32_t x = 0; x < width; ++x) indices[x] = lookup_[from[x]];
            return;
        }
        for (int32_t x = 0; x < width; ++x, from += 3)
            indices[x] = uint8_t(quantizer_->PaletteIndexOf(TRGB{from[0], from[1], from[2]}));
    }

private:
    TIEBitmap* source_;
    int32_t count_;
    std::unique_ptr<TIEBitmap> copy_;
    std::unique_ptr<TIEQuantizer> quantizer_;
    uint8_t lookup_[256] = {};
};

}  // namespace

int64_t EncodeBmpRle8Row(const uint8_t* row, int32_t width, uint8_t* out) {
    return EncodeRleRow<false>(row, width, out);
}
int64_t EncodeBmpRle4Row(const uint8_t* row, int32_t width, uint8_t* out) {
    return EncodeRleRow<true>(row, width, out);
}

namespace {

// What the file will hold, settled from the parameters before a byte is written.
struct TWriteLayout {
    int32_t version = 0;  // BMP_Version: 2 the core header, 3 the 64-byte header, else 40 bytes
    int32_t bitCount = 24;
    // Palette of the picture's own colours (see ChooseOneSampleLayout), also at 1 bit.
    bool keepColours = false;
    bool rle = false;
    int64_t rowLength = 0;
    int32_t colours = 0;
    int64_t headerSize = 40;
    // The picture's profile, carried in a version 5 header after the pixels.
    const TIEICC* profile = nullptr;
};

constexpr int64_t kVersion5HeaderSize = 124;
// The intent a version 5 header names for pictures (perceptual).
constexpr uint32_t kIntentImages = 4;

// The profile that goes with the picture: not already applied to its pixels
// on reading (they were then brought to another), and of RGB samples, as
// every bit count writes (palettes are RGB too). Only the Windows headers
// have a version 5 twin; the OS/2 ones stay as asked.
const TIEICC* ProfileToCarry(const TIOParamsVals& params) {
    if (params.BMP_Version != 0 && params.BMP_Version != 1) return nullptr;
    const TIEICC* icc = params.InputICCProfile();
    if (!icc || !icc->DescribesWritten("RGB ") || icc->RawLength() < 128 || icc->RawLength() > UINT32_MAX)
        return nullptr;
    return icc;
}

// The bit count follows the parameters; sizes no header can state are refused.
// False, with the reason in why, for what no BMP file holds.
bool PlanWrite(TIEBitmap& source, const TIOParamsVals& params, TWriteLayout& w, std::string& why) {
    const int32_t width = source.Width(), height = source.Height();
    w.version = params.BMP_Version;
    if (width <= 0 || height <= 0) {
        why = "the picture is empty";
        return false;
    }
    if (w.version > 3) {
        why = "version " + std::to_string(w.version) + " is none of 0 to 3";
        return false;
    }
    if (w.version == 2 && (width > 65535 || height > 65535)) {
        why = "the core header holds at most 65535 pixels a side";
        return false;
    }
    const TIEOneSampleChoice choice =
        ChooseOneSampleLayout(source, params, IEPaletteDepth(1) | IEPaletteDepth(4) | IEPaletteDepth(8));
    w.keepColours = choice.Kind == TIEOneSampleChoice::Palette;
    if (w.keepColours)
        w.bitCount = choice.Bits;
    else if (params.BitsPerSample == 1 || params.BitsPerSample == 4)
        w.bitCount = params.BitsPerSample;
    else if (params.SamplesPerPixel == 1)
        w.bitCount = 8;
    else if (source.AlphaChannelPresent() && w.version != 2)  // the core header has no 32-bit pixels
        w.bitCount = 32;
    else
        w.bitCount = 24;
    w.rle = params.BMP_Compression == 1 && w.version != 2 && (w.bitCount == 4 || w.bitCount == 8);
    w.rowLength = RowLengthInBytes(width, w.bitCount, 32);
    w.colours = w.bitCount <= 8 ? 1 << w.bitCount : 0;
    w.headerSize = w.version == 2 ? 12 : w.version == 3 ? 64 : 40;
    w.profile = ProfileToCarry(params);
    if (w.profile) w.headerSize = kVersion5HeaderSize;
    const int64_t profileLength = w.profile ? w.profile->RawLength() : 0;
    if (!w.rle && 14 + w.headerSize + int64_t(w.colours) * 4 + w.rowLength * height + profileLength > UINT32_MAX) {
        why = "the file would pass 4 GB";
        return false;
    }
    return true;
}

// The info header without the sizes that only the written rows tell.
void FillInfoHeader(const TWriteLayout& w, TIEBitmap& source, const TIOParamsVals& params, uint8_t* info) {
    StoreLE32(info, uint32_t(w.headerSize));
    if (w.version == 2) {
        StoreLE16(info + 4, uint16_t(source.Width()));
        StoreLE16(info + 6, uint16_t(source.Height()));
        StoreLE16(info + 8, 1);
        return;
    }
    StoreLE32(info + 4, uint32_t(source.Width()));
    StoreLE32(info + 8, uint32_t(source.Height()));
    StoreLE16(info + 12, 1);
    StoreLE32(info + 16, w.rle ? (w.bitCount == 4 ? kRle4 : kRle8) : kRgb);
    StoreLE32(info + 24, uint32_t(Round(params.DpiX() / 2.54 * 100)));
    StoreLE32(info + 28, uint32_t(Round(params.DpiY() / 2.54 * 100)));
    StoreLE32(info + 32, uint32_t(w.colours));
    StoreLE32(info + 36, uint32_t(1) << (w.bitCount % 32));
    if (!w.profile) return;
    // Under a version 5 header ImageMagick takes the fourth byte of 32-bit
    // pixels as alpha only from bit fields that name it, where the 40-byte
    // header's plain pixels give it alpha: the same bytes go out as the bit
    // fields B, G, R, A so that it stays alpha. Other pixels keep their
    // compression and no masks. The profile's offset and size follow the rows.
    if (w.bitCount == 32) {
        StoreLE32(info + 16, kBitFields);
        const uint32_t masks[4] = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u};
        for (int i = 0; i < 4; ++i) StoreLE32(info + 40 + 4 * i, masks[i]);
    }
    StoreLE32(info + 56, kEmbeddedProfile);
    StoreLE32(info + 108, kIntentImages);
}

// Where the rows come from: the picture itself, a bilevel copy (1 bit) or the
// indexer (4 and 8 bits), and the palette they index.
struct TRowSource {
    TIEBitmap* bits = nullptr;
    std::unique_ptr<TIEBitmap> bilevel;
    std::unique_ptr<TIndexer> indexer;
    std::vector<TRGB> palette;
};

bool PrepareRows(TIEBitmap& source, const TWriteLayout& w, TRowSource& rows) {
    rows.bits = &source;
    if (w.bitCount == 1 && !w.keepColours) {
        rows.palette = {IEBlack, IEWhite};
        if (source.PixelFormat() == ie1g) return true;
        rows.bilevel = BilevelCopy(source, rows.palette.data());
        if (!rows.bilevel) return false;
        rows.bits = rows.bilevel.get();
    } else if (w.bitCount <= 8) {
        rows.indexer = std::make_unique<TIndexer>(source, w.bitCount);
        return rows.indexer->Prepare(rows.palette);
    }
    return true;
}

// The rows, bottom row first; run-length files end with the end-of-bitmap code.
void WriteRows(TStream& stream, TIEBitmap& source, const TWriteLayout& w, TRowSource& rows, bool writeAlpha,
               TIEProgressRecord& progress) {
    bool* aborting = progress.Aborting;
    const int32_t width = source.Width(), height = source.Height();
    const int32_t bitCount = w.bitCount;
    std::vector<uint8_t> out(size_t(std::max<int64_t>(w.rowLength, w.rle ? BmpRleRowBound(width) : 0)), 0);
    std::vector<uint8_t> indices(bitCount <= 8 ? size_t(width) : 0);
    std::vector<TRGB> rgb(bitCount >= 24 ? size_t(width) : 0);
    TIEBitmap* alpha = bitCount == 32 && writeAlpha ? source.AlphaChannel() : nullptr;
    progress.BeginRows(height);
    for (int32_t r = 0; r < height && !*aborting; ++r) {
        const int32_t y = height - 1 - r;
        if (!progress.ReportRow(r)) break;
        int64_t n = w.rowLength;
        if (bitCount == 1 && rows.indexer) {
            rows.indexer->Row(y, indices.data());
            std::fill(out.begin(), out.end(), 0);
            for (int32_t x = 0; x < width; ++x)
                if (indices[size_t(x)]) out[size_t(x / 8)] |= uint8_t(0x80 >> (x & 7));
        } else if (bitCount == 1) {
            const int64_t n1 = std::min<int64_t>(w.rowLength, rows.bits->RowLength());
            std::memcpy(out.data(), rows.bits->RowPointer(y), size_t(n1));
            std::fill(out.begin() + n1, out.begin() + w.rowLength, 0);
        } else if (bitCount <= 8) {
            rows.indexer->Row(y, indices.data());
            if (w.rle) {
                n = bitCount == 4 ? EncodeBmpRle4Row(indices.data(), width, out.data())
                                  : EncodeBmpRle8Row(indices.data(), width, out.data());
            } else if (bitCount == 8) {
                std::memcpy(out.data(), indices.data(), size_t(width));
            } else {
                std::fill(out.begin(), out.end(), 0);
                for (int32_t x = 0; x < width; ++x)
                    out[size_t(x / 2)] |= uint8_t((x & 1) ? indices[size_t(x)] : indices[size_t(x)] << 4);
            }
        } else {
            ReadRowAsRGB(source, y, rgb.data());
            if (bitCount == 24) {
                std::memcpy(out.data(), rgb.data(), size_t(3 * int64_t(width)));
            } else {
                const uint8_t* a = alpha ? alpha->RowPointer(y) : nullptr;
                for (int32_t x = 0; x < width; ++x) {
                    std::memcpy(out.data() + 4 * int64_t(x), &rgb[size_t(x)], 3);
                    out[size_t(4 * int64_t(x) + 3)] = a ? a[x] : 255;
                }
            }
        }
        WriteStreamOrAbort(stream, aborting, out.data(), n);
    }
    if (w.rle && !*aborting) {
        const uint8_t end[2] = {0, 1};
        WriteStreamOrAbort(stream, aborting, end, 2);
    }
}

}  // namespace

void EncodeBmpStream(TStream& stream, TIEBitmap& source, TIOParamsVals& params, TIEProgressRecord& progress,
                     bool writeAlpha) {
    bool* aborting = progress.Aborting;
    TWriteLayout w;
    std::string why;
    if (!PlanWrite(source, params, w, why)) {
        SetWriterError("BMP", why);
        progress.Abort();
        return;
    }

    // Headers with placeholders for the sizes, then the palette.
    const int64_t start = stream.Position();
    uint8_t fileHeader[14] = {'B', 'M'};
    WriteStreamOrAbort(stream, aborting, fileHeader, 14);
    uint8_t info[kVersion5HeaderSize] = {};
    FillInfoHeader(w, source, params, info);
    WriteStreamOrAbort(stream, aborting, info, w.headerSize);
    TRowSource rows;
    if (!PrepareRows(source, w, rows)) {
        progress.Abort();
        return;
    }
    if (w.bitCount <= 8) {
        params.ColorMap = rows.palette;
        const int32_t entrySize = w.version == 2 ? 3 : 4;
        std::vector<uint8_t> raw(rows.palette.size() * size_t(entrySize), 0);
        for (size_t i = 0; i < rows.palette.size(); ++i) std::memcpy(raw.data() + i * entrySize, &rows.palette[i], 3);
        WriteStreamOrAbort(stream, aborting, raw.data(), int64_t(raw.size()));
    }
    const int64_t pixelStart = stream.Position();
    WriteRows(stream, source, w, rows, writeAlpha, progress);
    if (*aborting) return;
    const int64_t pixelEnd = stream.Position();
    if (w.profile) WriteStreamOrAbort(stream, aborting, w.profile->Raw(), w.profile->RawLength());
    if (*aborting) return;

    // The sizes the placeholders left open.
    const int64_t end = stream.Position();
    if (end - start > UINT32_MAX) {
        SetWriterError("BMP", "the file would pass 4 GB");
        progress.Abort();
        return;
    }
    StoreLE32(fileHeader + 2, uint32_t(end - start));
    StoreLE32(fileHeader + 10, uint32_t(pixelStart - start));
    if (w.version == 2) {
        StoreLE16(info + 10, uint16_t(w.bitCount));
    } else {
        StoreLE16(info + 14, uint16_t(w.bitCount));
        StoreLE32(info + 20, uint32_t(pixelEnd - pixelStart));
    }
    if (w.profile) {
        // Counted from the info header's start, after the 14-byte file header.
        StoreLE32(info + 112, uint32_t(pixelEnd - start - 14));
        StoreLE32(info + 116, uint32_t(w.profile->RawLength()));
    }
    stream.Seek(start, soBeginning);
    WriteStreamOrAbort(stream, aborting, fileHeader, 14);
    WriteStreamOrAbort(stream, aborting, info, w.headerSize);
    stream.Seek(end, soBeginning);
}

}  // namespace ie
