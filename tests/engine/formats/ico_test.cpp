// The ICO and CUR codecs: icons made by ImageMagick (icon:auto-resize) and
// PIL (PNG and BMP entries) read entry by entry and compared with netpbm's
// winicontopam, colours and transparency; icons built in memory for the AND
// mask, 32-bit alpha, palettes, bare entries, cursors and the mended faults;
// what we write read back by winicontopam and ImageMagick; every cut of
// valid files ending cleanly.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bytebuilder.h"
#include "codeckit.h"
#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/iecolorutils.h"
#include "core/ieguard.h"
#include "core/iemask.h"
#include "core/ieprogress.h"
#include "core/iestreams.h"
#include "enginetest.h"
#include "formats/ico/icofilt.h"
#include "io/iedetect.h"
#include "io/ieframecount.h"
#include "io/ieimageio.h"
#include "meta/ieparams.h"
#include "testsupport.h"

using namespace ie;
using namespace testsupport;

namespace {

// One DIB entry built by hand: the info header, a palette, colour rows and
// AND rows, bottom-up, each padded to 4 bytes.
struct DibEntry {
    int width = 4, height = 4, bits = 4;
    uint8_t dirWidth = 4, dirHeight = 4, dirColors = 0;
    uint16_t dirPlanes = 1, dirBits = 0;  // hot spot in a cursor
    int headerWidth = -1, headerHeight = -1;  // -1: the size
    std::vector<TRGB> palette;
    // Colour value per pixel (index, or B G R (A) packed), top row first.
    std::vector<uint32_t> pixels;
    std::vector<bool> andBits;  // top row first; empty: all clear

    std::vector<uint8_t> Bytes() const {
        ByteBuilder b;
        b.u32(40).u32(uint32_t(headerWidth < 0 ? width : headerWidth))
            .u32(uint32_t(2 * (headerHeight < 0 ? height : headerHeight)));
        b.u16(1).u16(uint16_t(bits)).u32(0).u32(0).u32(3780).u32(3780).u32(0).u32(0);
        for (const TRGB& c : palette) b.u8(c.b).u8(c.g).u8(c.r).u8(0);
        const size_t colorRow = size_t((width * bits + 31) / 32 * 4), maskRow = size_t((width + 31) / 32 * 4);
        for (int y = height - 1; y >= 0; --y) {
            std::vector<uint8_t> row(colorRow, 0);
            for (int x = 0; x < width; ++x) {
                const uint32_t v = pixels.empty() ? 0 : pixels[size_t(y * width + x)];
                switch (bits) {
                    case 1: if (v) row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8)); break;
                    case 4: row[size_t(x / 2)] |= uint8_t(x % 2 ? v : v << 4); break;
                    case 8: row[size_t(x)] = uint8_t(v); break;
                    default:
                        for (int k = 0; k < bits / 8; ++k) row[size_t(x * bits / 8 + k)] = uint8_t(v >> (8 * k));
                }
            }
            b.raw(row);
        }
        for (int y = height - 1; y >= 0; --y) {
            std::vector<uint8_t> row(maskRow, 0);
            for (int x = 0; x < width; ++x)
                if (!andBits.empty() && andBits[size_t(y * width + x)]) row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
            b.raw(row);
        }
        return b.b;
    }
};

// A file of the type (1 icon, 2 cursor) holding the entries.
std::vector<uint8_t> IconFile(const std::vector<DibEntry>& entries, uint16_t type = 1) {
    ByteBuilder b;
    b.u16(0).u16(type).u16(uint16_t(entries.size()));
    size_t offset = 6 + 16 * entries.size();
    std::vector<std::vector<uint8_t>> data;
    for (const DibEntry& e : entries) {
        data.push_back(e.Bytes());
        b.u8(e.dirWidth).u8(e.dirHeight).u8(e.dirColors).u8(0).u16(e.dirPlanes).u16(e.dirBits);
        b.u32(uint32_t(data.back().size())).u32(uint32_t(offset));
        offset += data.back().size();
    }
    for (const auto& d : data) b.raw(d);
    return b.b;
}

