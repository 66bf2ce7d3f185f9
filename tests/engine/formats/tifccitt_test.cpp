// The CCITT codec: strips that tiffcp writes in every Group 3 and Group 4
// flavour (1-D, 2-D, byte-aligned EOLs, fill order 2) decoded and compared with
// tifftopnm, and the modified Huffman rows that PIL writes; what our encoders
// write wrapped as TIFF and read by libtiff; known bit patterns; hand-made
// rows for the mended faults; damaged data that must end cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/iestream.h"
#include "formats/tiff/tifccitt.h"
#include "testsupport.h"
#include "tiffcodec_support.h"

using namespace ie;
using namespace tiffcodec;
using testsupport::Quote;
using testsupport::RunTool;
using testsupport::TempDir;

namespace {

int32_t RowBytes(int32_t width) { return (width + 7) / 8; }

struct Bilevel {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rows;  // 1 = black, padding bits 0

    bool Get(int32_t x, int32_t y) const {
        return (rows[size_t(y) * size_t(RowBytes(width)) + size_t(x / 8)] >> (7 - x % 8)) & 1;
    }
    void AddRow(const std::vector<bool>& pixels) {
        std::vector<uint8_t> r(size_t(RowBytes(width)), 0);
        for (int32_t x = 0; x < width; ++x)
            if (pixels[size_t(x)]) r[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
        rows.insert(rows.end(), r.begin(), r.end());
        ++height;
    }
};

// Rows that bring up every code: plain rows, alternating pixels, rows that
// change colour after runs of 0, 63, 64, 2,560 and 2,600 pixels in both
// colours, a stream of runs of every length cut into rows, slanted stripes
// (each vertical offset) and seeded noise of three densities.
Bilevel Pattern(int32_t width) {
    Bilevel p;
    p.width = width;
    auto row = [&](auto pixel) {
        std::vector<bool> r(static_cast<size_t>(width));
        for (int32_t x = 0; x < width; ++x) r[size_t(x)] = pixel(x);
        p.AddRow(r);
    };
    row([](int32_t) { return false; });
    row([](int32_t) { return true; });
    row([](int32_t x) { return x % 2 == 1; });
    row([](int32_t x) { return x % 2 == 0; });
    for (int32_t len : {0, 1, 63, 64, 65, 127, 128, 1728, 2559, 2560, 2561, 2599, 2600}) {
        if (len > width) continue;
        row([len](int32_t x) { return x >= len; });
        row([len](int32_t x) { return x < len; });
    }
    // Runs of 1 to 63, then of every make-up length with a remainder, one
    // colour after the other, cut into rows.
    std::vector<bool> stream;
    bool black = false;
    const int32_t longest = width >= 64 ? 2600 : 9;
    for (int32_t len = 1; len < std::min(64, longest + 1); ++len, black = !black) stream.insert(stream.end(), size_t(len), black);
    for (int32_t len = 64; len <= longest; len += 64 + 17, black = !black)
        stream.insert(stream.end(), size_t(len), black);
    stream.insert(stream.end(), (size_t(width) - stream.size() % size_t(width)) % size_t(width), black);
    for (size_t at = 0; at < stream.size(); at += size_t(width))
        p.AddRow(std::vector<bool>(stream.begin() + std::ptrdiff_t(at), stream.begin() + std::ptrdiff_t(at + size_t(width))));
    for (int32_t slope = -3; slope <= 3; ++slope)
        for (int32_t y = 0; y < 4; ++y) row([&](int32_t x) { return (x + 200 + y * slope) / 5 % 2 == 1; });
    uint32_t seed = 12345;
    for (int32_t density : {10, 50, 90})
        for (int32_t y = 0; y < 6; ++y) row([&](int32_t) {
            seed = seed * 1103515245 + 12345;
            return int32_t((seed >> 16) % 100) < density;
        });
    return p;
}

// Decoded rows (1 = white) in the file's raw sense, where a set bit is a black
// run of the fax coding whatever the photometric says. Padding bits cleared.
std::vector<uint8_t> RawFromDecoded(const std::vector<uint8_t>& decoded, int32_t width) {
    std::vector<uint8_t> raw = decoded;
    const int32_t bytes = RowBytes(width);
    const uint8_t last = uint8_t(0xFF << (bytes * 8 - width));
    for (size_t i = 0; i < raw.size(); ++i) {
        raw[i] = uint8_t(~raw[i]);
        if (i % size_t(bytes) == size_t(bytes - 1)) raw[i] &= last;
    }
    return raw;
}

// A picture as the netpbm tools give it (1 = black) from raw bits: photometric
// 0 counts a set bit black, 1 white.
std::vector<uint8_t> PbmFromRaw(const std::vector<uint8_t>& raw, int32_t width, int32_t photometric) {
    return photometric == 0 ? raw : RawFromDecoded(raw, width);
}

// Every strip of the file through the decoder its tags choose, as the TIFF
// reader calls them: compression 2 a row at a time from each row's first byte,
// compression 3 and 4 row after row at the bit position left by the last, the
// reference row all white at each strip's start.
std::vector<uint8_t> DecodeStrips(const Strips& s) {
    const int32_t bytes = RowBytes(s.width);
    std::vector<uint8_t> out;
    std::vector<uint8_t> row(static_cast<size_t>(bytes)), reference(static_cast<size_t>(bytes));
    for (size_t i = 0; i < s.strips.size(); ++i) {
        const std::vector<uint8_t>& d = s.strips[i];
        const int32_t rows = std::min(s.rowsPerStrip, s.height - int32_t(i) * s.rowsPerStrip);
        std::fill(reference.begin(), reference.end(), 0xFF);
        int64_t position = 0;
        for (int32_t y = 0; y < rows; ++y) {
            if (s.compression == 2) {
                position += DecodeCcittHuffmanStrip(row.data(), d.data() + std::min<int64_t>(position, int64_t(d.size())),
                                                    int64_t(d.size()) - std::min<int64_t>(position, int64_t(d.size())),
                                                    s.fillOrder, s.width);
            } else if (s.compression == 3 && !(s.t4Options & 1)) {
                position = DecodeCcittRow1D(row.data(), d.data(), int64_t(d.size()), s.fillOrder, position, s.width);
            } else {
                position = DecodeCcittRow2D(row.data(), d.data(), int64_t(d.size()), s.compression == 3, s.fillOrder,
                                            position, reference.data(), s.width);
            }
            out.insert(out.end(), row.begin(), row.end());
        }
    }
    return RawFromDecoded(out, s.width);
}

// Where two pictures first differ; empty when equal.
std::string FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int32_t width) {
    if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return "row " + std::to_string(i / size_t(RowBytes(width))) + " byte " +
                   std::to_string(i % size_t(RowBytes(width)));
    return "";
}

struct Encoder {
    const char* name;
    int32_t compression, t4Options;
};

const Encoder kEncoders[] = {{"MH", 2, 0}, {"G3 1-D", 3, 0}, {"G3 2-D", 3, 1}, {"G4", 4, 0}};

// One strip of rows through one of our encoders.
std::vector<uint8_t> EncodeStrip(const Encoder& e, const Bilevel& p, int32_t firstRow, int32_t rows,
                                 int32_t fillOrder, bool* aborting) {
    TMemoryStream out;
    TCcittStripState state;
    const size_t bytes = size_t(RowBytes(p.width));
    for (int32_t y = firstRow; y < firstRow + rows; ++y) {
        const uint8_t* r = p.rows.data() + size_t(y) * bytes;
        if (e.compression == 2)
            EncodeCcittMHRow(r, p.width, out, fillOrder, aborting);
        else if (e.t4Options & 1)
            EncodeCcittG3Strip(r, p.width, out, fillOrder, aborting, state);
        else if (e.compression == 3)
            EncodeCcittRow1D(r, p.width, out, fillOrder, aborting, state);
        else
            EncodeCcittG4Strip(r, p.width, out, fillOrder, aborting, state);
    }
    if (e.compression == 3 && (e.t4Options & 1))
        EncodeCcittG3Strip(nullptr, p.width, out, fillOrder, aborting, state);
    else if (e.compression == 3)
        EncodeCcittRow1D(nullptr, p.width, out, fillOrder, aborting, state);
    else if (e.compression == 4)
        EncodeCcittG4Strip(nullptr, p.width, out, fillOrder, aborting, state);
    EXPECT_TRUE(state.Reference.empty());
    EXPECT_EQ(state.PendingBits, 0);
    return out.Bytes();
}

std::vector<uint8_t> EncodeRow(const Encoder& e, const std::vector<uint8_t>& row, int32_t width, int32_t fillOrder) {
    Bilevel p;
    p.width = width;
    p.height = 1;
    p.rows = row;
    bool aborting = false;
    return EncodeStrip(e, p, 0, 1, fillOrder, &aborting);
}

std::string Bits(const std::vector<uint8_t>& bytes) {
    std::string s;
    for (uint8_t b : bytes)
        for (int i = 7; i >= 0; --i) s += char('0' + ((b >> i) & 1));
    return s;
}

// libtiff cannot decode rows of 1,728 alternating pixels (its run buffer has
// no slack at widths that are multiples of 32), so 1,728 is left to our own
// round trips.
const int32_t kWidths[] = {1, 7, 8, 13, 2600};

}  // namespace

