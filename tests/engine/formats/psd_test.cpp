// The PSD codec: ImageMagick's files (grey, indexed, RGB, RGBA, CMYK, 16
// bits, layers, raw, run-length and ZIP layer channels) read as their merged
// image and compared with PIL's reading, their layers placed into a view and
// compared with ImageMagick's; ZIP with prediction on 8- and 16-bit rows;
// what we write read back by PIL and ImageMagick; a hand-built file with
// PackBits -128, a layer count of -2, an empty resource before the
// resolution and a channel longer than its rows; hostile sizes, counts and
// lengths, in the picture or only in its layers; every cut; the writer's
// resources, names and refusals; the thumbnail and the profile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bytebuilder.h"
#include "codeckit.h"
#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/ieglobals.h"
#include "core/ieguard.h"
#include "core/ieprogress.h"
#include "core/iestream.h"
#include "core/iestreams.h"
#include "core/iezlib.h"
#include "enginetest.h"
#include "formats/psd/psdfilt.h"
#include "io/iedetect.h"
#include "io/ieimageio.h"
#include "io/ielayers.h"
#include "meta/ieicc.h"
#include "meta/ieparams.h"

using namespace ie;
using namespace testsupport;

namespace {

// PIL's picture: its mode, size and bytes (a palette picture as R, G, B), and
// per layer its box and mode.
struct TPilPicture {
    std::string mode;
    int width = 0, height = 0;
    std::vector<uint8_t> bytes;
    struct Layer {
        int x0, y0, x1, y1;
        std::string mode;
    };
    std::vector<Layer> layers;
};

std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

TPilPicture ReadWithPil(const std::filesystem::path& file) {
    const std::string script =
        "import sys\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1])\n"
        "im.load()\n"
        "pic = im.convert('RGB') if im.mode == 'P' else im.convert('L') if im.mode == '1' else im\n"
        "print(im.mode, im.size[0], im.size[1], pic.tobytes().hex() or '-')\n"
        "for l in im.layers:\n"
        "    print(l[2][0], l[2][1], l[2][2], l[2][3], l[1])\n";
    const std::string out = Tool("/usr/bin/python3 -c " + Quote(script) + " " + Quote(file));
    std::istringstream in(out);
    TPilPicture p;
    std::string hex;
    in >> p.mode >> p.width >> p.height >> hex;
    p.bytes = FromHex(hex);
    TPilPicture::Layer l;
    while (in >> l.x0 >> l.y0 >> l.x1 >> l.y1 >> l.mode) p.layers.push_back(l);
    return p;
}

// Our picture in PIL's layout for the mode: R, G, B (and A); grey; C, M, Y, K
// as ink (PIL undoes the file's inversion).
std::vector<uint8_t> InPilLayout(TIEBitmap& b, const std::string& mode) {
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < b.Height(); ++y)
        for (int32_t x = 0; x < b.Width(); ++x) {
            if (mode == "L") {
                out.push_back(b.GetPixel8(x, y));
            } else if (mode == "CMYK") {
                for (int c = 0; c < 4; ++c) out.push_back(uint8_t(255 - b.RowPointer(y)[4 * x + c]));
            } else if (mode == "1") {
                out.push_back((b.RowPointer(y)[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0);
            } else {
                const uint8_t v = b.PixelFormat() == ie8g ? b.GetPixel8(x, y) : 0;
                const TRGB c = b.PixelFormat() == ie8p   ? b.GetPaletteEntry(b.GetPixel8(x, y))
                               : b.PixelFormat() == ie8g ? TRGB{v, v, v}
                                                         : b.GetPixelRGB(x, y);
                out.insert(out.end(), {c.r, c.g, c.b});
                if (mode == "RGBA") out.push_back(b.AlphaChannelPresent() ? b.GetAlphaValue(x, y) : 255);
            }
        }
    return out;
}

// The 16-bit samples ImageMagick decodes from frame `frame` (P5 or P6 of
// maximum 65535), in file order.
std::vector<uint16_t> ImageMagick16(const std::filesystem::path& file, int frame, bool grey) {
    const std::filesystem::path out = file.string() + (grey ? ".pgm" : ".ppm");
    Tool("convert " + Quote(file.string() + "[" + std::to_string(frame) + "]") + " -depth 16 " + Quote(out));
    const std::vector<uint8_t> bytes = ReadFileBytes(out);
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    const size_t start = size_t(in.tellg()) + 1;
    std::vector<uint16_t> samples;
    for (size_t i = start; i + 1 < bytes.size(); i += 2) samples.push_back(LoadBE16(&bytes[i]));
    return samples;
}

// The 8-bit picture (and alpha) ImageMagick decodes from one frame.
std::unique_ptr<TIEBitmap> ImageMagickFrame(const std::filesystem::path& file, int frame, const std::string& how) {
    const std::filesystem::path out = file.string() + "-" + std::to_string(frame) + ".pnm";
    Tool("convert " + Quote(file.string() + "[" + std::to_string(frame) + "]") + " " + how + " -depth 8 " +
         Quote("pnm:" + out.string()));
    return ReadPnmFile(out);
}

class PsdTest : public EngineTest {
protected:
    void SetUp() override {
        MakeBlendPicture(P("base.ppm"));
        Tool("convert -size 9x6 xc: -sparse-color bilinear '0,0 green 8,5 magenta' -depth 8 " + Q("layer.ppm"));
    }

    std::unique_ptr<TImageIO> Read(const std::string& name, bool native = false, IViewHost* view = nullptr,
                                   bool loadLayers = false) {
        auto io = std::make_unique<TImageIO>();
        if (view) io->SetAttachedView(view);
        io->Params().NativePixelFormat = native;
        io->Params().PSD_LoadLayers = loadLayers;
        ClearReaderError();
        io->ReadFile(P(name).string());
        return io;
    }

    void LayersGoIntoTheView(const std::string& compress);
};

// The read's warnings as one line.
std::string Warnings(const TImageIO& io) {
    std::string all;
    for (const std::string& w : io.Params().ReadWarnings) all += (all.empty() ? "" : "; ") + w;
    return all;
}

// Grey, indexed, RGB and CMYK files, with and without layers, read as their
// merged image: in the file's own format, byte for byte what PIL reads, and
// as 24 bits by default.
TEST_F(PsdTest, ImageMagickFilesReadAsPilReadsThem) {
    struct Case {
        const char* name;
        const char* make;
        TIEBitmapPixelFormat native;
    };
    const Case cases[] = {
        {"rgb.psd", "convert BASE -depth 8", ie24RGB},
        // Its one layer's channels are deflated, as ImageMagick writes every
        // picture whose source was deflated (a PNG).
        {"rgba.psd", "convert BASE -alpha set -channel A -fx 'i/37' +channel -compress zip -depth 8", ie24RGB},
        {"layers.psd", "convert BASE \\( BASE \\) \\( LAYER -repage +10+5 \\) -depth 8", ie24RGB},
        {"grey.psd", "convert BASE -colorspace gray -depth 8", ie8g},
        {"indexed.psd", "convert BASE -colors 16 -type palette", ie8p},
        {"cmyk.psd", "convert BASE -colorspace cmyk -depth 8", ieCMYK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string make = c.make;
        for (auto [key, file] : {std::pair{"BASE", "base.ppm"}, std::pair{"LAYER", "layer.ppm"}})
            for (size_t at; (at = make.find(key)) != std::string::npos;) make.replace(at, strlen(key), Q(file));
        Tool(make + " " + Q(c.name));
        const TPilPicture pil = ReadWithPil(P(c.name));

        auto native = Read(c.name, true);
        ASSERT_FALSE(native->Aborting()) << LastReaderError();
        TIEBitmap& b = *native->IEBitmap();
        ASSERT_EQ(b.PixelFormat(), c.native);
        ASSERT_EQ(b.Width(), pil.width);
        ASSERT_EQ(b.Height(), pil.height);
        EXPECT_EQ(InPilLayout(b, pil.mode), pil.bytes);
        EXPECT_EQ(native->Params().FileType, ieftPSD);
        EXPECT_EQ(native->Params().Width, 37);
        // A file of one layer gives the picture that layer's alpha: opaque
        // but for the one with an alpha channel.
        if (b.AlphaChannelPresent()) EXPECT_EQ(b.AlphaChannel()->Full(), pil.mode != "RGBA");

        auto plain = Read(c.name);
        ASSERT_FALSE(plain->Aborting());
        EXPECT_EQ(plain->IEBitmap()->PixelFormat(), ie24RGB);
        if (c.native != ieCMYK) {
            EXPECT_EQ(InPilLayout(*plain->IEBitmap(), "RGB"), InPilLayout(b, "RGB"));
        }
    }
}

// Samples of a 16-bit picture in file order.
std::vector<uint16_t> Samples16(TIEBitmap& b) {
    const int32_t perPixel = b.PixelFormat() == Grey16 ? 1 : 3;
    std::vector<uint16_t> out;
    for (int32_t y = 0; y < b.Height(); ++y)
        for (int32_t x = 0; x < b.Width() * perPixel; ++x) out.push_back(LoadLE16(b.RowPointer(y) + 2 * x));
    return out;
}

// PIL reads no 16-bit PSD: ImageMagick's 16-bit samples are the reference,
// for the merged picture and for its one layer, raw or deflated.
TEST_F(PsdTest, SixteenBitFilesKeepEverySample) {
    for (const char* compress : {"", " -compress zip"})
        for (bool grey : {false, true}) {
            SCOPED_TRACE(std::string(grey ? "grey" : "rgb") + compress);
            const std::string name = grey ? "g16.psd" : "rgb16.psd";
            Tool("convert " + Q("base.ppm") + (grey ? " -colorspace gray" : "") +
                 " -evaluate multiply 0.997 -depth 16" + compress + " " + Q(name));
            auto io = Read(name, true);
            ASSERT_FALSE(io->Aborting()) << LastReaderError();
            TIEBitmap& b = *io->IEBitmap();
            ASSERT_EQ(b.PixelFormat(), grey ? Grey16 : ieRGB48);
            EXPECT_EQ(io->Params().BitsPerSample, 16);
            EXPECT_EQ(Samples16(b), ImageMagick16(P(name), 0, grey));

            TIELayerHost view;
            auto layered = Read(name, true, &view, true);
            ASSERT_FALSE(layered->Aborting()) << LastReaderError();
            ASSERT_EQ(view.LayersCount(), 1);
            EXPECT_EQ(Samples16(*view.Layer(0)->Bitmap()), ImageMagick16(P(name), 1, grey));
        }
}

// ImageMagick's layers in a view: the boxes PIL finds and the pixels
// ImageMagick decodes, each layer with its alpha; a first layer away from
// the corner gets a transparent layer of the picture's size below it; one
// layer read without a view becomes the picture's alpha channel; adding
// keeps the view's layers.
TEST_F(PsdTest, LayersGoIntoTheViewWherePilAndImageMagickPutThem) {
    for (const char* compress : {"", " -compress zip"}) {
        SCOPED_TRACE(compress);
        LayersGoIntoTheView(compress);
    }
}

void PsdTest::LayersGoIntoTheView(const std::string& compress) {
    Tool("convert " + Q("base.ppm") + " \\( " + Q("base.ppm") + " \\) \\( " + Q("layer.ppm") +
         " -repage +10+5 -alpha set -channel A -fx 'i/8' +channel \\)" + compress + " -depth 8 " + Q("two.psd"));
    const TPilPicture pil = ReadWithPil(P("two.psd"));
    ASSERT_EQ(pil.layers.size(), 2u);
    {
        TIELayerHost view;
        auto io = Read("two.psd", false, &view, true);
        ASSERT_FALSE(io->Aborting()) << LastReaderError();
        ASSERT_EQ(view.LayersCount(), 2);
        for (int32_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            TIELayer& l = *view.Layer(i);
            TIEBitmap& b = *l.Bitmap();
            EXPECT_EQ(l.PosX, pil.layers[size_t(i)].x0);
            EXPECT_EQ(l.PosY, pil.layers[size_t(i)].y0);
            EXPECT_EQ(l.PosX + b.Width(), pil.layers[size_t(i)].x1);
            EXPECT_EQ(l.PosY + b.Height(), pil.layers[size_t(i)].y1);
            EXPECT_EQ(l.Name, "L" + std::to_string(i + 1));
            EXPECT_TRUE(l.Visible);
            auto ref = ImageMagickFrame(P("two.psd"), i + 1, "-alpha off");
            ASSERT_TRUE(ref);
            EXPECT_EQ(PixelDiff(b, *ref), "");
            EXPECT_EQ(b.AlphaChannelPresent(), i == 1);
            if (i == 1) {
                auto alpha = ImageMagickFrame(P("two.psd"), 2, "-alpha extract");
                ASSERT_TRUE(alpha);
                EXPECT_EQ(PixelDiff(*b.AlphaChannel(), *alpha), "");
            }
        }
    }

    Tool("convert " + Q("base.ppm") + " \\( " + Q("layer.ppm") + " -repage +10+5 \\)" + compress + " -depth 8 " +
         Q("one.psd"));
    {
        TIELayerHost view;
        auto io = Read("one.psd", false, &view, true);
        ASSERT_FALSE(io->Aborting()) << LastReaderError();
        ASSERT_EQ(view.LayersCount(), 2);
        TIELayer& under = *view.Layer(0);
        EXPECT_EQ(under.DisplayFlagB, 1);
        EXPECT_EQ(under.PosX, 0);
        ASSERT_EQ(under.Bitmap()->Width(), 37);
        ASSERT_EQ(under.Bitmap()->Height(), 23);
        ASSERT_TRUE(under.Bitmap()->AlphaChannelPresent());
        EXPECT_TRUE(under.Bitmap()->AlphaChannel()->AllBytesZero());
        EXPECT_EQ(view.Layer(1)->PosX, 10);
        EXPECT_EQ(view.Layer(1)->PosY, 5);
        EXPECT_EQ(view.Layer(1)->Bitmap()->Width(), 9);

        // Not replacing: the file's layers come after the view's.
        io->Params().PSD_ReplaceLayers = false;
        io->ReadFile(P("one.psd").string());
        ASSERT_FALSE(io->Aborting());
        EXPECT_EQ(view.LayersCount(), 4);
    }
    {
        auto io = Read("one.psd");
        ASSERT_FALSE(io->Aborting()) << LastReaderError();
        TIEBitmap& b = *io->IEBitmap();
        ASSERT_EQ(b.Width(), 37);
        ASSERT_TRUE(b.AlphaChannelPresent());
        EXPECT_EQ(b.GetAlphaValue(9, 5), 0);
        EXPECT_EQ(b.GetAlphaValue(10, 5), 255);
        EXPECT_EQ(b.GetAlphaValue(18, 10), 255);
        EXPECT_EQ(b.GetAlphaValue(19, 10), 0);
        EXPECT_EQ(b.GetAlphaValue(10, 11), 0);
    }
    // The layers switch without a view to take the layers: the merged image.
    {
        auto io = Read("two.psd", false, nullptr, true);
        ASSERT_FALSE(io->Aborting());
        auto ref = DecodeWithTool(TRefDecoder::Pil, P("two.psd"));
        ASSERT_TRUE(ref);
        EXPECT_EQ(PixelDiff(*io->IEBitmap(), *ref), "");
    }
}

// A view's layers written with their merged picture: PIL reads the merged
// picture and the layer boxes, ImageMagick each layer's pixels and alpha;
// the view keeps its layers as they were.
TEST_F(PsdTest, ViewLayersWrittenAsPilAndImageMagickReadThem) {
    TIELayerHost view;
    ASSERT_TRUE(view.Layer(0)->Bitmap()->Assign(ReadPnmFile(P("base.ppm")).get()));
    const int32_t second = view.LayersAdd();
    TIELayer& top = *view.Layer(second);
    ASSERT_TRUE(top.Bitmap()->Assign(ReadPnmFile(P("layer.ppm")).get()));
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 9; ++x) top.Bitmap()->SetAlphaValue(x, y, uint8_t(x * 30));
    top.PosX = 20;
    top.PosY = 12;
    top.Name = "vrch";
    const int32_t third = view.LayersAdd();
    TIELayer& hidden = *view.Layer(third);
    hidden.Bitmap()->Assign(ReadPnmFile(P("layer.ppm")).get());
    hidden.Visible = 0;
    hidden.PosX = 2;
    hidden.PosY = 3;

    TImageIO io;
    io.SetAttachedView(&view);
    io.WriteFile(P("ours.psd").string());
    ASSERT_FALSE(io.Aborting()) << LastWriterError();

    TIEBitmap merged;
    view.LayersMergeTo(merged);
    const TPilPicture pil = ReadWithPil(P("ours.psd"));
    EXPECT_EQ(pil.mode, "RGB");
    EXPECT_EQ(InPilLayout(merged, "RGB"), pil.bytes);
    ASSERT_EQ(pil.layers.size(), 3u);
    EXPECT_EQ(pil.layers[1].x0, 20);
    EXPECT_EQ(pil.layers[1].y1, 18);
    EXPECT_EQ(pil.layers[1].mode, "RGBA");
    EXPECT_EQ(pil.layers[2].x0, 2);

    EXPECT_EQ(Tool("identify -format '%w,%h,%X,%Y;' " + Q("ours.psd")),
              "37,23,+0,+0;37,23,+0,+0;9,6,+20,+12;9,6,+2,+3;");
    for (int32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        auto ref = ImageMagickFrame(P("ours.psd"), i + 1, "-alpha off");
        ASSERT_TRUE(ref);
        EXPECT_EQ(PixelDiff(*view.Layer(i)->Bitmap(), *ref), "");
    }
    auto alpha = ImageMagickFrame(P("ours.psd"), 2, "-alpha extract");
    ASSERT_TRUE(alpha);
    EXPECT_EQ(PixelDiff(*top.Bitmap()->AlphaChannel(), *alpha), "");

    // And back: the same layers, visibility and names.
    TIELayerHost back;
    auto again = Read("ours.psd", true, &back, true);
    ASSERT_FALSE(again->Aborting()) << LastReaderError();
    ASSERT_EQ(back.LayersCount(), 3);
    EXPECT_EQ(back.Layer(1)->Name, "vrch");
    EXPECT_EQ(back.Layer(2)->Visible, 0);
    EXPECT_EQ(PixelDiff(*back.Layer(1)->Bitmap(), *top.Bitmap()), "");
    EXPECT_EQ(PixelDiff(*back.Layer(1)->Bitmap()->AlphaChannel(), *top.Bitmap()->AlphaChannel()), "");
}

// A mask layer goes into the file as the user mask of the layer before it
// and comes back as a hidden mask layer at its own rectangle; ImageMagick
// reads the file's picture (PIL reads no layer with a user mask).
TEST_F(PsdTest, UserMaskTravelsWithItsLayer) {
    TIELayerHost view;
    ASSERT_TRUE(view.Layer(0)->Bitmap()->Assign(ReadPnmFile(P("base.ppm")).get()));
    TIELayer& mask = *view.Layer(view.LayersAdd());
    mask.IsMask = 1;
    mask.Visible = 0;
    mask.PosX = 4;
    mask.PosY = 7;
    ASSERT_TRUE(mask.Bitmap()->AllocateImage(5, 3, ie8g));
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 5; ++x) mask.Bitmap()->SetPixel8(x, y, uint8_t(40 * x + y));
    TImageIO io;
    io.SetAttachedView(&view);
    io.WriteFile(P("mask.psd").string());
    ASSERT_FALSE(io.Aborting()) << LastWriterError();
    TIEBitmap merged;
    view.LayersMergeTo(merged);
    auto ref = DecodeWithTool(TRefDecoder::ImageMagick, P("mask.psd"));
    ASSERT_TRUE(ref);
    EXPECT_EQ(PixelDiff(merged, *ref), "");

    TIELayerHost back;
    auto again = Read("mask.psd", true, &back, true);
    ASSERT_FALSE(again->Aborting()) << LastReaderError();
    ASSERT_EQ(back.LayersCount(), 2);
    TIELayer& m = *back.Layer(1);
    EXPECT_EQ(m.IsMask, 1);
    EXPECT_EQ(m.Visible, 0);
    EXPECT_EQ(m.PosX, 4);
    EXPECT_EQ(m.PosY, 7);
    ASSERT_EQ(m.Bitmap()->PixelFormat(), ie8g);
    EXPECT_EQ(PixelDiff(*m.Bitmap(), *mask.Bitmap()), "");
}

// Pictures of every writable format, read back by PIL (8 bits) or
// ImageMagick (16 bits, and 1 bit, which PIL reads inverted) and by us in the
// same format.
TEST_F(PsdTest, EveryFormatWrittenReadsBackInPilAndImageMagick) {
    auto base = ReadPnmFile(P("base.ppm"));
    ASSERT_TRUE(base);
    struct Case {
        TIEBitmapPixelFormat format;
        const char* pilMode;  // null: ImageMagick's reading
    };
    const Case cases[] = {{ie24RGB, "RGB"}, {ie8g, "L"},        {ie8p, "P"},         {ieCMYK, "CMYK"},
                          {ie1g, nullptr},      {ieRGB48, nullptr}, {Grey16, nullptr}, {ieCIELab, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.format));
        TIEBitmap picture(base->Width(), base->Height(), c.format);
        ASSERT_TRUE(picture.ConvertFrom(base.get()));
        TImageIO io(&picture);
        io.Params().SetDpiX(300);
        io.Params().SetDpiY(150);
        io.WriteFile(P("w.psd").string());
        ASSERT_FALSE(io.Aborting()) << LastWriterError();
        const std::vector<uint8_t> bytes = ReadFileBytes(P("w.psd"));
        if (c.pilMode) {
            const TPilPicture pil = ReadWithPil(P("w.psd"));
            EXPECT_EQ(pil.mode, c.pilMode);
            EXPECT_EQ(InPilLayout(picture, pil.mode == "P" ? "RGB" : pil.mode), pil.bytes);
        } else if (c.format == ie1g) {
            auto ref = DecodeWithTool(TRefDecoder::ImageMagick, P("w.psd"));
            ASSERT_TRUE(ref);
            EXPECT_EQ(PixelDiff(picture, *ref), "");
        } else if (c.format != ieCIELab) {
            const std::vector<uint16_t> ref = ImageMagick16(P("w.psd"), 0, c.format == Grey16);
            std::vector<uint16_t> ours;
            for (int32_t y = 0; y < picture.Height(); ++y)
                for (int32_t x = 0; x < picture.Width() * (c.format == Grey16 ? 1 : 3); ++x)
                    ours.push_back(LoadLE16(picture.RowPointer(y) + 2 * x));
            EXPECT_EQ(ours, ref);
        }
        auto back = Read("w.psd", true);
        ASSERT_FALSE(back->Aborting()) << LastReaderError();
        ASSERT_EQ(back->IEBitmap()->PixelFormat(), c.format);
        EXPECT_EQ(back->Params().DpiX(), 300);
        EXPECT_EQ(back->Params().DpiY(), 150);
        TIEBitmap& b = *back->IEBitmap();
        const size_t used = size_t((int64_t(picture.Width()) * picture.BitsPerPixel() + 7) / 8);
        for (int32_t y = 0; y < picture.Height(); ++y)
            ASSERT_EQ(std::memcmp(b.RowPointer(y), picture.RowPointer(y), used), 0) << "row " << y;
        // 300 DPI is the fixed value 01 2C 00 00; an indexed picture says
        // index 255 is transparent.
        const uint8_t dpi[] = {'8', 'B', 'I', 'M', 0x03, 0xED, 0, 0, 0, 0, 0, 16, 0x01, 0x2C, 0, 0};
        EXPECT_NE(std::search(bytes.begin(), bytes.end(), std::begin(dpi), std::end(dpi)), bytes.end());
        const uint8_t transparent[] = {'8', 'B', 'I', 'M', 0x04, 0x17, 0, 0, 0, 0, 0, 2, 0, 255};
        EXPECT_EQ(std::search(bytes.begin(), bytes.end(), std::begin(transparent), std::end(transparent)) !=
                      bytes.end(),
                  c.format == ie8p);
    }
}

