// TIFF reading through the input/output object: a matrix of pages made by
// ImageMagick and tiffcp (compressions, predictor, planar, tiles, byte order,
// depths, CMYK, alpha, JPEG) compared with libtiff's own decoding, an
// old-style JPEG page built around a cjpeg stream, the reads by stream, buffer
// and detection, and malformed files that must end in the aborting state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/iestream.h"
#include "core/ieglobals.h"
#include "core/ieguard.h"
#include "core/iemask.h"
#include "core/ieprogress.h"
#include "core/iestartup.h"
#include "core/iestreams.h"
#include "formats/tiff/tiffdecode.h"
#include "io/iedetect.h"
#include "io/ieimageio.h"
#include "meta/ieparams.h"
#include "codeckit.h"
#include "testsupport.h"

using namespace ie;
using namespace testsupport;

namespace {

struct TPnm {
    char kind = 0;
    int32_t width = 0, height = 0, maxval = 1;
    std::vector<uint8_t> data;
    // Sample i of row y as 0..255 (P4: 255 white, 0 black).
    int32_t Sample(int32_t y, int32_t i) const {
        if (kind == '4') {
            const uint8_t b = data[size_t(y) * ((width + 7) / 8) + i / 8];
            return (b >> (7 - i % 8)) & 1 ? 0 : 255;
        }
        const int32_t per = (kind == '6' ? 3 : 1) * width;
        if (maxval > 255) {
            const size_t at = (size_t(y) * per + i) * 2;
            return ((data[at] << 8) | data[at + 1]) >> 8;
        }
        return data[size_t(y) * per + i] * 255 / maxval;
    }
};

TPnm ParsePnm(const std::vector<uint8_t>& b) {
    TPnm p;
    if (b.size() < 3 || b[0] != 'P') return p;
    p.kind = char(b[1]);
    size_t at = 2;
    auto number = [&] {
        while (at < b.size() && (isspace(b[at]) || b[at] == '#')) {
            if (b[at] == '#')
                while (at < b.size() && b[at] != '\n') ++at;
            else
                ++at;
        }
        int32_t v = 0;
        while (at < b.size() && isdigit(b[at])) v = v * 10 + (b[at++] - '0');
        return v;
    };
    p.width = number();
    p.height = number();
    if (p.kind != '4') p.maxval = number();
    ++at;
    p.data.assign(b.begin() + int64_t(std::min(at, b.size())), b.end());
    return p;
}

class TiffRead : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        // Odd sizes reach partial strips, tiles and bytes.
        Tool("convert -size 37x29 -seed 5 plasma:fractal -depth 8 " + Quote(P("rgb.ppm")));
        Tool("convert " + Quote(P("rgb.ppm")) + " -colorspace gray " + Quote(P("grey.pgm")));
        Tool("convert " + Quote(P("grey.pgm")) + " -threshold 50% " + Quote(P("bw.pbm")));
        Tool("convert " + Quote(P("rgb.ppm")) + " -compress none " + Quote(P("rgb.tif")));
        Tool("convert " + Quote(P("grey.pgm")) + " -compress none " + Quote(P("grey.tif")));
        Tool("convert " + Quote(P("bw.pbm")) + " -compress none " + Quote(P("bw.tif")));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override { ResetIEGlobals(); }
    static std::filesystem::path P(const std::string& name) { return dir_->path() / name; }
    static void Tool(const std::string& line) {
        const ToolResult r = RunTool(line);
        ASSERT_EQ(r.exitCode, 0) << line;
    }
    static TPnm Libtiff(const std::filesystem::path& tif) {
        const std::filesystem::path out = tif.string() + ".pnm";
        Tool("tifftopnm -quiet " + Quote(tif) + " > " + Quote(out));
        return ParsePnm(ReadFileBytes(out));
    }
    // Every pixel of the bitmap against the netpbm picture, within tolerance.
    static void Compare(TIEBitmap& bmp, const TPnm& ref, int32_t tolerance, const std::string& what) {
        ASSERT_EQ(bmp.Width(), ref.width) << what;
        ASSERT_EQ(bmp.Height(), ref.height) << what;
        int32_t bad = 0;
        for (int32_t y = 0; y < ref.height && bad < 5; ++y) {
            const uint8_t* row = bmp.RowPointer(y);
            for (int32_t x = 0; x < ref.width && bad < 5; ++x) {
                int32_t got[3], want[3];
                if (bmp.PixelFormat() == ie1g) {
                    got[0] = got[1] = got[2] = (row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
                } else if (bmp.PixelFormat() == ie8g) {
                    got[0] = got[1] = got[2] = row[x];
                } else {
                    ASSERT_EQ(bmp.PixelFormat(), ie24RGB) << what;
                    for (int k = 0; k < 3; ++k) got[k] = row[x * 3 + 2 - k];
                }
                for (int k = 0; k < 3; ++k) want[k] = ref.kind == '6' ? ref.Sample(y, x * 3 + k) : ref.Sample(y, x);
                for (int k = 0; k < 3; ++k)
                    if (std::abs(got[k] - want[k]) > tolerance) {
                        ADD_FAILURE() << what << ": pixel " << x << "," << y << " sample " << k << " is " << got[k]
                                      << ", libtiff " << want[k];
                        ++bad;
                        break;
                    }
            }
        }
    }
    TIEEngineScope engine_;
    static TempDir* dir_;
};
TempDir* TiffRead::dir_ = nullptr;

struct TMatrixCase {
    const char* source;  // rgb, grey or bw
    const char* make;    // tiffcp options, or "convert: ..." options for ImageMagick
    int32_t tolerance;
};

TEST_F(TiffRead, MatrixMatchesLibtiff) {
    const TMatrixCase cases[] = {
        {"rgb", "-c none", 0},
        {"rgb", "-c lzw", 0},
        {"rgb", "-c lzw:2", 0},
        {"rgb", "-c zip", 0},
        {"rgb", "-c zip:2 -r 5", 0},
        {"rgb", "-c packbits -r 3", 0},
        {"rgb", "-p separate -c lzw:2", 0},
        {"rgb", "-p separate -c none -r 4", 0},
        {"rgb", "-t -w 16 -l 16 -c lzw", 0},
        {"rgb", "-t -w 16 -l 16 -c zip:2", 0},
        {"rgb", "-B -c lzw:2", 0},
        {"rgb", "-B -c none", 0},
        {"rgb", "-c jpeg -r 16", 2},
        {"rgb", "-t -w 16 -l 16 -c jpeg", 2},
        // JPEG data of RGB samples, not turned into YCbCr.
        {"rgb", "-c jpeg:r -r 16", 2},
        {"rgb", "-t -w 16 -l 16 -c jpeg:r", 2},
        // Tiles a colour plane at a time.
        {"rgb", "-p separate -t -w 16 -l 16 -c none", 0},
        {"rgb", "-p separate -t -w 16 -l 16 -c lzw:2", 0},
        {"rgb", "-p separate -t -w 16 -l 16 -c zip", 0},
        {"rgb", "-p separate -t -w 16 -l 16 -c packbits", 0},
        {"rgb", "-p separate -t -w 16 -l 16 -c jpeg:r", 2},
        {"grey", "-c none", 0},
        {"grey", "-c lzw:2 -r 7", 0},
        {"grey", "-c zip:2", 0},
        {"grey", "-c packbits", 0},
        {"grey", "-t -w 16 -l 16 -c packbits", 0},
        {"grey", "-B -c zip:2", 0},
        {"grey", "convert:-depth 4", 0},
        {"grey", "convert:-depth 2", 0},
        {"grey", "convert:-depth 16", 0},
        {"grey", "convert:-depth 16 -endian MSB", 0},
        {"rgb", "convert:-depth 16", 0},
        {"rgb", "convert:-depth 16 -compress lzw -define tiff:predictor=2", 0},
        {"rgb", "convert:-alpha set -channel A -evaluate set 60% +channel -define tiff:alpha=unassociated", 0},
        {"rgb", "convert:-depth 16 -interlace plane", 0},
        {"rgb", "convert:-depth 16 -interlace plane -compress lzw -define tiff:predictor=2", 0},
        {"rgb", "convert:-depth 16 -interlace plane -define tiff:tile-geometry=16x16 -compress zip", 0},
        {"rgb", "convert:-alpha set -channel A -evaluate set 60% +channel -depth 16 -interlace plane", 0},
        {"rgb",
         "convert:-alpha set -channel A -evaluate set 60% +channel -depth 16 -interlace plane "
         "-define tiff:tile-geometry=16x16",
         0},
        {"rgb", "convert:-alpha set -channel A -evaluate set 60% +channel -depth 16", 0},
        // Colours stored multiplied by their alpha come back divided by it.
        {"rgb", "convert:-alpha set -channel A -evaluate set 60% +channel -define tiff:alpha=associated", 2},
        {"rgb", "convert:-alpha set -channel A -evaluate set 60% +channel -define tiff:alpha=associated -depth 16", 1},
        {"rgb", "convert:-type palette -compress lzw", 0},
        {"grey", "convert:-type palette -colors 16 -depth 4", 0},
        {"grey", "convert:-define quantum:polarity=min-is-white", 0},
        {"bw", "-c none", 0},
        {"bw", "-c lzw", 0},
        {"bw", "-c packbits", 0},
        {"bw", "-c g3", 0},
        {"bw", "-c g3:2d", 0},
        {"bw", "-c g4", 0},
        {"bw", "-c g4 -B", 0},
        {"bw", "-t -w 16 -l 16 -c g4", 0},
        {"bw", "convert:-define quantum:polarity=min-is-white", 0},
        {"bw", "convert:-define quantum:polarity=min-is-white -compress group4", 0},
        // Deflate data of fill order 2 is stored bit-reversed.
        {"bw", "-c zip -f lsb2msb", 0},
        {"rgb", "convert:-colorspace YCbCr", 1},
        {"grey", "convert:-alpha set -channel A -evaluate set 60% +channel -depth 16", 0},
        // Premultiplied grey, too.
        {"grey", "convert:-alpha set -channel A -evaluate set 60% +channel -define tiff:alpha=associated", 2},
        {"grey", "convert:-alpha set -channel A -evaluate set 60% +channel -define tiff:alpha=associated -depth 16", 1},
        {"rgb", "convert:-alpha set -channel A -evaluate set 60% +channel -type palettealpha", 1},
    };
    int i = 0;
    for (const TMatrixCase& c : cases) {
        const std::string make = c.make;
        const std::filesystem::path out = P("m" + std::to_string(i++) + ".tif");
        if (make.rfind("convert:", 0) == 0) {
            const std::string ext = std::string(c.source) == "rgb" ? ".ppm" : std::string(c.source) == "grey" ? ".pgm" : ".pbm";
            Tool("convert " + Quote(P(std::string(c.source) + ext)) + " " + make.substr(8) + " " + Quote(out));
        } else {
            Tool("tiffcp " + make + " " + Quote(P(std::string(c.source) + ".tif")) + " " + Quote(out));
        }
        const std::string what = std::string(c.source) + " " + make;
        TPnm ref;
        if (make.find("alpha") != std::string::npos) {
            // tifftopnm weighs the colours by the alpha; the stored colours are the reference.
            Tool("convert " + Quote(out) + " -alpha off -depth 8 " + Quote(out.string() + ".ppm"));
            ref = ParsePnm(ReadFileBytes(out.string() + ".ppm"));
        } else if (make.find("jpeg") == std::string::npos && make.find("YCbCr") == std::string::npos) {
            ref = Libtiff(out);
        } else {
            // tifftopnm takes no YCbCr pages; tiff2rgba decodes them through libtiff.
            const std::filesystem::path rgba = out.string() + ".rgba.tif";
            Tool("tiff2rgba " + Quote(out) + " " + Quote(rgba));
            Tool("convert " + Quote(rgba) + " -alpha off -depth 8 " + Quote(out.string() + ".ppm"));
            ref = ParsePnm(ReadFileBytes(out.string() + ".ppm"));
        }
        TImageIO io;
        io.ReadFile(out.string());
        ASSERT_FALSE(io.Aborting()) << what << ": " << LastReaderError();
        Compare(*io.IEBitmap(), ref, c.tolerance, what);
        if (make.find("alpha") != std::string::npos) {
            ASSERT_TRUE(io.IEBitmap()->AlphaChannelPresent()) << what;
            const uint8_t a = io.IEBitmap()->AlphaChannel()->RowPointer(3)[5];
            EXPECT_NEAR(a, 153, 1) << what;
        }
    }
}

TEST_F(TiffRead, ModifiedHuffmanMinIsBlackMatchesTheSource) {
    // PIL writes compression 2 with either sense; libtiff misreads the last
    // row of such strips, so the source picture is the reference.
    const std::string py = "/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + P("bw.pbm").string() +
                           "').convert('1'); im.save('" + P("mh.tif").string() +
                           "', compression='tiff_ccitt'); im.save('" + P("g4.tif").string() +
                           "', compression='group4')\"";
    Tool(py);
    const TPnm ref = ParsePnm(ReadFileBytes(P("bw.pbm")));
    for (const char* name : {"mh.tif", "g4.tif"}) {
        TImageIO io;
        io.ReadFile(P(name).string());
        ASSERT_FALSE(io.Aborting()) << name << ": " << LastReaderError();
        Compare(*io.IEBitmap(), ref, 0, name);
    }
}

TEST_F(TiffRead, CmykKeepsInksInTheNativeFormat) {
    Tool("convert " + Quote(P("rgb.ppm")) + " -colorspace cmyk " + Quote(P("cmyk.tif")));
    Tool("convert " + Quote(P("cmyk.tif")) + " -depth 8 cmyk:" + Quote(P("cmyk.raw")));
    const std::vector<uint8_t> ink = ReadFileBytes(P("cmyk.raw"));
    TImageIO io;
    io.Params().NativePixelFormat = true;
    io.ReadFile(P("cmyk.tif").string());
    ASSERT_FALSE(io.Aborting()) << LastReaderError();
    TIEBitmap& b = *io.IEBitmap();
    ASSERT_EQ(b.PixelFormat(), ieCMYK);
    for (int32_t y = 0; y < b.Height(); ++y)
        for (int32_t x = 0; x < b.Width() * 4; ++x)
            ASSERT_EQ(b.RowPointer(y)[x], 255 - ink[size_t(y) * b.Width() * 4 + x]) << x << "," << y;
    TImageIO rgb;
    rgb.ReadFile(P("cmyk.tif").string());
    ASSERT_FALSE(rgb.Aborting());
    EXPECT_EQ(rgb.IEBitmap()->PixelFormat(), ie24RGB);

    // A fifth sample of alpha, either kind: the alpha as ImageMagick reads it,
    // and premultiplied inks divided by it.
    for (const char* kind : {"unassociated", "associated"}) {
        SCOPED_TRACE(kind);
        Tool("convert " + Quote(P("cmyk.tif")) + " -alpha set -channel A -fx 'i/w' +channel -define tiff:alpha=" + kind +
             " " + Quote(P("cmyka.tif")));
        Tool("convert " + Quote(P("cmyka.tif")) + " -depth 8 cmyka:" + Quote(P("cmyka.raw")));
        const std::vector<uint8_t> ref = ReadFileBytes(P("cmyka.raw"));
        for (const bool native : {true, false}) {
            TImageIO a;
            a.Params().NativePixelFormat = native;
            a.ReadFile(P("cmyka.tif").string());
            ASSERT_FALSE(a.Aborting()) << LastReaderError();
            TIEBitmap& c = *a.IEBitmap();
            ASSERT_EQ(c.PixelFormat(), native ? ieCMYK : ie24RGB);
            ASSERT_TRUE(c.AlphaChannelPresent());
            for (int32_t y = 0; y < c.Height(); ++y)
                for (int32_t x = 0; x < c.Width(); ++x) {
                    const uint8_t* r = &ref[(size_t(y) * c.Width() + x) * 5];
                    ASSERT_EQ(c.GetAlphaValue(x, y), r[4]) << x << "," << y;
                    if (native && r[4] >= 64)
                        for (int k = 0; k < 4; ++k) ASSERT_NEAR(c.RowPointer(y)[x * 4 + k], 255 - r[k], 1) << x << "," << y;
                }
        }
    }
}

// libtiff's JPEG pages of CMYK hold the inks as an uncompressed page does:
// strips and tiles read to the colours of the uncompressed page, within the
// JPEG's loss.
TEST_F(TiffRead, JpegCmykReadsAsTheUncompressedPage) {
    Tool("convert " + Quote(P("rgb.ppm")) + " -colorspace cmyk " + Quote(P("cmyk.tif")));
    Tool("tiffcp -c jpeg:95 " + Quote(P("cmyk.tif")) + " " + Quote(P("cmykj.tif")));
    Tool("tiffcp -c jpeg:95 -t -w 16 -l 16 " + Quote(P("cmyk.tif")) + " " + Quote(P("cmykjt.tif")));
    TImageIO plain;
    plain.ReadFile(P("cmyk.tif").string());
    ASSERT_FALSE(plain.Aborting()) << LastReaderError();
    for (const char* name : {"cmykj.tif", "cmykjt.tif"}) {
        TImageIO io;
        io.ReadFile(P(name).string());
        ASSERT_FALSE(io.Aborting()) << name << ": " << LastReaderError();
        EXPECT_GT(Psnr(*io.IEBitmap(), *plain.IEBitmap()), 30) << name;
    }
}

// What the reader leaves out is refused with a reason that names it, also
// when the file is found by its content.
TEST_F(TiffRead, UnreadVariantsAreNamedInTheReason) {
    const std::pair<const char*, const char*> cases[] = {
        {"-8", "BigTIFF"},
        {"-c lzma", "LZMA"},
        {"-c zstd", "ZSTD"},
        {"-c webp", "WebP"},
        // Half floats, which would pass for 16-bit integers.
        {"convert:-depth 16 -define quantum:format=floating-point -compress zip -define tiff:predictor=1",
         "floating-point"}};
    int i = 0;
    for (const auto& [make, name] : cases) {
        const std::filesystem::path out = P("unread" + std::to_string(i++) + ".tif");
        const std::string m = make;
        if (m.rfind("convert:", 0) == 0)
            Tool("convert " + Quote(P("rgb.ppm")) + " " + m.substr(8) + " " + Quote(out));
        else
            Tool("tiffcp " + m + " " + Quote(P("rgb.tif")) + " " + Quote(out));
        TImageIO io;
        io.ReadFile(out.string());
        EXPECT_TRUE(io.Aborting()) << name;
        EXPECT_NE(LastReaderError().find(name), std::string::npos) << LastReaderError();
        const std::vector<uint8_t> bytes = ReadFileBytes(out);
        ClearReaderError();
        TImageIO detected;
        detected.ReadBuffer(bytes.data(), int64_t(bytes.size()));
        EXPECT_TRUE(detected.Aborting()) << name;
        EXPECT_NE(LastReaderError().find(name), std::string::npos) << LastReaderError();
    }
}

// A compression-6 page: the cjpeg stream's header and tables at tag 513/514,
// its scan data as the one strip.
TEST_F(TiffRead, OldStyleJpegPage) {
    Tool("cjpeg -quality 90 -outfile " + Quote(P("old.jpg")) + " " + Quote(P("rgb.ppm")));
    const std::vector<uint8_t> jpg = ReadFileBytes(P("old.jpg"));
    std::vector<uint8_t> f = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const uint16_t n = 10;
    auto put16 = [&](uint32_t v) { f.push_back(uint8_t(v)); f.push_back(uint8_t(v >> 8)); };
    auto put32 = [&](uint32_t v) { put16(v & 0xFFFF); put16(v >> 16); };
    const uint32_t data = 8 + 2 + 12 * n + 4 + 6;
    put16(n);
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        put16(tag);
        put16(type);
        put32(count);
        if (type == 3 && count == 1) {
            put16(value);
            put16(0);
        } else {
            put32(value);
        }
    };
    entry(256, 3, 1, 37);
    entry(257, 3, 1, 29);
    entry(258, 3, 3, data - 6);
    entry(259, 3, 1, 6);
    entry(262, 3, 1, 6);
    entry(273, 4, 1, data);
    entry(277, 3, 1, 3);
    entry(278, 3, 1, 29);
    entry(513, 4, 1, data);
    entry(514, 4, 1, uint32_t(jpg.size()));
    put32(0);
    put16(8);
    put16(8);
    put16(8);
    f.insert(f.end(), jpg.begin(), jpg.end());
    WriteFileBytes(P("old.tif"), f);
    EXPECT_EQ(RunTool("tiffinfo " + Quote(P("old.tif")) + " > /dev/null").exitCode, 0);
    TImageIO io;
    io.ReadFile(P("old.tif").string());
    ASSERT_FALSE(io.Aborting()) << LastReaderError();
    Tool("djpeg -outfile " + Quote(P("old.ppm")) + " " + Quote(P("old.jpg")));
    Compare(*io.IEBitmap(), ParsePnm(ReadFileBytes(P("old.ppm"))), 0, "compression 6");
}