TEST(CcittDecode, StripsOfTiffcpMatchTifftopnm) {
    TempDir dir;
    std::vector<std::pair<std::string, int32_t>> sources;
    for (int32_t w : kWidths) {
        const Bilevel p = Pattern(w);
        const std::string name = "w" + std::to_string(w) + ".pbm";
        WritePbm(dir / name, p.width, p.height, p.rows);
        sources.push_back({name, w});
    }
    ASSERT_EQ(RunTool("pbmtext -builtin fixed 'Vidimka 0123456789 ABCDEFGHIJKLMNOP' > " + Quote(dir / "text.pbm"))
                  .exitCode,
              0);
    sources.push_back({"text.pbm", 0});
    const char* flavours[] = {"-c g3:1d",      "-c g3:2d",      "-c g3:1d:fill",         "-c g3:2d:fill",
                              "-c g4",         "-c g4 -f lsb2msb", "-c g3:2d -f lsb2msb", "-c g3:1d -f lsb2msb"};
    for (const auto& [name, w] : sources) {
        const auto plain = dir / "plain.tif";
        ASSERT_EQ(RunTool("pnmtotiff -quiet -miniswhite " + Quote(dir / name) + " > " + Quote(plain)).exitCode, 0);
        const Pnm source = ReadPnm(dir / name);
        for (const char* flavour : flavours) {
            SCOPED_TRACE(name + " " + flavour);
            const auto fax = dir / "fax.tif";
            ASSERT_EQ(RunTool(std::string("tiffcp -r 16 ") + flavour + " " + Quote(plain) + " " + Quote(fax)).exitCode, 0);
            const Strips s = ReadStrips(fax);
            ASSERT_EQ(s.photometric, 0);
            ASSERT_EQ(s.compression, std::string(flavour).find("g4") != std::string::npos ? 4 : 3);
            ASSERT_EQ(s.fillOrder, std::string(flavour).find("lsb2msb") != std::string::npos ? 2 : 1);
            const Pnm expected = LibtiffDecode(fax);
            ASSERT_EQ(expected.data, source.data);
            const std::vector<uint8_t> ours = PbmFromRaw(DecodeStrips(s), s.width, s.photometric);
            EXPECT_EQ(FirstDifference(ours, expected.data, s.width), "");
        }
    }
}

