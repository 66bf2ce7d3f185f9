// HD Photo: files made by JxrEncApp read with the pixels the library's own
// tool decodes (and, when coded losslessly, those of the picture it was made
// from), with their alpha; what the writer makes decoded by JxrDecApp and its tags read by
// exiftool; CMYK through our own write and read; a failed write that leaves
// nothing behind; containers the library must never see.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "codeckit.h"
#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/ieguard.h"
#include "core/ieprogress.h"
#include "core/iestream.h"
#include "enginetest.h"
#include "formats/hdphoto/iewic.h"
#include "io/ieimageio.h"
#include "meta/ieparams.h"

using namespace ie;
using namespace testsupport;

namespace {

// The pixels as ImageMagick's raw output gives them: grey or R, G, B, 16-bit
// samples least significant byte first, two-level pictures as 0 and 255.
std::vector<uint8_t> Raw(TIEBitmap& b) {
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < b.Height(); ++y) {
        const uint8_t* row = b.RowPointer(y);
        for (int32_t x = 0; x < b.Width(); ++x) switch (b.PixelFormat()) {
                case ie1g: out.push_back((row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0); break;
                case ie8g: out.push_back(row[x]); break;
                case Grey16: out.insert(out.end(), row + 2 * x, row + 2 * x + 2); break;
                case ieRGB48: out.insert(out.end(), row + 6 * x, row + 6 * x + 6); break;
                default: out.insert(out.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]}); break;
            }
    }
    return out;
}

// ImageMagick's raw form of a file, in the layout Raw gives for format.
std::string RawSpec(TIEBitmapPixelFormat format) {
    switch (format) {
        case ie1g:
        case ie8g: return "-depth 8 gray:";
        case Grey16: return "-depth 16 -endian LSB gray:";
        case ieRGB48: return "-depth 16 -endian LSB rgb:";
        default: return "-depth 8 rgb:";
    }
}

class HdPhotoTest : public EngineTest {
protected:
    std::vector<uint8_t> ToolRaw(const std::string& file, TIEBitmapPixelFormat format) {
        Tool("convert " + Q(file) + " " + RawSpec(format) + Q(file + ".raw"));
        return ReadFileBytes(P(file + ".raw"));
    }
    // JxrDecApp's picture of a file, as ImageMagick's raw output.
    std::vector<uint8_t> JxrRaw(const std::string& file, TIEBitmapPixelFormat format) {
        Tool("JxrDecApp -i " + Q(file) + " -o " + Q(file + ".tif") + " >/dev/null");
        return ToolRaw(file + ".tif", format);
    }
    // Fills b with a picture whose samples use every bit.
    static void Pattern(TIEBitmap& b, int32_t w, int32_t h, TIEBitmapPixelFormat format) {
        ASSERT_TRUE(b.AllocateImage(w, h, format));
        for (int32_t y = 0; y < h; ++y) {
            uint8_t* row = b.RowPointer(y);
            for (int32_t i = 0; i < b.RowLength(); ++i) row[i] = uint8_t(i * 37 + y * 101 + (i * y) % 7);
        }
    }
    void Write(TImageIO& io, const std::string& name) {
        ClearWriterError();
        io.WriteFile(P(name).string());
        ASSERT_FALSE(io.Aborting()) << LastWriterError();
    }
};

struct TToolCase {
    const char* name;
    const char* make;  // ImageMagick's convert arguments that make the input
    TIEBitmapPixelFormat native;
    int32_t bits, samples;
};

const TToolCase kToolCases[] = {
    {"g8.pgm", "-size 37x21 gradient: -depth 8", ie8g, 8, 1},
    // JxrEncApp reads 16-bit PGM samples in the wrong byte order; TIFF's it reads right.
    {"g16.tif", "-size 37x21 gradient:black-white -evaluate pow 0.7 -depth 16 -compress none", Grey16, 16, 1},
    {"c48.tif", "-size 37x21 gradient:red-blue -depth 16 -compress none", ieRGB48, 16, 3},
    {"bw.tif", "-size 37x21 pattern:checkerboard -type bilevel -depth 1 -compress none", ie1g, 1, 1},
    {"c24.bmp", "-size 37x21 plasma:fractal -seed 3 -type truecolor", ie24RGB, 8, 3},
};

}  // namespace

