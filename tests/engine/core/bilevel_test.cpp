// Grey and bilevel conversion, thresholds, dithering, mean colour and the
// luminance histogram; L*a*b* and YCbCr pixels.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/iecolorutils.h"
#include "core/ieglobals.h"
#include "core/ieprogress.h"

using namespace ie;

namespace {

// The ordered-dither matrix as the conversion rules give it, [x mod 8][y mod 8].
const int kDither[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},    {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},   {63, 31, 55, 23, 61, 29, 53, 21},
};

// Both storage places: the file window has the stricter row rules.
class Bilevel : public ::testing::TestWithParam<TIEBitmapLocation> {
protected:
    void SetUp() override {
        ResetIEGlobals();
        SetCMYKProfilePath(nullptr);
        if (GetParam() == TempFileLocation) IEGlobals().MemoryThreshold = 0;
    }
    void TearDown() override { ResetIEGlobals(); }

    std::unique_ptr<TIEBitmap> Make(int w, int h, TIEBitmapPixelFormat f) {
        auto b = std::make_unique<TIEBitmap>();
        EXPECT_TRUE(b->AllocateImage(w, h, f));
        EXPECT_EQ(b->Location(), GetParam());
        return b;
    }
    static void SetRGB(TIEBitmap& b, int x, int y, TRGB c) {
        std::memcpy(b.RowPointer(y) + 3 * x, &c, 3);
    }
    static bool Bit(TIEBitmap& b, int x, int y) { return GetPixelBit(b.RowPointer(y), x); }
    std::unique_ptr<TIEBitmap> Grey24(int w, int h, uint8_t v) {
        auto b = Make(w, h, ie24RGB);
        for (int y = 0; y < h; ++y) std::memset(b->RowPointer(y), v, size_t(w) * 3);
        return b;
    }
};

}  // namespace

TEST_P(Bilevel, TwoColourReductionPutsTheDarkerColourAtZero) {
    // White first, then black text: the bits come out inverted and the colours swapped.
    auto b = Grey24(10, 4, 255);
    SetRGB(*b, 3, 1, MakeRGB(0, 0, 0));
    SetRGB(*b, 9, 3, MakeRGB(0, 0, 0));
    TRGB c0, c1;
    auto r = ReduceTwoColorsToBilevel(*b, c0, c1);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->PixelFormat(), ie1g);
    EXPECT_EQ(c0, MakeRGB(0, 0, 0));
    EXPECT_EQ(c1, MakeRGB(255, 255, 255));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 10; ++x) EXPECT_EQ(Bit(*r, x, y), !((x == 3 && y == 1) || (x == 9 && y == 3))) << x << "," << y;

    SetRGB(*b, 5, 3, MakeRGB(0, 0, 1));  // a third colour in the last row
    EXPECT_FALSE(ReduceTwoColorsToBilevel(*b, c0, c1));
    auto flat = Grey24(4, 4, 77);
    EXPECT_FALSE(ReduceTwoColorsToBilevel(*flat, c0, c1));
    auto grey = Make(4, 2, ie8g);  // any format is read as B, G, R
    std::memset(grey->RowPointer(0), 200, 4);
    std::memset(grey->RowPointer(1), 30, 4);
    ASSERT_TRUE(r = ReduceTwoColorsToBilevel(*grey, c0, c1));
    EXPECT_EQ(c0, MakeRGB(30, 30, 30));
    EXPECT_TRUE(Bit(*r, 0, 0));
    EXPECT_FALSE(Bit(*r, 0, 1));
}

TEST_P(Bilevel, DitherFollowsTheMatrixAtEveryLevel) {
    for (int level : {0, 4, 5, 100, 128, 250, 251, 255}) {
        auto b = Grey24(16, 9, uint8_t(level));
        std::vector<int> progress;
        bool abort = false;
        TIEProgressRecord rec(abort);
        rec.OnProgress = [&](TObject*, int per) { progress.push_back(per); };
        ASSERT_TRUE(DitherToBilevel(*b, &rec));
        ASSERT_EQ(b->PixelFormat(), ie1g);
        const int v = level >= 251 ? 64 : level >> 2;
        int white = 0;
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 16; ++x) {
                EXPECT_EQ(Bit(*b, x, y), kDither[x % 8][y % 8] < v) << "level " << level << " at " << x << "," << y;
                white += Bit(*b, x, y);
            }
        if (level == 128) {
            EXPECT_EQ(white * 2, 16 * 9) << "half of every 8-row band";
        }
        ASSERT_EQ(progress.size(), 9u);
        EXPECT_EQ(progress[0], 10);  // 1 × 100 / 9.5
        EXPECT_EQ(progress[8], 94);
    }
    auto g = Make(4, 4, ie8g);
    EXPECT_TRUE(DitherToBilevel(*g, nullptr));
    EXPECT_EQ(g->PixelFormat(), ie8g) << "only B, G, R pictures are dithered";
}

