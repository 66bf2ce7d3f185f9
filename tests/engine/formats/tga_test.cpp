// The TGA codec: files made by ImageMagick and PIL read and compared pixel for
// pixel (and alpha) with the tools' own decoding; what we write read back by
// them (4-bit files, which neither reads, by our own reader); files built in
// memory for colour maps, packets spanning rows, orientation, alpha, the
// footer and extension area and the mended faults; every cut of valid files
// ending cleanly.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codeckit.h"
#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/iecolorutils.h"
#include "core/ieglobals.h"
#include "core/ieguard.h"
#include "core/iemask.h"
#include "core/ieprogress.h"
#include "core/iestartup.h"
#include "core/iestreams.h"
#include "core/ieutils.h"
#include "enginetest.h"
#include "formats/tga/tgafilter.h"
#include "io/iedetect.h"
#include "io/ieimageio.h"
#include "meta/ieparams.h"
#include "testsupport.h"

using namespace ie;
using namespace testsupport;

namespace {

// Fixture for the tests that need picture files. Tools and our own code meet only through files in
// the test's directory: a test makes or writes a TGA there, has it decoded by our reader and by an
// outside tool, and expects an empty difference text. Tests of single header fields skip the
// tools: they build bytes with TgaBuilder and pass them to Decode.
class TgaTest : public EngineTest {
protected:
    // Runs before each test of the fixture, so a test may overwrite its files freely. The sources
    // differ in colour count because the writer picks its layout from what the picture holds and
    // what is asked.
    void SetUp() override {
        MakeBlendPicture(P("src.ppm"), TBlendPicture::Disc);
        // At most 200 colours fit an 8-bit colour map without loss, which lets the palette tests
        // demand exact equality instead of a tolerance. The 16-colour and two-level pictures below
        // serve the 4-bit and 1-bit requests in the same way.
        Tool("convert " + Q("src.ppm") + " -colors 200 -depth 8 " + Q("q200.ppm"));
        Tool("convert " + Q("src.ppm") + " -colors 16 -depth 8 " + Q("q16.ppm"));
        Tool("convert " + Q("src.ppm") + " -colorspace gray -depth 8 " + Q("grey.pgm"));
        Tool("convert " + Q("src.ppm") + " -monochrome -depth 8 " + Q("q2.ppm"));
        // What our reads start from (the PNM reader is not ours to use here).
        for (const char* name : {"src.ppm", "q200.ppm", "q16.ppm", "q2.ppm", "grey.pgm"})
            Tool("convert " + Q(name) +
                 " bmp3:" + Q(std::string(name).substr(0, std::string(name).size() - 4) + ".bmp"));
    }
};

// Ours against what a tool decoded (a tool that failed has failed the test already).
std::string DiffTo(TIEBitmap& ours, const std::unique_ptr<TIEBitmap>& theirs) {
    // A missing reference gives a non-empty text, so a comparison with "" fails with a readable
    // message and the null pointer is not dereferenced.
    return theirs ? PixelDiff(ours, *theirs) : "no reference picture";
}

// ImageMagick keeps a TGA's rows as stored and names their order apart: they
// are turned upright for the comparison.
std::unique_ptr<TIEBitmap> Magick(const std::filesystem::path& file) {
    // Alpha is switched off so that only colours are compared; MagickAlpha fetches the alpha of
    // the same file as a picture of its own.
    return DecodeWithTool(TRefDecoder::ImageMagick, file, "-auto-orient -alpha off");
}
// The extracted alpha comes back as a grey picture, which can be compared directly with the
// AlphaChannel bitmap of our reader.
std::unique_ptr<TIEBitmap> MagickAlpha(const std::filesystem::path& file) {
    return DecodeWithTool(TRefDecoder::ImageMagick, file, "-auto-orient -alpha extract");
}

// A TGA built byte by byte.
struct TgaBuilder {
    // Its size goes into the one-byte length at offset 0, so at most 255 characters can be
    // described correctly.
    std::string id;
    // The defaults describe a plain true-colour picture without a colour map, 2 x 2 at 24 bits. A
    // test then needs only 2 x 2 x 3 = 12 pixel bytes and changes the fields it is about.
    uint8_t mapType = 0, type = 2;
    // Written to the header as given and not derived from the map vector, so a test can declare
    // 4000 entries and supply none.
    uint16_t mapFirst = 0, mapLength = 0;
    uint8_t mapBits = 0;
    uint16_t width = 2, height = 2;
    // Descriptor 0x20 sets bit 5, rows from the top down. The first pixel listed in a test is then
    // the upper left one.
    uint8_t depth = 24, descriptor = 0x20;
    // Stored bytes, copied unchanged: pixels must already be packed or run-length coded as type
    // and depth say, and tail takes whatever follows them, such as a footer.
    std::vector<uint8_t> map, pixels, tail;

    // Lays out the file in the format's order: 18 header bytes, ID, colour map, pixels, tail.
    // Numbers are little-endian. Bytes 8 to 11, the picture's origin, stay 0. Nothing is checked
    // for consistency, which is what the tests of bad headers rely on.
    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> out(18, 0);
        out[0] = uint8_t(id.size());
        out[1] = mapType, out[2] = type;
        StoreLE16(&out[3], mapFirst);
        StoreLE16(&out[5], mapLength);
        out[7] = mapBits;
        StoreLE16(&out[12], width);
        StoreLE16(&out[14], height);
        out[16] = depth, out[17] = descriptor;
        out.insert(out.end(), id.begin(), id.end());
        out.insert(out.end(), map.begin(), map.end());
        out.insert(out.end(), pixels.begin(), pixels.end());
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    }
};

