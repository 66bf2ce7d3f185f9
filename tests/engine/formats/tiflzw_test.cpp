// The TIFF LZW codec: strips that tiffcp compresses (plain, with the
// horizontal predictor, in fill order 2) decoded and compared with tifftopnm;
// what we compress wrapped as TIFF and read by libtiff; hand-packed code
// streams at the width switches, at a full table and cut short; and the
// installation of the codec by the engine start-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/ieglobals.h"
#include "core/iestartup.h"
#include "core/iestream.h"
#include "formats/tiff/tiflzw.h"
#include "meta/ieparams.h"
#include "testsupport.h"
#include "tiffcodec_support.h"

using namespace ie;
using namespace tiffcodec;
using testsupport::Quote;
using testsupport::RunTool;
using testsupport::TempDir;

namespace {

constexpr uint32_t kClear = 256, kEoi = 257;

// Every row of one strip, through the decoder, until rows or a null result.
std::vector<uint8_t> DecodeStrip(const std::vector<uint8_t>& strip, int32_t rowLength, int32_t rows,
                                 int32_t fillOrder, bool* broken = nullptr) {
    std::vector<uint8_t> out;
    TTiffLzwDecoderState* state = nullptr;
    if (broken) *broken = false;
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* row = DecodeTiffLzw(strip.data(), int64_t(strip.size()), rowLength, state, fillOrder);
        if (!row) {
            if (broken) *broken = true;
            break;
        }
        out.insert(out.end(), row, row + rowLength);
    }
    EXPECT_EQ(DecodeTiffLzw(nullptr, 0, rowLength, state, fillOrder), nullptr);
    EXPECT_EQ(state, nullptr);
    return out;
}

// Undoes the horizontal predictor of 8-bit samples.
void UndoPredictor(std::vector<uint8_t>& rows, int32_t rowLength, int32_t samples) {
    for (size_t y = 0; y < rows.size() / size_t(rowLength); ++y) {
        uint8_t* r = rows.data() + y * size_t(rowLength);
        for (int32_t i = samples; i < rowLength; ++i) r[i] = uint8_t(r[i] + r[i - samples]);
    }
}

// Literal codes after Clear, each at the width a TIFF writer uses: every code
// after the first adds a string, and the width grows when the next string
// code reaches 511, 1,023 and 2,047.
struct LiteralStream {
    BitPacker packer;
    std::vector<uint8_t> bytes;
    int32_t width = 9;
    int32_t next = 258;
    bool first = true;

    LiteralStream() { packer.Put(kClear, 9); }
    void Literal(uint8_t b) {
        packer.Put(b, width);
        bytes.push_back(b);
        if (first) {
            first = false;
            return;
        }
        ++next;
        width = next >= 2047 ? 12 : next >= 1023 ? 11 : next >= 511 ? 10 : 9;
    }
    void Code(uint32_t code) { packer.Put(code, width); }
};

std::vector<uint8_t> Encode(const std::vector<uint8_t>& data, int32_t rowLength) {
    TMemoryStream out;
    TTiffLzwEncoderState* state = nullptr;
    for (size_t at = 0; at < data.size(); at += size_t(rowLength))
        EncodeTiffLzw(data.data() + at, int32_t(std::min<size_t>(size_t(rowLength), data.size() - at)), out,
                      state);
    EncodeTiffLzw(nullptr, 0, out, state);
    EXPECT_EQ(state, nullptr);
    return out.Bytes();
}

}  // namespace

