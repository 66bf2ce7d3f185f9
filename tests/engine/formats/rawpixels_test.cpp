// Headerless pixels and the metafile signatures: raw dumps written by
// ImageMagick (interleaved and planar, 8 and 16 bits) read into targets the
// caller prepared and compared with ImageMagick's own decoding; the layout
// group (header, row alignment, channel order); decimal and hexadecimal text;
// the mended faults (text for 1-bit rows, oversized numbers, short data and
// short probes); WMF and EMF recognised by content detection.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codeckit.h"
#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/ieexcept.h"
#include "core/iestreams.h"
#include "enginetest.h"
#include "formats/metafile/metafileprobe.h"
#include "io/iedetect.h"
#include "io/ieimageio.h"
#include "meta/ieparams.h"

using namespace ie;
using namespace testsupport;

namespace {

class RawPixelsTest : public EngineTest {
protected:
    // The data read by type into a target of the size and format.
    std::unique_ptr<TIEBitmap> Read(const std::vector<uint8_t>& data, int32_t w, int32_t h, TIEBitmapPixelFormat f,
                                    const std::function<void(TIOParamsVals&)>& layout = {}) {
        auto target = std::make_unique<TIEBitmap>(w, h, f);
        TImageIO io(target.get());
        if (layout) layout(io.Params());
        io.ReadBuffer(data.data(), int64_t(data.size()), ieftRawPixels);
        EXPECT_FALSE(io.Aborting());
        EXPECT_EQ(target->Width(), w);
        EXPECT_EQ(target->PixelFormat(), f);
        return target;
    }
    std::unique_ptr<TIEBitmap> ReadText(const std::string& text, int32_t w, int32_t h, TIEBitmapPixelFormat f,
                                        uint8_t form) {
        return Read(std::vector<uint8_t>(text.begin(), text.end()), w, h, f,
                    [form](TIOParamsVals& p) { p.BMPRAW_DataFormat = form; });
    }
};

// ImageMagick's raw dumps of one picture, each read into the target the
// layout needs and compared with ImageMagick's decoding of the picture. The
// 16-bit dumps catch 48-bit pixels turned into B, G, R, which the engine
// keeps red first.
TEST_F(RawPixelsTest, ImageMagickDumpsReadAsThePicture) {
    Tool("convert -size 13x7 xc: -sparse-color bilinear '0,0 red 12,0 yellow 0,6 blue 12,6 white' -depth 8 " +
         Q("src.ppm"));
    auto reference = DecodeWithTool(TRefDecoder::ImageMagick, P("src.ppm"));
    auto grey = DecodeWithTool(TRefDecoder::ImageMagick, P("src.ppm"), "-colorspace gray");
    struct Case {
        const char* name;
        const char* options;  // ImageMagick's output
        TIEBitmapPixelFormat format;
        uint8_t planar;
        bool isGrey;
        bool channelOrder = false;
    };
    const Case cases[] = {
        {"rgb interleaved", "-depth 8 rgb:", ie24RGB, 0, false},
        {"rgb planar", "-depth 8 -interlace plane rgb:", ie24RGB, 1, false},
        {"grey", "-colorspace gray -depth 8 gray:", ie8g, 0, true},
        {"rgb 16-bit", "-depth 16 -endian LSB rgb:", ieRGB48, 0, false},
        {"rgb 16-bit planar", "-depth 16 -endian LSB -interlace plane rgb:", ieRGB48, 1, false},
        {"grey 16-bit", "-colorspace gray -depth 16 -endian LSB gray:", Grey16, 0, true},
        // The flag on: the data's channels in the other order.
        {"bgr with the flag", "-depth 8 bgr:", ie24RGB, 0, false, true},
        {"bgr 16-bit with the flag", "-depth 16 -endian LSB bgr:", ieRGB48, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tool("convert " + Q("src.ppm") + " " + c.options + Q("dump"));
        auto ours = Read(ReadFileBytes(P("dump")), 13, 7, c.format,
                         [&](TIOParamsVals& p) {
                             p.BMPRAW_Planar = c.planar;
                             p.BMPRAW_ChannelOrder = c.channelOrder;
                         });
        TIEBitmap eight(13, 7, c.isGrey ? ie8g : ie24RGB);
        ASSERT_TRUE(eight.ConvertFrom(ours.get()));
        EXPECT_LE(MaxDifference(eight, c.isGrey ? *grey : *reference), 1);
    }
}

// Header skipped, rows padded to 32 bits, R, G, B turned into B, G, R unless
// the channel order is kept; planes of CMYK padded alike.
TEST_F(RawPixelsTest, HeaderAlignmentAndChannelOrder) {
    const std::vector<uint8_t> data = {0xEE, 0xEE, 0xEE, 0xEE,                              // header
                                       1, 2, 3, 4, 5, 6, 7, 8, 9, 0xAA, 0xAA, 0xAA,       // row 0, padded
                                       11, 12, 13, 14, 15, 16, 17, 18, 19, 0xAA, 0xAA, 0xAA};
    const auto layout = [](bool order) {
        return [order](TIOParamsVals& p) {
            p.BMPRAW_HeaderSize = 4;
            p.BMPRAW_RowAlign = 32;
            p.BMPRAW_ChannelOrder = order;
        };
    };
    auto swapped = Read(data, 3, 2, ie24RGB, layout(false));
    EXPECT_EQ(std::vector<uint8_t>(swapped->RowPointer(0), swapped->RowPointer(0) + 9),
              (std::vector<uint8_t>{3, 2, 1, 6, 5, 4, 9, 8, 7}));
    EXPECT_EQ(std::vector<uint8_t>(swapped->RowPointer(1), swapped->RowPointer(1) + 9),
              (std::vector<uint8_t>{13, 12, 11, 16, 15, 14, 19, 18, 17}));
    auto kept = Read(data, 3, 2, ie24RGB, layout(true));
    EXPECT_EQ(std::vector<uint8_t>(kept->RowPointer(1), kept->RowPointer(1) + 9),
              (std::vector<uint8_t>{11, 12, 13, 14, 15, 16, 17, 18, 19}));

    // Four planes of 2 x 1 samples, each row padded to 32 bits.
    const std::vector<uint8_t> planes = {1, 2, 0, 0, 3, 4, 0, 0, 5, 6, 0, 0, 7, 8, 0, 0};
    auto cmyk = Read(planes, 2, 1, ieCMYK, [](TIOParamsVals& p) {
        p.BMPRAW_Planar = 1;
        p.BMPRAW_RowAlign = 32;
    });
    EXPECT_EQ(std::vector<uint8_t>(cmyk->RowPointer(0), cmyk->RowPointer(0) + 8),
              (std::vector<uint8_t>{1, 3, 5, 7, 2, 4, 6, 8}));
}

// Text data: any non-digit separates numbers (for hexadecimal, lower-case
// letters too); numbers too large for the sample are clamped; a 1-bit row
// takes one number per pixel as a bit; missing numbers are 0.
TEST_F(RawPixelsTest, TextSamples) {
    auto dec = ReadText("12,34;56", 3, 1, ie8g, 1);
    EXPECT_EQ(std::vector<uint8_t>(dec->RowPointer(0), dec->RowPointer(0) + 3), (std::vector<uint8_t>{12, 34, 56}));

    auto hex = ReadText("ff FF 1A0 7", 3, 1, ie8g, 2);
    EXPECT_EQ(std::vector<uint8_t>(hex->RowPointer(0), hex->RowPointer(0) + 3), (std::vector<uint8_t>{255, 255, 7}))
        << "1A0 is clamped to 255; lower-case f f separate";

    auto clamped = ReadText("300 99999999999999999999999999 7", 3, 1, ie8g, 1);
    EXPECT_EQ(std::vector<uint8_t>(clamped->RowPointer(0), clamped->RowPointer(0) + 3),
              (std::vector<uint8_t>{255, 255, 7}));

    auto words = ReadText("70000 513 FFFF1", 2, 1, Grey16, 1);
    EXPECT_EQ(LoadLE16(words->RowPointer(0)), 65535);
    EXPECT_EQ(LoadLE16(words->RowPointer(0) + 2), 513);

    auto reals = ReadText("3 250", 2, 1, ie32f, 1);
    EXPECT_EQ(LoadLEFloat(reals->RowPointer(0)), 3.0f);
    EXPECT_EQ(LoadLEFloat(reals->RowPointer(0) + 4), 250.0f);

    // Nine pixels in two bytes, where the unmended reader stored nine bytes.
    auto bits = ReadText("1 0 1 1 0 0 0 0 1\n0 0 0 0 0 0 0 0 1", 9, 2, ie1g, 1);
    EXPECT_EQ(bits->RowPointer(0)[0], 0xB0);
    EXPECT_EQ(bits->RowPointer(0)[1], 0x80);
    EXPECT_EQ(bits->RowPointer(1)[0], 0x00);
    EXPECT_EQ(bits->RowPointer(1)[1], 0x80);

    auto rgb = ReadText("1 2 3 4", 2, 1, ie24RGB, 1);  // R G B of pixel 0, R of pixel 1, then the end
    EXPECT_EQ(std::vector<uint8_t>(rgb->RowPointer(0), rgb->RowPointer(0) + 6),
              (std::vector<uint8_t>{3, 2, 1, 0, 0, 4}));
}

// Binary rows past the end keep what the target held, missing numbers are 0,
// and both say so in the read warnings, which whole data leaves empty;
// hexadecimal text for real samples is refused by raising.
TEST_F(RawPixelsTest, ShortDataAndUnsupportedForm) {
    auto target = std::make_unique<TIEBitmap>(2, 3, ie8g);
    for (int32_t y = 0; y < 3; ++y) std::memset(target->RowPointer(y), 0x77, 2);
    TImageIO io(target.get());
    const uint8_t data[] = {1, 2, 3, 4, 5, 6};
    io.ReadBuffer(data, 3, ieftRawPixels);
    EXPECT_FALSE(io.Aborting());
    EXPECT_EQ(std::vector<uint8_t>(target->RowPointer(0), target->RowPointer(0) + 2), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(std::vector<uint8_t>(target->RowPointer(1), target->RowPointer(1) + 2), (std::vector<uint8_t>{3, 0x77}));
    EXPECT_EQ(target->RowPointer(2)[0], 0x77);
    const std::string warning = "Raw pixels: the data ends before the last sample";
    ASSERT_EQ(io.Params().ReadWarnings.size(), 1u);
    EXPECT_EQ(io.Params().ReadWarnings[0].rfind(warning, 0), 0u) << io.Params().ReadWarnings[0];
    io.ReadBuffer(data, 6, ieftRawPixels);
    EXPECT_TRUE(io.Params().ReadWarnings.empty());
    io.Params().BMPRAW_DataFormat = 1;
    io.ReadBuffer("1 2 3 4 5 6 ", 12, ieftRawPixels);
    EXPECT_TRUE(io.Params().ReadWarnings.empty());
    io.ReadBuffer("1 2 3 4 5", 9, ieftRawPixels);
    EXPECT_FALSE(io.Aborting());
    EXPECT_EQ(target->RowPointer(2)[1], 0);
    ASSERT_EQ(io.Params().ReadWarnings.size(), 1u);
    EXPECT_EQ(io.Params().ReadWarnings[0].rfind(warning, 0), 0u) << io.Params().ReadWarnings[0];

    TIEBitmap reals(2, 1, ie32f);
    TImageIO realIo(&reals);
    realIo.Params().BMPRAW_DataFormat = 2;
    EXPECT_THROW(
        {
            try {
                realIo.ReadBuffer("1 2", 3, ieftRawPixels);
            } catch (const EInvalidGraphic& e) {
                EXPECT_STREQ(e.what(), "Format unsupported");
                throw;
            }
        },
        EInvalidGraphic);
}

// The metafile signatures, with and without the placeable header, found by
// content detection; a wrong type or a stream too short for the header is no
// metafile.
TEST_F(RawPixelsTest, MetafileSignatures) {
    const auto wmfHeader = [](uint16_t type) {
        std::vector<uint8_t> h(18, 0);
        StoreLE16(h.data(), type);
        StoreLE16(h.data() + 2, 9);
        StoreLE16(h.data() + 4, 0x300);
        return h;
    };
    std::vector<uint8_t> placeable(22, 0);
    StoreLE32(placeable.data(), 0x9AC6CDD7);
    std::vector<uint8_t> withKey = placeable;
    const std::vector<uint8_t> plainHeader = wmfHeader(1);
    withKey.insert(withKey.end(), plainHeader.begin(), plainHeader.end());
    std::vector<uint8_t> plain = plainHeader;
    plain.resize(40, 0);  // the probe reads 20 bytes first
    std::vector<uint8_t> typeTwo = wmfHeader(2);
    typeTwo.resize(40, 0);
    std::vector<uint8_t> emf(108, 0);
    StoreLE32(emf.data(), 1);
    StoreLE32(emf.data() + 40, 0x464D4520);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        TIEFileTypeId type;
    };
    const Case cases[] = {
        {"WMF with the placeable header", withKey, ieftWMF},
        {"WMF without it", plain, ieftWMF},
        {"metafile header of type 2", typeTwo, ieftUnknown},
        {"placeable header cut", std::vector<uint8_t>(withKey.begin(), withKey.begin() + 30), ieftUnknown},
        {"EMF", emf, ieftEMF},
        {"EMF cut below 100 bytes", std::vector<uint8_t>(emf.begin(), emf.begin() + 60), ieftUnknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TIEMemStream s(c.bytes.data(), int64_t(c.bytes.size()));
        EXPECT_EQ(DetectStreamFormat(s), c.type);
        EXPECT_EQ(s.Position(), 0);
        EXPECT_EQ(ProbeWmfStream(s), c.type == ieftWMF);
        EXPECT_EQ(ProbeEmfStream(s), c.type == ieftEMF);
        EXPECT_EQ(s.Position(), 0);
    }
}

}  // namespace
