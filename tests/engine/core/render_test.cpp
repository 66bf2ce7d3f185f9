// Scaled drawing: DrawScaled against a per-pixel reference, the 1:1 and
// repeat-rows shortcuts against the general path, every source format through
// the renderers, the display adjustment, the blend kernel worked out by hand,
// and the scaled copy with alpha.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/iedib.h"
#include "core/ieglobals.h"
#include "core/ienumeric.h"
#include "core/ierender.h"
#include "core/ieutils.h"
#include "core/ieresample.h"

using namespace ie;

namespace {

struct RenderTest : ::testing::Test {
    void TearDown() override { ResetIEGlobals(); }
};

// Where a destination's rows live.
enum class DestKind { OneBlock, RowBlocks, VclBitmap, Dib };

// A 24-bit destination of each kind, filled with a pattern that no source
// pixel of the tests has (so untouched pixels show).
struct Dest {
    DestKind kind;
    TIEBitmap bitmap;
    TBitmap vcl;
    TIEDibbitmap dib;

    Dest(DestKind k, int32_t w, int32_t h) : kind(k) {
        if (k == DestKind::Dib) {
            EXPECT_TRUE(dib.AllocateImage(w, h, 24));
        } else if (k == DestKind::VclBitmap) {
            vcl.SetPixelFormat(pf24bit);
            vcl.SetSize(w, h);
            bitmap.WrapTBitmap(&vcl, false);
        } else {
            if (k == DestKind::RowBlocks) {
                const int64_t whole = RowLengthInBytes(w, 24, 32) * h;
                // The one block (with its alignment slack) is refused, row blocks are not.
                IEGlobals().AllocationFailureHook = [whole](int64_t bytes) { return bytes > whole; };
            }
            EXPECT_TRUE(bitmap.AllocateImage(w, h, ie24RGB));
            IEGlobals().AllocationFailureHook = nullptr;
            if (k == DestKind::RowBlocks) {
                EXPECT_GT(bitmap.RowBlockCount(), 1);
            }
        }
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w * 3; ++x) base().RowPointer(y)[x] = Sentinel(x, y);
    }
    static uint8_t Sentinel(int32_t i, int32_t y) { return uint8_t(1 + (i * 7 + y * 13) % 3); }
    TIEBaseBitmap& base() { return kind == DestKind::Dib ? static_cast<TIEBaseBitmap&>(dib) : bitmap; }
    TRGB Pixel(int32_t x, int32_t y) { return reinterpret_cast<TRGB*>(base().RowPointer(y))[x]; }
    std::vector<uint8_t> Bytes() {
        std::vector<uint8_t> out;
        for (int32_t y = 0; y < base().Height(); ++y)
            out.insert(out.end(), base().RowPointer(y), base().RowPointer(y) + base().Width() * 3);
        return out;
    }
};

// Every source pixel distinct and above the sentinel values.
void FillSource(TIEBitmap& s, uint32_t seed) {
    for (int32_t y = 0; y < s.Height(); ++y)
        for (int32_t x = 0; x < s.Width(); ++x)
            s.SetPixelRGB(x, y,
                          MakeRGB(uint8_t(10 + x * 5 + seed), uint8_t(10 + y * 5), uint8_t(10 + (x + y + seed) % 200)));
}

struct Rect {
    int32_t x, y, w, h;
};

// The drawing rule written out per pixel, with no maps or shortcuts: cut the
// destination rectangle to the destination keeping the scale, limit every
// coordinate, and take for each drawn pixel the nearest source pixel.
// Returns, for each destination pixel, the source pixel (x, y) or (-1, -1).
std::vector<std::pair<int32_t, int32_t>> ReferenceSources(int32_t dw, int32_t dh, int32_t sw, int32_t sh, Rect d,
                                                          Rect s, const TIEClipRect* clip) {
    std::vector<std::pair<int32_t, int32_t>> out(size_t(dw) * dh, {-1, -1});
    if (d.w <= 0 || d.h <= 0 || s.w <= 0 || s.h <= 0 || d.x >= dw || d.y >= dh) return out;
    const double ry = double(s.h) / d.h, rx = double(s.w) / d.w;
    int64_t x = d.x, y = d.y, w = d.w, h = d.h, sx = s.x, sy = s.y, sW = s.w, sH = s.h;
    if (y < 0) {
        sH -= Round64(-y * ry);
        sy += Round64(-y * ry);
        h += y;
        y = 0;
    }
    if (x < 0) {
        sW -= Round64(-x * rx);
        sx += Round64(-x * rx);
        w += x;
        x = 0;
    }
    if (y + h > dh) sH -= Trunc64((y + h - dh) * ry), h = dh - y;
    if (x + w > dw) sW -= Trunc64((x + w - dw) * rx), w = dw - x;
    auto limit = [](int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; };
    x = limit(x, 0, dw - 1), y = limit(y, 0, dh - 1), w = limit(w, 0, dw), h = limit(h, 0, dh);
    sx = limit(sx, 0, sw - 1), sy = limit(sy, 0, sh - 1), sW = limit(sW, 0, sw), sH = limit(sH, 0, sh);
    if (w == 0 || h == 0 || sW == 0 || sH == 0) return out;
    for (int64_t Y = y; Y < y + h && Y < dh; ++Y)
        for (int64_t X = x; X < x + w && X < dw; ++X) {
            if (clip && (X < clip->x1 || X > clip->x2 || Y < clip->y1 || Y > clip->y2)) continue;
            out[size_t(Y * dw + X)] = {int32_t(limit(Trunc64(double(X - x) * rx + sx), 0, sw - 1)),
                                       int32_t(limit(Trunc64(double(Y - y) * ry + sy), 0, sh - 1))};
        }
    return out;
}