constexpr TRGB kRed{0, 0, 255}, kGreen{0, 255, 0}, kBlue{255, 0, 0};

// The colour a pixel shows, whatever the pixel format.
TRGB Shown(TIEBitmap& b, int32_t x, int32_t y) {
    std::vector<TRGB> row(size_t(b.Width()));
    ReadRowAsRGB(b, y, row.data());
    return row[size_t(x)];
}

class IcoTest : public EngineTest {
protected:
    void SetUp() override {
        Tool("convert -size 64x64 xc: -sparse-color bilinear '0,0 red 63,0 yellow 0,63 blue 63,63 white' "
             "-alpha set -channel A -fx 'i<8 ? 0 : (j<8 ? 0.5 : 1)' +channel " + Q("src.png"));
    }

    std::unique_ptr<TImageIO> Read(const std::vector<uint8_t>& bytes, TIEFileTypeId type, int index = 0) {
        auto io = std::make_unique<TImageIO>();
        io->Params().SetImageIndex(index);
        ClearReaderError();
        io->ReadBuffer(bytes.data(), int64_t(bytes.size()), type);
        return io;
    }

    // winicontopam's colours and alpha of one entry.
    void ExpectSameAsWinicontopam(const std::string& icon, int index, TImageIO& ours) {
        SCOPED_TRACE("entry " + std::to_string(index));
        const std::string pam = Q("entry.pam");
        Tool("winicontopam --image=" + std::to_string(index) + " " + Q(icon) + " > " + pam);
        Tool("pamchannel -infile " + pam + " -tupletype RGB 0 1 2 | pamtopnm > " + Q("entry.ppm"));
        Tool("pamchannel -infile " + pam + " -tupletype GRAYSCALE 3 | pamtopnm > " + Q("entry-alpha.pgm"));
        auto colours = ReadPnmFile(P("entry.ppm"));
        auto alpha = ReadPnmFile(P("entry-alpha.pgm"));
        TIEBitmap& b = *ours.IEBitmap();
        ASSERT_EQ(b.Width(), colours->Width());
        ASSERT_EQ(b.Height(), colours->Height());
        // Where a pixel is wholly transparent its colour is not shown.
        int bad = 0;
        for (int y = 0; y < b.Height() && bad < 3; ++y)
            for (int x = 0; x < b.Width() && bad < 3; ++x) {
                const uint8_t a = alpha->RowPointer(y)[x];
                const uint8_t ourAlpha = b.AlphaChannelPresent() ? b.GetAlphaValue(x, y) : 255;
                if (ourAlpha != a || (a != 0 && !(Shown(b, x, y) == Shown(*colours, x, y)))) {
                    ++bad;
                    ADD_FAILURE() << "pixel " << x << ", " << y << " alpha " << int(ourAlpha) << " want " << int(a);
                }
            }
    }
};

TEST_F(IcoTest, ImageMagickAutoResizeEntries) {
    Tool("convert " + Q("src.png") + " -define icon:auto-resize=48,32,16 " + Q("im.ico"));
    const auto bytes = ReadFileBytes(P("im.ico"));
    EXPECT_EQ(CountIcoFileImages(P("im.ico").string()), 3);
    const int sides[] = {48, 32, 16};
    for (int i = 0; i < 3; ++i) {
        auto io = Read(bytes, ieftICO, i);
        ASSERT_FALSE(io->Aborting()) << LastReaderError();
        EXPECT_EQ(io->Params().ImageCount(), 3);
        EXPECT_EQ(io->Params().ICO_Sizes[size_t(i)], (TIEIcoSize{sides[i], sides[i]}));
        EXPECT_EQ(io->IEBitmap()->Width(), sides[i]);
        ExpectSameAsWinicontopam(P("im.ico").string(), i, *io);
    }
    // An index past the last entry is a failed read, not an empty picture.
    TImageIO io;
    io.Params().SetImageIndex(3);
    io.ReadFile(P("im.ico").string());
    EXPECT_TRUE(io.Aborting());
    EXPECT_EQ(io.Params().ImageCount(), 3);
    EXPECT_NE(LastReaderError().find("entry 3 is not in the file (it has 3)"), std::string::npos) << LastReaderError();
}