// A little-endian page of one strip: SHORT entries (count 1 inline, more
// stored after the directory), the strip after them.
std::vector<uint8_t> HandPage(std::vector<std::pair<uint16_t, std::vector<uint16_t>>> tags,
                              const std::vector<uint8_t>& strip) {
    tags.push_back({273, {0}});
    tags.push_back({279, {uint16_t(strip.size())}});
    std::sort(tags.begin(), tags.end());
    std::vector<uint8_t> f = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put16 = [&](uint32_t v) { f.push_back(uint8_t(v)); f.push_back(uint8_t(v >> 8)); };
    const uint32_t n = uint32_t(tags.size());
    uint32_t extra = 8 + 2 + 12 * n + 4;
    uint32_t arrays = 0;
    for (const auto& t : tags)
        if (t.second.size() > 2) arrays += 2 * uint32_t(t.second.size());
    const uint32_t stripAt = extra + arrays;
    put16(n);
    std::vector<uint8_t> tail;
    for (const auto& [tag, values] : tags) {
        put16(tag);
        put16(3);
        put16(uint32_t(values.size()));
        put16(0);
        if (tag == 273) {
            put16(stripAt);
            put16(0);
        } else if (values.size() <= 2) {
            put16(values[0]);
            put16(values.size() > 1 ? values[1] : 0);
        } else {
            put16(extra);
            put16(0);
            for (uint16_t v : values) {
                tail.push_back(uint8_t(v));
                tail.push_back(uint8_t(v >> 8));
            }
            extra += 2 * uint32_t(values.size());
        }
    }
    put16(0);
    put16(0);
    f.insert(f.end(), tail.begin(), tail.end());
    f.insert(f.end(), strip.begin(), strip.end());
    return f;
}