// A picture with alpha and no layers goes with itself as the one layer under
// a layer count of -1: ImageMagick takes the merged image's alpha only from
// such a file, and reads the layer as the picture; we read the merged image.
TEST_F(PsdTest, AlphaWithoutLayersReadsInImageMagick) {
    auto base = ReadPnmFile(P("base.ppm"));
    ASSERT_TRUE(base);
    for (TIEBitmapPixelFormat format : {ie24RGB, ie8g, ieCMYK, ieRGB48}) {
        SCOPED_TRACE(int(format));
        TIEBitmap picture(base->Width(), base->Height(), format);
        ASSERT_TRUE(picture.ConvertFrom(base.get()));
        for (int32_t y = 0; y < picture.Height(); ++y)
            for (int32_t x = 0; x < picture.Width(); ++x) picture.SetAlphaValue(x, y, uint8_t(x * 9 + y * 5));
        TImageIO io(&picture);
        io.WriteFile(P("a.psd").string());
        ASSERT_FALSE(io.Aborting()) << LastWriterError();
        for (int frame : {0, 1}) {
            auto alpha = ImageMagickFrame(P("a.psd"), frame, "-alpha extract");
            ASSERT_TRUE(alpha);
            ASSERT_EQ(alpha->Width(), picture.Width());
            for (int32_t y = 0; y < picture.Height(); ++y)
                for (int32_t x = 0; x < picture.Width(); ++x)
                    ASSERT_EQ(alpha->GetPixel8(x, y), picture.GetAlphaValue(x, y)) << frame << ": " << x << "," << y;
        }
        if (format == ieRGB48) {
            std::vector<uint16_t> ours;
            for (int32_t y = 0; y < picture.Height(); ++y)
                for (int32_t x = 0; x < picture.Width() * 3; ++x) ours.push_back(LoadLE16(picture.RowPointer(y) + 2 * x));
            EXPECT_EQ(ImageMagick16(P("a.psd"), 1, false), ours);
        } else if (format != ieCMYK) {
            auto layer = ImageMagickFrame(P("a.psd"), 1, "-alpha off");
            ASSERT_TRUE(layer);
            EXPECT_EQ(PixelDiff(picture, *layer), "");
        }
        auto back = Read("a.psd", true);
        ASSERT_FALSE(back->Aborting()) << LastReaderError();
        TIEBitmap& b = *back->IEBitmap();
        ASSERT_EQ(b.PixelFormat(), format);
        ASSERT_TRUE(b.AlphaChannelPresent());
        const size_t used = size_t(int64_t(picture.Width()) * picture.BitsPerPixel() / 8);
        for (int32_t y = 0; y < picture.Height(); ++y) {
            ASSERT_EQ(std::memcmp(b.RowPointer(y), picture.RowPointer(y), used), 0) << "row " << y;
            for (int32_t x = 0; x < picture.Width(); ++x) ASSERT_EQ(b.GetAlphaValue(x, y), picture.GetAlphaValue(x, y));
        }
    }
}