// netpbm writes 1-, 4- and 8-bit entries by the colours a picture has, with
// palettes of only the colours used.
TEST_F(IcoTest, NetpbmEntriesOfEveryDepth) {
    Tool("convert " + Q("src.png") + " -alpha off -resize 21x13! -depth 8 " + Q("rgb.ppm"));
    Tool("convert " + Q("rgb.ppm") + " -colors 12 -depth 8 " + Q("c12.ppm"));
    Tool("convert " + Q("rgb.ppm") + " -colors 200 -depth 8 " + Q("c200.ppm"));
    Tool("convert " + Q("rgb.ppm") + " -monochrome -depth 8 " + Q("bw.ppm"));
    for (const char* name : {"bw", "c12", "c200"}) {
        SCOPED_TRACE(name);
        const std::string icon = std::string(name) + ".ico";
        Tool("pamtowinicon " + Q(std::string(name) + ".ppm") + " > " + Q(icon) + " 2>/dev/null");
        auto io = Read(ReadFileBytes(P(icon)), ieftICO);
        ASSERT_FALSE(io->Aborting()) << LastReaderError();
        ExpectSameAsWinicontopam(P(icon).string(), 0, *io);
    }
}

// PIL writes PNG entries by default and 32-bit DIB entries on request.
TEST_F(IcoTest, PilPngAndBmpEntries) {
    for (const char* format : {"png", "bmp"}) {
        SCOPED_TRACE(format);
        const std::string name = std::string("pil-") + format + ".ico";
        Tool("/usr/bin/python3 -c \"from PIL import Image; Image.open('" + P("src.png").string() +
             "').save('" + P(name).string() + "', sizes=[(16, 16), (32, 32)], bitmap_format='" + format + "')\"");
        const auto bytes = ReadFileBytes(P(name));
        for (int i = 0; i < 2; ++i) {
            auto io = Read(bytes, ieftICO, i);
            ASSERT_FALSE(io->Aborting()) << LastReaderError();
            ExpectSameAsWinicontopam(P(name).string(), i, *io);
        }
    }
}

// The entry's AND mask: masked pixels of palette entries take the
// background colour (white by default) and alpha 0; a fully opaque icon
// has no alpha channel, a cursor always has one.
TEST_F(IcoTest, AndMaskAndBackground) {
    DibEntry e;
    e.palette.assign(16, kBlue);
    e.palette[1] = kRed;
    e.pixels.assign(16, 1);
    e.andBits.assign(16, false);
    for (int corner : {0, 3, 12, 15}) e.andBits[size_t(corner)] = true;
    auto io = Read(IconFile({e}), ieftICO);
    ASSERT_FALSE(io->Aborting()) << LastReaderError();
    TIEBitmap& b = *io->IEBitmap();
    ASSERT_EQ(b.PixelFormat(), ie24RGB);
    EXPECT_EQ(Shown(b, 0, 0), IEWhite);
    EXPECT_EQ(Shown(b, 1, 0), kRed);
    ASSERT_TRUE(b.AlphaChannelPresent());
    EXPECT_EQ(b.GetAlphaValue(3, 3), 0);
    EXPECT_EQ(b.GetAlphaValue(1, 1), 255);

    // Another background colour; the native flag keeps the indices.
    TImageIO green;
    green.Params().ICO_Background = kGreen;
    const auto bytes = IconFile({e});
    green.ReadBuffer(bytes.data(), int64_t(bytes.size()), ieftICO);
    EXPECT_EQ(Shown(*green.IEBitmap(), 0, 0), kGreen);
    TImageIO native;
    native.Params().NativePixelFormat = true;
    native.ReadBuffer(bytes.data(), int64_t(bytes.size()), ieftICO);
    ASSERT_EQ(native.IEBitmap()->PixelFormat(), ie8p);
    EXPECT_EQ(native.IEBitmap()->RowPointer(0)[1], 1);

    e.andBits.clear();
    EXPECT_FALSE(Read(IconFile({e}), ieftICO)->IEBitmap()->AlphaChannelPresent());
    auto cursor = Read(IconFile({e}, 2), ieftCUR);
    ASSERT_FALSE(cursor->Aborting()) << LastReaderError();
    EXPECT_TRUE(cursor->IEBitmap()->AlphaChannelPresent());
}

