#include "formats/pcx/pcxfilter.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/iecolorutils.h"
#include "core/ieglobals.h"
#include "core/ieguard.h"
#include "core/ienumeric.h"
#include "core/ieprogress.h"
#include "core/iequantrow.h"
#include "core/iestream.h"
#include "core/iestreams.h"
#include "core/stdquant.h"
#include "formats/iecodecutil.h"
#include "meta/ieparams.h"

namespace ie {

namespace {

constexpr int32_t kHeaderSize = 128;
constexpr int32_t kPaletteSize = 768;

// The row layouts the reader decodes.
enum class TLayout { None, Indexed8, Nibbles, Crumbs, Bilevel, RgbPlanes, RgbaPlanes, BitPlanes };

struct THeader {
    uint8_t version = 0, encoding = 0, bits = 0;
    int64_t width = 0, height = 0;
    int32_t dpiX = 0, dpiY = 0;
    TRGB map[16] = {};  // B, G, R
    int32_t planes = 0;
    int64_t bytesPerLine = 0;
    TLayout layout = TLayout::None;
};

TLayout LayoutOf(int32_t planes, int32_t bits) {
    if (planes == 1 && bits == 8) return TLayout::Indexed8;
    if (planes == 1 && bits == 4) return TLayout::Nibbles;
    // Four colours of the header's map, two bits a pixel (netpbm's -packed
    // writes them).
    if (planes == 1 && bits == 2) return TLayout::Crumbs;
    if (planes == 1 && bits == 1) return TLayout::Bilevel;
    if (planes == 3 && bits == 8) return TLayout::RgbPlanes;
    // A fourth plane of alpha, as ImageMagick writes a picture with one.
    if (planes == 4 && bits == 8) return TLayout::RgbaPlanes;
    // Two to four planes of one bit index the header's map (netpbm writes
    // them for 4, 8 and 16 colours).
    if (planes >= 2 && planes <= 4 && bits == 1) return TLayout::BitPlanes;
    return TLayout::None;
}

// The bytes of one plane line that the layout reads for width pixels.
int64_t LineBytesNeeded(TLayout layout, int64_t width) {
    switch (layout) {
        case TLayout::Indexed8:
        case TLayout::RgbPlanes:
        case TLayout::RgbaPlanes:
            return width;
        case TLayout::Nibbles:
            return (width + 1) / 2;
        case TLayout::Crumbs:
            return (width + 3) / 4;
        case TLayout::Bilevel:
        case TLayout::BitPlanes:
            return (width + 7) / 8;
        case TLayout::None:
            break;
    }
    return 0;
}

TRGB SwappedEntry(const uint8_t* rgb) {
    return TRGB{rgb[2], rgb[1], rgb[0]};
}

bool ReadHeader(TStream& stream, TIEReaderGuard& guard, THeader& h) {
    uint8_t b[kHeaderSize];
    if (ReadFully(stream, b, kHeaderSize) != kHeaderSize) return guard.Fail("header cut short");
    if (b[0] != 10) return guard.Fail("manufacturer byte is " + std::to_string(b[0]) + ", not 10");
    h.version = b[1];
    h.encoding = b[2];
    h.bits = b[3];
    if (!guard.CheckValue("encoding", h.encoding, 0, 1) || !guard.CheckValue("bits per pixel", h.bits, 0, 8))
        return false;
    h.width = int64_t(LoadLE16(b + 8)) - LoadLE16(b + 4) + 1;
    h.height = int64_t(LoadLE16(b + 10)) - LoadLE16(b + 6) + 1;
    if (h.width <= 0 || h.height <= 0)
        return guard.Fail("image size " + std::to_string(h.width) + " x " + std::to_string(h.height) +
                          " is empty or negative");
    h.dpiX = LoadLE16(b + 12);
    h.dpiY = LoadLE16(b + 14);
    for (int i = 0; i < 16; ++i) h.map[i] = SwappedEntry(b + 16 + 3 * i);
    h.planes = b[65];
    h.bytesPerLine = LoadLE16(b + 66);
    h.layout = LayoutOf(h.planes, h.bits);
    // A line shorter than the width needs would be read past its end.
    if (h.layout != TLayout::None && h.bytesPerLine < LineBytesNeeded(h.layout, h.width))
        return guard.Fail("bytes per line " + std::to_string(h.bytesPerLine) + " are fewer than the " +
                          std::to_string(LineBytesNeeded(h.layout, h.width)) + " that a width of " +
                          std::to_string(h.width) + " needs");
    return true;
}

// The plane lines of one image, read from the stream a block at a time. A
// run that reaches past a row goes on in the next row; bytes the data lacks
// read as 0 and mark the data as cut short.
class TLineSource {
public:
    // Bytes written past a row's end: the widest run, so that a run is one
    // fixed-length fill whatever its length.
    static constexpr int64_t kSlack = 64;