// The hand-built file: 4 x 3 grey; its resources are an empty one (size 0)
// before the resolution; two layers under a count of -2, the first with a
// channel whose recorded length runs past its rows, the second holding
// PackBits header -128; the merged image run-length coded with -128 too.
std::vector<uint8_t> HandBuilt(int16_t layerCount = -2) {
    ByteBuilder f(false);
    f.raw("8BPS").u16(1).zeros(6).u16(1).u32(3).u32(4).u16(8).u16(1);
    f.u32(0);
    const size_t resources = f.size();
    f.u32(0);
    f.raw("8BIM").u16(1000).u16(0).u32(0);
    f.raw("8BIM").u16(1005).u16(0).u32(16).u32(200u << 16).u16(1).u16(1).u32(72u << 16).u16(1).u16(1);
    f.put32(resources, uint32_t(f.size() - resources - 4));

    const size_t section = f.size();
    f.u32(0);
    const size_t info = f.size();
    f.u32(0);
    f.u16(uint16_t(layerCount));
    // Layer 1: the whole picture, one grey channel of 2 + 3 x 4 raw bytes and 5 more.
    f.u32(0).u32(0).u32(3).u32(4).u16(1).u16(0).u32(2 + 12 + 5);
    f.raw("8BIMnorm").u8(200).u8(0).u8(0).u8(0).u32(12).u32(0).u32(0).u8(3).raw("abc");
    // Layer 2: 2 x 1 at (1, 2), hidden, run-length coded.
    f.u32(2).u32(1).u32(3).u32(3).u16(1).u16(0).u32(2 + 2 + 5);
    f.raw("8BIMdiff").u8(255).u8(1).u8(2).u8(0).u32(16).u32(0).u32(0).u8(4).raw("abcd").raw({1, 1, 1});
    f.u16(0).raw({10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120}).raw({9, 9, 9, 9, 9});
    f.u16(1).u16(5).raw({0x80, 0x01, 7, 8, 0x80});
    f.put32(info, uint32_t(f.size() - info - 4));
    f.u32(0);
    f.put32(section, uint32_t(f.size() - section - 4));

    // Rows: -128 then a literal of 4; a run of 4; a literal of 2 then a run of 2.
    f.u16(1).u16(6).u16(2).u16(5);
    f.raw({0x80, 0x03, 1, 2, 3, 4});
    f.raw({0xFD, 5});
    f.raw({0x01, 6, 7, 0xFF, 8});
    return f.b;
}