TEST(TiffLzwDecode, StripsOfTiffcpMatchTifftopnm) {
    TempDir dir;
    ASSERT_EQ(RunTool("convert -size 203x77 -seed 5 plasma:fractal -depth 8 " + Quote(dir / "rgb.ppm")).exitCode, 0);
    ASSERT_EQ(RunTool("convert -size 331x52 gradient:black-white -depth 8 " + Quote(dir / "grey.pgm")).exitCode, 0);
    // Noise compresses badly, so its strips run through many table resets.
    ASSERT_EQ(RunTool("convert -size 640x40 -seed 3 xc:gray +noise Random -depth 8 " + Quote(dir / "noise.ppm"))
                  .exitCode,
              0);
    struct Case {
        const char* source;
        const char* options;
        int32_t predictor, fillOrder;
    };
    const Case cases[] = {
        {"rgb.ppm", "-c lzw", 1, 1},      {"rgb.ppm", "-c lzw:2", 2, 1},
        {"grey.pgm", "-c lzw", 1, 1},     {"grey.pgm", "-c lzw:2 -f lsb2msb", 2, 2},
        {"rgb.ppm", "-c lzw -f lsb2msb", 1, 2}, {"noise.ppm", "-c lzw -r 40", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " " + c.options);
        const auto plain = dir / "plain.tif";
        const auto lzw = dir / "lzw.tif";
        ASSERT_EQ(RunTool("pnmtotiff -quiet " + Quote(dir / c.source) + " > " + Quote(plain)).exitCode, 0);
        ASSERT_EQ(RunTool(std::string("tiffcp ") + c.options + " " + Quote(plain) + " " + Quote(lzw)).exitCode, 0);
        const Strips s = ReadStrips(lzw);
        ASSERT_EQ(s.compression, 5);
        ASSERT_EQ(s.predictor, c.predictor);
        ASSERT_EQ(s.fillOrder, c.fillOrder);
        const int32_t rowLength = s.width * s.samples;
        std::vector<uint8_t> rows;
        for (size_t i = 0; i < s.strips.size(); ++i) {
            const int32_t n = std::min(s.rowsPerStrip, s.height - int32_t(i) * s.rowsPerStrip);
            bool broken = false;
            const std::vector<uint8_t> strip = DecodeStrip(s.strips[i], rowLength, n, s.fillOrder, &broken);
            ASSERT_FALSE(broken) << "strip " << i;
            rows.insert(rows.end(), strip.begin(), strip.end());
        }
        if (s.predictor == 2) UndoPredictor(rows, rowLength, s.samples);
        const Pnm expected = LibtiffDecode(lzw);
        ASSERT_EQ(rows.size(), expected.data.size());
        EXPECT_TRUE(rows == expected.data);
    }
}

TEST(TiffLzwDecode, HandPackedCodeStreams) {
    // Clear, A, B, AB, End Of Information: ABAB.
    BitPacker abab;
    for (uint32_t c : {kClear, 65u, 66u, 258u, kEoi}) abab.Put(c, 9);
    EXPECT_EQ(DecodeStrip(abab.Bytes(), 4, 1, 1), (std::vector<uint8_t>{65, 66, 65, 66}));

    // In fill order 2 the same codes, each byte's bits reversed.
    EXPECT_EQ(DecodeStrip(ReverseEachByte(abab.Bytes()), 4, 1, 2), (std::vector<uint8_t>{65, 66, 65, 66}));

    // A string code repeating the previous string and its first byte (the
    // code that is being defined).
    BitPacker kwk;
    for (uint32_t c : {kClear, 7u, 258u, 259u, kEoi}) kwk.Put(c, 9);
    EXPECT_EQ(DecodeStrip(kwk.Bytes(), 6, 1, 1), std::vector<uint8_t>(6, 7));

    // Two Clears in a row and a stream without a leading Clear decode as if
    // there were one.
    BitPacker twice;
    for (uint32_t c : {kClear, kClear, 65u, 66u, 258u, kEoi}) twice.Put(c, 9);
    EXPECT_EQ(DecodeStrip(twice.Bytes(), 4, 1, 1), (std::vector<uint8_t>{65, 66, 65, 66}));
    BitPacker bare;
    for (uint32_t c : {65u, 66u, 258u, kEoi}) bare.Put(c, 9);
    EXPECT_EQ(DecodeStrip(bare.Bytes(), 4, 1, 1), (std::vector<uint8_t>{65, 66, 65, 66}));
}