TEST_F(TiffRead, HandMadePagesKeepTheirRules) {
    struct TCase {
        const char* name;
        std::vector<std::pair<uint16_t, std::vector<uint16_t>>> tags;
        std::vector<uint8_t> strip;
        std::vector<uint8_t> bgr;  // first pixel
        int alpha;                 // first pixel's alpha, -1 none
    };
    const TCase cases[] = {
        // Associated alpha is taken out of the colours, each kept to 8 bits.
        {"associated and skipped extra samples",
         {{256, {1}}, {257, {1}}, {258, {8, 8, 8, 8, 8}}, {262, {2}}, {277, {5}}, {338, {1, 0}}},
         {100, 50, 0, 128, 77},
         {0, 99, 199},
         128},
        {"associated alpha clamped", {{256, {1}}, {257, {1}}, {258, {8, 8, 8, 8, 8}}, {262, {2}}, {277, {5}}, {338, {1, 0}}},
         {200, 10, 0, 20, 0}, {0, 127, 255}, 20},
        {"4-bit grey spread and scaled", {{256, {2}}, {257, {1}}, {258, {4}}, {262, {1}}}, {0x3F}, {51, 51, 51}, -1},
        {"7-bit grey doubled across the row", {{256, {2}}, {257, {1}}, {258, {7}}, {262, {1}}}, {0x02, 0x00}, {2, 2, 2},
         -1},
    };
    for (const TCase& c : cases) {
        const std::vector<uint8_t> f = HandPage(c.tags, c.strip);
        TImageIO io;
        io.ReadBuffer(f.data(), int64_t(f.size()), ieftTIFF);
        ASSERT_FALSE(io.Aborting()) << c.name << ": " << LastReaderError();
        TIEBitmap& b = *io.IEBitmap();
        ASSERT_EQ(b.PixelFormat(), ie24RGB) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(b.RowPointer(0), b.RowPointer(0) + 3), c.bgr) << c.name;
        if (c.alpha >= 0) {
            ASSERT_TRUE(b.AlphaChannelPresent()) << c.name;
            EXPECT_EQ(b.AlphaChannel()->RowPointer(0)[0], c.alpha) << c.name;
        }
    }
    // Eight 7-bit samples fill seven bytes: the last one is scaled as well.
    const std::vector<uint8_t> f = HandPage({{256, {8}}, {257, {1}}, {258, {7}}, {262, {1}}}, {0, 0, 0, 0, 0, 0, 3});
    TImageIO io;
    io.ReadBuffer(f.data(), int64_t(f.size()), ieftTIFF);
    ASSERT_FALSE(io.Aborting());
    EXPECT_EQ(io.IEBitmap()->RowPointer(0)[21], 6);
}

