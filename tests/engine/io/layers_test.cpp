// The layers stream over the plain layer host: round trips in every pixel
// codec, a hand-made version 3 stream, damaged and cut streams, the merge of
// visible layers, and layers files read through the input/output object.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bytebuilder.h"
#include "codeckit.h"
#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/ieexcept.h"
#include "core/iestream.h"
#include "core/iestreams.h"
#include "enginetest.h"
#include "io/iedetect.h"
#include "io/ieimageio.h"
#include "io/ielayers.h"

using namespace ie;
using testsupport::ByteBuilder;

namespace {

class LayersTest : public testsupport::EngineTest {};

// A 1-bit picture of 8 x 8 squares (flat blocks, so that JPEG keeps them).
std::unique_ptr<TIEBitmap> Squares(int32_t w, int32_t h) {
    auto b = std::make_unique<TIEBitmap>(w, h, ie1g);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (((x / 8) + (y / 8)) % 2) b->RowPointer(y)[x / 8] |= uint8_t(0x80 >> (x % 8));
    return b;
}

// A palette picture of two colours, one per 16 x 16 block.
std::unique_ptr<TIEBitmap> TwoColours() {
    auto b = std::make_unique<TIEBitmap>(32, 16, ie8p);
    b->SetPaletteEntry(0, TRGB{40, 160, 220});
    b->SetPaletteEntry(1, TRGB{200, 30, 90});
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 16; x < 32; ++x) b->RowPointer(y)[x] = 1;
    return b;
}

// A smooth colour picture with an alpha channel that is not all opaque.
std::unique_ptr<TIEBitmap> Gradient(int32_t w, int32_t h) {
    auto b = std::make_unique<TIEBitmap>(w, h, ie24RGB);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) b->SetPixelRGB(x, y, TRGB{uint8_t(x * 8), uint8_t(y * 8), 128});
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) b->SetAlphaValue(x, y, uint8_t(255 - x * 4));
    return b;
}

std::unique_ptr<TIEBitmap> As24(TIEBitmap& b) {
    auto c = std::make_unique<TIEBitmap>(b.Width(), b.Height(), ie24RGB);
    EXPECT_TRUE(c->ConvertFrom(&b));
    return c;
}

// A host of three layers: 1-bit, palette and colour with alpha, each with
// its own name, user data and placement.
void FillHost(TIELayerHost& host) {
    host.Layer(0)->Bitmap()->Assign(Squares(24, 16).get());
    host.Layer(0)->Name = "podklad";
    ASSERT_EQ(host.LayersAdd(), 1);
    host.Layer(1)->Bitmap()->Assign(TwoColours().get());
    host.Layer(1)->Name = "barvy";
    host.Layer(1)->UserData = {1, 2, 3, 4, 5};
    host.Layer(1)->PosX = 3;
    host.Layer(1)->PosY = -2;
    host.Layer(1)->Opacity = 100;
    ASSERT_EQ(host.LayersAdd(), 2);
    host.Layer(2)->Bitmap()->Assign(Gradient(16, 16).get());
    host.Layer(2)->Name = "přechod";
    host.Layer(2)->Visible = 0;
    host.Layer(2)->Width = 20;
    host.Layer(2)->Grips = 1;
    host.Layer(2)->DisplayFlagC = 0;
    host.Layer(2)->ResampleFilter = rfBicubic;
    host.Layer(2)->UseResampleFilter = 1;
    host.SetLayersCurrent(1);
}

std::vector<uint8_t> Hex(const std::string& text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

std::vector<uint8_t> Written(TIELayerHost& host, int32_t codec) {
    TMemoryStream s;
    EXPECT_TRUE(WriteLayersStream(host, s, codec));
    return s.Bytes();
}

// Offsets in a version 6 stream whose first layer has an empty name.
constexpr size_t kNameLength0 = 25 + 38;
constexpr size_t kUserLength0 = kNameLength0 + 4;
constexpr size_t kDataPos0 = 25 + 49;
// The same when the first layer is FillHost's "podklad".
constexpr size_t kDataPosNamed0 = kDataPos0 + 7;

}  // namespace