TEST_F(PsdTest, HandBuiltFileReadsWithEveryMendedRule) {
    WriteFileBytes(P("hand.psd"), HandBuilt());
    auto io = Read("hand.psd", true);
    ASSERT_FALSE(io->Aborting()) << LastReaderError();
    TIEBitmap& b = *io->IEBitmap();
    ASSERT_EQ(b.PixelFormat(), ie8g);
    const uint8_t merged[3][4] = {{1, 2, 3, 4}, {5, 5, 5, 5}, {6, 7, 8, 8}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(b.GetPixel8(x, y), merged[y][x]) << x << "," << y;
    // The empty resource does not end the walk.
    EXPECT_EQ(io->Params().DpiX(), 200);
    EXPECT_EQ(io->Params().DpiY(), 72);

    for (int16_t count : {int16_t(-2), int16_t(2)}) {
        SCOPED_TRACE(count);
        WriteFileBytes(P("hand.psd"), HandBuilt(count));
        TIELayerHost view;
        auto layered = Read("hand.psd", true, &view, true);
        ASSERT_FALSE(layered->Aborting()) << LastReaderError();
        ASSERT_EQ(view.LayersCount(), 2);
        TIELayer& first = *view.Layer(0);
        EXPECT_EQ(first.Name, "abc");
        EXPECT_EQ(first.Opacity, 200);
        EXPECT_EQ(first.BoxFlag, 1);
        EXPECT_EQ(first.Bitmap()->GetPixel8(3, 2), 120);
        TIELayer& second = *view.Layer(1);
        EXPECT_EQ(second.Name, "abcd");
        EXPECT_EQ(second.Visible, 0);
        EXPECT_EQ(second.BoxFlag, 0);
        EXPECT_EQ(second.PosX, 1);
        EXPECT_EQ(second.PosY, 2);
        ASSERT_EQ(second.Bitmap()->Width(), 2);
        EXPECT_EQ(second.Bitmap()->GetPixel8(0, 0), 7);
        EXPECT_EQ(second.Bitmap()->GetPixel8(1, 0), 8);
    }

    // The blend-mode keys are kept beside the layers.
    TIOParamsVals params;
    bool aborting = false;
    TIEProgressRecord progress(aborting);
    TIELayerList layers;
    std::vector<std::string> blends;
    const std::vector<uint8_t> bytes = HandBuilt();
    TIEMemStream stream(bytes.data(), int64_t(bytes.size()));
    DecodePsdStream(stream, nullptr, params, &layers, true, progress, &blends);
    EXPECT_FALSE(aborting);
    EXPECT_EQ(blends, (std::vector<std::string>{"norm", "diff"}));
}

// Offsets into HandBuilt(): the resources, the layer section, the first
// layer record.
constexpr size_t kHandResources = 30, kHandLayerSection = 30 + 4 + 12 + 28;
constexpr size_t kHandRecord1 = kHandLayerSection + 4 + 4 + 2;

// Sizes, counts and lengths from the file are checked before anything is
// allocated or read past: each damaged file ends in the aborting state with
// the reason, and detection still knows the header.
TEST_F(PsdTest, DamagedFilesEndInTheAbortingStateWithTheirReason) {
    const std::vector<uint8_t> good = HandBuilt();
    struct Case {
        const char* what;
        size_t at;
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"mode 5 has no channel rule", 24, {0, 5}, "no pixel format"},
        {"width 0", 18, {0, 0, 0, 0}, "width"},
        {"a giant picture", 14, {0x7F, 0xFF, 0xFF, 0xFF}, "merged image"},
        {"resources past the end", kHandResources, {0x7F, 0, 0, 0}, "image resources"},
        {"row counts past the end", good.size() - 19, {0xFF, 0xFF}, "merged image is cut"},
        {"layer section past the end", kHandLayerSection, {0x7F, 0, 0, 0}, "layer and mask information"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = good;
        std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + long(c.at));
        WriteFileBytes(P("bad.psd"), bad);
        auto io = Read("bad.psd");
        EXPECT_TRUE(io->Aborting());
        EXPECT_NE(LastReaderError().find(c.reason), std::string::npos) << LastReaderError();
        TIEMemStream stream(bad.data(), int64_t(bad.size()));
        EXPECT_EQ(DetectStreamFormat(stream), ieftPSD);
    }
}

