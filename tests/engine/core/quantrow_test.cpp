// Row conversion between pixel depths through a quantizer and a palette.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/iebitmap.h"
#include "core/iequantrow.h"
#include "core/stdquant.h"

using namespace ie;

// Drives QuantizeRow with rows whose output can be worked out by hand. The first test runs a table
// of depth pairs without a quantizer, then unsupported requests, a long row and an in-place
// conversion. The second builds a quantizer from a small image and checks that the returned
// indices lead back to the original colours through the palette. Both tests also check the return
// value, which is the number of bytes written, or 0 on refusal.
TEST(QuantizeRow, EveryDepthPair) {
    TRGB pal[256] = {};
    // Red and green differ for each index, so a wrong entry or swapped channels show: entry 2 is
    // stored as B, G, R = 7, 253, 2.
    for (int i = 0; i < 256; ++i) pal[i] = MakeRGB(uint8_t(i), uint8_t(255 - i), 7);
    pal[0] = MakeRGB(0, 0, 0);
    pal[1] = MakeRGB(255, 255, 255);
    using Bytes = std::vector<uint8_t>;
    struct Case {
        int from, to, n;
        Bytes in, out;
    };
    const Case cases[] = {
        {1, 24, 3, {0b10100000}, {255, 255, 255, 0, 0, 0, 255, 255, 255}},  // white, black, white
        {1, 1, 9, {0xA5, 0x80}, {0xA5, 0x80}},
        {1, 4, 3, {0b10100000}, {0x10, 0x10}},
        {1, 8, 3, {0b10100000}, {1, 0, 1}},
        {4, 4, 3, {0x12, 0x30}, {0x12, 0x30}},
        {4, 8, 3, {0x12, 0x30}, {1, 2, 3}},
        {4, 24, 2, {0x23}, {7, 253, 2, 7, 252, 3}},
        {8, 1, 10, {1, 0, 1, 1, 0, 0, 0, 1, 1, 0}, {0b10110001, 0b10000000}},
        {8, 8, 2, {9, 8}, {9, 8}},
        {8, 24, 1, {2}, {7, 253, 2}},
        {24, 24, 1, {1, 2, 3}, {1, 2, 3}},
        {32, 24, 2, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 5, 6, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
        Bytes out(c.out.size(), 0xFF);  // packed targets must not keep old bits
        // Packed output rounds up to whole bytes, so ten pixels at 1 bit must return 2.
        EXPECT_EQ(QuantizeRow(c.in.data(), out.data(), c.from, nullptr, pal, c.n, c.to), int64_t(c.out.size()));
        EXPECT_EQ(out, c.out);
    }
    uint8_t in[3] = {1, 2, 3}, out[3] = {};
    EXPECT_EQ(QuantizeRow(in, out, 24, nullptr, pal, 1, 8), 0) << "indices need a quantizer";
    EXPECT_EQ(QuantizeRow(in, out, 16, nullptr, pal, 1, 8), 0);
    EXPECT_EQ(QuantizeRow(in, out, 8, nullptr, pal, 1, 16), 0);

    // Counts past 16 bits.
    Bytes wide(70000, 5), wideOut(70000);
    // A 16-bit counter would wrap to 70000 − 65536 = 4464 and leave the last byte at 0.
    EXPECT_EQ(QuantizeRow(wide.data(), wideOut.data(), 8, nullptr, pal, 70000, 8), 70000);
    EXPECT_EQ(wideOut.back(), 5);
    // In place: 8-bit indices onto their own row as 1-bit.
    Bytes row = {1, 1, 0, 0, 0, 0, 0, 1, 1};
    // The first output byte overwrites index 0, so the indices must be read before their packed
    // byte is stored.
    EXPECT_EQ(QuantizeRow(row.data(), row.data(), 8, nullptr, pal, 9, 1), 2);
    EXPECT_EQ(row[0], 0b11000001);
    EXPECT_EQ(row[1], 0b10000000);
}

TEST(QuantizeRow, ColoursBecomeTheQuantizersIndices) {
    TIEBitmap image;
    ASSERT_TRUE(image.AllocateImage(4, 1, ie24RGB));
    const TRGB colours[4] = {MakeRGB(255, 0, 0), MakeRGB(0, 255, 0), MakeRGB(0, 0, 255), MakeRGB(255, 0, 0)};
    std::memcpy(image.RowPointer(0), colours, 12);
    TRGB pal[16] = {};
    TIEQuantizer q(image, pal, 16);
    uint8_t idx8[4], idx4[2];
    ASSERT_EQ(QuantizeRow(image.RowPointer(0), idx8, 24, &q, pal, 4, 8), 4);
    ASSERT_EQ(QuantizeRow(image.RowPointer(0), idx4, 24, &q, pal, 4, 4), 2);
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(pal[idx8[x]], colours[x]);
        // Even pixels sit in the high four bits and odd ones in the low four, so both depths must
        // give the same index.
        EXPECT_EQ((x & 1 ? idx4[x / 2] & 15 : idx4[x / 2] >> 4), idx8[x]);
    }
}