// A footer naming the extension area at the given offset.
std::vector<uint8_t> Footer(uint32_t extension) {
    // The footer is 26 bytes: the extension offset, a developer directory offset left at 0, then
    // the signature. The copy of 18 bytes takes 17 visible characters and the literal's
    // terminating zero, which belongs to the signature.
    std::vector<uint8_t> f(26, 0);
    StoreLE32(f.data(), extension);
    std::memcpy(&f[8], "TRUEVISION-XFILE.", 18);
    return f;
}

// Everything one direct call of the decoder yields. A test may fill params or bitmap beforehand to
// see what the decoder resets or overwrites, so each case that must start clean needs an object of
// its own.
struct Decoded {
    // Set by the decoder through the progress record, which is built on this variable in Decode.
    bool aborted = false;
    TIEBitmap bitmap;
    TIOParamsVals params;
    // Stays null when the file gives no alpha, so tests check the pointer before they read mask
    // values.
    std::unique_ptr<TIEMask> mask;
};

// Calls the decoder below TImageIO, so the mask and the abort flag can be seen as the decoder
// leaves them. The stream reads from the caller's bytes and lives only for this call.
void Decode(const std::vector<uint8_t>& bytes, Decoded& d, bool paramsOnly = false) {
    TIEMemStream s(bytes.data(), int64_t(bytes.size()));
    TIEProgressRecord progress(d.aborted);
    DecodeTgaStream(s, &d.bitmap, d.params, false, d.mask, paramsOnly, progress);
}

// Goes through a whole row converted to RGB, so the same check works for palette, grey and 24-bit
// bitmaps. TRGB lists blue, green, red, the order in which TGA stores a pixel: stored bytes 4, 5,
// 6 compare equal to TRGB{4, 5, 6}. x must lie within the width.
TRGB Pixel(TIEBitmap& b, int32_t x, int32_t y) {
    std::vector<TRGB> row(size_t(b.Width()));
    ReadRowAsRGB(b, y, row.data());
    return row[size_t(x)];
}

// The encoder counts pixels, not bytes, hence the division: 9 bytes at 3 bytes a pixel are a row
// of 3. The input must hold whole pixels.
std::vector<uint8_t> Rle(const std::vector<uint8_t>& pixels, int32_t pixelBytes) {
    std::vector<uint8_t> out;
    EncodeTgaRleRow(pixels.data(), int32_t(pixels.size()) / pixelBytes, pixelBytes, out);
    return out;
}

}  // namespace