// A few hundred random draws per destination kind, with negative origins,
// source rectangles reaching past the source, clips and repeated rows; one
// kept maps object across all of them, so stale maps would show.
TEST_F(RenderTest, DrawScaledMatchesThePerPixelRule) {
    std::mt19937 rng(20240611);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (DestKind kind : {DestKind::OneBlock, DestKind::RowBlocks, DestKind::VclBitmap, DestKind::Dib}) {
        TIEDrawMaps kept;
        for (int iteration = 0; iteration < 150; ++iteration) {
            const int32_t sw = pick(1, 30), sh = pick(1, 30), dw = pick(1, 40), dh = pick(1, 40);
            TIEBitmap source(sw, sh, ie24RGB);
            FillSource(source, uint32_t(iteration));
            Dest dest(kind, dw, dh);
            Rect d{pick(-40, 45), pick(-40, 45), pick(-2, 70), pick(-2, 70)};
            Rect s{pick(-3, sw), pick(-3, sh), pick(-1, sw + 5), pick(-1, sh + 5)};
            if (iteration % 3 == 0) s.w = d.w, s.h = d.h;  // 1:1
            TIEDrawOptions o;
            o.RepeatRows = pick(0, 1) == 1;
            o.HasClip = pick(0, 2) == 0;
            o.Clip = {pick(-5, dw), pick(-5, dh), pick(-5, dw + 5), pick(-5, dh + 5)};
            o.Maps = pick(0, 3) != 0 ? &kept : nullptr;
            source.DrawScaled(dest.base(), d.x, d.y, d.w, d.h, s.x, s.y, s.w, s.h, o);

            const auto expected = ReferenceSources(dw, dh, sw, sh, d, s, o.HasClip ? &o.Clip : nullptr);
            for (int32_t y = 0; y < dh; ++y)
                for (int32_t x = 0; x < dw; ++x) {
                    const auto [ex, ey] = expected[size_t(y) * dw + x];
                    const TRGB want = ex < 0 ? TRGB{Dest::Sentinel(x * 3, y), Dest::Sentinel(x * 3 + 1, y),
                                                    Dest::Sentinel(x * 3 + 2, y)}
                                             : source.GetPixelRGB(ex, ey);
                    ASSERT_EQ(dest.Pixel(x, y), want)
                        << "kind " << int(kind) << " iteration " << iteration << " pixel " << x << "," << y
                        << " source " << ex << "," << ey << " dest rect " << d.x << "," << d.y << " " << d.w << "x"
                        << d.h << " source rect " << s.x << "," << s.y << " " << s.w << "x" << s.h;
                }
        }
    }
}

// The 1:1 block copies and the repeated rows are shortcuts: the same draws with
// them switched off give the same bytes, in every destination kind.
TEST_F(RenderTest, ShortcutsGiveTheBytesOfTheGeneralPath) {
    std::mt19937 rng(7);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (DestKind kind : {DestKind::OneBlock, DestKind::RowBlocks, DestKind::Dib}) {
        for (int iteration = 0; iteration < 60; ++iteration) {
            const int32_t sw = pick(1, 23), sh = pick(1, 23), dw = pick(1, 31), dh = pick(1, 31);
            TIEBitmap source(sw, sh, ie24RGB);
            FillSource(source, uint32_t(iteration));
            const bool same = iteration % 2 == 0;
            const Rect d{pick(-10, dw), pick(-10, dh), pick(1, 40), pick(1, 40)};
            const Rect s{pick(0, sw - 1), pick(0, sh - 1), same ? d.w : pick(1, sw), same ? d.h : pick(1, sh)};
            TIEDrawOptions o;
            o.HasClip = iteration % 3 == 0;
            o.Clip = {pick(0, dw), pick(0, dh), pick(0, dw), pick(0, dh)};
            std::vector<uint8_t> results[2];
            for (int general = 0; general < 2; ++general) {
                IEGlobals().RenderFastPaths = general == 0;
                o.RepeatRows = general == 0;
                Dest dest(kind, dw, dh);
                source.DrawScaled(dest.base(), d.x, d.y, d.w, d.h, s.x, s.y, s.w, s.h, o);
                results[general] = dest.Bytes();
            }
            ASSERT_EQ(results[0], results[1]) << "kind " << int(kind) << " iteration " << iteration;
        }
    }
}

