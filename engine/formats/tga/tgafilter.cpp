#include "formats/tga/tgafilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <string>

#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/iecolorutils.h"
#include "core/ieglobals.h"
#include "core/ieguard.h"
#include "core/iemask.h"
#include "core/ienumeric.h"
#include "core/ieprogress.h"
#include "core/iequantrow.h"
#include "core/iestream.h"
#include "core/iestreams.h"
#include "core/ieutils.h"
#include "core/stdquant.h"
#include "formats/iecodecutil.h"
#include "meta/ieparams.h"

namespace ie {

namespace {

constexpr int32_t kHeaderSize = 18;
constexpr int32_t kFooterSize = 26;
constexpr int32_t kExtensionSize = 495;
constexpr int32_t kTextSize = 41;                   // 40 characters and the terminating zero
constexpr char kSignature[] = "TRUEVISION-XFILE.";  // with its zero byte: 18 bytes
constexpr int32_t kMaxIdLength = 254;               // the length byte also counts the zero

bool KnownType(int32_t type) {
    return type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
}
bool KnownDepth(int32_t depth) {
    return depth == 1 || depth == 4 || depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32;
}

struct THeader {
    int32_t idLength = 0, mapType = 0, imageType = 0;
    int32_t mapFirst = 0, mapLength = 0, mapEntryBits = 0;
    int32_t xOrigin = 0, yOrigin = 0, width = 0, height = 0;
    int32_t depth = 0, descriptor = 0;
};

THeader ParseHeader(const uint8_t* b) {
    THeader h;
    h.idLength = b[0];
    h.mapType = b[1];
    h.imageType = b[2];
    h.mapFirst = LoadLE16(b + 3);
    h.mapLength = LoadLE16(b + 5);
    h.mapEntryBits = b[7];
    h.xOrigin = LoadLE16(b + 8);
    h.yOrigin = LoadLE16(b + 10);
    h.width = LoadLE16(b + 12);
    h.height = LoadLE16(b + 14);
    h.depth = b[16];
    h.descriptor = b[17];
    return h;
}

// ---------------------------------------------------------------------------
// Dates: values are days since 1899-12-30, the time of day as their fraction.

constexpr int64_t kDaysTo1970 = 25569;

int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468 + kDaysTo1970;
}

void CivilFromDays(int64_t days, int64_t& y, int64_t& m, int64_t& d) {
    const int64_t z = days - kDaysTo1970 + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = yoe + era * 400 + (m <= 2);
}

std::string FixedText(const uint8_t* b, int32_t size) {
    const uint8_t* end = std::find(b, b + size, 0);
    return std::string(reinterpret_cast<const char*>(b), size_t(end - b));
}

void StoreText(uint8_t* b, const std::string& text) {
    std::memcpy(b, text.data(), std::min<size_t>(text.size(), kTextSize - 1));
}

// A ratio stored as numerator / 10000, the numerator cut to 16 bits.
void StoreRatio(uint8_t* b, double value) {
    StoreLE16(b, uint16_t(uint32_t(Trunc(value * 10000))));
    StoreLE16(b + 2, 10000);
}

void ReadExtension(const uint8_t* e, TIOParamsVals& params) {
    params.TGA_Author = FixedText(e + 2, kTextSize);
    params.TGA_ImageName = FixedText(e + 379, kTextSize);
    params.TGA_Background = TRGB{e[473], e[472], e[471]};
    const int32_t month = LoadLE16(e + 367), day = LoadLE16(e + 369), year = LoadLE16(e + 371);
    const int32_t hour = LoadLE16(e + 373), minute = LoadLE16(e + 375), second = LoadLE16(e + 377);
    if (month >= 1 && month <= 12 && day >= 1 && day <= 31 && year >= 1 && year <= 2499 && hour < 24 && minute < 60 &&
        second < 60)
        params.TGA_DateTime =
            double(DaysFromCivil(year, month, day)) + (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
    const int32_t aspectN = LoadLE16(e + 474), aspectD = LoadLE16(e + 476);
    if (aspectN != 0 && aspectD != 0) params.TGA_AspectRatio = double(aspectN) / aspectD;
    const int32_t gammaN = LoadLE16(e + 478), gammaD = LoadLE16(e + 480);
    if (gammaN != 0 && gammaD != 0) params.TGA_Gamma = double(gammaN) / gammaD;
}

// Header, ID, colour map and pixels are read through an 8 KiB window; past
// the stream's end bytes read as 0 and the source counts as cut short.
class TByteSource {
public:
    explicit TByteSource(TStream& stream) : stream_(stream) {}

    void Read(uint8_t* out, int64_t n) {
        while (n > 0) {
            if (index_ == fill_ && !Refill()) {
                std::memset(out, 0, size_t(n));
                ended_ = true;
                return;
            }
            const int64_t k = std::min<int64_t>(n, fill_ - index_);
            std::memcpy(out, buffer_ + index_, size_t(k));
            index_ += int32_t(k), out += k, n -= k;
        }
    }
    uint8_t Byte() {
        uint8_t b;
        Read(&b, 1);
        return b;
    }
    void Skip(int64_t n) {
        const int64_t inBuffer = std::min<int64_t>(n, fill_ - index_);
        index_ += int32_t(inBuffer);
        n -= inBuffer;
        if (n > 0) {
            const int64_t left = stream_.Size() - stream_.Position();
            if (n > left) ended_ = true;
            stream_.Seek(std::min(n, std::max<int64_t>(left, 0)), soCurrent);
        }
    }
    bool Ended() const { return ended_; }

private:
    bool Refill() {
        fill_ = int32_t(ReadFully(stream_, buffer_, sizeof buffer_));
        index_ = 0;
        return fill_ > 0;
    }

    TStream& stream_;
    uint8_t buffer_[8192];
    int32_t fill_ = 0, index_ = 0;
    bool ended_ = false;
};

// What the row decoder needs.
struct TDecodeState {
    THeader h;
    bool rle = false;
    int32_t pixelBytes = 0;
    TRGB palette[256] = {};
    uint8_t alphaPalette[256] = {};
    bool paletteAlpha = false;
    bool collectAlpha = false;
    // A 16-bit grey picture (image type 3 or 11): a grey byte and an alpha byte.
    bool greyAlpha = false;
    // A packet that the last row did not finish: pixels left, and the pixel of a run.
    int32_t pending = 0;
    bool pendingRun = false;
    uint8_t runPixel[4] = {};
};

// A 5-5-5 word (red in bits 10-14) with each channel widened to 8 bits.
TRGB Rgb555(uint16_t w) {
    return TRGB{WidenSampleTo8(w & 31, 5), WidenSampleTo8((w >> 5) & 31, 5), WidenSampleTo8((w >> 10) & 31, 5)};
}

// One pixel of the file into a B, G, R target pixel (and its alpha).
void StorePixel(const TDecodeState& s, const uint8_t* p, uint8_t* bgr, uint8_t* alpha) {
    switch (s.h.depth) {
        case 8:
            std::memcpy(bgr, &s.palette[p[0]], 3);
            if (alpha && s.paletteAlpha) *alpha = s.alphaPalette[p[0]];
            break;
        case 16:
            if (s.greyAlpha) {
                bgr[0] = bgr[1] = bgr[2] = p[0];
                if (alpha) *alpha = p[1];
            } else {
                const TRGB c = Rgb555(LoadLE16(p));
                std::memcpy(bgr, &c, 3);
            }
            break;
        case 24:
            std::memcpy(bgr, p, 3);
            break;
        case 32:
            std::memcpy(bgr, p, 3);
            if (alpha) *alpha = p[3];
            break;
        default:
            break;
    }
}

// Row of the file into row (ie1g bits, or B, G, R) and alphaRow.
void DecodeRow(TByteSource& src, TDecodeState& s, uint8_t* row, uint8_t* alphaRow) {
    const int32_t width = s.h.width;
    uint8_t* a = s.collectAlpha ? alphaRow : nullptr;
    if (s.h.depth == 1) {
        src.Read(row, (int64_t(width) + 7) / 8);
        return;
    }
    if (s.h.depth == 4) {
        const int64_t n = (int64_t(width) + 1) / 2;
        std::vector<uint8_t> packed(static_cast<size_t>(n));
        src.Read(packed.data(), n);
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t i = (x & 1) ? packed[size_t(x / 2)] & 15 : packed[size_t(x / 2)] >> 4;
            std::memcpy(row + 3 * int64_t(x), &s.palette[i], 3);
            if (a && s.paletteAlpha) a[x] = s.alphaPalette[i];
        }
        return;
    }
    uint8_t pixel[4];
    if (!s.rle) {
        std::vector<uint8_t> raw(size_t(width) * size_t(s.pixelBytes));
        src.Read(raw.data(), int64_t(raw.size()));
        for (int32_t x = 0; x < width; ++x)
            StorePixel(s, raw.data() + int64_t(x) * s.pixelBytes, row + 3 * int64_t(x), a ? a + x : nullptr);
        return;
    }
    int32_t x = 0;
    while (x < width) {
        if (s.pending == 0) {
            const uint8_t header = src.Byte();
            s.pending = (header & 0x7F) + 1;
            s.pendingRun = (header & 0x80) != 0;
            if (s.pendingRun) src.Read(s.runPixel, s.pixelBytes);
        }
        // A packet that reaches past the row keeps its rest for the next row.
        const int32_t k = std::min(s.pending, width - x);
        for (int32_t i = 0; i < k; ++i, ++x) {
            const uint8_t* p = s.runPixel;
            if (!s.pendingRun) {
                src.Read(pixel, s.pixelBytes);
                p = pixel;
            }
            StorePixel(s, p, row + 3 * int64_t(x), a ? a + x : nullptr);
        }
        s.pending -= k;
        if (src.Ended()) {
            std::memset(row + 3 * int64_t(x), 0, size_t(3 * int64_t(width - x)));
            return;
        }
    }
}

// The row mirrored: whole B, G, R pixels, single bits of a 1-bit row.
void MirrorRow(uint8_t* row, uint8_t* alphaRow, int32_t width, bool bits) {
    if (bits) {
        std::vector<uint8_t> copy(row, row + (int64_t(width) + 7) / 8);
        for (int32_t x = 0; x < width; ++x) PutPixelBit(row, x, GetPixelBit(copy.data(), width - 1 - x));
    } else {
        for (int32_t l = 0, r = width - 1; l < r; ++l, --r) {
            std::swap_ranges(row + 3 * int64_t(l), row + 3 * int64_t(l) + 3, row + 3 * int64_t(r));
            if (alphaRow) std::swap(alphaRow[l], alphaRow[r]);
        }
    }
}

// The fields of the extension area where the footer names one, else their
// defaults. An offset of 0 says there is no extension area; one that does not
// fit before the footer is not one.
void ReadFooterAndExtension(TStream& stream, int64_t start, int64_t available, TIOParamsVals& params) {
    bool version2 = false;
    uint8_t footer[kFooterSize] = {};
    if (available >= kHeaderSize + kFooterSize) {
        stream.Seek(stream.Size() - kFooterSize, soBeginning);
        version2 = ReadFully(stream, footer, kFooterSize) == kFooterSize &&
                   std::memcmp(footer + 8, kSignature, sizeof kSignature) == 0;
    }
    params.TGA_Author.clear();
    params.TGA_ImageName.clear();
    params.TGA_DateTime = TodayAsDateValue();
    params.TGA_Background = IEBlack;
    params.TGA_AspectRatio = 1.0;
    params.TGA_Gamma = 2.2;
    const int64_t extension = version2 ? LoadLE32(footer) : 0;
    if (extension >= kHeaderSize && extension + kExtensionSize <= available - kFooterSize) {
        uint8_t e[kExtensionSize];
        stream.Seek(start + extension, soBeginning);
        if (ReadFully(stream, e, kExtensionSize) == kExtensionSize) ReadExtension(e, params);
    }
}

// The header, of a type and depth the reader takes. 15 bits are the 5-5-5
// colours of 16 without the attribute bit, stored in two bytes all the same.
bool ReadHeader(TByteSource& src, TIEReaderGuard& guard, THeader& h, TIOParamsVals& params) {
    uint8_t hb[kHeaderSize];
    src.Read(hb, kHeaderSize);
    if (src.Ended()) {
        guard.Fail("header cut short");
        return false;
    }
    h = ParseHeader(hb);
    params.TGA_XPos = h.xOrigin;
    params.TGA_YPos = h.yOrigin;
    if (!KnownType(h.imageType)) {
        guard.Fail("image type " + std::to_string(h.imageType) + " is not one of 1, 2, 3, 9, 10, 11");
        return false;
    }
    if (h.depth == 15 && h.imageType != 3 && h.imageType != 11) h.depth = 16;
    if (!KnownDepth(h.depth) || h.depth == 15) {
        guard.Fail("pixel depth " + std::to_string(h.depth) +
                   (h.depth == 15 ? " is a colour depth, not a grey one" : " is not one of 1, 4, 8, 15, 16, 24, 32"));
        return false;
    }
    return true;
}

// The palette: 3-3-2 colours where the map puts none, grey levels for 8-bit
// pictures without a map, black and white for 1 bit.
bool ReadPalette(TByteSource& src, TIEReaderGuard& guard, TDecodeState& s, TIOParamsVals& params) {
    const THeader& h = s.h;
    for (int32_t i = 0; i < 256; ++i)
        s.palette[i] = TRGB{uint8_t((i & 3) * 64 + 60), uint8_t(((i >> 2) & 7) * 32 + 28), uint8_t((i >> 5) * 32 + 28)};
    if (h.mapType == 1) {
        const int32_t entryBytes = (h.mapEntryBits + 7) / 8;
        if (!guard.CheckCount("colour map", h.mapLength, entryBytes, kHeaderSize + h.idLength)) return false;
        const bool known = h.mapEntryBits == 15 || h.mapEntryBits == 16 || h.mapEntryBits == 24 || h.mapEntryBits == 32;
        for (int32_t i = 0; i < h.mapLength; ++i) {
            const int32_t at = h.mapFirst + i;
            // Entries past the palette's 256 places and entries of sizes
            // the reader does not know are passed over.
            if (at >= 256 || !known) {
                src.Skip(entryBytes);
                continue;
            }
            uint8_t e[4] = {};
            src.Read(e, entryBytes);
            if (entryBytes == 2) {
                s.palette[at] = Rgb555(LoadLE16(e));
            } else {
                s.palette[at] = TRGB{e[0], e[1], e[2]};
                if (entryBytes == 4) {
                    s.alphaPalette[at] = e[3];
                    s.paletteAlpha = true;
                }
            }
        }
        params.FreeColorMap();
        params.ColorMap.assign(s.palette, s.palette + std::min(h.mapLength, 256));
        params.TGA_Grey = false;
    } else if (h.depth == 8) {
        for (int32_t i = 0; i < 256; ++i) s.palette[i] = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
        params.TGA_Grey = true;
    } else if (h.depth == 1) {
        s.palette[0] = IEBlack;
        s.palette[1] = IEWhite;
    }
    return true;
}

void StoreImageParams(TDecodeState& s, TIOParamsVals& params) {
    const THeader& h = s.h;
    s.rle = h.imageType >= 9;
    params.TGA_Compressed = s.rle;
    params.Width = params.OriginalWidth = h.width;
    params.Height = params.OriginalHeight = h.height;
    params.SetDpiX(IEGlobals().DefaultDpiX);
    params.SetDpiY(IEGlobals().DefaultDpiY);
    params.SetImageCount(1);
    s.greyAlpha = h.depth == 16 && (h.imageType == 3 || h.imageType == 11);
    if (s.greyAlpha)
        params.BitsPerSample = 8, params.SamplesPerPixel = 2;
    else
        SetSamplesOfBitCount(params, h.depth);
}

// The pixels checked against the bytes after the colour map, the target
// allocated, and the alpha mask (all opaque) where the pixels carry alpha
// that is not ignored. Plain rows are stored whole; a packet of 1 + pixel
// bytes gives at most 128 pixels.
bool AllocateTarget(TIEReaderGuard& guard, TDecodeState& s, int64_t available, bool ignoreAlpha, TIEBitmap& target,
                    std::unique_ptr<TIEMask>& alphaMask, std::unique_ptr<TIEMask>& mask) {
    const THeader& h = s.h;
    const bool hasMap = h.mapType == 1;
    if (s.rle && h.depth < 8) {
        guard.Fail("run-length coded pixels of " + std::to_string(h.depth) + " bits are not supported");
        return false;
    }
    s.pixelBytes = h.depth / 8;
    const TIEBitmapPixelFormat format = h.depth == 1 ? ie1g : ie24RGB;
    const double leastBytesPerPixel = s.rle ? (1.0 + s.pixelBytes) / 128 : h.depth / 8.0;
    const int64_t pixelStart =
        kHeaderSize + h.idLength + (hasMap ? int64_t(h.mapLength) * ((h.mapEntryBits + 7) / 8) : 0);
    TIEReaderGuard pixelGuard("TGA", std::max<int64_t>(available - pixelStart, 0));
    if (!pixelGuard.CheckImage(h.width, h.height, IEBitsPerPixel[format], leastBytesPerPixel)) return false;
    if (!target.AllocateImage(h.width, h.height, format)) {
        guard.Fail("no memory for " + std::to_string(h.width) + " x " + std::to_string(h.height) + " pixels");
        return false;
    }
    s.collectAlpha = !ignoreAlpha && (h.depth == 32 || s.greyAlpha || (hasMap && h.mapEntryBits == 32 && h.depth <= 8));
    if (s.collectAlpha) {
        mask = alphaMask ? std::move(alphaMask) : std::make_unique<TIEMask>();
        if (!mask->AllocateMap(h.width, h.height, 8)) {
            guard.Fail("no memory for the alpha mask");
            return false;
        }
        mask->FillAll(255);
        mask->SetFull(false);
    }
    return true;
}

// The rows, bottom-up unless the descriptor says top-down, mirrored where it
// says so. Rows the data did not reach hold nothing of an earlier picture.
void DecodeRows(TByteSource& src, TIEReaderGuard& guard, TDecodeState& s, TIEBitmap& target, TIEMask* mask,
                TIEProgressRecord& progress) {
    const THeader& h = s.h;
    const bool topDown = (h.descriptor & 0x20) != 0;
    const bool mirrored = (h.descriptor & 0x10) != 0;
    const int64_t rowBytes = h.depth == 1 ? (int64_t(h.width) + 7) / 8 : 3 * int64_t(h.width);
    std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
    std::vector<uint8_t> alphaRow(size_t(h.width), 255);
    int32_t done = 0;
    for (; done < h.height && !progress.Aborted(); ++done) {
        const int32_t y = topDown ? done : h.height - 1 - done;
        DecodeRow(src, s, row.data(), alphaRow.data());
        if (mirrored) MirrorRow(row.data(), s.collectAlpha ? alphaRow.data() : nullptr, h.width, h.depth == 1);
        std::memcpy(target.RowPointer(y), row.data(), size_t(rowBytes));
        if (mask) std::memcpy(mask->RowPointer(y), alphaRow.data(), size_t(h.width));
        progress.Report(Trunc(double(done + 1) * 100.0 / h.height));
        if (src.Ended()) {
            guard.Fail("pixel data ends before the last row");
            progress.Abort();
        }
    }
    for (; done < h.height; ++done) {
        const int32_t y = topDown ? done : h.height - 1 - done;
        std::memset(target.RowPointer(y), 0, size_t(rowBytes));
        if (mask) std::memset(mask->RowPointer(y), 0, size_t(h.width));
    }
}

}  // namespace

