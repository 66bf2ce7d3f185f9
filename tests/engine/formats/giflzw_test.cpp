// The GIF LZW codec: our coder's data decoded back (and by giftopnm), code
// streams written by hand for the rules of the table (a deferred Clear, a
// first code without Clear, Clear and End Of Information) and the failures
// that leave the stream where it was.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/iestream.h"
#include "formats/gif/giflzw.h"
#include "testsupport.h"

using namespace ie;
using testsupport::Quote;
using testsupport::ReadFileBytes;
using testsupport::RunTool;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

// Codes packed least significant bit first, as GIF packs them.
struct CodeWriter {
    std::vector<uint8_t> bytes;
    uint32_t bits = 0;
    int count = 0;
    void Put(int code, int width) {
        bits |= uint32_t(code) << count;
        count += width;
        while (count >= 8) {
            bytes.push_back(uint8_t(bits));
            bits >>= 8;
            count -= 8;
        }
    }
    std::vector<uint8_t> Finish() {
        if (count > 0) bytes.push_back(uint8_t(bits));
        bits = 0, count = 0;
        return bytes;
    }
};

// The code-size byte, data in sub-blocks of up to 255 bytes, the terminator.
std::vector<uint8_t> ImageData(int codeSize, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out{uint8_t(codeSize)};
    for (size_t at = 0; at < data.size(); at += 255) {
        const size_t n = std::min<size_t>(255, data.size() - at);
        out.push_back(uint8_t(n));
        out.insert(out.end(), data.begin() + int64_t(at), data.begin() + int64_t(at + n));
    }
    out.push_back(0);
    return out;
}

// A one-frame GIF around image data, with a grey ramp of 2^bits entries.
std::vector<uint8_t> WrapInGif(int width, int height, int bits, const std::vector<uint8_t>& imageData) {
    std::vector<uint8_t> f{'G', 'I', 'F', '8', '9', 'a', uint8_t(width), uint8_t(width >> 8), uint8_t(height),
                           uint8_t(height >> 8), uint8_t(0x80 | (bits - 1) << 4 | (bits - 1)), 0, 0};
    for (int i = 0; i < (1 << bits); ++i) {
        const uint8_t v = uint8_t(i * 255 / ((1 << bits) - 1));
        f.insert(f.end(), {v, v, v});
    }
    f.insert(f.end(), {0x2C, 0, 0, 0, 0, uint8_t(width), uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8), 0});
    f.insert(f.end(), imageData.begin(), imageData.end());
    f.push_back(0x3B);
    return f;
}

struct Decoded {
    std::vector<uint8_t> indices;
    int64_t end = -1;  // the stream's position afterwards
};

Decoded Decode(const std::vector<uint8_t>& stream, int width, int height, bool interlaced = false,
               uint8_t fill = 0xEE) {
    TMemoryStream s(stream);
    Decoded d;
    d.indices.assign(size_t(width) * height, fill);
    DecodeGifLzw(s, height, width, d.indices.data(), interlaced);
    d.end = s.Position();
    return d;
}

std::vector<uint8_t> Encode(const std::vector<uint8_t>& indices, int width, int height, int bits, bool interlaced) {
    TMemoryStream s;
    EncodeGifLzw(s, height, width, bits, indices.data(), interlaced);
    return s.Bytes();
}

// Sub-block lengths of image data (after the code-size byte).
std::vector<int> BlockLengths(const std::vector<uint8_t>& data) {
    std::vector<int> lengths;
    for (size_t at = 1; at < data.size() && data[at] != 0; at += data[at] + 1) lengths.push_back(data[at]);
    return lengths;
}

std::vector<uint8_t> Random(size_t n, int bits, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(rng() & ((1u << bits) - 1));
    return v;
}

}  // namespace

