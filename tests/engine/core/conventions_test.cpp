// The engine's numeric, byte-order and size conventions, and the reader guard.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/iebytes.h"
#include "core/ieglobals.h"
#include "core/ieguard.h"
#include "core/ienumeric.h"
#include "core/ieexcept.h"
#include "core/iestream.h"
#include "core/ieutils.h"

using namespace ie;

// Fixes the number handling that file readers lean on: rounding and truncation that saturate,
// products that refuse to overflow, loads and stores in both byte orders, padded row lengths, size
// checks before allocation, and stream positions. Most cases sit on a limit or one step past it.
// The reader guard test also changes the engine globals, so it resets them before, during and at
// the end of its checks.
TEST(Numeric, RoundIsHalfToEvenAndSaturates) {
    struct Case { double in; int32_t out; } cases[] = {
        {0.5, 0}, {1.5, 2}, {2.5, 2}, {-0.5, 0}, {-1.5, -2}, {2.4999, 2}, {2.5001, 3},
        {1e20, INT32_MAX}, {-1e20, INT32_MIN}, {NAN, 0},
    };
    for (auto c : cases) EXPECT_EQ(Round(c.in), c.out) << c.in;
}

TEST(Numeric, TruncIsTowardZeroAndSaturates) {
    // 2147483647.9 is still in range after truncation, while 3e9 has to be stopped at the limit.
    struct Case { double in; int32_t out; } cases[] = {
        {1.9, 1}, {-1.9, -1}, {2147483647.9, INT32_MAX}, {3e9, INT32_MAX}, {-3e9, INT32_MIN}, {INFINITY, INT32_MAX},
        {NAN, 0},
    };
    for (auto c : cases) EXPECT_EQ(Trunc(c.in), c.out) << c.in;
    EXPECT_EQ(TruncToByte(1.5 * 255), 255);
    EXPECT_EQ(TruncToByte(-3), 0);
    EXPECT_EQ(TruncToByte(NAN), 0);
}

TEST(Numeric, CheckedProductsRefuseOverflowAndNegatives) {
    int64_t out;
    EXPECT_TRUE(CheckedMul(1 << 30, 1 << 30, out));
    EXPECT_EQ(out, int64_t(1) << 60);
    // The product is 2^64, which wraps to 0 in 64 bits, so looking at the product alone would not
    // show the overflow.
    EXPECT_FALSE(CheckedMul(int64_t(1) << 32, int64_t(1) << 32, out));
    // A negative factor is refused although -5 itself would fit.
    EXPECT_FALSE(CheckedMul(-1, 5, out));
    EXPECT_FALSE(CheckedMul(1 << 30, 1 << 30, 16, out));
}

TEST(Bytes, LoadsAndStoresBothOrdersAtOddAddresses) {
    uint8_t buf[17] = {};
    StoreBE32(buf + 1, 0x01020304);
    EXPECT_EQ(buf[1], 1);
    EXPECT_EQ(buf[4], 4);
    EXPECT_EQ(LoadBE32(buf + 1), 0x01020304u);
    // The same four bytes read in the other order, so the value comes out reversed.
    EXPECT_EQ(LoadLE32(buf + 1), 0x04030201u);
    StoreLE64(buf + 3, 0x1122334455667788ull);
    EXPECT_EQ(LoadLE64(buf + 3), 0x1122334455667788ull);
    EXPECT_EQ(LoadBE64(buf + 3), 0x8877665544332211ull);
    StoreBE16(buf + 5, 0xABCD);
    EXPECT_EQ(LoadLE16(buf + 5), 0xCDABu);
    StoreLEFloat(buf + 7, 0.5f);
    // 0.5 is exact in binary, so plain equality is sound.
    EXPECT_EQ(LoadLEFloat(buf + 7), 0.5f);
}

TEST(RowLength, RuleAndRefusals) {
    // The bit count is rounded up to the alignment, then turned into bytes: 3 pixels of 24 bits
    // are 72 bits, padded to 96, so 12 bytes. Zero stands both for an empty row and for a refusal,
    // as with alignment 12 or an overflowing width.
    struct Case { int64_t w; int32_t bpp; int32_t align; int64_t out; } cases[] = {
        {3, 1, 32, 4}, {3, 24, 32, 12}, {5, 24, 8, 15}, {1, 48, 32, 8}, {7, 1, 8, 1}, {9, 1, 8, 2},
        {0, 24, 32, 0}, {4, 24, 0, 0}, {4, 24, 12, 0}, {4, 24, -32, 0}, {-1, 24, 32, 0},
        {int64_t(1) << 40, 48, 32, (int64_t(1) << 40) * 6},
        {std::numeric_limits<int64_t>::max() / 2, 48, 32, 0},
    };
    for (auto c : cases) EXPECT_EQ(RowLengthInBytes(c.w, c.bpp, c.align), c.out) << c.w << " " << c.bpp << " " << c.align;
}