bool ProbeTgaStream(TStream& stream) {
    TIEPositionKeeper keep(stream);
    uint8_t b[kHeaderSize];
    if (ReadFully(stream, b, kHeaderSize) != kHeaderSize) return false;
    const THeader h = ParseHeader(b);
    return KnownType(h.imageType) && (h.mapType == 0 || h.mapType == 1) && KnownDepth(h.depth) && h.width != 0 &&
           h.height != 0;
}

void DecodeTgaStream(TStream& stream, TIEBitmap* target, TIOParamsVals& params, bool ignoreAlpha,
                     std::unique_ptr<TIEMask>& alphaMask, bool paramsOnly, TIEProgressRecord& progress) {
    const int64_t start = stream.Position();
    const int64_t size = stream.Size();
    const int64_t available = std::max<int64_t>(size - start, 0);
    TIEReaderGuard guard("TGA", available);
    try {
        ReadFooterAndExtension(stream, start, available, params);
        stream.Seek(start, soBeginning);
        TByteSource src(stream);
        TDecodeState s;
        if (!ReadHeader(src, guard, s.h, params)) {
            progress.Abort();
            return;
        }
        {
            uint8_t id[255];
            src.Read(id, s.h.idLength);
            params.TGA_ImageID = FixedText(id, s.h.idLength);
        }
        if (!ReadPalette(src, guard, s, params)) {
            progress.Abort();
            return;
        }
        StoreImageParams(s, params);
        if (paramsOnly || !target) return;

        std::unique_ptr<TIEMask> mask;
        if (!AllocateTarget(guard, s, available, ignoreAlpha, *target, alphaMask, mask)) {
            progress.Abort();
            return;
        }
        alphaMask.reset();
        DecodeRows(src, guard, s, *target, mask.get(), progress);
        // An alpha that is 0 everywhere was never meant as alpha.
        if (mask) {
            mask->UpdateBoundingBox();
            if (!mask->HasNoSelection()) alphaMask = std::move(mask);
        }
    } catch (const std::exception&) {
        progress.Abort();
    }
}