// Noise fills the table many times over (every Clear of the coder), runs make
// long strings; every bit depth, interlaced or not, comes back as it went in.
TEST(GifLzw, CoderOutputDecodesToTheSameIndices) {
    struct Case {
        int bits, width, height;
        const char* kind;
    };
    const Case cases[] = {
        {1, 9, 7, "noise"},    {2, 300, 200, "noise"}, {4, 131, 97, "noise"}, {8, 640, 480, "noise"},
        {8, 333, 211, "runs"}, {3, 17, 10, "noise"},   {8, 1, 1, "noise"},    {5, 2000, 3, "runs"},
    };
    for (const Case& c : cases)
        for (bool interlaced : {false, true}) {
            SCOPED_TRACE(std::to_string(c.bits) + " bits " + std::to_string(c.width) + " x " +
                         std::to_string(c.height) + " " + c.kind + (interlaced ? " interlaced" : ""));
            std::vector<uint8_t> indices = Random(size_t(c.width) * c.height, c.bits, unsigned(c.width));
            if (std::string(c.kind) == "runs")
                for (size_t i = 0; i < indices.size(); ++i) indices[i] = uint8_t((i / 37) & ((1 << c.bits) - 1));
            const std::vector<uint8_t> data = Encode(indices, c.width, c.height, c.bits, interlaced);
            EXPECT_EQ(data[0], std::max(c.bits, 2));
            const Decoded d = Decode(data, c.width, c.height, interlaced);
            EXPECT_EQ(d.end, int64_t(data.size()));
            EXPECT_TRUE(d.indices == indices);
            // Sub-blocks of 254 bytes but the last.
            const std::vector<int> lengths = BlockLengths(data);
            ASSERT_FALSE(lengths.empty());
            for (size_t i = 0; i + 1 < lengths.size(); ++i) ASSERT_EQ(lengths[i], 254);
            EXPECT_LE(lengths.back(), 254);
        }
}

// giftopnm, which no one here wrote, reads our data as we do.
TEST(GifLzw, CoderOutputDecodesInGiftopnm) {
    TempDir dir;
    const int width = 211, height = 157;
    for (int bits : {1, 4, 8}) {
        const std::vector<uint8_t> indices = Random(size_t(width) * height, bits, 7u + unsigned(bits));
        WriteFileBytes(dir / "noise.gif", WrapInGif(width, height, bits, Encode(indices, width, height, bits, false)));
        const auto r = RunTool("giftopnm " + Quote(dir / "noise.gif") + " | ppmtoppm | tail -c " +
                               std::to_string(width * height * 3) + " > " + Quote(dir / "out.raw"));
        ASSERT_EQ(r.exitCode, 0);
        const std::vector<uint8_t> rgb = ReadFileBytes(dir / "out.raw");
        ASSERT_EQ(rgb.size(), size_t(width * height * 3));
        bool same = true;
        for (size_t i = 0; i < indices.size(); ++i)
            same = same && rgb[3 * i] == uint8_t(indices[i] * 255 / ((1 << bits) - 1));
        EXPECT_TRUE(same) << bits << " bits";
    }
}

// Code data of single indices only, as a decoder takes it at any code size:
// each code after the first of a table makes an entry, the width grows once
// the next free code needs another bit, Clear comes before the table fills.
std::vector<uint8_t> SingleIndexCodes(const std::vector<int>& codes, int codeSize) {
    const int clear = 1 << codeSize;
    CodeWriter w;
    int width = codeSize + 1, next = clear + 2;
    bool first = true;
    w.Put(clear, width);
    for (int code : codes) {
        w.Put(code, width);
        if (!first && ++next >= (1 << width) && width < 12) ++width;
        first = false;
        if (next >= 4000) {
            w.Put(clear, width);
            width = codeSize + 1, next = clear + 2, first = true;
        }
    }
    w.Put(clear + 1, width);
    return w.Finish();
}

// Code sizes that encoders do not write but ImageMagick reads: 1, and 9 to
// 11. ImageMagick decodes each file to the indices we decode. An index above
// 255, which no palette has, shows the first entry.
TEST(GifLzw, CodeSizesOneAndNineToElevenReadAsImageMagickReadsThem) {
    TempDir dir;
    const int width = 67, height = 71;  // enough codes to fill the table of code size 11
    for (int codeSize : {1, 9, 10, 11}) {
        SCOPED_TRACE(codeSize);
        const int bits = codeSize == 1 ? 1 : 8;
        std::vector<int> codes;
        std::vector<uint8_t> expected;
        for (int i = 0; i < width * height; ++i) {
            const int code = codeSize == 1 ? (i % 7 == 0 || i % 5 == 0) : (i * 37) % 256;
            codes.push_back(code);
            expected.push_back(uint8_t(code));
        }
        const std::vector<uint8_t> data = ImageData(codeSize, SingleIndexCodes(codes, codeSize));
        const Decoded d = Decode(data, width, height);
        EXPECT_EQ(d.end, int64_t(data.size()));
        EXPECT_EQ(d.indices, expected);

        WriteFileBytes(dir / "sizes.gif", WrapInGif(width, height, bits, data));
        const auto r = RunTool("convert " + Quote(dir / "sizes.gif") + " -depth 8 gray:" + Quote(dir / "out.raw"));
        ASSERT_EQ(r.exitCode, 0);
        const std::vector<uint8_t> grey = ReadFileBytes(dir / "out.raw");
        ASSERT_EQ(grey.size(), expected.size());
        size_t differ = 0;
        for (size_t i = 0; i < expected.size(); ++i)
            differ += grey[i] != uint8_t(expected[i] * 255 / ((1 << bits) - 1));
        EXPECT_EQ(differ, 0u);
    }
    const Decoded beyond = Decode(ImageData(9, SingleIndexCodes({300, 7, 511}, 9)), 3, 1);
    EXPECT_EQ(beyond.indices, (std::vector<uint8_t>{0, 7, 0}));
}

