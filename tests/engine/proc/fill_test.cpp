// The plain routines behind fill and clipboard, and the whole-picture
// operations: the packed DIB against golden bytes and an outside reader,
// mirroring (1-bit rows of every width remainder), channel order, levels.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/iecolorutils.h"
#include "core/ieglobals.h"
#include "core/iemask.h"
#include "proc/iefill.h"
#include "proc_support.h"
#include "testsupport.h"

using namespace ie;
using namespace proctest;

namespace {

// These tests build small pictures, run one fill, clipboard, mirror, channel or levels routine on
// them, and compare the pixels or packed bytes with hand-worked values, an untouched twin picture
// or PIL's reading. For the DIB tests, ReadDibWithPil and Expected produce the same text form, so
// a plain string comparison covers size and pixels together. The fixture resets the engine globals
// before and after each test, because a test may change them, as the mirroring test does with
// MemoryThreshold.
class Fill : public ::testing::Test {
protected:
    void SetUp() override { ResetIEGlobals(); }
    void TearDown() override { ResetIEGlobals(); }
};

// The DIB behind a 14-byte file header, read back by PIL as R, G, B bytes
// (row-major, top row first) after "width height".
std::string ReadDibWithPil(const std::vector<uint8_t>& dib, const testsupport::TempDir& dir) {
    std::vector<uint8_t> file(14, 0);
    file[0] = 'B', file[1] = 'M';
    StoreLE32(&file[2], uint32_t(14 + dib.size()));
    // The offset to the pixels depends on the colour table, four bytes per entry: 1 bit gives 4 <<
    // 1 = 8 bytes, 8 bits give 4 << 8 = 1024, and 24 bits have no table. An 8-bit file therefore
    // has its pixels at 14 + 40 + 1024 = 1078.
    const uint32_t colours = LoadLE16(&dib[14]) == 24 ? 0 : 4u << LoadLE16(&dib[14]);
    StoreLE32(&file[10], 14 + 40 + colours);
    file.insert(file.end(), dib.begin(), dib.end());
    testsupport::WriteFileBytes(dir / "clip.bmp", file);
    // Converting to RGB resolves palettes and 1-bit pixels, so one text form serves every depth.
    // The print ends with a newline, which Expected has to add as well.
    const auto r = testsupport::RunTool(
        "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('RGB'); "
        "print(im.size[0], im.size[1], im.tobytes().hex())\" " +
        testsupport::Quote(dir / "clip.bmp"));
    EXPECT_EQ(r.exitCode, 0);
    return r.output;
}

// The same rectangle as R, G, B bytes, in PIL's form.
std::string Expected(TIEBitmap& b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    // The end column and row are exclusive and taken literally: a 0 is not read as the side here,
    // so callers pass corners that are already resolved and clipped.
    std::ostringstream s;
    s << (x2 - x1) << " " << (y2 - y1) << " " << std::hex;
    for (int32_t y = y1; y < y2; ++y)
        for (int32_t x = x1; x < x2; ++x) {
            const TRGB c = ReadPixelAsRGB(b, x, y);
            // std::hex stays in force on the stream, which is why the decimal sizes are written
            // before it. The cast to int keeps a byte from being printed as a character, and
            // values below 16 need the leading zero to match PIL's two digits.
            for (uint8_t v : {c.r, c.g, c.b}) s << (v < 16 ? "0" : "") << int(v);
        }
    s << "\n";
    return s.str();
}

}  // namespace

TEST_F(Fill, ThreeByTwoPictureGivesTheGoldenDib) {
    TIEBitmap b(3, 2, ie24RGB);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x)
            b.SetPixelRGB(x, y, MakeRGB(uint8_t(10 * x + 100 * y), uint8_t(1 + x), uint8_t(2 + y)));
    // The zero end corner stands for the full 3 by 2 picture. A row takes 9 bytes, padded to 12,
    // and 72 DPI is 2834.6 pixels per metre, cut to 2834.
    const std::vector<uint8_t> dib = CopyBitmaptoDIBEx(b, 0, 0, 0, 0, 300, 72);
    const std::vector<uint8_t> golden = {
        40,   0,    0,   0, 3,    0,    0, 0, 2,   0, 0, 0, 1, 0, 24, 0,  // size, width, height, planes, bits
        0,    0,    0,   0, 0,    0,    0, 0,                             // BI_RGB, image size 0
        0x23, 0x2E, 0,   0, 0x12, 0x0B, 0, 0,                             // 11811 and 2834 pixels per metre
        0,    0,    0,   0, 0,    0,    0, 0,                             // colours used, important
        3,    1,    100, 3, 2,    110,  3, 3, 120, 0, 0, 0,               // bottom row first, B, G, R, zero padding
        2,    1,    0,   2, 2,    10,   2, 3, 20,  0, 0, 0,               //
        0,    0,    0,   0,                                               // four spare bytes
    };
    EXPECT_EQ(dib, golden);
    testsupport::TempDir dir;
    EXPECT_EQ(ReadDibWithPil(dib, dir), Expected(b, 0, 0, 3, 2));
}