// ---------------------------------------------------------------------------
// Writing

void EncodeTgaRleRow(const uint8_t* pixels, int32_t count, int32_t pixelBytes, std::vector<uint8_t>& out) {
    const auto equal = [&](int32_t a, int32_t b) {
        return std::memcmp(pixels + int64_t(a) * pixelBytes, pixels + int64_t(b) * pixelBytes, size_t(pixelBytes)) == 0;
    };
    const auto put = [&](int32_t from, int32_t n) {
        out.insert(out.end(), pixels + int64_t(from) * pixelBytes, pixels + int64_t(from + n) * pixelBytes);
    };
    int32_t i = 0;
    while (i < count) {
        int32_t run = 1;
        while (i + run < count && run < 128 && equal(i, i + run)) ++run;
        if (run >= 2) {
            out.push_back(uint8_t(0x80 | (run - 1)));
            put(i, 1);
            i += run;
            continue;
        }
        // Raw pixels up to the next pair of equal neighbours, 127 at most, or
        // 128 when the 128th is the row's last.
        int32_t n = 0;
        while (i + n < count) {
            const int32_t k = i + n;
            if (k + 1 < count && equal(k, k + 1)) break;
            if (n == 127) {
                if (k == count - 1) ++n;
                break;
            }
            ++n;
        }
        out.push_back(uint8_t(n - 1));
        put(i, n);
        i += n;
    }
}

