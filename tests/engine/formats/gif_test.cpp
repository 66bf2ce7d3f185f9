// The GIF codec: frames of files made by gifsicle and ImageMagick decoded as
// giftopnm decodes them; animations composed as ImageMagick coalesces them;
// what we write checked by gifsicle and giftopnm; files built in memory for
// the Part's edge cases and the mended faults; frame removal; every cut of a
// valid file ending cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/iebitmap.h"
#include "core/iecolorutils.h"
#include "core/ieexcept.h"
#include "core/ieglobals.h"
#include "core/ieguard.h"
#include "core/iemask.h"
#include "core/ieprogress.h"
#include "core/iestartup.h"
#include "core/iestream.h"
#include "formats/gif/giffilt.h"
#include "formats/gif/giflzw.h"
#include "io/ieframecount.h"
#include "io/ieimageio.h"
#include "meta/ieparams.h"
#include "codeckit.h"
#include "testsupport.h"

using namespace ie;
using testsupport::MakeBlendPicture;
using testsupport::Quote;
using testsupport::ReadFileBytes;
using testsupport::RunTool;
using testsupport::TBlendPicture;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

// R, G, B bytes (or grey / alpha bytes with one channel).
struct Picture {
    int32_t width = 0, height = 0, channels = 3;
    std::vector<uint8_t> bytes;
};

std::string Diff(const Picture& a, const Picture& b) {
    if (a.width != b.width || a.height != b.height || a.channels != b.channels)
        return "size " + std::to_string(a.width) + " x " + std::to_string(a.height) + " x " +
               std::to_string(a.channels) + " against " + std::to_string(b.width) + " x " +
               std::to_string(b.height) + " x " + std::to_string(b.channels);
    for (size_t i = 0; i < a.bytes.size(); ++i)
        if (a.bytes[i] != b.bytes[i])
            return "pixel " + std::to_string(i / a.channels % a.width) + "," +
                   std::to_string(i / a.channels / a.width) + " channel " + std::to_string(i % a.channels) + ": " +
                   std::to_string(a.bytes[i]) + " against " + std::to_string(b.bytes[i]);
    return "";
}

// A P5 or P6 file of maxval 255.
Picture ReadPnm(const std::vector<uint8_t>& b) {
    size_t at = 0;
    auto token = [&] {
        std::string t;
        while (at < b.size() && (isspace(b[at]) || b[at] == '#')) {
            if (b[at] == '#')
                while (at < b.size() && b[at] != '\n') ++at;
            else
                ++at;
        }
        while (at < b.size() && !isspace(b[at])) t += char(b[at++]);
        return t;
    };
    const std::string magic = token();
    Picture p;
    p.width = std::stoi(token());
    p.height = std::stoi(token());
    EXPECT_EQ(token(), "255");
    ++at;
    p.channels = magic == "P6" ? 3 : 1;
    const size_t n = size_t(p.width) * p.height * p.channels;
    EXPECT_GE(b.size(), at + n);
    p.bytes.assign(b.begin() + int64_t(at), b.begin() + int64_t(std::min(b.size(), at + n)));
    return p;
}

Picture RgbOf(TIEBitmap& bitmap) {
    Picture p{bitmap.Width(), bitmap.Height(), 3, {}};
    std::vector<TRGB> row(size_t(std::max(p.width, 1)));
    for (int32_t y = 0; y < p.height; ++y) {
        ReadRowAsRGB(bitmap, y, row.data());
        for (int32_t x = 0; x < p.width; ++x) p.bytes.insert(p.bytes.end(), {row[x].r, row[x].g, row[x].b});
    }
    return p;
}

Picture MaskOf(TIEMask* mask, int32_t width, int32_t height) {
    Picture p{width, height, 1, std::vector<uint8_t>(size_t(width) * height, 255)};
    if (mask)
        for (int32_t y = 0; y < height; ++y) std::memcpy(&p.bytes[size_t(y) * width], mask->RowPointer(y), width);
    return p;
}

std::string Sh(const std::string& command) {
    const auto r = RunTool(command);
    EXPECT_EQ(r.exitCode, 0) << command;
    return r.output;
}

// One frame decoded by the codec itself (no composition).
struct Frame {
    std::unique_ptr<TIEBitmap> bitmap = std::make_unique<TIEBitmap>();
    std::unique_ptr<TIEMask> mask;
    std::unique_ptr<TIOParamsVals> params = std::make_unique<TIOParamsVals>();
    bool aborted = false;
    int32_t count = -1;
};

Frame DecodeFrame(const std::vector<uint8_t>& file, int32_t index, bool native = false, bool paramsOnly = false) {
    Frame f;
    f.params->NativePixelFormat = native;
    f.params->SetImageIndex(index);
    TMemoryStream s(file);
    TIEProgressRecord progress(f.aborted);
    DecodeGifStream(s, f.bitmap.get(), f.count, false, f.mask, paramsOnly, progress, *f.params);
    return f;
}

// A GIF built byte by byte; the image data comes from our coder.
struct GifBuilder {
    std::string version = "GIF89a";
    int screenWidth = 0, screenHeight = 0;  // 0: the first frame's
    std::vector<TRGB> global;
    int globalSizeField = 0;  // flags bits 0-2 when there is no global table
    int background = 0;
    struct Image {
        int x = 0, y = 0, width = 1, height = 1;
        std::vector<TRGB> local;
        bool interlaced = false;
        bool control = false;
        uint8_t flags = 0;  // of the graphic control extension
        uint16_t delay = 0;
        uint8_t transparent = 0;
        int codeSize = 0;  // 0: from the table
        std::vector<uint8_t> indices;
        std::vector<std::string> comments;  // one comment extension, one sub-block each
    };
    std::vector<Image> images;
    bool trailer = true;

