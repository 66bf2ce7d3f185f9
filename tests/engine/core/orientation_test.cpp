// Turning pictures upright by the EXIF orientation: every code is an exact
// permutation of the pixels in every pixel format, with the alpha channel.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "core/iebitmap.h"
#include "core/iecolorutils.h"
#include "core/ieglobals.h"
#include "core/ieorientation.h"

using namespace ie;

namespace {

// The source pixel that lands on upright (x, y), by the EXIF definition of
// each code (5 transpose, 7 transverse).
void SourceOf(int o, int w, int h, int x, int y, int& sx, int& sy) {
    // Here w and h are the stored picture's size while x and y walk the upright one, so for codes
    // 5 to 8 x stays below h and y below w. With code 6 on a 4x2 picture, upright (0, 0) gives sx
    // = 0 and sy = 2 - 1 - 0 = 1, the bottom-left stored pixel.
    switch (o) {
        case 2:
            sx = w - 1 - x, sy = y;
            break;
        case 3:
            sx = w - 1 - x, sy = h - 1 - y;
            break;
        case 4:
            sx = x, sy = h - 1 - y;
            break;
        case 5:
            sx = y, sy = x;
            break;
        case 6:
            sx = y, sy = h - 1 - x;
            break;
        case 7:
            sx = w - 1 - y, sy = h - 1 - x;
            break;
        case 8:
            sx = w - 1 - y, sy = x;
            break;
        default:
            sx = x, sy = y;
            break;
    }
}

// Returns the stored bytes undecoded, so one comparison serves every format. A 1-bit pixel shares
// its byte with its neighbours, so its bit is taken out and returned as a byte of its own.
std::vector<uint8_t> PixelBytes(TIEBitmap& b, int x, int y) {
    const int bits = b.BitsPerPixel();
    if (bits == 1) return {uint8_t(GetPixelBit(b.RowPointer(y), x))};
    const int n = bits / 8;
    const uint8_t* p = b.RowPointer(y) + size_t(x) * size_t(n);
    return std::vector<uint8_t>(p, p + n);
}

// Fills each row up to the last byte that holds a pixel: 13 pixels at 1 bit give (13 + 7) / 8 = 2
// bytes. Arbitrary bits will do even for ie32f, since the comparison is by bytes and not by value.
void FillRandom(TIEBitmap& b, std::mt19937& rng) {
    const int bytes = int((int64_t(b.Width()) * b.BitsPerPixel() + 7) / 8);
    for (int y = 0; y < b.Height(); ++y) {
        uint8_t* row = b.RowPointer(y);
        for (int i = 0; i < bytes; ++i) row[i] = uint8_t(rng());
    }
}

class Orientation : public ::testing::Test {
protected:
    // The permutation test changes MemoryThreshold, which would otherwise carry over into the
    // tests that run after it.
    void TearDown() override { ResetIEGlobals(); }
};

TEST_F(Orientation, EveryCodeIsTheExifPermutationInEveryFormat) {
    std::mt19937 rng(11);
    // Memory-held bitmaps, and file-held ones (row windows) as large pictures get.
    for (const int64_t threshold : {int64_t(-1), int64_t(1)}) {
        // Has to come before the source is built; the Location check below confirms that -1 gives
        // memory and 1 a temporary file.
        IEGlobals().MemoryThreshold = threshold;
        for (auto format : {ie1g, ie8p, ie8g, Grey16, ie24RGB, ie32f, ieCMYK, ieRGB48, ieCIELab, RGBA32}) {
            // 70 rows: more than one band of the transposing codes.
            const int w = 13, h = 70;
            // A width of 13 ends a 1-bit row in the middle of a byte, so mirroring by whole bytes
            // would not pass.
            TIEBitmap source(w, h, format);
            ASSERT_EQ(source.Width(), w);
            ASSERT_EQ(source.Location(), threshold == 1 ? TempFileLocation : MemoryLocation);
            FillRandom(source, rng);
            if (format == ie8p)
                for (int i = 0; i < 256; ++i) source.SetPaletteEntry(i, TRGB{uint8_t(i), 1, 2});
            TIEBitmap* alpha = source.EnsureAlphaChannel();
            // The alpha channel gets its own random bytes, so it has to be turned itself for the
            // comparison below to hold.
            FillRandom(*alpha, rng);
            for (int o = 1; o <= 8; ++o) {
                SCOPED_TRACE(testing::Message()
                             << "format " << int(format) << " code " << o << " threshold " << threshold);
                TIEBitmap b;
                // Each code starts from a fresh copy; turning one bitmap repeatedly would add the
                // codes up, and the source is still needed as the reference.
                ASSERT_TRUE(b.Assign(&source));
                ApplyExifOrientation(b, o);
                EXPECT_EQ(b.Location(), source.Location());
                // The transposing codes exchange the sides, 13x70 becoming 70x13. The size checks
                // are fatal because the loops below index both bitmaps by these sizes.
                const bool swap = o >= 5;
                ASSERT_EQ(b.Width(), swap ? h : w);
                ASSERT_EQ(b.Height(), swap ? w : h);
                ASSERT_EQ(b.PixelFormat(), format);
                ASSERT_TRUE(b.AlphaChannelPresent());
                if (format == ie8p) {
                    EXPECT_EQ(b.GetPaletteEntry(77), (TRGB{77, 1, 2}));
                }
                for (int y = 0; y < b.Height(); ++y) {
                    for (int x = 0; x < b.Width(); ++x) {
                        int sx, sy;
                        SourceOf(o, w, h, x, y, sx, sy);
                        ASSERT_EQ(PixelBytes(b, x, y), PixelBytes(source, sx, sy)) << x << "," << y;
                        ASSERT_EQ(b.GetAlphaValue(x, y), source.GetAlphaValue(sx, sy)) << x << "," << y;
                    }
                }
            }
        }
    }
}

TEST_F(Orientation, CodeSixTurnsTheBottomLeftPixelToTheTopLeft) {
    // Row 1 is the bottom of this 4x2 picture, so the marked pixel is at (0, 1) and must arrive at
    // (0, 0) of the 2x4 result.
    TIEBitmap b(4, 2, ie24RGB);
    reinterpret_cast<TRGB*>(b.RowPointer(1))[0] = TRGB{1, 2, 3};
    ApplyExifOrientation(b, 6);
    EXPECT_EQ(b.Width(), 2);
    EXPECT_EQ(b.Height(), 4);
    EXPECT_EQ(reinterpret_cast<TRGB*>(b.RowPointer(0))[0], (TRGB{1, 2, 3}));
}

TEST_F(Orientation, OtherCodesAndEmptyBitmapsChangeNothing) {
    TIEBitmap b(3, 2, ie8g);
    b.RowPointer(0)[0] = 9;
    // All four codes act on the same bitmap in turn. Its sides differ, so a transposition would
    // show in the width.
    for (int o : {0, 1, 9, -3}) ApplyExifOrientation(b, o);
    EXPECT_EQ(b.Width(), 3);
    EXPECT_EQ(b.RowPointer(0)[0], 9);
    TIEBitmap empty;
    ApplyExifOrientation(empty, 6);
    EXPECT_EQ(empty.Width(), 0);
}

}  // namespace