TEST_F(RenderTest, ClippedNegativeOriginKeepsTheScale) {
    TIEBitmap source(100, 100, ie24RGB);
    FillSource(source, 0);
    Dest dest(DestKind::OneBlock, 60, 60);
    source.DrawScaled(dest.base(), -10, -10, 50, 50, 0, 0, 100, 100);
    // A 40 × 40 area, read from (20, 20) on in steps of two.
    EXPECT_EQ(dest.Pixel(0, 0), source.GetPixelRGB(20, 20));
    EXPECT_EQ(dest.Pixel(39, 39), source.GetPixelRGB(98, 98));
    EXPECT_EQ(dest.Pixel(40, 0), (TRGB{Dest::Sentinel(120, 0), Dest::Sentinel(121, 0), Dest::Sentinel(122, 0)}));
    EXPECT_EQ(dest.Pixel(0, 40).b, Dest::Sentinel(0, 40));
}

TEST_F(RenderTest, RefusedDestinationsAndSizesDrawNothing) {
    TIEBitmap source(8, 8, ie24RGB);
    FillSource(source, 0);
    Dest dest(DestKind::OneBlock, 8, 8);
    const auto before = dest.Bytes();
    for (Rect d : {Rect{0, 0, 0, 8}, Rect{0, 0, 8, -3}, Rect{8, 0, 8, 8}, Rect{0, 8, 8, 8}, Rect{-20, 0, 8, 8}})
        source.DrawScaled(dest.base(), d.x, d.y, d.w, d.h, 0, 0, 8, 8);
    source.DrawScaled(dest.base(), 0, 0, 8, 8, 0, 0, 0, 8);
    source.DrawScaled(dest.base(), 0, 0, 8, 8, 0, 0, 8, -1);
    source.DrawScaled(source, 0, 0, 8, 8, 0, 0, 8, 8);
    EXPECT_EQ(dest.Bytes(), before);

    // One recycled row window cannot stand behind a row table.
    IEGlobals().MemoryThreshold = 0;
    TIEBitmap inFile(8, 8, ie24RGB);
    ASSERT_EQ(inFile.Location(), TempFileLocation);
    inFile.FillAll(0);
    source.DrawScaled(inFile, 0, 0, 8, 8, 0, 0, 8, 8);
    EXPECT_TRUE(inFile.AllBytesZero());

    TIEBitmap grey(8, 8, ie8g);
    source.DrawScaled(grey, 0, 0, 8, 8, 0, 0, 8, 8);
    EXPECT_TRUE(grey.AllBytesZero());
}

// A source in a temporary file is read row by row and draws as from memory.
TEST_F(RenderTest, SourceInATemporaryFile) {
    IEGlobals().MemoryThreshold = 0;
    TIEBitmap source(9, 7, ie24RGB);
    ASSERT_EQ(source.Location(), TempFileLocation);
    FillSource(source, 3);
    IEGlobals().MemoryThreshold = -1;
    Dest dest(DestKind::OneBlock, 20, 20);
    TIEDrawOptions o;
    o.RepeatRows = true;
    source.DrawScaled(dest.base(), 1, 1, 18, 14, 0, 0, 9, 7, o);
    EXPECT_EQ(dest.Pixel(1, 1), source.GetPixelRGB(0, 0));
    EXPECT_EQ(dest.Pixel(18, 14), source.GetPixelRGB(8, 6));
    EXPECT_EQ(dest.Pixel(3, 3), source.GetPixelRGB(1, 1));
    EXPECT_EQ(source.Access(), iebaReadWrite);
}

