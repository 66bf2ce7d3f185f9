// Pixel-format conversion: TIEBitmap::ConvertFrom fills an allocated bitmap
// from a source of the same size in any other format.
//
// Every row is converted on its own: a reader turns the source row into values
// of one kind (grey byte, grey word, float, B, G, R bytes or R, G, B words) and
// a writer stores them by the formula of that kind for its format. Pairs
// without a formula of their own go through B, G, R bytes exactly as two
// conversions would (source to ie24RGB, then ie24RGB to the target), but one
// row at a time. Only the conversions that need the whole image at once (the
// quantizer to ie8p, the mean-colour threshold to ie1g) make a private ie24RGB
// copy first. The caller's source is never changed.
//
// Stores into integer formats are clamped to the format's range (an ie32f
// sample of 1.5 is white, not 126), and float stores to 0..1.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/iecolorutils.h"
#include "core/ieglobals.h"
#include "core/ienumeric.h"
#include "core/iethreadpool.h"
#include "core/stdquant.h"

namespace ie {

namespace {

// The value kinds a source row yields.
struct TGrey8 {
    uint8_t v;
};
struct TGrey16 {
    uint16_t v;
};
struct TFloat {
    float v;
};
// TRGB: B, G, R bytes; TRGB48: R, G, B words.

// Grey16 to B, G, R: either the high byte, or the display range stretched to
// 0..255.
struct TGreyStretch {
    bool On = false;
    int32_t Lo = 0, Hi = 0;
    double Min = 0, Max = 0;

    void Set(double min, double max) {
        On = max - min != 0;
        Min = min;
        Max = max;
        Lo = Trunc(min);
        Hi = Trunc(max);
    }
    uint8_t Apply(uint16_t v) const {
        if (!On) return uint8_t(v >> 8);
        const int32_t c = v < Lo ? Lo : v > Hi ? Hi : v;
        return TruncToByte(double(int64_t(c) - Lo) / (Max - Min) * 255);
    }
};

struct TRowContext {
    int32_t Y = 0;
    int32_t Wr = 21, Wg = 71, Wb = 8;
    TRGB Palette[256] = {};
    // Grey16 to ie24RGB as the target's own display range asks...
    TGreyStretch TargetStretch;
    // ...and on the way through ie24RGB as the source's asks (the source is the
    // bitmap that would have been converted to ie24RGB).
    TGreyStretch SourceStretch;
    std::vector<TRGB> Work;