TEST_F(LayersTest, RoundTripsInEveryCodec) {
    TIELayerHost source;
    FillHost(source);
    const struct {
        int32_t codec;
        bool exact;      // formats and alpha channels come back as they were
        // 0: the colours come back exactly. JPEG's shared chroma blurs the
        // edge between the palette layer's two colours (28.7 dB).
        double minPsnr;
    } codecs[] = {{-1, true, 0}, {-2, true, 0}, {3, false, 25}, {5, false, 0}};
    for (const auto& c : codecs) {
        SCOPED_TRACE(c.codec);
        std::vector<uint8_t> bytes = Written(source, c.codec);
        EXPECT_EQ(source.LayersCurrent(), 1);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 13), "IELAYERSTREAM");
        EXPECT_EQ(LoadLE32(&bytes[13]), 6u);
        EXPECT_EQ(int32_t(LoadLE32(&bytes[17])), c.codec);

        TIELayerHost back;
        TMemoryStream s(bytes);
        ASSERT_TRUE(ReadLayersStream(back, s));
        ASSERT_EQ(back.LayersCount(), 3);
        for (int32_t i = 0; i < 3; ++i) {
            TIELayer& a = *source.Layer(i);
            TIELayer& b = *back.Layer(i);
            EXPECT_EQ(b.Name, a.Name);
            EXPECT_EQ(b.UserData, a.UserData);
            EXPECT_EQ(b.PosX, a.PosX);
            EXPECT_EQ(b.PosY, a.PosY);
            EXPECT_EQ(b.Opacity, a.Opacity);
            EXPECT_EQ(b.Visible, a.Visible);
            EXPECT_EQ(b.Width, a.Width);
            EXPECT_EQ(b.Grips, a.Grips);
            EXPECT_EQ(b.DisplayFlagC, a.DisplayFlagC);
            EXPECT_EQ(b.ResampleFilter, a.ResampleFilter);
            EXPECT_EQ(b.UseResampleFilter, a.UseResampleFilter);
            TIEBitmap& pa = *a.Bitmap();
            TIEBitmap& pb = *b.Bitmap();
            auto a24 = As24(pa), b24 = As24(pb);
            if (c.minPsnr > 0)
                EXPECT_GE(testsupport::Psnr(*b24, *a24), c.minPsnr) << i;
            else
                EXPECT_EQ(testsupport::PixelDiff(*b24, *a24), "") << i;
            if (c.exact) {
                EXPECT_EQ(pb.PixelFormat(), pa.PixelFormat());
                EXPECT_EQ(pb.AlphaChannelPresent(), pa.AlphaChannelPresent());
                if (pa.AlphaChannelPresent() && pb.AlphaChannelPresent())
                    EXPECT_EQ(testsupport::PixelDiff(*pb.AlphaChannel(), *pa.AlphaChannel()), "");
            }
        }
        // The last layer read is the current one.
        EXPECT_EQ(back.LayersCurrent(), 2);
    }
}

TEST_F(LayersTest, TiffLayersAreWrittenAsPng) {
    TIELayerHost host;
    FillHost(host);
    const std::vector<uint8_t> bytes = Written(host, 1);
    EXPECT_EQ(LoadLE32(&bytes[17]), 8u);
    const uint8_t png[] = {0x89, 'P', 'N', 'G'};
    const uint64_t at = LoadLE64(&bytes[kDataPosNamed0]);
    ASSERT_LT(at + 4, bytes.size());
    EXPECT_EQ(std::memcmp(&bytes[at], png, 4), 0);
    TIELayerHost back;
    TMemoryStream s(bytes);
    ASSERT_TRUE(ReadLayersStream(back, s));
    auto a = As24(*host.Layer(1)->Bitmap()), b = As24(*back.Layer(1)->Bitmap());
    EXPECT_EQ(testsupport::PixelDiff(*b, *a), "");
}