// 32-bit entries: real alpha is kept; all-zero fourth bytes give way to the
// AND mask.
TEST_F(IcoTest, ThirtyTwoBitAlphaOrAndMask) {
    DibEntry e;
    e.bits = 32;
    e.pixels.assign(16, 0x000000FF);  // blue (the first byte), alpha 0
    e.andBits.assign(16, false);
    e.andBits[5] = true;
    auto io = Read(IconFile({e}), ieftICO);
    ASSERT_FALSE(io->Aborting()) << LastReaderError();
    EXPECT_EQ(Shown(*io->IEBitmap(), 0, 0), kBlue);  // B is the first byte
    EXPECT_EQ(io->IEBitmap()->GetAlphaValue(1, 1), 0);
    EXPECT_EQ(io->IEBitmap()->GetAlphaValue(0, 0), 255);

    e.pixels[0] = 0x80000000;
    io = Read(IconFile({e}), ieftICO);
    EXPECT_EQ(io->IEBitmap()->GetAlphaValue(0, 0), 0x80);
    EXPECT_EQ(io->IEBitmap()->GetAlphaValue(1, 1), 0);
    EXPECT_EQ(io->IEBitmap()->GetAlphaValue(2, 2), 0);
}

// 1-bit entries: a black and white palette in either order is bilevel; the
// colours of another palette are kept.
TEST_F(IcoTest, OneBitPalettes) {
    struct Case {
        TRGB c0, c1;
        TIEBitmapPixelFormat format;
        TRGB first;  // the colour of a 0 bit
    };
    const Case cases[] = {
        {IEBlack, IEWhite, ie1g, IEBlack},
        {IEWhite, IEBlack, ie1g, IEWhite},
        {kRed, IEBlack, ie24RGB, kRed},
    };
    for (const Case& c : cases) {
        DibEntry e;
        e.bits = 1;
        e.palette = {c.c0, c.c1};
        e.pixels = {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1};
        auto io = Read(IconFile({e}), ieftICO);
        ASSERT_FALSE(io->Aborting()) << LastReaderError();
        EXPECT_EQ(io->IEBitmap()->PixelFormat(), c.format);
        EXPECT_EQ(Shown(*io->IEBitmap(), 0, 0), c.first);
        EXPECT_EQ(Shown(*io->IEBitmap(), 1, 0), c.c1);
    }
}

// A size byte of 0 is 256 (also in the size table), not a reason to take
// another entry; a header size that the file cannot hold is refused.
TEST_F(IcoTest, SizeByteZeroIsTwoHundredFiftySix) {
    DibEntry small;
    small.bits = 1;
    small.palette = {IEBlack, IEWhite};
    DibEntry big = small;
    big.width = big.height = 256;
    big.dirWidth = big.dirHeight = 0;
    auto io = Read(IconFile({small, big, small}), ieftICO, 1);
    ASSERT_FALSE(io->Aborting()) << LastReaderError();
    EXPECT_EQ(io->IEBitmap()->Width(), 256);
    EXPECT_EQ(io->IEBitmap()->Height(), 256);
    EXPECT_EQ(io->Params().ICO_Sizes[1], (TIEIcoSize{256, 256}));

    // The header of a 0-size entry: a side of 2048 or more is no size an
    // entry has (256 stands); a smaller one needs the data it claims.
    big.headerWidth = big.headerHeight = 40000;
    auto huge = Read(IconFile({big}), ieftICO);
    ASSERT_FALSE(huge->Aborting()) << LastReaderError();
    EXPECT_EQ(huge->IEBitmap()->Width(), 256);
    big.headerWidth = big.headerHeight = 1000;
    auto bad = Read(IconFile({big}), ieftICO);
    EXPECT_TRUE(bad->Aborting());
    EXPECT_NE(LastReaderError().find("ICO"), std::string::npos) << LastReaderError();
}