namespace {

// What the pixels are written as.
struct TWriteLayout {
    int32_t depth = 24;
    int32_t mapLength = 0;  // colour-map entries written
    bool grey = false;
    bool bilevel = false;  // grey levels 0 and 255 of a two-level copy
};

// The depth written. One sample is always written as 8-bit grey or 8-bit
// colour-mapped pixels: the format's 1- and 4-bit layouts are ones that few
// readers open. A colour picture whose one sample was carried over from the
// read keeps its colours in the colour map. A picture with transparent
// pixels is written with its alpha, whatever the samples asked: an 8-bit
// pixel has no room for it. Layouts that cannot be coded turn the
// compression off in params.
TWriteLayout ChooseLayout(TIEBitmap& source, TIOParamsVals& params, const TIEMask* alpha) {
    const TIEOneSampleChoice choice = ChooseOneSampleLayout(source, params, IEPaletteDepth(8), ieclTGA);
    TWriteLayout w;
    if (params.SamplesPerPixel == 1 && (!alpha || alpha->EveryPixelSelected())) {
        w.depth = 8;
        if (choice.Kind == TIEOneSampleChoice::Palette) {
            w.mapLength = params.BitsPerSample <= 4 && CountColours(source, 16) <= 16 ? 16 : 256;
        } else if (params.BitsPerSample <= 1) {
            w.bilevel = w.grey = true;
            params.TGA_Compressed = false;
        } else if (params.BitsPerSample <= 4) {
            w.mapLength = 16;
            params.TGA_Compressed = false;
        } else if (params.TGA_Grey) {
            w.grey = true;
        } else {
            w.mapLength = 256;
        }
    } else if (alpha) {
        w.depth = 32;
        params.TGA_Compressed = false;
    } else {
        w.depth = 24;
    }
    return w;
}

// The rows' source: ie1g for two levels, else ie24RGB; the caller's own when
// it is so, else a copy kept in copy. Null (with the reason set) when no
// copy could be made.
TIEBitmap* PrepareRowSource(TIEBitmap& source, const TWriteLayout& w, std::unique_ptr<TIEBitmap>& copy) {
    if (w.bilevel && source.PixelFormat() != ie1g) {
        copy = BilevelCopy(source, nullptr);
        if (!copy) SetWriterError("TGA", "no memory for a two-colour copy");
        return copy.get();
    }
    if (!w.bilevel && source.PixelFormat() != ie24RGB) {
        copy = ConvertedCopy(source, ie24RGB);
        if (!copy) SetWriterError("TGA", "no memory for a 24-bit copy");
        return copy.get();
    }
    return &source;
}

// The header, the image ID and the colour map.
void WriteHeader(TStream& stream, bool* aborting, const TIOParamsVals& params, const TWriteLayout& w, int32_t width,
                 int32_t height, bool rle) {
    const std::string id = params.TGA_ImageID.substr(0, kMaxIdLength);
    const bool mapped = w.mapLength > 0;
    uint8_t header[kHeaderSize] = {};
    header[0] = uint8_t(id.size() + 1);
    header[1] = mapped ? 1 : 0;
    header[2] = uint8_t((mapped ? 1 : w.depth >= 24 ? 2 : 3) + (rle ? 8 : 0));
    if (mapped) {
        StoreLE16(header + 5, uint16_t(w.mapLength));
        header[7] = 24;
    }
    StoreLE16(header + 8, uint16_t(params.TGA_XPos));
    StoreLE16(header + 10, uint16_t(params.TGA_YPos));
    StoreLE16(header + 12, uint16_t(width));
    StoreLE16(header + 14, uint16_t(height));
    header[16] = uint8_t(w.depth);
    header[17] = uint8_t(0x20 | (w.depth == 32 ? 8 : 0));
    WriteStreamOrAbort(stream, aborting, header, kHeaderSize);
    WriteStreamOrAbort(stream, aborting, id.c_str(), int64_t(id.size()) + 1);
    if (mapped) {
        std::vector<uint8_t> map(size_t(3) * size_t(w.mapLength), 0);
        for (size_t i = 0; i < params.ColorMap.size() && i < size_t(w.mapLength); ++i)
            std::memcpy(map.data() + 3 * i, &params.ColorMap[i], 3);
        WriteStreamOrAbort(stream, aborting, map.data(), int64_t(map.size()));
    }
}

// The rows, top first: grey levels or palette indices of 8 bits, B, G, R
// pixels, or those with the alpha mask's byte.
void WriteRows(TStream& stream, TIEBitmap& image, const TWriteLayout& w, const TIOParamsVals& params,
               const TIEMask* alpha, TIEQuantizer* quantizer, bool rle, TIEProgressRecord& progress) {
    bool* aborting = progress.Aborting;
    const int32_t width = image.Width(), height = image.Height();
    const int32_t pixelBytes = w.depth / 8;
    std::vector<uint8_t> pixels(size_t(width) * 4 + 8);
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < height && !*aborting; ++y) {
        const uint8_t* row = image.RowPointer(y);
        int64_t n = 0;
        switch (w.depth) {
            case 8:
                if (w.bilevel) {
                    for (int32_t x = 0; x < width; ++x) pixels[size_t(x)] = GetPixelBit(row, x) ? 255 : 0;
                    n = width;
                    break;
                }
                n = QuantizeRow(row, pixels.data(), 24, quantizer, nullptr, width, w.depth);
                if (w.grey)
                    for (int32_t x = 0; x < width; ++x)
                        pixels[size_t(x)] = uint8_t(RGBLuminance(params.ColorMap[pixels[size_t(x)]]));
                break;
            case 24:
                n = 3 * int64_t(width);
                std::memcpy(pixels.data(), row, size_t(n));
                break;
            case 32: {
                const uint8_t* a = alpha->RowPointer(y);
                for (int32_t x = 0; x < width; ++x) {
                    std::memcpy(pixels.data() + 4 * int64_t(x), row + 3 * int64_t(x), 3);
                    pixels[size_t(4 * int64_t(x) + 3)] = a[x];
                }
                n = 4 * int64_t(width);
                break;
            }
            default:
                break;
        }
        if (rle) {
            out.clear();
            EncodeTgaRleRow(pixels.data(), width, pixelBytes, out);
            WriteStreamOrAbort(stream, aborting, out.data(), int64_t(out.size()));
        } else {
            WriteStreamOrAbort(stream, aborting, pixels.data(), n);
        }
        progress.Report(Trunc(double(y + 1) * 100.0 / height));
    }
}