TEST_F(RenderTest, KeptMapsAreReusedAndStaleOnesReplaced) {
    TIEBitmap source(10, 10, ie24RGB);
    FillSource(source, 0);
    Dest first(DestKind::OneBlock, 20, 20), second(DestKind::OneBlock, 20, 20);
    TIEDrawOptions o;
    TIEDrawMaps kept;
    o.Maps = &kept;
    source.DrawScaled(first.base(), 0, 0, 20, 20, 0, 0, 10, 10, o);
    ASSERT_TRUE(kept.Built);
    ASSERT_EQ(kept.XMap.size(), 20u);
    EXPECT_EQ(kept.XMap[19], 9);
    const int32_t* built = kept.XMap.data();
    source.DrawScaled(second.base(), 0, 0, 20, 20, 0, 0, 10, 10, o);
    EXPECT_EQ(kept.XMap.data(), built);
    EXPECT_EQ(first.Bytes(), second.Bytes());

    // Another scale rebuilds them.
    source.DrawScaled(second.base(), 0, 0, 5, 5, 0, 0, 10, 10, o);
    EXPECT_EQ(kept.XMap[4], 8);
    EXPECT_EQ(second.Pixel(4, 4), source.GetPixelRGB(8, 8));

    // A caller's own maps are used when they fit, replaced when they point
    // outside the source or do not cover the drawn range.
    TIEDrawMaps own;
    own.XMap = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    own.YMap = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    o.Maps = &own;
    Dest mirrored(DestKind::OneBlock, 10, 10);
    source.DrawScaled(mirrored.base(), 0, 0, 10, 10, 0, 0, 10, 10, o);
    EXPECT_FALSE(own.Built);
    EXPECT_EQ(mirrored.Pixel(0, 5), source.GetPixelRGB(9, 0));
    own.XMap[3] = 10;
    source.DrawScaled(mirrored.base(), 0, 0, 10, 10, 0, 0, 10, 10, o);
    EXPECT_TRUE(own.Built);
    EXPECT_EQ(mirrored.Pixel(3, 5), source.GetPixelRGB(3, 5));
    own = TIEDrawMaps{};
    own.XMap = {0, 1, 2};
    own.YMap = {0, 1, 2};
    source.DrawScaled(mirrored.base(), 0, 0, 10, 10, 0, 0, 10, 10, o);
    EXPECT_EQ(mirrored.Pixel(9, 9), source.GetPixelRGB(9, 9));
}

// Each format through its renderer, scaled, against the engine's reading of a
// pixel as B, G, R; and through its alpha renderer at opacity 100.
TEST_F(RenderTest, EveryFormatDrawsItsPixels) {
    std::mt19937 rng(3);
    for (int fi = 1; fi < IEPixelFormatCount; ++fi) {
        const auto format = TIEBitmapPixelFormat(fi);
        TIEBitmap source(7, 5, format);
        for (int32_t y = 0; y < 5; ++y) {
            uint8_t* row = source.RowPointer(y);
            for (int32_t i = 0; i < source.RowLength(); ++i) row[i] = uint8_t(rng());
            if (format == ie32f)
                for (int32_t x = 0; x < 7; ++x) StoreLE32(row + x * 4, std::bit_cast<uint32_t>(float(x - 2) / 3.0f));
        }
        if (format == ie8p)
            for (int i = 0; i < 256; ++i)
                source.SetPaletteEntry(i, MakeRGB(uint8_t(i), uint8_t(i * 7), uint8_t(255 - i)));
        for (int32_t opacity : {255, 100}) {
            Dest dest(DestKind::OneBlock, 11, 9);
            const auto before = dest.Bytes();
            TIEDrawOptions o;
            o.Opacity = opacity;
            o.RepeatRows = true;
            source.DrawScaled(dest.base(), 0, 0, 11, 9, 0, 0, 7, 5, o);
            for (int32_t y = 0; y < 9; ++y)
                for (int32_t x = 0; x < 11; ++x) {
                    const TRGB v = ReadPixelAsRGB(source, Trunc(x * 7.0 / 11), Trunc(y * 5.0 / 9));
                    TRGB want = v;
                    if (opacity < 255) {
                        // The weight in 256ths: 100 of 255 is 100.
                        const uint8_t* d = &before[size_t(y * 33 + x * 3)];
                        want = TRGB{uint8_t(d[0] + ((opacity * (v.b - d[0])) >> 8)),
                                    uint8_t(d[1] + ((opacity * (v.g - d[1])) >> 8)),
                                    uint8_t(d[2] + ((opacity * (v.r - d[2])) >> 8))};
                    }
                    ASSERT_EQ(dest.Pixel(x, y), want)
                        << "format " << fi << " opacity " << opacity << " at " << x << "," << y;
                }
        }
    }
}

TEST_F(RenderTest, PaletteImageWithoutPaletteDrawsNothing) {
    TIEBitmap noPalette(4, 4, ie8p);
    noPalette.FillAll(5);
    TIEBitmap grey(1, 1, ie8g);
    grey.CopyPaletteTo(&noPalette);  // a source without palette leaves the target none in use
    ASSERT_EQ(noPalette.PaletteCount(), 0);
    Dest dest(DestKind::OneBlock, 4, 4);
    const auto before = dest.Bytes();
    noPalette.DrawScaled(dest.base(), 0, 0, 4, 4, 0, 0, 4, 4);
    EXPECT_EQ(dest.Bytes(), before);
}