TEST_P(Bilevel, MaximumEntropyKeepsTwoGreyLevelsApart) {
    // A text page: dark strokes on light paper. With the best score starting at
    // 0 every pixel came out white.
    auto b = Grey24(20, 10, 220);
    for (int x = 2; x < 18; ++x) SetRGB(*b, x, 5, MakeRGB(40, 40, 40));
    ASSERT_TRUE(ThresholdToBilevel(*b, ieThresholdMaxEntropy, nullptr));
    ASSERT_EQ(b->PixelFormat(), ie1g);
    for (int x = 0; x < 20; ++x) {
        EXPECT_EQ(Bit(*b, x, 5), !(x >= 2 && x < 18)) << x;
        EXPECT_TRUE(Bit(*b, x, 4));
    }
    // One level only: nothing to split; black stays black, white stays white.
    auto black = Grey24(5, 5, 0), white = Grey24(5, 5, 255);
    ASSERT_TRUE(ThresholdToBilevel(*black, ieThresholdMaxEntropy, nullptr));
    ASSERT_TRUE(ThresholdToBilevel(*white, ieThresholdMaxEntropy, nullptr));
    EXPECT_FALSE(Bit(*black, 2, 2));
    EXPECT_TRUE(Bit(*white, 2, 2));
}

TEST_P(Bilevel, EveryFormatIsReadThenComparedWithTheThreshold) {
    // Threshold 100: each case has a pixel just below (black) and one at or
    // just above (white), by that format's reading rule.
    struct Case {
        TIEBitmapPixelFormat format;
        std::function<void(uint8_t* row)> fill;  // pixel 0 below, pixel 1 at or above
    };
    const Case cases[] = {
        {ie8g, [](uint8_t* p) { p[0] = 99, p[1] = 100; }},
        {Grey16, [](uint8_t* p) { StoreLE16(p, 0x63FF), StoreLE16(p + 2, 0x6400); }},  // high byte decides
        {ie24RGB, [](uint8_t* p) { p[0] = 0, p[1] = 140, p[2] = 0, p[3] = 0, p[4] = 141, p[5] = 0; }},  // 71 %
        {ie32f, [](uint8_t* p) { StoreLEFloat(p, 100.0f / 255 - 1e-6f), StoreLEFloat(p + 4, 100.5f / 255); }},
        {ieCMYK, [](uint8_t* p) { std::memcpy(p, "\xFF\xFF\xFF\x63\xFF\xFF\xFF\x64", 8); }},  // no ink, K stored 99/100
        {ieRGB48, [](uint8_t* p) { for (int i = 0; i < 3; ++i) StoreLE16(p + 2 * i, 0x63FF), StoreLE16(p + 6 + 2 * i, 0x6400); }},
        {RGBA32, [](uint8_t* p) { std::memcpy(p, "\x63\x63\x63\x00\x64\x64\x64\x00", 8); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.format));
        auto b = Make(2, 1, c.format);
        c.fill(b->RowPointer(0));
        auto t = Make(2, 1, ie1g);
        ASSERT_TRUE(BinarizeWithThreshold(*b, *t, 100, nullptr));
        EXPECT_FALSE(Bit(*t, 0, 0));
        EXPECT_TRUE(Bit(*t, 1, 0));
    }
    // Palette and L*a*b* pixels go through their colours.
    auto p = Make(2, 1, ie8p);
    p->SetPaletteEntry(7, MakeRGB(99, 99, 99));
    p->SetPaletteEntry(8, MakeRGB(100, 100, 100));
    p->RowPointer(0)[0] = 7, p->RowPointer(0)[1] = 8;
    auto t = Make(2, 1, ie1g);
    ASSERT_TRUE(BinarizeWithThreshold(*p, *t, 100, nullptr));
    EXPECT_FALSE(Bit(*t, 0, 0));
    EXPECT_TRUE(Bit(*t, 1, 0));
    auto lab = Make(2, 1, ieCIELab);
    std::memcpy(lab->RowPointer(0), "\x20\x00\x00\xF0\x00\x00", 6);  // dark and light grey
    ASSERT_TRUE(BinarizeWithThreshold(*lab, *t, 128, nullptr));
    EXPECT_FALSE(Bit(*t, 0, 0));
    EXPECT_TRUE(Bit(*t, 1, 0));
    // A target that does not fit is refused.
    auto wrong = Make(3, 1, ie1g);
    EXPECT_FALSE(BinarizeWithThreshold(*lab, *wrong, 128, nullptr));
}