// A few bytes that declare a page of 32767 x 32767 pixels end in the aborting
// state with the reason, before the picture is allocated: the strips or tiles
// could not fill it at their compression's greatest ratio.
TEST_F(TiffRead, TinyFilesDeclaringHugePagesAreRefused) {
    using TTags = std::vector<std::pair<uint16_t, std::vector<uint16_t>>>;
    const TTags rgb = {{256, {32767}}, {257, {32767}}, {258, {8, 8, 8}}, {262, {2}}, {277, {3}}};
    auto with = [](TTags tags, const TTags& more) {
        tags.insert(tags.end(), more.begin(), more.end());
        return tags;
    };
    struct TCase {
        const char* name;
        TTags tags;
    };
    const TCase cases[] = {
        {"uncompressed", with(rgb, {{259, {1}}})},
        {"LZW", with(rgb, {{259, {5}}})},
        {"Deflate", with(rgb, {{259, {8}}})},
        {"PackBits", with(rgb, {{259, {32773}}})},
        {"JPEG", with(rgb, {{259, {7}}})},
        {"old-style JPEG", with(rgb, {{259, {6}}})},
        {"G4", {{256, {32767}}, {257, {32767}}, {258, {1}}, {259, {4}}, {262, {0}}}},
        {"LZW tiles", with(rgb, {{259, {5}}, {322, {256}}, {323, {256}}})},
        {"16-bit planes", {{256, {32767}}, {257, {32767}}, {258, {16, 16, 16}}, {259, {8}}, {262, {2}}, {277, {3}}, {284, {2}}}},
    };
    for (const TCase& c : cases) {
        const std::vector<uint8_t> f = HandPage(c.tags, std::vector<uint8_t>(12, 0x55));
        ASSERT_LT(f.size(), 200u) << c.name;
        ClearReaderError();
        TImageIO io;
        io.ReadBuffer(f.data(), int64_t(f.size()), ieftTIFF);
        EXPECT_TRUE(io.Aborting()) << c.name;
        EXPECT_NE(LastReaderError().find("too few for 32767 x 32767"), std::string::npos)
            << c.name << ": " << LastReaderError();
    }
}