// For each case a tool writes f.tga, a tool decodes it for reference, and our reader must give the
// same pixels and report the sample layout of the file.
TEST_F(TgaTest, FilesMadeByToolsDecodeAsTheToolsDecodeThem) {
    struct Case {
        const char* name;
        std::string make;  // shell command → f.tga
        bool pil;          // decoded for reference by PIL, else ImageMagick
        int bits, samples;
        // True where the alpha values are compared as well. A case can have 4 samples and still
        // say false, as the PIL RGBA one does: its alpha must exist but is not compared.
        bool alpha;
    };
    const std::string out = Q("f.tga");
    // Alpha becomes a ramp by column, i / w: 0 at the left edge and just below full at the right.
    // A constant alpha would not show a mirrored or shifted channel, and one of 0 everywhere would
    // give no channel at all.
    const std::string alpha = " -alpha set -channel A -fx 'i/w' +channel ";
    // The single quote opened here is left open on purpose: each case appends its save call and
    // closes the quote, then gives the source and output paths as argv[1] and argv[2].
    const std::string pil = "/usr/bin/python3 -c 'import sys; from PIL import Image; im = Image.open(sys.argv[1]); ";
    const Case cases[] = {
        {"ImageMagick 24 bits", "convert " + Q("src.ppm") + " " + out, false, 8, 3, false},
        {"ImageMagick 24 bits RLE", "convert " + Q("src.ppm") + " -compress RLE " + out, false, 8, 3, false},
        {"ImageMagick colour map", "convert " + Q("src.ppm") + " -colors 16 -type palette " + out, false, 8, 1, false},
        {"ImageMagick colour map RLE", "convert " + Q("q200.ppm") + " -type palette -compress RLE " + out, false, 8, 1,
         false},
        {"ImageMagick grey", "convert " + Q("grey.pgm") + " " + out, false, 8, 1, false},
        {"ImageMagick grey RLE", "convert " + Q("grey.pgm") + " -compress RLE " + out, false, 8, 1, false},
        {"ImageMagick 32 bits", "convert " + Q("src.ppm") + alpha + out, false, 8, 4, true},
        {"ImageMagick 32 bits RLE", "convert " + Q("src.ppm") + alpha + "-compress RLE " + out, false, 8, 4, true},
        {"PIL RGB", pil + "im.save(sys.argv[2])' " + Q("src.ppm") + " " + out, true, 8, 3, false},
        {"PIL RGB RLE", pil + "im.save(sys.argv[2], compression=\"tga_rle\")' " + Q("src.ppm") + " " + out, true, 8, 3,
         false},
        {"PIL RGBA RLE",
         pil + "im.convert(\"RGBA\").save(sys.argv[2], compression=\"tga_rle\")' " + Q("src.ppm") + " " + out, true, 8,
         4, false},
        {"PIL L RLE", pil + "im.convert(\"L\").save(sys.argv[2], compression=\"tga_rle\")' " + Q("src.ppm") + " " + out,
         true, 8, 1, false},
        {"PIL P RLE",
         pil + "im.convert(\"P\", palette=Image.ADAPTIVE, colors=16).save(sys.argv[2], compression=\"tga_rle\")' " +
             Q("src.ppm") + " " + out,
         true, 8, 1, false},
        {"PIL 1", pil + "im.convert(\"1\").save(sys.argv[2])' " + Q("q2.ppm") + " " + out, true, 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tool(c.make);
        // The reference comes from the file just made, not from src.ppm, so colour reduction done
        // by the tool while writing does not count as a difference.
        const std::unique_ptr<TIEBitmap> expected =
            c.pil ? DecodeWithTool(TRefDecoder::Pil, P("f.tga")) : Magick(P("f.tga"));
        // A new object for each case, so no parameter or alpha channel left by the previous file
        // can satisfy the checks.
        TImageIO io;
        io.ReadFile(P("f.tga").string());
        ASSERT_FALSE(io.Aborting()) << LastReaderError();
        EXPECT_EQ(DiffTo(*io.IEBitmap(), expected), "");
        EXPECT_EQ(io.Params().BitsPerSample, c.bits);
        EXPECT_EQ(io.Params().SamplesPerPixel, c.samples);
        EXPECT_EQ(io.Params().FileType, ieftTGA);
        // Four samples mean an alpha channel even where its values are not compared. This has to
        // be an ASSERT, since the next check dereferences the channel.
        ASSERT_EQ(io.IEBitmap()->AlphaChannelPresent(), c.alpha || c.samples == 4);
        if (c.alpha) EXPECT_EQ(DiffTo(*io.IEBitmap()->AlphaChannel(), MagickAlpha(P("f.tga"))), "");
    }
}

// Each case reads a BMP, asks for a layout, writes, and checks three header bytes. Then outside
// tools and our own reader must give back the picture as it was before writing.
TEST_F(TgaTest, WhatWeWriteTheToolsReadBack) {
    struct Case {
        const char* name;
        const char* source;
        // What is asked of the writer, together with the flags below. What it writes may differ:
        // one sample with alpha present becomes 32 bits.
        int bits, samples;
        bool compressed, grey, alpha;
        // Expected header bytes 2 and 16. Types 1, 2 and 3 are plain colour map, true colour and
        // grey; 9, 10 and 11 are their run-length forms. The 32-bit rows ask for compression in
        // two cases and still expect type 2.
        int type, depth;
        bool magick;  // ImageMagick reads it
    };
    const Case cases[] = {
        {"24 bits", "src.bmp", 8, 3, false, false, false, 2, 24, true},
        {"24 bits RLE", "src.bmp", 8, 3, true, false, false, 10, 24, true},
        {"32 bits with alpha", "src.bmp", 8, 3, true, false, true, 2, 32, true},
        {"8 bits colour map", "q200.bmp", 8, 1, false, false, false, 1, 8, true},
        {"8 bits colour map RLE", "q200.bmp", 8, 1, true, false, false, 9, 8, true},
        {"8 bits grey RLE", "grey.bmp", 8, 1, true, true, false, 11, 8, true},
        // Two levels are written as 8-bit grey, which every reader opens.
        {"1 bit", "q2.bmp", 1, 1, true, false, false, 3, 8, true},
        // One sample asked of a picture with alpha: an 8-bit pixel would drop it.
        {"colour map asked, with alpha", "q200.bmp", 8, 1, true, false, true, 2, 32, true},
        {"1 bit asked, with alpha", "q2.bmp", 1, 1, false, false, true, 2, 32, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TImageIO io;
        io.ReadFile(P(c.source).string());
        ASSERT_FALSE(io.Aborting());
        if (c.alpha) {
            // Alpha changes along both axes, so a flipped or shifted channel shows. The cast
            // wraps: x = 37, y = 0 gives 259, stored as 3.
            TIEBitmap* a = io.IEBitmap()->EnsureAlphaChannel();
            for (int32_t y = 0; y < a->Height(); ++y)
                for (int32_t x = 0; x < a->Width(); ++x) a->RowPointer(y)[x] = uint8_t(x * 7 + y);
        }
        // A copy taken before the write, so that the comparisons below use the source picture even
        // if writing changed the one held by io.
        TIEBitmap written;
        ASSERT_TRUE(written.Assign(io.IEBitmap()));
        io.Params().BitsPerSample = c.bits;
        io.Params().SamplesPerPixel = c.samples;
        io.Params().TGA_Compressed = c.compressed;
        io.Params().TGA_Grey = c.grey;
        io.WriteFile(P("out.tga").string());
        ASSERT_FALSE(io.Aborting());
        const std::vector<uint8_t> f = ReadFileBytes(P("out.tga"));
        EXPECT_EQ(f.at(2), c.type);
        EXPECT_EQ(f.at(16), c.depth);
        // 0x20 says the rows run from the top down. With alpha the low four bits also hold the
        // number of alpha bits, 8, which makes 0x28.
        EXPECT_EQ(f.at(17), c.depth == 32 ? 0x28 : 0x20);
        if (c.magick) EXPECT_EQ(DiffTo(written, Magick(P("out.tga"))), "") << "ImageMagick";
        EXPECT_EQ(DiffTo(written, DecodeWithTool(TRefDecoder::Pil, P("out.tga"))), "") << "PIL";
        if (c.alpha) EXPECT_EQ(DiffTo(*io.IEBitmap()->AlphaChannel(), MagickAlpha(P("out.tga"))), "");

        // Our reader gets a fresh object too, so what it reports comes from the file and not from
        // the parameters set for writing.
        TImageIO back;
        back.ReadFile(P("out.tga").string());
        ASSERT_FALSE(back.Aborting()) << LastReaderError();
        EXPECT_EQ(PixelDiff(*back.IEBitmap(), written), "");
        if (c.alpha) {
            ASSERT_TRUE(back.IEBitmap()->AlphaChannelPresent());
            EXPECT_EQ(PixelDiff(*back.IEBitmap()->AlphaChannel(), *io.IEBitmap()->AlphaChannel()), "");
        }
    }
}

// Sixteen colours are written as 8-bit indices into a map of 16 entries: the
// format's 4-bit layout is one that ImageMagick and PIL do not open.
TEST_F(TgaTest, FourBitPicturesAreWrittenAsEightBitIndices) {
    TImageIO io;
    io.ReadFile(P("q16.bmp").string());
    TIEBitmap written;
    ASSERT_TRUE(written.Assign(io.IEBitmap()));
    io.Params().BitsPerSample = 4;
    io.Params().SamplesPerPixel = 1;
    io.Params().TGA_Compressed = true;
    io.WriteFile(P("four.tga").string());
    ASSERT_FALSE(io.Aborting());
    // The writer clears the flag the caller set, so after a write the parameters tell what was
    // really stored: type 1 below, a plain colour map, not 9.
    EXPECT_FALSE(io.Params().TGA_Compressed);
    EXPECT_EQ(io.Params().ColorMapCount(), 16);
    const std::vector<uint8_t> f = ReadFileBytes(P("four.tga"));
    EXPECT_EQ(f.at(1), 1);
    EXPECT_EQ(f.at(2), 1);
    // Bytes 5 and 6 hold the number of map entries, 16 here although each index takes a whole
    // byte.
    EXPECT_EQ(LoadLE16(&f.at(5)), 16);
    EXPECT_EQ(f.at(16), 8);
    EXPECT_EQ(DiffTo(written, Magick(P("four.tga"))), "") << "ImageMagick";
    EXPECT_EQ(DiffTo(written, DecodeWithTool(TRefDecoder::Pil, P("four.tga"))), "") << "PIL";

    TImageIO back;
    back.ReadFile(P("four.tga").string());
    ASSERT_FALSE(back.Aborting()) << LastReaderError();
    EXPECT_EQ(PixelDiff(*back.IEBitmap(), written), "");
    // The request for 4 bits does not survive the round trip: the reader reports the 8-bit indices
    // it finds in the file.
    EXPECT_EQ(back.Params().BitsPerSample, 8);
    EXPECT_EQ(back.Params().SamplesPerPixel, 1);
}

// A 16-bit grey picture is grey and alpha, 8 bits each (PIL writes one from
// an "LA" picture); 5-bit colour channels and colour-map entries widen by
// repeating their bits (v << 3 | v >> 2), so that full intensity stays full:
// 31 is 255, 16 is 132, within one of ImageMagick's rounding of v x 255 / 31.
TEST_F(TgaTest, SixteenBitGreyAlphaAndFiveBitChannels) {
    // The gradient supplies an alpha independent of the grey picture, so swapping the two bytes of
    // a pixel would fail both comparisons. It is resized because putalpha needs an alpha of the
    // picture's size.
    Tool("/usr/bin/python3 -c 'import sys; from PIL import Image; "
         "im = Image.open(sys.argv[1]).convert(\"L\"); a = Image.linear_gradient(\"L\").resize(im.size); "
         "im.putalpha(a); im.save(sys.argv[2])' " +
         Q("src.ppm") + " " + Q("la.tga"));
    TImageIO io;
    io.ReadFile(P("la.tga").string());
    ASSERT_FALSE(io.Aborting()) << LastReaderError();
    EXPECT_EQ(io.Params().BitsPerSample, 8);
    EXPECT_EQ(io.Params().SamplesPerPixel, 2);
    EXPECT_EQ(DiffTo(*io.IEBitmap(), DecodeWithTool(TRefDecoder::Pil, P("la.tga"))), "");
    ASSERT_TRUE(io.IEBitmap()->AlphaChannelPresent());
    // PIL supplies the alpha reference as well, from the TGA itself, so both halves of each pixel
    // are judged by the same decoder.
    Tool("/usr/bin/python3 -c 'import sys; from PIL import Image; "
         "Image.open(sys.argv[1]).getchannel(\"A\").save(sys.argv[2])' " +
         Q("la.tga") + " " + Q("alpha.pgm"));
    EXPECT_EQ(DiffTo(*io.IEBitmap()->AlphaChannel(), ReadPnmFile(P("alpha.pgm"))), "");

    // 5-5-5 pixels (red 31, green 16, blue 1; then 0 and the attribute bit)
    // and a 16-bit colour map of the same words.
    const std::vector<uint8_t> words = {0x01, 0x7E, 0x00, 0x80};
    // The bytes are little-endian words. 0x7E01 is 0 11111 10000 00001 in bits: red 31, green 16,
    // blue 1. 0x8000 has only the attribute bit, which must not leak into the colour, so the
    // second pixel is black.
    TgaBuilder plain;
    plain.width = 2, plain.height = 1, plain.depth = 16, plain.pixels = words;
    TgaBuilder mapped;
    // The same two words serve as map entries 0 and 1, and the pixels are those indices. Direct
    // and mapped colours must therefore widen to identical values.
    mapped.mapType = 1, mapped.type = 1, mapped.mapLength = 2, mapped.mapBits = 16, mapped.map = words;
    mapped.width = 2, mapped.height = 1, mapped.depth = 8, mapped.pixels = {0, 1};
    // 15 bits a pixel are the same words in the same two bytes.
    TgaBuilder fifteen = plain;
    fifteen.depth = 15;
    for (const TgaBuilder& b : {plain, mapped, fifteen}) {
        SCOPED_TRACE(int(b.depth));
        const std::vector<uint8_t> bytes = b.Bytes();
        WriteFileBytes(P("five.tga"), bytes);
        Decoded d;
        Decode(bytes, d);
        ASSERT_FALSE(d.aborted);
        // In blue, green, red order: 1 widens to 1 << 3 | 1 >> 2 = 8, 16 to 128 | 4 = 132 and 31
        // to 248 | 7 = 255.
        EXPECT_EQ(Pixel(d.bitmap, 0, 0), (TRGB{WidenSampleTo8(1, 5), 132, 255}));
        EXPECT_EQ(Pixel(d.bitmap, 1, 0), IEBlack);
        const std::unique_ptr<TIEBitmap> magick = Magick(P("five.tga"));
        ASSERT_TRUE(magick);
        EXPECT_LE(MaxDifference(d.bitmap, *magick), 1);
    }
}

// Tests the encoder alone, without the fixture, since it needs no tool and no file. Only the
// packet structure is compared; the pixel values are checked in the last assertion.
TEST(TgaRle, RowEncoding) {
    auto seq = [](int n) {
        std::vector<uint8_t> v;
        for (int i = 0; i < n; ++i) v.push_back(uint8_t(i));
        return v;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> pixels;
        // The sign carries the packet kind, so one list shows both order and sizes. A packet holds
        // at most 128 pixels.
        std::vector<int> packets;  // raw: count; run: -count
    };
    const Case cases[] = {
        {"128 different: one raw packet", seq(128), {128}},
        {"129 different: 127 and 2", seq(129), {127, 2}},
        {"1, 2, 2, 2, 3", {1, 2, 2, 2, 3}, {1, -3, 1}},
        {"200 equal: runs of 128 and 72", std::vector<uint8_t>(200, 7), {-128, -72}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> out = Rle(c.pixels, 1);
        std::vector<int> packets;
        for (size_t i = 0; i < out.size();) {
            // The low seven bits hold the count less one and the top bit marks a run. Header 0x82
            // is a run of 3 and is recorded as -3.
            const int n = (out[i] & 0x7F) + 1;
            const bool run = out[i] & 0x80;
            packets.push_back(run ? -n : n);
            // Steps over the header and its data, one pixel for a run and n for a raw packet. This
            // holds only for one-byte pixels, as used in these cases.
            i += 1 + (run ? 1 : n);
        }
        EXPECT_EQ(packets, c.packets);
    }
    // Whole pixels are compared.
    EXPECT_EQ(Rle({1, 2, 3, 1, 2, 3, 1, 2, 4}, 3), (std::vector<uint8_t>{0x81, 1, 2, 3, 0, 1, 2, 4}));
}

TEST_F(TgaTest, ColourMaps) {
    {
        SCOPED_TRACE("a map starting at entry 16 with 8 entries");
        TgaBuilder b;
        // The map covers indices 16 to 23. The pixels below test its first and last entry and one
        // index on either side of it.
        b.mapType = 1, b.type = 1, b.mapFirst = 16, b.mapLength = 8, b.mapBits = 24, b.depth = 8;
        for (int i = 0; i < 8; ++i) b.map.insert(b.map.end(), {uint8_t(i), uint8_t(10 + i), uint8_t(200 + i)});
        b.pixels = {16, 23, 0, 255};
        Decoded d;
        Decode(b.Bytes(), d);
        ASSERT_FALSE(d.aborted) << LastReaderError();
        EXPECT_EQ(Pixel(d.bitmap, 0, 0), (TRGB{0, 10, 200}));
        EXPECT_EQ(Pixel(d.bitmap, 1, 0), (TRGB{7, 17, 207}));
        // Outside the map the 3-3-2 colours stay.
        EXPECT_EQ(Pixel(d.bitmap, 0, 1), (TRGB{60, 28, 28}));
        // The default colour of an index takes its bits as 3 red, 3 green, 2 blue, each field
        // filled up with ones and the low two bits cleared. Index 255 gives 252 in all three;
        // index 0 gives blue 60 and green and red 28.
        EXPECT_EQ(Pixel(d.bitmap, 1, 1), (TRGB{252, 252, 252}));
        ASSERT_EQ(d.params.ColorMapCount(), 8);
        // The reported map has the length given in the file but counts from palette index 0, not
        // from 16. Entry 1 is therefore the default colour of index 1: blue field 1 gives 124, the
        // empty green and red fields 28.
        EXPECT_EQ(d.params.ColorMap[1], (TRGB{124, 28, 28}));
        EXPECT_FALSE(d.params.TGA_Grey);
    }
    {
        SCOPED_TRACE("a map reaching past entry 255 keeps the pixels after it in place");
        TgaBuilder b;
        // Entries 250 to 259 are declared, but a palette ends at 255. The last four entries, 12
        // bytes, have no place in it yet must be passed over in the stream; otherwise the pixels
        // would be read as 6, 0, 0, 7.
        b.mapType = 1, b.type = 1, b.mapFirst = 250, b.mapLength = 10, b.mapBits = 24, b.depth = 8;
        for (int i = 0; i < 10; ++i) b.map.insert(b.map.end(), {uint8_t(i), 0, 0});
        b.pixels = {250, 255, 4, 5};
        Decoded d;
        Decode(b.Bytes(), d);
        ASSERT_FALSE(d.aborted) << LastReaderError();
        EXPECT_EQ(Pixel(d.bitmap, 0, 0), (TRGB{0, 0, 0}));
        EXPECT_EQ(Pixel(d.bitmap, 1, 0), (TRGB{5, 0, 0}));
        // Index 4 lies outside the map and keeps its default colour. Its bits 000 001 00 give
        // green field 1, so green is 60, with blue 60 and red 28 from the empty fields.
        EXPECT_EQ(Pixel(d.bitmap, 0, 1), (TRGB{60, 60, 28}));
        EXPECT_EQ(Pixel(d.bitmap, 1, 1), (TRGB{124, 60, 28}));
    }
    {
        SCOPED_TRACE("15-bit entries, and an alpha byte in 32-bit entries");
        TgaBuilder b;
        b.mapType = 1, b.type = 1, b.mapLength = 2, b.mapBits = 16, b.depth = 8;
        b.map = {0x1F, 0x00, 0x00, 0x7C};  // blue 31, red 31
        b.pixels = {0, 1, 1, 0};
        Decoded d;
        Decode(b.Bytes(), d);
        EXPECT_EQ(Pixel(d.bitmap, 0, 0), (TRGB{255, 0, 0}));
        EXPECT_EQ(Pixel(d.bitmap, 1, 0), (TRGB{0, 0, 255}));
        // The attribute bit is clear in both 16-bit entries, and no mask is made from them.
        EXPECT_FALSE(d.mask);

        // The same pixels now index entries of four bytes: blue, green, red, alpha. Alpha reaches
        // the mask through the index, so pixel 1 with index 1 gets 200 while index 0 gives 0.
        b.mapBits = 32;
        b.map = {1, 2, 3, 0, 4, 5, 6, 200};
        Decoded a;
        Decode(b.Bytes(), a);
        ASSERT_TRUE(a.mask);
        EXPECT_EQ(a.mask->GetMaskValue(0, 0), 0);
        EXPECT_EQ(a.mask->GetMaskValue(1, 0), 200);
        EXPECT_EQ(Pixel(a.bitmap, 1, 0), (TRGB{4, 5, 6}));
    }
}

TEST_F(TgaTest, PacketsSpanRowsAndRowsFollowTheDescriptor) {
    // 4 x 2 grey RLE: a raw packet of 2, a run of 4 starting 2 pixels before
    // the end of the first row, and a raw packet of 2.
    TgaBuilder b;
    // The height stays at the default 2, so the packets must add up to 8 pixels: 2 + 4 + 2. A
    // decoder that restarted packets at each row would misread the run.
    b.type = 11, b.depth = 8, b.width = 4, b.descriptor = 0x20;
    b.pixels = {0x01, 10, 20, 0x83, 30, 0x01, 40, 50};
    Decoded d;
    Decode(b.Bytes(), d);
    ASSERT_FALSE(d.aborted) << LastReaderError();
    const uint8_t expected[2][4] = {{10, 20, 30, 30}, {30, 30, 40, 50}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(Pixel(d.bitmap, x, y).g, expected[y][x]) << x << "," << y;
    // Both flags follow from image type 11 alone.
    EXPECT_TRUE(d.params.TGA_Grey);
    EXPECT_TRUE(d.params.TGA_Compressed);

    // A raw packet spanning rows; bottom-up (bit 5 clear) and right to left (bit 4).
    TgaBuilder m;
    // Header 0x04 is a raw packet of 5 pixels, which crosses the row end after the third; 0x00 is
    // a raw packet of 1. Together they fill 3 x 2.
    m.type = 10, m.depth = 24, m.width = 3, m.descriptor = 0x10;
    m.pixels = {0x04, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 0x00, 6, 6, 6};
    Decoded md;
    Decode(m.Bytes(), md);
    ASSERT_FALSE(md.aborted) << LastReaderError();
    // The first stored row, 1 2 3, belongs at the bottom and runs from right to left, so it
    // appears there as 3, 2, 1. The second row, 4 5 6, lands on top as 6, 5, 4.
    const uint8_t mirrored[2][3] = {{6, 5, 4}, {3, 2, 1}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(Pixel(md.bitmap, x, y).r, mirrored[y][x]) << x << "," << y;
}

TEST_F(TgaTest, AlphaOfZeroEverywhereGivesNoAlphaChannel) {
    TgaBuilder b;
    b.depth = 32;
    // Four pixels of blue, green, red, alpha, with each fourth byte 0. The colours must still be
    // read although the alpha is dropped.
    b.pixels = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 1, 1, 1, 0};
    TImageIO io;
    const std::vector<uint8_t> bytes = b.Bytes();
    io.ReadBuffer(bytes.data(), int64_t(bytes.size()), ieftTGA);
    ASSERT_FALSE(io.Aborting()) << LastReaderError();
    EXPECT_FALSE(io.IEBitmap()->AlphaChannelPresent());
    EXPECT_EQ(Pixel(*io.IEBitmap(), 1, 0), (TRGB{4, 5, 6}));

    // Byte 7 is the alpha of the second pixel. One value above 0 is enough to keep the channel,
    // and the zeros of the other pixels then stay as real transparency.
    b.pixels[7] = 90;
    const std::vector<uint8_t> some = b.Bytes();
    io.ReadBuffer(some.data(), int64_t(some.size()), ieftTGA);
    ASSERT_TRUE(io.IEBitmap()->AlphaChannelPresent());
    EXPECT_EQ(io.IEBitmap()->AlphaChannel()->RowPointer(0)[1], 90);
    EXPECT_EQ(io.IEBitmap()->AlphaChannel()->RowPointer(0)[0], 0);
}

TEST_F(TgaTest, HeaderRulesAndMendedFaults) {
    struct Bad {
        const char* name;
        std::function<void(TgaBuilder&)> change;
        const char* message;
    };
    // A valid 2 x 2 file with its 12 pixel bytes. Each case changes only the fields it names, so
    // the refusal can have no other cause.
    TgaBuilder base;
    base.pixels = std::vector<uint8_t>(12, 9);
    const Bad bad[] = {
        {"12-bit pixels", [](TgaBuilder& b) { b.depth = 12; }, "pixel depth 12"},
        {"15-bit grey", [](TgaBuilder& b) { b.type = 3, b.depth = 15; }, "pixel depth 15"},
        {"image type 4", [](TgaBuilder& b) { b.type = 4; }, "image type 4"},
        {"no width", [](TgaBuilder& b) { b.width = 0; }, "empty"},
        {"plain pixels past the end", [](TgaBuilder& b) { b.height = 300; }, "needs at least"},
        {"a colour map past the end", [](TgaBuilder& b) { b.mapType = 1, b.mapLength = 4000, b.mapBits = 24; },
         "colour map"},
        {"run-length 1-bit pixels", [](TgaBuilder& b) { b.type = 11, b.depth = 1; }, "not supported"},
    };
    for (const Bad& c : bad) {
        SCOPED_TRACE(c.name);
        TgaBuilder b = base;
        c.change(b);
        Decoded d;
        // The error text is global state; without clearing it, a message from the previous case
        // could match.
        ClearReaderError();
        Decode(b.Bytes(), d);
        EXPECT_TRUE(d.aborted);
        EXPECT_NE(LastReaderError().find(c.message), std::string::npos) << LastReaderError();
        // The bitmap is still empty, so the refusal came before any picture was allocated for the
        // bad header.
        EXPECT_EQ(d.bitmap.Width(), 0);
    }
    // The probe: 12 bits and a third colour-map type fail it.
    for (const auto& [change, result] :
         std::vector<std::pair<std::function<void(TgaBuilder&)>, bool>>{{[](TgaBuilder&) {}, true},
                                                                        {[](TgaBuilder& b) { b.depth = 12; }, false},
                                                                        {[](TgaBuilder& b) { b.mapType = 2; }, false},
                                                                        {[](TgaBuilder& b) { b.height = 0; }, false}}) {
        TgaBuilder b = base;
        change(b);
        const std::vector<uint8_t> bytes = b.Bytes();
        TIEMemStream s(bytes.data(), int64_t(bytes.size()));
        // These bytes have no footer with a signature, so the answer rests on whether the header
        // fields are plausible. The probe also puts the stream back at the start, which detection
        // needs for its own reading.
        EXPECT_EQ(ProbeTgaStream(s), result);
        EXPECT_EQ(s.Position(), 0);
        EXPECT_EQ(DetectStreamFormat(s) == ieftTGA, result);
    }

    {
        SCOPED_TRACE("extension offsets that lie outside the file or at 0 are not followed");
        // The file has 18 + 12 + 26 = 56 bytes. Offset 20 lies inside it, but an area of 495 bytes
        // from there does not fit. The offset near the 32-bit limit would wrap if a size were
        // added to it in 32 bits.
        for (uint32_t offset : {0u, 5000u, 0xFFFFFFF0u, 20u}) {
            TgaBuilder b = base;
            b.tail = Footer(offset);
            Decoded d;
            // Stale values from an earlier file: the reader must put back the defaults, an empty
            // author and gamma 2.2, even though no extension area is read.
            d.params.TGA_Author = "old";
            d.params.TGA_Gamma = 1.5;
            Decode(b.Bytes(), d);
            EXPECT_FALSE(d.aborted) << offset;
            EXPECT_EQ(d.params.TGA_Author, "") << offset;
            EXPECT_EQ(d.params.TGA_Gamma, 2.2) << offset;
        }
    }
    {
        SCOPED_TRACE("the data ends inside the pixels: the rest is 0 and the read aborts");
        TgaBuilder b = base;
        b.type = 10;
        b.width = 2, b.height = 3;
        b.pixels = {0x82, 50, 60, 70};  // three of the six pixels
        Decoded d;
        ASSERT_TRUE(d.bitmap.AllocateImage(2, 3, ie24RGB));
        // Filled with 0xEE so that a pixel found to be 0 was really cleared by the reader and did
        // not just happen to be 0 in memory.
        for (int y = 0; y < 3; ++y) std::memset(d.bitmap.RowPointer(y), 0xEE, 6);
        Decode(b.Bytes(), d);
        // Aborted, yet what was decoded is kept: the run of three covers the first row and the
        // first pixel of the second, and the rest is 0.
        EXPECT_TRUE(d.aborted);
        EXPECT_EQ(Pixel(d.bitmap, 0, 0), (TRGB{50, 60, 70}));
        EXPECT_EQ(Pixel(d.bitmap, 0, 1), (TRGB{50, 60, 70}));
        EXPECT_EQ(Pixel(d.bitmap, 1, 1), (TRGB{0, 0, 0}));
        EXPECT_EQ(Pixel(d.bitmap, 1, 2), (TRGB{0, 0, 0}));
    }
    {
        SCOPED_TRACE("4-bit pixels");
        TgaBuilder b;
        // Three pixels of 4 bits take two bytes, the high half first: 0x1F holds indices 1 and 15,
        // 0x20 holds index 2 and a filler. Entry i is {i, 2i, 3i}, so index 15 gives 15, 30, 45.
        b.mapType = 1, b.type = 1, b.mapLength = 16, b.mapBits = 24, b.depth = 4, b.width = 3, b.height = 1;
        for (int i = 0; i < 16; ++i) b.map.insert(b.map.end(), {uint8_t(i), uint8_t(i * 2), uint8_t(i * 3)});
        b.pixels = {0x1F, 0x20};
        Decoded d;
        Decode(b.Bytes(), d);
        ASSERT_FALSE(d.aborted) << LastReaderError();
        EXPECT_EQ(Pixel(d.bitmap, 0, 0), (TRGB{1, 2, 3}));
        EXPECT_EQ(Pixel(d.bitmap, 1, 0), (TRGB{15, 30, 45}));
        EXPECT_EQ(Pixel(d.bitmap, 2, 0), (TRGB{2, 4, 6}));
    }
}

TEST_F(TgaTest, FooterExtensionAndImageId) {
    TImageIO io;
    ASSERT_TRUE(io.IEBitmap()->AllocateImage(3, 2, ie24RGB));
    io.IEBitmap()->FillAll(0x336699);
    TIOParamsVals& p = io.Params();
    // Plain pixels have a size known beforehand, which the computed position of the extension area
    // below depends on.
    p.TGA_Compressed = false;
    p.TGA_ImageID = "";
    // Longer than the field, which takes 40 characters and a terminating zero, so the cut can be
    // checked.
    p.TGA_Author = std::string(45, 'a');
    p.TGA_ImageName = "obrazek";
    p.TGA_Background = TRGB{3, 2, 1};
    p.TGA_Gamma = 2.2;
    p.TGA_AspectRatio = 1.0;
    p.TGA_XPos = 7;
    p.TGA_DateTime = 45000.5;  // 2023-03-15, 12:00:00
    TMemoryStream s;
    io.WriteStreamOfType(s, ieftTGA);
    ASSERT_FALSE(io.Aborting());
    const std::vector<uint8_t>& f = s.Bytes();
    // An empty ID is one zero byte; the extension area follows the pixels.
    EXPECT_EQ(f[0], 1);
    EXPECT_EQ(f[18], 0);
    // 18 header bytes, 1 byte of ID and 18 pixel bytes put the area at offset 37. With its 495
    // bytes and the footer's 26 the file has 558.
    const size_t extension = 19 + 3 * 2 * 3;
    ASSERT_EQ(f.size(), extension + 495 + 26);
    EXPECT_EQ(LoadLE32(&f[f.size() - 26]), extension);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[f.size() - 18]), 18),
              std::string("TRUEVISION-XFILE.\0", 18));
    const uint8_t* e = &f[extension];
    EXPECT_EQ(LoadLE16(e), 495);  // the size the format gives the area
    // Read as a C string, so this also shows that the zero after the fortieth character is there.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e + 2)), std::string(40, 'a'));
    // Fractions are stored as two 16-bit numbers: gamma 2.2 as 22000 / 10000, and the aspect ratio
    // 1.0 as 10000 / 10000 at 474.
    EXPECT_EQ(LoadLE16(e + 478), 22000);
    EXPECT_EQ(LoadLE16(e + 480), 10000);
    EXPECT_EQ(LoadLE16(e + 474), 10000);
    EXPECT_EQ(LoadLE16(e + 476), 10000);
    // The date is stored as separate words from offset 367: month, day, year, then hour. The half
    // day in 45000.5 is hour 12.
    EXPECT_EQ(LoadLE16(e + 367), 3);
    EXPECT_EQ(LoadLE16(e + 369), 15);
    EXPECT_EQ(LoadLE16(e + 371), 2023);
    EXPECT_EQ(LoadLE16(e + 373), 12);
    // The background is stored red first, the opposite of the pixels: red 1 at 471 and blue 3 at
    // 473.
    EXPECT_EQ(e[471], 1);
    EXPECT_EQ(e[473], 3);
    WriteFileBytes(P("x.tga"), f);
    EXPECT_EQ(RunTool("identify -format '%w %h' " + Q("x.tga")).output, "3 2");

    TImageIO back;
    // A leftover that the author read from the file must replace.
    back.Params().TGA_Author = "old";
    back.ReadBuffer(f.data(), int64_t(f.size()), ieftTGA);
    ASSERT_FALSE(back.Aborting());
    EXPECT_EQ(back.Params().TGA_Author, std::string(40, 'a'));
    EXPECT_EQ(back.Params().TGA_ImageName, "obrazek");
    EXPECT_EQ(back.Params().TGA_Background, (TRGB{3, 2, 1}));
    EXPECT_DOUBLE_EQ(back.Params().TGA_Gamma, 2.2);
    EXPECT_DOUBLE_EQ(back.Params().TGA_DateTime, 45000.5);
    EXPECT_EQ(back.Params().TGA_XPos, 7);

    // An ID longer than the length byte can count is cut to 254 characters.
    io.Params().TGA_ImageID = std::string(300, 'i');
    TMemoryStream l;
    io.WriteStreamOfType(l, ieftTGA);
    // 254 characters and the terminating zero make 255, the largest value of the length byte. The
    // zero is then the last ID byte, at 18 + 254.
    EXPECT_EQ(l.Bytes()[0], 255);
    EXPECT_EQ(l.Bytes()[18 + 254], 0);
    back.ReadBuffer(l.Bytes().data(), int64_t(l.Size()), ieftTGA);
    ASSERT_FALSE(back.Aborting());
    EXPECT_EQ(back.Params().TGA_ImageID, std::string(254, 'i'));
    EXPECT_EQ(Pixel(*back.IEBitmap(), 2, 1), (TRGB{0x33, 0x66, 0x99}));

    // One bit asked with compression: written plain, and the flag says so.
    io.Params().BitsPerSample = 1;
    io.Params().SamplesPerPixel = 1;
    io.Params().TGA_Compressed = true;
    TMemoryStream one;
    io.WriteStreamOfType(one, ieftTGA);
    // Type 3 is plain grey, the layout used for two levels; with run-length coding it would be 11.
    EXPECT_EQ(one.Bytes()[2], 3);
    EXPECT_FALSE(io.Params().TGA_Compressed);
}

// Covers three ways through the reader: a colour map with runs, 32-bit runs with alpha, and plain
// 24-bit pixels whose size can be checked beforehand.
TEST_F(TgaTest, EveryCutOfAValidFileEndsCleanly) {
    Tool("convert " + Q("q200.ppm") + " -type palette -compress RLE " + Q("8.tga"));
    Tool("convert " + Q("src.ppm") + " -alpha set -channel A -fx 'i/w' +channel -compress RLE " + Q("32.tga"));
    Tool("convert " + Q("src.ppm") + " " + Q("24.tga"));
    for (const char* name : {"8.tga", "32.tga", "24.tga"}) {
        const std::vector<uint8_t> whole = ReadFileBytes(P(name));
        // Steps of one byte up to 16, then of about a sixteenth of the length: 160 is followed by
        // 171. The header is thus cut almost everywhere while long files stay quick. n stays below
        // the full size, so each read gets an incomplete file.
        for (size_t n = 0; n < whole.size(); n += 1 + n / 16) {
            SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(n));
            TImageIO io;
            io.ReadBuffer(whole.data(), int64_t(n), ieftTGA);
            // A cut must end as an abort: an exception escaping from ReadBuffer would fail the
            // test, and so would a short file reported as complete.
            EXPECT_TRUE(io.Aborting());
        }
    }
}