// Each kind of file JxrEncApp makes reads in its own pixel format with the
// native switch, as ie24RGB without it (two-level files as ie1g); lossless
// files give back the picture they were made from, lossy ones the pixels
// JxrDecApp decodes.
TEST_F(HdPhotoTest, ToolFilesReadAsTheLibraryDecodesThem) {
    for (const TToolCase& c : kToolCases) {
        SCOPED_TRACE(c.name);
        Tool(std::string("convert ") + c.make + " " + Q(c.name));
        for (const char* q : {"1.0", "0.8"}) {
            SCOPED_TRACE(q);
            const std::string wdp = std::string(c.name) + q + ".wdp";
            Tool("JxrEncApp -i " + Q(c.name) + " -o " + Q(wdp) + " -q " + q + " >/dev/null");
            TImageIO io;
            io.Params().NativePixelFormat = true;
            ClearReaderError();
            io.ReadFile(P(wdp).string());
            ASSERT_FALSE(io.Aborting()) << LastReaderError();
            TIEBitmap& b = *io.IEBitmap();
            ASSERT_EQ(b.PixelFormat(), c.native);
            EXPECT_EQ(b.Width(), 37);
            EXPECT_EQ(b.Height(), 21);
            EXPECT_EQ(io.Params().BitsPerSample, c.bits);
            EXPECT_EQ(io.Params().SamplesPerPixel, c.samples);
            EXPECT_EQ(io.Params().FileType, ieftHDPhoto);
            const std::vector<uint8_t> ours = Raw(b);
            if (std::string(q) == "1.0") EXPECT_TRUE(ours == ToolRaw(c.name, c.native)) << "not the input picture";
            EXPECT_TRUE(ours == JxrRaw(wdp, c.native)) << "not JxrDecApp's picture";

            TImageIO plain;
            plain.ReadFile(P(wdp).string());
            ASSERT_FALSE(plain.Aborting());
            EXPECT_EQ(plain.IEBitmap()->PixelFormat(), c.native == ie1g ? ie1g : ie24RGB);
            EXPECT_EQ(plain.Params().SamplesPerPixel, c.native == ie1g ? 1 : 3);
        }
    }
}

// Pixels as R, G, B, A bytes; no alpha channel reads as opaque.
std::vector<uint8_t> RawRGBA(TIEBitmap& b) {
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < b.Height(); ++y)
        for (int32_t x = 0; x < b.Width(); ++x) {
            const uint8_t* p = b.RowPointer(y) + 3 * x;
            out.insert(out.end(), {p[2], p[1], p[0], b.AlphaChannelPresent() ? b.GetAlphaValue(x, y) : uint8_t(255)});
        }
    return out;
}

