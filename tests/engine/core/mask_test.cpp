// The selection mask: bounding box and full flag as readers and processing rely
// on them, and the masked copy clipped to every extent in every addressing mode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "bitmap_pattern.h"
#include "core/iebitmap.h"
#include "core/ieglobals.h"
#include "core/iemask.h"
#include "testsupport.h"

using namespace ie;
using namespace bitmaptest;

namespace {

// Each test starts and ends with fresh engine globals, so a threshold or failure hook set in one
// test cannot reach the next. The temporary folder is a member: it exists before SetUp stores its
// path and is removed only after TearDown has reset the globals.
class MaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetIEGlobals();
        IEGlobals().TempFolder = temp.path().string();
    }
    void TearDown() override { ResetIEGlobals(); }
    testsupport::TempDir temp;
};

// Both corners are inclusive: a completely selected 10 by 10 mask has the box 0, 0, 9, 9.
bool BoxIs(const TIEMask& m, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    return m.X1() == x1 && m.Y1() == y1 && m.X2() == x2 && m.Y2() == y2;
}

TEST_F(MaskTest, BoxAndFullFlag) {
    TIEMask m;
    EXPECT_TRUE(m.HasNoSelection());
    ASSERT_TRUE(m.AllocateMap(10, 10, 8));
    // The readers' pattern: all opaque, then the transparent pixels.
    m.FillAll(255);
    EXPECT_TRUE(m.Full());
    EXPECT_TRUE(m.HasNoSelection()) << "FillAll does not move the box";
    m.SetMaskValue(3, 4, 0);
    EXPECT_FALSE(m.Full());
    EXPECT_TRUE(m.HasNoSelection()) << "a zero never widens the box";
    // Setting pixels only ever widens the box; this call recomputes it from the stored values. The
    // one transparent pixel lies inside, so the box still spans the whole mask.
    m.UpdateBoundingBox();
    EXPECT_TRUE(BoxIs(m, 0, 0, 9, 9));

    m.FillAll(0);
    m.UpdateBoundingBox();
    // Coordinates outside the mask, on either side, are ignored and must not touch the box.
    m.SetMaskValue(-1, 0, 255);
    m.SetMaskValue(10, 0, 255);
    m.SetMaskValue(0, 10, 255);
    EXPECT_TRUE(m.HasNoSelection());
    // Any non-zero value counts as selected, however small. The two points (7, 2) and (2, 6) span
    // the box 2, 2, 7, 6.
    m.SetMaskValue(7, 2, 9);
    m.SetMaskValue(2, 6, 1);
    EXPECT_TRUE(BoxIs(m, 2, 2, 7, 6));
    EXPECT_EQ(m.GetMaskValue(7, 2), 9);
    EXPECT_EQ(m.GetMaskValue(-1, 2), 0);
    m.SetMaskValue(7, 2, 0);  // never shrinks
    EXPECT_TRUE(BoxIs(m, 2, 2, 7, 6));
    m.UpdateBoundingBox();
    // With (7, 2) cleared, only (2, 6) remains, and the recomputed box shrinks to that single
    // pixel.
    EXPECT_TRUE(BoxIs(m, 2, 6, 2, 6));
    m.FillAll(0);
    m.UpdateBoundingBox();
    EXPECT_TRUE(m.HasNoSelection());

    // Full survives only complete selection: 255 in 8 bits, any non-zero in 1 bit.
    m.FillAll(255);
    m.SetMaskValue(0, 0, 254);
    EXPECT_FALSE(m.Full());
    TIEMask b;
    ASSERT_TRUE(b.AllocateMap(10, 3, 1));
    b.FillAll(255);
    // In one bit, 7 simply sets the pixel, so the mask stays full, whereas 254 in eight bits does
    // not count as complete.
    b.SetMaskValue(1, 1, 7);
    EXPECT_TRUE(b.Full());
    b.FillAll(0);
    EXPECT_FALSE(b.Full());
}