    TLineSource(TStream& stream, int64_t size, bool rle) : s_(stream), left_(size), rle_(rle), block_(kBlock + 8) {}

    // The next length bytes (a row's plane lines, one after the other) into
    // out, which has kSlack bytes more.
    void Row(uint8_t* out, int64_t length) {
        if (!rle_) {
            int64_t x = 0;
            while (x < length) {
                if (p_ == end_ && !Refill()) break;
                const int64_t k = std::min<int64_t>(end_ - p_, length - x);
                std::memcpy(out + x, p_, size_t(k));
                p_ += k;
                x += k;
            }
            if (x < length) Lacking(out + x, length - x);
            return;
        }
        uint8_t* o = out;
        uint8_t* const stop = out + length;
        if (pending_ > 0) {
            const int64_t k = std::min<int64_t>(pending_, length);
            std::memset(o, value_, size_t(k));
            o += k;
            pending_ -= int32_t(k);
        }
        while (o < stop) {
            // A code takes at most two bytes: the loop runs while two are there.
            if (end_ - p_ < 2 && !Refill()) {
                if (p_ < end_ && (*p_ & 0xC0) != 0xC0) {
                    *o++ = *p_++;
                    continue;
                }
                // A run's count without its value repeats 0, as the value
                // the data lacks.
                if (p_ < end_) {
                    const int32_t n = *p_++ & 0x3F;
                    std::memset(o, 0, kSlack);
                    o += n;
                    continue;
                }
                Lacking(o, stop - o);
                return;
            }
            const uint8_t* p = p_;
            const uint8_t* const last = end_ - 1;
            while (o < stop && p < last) {
                // Eight literal bytes at once where none of them starts a run.
                if (stop - o >= 8 && last - p >= 8) {
                    uint64_t eight;
                    std::memcpy(&eight, p, 8);
                    if ((eight & (eight << 1) & 0x8080808080808080ull) == 0) {
                        std::memcpy(o, &eight, 8);
                        o += 8;
                        p += 8;
                        continue;
                    }
                }
                const uint8_t b = *p++;
                if ((b & 0xC0) == 0xC0) {
                    value_ = *p++;
                    std::memset(o, value_, kSlack);
                    o += b & 0x3F;
                } else {
                    *o++ = b;
                }
            }
            p_ = p;
        }
        // What a run wrote past the row is the next row's start.
        if (o > stop) pending_ = int32_t(o - stop);
    }

    bool Missing() const { return missing_; }

private:
    static constexpr int64_t kBlock = 1 << 16;

    // Keeps the unread bytes and reads the next block behind them; false at
    // the end of the data (or of the stream).
    bool Refill() {
        const int64_t keep = end_ - p_;
        if (keep > 0) std::memmove(block_.data(), p_, size_t(keep));
        int64_t got = 0;
        if (left_ > 0) {
            got = std::max<int64_t>(ReadFully(s_, block_.data() + keep, std::min(left_, kBlock)), 0);
            left_ = got > 0 ? left_ - got : 0;
        }
        p_ = block_.data();
        end_ = p_ + keep + got;
        return got > 0;
    }
    void Lacking(uint8_t* out, int64_t n) {
        std::memset(out, 0, size_t(n));
        missing_ = true;
    }