    static int SizeField(size_t entries) {
        int s = 0;
        while ((size_t(2) << s) < entries) ++s;
        return s;
    }
    static void Table(std::vector<uint8_t>& out, const std::vector<TRGB>& t) {
        const size_t n = size_t(2) << SizeField(t.size());
        for (size_t i = 0; i < n; ++i) {
            const TRGB c = i < t.size() ? t[i] : TRGB{0, 0, 0};
            out.insert(out.end(), {c.r, c.g, c.b});
        }
    }
    static void Le16(std::vector<uint8_t>& out, int v) { out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)}); }

    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> out(version.begin(), version.end());
        Le16(out, screenWidth ? screenWidth : images.at(0).width);
        Le16(out, screenHeight ? screenHeight : images.at(0).height);
        out.push_back(uint8_t(global.empty() ? globalSizeField : 0x80 | SizeField(global.size()) << 4 |
                                                                    SizeField(global.size())));
        out.push_back(uint8_t(background));
        out.push_back(0);
        if (!global.empty()) Table(out, global);
        for (const Image& im : images) {
            if (!im.comments.empty()) {
                out.insert(out.end(), {0x21, 0xFE});
                for (const std::string& c : im.comments) {
                    out.push_back(uint8_t(c.size()));
                    out.insert(out.end(), c.begin(), c.end());
                }
                out.push_back(0);
            }
            if (im.control) {
                out.insert(out.end(), {0x21, 0xF9, 4, im.flags});
                Le16(out, im.delay);
                out.insert(out.end(), {im.transparent, 0});
            }
            out.push_back(0x2C);
            Le16(out, im.x);
            Le16(out, im.y);
            Le16(out, im.width);
            Le16(out, im.height);
            out.push_back(uint8_t((im.local.empty() ? 0 : 0x80 | SizeField(im.local.size())) |
                                  (im.interlaced ? 0x40 : 0)));
            if (!im.local.empty()) Table(out, im.local);
            const std::vector<TRGB>& t = im.local.empty() ? global : im.local;
            const int bits = im.codeSize ? im.codeSize : SizeField(std::max<size_t>(t.size(), 2)) + 1;
            std::vector<uint8_t> indices = im.indices;
            indices.resize(size_t(im.width) * im.height, 0);
            TMemoryStream data;
            EncodeGifLzw(data, im.height, im.width, bits, indices.data(), im.interlaced);
            out.insert(out.end(), data.Bytes().begin(), data.Bytes().end());
        }
        if (trailer) out.push_back(0x3B);
        return out;
    }
};

const TRGB kRed = MakeRGB(255, 0, 0), kGreen = MakeRGB(0, 255, 0), kBlue = MakeRGB(0, 0, 255);

class GifTest : public ::testing::Test {
protected:
    void TearDown() override { ResetIEGlobals(); }
    std::filesystem::path P(const std::string& name) const { return dir / name; }
    std::string Q(const std::string& name) const { return Quote(dir / name); }

    // Frames as gifsicle counts them.
    int ToolFrameCount(const std::string& gif) {
        int n = 0;
        char name[512];
        const std::string info = Sh("gifsicle --info " + Q(gif) + " | head -1");
        EXPECT_EQ(std::sscanf(info.c_str(), "* %511s %d image", name, &n), 2) << info;
        return n;
    }
    // Frame i (from 0) as giftopnm decodes it, and its transparency.
    Picture Giftopnm(const std::string& gif, int i, Picture* alpha = nullptr) {
        std::filesystem::remove(P("alpha.pbm"));
        Sh("giftopnm --image=" + std::to_string(i + 1) + (alpha ? " -alphaout=" + Q("alpha.pbm") : "") + " " +
           Q(gif) + " | ppmtoppm > " + Q("ref.ppm"));
        if (alpha) {
            // A bitmap: 0 where transparent once made grey.
            Sh("pamdepth 255 " + Q("alpha.pbm") + " > " + Q("alpha.pgm") + " 2>/dev/null");
            *alpha = ReadPnm(ReadFileBytes(P("alpha.pgm")));
        }
        return ReadPnm(ReadFileBytes(P("ref.ppm")));
    }

    TIEEngineScope engine;
    TempDir dir;
};

