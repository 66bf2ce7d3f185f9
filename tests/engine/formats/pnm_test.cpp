// The PNM and WBMP codecs: files made by netpbm and ImageMagick in every form
// (text and binary, maxima below and above 255) read and compared with the
// samples the tools wrote, scaled by the file's maximum; what we write read
// back by netpbm and ImageMagick; the comment list; the mended faults (a
// maximum of 0 or no number, an unscaled P6, truncated scaling, WBMP sizes
// above 127, pictures above 255 a side written whole to WBMP); every cut of
// valid files ending cleanly; large files read by the workers from the file
// as from memory.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "codeckit.h"
#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/iecolorutils.h"
#include "core/ieguard.h"
#include "core/ieprogress.h"
#include "core/iestreams.h"
#include "enginetest.h"
#include "formats/pnm/pnmfilt.h"
#include "io/iedetect.h"
#include "io/ieimageio.h"
#include "meta/ieparams.h"
#include "testsupport.h"

using namespace ie;
using namespace testsupport;
using namespace std::string_literals;

namespace {

// The samples of a plain (text) netpbm file, as the tool wrote them:
// width, height, maximum and every sample in file order.
struct TPlainSamples {
    int width = 0, height = 0, maxValue = 1;
    std::vector<int> samples;
};
TPlainSamples PlainSamples(const std::string& text) {
    std::istringstream in(text);
    TPlainSamples s;
    std::string magic;
    in >> magic >> s.width >> s.height;
    if (magic != "P1") {
        in >> s.maxValue;
        for (int v; in >> v;) s.samples.push_back(v);
    } else {
        for (char c; in >> c;)
            if (c == '0' || c == '1') s.samples.push_back(c - '0');
    }
    return s;
}

class PnmTest : public EngineTest {
protected:
    void SetUp() override {
        MakeBlendPicture(P("src.ppm"));
    }