TEST_F(LayersTest, HandMadeVersion3Stream) {
    // One layer, raw pixels (codec -2); version 3 has neither display flag C
    // nor the grips flag, so the layer keeps its own.
    ByteBuilder s;
    s.raw(Hex("49454C4159455253545245414D"  // IELAYERSTREAM
              "03000000" "FEFFFFFF" "01000000"  // version 3, codec -2, 1 layer
              "00" "01" "80000000"  // hidden, flag A, opacity 128
              "05000000" "FAFFFFFF"  // position (5, -6)
              "01" "00"  // box, flag B
              "02" "00000000" "00000040" "03" "04"  // display block: byte 0, int 0, single 2.0, bytes 16 and 17
              "00"  // flag D
              "00000000" "00000000"  // width, height: the bitmap's
              "05" "01" "03000000" "616263"  // filter 5, own filter, name "abc"
              "02000000" "0A0B" "01"  // two bytes of user data, a user mask
              "55000000" "00000000"));  // pixel data at 85
    ASSERT_EQ(s.size(), 85u);
    TIEBitmap pixels(3, 2, ie8g);
    pixels.FillAll(200);
    TMemoryStream raw;
    ASSERT_TRUE(pixels.WriteRaw(raw));
    s.u32(uint32_t(raw.Size())).raw(raw.Bytes());

    TIELayerHost host;
    host.Layer(0)->DisplayFlagC = 0;
    host.Layer(0)->Grips = 1;
    host.LayersAdd();
    TMemoryStream stream(s.b);
    ASSERT_TRUE(ReadLayersStream(host, stream));
    ASSERT_EQ(host.LayersCount(), 1);
    TIELayer& l = *host.Layer(0);
    EXPECT_EQ(l.Visible, 0);
    EXPECT_EQ(l.Opacity, 128);
    EXPECT_EQ(l.PosX, 5);
    EXPECT_EQ(l.PosY, -6);
    EXPECT_EQ(l.BoxFlag, 1);
    EXPECT_EQ(l.DisplayBlock[0], 2);
    EXPECT_EQ(LoadLEFloat(l.DisplayBlock + 12), 2.0f);
    EXPECT_EQ(l.DisplayBlock[16], 3);
    EXPECT_EQ(l.DisplayBlock[17], 4);
    EXPECT_EQ(l.ResampleFilter, 5);
    EXPECT_EQ(l.UseResampleFilter, 1);
    EXPECT_EQ(l.Name, "abc");
    EXPECT_EQ(l.UserData, (std::vector<uint8_t>{0x0A, 0x0B}));
    EXPECT_EQ(l.IsMask, 1);
    EXPECT_EQ(l.DisplayFlagC, 0);
    EXPECT_EQ(l.Grips, 1);
    EXPECT_EQ(testsupport::PixelDiff(*l.Bitmap(), pixels), "");
}

TEST_F(LayersTest, ThreeLayersReplaceFive) {
    TIELayerHost source;
    FillHost(source);
    TIELayerHost target;
    for (int i = 0; i < 4; ++i) target.LayersAdd();
    target.SetLayersCurrent(4);
    TMemoryStream s(Written(source, -2));
    ASSERT_TRUE(ReadLayersStream(target, s));
    EXPECT_EQ(target.LayersCount(), 3);
    EXPECT_EQ(target.Layer(2)->Name, "přechod");
}

