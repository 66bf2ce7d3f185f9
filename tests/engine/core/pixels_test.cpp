// Pixel access, fills, rectangle copies and canvas changes: every result is
// checked pixel by pixel against what the operation promises, in memory and in
// temporary-file storage.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bitmap_pattern.h"
#include "core/iebitmap.h"
#include "core/iecolorutils.h"
#include "core/ieglobals.h"
#include "core/iemask.h"
#include "testsupport.h"

using namespace ie;
using namespace bitmaptest;

namespace {

class PixelsTest : public ::testing::Test {
protected:
    // The folder is set after the reset, so that the reset cannot undo it.
    void SetUp() override {
        ResetIEGlobals();
        IEGlobals().TempFolder = temp.path().string();
    }
    // Runs when the test body has ended and its bitmaps are destroyed, so each file they held must
    // be gone by now. The temp member is still alive here, so the folder can be counted.
    void TearDown() override {
        ResetIEGlobals();
        EXPECT_EQ(FilesIn(temp.path()), 0u) << "a temporary file was left behind";
    }
    // Bitmaps constructed after this keep to the location (the threshold is
    // fixed at construction).
    void UseLocation(TIEBitmapLocation loc) { IEGlobals().MemoryThreshold = loc == TempFileLocation ? 0 : -1; }
    testsupport::TempDir temp;
};

const TIEBitmapPixelFormat kAllFormats[] = {ie1g,  ie8p,   ie8g,    Grey16,   ie24RGB,
                                            ie32f, ieCMYK, ieRGB48, ieCIELab, RGBA32};

// The bytes a fill with the colour value 0x204080 (R 0x80, G 0x40, B 0x20) stores.
std::vector<uint8_t> FillBytes(TIEBitmapPixelFormat f) {
    // The colour value carries red in its lowest byte and blue in its third, whereas MakeRGB takes
    // red first.
    const TRGB c = MakeRGB(0x80, 0x40, 0x20);
    switch (f) {
        case ie1g:
            // The bit is set although the lowest bit of 0x204080 is 0, so a fill that just took
            // the low bit would fail.
            return {1};
        case ie8p:
        case ie8g:
            // Index and grey formats take the low byte of the value, with no conversion to a grey
            // level.
            return {0x80};
        case Grey16:
            // The low word 0x4080, low byte first.
            return {0x80, 0x40};
        case ie24RGB:
            return {0x20, 0x40, 0x80};
        case RGBA32:
            return {0x20, 0x40, 0x80, 0};  // a new pixel's fourth byte stays 0
        case ieRGB48:
            // Each channel byte is doubled to span 16 bits, 0x80 becoming 0x8080, and red comes
            // first here, unlike in ie24RGB.
            return {0x80, 0x80, 0x40, 0x40, 0x20, 0x20};
        case ie32f: {
            // The number itself is stored, not a brightness: 0x204080 is 2113664, which a float
            // holds exactly.
            const float v = float(0x204080);
            std::vector<uint8_t> b(4);
            std::memcpy(b.data(), &v, 4);
            return b;
        }
        case ieCMYK: {
            // The expected values come from the library's own conversion, so this checks that a
            // fill stores its result in this byte order, not that the conversion is right. The
            // same goes for ieCIELab.
            const TCMYK k = RGBToCMYKPixel(c);
            return {k.c, k.m, k.y, k.k};
        }
        case ieCIELab: {
            const TCIELab lab = RGBToCIELab(c);
            return {lab.l, uint8_t(lab.a), uint8_t(lab.b)};
        }
        default:
            return {};
    }
}

TEST_F(PixelsTest, ResizeCanvasKeepsAndPlacesThePicture) {
    const TIEBitmapLocation locations[] = {MemoryLocation, TempFileLocation};
    const int32_t sizes[][2] = {{13, 9}, {6, 4}, {13, 4}, {6, 9}};  // grow, shrink, mixed
    for (TIEBitmapLocation loc : locations)
        for (TIEBitmapPixelFormat f : kAllFormats)
            for (auto& size : sizes)
                for (int32_t align = 0; align < 3; ++align) {
                    SCOPED_TRACE(::testing::Message() << "location " << int(loc) << " format " << int(f) << " to "
                                                      << size[0] << "x" << size[1] << " alignment " << align);
                    UseLocation(loc);
                    TIEBitmap b, old;
                    ASSERT_TRUE(b.AllocateImage(9, 7, f));
                    WritePattern(b, 3);
                    WritePattern(*b.EnsureAlphaChannel(), 4);
                    if (f == ie8p) b.SetPaletteEntry(5, MakeRGB(1, 2, 3));
                    // ResizeCanvas changes b in place, so the reference for pixels and alpha has
                    // to be taken first.
                    ASSERT_TRUE(old.Assign(&b));

                    const int32_t nw = size[0], nh = size[1];
                    // The vertical alignment runs against the horizontal one: 0 is left and
                    // bottom, 1 centred both ways, 2 right and top. A mix-up of the two axes would
                    // therefore show.
                    ASSERT_TRUE(b.ResizeCanvas(nw, nh, double(0x204080), 77, align, 2 - align));
                    ASSERT_EQ(b.Width(), nw);
                    ASSERT_EQ(b.Height(), nh);
                    ASSERT_EQ(b.PixelFormat(), f);
                    ASSERT_EQ(b.Location(), loc);
                    ASSERT_TRUE(b.AlphaChannelPresent());
                    if (f == ie8p) {
                        EXPECT_EQ(b.GetPaletteEntry(5), MakeRGB(1, 2, 3));
                    }

                    // Offset of the old picture on the new canvas: (new − old) div 2
                    // centred, new − old at the right or bottom (negative when shrinking).
                    auto offset = [](int32_t o, int32_t n, int32_t a) {
                        // Integer division rounds towards zero, which decides the odd cases: from
                        // 9 to 6 columns, -3 / 2 is -1, so one column is lost on the left and two
                        // on the right. From 9 to 13, the offset is 2.
                        const int32_t d = n - o;
                        return a == 1 ? d / 2 : a == 2 ? d : 0;
                    };
                    const int32_t ox = offset(9, nw, align), oy = offset(7, nh, 2 - align);
                    const auto fill = FillBytes(f);
                    for (int32_t y = 0; y < nh; ++y)
                        for (int32_t x = 0; x < nw; ++x) {
                            // Works backwards from the new canvas: a position that falls inside
                            // the old 9x7 picture must hold that pixel and its alpha, any other
                            // the fill colour and alpha 77.
                            const int32_t sx = x - ox, sy = y - oy;
                            const bool kept = sx >= 0 && sy >= 0 && sx < 9 && sy < 7;
                            ASSERT_EQ(PixelBytes(b, x, y), kept ? PixelBytes(old, sx, sy) : fill)
                                << "pixel " << x << "," << y;
                            ASSERT_EQ(b.AlphaChannel()->GetPixel8(x, y),
                                      kept ? old.AlphaChannel()->GetPixel8(sx, sy) : 77)
                                << "alpha " << x << "," << y;
                        }
                }
}

TEST_F(PixelsTest, ResizeCanvasCentredColumns) {
    TIEBitmap b(10, 1, ie8g);
    for (int32_t x = 0; x < 10; ++x) b.SetPixel8(x, 0, uint8_t(x));
    // From 10 to 5 the offset is -5 / 2 = -2, so new column 0 shows old column 2.
    ASSERT_TRUE(b.ResizeCanvas(5, 1, 0, 255, 1, 0));
    for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(b.GetPixel8(x, 0), x + 2) << "old columns 2..6 kept";
    // Growing back gives 5 / 2 = 2, so two filled columns stand on the left and three on the
    // right.
    ASSERT_TRUE(b.ResizeCanvas(10, 1, 99, 255, 1, 0));
    const uint8_t want[10] = {99, 99, 2, 3, 4, 5, 6, 99, 99, 99};
    for (int32_t x = 0; x < 10; ++x) EXPECT_EQ(b.GetPixel8(x, 0), want[x]);
    // A zero width is refused, and the bitmap keeps its size.
    EXPECT_FALSE(b.ResizeCanvas(0, 1, 0, 255, 0, 0));
    EXPECT_EQ(b.Width(), 10);
}

TEST_F(PixelsTest, ResizeCanvasFailureLeavesThePicture) {
    TIEBitmap b(20, 20, ie24RGB);
    WritePattern(b);
    // With both fallbacks off and the hook answering true for every size, no kind of storage is
    // left to succeed. This comes after the bitmap is built, which needs its own allocation.
    IEGlobals().FileFallbackAllowed = false;
    IEGlobals().RowBlocksAllowed = false;
    IEGlobals().AllocationFailureHook = [](int64_t) { return true; };
    EXPECT_FALSE(b.ResizeCanvas(40, 40, 0, 255, 1, 1));
    EXPECT_FALSE(b.SetWidth(30));
    // The hook is removed before the check, so that anything needing memory from here on can have
    // it.
    IEGlobals().AllocationFailureHook = nullptr;
    EXPECT_TRUE(HasPattern(b, 20, 20));
}

// One rectangle copy against a per-pixel reference: every pixel lands at its
// translated place when both ends lie inside the bitmaps, and nowhere else.
void CheckCopy(TIEBitmap& src, TIEBitmap& dst, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t dx, int32_t dy) {
    TIEBitmap srcBefore, dstBefore;
    // Both are saved because src and dst may be the same bitmap, where the copy overwrites pixels
    // it also reads. A failed ASSERT leaves only this helper; the calling test carries on with its
    // next case.
    ASSERT_TRUE(srcBefore.Assign(&src));
    ASSERT_TRUE(dstBefore.Assign(&dst));
    src.CopyRectangleTo(dst, sx, sy, w, h, dx, dy);
    // The one pair of different formats that does copy.
    const bool toRGB = src.PixelFormat() == ie1g && dst.PixelFormat() == ie24RGB;
    // Any other pair of different formats copies nothing: the copy never converts.
    const bool moves = toRGB || src.PixelFormat() == dst.PixelFormat();
    for (int32_t y = 0; y < dst.Height(); ++y)
        for (int32_t x = 0; x < dst.Width(); ++x) {
            // Takes a destination pixel back to its source. For the rectangle -3,-2 8x6 to 2,1,
            // destination (5, 3) has i = 3 and j = 2, hence source (0, 0). Clipping on the source
            // side must thus move the destination start too, not just shorten the copy.
            const int32_t i = x - dx, j = y - dy, px = sx + i, py = sy + j;
            const bool copied = moves && i >= 0 && j >= 0 && i < w && j < h && px >= 0 && py >= 0 && px < src.Width() &&
                                py < src.Height();
            auto want = PixelBytes(dstBefore, x, y);
            if (copied) {
                want = PixelBytes(srcBefore, px, py);
                // One source bit becomes three equal bytes, white for 1 and black for 0.
                if (toRGB) want.assign(3, want[0] ? 255 : 0);
            }
            ASSERT_EQ(PixelBytes(dst, x, y), want) << "pixel " << x << "," << y;
        }
}

TEST_F(PixelsTest, CopyRectangleToClipsBothSides) {
    struct Rect {
        int32_t sx, sy, w, h, dx, dy;
    };
    // Between them the rectangles overhang the edges of source and destination, have zero or
    // negative width, or miss the source altogether. The one at source column 9 asks for columns 9
    // to 11 of an 11-column source, so two columns land; the last one has just column 13 of the 14
    // left to write.
    const Rect rects[] = {
        {1, 2, 5, 4, 3, 1},   {-3, -2, 8, 6, 2, 1}, {2, 1, 9, 9, -4, -3}, {4, 3, 30, 30, 5, 6},
        {0, 0, 40, 40, 0, 0}, {9, 2, 3, 3, 0, 0},   {2, 2, 3, 3, 11, 0},  {1, 1, 0, 3, 1, 1},
        {1, 1, -2, 3, 1, 1},  {-20, 0, 5, 5, 0, 0}, {3, 5, 7, 1, 13, 4},
    };
    struct Pair {
        TIEBitmapPixelFormat from, to;
    };
    // The last pair, ie8g to ie24RGB, must leave the destination untouched.
    const Pair pairs[] = {{ie1g, ie1g},     {ie1g, ie24RGB},    {ie8g, ie8g},   {ie24RGB, ie24RGB},
                          {RGBA32, RGBA32}, {ieRGB48, ieRGB48}, {ie8g, ie24RGB}};
    for (TIEBitmapLocation loc : {MemoryLocation, TempFileLocation})
        for (const Pair& p : pairs)
            for (const Rect& r : rects) {
                SCOPED_TRACE(::testing::Message()
                             << "location " << int(loc) << " formats " << int(p.from) << "->" << int(p.to) << " rect "
                             << r.sx << "," << r.sy << " " << r.w << "x" << r.h << " to " << r.dx << "," << r.dy);
                UseLocation(loc);
                TIEBitmap src(11, 7, p.from), dst(14, 9, p.to);
                WritePattern(src, 1);
                WritePattern(dst, 2);
                CheckCopy(src, dst, r.sx, r.sy, r.w, r.h, r.dx, r.dy);
                // A self-copy needs equal formats, so the mixed pairs stop here.
                if (p.from != p.to) continue;
                // Within one bitmap, overlapping in every direction.
                TIEBitmap self(11, 7, p.from);
                WritePattern(self, 5);
                // Overlap makes the order of copying matter: the first rectangle moves right by 2
                // and up by 1, where going left to right within a row would read pixels already
                // overwritten.
                CheckCopy(self, self, r.sx, r.sy, r.w, r.h, r.dx, r.dy);
            }
}

TEST_F(PixelsTest, MoveRectFillsTheVacatedArea) {
    for (TIEBitmapLocation loc : {MemoryLocation, TempFileLocation}) {
        UseLocation(loc);
        TIEBitmap b(8, 6, ie24RGB), old;
        WritePattern(b);
        ASSERT_TRUE(old.Assign(&b));
        // The 4x3 area at (1, 1) moves to (3, 2), so the two places overlap in columns 3 and 4 of
        // rows 2 and 3.
        ASSERT_TRUE(b.MoveRect(1, 1, 4, 3, 3, 2, true, double(0x204080)));
        for (int32_t y = 0; y < 6; ++y)
            for (int32_t x = 0; x < 8; ++x) {
                auto want = PixelBytes(old, x, y);
                // The order of these two tests matters: in the overlap the moved picture wins over
                // the fill, so (3, 2) must hold old (1, 1).
                if (x >= 1 && x <= 4 && y >= 1 && y <= 3) want = FillBytes(ie24RGB);
                if (x >= 3 && x <= 6 && y >= 2 && y <= 4) want = PixelBytes(old, x - 2, y - 1);
                ASSERT_EQ(PixelBytes(b, x, y), want) << "pixel " << x << "," << y;
            }
    }
}

TEST_F(PixelsTest, Fills) {
    // ie32f: FillAll keeps the real value, FillRectangle truncates.
    TIEBitmap f(3, 2, ie32f);
    f.FillAll(1.0);
    EXPECT_TRUE(f.Full());
    f.FillAll(0.5);
    EXPECT_EQ(f.GetPixelFloat(2, 1), 0.5f);
    EXPECT_FALSE(f.Full());
    // Both corners are included, so 0, 0, 0, 0 is one pixel; 0.5 is cut to 0 there while its
    // neighbour keeps 0.5.
    f.FillRectangle(0, 0, 0, 0, 0.5);
    EXPECT_EQ(f.GetPixelFloat(0, 0), 0.0f);
    EXPECT_EQ(f.GetPixelFloat(1, 0), 0.5f);

    // ie8g stores the low byte; Full only for exactly 255.
    TIEBitmap g(5, 3, ie8g);
    // 300 - 256 = 44.
    g.FillAll(300);
    EXPECT_EQ(g.GetPixel8(4, 2), 44);
    EXPECT_FALSE(g.Full());
    // A rectangle given right to left or bottom to top is empty.
    g.FillRectangle(3, 0, 1, 2, 7);
    g.FillRectangle(0, 2, 4, 0, 7);
    EXPECT_FALSE(g.AllBytesZero());
    // Row 1 lies between the swapped corners of both rectangles, so painting either one would
    // leave a 7 here.
    for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(g.GetPixel8(x, 1), 44);
    // Clipped at every edge.
    g.FillRectangle(-5, -5, 1, 0, 9);
    g.FillRectangle(4, 2, 100, 100, 8);
    EXPECT_EQ(g.GetPixel8(0, 0), 9);
    EXPECT_EQ(g.GetPixel8(1, 0), 9);
    EXPECT_EQ(g.GetPixel8(2, 0), 44);
    EXPECT_EQ(g.GetPixel8(4, 2), 8);

    // RGBA32 white: B, G, R in every row, the fourth byte kept, Full set.
    for (TIEBitmapLocation loc : {MemoryLocation, TempFileLocation}) {
        UseLocation(loc);
        TIEBitmap a(3, 4, RGBA32);
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 3; ++x) a.SetPixel32(x, y, 0x11000000u * uint32_t(x + y + 1));
        a.FillAll(double(0xFFFFFF));
        EXPECT_TRUE(a.Full());
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 3; ++x)
                EXPECT_EQ(a.GetPixel32(x, y), 0x00FFFFFFu | 0x11000000u * uint32_t(x + y + 1)) << x << "," << y;
    }

    // A system colour (the button face) resolves through the colour table.
    TIEBitmap rgb(2, 2, ie24RGB);
    // The cast to int32_t makes the value negative (-16777201) before it becomes a double; without
    // it a large positive number would be passed.
    rgb.FillAll(double(int32_t(0xFF00000F)));
    EXPECT_EQ(rgb.GetPixelRGB(1, 1), MakeRGB(240, 240, 240));
    rgb.FillRectangle(0, 0, 0, 0, double(0x0000FF));
    EXPECT_EQ(rgb.GetPixelRGB(0, 0), MakeRGB(255, 0, 0));

    // ie1g: FillAll sets whole bytes, FillRectangle single bits.
    TIEBitmap bw(10, 2, ie1g);
    bw.FillAll(1);
    EXPECT_TRUE(bw.Full());
    // Clears pixels 2 to 8 of row 1, the highest bit being the leftmost pixel. Byte 0 keeps its
    // top two bits, 0xC0; byte 1 loses just its top bit, 0x7F, with the padding bits behind pixel
    // 9 still set by FillAll.
    bw.FillRectangle(2, 1, 8, 1, 0);
    EXPECT_EQ(bw.RowPointer(1)[0], 0xC0);
    EXPECT_EQ(bw.RowPointer(1)[1], 0x7F);
    EXPECT_EQ(bw.RowPointer(0)[1], 0xFF);
}

