// Palette reduction: exact palettes where the image allows them, the grey
// ramp, and for the reducers the properties every caller relies on (indices
// inside the palette, a palette colour maps back to itself, a small error
// against the image) rather than particular palettes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "core/iebitmap.h"
#include "core/ieglobals.h"
#include "core/neurquant.h"
#include "core/stdquant.h"
#include "testsupport.h"

using namespace ie;

namespace {

class QuantizerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetIEGlobals();
        IEGlobals().TempFolder = temp.path().string();
    }
    void TearDown() override { ResetIEGlobals(); }
    testsupport::TempDir temp;
};

std::unique_ptr<TIEBitmap> MakeRGB24(int32_t w, int32_t h, const std::function<TRGB(int32_t, int32_t)>& pixel) {
    auto b = TIEBitmap::CreateSized(w, h, ie24RGB);
    EXPECT_EQ(b->Width(), w);
    for (int32_t y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<TRGB*>(b->RowPointer(y));
        for (int32_t x = 0; x < w; ++x) row[x] = pixel(x, y);
    }
    return b;
}

// Gradients in every channel with some noise: many colours, as in a photograph.
std::unique_ptr<TIEBitmap> MakePhoto(int32_t w = 120, int32_t h = 90) {
    std::mt19937 rng(5);
    return MakeRGB24(w, h, [&](int32_t x, int32_t y) {
        const int noise = int(rng() % 9) - 4;
        auto clamp = [](int v) { return uint8_t(std::clamp(v, 0, 255)); };
        return MakeRGB(clamp(x * 255 / (w - 1) + noise), clamp(y * 255 / (h - 1) - noise),
                       clamp(((x + y) * 2) % 256 + noise));
    });
}

int ChannelError(TRGB a, TRGB b) {
    return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
}

// Mean of the summed channel differences between each pixel and its palette colour.
double MeanError(TIEBitmap& image, const TIEQuantizer& q, const std::vector<TRGB>& palette) {
    double sum = 0;
    for (int32_t y = 0; y < image.Height(); ++y) {
        const auto* row = reinterpret_cast<const TRGB*>(image.RowPointer(y));
        for (int32_t x = 0; x < image.Width(); ++x)
            sum += ChannelError(row[x], palette[size_t(q.PaletteIndexOf(row[x]))]);
    }
    return sum / (double(image.Width()) * image.Height());
}

TEST_F(QuantizerTest, GreyImagesGetTheRamp) {
    auto grey = MakeRGB24(256, 2, [](int32_t x, int32_t) { return MakeRGB(uint8_t(x), uint8_t(x), uint8_t(x)); });
    std::vector<TRGB> palette(256, TRGB{1, 2, 3});
    TIEQuantizer q(*grey, palette.data(), 256);
    EXPECT_TRUE(q.Grey());
    EXPECT_FALSE(q.HasExactPalette());  // 256 greys would fit, but grey comes first
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(palette[size_t(i)], MakeRGB(uint8_t(i), uint8_t(i), uint8_t(i))) << i;
        ASSERT_EQ(q.PaletteIndexOf(MakeRGB(uint8_t(i), uint8_t(i), uint8_t(i))), i);
    }

    // 16 levels: entry i is 16 i; an index follows the red byte.
    std::vector<TRGB> sixteen(16);
    TIEQuantizer q16(*grey, sixteen.data(), 16);
    EXPECT_EQ(sixteen[1], MakeRGB(16, 16, 16));
    EXPECT_EQ(sixteen[15], MakeRGB(240, 240, 240));
    EXPECT_EQ(q16.PaletteIndexOf(MakeRGB(255, 255, 255)), 15);
    EXPECT_EQ(q16.PaletteIndexOf(MakeRGB(31, 0, 200)), 1);

    // Fewer entries than 256 (a palette with a transparent entry): the
    // image's own levels when they fit, the ramp when they do not.
    auto levels = MakeRGB24(200, 1, [](int32_t x, int32_t) { return MakeRGB(uint8_t(x), uint8_t(x), uint8_t(x)); });
    std::vector<TRGB> p255(255);
    TIEQuantizer exact(*levels, p255.data(), 255);
    EXPECT_TRUE(exact.Grey());
    EXPECT_TRUE(exact.HasExactPalette());
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(p255[size_t(exact.PaletteIndexOf(MakeRGB(uint8_t(i), uint8_t(i), uint8_t(i))))],
                  MakeRGB(uint8_t(i), uint8_t(i), uint8_t(i)))
            << i;
    TIEQuantizer ramp(*grey, p255.data(), 255);
    EXPECT_FALSE(ramp.HasExactPalette());
    EXPECT_EQ(p255[1], MakeRGB(1, 1, 1));  // trunc(256 / 255)

    // Formats without colour are grey whatever their content.
    for (TIEBitmapPixelFormat f : {ie1g, ie8g, Grey16, ie32f, ieCMYK, ieCIELab}) {
        TIEBitmap b(4, 4, f);
        std::vector<TRGB> p(3);
        TIEQuantizer qf(b, p.data(), 3);
        EXPECT_TRUE(qf.Grey()) << int(f);
        EXPECT_EQ(p[1], MakeRGB(85, 85, 85)) << int(f);  // trunc(256 / 3)
    }
}