TEST_F(RenderTest, GreyRangeStretchesToWhite) {
    TIEBitmap grey(4, 1, Grey16);
    grey.SetPixel16(0, 0, 0);
    grey.SetPixel16(1, 0, 2048);
    grey.SetPixel16(2, 0, 4095);
    grey.SetPixel16(3, 0, 60000);
    grey.SetGreyDisplayMin(0);
    grey.SetGreyDisplayMax(4095);
    Dest dest(DestKind::OneBlock, 4, 1);
    grey.DrawScaled(dest.base(), 0, 0, 4, 1, 0, 0, 4, 1);
    EXPECT_EQ(dest.Pixel(0, 0), MakeRGB(0, 0, 0));
    EXPECT_EQ(dest.Pixel(1, 0), MakeRGB(127, 127, 127));  // 2048 / 4095 × 255 = 127.5
    EXPECT_EQ(dest.Pixel(2, 0), MakeRGB(255, 255, 255));
    EXPECT_EQ(dest.Pixel(3, 0), MakeRGB(255, 255, 255));

    // A float image with a range: the real ends themselves.
    TIEBitmap f(2, 1, ie32f);
    f.SetPixelFloat(0, 0, 0.25f);
    f.SetPixelFloat(1, 0, 7.0f);
    f.SetGreyDisplayMin(0.0);
    f.SetGreyDisplayMax(0.5);
    f.DrawScaled(dest.base(), 0, 0, 2, 1, 0, 0, 2, 1);
    EXPECT_EQ(dest.Pixel(0, 0), MakeRGB(127, 127, 127));
    EXPECT_EQ(dest.Pixel(1, 0), MakeRGB(255, 255, 255));
}

TEST_F(RenderTest, DisplayAdjustment) {
    // 24-bit: clamp(K × (v + offset − 128) div 65536 + 128), contrast 10 → k = 2.
    TIEBitmap rgb(1, 1, ie24RGB);
    rgb.SetPixelRGB(0, 0, MakeRGB(100, 150, 30));
    rgb.SetDisplayContrast(10);
    rgb.SetDisplayAdjust(true);
    rgb.SetRedOffset(10);
    Dest dest(DestKind::OneBlock, 1, 1);
    rgb.DrawScaled(dest.base(), 0, 0, 1, 1, 0, 0, 1, 1);
    // R: 2 × (110 − 128) + 128 = 92; G: 2 × 22 + 128 = 172; B: 2 × (−98) + 128 < 0 → 0.
    EXPECT_EQ(dest.Pixel(0, 0), MakeRGB(92, 172, 0));

    // Contrast −25: k = 1 − 5/10 = 0.5, K = 32768; −55 × 0.5 truncates toward zero.
    rgb.SetDisplayContrast(-25);
    rgb.SetRedOffset(0);
    rgb.SetPixelRGB(0, 0, MakeRGB(73, 255, 0));
    rgb.DrawScaled(dest.base(), 0, 0, 1, 1, 0, 0, 1, 1);
    EXPECT_EQ(dest.Pixel(0, 0), MakeRGB(128 - 27, 128 + 63, 64));

    // 48-bit at high contrast: a dark word gives a negative intermediate, which
    // is black, not white.
    TIEBitmap deep(2, 1, ieRGB48);
    deep.SetPixelRGB48(0, 0, TRGB48{1000, 32768, 65535});
    deep.SetPixelRGB48(1, 0, TRGB48{30000, 33000, 40000});
    deep.SetDisplayContrast(100);  // k = 11
    Dest wide(DestKind::OneBlock, 2, 1);
    deep.DrawScaled(wide.base(), 0, 0, 2, 1, 0, 0, 2, 1);
    EXPECT_EQ(wide.Pixel(0, 0), MakeRGB(0, 128, 255));
    // (30000 − 32768) × 11 + 32768 = 2320 → 9; (33000 − 32768) × 11 + 32768 = 35320 → 137.
    EXPECT_EQ(wide.Pixel(1, 0), MakeRGB(9, 137, 255));
}