TEST_F(PixelsTest, SettersKeepFullHonest) {
    TIEBitmap b(2, 2, Grey16);
    // Full is a stored flag: it is set by hand here over pixels that are still zero, and the
    // setter judges only the value being written. The maximum leaves the flag alone, and one step
    // less clears it.
    b.SetFull(true);
    b.SetPixel16(0, 0, 65535);
    EXPECT_TRUE(b.Full());
    b.SetPixel16(0, 0, 65534);
    EXPECT_FALSE(b.Full());
    EXPECT_EQ(b.RowPointer(0)[0], 0xFE) << "little-endian words";

    TIEBitmap f(2, 2, ie32f);
    f.SetFull(true);
    // A float above 1.0 still counts as full.
    f.SetPixelFloat(1, 1, 1.5f);
    EXPECT_TRUE(f.Full());
    f.SetPixelFloat(1, 1, 0.99f);
    EXPECT_FALSE(f.Full());

    TIEBitmap w(2, 2, ieRGB48);
    w.SetFull(true);
    w.SetPixelRGB48(0, 1, TRGB48{65535, 65535, 65535});
    EXPECT_TRUE(w.Full());
    // One channel below the maximum is enough to clear the flag.
    w.SetPixelRGB48(0, 1, TRGB48{65535, 65535, 1});
    EXPECT_FALSE(w.Full());
    EXPECT_EQ(w.GetPixelRGB48(0, 1), (TRGB48{65535, 65535, 1}));

    TIEBitmap c(2, 2, ie24RGB);
    c.SetFull(true);
    // Unlike the setters above, this one leaves the flag as it was, even for a dark colour.
    c.SetPixelRGB(1, 0, MakeRGB(1, 2, 3));
    EXPECT_TRUE(c.Full());
    EXPECT_EQ(c.PixelRGBPointer(1, 0)->r, 1);
}

