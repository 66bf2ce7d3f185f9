// Containers, length-prefixed text, bit runs, bit and byte order, powers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/iebytes.h"
#include "core/ieexcept.h"
#include "core/iestream.h"
#include "core/ieutils.h"

using namespace ie;

namespace {
// Checks the engine's low-level building blocks: lists and byte arrays with their growth rules, a
// hash of distinct keys, length-prefixed strings in streams, row sizes, and bit, byte and power
// arithmetic. The container tests follow one object through a chain of calls, so each expected
// count or capacity depends on the calls before it. The arithmetic tests run tables of independent
// cases instead. Items of the untyped record list are copied out byte by byte as 32-bit integers,
// and a small stream that runs dry stands in for a short source.
int32_t ItemAt(TIEList& l, int32_t i) {
    int32_t v;
    std::memcpy(&v, l.ItemPointer(i), 4);
    return v;
}
}  // namespace

TEST(IEList, DeleteIgnoresOutOfRangeAndShrinksToCount) {
    TIERecordList l(4);
    for (int32_t v : {10, 11, 12, 13, 14}) l.Add(&v);
    EXPECT_EQ(l.Capacity(), 8);  // 1, 2, 4, 8: doubling
    // Clears the flags first, so that Changed() afterwards tells only whether the two refused
    // deletes touched the list.
    l.SetFlags(0);
    l.Delete(-1);
    l.Delete(5);
    EXPECT_EQ(l.Count(), 5);
    EXPECT_FALSE(l.Changed());

    l.Delete(1);
    EXPECT_TRUE(l.Changed());
    ASSERT_EQ(l.Count(), 4);
    // A delete gives spare room back: the capacity falls from 8 to the 4 items left.
    EXPECT_EQ(l.Capacity(), 4);
    for (int32_t i = 0, expect[] = {10, 12, 13, 14}; i < 4; ++i) EXPECT_EQ(ItemAt(l, i), expect[i]);
    l.Delete(0), l.Delete(0), l.Delete(0), l.Delete(0);
    EXPECT_EQ(l.Count(), 0);
    l.Delete(0);  // empty: nothing

    l.SetCount(-3);  // refused
    EXPECT_EQ(l.Count(), 0);
}

TEST(IEList, AssignCopiesExactlyAndNextAddGrows) {
    TIEIntegerList a;
    for (int32_t v : {1, 2, 3}) a.Add(v);
    a.ExtraInts[2] = 77;
    TIEIntegerList b;
    b.Assign(&a);
    EXPECT_EQ(b.Count(), 3);
    // The copy gets room for exactly its 3 items, so the next Add has to grow it, doubling 3 to 6.
    EXPECT_EQ(b.Capacity(), 3);
    EXPECT_EQ(b.ExtraInts[2], 77);
    // The copy must own its own block; with a shared one, adding to b could disturb a.
    EXPECT_NE(b.ItemPointer(0), a.ItemPointer(0));
    b.Add(4);
    EXPECT_EQ(b.Capacity(), 6);
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(b.Item(i), i + 1);
    EXPECT_EQ(a.Count(), 3);

    b.Assign(&b);  // self: keeps everything
    EXPECT_EQ(b.Count(), 4);
    EXPECT_EQ(b.Item(3), 4);
    b.Assign(nullptr);
    EXPECT_EQ(b.Count(), 4);

    TIEDoubleList d;
    d.Add(0.5);
    d.ExtraDoubles[1] = 2.5;
    d.ExtraInts[1] = -1;
    TIEDoubleList e;
    e.Assign(&d);
    EXPECT_EQ(e.Item(0), 0.5);
    EXPECT_EQ(e.ExtraDoubles[1], 2.5);
    EXPECT_EQ(e.ExtraInts[1], -1);
    e.Clear();
    EXPECT_EQ(e.ItemSize(), 8);
    // Clear also zeroes the extra values, but the item size stays, so the list can be filled
    // again.
    EXPECT_EQ(e.ExtraDoubles[1], 0.0);
    EXPECT_EQ(e.Count(), 0);
}