TEST_F(LayersTest, DamagedStreamsAreRefusedBeforeTheViewChanges) {
    TIELayerHost source;
    source.Layer(0)->Bitmap()->Assign(Squares(16, 8).get());
    source.LayersAdd();
    source.Layer(1)->Bitmap()->Assign(Gradient(4, 4).get());
    const std::vector<uint8_t> good = Written(source, -2);

    const struct {
        const char* what;
        size_t at;
        uint32_t value;
    } cases[] = {
        {"a count of 10^9", 21, 1000000000u},
        {"a negative count", 21, 0xFFFFFFFFu},
        {"no layers", 21, 0},
        {"version 0", 13, 0},
        {"version 7", 13, 7},
        {"a name of 2^31 - 1 bytes", kNameLength0, 0x7FFFFFFFu},
        {"a negative name length", kNameLength0, 0x80000000u},
        {"user data of 2^31 - 1 bytes", kUserLength0, 0x7FFFFFFFu},
        {"pixel data past the end", kDataPos0, 0x7FFFFFF0u},
        {"a negative data position", kDataPos0 + 4, 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = good;
        StoreLE32(&bad[c.at], c.value);
        TIELayerHost host;
        host.LayersAdd();
        host.Layer(1)->Name = "zůstane";
        TMemoryStream s(bad);
        EXPECT_FALSE(ReadLayersStream(host, s));
        EXPECT_EQ(host.LayersCount(), 2);
        EXPECT_EQ(host.Layer(1)->Name, "zůstane");
    }

    // Raw sizes are checked where the pixels are read: the layers read so
    // far stay, and the result is false.
    std::vector<uint8_t> bad = good;
    StoreLE32(&bad[LoadLE64(&good[kDataPos0])], 0x80000000u);
    TIELayerHost host;
    TMemoryStream s(bad);
    EXPECT_FALSE(ReadLayersStream(host, s));
    StoreLE32(&bad[LoadLE64(&good[kDataPos0])], 0x7FFFFFFFu);
    TMemoryStream s2(bad);
    EXPECT_FALSE(ReadLayersStream(host, s2));
    // Raw bytes that are no raw serialisation.
    bad = good;
    bad[LoadLE64(&good[kDataPos0]) + 4] ^= 0xFF;
    TMemoryStream s3(bad);
    EXPECT_FALSE(ReadLayersStream(host, s3));
}

TEST_F(LayersTest, EveryCutIsRefused) {
    TIELayerHost source;
    FillHost(source);
    for (int32_t codec : {-1, -2}) {
        SCOPED_TRACE(codec);
        const std::vector<uint8_t> whole = Written(source, codec);
        for (size_t cut = 0; cut < whole.size(); ++cut) {
            TIELayerHost host;
            TMemoryStream s(std::vector<uint8_t>(whole.begin(), whole.begin() + cut));
            ASSERT_FALSE(ReadLayersStream(host, s)) << cut;
        }
    }
}

TEST_F(LayersTest, FailedLayerWritesAreReported) {
    TIELayerHost host;
    FillHost(host);
    TMemoryStream s;
    // No format has the type 99; an empty layer is no JPEG picture.
    EXPECT_FALSE(WriteLayersStream(host, s, 99));
    host.LayersAdd();
    TMemoryStream s2;
    EXPECT_FALSE(WriteLayersStream(host, s2, 3));
    EXPECT_EQ(host.LayersCurrent(), 1);
}

TEST_F(LayersTest, MergeBlendsVisibleLayersByPositionOpacityAndAlpha) {
    TIELayerHost host;
    TIEBitmap& base = *host.Layer(0)->Bitmap();
    base.AllocateImage(4, 3, ie24RGB);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 4; ++x) base.SetPixelRGB(x, y, TRGB{10, 20, 30});
    auto layer = [&](int32_t w, int32_t h, TRGB c, int32_t x, int32_t y) -> TIELayer& {
        TIELayer& l = *host.Layer(host.LayersAdd());
        l.Bitmap()->AllocateImage(w, h, ie24RGB);
        for (int32_t j = 0; j < h; ++j)
            for (int32_t i = 0; i < w; ++i) l.Bitmap()->SetPixelRGB(i, j, c);
        l.PosX = x;
        l.PosY = y;
        return l;
    };
    layer(2, 2, TRGB{200, 100, 0}, 1, 1).Opacity = 128;
    layer(4, 3, TRGB{0, 0, 0}, 0, 0).Visible = 0;
    layer(1, 1, TRGB{0, 0, 255}, 3, 0).Bitmap()->SetAlphaValue(0, 0, 64);
    layer(2, 2, TRGB{1, 2, 3}, -1, -1);  // only its last pixel falls on the picture

    TIEBitmap merged;
    host.LayersMergeTo(merged);
    ASSERT_EQ(merged.Width(), 4);
    ASSERT_EQ(merged.Height(), 3);
    EXPECT_EQ(merged.PixelFormat(), ie24RGB);
    // Weight w in 256ths (255 counted as 256): t + floor(w (v - t) / 256).
    // Opacity 128 gives w = 129: 10 + 95, 20 + 40, 30 - 16.
    const TRGB half{105, 60, 14};
    // Alpha 64 gives w = 64: 10 - 3, 20 - 5, 30 + 56.
    const TRGB quarter{7, 15, 86};
    const TRGB under{10, 20, 30};
    const TRGB expected[3][4] = {
        {{1, 2, 3}, under, under, quarter},
        {under, half, half, under},
        {under, half, half, under},
    };
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 4; ++x) {
            const TRGB p = merged.GetPixelRGB(x, y);
            const TRGB e = expected[y][x];
            EXPECT_TRUE(p.b == e.b && p.g == e.g && p.r == e.r)
                << x << "," << y << ": " << int(p.b) << " " << int(p.g) << " " << int(p.r);
        }
}