TEST_F(PixelsTest, ReadPixelAsRGB) {
    struct Case {
        TIEBitmapPixelFormat f;
        std::vector<uint8_t> bytes;
        TRGB want;
    };
    // 0.5 × 255 = 127.5 is cut to 127, and 1.5 is limited to 255.
    const float half = 0.5f, over = 1.5f;
    std::vector<uint8_t> halfBytes(4), overBytes(4);
    std::memcpy(halfBytes.data(), &half, 4);
    std::memcpy(overBytes.data(), &over, 4);
    // The bytes fill a row of two pixels and the second one is read, so a wrong pixel size would
    // pick up other bytes. The 16-bit formats keep the high byte: 0x1234 gives 0x12.
    const Case cases[] = {
        {ie1g, {0x40}, MakeRGB(255, 255, 255)},  // pixel 1 of the byte
        {ie8g, {0, 77}, MakeRGB(77, 77, 77)},
        {Grey16, {0, 0, 0x34, 0x12}, MakeRGB(0x12, 0x12, 0x12)},
        {ie24RGB, {0, 0, 0, 1, 2, 3}, MakeRGB(3, 2, 1)},
        {RGBA32, {0, 0, 0, 0, 1, 2, 3, 4}, MakeRGB(3, 2, 1)},
        {ieRGB48, {0, 0, 0, 0, 0, 0, 0x11, 0xAA, 0x22, 0xBB, 0x33, 0xCC}, MakeRGB(0xAA, 0xBB, 0xCC)},
        {ie32f, {0, 0, 0, 0, halfBytes[0], halfBytes[1], halfBytes[2], halfBytes[3]}, MakeRGB(127, 127, 127)},
        {ie32f, {0, 0, 0, 0, overBytes[0], overBytes[1], overBytes[2], overBytes[3]}, MakeRGB(255, 255, 255)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.f));
        TIEBitmap b(2, 1, c.f);
        std::memcpy(b.RowPointer(0), c.bytes.data(), c.bytes.size());
        EXPECT_EQ(ReadPixelAsRGB(b, 1, 0), c.want);
    }
    TIEBitmap p(2, 1, ie8p);
    p.SetPaletteEntry(9, MakeRGB(10, 20, 30));
    p.RowPointer(0)[1] = 9;
    EXPECT_EQ(ReadPixelAsRGB(p, 1, 0), MakeRGB(10, 20, 30));
    // A bitmap without pixels reads as black rather than touching a row.
    TIEBitmap none;
    EXPECT_EQ(ReadPixelAsRGB(none, 0, 0), MakeRGB(0, 0, 0));
}

