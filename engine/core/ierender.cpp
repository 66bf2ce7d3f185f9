// Scaled drawing of a TIEBitmap into a 24-bit destination and the row
// renderers it dispatches to by source format.
//
// The work is split so that nothing per pixel goes through a virtual call or a
// row look-up: DrawScaled clips, builds (or re-uses) the index maps and takes
// the destination's row addresses into a table once; a renderer takes each
// source row once per destination row and its inner loop only indexes. Every
// format fetches the mapped pixels of a row as B, G, R (straight into the
// destination row when nothing is blended or mixed); one shared loop then
// copies, blends or mixes them in by opacity and alpha.
#include "core/ierender.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/iecolorutils.h"
#include "core/ieglobals.h"
#include "core/ienumeric.h"
#include "core/iethreadpool.h"
#include "core/ieresample.h"

namespace ie {

namespace {

inline uint8_t Clamp255(int64_t v) {
    return v < 0 ? 0 : v > 255 ? 255 : uint8_t(v);
}

inline int32_t Limit(int64_t v, int32_t low, int32_t high) {
    return v < low ? low : v > high ? high : int32_t(v);
}

// The contrast factor k of the display adjustment from DisplayContrast.
double ContrastFactor(int32_t contrast) {
    return contrast < 0 ? 1.0 - std::sqrt(-double(contrast)) / 10.0 : double(contrast) / 10.0 + 1.0;
}

bool HasGreyRange(TIEBitmap& b) {
    return !(b.GreyDisplayMin() == 0 && b.GreyDisplayMax() == 0);
}

// The grey display range applied to an integer sample (8-bit channels, 16-bit
// grey): clamped to the range's whole ends, then stretched to 0..255.
struct TGreyRange {
    int32_t Low = 0, High = 0;
    double Min = 0, Span = 0;
    explicit TGreyRange(TIEBitmap& b)
        : Low(Trunc(b.GreyDisplayMin())),
          High(Trunc(b.GreyDisplayMax())),
          Min(b.GreyDisplayMin()),
          Span(b.GreyDisplayMax() - b.GreyDisplayMin()) {}
    uint8_t Map(int32_t v) const {
        v = ClampInt(v, Low, High);
        // A range narrower than its whole ends would overshoot: the result is
        // kept to a byte. An empty range shows black.
        return Span != 0 ? TruncToByte(double(int64_t(v) - Low) / Span * 255.0) : 0;
    }
};

// K × (v + offset − 128) div 65536 + 128, clamped to a byte. The contrast and
// the offsets are whatever the picture carries (a raw picture from another
// program may say anything): a product past 64 bits is black or white by its sign.
uint8_t AdjustSample(int64_t K, int32_t v, int32_t offset) {
    const int64_t d = int64_t(v) + offset - 128;
    int64_t product;
    if (__builtin_mul_overflow(K, d, &product)) return (K < 0) == (d < 0) ? 255 : 0;
    return Clamp255(product / 65536 + 128);
}

// Per channel: v -> AdjustSample, then the grey range when asked. A table, so
// the inner loop only looks up.
struct TAdjustTables {
    uint8_t B[256], G[256], R[256];
    TAdjustTables(TIEBitmap& b, bool withGreyRange) {
        const int64_t K = Trunc64(ContrastFactor(b.DisplayContrast()) * 65536.0);
        const TGreyRange range(b);
        const bool grey = withGreyRange && HasGreyRange(b);
        auto fill = [&](uint8_t* table, int32_t offset) {
            for (int32_t v = 0; v < 256; ++v) {
                uint8_t a = AdjustSample(K, v, offset);
                table[v] = grey ? range.Map(a) : a;
            }
        };
        fill(B, b.BlueOffset());
        fill(G, b.GreenOffset());
        fill(R, b.RedOffset());
    }
    TRGB Apply(TRGB c) const { return TRGB{B[c.b], G[c.g], R[c.r]}; }
};

// The source column of each drawn column.
std::vector<int32_t> SourceColumns(const TIERowRenderArgs& a, int32_t sourceWidth) {
    const int32_t n = a.LastColumn - a.FirstColumn + 1;
    std::vector<int32_t> cols(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        const int32_t x = a.FirstColumn + i;
        cols[size_t(i)] = a.XMap ? a.XMap[x] : Limit(int64_t(x) + a.OffsetX, 0, sourceWidth - 1);
    }
    return cols;
}

inline int32_t SourceRow(const TIERowRenderArgs& a, int32_t y, int32_t sourceHeight) {
    return a.YMap ? a.YMap[y] : Limit(int64_t(y) + a.OffsetY, 0, sourceHeight - 1);
}

// What a format's fetch gets: the source row, the source column of each of the
// n drawn columns, and where the n pixels go.
struct TFetchRow {
    const uint8_t* Source;
    const int32_t* Columns;
    int32_t Count;
    TRGB* Out;
};

// The loop every renderer shares. `blendMode` is 0 for the formats that do not
// blend. fetch(TFetchRow) writes the rendered (adjusted) source pixels.
template <class Fetch>
void RenderRows(TIEBitmap& source, const TIERowRenderArgs& a, bool alphaVariant, int32_t blendMode, Fetch&& fetch) {
    const int32_t n = a.LastColumn - a.FirstColumn + 1;
    if (!a.Rows || n <= 0 || a.LastRow < a.FirstRow) return;
    const int32_t sw = source.Width(), sh = source.Height();
    if (sw <= 0 || sh <= 0) return;
    const std::vector<int32_t> cols = SourceColumns(a, sw);
    const int32_t opacity = ClampInt(a.Opacity, 0, 255);
    TIEBitmap* alpha = alphaVariant && a.PartialAlpha ? source.AlphaChannel() : nullptr;
    const TIEBlendFunction blend = BlendFunctionOf(blendMode);
    // Pixels go straight into the destination unless they are blended or mixed.
    const bool direct = !alphaVariant && blendMode == 0;
    std::vector<TRGB> values(direct ? 0 : size_t(n));
    std::vector<uint8_t> weights(alphaVariant ? size_t(n) : 0, uint8_t(opacity));
    // A repeated row is only a copy when its result does not depend on what the
    // destination held (no blend, no mix).
    const bool repeat = a.RepeatRows && direct;
    const size_t rowBytes = size_t(n) * 3;
    const int64_t firstByte = int64_t(a.FirstColumn) * 3;

    int32_t previous = -1;
    for (int32_t y = a.FirstRow; y <= a.LastRow; ++y) {
        uint8_t* d = a.Rows[y] + firstByte;
        const int32_t sy = SourceRow(a, y, sh);
        if (repeat && previous >= 0 && sy == previous) {
            std::memcpy(d, a.Rows[y - 1] + firstByte, rowBytes);
            continue;
        }
        previous = -1;
        const uint8_t* s = source.RowPointer(sy);
        if (!s) continue;
        TRGB* out = direct ? reinterpret_cast<TRGB*>(d) : values.data();
        fetch(TFetchRow{s, cols.data(), n, out});
        previous = sy;
        if (direct) continue;
        TRGB* dp = reinterpret_cast<TRGB*>(d);
        if (!alphaVariant) {
            for (int32_t i = 0; i < n; ++i) blend(values[size_t(i)], dp + i, y);
            continue;
        }
        if (alpha) {
            const uint8_t* ar = alpha->RowPointer(sy);
            if (!ar) continue;
            for (int32_t i = 0; i < n; ++i)
                weights[size_t(i)] = uint8_t(std::min<int32_t>(opacity, ar[cols[size_t(i)]]));
        }
        for (int32_t i = 0; i < n; ++i) {
            TRGB v = values[size_t(i)];
            if (blendMode != 0) {
                TRGB copy = dp[i];
                blend(v, &copy, y);
                v = copy;
            }
            // The weight in 256ths, 255 counted as 256: an opaque pixel lands
            // exactly, as it does through the plain renderer.
            const int32_t w = weights[size_t(i)] + (weights[size_t(i)] >> 7);
            TRGB& t = dp[i];
            // Floor of a signed product: the arithmetic shift.
            t.b = uint8_t(t.b + ((w * (v.b - t.b)) >> 8));
            t.g = uint8_t(t.g + ((w * (v.g - t.g)) >> 8));
            t.r = uint8_t(t.r + ((w * (v.r - t.r)) >> 8));
        }
    }
}

// ie24RGB and RGBA32: the pixel's first three bytes, through the adjustment
// tables when adjusting. At 1:1 without adjustment the row segment is one block
// move (the columns run consecutively up to the source's last column, which
// the rest repeats).
template <int Stride>
void RenderBGR(TIEBitmap& source, const TIERowRenderArgs& a, bool alphaVariant, bool adjust, bool withGreyRange) {
    const int32_t blendMode = adjust ? a.BlendMode : 0;
    if (adjust) {
        const TAdjustTables tables(source, withGreyRange);
        RenderRows(source, a, alphaVariant, blendMode, [&](const TFetchRow& r) {
            for (int32_t i = 0; i < r.Count; ++i) {
                const uint8_t* p = r.Source + int64_t(r.Columns[i]) * Stride;
                r.Out[i] = tables.Apply(TRGB{p[0], p[1], p[2]});
            }
        });
        return;
    }
    const int32_t sw = source.Width();
    RenderRows(source, a, alphaVariant, 0, [&](const TFetchRow& r) {
        int32_t i = 0;
        if (Stride == 3 && !a.XMap) {
            const int32_t first = r.Columns[0];
            const int32_t run = std::min(r.Count, sw - first);
            if (run > 0 && int64_t(a.FirstColumn) + a.OffsetX == first) {
                std::memcpy(r.Out, r.Source + int64_t(first) * 3, size_t(run) * 3);
                i = run;
            }
        }
        for (; i < r.Count; ++i) {
            const uint8_t* p = r.Source + int64_t(r.Columns[i]) * Stride;
            r.Out[i] = TRGB{p[0], p[1], p[2]};
        }
    });
}

void Render1g(TIEBitmap& source, const TIERowRenderArgs& a, bool alphaVariant) {
    RenderRows(source, a, alphaVariant, 0, [](const TFetchRow& r) {
        for (int32_t i = 0; i < r.Count; ++i) {
            const uint8_t v = GetPixelBit(r.Source, r.Columns[i]) ? 255 : 0;
            r.Out[i] = TRGB{v, v, v};
        }
    });
}

void Render8g(TIEBitmap& source, const TIERowRenderArgs& a, bool alphaVariant) {
    uint8_t table[256];
    const bool ranged = HasGreyRange(source);
    const TGreyRange range(source);
    for (int32_t v = 0; v < 256; ++v) table[v] = ranged ? range.Map(v) : uint8_t(v);
    RenderRows(source, a, alphaVariant, 0, [&](const TFetchRow& r) {
        for (int32_t i = 0; i < r.Count; ++i) {
            const uint8_t v = table[r.Source[r.Columns[i]]];
            r.Out[i] = TRGB{v, v, v};
        }
    });
}

void Render8p(TIEBitmap& source, const TIERowRenderArgs& a, bool alphaVariant) {
    // A palette, when there is one, always has 256 entries: no index reaches
    // past it. None in use: nothing to show.
    const TRGB* palette = source.PaletteData();
    if (!palette || source.PaletteCount() <= 0) return;
    RenderRows(source, a, alphaVariant, 0, [&](const TFetchRow& r) {
        for (int32_t i = 0; i < r.Count; ++i) r.Out[i] = palette[r.Source[r.Columns[i]]];
    });
}

void RenderGrey16(TIEBitmap& source, const TIERowRenderArgs& a, bool alphaVariant) {
    const bool ranged = HasGreyRange(source);
    const TGreyRange range(source);
    RenderRows(source, a, alphaVariant, 0, [&](const TFetchRow& r) {
        for (int32_t i = 0; i < r.Count; ++i) {
            const uint16_t w = LoadLE16(r.Source + int64_t(r.Columns[i]) * 2);
            const uint8_t v = ranged ? range.Map(w) : uint8_t(w >> 8);
            r.Out[i] = TRGB{v, v, v};
        }
    });
}

void Render32f(TIEBitmap& source, const TIERowRenderArgs& a, bool alphaVariant) {
    const bool ranged = HasGreyRange(source);
    const double lo = source.GreyDisplayMin(), hi = source.GreyDisplayMax(), span = hi - lo;
    RenderRows(source, a, alphaVariant, 0, [&](const TFetchRow& r) {
        for (int32_t i = 0; i < r.Count; ++i) {
            double f = LoadLEFloat(r.Source + int64_t(r.Columns[i]) * 4);
            uint8_t v;
            if (ranged) {
                f = f < lo ? lo : f > hi ? hi : f;
                v = span != 0 ? TruncToByte((f - lo) / span * 255.0) : 0;
            } else {
                // Values outside 0..1 (and NaN) are kept to black..white.
                v = TruncToByte(f * 255.0);
            }
            r.Out[i] = TRGB{v, v, v};
        }
    });
}

void RenderCMYK(TIEBitmap& source, const TIERowRenderArgs& a, bool alphaVariant) {
    std::vector<TCMYK> inks;
    RenderRows(source, a, alphaVariant, 0, [&](const TFetchRow& r) {
        // One call per row: the profile path converts a whole row at once.
        inks.resize(size_t(r.Count));
        for (int32_t i = 0; i < r.Count; ++i) std::memcpy(&inks[size_t(i)], r.Source + int64_t(r.Columns[i]) * 4, 4);
        CMYKToRGBRow(inks.data(), r.Out, r.Count);
    });
}

void RenderCIELab(TIEBitmap& source, const TIERowRenderArgs& a, bool alphaVariant) {
    RenderRows(source, a, alphaVariant, 0, [](const TFetchRow& r) {
        for (int32_t i = 0; i < r.Count; ++i) {
            const uint8_t* p = r.Source + int64_t(r.Columns[i]) * 3;
            r.Out[i] = CIELabToRGB(TCIELab{p[0], int8_t(p[1]), int8_t(p[2])});
        }
    });
}

void RenderRGB48(TIEBitmap& source, const TIERowRenderArgs& a, bool alphaVariant) {
    const bool adjust = source.DisplayAdjust() || source.DisplayContrast() != 0 || a.BlendMode != 0;
    if (!adjust) {
        RenderRows(source, a, alphaVariant, 0, [](const TFetchRow& r) {
            for (int32_t i = 0; i < r.Count; ++i) {
                const uint8_t* p = r.Source + int64_t(r.Columns[i]) * 6;
                r.Out[i] = MakeRGB(p[1], p[3], p[5]);
            }
        });
        return;
    }
    const double k = ContrastFactor(source.DisplayContrast());
    const int64_t ro = source.RedOffset(), go = source.GreenOffset(), bo = source.BlueOffset();
    // A dark word at high contrast gives a negative intermediate: the shift
    // floors it, the clamp makes it black.
    auto adjustWord = [k](uint16_t w, int64_t offset) {
        return Clamp255(Trunc64(double(int64_t(w) + offset - 32768) * k + 32768.0) >> 8);
    };
    RenderRows(source, a, alphaVariant, a.BlendMode, [&](const TFetchRow& r) {
        for (int32_t i = 0; i < r.Count; ++i) {
            const uint8_t* p = r.Source + int64_t(r.Columns[i]) * 6;
            r.Out[i] =
                MakeRGB(adjustWord(LoadLE16(p), ro), adjustWord(LoadLE16(p + 2), go), adjustWord(LoadLE16(p + 4), bo));
        }
    });
}

bool Adjusts24RGB(TIEBitmap& b, int32_t blendMode) {
    return b.DisplayAdjust() || b.DisplayContrast() != 0 || blendMode != 0 || HasGreyRange(b);
}
bool AdjustsRGBA32(TIEBitmap& b, int32_t blendMode) {
    return b.DisplayAdjust() || b.DisplayContrast() != 0 || blendMode != 0;
}

// Sets the access of a bitmap and its alpha channel for a scope.
class TAccessScope {
public:
    TAccessScope(TIEBitmap& b, TIEBitmapAccess access) : b_(b), saved_(b.Access()) {
        b.SetAccess(access);
        if (TIEBitmap* alpha = b.AlphaChannel()) {
            alpha_ = alpha;
            savedAlpha_ = alpha->Access();
            alpha->SetAccess(access);
        }
    }
    ~TAccessScope() {
        b_.SetAccess(saved_);
        if (alpha_) alpha_->SetAccess(savedAlpha_);
    }
    TAccessScope(const TAccessScope&) = delete;
    TAccessScope& operator=(const TAccessScope&) = delete;

private:
    TIEBitmap& b_;
    TIEBitmapAccess saved_;
    TIEBitmap* alpha_ = nullptr;
    TIEBitmapAccess savedAlpha_ = 0;
};

// True when a caller's map covers first..last and every entry there lies in 0..limit−1.
bool MapFits(const std::vector<int32_t>& map, int32_t first, int32_t last, int32_t limit) {
    if (int64_t(map.size()) <= last) return false;
    for (int32_t i = first; i <= last; ++i)
        if (map[size_t(i)] < 0 || map[size_t(i)] >= limit) return false;
    return true;
}

// Entry i = trunc((i − destOrigin) × ratio + sourceOrigin) limited to the source.
void BuildMap(std::vector<int32_t>& map, int32_t last, int32_t destOrigin, double ratio, int32_t sourceOrigin,
              int32_t sourceSize) {
    map.resize(size_t(last) + 1);
    for (int32_t i = 0; i <= last; ++i)
        map[size_t(i)] = Limit(Trunc64(double(i - destOrigin) * ratio + sourceOrigin), 0, sourceSize - 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// Row renderers

void TIEBitmap::DrawRows24RGB(const TIERowRenderArgs& a) {
    RenderBGR<3>(*this, a, false, Adjusts24RGB(*this, a.BlendMode), true);
}
void TIEBitmap::DrawRows24RGBAlpha(const TIERowRenderArgs& a) {
    RenderBGR<3>(*this, a, true, Adjusts24RGB(*this, a.BlendMode), true);
}
void TIEBitmap::DrawRowsRGBA32(const TIERowRenderArgs& a) {
    RenderBGR<4>(*this, a, false, AdjustsRGBA32(*this, a.BlendMode), false);
}
void TIEBitmap::DrawRowsRGBA32Alpha(const TIERowRenderArgs& a) {
    RenderBGR<4>(*this, a, true, AdjustsRGBA32(*this, a.BlendMode), false);
}
void TIEBitmap::DrawRows1g(const TIERowRenderArgs& a) {
    Render1g(*this, a, false);
}
void TIEBitmap::DrawRows1gAlpha(const TIERowRenderArgs& a) {
    Render1g(*this, a, true);
}
void TIEBitmap::DrawRows8g(const TIERowRenderArgs& a) {
    Render8g(*this, a, false);
}
void TIEBitmap::DrawRows8gAlpha(const TIERowRenderArgs& a) {
    Render8g(*this, a, true);
}
void TIEBitmap::DrawRows8p(const TIERowRenderArgs& a) {
    Render8p(*this, a, false);
}
void TIEBitmap::DrawRows8pAlpha(const TIERowRenderArgs& a) {
    Render8p(*this, a, true);
}
void TIEBitmap::DrawRowsGrey16(const TIERowRenderArgs& a) {
    RenderGrey16(*this, a, false);
}
void TIEBitmap::DrawRowsGrey16Alpha(const TIERowRenderArgs& a) {
    RenderGrey16(*this, a, true);
}
void TIEBitmap::DrawRows32f(const TIERowRenderArgs& a) {
    Render32f(*this, a, false);
}
void TIEBitmap::DrawRows32fAlpha(const TIERowRenderArgs& a) {
    Render32f(*this, a, true);
}
void TIEBitmap::DrawRowsCMYK(const TIERowRenderArgs& a) {
    RenderCMYK(*this, a, false);
}
void TIEBitmap::DrawRowsCMYKAlpha(const TIERowRenderArgs& a) {
    RenderCMYK(*this, a, true);
}
void TIEBitmap::DrawRowsCIELab(const TIERowRenderArgs& a) {
    RenderCIELab(*this, a, false);
}
void TIEBitmap::DrawRowsCIELabAlpha(const TIERowRenderArgs& a) {
    RenderCIELab(*this, a, true);
}
void TIEBitmap::DrawRowsRGB48(const TIERowRenderArgs& a) {
    RenderRGB48(*this, a, false);
}
void TIEBitmap::DrawRowsRGB48Alpha(const TIERowRenderArgs& a) {
    RenderRGB48(*this, a, true);
}

// ---------------------------------------------------------------------------
// Scaled drawing

void TIEBitmap::DrawScaled(TIEBaseBitmap& dest, int32_t destX, int32_t destY, int32_t destWidth, int32_t destHeight,
                           int32_t sourceX, int32_t sourceY, int32_t sourceWidth, int32_t sourceHeight,
                           const TIEDrawOptions& options) {
    if (&dest == this || destWidth <= 0 || destHeight <= 0 || sourceWidth <= 0 || sourceHeight <= 0) return;
    // A destination in a temporary file has one recycled row window, so a table
    // of its row addresses would hold the same address for every row.
    auto* destBitmap = dynamic_cast<TIEBitmap*>(&dest);
    if (destBitmap && (destBitmap->Location() == TempFileLocation || destBitmap == AlphaChannel())) return;
    if (dest.PixelFormat() != ie24RGB) return;
    const int32_t dw = dest.Width(), dh = dest.Height();
    const int32_t sw = Width(), sh = Height();
    if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
    if (destX >= dw || destY >= dh) return;

    TAccessScope readOnly(*this, iebaRead);

    // Clip to the destination keeping the scale.
    const double ry = double(sourceHeight) / destHeight, rx = double(sourceWidth) / destWidth;
    int64_t x = destX, y = destY, w = destWidth, h = destHeight;
    int64_t sx = sourceX, sy = sourceY, sWidth = sourceWidth, sHeight = sourceHeight;
    if (y < 0) {
        const int64_t n = -y, m = Round64(double(n) * ry);
        h -= n;
        sHeight -= m;
        sy += m;
        y = 0;
    }
    if (x < 0) {
        const int64_t n = -x, m = Round64(double(n) * rx);
        w -= n;
        sWidth -= m;
        sx += m;
        x = 0;
    }
    if (y + h > dh) {
        const int64_t excess = y + h - dh;
        h -= excess;
        sHeight -= Trunc64(double(excess) * ry);
    }
    if (x + w > dw) {
        const int64_t excess = x + w - dw;
        w -= excess;
        sWidth -= Trunc64(double(excess) * rx);
    }
    const int32_t dX = Limit(x, 0, dw - 1), dY = Limit(y, 0, dh - 1);
    const int32_t dW = Limit(w, 0, dw), dH = Limit(h, 0, dh);
    const int32_t sX = Limit(sx, 0, sw - 1), sY = Limit(sy, 0, sh - 1);
    const int32_t sW = Limit(sWidth, 0, sw), sH = Limit(sHeight, 0, sh);
    if (dW == 0 || dH == 0 || sW == 0 || sH == 0) return;

    const TIEBitmapPixelFormat format = PixelFormat();
    const bool partialAlpha = options.UseAlpha && AlphaChannelPresent() && !AlphaChannel()->Full();

    try {
        // Filtered scaling: the source rectangle resampled to the drawn size,
        // then drawn 1:1. Only for a rectangle inside the source (the maps
        // repeat the edge pixels beyond it; a resampler has nothing to read there).
        if (options.Filter != rfNone && (sW != dW || sH != dH) && (format == ie1g || format == ie24RGB) &&
            int64_t(sX) + sW <= sw && int64_t(sY) + sH <= sh) {
            std::unique_ptr<TIEBitmap> scaled =
                PreScaleForDrawing(sX, sY, sW, sH, dW, dH, options.Filter, partialAlpha);
            if (scaled) {
                TIEDrawOptions o = options;
                o.Filter = rfNone;
                scaled->DrawScaled(dest, dX, dY, dW, dH, 0, 0, dW, dH, o);
                return;
            }
        }

        const int32_t stepY = Trunc(double(sH) / dH * 16384), stepX = Trunc(double(sW) / dW * 16384);

        // The drawn range: the clipped rectangle, narrowed by the clip.
        const int32_t lastRowAll = std::min(dY + dH - 1, dh - 1), lastColumnAll = std::min(dX + dW - 1, dw - 1);
        int32_t firstRow = dY, lastRow = lastRowAll, firstColumn = dX, lastColumn = lastColumnAll;
        if (options.HasClip) {
            firstRow = std::max(firstRow, options.Clip.y1);
            lastRow = std::min(lastRow, options.Clip.y2);
            firstColumn = std::max(firstColumn, options.Clip.x1);
            lastColumn = std::min(lastColumn, options.Clip.x2);
        }
        firstRow = std::max(firstRow, 0);
        firstColumn = std::max(firstColumn, 0);
        lastRow = std::min(lastRow, dh - 1);
        lastColumn = std::min(lastColumn, dw - 1);
        if (firstRow > lastRow || firstColumn > lastColumn) return;

        const int32_t opacity = ClampInt(options.Opacity, 0, 255);
        // Both ratios exactly 1: the maps would be the identity (limited to the
        // source), so the 1:1 path can do without them.
        const bool oneToOne = rx == 1.0 && ry == 1.0;
        const bool callersMaps = options.Maps && !options.Maps->Built && !options.Maps->XMap.empty();
        const bool fast = oneToOne && !callersMaps && IEGlobals().RenderFastPaths && format == ie24RGB &&
                          opacity == 255 && !partialAlpha && !DisplayAdjust() && DisplayContrast() == 0 &&
                          options.BlendMode == 0 && !HasGreyRange(*this);

        TIEDrawMaps local;
        TIEDrawMaps& maps = options.Maps ? *options.Maps : local;
        maps.RowTable.resize(size_t(dh));
        for (int32_t row = 0; row < dh; ++row) maps.RowTable[size_t(row)] = dest.RowPointer(row);
        for (int32_t row = firstRow; row <= lastRow; ++row)
            if (!maps.RowTable[size_t(row)]) return;

        TIERowRenderArgs args;
        args.Rows = maps.RowTable.data();
        args.FirstRow = firstRow;
        args.LastRow = lastRow;
        args.FirstColumn = firstColumn;
        args.LastColumn = lastColumn;
        args.StepX = stepX;
        args.StepY = stepY;
        args.RepeatRows = options.RepeatRows;
        args.BlendMode = options.BlendMode;
        args.Opacity = opacity;
        args.PartialAlpha = partialAlpha;
        if (fast) {
            args.OffsetX = sX - dX;
            args.OffsetY = sY - dY;
        } else {
            bool reuse;
            if (maps.Built)
                reuse = maps.KeyDestX == dX && maps.KeyDestY == dY && maps.KeySourceX == sX && maps.KeySourceY == sY &&
                        maps.KeySourceWidth == sw && maps.KeySourceHeight == sh && maps.KeyRatioX == rx &&
                        maps.KeyRatioY == ry && int64_t(maps.XMap.size()) > lastColumnAll &&
                        int64_t(maps.YMap.size()) > lastRowAll;
            else
                reuse = !maps.XMap.empty() && !maps.YMap.empty() && MapFits(maps.XMap, firstColumn, lastColumn, sw) &&
                        MapFits(maps.YMap, firstRow, lastRow, sh);
            if (!reuse) {
                BuildMap(maps.XMap, lastColumnAll, dX, rx, sX, sw);
                BuildMap(maps.YMap, lastRowAll, dY, ry, sY, sh);
                maps.Built = true;
                maps.KeyDestX = dX;
                maps.KeyDestY = dY;
                maps.KeySourceX = sX;
                maps.KeySourceY = sY;
                maps.KeySourceWidth = sw;
                maps.KeySourceHeight = sh;
                maps.KeyRatioX = rx;
                maps.KeyRatioY = ry;
            }
            args.XMap = maps.XMap.data();
            args.YMap = maps.YMap.data();
        }

        const bool alphaVariant = opacity < 255 || partialAlpha;
        const auto drawRows = [&](const TIERowRenderArgs& part) {
            switch (format) {
                case ie24RGB:
                    alphaVariant ? DrawRows24RGBAlpha(part) : DrawRows24RGB(part);
                    break;
                case RGBA32:
                    alphaVariant ? DrawRowsRGBA32Alpha(part) : DrawRowsRGBA32(part);
                    break;
                case ie1g:
                    alphaVariant ? DrawRows1gAlpha(part) : DrawRows1g(part);
                    break;
                case ie8g:
                    alphaVariant ? DrawRows8gAlpha(part) : DrawRows8g(part);
                    break;
                case ie8p:
                    alphaVariant ? DrawRows8pAlpha(part) : DrawRows8p(part);
                    break;
                case Grey16:
                    alphaVariant ? DrawRowsGrey16Alpha(part) : DrawRowsGrey16(part);
                    break;
                case ie32f:
                    alphaVariant ? DrawRows32fAlpha(part) : DrawRows32f(part);
                    break;
                case ieCMYK:
                    alphaVariant ? DrawRowsCMYKAlpha(part) : DrawRowsCMYK(part);
                    break;
                case ieCIELab:
                    alphaVariant ? DrawRowsCIELabAlpha(part) : DrawRowsCIELab(part);
                    break;
                case ieRGB48:
                    alphaVariant ? DrawRowsRGB48Alpha(part) : DrawRowsRGB48(part);
                    break;
                default:
                    break;
            }
        };
        // Bands of destination rows: each row's pixels depend only on its own
        // source row and destination row, so the bands draw what one pass
        // would. A temporary-file source maps one shared row window at a time.
        const bool splittable = Location() != TempFileLocation &&
                                (!partialAlpha || AlphaChannel()->Location() != TempFileLocation);
        ParallelBands(lastRow - firstRow + 1, int64_t(lastColumn - firstColumn + 1) * 6, splittable,
                      [&](int32_t first, int32_t last, int32_t, int32_t) {
                          TIERowRenderArgs band = args;
                          band.FirstRow = firstRow + first;
                          band.LastRow = firstRow + last - 1;
                          drawRows(band);
                      });
    } catch (const std::exception&) {
        // A paint that fails half-way leaves what it drew; the view paints again.
    }
}

void TIEBitmap::DrawScaledToIEBitmap(TIEBitmap& dest, int32_t blendMode, TResampleFilter filter, int32_t opacity,
                                     int32_t destX, int32_t destY, int32_t destWidth, int32_t destHeight,
                                     int32_t sourceX, int32_t sourceY, int32_t sourceWidth, int32_t sourceHeight) {
    TIEDrawOptions o;
    o.BlendMode = blendMode;
    o.Filter = filter;
    o.Opacity = opacity;
    o.UseAlpha = true;
    DrawScaled(dest, destX, destY, destWidth, destHeight, sourceX, sourceY, sourceWidth, sourceHeight, o);
}

void TIEBitmap::DrawScaledToTBitmap(TBitmap& dest, int32_t destX, int32_t destY, int32_t destWidth, int32_t destHeight,
                                    int32_t sourceX, int32_t sourceY, int32_t sourceWidth, int32_t sourceHeight,
                                    const TIEDrawOptions& options) {
    TIEBitmap wrapper;
    wrapper.WrapTBitmap(&dest, false);
    DrawScaled(wrapper, destX, destY, destWidth, destHeight, sourceX, sourceY, sourceWidth, sourceHeight, options);
}

void TIEBitmap::DrawToTBitmap(TBitmap& dest, int32_t blendMode, TResampleFilter filter, int32_t opacity, int32_t destX,
                              int32_t destY, int32_t destWidth, int32_t destHeight, int32_t sourceX, int32_t sourceY,
                              int32_t sourceWidth, int32_t sourceHeight) {
    TIEBitmap wrapper;
    wrapper.WrapTBitmap(&dest, false);
    DrawScaledToIEBitmap(wrapper, blendMode, filter, opacity, destX, destY, destWidth, destHeight, sourceX, sourceY,
                         sourceWidth, sourceHeight);
}

std::unique_ptr<TIEBitmap> TIEBitmap::PreScaleForDrawing(int32_t x, int32_t y, int32_t w, int32_t h, int32_t width,
                                                         int32_t height, TResampleFilter filter, bool withAlpha) {
    try {
        const TIEBitmapPixelFormat format = PixelFormat();
        const bool projection = filter == rfProjectBW || filter == rfProjectWB;
        TIEBitmap* alpha = withAlpha ? AlphaChannel() : nullptr;
        // A bilevel picture drawn smaller: each pixel the share of white under it.
        if (format == ie1g && w >= width && !alpha && !projection) {
            auto scaled = CreateSized(width, height, ie24RGB);
            if (scaled->Width() != width) return nullptr;
            ShrinkAreaAverage(*this, x, y, *scaled, y + h - 1, x + w - 1);
            return scaled;
        }
        // The resamplers take whole pictures: a part is copied out first (the
        // whole picture, as a view fitting it to its window draws it, is not).
        std::unique_ptr<TIEBitmap> part;
        TIEBitmap* from = this;
        if (x != 0 || y != 0 || w != Width() || h != Height()) {
            part = CreateSized(w, h, format);
            if (part->Width() != w) return nullptr;
            CopyRectangleTo(*part, x, y, w, h, 0, 0);
            if (alpha) {
                TIEBitmap* partAlpha = part->EnsureAlphaChannel();
                if (!partAlpha) return nullptr;
                alpha->CopyRectangleTo(*partAlpha, x, y, w, h, 0, 0);
                partAlpha->SetFull(alpha->Full());
            }
            from = part.get();
        }
        auto scaled = CreateSized(width, height, projection ? ie1g : ie24RGB);
        if (scaled->Width() != width) return nullptr;
        if (format == ie1g)
            ResampleFromBilevel(*from, *scaled, filter);
        else
            ResampleBitmap(*from, *scaled, filter, nullptr, {});
        if (alpha) {
            TIEBitmap* scaledAlpha = scaled->EnsureAlphaChannel();
            if (!scaledAlpha) return nullptr;
            ResampleGrey8(*from->AlphaChannel(), *scaledAlpha, filter);
            scaledAlpha->SetFull(alpha->Full());
        }
        scaled->SetRedOffset(RedOffset());
        scaled->SetGreenOffset(GreenOffset());
        scaled->SetBlueOffset(BlueOffset());
        scaled->SetDisplayAdjust(DisplayAdjust());
        scaled->SetDisplayContrast(DisplayContrast());
        return scaled;
    } catch (const std::exception&) {
        // No memory for the filtered copy: the caller draws by the maps.
        return nullptr;
    }
}

// ---------------------------------------------------------------------------
// Scaled copy with alpha (composing layers)

void TIEBitmap::CopyScaledWithAlpha(TIEBitmap& dest, int32_t destX, int32_t destY, int32_t destWidth,
                                    int32_t destHeight, int32_t sourceX, int32_t sourceY, int32_t sourceWidth,
                                    int32_t sourceHeight, int32_t opacity, TResampleFilter filter) {
    if (&dest == this || destWidth <= 0 || destHeight <= 0 || sourceWidth <= 0 || sourceHeight <= 0) return;
    const TIEBitmapPixelFormat format = PixelFormat();
    // Another source format would leave the pixels alone while the alpha changed.
    if ((format != ie1g && format != ie24RGB) || dest.PixelFormat() != ie24RGB) return;
    const int32_t dw = dest.Width(), dh = dest.Height(), sw = Width(), sh = Height();
    if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
    opacity = ClampInt(opacity, 0, 255);

    TAccessScope readOnly(*this, iebaRead);
    try {
        if (filter != rfNone && (sourceWidth != destWidth || sourceHeight != destHeight) && sourceX >= 0 &&
            sourceY >= 0 && int64_t(sourceX) + sourceWidth <= sw && int64_t(sourceY) + sourceHeight <= sh) {
            std::unique_ptr<TIEBitmap> scaled = PreScaleForDrawing(
                sourceX, sourceY, sourceWidth, sourceHeight, destWidth, destHeight, filter, AlphaChannelPresent());
            if (scaled) {
                scaled->CopyScaledWithAlpha(dest, destX, destY, destWidth, destHeight, 0, 0, destWidth, destHeight,
                                            opacity, rfNone);
                return;
            }
        }

        const int32_t stepX = Trunc(double(sourceWidth) / destWidth * 16384);
        const int32_t stepY = Trunc(double(sourceHeight) / destHeight * 16384);
        const int32_t firstColumn = std::max(destX, 0), firstRow = std::max(destY, 0);
        const int32_t lastColumn = int32_t(std::min<int64_t>(int64_t(destX) + destWidth - 1, dw - 1));
        const int32_t lastRow = int32_t(std::min<int64_t>(int64_t(destY) + destHeight - 1, dh - 1));
        if (firstColumn > lastColumn || firstRow > lastRow) return;
        const int32_t n = lastColumn - firstColumn + 1;

        TIEBitmap* sourceAlpha = AlphaChannel();
        const bool partialAlpha = sourceAlpha && !sourceAlpha->Full();
        // The integer steps give the source of each drawn column and row,
        // limited to the source (a rectangle reaching outside repeats the edge).
        std::vector<int32_t> cols(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i)
            cols[size_t(i)] = Limit(int64_t(sourceX) + ((int64_t(firstColumn + i) - destX) * stepX >> 14), 0, sw - 1);
        auto sourceRow = [&](int32_t y) {
            return Limit(int64_t(sourceY) + (int64_t(stepY) * (y - destY) >> 14), 0, sh - 1);
        };
        // At 1:1 inside the source a row is one block move.
        const bool contiguous = format == ie24RGB && stepX == 16384 &&
                                cols[0] == int64_t(sourceX) + firstColumn - destX && int64_t(cols[0]) + n <= sw;

        TIEBitmap* destAlpha = dest.EnsureAlphaChannel();
        if (!destAlpha) return;
        bool belowFull = opacity < 255;
        for (int32_t y = firstRow; y <= lastRow; ++y) {
            const int32_t sy = sourceRow(y);
            const uint8_t* s = RowPointer(sy);
            uint8_t* d = dest.RowPointer(y);
            if (!s || !d) continue;
            TRGB* dp = reinterpret_cast<TRGB*>(d) + firstColumn;
            if (format == ie1g) {
                for (int32_t i = 0; i < n; ++i) {
                    const uint8_t v = GetPixelBit(s, cols[size_t(i)]) ? 255 : 0;
                    dp[i] = TRGB{v, v, v};
                }
            } else if (contiguous) {
                std::memcpy(dp, s + int64_t(cols[0]) * 3, size_t(n) * 3);
            } else {
                const TRGB* sp = reinterpret_cast<const TRGB*>(s);
                for (int32_t i = 0; i < n; ++i) dp[i] = sp[cols[size_t(i)]];
            }
            uint8_t* ad = destAlpha->RowPointer(y);
            if (!ad) continue;
            ad += firstColumn;
            if (partialAlpha) {
                const uint8_t* as = sourceAlpha->RowPointer(sy);
                if (!as) continue;
                for (int32_t i = 0; i < n; ++i) {
                    const uint8_t v = std::min<uint8_t>(uint8_t(opacity), as[cols[size_t(i)]]);
                    ad[i] = v;
                    belowFull |= v != 255;
                }
            } else {
                std::memset(ad, opacity, size_t(n));
            }
        }
        if (belowFull) {
            destAlpha->SetFull(false);
            dest.SetFull(false);
        }
    } catch (const std::exception&) {
        // Composition draws what it can; the caller's bitmaps stay valid.
    }
}

}  // namespace ie