TEST(TiffLzwDecode, CodeWidthGrowsAtTheTiffSwitchPoints) {
    // Literals through 12-bit codes, then string codes defined at the last
    // 9-, 10- and 11-bit places, read back at the new widths.
    LiteralStream s;
    for (int32_t i = 0; i < 2100; ++i) s.Literal(uint8_t(i * 7 + i / 256));
    std::vector<uint8_t> expected = s.bytes;
    // Code 258 is the first two literals; 510, 1022 and 2046 the strings
    // begun by the literals before each switch.
    for (uint32_t code : {258u, 510u, 1022u, 2046u}) {
        const int32_t k = int32_t(code) - 258;
        s.Code(code);
        expected.push_back(s.bytes[size_t(k)]);
        expected.push_back(s.bytes[size_t(k) + 1]);
        ++s.next;  // each of these codes adds a string too
    }
    s.Code(kEoi);
    const int32_t rowLength = int32_t(expected.size());
    EXPECT_EQ(DecodeStrip(s.packer.Bytes(), rowLength, 1, 1), expected);

    // libtiff reads the same stream the same way.
    TempDir dir;
    const std::map<uint16_t, uint32_t> tags = {{256, uint32_t(rowLength)}, {257, 1}, {258, 8}, {259, 5},
                                               {262, 1}, {277, 1}, {278, 1}};
    testsupport::WriteFileBytes(dir / "s.tif", WrapStrips(tags, {s.packer.Bytes()}));
    EXPECT_EQ(LibtiffDecode(dir / "s.tif").data, expected);
}

TEST(TiffLzwDecode, BrokenStreamsEndCleanly) {
    // A string code after Clear that is not defined yet: null.
    BitPacker undefined;
    for (uint32_t c : {kClear, 300u, kEoi}) undefined.Put(c, 9);
    bool broken = false;
    DecodeStrip(undefined.Bytes(), 4, 1, 1, &broken);
    EXPECT_TRUE(broken);

    // A table that would grow past code 4,096 without a Clear: null.
    LiteralStream full;
    for (int32_t i = 0; i < 3900; ++i) full.Literal(uint8_t(i));
    full.Code(kEoi);
    DecodeStrip(full.packer.Bytes(), 3900, 1, 1, &broken);
    EXPECT_TRUE(broken);

    // A code past the next string code ends the row (which keeps what the
    // buffer held), not the strip.
    BitPacker past;
    for (uint32_t c : {kClear, 65u, 66u, 400u, 67u, kEoi}) past.Put(c, 9);
    const std::vector<uint8_t> rows = DecodeStrip(past.Bytes(), 2, 3, 1, &broken);
    EXPECT_FALSE(broken);
    EXPECT_EQ(rows, (std::vector<uint8_t>{65, 66, 65, 66, 67, 66}));

    // A row longer than the code stream keeps what the buffer held (zeros at
    // first); later rows read nothing past End Of Information.
    BitPacker shortRow;
    for (uint32_t c : {kClear, 1u, 2u, 3u, kEoi, 9u, 9u}) shortRow.Put(c, 9);
    EXPECT_EQ(DecodeStrip(shortRow.Bytes(), 5, 2, 1), (std::vector<uint8_t>{1, 2, 3, 0, 0, 1, 2, 3, 0, 0}));

    // Every cut of a real stream: no read past its end (the address sanitizer
    // watches the exact-size buffers), and the bytes before the cut intact.
    LiteralStream s;
    for (int32_t i = 0; i < 700; ++i) s.Literal(uint8_t(i * 13));
    s.Code(kEoi);
    const std::vector<uint8_t>& whole = s.packer.Bytes();
    for (size_t cut = 1; cut <= whole.size(); cut += 7) {
        const std::vector<uint8_t> part(whole.begin(), whole.begin() + std::ptrdiff_t(cut));
        const std::vector<uint8_t> rows = DecodeStrip(part, 700, 1, 1, &broken);
        ASSERT_FALSE(broken);
        // Whole codes inside the cut, less the leading Clear.
        const size_t decoded = std::min<size_t>(700, cut * 8 >= 9 ? cut * 8 / 9 - 1 : 0);
        EXPECT_TRUE(std::equal(s.bytes.begin(), s.bytes.begin() + std::ptrdiff_t(std::min<size_t>(decoded, 254)),
                               rows.begin()))
            << "cut " << cut;
    }
}