TEST_F(PixelsTest, SetWidthAndHeightCarryAlphaAndRows) {
    for (TIEBitmapLocation loc : {MemoryLocation, TempFileLocation}) {
        UseLocation(loc);
        TIEBitmap b(6, 5, ie24RGB), old;
        WritePattern(b);
        // No alpha channel was asked for before this; setting a value has to create one, as the
        // lines below use it through the pointer.
        b.SetAlphaValue(2, 3, 9);
        ASSERT_TRUE(old.Assign(&b));
        // Narrowing keeps the left columns and the added height goes below, so the surviving
        // pixels keep their coordinates, alpha included.
        ASSERT_TRUE(b.SetWidth(4));
        ASSERT_TRUE(b.SetHeight(7));
        EXPECT_EQ(b.AlphaChannel()->Width(), 4);
        EXPECT_EQ(b.AlphaChannel()->Height(), 7);
        EXPECT_EQ(b.GetAlphaValue(2, 3), 9);
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 4; ++x) ASSERT_EQ(PixelBytes(b, x, y), PixelBytes(old, x, y));
        EXPECT_EQ(PixelBytes(b, 3, 6), std::vector<uint8_t>(3, 0)) << "new rows are zero";
        EXPECT_EQ(b.Location(), loc);
    }
    // A wrapped TBitmap is resized in place.
    TBitmap vcl;
    vcl.SetPixelFormat(pf24bit);
    vcl.SetSize(4, 4);
    vcl.ScanLine(1)[3] = 42;
    TIEBitmap w;
    w.WrapTBitmap(&vcl, true);
    // Both objects must report the new width, and the byte written through ScanLine must still be
    // found through the wrapper.
    ASSERT_TRUE(w.SetWidth(7));
    EXPECT_EQ(vcl.Width(), 7);
    EXPECT_EQ(w.Width(), 7);
    EXPECT_EQ(w.RowPointer(1)[3], 42);
    // Going from 7x4 to 9x6 with alignment 2, 2 moves the picture by 2 both ways, so the marked
    // pixel (1, 1) ends up at (3, 3) and the corner shows the fill.
    ASSERT_TRUE(w.ResizeCanvas(9, 6, double(0xFFFFFF), 255, 2, 2));
    EXPECT_EQ(vcl.Width(), 9);
    EXPECT_EQ(w.GetPixelRGB(2 + 1, 2 + 1).b, 42) << "byte 3 of row 1 is pixel 1's blue";
    EXPECT_EQ(w.GetPixelRGB(0, 0), MakeRGB(255, 255, 255));
}