    // Our reading of the file, with or without the native flag.
    std::unique_ptr<TImageIO> Read(const std::string& name, bool native = false) {
        auto io = std::make_unique<TImageIO>();
        io->Params().NativePixelFormat = native;
        ClearReaderError();
        io->ReadFile(P(name).string());
        return io;
    }
};

// The forms netpbm writes, each read and compared with the tool's own
// samples scaled as v / maximum x 255 rounded to the nearest (x 65535 for
// the native 16-bit formats). A maximum of 15 and of 1000 catch a P6 read
// without scaling.
TEST_F(PnmTest, NetpbmFilesReadAsTheirSamplesScaledByTheMaximum) {
    struct Case {
        const char* name;
        const char* make;  // from src.ppm
        int kind;          // the magic's digit
        bool native;
        TIEBitmapPixelFormat format;
    };
    const Case cases[] = {
        {"ramp15.pgm", "pgmramp -lr 31 7 | pamdepth 15", 5, false, ie24RGB},
        {"ramp15-plain.pgm", "pgmramp -lr 31 7 | pamdepth 15 | pnmtoplainpnm", 2, false, ie24RGB},
        {"grey.pgm", "ppmtopgm SRC", 5, false, ie24RGB},
        {"grey-plain.pgm", "ppmtopgm SRC | pnmtoplainpnm", 2, false, ie24RGB},
        {"colour.ppm", "pamdepth 255 SRC", 6, false, ie24RGB},
        {"colour-plain.ppm", "pnmtoplainpnm SRC", 3, false, ie24RGB},
        {"colour15.ppm", "pamdepth 15 SRC", 6, false, ie24RGB},
        {"colour15-plain.ppm", "pamdepth 15 SRC | pnmtoplainpnm", 3, false, ie24RGB},
        {"colour1000.ppm", "pamdepth 1000 SRC", 6, false, ie24RGB},
        {"colour1000-native.ppm", "pamdepth 1000 SRC", 6, true, ieRGB48},
        {"colour65535-native.ppm", "pamdepth 65535 SRC", 6, true, ieRGB48},
        {"grey1000.pgm", "ppmtopgm SRC | pamdepth 1000", 5, false, ie24RGB},
        {"grey1000-native.pgm", "ppmtopgm SRC | pamdepth 1000", 5, true, Grey16},
        {"bilevel.pbm", "ppmtopgm SRC | pamthreshold | pamtopnm", 4, false, ie1g},
        {"bilevel-plain.pbm", "ppmtopgm SRC | pamthreshold | pamtopnm | pnmtoplainpnm", 1, false, ie1g},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string make = c.make;
        if (const size_t at = make.find("SRC"); at != std::string::npos) make.replace(at, 3, Q("src.ppm"));
        Tool(make + " > " + Q(c.name));
        const TPlainSamples s = PlainSamples(Tool("pnmtoplainpnm " + Q(c.name)));
        auto io = Read(c.name, c.native);
        ASSERT_FALSE(io->Aborting()) << LastReaderError();
        TIEBitmap& b = *io->IEBitmap();
        ASSERT_EQ(b.PixelFormat(), c.format);
        ASSERT_EQ(b.Width(), s.width);
        ASSERT_EQ(b.Height(), s.height);
        EXPECT_EQ(io->Params().FileType, ieftPNM);
        EXPECT_EQ(io->Params().SamplesPerPixel, c.kind == 3 || c.kind == 6 ? 3 : 1);
        const int spp = c.kind == 3 || c.kind == 6 ? 3 : 1;
        int bad = 0;
        for (int y = 0; y < s.height && bad < 3; ++y)
            for (int x = 0; x < s.width && bad < 3; ++x) {
                const int* v = &s.samples[size_t((y * s.width + x) * spp)];
                std::array<int, 3> want{}, got{};
                for (int k = 0; k < 3; ++k) {
                    const int sample = v[spp == 3 ? k : 0];
                    const int64_t top = c.format == ie24RGB ? 255 : 65535;
                    want[size_t(k)] = c.format == ie1g ? (sample ? 0 : 1)
                                                       : int((int64_t(sample) * top + s.maxValue / 2) / s.maxValue);
                }
                if (c.format == ie1g) {
                    got.fill(GetPixelBit(b.RowPointer(y), x) ? 1 : 0);
                } else if (c.format == ie24RGB) {
                    const TRGB p = b.GetPixelRGB(x, y);
                    got = {p.r, p.g, p.b};
                } else if (c.format == Grey16) {
                    got.fill(reinterpret_cast<const uint16_t*>(b.RowPointer(y))[x]);
                } else {
                    const TRGB48 p = b.GetPixelRGB48(x, y);
                    got = {p.r, p.g, p.b};
                }
                if (got != want) {
                    ++bad;
                    ADD_FAILURE() << "pixel " << x << ", " << y << ": " << got[0] << " " << got[1] << " " << got[2]
                                  << ", want " << want[0] << " " << want[1] << " " << want[2];
                }
            }
    }
}

// pamdepth widens 8-bit samples with rounding; read back they are the
// samples they were, as the file is found under every extension of the format.
TEST_F(PnmTest, DeepSamplesComeBackAsTheEightBitOnes) {
    Tool("pamdepth 1000 " + Q("src.ppm") + " > " + Q("deep.pnm"));
    Tool("ppmtopgm " + Q("src.ppm") + " > " + Q("grey.pgm"));
    Tool("pamdepth 1000 " + Q("grey.pgm") + " > " + Q("deepgrey.pnm"));
    for (const auto& [deep, flat] : {std::pair{"deep.pnm", "src.ppm"}, std::pair{"deepgrey.pnm", "grey.pgm"}}) {
        SCOPED_TRACE(deep);
        auto a = Read(deep), b = Read(flat);
        ASSERT_FALSE(a->Aborting()) << LastReaderError();
        EXPECT_EQ(a->Params().FileType, ieftPNM);
        EXPECT_EQ(PixelDiff(*a->IEBitmap(), *b->IEBitmap()), "");
    }
}

TEST_F(PnmTest, ScalingEdgesOfTheMaximum) {
    struct Case {
        std::string bytes;
        TRGB want;
    };
    // P2 with maximum 15: 15 is white, 7 is 119; P5 with maximum 100: 50 is
    // 127.5, rounded to 128; P6 with maximum 100 is scaled like the others; a
    // value above the maximum counts as the maximum.
    const Case cases[] = {
        {"P2 1 1 15 15\n", {255, 255, 255}},
        {"P2 1 1 15 7\n", {119, 119, 119}},
        {"P5 1 1 100\n\x32"s, {128, 128, 128}},
        {"P6 1 1 100\n\x32\x64\x00"s, {0, 255, 128}},
        {"P2 1 1 15 99\n", {255, 255, 255}},
        {"P3 1 1 15 99 0 7\n", {119, 0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const std::string& text = c.bytes;
        TImageIO io;
        io.ReadBuffer(text.data(), int64_t(text.size()), ieftPNM);
        ASSERT_FALSE(io.Aborting()) << LastReaderError();
        EXPECT_EQ(io.IEBitmap()->GetPixelRGB(0, 0), c.want);
    }
}

// Comments before the magic and between the fields, the text trimmed; a P1
// body with and without separators; values split by comments.
TEST_F(PnmTest, HeaderCommentsAndTextLayouts) {
    const std::string a = "# first  \nP1\n#\tsecond comment \r3 # third\n2\n1 0 1\n0 1 0\n";
    const std::string b = "P1 3 2 101010";
    TImageIO ia, ib;
    ia.ReadBuffer(a.data(), int64_t(a.size()), ieftPNM);
    ib.ReadBuffer(b.data(), int64_t(b.size()), ieftPNM);
    ASSERT_FALSE(ia.Aborting()) << LastReaderError();
    ASSERT_FALSE(ib.Aborting()) << LastReaderError();
    EXPECT_EQ(ia.Params().PNM_Comments, (TIEStringList{"first", "second comment", "third"}));
    EXPECT_EQ(PixelDiff(*ia.IEBitmap(), *ib.IEBitmap()), "");
    ASSERT_EQ(ia.IEBitmap()->PixelFormat(), ie1g);
    EXPECT_FALSE(GetPixelBit(ia.IEBitmap()->RowPointer(0), 0));  // 1 is black
    EXPECT_TRUE(GetPixelBit(ia.IEBitmap()->RowPointer(0), 1));

    // Written back, each comment is a line of its own after the magic; a
    // line break inside one cannot end it early.
    ia.Params().PNM_Comments = {"one", "two\nlines"};
    TMemoryStream out;
    ia.WriteFormatStream(ieftPNM, out);
    ASSERT_FALSE(ia.Aborting());
    const std::string written(reinterpret_cast<const char*>(out.Memory()), size_t(out.Size()));
    EXPECT_EQ(written.substr(0, 27), "P4 \n# one\n\n# two lines\n3 2\n");
    WriteFileBytes(P("comments.pbm"), std::vector<uint8_t>(written.begin(), written.end()));
    EXPECT_EQ(Tool("pnmtoplainpnm " + Q("comments.pbm") + " | tail -n +3 | tr -d ' \\n'"), "101010");
}

// A comment right after the last number of a binary header ends the header
// with its line, as netpbm reads it: the raster starts after it, and the
// comment goes to the list.
TEST_F(PnmTest, ACommentEndingABinaryHeaderIsNoPixelData) {
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"p5.pgm", std::string("P5\n2 2\n255#note\n") + "\x10\x20\x30\x40"},
        {"p6.ppm", std::string("P6 2 1 255#note\r") + "\x01\x02\x03\x04\x05\x06"},
        {"p4.pbm", std::string("P4 5 3#note\n") + "\xA8\x50\xA8"},
        // After the blank that ends the header, a "#" is the raster's first byte.
        {"hash.pgm", std::string("P5 2 1 255\n#x")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(P(c.name), std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()));
        Tool("pnmtopnm " + Q(c.name) + " > " + Q("netpbm.pnm"));
        TImageIO ours, theirs;
        ours.ReadFile(P(c.name).string());
        theirs.ReadFile(P("netpbm.pnm").string());
        ASSERT_FALSE(ours.Aborting()) << LastReaderError();
        ASSERT_FALSE(theirs.Aborting()) << LastReaderError();
        EXPECT_EQ(ours.Params().PNM_Comments,
                  c.name == std::string("hash.pgm") ? TIEStringList{} : TIEStringList{"note"});
        EXPECT_EQ(PixelDiff(*ours.IEBitmap(), *theirs.IEBitmap()), "");
    }
}

// Header numbers are unsigned decimals after blanks and comments: a sign or
// other character before one (a "-5" read as 5 wide) is refused, as netpbm
// refuses it; so are numbers past 32 bits, a maximum of 0 or above 65535.
TEST_F(PnmTest, BadHeadersAbortWithTheirReason) {
    struct Case {
        std::string bytes;
        const char* reason;
        bool netpbmRefuses;  // pamfile, which reads the header only, refuses it too
    };
    const std::string pixels(64, '\0');
    const Case cases[] = {
        {"P5 2 2 0\n" + pixels, "maximum value is 0", true},
        {"P5 2 2 abc\n" + pixels, "maximum value is no number", true},
        {"P6 2 2 70000\n" + pixels, "maximum value is 70000", true},
        {"P5 2 2 99999999999\n" + pixels, "maximum value is over 2147483647", true},
        {"P2 0 2 255\n", "empty", true},
        {"P2 x 2 255\n", "no number", true},
        {"P5 99999999999 2 255\n" + pixels, "image size over 2147483647 x 2", true},
        {"P6 -5 3 255\n" + pixels, "'-' before the width", true},
        {"P6 5 -3 255\n" + pixels, "'-' before the height", true},
        {"P5 5 3 -255\n" + pixels, "'-' before the maximum value", true},
        {"P6 +5 3 255\n" + pixels, "'+' before the width", true},
        {"P4 5 # comment\n-3\n" + pixels, "'-' before the height", true},
        {"P5 2 ,2 255\n" + pixels, "',' before the height", true},
        {"P7 2 2 255\n", "no magic", true},
        {"P5 2 2", "cut short", true},
        // A header that promises more than the file can hold is refused before allocating.
        {"P5 30000 30000 255\n\0"s, "PNM", false},
        {"P4 64 64\n\0"s, "PNM", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 24));
        TImageIO io;
        ClearReaderError();
        io.ReadBuffer(c.bytes.data(), int64_t(c.bytes.size()), ieftPNM);
        EXPECT_TRUE(io.Aborting());
        EXPECT_NE(LastReaderError().find(c.reason), std::string::npos) << LastReaderError();
        if (c.netpbmRefuses) {
            WriteFileBytes(P("bad.pnm"), std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()));
            EXPECT_NE(RunTool("pamfile " + Q("bad.pnm")).exitCode, 0);
        }
    }
    // A character that ends a number may be any (netpbm takes "5,3" too).
    const std::string comma = "P5 2,2 255\n" + pixels.substr(0, 4);
    TImageIO io;
    io.ReadBuffer(comma.data(), int64_t(comma.size()), ieftPNM);
    EXPECT_FALSE(io.Aborting()) << LastReaderError();
    EXPECT_EQ(io.IEBitmap()->Height(), 2);
}