TEST_F(LayersTest, TheTestNeedsTheWholeHeaderAndALayer) {
    ByteBuilder b;
    b.raw("IELAYERSTREAM").u32(6).u32(uint32_t(-2)).u32(1);
    const struct {
        size_t size;
        uint32_t count;
        bool layers;
    } cases[] = {{25, 1, true}, {24, 1, false}, {25, 0, false}, {25, 0x80000000u, false}};
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes(b.b.begin(), b.b.begin() + std::min(c.size, b.size()));
        if (bytes.size() >= 25) StoreLE32(&bytes[21], c.count);
        bytes.insert(bytes.begin(), {7, 7});
        TMemoryStream s(bytes);
        s.SetPosition(2);
        EXPECT_EQ(IsLayersStream(s), c.layers) << c.size << " " << c.count;
        EXPECT_EQ(s.Position(), 2);
    }
}

TEST_F(LayersTest, LayersFilesThroughTheInputOutputObject) {
    TIELayerHost source;
    FillHost(source);
    source.Layer(1)->Visible = 0;
    const auto file = P("obraz.lyr");
    {
        TMemoryStream s;
        ASSERT_TRUE(WriteLayersStream(source, s, -1));
        testsupport::WriteFileBytes(file, s.Bytes());
    }

    // Without a view the layers are merged into the picture.
    TImageIO alone;
    int finishes = 0;
    alone.OnFinishWork = [&](TObject*) { ++finishes; };
    alone.ReadFile(file.string());
    EXPECT_FALSE(alone.Aborting());
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(alone.Params().FileType, ieftLayers);
    EXPECT_EQ(alone.Params().Width, 24);
    TIEBitmap expected;
    source.LayersMergeTo(expected);
    EXPECT_EQ(testsupport::PixelDiff(*alone.IEBitmap(), expected), "");
    // Detection finds the file's type whatever its name.
    const auto renamed = P("obraz.dat");
    std::filesystem::copy_file(file, renamed);
    EXPECT_EQ(DetectFileFormat(renamed.string(), false), ieftLayers);
    TImageIO detecting;
    detecting.ReadFileAutoDetect(renamed.string());
    EXPECT_FALSE(detecting.Aborting());
    EXPECT_EQ(detecting.IEBitmap()->Width(), 24);

    // The view's own file read; a file that cannot be opened raises.
    TIELayerHost fromFile;
    EXPECT_TRUE(ReadLayersFile(fromFile, file.string()));
    EXPECT_EQ(fromFile.LayersCount(), 3);
    EXPECT_THROW(ReadLayersFile(fromFile, P("chybí.lyr").string()), EFOpenError);

    // A stream read needs a view.
    TMemoryStream bytes(testsupport::ReadFileBytes(file));
    TImageIO streamOnly;
    streamOnly.ReadStream(bytes);
    EXPECT_TRUE(streamOnly.Aborting());

    // With a view, the layers go into it and the parameters take layer 0's size.
    TIELayerHost view;
    TImageIO io;
    io.SetAttachedView(&view);
    bytes.SetPosition(0);
    io.ReadStream(bytes);
    EXPECT_FALSE(io.Aborting());
    EXPECT_EQ(view.LayersCount(), 3);
    EXPECT_EQ(view.Layer(1)->Name, "barvy");
    EXPECT_EQ(io.Params().Width, 24);
    EXPECT_EQ(io.Params().Height, 16);
    EXPECT_EQ(io.IEBitmap(), view.IEBitmap());
    io.SetAttachedView(nullptr);

    // A damaged file is refused and nothing is merged.
    std::vector<uint8_t> damaged = testsupport::ReadFileBytes(file);
    StoreLE32(&damaged[21], 1000000000u);
    testsupport::WriteFileBytes(file, damaged);
    TImageIO refused;
    refused.ReadFile(file.string());
    EXPECT_TRUE(refused.Aborting());
}

TEST_F(LayersTest, LayerInAFileFormatThatFailsSetsAbortingAndTheReadGoesOn) {
    TIELayerHost source;
    FillHost(source);
    std::vector<uint8_t> bytes = Written(source, 5);
    // The first layer's BMP signature spoilt.
    bytes[LoadLE64(&bytes[kDataPosNamed0])] = 'X';
    TIELayerHost view;
    TImageIO io;
    io.SetAttachedView(&view);
    TMemoryStream s(bytes);
    io.ReadStreamOfType(s, ieftLayers);
    EXPECT_TRUE(io.Aborting());
    EXPECT_EQ(view.LayersCount(), 3);
    EXPECT_EQ(view.Layer(2)->Bitmap()->Width(), 16);
    io.SetAttachedView(nullptr);
}