TEST_F(TiffRead, StreamBufferParamsAndDetectionReads) {
    Tool("tiffcp -c lzw:2 " + Quote(P("rgb.tif")) + " " + Quote(P("s.tif")));
    const std::vector<uint8_t> bytes = ReadFileBytes(P("s.tif"));
    const TPnm ref = Libtiff(P("s.tif"));
    {
        TImageIO io;
        io.ReadBuffer(bytes.data(), int64_t(bytes.size()));
        ASSERT_FALSE(io.Aborting());
        EXPECT_EQ(io.Params().FileType, ieftTIFF);
        Compare(*io.IEBitmap(), ref, 0, "buffer, detected");
    }
    {
        TImageIO io;
        TMemoryStream s(bytes);
        io.ReadStream(s);
        ASSERT_FALSE(io.Aborting());
        Compare(*io.IEBitmap(), ref, 0, "stream");
    }
    {
        TImageIO io;
        io.ReadFileParams(P("s.tif").string());
        ASSERT_FALSE(io.Aborting());
        EXPECT_EQ(io.Params().Width, 37);
        EXPECT_EQ(io.Params().Height, 29);
        EXPECT_EQ(io.IEBitmap()->Width(), 0);
    }
    TMemoryStream s(bytes);
    EXPECT_EQ(DetectStreamFormat(s), ieftTIFF);
}

