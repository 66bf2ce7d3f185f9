// The PCX and DCX codec: files made by ImageMagick, netpbm and PIL read and
// compared pixel for pixel with the tools' own decoding; what we write read
// back by those tools; DCX pages counted, read and inserted; files built in
// memory for the header rules and the mended faults; the stream header forms;
// every cut of valid files ending cleanly.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "codeckit.h"
#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/iecolorutils.h"
#include "core/ieglobals.h"
#include "core/ieguard.h"
#include "core/ieprogress.h"
#include "core/iestartup.h"
#include "core/iestream.h"
#include "core/iestreams.h"
#include "enginetest.h"
#include "formats/pcx/pcxfilter.h"
#include "io/ieframecount.h"
#include "io/ieimageio.h"
#include "meta/ieparams.h"
#include "testsupport.h"

using namespace ie;
using namespace testsupport;

namespace {

class PcxTest : public EngineTest {
protected:
    void SetUp() override {
        // An odd width, so that lines are padded; more colours than a palette holds.
        MakeBlendPicture(P("src.ppm"), TBlendPicture::Disc);
        Tool("convert " + Q("src.ppm") + " -colors 200 -depth 8 " + Q("q200.ppm"));
        Tool("convert " + Q("src.ppm") + " -colors 16 -depth 8 " + Q("q16.ppm"));
        Tool("convert " + Q("src.ppm") + " -monochrome -depth 8 " + Q("q2.ppm"));
        // What our reads start from (the PNM reader is not ours to use here).
        for (const char* name : {"src", "q200", "q16", "q2"})
            Tool("convert " + Q(std::string(name) + ".ppm") + " bmp3:" + Q(std::string(name) + ".bmp"));
    }
};

// Ours against what a tool decoded (a tool that failed has failed the test already).
std::string DiffTo(TIEBitmap& ours, const std::unique_ptr<TIEBitmap>& theirs) {
    return theirs ? PixelDiff(ours, *theirs) : "no reference picture";
}

// A PCX built byte by byte.
struct PcxBuilder {
    uint8_t manufacturer = 10, version = 5, encoding = 0, bits = 8, planes = 1;
    uint16_t xMin = 0, yMin = 0, xMax = 3, yMax = 1;
    uint16_t dpiX = 96, dpiY = 96;
    int32_t bytesPerLine = -1;  // -1: what the width needs, made even
    std::vector<uint8_t> map;   // up to 48 bytes R, G, B
    std::vector<uint8_t> data;
    std::vector<uint8_t> palette;  // 768 bytes R, G, B after the data, when not empty
    bool marker = true;

    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> out(128, 0);
        out[0] = manufacturer, out[1] = version, out[2] = encoding, out[3] = bits;
        StoreLE16(&out[4], xMin);
        StoreLE16(&out[6], yMin);
        StoreLE16(&out[8], xMax);
        StoreLE16(&out[10], yMax);
        StoreLE16(&out[12], dpiX);
        StoreLE16(&out[14], dpiY);
        std::copy(map.begin(), map.begin() + std::min<size_t>(map.size(), 48), out.begin() + 16);
        out[65] = planes;
        int32_t bpl = bytesPerLine;
        if (bpl < 0) {
            bpl = ((xMax - xMin + 1) * bits + 7) / 8;
            bpl += bpl & 1;
        }
        StoreLE16(&out[66], uint16_t(bpl));
        out.insert(out.end(), data.begin(), data.end());
        if (!palette.empty()) {
            if (marker) out.push_back(12);
            out.insert(out.end(), palette.begin(), palette.end());
        }
        return out;
    }
};

struct Decoded {
    bool aborted = false;
    TIEBitmap bitmap;
    TIOParamsVals params;
};

void Decode(const std::vector<uint8_t>& bytes, Decoded& d, bool paramsOnly = false) {
    TIEMemStream s(bytes.data(), int64_t(bytes.size()));
    TIEProgressRecord progress(d.aborted);
    DecodePcxStream(s, &d.bitmap, d.params, progress, paramsOnly, int64_t(bytes.size()));
}

std::vector<uint8_t> Rle(const std::vector<uint8_t>& line) {
    std::vector<uint8_t> out;
    EncodePcxRleLine(line.data(), int64_t(line.size()), 1, 0, out);
    return out;
}

TRGB Pixel(TIEBitmap& b, int32_t x, int32_t y) {
    std::vector<TRGB> row(size_t(b.Width()));
    ReadRowAsRGB(b, y, row.data());
    return row[size_t(x)];
}

// The bytes of a header field of a PCX file.
int Byte(const std::vector<uint8_t>& f, size_t at) {
    return f.at(at);
}
int Word(const std::vector<uint8_t>& f, size_t at) {
    return LoadLE16(&f.at(at));
}

}  // namespace