namespace {
// Delivers at most `limit` bytes in all.
class LimitedSource : public TStream {
public:
    explicit LimitedSource(int64_t limit) : limit_(limit) {}
    int64_t Read(void* buffer, int64_t count) override {
        // Hands out the smaller of what is asked and what is left; once the limit is reached the
        // difference is 0 and the read reports the end.
        int64_t n = std::min(count, limit_ - pos_);
        if (n <= 0) return 0;
        std::memset(buffer, 0xAB, size_t(n));
        pos_ += n;
        return n;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    // The origin is ignored: every offset is taken as counted from the start.
    int64_t Seek(int64_t offset, TSeekOrigin) override { return pos_ = offset; }

private:
    int64_t limit_;
    int64_t pos_ = 0;
};
}  // namespace

TEST(IEByteArray, GrowsByStepAndAppendsWhatArrives) {
    TIEByteArray a(16);
    const uint8_t* first = a.Data();
    for (int i = 0; i < 16; ++i) a.AppendByte(uint8_t(i));
    // The first 16 bytes fit the room made by the constructor, so the block must not move.
    EXPECT_EQ(a.Data(), first);
    EXPECT_EQ(a.Capacity(), 16);
    a.AppendByte(16);
    // Growing reserves one step beyond the need: 17 bytes plus 16 make 33.
    EXPECT_EQ(a.Capacity(), 33);
    EXPECT_EQ(a.Size(), 17);
    for (int i = 0; i < 17; ++i) EXPECT_EQ(a.Data()[i], i);

    a.SetSize(20);  // within one step of the capacity: no reallocation
    EXPECT_EQ(a.Capacity(), 33);
    a.SetSize(2);
    // With 2 bytes used, 31 of the 33 would be spare, more than one step, so the block shrinks to
    // 2 + 16 = 18.
    EXPECT_EQ(a.Capacity(), 18);
    EXPECT_EQ(a.Data()[1], 1);
    a.SetSize(-1);
    EXPECT_EQ(a.Size(), 2);

    LimitedSource src(5);
    // Of the 100 bytes asked for only 5 arrive, and the size may grow only by those: 2 + 5 = 7.
    EXPECT_EQ(a.AppendFromStream(src, 100), 5);
    EXPECT_EQ(a.Size(), 7);
    EXPECT_EQ(a.Data()[6], 0xAB);
    EXPECT_EQ(a.AppendFromStream(src, 10), 0);
    EXPECT_EQ(a.Size(), 7);
}

TEST(Hash1, CountsDistinctKeysAcrossCollisions) {
    THash1 h(4);  // 16 buckets
    EXPECT_EQ(h.Insert(0x123), 1);
    EXPECT_EQ(h.Insert(0x123), 0);
    EXPECT_EQ(h.Count(), 1);
    // The low 4 bits pick the bucket: 0x123 ends in 3.
    EXPECT_EQ(h.BucketState(3), THash1::BucketSingle);

    h.BucketValue(3) = 42;
    int32_t bucket;
    THash1Item* item;
    // Same low 4 bits: the bucket turns into a chain, carrying the old value.
    EXPECT_EQ(h.LookupOrInsert(0x013, bucket, item), 1);
    EXPECT_EQ(bucket, 3);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Key, 0x013u);
    EXPECT_EQ(h.BucketState(3), THash1::BucketChain);
    EXPECT_EQ(h.Insert(0xFFF3), 1);
    // The key that was there before the bucket became a chain must still be found, or it would be
    // counted twice.
    EXPECT_EQ(h.Insert(0x123), 0);
    EXPECT_EQ(h.Insert(0x013), 0);
    EXPECT_EQ(h.Insert(0xFFF3), 0);
    EXPECT_EQ(h.Count(), 3);
    EXPECT_EQ(h.LookupOrInsert(0x123, bucket, item), 0);
    // A key that is already present comes back with a null item, so a caller must look at the
    // result before using the pointer.
    EXPECT_EQ(item, nullptr);