TEST_F(MaskTest, OneBitRowsAndPadding) {
    TIEMask m;
    ASSERT_TRUE(m.AllocateMap(10, 3, 1));
    // Ten pixels need two bytes, and rows are padded to a multiple of four.
    EXPECT_EQ(m.RowLength(), 4);
    m.SetMaskValue(1, 0, 1);
    // The leftmost pixel is the highest bit, so pixel 1 is 0x40. The value comes back as the bit
    // in its place, not as 1 or 255, so callers should test it for non-zero.
    EXPECT_EQ(m.GetMaskValue(1, 0), 0x40);
    EXPECT_EQ(m.RowPointer(0)[0], 0x40);
    EXPECT_EQ(m.RowPointer(0), m.Bits() + 2 * 4) << "rows are stored bottom row first";

    // Every pixel set, padding bits clear: full. One pixel short: not full.
    for (int32_t y = 0; y < 3; ++y) {
        m.RowPointer(y)[0] = 0xFF;
        // Eight pixels fill the first byte and the last two take the top bits of the second, which
        // gives 0xC0. Writing through the row pointer bypasses the flag and the box, so both must
        // be updated by hand afterwards.
        m.RowPointer(y)[1] = 0xC0;
    }
    m.UpdateFull();
    EXPECT_TRUE(m.Full());
    // This clears pixel 9 of the last row only. The other rows still reach column 9, so the box
    // stays complete although the mask is no longer full.
    m.RowPointer(2)[1] = 0x80;
    m.UpdateFull();
    EXPECT_FALSE(m.Full());
    m.UpdateBoundingBox();
    EXPECT_TRUE(BoxIs(m, 0, 0, 9, 2));
}

TEST_F(MaskTest, AllocationRefusals) {
    TIEMask m;
    EXPECT_FALSE(m.AllocateMap(0, 5, 8));
    EXPECT_FALSE(m.AllocateMap(5, 5, 4));
    EXPECT_FALSE(m.AllocateMap(INT32_MAX, INT32_MAX, 8));
    // From here on the hook makes allocations fail, so a size that is otherwise valid is refused
    // as well. The fixture's reset removes the hook again.
    IEGlobals().AllocationFailureHook = [](int64_t) { return true; };
    EXPECT_FALSE(m.AllocateMap(5, 5, 8));
    // Readers that ignore the result must not crash.
    m.FillAll(255);
    m.SetMaskValue(1, 1, 0);
    EXPECT_EQ(m.GetMaskValue(1, 1), 0);
    EXPECT_EQ(m.Width(), 0);
}

// The blend is t + floor((s − t) × mask / 256). For the first pixel that is 100 + 100 × 128 / 256
// = 150. For the third, −255 × 128 / 256 = −127.5 goes down to −128, which leaves 127. A mask
// value of 0 keeps the target.
TEST_F(MaskTest, EightBitBlend) {
    TIEBitmap src(4, 1, ie8g), dst(4, 1, ie8g);
    const uint8_t s[4] = {200, 101, 0, 50}, t[4] = {100, 100, 255, 60};
    std::memcpy(src.RowPointer(0), s, 4);
    std::memcpy(dst.RowPointer(0), t, 4);
    TIEMask m;
    ASSERT_TRUE(m.AllocateMap(4, 1, 8));
    m.SetMaskValue(0, 0, 128);
    m.SetMaskValue(1, 0, 255);
    m.SetMaskValue(2, 0, 128);
    m.SetMaskValue(3, 0, 0);
    m.UpdateBoundingBox();
    m.CopyMaskedPixels(dst, src);
    const uint8_t* r = dst.RowPointer(0);
    EXPECT_EQ(r[0], 150);
    EXPECT_EQ(r[1], 100) << "255 leaves a difference of 1";
    EXPECT_EQ(r[2], 127) << "floor of a negative step";
    EXPECT_EQ(r[3], 60);
}