// Files with alpha, planar (-a 2) or interleaved (-a 3), of 8 and 16 bits a
// sample, lossless and not, read with their alpha channel as JxrDecApp
// decodes them (16-bit samples by their high byte), under every name of
// the format.
TEST_F(HdPhotoTest, AlphaPlanesAndInterleavedAlphaAreRead) {
    Tool("convert -size 37x23 xc: -sparse-color bilinear '0,0 red 36,0 yellow 0,22 blue 36,22 white' -alpha set "
         "-channel A -fx 'i/36' +channel -depth 16 -compress none " + Q("rgba16.tif"));
    Tool("convert " + Q("rgba16.tif") + " -depth 8 " + Q("rgba8.tif"));
    struct Case {
        const char* source;
        const char* format;  // JxrEncApp's -c
        const char* options;
    };
    const Case cases[] = {
        {"rgba8.tif", "22", "-a 2"},        {"rgba8.tif", "22", "-a 3"},
        {"rgba8.tif", "22", "-a 2 -q 0.8 -Q 20"},
        {"rgba16.tif", "23", "-a 2"},       {"rgba16.tif", "23", "-a 3 -q 0.9"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " " + c.options);
        const std::string name = "alpha" + std::to_string(n) + (n % 3 == 0 ? ".jxr" : n % 3 == 1 ? ".wdp" : ".hdp");
        ++n;
        Tool("JxrEncApp -i " + Q(c.source) + " -o " + Q(name) + " -c " + c.format + " " + c.options + " >/dev/null");
        Tool("JxrDecApp -i " + Q(name) + " -o " + Q(name + ".tif") + " >/dev/null");
        Tool("convert " + Q(name + ".tif") + " -depth 16 -endian MSB rgba:" + Q(name + ".raw"));
        const std::vector<uint8_t> wide = ReadFileBytes(P(name + ".raw"));
        std::vector<uint8_t> theirs;
        for (size_t i = 1; i < wide.size(); i += 2) theirs.push_back(wide[i - 1]);  // most significant byte first
        for (bool native : {false, true}) {
            TImageIO io;
            io.Params().NativePixelFormat = native;
            ClearReaderError();
            io.ReadFile(P(name).string());
            ASSERT_FALSE(io.Aborting()) << LastReaderError();
            EXPECT_EQ(io.Params().FileType, ieftHDPhoto);
            EXPECT_EQ(io.Params().SamplesPerPixel, 4);
            TIEBitmap& b = *io.IEBitmap();
            ASSERT_EQ(b.PixelFormat(), ie24RGB);
            ASSERT_TRUE(b.AlphaChannelPresent());
            EXPECT_TRUE(RawRGBA(b) == theirs) << "not JxrDecApp's picture";
            EXPECT_LT(b.GetAlphaValue(0, 5), 16);
            EXPECT_GT(b.GetAlphaValue(36, 5), 239);
        }
    }
}

// Layouts the engine has none of its own for (half and fixed-point RGB,
// RGBE, 10-bit RGB, float and fixed-point grey) are read through the
// library's conversion to 8-bit RGB or grey: the library takes their samples
// as linear light and gives sRGB-coded bytes, except for the 10-bit layout,
// whose top 8 bits it keeps. (JxrDecApp's own conversions to 8 bits lose
// rows, so the picture the files were made from is the reference.)
TEST_F(HdPhotoTest, LayoutsTheLibraryConvertsAreRead) {
    Tool("convert -size 37x21 gradient:'#1040e0'-'#f0c020' -depth 8 " + Q("src.ppm"));
    Tool("convert " + Q("src.ppm") + " -depth 16 -compress none " + Q("c16.tif"));
    Tool("convert " + Q("src.ppm") + " -colorspace Gray -depth 8 " + Q("g.pgm"));
    // ImageMagick ends with a failure over the predictor tag of an
    // uncompressed float TIFF, which it writes all the same.
    auto floatTiff = [&](const char* from, int bits, const char* to) {
        Tool("convert " + Q(from) + " -define quantum:format=floating-point -depth " + std::to_string(bits) +
             " -compress none " + Q(to) + " 2>/dev/null; test -s " + Q(to));
    };
    floatTiff("src.ppm", 16, "c16f.tif");
    floatTiff("src.ppm", 32, "c32f.tif");
    floatTiff("g.pgm", 32, "g32f.tif");
    struct Case {
        const char* source;
        const char* format;  // JxrEncApp's -c
        bool grey, linear;
    };
    const Case cases[] = {
        {"c16f.tif", "12", false, true},  // 48bppRGBHalf
        {"c32f.tif", "14", false, true},  // 96bppRGBFixedPoint
        {"c32f.tif", "16", false, true},  // 32bppRGBE
        {"c16.tif", "31", false, false},  // 32bppBGR101010
        {"g32f.tif", "7", true, true},    // 32bppGrayFixedPoint
        {"g32f.tif", "8", true, true},    // 32bppGrayFloat
    };
    const std::vector<uint8_t> rgb = ToolRaw("src.ppm", ie24RGB), grey = ToolRaw("g.pgm", ie8g);
    auto srgb = [](uint8_t v) {
        const double f = v / 255.0;
        const double c = f <= 0.0031308 ? 12.92 * f : 1.055 * std::pow(f, 1 / 2.4) - 0.055;
        return int(std::lround(c * 255));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("-c ") + c.format);
        const std::string name = std::string("conv") + c.format + ".jxr";
        Tool("JxrEncApp -i " + Q(c.source) + " -o " + Q(name) + " -c " + c.format + " >/dev/null");
        for (bool native : {false, true}) {
            TImageIO io;
            io.Params().NativePixelFormat = native;
            ClearReaderError();
            io.ReadFile(P(name).string());
            ASSERT_FALSE(io.Aborting()) << LastReaderError();
            TIEBitmap& b = *io.IEBitmap();
            ASSERT_EQ(b.PixelFormat(), native && c.grey ? ie8g : ie24RGB);
            ASSERT_EQ(b.Width(), 37);
            ASSERT_EQ(b.Height(), 21);
            const std::vector<uint8_t> ours = Raw(b);
            const std::vector<uint8_t>& source = c.grey ? grey : rgb;
            const size_t step = b.PixelFormat() == ie8g || !c.grey ? 1 : 3;  // grey spread over R, G, B
            ASSERT_EQ(ours.size(), source.size() * step);
            int worst = 0;
            for (size_t i = 0; i < ours.size(); ++i) {
                const uint8_t v = source[i / step];
                worst = std::max(worst, std::abs(int(ours[i]) - (c.linear ? srgb(v) : int(v))));
            }
            EXPECT_LE(worst, 2);
        }
    }
}