TEST_F(PixelsTest, MaskTransfers) {
    // An all-white ie24RGB image gives mask values 63 (weighted grey div 4).
    TIEBitmap white(5, 3, ie24RGB);
    white.FillAll(double(0xFFFFFF));
    TIEMask m;
    ASSERT_TRUE(MaskFromImage(white, m));
    EXPECT_EQ(m.BitsPerPixel(), 8);
    // 255 / 4 is cut to 63, so even pure white does not make the mask Full.
    EXPECT_EQ(m.GetMaskValue(4, 2), 63);
    EXPECT_FALSE(m.Full());

    // ie1g and ie8g go row for row and carry Full both ways.
    TIEBitmap bw(10, 2, ie1g);
    bw.FillAll(1);
    // The same mask is used again, so its depth has to change from 8 bits to 1.
    ASSERT_TRUE(MaskFromImage(bw, m));
    EXPECT_EQ(m.BitsPerPixel(), 1);
    EXPECT_TRUE(m.Full());
    m.SetMaskValue(9, 1, 0);
    TIEBitmap back;
    ASSERT_TRUE(back.CopyFromMask(&m));
    EXPECT_EQ(back.PixelFormat(), ie1g);
    // The top two bits of byte 1 are pixels 8 and 9. Pixel 9 was cleared in the mask, which leaves
    // 0x80; the bits after them are padding and are masked off.
    EXPECT_EQ(back.RowPointer(1)[1] & 0xC0, 0x80);
    EXPECT_FALSE(back.Full());
    TIEBitmap cmyk(2, 2, ieCMYK);
    EXPECT_FALSE(MaskFromImage(cmyk, m));
    EXPECT_EQ(m.BitsPerPixel(), 1) << "other formats leave the mask alone";

    // The selected area: the bounding box with the mask's shape as alpha.
    TIEBitmap pic(8, 6, ie8p);
    WritePattern(pic);
    pic.SetPaletteEntry(3, MakeRGB(9, 8, 7));
    TIEMask sel;
    ASSERT_TRUE(sel.AllocateMap(8, 6, 1));
    // The two selected pixels span columns 2 to 5 and rows 1 to 3, hence the 4x3 area below.
    sel.SetMaskValue(2, 1, 1);
    sel.SetMaskValue(5, 3, 1);
    TIEBitmap area;
    ASSERT_TRUE(pic.CopyMaskedArea(area, sel));
    ASSERT_EQ(area.Width(), 4);
    ASSERT_EQ(area.Height(), 3);
    EXPECT_EQ(area.GetPaletteEntry(3), MakeRGB(9, 8, 7));
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 4; ++x) {
            // The whole box is copied, unselected pixels too; only the alpha tells them apart, 255
            // at the two selected corners and 0 elsewhere.
            EXPECT_EQ(area.GetPixel8(x, y), pic.GetPixel8(x + 2, y + 1));
            const bool selected = (x == 0 && y == 0) || (x == 3 && y == 2);
            EXPECT_EQ(area.GetAlphaValue(x, y), selected ? 255 : 0) << x << "," << y;
        }
    TIEMask nothing;
    // A new mask selects nothing, so there is no bounding box and the copy reports failure.
    ASSERT_TRUE(nothing.AllocateMap(8, 6, 8));
    EXPECT_FALSE(pic.CopyMaskedArea(area, nothing));
}