// The extension area at extension bytes from the picture's start, and the
// footer that points to it.
void WriteExtensionAndFooter(TStream& stream, bool* aborting, const TIOParamsVals& params, int64_t extension) {
    uint8_t e[kExtensionSize] = {};
    // The area's own size: a reader that checks it finds the version 2 area.
    StoreLE16(e, uint16_t(kExtensionSize));
    StoreText(e + 2, params.TGA_Author);
    // A date outside the years the field can hold is left out (all 0).
    if (const double value = params.TGA_DateTime; value >= 1 && value < 219000) {
        const double day = std::floor(value);
        int64_t y = 0, m = 0, d = 0;
        CivilFromDays(int64_t(day), y, m, d);
        const int64_t seconds = std::clamp<int64_t>(int64_t(std::nearbyint((value - day) * 86400.0)), 0, 86399);
        StoreLE16(e + 367, uint16_t(m));
        StoreLE16(e + 369, uint16_t(d));
        StoreLE16(e + 371, uint16_t(y));
        StoreLE16(e + 373, uint16_t(seconds / 3600));
        StoreLE16(e + 375, uint16_t(seconds / 60 % 60));
        StoreLE16(e + 377, uint16_t(seconds % 60));
    }
    StoreText(e + 379, params.TGA_ImageName);
    e[471] = params.TGA_Background.r;
    e[472] = params.TGA_Background.g;
    e[473] = params.TGA_Background.b;
    StoreRatio(e + 474, params.TGA_AspectRatio);
    StoreRatio(e + 478, params.TGA_Gamma);
    WriteStreamOrAbort(stream, aborting, e, kExtensionSize);
    uint8_t footer[kFooterSize] = {};
    StoreLE32(footer, uint32_t(extension));
    std::memcpy(footer + 8, kSignature, sizeof kSignature);
    WriteStreamOrAbort(stream, aborting, footer, kFooterSize);
}

}  // namespace