    TStream& s_;
    int64_t left_;
    bool rle_;
    std::vector<uint8_t> block_;
    const uint8_t* p_ = nullptr;
    const uint8_t* end_ = nullptr;
    int32_t pending_ = 0;
    uint8_t value_ = 0;
    bool missing_ = false;
};

void DecodeRows(const THeader& h, TLineSource& source, const TRGB* palette, TIEBitmap& target,
                TIEProgressRecord& progress) {
    const int32_t width = int32_t(h.width), height = int32_t(h.height);
    const int64_t bpl = h.bytesPerLine;
    const int64_t rowBytes = bpl * std::max(h.planes, 1);
    std::vector<uint8_t> lines(size_t(rowBytes + TLineSource::kSlack));
    TIEBitmap* alpha = target.AlphaChannel();
    progress.BeginRows(height);
    for (int32_t y = 0; y < height; ++y) {
        if (!progress.ReportRow(y)) return;
        source.Row(lines.data(), rowBytes);
        uint8_t* row = target.RowPointer(y);
        const uint8_t* l = lines.data();
        switch (h.layout) {
            case TLayout::Indexed8:
                for (int32_t x = 0; x < width; ++x) std::memcpy(row + 3 * int64_t(x), &palette[l[x]], 3);
                break;
            case TLayout::Nibbles:
                for (int32_t x = 0; x < width; ++x) {
                    const uint8_t i = (x & 1) ? l[x / 2] & 15 : l[x / 2] >> 4;
                    std::memcpy(row + 3 * int64_t(x), &h.map[i], 3);
                }
                break;
            case TLayout::Crumbs:
                for (int32_t x = 0; x < width; ++x) {
                    const uint8_t i = (l[x / 4] >> (6 - 2 * (x & 3))) & 3;
                    std::memcpy(row + 3 * int64_t(x), &h.map[i], 3);
                }
                break;
            case TLayout::Bilevel:
                std::memcpy(row, l, size_t((width + 7) / 8));
                break;
            case TLayout::RgbaPlanes:
                if (alpha) std::memcpy(alpha->RowPointer(y), l + 3 * bpl, size_t(width));
                [[fallthrough]];
            case TLayout::RgbPlanes: {
                const uint8_t* r = l;
                const uint8_t* g = l + bpl;
                const uint8_t* b = l + 2 * bpl;
                for (int32_t x = 0; x < width; ++x, row += 3) {
                    row[0] = b[x];
                    row[1] = g[x];
                    row[2] = r[x];
                }
                break;
            }
            case TLayout::BitPlanes:
                for (int32_t x = 0; x < width; ++x) {
                    int32_t i = 0;
                    for (int32_t p = 0; p < h.planes; ++p) i |= int32_t(GetPixelBit(l + p * bpl, x)) << p;
                    std::memcpy(row + 3 * int64_t(x), &h.map[i], 3);
                }
                break;
            case TLayout::None:
                break;
        }
        if (source.Missing()) {
            // The rows the data did not reach hold nothing of an earlier picture.
            const size_t rowLength = h.layout == TLayout::Bilevel ? size_t((width + 7) / 8) : size_t(3) * size_t(width);
            for (int32_t r = y + 1; r < height; ++r) std::memset(target.RowPointer(r), 0, rowLength);
            progress.Abort();
            return;
        }
    }
}

// The 256-colour palette of a deep single-plane image, at the end of the
// extent; an extent that cannot hold it behind the header holds none. The
// stream is left at the image data.
bool ReadTrailingPalette(TStream& stream, TIEReaderGuard& guard, int64_t start, int64_t dataSize, TRGB* palette) {
    if (dataSize < kHeaderSize + kPaletteSize) {
        guard.Fail("data of " + std::to_string(dataSize) + " bytes cannot hold the header and the palette");
        return false;
    }
    uint8_t raw[kPaletteSize];
    stream.Seek(start + dataSize - kPaletteSize, soBeginning);
    if (ReadFully(stream, raw, kPaletteSize) != kPaletteSize) {
        guard.Fail("palette cut short");
        return false;
    }
    for (int i = 0; i < 256; ++i) palette[i] = SwappedEntry(raw + 3 * i);
    stream.Seek(start + kHeaderSize, soBeginning);
    return true;
}

// What the header says of the picture, and the colour map its rows index.
void StoreHeaderParams(const THeader& h, const TRGB* palette, TIOParamsVals& params) {
    params.BitsPerSample = h.bits;
    params.SamplesPerPixel = h.planes;
    params.Width = params.OriginalWidth = int32_t(h.width);
    params.Height = params.OriginalHeight = int32_t(h.height);
    params.PCX_Version = h.version;
    params.FreeColorMap();
    if (h.planes == 1 && h.bits == 8) {
        params.ColorMap.assign(palette, palette + 256);
    } else if (h.layout == TLayout::BitPlanes) {
        params.ColorMap.assign(h.map, h.map + (1 << h.planes));
        params.BitsPerSample = h.planes;
        params.SamplesPerPixel = 1;
    } else if (h.bits < 8) {
        // The header's map has 16 entries, also for 5 to 7 bits.
        params.ColorMap.assign(h.map, h.map + std::min(1 << h.bits, 16));
    }
}

// The picture must have a row layout, fit the budget, and have the image
// data its rows need at the least. Plain lines are stored whole; coded, a run
// of two bytes gives at most 63 and a literal byte one, so no byte codes more
// than 63 / 2 (a lone literal is one byte: a 1 x 1 picture is two bytes
// shorter than a rounding to whole runs would ask).
bool CheckImageData(TIEReaderGuard& guard, const THeader& h, int64_t dataLength, TIEBitmapPixelFormat format) {
    if (h.layout == TLayout::None) {
        guard.Fail(std::to_string(h.planes) + " planes of " + std::to_string(h.bits) + " bits have no row layout");
        return false;
    }
    const int32_t alphaBits = h.layout == TLayout::RgbaPlanes ? 8 : 0;
    if (!guard.CheckImage(h.width, h.height, IEBitsPerPixel[format] + alphaBits)) return false;
    const int64_t lineBytes = h.bytesPerLine * h.planes * h.height;
    const int64_t leastData = h.encoding == 1 ? (2 * lineBytes + 62) / 63 : lineBytes;
    if (leastData > dataLength) {
        guard.Fail(std::to_string(h.width) + " x " + std::to_string(h.height) + " pixels need at least " +
                   std::to_string(leastData) + " bytes of image data, the stream holds " +
                   std::to_string(std::max<int64_t>(dataLength, 0)));
        return false;
    }
    return true;
}

}  // namespace

void DecodePcxStream(TStream& stream, TIEBitmap* target, TIOParamsVals& params, TIEProgressRecord& progress,
                     bool paramsOnly, int64_t dataSize) {
    const int64_t start = stream.Position();
    // The extent the caller names, as far as the stream holds it.
    dataSize = std::clamp<int64_t>(dataSize, 0, std::max<int64_t>(stream.Size() - start, 0));
    TIEReaderGuard guard("PCX", dataSize);
    try {
        THeader h;
        if (!ReadHeader(stream, guard, h)) {
            progress.Abort();
            return;
        }
        params.SetImageCount(1);
        if (h.dpiX == 0 || h.dpiY == 0) {
            const TIEGlobals& g = IEGlobals();
            h.dpiX = g.DefaultDpiX;
            h.dpiY = g.DefaultDpiY;
        }
        params.SetDpiX(h.dpiX);
        params.SetDpiY(h.dpiY);
        TRGB palette[256] = {};
        if (h.planes == 1 && h.bits > 4 && !ReadTrailingPalette(stream, guard, start, dataSize, palette)) {
            progress.Abort();
            return;
        }
        StoreHeaderParams(h, palette, params);
        if (paramsOnly || !target) {
            stream.Seek(start + dataSize, soBeginning);
            return;
        }

        const int64_t dataLength = dataSize - kHeaderSize;
        const TIEBitmapPixelFormat format = h.layout == TLayout::Bilevel ? ie1g : ie24RGB;
        if (!CheckImageData(guard, h, dataLength, format)) {
            progress.Abort();
            return;
        }
        if (!target->AllocateImage(int32_t(h.width), int32_t(h.height), format)) {
            guard.Fail("no memory for " + std::to_string(h.width) + " x " + std::to_string(h.height) + " pixels");
            progress.Abort();
            return;
        }
        if (h.layout == TLayout::RgbaPlanes) {
            TIEBitmap* alpha = target->EnsureAlphaChannel();
            if (!alpha) {
                guard.Fail("no memory for the alpha channel");
                progress.Abort();
                return;
            }
            alpha->SetFull(false);
            target->SetFull(false);
        }
        // The image data, read as the rows take it (no copy of the whole file
        // beside the picture), and the rows.
        TLineSource source(stream, dataLength, h.encoding == 1);
        DecodeRows(h, source, palette, *target, progress);
        if (progress.Aborted()) guard.Fail("image data ends before the last row");
        stream.Seek(start + dataSize, soBeginning);
    } catch (const std::exception&) {
        progress.Abort();
    }
}

// ---------------------------------------------------------------------------
// Writing

void EncodePcxRleLine(const uint8_t* source, int64_t count, int64_t stride, int64_t first, std::vector<uint8_t>& out) {
    const uint8_t* s = source + first;
    int64_t i = 0;
    while (i < count) {
        const uint8_t v = s[i * stride];
        int64_t n = 1;
        while (i + n < count && n < 63 && s[(i + n) * stride] == v) ++n;
        if (n > 1 || v >= 0xC0) {
            out.push_back(uint8_t(0xC0 | n));
            out.push_back(v);
        } else {
            out.push_back(v);
        }
        i += n;
    }
    // An encoded line covers the even bytes per line of the header.
    if (count & 1) out.push_back(0);
}

namespace {

// The bits a pixel is written in: 1, 4, 8 (a palette) or 24 (three planes).
// A colour picture whose one sample was carried over from the read keeps its
// colours in the 256-colour palette: ImageMagick and PIL show a 1-bit PCX in
// black and white whatever its header's palette says.
int32_t ChoosePcxDepth(TIEBitmap& source, const TIOParamsVals& params) {
    const TIEOneSampleChoice choice = ChooseOneSampleLayout(source, params, IEPaletteDepth(8));
    if (choice.Kind == TIEOneSampleChoice::Palette) return choice.Bits;
    if (params.BitsPerSample == 1) return 1;
    // Single-channel depths the format has no header for take the next one up.
    if (params.SamplesPerPixel <= 1) return params.BitsPerSample <= 4 ? 4 : 8;
    return 24;
}

// The bytes of one plane line that hold the pixels.
int64_t UsedLineBytes(int32_t width, int32_t depth) {
    return depth == 1 ? (int64_t(width) + 7) / 8 : depth == 4 ? (int64_t(width) + 1) / 2 : width;
}

// The rows' source: an ie1g image for 1 bit (with the two colours it was
// reduced from in map), else ie24RGB; the caller's own when it is so, else a
// copy kept in copy. Null (with the reason set) when no copy could be made.
TIEBitmap* PrepareRowSource(TIEBitmap& source, int32_t depth, TRGB* map, std::unique_ptr<TIEBitmap>& copy) {
    if (depth == 1) {
        if (source.PixelFormat() == ie1g) return &source;
        copy = BilevelCopy(source, map);
        if (!copy) SetWriterError("PCX", "no memory for a two-colour copy");
        return copy.get();
    }
    if (source.PixelFormat() == ie24RGB) return &source;
    copy = ConvertedCopy(source, ie24RGB);
    if (!copy) SetWriterError("PCX", "no memory for a 24-bit copy");
    return copy.get();
}

void WritePcxHeader(TStream& stream, bool* aborting, int32_t width, int32_t height, const TIOParamsVals& params,
                    int32_t depth, int64_t bytesPerLine, const TRGB* map) {
    uint8_t header[kHeaderSize] = {};
    header[0] = 10;
    // The 256-colour palette after the rows and 24-bit planes are of version
    // 5 alone; an older version carried over from a read would make other
    // readers refuse the file or miss its palette.
    header[1] = uint8_t(depth >= 8 ? 5 : params.PCX_Version);
    header[2] = params.PCX_Compression != 0 ? 1 : 0;
    header[3] = uint8_t(depth == 24 ? 8 : depth);
    StoreLE16(header + 8, uint16_t(width - 1));
    StoreLE16(header + 10, uint16_t(height - 1));
    StoreLE16(header + 12, uint16_t(params.DpiX()));
    StoreLE16(header + 14, uint16_t(params.DpiY()));
    if (depth == 1 || depth == 4)
        for (int i = 0; i < 16; ++i) {
            header[16 + 3 * i] = map[i].r;
            header[17 + 3 * i] = map[i].g;
            header[18 + 3 * i] = map[i].b;
        }
    header[65] = depth == 24 ? 3 : 1;
    StoreLE16(header + 66, uint16_t(bytesPerLine));
    StoreLE16(header + 68, depth == 24 ? 0 : 1);
    WriteStreamOrAbort(stream, aborting, header, kHeaderSize);
}

// The rows, top first: each plane's line whole, or run-length coded over the
// bytes that hold pixels.
void WritePcxRows(TStream& stream, TIEBitmap& image, int32_t depth, int64_t bytesPerLine, bool rle,
                  TIEQuantizer* quantizer, TIEProgressRecord& progress) {
    bool* aborting = progress.Aborting;
    const int32_t width = image.Width(), height = image.Height();
    std::vector<uint8_t> line(size_t(bytesPerLine) * 3 + 8, 0);
    std::vector<uint8_t> out;
    const int64_t used = UsedLineBytes(width, depth);
    const int32_t planes = depth == 24 ? 3 : 1;
    const double step = 100.0 / height;
    for (int32_t y = 0; y < height && !*aborting; ++y) {
        progress.Report(Trunc(y * step));
        if (*aborting) break;
        const uint8_t* row = image.RowPointer(y);
        std::fill(line.begin(), line.end(), 0);
        if (depth == 1) {
            std::memcpy(line.data(), row, size_t(used));
            // Bits past the width are not pixels.
            if (width % 8) line[size_t(used - 1)] &= uint8_t(0xFF00 >> (width % 8));
        } else if (depth == 24) {
            for (int32_t x = 0; x < width; ++x)
                for (int32_t c = 0; c < 3; ++c) line[size_t(c * bytesPerLine + x)] = row[3 * int64_t(x) + 2 - c];
        } else {
            QuantizeRow(row, line.data(), 24, quantizer, nullptr, width, depth);
        }
        out.clear();
        for (int32_t p = 0; p < planes; ++p) {
            const uint8_t* l = line.data() + p * bytesPerLine;
            if (rle)
                EncodePcxRleLine(l, used, 1, 0, out);
            else
                out.insert(out.end(), l, l + bytesPerLine);
        }
        WriteStreamOrAbort(stream, aborting, out.data(), int64_t(out.size()));
    }
}

// The 256-colour palette after the rows, behind its marker byte.
void WriteTrailingPalette(TStream& stream, bool* aborting, const std::vector<TRGB>& palette) {
    // One write for both: a short write of either is the file's failure.
    uint8_t raw[1 + kPaletteSize];
    raw[0] = 12;
    for (int i = 0; i < 256; ++i) {
        raw[1 + 3 * i] = palette[size_t(i)].r;
        raw[1 + 3 * i + 1] = palette[size_t(i)].g;
        raw[1 + 3 * i + 2] = palette[size_t(i)].b;
    }
    WriteStreamOrAbort(stream, aborting, raw, int64_t(sizeof raw));
}

}  // namespace

void EncodePcxStream(TStream& stream, TIEBitmap& source, TIOParamsVals& params, TIEProgressRecord& progress) {
    bool* aborting = progress.Aborting;
    const int32_t width = source.Width(), height = source.Height();
    if (params.SamplesPerPixel > 3) params.SamplesPerPixel = 3;
    const int32_t depth = ChoosePcxDepth(source, params);
    const int64_t bytesPerLine = UsedLineBytes(width, depth) + (UsedLineBytes(width, depth) & 1);
    // Sizes the 16-bit header fields cannot state are refused before a byte is written.
    if (width <= 0 || height <= 0 || width > 65536 || height > 65536 || bytesPerLine > 65535) {
        SetWriterError("PCX", "a picture of " + std::to_string(width) + " x " + std::to_string(height) +
                                  " pixels does not fit the header's 16-bit fields");
        progress.Abort();
        return;
    }

    try {
        std::unique_ptr<TIEBitmap> copy;
        TRGB map[16] = {};
        map[1] = IEWhite;
        TIEBitmap* image = PrepareRowSource(source, depth, map, copy);
        if (!image) {
            progress.Abort();
            return;
        }
        std::vector<TRGB> palette;
        std::unique_ptr<TIEQuantizer> quantizer;
        if (depth == 4 || depth == 8) {
            palette.assign(size_t(1) << depth, IEBlack);
            quantizer = std::make_unique<TIEQuantizer>(*image, palette.data(), int32_t(palette.size()));
            if (depth == 4) std::copy(palette.begin(), palette.end(), map);
        }
        WritePcxHeader(stream, aborting, width, height, params, depth, bytesPerLine, map);
        WritePcxRows(stream, *image, depth, bytesPerLine, params.PCX_Compression != 0, quantizer.get(), progress);
        if (depth == 8 && !*aborting) WriteTrailingPalette(stream, aborting, palette);
    } catch (const std::exception& e) {
        SetWriterError("PCX", e.what());
        progress.Abort();
    }
}

// ---------------------------------------------------------------------------
// DCX

namespace {

// The page table after the magic: up to 1024 offsets, ended by 0 or by the
// end of the stream.
std::vector<uint32_t> ReadPageTable(TStream& stream) {
    std::vector<uint32_t> pages;
    uint8_t b[4];
    while (int32_t(pages.size()) < IEDcxMaxPages && ReadFully(stream, b, 4) == 4) {
        const uint32_t offset = LoadLE32(b);
        if (offset == 0) break;
        pages.push_back(offset);
    }
    return pages;
}

// A page runs to the nearest offset of another page after it, or to the end.
int64_t PageSize(const std::vector<uint32_t>& pages, size_t i, int64_t streamSize) {
    int64_t end = streamSize;
    for (uint32_t o : pages)
        if (o > pages[i] && o < end) end = o;
    return end - pages[i];
}

}  // namespace

bool ProbeDcxStream(TStream& stream) {
    TIEPositionKeeper keep(stream);
    uint8_t b[4];
    if (ReadFully(stream, b, 4) != 4 || LoadLE32(b) != IEDcxMagic) return false;
    const int64_t size = stream.Size();
    for (uint32_t o : ReadPageTable(stream))
        if (o >= size) return false;
    return true;
}

int32_t CountDcxPages(TStream& stream) {
    TIEPositionKeeper keep(stream);
    uint8_t b[4];
    if (ReadFully(stream, b, 4) != 4 || LoadLE32(b) != IEDcxMagic) return 0;
    return int32_t(ReadPageTable(stream).size());
}

void DecodeDcxPage(TStream& stream, TIEBitmap* target, TIOParamsVals& params, TIEProgressRecord& progress,
                   bool paramsOnly) {
    TIEReaderGuard guard("DCX", -1);
    try {
        if (!ProbeDcxStream(stream)) {
            guard.Fail("no DCX magic, or a page offset outside the stream");
            progress.Abort();
            return;
        }
        stream.Seek(4, soCurrent);
        const std::vector<uint32_t> pages = ReadPageTable(stream);
        if (pages.empty()) {
            guard.Fail("the page table is empty");
            progress.Abort();
            return;
        }
        const int32_t index = std::clamp(params.DCX_ImageIndex, 0, int32_t(pages.size()) - 1);
        params.SetImageIndex(index);
        const int64_t size = stream.Size();
        stream.Seek(pages[size_t(index)], soBeginning);
        DecodePcxStream(stream, target, params, progress, paramsOnly, PageSize(pages, size_t(index), size));
    } catch (const std::exception&) {
        progress.Abort();
    }
}

void EncodeDcxPage(TStream& stream, TIEBitmap& source, TIOParamsVals& params, TIEProgressRecord& progress) {
    bool* aborting = progress.Aborting;
    try {
        std::vector<uint32_t> pages;
        const int64_t oldSize = stream.Size();
        if (oldSize > 0) {
            stream.Seek(0, soBeginning);
            if (!ProbeDcxStream(stream)) {
                SetWriterError("DCX", "the stream holds something other than a DCX to insert into");
                progress.Abort();
                return;
            }
            stream.Seek(4, soBeginning);
            pages = ReadPageTable(stream);
        }
        const int32_t count = int32_t(pages.size());
        // A page past the table's 1024 entries could not be read back.
        if (count >= IEDcxMaxPages) {
            SetWriterError("DCX", "the page table holds its " + std::to_string(IEDcxMaxPages) + " pages already");
            progress.Abort();
            return;
        }
        // Past the last page the new one is appended, before the first it leads.
        const int32_t index = std::clamp(params.DCX_ImageIndex, 0, count);

        TMemoryStream container;
        // The magic and room for the new table: every page and the closing 0.
        std::vector<uint8_t> table(size_t(4 + 4 * (count + 2)), 0);
        StoreLE32(table.data(), IEDcxMagic);
        container.WriteBuffer(table.data(), int64_t(table.size()));
        std::vector<uint32_t> offsets;
        for (int32_t p = 0; p <= count; ++p) {
            if (p == index) {
                offsets.push_back(uint32_t(container.Position()));
                EncodePcxStream(container, source, params, progress);
                if (*aborting) return;
            }
            if (p == count) break;
            offsets.push_back(uint32_t(container.Position()));
            const int64_t n = PageSize(pages, size_t(p), oldSize);
            if (n > 0) {
                stream.Seek(pages[size_t(p)], soBeginning);
                container.CopyFrom(stream, n);
            }
            if (container.Size() > UINT32_MAX) break;
        }
        // Offsets are 32-bit: a container past 4 GiB cannot be written.
        if (container.Size() > UINT32_MAX) {
            SetWriterError("DCX", "the pages grow past the 4 GiB that the page offsets reach");
            progress.Abort();
            return;
        }
        for (size_t i = 0; i < offsets.size(); ++i) StoreLE32(container.Memory() + 4 + 4 * i, offsets[i]);

        // The old container is kept until the new one is written whole: a
        // write that falls short (a full disk) puts it back.
        std::vector<uint8_t> old(static_cast<size_t>(oldSize));
        stream.Seek(0, soBeginning);
        if (oldSize > 0 && ReadFully(stream, old.data(), oldSize) != oldSize) {
            SetWriterError("DCX", "the container cannot be read back");
            progress.Abort();
            return;
        }
        // A stream that cannot be resized raises here, before it is touched.
        stream.Seek(0, soBeginning);
        stream.SetSize(0);
        WriteStreamOrAbort(stream, aborting, container.Memory(), container.Size());
        if (*aborting) {
            if (LastWriterError().empty()) SetWriterError("DCX", "the new container could not be written whole");
            stream.Seek(0, soBeginning);
            stream.SetSize(0);
            bool restoring = false;
            WriteStreamOrAbort(stream, &restoring, old.data(), oldSize);
        }
    } catch (const std::exception& e) {
        SetWriterError("DCX", e.what());
        progress.Abort();
    }
}

}  // namespace ie