TEST_F(PixelsTest, AlphaRectangleKeepsTheLarger) {
    TIEBitmap a(3, 3, ie24RGB), b(3, 3, ie24RGB);
    a.SetAlphaValue(1, 1, 10);
    a.SetAlphaValue(2, 1, 220);
    b.SetAlphaValue(1, 1, 200);
    b.SetAlphaValue(2, 1, 30);
    // The 5x5 rectangle reaches past the 3x3 bitmaps and is clipped. The two pixels cover both
    // cases: 200 already in b stays over 10, and 220 from a replaces 30.
    a.CopyAlphaRectangleTo(b, 1, 1, 5, 5, 1, 1);
    EXPECT_EQ(b.GetAlphaValue(1, 1), 200);
    EXPECT_EQ(b.GetAlphaValue(2, 1), 220);
}

TEST_F(PixelsTest, GreyAndZeroTests) {
    TIEBitmap rgb(3, 2, ie24RGB);
    EXPECT_TRUE(rgb.AllBytesZero());
    rgb.FillAll(double(0x808080));
    EXPECT_TRUE(rgb.IsGreyImage());
    EXPECT_FALSE(rgb.AllBytesZero());
    // A difference of one step in a single channel of the last pixel is enough, so the whole image
    // has to be looked at.
    rgb.SetPixelRGB(2, 1, MakeRGB(128, 128, 129));
    EXPECT_FALSE(rgb.IsGreyImage());
    TIEBitmap w(2, 1, ieRGB48);
    w.SetPixelRGB48(1, 0, TRGB48{5, 5, 6});
    EXPECT_FALSE(w.IsGreyImage());
    TIEBitmap p(2, 1, ie8p);
    EXPECT_TRUE(p.IsGreyImage());
    // No pixel uses entry 255, yet it makes the image coloured: for ie8p the palette decides, not
    // the pixels.
    p.SetPaletteEntry(255, MakeRGB(1, 0, 0));
    EXPECT_FALSE(p.IsGreyImage());
    // Padding does not count.
    TIEBitmap g(3, 1, ie8g);
    // Three 8-bit pixels leave the fourth byte of the row as padding, so the test must stop at the
    // width rather than compare whole rows.
    g.RowPointer(0)[3] = 1;
    EXPECT_TRUE(g.AllBytesZero());
}

}  // namespace
