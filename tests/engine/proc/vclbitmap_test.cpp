// Copies between class-library bitmaps.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/ietbitmap.h"
#include "proc/ievclbitmap.h"

using namespace ie;

namespace {

// Every byte of the pixel block numbered.
void Number(TBitmap& b) {
    // Each value wraps modulo 256. The first bytes of rows 0, 1 and 2 are 1, 32 and 63, and
    // neighbours in a row differ by 7, so a shifted or swapped row shows up in a comparison.
    for (int32_t y = 0; y < b.Height(); ++y)
        for (int32_t i = 0; i < b.RowLength(); ++i) b.ScanLine(y)[i] = uint8_t(y * 31 + i * 7 + 1);
}

// The pixel format is not compared, so callers check it on their own. The shape test has to come
// first: it keeps memcmp inside the rows of both bitmaps.
bool SamePixels(const TBitmap& a, const TBitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.RowLength() != b.RowLength()) return false;
    for (int32_t y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.ScanLine(y), b.ScanLine(y), size_t(a.RowLength())) != 0) return false;
    return true;
}

TEST(VclBitmap, CopyingPixelsTakesTheSourceShapeAndEveryRow) {
    // 15-bit and device-format rows are copied whole (their rows are longer
    // than the 15- or 0-bit count would make them).
    for (TPixelFormat f : {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfDevice}) {
        SCOPED_TRACE(int(f));
        TBitmap source;
        source.SetPixelFormat(f);
        source.SetSize(7, 3);
        Number(source);
        // A target that already has the source's shape and one that has to be reshaped must both
        // end up equal to the source.
        for (bool sameShape : {false, true}) {
            TBitmap target;
            if (sameShape) {
                target.SetPixelFormat(f);
                target.SetSize(7, 3);
            } else {
                // An 8-bit source gets a 24-bit target and every other format an 8-bit one, so the
                // target's format differs from the source's in each round.
                target.SetPixelFormat(f == pf8bit ? pf24bit : pf8bit);
                target.SetSize(2, 9);
            }
            CopyVclBitmapPixels(source, target);
            EXPECT_EQ(target.PixelFormat(), f);
            EXPECT_TRUE(SamePixels(source, target));
        }
    }
    // A source that was never given a size still hands over its format, and the 5 x 5 target
    // shrinks to a single pixel instead of keeping its old shape.
    TBitmap empty, target;
    empty.SetPixelFormat(pf4bit);
    target.SetPixelFormat(pf24bit);
    target.SetSize(5, 5);
    CopyVclBitmapPixels(empty, target);
    EXPECT_EQ(target.Width(), 1);
    EXPECT_EQ(target.Height(), 1);
    EXPECT_EQ(target.PixelFormat(), pf4bit);
}

TEST(VclBitmap, CloneKeepsSizeFormatTableAndPixels) {
    TBitmap source;
    source.SetPixelFormat(pf8bit);
    source.SetSize(5, 4);
    Number(source);
    const TPaletteEntry e{10, 20, 30, 0};
    // One entry is changed after the pixels are numbered; finding it again in the copy shows that
    // the colour table came along, which the pixel comparison would not tell.
    source.SetPaletteEntries(7, 1, &e);
    auto copy = CloneVclBitmap(source);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->PixelFormat(), pf8bit);
    EXPECT_TRUE(SamePixels(source, *copy));
    TPaletteEntry back;
    ASSERT_EQ(copy->GetPaletteEntries(7, 1, &back), 1);
    EXPECT_EQ(back, e);
}

TEST(VclBitmap, BilevelExpandsToBlackAndWhiteWithProgress) {
    TBitmap source;
    source.SetPixelFormat(pf1bit);
    source.SetSize(11, 2);  // one whole byte and three bits a row
    // The highest bit is the leftmost pixel: 0x81 is 10000001 and gives W......W, and the top
    // three bits of 0xA0, 101, give W.W for columns 8 to 10.
    source.ScanLine(0)[0] = 0x81, source.ScanLine(0)[1] = 0xA0;
    source.ScanLine(1)[0] = 0x00, source.ScanLine(1)[1] = 0xFF;  // bits past the width are not drawn
    TBitmap target;
    // The target starts with another format and size, both of which the expansion has to replace.
    target.SetPixelFormat(pf8bit);
    target.SetSize(3, 3);
    std::vector<int> reported;
    bool aborting = false;
    TIEProgressRecord progress(aborting);
    progress.OnProgress = [&](TObject*, int per) { reported.push_back(per); };
    ExpandBilevelVclBitmap(source, target, progress);
    ASSERT_EQ(target.PixelFormat(), pf24bit);
    ASSERT_EQ(target.Width(), 11);
    ASSERT_EQ(target.Height(), 2);
    const char* rows[2] = {"W......WW.W", "........WWW"};
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 11; ++x) {
            const uint8_t* p = target.ScanLine(y) + 3 * x;
            const uint8_t v = rows[y][x] == 'W' ? 255 : 0;
            EXPECT_TRUE(p[0] == v && p[1] == v && p[2] == v) << x << "," << y;
        }
    // Padding past the last pixel stays zero.
    for (int32_t i = 33; i < target.RowLength(); ++i) EXPECT_EQ(target.ScanLine(1)[i], 0) << i;
    // Two rows give two reports, and the last one is 80, not 100.
    EXPECT_EQ(reported, (std::vector<int>{40, 80}));
}

}  // namespace