TEST_F(GifTest, FramesOfToolFilesDecodeAsGiftopnmDecodesThem) {
    Sh("convert -size 53x37 xc: -sparse-color bilinear '0,0 red 52,0 yellow 0,36 blue 52,36 white' -depth 8 " +
       Q("src.ppm"));
    Sh("convert " + Q("src.ppm") + " -colors 200 " + Q("plain.gif"));
    Sh("gifsicle -i " + Q("plain.gif") + " -o " + Q("interlaced.gif"));
    Sh("convert " + Q("src.ppm") + " -monochrome " + Q("mono.gif"));
    Sh("convert " + Q("src.ppm") + " -colors 4 " + Q("four.gif"));
    // Frames of their own palettes become local tables; -O3 crops frames and
    // makes unchanged pixels transparent.
    Sh("convert " + Q("src.ppm") + " -colors 30 " + Q("a.gif"));
    Sh("convert " + Q("src.ppm") + " -flop -colors 60 " + Q("b.gif"));
    Sh("convert " + Q("src.ppm") + " -fill '#102030' -draw 'rectangle 10,10 30,20' -colors 90 " + Q("c.gif"));
    Sh("gifsicle -O0 --delay 7 " + Q("a.gif") + " " + Q("b.gif") + " " + Q("c.gif") + " -o " + Q("local-O0.gif"));
    Sh("gifsicle -O3 " + Q("local-O0.gif") + " -o " + Q("local-O3.gif"));
    Sh("gifsicle -O2 -i " + Q("local-O0.gif") + " -o " + Q("local-O2-interlaced.gif"));
    Sh("convert -delay 10 -size 64x48 xc:red \\( -size 20x20 xc:blue -repage +5+5 \\) "
       "\\( -size 10x10 xc:green -repage +30+20 \\) " +
       Q("anim.gif"));
    for (const char* name : {"plain.gif", "interlaced.gif", "mono.gif", "four.gif", "local-O0.gif", "local-O3.gif",
                             "local-O2-interlaced.gif", "anim.gif"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> file = ReadFileBytes(P(name));
        const int frames = ToolFrameCount(name);
        for (int i = 0; i < frames; ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            Frame f = DecodeFrame(file, i);
            ASSERT_FALSE(f.aborted) << LastReaderError();
            EXPECT_EQ(f.count, frames);
            EXPECT_EQ(f.params->ImageCount(), frames);
            Picture alpha;
            const Picture ref = Giftopnm(name, i, &alpha);
            EXPECT_EQ(Diff(RgbOf(*f.bitmap), ref), "");
            if (!alpha.bytes.empty() && std::count(alpha.bytes.begin(), alpha.bytes.end(), 0) > 0)
                EXPECT_EQ(Diff(MaskOf(f.mask.get(), f.bitmap->Width(), f.bitmap->Height()), alpha), "");
            else
                EXPECT_EQ(f.mask, nullptr);
            // Kept as indices, the same colours through the palette.
            Frame native = DecodeFrame(file, i, true);
            ASSERT_FALSE(native.aborted);
            EXPECT_TRUE(native.bitmap->PixelFormat() == ie8p || native.bitmap->PixelFormat() == ie1g);
            EXPECT_EQ(Diff(RgbOf(*native.bitmap), ref), "");
        }
    }
    // A 1-bit image of black and white comes out bilevel, its data at code size 2.
    const std::vector<uint8_t> mono = ReadFileBytes(P("mono.gif"));
    Frame f = DecodeFrame(mono, 0);
    EXPECT_EQ(f.bitmap->PixelFormat(), ie1g);
    EXPECT_EQ(f.params->BitsPerSample, 1);
    EXPECT_EQ(f.params->GIF_Interlaced, false);
    EXPECT_TRUE(DecodeFrame(ReadFileBytes(P("interlaced.gif")), 0).params->GIF_Interlaced);
    EXPECT_EQ(DecodeFrame(ReadFileBytes(P("local-O0.gif")), 2).params->GIF_Delay, 7);
}

// Reading frame i through the input/output object composes frames 0 to i as
// ImageMagick's -coalesce does, for disposal 0 (none given), 1 (leave), 2
// (clear to the background) and 3 (restore what was under the frame), each
// for every frame and the four mixed.
TEST_F(GifTest, ComposedFramesMatchConvertCoalesce) {
    Sh("convert -size 64x48 xc:red \\( -size 20x20 xc:blue -repage +5+5 \\) "
       "\\( -size 30x12 xc:green -fill yellow -draw 'rectangle 0,0 9,5' -transparent yellow -repage +10+10 \\) "
       "\\( -size 8x8 xc:white -repage +40+30 \\) " +
       Q("base.gif"));
    const std::string base = Q("base.gif");
    const struct {
        const char* name;
        std::string frames;  // gifsicle's inputs with their disposals
    } cases[] = {
        {"d0.gif", "-D 0 " + base},
        {"d1.gif", "-D 1 " + base},
        {"d2.gif", "-D 2 " + base},
        {"d3.gif", "-D 3 " + base},
        {"mixed.gif", "-D 1 " + base + " '#0' -D 3 " + base + " '#1' -D 2 " + base + " '#2' -D 3 " + base + " '#3'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        Sh("gifsicle " + c.frames + " -o " + Q(name));
        Sh("convert " + Q(name) + " -coalesce -depth 8 rgba:" + Q("coalesced.rgba"));
        const std::vector<uint8_t> all = ReadFileBytes(P("coalesced.rgba"));
        ASSERT_EQ(all.size(), size_t(64 * 48 * 4 * 4));
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            TImageIO io;
            io.Params().SetImageIndex(i);
            io.ReadFile(P(name).string());
            ASSERT_FALSE(io.Aborting()) << LastReaderError();
            TIEBitmap& b = *io.IEBitmap();
            ASSERT_EQ(b.Width(), 64);
            ASSERT_EQ(b.Height(), 48);
            EXPECT_EQ(io.Params().ImageCount(), 4);
            EXPECT_EQ(io.Params().ImageIndex(), i);
            int differ = 0;
            for (int y = 0; y < 48; ++y)
                for (int x = 0; x < 64; ++x) {
                    const uint8_t* m = &all[size_t(((i * 48 + y) * 64 + x) * 4)];
                    const uint8_t a = b.AlphaChannelPresent() ? b.GetAlphaValue(x, y) : 255;
                    const TRGB c = b.GetPixelRGB(x, y);
                    const bool same = (a == 0) == (m[3] == 0) && (a == 0 || (c.r == m[0] && c.g == m[1] && c.b == m[2]));
                    if (!same && differ++ < 3)
                        ADD_FAILURE() << "at " << x << "," << y << ": ours " << int(c.r) << " " << int(c.g) << " "
                                      << int(c.b) << " alpha " << int(a) << ", coalesced " << int(m[0]) << " "
                                      << int(m[1]) << " " << int(m[2]) << " alpha " << int(m[3]);
                }
            EXPECT_EQ(differ, 0);
        }
        // A frame past the last is a failed read, not the last frame again.
        TImageIO past;
        past.Params().SetImageIndex(4);
        past.ReadFile(P(name).string());
        EXPECT_TRUE(past.Aborting());
        EXPECT_NE(LastReaderError().find("frame 4 is not in the file (it has 4)"), std::string::npos)
            << LastReaderError();
    }
}

// What we write: gifsicle reads its structure, giftopnm its pixels.
TEST_F(GifTest, OurFilesReadByTheTools) {
    // Sources go in as BMP files, which the engine reads; the PPM copies are
    // what giftopnm must give back when the palette holds every colour.
    Sh("convert -size 41x29 xc: -sparse-color bilinear '0,0 red 40,0 yellow 0,28 blue 40,28 white' -depth 8 " +
       Q("src.ppm"));
    Sh("convert " + Q("src.ppm") + " -colors 13 -depth 8 " + Q("thirteen.ppm"));
    Sh("convert " + Q("src.ppm") + " -monochrome -depth 8 " + Q("bw.ppm"));
    Sh("convert -size 19x7 xc:red -fill blue -draw 'rectangle 3,1 12,4' -depth 8 " + Q("two.ppm"));
    Sh("convert -size 5x3 xc:orange -depth 8 " + Q("one.ppm"));
    for (const char* name : {"src", "thirteen", "bw", "two", "one"})
        Sh("convert " + Q(std::string(name) + ".ppm") + " bmp3:" + Q(std::string(name) + ".bmp"));
    struct Case {
        const char* name;
        const char* source;
        int bits;
        bool interlaced;
        const char* info;  // a line gifsicle --info must show
        bool exact;        // giftopnm gives the source's pixels
    };
    const Case cases[] = {
        {"photo-8.gif", "src", 8, false, "global color table [256]", false},
        {"photo-8-interlaced.gif", "src", 8, true, "interlaced", false},
        {"thirteen-4.gif", "thirteen", 4, false, "global color table [16]", true},
        {"bw-1.gif", "bw", 1, false, "global color table [2]", true},
        {"two-colours-1.gif", "two", 1, false, "global color table [2]", true},
        {"one-colour-1.gif", "one", 1, false, "global color table [2]", true},
        // After a 16-bit PNG the parameters say 16: an 8-bit GIF.
        {"sixteen.gif", "src", 16, false, "global color table [256]", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TImageIO io;
        io.ReadFile(P(std::string(c.source) + ".bmp").string());
        ASSERT_FALSE(io.Aborting());
        io.Params().BitsPerSample = c.bits;
        io.Params().SamplesPerPixel = 1;
        io.Params().GIF_Interlaced = c.interlaced;
        io.WriteFile(P(c.name).string());
        ASSERT_FALSE(io.Aborting());
        const std::string info = Sh("gifsicle --info " + Q(c.name));
        EXPECT_NE(info.find("1 image"), std::string::npos) << info;
        EXPECT_NE(info.find(c.info), std::string::npos) << info;
        const Picture ref = Giftopnm(c.name, 0);
        TImageIO back;
        back.ReadFile(P(c.name).string());
        ASSERT_FALSE(back.Aborting());
        EXPECT_EQ(Diff(RgbOf(*back.IEBitmap()), ref), "");
        if (c.exact) EXPECT_EQ(Diff(ref, ReadPnm(ReadFileBytes(P(std::string(c.source) + ".ppm")))), "");
        // The code size: 2 for 1 bit, else the bits.
        const std::vector<uint8_t> file = ReadFileBytes(P(c.name));
        const size_t table = size_t(3) << ((file[10] & 7) + 1);
        EXPECT_EQ(file[13 + table + 8 + 10], std::clamp(c.bits, 2, 8));
    }

    // An alpha channel at 8 bits: 255 colours, index 255 for every pixel that is
    // not opaque, and the transparency in the control extension.
    TImageIO io;
    io.ReadFile(P("src.bmp").string());
    TIEBitmap& b = *io.IEBitmap();
    TIEBitmap* a = b.EnsureAlphaChannel();
    a->FillAll(255);
    a->FillRectangle(2, 3, 9, 12, 0);
    a->FillRectangle(30, 20, 35, 25, 128);
    io.Params().BitsPerSample = 8;
    io.Params().GIF_Comments = {"first", std::string(300, 'x')};
    io.Params().GIF_Delay = 25;
    io.Params().GIF_DisposalMethod = 1;
    io.WriteFile(P("alpha.gif").string());
    ASSERT_FALSE(io.Aborting());
    EXPECT_TRUE(io.Params().GIF_Transparent);
    const std::string info = Sh("gifsicle --info " + Q("alpha.gif"));
    EXPECT_NE(info.find("transparent 255"), std::string::npos) << info;
    EXPECT_NE(info.find("delay 0.25s"), std::string::npos) << info;
    EXPECT_NE(info.find("disposal asis"), std::string::npos) << info;
    // gifsicle takes the sub-blocks of one extension as one comment.
    EXPECT_NE(info.find("comment first" + std::string(300, 'x')), std::string::npos) << info;
    Picture alpha;
    Giftopnm("alpha.gif", 0, &alpha);
    ASSERT_EQ(alpha.width, 41);
    for (int y = 0; y < 29; ++y)
        for (int x = 0; x < 41; ++x)
            ASSERT_EQ(alpha.bytes[size_t(y * 41 + x)], a->RowPointer(y)[x] == 255 ? 255 : 0) << x << "," << y;
    Frame f = DecodeFrame(ReadFileBytes(P("alpha.gif")), 0, true);
    ASSERT_FALSE(f.aborted);
    EXPECT_EQ(f.params->GIF_Comments,
              (std::vector<std::string>{"first", std::string(255, 'x'), std::string(45, 'x')}));
    int reserved = 0;
    for (int y = 0; y < 29; ++y)
        for (int x = 0; x < 41; ++x) reserved += f.bitmap->GetPixel8(x, y) == 255;
    EXPECT_EQ(reserved, 8 * 10 + 6 * 6);
}

TEST_F(GifTest, WriterRefusesWhatNoGifHolds) {
    TImageIO io;
    ASSERT_TRUE(io.IEBitmap()->AllocateImage(70000, 2, ie1g));
    io.WriteFile(P("wide.gif").string());
    EXPECT_TRUE(io.Aborting());
    EXPECT_EQ(LastWriterError(), "GIF: image of 70000 x 2 pixels: a side must be 1 to 65535");
    EXPECT_FALSE(std::filesystem::exists(P("wide.gif")));
    // Without an LZW coder nothing is promised.
    ASSERT_TRUE(io.IEBitmap()->AllocateImage(4, 4, ie24RGB));
    IEGlobals().GifLzwEncode = nullptr;
    io.Params().GIF_LZWEncoder = nullptr;
    io.WriteFile(P("none.gif").string());
    EXPECT_TRUE(io.Aborting());
    EXPECT_EQ(LastWriterError(), "GIF: no LZW encoder is installed");
    EXPECT_FALSE(std::filesystem::exists(P("none.gif")));
    // The frame stays inside the logical screen where it stands.
    ResetIEGlobals();
    TImageIO placed;
    ASSERT_TRUE(placed.IEBitmap()->AllocateImage(10, 6, ie24RGB));
    placed.Params().GIF_XPos = 7;
    placed.Params().GIF_YPos = 3;
    placed.WriteFile(P("placed.gif").string());
    ASSERT_FALSE(placed.Aborting());
    const std::string info = Sh("gifsicle --info " + Q("placed.gif"));
    EXPECT_NE(info.find("logical screen 17x9"), std::string::npos) << info;
    EXPECT_NE(info.find("10x6 at 7,3"), std::string::npos) << info;
}

// The edge cases that the Part names.
TEST_F(GifTest, PaletteTransparencyAndFrameCountRules) {
    // Black and white is bilevel; white and black is not.
    for (bool blackFirst : {true, false}) {
        GifBuilder g;
        g.global = blackFirst ? std::vector<TRGB>{IEBlack, IEWhite} : std::vector<TRGB>{IEWhite, IEBlack};
        // Width 9: the ninth pixel of each row lies in a byte of its own.
        g.images.push_back({.width = 9, .height = 3});
        for (int i = 0; i < 27; ++i) g.images[0].indices.push_back(uint8_t((i % 9 == 8) ? 1 : (i & 1)));
        const std::vector<uint8_t> file = g.Bytes();
        Frame f = DecodeFrame(file, 0);
        ASSERT_FALSE(f.aborted);
        EXPECT_EQ(f.bitmap->PixelFormat(), blackFirst ? ie1g : ie24RGB);
        Picture rgb = RgbOf(*f.bitmap);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 9; ++x) {
                const bool one = x == 8 || ((y * 9 + x) & 1);
                const uint8_t expected = (one == blackFirst) ? 255 : 0;
                EXPECT_EQ(rgb.bytes[size_t((y * 9 + x) * 3)], expected) << x << "," << y;
            }
        EXPECT_EQ(DecodeFrame(file, 0, true).bitmap->PixelFormat(), blackFirst ? ie1g : ie8p);
    }

    // A transparent index that no pixel uses leaves no mask; one that a pixel uses does.
    for (uint8_t transparent : {3, 1}) {
        GifBuilder g;
        g.global = {kRed, kGreen, kBlue, IEWhite};
        g.images.push_back({.width = 2, .height = 2, .control = true, .flags = 1, .transparent = transparent,
                            .indices = {0, 1, 2, 0}});
        Frame f = DecodeFrame(g.Bytes(), 0);
        ASSERT_FALSE(f.aborted);
        EXPECT_TRUE(f.params->GIF_Transparent);
        EXPECT_EQ(f.params->GIF_TransparentColor, transparent == 3 ? IEWhite : kGreen);
        EXPECT_EQ(f.mask != nullptr, transparent == 1);
        if (f.mask) EXPECT_EQ(f.mask->GetMaskValue(1, 0), 0);
    }

    // Frame 2 of 5: its own parameters, and all five counted.
    GifBuilder g;
    g.global = {kRed, kGreen, kBlue, IEWhite};
    g.screenWidth = 20, g.screenHeight = 10;
    for (int i = 0; i < 5; ++i)
        g.images.push_back({.x = i, .y = 1, .width = 3 + i, .height = 2, .control = true,
                            .flags = uint8_t(i == 2 ? 2 << 2 : 1 << 2), .delay = uint16_t(10 * i),
                            .indices = std::vector<uint8_t>(size_t(2 * (3 + i)), uint8_t(i % 4)),
                            .comments = {"frame " + std::to_string(i)}});
    g.images[3].local = {kBlue, kBlue};
    const std::vector<uint8_t> five = g.Bytes();
    Frame f = DecodeFrame(five, 2);
    ASSERT_FALSE(f.aborted);
    EXPECT_EQ(f.params->ImageCount(), 5);
    EXPECT_EQ(f.params->GIF_ImageCount, 5);
    EXPECT_EQ(f.params->Width, 5);
    EXPECT_EQ(f.params->GIF_XPos, 2);
    EXPECT_EQ(f.params->GIF_Delay, 20);
    EXPECT_EQ(f.params->GIF_DisposalMethod, 2);
    EXPECT_EQ(f.params->GIF_ScreenWidth, 20);
    EXPECT_EQ(f.params->GIF_Comments.size(), 5u);
    EXPECT_EQ(f.bitmap->GetPixelRGB(0, 0), kBlue);
    Frame local = DecodeFrame(five, 3, false, true);
    EXPECT_EQ(local.params->BitsPerSample, 1);
    EXPECT_EQ(local.params->ColorMap, (std::vector<TRGB>{kBlue, kBlue}));
    EXPECT_EQ(local.bitmap->Width(), 0);  // parameters only
    EXPECT_EQ(DecodeFrame(five, 7).count, 5);  // past the last frame: nothing read, all counted
    // Composing frame 3 decodes four frames; the file's comments are listed once.
    TImageIO composed;
    composed.Params().SetImageIndex(3);
    composed.ReadBuffer(five.data(), int64_t(five.size()), ieftGIF);
    ASSERT_FALSE(composed.Aborting());
    EXPECT_EQ(composed.Params().GIF_Comments.size(), 5u);
    EXPECT_EQ(composed.Params().ImageCount(), 5);
    EXPECT_EQ(composed.Params().ImageIndex(), 3);
    EXPECT_EQ(composed.Params().GIF_Delay, 30);  // frame 3's own
    EXPECT_EQ(composed.IEBitmap()->Width(), 20);
    EXPECT_EQ(composed.Params().Width, 20);

    // Removing frames: -1 without saving counts and changes nothing; frame 1
    // saved goes with its control extension, and the file becomes GIF89a.
    g.version = "GIF87a";
    WriteFileBytes(P("five.gif"), g.Bytes());
    const std::vector<uint8_t> before = ReadFileBytes(P("five.gif"));
    EXPECT_EQ(RemoveGifFrame(P("five.gif").string(), -1, false), 5);
    EXPECT_EQ(CountGifFileFrames(P("five.gif").string()), 5);
    EXPECT_EQ(ReadFileBytes(P("five.gif")), before);
    EXPECT_EQ(RemoveGifFrame(P("five.gif").string(), 1, true), 4);
    const std::vector<uint8_t> after = ReadFileBytes(P("five.gif"));
    EXPECT_EQ(std::string(after.begin(), after.begin() + 6), "GIF89a");
    const std::string info = Sh("gifsicle --info " + Q("five.gif"));
    EXPECT_NE(info.find("4 images"), std::string::npos) << info;
    EXPECT_EQ(info.find("delay 0.10s"), std::string::npos) << info;  // frame 1's
    EXPECT_NE(info.find("delay 0.20s"), std::string::npos) << info;
    EXPECT_NE(info.find("comment frame 1"), std::string::npos) << info;  // other extensions stay
    EXPECT_EQ(RemoveGifFrame(P("five.gif").string(), 9, true), 4);
    WriteFileBytes(P("not.gif"), {'G', 'I', 'X', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B});
    EXPECT_EQ(RemoveGifFrame(P("not.gif").string(), 0, true), 0);
    EXPECT_EQ(ReadFileBytes(P("not.gif")).size(), 14u);
    EXPECT_THROW(RemoveGifFrame(P("missing.gif").string(), -1, false), EFOpenError);
}

TEST_F(GifTest, MendedFaults) {
    // Background and transparent indexes past the table read as black; a file
    // without any table has black and white.
    {
        GifBuilder g;
        g.global = {kRed, kGreen};
        g.background = 200;
        g.images.push_back({.width = 2, .height = 1, .local = {kBlue, kGreen}, .control = true, .flags = 1,
                            .transparent = 9, .indices = {0, 1}});
        Frame f = DecodeFrame(g.Bytes(), 0);
        ASSERT_FALSE(f.aborted);
        EXPECT_EQ(f.params->GIF_Background, IEBlack);
        EXPECT_EQ(f.params->GIF_TransparentColor, IEBlack);
        EXPECT_EQ(f.mask, nullptr);
        g.global.clear();
        g.background = 1;
        g.images[0].local.clear();
        g.images[0].transparent = 1;
        f = DecodeFrame(g.Bytes(), 0);
        ASSERT_FALSE(f.aborted);
        EXPECT_EQ(f.params->GIF_Background, IEBlack);
        EXPECT_EQ(f.params->ColorMap, (std::vector<TRGB>{IEBlack, IEWhite}));
        EXPECT_EQ(f.bitmap->PixelFormat(), ie1g);
        EXPECT_EQ(f.params->GIF_TransparentColor, IEBlack);
    }
    // A code size above the table: indices past its two entries show black.
    {
        GifBuilder g;
        g.global = {kRed, kGreen};
        g.images.push_back({.width = 4, .height = 1, .codeSize = 8, .indices = {0, 1, 2, 255}});
        for (bool native : {false, true}) {
            Frame f = DecodeFrame(g.Bytes(), 0, native);
            ASSERT_FALSE(f.aborted);
            const Picture rgb = RgbOf(*f.bitmap);
            EXPECT_EQ(rgb.bytes, (std::vector<uint8_t>{255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0}));
            EXPECT_EQ(f.params->ColorMapCount(), 2);
        }
    }
    // A 30-byte file that declares 65,535 x 65,535 pixels meets the guard
    // before anything is allocated; so does 10,000 x 10,000 in a few bytes.
    for (int side : {65535, 10000}) {
        GifBuilder g;
        g.global = {kRed, kGreen};
        g.images.push_back({.width = 1, .height = 1});
        std::vector<uint8_t> file = g.Bytes();
        file[13 + 6 + 5] = uint8_t(side), file[13 + 6 + 6] = uint8_t(side >> 8);
        file[13 + 6 + 7] = uint8_t(side), file[13 + 6 + 8] = uint8_t(side >> 8);
        int64_t largest = 0;
        IEGlobals().AllocationFailureHook = [&largest](int64_t bytes) {
            largest = std::max(largest, bytes);
            return false;
        };
        Frame f = DecodeFrame(file, 0);
        IEGlobals().AllocationFailureHook = nullptr;
        EXPECT_TRUE(f.aborted);
        EXPECT_NE(LastReaderError().find("GIF: image of"), std::string::npos) << LastReaderError();
        EXPECT_LT(largest, 1 << 20);
        if (side == 65535) EXPECT_LE(file.size(), 40u);
    }
    // An animation whose logical screen is far larger than its frames (a few
    // hundred bytes declaring 60,000 x 60,000 around frames of a few pixels)
    // is drawn on a canvas of the frames' extent, and the read says so; a
    // frame its bytes cannot code covers nothing. A screen its frames cover
    // (the tool files above) keeps its size.
    for (bool codable : {true, false}) {
        GifBuilder g;
        g.screenWidth = g.screenHeight = 60000;
        g.global = {kRed, kGreen};
        g.images.push_back({.width = 3, .height = 2, .indices = {0, 1, 0, 1, 0, 1}});
        g.images.push_back({.x = 1, .y = 1, .width = 3, .height = 2, .indices = {1, 1, 1, 1, 1, 1}});
        const size_t third = g.Bytes().size() - 1;
        if (!codable) g.images.push_back({.x = 2, .y = 2, .indices = {1}});
        std::vector<uint8_t> file = g.Bytes();
        if (!codable)  // 40,000 x 30,000 pixels declared over a few bytes of data
            file[third + 5] = 0x40, file[third + 6] = 0x9C, file[third + 7] = 0x30, file[third + 8] = 0x75;
        for (int index : {0, 1}) {
            SCOPED_TRACE(std::string(codable ? "" : "with an uncodable frame, ") + "frame " + std::to_string(index));
            int64_t largest = 0;
            IEGlobals().AllocationFailureHook = [&largest](int64_t bytes) {
                largest = std::max(largest, bytes);
                return false;
            };
            TImageIO io;
            io.Params().SetImageIndex(index);
            io.ReadBuffer(file.data(), int64_t(file.size()), ieftGIF);
            IEGlobals().AllocationFailureHook = nullptr;
            ASSERT_FALSE(io.Aborting()) << LastReaderError();
            EXPECT_EQ(io.IEBitmap()->Width(), 4);
            EXPECT_EQ(io.IEBitmap()->Height(), 3);
            EXPECT_EQ(io.Params().Width, 4);
            EXPECT_EQ(io.IEBitmap()->GetPixelRGB(2, 2), index ? kGreen : kRed);
            EXPECT_LT(largest, 1 << 20);
            std::string warnings;
            for (const std::string& w : io.Params().ReadWarnings) warnings += w + "\n";
            EXPECT_NE(warnings.find("logical screen 60000 x 60000 is far larger than its frames cover; the picture is 4 x 3"),
                      std::string::npos)
                << warnings;
        }
    }
    // A frame whose memory cannot be had (nor in row blocks or a file)
    // aborts instead of ending quietly.
    {
        GifBuilder g;
        g.global = {kRed, kGreen};
        g.images.push_back({.width = 300, .height = 200});
        IEGlobals().AllocationFailureHook = [](int64_t bytes) { return bytes >= 300 * 200; };
        IEGlobals().RowBlocksAllowed = false;
        IEGlobals().FileFallbackAllowed = false;
        Frame f = DecodeFrame(g.Bytes(), 0);
        IEGlobals().AllocationFailureHook = nullptr;
        IEGlobals().RowBlocksAllowed = true;
        IEGlobals().FileFallbackAllowed = true;
        EXPECT_TRUE(f.aborted);
        EXPECT_EQ(f.count, 0);
    }
    // No LZW decoder, and LZW data that does not move the stream, abort.
    {
        GifBuilder g;
        g.global = {kRed, kGreen};
        g.images.push_back({.width = 2, .height = 2});
        std::vector<uint8_t> file = g.Bytes();
        IEGlobals().GifLzwDecode = nullptr;
        EXPECT_TRUE(DecodeFrame(file, 0).aborted);
        ResetIEGlobals();
        EXPECT_FALSE(DecodeFrame(file, 0).aborted);
        file[13 + 6 + 10] = 12;  // code size
        EXPECT_TRUE(DecodeFrame(file, 0).aborted);
        EXPECT_EQ(DecodeFrame(file, 0, false, true).aborted, false);  // parameters only skip the data
    }
    // The graphic control extension of another size than 4 is read as far as it goes.
    {
        GifBuilder g;
        g.global = {kRed, kGreen};
        g.images.push_back({.width = 2, .height = 1, .indices = {0, 1}});
        std::vector<uint8_t> file = g.Bytes();
        const std::vector<uint8_t> longer{0x21, 0xF9, 6, 1 | 2 << 2, 5, 0, 1, 9, 9, 2, 7, 7, 0};
        file.insert(file.begin() + 13 + 6, longer.begin(), longer.end());
        Frame f = DecodeFrame(file, 0);
        ASSERT_FALSE(f.aborted);
        EXPECT_EQ(f.params->GIF_Delay, 5);
        EXPECT_EQ(f.params->GIF_DisposalMethod, 2);
        ASSERT_NE(f.mask, nullptr);
        EXPECT_EQ(f.mask->GetMaskValue(1, 0), 0);
    }
}

// A deferred Clear in a frame made by hand reads as giftopnm reads it.
// A frame whose codes end before its last pixel (giftopnm, ImageMagick and
// PIL refuse it): what it holds is read, the rest is index 0, and the read
// says so; the same frame coded whole reads without a word.
TEST_F(GifTest, FrameDataEndingBeforeTheLastPixelReadsWithAWarning) {
    for (bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "progressive");
        for (bool whole : {false, true}) {
            GifBuilder g;
            g.screenHeight = 3;
            g.global = {kRed, kGreen};
            g.images.push_back({.width = 4, .height = whole ? 3 : 1, .interlaced = interlaced, .indices = {1, 1, 1, 1}});
            std::vector<uint8_t> file = g.Bytes();
            ASSERT_EQ(file[19], 0x2C);
            file[26] = 3;  // the frame's height, over the codes of one row
            TImageIO io;
            io.ReadBuffer(file.data(), int64_t(file.size()), ieftGIF);
            ASSERT_FALSE(io.Aborting()) << LastReaderError();
            TIEBitmap& b = *io.IEBitmap();
            ASSERT_EQ(b.Height(), 3);
            EXPECT_EQ(b.GetPixelRGB(3, 0), kGreen);
            EXPECT_EQ(b.GetPixelRGB(0, 1), kRed);
            EXPECT_EQ(b.GetPixelRGB(3, 2), kRed);
            std::string warnings;
            for (const std::string& w : io.Params().ReadWarnings) warnings += w + "\n";
            EXPECT_EQ(warnings, whole ? "" : "GIF: the frame's image data ends before its last pixel; the pixels it does "
                                             "not reach read as index 0\n");
        }
    }
}