TEST_F(PnmTest, ContentTestFindsTheHeader) {
    const struct {
        std::string bytes;
        bool pnm;
    } cases[] = {
        {"P6 2 2 255\n", true},
        {"# made by hand\nP3\n2 2\n255\n", true},
        {"P1 2 2\n", true},
        {"P5 0 2 255\n", false},
        {"P5 two 2 255\n", false},
        {"P8 2 2 255\n", false},
        {"PNG file", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        TMemoryStream s(std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()));
        EXPECT_EQ(ProbePnmStream(s), c.pnm);
        EXPECT_EQ(s.Position(), 0);
        EXPECT_EQ(DetectStreamFormat(s) == ieftPNM, c.pnm);
    }
}

// The forms we write, read back by netpbm and ImageMagick.
TEST_F(PnmTest, WrittenFormsReadByTheTools) {
    TImageIO io;
    io.ReadFile(P("src.ppm").string());
    ASSERT_FALSE(io.Aborting());
    TIEBitmap colour;
    ASSERT_TRUE(colour.Assign(io.IEBitmap()));

    // P6 at 8 bits and at 16 (each value x 257).
    io.Params().BitsPerSample = 8;
    io.Params().SamplesPerPixel = 3;
    io.WriteFile(P("out8.ppm").string());
    ASSERT_FALSE(io.Aborting());
    EXPECT_EQ(PixelDiff(colour, *ReadPnmFile(P("out8.ppm"))), "");
    io.Params().BitsPerSample = 16;
    io.WriteFile(P("out16.ppm").string());
    ASSERT_FALSE(io.Aborting());
    EXPECT_EQ(Tool("pamfile " + Q("out16.ppm")).find("maxval 65535") != std::string::npos, true);
    Tool("pamdepth 255 " + Q("out16.ppm") + " > " + Q("out16to8.ppm"));
    EXPECT_EQ(PixelDiff(colour, *ReadPnmFile(P("out16to8.ppm"))), "");
    const std::vector<uint8_t> bytes = ReadFileBytes(P("out16.ppm"));
    const TRGB first = colour.GetPixelRGB(0, 0);
    const size_t data = bytes.size() - size_t(37 * 23 * 6);
    EXPECT_EQ(LoadBE16(&bytes[data]), first.r * 257);

    // P5 from a grey colour picture: the same levels.
    Tool("ppmtopgm " + Q("src.ppm") + " > " + Q("ref.pgm"));
    Tool("pgmtoppm white " + Q("ref.pgm") + " > " + Q("grey.ppm"));
    TImageIO grey;
    grey.ReadFile(P("grey.ppm").string());
    grey.Params().BitsPerSample = 8;
    grey.Params().SamplesPerPixel = 1;
    grey.WriteFile(P("out.pgm").string());
    ASSERT_FALSE(grey.Aborting());
    EXPECT_EQ(PixelDiff(*ReadPnmFile(P("out.pgm")), *ReadPnmFile(P("ref.pgm"))), "");

    // A 48-bit picture keeps its 16-bit samples.
    TImageIO deep;
    Tool("pamdepth 1000 " + Q("src.ppm") + " > " + Q("deep.ppm"));
    deep.Params().NativePixelFormat = true;
    deep.ReadFile(P("deep.ppm").string());
    ASSERT_EQ(deep.IEBitmap()->PixelFormat(), ieRGB48);
    const TRGB48 deepFirst = deep.IEBitmap()->GetPixelRGB48(0, 0);
    deep.WriteFile(P("deep-out.ppm").string());
    ASSERT_FALSE(deep.Aborting());
    const std::vector<uint8_t> deepBytes = ReadFileBytes(P("deep-out.ppm"));
    EXPECT_EQ(LoadBE16(&deepBytes[deepBytes.size() - size_t(37 * 23 * 6)]), deepFirst.r);

    // A 16-bit PGM saved again stays a 16-bit PGM (it became an 8-bit PPM):
    // read natively, netpbm's own samples come back; read as 24-bit colour,
    // each grey level x 257.
    Tool("ppmtopgm " + Q("src.ppm") + " | pamdepth 65535 | pamfunc -multiplier=1.003 > " + Q("g16.pgm"));
    const TPlainSamples want = PlainSamples(Tool("pnmtoplainpnm " + Q("g16.pgm")));
    for (const bool native : {true, false}) {
        SCOPED_TRACE(native ? "native" : "24-bit");
        auto g = Read("g16.pgm", native);
        ASSERT_FALSE(g->Aborting()) << LastReaderError();
        g->WriteFile(P("g16-out.pgm").string());
        ASSERT_FALSE(g->Aborting()) << LastWriterError();
        EXPECT_NE(Tool("pamfile " + Q("g16-out.pgm")).find("PGM raw, 37 by 23  maxval 65535"), std::string::npos);
        const TPlainSamples got = PlainSamples(Tool("pnmtoplainpnm " + Q("g16-out.pgm")));
        ASSERT_EQ(got.samples.size(), want.samples.size());
        for (size_t i = 0; i < got.samples.size(); ++i) {
            const int expected = native ? want.samples[i] : (g->IEBitmap()->GetPixelRGB(int32_t(i % 37), int32_t(i / 37)).r * 257);
            ASSERT_EQ(got.samples[i], expected) << "sample " << i;
        }
    }
    // A 16-bit grey picture whose read gave it 12 bits (a DICOM file, say)
    // keeps its samples too (it became an 8-bit PPM).
    auto g12 = Read("g16.pgm", true);
    g12->Params().BitsPerSample = 12;
    g12->WriteFile(P("g12-out.pgm").string());
    ASSERT_FALSE(g12->Aborting()) << LastWriterError();
    EXPECT_NE(Tool("pamfile " + Q("g12-out.pgm")).find("PGM raw, 37 by 23  maxval 65535"), std::string::npos);
    EXPECT_EQ(PlainSamples(Tool("pnmtoplainpnm " + Q("g12-out.pgm"))).samples, want.samples);
}