TEST_F(Fill, DibsOfEveryDepthAreReadBackByAnOutsideReader) {
    testsupport::TempDir dir;
    struct Case {
        TIEBitmapPixelFormat format;
        int32_t x1, y1, x2, y2;  // as given; 0 = the side
        int32_t bits;
    };
    // The first case starts at column 3, so its 1-bit pixels have to be shifted across byte
    // boundaries. CMYK and 48-bit pictures come out as 24-bit DIBs, and the last case reaches past
    // all four sides.
    const Case cases[] = {
        {ie1g, 3, 1, 16, 0, 1},     {ie1g, 0, 0, 0, 0, 1},    {ie8p, 2, 0, 9, 5, 8},           {ie8g, 1, 2, 0, 0, 8},
        {ie24RGB, 4, 3, 11, 7, 24}, {ieCMYK, 0, 0, 0, 0, 24}, {ieRGB48, -5, -5, 100, 100, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.format));
        auto b = PatternPicture(13, 7, c.format, false);
        const std::vector<uint8_t> dib = CopyBitmaptoDIBEx(*b, c.x1, c.y1, c.x2, c.y2, 96, 96);
        // Stops the test before the header reads below could run past a short or empty result.
        ASSERT_GE(dib.size(), 44u);
        EXPECT_EQ(LoadLE16(&dib[14]), c.bits);
        // Repeats the clipping the routine is expected to do: negative starts become 0, a zero end
        // means the side, and larger ends are cut. The first case, 3,1 to 16,0, becomes 3,1 to
        // 13,7, which is 10 by 6.
        const int32_t x1 = std::max(c.x1, 0), y1 = std::max(c.y1, 0);
        const int32_t x2 = c.x2 == 0 ? 13 : std::min(c.x2, 13), y2 = c.y2 == 0 ? 7 : std::min(c.y2, 7);
        EXPECT_EQ(int32_t(LoadLE32(&dib[4])), x2 - x1);
        EXPECT_EQ(int32_t(LoadLE32(&dib[8])), y2 - y1);
        // Padding bytes (and bits) past each row's pixels are zero.
        const int64_t rowLength = ((int64_t(x2 - x1) * c.bits + 31) / 32) * 4;
        const size_t rows = 40 + (c.bits == 24 ? 0 : (4u << c.bits));
        // For 10 pixels at 1 bit, a row holds 2 used bytes out of 4, so bytes 2 and 3 are checked.
        for (int32_t y = 0; y < y2 - y1; ++y)
            for (int64_t i = (int64_t(x2 - x1) * c.bits + 7) / 8; i < rowLength; ++i)
                EXPECT_EQ(dib[rows + size_t(y * rowLength + i)], 0);
        // With 10 pixels the last used byte holds 2 of them, and the mask 0xFF >> 2 = 0x3F covers
        // the six spare bits. Only the first stored row, the bottom one, is checked.
        if (c.bits == 1 && (x2 - x1) % 8) {
            EXPECT_EQ(dib[rows + size_t((x2 - x1) / 8)] & (0xFF >> ((x2 - x1) % 8)), 0);
        }
        EXPECT_EQ(ReadDibWithPil(dib, dir), Expected(*b, x1, y1, x2, y2));
    }
}

TEST_F(Fill, DibOfNothingIsNone) {
    TIEBitmap empty;
    EXPECT_TRUE(CopyBitmaptoDIBEx(empty, 0, 0, 0, 0, 96, 96).empty());
    TIEBitmap b(5, 5, ie24RGB);
    EXPECT_TRUE(CopyBitmaptoDIBEx(b, 5, 0, 0, 0, 96, 96).empty());   // starts past the last column
    EXPECT_TRUE(CopyBitmaptoDIBEx(b, 2, 2, 2, 4, 96, 96).empty());   // no width
    EXPECT_TRUE(CopyBitmaptoDIBEx(b, 0, 0, -3, 0, 96, 96).empty());  // ends before it starts
    TIEMask none;
    EXPECT_TRUE(MaskedSelectionToDIB(b, none, 0, 96, 96).empty());
}