// Damage inside the layer information costs the layers it touches, never
// the merged picture: the read succeeds and says what it left out. When no
// layer is left, the merged picture is the view's one layer.
TEST_F(PsdTest, DamagedLayersAreLeftOutWithAWarning) {
    const std::vector<uint8_t> good = HandBuilt();
    struct Case {
        const char* what;
        size_t at;
        std::vector<uint8_t> bytes;
        const char* warning;
        int32_t layersLeft;  // of the file's two
    };
    const Case cases[] = {
        {"a giant layer", kHandRecord1 + 8, {0x40, 0, 0, 0}, "layer 0 is left out", 1},
        {"an unknown coding", good.size() - 53, {0, 7}, "compression 7", 1},
        {"a rectangle upside down", kHandRecord1, {0, 0, 0, 9}, "rectangle", 0},
        {"sixty channels", kHandRecord1 + 16, {0, 60}, "60 channels", 0},
        {"a channel past the section", kHandRecord1 + 20, {0, 1, 0, 0}, "channel data", 0},
        {"a layer count the section cannot hold", kHandLayerSection + 8, {0x7F, 0xFF}, "layer records", 0},
        {"layer information past its section", kHandLayerSection + 4, {0x7F, 0, 0, 0}, "passes the end", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = good;
        std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + long(c.at));
        WriteFileBytes(P("bad.psd"), bad);
        TIELayerHost view;
        auto io = Read("bad.psd", true, &view, true);
        ASSERT_FALSE(io->Aborting()) << LastReaderError();
        EXPECT_NE(Warnings(*io).find(c.warning), std::string::npos) << Warnings(*io);
        EXPECT_EQ(Warnings(*io).rfind("PSD: ", 0), 0u);
        if (c.layersLeft == 0) {
            ASSERT_EQ(view.LayersCount(), 1);
            TIEBitmap& merged = *view.Layer(0)->Bitmap();
            ASSERT_EQ(merged.Width(), 4);
            EXPECT_EQ(merged.GetPixel8(0, 0), 1);
            EXPECT_EQ(merged.GetPixel8(3, 2), 8);
        } else {
            // The second layer (2 x 1 at 1, 2) over a transparent one of the picture's size.
            ASSERT_EQ(view.LayersCount(), 2);
            EXPECT_EQ(view.Layer(1)->Name, "abcd");
            EXPECT_EQ(view.Layer(1)->Bitmap()->GetPixel8(1, 0), 8);
        }
        // Without a view the merged picture is read as from the sound file.
        auto plain = Read("bad.psd", true);
        ASSERT_FALSE(plain->Aborting()) << LastReaderError();
        EXPECT_EQ(plain->IEBitmap()->GetPixel8(3, 2), 8);
    }
}