// The writer's files in every pixel format it takes: JxrDecApp decodes the
// lossless ones to the very pixels written, exiftool finds the EXIF tags and
// the resolution, and our reader gives back the picture and the tags.
TEST_F(HdPhotoTest, WrittenFilesAreWhatTheToolsRead) {
    for (TIEBitmapPixelFormat format : {ie1g, ie8g, Grey16, ie24RGB, ieRGB48}) {
        SCOPED_TRACE(int(format));
        const std::string name = "out" + std::to_string(int(format)) + ".wdp";
        TImageIO io;
        Pattern(*io.IEBitmap(), 45, 35, format);
        io.Params().HDP_Lossless = true;
        io.Params().EXIF_Present = true;
        io.Params().EXIF_Make = "Zkouska";
        io.Params().SetDpiX(150);
        io.Params().SetDpiY(75);
        Write(io, name);
        EXPECT_EQ(io.IEBitmap()->PixelFormat(), format);
        const std::vector<uint8_t> written = Raw(*io.IEBitmap());
        EXPECT_TRUE(JxrRaw(name, format) == written);
        EXPECT_EQ(Tool("exiftool -s3 -Make -WidthResolution -HeightResolution " + Q(name)), "Zkouska\n150\n75\n");
        // Nothing the library's decoder does not know (it warns of TIFF's
        // resolution tags).
        EXPECT_EQ(Tool("JxrDecApp -i " + Q(name) + " -o " + Q(name + ".w.tif") + " 2>&1 >/dev/null"), "");

        TImageIO back;
        back.Params().NativePixelFormat = true;
        back.ReadFile(P(name).string());
        ASSERT_FALSE(back.Aborting()) << LastReaderError();
        EXPECT_EQ(back.IEBitmap()->PixelFormat(), format);
        EXPECT_TRUE(Raw(*back.IEBitmap()) == written);
        EXPECT_EQ(back.Params().EXIF_Make, "Zkouska");
        EXPECT_EQ(back.Params().DpiX(), 150);
        EXPECT_EQ(back.Params().DpiY(), 75);
    }
}