TEST_P(Bilevel, MeanThresholdAndMeanColour) {
    auto b = Make(4, 2, ie8g);
    const uint8_t rows[2][4] = {{10, 10, 10, 10}, {200, 200, 200, 202}};
    for (int y = 0; y < 2; ++y) std::memcpy(b->RowPointer(y), rows[y], 4);
    int32_t r, g, bl;
    MeanColour(*b, r, g, bl);
    EXPECT_EQ(r, 105);  // (10 + 200) / 2; each row averaged first
    EXPECT_EQ(g, 105);
    auto t = Make(4, 2, ie1g);
    ASSERT_TRUE(BinarizeWithThreshold(*b, *t, ieThresholdMean, nullptr));
    EXPECT_FALSE(Bit(*t, 0, 0));
    EXPECT_TRUE(Bit(*t, 3, 1));

    // 16-bit values count whole here (0xFF00 is 254, not its high byte 255).
    auto w = Make(1, 1, Grey16);
    StoreLE16(w->RowPointer(0), 0xFF00);
    MeanColour(*w, r, g, bl);
    EXPECT_EQ(r, 254);
    auto bits = Make(9, 1, ie1g);
    bits->RowPointer(0)[0] = 0xFF, bits->RowPointer(0)[1] = 0x80;
    MeanColour(*bits, r, g, bl);
    EXPECT_EQ(r, 255);
    TIEBitmap empty;
    MeanColour(empty, r, g, bl);
    EXPECT_EQ(r, 128);
    EXPECT_EQ(bl, 128);
}

TEST_P(Bilevel, MeanThresholdKeepsDarkAndOneLevelPictures) {
    // A picture of one level, or a dark one whose few light pixels leave its
    // truncated mean at the darkest level: each level stays on its side.
    struct Case {
        uint8_t ground, spot;  // every pixel, and the one at (7, 3)
        bool groundWhite, spotWhite;
    } const cases[] = {
        {0, 0, false, false},      // all black: a blank page before
        {255, 255, true, true},    //
        {100, 100, false, false},  // one level below the middle
        {200, 200, true, true},    //
        {0, 255, false, true},     // a star in the night: all white before
        {255, 0, true, false},     // a dot on white
        {10, 12, false, true},     // two close dark levels
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.ground) << " with " << int(c.spot));
        auto b = Grey24(600, 4, c.ground);
        SetRGB(*b, 7, 3, MakeRGB(c.spot, c.spot, c.spot));
        // The way every writer of one bit gets its rows.
        ASSERT_TRUE(b->ConvertPixelFormat(ie1g));
        EXPECT_EQ(Bit(*b, 0, 0), c.groundWhite);
        EXPECT_EQ(Bit(*b, 599, 2), c.groundWhite);
        EXPECT_EQ(Bit(*b, 7, 3), c.spotWhite);
    }
}