TEST_F(PcxTest, FilesMadeByToolsDecodeAsTheToolsDecodeThem) {
    struct Case {
        const char* name;
        std::string make;  // shell command → f.pcx
        bool netpbm;       // decoded for reference by pcxtoppm, else ImageMagick
        int bits, samples;
    };
    const std::string out = Q("f.pcx");
    const std::string pil =
        "/usr/bin/python3 -c 'import sys; from PIL import Image; "
        "im = Image.open(sys.argv[1]); ";
    const Case cases[] = {
        {"ImageMagick 8 bits, 16 colours", "convert " + Q("src.ppm") + " -colors 16 " + out, false, 8, 1},
        {"ImageMagick 8 bits, 200 colours", "convert " + Q("q200.ppm") + " -type palette " + out, false, 8, 1},
        {"ImageMagick 3 planes", "convert " + Q("src.ppm") + " " + out, false, 8, 3},
        {"ImageMagick two colours in 3 planes", "convert " + Q("q2.ppm") + " " + out, false, 8, 3},
        {"PIL RGB", pil + "im.save(sys.argv[2])' " + Q("src.ppm") + " " + out, false, 8, 3},
        {"PIL P",
         pil + "im.convert(\"P\", palette=Image.ADAPTIVE, colors=16).save(sys.argv[2])' " + Q("src.ppm") + " " + out,
         false, 8, 1},
        {"PIL L", pil + "im.convert(\"L\").save(sys.argv[2])' " + Q("src.ppm") + " " + out, false, 8, 1},
        // ImageMagick shows the header's two entries, which PIL writes both black.
        {"PIL 1", pil + "im.convert(\"1\").save(sys.argv[2])' " + Q("q2.ppm") + " " + out, true, 1, 1},
        {"netpbm 4 planes of 1 bit", "ppmtopcx " + Q("q16.ppm") + " > " + out, true, 4, 1},
        {"netpbm 3 planes of 1 bit",
         "convert " + Q("src.ppm") + " -colors 8 -depth 8 ppm:- | ppmtopcx -planes 3 > " + out, true, 3, 1},
        {"netpbm 2 planes of 1 bit",
         "convert " + Q("src.ppm") + " -colors 4 -depth 8 ppm:- | ppmtopcx -planes 2 > " + out, true, 2, 1},
        {"netpbm packed 4 bits", "ppmtopcx -packed " + Q("q16.ppm") + " > " + out, true, 4, 1},
        {"netpbm packed 2 bits",
         "convert " + Q("src.ppm") + " -colors 4 -depth 8 ppm:- | ppmtopcx -packed > " + out, true, 2, 1},
        {"netpbm 1 bit", "ppmtopcx " + Q("q2.ppm") + " > " + out, true, 1, 1},
        {"netpbm 8 bits", "ppmtopcx -8bit " + Q("q16.ppm") + " > " + out, true, 8, 1},
        {"netpbm 24 bits", "ppmtopcx -24bit " + Q("src.ppm") + " > " + out, true, 8, 3},
        // One literal byte of image data.
        {"netpbm 1 x 1", "convert -size 1x1 xc:black -depth 8 ppm:- | ppmtopcx > " + out, true, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tool(c.make);
        const std::unique_ptr<TIEBitmap> expected =
            DecodeWithTool(c.netpbm ? TRefDecoder::Netpbm : TRefDecoder::ImageMagick, P("f.pcx"));
        TImageIO io;
        io.ReadFile(P("f.pcx").string());
        ASSERT_FALSE(io.Aborting()) << LastReaderError();
        EXPECT_EQ(DiffTo(*io.IEBitmap(), expected), "");
        EXPECT_EQ(io.Params().BitsPerSample, c.bits);
        EXPECT_EQ(io.Params().SamplesPerPixel, c.samples);
        EXPECT_EQ(io.Params().FileType, ieftPCX);
        EXPECT_EQ(io.IEBitmap()->PixelFormat(), c.bits == 1 ? ie1g : ie24RGB);
    }
}

TEST_F(PcxTest, WhatWeWriteTheToolsReadBack) {
    struct Case {
        const char* source;
        int bits, samples;
        bool rle;
        int planes, bitsPerPixel;
    };
    const Case cases[] = {
        {"src.bmp", 8, 3, true, 3, 8},   {"src.bmp", 8, 3, false, 3, 8}, {"q200.bmp", 8, 1, true, 1, 8},
        {"q200.bmp", 8, 1, false, 1, 8}, {"q16.bmp", 4, 1, true, 1, 4},  {"q16.bmp", 4, 1, false, 1, 4},
        {"q2.bmp", 1, 1, true, 1, 1},    {"q2.bmp", 1, 1, false, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " " + std::to_string(c.bits) + "x" + std::to_string(c.samples) +
                     (c.rle ? " RLE" : ""));
        TImageIO io;
        io.ReadFile(P(c.source).string());
        ASSERT_FALSE(io.Aborting());
        TIEBitmap written;
        ASSERT_TRUE(written.Assign(io.IEBitmap()));
        io.Params().BitsPerSample = c.bits;
        io.Params().SamplesPerPixel = c.samples;
        io.Params().PCX_Compression = c.rle ? 1 : 0;
        io.Params().PCX_Version = 3;  // as a read of an old file leaves it
        io.Params().SetDpiX(150);
        io.Params().SetDpiY(75);
        io.WriteFile(P("out.pcx").string());
        ASSERT_FALSE(io.Aborting());
        const std::vector<uint8_t> f = ReadFileBytes(P("out.pcx"));
        // A palette after the rows or 24-bit planes exist in version 5 only.
        EXPECT_EQ(Byte(f, 1), c.bits * c.samples >= 8 ? 5 : 3);
        EXPECT_EQ(Byte(f, 2), c.rle ? 1 : 0);
        EXPECT_EQ(Byte(f, 3), c.bitsPerPixel);
        EXPECT_EQ(Byte(f, 65), c.planes);
        EXPECT_EQ(Word(f, 66) % 2, 0);
        EXPECT_EQ(Word(f, 12), 150);
        EXPECT_EQ(Word(f, 14), 75);
        // Each source has no more colours than its depth holds: the pictures
        // match. ImageMagick shows 1-bit files inverted (netpbm's own too);
        // PIL and netpbm read no plain lines, and PIL no 4 bits.
        if (c.bits != 1)
            EXPECT_EQ(DiffTo(written, DecodeWithTool(TRefDecoder::ImageMagick, P("out.pcx"))), "") << "ImageMagick";
        if (c.rle && c.bits != 4)
            EXPECT_EQ(DiffTo(written, DecodeWithTool(TRefDecoder::Pil, P("out.pcx"))), "") << "PIL";
        if (c.rle) EXPECT_EQ(DiffTo(written, DecodeWithTool(TRefDecoder::Netpbm, P("out.pcx"))), "") << "netpbm";

        TImageIO back;
        back.ReadFile(P("out.pcx").string());
        ASSERT_FALSE(back.Aborting()) << LastReaderError();
        EXPECT_EQ(PixelDiff(*back.IEBitmap(), written), "");
        EXPECT_EQ(back.Params().DpiX(), 150);
        EXPECT_EQ(back.Params().DpiY(), 75);
    }
}

TEST_F(PcxTest, WriterChoosesAWritableDepth) {
    struct Case {
        const char* name;
        int bits, samples;
        int bitsPerPixel, planes, samplesAfter;
    };
    const Case cases[] = {
        // Samples above 3 are taken as 3 in the caller's parameters.
        {"8 bits x 4 samples", 8, 4, 8, 3, 3},
        // Depths the format has no header for are written whole in the next one.
        {"16 bits x 1 sample", 16, 1, 8, 1, 1},
        {"2 bits x 1 sample", 2, 1, 4, 1, 1},
        {"5 bits x 3 samples", 5, 3, 8, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TImageIO io;
        io.ReadFile(P("q16.bmp").string());
        io.Params().BitsPerSample = c.bits;
        io.Params().SamplesPerPixel = c.samples;
        io.WriteFile(P("out.pcx").string());
        ASSERT_FALSE(io.Aborting());
        EXPECT_EQ(io.Params().SamplesPerPixel, c.samplesAfter);
        const std::vector<uint8_t> f = ReadFileBytes(P("out.pcx"));
        EXPECT_EQ(Byte(f, 3), c.bitsPerPixel);
        EXPECT_EQ(Byte(f, 65), c.planes);
        EXPECT_EQ(DiffTo(*ReadPnmFile(P("q16.ppm")), DecodeWithTool(TRefDecoder::ImageMagick, P("out.pcx"))), "");
    }
}

// Each write the target refuses, the palette's marker byte among them, is a
// save that fails.
TEST_F(PcxTest, EveryRefusedWriteFailsTheSave) {
    class TRefusing : public TMemoryStream {
    public:
        explicit TRefusing(int refused) : refused_(refused) {}
        int64_t Write(const void* buffer, int64_t count) override {
            return ++calls_ == refused_ ? 0 : TMemoryStream::Write(buffer, count);
        }
        int calls_ = 0;

    private:
        int refused_;
    };
    TImageIO io;
    io.ReadFile(P("q200.bmp").string());
    int calls = 0;
    for (int refused = 0; refused == 0 || refused <= calls; ++refused) {
        SCOPED_TRACE(refused);
        TRefusing stream(refused);
        bool aborting = false;
        TIEProgressRecord progress(aborting);
        TIOParamsVals params;
        params.BitsPerSample = 8;
        params.SamplesPerPixel = 1;
        EncodePcxStream(stream, *io.IEBitmap(), params, progress);
        if (refused == 0) {
            ASSERT_FALSE(aborting);
            ASSERT_EQ(static_cast<const uint8_t*>(stream.Memory())[stream.Size() - 769], 12);
            calls = stream.calls_;
        } else {
            EXPECT_TRUE(aborting);
        }
    }
}

TEST_F(PcxTest, OneBitFilesCarryTheTwoColoursOrBlackAndWhite) {
    // Two colours: the darker is colour 0.
    TImageIO two;
    ASSERT_TRUE(two.IEBitmap()->AllocateImage(9, 2, ie24RGB));
    for (int32_t x = 0; x < 9; ++x) {
        std::memcpy(two.IEBitmap()->RowPointer(0) + 3 * x, x < 4 ? "\x10\x20\xC0" : "\xF0\xF0\x30", 3);
        std::memcpy(two.IEBitmap()->RowPointer(1) + 3 * x, "\x10\x20\xC0", 3);
    }
    two.Params().BitsPerSample = 1;
    two.Params().SamplesPerPixel = 1;
    TMemoryStream s;
    two.WriteStreamOfType(s, ieftPCX);
    ASSERT_FALSE(two.Aborting());
    const std::vector<uint8_t>& f = s.Bytes();
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 16, f.begin() + 22),
              (std::vector<uint8_t>{0xC0, 0x20, 0x10, 0x30, 0xF0, 0xF0}));

    // Three colours decline the reduction: the header says black and white,
    // as the converted bits mean.
    TImageIO three;
    ASSERT_TRUE(three.IEBitmap()->AllocateImage(3, 1, ie24RGB));
    std::memcpy(three.IEBitmap()->RowPointer(0), "\x00\x00\xFF\x00\xFF\x00\xFF\x00\x00", 9);
    three.Params().BitsPerSample = 1;
    three.Params().SamplesPerPixel = 1;
    TMemoryStream s3;
    three.WriteStreamOfType(s3, ieftPCX);
    ASSERT_FALSE(three.Aborting());
    const std::vector<uint8_t>& g = s3.Bytes();
    EXPECT_EQ(std::vector<uint8_t>(g.begin() + 16, g.begin() + 22), (std::vector<uint8_t>{0, 0, 0, 255, 255, 255}));
}