// An entry is read by its image's own header whatever its directory bytes
// say (other width, other height, 0 for 256), as winicontopam reads the file
// whose directory is right.
TEST_F(IcoTest, EntrySizeComesFromTheImageHeader) {
    Tool("convert " + Q("src.png") + " -resize 48x40! " + Q("right.ico"));
    const std::vector<uint8_t> right = ReadFileBytes(P("right.ico"));
    ASSERT_EQ(right[6], 48);
    ASSERT_EQ(right[7], 40);
    for (auto [w, h] : {std::pair{32, 32}, {48, 32}, {48, 0}, {0, 0}, {16, 40}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        std::vector<uint8_t> wrong = right;
        wrong[6] = uint8_t(w);
        wrong[7] = uint8_t(h);
        auto io = Read(wrong, ieftICO);
        ASSERT_FALSE(io->Aborting()) << LastReaderError();
        EXPECT_EQ(io->Params().Width, 48);
        EXPECT_EQ(io->Params().Height, 40);
        ExpectSameAsWinicontopam(P("right.ico").string(), 0, *io);
    }
}

// A cursor's palette of fewer entries than its indices reach is padded with
// black; the hot spot comes from the directory.
TEST_F(IcoTest, CursorHotSpotAndShortPalette) {
    DibEntry e;
    e.bits = 8;
    e.dirColors = 2;
    e.dirPlanes = 3;  // hot spot x
    e.dirBits = 2;    // hot spot y
    e.palette = {kRed, kGreen};
    e.pixels.assign(16, 1);
    e.pixels[0] = 200;
    const auto bytes = IconFile({e}, 2);
    auto io = Read(bytes, ieftCUR);
    ASSERT_FALSE(io->Aborting()) << LastReaderError();
    EXPECT_EQ(io->Params().CUR_XHotSpot, 3);
    EXPECT_EQ(io->Params().CUR_YHotSpot, 2);
    EXPECT_EQ(Shown(*io->IEBitmap(), 0, 0), IEBlack);
    EXPECT_EQ(Shown(*io->IEBitmap(), 1, 0), kGreen);
    TMemoryStream s(bytes);
    EXPECT_EQ(DetectStreamFormat(s), ieftCUR);
}

// A cursor's 24- and 32-bit entries read as colour (8 bits, 3 or 4
// samples): saved as PNG they keep every colour and their transparency, as
// ImageMagick reads the cursor (one sample of 24 or 32 bits made a palette
// of them).
TEST_F(IcoTest, CursorsOfManyColoursSaveInColour) {
    for (const int bits : {24, 32}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        DibEntry e;
        e.width = e.height = 24;
        e.dirWidth = e.dirHeight = 24;
        e.bits = bits;
        for (uint32_t i = 0; i < 24 * 24; ++i)
            e.pixels.push_back((i * 2654435761u & 0xFFFFFF) | (bits == 32 ? (i % 7 == 0 ? 0 : i % 5 == 0 ? 0x80u : 0xFFu) << 24 : 0));
        for (int i = 0; i < 24 * 24; ++i) e.andBits.push_back(bits == 24 && i % 7 == 0);
        WriteFileBytes(P("c.cur"), IconFile({e}, 2));
        TImageIO io;
        io.ReadFile(P("c.cur").string());
        ASSERT_FALSE(io.Aborting()) << LastReaderError();
        EXPECT_EQ(io.Params().BitsPerSample, 8);
        EXPECT_EQ(io.Params().SamplesPerPixel, bits / 8);
        io.WriteFile(P("c.png").string());
        ASSERT_FALSE(io.Aborting()) << LastWriterError();
        Tool("convert " + Q("c.cur") + " -depth 8 rgba:" + Q("theirs.rgba"));
        Tool("convert " + Q("c.png") + " -depth 8 rgba:" + Q("ours.rgba"));
        const std::vector<uint8_t> theirs = ReadFileBytes(P("theirs.rgba")), ours = ReadFileBytes(P("ours.rgba"));
        ASSERT_EQ(ours.size(), theirs.size());
        for (size_t i = 0; i < ours.size(); i += 4) {
            ASSERT_EQ(ours[i + 3], theirs[i + 3]) << "pixel " << i / 4;
            if (theirs[i + 3] != 0) ASSERT_TRUE(std::equal(&ours[i], &ours[i + 3], &theirs[i])) << "pixel " << i / 4;
        }
    }
}

// A bare entry (the BMP-without-file-header flag): an icon's info header at
// the start, a cursor's after its hot spot.
TEST_F(IcoTest, BareEntries) {
    DibEntry e;
    e.palette.assign(16, kBlue);
    e.pixels.assign(16, 0);
    const std::vector<uint8_t> entry = e.Bytes();
    TImageIO io;
    io.Params().BMPWithoutFileHeader = true;
    io.ReadBuffer(entry.data(), int64_t(entry.size()), ieftICO);
    ASSERT_FALSE(io.Aborting()) << LastReaderError();
    EXPECT_EQ(Shown(*io.IEBitmap(), 2, 2), kBlue);
    EXPECT_EQ(io.Params().ICO_Sizes[0], (TIEIcoSize{4, 4}));

    ByteBuilder cur;
    cur.u16(7).u16(9).raw(entry);
    TImageIO c;
    c.Params().BMPWithoutFileHeader = true;
    c.ReadBuffer(cur.b.data(), int64_t(cur.size()), ieftCUR);
    ASSERT_FALSE(c.Aborting()) << LastReaderError();
    EXPECT_EQ(c.Params().CUR_XHotSpot, 7);
    EXPECT_EQ(c.Params().CUR_YHotSpot, 9);
}

// An icon file that is a BMP reads as one.
TEST_F(IcoTest, BmpNamedIcon) {
    Tool("convert " + Q("src.png") + " -alpha off bmp3:" + Q("really.bmp"));
    std::filesystem::copy_file(P("really.bmp"), P("really.ico"));
    TImageIO io;
    io.ReadFile(P("really.ico").string());
    ASSERT_FALSE(io.Aborting()) << LastReaderError();
    EXPECT_EQ(io.IEBitmap()->Width(), 64);
    auto theirs = DecodeWithTool(TRefDecoder::ImageMagick, P("really.bmp"));
    EXPECT_EQ(PixelDiff(*io.IEBitmap(), *theirs), "");
}

TEST_F(IcoTest, BadFilesAbortWithTheirReason) {
    DibEntry e;
    e.palette.assign(16, kBlue);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    std::vector<Case> cases;
    cases.push_back({"no bit count", [&] {
                         DibEntry x = e;
                         x.bits = 0;
                         return IconFile({x});
                     }(), "bit count"});
    cases.push_back({"2 bits", [&] {
                         DibEntry x = e;
                         x.bits = 2;
                         return IconFile({x});
                     }(), "Unsupported pixel format"});
    cases.push_back({"offset past the end", [&] {
                         auto b = IconFile({e});
                         StoreLE32(&b[18], 100000);
                         return b;
                     }(), "entry data"});
    cases.push_back({"rows cut", [&] {
                         auto b = IconFile({e});
                         b.resize(b.size() - 20);
                         return b;
                     }(), "cut short"});
    cases.push_back({"directory cut", [&] {
                         auto b = IconFile({e});
                         StoreLE16(&b[4], 5000);
                         return b;
                     }(), "directory"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto io = Read(c.bytes, ieftICO);
        EXPECT_TRUE(io->Aborting());
        EXPECT_NE(LastReaderError().find(c.reason), std::string::npos) << LastReaderError();
    }
}

// Sizes 16 at 4 bits and 32 at 32 bits, written after other bytes of the
// stream: two entries, the first with 16 colours and palette entry 0 black,
// the second of 32 bits; offsets resolve from the icon's start; the image
// size counts the padded rows; winicontopam reads what the entries hold.
TEST_F(IcoTest, WrittenEntries) {
    TImageIO io;
    io.ReadFile(P("src.png").string());
    ASSERT_FALSE(io.Aborting());
    TIOParamsVals& p = io.Params();
    p.ICO_Sizes.fill({0, 0});
    p.ICO_Sizes[0] = {16, 16};
    p.ICO_Sizes[1] = {32, 32};
    p.ICO_Sizes[2] = {20, 7};
    p.ICO_BitCount = {4, 32, 8};
    TMemoryStream stream;
    stream.WriteBuffer("prefix", 6);
    io.WriteFormatStream(ieftICO, stream);
    ASSERT_FALSE(io.Aborting()) << LastWriterError();
    std::vector<uint8_t> icon(stream.Memory() + 6, stream.Memory() + stream.Size());
    ASSERT_EQ(LoadLE16(&icon[4]), 3);
    EXPECT_EQ(icon[6 + 2], 16);                  // colour count
    EXPECT_EQ(LoadLE16(&icon[6 + 16 + 6]), 32);  // bit count
    EXPECT_EQ(icon[6 + 32 + 2], 255);
    const uint32_t first = LoadLE32(&icon[6 + 12]);
    EXPECT_EQ(LoadLE32(&icon[first + 40]), 0u);  // palette entry 0 black
    const uint32_t third = LoadLE32(&icon[6 + 32 + 12]);
    EXPECT_EQ(LoadLE32(&icon[third + 20]), 7u * (20 + 4));

    stream.Seek(6, soBeginning);
    TImageIO back;
    back.Params().SetImageIndex(1);
    back.ReadStream(stream);
    ASSERT_FALSE(back.Aborting()) << LastReaderError();
    EXPECT_EQ(back.Params().FileType, ieftICO);
    EXPECT_EQ(back.IEBitmap()->Width(), 32);

    WriteFileBytes(P("ours.ico"), icon);
    for (int i = 0; i < 3; ++i) {
        auto entry = Read(icon, ieftICO, i);
        ASSERT_FALSE(entry->Aborting()) << LastReaderError();
        ExpectSameAsWinicontopam(P("ours.ico").string(), i, *entry);
    }
    EXPECT_EQ(Tool("identify -format '%w %h,' " + Q("ours.ico")), "16 16,32 32,20 7,");
}

TEST_F(IcoTest, WriterRefusesSizesTheDirectoryCannotHold) {
    TImageIO io;
    io.ReadFile(P("src.png").string());
    io.Params().ICO_Sizes.fill({0, 0});
    io.Params().ICO_Sizes[0] = {300, 300};
    TMemoryStream s;
    ClearWriterError();
    io.WriteFormatStream(ieftICO, s);
    EXPECT_TRUE(io.Aborting());
    EXPECT_NE(LastWriterError().find("outside 1..256"), std::string::npos);
}

TEST_F(IcoTest, EveryCutEndsCleanly) {
    Tool("convert " + Q("src.png") + " -define icon:auto-resize=32,16 " + Q("im.ico"));
    Tool("/usr/bin/python3 -c \"from PIL import Image; Image.open('" + P("src.png").string() + "').save('" +
         P("pil.ico").string() + "', sizes=[(16, 16)])\"");
    for (const char* name : {"im.ico", "pil.ico"}) {
        SCOPED_TRACE(name);
        ExpectEveryCutEndsCleanly(ReadFileBytes(P(name)), ieftICO);
    }
    DibEntry e;
    e.bits = 8;
    e.palette.assign(256, kRed);
    e.width = e.height = 9;
    e.dirWidth = e.dirHeight = 9;
    ExpectEveryCutEndsCleanly(IconFile({e}, 2), ieftCUR, {.step = 5});
}

}  // namespace