TEST_F(QuantizerTest, FewColoursGiveTheExactPaletteInOrderOfAppearance) {
    auto colour = [](int32_t k) { return MakeRGB(uint8_t(k), uint8_t(255 - k), uint8_t(k * 7)); };
    // 200 colours; the last two rows repeat the first two.
    auto image = MakeRGB24(20, 12, [&](int32_t x, int32_t y) { return colour((y % 10) * 20 + x); });
    std::vector<TRGB> palette(256, TRGB{9, 9, 9});
    TIEQuantizer q(*image, palette.data(), 256);
    ASSERT_TRUE(q.HasExactPalette());
    EXPECT_FALSE(q.Grey());
    EXPECT_EQ(q.Reducer(), TIEQuantizer::qrNone);
    for (int32_t k = 0; k < 200; ++k) {
        ASSERT_EQ(palette[size_t(k)], colour(k)) << k;
        ASSERT_EQ(q.PaletteIndexOf(colour(k)), k);
    }
    for (size_t i = 200; i < 256; ++i) ASSERT_EQ(palette[i], (TRGB{0, 0, 0})) << "unused entry " << i;
    // A colour the image lacks gets the nearest entry, never -1.
    EXPECT_EQ(q.PaletteIndexOf(MakeRGB(5, 249, 36)), 5);

    // 201 colours for 200 entries: a reducer runs.
    image->RowPointer(11)[0] = 77;
    TIEQuantizer reduced(*image, palette.data(), 200);
    EXPECT_FALSE(reduced.HasExactPalette());
    EXPECT_NE(reduced.Reducer(), TIEQuantizer::qrNone);
}

TEST_F(QuantizerTest, MethodGlobalChoosesTheReducer) {
    auto photo = MakePhoto(40, 30);
    struct Case {
        int32_t method, count;
        TIEQuantizer::TReducer expected;
    } cases[] = {
        {-1, 16, TIEQuantizer::qrMedianCut},  {-1, 127, TIEQuantizer::qrMedianCut},
        {-1, 128, TIEQuantizer::qrNeuralNet}, {-1, 256, TIEQuantizer::qrNeuralNet},
        {0, 16, TIEQuantizer::qrNeuralNet},   {1, 256, TIEQuantizer::qrMedianCut},
        {7, 16, TIEQuantizer::qrNeuralNet},
    };
    for (const Case& c : cases) {
        IEGlobals().QuantizerMethod = c.method;
        std::vector<TRGB> palette(size_t(c.count));
        TIEQuantizer q(*photo, palette.data(), c.count);
        EXPECT_EQ(q.Reducer(), c.expected) << "method " << c.method << ", " << c.count << " colours";
    }
}