TEST(PcxRle, LineEncoding) {
    struct Case {
        const char* name;
        std::vector<uint8_t> line;
        std::vector<uint8_t> encoded;
    };
    const Case cases[] = {
        {"literals, odd count padded", {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5, 0}},
        {"a byte of 0xC0 or more alone is a run of one", {0xC5, 7}, {0xC1, 0xC5, 7}},
        {"runs of at most 63", std::vector<uint8_t>(64, 9), {0xFF, 9, 9}},
        {"run then literal, odd", {4, 4, 4}, {0xC3, 4, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Rle(c.line), c.encoded);
    }
    // One channel taken out of B, G, R pixels.
    const uint8_t bgr[] = {1, 2, 3, 1, 2, 3, 9, 2, 3};
    std::vector<uint8_t> out;
    EncodePcxRleLine(bgr, 3, 3, 0, out);
    EXPECT_EQ(out, (std::vector<uint8_t>{0xC2, 1, 9, 0}));
}

TEST_F(PcxTest, AWidthOfFiveWritesSixBytesALineEachEndingWithALiteralZero) {
    TImageIO io;
    ASSERT_TRUE(io.IEBitmap()->AllocateImage(5, 2, ie24RGB));
    for (int32_t x = 0; x < 5; ++x) {
        const uint8_t c = uint8_t(40 * x);
        for (int32_t y = 0; y < 2; ++y)
            std::memcpy(io.IEBitmap()->RowPointer(y) + 3 * x, std::vector<uint8_t>{c, c, c}.data(), 3);
    }
    io.Params().BitsPerSample = 8;
    io.Params().SamplesPerPixel = 1;
    TMemoryStream s;
    io.WriteStreamOfType(s, ieftPCX);
    ASSERT_FALSE(io.Aborting());
    const std::vector<uint8_t>& f = s.Bytes();
    EXPECT_EQ(Word(f, 66), 6);
    // Five grey levels are five literal indexes (below 0xC0) and the closing 0, twice;
    // then the marker and the palette.
    ASSERT_EQ(f.size(), size_t(128 + 12 + 1 + 768));
    EXPECT_EQ(f[128 + 5], 0);
    EXPECT_EQ(f[128 + 11], 0);
    EXPECT_EQ(f[128 + 12], 12);
}

TEST_F(PcxTest, HeaderRulesAndMendedFaults) {
    // A 4 x 2 picture, 8 bits, plain lines: index = x + 4 y; palette entry i = (i, 2i, 3i).
    std::vector<uint8_t> palette(768);
    for (int i = 0; i < 256; ++i)
        palette[3 * i] = uint8_t(i), palette[3 * i + 1] = uint8_t(2 * i), palette[3 * i + 2] = uint8_t(3 * i);
    PcxBuilder base;
    base.data = {0, 1, 2, 3, 4, 5, 6, 7};
    base.palette = palette;
    {
        SCOPED_TRACE("8 bits without the 0x0C marker take the last 768 bytes");
        PcxBuilder b = base;
        b.marker = false;
        Decoded d;
        Decode(b.Bytes(), d);
        ASSERT_FALSE(d.aborted) << LastReaderError();
        EXPECT_EQ(Pixel(d.bitmap, 3, 1), (TRGB{21, 14, 7}));
        EXPECT_EQ(d.params.ColorMapCount(), 256);
    }
    {
        SCOPED_TRACE("one DPI of 0 gives both the default");
        IEGlobals().DefaultDpiX = 123;
        IEGlobals().DefaultDpiY = 124;
        PcxBuilder b = base;
        b.dpiX = 0;
        b.dpiY = 72;
        Decoded d;
        Decode(b.Bytes(), d);
        EXPECT_EQ(d.params.DpiX(), 123);
        EXPECT_EQ(d.params.DpiY(), 124);
        ResetIEGlobals();
    }
    struct Bad {
        const char* name;
        std::function<void(PcxBuilder&)> change;
        const char* message;  // part of the reader's reason
    };
    const Bad bad[] = {
        {"manufacturer not 10", [](PcxBuilder& b) { b.manufacturer = 11; }, "manufacturer"},
        {"encoding 2", [](PcxBuilder& b) { b.encoding = 2; }, "encoding"},
        {"9 bits", [](PcxBuilder& b) { b.bits = 9; }, "bits per pixel"},
        {"x maximum below x minimum", [](PcxBuilder& b) { b.xMin = 5, b.xMax = 3; }, "empty or negative"},
        {"y maximum below y minimum", [](PcxBuilder& b) { b.yMin = 2, b.yMax = 0; }, "empty or negative"},
        {"bytes per line below the width", [](PcxBuilder& b) { b.bytesPerLine = 3; }, "bytes per line 3"},
        {"a palette the data cannot hold",
         [](PcxBuilder& b) {
             b.palette.clear();
             b.data.resize(20);
         },
         "cannot hold the header and the palette"},
        {"plain lines past the data", [](PcxBuilder& b) { b.yMax = 600; }, "need at least"},
    };
    for (const Bad& c : bad) {
        SCOPED_TRACE(c.name);
        PcxBuilder b = base;
        c.change(b);
        Decoded d;
        d.params.Width = 77;
        ClearReaderError();
        Decode(b.Bytes(), d);
        EXPECT_TRUE(d.aborted);
        EXPECT_NE(LastReaderError().find(c.message), std::string::npos) << LastReaderError();
        EXPECT_EQ(d.bitmap.Width(), 0);
    }
    {
        SCOPED_TRACE("5 to 7 bits take the 16 entries the header holds");
        for (uint8_t bits : {5, 6, 7}) {
            PcxBuilder b = base;
            b.bits = bits;
            Decoded d;
            Decode(b.Bytes(), d, true);
            EXPECT_FALSE(d.aborted);
            EXPECT_EQ(d.params.ColorMapCount(), 16);
        }
    }
    {
        SCOPED_TRACE("2 bits in one plane: four entries of the header's map, high bits first");
        PcxBuilder b = base;
        b.planes = 1;
        b.bits = 2;
        b.map = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        b.palette.clear();
        Decoded d;
        Decode(b.Bytes(), d, true);
        EXPECT_FALSE(d.aborted);
        EXPECT_EQ(d.params.SamplesPerPixel, 1);
        EXPECT_EQ(d.params.ColorMapCount(), 4);
        EXPECT_EQ(d.params.ColorMap[1], (TRGB{6, 5, 4}));
        // Lines of two bytes: row 1 starts with 0x02, its fourth pixel index 2.
        Decoded full;
        Decode(b.Bytes(), full);
        ASSERT_FALSE(full.aborted) << LastReaderError();
        EXPECT_EQ(Pixel(full.bitmap, 0, 0), (TRGB{3, 2, 1}));
        EXPECT_EQ(Pixel(full.bitmap, 2, 1), (TRGB{3, 2, 1}));
        EXPECT_EQ(Pixel(full.bitmap, 3, 1), (TRGB{9, 8, 7}));
    }
}

// ImageMagick writes a picture with alpha as four planes of 8 bits, the
// fourth the alpha; it reads them back as it wrote them, and so do we.
TEST_F(PcxTest, FourPlanesOfBytesAreColourAndAlphaAsImageMagickReadsThem) {
    Tool("convert " + Q("src.ppm") + " \\( +clone -fx 'i/w' \\) -alpha off -compose copy_opacity -composite " +
         Q("a.pcx"));
    ASSERT_EQ(ReadFileBytes(P("a.pcx")).at(65), 4);
    const auto colour = DecodeWithTool(TRefDecoder::ImageMagick, P("a.pcx"), "-alpha off");
    const auto alpha = DecodeWithTool(TRefDecoder::ImageMagick, P("a.pcx"), "-alpha extract");
    TImageIO io;
    io.ReadFile(P("a.pcx").string());
    ASSERT_FALSE(io.Aborting()) << LastReaderError();
    TIEBitmap& b = *io.IEBitmap();
    EXPECT_EQ(b.PixelFormat(), ie24RGB);
    EXPECT_EQ(DiffTo(b, colour), "");
    ASSERT_TRUE(b.AlphaChannelPresent());
    EXPECT_EQ(DiffTo(*b.AlphaChannel(), alpha), "");
    EXPECT_FALSE(b.AlphaChannel()->Full());
    EXPECT_EQ(io.Params().SamplesPerPixel, 4);
}

TEST_F(PcxTest, RunsCrossLinesAndMissingDataReadsAsZero) {
    // 3 planes, 2 x 2 pixels, bytes per line 2: a run of 3 fills the red line
    // and the first green byte; the next run the other green byte and the blue line.
    PcxBuilder b;
    b.encoding = 1;
    b.planes = 3;
    b.xMax = 1;
    b.data = {0xC3, 200, 0xC3, 100, 0xC6, 50};
    Decoded d;
    Decode(b.Bytes(), d);
    ASSERT_FALSE(d.aborted) << LastReaderError();
    EXPECT_EQ(Pixel(d.bitmap, 0, 0), (TRGB{100, 200, 200}));
    EXPECT_EQ(Pixel(d.bitmap, 1, 0), (TRGB{100, 100, 200}));
    EXPECT_EQ(Pixel(d.bitmap, 0, 1), (TRGB{50, 50, 50}));

    // The data ends inside the second of three rows: the first stays, the rest
    // is 0, and the read aborts. The bitmap held another picture of the same
    // size before.
    PcxBuilder cut = b;
    cut.yMax = 2;
    cut.data = {0xC6, 9, 0xC1, 8, 0xC0, 0, 0xC0, 0, 0xC0, 0};
    d.aborted = false;
    ASSERT_TRUE(d.bitmap.AllocateImage(2, 3, ie24RGB));
    for (int32_t y = 0; y < 3; ++y) std::memset(d.bitmap.RowPointer(y), 0xEE, 6);
    Decode(cut.Bytes(), d);
    EXPECT_TRUE(d.aborted);
    EXPECT_EQ(Pixel(d.bitmap, 1, 0), (TRGB{9, 9, 9}));
    EXPECT_EQ(Pixel(d.bitmap, 0, 1), (TRGB{0, 0, 8}));
    EXPECT_EQ(Pixel(d.bitmap, 1, 1), (TRGB{0, 0, 0}));
    EXPECT_EQ(Pixel(d.bitmap, 1, 2), (TRGB{0, 0, 0}));
    EXPECT_NE(LastReaderError().find("ends before the last row"), std::string::npos);
}

TEST_F(PcxTest, FourPlanesOfBitsAreSixteenColoursOfTheHeaderMap) {
    // 8 x 1: pixel x has colour index x (bit p of the index in plane p) and
    // index 15 at the last pixel.
    PcxBuilder b;
    b.bits = 1;
    b.planes = 4;
    b.xMax = 7;
    b.yMax = 0;
    for (int i = 0; i < 16; ++i) b.map.insert(b.map.end(), {uint8_t(i * 16), uint8_t(i), uint8_t(255 - i)});
    for (int p = 0; p < 4; ++p) {
        uint8_t line = 0;
        for (int x = 0; x < 8; ++x)
            if (((x == 7 ? 15 : x) >> p) & 1) line |= uint8_t(0x80 >> x);
        b.data.insert(b.data.end(), {line, 0});
    }
    Decoded d;
    Decode(b.Bytes(), d);
    ASSERT_FALSE(d.aborted) << LastReaderError();
    EXPECT_EQ(d.params.BitsPerSample, 4);
    EXPECT_EQ(d.params.SamplesPerPixel, 1);
    EXPECT_EQ(d.bitmap.PixelFormat(), ie24RGB);
    EXPECT_EQ(Pixel(d.bitmap, 5, 0), (TRGB{250, 5, 80}));
    EXPECT_EQ(Pixel(d.bitmap, 7, 0), (TRGB{240, 15, 240}));
}

TEST_F(PcxTest, DcxPagesAreCountedReadAndInserted) {
    Tool("convert " + Q("q16.ppm") + " " + Q("a.pcx"));
    Tool("convert " + Q("src.ppm") + " -resize 20x10! -depth 8 " + Q("b.ppm"));
    Tool("convert " + Q("b.ppm") + " " + Q("b.pcx"));
    Tool("convert " + Q("q2.ppm") + " " + Q("c.pcx"));
    Tool("convert " + Q("a.pcx") + " " + Q("b.pcx") + " " + Q("c.pcx") + " " + Q("three.dcx"));
    const std::unique_ptr<TIEBitmap> pages[] = {ReadPnmFile(P("q16.ppm")), ReadPnmFile(P("b.ppm")),
                                                ReadPnmFile(P("q2.ppm"))};
    for (const auto& page : pages) ASSERT_TRUE(page);
    EXPECT_EQ(CountDcxFilePages(P("three.dcx").string()), 3);
    EXPECT_EQ(CountDcxFilePages(P("a.pcx").string()), 0);

    // An index past the last page reads the last; below 0 the first.
    for (const auto& [asked, read] : std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {7, 2}, {-1, 0}}) {
        SCOPED_TRACE(asked);
        TImageIO io;
        io.Params().DCX_ImageIndex = asked;
        io.ReadFile(P("three.dcx").string());
        ASSERT_FALSE(io.Aborting()) << LastReaderError();
        EXPECT_EQ(PixelDiff(*io.IEBitmap(), *pages[read]), "");
        EXPECT_EQ(io.Params().DCX_ImageIndex, read);
        EXPECT_EQ(io.Params().ImageIndex(), read);
        EXPECT_EQ(io.Params().ImageCount(), 1);
        EXPECT_EQ(io.Params().FileType, ieftDCX);
    }

    // Written through the input/output object: one page, read back by ImageMagick.
    TImageIO io;
    Tool("convert " + Q("b.ppm") + " bmp3:" + Q("b.bmp"));
    io.ReadFile(P("b.bmp").string());
    io.WriteFile(P("one.dcx").string());
    ASSERT_FALSE(io.Aborting());
    const std::vector<uint8_t> one = ReadFileBytes(P("one.dcx"));
    ASSERT_GE(one.size(), 12u);
    EXPECT_EQ(LoadLE32(&one[0]), IEDcxMagic);
    EXPECT_EQ(LoadLE32(&one[4]), 12u);
    EXPECT_EQ(LoadLE32(&one[8]), 0u);
    EXPECT_EQ(one[12], 10);
    EXPECT_EQ(DiffTo(*pages[1], DecodeWithTool(TRefDecoder::ImageMagick, P("one.dcx"))), "");

    // Inserted at 1 into a file of three pages, and past the end (appended).
    TMemoryStream s(ReadFileBytes(P("three.dcx")));
    TIOParamsVals params;
    bool aborted = false;
    TIEProgressRecord progress(aborted);
    TImageIO red;
    ASSERT_TRUE(red.IEBitmap()->AllocateImage(6, 4, ie24RGB));
    red.IEBitmap()->FillAll(0x0000FF);
    params.DCX_ImageIndex = 1;
    EncodeDcxPage(s, *red.IEBitmap(), params, progress);
    params.DCX_ImageIndex = 9;
    EncodeDcxPage(s, *red.IEBitmap(), params, progress);
    ASSERT_FALSE(aborted);
    s.SetPosition(0);
    EXPECT_EQ(CountDcxPages(s), 5);
    WriteFileBytes(P("five.dcx"), s.Bytes());
    TIEBitmap* const expected[] = {pages[0].get(), red.IEBitmap(), pages[1].get(), pages[2].get(), red.IEBitmap()};
    EXPECT_EQ(RunTool("identify " + Q("five.dcx") + " | wc -l").output, "5\n");
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        Tool("convert " + Quote(P("five.dcx").string() + "[" + std::to_string(i) + "]") +
             " -depth 8 ppm:" + Q("page.ppm"));
        EXPECT_EQ(DiffTo(*expected[i], ReadPnmFile(P("page.ppm"))), "");
    }

    // A stream that is not a DCX is left as it was.
    TMemoryStream other(ReadFileBytes(P("a.pcx")));
    const std::vector<uint8_t> before = other.Bytes();
    aborted = false;
    EncodeDcxPage(other, *red.IEBitmap(), params, progress);
    EXPECT_TRUE(aborted);
    EXPECT_NE(LastWriterError().find("DCX: the stream holds something other"), std::string::npos);
    EXPECT_EQ(other.Bytes(), before);

    // A disk that cannot hold the grown container gets the old one back.
    class TShortStream : public TMemoryStream {
    public:
        using TMemoryStream::TMemoryStream;
        int64_t room = INT64_MAX;
        int64_t Write(const void* buffer, int64_t count) override {
            const int64_t n = std::clamp<int64_t>(room - Position(), 0, count);
            return n > 0 ? TMemoryStream::Write(buffer, n) : 0;
        }
    };
    TShortStream full(ReadFileBytes(P("three.dcx")));
    const std::vector<uint8_t> old = full.Bytes();
    full.room = int64_t(old.size()) + 10;
    TIEBitmap noise;
    ASSERT_TRUE(noise.AllocateImage(300, 200, ie24RGB));
    uint32_t state = 1;
    for (int32_t y = 0; y < noise.Height(); ++y)
        for (int32_t x = 0; x < noise.Width() * 3; ++x)
            noise.RowPointer(y)[x] = uint8_t((state = state * 1103515245u + 12345u) >> 24);
    aborted = false;
    params.DCX_ImageIndex = 1;
    EncodeDcxPage(full, noise, params, progress);
    EXPECT_TRUE(aborted);
    EXPECT_FALSE(LastWriterError().empty());
    EXPECT_EQ(full.Bytes(), old);
}