TEST_P(Bilevel, HistogramCountsAndBilevelInversion) {
    auto bits = Make(12, 2, ie1g);
    std::memset(bits->RowPointer(0), 0xF0, 2);
    std::memset(bits->RowPointer(1), 0x00, 2);
    int64_t h[256];
    LuminanceHistogram(*bits, h);
    EXPECT_EQ(h[0], 24 - 8);
    EXPECT_EQ(h[1], 8);
    EXPECT_EQ(h[255], 0);
    InvertBilevel(*bits);
    EXPECT_EQ(bits->RowPointer(0)[0], 0x0F);
    EXPECT_EQ(bits->RowPointer(1)[0], 0xFF);

    auto rgb = Grey24(3, 3, 0);
    SetRGB(*rgb, 1, 1, MakeRGB(255, 0, 0));
    LuminanceHistogram(*rgb, h);
    EXPECT_EQ(h[0], 8);
    EXPECT_EQ(h[53], 1);  // 255 × 21 div 100
    auto f = Make(2, 1, ie32f);
    StoreLEFloat(f->RowPointer(0), 2.0f);
    StoreLEFloat(f->RowPointer(0) + 4, -1.0f);
    LuminanceHistogram(*f, h);
    EXPECT_EQ(h[255], 1);
    EXPECT_EQ(h[0], 1);
}

INSTANTIATE_TEST_SUITE_P(Locations, Bilevel, ::testing::Values(MemoryLocation, TempFileLocation),
                         [](const auto& info) { return info.param == MemoryLocation ? "Memory" : "TempFile"; });

TEST(OtherColourSpaces, LabAndYCbCrPixels) {
    EXPECT_EQ(RGBToCIELab(MakeRGB(255, 255, 255)), (TCIELab{255, 0, 0}));
    EXPECT_EQ(RGBToCIELab(MakeRGB(0, 0, 0)), (TCIELab{0, 0, 0}));
    EXPECT_EQ(CIELabToRGB(TCIELab{255, 0, 0}), MakeRGB(255, 255, 255));
    EXPECT_EQ(CIELabToRGB(TCIELab{0, 0, 0}), MakeRGB(0, 0, 0));
    TCIELab red = RGBToCIELab(MakeRGB(255, 0, 0));  // L* 53.2, a* 80.1, b* 67.2
    EXPECT_EQ(red.l, 135);
    EXPECT_EQ(red.a, 80);
    EXPECT_EQ(red.b, 67);
    for (int v = 0; v < 256; ++v) {
        TRGB back = CIELabToRGB(RGBToCIELab(MakeRGB(v, v, v)));
        EXPECT_LE(std::abs(back.g - v), 1) << "grey " << v;
    }
    // Whole-unit a and b move a channel near 0 by several steps of the steep
    // sRGB curve; on average the way back stays close.
    double sum = 0;
    int n = 0;
    for (int r = 0; r < 256; r += 17)
        for (int g = 0; g < 256; g += 17)
            for (int b = 0; b < 256; b += 17) {
                TRGB back = CIELabToRGB(RGBToCIELab(MakeRGB(r, g, b)));
                sum += std::abs(back.r - r) + std::abs(back.g - g) + std::abs(back.b - b);
                n += 3;
            }
    EXPECT_LT(sum / n, 1.5);
    EXPECT_EQ(YCbCrToRGB(128, 128, 128), MakeRGB(128, 128, 128));
    EXPECT_EQ(YCbCrToRGB(255, 128, 255), MakeRGB(255, 164, 255));
    EXPECT_EQ(YCbCrToRGB(0, 0, 0), MakeRGB(0, 135, 0));
}

TEST(ReadRowAsRGB, AgreesWithThePixelReaderInEveryFormat) {
    ResetIEGlobals();
    std::mt19937 rng(8);
    for (int f = 1; f < IEPixelFormatCount; ++f) {
        SCOPED_TRACE(f);
        TIEBitmap b;
        ASSERT_TRUE(b.AllocateImage(7, 3, TIEBitmapPixelFormat(f)));
        for (int y = 0; y < 3; ++y) {
            uint8_t* row = b.RowPointer(y);
            for (int i = 0; i < b.RowLength(); ++i) row[i] = uint8_t(rng());
            if (f == ie32f)
                for (int x = 0; x < 7; ++x) StoreLEFloat(row + 4 * x, float(rng() % 1000) / 800.0f);
        }
        if (f == ie8p)
            for (int i = 0; i < 256; ++i) b.SetPaletteEntry(i, MakeRGB(uint8_t(i), uint8_t(rng()), 9));
        TRGB row[7];
        for (int y = 0; y < 3; ++y) {
            ReadRowAsRGB(b, y, row);
            for (int x = 0; x < 7; ++x) EXPECT_EQ(row[x], ReadPixelAsRGB(b, x, y)) << x << "," << y;
        }
    }
}