TEST(GifLzw, InterlacedRowsAreStoredInPassOrder) {
    // Each row holds its own number; decoded without interlacing, the rows
    // come in the order they are stored.
    std::vector<uint8_t> indices;
    for (int y = 0; y < 10; ++y) indices.insert(indices.end(), 3, uint8_t(y));
    const Decoded d = Decode(Encode(indices, 3, 10, 4, true), 3, 10, false);
    const int order[10] = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9};
    for (int y = 0; y < 10; ++y) EXPECT_EQ(d.indices[size_t(3 * y)], order[y]) << y;
    // A short image leaves out the passes it has no rows for.
    for (int height : {1, 2, 3, 5}) {
        std::vector<uint8_t> rows(size_t(2 * height));
        for (int y = 0; y < height; ++y) rows[size_t(2 * y)] = rows[size_t(2 * y + 1)] = uint8_t(y);
        const Decoded back = Decode(Encode(rows, 2, height, 4, true), 2, height, true);
        EXPECT_TRUE(back.indices == rows) << height;
    }
}

// A table of 4,096 codes that goes on without Clear (a deferred Clear) keeps
// decoding without new entries until Clear; giftopnm reads it the same way.
TEST(GifLzw, DeferredClearKeepsDecodingWithTheFullTable) {
    // Code size 2: Clear 4, End 5. Single indices s0, s1, ... (s_j = j mod 4):
    // each after the first makes entry 6 + k = (s_k, s_k+1), so 4,091 codes
    // fill the table.
    CodeWriter w;
    std::vector<uint8_t> expected;
    int width = 3, next = 6;
    w.Put(4, width);
    w.Put(0, width);
    expected.push_back(0);
    for (int j = 1; next < 4096; ++j) {
        w.Put(j % 4, width);
        expected.push_back(uint8_t(j % 4));
        if (++next == (1 << width) && width < 12) ++width;
    }
    ASSERT_EQ(width, 12);
    // Full: codes go on at 12 bits and add nothing. Entry 7 is (1, 2).
    for (int code : {2, 7, 3, 2, 7}) {
        w.Put(code, 12);
        if (code < 4)
            expected.push_back(uint8_t(code));
        else
            expected.insert(expected.end(), {1, 2});
    }
    // Clear, then a fresh table: 6 is (3, 3) now.
    w.Put(4, 12);
    w.Put(3, 3);
    w.Put(3, 3);
    w.Put(6, 3);
    w.Put(5, 4);
    expected.insert(expected.end(), {3, 3, 3, 3});
    const std::vector<uint8_t> data = ImageData(2, w.Finish());
    const int pixels = int(expected.size());
    const Decoded d = Decode(data, pixels, 1);
    EXPECT_EQ(d.end, int64_t(data.size()));
    EXPECT_TRUE(d.indices == expected);

    // A full table that names the start of the output while rows of far
    // more pixels follow (the decoder keeps the strings it names, not the
    // whole output): rows of 1,000.
    {
        CodeWriter more;
        std::vector<uint8_t> want;
        int bits = 3, free = 6;
        more.Put(4, bits);
        more.Put(0, bits);
        want.push_back(0);
        for (int j = 1; free < 4096; ++j) {
            more.Put(j % 4, bits);
            want.push_back(uint8_t(j % 4));
            if (++free == (1 << bits) && bits < 12) ++bits;
        }
        for (int k = 0; k < 150000 || want.size() % 1000 != 0; ++k) {
            const int code = want.size() % 1000 == 999 || k % 3 == 2 ? 2 : 7 + k % 40;
            more.Put(code, 12);
            if (code < 4)
                want.push_back(uint8_t(code));
            else  // entry 6 + m is (s_m, s_m+1)
                want.insert(want.end(), {uint8_t((code - 6) % 4), uint8_t((code - 5) % 4)});
        }
        more.Put(5, 12);
        const std::vector<uint8_t> long_ = ImageData(2, more.Finish());
        const Decoded rows = Decode(long_, 1000, int(want.size() / 1000));
        EXPECT_EQ(rows.end, int64_t(long_.size()));
        EXPECT_TRUE(rows.indices == want);
    }

    // giftopnm, which must be given exactly the pixels the data holds.
    TempDir dir;
    WriteFileBytes(dir / "deferred.gif", WrapInGif(pixels, 1, 2, data));
    ASSERT_EQ(RunTool("giftopnm " + Quote(dir / "deferred.gif") + " | ppmtoppm | tail -c " +
                      std::to_string(pixels * 3) + " > " + Quote(dir / "out.raw"))
                  .exitCode,
              0);
    const std::vector<uint8_t> rgb = ReadFileBytes(dir / "out.raw");
    ASSERT_EQ(rgb.size(), size_t(pixels * 3));
    for (int i = 0; i < pixels; ++i) ASSERT_EQ(rgb[size_t(3 * i)], expected[size_t(i)] * 85) << i;
}