TEST_F(RenderTest, OpacityAndAlphaMixTowardTheSource) {
    TIEBitmap source(2, 1, ie24RGB);
    source.SetPixelRGB(0, 0, MakeRGB(200, 200, 200));
    source.SetPixelRGB(1, 0, MakeRGB(0, 0, 0));
    TIEBitmap dest(2, 1, ie24RGB);
    dest.FillAll(double(MakeColor(100, 100, 100)));
    TIEDrawOptions o;
    o.Opacity = 128;
    source.DrawScaled(dest, 0, 0, 2, 1, 0, 0, 2, 1, o);
    // 128 of 255 weighs 129/256: 100 + floor(129 × 100 / 256), 100 + floor(129 × −100 / 256).
    EXPECT_EQ(dest.GetPixelRGB(0, 0), MakeRGB(150, 150, 150));
    EXPECT_EQ(dest.GetPixelRGB(1, 0), MakeRGB(49, 49, 49));

    // Partial alpha: min(opacity, alpha) per pixel; ignored without use-alpha.
    source.SetAlphaValue(0, 0, 64);
    source.SetAlphaValue(1, 0, 255);
    dest.FillAll(double(MakeColor(100, 100, 100)));
    o.Opacity = 255;
    source.DrawScaled(dest, 0, 0, 2, 1, 0, 0, 2, 1, o);
    EXPECT_EQ(dest.GetPixelRGB(0, 0), MakeRGB(125, 125, 125));
    EXPECT_EQ(dest.GetPixelRGB(1, 0), MakeRGB(0, 0, 0));  // opaque: exactly the source
    o.UseAlpha = false;
    source.DrawScaled(dest, 0, 0, 2, 1, 0, 0, 2, 1, o);
    EXPECT_EQ(dest.GetPixelRGB(0, 0), MakeRGB(200, 200, 200));
    // Alpha 255 everywhere, not flagged full, draws as no alpha does.
    source.SetAlphaValue(0, 0, 255);
    ASSERT_FALSE(source.AlphaChannel()->Full());
    dest.FillAll(double(MakeColor(100, 100, 100)));
    o.UseAlpha = true;
    source.DrawScaled(dest, 0, 0, 2, 1, 0, 0, 2, 1, o);
    EXPECT_EQ(dest.GetPixelRGB(0, 0), MakeRGB(200, 200, 200));
    EXPECT_EQ(dest.GetPixelRGB(1, 0), MakeRGB(0, 0, 0));

    // A bilevel source with opacity moves toward white or black.
    TIEBitmap bits(2, 1, ie1g);
    bits.RowPointer(0)[0] = 0x80;
    dest.FillAll(double(MakeColor(100, 100, 100)));
    o.Opacity = 128;
    bits.DrawScaled(dest, 0, 0, 2, 1, 0, 0, 2, 1, o);
    EXPECT_EQ(dest.GetPixelRGB(0, 0), MakeRGB(178, 178, 178));
    EXPECT_EQ(dest.GetPixelRGB(1, 0), MakeRGB(49, 49, 49));
}

// Blend modes worked out by hand. Channel modes use three pairs: blue s 200 on
// d 100, green s 60 on d 180, red s 255 on d 0.
TEST_F(RenderTest, BlendModesByHand) {
    struct Case {
        int mode;
        uint8_t b, g, r;
    };
    const Case channelCases[] = {
        {0, 200, 60, 255},   {1, 255, 240, 255},  {2, 100, 120, 255},  {3, 0, 3, 0},        {4, 78, 42, 0},
        {5, 236, 188, 255},  {6, 64, 52, 0},      {7, 172, 136, 255},  {8, 200, 180, 255},  {9, 100, 60, 0},
        {10, 150, 120, 127}, {11, 221, 197, 255}, {12, 210, 240, 255}, {13, 144, 156, 255}, {14, 156, 141, 0},
        {15, 189, 84, 255},  {16, 133, 151, 0},   {17, 134, 151, 0},   {18, 255, 236, 255}, {19, 57, 0, 0},
        {20, 255, 204, 255}, {21, 115, 0, 0},     {22, 185, 118, 255}, {23, 156, 102, 128}, {24, 181, 166, 255},
        {25, 255, 48, 255},  {26, 135, 162, 0},   {27, 225, 44, 0},    {28, 44, 0, 0},      {29, 157, 120, 128},
        {30, 244, 44, 254},  {31, 100, 180, 255}, {32, 100, 60, 0},    {33, 200, 180, 0},   {39, 200, 60, 0},
        {41, 200, 60, 255},  {42, 100, 180, 0},   {43, 100, 180, 0},   {-1, 100, 180, 0},
    };
    for (const Case& c : channelCases) {
        TRGB d{100, 180, 0};
        BlendPixel(200, 60, 255, &d, c.mode, 4);
        EXPECT_EQ(d, (TRGB{c.b, c.g, c.r})) << "mode " << c.mode;
    }
    // Whole-pixel modes: source pure red, destination R 64, G 64, B 128
    // (hue 2/3, saturation 1/3, lightness 0.376; the source: 0, 1, 0.5).
    const Case pixelCases[] = {
        {34, 64, 64, 128},  // hue 0 with the destination's saturation and lightness
        {35, 192, 0, 0},    // saturation 1 with the destination's hue and lightness
        {36, 0, 0, 192},    // hue and saturation of red at lightness 0.376
        {37, 85, 85, 170},  // red's hue and lightness at saturation 1/3
        {38, 53, 53, 69},   // R := grey of the destination (6912 div 100), G, B := grey of red (5355 div 100)
        {40, 0, 90, 73},    // the stereo mix: 72.71 → 73, 89.51 → 90, −21.4 → 0
    };
    for (const Case& c : pixelCases) {
        TRGB d = MakeRGB(64, 64, 128);
        BlendPixel(0, 0, 255, &d, c.mode, 0);
        EXPECT_EQ(d, (TRGB{c.b, c.g, c.r})) << "mode " << c.mode;
    }
    TRGB same = MakeRGB(90, 90, 90);
    BlendPixel(90, 90, 90, &same, 2, 0);
    EXPECT_EQ(same, MakeRGB(0, 0, 0));
    TRGB white = MakeRGB(255, 255, 255);
    BlendPixel(255, 255, 255, &white, 12, 0);
    EXPECT_EQ(white, MakeRGB(0, 0, 0));
}