TEST(TiffLzwDecode, StringsLongerThanTheRowGrowTheBuffer) {
    // A run of one byte: each code one byte longer than the last, up to
    // strings of about 2,900 bytes, read in rows of 3 bytes.
    LiteralStream s;
    s.Literal(42);
    int64_t total = 1;
    for (uint32_t code = 258; code < 3150; ++code) {
        s.Code(code);
        total += code - 256;
        ++s.next;
        s.width = s.next >= 2047 ? 12 : s.next >= 1023 ? 11 : s.next >= 511 ? 10 : 9;
    }
    s.Code(kEoi);
    const int32_t rows = int32_t(total / 3);
    const std::vector<uint8_t> out = DecodeStrip(s.packer.Bytes(), 3, rows, 1);
    ASSERT_EQ(out.size(), size_t(rows) * 3);
    EXPECT_EQ(std::count(out.begin(), out.end(), 42), std::ptrdiff_t(out.size()));
}

// The whole-strip decoder gives what the row decoder gives, for strips its
// codes fill: runs, noise, Clears of a long strip, both fill orders; and it
// hands every stream it cannot fill so (cut, broken, ended early) back to the
// row decoder.
TEST(TiffLzwDecode, WholeStripsDecodeAsRowByRow) {
    std::vector<uint8_t> data(3 * 70000);
    uint32_t noise = 1;
    for (size_t i = 0; i < data.size(); ++i) {
        noise = noise * 1103515245u + 12345u;
        // Runs of one byte, slow ramps and noise, so that strings of every
        // length and the KwKwK case come up.
        data[i] = i < 40000 ? uint8_t(7) : i < 120000 ? uint8_t(i / 97) : uint8_t(noise >> 24);
    }
    const int32_t rowLength = 300, rows = int32_t(data.size()) / rowLength;
    const std::vector<uint8_t> coded = Encode(data, rowLength);
    for (int32_t fill : {1, 2}) {
        std::vector<uint8_t> strip = coded;
        if (fill == 2) strip = ReverseEachByte(strip);
        std::vector<uint8_t> whole(data.size() + IETiffLzwStripSlack);
        ASSERT_TRUE(DecodeTiffLzwStrip(strip.data(), int64_t(strip.size()), whole.data(), int64_t(data.size()), fill));
        whole.resize(data.size());
        EXPECT_EQ(whole, data) << "fill order " << fill;
        EXPECT_EQ(DecodeStrip(strip, rowLength, rows, fill), data) << "fill order " << fill;
    }
    // Fewer rows than the strip holds: filled all the same.
    std::vector<uint8_t> part(3000 + IETiffLzwStripSlack);
    ASSERT_TRUE(DecodeTiffLzwStrip(coded.data(), int64_t(coded.size()), part.data(), 3000, 1));
    EXPECT_TRUE(std::equal(part.begin(), part.begin() + 3000, data.begin()));
    // Cut streams and a code past the table do not fill the strip.
    // (The last four bytes hold the last data code, End Of Information and the padding.)
    for (size_t cut : {size_t(1), size_t(2), coded.size() / 3, coded.size() - 4}) {
        std::vector<uint8_t> out(data.size() + IETiffLzwStripSlack);
        EXPECT_FALSE(DecodeTiffLzwStrip(coded.data(), int64_t(cut), out.data(), int64_t(data.size()), 1)) << cut;
    }
    BitPacker past;
    for (uint32_t c : {kClear, 65u, 66u, 400u, 67u, kEoi}) past.Put(c, 9);
    std::vector<uint8_t> out(6 + IETiffLzwStripSlack);
    EXPECT_FALSE(DecodeTiffLzwStrip(past.Bytes().data(), int64_t(past.Bytes().size()), out.data(), 6, 1));
}