// Hand-made code streams, code size 2 (Clear 4, End 5, first string 6).
TEST(GifLzw, TableRulesAndTheEndsOfTheData) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> codes;  // code, width
        std::vector<uint8_t> pixels;             // 3 x 2; 0xEE: not written
        bool moves;                              // success: the stream stands after the data
    };
    const uint8_t u = 0xEE;
    const Case cases[] = {
        // Without a leading Clear the first code adds no entry, so 6 is (1, 1).
        {"no leading Clear", {{1, 3}, {1, 3}, {6, 3}, {5, 4}}, {1, 1, 1, 1, u, u}, true},
        {"leading Clear", {{4, 3}, {1, 3}, {1, 3}, {6, 3}, {5, 4}}, {1, 1, 1, 1, u, u}, true},
        {"code naming the entry being made", {{4, 3}, {2, 3}, {6, 3}, {6, 3}, {5, 4}}, {2, 2, 2, 2, 2, u}, true},
        {"Clear empties the table", {{4, 3}, {3, 3}, {3, 3}, {4, 3}, {2, 3}, {6, 3}, {5, 3}}, {3, 3, 2, 2, 2, u},
         true},
        {"first code after Clear past the table reads as 0", {{4, 3}, {7, 3}, {1, 3}, {5, 3}}, {0, 1, u, u, u, u},
         true},
        {"Clear and End at the end of the data", {{4, 3}, {5, 3}}, {u, u, u, u, u, u}, true},
        {"Clear and End with data left",
         {{4, 3}, {5, 3}, {1, 3}, {1, 3}, {1, 3}, {1, 3}, {1, 3}, {1, 3}},
         {u, u, u, u, u, u},
         false},
        {"End with data left", {{4, 3}, {1, 3}, {5, 3}, {1, 3}, {1, 3}, {1, 3}}, {1, u, u, u, u, u}, true},
        {"code past the next free one", {{4, 3}, {1, 3}, {7, 3}, {5, 3}}, {1, u, u, u, u, u}, false},
        {"data ends without End", {{4, 3}, {1, 3}, {2, 3}, {3, 3}, {1, 4}}, {1, 2, 3, 1, u, u}, true},
        // Once every pixel is placed the rest is not read.
        {"image full before End",
         {{4, 3}, {1, 3}, {1, 3}, {1, 3}, {1, 4}, {1, 4}, {1, 4}, {15, 4}},
         {1, 1, 1, 1, 1, 1},
         true},
    };
    for (const Case& c : cases) {
        CodeWriter w;
        for (auto [code, width] : c.codes) w.Put(code, width);
        const std::vector<uint8_t> data = ImageData(2, w.Finish());
        const Decoded d = Decode(data, 3, 2);
        EXPECT_EQ(d.indices, c.pixels) << c.name;
        EXPECT_EQ(d.end, c.moves ? int64_t(data.size()) : 0) << c.name;
    }
}

TEST(GifLzw, BadCodeSizesAndEmptyDataLeaveTheStreamOrMoveItOn) {
    for (uint8_t size : {0, 12, 255}) {
        const Decoded d = Decode({size, 1, 0x55, 0}, 2, 2);
        EXPECT_EQ(d.end, 0) << int(size);
    }
    // No data sub-block: the stream has moved, nothing is decoded.
    const Decoded empty = Decode({2, 0}, 2, 2);
    EXPECT_EQ(empty.end, 2);
    EXPECT_EQ(empty.indices, std::vector<uint8_t>(4, 0xEE));
    // A stream cut inside a sub-block decodes what is there.
    CodeWriter w;
    for (int code : {4, 1, 2, 3}) w.Put(code, 3);
    for (int code : {1, 2, 3, 5}) w.Put(code, 4);
    std::vector<uint8_t> data = ImageData(2, w.Finish());
    data.resize(4);
    const Decoded cut = Decode(data, 3, 3);
    EXPECT_EQ(cut.end, 4);
    EXPECT_EQ(cut.indices[0], 1);
    // An empty image reads its data and places nothing.
    const Decoded none = Decode(data, 0, 0);
    EXPECT_EQ(none.end, 4);
}