TEST_F(TiffRead, MalformedFilesEndInTheAbortingState) {
    Tool("tiffcp -c lzw " + Quote(P("rgb.tif")) + " " + Quote(P("good.tif")));
    Tool("tiffcp -c zip -t -w 16 -l 16 " + Quote(P("rgb.tif")) + " " + Quote(P("tiled.tif")));
    const std::vector<uint8_t> good = ReadFileBytes(P("good.tif"));
    // Renames a tag, so that the page goes without it.
    auto dropTag = [](std::vector<uint8_t> f, uint16_t tag) {
        const uint32_t ifd = LoadLE32(&f[4]);
        const uint16_t n = LoadLE16(&f[ifd]);
        for (uint16_t i = 0; i < n; ++i) {
            uint8_t* e = &f[ifd + 2 + 12 * i];
            if (LoadLE16(e) == tag) e[0] = e[1] = 0xFE;
        }
        return f;
    };
    auto patchTag = [](std::vector<uint8_t> f, uint16_t tag, uint32_t value) {
        const uint32_t ifd = LoadLE32(&f[4]);
        const uint16_t n = LoadLE16(&f[ifd]);
        for (uint16_t i = 0; i < n; ++i) {
            uint8_t* e = &f[ifd + 2 + 12 * i];
            if (LoadLE16(e) == tag) {
                if (LoadLE16(e + 2) == 3) {
                    e[8] = uint8_t(value);
                    e[9] = uint8_t(value >> 8);
                } else {
                    e[8] = uint8_t(value);
                    e[9] = uint8_t(value >> 8);
                    e[10] = uint8_t(value >> 16);
                    e[11] = uint8_t(value >> 24);
                }
            }
        }
        return f;
    };
    struct TCase {
        const char* name;
        std::vector<uint8_t> bytes;
        bool aborts;
    };
    std::vector<uint8_t> noIfd = good;
    noIfd[4] = noIfd[5] = noIfd[6] = noIfd[7] = 0;
    std::vector<uint8_t> cut = good;
    cut.resize(good.size() / 2);
    std::vector<uint8_t> junk = good;
    for (size_t i = 200; i < 600 && i < junk.size(); ++i) junk[i] = uint8_t(i * 7);
    const TCase cases[] = {
        {"first directory offset 0", noIfd, true},
        {"unknown compression", patchTag(good, 259, 12345), true},
        {"YCbCr 2x2 without JPEG", patchTag(good, 262, 6), true},
        {"palette without colour map", patchTag(patchTag(good, 262, 3), 277, 1), true},
        {"strip offset past the end", patchTag(good, 273, 0x7FFFFFF0), false},
        {"60000 samples a pixel", patchTag(good, 277, 60000), true},
        {"huge width and height", patchTag(patchTag(good, 256, 0xFFFF), 257, 0xFFFF), true},
        {"cut in half", cut, false},
        {"scrambled strip", junk, false},
        {"tile width without a tile length", dropTag(ReadFileBytes(P("tiled.tif")), 323), true},
    };
    for (const TCase& c : cases) {
        TImageIO io;
        io.ReadBuffer(c.bytes.data(), int64_t(c.bytes.size()), ieftTIFF);
        if (c.aborts) EXPECT_TRUE(io.Aborting()) << c.name;
    }
    // A page past the chain's end fails rather than keep the old picture.
    TImageIO io;
    io.Params().TIFF_ImageIndex = 3;
    io.ReadBuffer(good.data(), int64_t(good.size()), ieftTIFF);
    EXPECT_TRUE(io.Aborting());
    // A JPEG strip that is no JPEG stream at all fails with a reason of its own.
    Tool("tiffcp -c jpeg -r 16 " + Quote(P("rgb.tif")) + " " + Quote(P("jpeg.tif")));
    std::vector<uint8_t> zeroed = ReadFileBytes(P("jpeg.tif"));
    std::fill(zeroed.begin() + 8, zeroed.begin() + 72, 0);
    ClearReaderError();
    TImageIO jpeg;
    jpeg.ReadBuffer(zeroed.data(), int64_t(zeroed.size()), ieftTIFF);
    EXPECT_TRUE(jpeg.Aborting());
    EXPECT_NE(LastReaderError().find("JPEG strip does not decode"), std::string::npos) << LastReaderError();
}