void EncodeTgaStream(TStream& stream, TIEBitmap& source, TIOParamsVals& params, const TIEMask* alpha,
                     TIEProgressRecord& progress) {
    bool* aborting = progress.Aborting;
    const int32_t width = source.Width(), height = source.Height();
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535) {
        SetWriterError("TGA", "a picture of " + std::to_string(width) + " x " + std::to_string(height) +
                                  " pixels does not fit the header's 16-bit fields");
        progress.Abort();
        return;
    }
    if (alpha &&
        (!alpha->HasMap() || alpha->Width() != width || alpha->Height() != height || alpha->BitsPerPixel() != 8))
        alpha = nullptr;
    try {
        const TWriteLayout w = ChooseLayout(source, params, alpha);
        const bool rle = params.TGA_Compressed;
        std::unique_ptr<TIEBitmap> copy;
        TIEBitmap* image = PrepareRowSource(source, w, copy);
        if (!image) {
            progress.Abort();
            return;
        }
        std::unique_ptr<TIEQuantizer> quantizer;
        if (w.depth == 8 && !w.bilevel) {
            std::vector<TRGB> palette(size_t(w.grey ? 256 : w.mapLength), IEBlack);
            quantizer = std::make_unique<TIEQuantizer>(*image, palette.data(), int32_t(palette.size()));
            params.FreeColorMap();
            params.ColorMap = palette;
        }

        const int64_t start = stream.Position();
        WriteHeader(stream, aborting, params, w, width, height, rle);
        WriteRows(stream, *image, w, params, alpha, quantizer.get(), rle, progress);
        if (*aborting) return;
        const int64_t extension = stream.Position() - start;
        if (extension > UINT32_MAX) {
            SetWriterError("TGA", "the pixels grow past the 4 GiB that the footer's offset reaches");
            progress.Abort();
            return;
        }
        WriteExtensionAndFooter(stream, aborting, params, extension);
    } catch (const std::exception& e) {
        SetWriterError("TGA", e.what());
        progress.Abort();
    }
}

}  // namespace ie