TEST(ReaderGuard, RefusesEmptyHugeAndImpossibleImages) {
    ResetIEGlobals();
    TIEReaderGuard g("BMP", 54);
    // The image needs 300 bytes and still passes with a 54-byte source, because no expansion limit
    // is given here.
    EXPECT_TRUE(g.CheckImage(10, 10, 24));
    EXPECT_FALSE(g.CheckImage(0, 10, 24));
    EXPECT_FALSE(g.CheckImage(100000, 100000, 24));
    EXPECT_NE(LastReaderError().find("BMP"), std::string::npos);
    EXPECT_FALSE(g.CheckImage(1000, 1000, 24, 3.0));  // 3 MB of pixels cannot come from 54 bytes
    // 14 + 40 ends exactly at byte 54; one byte more is refused.
    EXPECT_TRUE(g.CheckRange("palette", 14, 40));
    EXPECT_FALSE(g.CheckRange("palette", 14, 41));
    EXPECT_FALSE(g.CheckRange("palette", -1, 4));
    // 2^62 items of 4 bytes come to 2^64, which would wrap to 0 and look harmless.
    EXPECT_FALSE(g.CheckCount("colours", int64_t(1) << 62, 4, 0));
    IEGlobals().MaxImagePixels = 99;
    // The limit is read at each check, not when the guard is made: 100 pixels now exceed 99.
    EXPECT_FALSE(g.CheckImage(10, 10, 8));
    ResetIEGlobals();
    EXPECT_TRUE(g.CheckImage(10, 10, 8));
}

TEST(MemoryStream, ReadWriteSeekAndExactTransfers) {
    TMemoryStream s;
    const uint8_t data[] = {1, 2, 3, 4, 5};
    s.WriteBuffer(data, 5);
    EXPECT_EQ(s.Size(), 5);
    EXPECT_EQ(s.Seek(-2, soEnd), 3);
    uint8_t out[8] = {};
    // Read may return fewer bytes than asked, whereas ReadBuffer below throws when it cannot
    // deliver the full count.
    EXPECT_EQ(s.Read(out, 8), 2);
    EXPECT_EQ(out[0], 4);
    s.SetPosition(4);
    EXPECT_THROW(s.ReadBuffer(out, 2), ie::EReadError);
    s.SetPosition(10);
    s.WriteBuffer(data, 1);  // writing past the end grows the stream
    EXPECT_EQ(s.Size(), 11);
    TMemoryStream t;
    // A count of 0 copies the whole source from its start, even though s stands at its end.
    EXPECT_EQ(t.CopyFrom(s, 0), 11);
    EXPECT_EQ(t.Bytes(), s.Bytes());
}

TEST(MemoryStream, OffsetsFromFilesPastAnyEnd) {
    // Seeks by numbers a file holds: sums past 64 bits stop at the ends
    // (signed overflow before), and no block is made for a far position.
    TMemoryStream s(std::vector<uint8_t>{1, 2, 3});
    EXPECT_EQ(s.Seek(INT64_MAX, soBeginning), INT64_MAX);
    EXPECT_EQ(s.Seek(INT64_MAX, soCurrent), INT64_MAX);
    EXPECT_EQ(s.Seek(INT64_MAX, soEnd), INT64_MAX);
    const uint8_t b = 9;
    // The far position is accepted by Seek, but a write there stores nothing and returns 0.
    EXPECT_EQ(s.Write(&b, 1), 0);
    // INT64_MAX + INT64_MIN is -1, which is held at 0.
    EXPECT_EQ(s.Seek(INT64_MIN, soCurrent), 0);
    EXPECT_EQ(s.Seek(-5, soEnd), 0);
    EXPECT_EQ(s.Size(), 3);
    // A negative count copies nothing (a size_t of it was a block of 2^64 bytes).
    TMemoryStream t;
    EXPECT_EQ(t.CopyFrom(s, -1), 0);
    EXPECT_EQ(t.Size(), 0);
}