// A blended draw goes through the kernel row by row: mode 41 leaves odd rows.
TEST_F(RenderTest, BlendModeInADraw) {
    TIEBitmap source(2, 2, ie24RGB);
    source.FillAll(double(MakeColor(10, 20, 30)));
    TIEBitmap dest(4, 4, ie24RGB);
    dest.FillAll(double(MakeColor(200, 200, 200)));
    TIEDrawOptions o;
    o.BlendMode = 41;
    o.RepeatRows = true;  // blended rows depend on the destination: never copied
    source.DrawScaled(dest, 0, 0, 4, 4, 0, 0, 2, 2, o);
    for (int32_t y = 0; y < 4; ++y)
        EXPECT_EQ(dest.GetPixelRGB(3, y), y % 2 == 0 ? MakeRGB(10, 20, 30) : MakeRGB(200, 200, 200)) << y;
    o.BlendMode = 1;
    source.DrawScaled(dest, 0, 0, 4, 4, 0, 0, 2, 2, o);
    EXPECT_EQ(dest.GetPixelRGB(0, 1), MakeRGB(210, 220, 230));
    EXPECT_EQ(dest.GetPixelRGB(0, 0), MakeRGB(20, 40, 60));
}

TEST_F(RenderTest, CopyScaledWithAlpha) {
    TIEBitmap source(4, 4, ie24RGB);
    FillSource(source, 1);
    TIEBitmap dest(8, 8, ie24RGB);
    dest.FillAll(0);
    // Doubled, placed at (−2, 1): integer steps of 8192.
    source.CopyScaledWithAlpha(dest, -2, 1, 8, 8, 0, 0, 4, 4, 200, rfNone);
    ASSERT_TRUE(dest.AlphaChannelPresent());
    EXPECT_EQ(dest.GetPixelRGB(0, 1), source.GetPixelRGB(1, 0));
    EXPECT_EQ(dest.GetPixelRGB(5, 7), source.GetPixelRGB(3, 3));
    EXPECT_EQ(dest.GetAlphaValue(0, 1), 200);
    EXPECT_EQ(dest.GetAlphaValue(0, 0), 255);  // outside the drawn range
    EXPECT_EQ(dest.GetPixelRGB(6, 1), MakeRGB(0, 0, 0));
    EXPECT_FALSE(dest.AlphaChannel()->Full());

    // Partial source alpha, 1:1: min(opacity, alpha); a rectangle reaching past
    // the source repeats its edge instead of reading past it.
    source.SetAlphaValue(1, 1, 90);
    TIEBitmap onto(6, 6, ie24RGB);
    source.CopyScaledWithAlpha(onto, 0, 0, 6, 6, 0, 0, 6, 6, 255, rfNone);
    EXPECT_EQ(onto.GetAlphaValue(1, 1), 90);
    EXPECT_EQ(onto.GetAlphaValue(2, 2), 255);
    EXPECT_EQ(onto.GetPixelRGB(5, 5), source.GetPixelRGB(3, 3));
    EXPECT_EQ(onto.GetPixelRGB(2, 1), source.GetPixelRGB(2, 1));

    // A bilevel source: white and black; another format changes nothing.
    TIEBitmap bits(8, 1, ie1g);
    bits.RowPointer(0)[0] = 0xA0;
    TIEBitmap row(8, 1, ie24RGB);
    bits.CopyScaledWithAlpha(row, 0, 0, 8, 1, 0, 0, 8, 1, 255, rfNone);
    EXPECT_EQ(row.GetPixelRGB(0, 0), MakeRGB(255, 255, 255));
    EXPECT_EQ(row.GetPixelRGB(1, 0), MakeRGB(0, 0, 0));
    EXPECT_EQ(row.GetPixelRGB(2, 0), MakeRGB(255, 255, 255));
    TIEBitmap grey(8, 1, ie8g);
    grey.FillAll(77);
    TIEBitmap untouched(8, 1, ie24RGB);
    grey.CopyScaledWithAlpha(untouched, 0, 0, 8, 1, 0, 0, 8, 1, 10, rfNone);
    EXPECT_TRUE(untouched.AllBytesZero());
    EXPECT_FALSE(untouched.AlphaChannelPresent());
}