TEST(CcittDecode, HuffmanRowsWrittenByPil) {
    TempDir dir;
    for (int32_t w : {7, 13, 2600}) {
        SCOPED_TRACE(w);
        const Bilevel p = Pattern(w);
        WritePbm(dir / "bw.pbm", p.width, p.height, p.rows);
        // Neither tiffcp nor fax2tiff writes compression 2.
        ASSERT_EQ(RunTool("cd " + Quote(dir.path()) +
                          " && /usr/bin/python3 -c \"from PIL import Image; "
                          "Image.open('bw.pbm').convert('1').save('mh.tif', compression='tiff_ccitt')\"")
                      .exitCode,
                  0);
        const Strips s = ReadStrips(dir / "mh.tif");
        ASSERT_EQ(s.compression, 2);
        // Compared with the source: tifftopnm misreads the last row of a
        // strip whose codes end in its last byte.
        const std::vector<uint8_t> ours = PbmFromRaw(DecodeStrips(s), s.width, s.photometric);
        EXPECT_EQ(FirstDifference(ours, p.rows, s.width), "");
    }
}

TEST(CcittEncode, LibtiffReadsWhatWeWrite) {
    TempDir dir;
    for (int32_t w : kWidths) {
        const Bilevel p = Pattern(w);
        for (const Encoder& e : kEncoders) {
            for (int32_t fillOrder : {1, 2}) {
                SCOPED_TRACE(std::to_string(w) + " " + e.name + " fill order " + std::to_string(fillOrder));
                const int32_t rowsPerStrip = 16;
                bool aborting = false;
                std::vector<std::vector<uint8_t>> strips;
                for (int32_t y = 0; y < p.height; y += rowsPerStrip)
                    strips.push_back(EncodeStrip(e, p, y, std::min(rowsPerStrip, p.height - y), fillOrder, &aborting));
                EXPECT_FALSE(aborting);
                // libtiff misreads the last row of a compression-2 strip when
                // its codes end in the strip's last byte (the same bytes that
                // libtiff's own encoder writes); a zero byte after each strip
                // keeps it reading our bits.
                if (e.compression == 2)
                    for (auto& strip : strips) strip.push_back(0);
                std::map<uint16_t, uint32_t> tags = {{256, uint32_t(w)},          {257, uint32_t(p.height)},
                                                     {258, 1},                    {259, uint32_t(e.compression)},
                                                     {262, 0},                    {266, uint32_t(fillOrder)},
                                                     {277, 1},                    {278, uint32_t(rowsPerStrip)}};
                if (e.compression == 3) tags[292] = uint32_t(e.t4Options);
                testsupport::WriteFileBytes(dir / "ours.tif", WrapStrips(tags, strips));
                EXPECT_EQ(FirstDifference(LibtiffDecode(dir / "ours.tif").data, p.rows, w), "");
                const Strips s = ReadStrips(dir / "ours.tif");
                EXPECT_EQ(FirstDifference(PbmFromRaw(DecodeStrips(s), w, 0), p.rows, w), "");
            }
        }
    }
}