TEST_F(GifTest, DeferredClearFrameReadsAsGiftopnmReadsIt) {
    // Code size 8; 4,000 distinct pairs fill the table, then codes at 12 bits
    // without Clear, then End.
    std::vector<uint8_t> codes;
    uint32_t bits = 0;
    int count = 0, width = 9, next = 258;
    auto put = [&](int code) {
        bits |= uint32_t(code) << count;
        count += width;
        while (count >= 8) codes.push_back(uint8_t(bits)), bits >>= 8, count -= 8;
    };
    put(256);
    int pixels = 0;
    for (int j = 0; next < 4096; ++j) {
        put((j * 7 + j / 256) & 255);
        ++pixels;
        if (j > 0 && ++next == (1 << width) && width < 12) ++width;
    }
    // Two single indices and two pairs.
    for (int code : {17, 300, 4000, 99}) put(code);
    pixels += 6;
    put(257);
    if (count > 0) codes.push_back(uint8_t(bits));
    GifBuilder g;
    for (int i = 0; i < 256; ++i) g.global.push_back(MakeRGB(uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)));
    g.images.push_back({.width = 5, .height = pixels / 5});
    ASSERT_EQ(pixels % 5, 0);
    std::vector<uint8_t> file = g.Bytes();
    // The coder's data replaced by the hand-made one.
    file.resize(13 + 768 + 10);
    file.push_back(8);
    for (size_t at = 0; at < codes.size(); at += 255) {
        const size_t n = std::min<size_t>(255, codes.size() - at);
        file.push_back(uint8_t(n));
        file.insert(file.end(), codes.begin() + int64_t(at), codes.begin() + int64_t(at + n));
    }
    file.insert(file.end(), {0, 0x3B});
    WriteFileBytes(P("deferred.gif"), file);
    Frame f = DecodeFrame(file, 0);
    ASSERT_FALSE(f.aborted);
    EXPECT_EQ(Diff(RgbOf(*f.bitmap), Giftopnm("deferred.gif", 0)), "");
}

