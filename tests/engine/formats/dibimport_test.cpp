// Packed DIBs and video frames into the engine's bitmaps: DIBs built here for
// the header rules and the mended faults, an ImageMagick run-length BMP for
// the RLE path, and ImageMagick's uyvy: and yuv: frames (with ImageMagick's
// own reading of which Y, U and V each pixel takes) for the YUV layouts.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <utility>
#include <cstring>
#include <string>
#include <vector>

#include "bytebuilder.h"
#include "codeckit.h"
#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/iedib.h"
#include "core/ieguard.h"
#include "enginetest.h"
#include "formats/bmp/iedibimport.h"
#include "testsupport.h"

using namespace ie;
using namespace testsupport;

namespace {

// The 40-byte info header, the colour table or masks, and the data.
std::vector<uint8_t> Dib(int32_t w, int32_t h, uint16_t bits, uint32_t compression,
                         const std::vector<uint32_t>& tableOrMasks, const std::vector<uint8_t>& data,
                         uint32_t coloursUsed = 0) {
    ByteBuilder b;
    b.u32(40).u32(uint32_t(w)).u32(uint32_t(h)).u16(1).u16(bits).u32(compression).u32(uint32_t(data.size()));
    b.u32(0).u32(0).u32(coloursUsed).u32(0);
    for (uint32_t v : tableOrMasks) b.u32(v);
    b.raw(data);
    return b.b;
}

uint32_t FourCC(const char* s) {
    return LoadLE32(reinterpret_cast<const uint8_t*>(s));
}

TRGB Px(TIEBaseBitmap& b, int32_t x, int32_t y) {
    return reinterpret_cast<const TRGB*>(b.RowPointer(y))[x];
}

std::string Show(TRGB c) {
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

// A 16-entry table whose entry i is (r, g, b) = (16 i, 100 + i, 200 - i).
std::vector<uint32_t> Table16() {
    std::vector<uint32_t> t;
    for (uint32_t i = 0; i < 16; ++i) t.push_back((16 * i) << 16 | (100 + i) << 8 | (200 - i));
    return t;
}

TRGB Entry16(int i) {
    return TRGB{uint8_t(200 - i), uint8_t(100 + i), uint8_t(16 * i)};
}

TEST(DibImport, FourBitRowsGiveEveryPixelHighNibbleFirstInStoredRowOrder) {
    // Five pixels from three bytes a row: the low nibble of the third byte is
    // past the width.
    const std::vector<uint8_t> rows = {0x01, 0x23, 0x4F, 0, 0x56, 0x78, 0x9E, 0};
    for (int32_t h : {2, -2}) {
        SCOPED_TRACE(h);
        TIEBitmap b;
        ASSERT_EQ(PackedDIBToBitmap(Dib(5, h, 4, 0, Table16(), rows).data(), 40 + 64 + 8, b), 4);
        ASSERT_EQ(b.Width(), 5);
        ASSERT_EQ(b.Height(), 2);
        ASSERT_EQ(b.PixelFormat(), ie24RGB);
        const int32_t first = h > 0 ? 1 : 0;  // the picture row of the first stored row
        for (int32_t x = 0; x < 5; ++x) {
            EXPECT_EQ(Px(b, x, first), Entry16(x)) << x;
            EXPECT_EQ(Px(b, x, 1 - first), Entry16(5 + x)) << x;
        }
    }
}

TEST(DibImport, BitFieldPixelsTakeTheirShiftsFromEachMask) {
    struct Case {
        const char* name;
        uint16_t bits;
        uint32_t compression;
        std::vector<uint32_t> masks;  // red, green, blue
        uint32_t pixel;
        TRGB expected;
    } cases[] = {
        {"5-5-5 without masks, 0x7FFF", 16, 0, {}, 0x7FFF, {255, 255, 255}},
        {"5-5-5 without masks, red only", 16, 0, {}, 0x7C00, {0, 0, 255}},
        {"5-6-5", 16, 3, {0xF800, 0x07E0, 0x001F}, 0x07E0, {0, 255, 0}},
        {"5-6-5 white", 16, 3, {0xF800, 0x07E0, 0x001F}, 0xFFFF, {255, 255, 255}},
        {"red and blue exchanged", 16, 3, {0x001F, 0x03E0, 0x7C00}, 0x001F, {0, 0, 255}},
        {"12-bit red keeps its top 8 bits", 16, 3, {0xFFF0, 0x000C, 0x0003}, 0xABC0 | 0x8 | 0x1, {85, 170, 0xAB}},
        {"32 bits as R, G, B, A bytes", 32, 3, {0x0000FF, 0x00FF00, 0xFF0000}, 0x80332211, {0x33, 0x22, 0x11}},
        {"32 bits plain", 32, 0, {}, 0x80332211, {0x11, 0x22, 0x33}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> row(4, 0);
        if (c.bits == 16)
            StoreLE16(row.data(), uint16_t(c.pixel));
        else
            StoreLE32(row.data(), c.pixel);
        const std::vector<uint8_t> dib = Dib(1, 1, c.bits, c.compression, c.masks, row);
        TIEBitmap b;
        ASSERT_EQ(PackedDIBToBitmap(dib.data(), int64_t(dib.size()), b), c.bits);
        EXPECT_EQ(Show(Px(b, 0, 0)), Show(c.expected));
    }
}

TEST(DibImport, PlainLayoutsAndShortColourTables) {
    // 8 bits with a table of 2 entries: indices past it are black.
    {
        const std::vector<uint8_t> dib = Dib(3, 1, 8, 0, {0x102030, 0x405060}, {1, 0, 7, 0}, 2);
        TIEBitmap b;
        ASSERT_EQ(PackedDIBToBitmap(dib.data(), int64_t(dib.size()), b), 8);
        EXPECT_EQ(Px(b, 0, 0), (TRGB{0x60, 0x50, 0x40}));
        EXPECT_EQ(Px(b, 1, 0), (TRGB{0x30, 0x20, 0x10}));
        EXPECT_EQ(Px(b, 2, 0), (TRGB{0, 0, 0}));
    }
    // 1 bit: the rows as they are (bit 1 white), bottom row first.
    {
        const std::vector<uint8_t> dib = Dib(10, 2, 1, 0, {0, 0xFFFFFF}, {0xA5, 0x40, 0, 0, 0x0F, 0x80, 0, 0});
        TIEBitmap b;
        ASSERT_EQ(PackedDIBToBitmap(dib.data(), int64_t(dib.size()), b), 1);
        ASSERT_EQ(b.PixelFormat(), ie1g);
        EXPECT_EQ(b.RowPointer(1)[0], 0xA5);
        EXPECT_EQ(b.RowPointer(1)[1] & 0xC0, 0x40);
        EXPECT_EQ(b.RowPointer(0)[0], 0x0F);
    }
    // 24 bits top-down, with the pixels given apart from the header.
    {
        const std::vector<uint8_t> header = Dib(1, -2, 24, 0, {}, {});
        const uint8_t bits[8] = {1, 2, 3, 0, 4, 5, 6, 0};
        TIEBitmap b;
        ASSERT_EQ(PackedDIBToBitmap(header.data(), int64_t(header.size()), b, bits, 8), 24);
        EXPECT_EQ(Px(b, 0, 0), (TRGB{1, 2, 3}));
        EXPECT_EQ(Px(b, 0, 1), (TRGB{4, 5, 6}));
    }
}

TEST(DibImport, RunLengthCodesAreDecoded) {
    // RLE4: a run of five alternating 1 and 2, end of line, three absolute
    // pixels 3, 4, 5 (word-padded), end of picture.
    {
        const std::vector<uint8_t> dib = Dib(5, 2, 4, 2, Table16(), {5, 0x12, 0, 0, 0, 3, 0x34, 0x50, 0, 1});
        TIEBitmap b;
        ASSERT_EQ(PackedDIBToBitmap(dib.data(), int64_t(dib.size()), b), 4);
        // -1: not coded, left black.
        const int expected[2][5] = {{1, 2, 1, 2, 1}, {3, 4, 5, -1, -1}};
        for (int r = 0; r < 2; ++r)
            for (int x = 0; x < 5; ++x)
                EXPECT_EQ(Px(b, x, 1 - r), (expected[r][x] < 0 ? TRGB{0, 0, 0} : Entry16(expected[r][x]))) << r << "," << x;
    }
}

class DibImportTools : public EngineTest {};

TEST_F(DibImportTools, RunLengthDibOfImageMagickMatchesItsPicture) {
    ASSERT_EQ(RunTool("convert -size 13x7 -seed 3 plasma:fractal -colors 16 -compress RLE bmp3:" + Q("r.bmp")).exitCode, 0);
    const std::vector<uint8_t> file = ReadFileBytes(P("r.bmp"));
    ASSERT_GT(file.size(), 54u);
    ASSERT_EQ(LoadLE32(file.data() + 14 + 16), 1u) << "ImageMagick wrote no RLE8";
    const std::vector<uint8_t> dib(file.begin() + 14, file.end());
    auto theirs = DecodeWithTool(TRefDecoder::ImageMagick, P("r.bmp"));
    ASSERT_TRUE(theirs);

    TIEBitmap ours;
    ASSERT_EQ(PackedDIBToBitmap(dib.data(), int64_t(dib.size()), ours), 8);
    EXPECT_EQ(PixelDiff(ours, *theirs), "");

    TIEDibbitmap drawn;
    ASSERT_EQ(DrawPackedDIB(dib.data(), int64_t(dib.size()), drawn), 8);
    ASSERT_EQ(drawn.Width(), 13);
    ASSERT_EQ(drawn.Height(), 7);
    for (int32_t y = 0; y < 7; ++y) EXPECT_EQ(std::memcmp(drawn.RowPointer(y), ours.RowPointer(y), 13 * 3), 0) << y;
}

TEST(DibImport, BlocksThatReachPastTheirLengthAreRefusedAndLeaveTheTarget) {
    const std::vector<uint8_t> good = Dib(3, 2, 24, 0, {}, std::vector<uint8_t>(24, 7));
    auto with = [](std::vector<uint8_t> d, size_t at, uint32_t v) {
        StoreLE32(d.data() + at, v);
        return d;
    };
    const std::vector<uint8_t> yuyv = Dib(4, 2, 16, FourCC("YUY2"), {}, {});
    const uint8_t frame[16] = {};
    struct Case {
        const char* name;
        std::vector<uint8_t> dib;
        int64_t length;
        const uint8_t* bits = nullptr;
        int64_t bitsLength = 0;
    } cases[] = {
        {"header cut short", good, 39},
        {"header longer than the block", with(good, 0, 200), int64_t(good.size())},
        {"rows one byte short", good, int64_t(good.size()) - 1},
        {"height -2147483648", with(good, 8, 0x80000000u), int64_t(good.size())},
        {"width 0", with(good, 4, 0), int64_t(good.size())},
        {"colour table past the end", Dib(2, 1, 8, 0, {1, 2, 3}, {0, 1, 0, 0}, 300), 40 + 12 + 4},
        {"colour count of 2^32 - 1", Dib(2, 1, 8, 0, {}, {}, 0xFFFFFFFFu), 40},
        {"masks past the end", Dib(2, 1, 16, 3, {}, {}), 40},
        {"YUY2 frame one byte short", yuyv, int64_t(yuyv.size()), frame, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TIEBitmap b(3, 3, ie8g);
        ClearReaderError();
        EXPECT_EQ(PackedDIBToBitmap(c.dib.data(), c.length, b, c.bits, c.bitsLength), 0);
        EXPECT_EQ(b.Width(), 3);
        EXPECT_EQ(b.PixelFormat(), ie8g);
        EXPECT_EQ(LastReaderError().rfind("DIB: ", 0), 0u) << LastReaderError();
        TIEDibbitmap drawn;
        EXPECT_EQ(DrawPackedDIB(c.dib.data(), c.length, drawn, c.bits, c.bitsLength), 0);
        EXPECT_EQ(drawn.Width(), 0);
    }
    TIEBitmap b;
    EXPECT_EQ(PackedDIBToBitmap(nullptr, 100, b), 0);
}

TEST(DibImport, UnreadLayoutsLeaveTheTargetAllocatedAndGiveTheirBitCount) {
    // 24 bits under a compression of another bit count, and a YUV frame
    // without its pixels.
    for (const auto& dib : {Dib(2, 2, 24, 1, {}, {}), Dib(2, 2, 16, FourCC("UYVY"), {}, {})}) {
        TIEBitmap b;
        EXPECT_EQ(PackedDIBToBitmap(dib.data(), int64_t(dib.size()), b), LoadLE16(dib.data() + 14));
        EXPECT_EQ(b.Width(), 2);
        EXPECT_EQ(b.PixelFormat(), ie24RGB);
    }
}

TEST(DibImport, YUVToBGRLevels) {
    struct Case {
        int32_t y, u, v;
        TRGB expected;
    } cases[] = {
        {16, 128, 128, {0, 0, 0}},
        {235, 128, 128, {255, 255, 255}},  // 254.916 rounds up
        {0, 128, 128, {0, 0, 0}},          // below black is limited
        {81, 90, 240, {0, 0, 254}},        // blue and green below 0, red 254.412
    };
    for (const Case& c : cases) {
        TRGB out{1, 1, 1};
        YUVToBGR(c.y, c.u, c.v, out);
        EXPECT_EQ(Show(out), Show(c.expected)) << c.y << " " << c.u << " " << c.v;
    }
}

TEST(DibImport, PackedYuvRowsRunFromTheTopForAPositiveHeight) {
    // YUY2 4 x 2: grey pixels whose Y is 16 + 20 n for the n-th pixel stored.
    std::vector<uint8_t> frame;
    for (int n = 0; n < 8; n += 2) frame.insert(frame.end(), {uint8_t(16 + 20 * n), 128, uint8_t(36 + 20 * n), 128});
    struct Case {
        const char* fourcc;
        int32_t height;
        bool firstRowOnTop;
    } cases[] = {{"YUY2", 2, true}, {"YUY2", -2, false}, {"cyuv", 2, false}, {"cyuv", -2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fourcc) + " " + std::to_string(c.height));
        std::vector<uint8_t> bytes = frame;
        if (c.fourcc[0] == 'c')  // the same pixels as U Y V Y
            for (size_t i = 0; i < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
        const std::vector<uint8_t> header = Dib(4, c.height, 16, FourCC(c.fourcc), {}, {});
        TIEBitmap b;
        ASSERT_EQ(PackedDIBToBitmap(header.data(), 40, b, bytes.data(), int64_t(bytes.size())), 16);
        ASSERT_EQ(b.Height(), 2);
        for (int n = 0; n < 8; ++n) {
            TRGB expected;
            YUVToBGR(16 + 20 * n, 128, 128, expected);
            const int32_t row = (n / 4 == 0) == c.firstRowOnTop ? 0 : 1;
            EXPECT_EQ(Px(b, n % 4, row), expected) << n;
        }
    }
}

TEST(DibImport, GroupLayoutsShareTheirChromaSamples) {
    // One group of each layout with every byte different; the Y, U and V of
    // each pixel of the group as the layout table gives them.
    struct Case {
        const char* fourcc;
        int32_t width;
        std::vector<uint8_t> group;
        std::vector<std::array<int, 3>> yuv;
    } cases[] = {
        {"IYU1", 4, {10, 20, 30, 40, 50, 60}, {{20, 10, 40}, {30, 10, 40}, {50, 10, 40}, {60, 10, 40}}},
        {"IYU2", 2, {10, 20, 30, 40, 50, 60}, {{20, 10, 30}, {50, 40, 60}}},
        {"YVYU", 2, {10, 20, 30, 40}, {{10, 40, 20}, {30, 40, 20}}},
        {"Y211", 4, {10, 20, 30, 40}, {{10, 20, 40}, {10, 20, 40}, {30, 20, 40}, {30, 20, 40}}},
        {"Y41P",
         8,
         {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120},
         // pixels 0 to 3 take U0 and V0, pixels 4 to 7 U4 and V4
         {{20, 10, 30}, {40, 10, 30}, {60, 10, 30}, {80, 10, 30},
          {90, 50, 70}, {100, 50, 70}, {110, 50, 70}, {120, 50, 70}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fourcc);
        // Y41P is stored bottom row first for a positive height: one row either way.
        const std::vector<uint8_t> header = Dib(c.width, 1, 16, FourCC(c.fourcc), {}, {});
        TIEBitmap b;
        ASSERT_EQ(PackedDIBToBitmap(header.data(), 40, b, c.group.data(), int64_t(c.group.size())), 16);
        for (int32_t x = 0; x < c.width; ++x) {
            TRGB expected;
            YUVToBGR(c.yuv[size_t(x)][0], c.yuv[size_t(x)][1], c.yuv[size_t(x)][2], expected);
            EXPECT_EQ(Show(Px(b, x, 0)), Show(expected)) << x;
        }
    }
    // CLJR: 5-bit Y of pixel i at bits 12 + 5i, 6-bit U at 6 and V at 0,
    // each brought to 8 bits (Y by repeating its bits, so that 31 is 255).
    {
        const uint32_t word = 31u << 27 | 0u << 22 | 16u << 17 | 2u << 12 | 32u << 6 | 33u;
        uint8_t bits[4];
        StoreLE32(bits, word);
        const std::vector<uint8_t> header = Dib(4, 1, 8, FourCC("CLJR"), {}, {});
        TIEBitmap b;
        ASSERT_EQ(PackedDIBToBitmap(header.data(), 40, b, bits, 4), 8);
        const int ys[4] = {16, 132, 0, 255};
        for (int32_t x = 0; x < 4; ++x) {
            TRGB expected;
            YUVToBGR(ys[x], 128, 132, expected);
            EXPECT_EQ(Show(Px(b, x, 0)), Show(expected)) << x;
        }
    }
}

// ImageMagick writes the frame; its reading of the same frame, relabelled as
// plain samples, gives the Y, Cb and Cr of every pixel.
TEST_F(DibImportTools, PackedFramesOfImageMagickMatchItsSamples) {
    const int32_t w = 8, h = 3;
    const std::string size = "-size " + std::to_string(w) + "x" + std::to_string(h);
    ASSERT_EQ(RunTool("convert " + size + " -seed 5 plasma:fractal -depth 8 uyvy:" + Q("f.uyvy")).exitCode, 0);
    ASSERT_EQ(RunTool("convert " + size + " -depth 8 uyvy:" + Q("f.uyvy") + " -set colorspace sRGB -depth 8 rgb:" +
                      Q("f.samples")).exitCode, 0);
    const std::vector<uint8_t> uyvy = ReadFileBytes(P("f.uyvy"));
    const std::vector<uint8_t> samples = ReadFileBytes(P("f.samples"));
    ASSERT_EQ(uyvy.size(), size_t(w * h * 2));
    ASSERT_EQ(samples.size(), size_t(w * h * 3));

    // The same frame in the other byte orders, by the layout table.
    auto reorder = [&](const int (&from)[4]) {
        std::vector<uint8_t> out(uyvy.size());
        for (size_t g = 0; g < uyvy.size(); g += 4)
            for (int k = 0; k < 4; ++k) out[g + size_t(k)] = uyvy[g + size_t(from[k])];
        return out;
    };
    std::vector<uint8_t> iyu2;
    for (size_t i = 0; i < samples.size(); i += 3) iyu2.insert(iyu2.end(), {samples[i + 1], samples[i], samples[i + 2]});
    struct Case {
        const char* fourcc;
        int32_t height;
        std::vector<uint8_t> frame;
    } cases[] = {
        {"UYVY", h, uyvy},
        {"UYNV", h, uyvy},
        {"cyuv", -h, uyvy},
        {"YUY2", h, reorder({1, 0, 3, 2})},
        {"YUNV", h, reorder({1, 0, 3, 2})},
        {"YVYU", h, reorder({1, 2, 3, 0})},
        {"IYU2", h, iyu2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fourcc);
        const std::vector<uint8_t> header = Dib(w, c.height, 16, FourCC(c.fourcc), {}, {});
        TIEBitmap b;
        ASSERT_EQ(PackedDIBToBitmap(header.data(), 40, b, c.frame.data(), int64_t(c.frame.size())), 16);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t* s = samples.data() + 3 * (y * w + x);
                TRGB expected;
                YUVToBGR(s[0], s[1], s[2], expected);
                ASSERT_EQ(Show(Px(b, x, y)), Show(expected)) << x << "," << y;
            }
    }
}

// Planar frames: ImageMagick's yuv: at 4:2:0 of a flat 2 x 2 picture, whose
// one chroma sample is the picture's own (for larger pictures its chroma
// planes are filtered across blocks, so they are no oracle of the layout);
// the picture's samples from ImageMagick's YCbCr conversion.
TEST_F(DibImportTools, PlanarFrameOfImageMagickMatchesItsSamples) {
    ASSERT_EQ(RunTool("convert -size 1x1 -seed 9 plasma:fractal -scale 200% " + Q("p.ppm")).exitCode, 0);
    // This convert ends a yuv: write with status 1 though it writes the whole
    // frame: the frame's size is checked instead.
    RunTool("convert " + Q("p.ppm") + " -sampling-factor 4:2:0 -depth 8 yuv:" + Q("p.yuv"));
    ASSERT_EQ(RunTool("convert " + Q("p.ppm") + " -colorspace YCbCr -set colorspace sRGB -depth 8 rgb:" +
                      Q("p.samples")).exitCode, 0);
    const std::vector<uint8_t> i420 = ReadFileBytes(P("p.yuv"));
    const std::vector<uint8_t> samples = ReadFileBytes(P("p.samples"));
    ASSERT_EQ(i420.size(), 6u);
    ASSERT_EQ(samples.size(), 12u);
    const std::vector<uint8_t> yv12 = {i420[0], i420[1], i420[2], i420[3], i420[5], i420[4]};
    for (const auto& [fourcc, frame] : {std::pair{"I420", i420}, std::pair{"IYUV", i420}, std::pair{"YV12", yv12}}) {
        SCOPED_TRACE(fourcc);
        const std::vector<uint8_t> header = Dib(2, 2, 12, FourCC(fourcc), {}, {});
        TIEBitmap b;
        ASSERT_EQ(PackedDIBToBitmap(header.data(), 40, b, frame.data(), int64_t(frame.size())), 12);
        for (int32_t y = 0; y < 2; ++y)
            for (int32_t x = 0; x < 2; ++x) {
                const uint8_t* s = samples.data() + 3 * (y * 2 + x);
                TRGB expected;
                YUVToBGR(s[0], s[1], s[2], expected);
                // Its chroma planes are filtered down from the picture, which
                // may round a sample by one.
                const TRGB got = Px(b, x, y);
                EXPECT_NEAR(got.r, expected.r, 3) << x << "," << y;
                EXPECT_NEAR(got.g, expected.g, 3) << x << "," << y;
                EXPECT_NEAR(got.b, expected.b, 3) << x << "," << y;
            }
    }
}

TEST(DibImport, PlanarChromaSamplesAreSharedByTheirBlocks) {
    // Y all 100; every chroma sample different. Odd sizes give the last
    // column and row chroma samples of their own.
    struct Case {
        const char* fourcc;
        int32_t w, h, sub;
        bool vFirst;
    } cases[] = {{"I420", 5, 3, 2, false}, {"YV12", 5, 3, 2, true}, {"YVU9", 5, 5, 4, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fourcc);
        const int32_t cw = (c.w + c.sub - 1) / c.sub, ch = (c.h + c.sub - 1) / c.sub;
        std::vector<uint8_t> frame(size_t(c.w * c.h), 100);
        const size_t uAt = frame.size() + (c.vFirst ? size_t(cw * ch) : 0);
        const size_t vAt = frame.size() + (c.vFirst ? 0 : size_t(cw * ch));
        frame.resize(frame.size() + 2 * size_t(cw * ch));
        for (int32_t i = 0; i < cw * ch; ++i) frame[uAt + size_t(i)] = uint8_t(150 + i), frame[vAt + size_t(i)] = uint8_t(60 + i);
        const std::vector<uint8_t> header = Dib(c.w, c.h, 12, FourCC(c.fourcc), {}, {});
        TIEBitmap b;
        ASSERT_EQ(PackedDIBToBitmap(header.data(), 40, b, frame.data(), int64_t(frame.size())), 12);
        for (int32_t y = 0; y < c.h; ++y)
            for (int32_t x = 0; x < c.w; ++x) {
                const int32_t i = y / c.sub * cw + x / c.sub;
                TRGB expected;
                YUVToBGR(100, 150 + i, 60 + i, expected);
                EXPECT_EQ(Show(Px(b, x, y)), Show(expected)) << x << "," << y;
            }
    }
}

}  // namespace
