// The ASCII85, RunLength and base64 encoders, checked against fixed vectors
// and decoded back by Ghostscript's own filters; the small routines beside them.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/iebase64.h"
#include "core/ieencoders.h"
#include "core/ieroutines.h"
#include "core/iestream.h"
#include "testsupport.h"

using namespace ie;

namespace {

// The encoder takes both pointers by reference and moves them, so the helper can check that the
// whole input was consumed and that the output pointer advanced by exactly the returned count. The
// counter reports only the encoded characters, without line breaks and the end marker: four zero
// bytes give 1, although the string holds five bytes.
std::string Ascii85(const std::vector<uint8_t>& in, int64_t* groupCharacters = nullptr) {
    // The encoder writes into raw memory, so the buffer needs its full bound beforehand. Even an
    // empty input needs room for the four bytes of the end marker and its line break.
    std::vector<uint8_t> out(size_t(Ascii85Bound(int64_t(in.size()))));
    const uint8_t* src = in.data();
    uint8_t* dst = out.data();
    int64_t counter = 0;
    const int64_t n = EncodeAscii85(src, int64_t(in.size()), dst, counter);
    EXPECT_EQ(src, in.data() + in.size());
    EXPECT_EQ(dst, out.data() + n);
    EXPECT_LE(n, int64_t(out.size()));
    if (groupCharacters) *groupCharacters = counter;
    return std::string(out.begin(), out.begin() + n);
}

// Encodes into a buffer of the bound's size and then trims it to the returned length, so that the
// vectors can be compared whole, end marker included.
std::vector<uint8_t> RunLength(const std::vector<uint8_t>& in) {
    std::vector<uint8_t> out(size_t(RunLengthBound(int64_t(in.size()))));
    const int64_t n = EncodeRunLength(in.data(), int64_t(in.size()), out.data());
    EXPECT_LE(n, int64_t(out.size()));
    out.resize(size_t(n));
    return out;
}

// Decodes a file through Ghostscript's filters (the PostScript language's own
// decoders) and returns the bytes.
std::vector<uint8_t> DecodeWithGhostscript(const std::string& encoded, const std::string& filters) {
    testsupport::TempDir dir;
    const auto in = dir / "in.txt", out = dir / "out.bin", program = dir / "decode.ps";
    testsupport::WriteFileBytes(in, std::vector<uint8_t>(encoded.begin(), encoded.end()));
    // The stream is a temporary that closes at the end of this statement, so the program is
    // complete on disk before Ghostscript starts. In the loop, readstring leaves the piece read
    // and a flag. The piece is written first and the flag tested afterwards, so the last, short
    // piece is not lost. The paths stand inside PostScript string literals and so must not contain
    // backslashes or unbalanced parentheses.
    std::ofstream(program) << "/in (" << in.string() << ") (r) file " << filters << " def\n"
                           << "/out (" << out.string() << ") (w) file def\n"
                           << "/buf 4096 string def\n"
                           << "{ in buf readstring exch out exch writestring not { exit } if } loop\n"
                           << "out closefile\n";
    // Without -dNOSAFER Ghostscript may refuse to open the files by path, and without -dBATCH it
    // would wait at its prompt after the program ends.
    const auto r = testsupport::RunTool("gs -q -dNOSAFER -dNODISPLAY -dBATCH " + testsupport::Quote(program));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return testsupport::ReadFileBytes(out);
}

TEST(Encoders, Ascii85Vectors) {
    int64_t groups = 0;
    // "z" and the end: exactly the five bytes produced.
    EXPECT_EQ(Ascii85({0, 0, 0, 0}, &groups), "z~>\r\n");
    EXPECT_EQ(groups, 1);
    EXPECT_EQ(Ascii85({0}, &groups), "!!~>\r\n");
    // A short last group of n bytes becomes n + 1 characters, so one byte gives two.
    EXPECT_EQ(groups, 2);
    EXPECT_EQ(Ascii85({'M', 'a', 'n', ' '}), "9jqo^~>\r\n");
    // The first four bytes give the five characters "F*2M7", and the single byte left over gives
    // "/c".
    EXPECT_EQ(Ascii85({'s', 'u', 'r', 'e', '.'}), "F*2M7/c~>\r\n");
    EXPECT_EQ(Ascii85({0, 0, 0}), "!!!!~>\r\n");  // a short group of zeros is no "z"
    EXPECT_EQ(Ascii85({}, &groups), "~>\r\n");
    EXPECT_EQ(groups, 0);

    // 25 groups of five characters: a break as soon as a line passes 74.
    std::vector<uint8_t> hundred(100, 0xA5);
    const std::string text = Ascii85(hundred, &groups);
    EXPECT_EQ(groups, 125);
    // Fourteen groups make 70 characters, which is not past 74; the fifteenth makes 75 and brings
    // the break. The other 50 characters follow on the second line.
    ASSERT_EQ(text.find("\r\n"), 75u);
    EXPECT_EQ(text.size(), 125u + 2 + 4);
    EXPECT_EQ(text.substr(text.size() - 4), "~>\r\n");
}

TEST(Encoders, RunLengthVectors) {
    // A length byte above 128 repeats the next byte 257 minus that many times: 129 gives 128
    // copies, the longest run, and 255 gives the remaining 2. A length byte of 128 ends the data.
    EXPECT_EQ(RunLength(std::vector<uint8_t>(130, 7)), (std::vector<uint8_t>{129, 7, 255, 7, 128}));
    EXPECT_EQ(RunLength({1, 2, 3}), (std::vector<uint8_t>{2, 1, 2, 3, 128}));
    EXPECT_EQ(RunLength({}), (std::vector<uint8_t>{128}));
    EXPECT_EQ(RunLength({9}), (std::vector<uint8_t>{0, 9, 128}));
    // The literal run keeps the first of the pair that ends it.
    EXPECT_EQ(RunLength({1, 2, 2, 2}), (std::vector<uint8_t>{1, 1, 2, 255, 2, 128}));
    std::vector<uint8_t> literal(200);
    for (size_t i = 0; i < literal.size(); ++i) literal[i] = uint8_t(i);
    const auto encoded = RunLength(literal);
    // A literal run holds at most 128 bytes and its length byte is the count minus one. The 200
    // bytes split into 128 and 72, with length bytes 127 at index 0 and 71 at index 129.
    ASSERT_EQ(encoded.size(), 1 + 128 + 1 + 72 + 1u);
    EXPECT_EQ(encoded[0], 127);
    EXPECT_EQ(encoded[129], 71);
}

// Random data with zero words, runs and the worst case for each bound, decoded
// back by the PostScript filters.
TEST(Encoders, GhostscriptDecodesWhatWeWrite) {
    // The fixed seed gives the same data on every run, so a failure can be repeated.
    std::mt19937 rng(85);
    std::vector<uint8_t> data;
    for (int block = 0; block < 60; ++block) {
        const int kind = int(rng() % 4), n = int(rng() % 300);
        for (int i = 0; i < n; ++i) {
            switch (kind) {
                case 0:
                    data.push_back(uint8_t(rng()));
                    break;
                case 1:
                    data.push_back(0);
                    break;
                case 2:
                    // One value for the whole block gives runs of up to 299 bytes, more than one
                    // run of 128 can hold.
                    data.push_back(uint8_t(block));
                    break;
                default:
                    // The sequence is 41, 42, 40, 40 and then repeats.
                    data.push_back(uint8_t(i / 2 % 2 ? 40 : 41 + i % 2));
                    break;  // pairs split by literals
            }
        }
    }
    // Four consecutive lengths cover every remainder modulo 4, so the last ASCII85 group is tried
    // both complete and with one, two and three bytes. The data must hold at least three bytes, or
    // the unsigned subtraction would wrap.
    for (size_t cut : {data.size(), data.size() - 1, data.size() - 2, data.size() - 3}) {
        const std::vector<uint8_t> part(data.begin(), data.begin() + long(cut));
        EXPECT_EQ(DecodeWithGhostscript(Ascii85(part), "/ASCII85Decode filter"), part) << cut;
        const auto runs = RunLength(part);
        // Filters apply in the order written: ASCII85 is undone first, and its output feeds the
        // run length decoder.
        EXPECT_EQ(DecodeWithGhostscript(Ascii85(runs), "/ASCII85Decode filter /RunLengthDecode filter"), part) << cut;
    }
    // The alternating worst case of RunLength stays within its bound.
    std::vector<uint8_t> pairs;
    // This yields 0, 1, 1, 2, 2, 3, 3 and so on, wrapping at 256. The bound itself is checked
    // inside RunLength.
    for (int i = 0; i < 1000; ++i) pairs.push_back(uint8_t(i / 2 + (i % 2 == 0 ? 0 : 1)));
    EXPECT_EQ(DecodeWithGhostscript(Ascii85(RunLength(pairs)), "/ASCII85Decode filter /RunLengthDecode filter"), pairs);
}

std::string Base64(const std::string& in, int32_t lineLength = 76) {
    TMemoryStream source, text;
    source.WriteBuffer(in.data(), int64_t(in.size()));
    // Writing leaves the position at the end, so the source is rewound before it is encoded.
    source.Seek(0, soBeginning);
    WriteStreamAsBase64(source, text, lineLength);
    return std::string(reinterpret_cast<const char*>(text.Memory()), size_t(text.Size()));
}

TEST(Encoders, Base64RfcVectorsAndLines) {
    // RFC 4648, section 10.
    EXPECT_EQ(Base64(""), "");
    EXPECT_EQ(Base64("f"), "Zg==\r\n");
    EXPECT_EQ(Base64("fo"), "Zm8=\r\n");
    EXPECT_EQ(Base64("foo"), "Zm9v\r\n");
    EXPECT_EQ(Base64("foob"), "Zm9vYg==\r\n");
    EXPECT_EQ(Base64("fooba"), "Zm9vYmE=\r\n");
    EXPECT_EQ(Base64("foobar"), "Zm9vYmFy\r\n");
    EXPECT_EQ(Base64("abc"), "YWJj\r\n");
    // The three bytes split into the six-bit values 62, 63, 62, 63, the two that tell the standard
    // alphabet from the URL-safe one.
    EXPECT_EQ(Base64("\xFB\xFF\xBF"), "+/+/\r\n");
    // 19 groups to a 76-character line, the rest on a last line.
    const std::string text = Base64(std::string(60, 'x'));
    EXPECT_EQ(text.find("\r\n"), 76u);
    EXPECT_EQ(text.size(), 76u + 2 + 4 + 2);
    // The line length counts characters without the break. Text that fills its last line exactly
    // still gets just one break at the end.
    EXPECT_EQ(Base64("abcdef", 4), "YWJj\r\nZGVm\r\n");
}

TEST(Routines, SwapsFitAndGuids) {
    EXPECT_EQ(SwapWordIf(0x1234, true), 0x3412);
    EXPECT_EQ(SwapWordIf(0x1234, false), 0x1234);
    EXPECT_EQ(SwapDWordIf(0x12345678u, true), 0x78563412u);
    EXPECT_EQ(SwapDWordIf(0x12345678u, false), 0x12345678u);

    int32_t w = -1, h = -1;
    // The width limits the scale to 1/8, and the height of 12.5 comes out as 12.
    FitSizeInBox(400, 100, 50, 50, w, h);
    EXPECT_EQ(w, 50);
    EXPECT_EQ(h, 12);
    FitSizeInBox(10, 1000, 100, 5, w, h);  // 0.05 wide comes out 0: raised to 1
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 5);
    // An empty source size has no ratio to keep; the outputs stay untouched, which the -1 values
    // make visible.
    w = h = -1;
    FitSizeInBox(0, 100, 50, 50, w, h);
    EXPECT_EQ(w, -1);
    EXPECT_EQ(h, -1);

    TGUID a, b;
    for (uint8_t i = 0; i < 16; ++i) a.Bytes[i] = b.Bytes[i] = i;
    EXPECT_TRUE(SameGuid(a, b));
    // Only the last byte differs, so a comparison that stopped early would miss it.
    b.Bytes[15] = 0;
    EXPECT_FALSE(SameGuid(a, b));
}

}  // namespace