// Every cut of valid files ends cleanly: an abort or a partial picture, never a
// crash, a hang or a read past the data.
TEST_F(GifTest, EveryCutOfValidFilesEndsCleanly) {
    MakeBlendPicture(P("a.gif"), TBlendPicture::Plain, "-colors 64");
    Sh("gifsicle -O3 -i " + Q("a.gif") + " --flip-horizontal " + Q("a.gif") + " " + Q("a.gif") + " -o " +
       Q("anim.gif"));
    for (const char* name : {"a.gif", "anim.gif"}) {
        const std::vector<uint8_t> file = ReadFileBytes(P(name));
        for (size_t n = 0; n < file.size(); n += (n < 40 ? 1 : 7)) {
            int32_t read = -1;  // the frames the reader counts
            for (int index : {0, 2}) {
                TImageIO io;
                io.Params().SetImageIndex(index);
                io.ReadBuffer(file.data(), int64_t(n), ieftGIF);
                if (!io.Aborting()) EXPECT_GT(io.IEBitmap()->Width(), 0) << name << " cut at " << n;
                if (index == 0 && !io.Aborting()) read = io.Params().ImageCount();
            }
            TMemoryStream s(std::vector<uint8_t>(file.begin(), file.begin() + int64_t(n)));
            const int32_t counted = CountGifFrames(s);
            EXPECT_LE(counted, 3);
            // The count of pages is the reader's (a frame whose descriptor is cut is none).
            if (read >= 0) EXPECT_EQ(counted, read) << name << " cut at " << n;
        }
    }
}

}  // namespace