// A WBMP whose sides need two bytes each, as netpbm writes it: the whole
// values (300 is 82 2C), not their low bytes.
TEST_F(PnmTest, WbmpSidesAboveOneByteReadWhole) {
    Tool("ppmtopgm " + Q("src.ppm") + " | pamscale -xsize 300 -ysize 130 | pamthreshold | pamtopnm > " +
         Q("wide.pbm"));
    Tool("pbmtowbmp " + Q("wide.pbm") + " > " + Q("wide.wbmp"));
    const std::vector<uint8_t> bytes = ReadFileBytes(P("wide.wbmp"));
    ASSERT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 6), (std::vector<uint8_t>{0, 0, 0x82, 0x2C, 0x81, 2}));
    TImageIO io;
    io.ReadFile(P("wide.wbmp").string());
    ASSERT_FALSE(io.Aborting()) << LastReaderError();
    EXPECT_EQ(io.Params().FileType, ieftWBMP);
    EXPECT_EQ(PixelDiff(*io.IEBitmap(), *ReadPnmFile(P("wide.pbm"))), "");

    // Bad headers.
    const std::vector<std::vector<uint8_t>> bad = {
        {1, 0, 2, 2, 0},              // type 1
        {0, 0x80, 0, 2, 2, 0},        // 2 x 2 with one byte of rows
        {0, 0, 0, 2},                 // width 0
        {0, 0, 0x81, 0x81, 0x81, 0x81, 1, 1},  // a width of five bytes
        {0, 0, 0x88},                 // cut in the width
    };
    for (const auto& b : bad) {
        TImageIO r;
        r.ReadBuffer(b.data(), int64_t(b.size()), ieftWBMP);
        EXPECT_TRUE(r.Aborting());
    }
}