// What callers of both reducers rely on: every index is inside the palette, a
// palette colour maps to an entry of that colour, and the image stays close.
TEST_F(QuantizerTest, ReducersKeepTheirInvariants) {
    auto photo = MakePhoto();
    struct Case {
        int32_t method, count;
        // Mean summed channel error per pixel. The image's own noise (up to ±4
        // a channel) sets a floor near 6; a black palette would give about 380.
        double maxError;
    } cases[] = {{1, 2, 190}, {1, 16, 70}, {1, 64, 35}, {1, 256, 22},
                 {0, 2, 190}, {0, 16, 70}, {0, 64, 35}, {0, 256, 22}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "method " << c.method << ", " << c.count << " colours");
        IEGlobals().QuantizerMethod = c.method;
        std::vector<TRGB> palette(size_t(c.count), TRGB{7, 7, 7});
        TIEQuantizer q(*photo, palette.data(), c.count);
        ASSERT_EQ(q.ColorCount(), c.count);
        std::vector<bool> used(size_t(c.count));
        for (int32_t y = 0; y < photo->Height(); ++y) {
            const auto* row = reinterpret_cast<const TRGB*>(photo->RowPointer(y));
            for (int32_t x = 0; x < photo->Width(); ++x) {
                const int32_t i = q.PaletteIndexOf(row[x]);
                ASSERT_TRUE(i >= 0 && i < c.count) << i;
                used[size_t(i)] = true;
            }
        }
        for (int32_t i = 0; i < c.count; ++i) {
            if (!used[size_t(i)]) continue;
            const int32_t back = q.PaletteIndexOf(palette[size_t(i)]);
            EXPECT_EQ(palette[size_t(back)], palette[size_t(i)]) << "entry " << i;
            if (c.method == 1) {
                EXPECT_EQ(back, i);  // a box's mean lies inside the box
            }
        }
        EXPECT_LT(MeanError(*photo, q, palette), c.maxError);
        // Odd colours too (a background the image lacks) stay inside the palette.
        for (TRGB odd : {MakeRGB(255, 0, 255), MakeRGB(0, 0, 0), MakeRGB(255, 255, 255)}) {
            const int32_t i = q.PaletteIndexOf(odd);
            EXPECT_TRUE(i >= 0 && i < c.count) << i;
        }
    }
}

TEST_F(QuantizerTest, MedianCutOfOneColourMakesOneBox) {
    auto flat = MakeRGB24(10, 10, [](int32_t, int32_t) { return MakeRGB(255, 255, 255); });
    std::vector<TRGB> palette(16, TRGB{1, 2, 3});
    auto ctx = CreateMedianCutPalette(*flat, palette.data(), 16);
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->BoxCount, 1);
    EXPECT_EQ(palette[0], MakeRGB(255, 255, 255));  // the pixels' own colour, not bin × 8 = 248
    EXPECT_EQ(palette[1], (TRGB{1, 2, 3}));         // the direct call leaves the rest alone
    EXPECT_EQ(MedianCutIndex(*ctx, 0xFFFFFF), 0);
}

TEST_F(QuantizerTest, SamplingFactorFollowsQualityAndSize) {
    struct Case {
        int64_t pixels;
        int32_t quality, factor;
    } cases[] = {
        {1000000, 100, 1},
        {1000000, 0, 30},
        {1000000, 50, 15},
        {1000000, 150, 1},
        {1000000, -5, 30},
        {1999, -1, 1},
        {2000, -1, 2},
        {100000, -1, 11},
        {200000, -1, 19},
        // 13 × pixels passes 32 bits here; the factor must still be the largest.
        {400000000, -1, 30},
        {int64_t(1) << 40, -1, 30},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NeuralNetSamplingFactor(c.pixels, c.quality), c.factor)
            << c.pixels << " pixels, quality " << c.quality;
}