std::string Joined(const TIEStringList& lines) {
    std::string all;
    for (const std::string& w : lines) all += (all.empty() ? "" : "; ") + w;
    return all;
}

// Each cut of a G4 page and of Deflate tiles ends either in the aborting
// state with a reason, or with the whole page's size (the rows the cut held,
// the rest as the reader leaves it); never a crash or a leak (the sanitizers
// watch). The whole file reads without a warning.
TEST_F(TiffRead, EveryCutEndsCleanly) {
    Tool("tiffcp -c g4 " + Quote(P("bw.tif")) + " " + Quote(P("cutg4.tif")));
    Tool("tiffcp -c zip:2 -t -w 16 -l 16 " + Quote(P("rgb.tif")) + " " + Quote(P("cutzip.tif")));
    for (const char* name : {"cutg4.tif", "cutzip.tif"}) {
        const std::vector<uint8_t> whole = ReadFileBytes(P(name));
        int32_t aborted = 0, wholeSized = 0;
        for (size_t n = 0; n < whole.size(); n += 1 + n / 64) {
            ClearReaderError();
            TImageIO io;
            io.ReadBuffer(whole.data(), int64_t(n), ieftTIFF);
            if (io.Aborting()) {
                // An empty buffer is refused before the reader sees it.
                if (n > 0) EXPECT_FALSE(LastReaderError().empty()) << name << " cut at " << n;
                ++aborted;
            } else {
                EXPECT_EQ(io.IEBitmap()->Width(), 37) << name << " cut at " << n;
                EXPECT_EQ(io.IEBitmap()->Height(), 29) << name << " cut at " << n;
                ++wholeSized;
            }
        }
        TImageIO io;
        io.ReadBuffer(whole.data(), int64_t(whole.size()), ieftTIFF);
        ASSERT_FALSE(io.Aborting()) << name;
        EXPECT_EQ(Joined(io.Params().ReadWarnings), "") << name;
        // Cuts inside the header and directory fail; cuts in the data give
        // the page.
        EXPECT_GT(aborted, 0) << name;
        EXPECT_GT(wholeSized, 0) << name;
    }
}

// Entry `index` of the strip offsets (273) or byte counts (279) of a
// little-endian file's first page, SHORT or LONG: where it lies, and whether
// it is SHORT.
std::pair<size_t, bool> StripEntryAt(const std::vector<uint8_t>& f, uint16_t tag, uint32_t index) {
    const uint32_t ifd = LoadLE32(&f.at(4));
    for (uint16_t i = 0; i < LoadLE16(&f.at(ifd)); ++i) {
        const uint8_t* e = &f.at(ifd + 2 + 12 * i);
        if (LoadLE16(e) != tag) continue;
        const uint32_t size = LoadLE16(e + 2) == 3 ? 2 : 4;
        const size_t array = LoadLE32(e + 4) * size <= 4 ? ifd + 2 + 12 * i + 8 : LoadLE32(e + 8);
        return {array + index * size, size == 2};
    }
    ADD_FAILURE() << "no tag " << tag;
    return {0, false};
}
uint32_t StripEntry(const std::vector<uint8_t>& f, uint16_t tag, uint32_t index) {
    const auto [at, isShort] = StripEntryAt(f, tag, index);
    return isShort ? LoadLE16(&f.at(at)) : LoadLE32(&f.at(at));
}

// PIL puts the directory of an uncompressed page before its pixels: a cut in
// them reads what the file holds, with a warning that says it is cut short.
TEST_F(TiffRead, PageCutInItsPixelsSaysSo) {
    Tool("/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + P("rgb.ppm").string() + "'); im.save('" +
         P("pil.tif").string() + "'); im.convert('L').save('" + P("pilgrey.tif").string() + "')\"");
    for (const char* name : {"pil.tif", "pilgrey.tif"}) {
        const std::vector<uint8_t> whole = ReadFileBytes(P(name));
        const uint32_t pixels = StripEntry(whole, 273, 0);
        ASSERT_GT(pixels, LoadLE32(&whole[4])) << name;
        for (const size_t n : {size_t(pixels + whole.size()) / 2, whole.size() - 1}) {
            TImageIO io;
            io.ReadBuffer(whole.data(), int64_t(n), ieftTIFF);
            ASSERT_FALSE(io.Aborting()) << name << " cut at " << n << ": " << LastReaderError();
            EXPECT_EQ(Joined(io.Params().ReadWarnings), "TIFF: the file is cut short; the picture shows only what it holds")
                << name << " cut at " << n;
        }
        TImageIO io;
        io.ReadBuffer(whole.data(), int64_t(whole.size()), ieftTIFF);
        ASSERT_FALSE(io.Aborting()) << name;
        EXPECT_EQ(Joined(io.Params().ReadWarnings), "") << name;
    }
}