// A mask larger than source and target, in every addressing mode, against a
// per-pixel reference; the sanitizers catch any write past a row.
TEST_F(MaskTest, CopyMaskedPixelsClipsToEveryExtent) {
    // Where copies is false the target's colour bytes must stay as they were, yet its alpha is
    // still expected to change.
    struct Case {
        TIEBitmapPixelFormat format;
        int32_t maskBits;
        bool copies;
    };
    const Case cases[] = {{ie24RGB, 1, true}, {ie8g, 1, true},    {ie1g, 1, true},
                          {Grey16, 1, true},  {ieRGB48, 1, true}, {RGBA32, 1, false},
                          {ie24RGB, 8, true}, {ie1g, 8, true},    {ieCMYK, 8, false}};
    const TIEBitmapLocation locations[] = {MemoryLocation, TempFileLocation};
    for (const Case& c : cases)
        for (TIEBitmapLocation loc : locations)
            for (int mode = 0; mode < 4; ++mode) {
                // Bit 0 of the mode makes the source relative to the box corner and bit 1 the
                // target, so the four modes cover every combination.
                const bool srcRel = mode & 1, tgtRel = mode & 2;
                SCOPED_TRACE(::testing::Message()
                             << "format " << int(c.format) << " mask " << c.maskBits << " location " << int(loc)
                             << " srcRel " << srcRel << " tgtRel " << tgtRel);
                // A threshold of 0 keeps every bitmap made now in its temporary file.
                IEGlobals().MemoryThreshold = loc == TempFileLocation ? 0 : -1;
                TIEBitmap src, dst, before;
                src.SetLocation(loc);
                dst.SetLocation(loc);
                // The source is narrower but taller than the target, so in different modes either
                // one can set the limit in either direction.
                ASSERT_TRUE(src.AllocateImage(9, 7, c.format));
                ASSERT_TRUE(dst.AllocateImage(11, 5, c.format));
                WritePattern(src, 1);
                WritePattern(dst, 2);
                // The expected values blend with the target's old pixels, so a copy is taken
                // before the call overwrites them.
                ASSERT_TRUE(before.Assign(&dst));
                // Without this check a bitmap that ended up in memory would let the temporary file
                // case pass untested.
                ASSERT_EQ(dst.Location(), loc);

                // Box (3, 2)..(19, 14): past both bitmaps in both directions.
                TIEMask m;
                ASSERT_TRUE(m.AllocateMap(20, 15, c.maskBits));
                // One pixel in three is left unselected along diagonals, so rows start and end
                // differently, while the box still reaches all four of its edges.
                for (int32_t y = 2; y < 15; ++y)
                    for (int32_t x = 3; x < 20; ++x) m.SetMaskValue(x, y, (x + y) % 3 ? 255 : 0);
                m.CopyMaskedPixels(dst, src, {.alsoAlpha = true, .sourceRelative = srcRel, .targetRelative = tgtRel});

                for (int32_t ty = 0; ty < dst.Height(); ++ty)
                    for (int32_t tx = 0; tx < dst.Width(); ++tx) {
                        // The reference works backwards from each target pixel. A relative target
                        // places its pixel (0, 0) at the box corner (3, 2) of the mask; a relative
                        // source subtracts that corner again. With only the source relative,
                        // target pixel (3, 2) reads mask (3, 2) and source (0, 0).
                        const int32_t x = tgtRel ? tx + 3 : tx, y = tgtRel ? ty + 2 : ty;
                        const int32_t sx = srcRel ? x - 3 : x, sy = srcRel ? y - 2 : y;
                        const bool inBox = x >= 3 && y >= 2 && x < 20 && y < 15;
                        const bool inSource = sx >= 0 && sy >= 0 && sx < src.Width() && sy < src.Height();
                        const bool selected = inBox && inSource && m.GetMaskValue(x, y) != 0;
                        auto want = PixelBytes(before, tx, ty);
                        if (selected && c.copies) {
                            const auto s = PixelBytes(src, sx, sy);
                            // An 8-bit mask blends even at 255: t + floor((s − t) × 255 / 256).
                            for (size_t i = 0; i < want.size(); ++i)
                                want[i] = c.maskBits == 1 || c.format == ie1g
                                              ? s[i]
                                              : uint8_t(want[i] + int(std::floor((s[i] - want[i]) * 255 / 256.0)));
                        }
                        ASSERT_EQ(PixelBytes(dst, tx, ty), want) << "pixel " << tx << "," << ty;
                        // Outside the box or the source the alpha stays opaque. Inside, an
                        // unselected pixel becomes transparent even though its colour is kept.
                        const int wantAlpha = !(inBox && inSource) ? 255 : selected ? 255 : 0;
                        ASSERT_EQ(dst.GetAlphaValue(tx, ty), wantAlpha) << "alpha " << tx << "," << ty;
                    }
                // Unselected pixels inside the box wrote zeros, so the alpha channel's full flag
                // must have dropped as well.
                EXPECT_FALSE(dst.AlphaChannel()->Full());
            }
}

// The three pixels give min(40, 100) = 40, min(200, 0) = 0 and min(200, 100) = 100. The box needs
// no explicit update here, because setting the outer two pixels has already widened it over all
// three.
TEST_F(MaskTest, AlphaTakesTheSmallerOfSourceAlphaAndMask) {
    TIEBitmap src(3, 1, ie24RGB), dst(3, 1, ie24RGB);
    src.SetAlphaValue(0, 0, 40);
    src.SetAlphaValue(1, 0, 200);
    src.SetAlphaValue(2, 0, 200);
    TIEMask m;
    ASSERT_TRUE(m.AllocateMap(3, 1, 8));
    m.SetMaskValue(0, 0, 100);
    m.SetMaskValue(1, 0, 0);
    m.SetMaskValue(2, 0, 100);
    m.CopyMaskedPixels(dst, src, {.alsoAlpha = true});
    EXPECT_EQ(dst.GetAlphaValue(0, 0), 40);
    EXPECT_EQ(dst.GetAlphaValue(1, 0), 0);
    EXPECT_EQ(dst.GetAlphaValue(2, 0), 100);
}

}  // namespace