TEST_F(QuantizerTest, ColourCountsOutsideTheRange) {
    auto photo = MakePhoto(40, 30);
    std::vector<TRGB> palette(300, TRGB{5, 5, 5});
    TIEQuantizer big(*photo, palette.data(), 300);
    EXPECT_EQ(big.ColorCount(), 256);
    for (size_t i = 256; i < 300; ++i) ASSERT_EQ(palette[i], (TRGB{0, 0, 0}));
    for (int32_t x = 0; x < 40; ++x) {
        const int32_t i = big.PaletteIndexOf(reinterpret_cast<const TRGB*>(photo->RowPointer(7))[x]);
        ASSERT_TRUE(i >= 0 && i < 256);
    }

    TRGB untouched{5, 5, 5};
    TIEQuantizer none(*photo, &untouched, 0);
    EXPECT_EQ(untouched, (TRGB{5, 5, 5}));
    EXPECT_EQ(none.PaletteIndexOf(MakeRGB(1, 2, 3)), 0);
}

TEST_F(QuantizerTest, PaletteImagesHandOutTheirOwnEntries) {
    TIEBitmap indexed(4, 4, ie8p);
    for (int i = 0; i < 256; ++i) indexed.SetPaletteEntry(i, MakeRGB(uint8_t(i), uint8_t(i / 2), 0));
    std::vector<TRGB> palette(16);
    TIEQuantizer q(indexed, palette.data(), 16);
    EXPECT_FALSE(q.Grey());
    EXPECT_EQ(palette[15], MakeRGB(15, 7, 0));
    EXPECT_EQ(q.PaletteIndexOf(MakeRGB(9, 4, 0)), 9);
    // Entries past the 16 handed out are not answers.
    EXPECT_EQ(q.PaletteIndexOf(MakeRGB(200, 100, 0)), 15);
}

// RGBA32 and ieRGB48 images, and images in a temporary file, are read as the
// B, G, R they hold: the same palette and indices as the ie24RGB original.
TEST_F(QuantizerTest, EveryColourLayoutAndLocationGivesTheSamePalette) {
    auto photo = MakePhoto(60, 40);

    TIEBitmap rgba(60, 40, RGBA32), rgb48(60, 40, ieRGB48);
    for (int32_t y = 0; y < 40; ++y) {
        const auto* src = reinterpret_cast<const TRGB*>(photo->RowPointer(y));
        uint8_t* a = rgba.RowPointer(y);
        uint8_t* w = rgb48.RowPointer(y);
        for (int32_t x = 0; x < 60; ++x) {
            a[4 * x] = src[x].b, a[4 * x + 1] = src[x].g, a[4 * x + 2] = src[x].r, a[4 * x + 3] = uint8_t(x);
            // The low bytes carry noise that must not matter.
            const uint16_t v[3] = {uint16_t(src[x].r * 256 + x), uint16_t(src[x].g * 257),
                                   uint16_t(src[x].b * 256 + y)};
            for (int c = 0; c < 3; ++c) w[6 * x + 2 * c] = uint8_t(v[c]), w[6 * x + 2 * c + 1] = uint8_t(v[c] >> 8);
        }
    }
    IEGlobals().MemoryThreshold = 0;  // every bitmap made from here on lies in a temporary file
    TIEBitmap inFile;
    ASSERT_TRUE(inFile.Assign(photo.get()));
    ASSERT_EQ(inFile.Location(), TempFileLocation);

    for (TIEBitmap* source : {static_cast<TIEBitmap*>(&rgba), &rgb48, &inFile}) {
        for (int32_t method : {0, 1}) {
            IEGlobals().QuantizerMethod = method;
            std::vector<TRGB> want(64), got(64);
            TIEQuantizer a(*photo, want.data(), 64);
            TIEQuantizer b(*source, got.data(), 64);
            EXPECT_EQ(got, want) << "format " << int(source->PixelFormat()) << ", method " << method;
            EXPECT_EQ(b.PaletteIndexOf(MakeRGB(12, 200, 99)), a.PaletteIndexOf(MakeRGB(12, 200, 99)));
        }
    }
}

}  // namespace