// A picture of one layer, grey at 16 bits or RGB at 8, whose channels are
// deflated: with prediction (each sample stored as its difference from the
// one before it in the row), or without. The merged image holds the same
// samples raw. No Debian tool writes prediction.
std::vector<uint8_t> Deflated(int32_t depth, bool prediction, int32_t width = 7, int32_t height = 5) {
    const int32_t channels = depth == 16 ? 1 : 3;
    const auto sample = [&](int32_t c, int32_t x, int32_t y) -> uint32_t {
        return depth == 16 ? uint32_t(x * 9001 + y * 40503 + 3) & 0xFFFF : uint32_t(x * 37 + y * 101 + c * 53) & 0xFF;
    };
    const int32_t bytes = depth / 8;
    std::vector<std::vector<uint8_t>> data(static_cast<size_t>(channels));
    for (int32_t c = 0; c < channels; ++c) {
        TMemoryStream packed;
        {
            TZCompressionStream z(packed, zcMax);
            for (int32_t y = 0; y < height; ++y)
                for (int32_t x = 0; x < width; ++x) {
                    uint32_t v = sample(c, x, y);
                    if (prediction && x > 0) v -= sample(c, x - 1, y);
                    const uint8_t be[2] = {uint8_t(v >> 8), uint8_t(v)};
                    z.WriteBuffer(be + 2 - bytes, bytes);
                }
            z.Finish();
        }
        data[size_t(c)] = packed.Bytes();
    }
    ByteBuilder f(false);
    f.raw("8BPS").u16(1).zeros(6).u16(uint16_t(channels)).u32(uint32_t(height)).u32(uint32_t(width));
    f.u16(uint16_t(depth)).u16(depth == 16 ? 1 : 3);
    f.u32(0).u32(0);
    const size_t section = f.size();
    f.u32(0);
    const size_t info = f.size();
    f.u32(0).u16(1);
    f.u32(0).u32(0).u32(uint32_t(height)).u32(uint32_t(width)).u16(uint16_t(channels));
    for (int32_t c = 0; c < channels; ++c) f.u16(uint16_t(c)).u32(uint32_t(2 + data[size_t(c)].size()));
    f.raw("8BIMnorm").u8(255).u8(0).u8(0).u8(0).u32(12).u32(0).u32(0).u8(3).raw("zip");
    for (int32_t c = 0; c < channels; ++c) f.u16(prediction ? 3 : 2).raw(data[size_t(c)]);
    f.put32(info, uint32_t(f.size() - info - 4));
    f.u32(0);
    f.put32(section, uint32_t(f.size() - section - 4));
    f.u16(0);
    for (int32_t c = 0; c < channels; ++c)
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) depth == 16 ? f.u16(uint16_t(sample(c, x, y))) : f.u8(uint8_t(sample(c, x, y)));
    return f.b;
}