    THash1 big(13);
    // The low 13 bits of each key are just k % 7, so 3000 keys crowd into 7 buckets with chains of
    // over 400. The second pass repeats them all and must add nothing.
    for (uint32_t k = 0; k < 3000; ++k) big.Insert(k * 8192u + (k % 7));
    for (uint32_t k = 0; k < 3000; ++k) big.Insert(k * 8192u + (k % 7));
    EXPECT_EQ(big.Count(), 3000);
}

TEST(LengthPrefixedText, RoundTripsAndRefusesForgedLengths) {
    TMemoryStream s;
    WriteLengthPrefixedString(s, "Vrstva 1");
    WriteLengthPrefixedString(s, "");
    // Each string costs a 4-byte little-endian length plus its bytes, and an empty one still
    // writes its length.
    EXPECT_EQ(s.Size(), 4 + 8 + 4);
    EXPECT_EQ(LoadLE32(s.Memory()), 8u);
    s.SetPosition(0);
    EXPECT_EQ(ReadLengthPrefixedString(s), "Vrstva 1");
    EXPECT_EQ(ReadLengthPrefixedString(s), "");

    // Builds a stream whose length field claims one size while only `tail` bytes follow, rewound
    // for reading.
    auto forged = [](uint32_t length, int tail) {
        TMemoryStream m;
        uint8_t f[4];
        StoreLE32(f, length);
        m.WriteBuffer(f, 4);
        std::vector<uint8_t> bytes(size_t(tail), 'x');
        m.WriteBuffer(bytes.data(), tail);
        m.SetPosition(0);
        return m;
    };
    auto neg = forged(0xFFFFFFFF, 10);
    EXPECT_THROW(ReadLengthPrefixedString(neg), EReadError);
    // One byte more than the stream holds is already refused; the exact case below, 10 of 10, must
    // pass.
    auto past = forged(11, 10);
    EXPECT_THROW(ReadLengthPrefixedString(past), EReadError);
    auto huge = forged(0x7FFFFFFF, 3);
    EXPECT_THROW(ReadLengthPrefixedString(huge), EReadError);
    auto exact = forged(10, 10);
    EXPECT_EQ(ReadLengthPrefixedString(exact), std::string(10, 'x'));
    TMemoryStream shortField(std::vector<uint8_t>{1, 0});
    EXPECT_THROW(ReadLengthPrefixedString(shortField), EReadError);
}

TEST(PixelGeometry, ClassLibraryPixelFormatCodes) {
    // The last column is the row size for 5 pixels, rounded up to 4 bytes: at 15 bits they take 75
    // bits, so 10 bytes, so 12.
    struct Case { int32_t code, bits; TIEBitmapPixelFormat ie; int64_t row5; } cases[] = {
        {0, 0, ie24RGB, 0}, {1, 1, ie1g, 4}, {2, 4, ie8p, 4}, {3, 8, ie8p, 8}, {4, 15, ie24RGB, 12},
        {5, 16, ie24RGB, 12}, {6, 24, ie24RGB, 16}, {7, 32, ie24RGB, 20}, {8, 0, ie24RGB, 0},
        {0x81, 1, ie24RGB, 4},  // bit 7 is ignored for the bits, not for the format
    };
    for (auto c : cases) {
        EXPECT_EQ(VclPixelFormatBits(c.code), c.bits) << c.code;
        EXPECT_EQ(VclPixelFormatToIE(c.code), c.ie) << c.code;
        EXPECT_EQ(VclRowLength(5, c.code), c.row5) << c.code;
    }
}