    uint8_t Grey(int32_t r, int32_t g, int32_t b) const { return ClampToByte((r * Wr + g * Wg + b * Wb) / 100); }
};

// --- values to B, G, R: what the conversion to ie24RGB stores --------------

inline TRGB ToRGB(TGrey8 v, const TRowContext&) {
    return TRGB{v.v, v.v, v.v};
}
inline TRGB ToRGB(TGrey16 v, const TRowContext& c) {
    const uint8_t g = c.SourceStretch.Apply(v.v);
    return TRGB{g, g, g};
}
inline TRGB ToRGB(TFloat v, const TRowContext&) {
    const uint8_t g = TruncToByte(double(v.v) * 255);
    return TRGB{g, g, g};
}
inline TRGB ToRGB(TRGB v, const TRowContext&) {
    return v;
}
inline TRGB ToRGB(TRGB48 v, const TRowContext&) {
    return MakeRGB(uint8_t(v.r >> 8), uint8_t(v.g >> 8), uint8_t(v.b >> 8));
}

// --- readers ----------------------------------------------------------------

struct RBit {
    static constexpr bool kGrey = true;
    const uint8_t* p;
    RBit(const uint8_t* row, int32_t, TRowContext&) : p(row) {}
    TGrey8 Get(int32_t x) const { return TGrey8{uint8_t((p[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0)}; }
};
struct RPalette {
    static constexpr bool kGrey = false;
    const uint8_t* p;
    const TRGB* pal;
    RPalette(const uint8_t* row, int32_t, TRowContext& c) : p(row), pal(c.Palette) {}
    TRGB Get(int32_t x) const { return pal[p[x]]; }
};
struct RGrey8 {
    static constexpr bool kGrey = true;
    const uint8_t* p;
    RGrey8(const uint8_t* row, int32_t, TRowContext&) : p(row) {}
    TGrey8 Get(int32_t x) const { return TGrey8{p[x]}; }
};
struct RGrey16 {
    static constexpr bool kGrey = true;
    const uint8_t* p;
    RGrey16(const uint8_t* row, int32_t, TRowContext&) : p(row) {}
    TGrey16 Get(int32_t x) const { return TGrey16{LoadLE16(p + 2 * x)}; }
};
struct RRGB24 {
    static constexpr bool kGrey = false;
    const uint8_t* p;
    RRGB24(const uint8_t* row, int32_t, TRowContext&) : p(row) {}
    TRGB Get(int32_t x) const { return TRGB{p[3 * x], p[3 * x + 1], p[3 * x + 2]}; }
};
struct RFloat {
    static constexpr bool kGrey = true;
    const uint8_t* p;
    RFloat(const uint8_t* row, int32_t, TRowContext&) : p(row) {}
    TFloat Get(int32_t x) const { return TFloat{LoadLEFloat(p + 4 * x)}; }
};
// The whole row at once, so that a colour profile converts it in one call.
struct RCMYK {
    static constexpr bool kGrey = false;
    const TRGB* rgb;
    RCMYK(const uint8_t* row, int32_t w, TRowContext& c) : rgb(c.Work.data()) {
        CMYKToRGBRow(reinterpret_cast<const TCMYK*>(row), c.Work.data(), w);
    }
    TRGB Get(int32_t x) const { return rgb[x]; }
};
struct RRGB48 {
    static constexpr bool kGrey = false;
    const uint8_t* p;
    RRGB48(const uint8_t* row, int32_t, TRowContext&) : p(row) {}
    TRGB48 Get(int32_t x) const {
        const uint8_t* q = p + 6 * x;
        return TRGB48{LoadLE16(q), LoadLE16(q + 2), LoadLE16(q + 4)};
    }
};
struct RLab {
    static constexpr bool kGrey = false;
    const uint8_t* p;
    // Neighbouring pixels often repeat; the powers are the costly part.
    mutable uint32_t lastKey = 0xFFFFFFFF;
    mutable TRGB last{};
    RLab(const uint8_t* row, int32_t, TRowContext&) : p(row) {}
    TRGB Get(int32_t x) const {
        const uint8_t* q = p + 3 * x;
        const uint32_t key = uint32_t(q[0]) | (uint32_t(q[1]) << 8) | (uint32_t(q[2]) << 16);
        if (key != lastKey) {
            lastKey = key;
            last = CIELabToRGB(TCIELab{q[0], int8_t(q[1]), int8_t(q[2])});
        }
        return last;
    }
};
struct RRGBA {
    static constexpr bool kGrey = false;
    const uint8_t* p;
    RRGBA(const uint8_t* row, int32_t, TRowContext&) : p(row) {}
    TRGB Get(int32_t x) const { return TRGB{p[4 * x], p[4 * x + 1], p[4 * x + 2]}; }
};

// --- writers ----------------------------------------------------------------
// Each takes the kinds it has a formula for; anything else arrives through
// B, G, R (the route through ie24RGB).

struct WGrey8 {
    uint8_t* p;
    const TRowContext& c;
    WGrey8(uint8_t* row, TRowContext& ctx) : p(row), c(ctx) {}
    void Put(int32_t x, TGrey16 v) { p[x] = uint8_t(v.v >> 8); }
    void Put(int32_t x, TFloat v) { p[x] = TruncToByte(double(v.v) * 255); }
    void Put(int32_t x, TRGB v) { p[x] = c.Grey(v.r, v.g, v.b); }
    void Put(int32_t x, TRGB48 v) { p[x] = c.Grey(v.r >> 8, v.g >> 8, v.b >> 8); }
    void Put(int32_t x, TGrey8 v) { p[x] = v.v; }
    void Finish(int32_t) {}
};
struct WGrey16 {
    uint8_t* p;
    const TRowContext& c;
    WGrey16(uint8_t* row, TRowContext& ctx) : p(row), c(ctx) {}
    void Put(int32_t x, TGrey8 v) { StoreLE16(p + 2 * x, uint16_t(v.v * 257)); }
    void Put(int32_t x, TFloat v) { StoreLE16(p + 2 * x, TruncToWord(double(v.v) * 65535)); }
    // 54484 + 183241 + 19275 = 257,000: the 8-bit weighted sum scaled to 16 bits.
    void Put(int32_t x, TRGB v) { StoreLE16(p + 2 * x, uint16_t((v.r * 54484 + v.g * 183241 + v.b * 19275) / 1000)); }
    void Put(int32_t x, TRGB48 v) { StoreLE16(p + 2 * x, uint16_t((v.r * 212 + v.g * 713 + v.b * 75) / 1000)); }
    void Put(int32_t x, TGrey16 v) { StoreLE16(p + 2 * x, v.v); }
    void Finish(int32_t) {}
};
struct WRGB24 {
    TRGB* p;
    const TRowContext& c;
    WRGB24(uint8_t* row, TRowContext& ctx) : p(reinterpret_cast<TRGB*>(row)), c(ctx) {}
    void Put(int32_t x, TGrey16 v) {
        const uint8_t g = c.TargetStretch.Apply(v.v);
        p[x] = TRGB{g, g, g};
    }
    template <typename V>
    void Put(int32_t x, V v) {
        p[x] = ToRGB(v, c);
    }
    void Finish(int32_t) {}
};
struct WFloat {
    uint8_t* p;
    const TRowContext& c;
    WFloat(uint8_t* row, TRowContext& ctx) : p(row), c(ctx) {}
    void Store(int32_t x, double v) { StoreLEFloat(p + 4 * x, float(std::clamp(v, 0.0, 1.0))); }
    void Put(int32_t x, TGrey8 v) { Store(x, v.v / 255.0); }
    void Put(int32_t x, TGrey16 v) { Store(x, v.v / 65535.0); }
    void Put(int32_t x, TRGB v) { Store(x, (v.r * 0.2126 + v.g * 0.7152 + v.b * 0.0722) / 255); }
    void Put(int32_t x, TRGB48 v) { Store(x, (v.r * 0.2126 / 256 + v.g * 0.7152 / 256 + v.b * 0.0722 / 256) / 255); }
    void Put(int32_t x, TFloat v) { Store(x, v.v); }
    void Finish(int32_t) {}
};
struct WCMYK {
    uint8_t* p;
    TRowContext& c;
    WCMYK(uint8_t* row, TRowContext& ctx) : p(row), c(ctx) {}
    template <typename V>
    void Put(int32_t x, V v) {
        c.Work[size_t(x)] = ToRGB(v, c);
    }
    void Finish(int32_t w) { RGBToCMYKRow(c.Work.data(), reinterpret_cast<TCMYK*>(p), w); }
};
struct WRGB48 {
    uint8_t* p;
    const TRowContext& c;
    WRGB48(uint8_t* row, TRowContext& ctx) : p(row), c(ctx) {}
    void Store(int32_t x, uint16_t r, uint16_t g, uint16_t b) {
        StoreLE16(p + 6 * x, r);
        StoreLE16(p + 6 * x + 2, g);
        StoreLE16(p + 6 * x + 4, b);
    }
    void Put(int32_t x, TGrey8 v) { Store(x, uint16_t(v.v * 257), uint16_t(v.v * 257), uint16_t(v.v * 257)); }
    void Put(int32_t x, TGrey16 v) { Store(x, v.v, v.v, v.v); }
    void Put(int32_t x, TFloat v) {
        const uint16_t w = TruncToWord(double(v.v) * 65535);
        Store(x, w, w, w);
    }
    void Put(int32_t x, TRGB v) { Store(x, uint16_t(v.r * 257), uint16_t(v.g * 257), uint16_t(v.b * 257)); }
    void Put(int32_t x, TRGB48 v) { Store(x, v.r, v.g, v.b); }
    void Finish(int32_t) {}
};
struct WLab {
    uint8_t* p;
    const TRowContext& c;
    uint32_t lastKey = 0xFFFFFFFF;
    TCIELab last{};
    WLab(uint8_t* row, TRowContext& ctx) : p(row), c(ctx) {}
    template <typename V>
    void Put(int32_t x, V v) {
        const TRGB rgb = ToRGB(v, c);
        const uint32_t key = uint32_t(rgb.b) | (uint32_t(rgb.g) << 8) | (uint32_t(rgb.r) << 16);
        if (key != lastKey) {
            lastKey = key;
            last = RGBToCIELab(rgb);
        }
        uint8_t* q = p + 3 * x;
        q[0] = last.l;
        q[1] = uint8_t(last.a);
        q[2] = uint8_t(last.b);
    }
    void Finish(int32_t) {}
};
struct WRGBA {
    uint8_t* p;
    const TRowContext& c;
    WRGBA(uint8_t* row, TRowContext& ctx) : p(row), c(ctx) {}
    void Store(int32_t x, uint8_t b, uint8_t g, uint8_t r) {
        uint8_t* q = p + 4 * x;
        q[0] = b;
        q[1] = g;
        q[2] = r;
        q[3] = 255;
    }
    // Grey16 takes its high byte here, whatever the display range.
    void Put(int32_t x, TGrey16 v) { Store(x, uint8_t(v.v >> 8), uint8_t(v.v >> 8), uint8_t(v.v >> 8)); }
    template <typename V>
    void Put(int32_t x, V v) {
        const TRGB rgb = ToRGB(v, c);
        Store(x, rgb.b, rgb.g, rgb.r);
    }
    void Finish(int32_t) {}
};
// Palette indices of grey values (the target gets the grey palette).
struct WIndex {
    uint8_t* p;
    WIndex(uint8_t* row, TRowContext&) : p(row) {}
    void Put(int32_t x, TGrey8 v) { p[x] = v.v; }
    void Put(int32_t x, TGrey16 v) { p[x] = uint8_t(v.v >> 8); }
    void Put(int32_t x, TFloat v) { p[x] = TruncToByte(double(v.v) * 255); }
    void Finish(int32_t) {}
};
// Ordered dithering: white where the matrix entry is below the grey scaled to
// 0..63. Full white counts as 64, so that a white area has no black dots.
struct WDither {
    uint8_t* p;
    const TRowContext& c;
    uint8_t bits = 0;
    WDither(uint8_t* row, TRowContext& ctx) : p(row), c(ctx) {}
    void Bit(int32_t x, uint8_t grey) {
        const int32_t g = grey == 255 ? 64 : grey >> 2;
        if (IEDitherMatrix[x & 7][c.Y & 7] < g) bits |= uint8_t(0x80 >> (x & 7));
        if ((x & 7) == 7) {
            p[x >> 3] = bits;
            bits = 0;
        }
    }
    void Put(int32_t x, TGrey8 v) { Bit(x, v.v); }
    void Put(int32_t x, TGrey16 v) { Bit(x, uint8_t(v.v >> 8)); }
    void Put(int32_t x, TFloat v) { Bit(x, TruncToByte(double(v.v) * 255)); }
    void Put(int32_t x, TRGB v) { Bit(x, c.Grey(v.r, v.g, v.b)); }
    void Put(int32_t x, TRGB48 v) { Bit(x, c.Grey(v.r >> 8, v.g >> 8, v.b >> 8)); }
    void Finish(int32_t w) {
        if (w & 7) p[w >> 3] = bits;
    }
};

// A temporary-file bitmap maps one shared row window at a time: its rows stay
// on the caller's thread.
bool Splittable(TIEBitmap& source, TIEBitmap& target) {
    return source.Location() != TempFileLocation && target.Location() != TempFileLocation;
}

// Bytes of a row that hold pixels; the rest (padding) is written as zeros.
inline size_t UsedBytes(int32_t width, TIEBitmapPixelFormat f) {
    return size_t((int64_t(width) * IEBitsPerPixel[f] + 7) / 8);
}

template <typename Reader, typename Writer>
void ConvertRows(TIEBitmap& source, TIEBitmap& target, TRowContext& ctx) {
    const int32_t w = target.Width(), h = target.Height();
    const size_t used = UsedBytes(w, target.PixelFormat());
    const size_t rowLength = size_t(target.RowLength());
    const int64_t work = std::max<int64_t>(source.RowLength(), target.RowLength());
    ParallelBands(h, work, Splittable(source, target), [&](int32_t first, int32_t last, int32_t, int32_t) {
        // Each band works on its own context: the row number and the CMYK row
        // buffer change with every row.
        TRowContext own = ctx;
        for (int32_t y = first; y < last; ++y) {
            own.Y = y;
            const uint8_t* in = source.RowPointer(y);
            uint8_t* out = target.RowPointer(y);
            Reader reader(in, w, own);
            Writer writer(out, own);
            for (int32_t x = 0; x < w; ++x) writer.Put(x, reader.Get(x));
            writer.Finish(w);
            std::memset(out + used, 0, rowLength - used);
        }
    });
}

template <typename Reader>
bool ConvertWithReader(TIEBitmap& source, TIEBitmap& target, TRowContext& ctx) {
    switch (target.PixelFormat()) {
        case ie1g:
            ConvertRows<Reader, WDither>(source, target, ctx);
            return true;
        case ie8p:
            if constexpr (Reader::kGrey) {
                ConvertRows<Reader, WIndex>(source, target, ctx);
                return true;
            }
            return false;
        case ie8g:
            ConvertRows<Reader, WGrey8>(source, target, ctx);
            return true;
        case Grey16:
            ConvertRows<Reader, WGrey16>(source, target, ctx);
            return true;
        case ie24RGB:
            ConvertRows<Reader, WRGB24>(source, target, ctx);
            return true;
        case ie32f:
            ConvertRows<Reader, WFloat>(source, target, ctx);
            return true;
        case ieCMYK:
            ConvertRows<Reader, WCMYK>(source, target, ctx);
            return true;
        case ieRGB48:
            ConvertRows<Reader, WRGB48>(source, target, ctx);
            return true;
        case ieCIELab:
            ConvertRows<Reader, WLab>(source, target, ctx);
            return true;
        case RGBA32:
            ConvertRows<Reader, WRGBA>(source, target, ctx);
            return true;
        case NoPixelFormat:
            break;
    }
    return false;
}

bool ConvertRowByRow(TIEBitmap& source, TIEBitmap& target, TRowContext& ctx) {
    switch (source.PixelFormat()) {
        case ie1g:
            return ConvertWithReader<RBit>(source, target, ctx);
        case ie8p:
            return ConvertWithReader<RPalette>(source, target, ctx);
        case ie8g:
            return ConvertWithReader<RGrey8>(source, target, ctx);
        case Grey16:
            return ConvertWithReader<RGrey16>(source, target, ctx);
        case ie24RGB:
            return ConvertWithReader<RRGB24>(source, target, ctx);
        case ie32f:
            return ConvertWithReader<RFloat>(source, target, ctx);
        case ieCMYK:
            return ConvertWithReader<RCMYK>(source, target, ctx);
        case ieRGB48:
            return ConvertWithReader<RRGB48>(source, target, ctx);
        case ieCIELab:
            return ConvertWithReader<RLab>(source, target, ctx);
        case RGBA32:
            return ConvertWithReader<RRGBA>(source, target, ctx);
        case NoPixelFormat:
            break;
    }
    return false;
}

void CopyRows(TIEBitmap& source, TIEBitmap& target) {
    const int32_t h = target.Height();
    const size_t used = UsedBytes(target.Width(), target.PixelFormat());
    const size_t rowLength = size_t(target.RowLength());
    ParallelBands(h, int64_t(rowLength), Splittable(source, target), [&](int32_t first, int32_t last, int32_t, int32_t) {
        for (int32_t y = first; y < last; ++y) {
            const uint8_t* in = source.RowPointer(y);
            uint8_t* out = target.RowPointer(y);
            std::memcpy(out, in, used);
            std::memset(out + used, 0, rowLength - used);
        }
    });
}

// The colours of an ie24RGB image reduced to the target's PaletteUsed colours.
bool Quantize(TIEBitmap& source, TIEBitmap& target) {
    TRGB* palette = target.PaletteData();
    if (!palette || target.PaletteCount() < 256) return false;
    TRGB colours[256] = {};
    const TIEQuantizer quantizer(source, colours, std::clamp(target.PaletteUsed(), 1, 256));
    std::copy_n(colours, 256, palette);
    const int32_t w = target.Width(), h = target.Height();
    const size_t rowLength = size_t(target.RowLength());
    for (int32_t y = 0; y < h; ++y) {
        const auto* in = reinterpret_cast<const TRGB*>(source.RowPointer(y));
        uint8_t* out = target.RowPointer(y);
        TRGB last = in[0];
        uint8_t index = uint8_t(quantizer.PaletteIndexOf(last));
        for (int32_t x = 0; x < w; ++x) {
            if (!(in[x] == last)) {
                last = in[x];
                index = uint8_t(quantizer.PaletteIndexOf(last));
            }
            out[x] = index;
        }
        std::memset(out + w, 0, rowLength - size_t(w));
    }
    return true;
}

bool ConvertPixels(TIEBitmap& source, TIEBitmap& target);

// The source as a private ie24RGB bitmap, for the conversions that need the
// whole picture (the caller's source must not change). Null when no storage
// can be had.
std::unique_ptr<TIEBitmap> PrivateRGBCopy(TIEBitmap& source) {
    auto copy = std::make_unique<TIEBitmap>();
    copy->SetGreyDisplayMin(source.GreyDisplayMin());
    copy->SetGreyDisplayMax(source.GreyDisplayMax());
    if (!copy->AllocateImage(source.Width(), source.Height(), ie24RGB) || !ConvertPixels(source, *copy)) return nullptr;
    return copy;
}

bool ConvertPixels(TIEBitmap& source, TIEBitmap& target) {
    const TIEBitmapPixelFormat from = source.PixelFormat(), to = target.PixelFormat();
    TIEAccessScope readOnly(source, iebaRead);
    TIEAccessScope writeOnly(target, iebaWrite);

    if (from == to) {
        CopyRows(source, target);
        if (to == ie8p && target.PaletteData())
            for (int32_t i = 0; i < target.PaletteCount(); ++i) target.PaletteData()[i] = source.GetPaletteEntry(i);
        return true;
    }

    if (to == ie1g && target.BilevelMethod() != 0) {
        // The threshold is the luminance of the mean colour, so it needs the
        // whole picture: formats without a direct reading go through a copy.
        if (from == ie8p || from == ie8g || from == Grey16 || from == ie24RGB || from == ie32f)
            return BinarizeWithThreshold(source, target, ieThresholdMean, nullptr);
        auto copy = PrivateRGBCopy(source);
        return copy && BinarizeWithThreshold(*copy, target, ieThresholdMean, nullptr);
    }

    if (to == ie8p) {
        TRGB* palette = target.PaletteData();
        if (!palette || target.PaletteCount() < 256) return false;
        if (from == ie1g) {
            palette[0] = TRGB{0, 0, 0};
            palette[1] = TRGB{255, 255, 255};
            const int32_t w = target.Width();
            const size_t rowLength = size_t(target.RowLength());
            for (int32_t y = 0; y < target.Height(); ++y) {
                const uint8_t* in = source.RowPointer(y);
                uint8_t* out = target.RowPointer(y);
                for (int32_t x = 0; x < w; ++x) out[x] = (in[x >> 3] >> (7 - (x & 7))) & 1;
                std::memset(out + w, 0, rowLength - size_t(w));
            }
            return true;
        }
        if (from == ie8g || from == Grey16 || from == ie32f) {
            for (int i = 0; i < 256; ++i) palette[i] = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
        } else if (from == ie24RGB) {
            return Quantize(source, target);
        } else {
            auto copy = PrivateRGBCopy(source);
            return copy && Quantize(*copy, target);
        }
    }

    TRowContext ctx;
    const auto& weights = IEGlobals().GreyWeights;
    ctx.Wr = weights[0];
    ctx.Wg = weights[1];
    ctx.Wb = weights[2];
    ctx.TargetStretch.Set(target.GreyDisplayMin(), target.GreyDisplayMax());
    ctx.SourceStretch.Set(source.GreyDisplayMin(), source.GreyDisplayMax());
    if (from == ie8p)
        for (int32_t i = 0; i < 256; ++i) ctx.Palette[i] = source.GetPaletteEntry(i);
    if (from == ieCMYK || to == ieCMYK) ctx.Work.resize(size_t(target.Width()));
    return ConvertRowByRow(source, target, ctx);
}

}  // namespace

bool TIEBitmap::ConvertFrom(TIEBitmap* source) {
    if (!source || source == this) return false;
    if (source->Width() != Width() || source->Height() != Height() || Location() == ieTBitmap) return false;
    if (source->PixelFormat() == NoPixelFormat || HasNoPixels() || source->HasNoPixels()) return false;
    if (!ConvertPixels(*source, *this)) return false;
    if (source->AlphaChannelPresent() && !IsAlphaChannel()) {
        try {
            if (!EnsureAlphaChannel()->Assign(source->AlphaChannel())) return false;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    return true;
}

}  // namespace ie