// Deflated layer channels, with and without prediction, read into the view
// as ImageMagick reads them, and equal to the merged picture that holds the
// same samples raw.
TEST_F(PsdTest, DeflatedChannelsWithPredictionReadAsImageMagickReadsThem) {
    for (int32_t depth : {8, 16})
        for (bool prediction : {false, true}) {
            SCOPED_TRACE(std::to_string(depth) + (prediction ? " bits with prediction" : " bits"));
            WriteFileBytes(P("zip.psd"), Deflated(depth, prediction));
            TIELayerHost view;
            auto io = Read("zip.psd", true, &view, true);
            ASSERT_FALSE(io->Aborting()) << LastReaderError();
            EXPECT_EQ(Warnings(*io), "");
            ASSERT_EQ(view.LayersCount(), 1);
            TIEBitmap& layer = *view.Layer(0)->Bitmap();
            EXPECT_EQ(view.Layer(0)->Name, "zip");
            auto merged = Read("zip.psd", true);
            ASSERT_FALSE(merged->Aborting());
            if (depth == 16) {
                EXPECT_EQ(Samples16(layer), Samples16(*merged->IEBitmap()));
                EXPECT_EQ(Samples16(layer), ImageMagick16(P("zip.psd"), 1, true));
            } else {
                EXPECT_EQ(PixelDiff(layer, *merged->IEBitmap()), "");
                auto ref = ImageMagickFrame(P("zip.psd"), 1, "-alpha off");
                ASSERT_TRUE(ref);
                EXPECT_EQ(PixelDiff(layer, *ref), "");
            }
        }
}

// Deflate data that are damaged, or end before the rows do, cost their
// layer and no more.
TEST_F(PsdTest, DamagedDeflateDataCostOnlyTheirLayer) {
    const std::vector<uint8_t> good = Deflated(8, true, 40, 30);
    const size_t first = std::string(good.begin(), good.end()).find("zip") + 3 + 2;  // after the compression word
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        const char* warning;
    };
    const Case cases[] = {
        {"a bad header", [&](std::vector<uint8_t>& b) { b[first] = 0x12; }, "damaged"},
        {"a bad block type", [&](std::vector<uint8_t>& b) { b[first + 2] |= 6; }, "damaged"},
        {"the end early",
         [&](std::vector<uint8_t>& b) {
             // A complete deflate stream of one row in the place of the first channel's.
             TMemoryStream packed;
             {
                 TZCompressionStream z(packed);
                 const std::vector<uint8_t> row(40, 9);
                 z.WriteBuffer(row.data(), 40);
                 z.Finish();
             }
             std::copy(packed.Bytes().begin(), packed.Bytes().end(), b.begin() + long(first));
         },
         "end at row 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = good;
        c.damage(bad);
        WriteFileBytes(P("bad.psd"), bad);
        TIELayerHost view;
        auto io = Read("bad.psd", true, &view, true);
        ASSERT_FALSE(io->Aborting()) << LastReaderError();
        EXPECT_NE(Warnings(*io).find(c.warning), std::string::npos) << Warnings(*io);
        EXPECT_NE(Warnings(*io).find("layer 0 is left out: channel 0"), std::string::npos) << Warnings(*io);
        ASSERT_EQ(view.LayersCount(), 1);
        TIEBitmap& picture = *view.Layer(0)->Bitmap();
        ASSERT_EQ(picture.Width(), 40);
        EXPECT_EQ(picture.GetPixelRGB(39, 29).r, uint8_t(39 * 37 + 29 * 101));
    }
}