// CMYK cannot be made or checked by the tools: our own file of it reads back
// byte for byte with the native switch.
TEST_F(HdPhotoTest, CmykRoundTrip) {
    TImageIO io;
    Pattern(*io.IEBitmap(), 33, 18, ieCMYK);
    io.Params().HDP_Lossless = true;
    Write(io, "cmyk.wdp");
    TImageIO back;
    back.Params().NativePixelFormat = true;
    back.ReadFile(P("cmyk.wdp").string());
    ASSERT_FALSE(back.Aborting()) << LastReaderError();
    ASSERT_EQ(back.IEBitmap()->PixelFormat(), ieCMYK);
    for (int32_t y = 0; y < 18; ++y)
        ASSERT_EQ(std::memcmp(back.IEBitmap()->RowPointer(y), io.IEBitmap()->RowPointer(y), 33 * 4), 0) << y;
}

// Quality trades size for fidelity; an unset quality (-1) leaves it to the
// encoder; lossless overrides the quality.
TEST_F(HdPhotoTest, QualityAndLossless) {
    TIEBitmap picture;
    ASSERT_TRUE(picture.AllocateImage(64, 48, ie24RGB));
    for (int32_t y = 0; y < 48; ++y)
        for (int32_t x = 0; x < 64; ++x) {
            uint8_t* p = picture.RowPointer(y) + 3 * x;
            p[0] = uint8_t(x * 4), p[1] = uint8_t(y * 5), p[2] = uint8_t((x + y) * 2 + (x * y) % 5);
        }
    struct Case {
        const char* name;
        double quality;
        bool lossless;
    };
    std::vector<size_t> sizes;
    std::vector<double> psnr;
    for (const Case& c : {Case{"q50.wdp", 0.5, false}, Case{"q95.wdp", 0.95, false}, Case{"unset.wdp", -1, false},
                          Case{"lossless.wdp", 0.5, true}}) {
        SCOPED_TRACE(c.name);
        TImageIO io;
        ASSERT_TRUE(io.IEBitmap()->Assign(&picture));
        io.Params().HDP_Quality = c.quality;
        io.Params().HDP_Lossless = c.lossless;
        Write(io, c.name);
        sizes.push_back(ReadFileBytes(P(c.name)).size());
        auto theirs = DecodeWithTool(TRefDecoder::JxrDecApp, P(c.name));
        ASSERT_TRUE(theirs);
        psnr.push_back(Psnr(picture, *theirs));
    }
    EXPECT_LT(sizes[0], sizes[1]);
    EXPECT_LT(sizes[1], sizes[3]);
    EXPECT_LT(psnr[0], psnr[1]);
    EXPECT_GE(psnr[1], 40);
    EXPECT_GE(psnr[2], 35);
    EXPECT_TRUE(std::isinf(psnr[3]));
}