TEST_F(Fill, MaskedSelectionPutsTheSelectedPixelsOverTheBackground) {
    auto b = PatternPicture(10, 8, ie8p, false);
    TIEMask mask;
    ASSERT_TRUE(mask.AllocateMap(10, 8, 1));
    // The two selected pixels are opposite corners of their bounding box, columns 2 to 4 and rows
    // 3 to 5, hence the 3 by 3 DIB expected below.
    mask.SetMaskValue(2, 3, 1);
    mask.SetMaskValue(4, 5, 1);
    const std::vector<uint8_t> dib = MaskedSelectionToDIB(*b, mask, 7, 96, 96);
    ASSERT_FALSE(dib.empty());
    EXPECT_EQ(LoadLE32(&dib[4]), 3u);
    EXPECT_EQ(LoadLE32(&dib[8]), 3u);
    // Palette carried over; the unselected corner holds the background index 7.
    const uint8_t* table = &dib[40];
    EXPECT_EQ(table[4 * 200 + 1], 55);  // green of entry 200 is 255 - 200
    // Pixels follow the 40-byte header and 256 palette entries of 4 bytes. Each 3-pixel row is
    // padded to 4 bytes and the bottom row comes first, so the top row is two strides further on.
    const uint8_t* bottomRow = &dib[40 + 1024];
    const uint8_t* topRow = bottomRow + 2 * 4;
    EXPECT_EQ(topRow[0], b->RowPointer(3)[2]);
    EXPECT_EQ(topRow[1], 7);
    EXPECT_EQ(bottomRow[2], b->RowPointer(5)[4]);
}

TEST_F(Fill, FillRectangleByFormat) {
    TIEBitmap bits(10, 3, ie1g);
    bits.FillAll(1);
    // The rectangle is clipped to columns 0 to 5 of rows 1 and 2. Clearing the top six bits of
    // 0xFF leaves 0x03, and row 0 must stay untouched.
    FillRectWithColor(bits, -4, 1, 6, 99, 0x0000FF, nullptr, {});  // blue only: clears
    EXPECT_EQ(bits.RowPointer(0)[0], 0xFF);
    EXPECT_EQ(bits.RowPointer(1)[0], 0x03);
    EXPECT_EQ(bits.RowPointer(2)[0], 0x03);
    FillRectWithColor(bits, 0, 0, 10, 3, 0xFF0000, nullptr, {});  // red only: sets
    // Only two of the ten pixels lie in the second byte, so the mask 0xC0 leaves its padding bits
    // out of the check.
    EXPECT_TRUE(bits.RowPointer(1)[0] == 0xFF && (bits.RowPointer(1)[1] & 0xC0) == 0xC0);

    TIEBitmap grey(4, 2, ie8g);
    std::vector<int> progress;
    FillRectWithColor(grey, 1, 0, 3, 2, 0x204060, nullptr, [&](TObject*, int p) { progress.push_back(p); });
    // The weighted grey is (672 + 4544 + 768) / 100, which integer division cuts to 59.
    EXPECT_EQ(grey.RowPointer(1)[1], (0x20 * 21 + 0x40 * 71 + 0x60 * 8) / 100);
    EXPECT_EQ(grey.RowPointer(1)[3], 0);
    // Two filled rows give two calls, and the last one reports 80, not 100.
    EXPECT_EQ(progress, (std::vector<int>{40, 80}));

    TIEBitmap colour(4, 2, ie24RGB);
    FillRectWithColor(colour, 3, 1, 4, 2, 0x102030, nullptr, {});
    EXPECT_EQ(colour.GetPixelRGB(3, 1), MakeRGB(0x10, 0x20, 0x30));
    EXPECT_EQ(colour.GetPixelRGB(2, 1), MakeRGB(0, 0, 0));

    TIEBitmap wide(3, 1, ieRGB48);
    FillRectWithColor(wide, 0, 0, 2, 1, 0x102030, nullptr, {});
    // Each 8-bit level is widened by repeating its byte, so 0x10 becomes 0x1010.
    EXPECT_EQ(wide.GetPixelRGB48(1, 0), (TRGB48{0x1010, 0x2020, 0x3030}));
    EXPECT_EQ(wide.GetPixelRGB48(2, 0), (TRGB48{0, 0, 0}));
}

TEST_F(Fill, MirroringOneBitRowsOfEveryWidthRemainder) {
    // Widths 1 to 17 cover every remainder of 8 with no full byte and with one, plus exactly two
    // full bytes and one bit beyond them.
    for (int32_t width = 1; width <= 17; ++width) {
        auto b = PatternPicture(width, 3, ie1g, false);
        auto original = PatternPicture(width, 3, ie1g, false);
        MirrorBitmap(*b, maLeftRight);
        for (int32_t y = 0; y < 3; ++y) {
            for (int32_t x = 0; x < width; ++x)
                ASSERT_EQ(GetBit(b->RowPointer(y), x), GetBit(original->RowPointer(y), width - 1 - x))
                    << "width " << width << " x " << x;
            // Reversing a row must not leave pixel bits in the unused tail of its last byte; for
            // width 10 those are the low six bits.
            if (width % 8) {
                EXPECT_EQ(b->RowPointer(y)[width / 8] & (0xFF >> (width % 8)), 0) << width;
            }
        }
    }
}