TEST(TiffLzwEncode, EightEqualBytesGiveTheKnownCodes) {
    BitPacker expected;
    for (uint32_t c : {kClear, 65u, 258u, 259u, 258u, kEoi}) expected.Put(c, 9);
    ASSERT_EQ(expected.Bytes().size(), 7u);
    EXPECT_EQ(Encode(std::vector<uint8_t>(8, 65), 8), expected.Bytes());
    // Rows of one strip continue one code stream: the string carries over.
    EXPECT_EQ(Encode(std::vector<uint8_t>(8, 65), 3), expected.Bytes());
    // An empty strip is Clear and End Of Information.
    BitPacker empty;
    empty.Put(kClear, 9);
    empty.Put(kEoi, 9);
    TMemoryStream out;
    TTiffLzwEncoderState* state = nullptr;
    const uint8_t none = 0;
    EncodeTiffLzw(&none, 0, out, state);
    EncodeTiffLzw(nullptr, 0, out, state);
    EXPECT_EQ(out.Bytes(), empty.Bytes());
}

TEST(TiffLzwEncode, LibtiffReadsWhatWeWrite) {
    TempDir dir;
    ASSERT_EQ(RunTool("convert -size 181x93 -seed 9 plasma:fractal -depth 8 " + Quote(dir / "rgb.ppm")).exitCode, 0);
    ASSERT_EQ(RunTool("convert -size 700x60 -seed 4 xc:gray +noise Random -depth 8 " + Quote(dir / "noise.ppm"))
                  .exitCode,
              0);
    for (const char* name : {"rgb.ppm", "noise.ppm"}) {
        SCOPED_TRACE(name);
        const Pnm src = ReadPnm(dir / name);
        const int32_t rowLength = src.RowBytes();
        // Strips of 16 rows, one code stream each; the noise runs through
        // table resets inside each strip.
        const int32_t rowsPerStrip = 16;
        std::vector<std::vector<uint8_t>> strips;
        for (int32_t y = 0; y < src.height; y += rowsPerStrip) {
            const int32_t n = std::min(rowsPerStrip, src.height - y);
            const std::vector<uint8_t> rows(src.data.begin() + std::ptrdiff_t(y) * rowLength,
                                            src.data.begin() + std::ptrdiff_t(y + n) * rowLength);
            strips.push_back(Encode(rows, rowLength));
            EXPECT_EQ(DecodeStrip(strips.back(), rowLength, n, 1), rows) << "strip at row " << y;
        }
        const std::map<uint16_t, uint32_t> tags = {
            {256, uint32_t(src.width)}, {257, uint32_t(src.height)}, {258, 8}, {259, 5}, {262, 2},
            {277, 3},                   {278, uint32_t(rowsPerStrip)}};
        testsupport::WriteFileBytes(dir / "ours.tif", WrapStrips(tags, strips));
        EXPECT_TRUE(LibtiffDecode(dir / "ours.tif").data == src.data);
    }
}

TEST(TiffLzwInstall, EngineStartupInstallsTheCodecAndResetKeepsIt) {
    TIEEngineScope engine;
    EXPECT_EQ(IEGlobals().TiffLzwDecode, &DecodeTiffLzw);
    EXPECT_EQ(IEGlobals().TiffLzwEncode, &EncodeTiffLzw);
    {
        TIOParamsVals params;
        EXPECT_EQ(params.TIFF_LZWDecoder, &DecodeTiffLzw);
        EXPECT_EQ(params.TIFF_LZWEncoder, &EncodeTiffLzw);
    }
    // A stand-in put in place is dropped by a reset, which puts the installed
    // codec back with the other settings.
    IEGlobals().TiffLzwDecode = nullptr;
    IEGlobals().MaxImagePixels = 5;
    ResetIEGlobals();
    EXPECT_EQ(IEGlobals().TiffLzwDecode, &DecodeTiffLzw);
    EXPECT_EQ(IEGlobals().TiffLzwEncode, &EncodeTiffLzw);
    EXPECT_NE(IEGlobals().MaxImagePixels, 5);
    TIOParamsVals params;
    EXPECT_EQ(params.TIFF_LZWDecoder, &DecodeTiffLzw);
}