// A page whose middle strip is broken reads the same on any number of
// workers: the strips before it decoded, the reason its own, the rows from it
// on zero and their alpha opaque, whatever later strips the workers had
// decoded beside it.
TEST_F(TiffRead, BrokenMiddleStripReadsTheSameOnAnyWorkers) {
    Tool("convert -size 301x203 -seed 3 plasma:fractal -depth 8 " + Quote(P("big.ppm")));
    Tool("convert " + Quote(P("big.ppm")) + " \\( +clone -colorspace gray \\) -alpha off -compose copy_opacity -composite " +
         Quote(P("big-rgba.tif")));
    Tool("tiffcp -c zip -r 4 " + Quote(P("big-rgba.tif")) + " " + Quote(P("strips.tif")));
    std::vector<uint8_t> f = ReadFileBytes(P("strips.tif"));
    ASSERT_EQ(f[0], 'I');
    const uint32_t broken = 25, at = StripEntry(f, 273, broken), length = StripEntry(f, 279, broken);
    ASSERT_LE(size_t(at) + length, f.size());
    // The zlib header stays; what follows it is no Deflate stream.
    for (uint32_t k = 2; k < length; ++k) f[at + k] = uint8_t(0xFF - k * 13);
    IEGlobals().MinBandBytes = 1;
    // The decoder itself: the reader drops the alpha of a page that fails.
    TIEBitmap firstPicture, firstAlpha;
    std::string firstReason;
    for (int workers : {1, 3, 8}) {
        SCOPED_TRACE(workers);
        IEGlobals().Workers = workers;
        ClearReaderError();
        TIEBitmap got;
        TIEMask* mask = nullptr;
        int32_t pages = 0;
        bool aborting = false;
        TIEProgressRecord progress(aborting);
        TIOParamsVals params;
        TIEMemStream stream(f.data(), int64_t(f.size()));
        DecodeTiffStream(&got, stream, pages, progress, &params, {.AlphaMask = &mask});
        const std::unique_ptr<TIEMask> owned(mask);
        ASSERT_TRUE(aborting);
        ASSERT_EQ(got.Width(), 301);
        ASSERT_EQ(got.Height(), 203);
        ASSERT_TRUE(owned && owned->HasMap());
        TIEBitmap alpha;
        alpha.AllocateImage(301, 203, ie8g);
        for (int32_t y = 0; y < 203; ++y) std::memcpy(alpha.RowPointer(y), owned->RowPointer(y), 301);
        if (workers == 1) {
            firstReason = LastReaderError();
            EXPECT_EQ(firstReason, "TIFF: Deflate strip does not inflate to its rows");
            for (int32_t y = 0; y < 203; ++y) {
                const uint8_t* row = got.RowPointer(y);
                const uint8_t* a = alpha.RowPointer(y);
                const bool zero = std::all_of(row, row + 301 * 3, [](uint8_t b) { return b == 0; });
                const bool opaque = std::all_of(a, a + 301, [](uint8_t b) { return b == 255; });
                if (y >= int32_t(broken) * 4) {
                    ASSERT_TRUE(zero && opaque) << y;
                } else {
                    ASSERT_FALSE(zero || opaque) << y;
                }
            }
            firstPicture.Assign(&got);
            firstAlpha.Assign(&alpha);
            continue;
        }
        EXPECT_EQ(LastReaderError(), firstReason);
        for (int32_t y = 0; y < 203; ++y) {
            ASSERT_EQ(std::memcmp(got.RowPointer(y), firstPicture.RowPointer(y), 301 * 3), 0) << y;
            ASSERT_EQ(std::memcmp(alpha.RowPointer(y), firstAlpha.RowPointer(y), 301), 0) << y;
        }
    }
}

// A Deflate strip whose byte count runs past its stream (here to the end of
// the file) ends at its stream's end: the next strip inflates from its own
// bytes, not from what the long one left unread, and the page reads whole.
TEST_F(TiffRead, DeflateStripCountPastItsStreamLeavesTheNextStripItsOwn) {
    Tool("convert -size 301x203 -seed 4 plasma:fractal -depth 8 -compress none " + Quote(P("long.tif")));
    Tool("tiffcp -c zip -r 4 " + Quote(P("long.tif")) + " " + Quote(P("long-zip.tif")));
    const std::vector<uint8_t> whole = ReadFileBytes(P("long-zip.tif"));
    std::vector<uint8_t> f = whole;
    ASSERT_EQ(f[0], 'I');
    // The largest count the entry holds: past the end of the file, or (SHORT)
    // over many strips after it.
    const auto [count, isShort] = StripEntryAt(f, 279, 25);
    f.at(count) = f.at(count + 1) = 0xFF;
    if (!isShort) f.at(count + 2) = 0xFF, f.at(count + 3) = 0x7F;
    TImageIO intact;
    intact.ReadBuffer(whole.data(), int64_t(whole.size()), ieftTIFF);
    ASSERT_FALSE(intact.Aborting());
    for (int workers : {1, 8}) {
        SCOPED_TRACE(workers);
        IEGlobals().Workers = workers;
        TImageIO io;
        io.ReadBuffer(f.data(), int64_t(f.size()), ieftTIFF);
        ASSERT_FALSE(io.Aborting()) << LastReaderError();
        for (int32_t y = 0; y < 203; ++y)
            ASSERT_EQ(std::memcmp(io.IEBitmap()->RowPointer(y), intact.IEBitmap()->RowPointer(y), 301 * 3), 0) << y;
    }
}

}  // namespace