TEST(CcittEncode, KnownBitPatterns) {
    const Encoder& mh = kEncoders[0];
    const Encoder& g3 = kEncoders[2];
    const Encoder& g4 = kEncoders[3];
    // 2,600 white pixels: the 2,560 make-up code, then the terminating code of 40.
    EXPECT_EQ(Bits(EncodeRow(mh, std::vector<uint8_t>(325, 0), 2600, 1)), "000000011111" "00101001" "0000");
    // A row that starts black starts with a white run of 0.
    EXPECT_EQ(Bits(EncodeRow(mh, {0xFF}, 8, 1)), "00110101" "000101" "00");
    // Width 1 to 7 with every pixel changing colour: the coded row is longer
    // than the row itself.
    EXPECT_EQ(Bits(EncodeRow(mh, {0x54}, 7, 1)), "000111" "010" "000111" "010" "000111" "010" "000111" "0000000");
    // A Group 4 strip ends with two EOLs, a Group 3 strip with one, padded with
    // zeros to a byte.
    const std::string white8g4 = "1";  // V0 against the white row above
    EXPECT_EQ(Bits(EncodeRow(g4, {0x00}, 8, 1)), white8g4 + "000000000001" "000000000001" "0000000");
    EXPECT_EQ(Bits(EncodeRow(g3, {0x00}, 8, 1)), "000000000001" "1" "10011" "000000000001" "00");
    // Fill order 2 is fill order 1 with each byte's bits reversed.
    const Bilevel p = Pattern(13);
    for (const Encoder& e : kEncoders) {
        bool aborting = false;
        EXPECT_EQ(EncodeStrip(e, p, 0, p.height, 2, &aborting), ReverseEachByte(EncodeStrip(e, p, 0, p.height, 1, &aborting)))
            << e.name;
    }
}