TEST_F(PsdTest, EveryCutOfALayeredFileEndsCleanly) {
    Tool("convert " + Q("base.ppm") + " \\( " + Q("base.ppm") + " \\) \\( " + Q("layer.ppm") +
         " -repage +10+5 -alpha set -channel A -fx 'i/8' +channel \\) -depth 8 " + Q("cut.psd"));
    ExpectEveryCutEndsCleanly(ReadFileBytes(P("cut.psd")), ieftPSD,
                              {.prepare = [](TImageIO& io) { io.Params().PSD_LoadLayers = true; }});
}

// Layer names of 3 and 4 characters: 12 bytes of extra data, and 16 with
// three bytes of 1; a float picture has no colour mode and leaves no file.
TEST_F(PsdTest, WriterPadsNamesAndRefusesFloatPictures) {
    TIELayerHost view;
    view.Layer(0)->Bitmap()->AllocateImage(4, 2, ie24RGB);
    view.Layer(0)->Name = "abc";
    view.Layer(view.LayersAdd())->Bitmap()->AllocateImage(2, 2, ie24RGB);
    view.Layer(1)->Name = "abcd";
    TImageIO io;
    io.SetAttachedView(&view);
    TMemoryStream s;
    io.WriteStreamOfType(s, ieftPSD);
    ASSERT_FALSE(io.Aborting()) << LastWriterError();
    const std::vector<uint8_t>& b = s.Bytes();
    const std::string text(b.begin(), b.end());
    const size_t first = text.find("8BIMnorm");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(LoadBE32(&b[first + 12]), 12u);
    EXPECT_EQ(text.substr(first + 16 + 8, 4), "\x03" "abc");
    const size_t second = text.find("8BIMnorm", first + 1);
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(LoadBE32(&b[second + 12]), 16u);
    EXPECT_EQ(text.substr(second + 16 + 8, 8), "\x04" "abcd\x01\x01\x01");

    TIEBitmap f(3, 3, ie32f);
    TImageIO floats(&f);
    floats.WriteFile(P("float.psd").string());
    EXPECT_TRUE(floats.Aborting());
    EXPECT_NE(LastWriterError().find("colour mode"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(P("float.psd")));
}

// Resource 1036: the EXIF thumbnail written as JPEG, which exiftool takes
// out and djpeg decodes, and read back as the picture when asked.
TEST_F(PsdTest, ThumbnailIsWrittenAsJpegAndReadBack) {
    auto base = ReadPnmFile(P("base.ppm"));
    TImageIO io(base.get());
    TIEBitmap& thumbnail = io.Params().CreateEXIFBitmap();
    ASSERT_TRUE(thumbnail.Assign(ReadPnmFile(P("layer.ppm")).get()));
    io.WriteFile(P("thumb.psd").string());
    ASSERT_FALSE(io.Aborting()) << LastWriterError();
    Tool("exiftool -b -PhotoshopThumbnail " + Q("thumb.psd") + " > " + Q("thumb.jpg"));
    EXPECT_EQ(Tool("djpeg -pnm " + Q("thumb.jpg") + " | head -c 2"), "P6");
    auto ref = DecodeWithTool(TRefDecoder::Djpeg, P("thumb.jpg"));
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->Width(), 9);

    auto plain = Read("thumb.psd");
    ASSERT_FALSE(plain->Aborting());
    EXPECT_EQ(plain->IEBitmap()->Width(), 37);
    ASSERT_NE(plain->Params().EXIF_Bitmap(), nullptr);
    EXPECT_EQ(PixelDiff(*plain->Params().EXIF_Bitmap(), *ref), "");

    TImageIO shortcut;
    shortcut.Params().SetLoadEXIFThumbnail(true);
    shortcut.ReadFile(P("thumb.psd").string());
    ASSERT_FALSE(shortcut.Aborting());
    EXPECT_EQ(PixelDiff(*shortcut.IEBitmap(), *ref), "");
    EXPECT_EQ(shortcut.Params().Width, 37);
}

// Resource 1039: the profile ImageMagick embeds is read whole, and under
// colour management it converts the picture (and is then applied).
TEST_F(PsdTest, EmbeddedProfileConvertsUnderColourManagement) {
    const char* icc = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
    Tool("convert " + Q("base.ppm") + " -profile " + icc + " -depth 8 " + Q("prof.psd"));
    auto off = Read("prof.psd");
    ASSERT_FALSE(off->Aborting()) << LastReaderError();
    TIEICC* profile = off->Params().InputICCProfile();
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(profile->Raw(), profile->Raw() + profile->RawLength()), ReadFileBytes(icc));
    EXPECT_FALSE(profile->Applied);

    IEGlobals().ColorManagement = true;
    auto on = Read("prof.psd");
    IEGlobals().ColorManagement = false;
    ASSERT_FALSE(on->Aborting());
    EXPECT_TRUE(on->Params().InputICCProfile()->Applied);
    EXPECT_GT(MaxDifference(*on->IEBitmap(), *off->IEBitmap()), 5);

    // What we write again carries the profile only while it describes the pixels.
    off->WriteFile(P("again.psd").string());
    EXPECT_EQ(Tool("exiftool -s3 -ProfileDescription " + Q("again.psd")).empty(), false);

    // A grey JPEG with a grey profile is read as colour and written in RGB:
    // the grey profile would describe other samples than the file's.
    Tool("convert " + Q("base.ppm") + " -colorspace Gray -profile /usr/share/color/icc/Gray.icc " + Q("grey.jpg"));
    auto grey = Read("grey.jpg");
    ASSERT_FALSE(grey->Aborting()) << LastReaderError();
    ASSERT_GT(grey->Params().InputICCProfile()->RawLength(), 0);
    grey->WriteFile(P("grey.psd").string());
    ASSERT_FALSE(grey->Aborting());
    EXPECT_EQ(Tool("exiftool -s3 -ProfileDescription " + Q("grey.psd")), "");
}

}  // namespace