TEST_F(PcxTest, DcxTablesThatPointNowhereAreRefused) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> outside = {0xB1, 0x68, 0xDE, 0x3A, 0x00, 0x10, 0x00, 0x00, 0, 0, 0, 0};
    std::vector<uint8_t> empty = {0xB1, 0x68, 0xDE, 0x3A, 0, 0, 0, 0};
    std::vector<uint8_t> tiny = {0xB1, 0x68, 0xDE, 0x3A, 12, 0, 0, 0, 0, 0, 0, 0, 10, 5, 1, 8};
    for (const Case& c :
         {Case{"offset past the end", outside}, Case{"no pages", empty}, Case{"page cut short", tiny}}) {
        SCOPED_TRACE(c.name);
        TImageIO io;
        io.ReadBuffer(c.bytes.data(), int64_t(c.bytes.size()), ieftDCX);
        EXPECT_TRUE(io.Aborting());
    }
    TIEMemStream s(outside.data(), int64_t(outside.size()));
    EXPECT_FALSE(ProbeDcxStream(s));
    TIEMemStream e(empty.data(), int64_t(empty.size()));
    EXPECT_TRUE(ProbeDcxStream(e));
    EXPECT_EQ(CountDcxPages(e), 0);
}

TEST_F(PcxTest, StreamHeadersOfBothForms) {
    TImageIO writer;
    writer.SetStreamHeaders(true);
    writer.ReadFile(P("q16.bmp").string());
    TMemoryStream s;
    writer.WriteStreamOfType(s, ieftPCX);
    ASSERT_TRUE(writer.IEBitmap()->AllocateImage(5, 3, ie24RGB));
    writer.IEBitmap()->FillAll(0x00FF00);
    writer.WriteStreamOfType(s, ieftPCX);
    ASSERT_FALSE(writer.Aborting());
    EXPECT_EQ(std::string(s.Bytes().begin(), s.Bytes().begin() + 5), std::string("PCX2\0", 5));

    TImageIO reader;
    reader.SetStreamHeaders(true);
    s.SetPosition(0);
    reader.ReadStream(s);
    ASSERT_FALSE(reader.Aborting()) << LastReaderError();
    EXPECT_EQ(DiffTo(*reader.IEBitmap(), ReadPnmFile(P("q16.ppm"))), "");
    reader.ReadStream(s);
    ASSERT_FALSE(reader.Aborting()) << LastReaderError();
    EXPECT_EQ(reader.IEBitmap()->Width(), 5);
    EXPECT_EQ(Pixel(*reader.IEBitmap(), 4, 2), (TRGB{0, 255, 0}));
    EXPECT_EQ(s.Position(), s.Size());

    // The older form: "PCX" and a zero byte, then data to the end of the
    // stream, here behind 7 bytes of something else. An 8-bit image finds its
    // palette at the end of that data.
    Tool("convert " + Q("q16.ppm") + " " + Q("a.pcx"));
    std::vector<uint8_t> old = {1, 2, 3, 4, 5, 6, 7, 'P', 'C', 'X', 0};
    const std::vector<uint8_t> pcx = ReadFileBytes(P("a.pcx"));
    old.insert(old.end(), pcx.begin(), pcx.end());
    TMemoryStream o(old);
    o.SetPosition(7);
    TImageIO oldReader;
    oldReader.SetStreamHeaders(true);
    oldReader.ReadStreamOfType(o, ieftPCX);
    ASSERT_FALSE(oldReader.Aborting()) << LastReaderError();
    EXPECT_EQ(DiffTo(*oldReader.IEBitmap(), ReadPnmFile(P("q16.ppm"))), "");

    // With stream headers on, data without one is refused.
    TMemoryStream plain(pcx);
    oldReader.ReadStreamOfType(plain, ieftPCX);
    EXPECT_TRUE(oldReader.Aborting());

    // A write that aborts leaves its header unwritten.
    TImageIO wide;
    wide.SetStreamHeaders(true);
    ASSERT_TRUE(wide.IEBitmap()->AllocateImage(70000, 1, ie24RGB));
    TMemoryStream w;
    wide.WriteStreamOfType(w, ieftPCX);
    EXPECT_TRUE(wide.Aborting());
    EXPECT_EQ(w.Bytes(), std::vector<uint8_t>(12, 0));
    EXPECT_NE(LastWriterError().find("PCX: a picture of 70000 x 1 pixels"), std::string::npos) << LastWriterError();
}

TEST_F(PcxTest, EveryCutOfAValidFileEndsCleanly) {
    Tool("convert " + Q("q200.ppm") + " " + Q("8.pcx"));
    Tool("convert " + Q("src.ppm") + " " + Q("24.pcx"));
    Tool("ppmtopcx " + Q("q16.ppm") + " > " + Q("p4.pcx"));
    Tool("convert " + Q("8.pcx") + " " + Q("24.pcx") + " " + Q("two.dcx"));
    for (const char* name : {"8.pcx", "24.pcx", "p4.pcx", "two.dcx"}) {
        const std::vector<uint8_t> whole = ReadFileBytes(P(name));
        const TIEFileTypeId type = std::string(name).ends_with(".dcx") ? ieftDCX : ieftPCX;
        for (size_t n = 0; n < whole.size(); n += 1 + n / 16) {
            SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(n));
            TImageIO io;
            io.ReadBuffer(whole.data(), int64_t(n), type);
            if (n < 128) EXPECT_TRUE(io.Aborting());
        }
    }
}