TEST(CcittEncode, ShortWriteSetsTheAbortFlag) {
    // A stream that takes nothing.
    class TFull : public TMemoryStream {
    public:
        int64_t Write(const void*, int64_t) override { return 0; }
    };
    const Bilevel p = Pattern(13);
    for (const Encoder& e : kEncoders) {
        TFull full;
        bool aborting = false;
        EncodeStrip(e, p, 0, p.height, 1, &aborting);
        EXPECT_FALSE(aborting);
        // EncodeStrip's own stream takes everything; this one nothing.
        TCcittStripState state;
        for (int32_t y = 0; y < p.height; ++y) {
            const uint8_t* r = p.rows.data() + size_t(y) * size_t(RowBytes(p.width));
            if (e.compression == 2)
                EncodeCcittMHRow(r, p.width, full, 1, &aborting);
            else if (e.compression == 4)
                EncodeCcittG4Strip(r, p.width, full, 1, &aborting, state);
            else if (e.t4Options & 1)
                EncodeCcittG3Strip(r, p.width, full, 1, &aborting, state);
            else
                EncodeCcittRow1D(r, p.width, full, 1, &aborting, state);
        }
        EXPECT_TRUE(aborting) << e.name;
    }
}

TEST(CcittDecode, HandMadeRows) {
    // Width 16 throughout; expected rows in decoded sense (1 = white).
    struct Case {
        const char* what;
        const char* bits;
        int32_t mode;                   // 1: 1-D, 2: 2-D Group 3, 4: Group 4
        std::vector<uint8_t> reference;  // decoded sense
        std::vector<uint8_t> row;
        int64_t endBit;
    };
    const Case cases[] = {
        {"EOL right before the row", "000000000001" "1000" "0011" "10011", 1, {}, {0xE0, 0xFF}, 12 + 13},
        {"EOL after 7 fill zeros", "0000000" "000000000001" "1000" "0011" "10011", 1, {}, {0xE0, 0xFF}, 19 + 13},
        {"EOL after 20 fill zeros", "00000000000000000000" "000000000001" "1000" "0011" "10011", 1, {},
         {0xE0, 0xFF}, 32 + 13},
        {"an EOL inside a row ends it and stays unread", "1000" "0011" "000000000001", 1, {}, {0xE0, 0xFF}, 8},
        {"a black run past the row is clipped", "1000" "0000001111" "0000110111", 1, {}, {0xE0, 0x00}, 24},
        // The zero bits that pad the last byte form no code.
        {"the data's end paints a black run to the row's end", "1000", 1, {}, {0xE0, 0x00}, 8},
        // Reference black at 1..9 and 11: VL3 points before 0, the next VL3
        // before a0, the last VR3 past the row; a0 never moves back.
        {"vertical modes clipped", "0000010" "1" "0000010" "1" "0000011", 4, {0x80, 0x2F}, {0x00, 0x0F}, 23},
        {"a 2-D Group 3 row with tag bit 1 is coded 1-D", "000000000001" "1" "1000" "0011" "10011", 2,
         {0xFF, 0xFF}, {0xE0, 0xFF}, 13 + 13},
        {"twelve zeros and more are fill before an EOL", "00000000000000000" "000000000001" "1" "1000" "0011" "10011",
         2, {0xFF, 0xFF}, {0xE0, 0xFF}, 30 + 13},
        // Pass over the reference's black 4..7, then white 2 and black 3.
        {"pass and horizontal modes", "0001" "001" "0111" "10" "1", 4, {0xF0, 0xFF}, {0xFF, 0xC7}, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BitPacker packer;
        packer.Put(c.bits);
        std::vector<uint8_t> data = packer.Bytes();
        std::vector<uint8_t> row(2, 0x55), reference = c.reference;
        int64_t end;
        if (c.mode == 1)
            end = DecodeCcittRow1D(row.data(), data.data(), int64_t(data.size()), 1, 0, 16);
        else
            end = DecodeCcittRow2D(row.data(), data.data(), int64_t(data.size()), c.mode == 2, 1, 0, reference.data(), 16);
        EXPECT_EQ(row, c.row);
        EXPECT_EQ(end, c.endBit);
        if (c.mode != 1) EXPECT_EQ(reference, c.row);
    }

    // Compression 2: a row ending inside a byte; the next row starts on the
    // next byte. White 3 (1000) and black 4 (011) in 7 bits, then white 7.
    BitPacker mh;
    mh.Put("1000" "011" "0" "1111" "0000");
    std::vector<uint8_t> row(1);
    EXPECT_EQ(DecodeCcittHuffmanStrip(row.data(), mh.Bytes().data(), 2, 1, 7), 1);
    EXPECT_EQ(row[0], 0xE1);
    EXPECT_EQ(DecodeCcittHuffmanStrip(row.data(), mh.Bytes().data() + 1, 1, 1, 7), 1);
    EXPECT_EQ(row[0], 0xFF);
}

TEST(CcittDecode, DamagedDataEndsCleanly) {
    // Hostile strips: nothing, only zeros (fill that never reaches an EOL),
    // only ones, an endless run of EOLs, noise, and every cut of real strips.
    std::vector<std::vector<uint8_t>> inputs = {{}, std::vector<uint8_t>(64, 0x00), std::vector<uint8_t>(64, 0xFF)};
    BitPacker eols;
    for (int i = 0; i < 40; ++i) eols.Put("000000000001");
    inputs.push_back(eols.Bytes());
    uint32_t seed = 99;
    for (int n = 0; n < 20; ++n) {
        std::vector<uint8_t> noise(size_t(1 + n * 13));
        for (uint8_t& b : noise) b = uint8_t((seed = seed * 1103515245 + 12345) >> 16);
        inputs.push_back(noise);
    }
    const Bilevel p = Pattern(1728);
    for (const Encoder& e : kEncoders) {
        bool aborting = false;
        const std::vector<uint8_t> whole = EncodeStrip(e, p, 0, 20, 1, &aborting);
        for (size_t cut = 0; cut < whole.size(); cut += 17) inputs.emplace_back(whole.begin(), whole.begin() + std::ptrdiff_t(cut));
    }
    for (int32_t width : {1, 9, 1728}) {
        for (const std::vector<uint8_t>& in : inputs) {
            // Exact-size copies, so that a read past the end meets the address sanitizer.
            const std::vector<uint8_t> d = in;
            const int64_t bits = int64_t(d.size()) * 8;
            std::vector<uint8_t> row(size_t(RowBytes(width))), reference(row.size(), 0xFF);
            for (int32_t mode : {1, 2, 4}) {
                int64_t position = 0;
                for (int32_t y = 0; y < 30; ++y) {
                    const int64_t next =
                        mode == 1 ? DecodeCcittRow1D(row.data(), d.data(), int64_t(d.size()), 1, position, width)
                                  : DecodeCcittRow2D(row.data(), d.data(), int64_t(d.size()), mode == 2, 2, position,
                                                     reference.data(), width);
                    ASSERT_GE(next, position);
                    // A code may end in the zero bits past the data, never further.
                    ASSERT_LE(next, std::max(position, bits + 32));
                    position = next;
                }
            }
            EXPECT_LE(DecodeCcittHuffmanStrip(row.data(), d.data(), int64_t(d.size()), 1, width),
                      int64_t(d.size()) + 4);
        }
    }
}