// Pictures of more than 255 pixels a side are written whole: netpbm reads
// back every pixel, and so does the engine; the caller's picture stays as it was.
TEST_F(PnmTest, WbmpWriterWritesLargePicturesWhole) {
    for (const auto& [w, h] : {std::pair{300, 100}, std::pair{100, 300}, std::pair{2000, 2}, std::pair{200, 255}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        TImageIO io;
        Tool("convert " + Q("src.ppm") + " -resize " + std::to_string(w) + "x" + std::to_string(h) +
             "! -monochrome " + Q("in.pbm"));
        io.ReadFile(P("in.pbm").string());
        ASSERT_EQ(io.IEBitmap()->PixelFormat(), ie1g);
        TIEBitmap before;
        ASSERT_TRUE(before.Assign(io.IEBitmap()));
        io.WriteFile(P("out.wbmp").string());
        ASSERT_FALSE(io.Aborting());
        EXPECT_EQ(PixelDiff(*io.IEBitmap(), before), "");
        Tool("wbmptopbm " + Q("out.wbmp") + " > " + Q("back.pbm"));
        auto back = ReadPnmFile(P("back.pbm"));
        EXPECT_EQ(PixelDiff(*back, before), "");
        TImageIO again;
        again.ReadFile(P("out.wbmp").string());
        EXPECT_EQ(PixelDiff(*again.IEBitmap(), before), "");
    }
}

// Binary rows of a file are read by the workers themselves, in batches: a
// picture of two batches reads from its file on 1, 3 and 8 workers as it
// reads from memory.
TEST_F(PnmTest, LargeFilesReadTheSameFromTheFileOnAnyWorkers) {
    Tool("convert -size 3100x1900 -seed 5 xc:gray +noise Random " + Q("big.ppm"));
    Tool("ppmtopgm " + Q("big.ppm") + " | pamdepth 1000 > " + Q("big.pgm"));
    // Rows that convert where they were read (every sample in its place) and
    // rows that go through a buffer (samples of another size than the picture's).
    Tool("pamdepth 100 " + Q("big.ppm") + " > " + Q("big100.ppm"));
    Tool("pamdepth 1000 " + Q("big.ppm") + " > " + Q("deep.ppm"));
    Tool("ppmtopgm " + Q("big.ppm") + " | pamthreshold | pamtopnm > " + Q("big.pbm"));
    Tool("ppmtopgm " + Q("big.ppm") + " > " + Q("big8.pgm"));
    IEGlobals().MinBandBytes = 1;
    for (const char* name : {"big.ppm", "big.pgm", "big100.ppm", "deep.ppm", "big.pbm", "big8.pgm"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> bytes = ReadFileBytes(P(name));
        TIEMemStream memory(bytes.data(), int64_t(bytes.size()));
        TImageIO fromMemory;
        fromMemory.Params().NativePixelFormat = true;
        fromMemory.ReadStream(memory);
        ASSERT_FALSE(fromMemory.Aborting()) << LastReaderError();
        for (int workers : {1, 3, 8}) {
            SCOPED_TRACE(workers);
            IEGlobals().Workers = workers;
            auto io = Read(name, true);
            ASSERT_FALSE(io->Aborting()) << LastReaderError();
            EXPECT_EQ(PixelDiff(*io->IEBitmap(), *fromMemory.IEBitmap()), "");
        }
    }
}

TEST_F(PnmTest, EveryCutEndsCleanly) {
    Tool("pnmtoplainpnm " + Q("src.ppm") + " > " + Q("plain.ppm"));
    Tool("pamdepth 1000 " + Q("src.ppm") + " > " + Q("deep.ppm"));
    Tool("ppmtopgm " + Q("src.ppm") + " | pamthreshold | pamtopnm | pnmtoplainpnm > " + Q("plain.pbm"));
    for (const char* name : {"src.ppm", "plain.ppm", "deep.ppm", "plain.pbm"}) {
        SCOPED_TRACE(name);
        ExpectEveryCutEndsCleanly(ReadFileBytes(P(name)), ieftPNM);
    }
    Tool("ppmtopgm " + Q("src.ppm") + " | pamthreshold | pamtopnm | pbmtowbmp > " + Q("cut.wbmp"));
    ExpectEveryCutEndsCleanly(ReadFileBytes(P("cut.wbmp")), ieftWBMP, {.step = 7});
}

}  // namespace