// With a filter, the source rectangle goes through the resamplers to the drawn
// size and is then drawn 1:1.
TEST_F(RenderTest, FilteredDrawingResamplesFirst) {
    TIEBitmap source(40, 30, ie24RGB);
    FillSource(source, 5);
    auto resampled = [&](TIEBitmap& from, Rect r, int32_t w, int32_t h, TResampleFilter f) {
        TIEBitmap part(r.w, r.h, from.PixelFormat());
        from.CopyRectangleTo(part, r.x, r.y, r.w, r.h, 0, 0);
        auto out = std::make_unique<TIEBitmap>(w, h, ie24RGB);
        if (from.PixelFormat() == ie1g)
            ShrinkAreaAverage(part, 0, 0, *out, r.h - 1, r.w - 1);
        else
            ResampleBitmap(part, *out, f, nullptr, {});
        return out;
    };
    struct Case {
        Rect source;
        int32_t w, h;
        TResampleFilter filter;
    };
    for (const Case& c : {Case{{0, 0, 40, 30}, 20, 15, rfFastLinear}, Case{{10, 4, 20, 12}, 10, 6, rfTriangle},
                          Case{{3, 3, 10, 10}, 25, 17, rfLanczos3}}) {
        Dest dest(DestKind::OneBlock, 30, 30);
        TIEDrawOptions o;
        o.Filter = c.filter;
        source.DrawScaled(dest.base(), 5, 4, c.w, c.h, c.source.x, c.source.y, c.source.w, c.source.h, o);
        auto want = resampled(source, c.source, c.w, c.h, c.filter);
        for (int32_t y = 0; y < 30; ++y)
            for (int32_t x = 0; x < 30; ++x) {
                const bool inside = x >= 5 && y >= 4 && x < 5 + c.w && y < 4 + c.h;
                if (inside)
                    ASSERT_EQ(dest.Pixel(x, y), want->GetPixelRGB(x - 5, y - 4))
                        << int(c.filter) << " " << x << "," << y;
                else
                    ASSERT_EQ(dest.Pixel(x, y).b, Dest::Sentinel(x * 3, y)) << x << "," << y;
            }
    }

    // A bilevel picture drawn smaller: the share of white under each pixel.
    TIEBitmap bits(16, 16, ie1g);
    for (int32_t y = 0; y < 16; ++y) bits.RowPointer(y)[y % 2] = uint8_t(0x5A + y);
    Dest grey(DestKind::OneBlock, 8, 8);
    TIEDrawOptions o;
    o.Filter = rfFastLinear;
    bits.DrawScaled(grey.base(), 0, 0, 8, 8, 0, 0, 16, 16, o);
    auto want = resampled(bits, {0, 0, 16, 16}, 8, 8, rfFastLinear);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) ASSERT_EQ(grey.Pixel(x, y), want->GetPixelRGB(x, y)) << x << "," << y;

    // The alpha channel is resampled along: a transparent left half leaves the
    // destination there.
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 20; ++x) source.SetAlphaValue(x, y, 0);
    Dest under(DestKind::OneBlock, 20, 15);
    o.Filter = rfTriangle;
    source.DrawScaled(under.base(), 0, 0, 20, 15, 0, 0, 40, 30, o);
    auto opaque = resampled(source, {0, 0, 40, 30}, 20, 15, rfTriangle);
    EXPECT_EQ(under.Pixel(2, 7).b, Dest::Sentinel(6, 7));
    EXPECT_EQ(under.Pixel(18, 7), opaque->GetPixelRGB(18, 7));

    // Other formats, and rectangles reaching outside the source, draw by the maps.
    TIEBitmap g8(4, 4, ie8g);
    for (int32_t i = 0; i < 16; ++i) g8.SetPixel8(i % 4, i / 4, uint8_t(i * 10));
    Dest nearest(DestKind::OneBlock, 8, 8);
    g8.DrawScaled(nearest.base(), 0, 0, 8, 8, 0, 0, 4, 4, o);
    EXPECT_EQ(nearest.Pixel(7, 7), MakeRGB(150, 150, 150));
    EXPECT_EQ(nearest.Pixel(2, 0), MakeRGB(10, 10, 10));
    Dest beyond(DestKind::OneBlock, 8, 8);
    source.DrawScaled(beyond.base(), 0, 0, 8, 8, 36, 26, 8, 6, o);
    EXPECT_EQ(beyond.Pixel(7, 7), source.GetPixelRGB(39, 29));
}

TEST_F(RenderTest, FilteredCopyWithAlpha) {
    TIEBitmap source(12, 8, ie24RGB);
    FillSource(source, 2);
    TIEBitmap dest(6, 4, ie24RGB);
    source.CopyScaledWithAlpha(dest, 0, 0, 6, 4, 0, 0, 12, 8, 255, rfFastLinear);
    TIEBitmap want(6, 4, ie24RGB);
    ResampleBitmap(source, want, rfFastLinear, nullptr, {});
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 6; ++x) ASSERT_EQ(dest.GetPixelRGB(x, y), want.GetPixelRGB(x, y)) << x << "," << y;
    EXPECT_EQ(dest.GetAlphaValue(5, 3), 255);
}

}  // namespace