TEST(BitRuns, ColourMaskFields) {
    // The end is one past the run's top bit, as 0x00F0 covers bits 4 to 7 and gives 8. A single
    // bit gives its own index instead, and an empty mask gives -1. With two runs, as in
    // 0x00F0000F, the end is that of the upper one.
    struct Case { uint32_t mask; int32_t length, end; } cases[] = {
        {0x00F0, 4, 8}, {0x0010, 1, 4}, {0, 0, -1}, {0x7C00, 5, 15}, {0x03E0, 5, 10}, {0x001F, 5, 5},
        {0x00FF0000, 8, 24}, {0x80000000, 1, 31}, {0xFF000000, 8, 32}, {0x00F0000F, 4, 24}, {1, 1, 0},
    };
    for (auto c : cases) {
        EXPECT_EQ(BitRunLength(c.mask), c.length) << std::hex << c.mask;
        EXPECT_EQ(BitRunEnd(c.mask), c.end) << std::hex << c.mask;
    }
}

TEST(BitOrder, ReversalsAndSwaps) {
    uint8_t b = 0x01;
    ReverseByteBits(b);
    EXPECT_EQ(b, 0x80);
    b = 0xB4;  // 1011 0100
    ReverseByteBits(b);
    EXPECT_EQ(b, 0x2D);
    uint32_t d = 0x00000001;
    ReverseDWordBits(d);
    EXPECT_EQ(d, 0x80000000u);
    d = 0x12345678;
    ReverseDWordBits(d);
    // The bits are mirrored across all 32, so the last byte 0x78 comes out first as 0x1E.
    EXPECT_EQ(d, 0x1E6A2C48u);
    EXPECT_EQ(SwapWordBytes(0xAABB1234u), 0xAABB3412u);
    EXPECT_EQ(SwapDWordBytes(0x11223344u), 0x44332211u);
    uint8_t words[5] = {1, 2, 3, 4, 9};
    // The count is in words, not bytes: 2 words cover 4 bytes and the fifth must stay as it is.
    SwapWordArray(words, 2);
    EXPECT_EQ(std::vector<uint8_t>(words, words + 5), (std::vector<uint8_t>{2, 1, 4, 3, 9}));
}

TEST(Powers, EdgeTables) {
    // Zero to a negative power is defined here as 0, not infinity, and zero to the power zero as
    // 1.
    struct D { double base, exp, out; } ds[] = {
        {0, 0, 1}, {0, 3, 0}, {0, -2, 0}, {2, -2, 0.25}, {2, 10, 1024}, {2, -3, 0.125}, {-2, 3, -8},
        {3, 1, 3}, {3, -1, 1.0 / 3}, {4, 0.5, 2}, {0, 0.5, 0}, {1.5, 2, 2.25},
    };
    for (auto c : ds) EXPECT_DOUBLE_EQ(DoublePower(c.base, c.exp), c.out) << c.base << "^" << c.exp;
    // An exponent of 3e9 does not fit a 32-bit integer.
    EXPECT_EQ(DoublePower(0, 3e9), 0);
    EXPECT_DOUBLE_EQ(DoublePower(1, 3e9), 1);
    EXPECT_TRUE(std::isnan(DoublePower(-2, 0.5)));

    EXPECT_EQ(IntegerPower(0, 7.0L), 1.0L);
    // The exponent comes first: this is 2 to the power 5. RealPower below takes its arguments in
    // the same order.
    EXPECT_EQ(IntegerPower(5, 2.0L), 32.0L);
    EXPECT_EQ(IntegerPower(-2, 2.0L), 0.25L);
    // The negation of INT32_MIN does not fit 32 bits, which makes this the edge case for negative
    // exponents.
    EXPECT_EQ(IntegerPower(INT32_MIN, 1.0L), 1.0L);
    EXPECT_EQ(RealPower(0.0L, 0.0L), 1.0L);
    EXPECT_EQ(RealPower(2.0L, 0.0L), 0.0L);
    EXPECT_EQ(RealPower(3.0L, 2.0L), 8.0L);
    EXPECT_NEAR(double(RealPower(0.5L, 9.0L)), 3.0, 1e-15);
    // The huge exponent magnifies the rounding of the base, about 1e-16 times 3e9, hence the wider
    // tolerance.
    EXPECT_NEAR(double(RealPower(3e9L, 1.0000000001L)), std::exp(3e9 * std::log(1.0000000001)), 1e-3);
}