TEST_F(Fill, MirroringEveryFormatAndItsAlphaInEveryLocation) {
    for (bool inFile : {false, true}) {
        // Set before the pictures are made, so that both are created under this setting.
        IEGlobals().MemoryThreshold = inFile ? 0 : -1;
        for (TIEBitmapPixelFormat f : {ie8p, ie8g, Grey16, ie24RGB, ie32f, ieCMYK, ieRGB48, ieCIELab, RGBA32}) {
            SCOPED_TRACE(::testing::Message() << "format " << int(f) << " file " << inFile);
            auto b = PatternPicture(7, 5, f, true);
            auto original = PatternPicture(7, 5, f, true);
            const int32_t n = PixelBytes(*b);
            MirrorBitmap(*b, maLeftRight);
            // Both flips together turn the picture by 180 degrees: pixel (0, 0) must now hold what
            // was at (6, 4).
            MirrorBitmap(*b, maTopBottom);
            for (int32_t y = 0; y < 5; ++y)
                for (int32_t x = 0; x < 7; ++x) {
                    // Comparing whole pixels also catches a mirror that reverses the bytes inside
                    // a pixel.
                    ASSERT_EQ(
                        std::memcmp(b->RowPointer(y) + x * n, original->RowPointer(4 - y) + (6 - x) * n, size_t(n)), 0);
                    ASSERT_EQ(b->AlphaChannel()->RowPointer(y)[x], original->AlphaChannel()->RowPointer(4 - y)[6 - x]);
                }
        }
    }
}

TEST_F(Fill, ReorderChannelsByPattern) {
    // The pattern's letters fill blue, green and red in that order: "RGB" puts red 3 into blue and
    // blue 1 into red. A 0 clears its channel, while an unknown letter such as X, or a missing
    // one, leaves it as it was.
    struct Case {
        const char* pattern;
        TRGB want;  // from blue 1, green 2, red 3
    };
    const Case cases[] = {
        {"RGB", {3, 2, 1}}, {"00R", {0, 0, 3}}, {"bgr", {1, 2, 3}},
        {"GGG", {2, 2, 2}}, {"R", {3, 2, 3}},  // a short pattern is read no further than it goes
        {"", {1, 2, 3}},    {"X0B", {1, 0, 1}},
    };
    for (const Case& c : cases) {
        TIEBitmap b(3, 2, ie24RGB);
        for (int32_t y = 0; y < 2; ++y)
            for (int32_t x = 0; x < 3; ++x) b.SetPixelRGB(x, y, TRGB{1, 2, 3});
        ReorderChannels(b, c.pattern, nullptr, {});
        EXPECT_EQ(b.GetPixelRGB(2, 1), c.want) << c.pattern;

        TIEBitmap wide(1, 1, ieRGB48);
        // TRGB48 is initialised red first, whereas TRGB is initialised blue first.
        wide.SetPixelRGB48(0, 0, TRGB48{300, 200, 100});  // red, green, blue words
        ReorderChannels(wide, c.pattern, nullptr, {});
        const TRGB48 w = wide.GetPixelRGB48(0, 0);
        // Dividing by 100 brings the words back to 1, 2 and 3, so the same expected values serve
        // both depths.
        EXPECT_EQ((TRGB{uint8_t(w.b / 100), uint8_t(w.g / 100), uint8_t(w.r / 100)}), c.want) << c.pattern;
    }
}

TEST_F(Fill, AutoLevelsAgainstItselfKeepsTheLevels) {
    auto reference = PatternPicture(40, 30, ie24RGB, false);
    auto target = PatternPicture(40, 30, ie24RGB, false);
    AutoLevelsFromReference(*reference, *target);
    int worst = 0;
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t i = 0; i < 120; ++i)
            worst = std::max(worst, std::abs(target->RowPointer(y)[i] - reference->RowPointer(y)[i]));
    EXPECT_LE(worst, 2);

    // A dark 48-bit picture is pulled up to a bright reference.
    TIEBitmap bright(4, 4, ie24RGB), dark(4, 4, ieRGB48);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) {
            bright.SetPixelRGB(
                x, y, MakeRGB(uint8_t(200 + x * 10 + y), uint8_t(200 + x * 10 + y), uint8_t(200 + x * 10 + y)));
            // Both pictures hold the same 16 distinct steps, 180 levels apart, so each dark level
            // has an exact counterpart. Pixel (3, 3) goes from 53 * 257 = 13621 to 233 * 257 =
            // 59881.
            const uint16_t v = uint16_t((20 + x * 10 + y) * 257);
            dark.SetPixelRGB48(x, y, TRGB48{v, v, v});
        }
    // The reference comes first; the second picture is changed in place.
    AutoLevelsFromReference(bright, dark);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(dark.GetPixelRGB48(x, y).g, (200 + x * 10 + y) * 257);
}