// The reader and writer classes hand the other containers to the engine's own
// codecs: each file a tool made reads as the tool's decoder gives it (in 24
// bits without the native switch), and each frame written reads back in
// ImageMagick (GIF and JPEG within their loss). A file of another container
// is not opened, nor is an icon written.
TEST_F(HdPhotoTest, OtherContainersGoToTheEngineCodecs) {
    Tool("convert -size 37x23 xc: -sparse-color bilinear '0,0 red 36,0 yellow 0,22 blue 36,22 white' -depth 8 " +
         Q("src.ppm"));
    struct Case {
        TIEFileTypeId type;
        const char* name;
        std::string make;
        TRefDecoder reference;
        bool exact;   // written back without loss
        bool writes;
    };
    const Case cases[] = {
        {ieftTIFF, "c.tif", "convert " + Q("src.ppm") + " -compress lzw " + Q("c.tif"), TRefDecoder::ImageMagick, true,
         true},
        {ieftGIF, "c.gif", "convert " + Q("src.ppm") + " -colors 64 " + Q("c.gif"), TRefDecoder::ImageMagick, false,
         true},
        {ieftJPEG, "c.jpg", "cjpeg -quality 90 " + Q("src.ppm") + " > " + Q("c.jpg"), TRefDecoder::Djpeg, false, true},
        {ieftBMP, "c.bmp", "convert " + Q("src.ppm") + " " + Q("c.bmp"), TRefDecoder::ImageMagick, true, true},
        {ieftPNG, "c.png", "convert " + Q("src.ppm") + " " + Q("c.png"), TRefDecoder::ImageMagick, true, true},
        {ieftICO, "c.ico", "convert " + Q("src.ppm") + " " + Q("c.ico"), TRefDecoder::ImageMagick, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tool(c.make);
        auto ref = DecodeWithTool(c.reference, P(c.name));
        ASSERT_TRUE(ref);
        TMemoryStream file(ReadFileBytes(P(c.name)));
        TIEWICReader reader;
        ASSERT_TRUE(reader.Open(file, c.type));
        EXPECT_EQ(reader.FrameCount(), 1);
        TIEBitmap picture;
        TIOParamsVals params;
        bool aborting = false;
        TIEProgressRecord progress(aborting);
        TIEReaderGuard guard("HD Photo", -1);
        ClearReaderError();
        ASSERT_TRUE(reader.ReadFrame(0, &picture, progress, &params, guard)) << LastReaderError();
        EXPECT_EQ(picture.PixelFormat(), ie24RGB);
        EXPECT_EQ(reader.Width(), 37);
        EXPECT_EQ(reader.Height(), 23);
        EXPECT_EQ(PixelDiff(picture, *ref), "");

        // A container's content is its own: this file is no HD Photo or PNG.
        TIEWICReader other;
        EXPECT_FALSE(other.Open(file, c.type == ieftPNG ? ieftTIFF : ieftPNG));

        TMemoryStream written;
        TIEWICWriter writer;
        if (!c.writes) {
            EXPECT_FALSE(writer.Open(written, c.type));
            continue;
        }
        ASSERT_TRUE(writer.Open(written, c.type));
        ASSERT_TRUE(writer.WriteFrame(picture, &params, progress)) << LastWriterError();
        ASSERT_TRUE(writer.Close());
        const std::string back = std::string("back-") + c.name;
        WriteFileBytes(P(back), written.Bytes());
        auto theirs = DecodeWithTool(TRefDecoder::ImageMagick, P(back));
        ASSERT_TRUE(theirs);
        if (c.exact)
            EXPECT_EQ(PixelDiff(*theirs, picture), "");
        else
            EXPECT_GT(Psnr(*theirs, picture), 30);
    }
}

// A write that fails leaves the stream as it was: no container, and no EXIF
// tags put into one. (Through the input/output object such a picture would
// reach the writer as an ie24RGB copy.)
TEST_F(HdPhotoTest, FailedWriteAddsNothing) {
    TIEBitmap picture;
    ASSERT_TRUE(picture.AllocateImage(20, 10, ie32f));
    TIOParamsVals params;
    params.EXIF_Present = true;
    params.EXIF_Make = "Zkouska";
    TMemoryStream stream;
    bool aborting = false;
    TIEProgressRecord progress(aborting);
    ClearWriterError();
    EncodeHdPhotoStream(stream, picture, params, progress);
    EXPECT_TRUE(aborting);
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_NE(LastWriterError().find("HD Photo"), std::string::npos);
}

// A frame the file does not have, a parameters-only read, the frame count,
// and content detection.
TEST_F(HdPhotoTest, FramesParametersAndDetection) {
    Tool("convert -size 30x20 plasma:fractal -seed 5 -type truecolor " + Q("in.bmp"));
    Tool("JxrEncApp -i " + Q("in.bmp") + " -o " + Q("in.wdp") + " -q 0.8 >/dev/null");
    EXPECT_EQ(CountHdPhotoFrames(P("in.wdp").string()), 1);

    TImageIO io;
    io.Params().SetImageIndex(1);
    ClearReaderError();
    io.ReadFile(P("in.wdp").string());
    EXPECT_TRUE(io.Aborting());
    EXPECT_NE(LastReaderError().find("no frame 1"), std::string::npos) << LastReaderError();

    TImageIO params;
    ASSERT_TRUE(params.IEBitmap()->AllocateImage(3, 3, ie8g));
    params.ReadFileParams(P("in.wdp").string());
    EXPECT_FALSE(params.Aborting());
    EXPECT_EQ(params.Params().Width, 30);
    EXPECT_EQ(params.Params().Height, 20);
    EXPECT_EQ(params.Params().FileType, ieftHDPhoto);
    EXPECT_EQ(params.IEBitmap()->Width(), 3) << "a parameters-only read changed the picture";

    TMemoryStream stream(ReadFileBytes(P("in.wdp")));
    TImageIO detected;
    detected.ReadStream(stream);
    ASSERT_FALSE(detected.Aborting());
    EXPECT_EQ(detected.Params().FileType, ieftHDPhoto);
    EXPECT_EQ(detected.IEBitmap()->Width(), 30);
}

// Damaged containers are refused before the library sees them, each with its
// reason; every cut of a good file ends cleanly.
TEST_F(HdPhotoTest, DamagedContainersAreRefused) {
    Tool("convert -size 37x21 plasma:fractal -seed 7 -type truecolor " + Q("in.bmp"));
    Tool("JxrEncApp -i " + Q("in.bmp") + " -o " + Q("in.wdp") + " -q 0.8 >/dev/null");
    const std::vector<uint8_t> good = ReadFileBytes(P("in.wdp"));
    const uint32_t ifd = LoadLE32(good.data() + 4);
    // The position of the entry of a tag in the first directory.
    const auto entry = [&](uint16_t tag) {
        const uint16_t count = LoadLE16(good.data() + ifd);
        for (size_t i = 0; i < count; ++i)
            if (LoadLE16(good.data() + ifd + 2 + 12 * i) == tag) return ifd + 2 + 12 * i;
        ADD_FAILURE() << "no tag " << tag;
        return size_t(ifd);
    };
    const size_t image = LoadLE32(good.data() + entry(0xBCC0) + 8);
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        const char* reason;
    };
    const Case cases[] = {
        {"magic", [](auto& b) { b[3] = 2; }, "II BC 01"},
        {"directory past the end", [&](auto& b) { StoreLE32(b.data() + 4, uint32_t(b.size() - 6)); }, "directory"},
        {"unknown type", [&](auto& b) { StoreLE16(b.data() + entry(0xBC80) + 2, 13); }, "unknown type 13"},
        {"image past the end", [&](auto& b) { StoreLE32(b.data() + entry(0xBCC1) + 8, uint32_t(b.size())); },
         "image data"},
        {"value past the end",
         [&](auto& b) {
             const size_t e = entry(0xBC01);
             StoreLE32(b.data() + e + 4, 4000);
         },
         "tag value"},
        {"EXIF directory is the main one",
         [&](auto& b) {
             const size_t e = entry(0xBC02);
             StoreLE16(b.data() + e, 34665);
             StoreLE32(b.data() + e + 8, ifd);
         },
         "reached twice"},
        {"no codestream signature", [&](auto& b) { b[image] = 'X'; }, "signature"},
        {"a giant codestream",
         [&](auto& b) {
             b[image + 10] &= 0x7F;  // long header: 32-bit sizes
             StoreBE32(b.data() + image + 12, 0x7FFFFFFF);
             StoreBE32(b.data() + image + 16, 0x7FFFFFFF);
         },
         "HD Photo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bad = good;
        c.damage(bad);
        TMemoryStream stream(bad);
        TImageIO io;
        ClearReaderError();
        io.ReadStreamOfType(stream, ieftHDPhoto);
        EXPECT_TRUE(io.Aborting());
        EXPECT_NE(LastReaderError().find(c.reason), std::string::npos) << LastReaderError();
    }
    ExpectEveryCutEndsCleanly(good, ieftHDPhoto, {.step = 7});
}
