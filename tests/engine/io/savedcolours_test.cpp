// What is saved is what was read: pictures read from files that ImageMagick
// made (two-colour, 16-colour and 256-colour palettes, grey, RGB, RGBA and
// 16-bit RGB) are saved, with the parameters the read left, into every format
// that has a writer and a reader in the descriptor list, and the file is read
// back by an outside tool. The colours must come back within what the format
// holds (exactly where it holds them all), and a colour picture never comes
// back grey or black and white. A caller that asks for grey or two levels
// after the read still gets them.
//
// PostScript and PDF are left out: they have no reader here, and their pages
// would have to be rendered back.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "codeckit.h"
#include "core/iebitmap.h"
#include "core/iecolorutils.h"
#include "core/ieguard.h"
#include "enginetest.h"
#include "formats/iecodecutil.h"
#include "io/iecodeclist.h"
#include "io/ieimageio.h"
#include "meta/ieparams.h"

using namespace ie;
using namespace testsupport;

namespace {

constexpr double kExact = std::numeric_limits<double>::infinity();

struct TSource {
    const char* name;
    const char* file;
    const char* make;  // the command that makes the file from base.ppm: BASE and OUT stand for them
    bool colour;
    bool palette;  // 256 colours at most
    bool native;   // read with the native pixel format (16 bits kept)
};

// PIL writes palettes of exactly the depth asked, which ImageMagick does not.
#define IE_PIL "/usr/bin/python3 -c 'import sys; from PIL import Image, ImageDraw; "

// 37 x 23 pixels: rows that need padding at every depth.
constexpr TSource kSources[] = {
    {"two-colour palette", "two.png",
     IE_PIL "im = Image.new(\"P\", (37, 23)); im.putpalette([255, 0, 0, 0, 0, 255]); "
            "ImageDraw.Draw(im).rectangle((5, 4, 20, 15), fill=1); im.save(sys.argv[1], bits=1)' OUT",
     true, true, false},
    {"16-colour palette", "sixteen.png",
     IE_PIL "Image.open(sys.argv[1]).quantize(16).save(sys.argv[2], bits=4)' BASE OUT", true, true, false},
    {"256-colour palette", "many.gif", "convert BASE +dither -colors 200 OUT", true, true, false},
    {"grey", "grey.png", "convert BASE -colorspace Gray -depth 8 -define png:color-type=0 OUT", false, false, false},
    {"RGB", "rgb.png", "convert BASE -depth 8 -define png:color-type=2 OUT", true, false, false},
    {"RGBA", "rgba.png",
     "convert BASE -alpha set -channel A -fx 'i<9?0.5:1' +channel -depth 8 -define png:color-type=6 OUT", true,
     false, false},
    {"16-bit RGB", "rgb16.png",
     "convert -size 37x23 xc: -sparse-color bilinear '0,0 red 36,0 yellow 0,22 blue 36,22 white' -depth 16 "
     "-define png:color-type=2 OUT",
     true, false, true},
};

// What a format holds and which outside tool reads it back. HD Photo files
// go through the library's own tool to a TIFF first, which ImageMagick reads
// at any depth.
struct TTarget {
    TIEFileTypeId type;
    TRefDecoder decoder;
    double lossyPsnr;   // 0: lossless
    bool palettesOnly;  // at most 256 colours: true-colour sources are quantized
    bool twoLevelsOnly;
    const char* extension = nullptr;  // the file's, where the registry's first is not the tools'
};
constexpr TTarget kTargets[] = {
    {ieftTIFF, TRefDecoder::ImageMagick, 0, false, false},
    {ieftGIF, TRefDecoder::ImageMagick, 0, true, false},
    // Red against blue at the edges of a chroma subsampled picture.
    {ieftJPEG, TRefDecoder::Djpeg, 18, false, false},
    {ieftPCX, TRefDecoder::Netpbm, 0, false, false},
    {ieftBMP, TRefDecoder::ImageMagick, 0, false, false},
    {ieftICO, TRefDecoder::ImageMagick, 0, false, false},
    {ieftPNG, TRefDecoder::ImageMagick, 0, false, false},
    {ieftTGA, TRefDecoder::ImageMagick, 0, false, false},
    {ieftPNM, TRefDecoder::ImageMagick, 0, false, false, ".pnm"},
    {ieftWBMP, TRefDecoder::ImageMagick, 0, false, true},
    {ieftJP2, TRefDecoder::ImageMagick, 25, false, false},
    {ieftJ2K, TRefDecoder::ImageMagick, 25, false, false},
    {ieftDCX, TRefDecoder::ImageMagick, 0, false, false},
    {ieftPSD, TRefDecoder::ImageMagick, 0, false, false},
    {ieftHDPhoto, TRefDecoder::JxrDecApp, 25, false, false},
};

const TTarget* TargetOf(TIEFileTypeId type) {
    for (const TTarget& t : kTargets)
        if (t.type == type) return &t;
    return nullptr;
}

struct TCase {
    const TIECodecDescriptor* codec;
    const TSource* source;
};

void PrintTo(const TCase& c, std::ostream* os) {
    *os << c.codec->Description << ", " << c.source->name;
}

std::vector<TCase> Cases() {
    std::vector<TCase> cases;
    for (const TIECodecDescriptor* d : CodecDescriptors()) {
        if (!d->Read || !d->Write) continue;
        for (const TSource& s : kSources) cases.push_back({d, &s});
    }
    return cases;
}

std::string FirstExtension(const TIECodecDescriptor& d) {
    std::string ext = ".";
    for (const char* c = d.Extensions; *c && *c != ';'; ++c) ext += char(std::tolower(static_cast<unsigned char>(*c)));
    return ext;
}

// PSNR over the pixels that opaque is 255 for (all without it).
double OpaquePsnr(TIEBitmap& ours, TIEBitmap& theirs, TIEBitmap* opaque) {
    if (ours.Width() != theirs.Width() || ours.Height() != theirs.Height()) return -1;
    const int32_t w = ours.Width();
    std::vector<TRGB> a(static_cast<size_t>(w)), b(static_cast<size_t>(w));
    double sum = 0;
    int64_t n = 0;
    for (int32_t y = 0; y < ours.Height(); ++y) {
        ReadRowAsRGB(ours, y, a.data());
        ReadRowAsRGB(theirs, y, b.data());
        const uint8_t* m = opaque ? opaque->RowPointer(y) : nullptr;
        for (int32_t x = 0; x < w; ++x) {
            if (m && m[x] != 255) continue;
            const TRGB p = a[size_t(x)], q = b[size_t(x)];
            for (const int d : {p.r - q.r, p.g - q.g, p.b - q.b}) sum += double(d) * d;
            n += 3;
        }
    }
    if (sum == 0) return kExact;
    return 10 * std::log10(255.0 * 255.0 / (sum / double(n)));
}

class SavedColours : public EngineTest, public ::testing::WithParamInterface<TCase> {};

TEST_P(SavedColours, ComeBackWithinWhatTheFormatHolds) {
    const TIECodecDescriptor& codec = *GetParam().codec;
    const TSource& source = *GetParam().source;
    const TTarget* target = TargetOf(codec.Type);
    ASSERT_NE(target, nullptr) << "no row for " << codec.Description << ": add it to kTargets";

    Tool("convert rose: -resize 37x23! -depth 8 " + Q("base.ppm"));
    std::string make = source.make;
    for (const auto& [key, value] : {std::pair{"BASE", Q("base.ppm")}, std::pair{"OUT", Q(source.file)}})
        if (const size_t at = make.find(key); at != std::string::npos) make.replace(at, 4, value);
    Tool(make);
    TImageIO io;
    io.Params().NativePixelFormat = source.native;
    io.ReadFile(P(source.file).string());
    ASSERT_FALSE(io.Aborting()) << LastReaderError();
    if (source.native) ASSERT_EQ(io.IEBitmap()->PixelFormat(), ieRGB48);
    // Icons are written in the sizes of their table, which a caller sets.
    io.Params().ICO_Sizes.fill({0, 0});
    io.Params().ICO_Sizes[0] = {io.IEBitmap()->Width(), io.IEBitmap()->Height()};
    io.Params().ICO_BitCount.fill(0);

    const std::string name = "saved" + (target->extension ? std::string(target->extension) : FirstExtension(codec));
    ClearReaderError();
    io.WriteFormatFile(codec.Type, P(name).string());
    ASSERT_FALSE(io.Aborting()) << "the write failed: " << LastWriterError();

    std::unique_ptr<TIEBitmap> reference = DecodeWithTool(TRefDecoder::ImageMagick, P(source.file));
    std::unique_ptr<TIEBitmap> back;
    if (target->decoder == TRefDecoder::JxrDecApp) {
        Tool("JxrDecApp -i " + Q(name) + " -o " + Q("jxr.tif") + " >/dev/null");
        back = DecodeWithTool(TRefDecoder::ImageMagick, P("jxr.tif"));
    } else {
        back = DecodeWithTool(target->decoder, P(name));
    }
    ASSERT_TRUE(reference && back);
    ASSERT_EQ(back->Width(), reference->Width());
    ASSERT_EQ(back->Height(), reference->Height());
    if (target->twoLevelsOnly) return;

    std::string failures;
    if (source.colour && back->IsGreyImage()) failures += "a colour picture came back grey; ";
    double least = kExact;
    if (target->lossyPsnr > 0)
        least = target->lossyPsnr;
    else if (target->palettesOnly && !source.palette)
        least = 25;
    else if (source.native)
        least = 45;  // the tool rounds 16 bits to 8 where the writers keep the high byte
    const double psnr = OpaquePsnr(*back, *reference, io.IEBitmap()->AlphaChannel());
    if (psnr < least)
        failures += "PSNR " + std::to_string(psnr) + " dB, at least " + std::to_string(least) + " expected; ";
    if (!failures.empty()) ADD_FAILURE() << failures;
}

INSTANTIATE_TEST_SUITE_P(EveryWritableFormat, SavedColours, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<TCase>& info) {
                             std::string n = std::string(info.param.codec->Description) + "_" + info.param.source->name;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

// A caller that asks for grey or two levels after the read gets them, in the
// formats whose parameters can say so; a picture read with such a layout and
// saved again keeps it too.
class AskedLayouts : public EngineTest {};

TEST_F(AskedLayouts, GreyAndTwoLevelsAskedAfterTheReadAreWritten) {
    Tool("convert rose: -resize 37x23! -depth 8 -define png:color-type=2 " + Q("rgb.png"));
    struct Case {
        const char* file;
        int bits;
        void (*set)(TIOParamsVals&);
        bool twoLevels;
    };
    const Case cases[] = {
        {"bilevel.png", 1, nullptr, true},
        {"bilevel.tif", 1, nullptr, true},
        {"bilevel.bmp", 1, nullptr, true},
        {"bilevel.tga", 1, nullptr, true},
        {"bilevel.pbm", 1, nullptr, true},
        {"grey.tga", 8, [](TIOParamsVals& p) { p.TGA_Grey = true; }, false},
        {"grey.tif", 8, [](TIOParamsVals& p) { p.TIFF_PhotometricInterpretation = 1; }, false},
        {"grey.pgm", 8, nullptr, false},
        {"grey.jpg", 8, [](TIOParamsVals& p) { p.JPEG_ColorSpace = 1; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TImageIO io;
        io.ReadFile(P("rgb.png").string());
        ASSERT_FALSE(io.Aborting()) << LastReaderError();
        io.Params().BitsPerSample = c.bits;
        io.Params().SamplesPerPixel = 1;
        if (c.set) c.set(io.Params());
        io.WriteFile(P(c.file).string());
        ASSERT_FALSE(io.Aborting());
        auto back = DecodeWithTool(TRefDecoder::ImageMagick, P(c.file));
        ASSERT_TRUE(back);
        EXPECT_TRUE(back->IsGreyImage());
        if (c.twoLevels) EXPECT_LE(CountColours(*back, 2), 2);
    }
}

// A writer that adjusts a layout carried over from the read (the PNG writer
// takes 8 bits for 4) leaves it carried over: a later save in a format
// without palettes is still in colour.
TEST_F(AskedLayouts, AWritersAdjustmentIsNoCallersChoice) {
    Tool("convert rose: -resize 37x23! -depth 8 " + Q("base.ppm"));
    Tool("/usr/bin/python3 -c 'import sys; from PIL import Image; "
         "Image.open(sys.argv[1]).quantize(16).save(sys.argv[2], bits=4)' " +
         Q("base.ppm") + " " + Q("sixteen.png"));
    TImageIO io;
    io.ReadFile(P("sixteen.png").string());
    ASSERT_EQ(io.Params().BitsPerSample, 4);
    io.WriteFile(P("again.png").string());
    EXPECT_EQ(io.Params().BitsPerSample, 8);
    EXPECT_TRUE(io.Params().LayoutFromRead());
    io.WriteFile(P("again.ppm").string());
    ASSERT_FALSE(io.Aborting());
    EXPECT_EQ(ReadFileBytes(P("again.ppm")).at(1), '6');
}

}  // namespace
