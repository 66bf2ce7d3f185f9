// The BMP codec: files made by ImageMagick and netpbm read and compared pixel
// for pixel with the tools' own decoding; what we write read back by those
// tools; files built in memory for the header rules and the mended faults;
// run-length round trips; every cut of valid files ending cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/iecolorutils.h"
#include "core/ieglobals.h"
#include "core/ieguard.h"
#include "core/iemask.h"
#include "core/ieprogress.h"
#include "core/iestartup.h"
#include "core/iestreams.h"
#include "formats/bmp/bmpfilt.h"
#include "io/iedetect.h"
#include "io/ieimageio.h"
#include "meta/ieicc.h"
#include "codeckit.h"
#include "enginetest.h"
#include "testsupport.h"

using namespace ie;
using namespace testsupport;

namespace {

// The picture as the tool decodes it: netpbm or ImageMagick.
std::unique_ptr<TIEBitmap> Netpbm(const std::filesystem::path& bmp) {
    return DecodeWithTool(TRefDecoder::Netpbm, bmp);
}
// Turning alpha off leaves the stored colours, so a file with an alpha channel can be compared
// with our colour pixels; MagickAlpha fetches the other half.
std::unique_ptr<TIEBitmap> Magick(const std::filesystem::path& bmp) {
    return DecodeWithTool(TRefDecoder::ImageMagick, bmp, "-alpha off");
}
// The alpha channel comes back as a picture of its own, which PixelDiff can compare with our
// AlphaChannel() bitmap.
std::unique_ptr<TIEBitmap> MagickAlpha(const std::filesystem::path& bmp) {
    return DecodeWithTool(TRefDecoder::ImageMagick, bmp, "-alpha extract");
}

// Gives each test a fresh src.ppm of 37 x 23 pixels. The tests derive their BMP files from it with
// the tools or with our writer, and several of them rely on these two numbers.
class BmpTest : public EngineTest {
protected:
    // Rows of a BMP are padded to 4 bytes. At 37 pixels a 24-bit row has 111 bytes and pads to
    // 112, an 8-bit row goes from 37 to 40, a 4-bit row from 19 to 20 and a 1-bit row from 5 to 8.
    void SetUp() override {
        // An odd width, so that every bit depth pads its rows.
        // Some 700 colours: more than a palette holds.
        MakeBlendPicture(P("src.ppm"), TBlendPicture::Disc);
    }
};

// A BMP built byte by byte, for the header rules and the malformed cases.
struct BmpBuilder {
    // Both the value of the size field and the number of header bytes written. 12 selects the core
    // layout with its 16-bit sides; other sizes need at least the 40 bytes of the common fields.
    uint32_t headerSize = 40;
    // A negative height is written as it stands and means that the first file row is the top one.
    int32_t width = 4, height = 2;
    uint16_t bits = 24;
    uint32_t compression = 0, colorsUsed = 0, imageSize = 0;
    int32_t ppmX = 0, ppmY = 0;
    // Written right before the pixels, as 3 bytes an entry after a 12-byte header and as 4 bytes
    // after the others.
    std::vector<TRGB> palette;
    std::vector<uint32_t> masks;  // after the header (and in it from 52 bytes)
    // Copied as they are: a case must supply its own row padding and put the bottom row first
    // unless the height is negative.
    std::vector<uint8_t> pixels;
    bool fileHeader = true;
    // Goes into the file header's size field without changing the real length, so a case can make
    // the two disagree.
    int64_t fileSize = -1;  // -1: the true size

    // Lays out file header, info header, masks, palette and pixels in that order. It checks
    // nothing, so a case can contradict itself, such as a palette count larger than the entries
    // present.
    std::vector<uint8_t> Bytes() const {
        // Starts from zeros, so the fields of longer headers that no case sets read as 0.
        std::vector<uint8_t> info(headerSize, 0);
        StoreLE32(info.data(), headerSize);
        if (headerSize == 12) {
            // The core header keeps each side in 16 bits, and its plane and bit counts therefore
            // sit 4 bytes earlier than in the longer headers.
            StoreLE16(&info[4], uint16_t(width));
            StoreLE16(&info[6], uint16_t(height));
            StoreLE16(&info[8], 1);
            StoreLE16(&info[10], bits);
        } else {
            StoreLE32(&info[4], uint32_t(width));
            // The cast keeps the two's complement bits: a height of -2 is stored as 0xFFFFFFFE.
            StoreLE32(&info[8], uint32_t(height));
            StoreLE16(&info[12], 1);
            StoreLE16(&info[14], bits);
            StoreLE32(&info[16], compression);
            StoreLE32(&info[20], imageSize);
            StoreLE32(&info[24], uint32_t(ppmX));
            StoreLE32(&info[28], uint32_t(ppmY));
            StoreLE32(&info[32], colorsUsed);
            if (headerSize >= 56)
                for (size_t i = 0; i < masks.size() && i < 4; ++i) StoreLE32(&info[40 + 4 * i], masks[i]);
        }
        std::vector<uint8_t> extra;
        // Behind a 40-byte header the masks are separate data between header and palette, so they
        // also push the pixel offset back.
        if (headerSize < 52)
            for (uint32_t m : masks) {
                uint8_t b[4];
                StoreLE32(b, m);
                extra.insert(extra.end(), b, b + 4);
            }
        for (const TRGB& c : palette) {
            // Palette entries are stored blue first. The fourth, unused byte exists except in the
            // core header's palette.
            extra.insert(extra.end(), {c.b, c.g, c.r});
            if (headerSize != 12) extra.push_back(0);
        }
        std::vector<uint8_t> out;
        // Counted from the start of the file: 14 + 40 = 54 for a plain 24-bit file, 66 when three
        // masks follow the header.
        const uint32_t offset = (fileHeader ? 14 : 0) + headerSize + uint32_t(extra.size());
        if (fileHeader) {
            out.resize(14, 0);
            out[0] = 'B', out[1] = 'M';
            // The sum is taken before anything is appended, so it is the final length of the file
            // unless a case overrides it.
            StoreLE32(&out[2], uint32_t(fileSize >= 0 ? fileSize : int64_t(offset + pixels.size())));
            StoreLE32(&out[10], offset);
        }
        out.insert(out.end(), info.begin(), info.end());
        out.insert(out.end(), extra.begin(), extra.end());
        out.insert(out.end(), pixels.begin(), pixels.end());
        return out;
    }
};

// What one direct decode leaves behind. The mask stands apart from the bitmap because
// DecodeBmpStream hands the alpha over separately instead of attaching it.
struct Decoded {
    bool aborted = false;
    TIEBitmap bitmap;
    TIOParamsVals params;
    std::unique_ptr<TIEMask> mask;
};

// Runs the decoder without TImageIO, so the tests see its raw results. The progress record is tied
// to d.aborted, which is how a refused file shows; the reason is read from LastReaderError().
void Decode(const std::vector<uint8_t>& bytes, Decoded& d, bool ignoreAlpha = false, bool withoutFileHeader = false) {
    TIEMemStream s(bytes.data(), int64_t(bytes.size()));
    TIEProgressRecord progress(d.aborted);
    DecodeBmpStream(s, &d.bitmap, 0, d.params, progress, d.mask,
                    {.withoutFileHeader = withoutFileHeader, .ignoreAlpha = ignoreAlpha});
}

}  // namespace

// Reads files of many header and pixel kinds through TImageIO and compares them with a tool's
// decoding. Each case overwrites the same f.bmp, so the file and its reference must be made in the
// same round.
TEST_F(BmpTest, FilesMadeByToolsDecodeAsTheToolsDecodeThem) {
    struct Case {
        const char* name;
        std::string make;  // shell command, src.ppm → f.bmp
        bool netpbmReference;
        // 16-bit channels widen by repeating their bits (a 5-bit 31 is 255),
        // within one of ImageMagick's rounding of v x 255 / 31.
        bool widened;
    };
    // The palette depths need pictures that fit them: at most 200 colours for 8 bits, 16 for 4
    // bits, and black and white for 1 bit.
    Tool("convert " + Q("src.ppm") + " -colors 200 -depth 8 " + Q("q200.ppm"));
    Tool("convert " + Q("src.ppm") + " -colors 16 -depth 8 " + Q("q16.ppm"));
    Tool("convert " + Q("src.ppm") + " -monochrome -depth 8 " + Q("q2.ppm"));
    const std::string src = Q("src.ppm"), out = Q("f.bmp");
    const Case cases[] = {
        {"bmp3 24-bit", "convert " + src + " bmp3:" + out, false, false},
        {"bmp2 core header 24-bit", "convert " + src + " bmp2:" + out, false, false},
        {"bmp V5 header 24-bit", "convert " + src + " bmp:" + out, false, false},
        {"bmp3 8-bit RLE8", "convert " + Q("q200.ppm") + " -type Palette -compress RLE bmp3:" + out, false, false},
        {"bmp3 8-bit", "convert " + Q("q200.ppm") + " -type Palette -compress None bmp3:" + out, false, false},
        {"bmp3 4-bit", "convert " + Q("q16.ppm") + " -type Palette -compress None bmp3:" + out, false, false},
        {"bmp2 core header 8-bit", "convert " + Q("q16.ppm") + " -type Palette bmp2:" + out, false, false},
        {"bmp 16-bit 565 fields in the header",
         "convert " + src + " -define bmp:subtype=RGB565 bmp:" + out,
         false,
         true},
        {"bmp 16-bit 555 fields", "convert " + src + " -define bmp:subtype=RGB555 bmp:" + out, false, true},
        {"ppmtobmp 1-bit", "ppmtobmp -bpp 1 " + Q("q2.ppm") + " > " + out, true, false},
        {"ppmtobmp 4-bit", "ppmtobmp -bpp 4 " + Q("q16.ppm") + " > " + out, true, false},
        {"ppmtobmp 8-bit", "ppmtobmp -bpp 8 " + Q("q200.ppm") + " > " + out, true, false},
        {"ppmtobmp 24-bit", "ppmtobmp -bpp 24 " + src + " > " + out, true, false},
        {"ppmtobmp OS/2 8-bit", "ppmtobmp -os2 -bpp 8 " + Q("q200.ppm") + " > " + out, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tool(c.make);
        // Files written by ppmtobmp are judged by netpbm and those written by convert by
        // ImageMagick.
        const auto expected = c.netpbmReference ? Netpbm(P("f.bmp")) : Magick(P("f.bmp"));
        ASSERT_TRUE(expected);
        // The native format may store the pixels differently, but the colours must come out the
        // same either way.
        for (bool native : {false, true}) {
            TImageIO io;
            io.SetNativePixelFormat(native);
            io.ReadFile(P("f.bmp").string());
            ASSERT_FALSE(io.Aborting()) << LastReaderError();
            // Repeating bits turns a 5-bit 3 (00011) into 00011000 = 24, while 3 x 255 / 31 = 24.7
            // rounds to 25. Such a step of one is accepted here; the other cases must match
            // exactly.
            if (c.widened)
                EXPECT_LE(MaxDifference(*io.IEBitmap(), *expected), 1) << "native " << native;
            else
                EXPECT_EQ(PixelDiff(*io.IEBitmap(), *expected), "") << "native " << native;
            EXPECT_EQ(io.Params().Width, 37);
            EXPECT_EQ(io.Params().Height, 23);
        }
    }
}

// Follows one 32-bit file through both settings of BMP_Alpha, then through our writer and back to
// ImageMagick, and lastly into a header that cannot hold alpha.
TEST_F(BmpTest, AlphaOf32BitFilesFollowsTheAlphaFlag) {
    // The alpha rises from 0 in the left column to 36/37 in the right one. The mix of values
    // matters, as alpha bytes that are all 0 or all 255 produce no mask.
    Tool("convert " + Q("src.ppm") + " -alpha set -channel A -fx 'i/w' +channel bmp:" + Q("a.bmp"));
    const auto colour = Magick(P("a.bmp")), alpha = MagickAlpha(P("a.bmp"));
    ASSERT_TRUE(colour && alpha);
    TImageIO io;
    io.ReadFile(P("a.bmp").string());
    ASSERT_FALSE(io.Aborting());
    EXPECT_FALSE(io.IEBitmap()->AlphaChannelPresent());
    // Even with the alpha ignored the parameters report 4 samples, so a caller can learn that the
    // file had a fourth one.
    EXPECT_EQ(io.Params().SamplesPerPixel, 4);
    // The flag acts while the file is read, so setting it calls for a second read; the bitmap
    // already loaded has no alpha to bring back.
    io.Params().BMP_Alpha = true;
    io.ReadFile(P("a.bmp").string());
    ASSERT_TRUE(io.IEBitmap()->AlphaChannelPresent());
    EXPECT_EQ(PixelDiff(*io.IEBitmap(), *colour), "");
    EXPECT_EQ(PixelDiff(*io.IEBitmap()->AlphaChannel(), *alpha), "");

    // Written back with alpha and read by ImageMagick.
    io.WriteFile(P("b.bmp").string());
    ASSERT_FALSE(io.Aborting());
    const auto colourBack = Magick(P("b.bmp")), alphaBack = MagickAlpha(P("b.bmp"));
    ASSERT_TRUE(colourBack && alphaBack);
    EXPECT_EQ(PixelDiff(*colourBack, *colour), "");
    EXPECT_EQ(PixelDiff(*alphaBack, *alpha), "");

    // The core header has no 32-bit pixels (netpbm refused the file): the
    // colours are written at 24 bits.
    io.Params().BMP_Version = 2;
    io.WriteFile(P("core.bmp").string());
    ASSERT_FALSE(io.Aborting());
    // The core header's bit count is at byte 10 of the header, 24 from the start of the file.
    EXPECT_EQ(LoadLE16(&ReadFileBytes(P("core.bmp"))[24]), 24);
    const auto netpbm = Netpbm(P("core.bmp"));
    ASSERT_TRUE(netpbm);
    EXPECT_EQ(PixelDiff(*netpbm, *colour), "");
}

// A version 5 header's embedded profile (ImageMagick's "-profile") becomes
// the input profile, byte for byte what ImageMagick extracts (which leaves out
// the padding it writes after a profile of 6922 bytes), also when only the
// parameters are read, and travels on to a PNG written from the picture. Its
// offset (from the info header) and size are checked against the file.
TEST_F(BmpTest, EmbeddedIccProfileBecomesTheInputProfile) {
    // A missing profile and one without raw data both give an empty vector, so the comparisons
    // below need no null checks of their own.
    auto profileOf = [](TImageIO& io) {
        const TIEICC* p = io.Params().InputICCProfile();
        return p && p->Raw() ? std::vector<uint8_t>(p->Raw(), p->Raw() + p->RawLength()) : std::vector<uint8_t>();
    };
    const char* icc = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
    for (const char* profile : {icc, "/usr/share/color/icc/sRGB.icc"}) {
        SCOPED_TRACE(profile);
        const std::vector<uint8_t> original = ReadFileBytes(profile);
        Tool("convert " + Q("src.ppm") + " -profile " + profile + " bmp:" + Q("icc.bmp"));
        Tool("convert " + Q("icc.bmp") + " " + Q("magick.icc"));
        // Settles first that ImageMagick itself returns the original bytes. A later mismatch then
        // points at our reader and not at the test file.
        ASSERT_EQ(ReadFileBytes(P("magick.icc")), original);
        const std::vector<uint8_t> whole = ReadFileBytes(P("icc.bmp"));
        // 124 is the size of a version 5 header. The profile's offset is at its byte 112 and the
        // size at byte 116.
        ASSERT_EQ(LoadLE32(&whole[14]), 124u);
        // The stored size includes the padding: a profile of 6922 bytes is entered as (6922 + 3) /
        // 4 x 4 = 6924. The reader must still return 6922, or the comparison with the original
        // fails.
        ASSERT_EQ(LoadLE32(&whole[14 + 116]), (original.size() + 3) / 4 * 4);
        for (bool paramsOnly : {false, true}) {
            TImageIO io;
            if (paramsOnly)
                io.ReadBufferParams(whole.data(), int64_t(whole.size()), ieftBMP);
            else
                io.ReadFile(P("icc.bmp").string());
            ASSERT_FALSE(io.Aborting()) << LastReaderError();
            EXPECT_EQ(profileOf(io), original) << "parameters only " << paramsOnly;
            // After a parameters-only read there are no pixels to compare or to write to a PNG.
            if (paramsOnly) continue;
            const auto magick = Magick(P("icc.bmp"));
            ASSERT_TRUE(magick);
            EXPECT_EQ(PixelDiff(*io.IEBitmap(), *magick), "");
            // The PNG is written from the object that read the BMP, so the profile has to survive
            // in Params() between the two.
            io.WriteFile(P("again.png").string());
            ASSERT_FALSE(io.Aborting());
            Tool("convert " + Q("again.png") + " " + Q("again.icc"));
            EXPECT_EQ(ReadFileBytes(P("again.icc")), original);
        }
    }
    // The loop ended with the sRGB file in icc.bmp. The file is made again with the first profile,
    // whose colours differ enough to show whether a conversion took place.
    const std::vector<uint8_t> original = ReadFileBytes(icc);
    Tool("convert " + Q("src.ppm") + " -profile " + icc + " bmp:" + Q("icc.bmp"));
    const std::vector<uint8_t> whole = ReadFileBytes(P("icc.bmp"));

    // With colour management on, the pixels come out as the PNG reader brings
    // the same picture and profile to the output profile.
    Tool("convert " + Q("src.ppm") + " -profile " + icc + " " + Q("icc.png"));
    // This switch is global, so it is turned off before the assertions: a failing one leaves the
    // test at once and would otherwise leave it on.
    IEGlobals().ColorManagement = true;
    TImageIO managed, png;
    managed.ReadFile(P("icc.bmp").string());
    png.ReadFile(P("icc.png").string());
    IEGlobals().ColorManagement = false;
    ASSERT_FALSE(managed.Aborting() || png.Aborting()) << LastReaderError();
    ASSERT_TRUE(managed.Params().InputICCProfile() && managed.Params().InputICCProfile()->Applied);
    EXPECT_EQ(PixelDiff(*managed.IEBitmap(), *png.IEBitmap()), "");
    const auto magick = Magick(P("icc.bmp"));
    ASSERT_TRUE(magick);
    // Guards the comparison with the PNG, which would also hold if neither reader had converted
    // anything. Against the unconverted colours some channel must be off by more than 5.
    EXPECT_GT(MaxDifference(*managed.IEBitmap(), *magick), 5);

    TImageIO plain;
    Tool("convert " + Q("src.ppm") + " bmp:" + Q("plain.bmp"));
    plain.ReadFile(P("plain.bmp").string());
    // A file without a profile must give none, and not a default one.
    EXPECT_EQ(profileOf(plain), std::vector<uint8_t>());

    // Offsets and sizes the file cannot back; the profile is the file's end.
    const uint32_t offset = LoadLE32(&whole[14 + 112]);
    // Shows that this profile has no padding after it. Taking 10 bytes off the end therefore cuts
    // into the profile itself.
    ASSERT_EQ(14 + offset + original.size(), whole.size());
    // The large values also probe the arithmetic. 0x7FFFFFF0 plus the profile's size leaves the
    // range of a signed 32-bit number, and an offset plus 0xFFFFFFFF wraps in 32 bits to one less
    // than the offset, which would look valid.
    const struct {
        const char* name;
        uint32_t offset, size;
        size_t keep;  // bytes of the file kept
    } bad[] = {
        {"cut inside the profile", offset, uint32_t(original.size()), whole.size() - 10},
        {"offset past the end", 0x7FFFFFF0, uint32_t(original.size()), whole.size()},
        {"size past the end", offset, 0xFFFFFFFF, whole.size()},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        // Each case edits its own copy, so one damaged field does not carry over into the next
        // case.
        std::vector<uint8_t> bytes(whole.begin(), whole.begin() + int64_t(c.keep));
        StoreLE32(&bytes[14 + 112], c.offset);
        StoreLE32(&bytes[14 + 116], c.size);
        TImageIO io;
        // Clears the text of the previous case; without this an old message could satisfy the
        // search below.
        ClearReaderError();
        io.ReadBuffer(bytes.data(), int64_t(bytes.size()), ieftBMP);
        EXPECT_TRUE(io.Aborting());
        EXPECT_NE(LastReaderError().find("ICC profile at offset"), std::string::npos) << LastReaderError();
    }
}

// The picture's profile, read from a PNG or JPEG, goes into a version 5
// header after the rows: ImageMagick extracts it byte for byte and decodes the
// pixels (and the alpha of 32-bit files) as we and PIL do; the first 40 bytes
// of the header, the palette and the rows are those of the file written
// without the profile. A profile of the OS/2 headers, of grey samples, or
// already applied on reading is not written.
TEST_F(BmpTest, PictureProfileGoesIntoAVersion5Header) {
    const std::string srgb = "/usr/share/color/icc/sRGB.icc";
    const std::string adobe = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
    Tool("convert " + Q("src.ppm") + " -profile " + srgb + " " + Q("srgb.png"));
    Tool("convert " + Q("src.ppm") + " -profile " + adobe + " -quality 95 " + Q("adobe.jpg"));
    Tool("convert " + Q("src.ppm") + " -alpha set -channel A -fx 'i/w' +channel -profile " + srgb + " " +
         Q("alpha.png"));
    // The profile member is a reference to one of the two path strings above, which must outlive
    // the table.
    struct Case {
        const char* name;
        const char* source;
        const std::string& profile;
        int32_t samplesPerPixel;
        uint8_t compression;  // BMP_Compression
        bool alpha;
        uint16_t bitCount;
        uint32_t fileCompression;
    };
    // The last column is the compression expected in the file: 0 for plain rows, 1 for RLE8 and 3
    // for bit fields, which the 32-bit file uses to state its alpha mask.
    const Case cases[] = {
        {"24-bit from a PNG", "srgb.png", srgb, 3, 0, false, 24, 0},
        {"24-bit from a JPEG", "adobe.jpg", adobe, 3, 0, false, 24, 0},
        {"8-bit palette from a PNG", "srgb.png", srgb, 1, 0, false, 8, 0},
        {"8-bit run-length from a JPEG", "adobe.jpg", adobe, 1, 1, false, 8, 1},
        {"32-bit with alpha", "alpha.png", srgb, 3, 0, true, 32, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> original = ReadFileBytes(c.profile);
        TImageIO io;
        // Set before reading and left on, as the writer looks at the same flag to choose 32-bit
        // pixels.
        io.Params().BMP_Alpha = c.alpha;
        io.ReadFile(P(c.source).string());
        ASSERT_FALSE(io.Aborting()) << LastReaderError();
        // These are set after ReadFile because reading fills in the parameters of the source file
        // and would replace them.
        io.Params().SamplesPerPixel = c.samplesPerPixel;
        io.Params().BMP_Compression = c.compression;
        io.WriteFile(P("icc.bmp").string());
        ASSERT_FALSE(io.Aborting());
        const std::vector<uint8_t> file = ReadFileBytes(P("icc.bmp"));
        // The header fields are read straight from the vector below, so the length must be known
        // to cover them.
        ASSERT_GT(file.size(), 14u + 124u);
        const uint8_t* info = &file[14];
        ASSERT_EQ(LoadLE32(info), 124u);
        EXPECT_EQ(LoadLE16(info + 14), c.bitCount);
        EXPECT_EQ(LoadLE32(info + 16), c.fileCompression);
        EXPECT_EQ(LoadLE32(info + 56), 0x4D424544u);  // "MBED": the profile is in the file
        EXPECT_EQ(LoadLE32(info + 108), 4u);          // pictures: perceptual
        const uint32_t at = LoadLE32(info + 112), size = LoadLE32(info + 116);
        EXPECT_EQ(LoadLE32(&file[2]), file.size());
        // Summed in 64 bits, so a wild offset or size fails the check instead of wrapping round to
        // a match.
        ASSERT_EQ(14 + uint64_t(at) + size, file.size());
        EXPECT_EQ(std::vector<uint8_t>(file.begin() + 14 + at, file.end()), original);
        // 14 + at is where the profile starts in the file. Less the pixel offset this leaves the
        // length of the rows, so the image size must not count the profile.
        EXPECT_EQ(LoadLE32(info + 20), 14 + at - LoadLE32(&file[10]));  // the rows alone

        Tool("convert " + Q("icc.bmp") + " " + Q("magick.icc"));
        EXPECT_EQ(ReadFileBytes(P("magick.icc")), original);
        EXPECT_NE(Tool("identify -verbose " + Q("icc.bmp")).find("Profile-icc: " + std::to_string(original.size())),
                  std::string::npos);
        TImageIO back;
        back.Params().BMP_Alpha = c.alpha;
        back.ReadFile(P("icc.bmp").string());
        ASSERT_FALSE(back.Aborting()) << LastReaderError();
        const TIEICC* read = back.Params().InputICCProfile();
        ASSERT_TRUE(read && read->IsValid());
        EXPECT_EQ(std::vector<uint8_t>(read->Raw(), read->Raw() + read->RawLength()), original);
        TIEBitmap& ours = *back.IEBitmap();
        // With 8 bits the writer reduces the colours to a palette while io keeps the full picture,
        // so the two may differ. Those files are judged by the tools agreeing with our reader.
        if (c.bitCount > 8) {
            EXPECT_EQ(PixelDiff(ours, *io.IEBitmap()), "") << "ourselves";
        }
        // Two independent decoders are asked, since the version 5 header and its masks must be
        // understood by other readers as well as ours.
        const auto magick = Magick(P("icc.bmp")), pil = DecodeWithTool(TRefDecoder::Pil, P("icc.bmp"));
        ASSERT_TRUE(magick && pil);
        EXPECT_EQ(PixelDiff(*magick, ours), "") << "ImageMagick";
        EXPECT_EQ(PixelDiff(*pil, ours), "") << "PIL";
        if (c.alpha) {
            const auto alpha = MagickAlpha(P("icc.bmp"));
            ASSERT_TRUE(alpha && ours.AlphaChannelPresent());
            // The first comparison follows the alpha through our own writer and reader; the one
            // after it checks that ImageMagick sees the same values.
            EXPECT_EQ(PixelDiff(*ours.AlphaChannel(), *io.IEBitmap()->AlphaChannel()), "") << "ourselves";
            EXPECT_EQ(PixelDiff(*alpha, *ours.AlphaChannel()), "") << "ImageMagick";
        }

        // Without the profile: the 40-byte header of the same fields, and the
        // same palette and rows.
        io.Params().GetInputICCProfile().Clear();
        io.WriteFile(P("plain.bmp").string());
        ASSERT_FALSE(io.Aborting());
        const std::vector<uint8_t> plain = ReadFileBytes(P("plain.bmp"));
        ASSERT_EQ(LoadLE32(&plain[14]), 40u);
        if (c.bitCount == 32) {
            // The same bytes as plain pixels, whose fourth byte is alpha.
            EXPECT_EQ(LoadLE32(&plain[14 + 16]), 0u);
            // The ranges step around bytes 30 to 33, the compression field, which is 3 with the
            // profile and 0 without it. The bytes on both sides of it must agree.
            EXPECT_EQ(std::vector<uint8_t>(plain.begin() + 18, plain.begin() + 30),
                      std::vector<uint8_t>(file.begin() + 18, file.begin() + 30));
            EXPECT_EQ(std::vector<uint8_t>(plain.begin() + 34, plain.begin() + 54),
                      std::vector<uint8_t>(file.begin() + 34, file.begin() + 54));
        } else {
            // Starts at byte 18, after the file header and the header size, which must differ. It
            // ends at byte 54, where the 40-byte header stops.
            EXPECT_EQ(std::vector<uint8_t>(plain.begin() + 18, plain.begin() + 54),
                      std::vector<uint8_t>(file.begin() + 18, file.begin() + 54));
        }
        // The palette and rows start at byte 54 behind the short header and at 14 + 124 = 138
        // behind the long one, and run up to the profile.
        EXPECT_EQ(std::vector<uint8_t>(plain.begin() + 54, plain.end()),
                  std::vector<uint8_t>(file.begin() + 14 + 124, file.begin() + 14 + at));
    }

    // Profiles that stay out: each file has the header asked for and no profile.
    Tool("convert " + Q("src.ppm") + " -colorspace gray -profile /usr/share/color/icc/Gray.icc " + Q("grey.png"));
    const struct {
        const char* name;
        const char* source;
        uint8_t version;
        bool managed;  // colour management on while reading: the profile is applied
        uint32_t headerSize;
    } kept[] = {
        {"OS/2 1.x header", "srgb.png", 2, false, 12},
        {"OS/2 2.x header", "srgb.png", 3, false, 64},
        {"grey profile", "grey.png", 1, false, 40},
        {"applied on reading", "adobe.jpg", 1, true, 40},
    };
    for (const auto& c : kept) {
        SCOPED_TRACE(c.name);
        TImageIO io;
        // Colour management is on just for the read. The pixels are then already in the output
        // profile's colours, and storing the input profile with them would convert them a second
        // time in the next reader.
        IEGlobals().ColorManagement = c.managed;
        io.ReadFile(P(c.source).string());
        IEGlobals().ColorManagement = false;
        ASSERT_FALSE(io.Aborting()) << LastReaderError();
        // Makes sure that there is a profile to leave out; otherwise the checks below would pass
        // for the wrong reason.
        ASSERT_TRUE(io.Params().InputICCProfile() && io.Params().InputICCProfile()->IsValid());
        io.Params().BMP_Version = c.version;
        io.WriteFile(P("none.bmp").string());
        ASSERT_FALSE(io.Aborting());
        // The header asked for must stay: leaving the profile out means that there is no reason to
        // change to the 124-byte one.
        EXPECT_EQ(LoadLE32(&ReadFileBytes(P("none.bmp"))[14]), c.headerSize);
        EXPECT_EQ(Tool("identify -verbose " + Q("none.bmp")).find("Profile-icc"), std::string::npos);
    }
}

// 16-bit bit fields with an alpha mask, as ImageMagick writes A1R5G5B5 and
// A4R4G4B4: with BMP_Alpha set the alpha bits become the alpha channel. Each
// channel's bits are ImageMagick's (which reads v x 2^(8 - bits), so that an
// opaque 1-bit alpha shows as 128: ours widens as the colours do, to 255).
TEST_F(BmpTest, AlphaOf16BitFields) {
    struct Case {
        const char* subtype;
        const char* alpha;  // -fx of the alpha channel
        int colourBits, alphaBits;
    };
    // The 1-bit alpha is a step, set from column 19 on, and the 4-bit one a diagonal ramp. Both
    // files therefore hold mixed alpha bits and must yield a channel.
    const Case cases[] = {
        {"ARGB1555", "i/w > 0.5 ? 1 : 0", 5, 1},
        {"ARGB4444", "(i + j)/(w + h)", 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subtype);
        Tool("convert " + Q("src.ppm") + " -alpha set -channel A -fx '" + c.alpha + "' +channel -define bmp:subtype=" +
             c.subtype + " bmp:" + Q("a.bmp"));
        const std::vector<uint8_t> file = ReadFileBytes(P("a.bmp"));
        ASSERT_EQ(LoadLE16(&file[28]), 16);
        // Raw RGBA has 4 bytes a pixel and no padding or header, so pixel (x, y) starts at 4 x (y
        // x 37 + x).
        Tool("convert " + Q("a.bmp") + " -depth 8 rgba:" + Q("a.rgba"));
        const std::vector<uint8_t> rgba = ReadFileBytes(P("a.rgba"));
        ASSERT_EQ(rgba.size(), 37u * 23u * 4u);
        TImageIO io;
        // Read first with the flag unset, to see that the alpha bits of a 16-bit file are left
        // alone by default.
        io.ReadFile(P("a.bmp").string());
        ASSERT_FALSE(io.Aborting()) << LastReaderError();
        EXPECT_FALSE(io.IEBitmap()->AlphaChannelPresent());
        io.Params().BMP_Alpha = true;
        io.ReadFile(P("a.bmp").string());
        ASSERT_FALSE(io.Aborting()) << LastReaderError();
        ASSERT_TRUE(io.IEBitmap()->AlphaChannelPresent());
        TIEBitmap& b = *io.IEBitmap();
        int bad = 0;
        for (int y = 0; y < 23; ++y)
            for (int x = 0; x < 37; ++x) {
                const uint8_t* theirs = &rgba[size_t(4 * (y * 37 + x))];
                const TRGB p = b.GetPixelRGB(x, y);
                const uint8_t a = b.AlphaChannel()->RowPointer(y)[x];
                // The shifts keep just the bits the file held and drop the two ways of widening.
                // For a 1-bit alpha the shift is 7, so our 255 and ImageMagick's 128 both become
                // 1.
                const int cs = 8 - c.colourBits, as = 8 - c.alphaBits;
                const bool same = p.r >> cs == theirs[0] >> cs && p.g >> cs == theirs[1] >> cs &&
                                  p.b >> cs == theirs[2] >> cs && a >> as == theirs[3] >> as;
                // Widened as the colours are: the top value is opaque.
                const bool widened = (a >> as) == (1 << c.alphaBits) - 1 ? a == 255 : true;
                // Reports at most three pixels for each subtype; a systematic error would
                // otherwise print up to 851 lines.
                if ((!same || !widened) && ++bad <= 3)
                    ADD_FAILURE() << "at " << x << "," << y << ": ours " << int(p.r) << " " << int(p.g) << " "
                                  << int(p.b) << " " << int(a) << ", ImageMagick " << int(theirs[0]) << " "
                                  << int(theirs[1]) << " " << int(theirs[2]) << " " << int(theirs[3]);
            }
    }
}

TEST_F(BmpTest, WriterRefusesWhatNoBmpHoldsAndSaysWhy) {
    struct Case {
        const char* name;
        int32_t width, version;
        const char* reason;
    };
    // 70000 does not fit the core header's 16-bit width and would wrap to 4464 if it were stored
    // anyway.
    const Case cases[] = {
        {"a version past the known headers", 4, 7, "BMP: version 7 is none of 0 to 3"},
        {"a core header too wide", 70000, 2, "BMP: the core header holds at most 65535 pixels a side"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TImageIO io;
        ASSERT_TRUE(io.IEBitmap()->AllocateImage(c.width, 2, ie24RGB));
        io.Params().BMP_Version = c.version;
        io.WriteFile(P("refused.bmp").string());
        EXPECT_TRUE(io.Aborting());
        // The whole message is compared, so the text that a user sees is part of what this test
        // fixes.
        EXPECT_EQ(LastWriterError(), c.reason);
        // The refusal has to come before an output file is left behind under the requested name.
        EXPECT_FALSE(std::filesystem::exists(P("refused.bmp")));
    }
}

// Writes one picture in each kind of file, checks the header fields, then has our reader and the
// tools decode it. The parameters are requests; the expected columns say what the writer makes of
// them.
TEST_F(BmpTest, OurFilesReadBackByTheTools) {
    struct Case {
        const char* name;
        const char* source;  // picture written
        int32_t bitsPerSample, samplesPerPixel;
        uint8_t version, compression;
        uint16_t bitCount;  // expected in the file
        uint32_t fileCompression;
    };
    Tool("convert " + Q("src.ppm") + " -colors 200 -depth 8 " + Q("q200.ppm"));
    Tool("convert " + Q("src.ppm") + " -colors 16 -depth 8 " + Q("q16.ppm"));
    Tool("convert " + Q("src.ppm") + " -colors 2 -depth 8 " + Q("q2.ppm"));  // two colours, neither black nor white
    // One case asks for run-length coding with the core header, which has no compression field.
    // The writer must fall back to plain rows, and the tools would misread the pixels if it did
    // not.
    const Case cases[] = {
        {"24-bit", "src.ppm", 8, 3, 1, 0, 24, 0},
        {"24-bit with the 64-byte header", "src.ppm", 8, 3, 3, 0, 24, 0},
        {"24-bit core header", "src.ppm", 8, 3, 2, 0, 24, 0},
        {"8-bit", "q200.ppm", 8, 1, 1, 0, 8, 0},
        {"8-bit RLE8", "q200.ppm", 8, 1, 1, 1, 8, 1},
        {"8-bit core header never run-length", "q200.ppm", 8, 1, 2, 1, 8, 0},
        {"4-bit", "q16.ppm", 4, 1, 1, 0, 4, 0},
        {"4-bit RLE4", "q16.ppm", 4, 1, 1, 1, 4, 2},
        {"1-bit two colours", "q2.ppm", 1, 1, 1, 0, 1, 0},
        {"8-bit of a picture with more colours", "src.ppm", 8, 1, 1, 0, 8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TImageIO io;
        // Read by the test's own PNM helper, so the source picture does not depend on the engine's
        // reader.
        const auto source = ReadPnmFile(P(c.source));
        ASSERT_TRUE(source && source->PixelFormat() == ie24RGB);
        ASSERT_TRUE(io.IEBitmap()->Assign(source.get()));
        io.Params().BitsPerSample = c.bitsPerSample;
        io.Params().SamplesPerPixel = c.samplesPerPixel;
        io.Params().BMP_Version = c.version;
        io.Params().BMP_Compression = c.compression;
        io.WriteFile(P("o.bmp").string());
        ASSERT_FALSE(io.Aborting());
        const std::vector<uint8_t> bytes = ReadFileBytes(P("o.bmp"));
        const uint32_t headerSize = LoadLE32(&bytes[14]);
        EXPECT_EQ(headerSize, c.version == 2 ? 12u : c.version == 3 ? 64u : 40u);
        // The bit count is at byte 10 of a core header and at byte 14 of the others, hence 24 and
        // 28 in the file.
        EXPECT_EQ(headerSize == 12 ? LoadLE16(&bytes[24]) : LoadLE16(&bytes[28]), c.bitCount);
        if (headerSize != 12) {
            EXPECT_EQ(LoadLE32(&bytes[30]), c.fileCompression);
        }
        if (c.version == 2 && c.bitCount == 8) {
            // The core header has no field for the number of colours, so the palette must have its
            // full 256 entries of 3 bytes even for 200 colours. The pixels then start at 794.
            EXPECT_EQ(LoadLE32(&bytes[10]), 14u + 12u + 256u * 3u);
        }
        EXPECT_EQ(LoadLE32(&bytes[2]), bytes.size());
        // The writer puts the palette it used back into the parameters. The count is the full
        // 2^bits, such as 256 for the 200-colour picture.
        EXPECT_EQ(io.Params().ColorMapCount(), c.bitCount <= 8 ? 1 << c.bitCount : 0);

        // A picture of more colours than the file holds is quantized: the
        // tools must see what we see.
        TImageIO back;
        back.ReadFile(P("o.bmp").string());
        TIEBitmap& ours = *back.IEBitmap();
        // False just for src.ppm at 8 bits or fewer, where its 700 or so colours cannot all
        // survive.
        const bool exact = std::string(c.source) != "src.ppm" || c.bitCount > 8;
        if (exact) {
            EXPECT_EQ(PixelDiff(ours, *source), "") << "ourselves";
        }
        if (c.version != 3) {
            const auto netpbm = Netpbm(P("o.bmp"));
            ASSERT_TRUE(netpbm);
            EXPECT_EQ(PixelDiff(*netpbm, ours), "") << "netpbm";
        }
        const auto magick = Magick(P("o.bmp"));
        ASSERT_TRUE(magick);
        EXPECT_EQ(PixelDiff(*magick, ours), "") << "ImageMagick";
    }
}

// Each case starts from the same valid 4 x 2 picture of 24 bits and changes a few fields. The test
// then expects either a refusal with its reason or a decoded picture for the case to inspect.
TEST_F(BmpTest, HeaderRulesAndMendedFaults) {
    // One 8 × 2 picture of 8-bit indices used by several cases.
    struct Case {
        const char* name;
        // Alters a fresh builder; what it leaves alone keeps the defaults, including the 24 pixel
        // bytes assigned in the loop.
        std::function<void(BmpBuilder&)> edit;
        bool aborts;
        const char* message;  // part of the guard's message, or null
        std::function<void(Decoded&)> check;
    };
    const Case cases[] = {
        {"negative width aborts", [](BmpBuilder& b) { b.width = -4; }, true, "width", nullptr},
        {"INT_MIN height aborts", [](BmpBuilder& b) { b.height = INT_MIN; }, true, "height", nullptr},
        {"a size no file of this length can hold is refused before allocating",
         [](BmpBuilder& b) { b.width = 1000, b.height = 1000; }, true, "pixel data", nullptr},
        {"a size past the budget is refused", [](BmpBuilder& b) { b.width = 3000, b.height = 3000; }, true, "budget",
         nullptr},
        {"palette offset past the stream", [](BmpBuilder& b) { b.bits = 8, b.colorsUsed = 256; }, true, "palette",
         nullptr},
        {"unsupported compression for the bit count aborts", [](BmpBuilder& b) { b.compression = 1; }, true,
         "not supported", nullptr},
        {"width 0 has no pixels and aborts", [](BmpBuilder& b) { b.width = 0; }, true, "no pixels", nullptr},
        {"height 0 has no pixels and aborts", [](BmpBuilder& b) { b.height = 0; }, true, "no pixels", nullptr},
        {"run-length data that cannot reach the declared rows is refused",
         [](BmpBuilder& b) {
             // The data are one end-of-line and one end-of-bitmap code, for 37 x 20000 = 740000
             // pixels. That is below the pixel budget set further down, so the refusal must come
             // from the run-length check.
             b.bits = 8, b.compression = 1, b.width = 37, b.height = 20000, b.colorsUsed = 1;
             b.palette = {IEBlack};
             b.pixels = {0, 0, 0, 1};
         },
         true, "cannot address", nullptr},
        {"run-length rows wider than the data could code are refused before allocating",
         [](BmpBuilder& b) {
             // 5000 x 200 = 1000000 pixels again stay within the budget. Here the few bytes fall
             // short for the width, and the message is a different one.
             b.bits = 8, b.compression = 1, b.width = 5000, b.height = 200, b.colorsUsed = 1;
             b.palette = {IEBlack};
             b.pixels = {0, 0, 0, 1};
         },
         true, "cannot code 5000 x 200 pixels", nullptr},
        {"run-length data whose last row lacks the end codes reads",
         [](BmpBuilder& b) {
             // 4 pixels of index 0, an end of line, then 4 of index 1 for the top row, and nothing
             // more. The last row is complete, so the missing end codes do not matter.
             b.bits = 8, b.compression = 1, b.colorsUsed = 2;
             b.palette = {IEBlack, IEWhite};
             b.pixels = {4, 0, 0, 0, 4, 1};
         },
         false, nullptr,
         [](Decoded& d) { EXPECT_EQ(d.bitmap.GetPixelRGB(3, 0), IEWhite); }},
        {"a v5 header's alpha mask of 0 means no alpha",
         [](BmpBuilder& b) {
             // The fourth bytes are 0x80, neither all 0 nor all 255, so the bytes alone would call
             // for a mask. It is the header's zero mask that rules it out.
             b.headerSize = 124, b.bits = 32, b.masks = {0, 0, 0, 0};
             b.pixels.assign(8 * 2 * 4, 0x80);
         },
         false, nullptr,
         [](Decoded& d) {
             EXPECT_FALSE(d.mask);
             EXPECT_FALSE(d.bitmap.AlphaChannelPresent());
         }},
        {"top-down rows", [](BmpBuilder& b) { b.height = -2; }, false, nullptr,
         [](Decoded& d) {
             // The sign tells the row order and does not reach the parameters: the height is
             // reported as 2.
             EXPECT_EQ(d.params.Height, 2);
             EXPECT_EQ(d.bitmap.RowPointer(0)[0], 1);  // first file row on top
         }},
        {"pixels per metre become DPI, 0 the default", [](BmpBuilder& b) { b.ppmX = 3937, b.ppmY = 0; }, false, nullptr,
         [](Decoded& d) {
             // 3937 pixels a metre x 0.0254 = 99.9998, which has to round to 100 and not be cut to
             // 99.
             EXPECT_EQ(d.params.DpiX(), 100);
             EXPECT_EQ(d.params.DpiY(), 300);
         }},
        {"a palette shorter than 2^bits reads missing entries as black",
         [](BmpBuilder& b) {
             // Index 1 is in the palette and index 200 is far past its two entries. It must give
             // black and not read beyond the table.
             b.bits = 8, b.colorsUsed = 2, b.palette = {MakeRGB(10, 20, 30), MakeRGB(40, 50, 60)};
             b.pixels = {1, 200, 0, 0, 0, 0, 0, 0};
         },
         false, nullptr,
         [](Decoded& d) {
             // The first file row is the bottom one, row 1. Its bytes are blue, green, red: entry
             // 1 gives 60, 50, 40 and the missing entry gives zeros.
             EXPECT_EQ(d.params.ColorMapCount(), 2);
             const uint8_t* row = d.bitmap.RowPointer(1);
             EXPECT_EQ(std::vector<uint8_t>(row, row + 6), (std::vector<uint8_t>{60, 50, 40, 0, 0, 0}));
         }},
        {"a 64-byte header is followed by its palette",
         [](BmpBuilder& b) {
             // The palette must be looked for after 64 bytes and not after 40. Index 1 then gives
             // the blue value 6 of the second entry.
             b.headerSize = 64, b.bits = 8, b.colorsUsed = 2, b.palette = {MakeRGB(1, 2, 3), MakeRGB(4, 5, 6)};
             b.pixels = {1, 0, 0, 0, 0, 0, 0, 0};
         },
         false, nullptr,
         [](Decoded& d) {
             EXPECT_EQ(d.params.BMP_Version, 3);
             EXPECT_EQ(d.bitmap.RowPointer(1)[0], 6);
         }},
        {"16-bit fields 565 take shift and width from each mask",
         [](BmpBuilder& b) {
             // A row has 4 pixels of 2 bytes and needs no padding, so the second file row starts
             // at byte 8.
             b.bits = 16, b.compression = 3, b.masks = {0xF800, 0x07E0, 0x001F};
             b.pixels.assign(16, 0);
             StoreLE16(&b.pixels[8], 0xFFFF);  // file row 1 = image row 0
             // The smallest value in each field shows the two widths: a 5-bit 1 widens to 00001000
             // = 8, the 6-bit green 1 to 00000100 = 4.
             StoreLE16(&b.pixels[10], uint16_t((1 << 11) | (1 << 5) | 1));
         },
         false, nullptr,
         [](Decoded& d) {
             const uint8_t* row = d.bitmap.RowPointer(0);
             EXPECT_EQ(std::vector<uint8_t>(row, row + 6), (std::vector<uint8_t>{255, 255, 255, 8, 4, 8}));
             EXPECT_EQ(d.params.BitsPerSample, 5);
         }},
        {"1-bit white-then-black palette is stored inverted",
         [](BmpBuilder& b) {
             // In this file a 0 bit is white, while the ie1g bitmap has 1 for white. The bits are
             // therefore flipped on reading, and just 4 of each row's 32 bits are pixels.
             b.bits = 1, b.palette = {IEWhite, IEBlack};
             b.pixels = {0x80, 0, 0, 0, 0x40, 0, 0, 0};
         },
         false, nullptr,
         [](Decoded& d) {
             // 0x40 is 0100 in its upper four bits and becomes 1011, or 0xB0. The lower four bits
             // are padding and are masked out of the comparison.
             EXPECT_EQ(d.bitmap.PixelFormat(), ie1g);
             EXPECT_EQ(d.bitmap.RowPointer(0)[0] & 0xF0, 0xB0);  // file row 1: 0x40 inverted
             EXPECT_EQ(d.bitmap.RowPointer(1)[0] & 0xF0, 0x70);
         }},
        {"1-bit other two colours stay colours",
         [](BmpBuilder& b) {
             // Neither colour is black or white, so a 1-bit bitmap would lose them and the reader
             // has to go to 24 bits.
             b.bits = 1, b.palette = {MakeRGB(200, 0, 0), MakeRGB(0, 0, 200)};
             b.pixels = {0x80, 0, 0, 0, 0x40, 0, 0, 0};
         },
         false, nullptr,
         [](Decoded& d) {
             EXPECT_EQ(d.bitmap.PixelFormat(), ie24RGB);
             // The bits 0100 give pixel 0 entry 0 and pixel 1 entry 1. Stored blue first these are
             // 0, 0, 200 and 200, 0, 0.
             const uint8_t* row = d.bitmap.RowPointer(0);  // file row 1: 0x40
             EXPECT_EQ(std::vector<uint8_t>(row, row + 6), (std::vector<uint8_t>{0, 0, 200, 200, 0, 0}));
             EXPECT_EQ(d.params.ColorMap[1], MakeRGB(0, 0, 200));
         }},
    };
    // A budget of 1048576 pixels. 3000 x 3000 exceeds it, while 1000 x 1000 stays below and so
    // reaches the check against the length of the file.
    IEGlobals().MaxImagePixels = 1 << 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BmpBuilder b;
        // Two rows of 12 bytes, which need no padding. The bottom row starts with 1 and the top
        // one with 5, so the row order can be told from the first byte.
        b.pixels = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8};
        c.edit(b);
        Decoded d;
        // Removes the message of the case before, which might contain the same words.
        ClearReaderError();
        Decode(b.Bytes(), d);
        EXPECT_EQ(d.aborted, c.aborts);
        if (c.message) {
            EXPECT_NE(LastReaderError().find(c.message), std::string::npos) << LastReaderError();
        }
        if (c.aborts) {
            // A refused file must leave the bitmap empty, with no half-filled picture.
            EXPECT_EQ(d.bitmap.Width(), 0);
        }
        // Skipped after an abort, since the checks read rows that an empty bitmap does not have.
        if (c.check && !d.aborted) c.check(d);
    }
}

// Without a file header nothing states where the pixels begin: the decoder must work it out from
// the header size and the palette, and must do so from the stream's current position.
TEST_F(BmpTest, BareDibAsInsideIconFiles) {
    // The info header first, then palette and pixels; 8-bit indices.
    BmpBuilder b;
    // The count of 3 fixes the palette at 12 bytes. Taking the full 256 entries instead would run
    // past the pixels.
    b.fileHeader = false, b.bits = 8, b.colorsUsed = 3;
    b.palette = {MakeRGB(1, 2, 3), MakeRGB(4, 5, 6), MakeRGB(7, 8, 9)};
    b.pixels = {2, 1, 0, 0, 0, 1, 2, 0};
    // Two filler bytes in front shift the DIB, so a decoder that seeks from the start of the
    // stream reads the wrong place.
    std::vector<uint8_t> bytes = {0xEE, 0xEE};  // the DIB starts inside a larger stream
    const std::vector<uint8_t> dib = b.Bytes();
    bytes.insert(bytes.end(), dib.begin(), dib.end());
    Decoded d;
    // Keeps the indices instead of widening them to 24 bits, so the row and the palette can be
    // checked separately.
    d.params.NativePixelFormat = true;
    TIEMemStream s(bytes.data(), int64_t(bytes.size()));
    s.SetPosition(2);
    TIEProgressRecord progress(d.aborted);
    DecodeBmpStream(s, &d.bitmap, int64_t(dib.size()), d.params, progress, d.mask,
                    {.withoutFileHeader = true, .ignoreAlpha = true});
    ASSERT_FALSE(d.aborted) << LastReaderError();
    EXPECT_EQ(d.bitmap.PixelFormat(), ie8p);
    // The top row is the second one in the file, 0 1 2 0.
    EXPECT_EQ(std::vector<uint8_t>(d.bitmap.RowPointer(0), d.bitmap.RowPointer(0) + 4),
              (std::vector<uint8_t>{0, 1, 2, 0}));
    EXPECT_EQ(d.bitmap.GetPaletteEntry(2), MakeRGB(7, 8, 9));
    // The stream must be left exactly at the end of the DIB, where a surrounding format would go
    // on reading.
    EXPECT_EQ(s.Position(), int64_t(bytes.size()));
}

// A ".dib" that starts with its info header, as the clipboard keeps a DIB:
// read by its extension and found by content, as the same file with its
// file header reads; bytes that only look like a header are no DIB.
// Run-length data that ends before the last row and the end-of-bitmap code
// is a cut file, not a picture read: ImageMagick's RLE8 file cut short, a
// third and two thirds into its pixels (ending only in the last row is let
// pass).
TEST_F(BmpTest, CutRunLengthFilesAbortWithTheirReason) {
    Tool("convert " + Q("src.ppm") + " -colors 200 -depth 8 " + Q("q200.ppm"));
    Tool("convert " + Q("q200.ppm") + " -type Palette -compress RLE bmp3:" + Q("rle.bmp"));
    const std::vector<uint8_t> whole = ReadFileBytes(P("rle.bmp"));
    // Byte 30 is the compression field. Checking for 1 makes sure that the tool really wrote
    // run-length data, without which the cuts would test something else.
    ASSERT_EQ(LoadLE32(&whole[30]), 1u);
    Decoded all;
    Decode(whole, all);
    ASSERT_FALSE(all.aborted) << LastReaderError();
    Decoded lastRowCut;
    // Losing four bytes reaches no further back than the last row, so the picture is still
    // accepted.
    Decode(std::vector<uint8_t>(whole.begin(), whole.end() - 4), lastRowCut);
    EXPECT_FALSE(lastRowCut.aborted) << LastReaderError();
    // The cuts are measured from the first byte of run-length data. This keeps the header and
    // palette whole, and the error has to come from the missing rows.
    const size_t pixels = LoadLE32(&whole[10]), data = whole.size() - pixels;
    for (const size_t cut : {pixels + data / 3, pixels + data * 2 / 3}) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        Decoded d;
        ClearReaderError();
        Decode(std::vector<uint8_t>(whole.begin(), whole.begin() + int64_t(cut)), d);
        EXPECT_TRUE(d.aborted);
        // The reason is checked as well as the abort, as a cut file could also be refused for
        // something unrelated.
        EXPECT_NE(LastReaderError().find("ends before the last row"), std::string::npos) << LastReaderError();
    }
}

TEST_F(BmpTest, HeaderlessDibFilesRead) {
    Tool("convert " + Q("src.ppm") + " -colors 16 -depth 8 " + Q("q16.ppm"));
    struct Case {
        const char* name;
        std::string make;
    };
    const Case cases[] = {
        {"40-byte header, 24 bits", "convert " + Q("src.ppm") + " bmp3:" + Q("f.bmp")},
        {"124-byte header, 24 bits", "convert " + Q("src.ppm") + " bmp:" + Q("f.bmp")},
        {"40-byte header, 4 bits", "ppmtobmp -bpp 4 " + Q("q16.ppm") + " > " + Q("f.bmp")},
        {"core header, 8 bits", "ppmtobmp -os2 -bpp 8 " + Q("q16.ppm") + " > " + Q("f.bmp")},
        {"bit fields 5-6-5", "convert " + Q("src.ppm") + " -define bmp:subtype=RGB565 bmp:" + Q("f.bmp")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tool(c.make);
        std::vector<uint8_t> bytes = ReadFileBytes(P("f.bmp"));
        // Dropping the 14 bytes also drops the pixel offset. The reader has to add up header,
        // masks and palette itself, which is why the cases include a palette, a core header and
        // bit fields.
        bytes.erase(bytes.begin(), bytes.begin() + 14);
        WriteFileBytes(P("f.dib"), bytes);
        // The complete file is the reference, the second object goes by the extension, and the
        // third gets a buffer without a name or format and must recognise the content.
        TImageIO whole, dib, detected;
        whole.ReadFile(P("f.bmp").string());
        dib.ReadFile(P("f.dib").string());
        ASSERT_FALSE(dib.Aborting()) << LastReaderError();
        EXPECT_EQ(dib.Params().FileType, ieftBMP);
        EXPECT_EQ(PixelDiff(*dib.IEBitmap(), *whole.IEBitmap()), "");
        // Detection is also asked directly, so a failure here can be told from a failure in
        // decoding.
        TIEMemStream s(bytes.data(), int64_t(bytes.size()));
        EXPECT_EQ(DetectStreamFormat(s), ieftBMP);
        detected.ReadBuffer(bytes.data(), int64_t(bytes.size()));
        ASSERT_FALSE(detected.Aborting()) << LastReaderError();
        EXPECT_EQ(PixelDiff(*detected.IEBitmap(), *whole.IEBitmap()), "");
    }
    // A header size, but rows the file cannot hold, or two planes.
    BmpBuilder b;
    b.fileHeader = false, b.bits = 24;
    // 4 x 2 pixels of 3 bytes are exactly 24 bytes, so the unchanged DIB just fits and any larger
    // loss makes it too short.
    b.pixels.assign(24, 0);
    std::vector<uint8_t> bytes = b.Bytes();
    TIEMemStream whole(bytes.data(), int64_t(bytes.size()));
    EXPECT_EQ(DetectStreamFormat(whole), ieftBMP);
    // Takes 8 of the 24 pixel bytes. The header is still perfect, but content alone must not be
    // called a BMP when its rows do not fit.
    bytes.resize(bytes.size() - 8);
    TIEMemStream cut(bytes.data(), int64_t(bytes.size()));
    EXPECT_EQ(DetectStreamFormat(cut), ieftUnknown);
    bytes = b.Bytes();
    // The plane count is at byte 12 of a header that starts the buffer. A BMP has 1 plane, which
    // makes the field a good test for chance matches.
    StoreLE16(&bytes[12], 2);
    TIEMemStream planes(bytes.data(), int64_t(bytes.size()));
    EXPECT_EQ(DetectStreamFormat(planes), ieftUnknown);
}

// A 16-bit file's alpha bits follow the 32-bit rules: all 0 is a file that
// never meant alpha (ImageMagick shows it all transparent), all set needs no
// mask; a 5-5-5 file without bit fields has none.
TEST_F(BmpTest, SixteenBitAlphaMaskRules) {
    // Puts the four masks inside a 124-byte header, the last one marking the top bit as alpha. Two
    // pixels of 2 bytes make a row of 4, so no padding is needed.
    auto file = [](std::vector<uint16_t> pixels, uint32_t compression) {
        BmpBuilder b;
        b.headerSize = 124, b.bits = 16, b.width = 2, b.height = 2, b.compression = compression;
        b.masks = {0x7C00, 0x03E0, 0x001F, 0x8000};
        for (uint16_t v : pixels) b.pixels.insert(b.pixels.end(), {uint8_t(v), uint8_t(v >> 8)});
        return b.Bytes();
    };
    // The last two cases have the same pixels and differ in the compression alone: without bit
    // fields the masks in the header do not count.
    const struct {
        const char* name;
        std::vector<uint16_t> pixels;
        uint32_t compression;
        bool mask;
    } cases[] = {
        {"all alpha bits 0", {0x7FFF, 0x001F, 0x03E0, 0x7C00}, 3, false},
        {"all alpha bits set", {0xFFFF, 0x801F, 0x83E0, 0xFC00}, 3, false},
        {"no bit fields", {0xFFFF, 0x001F, 0x83E0, 0x7C00}, 0, false},
        {"mixed", {0xFFFF, 0x001F, 0x83E0, 0x7C00}, 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d;
        Decode(file(c.pixels, c.compression), d);
        ASSERT_FALSE(d.aborted) << LastReaderError();
        ASSERT_EQ(bool(d.mask), c.mask);
        // The second value is pure blue in all four cases, with or without its alpha bit. 31 must
        // widen to 255 whatever becomes of the alpha.
        EXPECT_EQ(d.bitmap.GetPixelRGB(1, 1), MakeRGB(0, 0, 255));  // file row 0 is the bottom row
        if (!c.mask) continue;
        // The file order is bottom left, bottom right, top left, top right. Bits 1, 0, 1, 0
        // therefore give 255 in the left column and 0 in the right.
        EXPECT_EQ(d.mask->GetMaskValue(0, 1), 255);
        EXPECT_EQ(d.mask->GetMaskValue(1, 1), 0);
        EXPECT_EQ(d.mask->GetMaskValue(0, 0), 255);
        EXPECT_EQ(d.mask->GetMaskValue(1, 0), 0);
    }
}

TEST_F(BmpTest, ThirtyTwoBitAlphaMaskRules) {
    // 2 × 2 pixels; the fourth bytes decide.
    auto file = [](std::vector<uint8_t> alphas, bool topDown) {
        BmpBuilder b;
        b.bits = 32, b.width = 2, b.height = topDown ? -2 : 2;
        for (int r = 0; r < 2; ++r) {
            // For a bottom-up file the first row written is picture row 1, for a top-down file it
            // is row 0.
            const int y = topDown ? r : 1 - r;  // the same picture either way
            for (int x = 0; x < 2; ++x)
                b.pixels.insert(b.pixels.end(), {uint8_t(10 * y + x), 7, 9, alphas[size_t(2 * y + x)]});
        }
        return b.Bytes();
    };
    // Alpha bytes of 0 throughout are taken as unused, and 255 throughout is fully opaque; neither
    // leaves a mask behind.
    for (const auto& alphas : {std::vector<uint8_t>{0, 0, 0, 0}, std::vector<uint8_t>{255, 255, 255, 255}}) {
        Decoded d;
        Decode(file(alphas, false), d);
        EXPECT_FALSE(d.aborted);
        EXPECT_FALSE(d.mask) << int(alphas[0]);
    }
    Decoded up, down, ignored;
    Decode(file({255, 128, 0, 255}, false), up);
    Decode(file({255, 128, 0, 255}, true), down);
    // The same mixed bytes with ignoreAlpha set: the option must win over what the data say.
    Decode(file({255, 128, 0, 255}, false), ignored, true);
    ASSERT_TRUE(up.mask && down.mask);
    EXPECT_FALSE(ignored.mask);
    // The row order may affect neither the colours nor the mask. A mask filled without regard to
    // it would come out upside down in one of the two. Six bytes are the two pixels of a row.
    for (int y = 0; y < 2; ++y) {
        EXPECT_EQ(std::memcmp(up.bitmap.RowPointer(y), down.bitmap.RowPointer(y), 6), 0);
        for (int x = 0; x < 2; ++x) EXPECT_EQ(up.mask->GetMaskValue(x, y), down.mask->GetMaskValue(x, y));
    }
    EXPECT_EQ(up.bitmap.RowPointer(1)[0], 10);
    EXPECT_EQ(up.mask->GetMaskValue(1, 0), 128);
}

// Small hand-made code sequences test how the decoder handles the row's end, then our encoders'
// rows are decoded again. In the data a pair (n, v) is a run, and 0 opens a literal, a delta or an
// end code.
TEST_F(BmpTest, RunLengthCodesAndTheirLimits) {
    const std::vector<TRGB> palette(256, MakeRGB(0, 0, 0));
    // Returns the bottom row, which is the first one coded. The native format keeps the indices,
    // so the result shows the codes themselves although every palette entry is black.
    auto rle8 = [&](std::vector<uint8_t> data, int32_t width, int32_t height) {
        BmpBuilder b;
        b.bits = 8, b.compression = 1, b.width = width, b.height = height;
        b.colorsUsed = 256, b.palette = palette;
        b.pixels = std::move(data);
        b.fileSize = 0, b.imageSize = 0xFFFFFFFF;  // a data length the stream cannot back
        Decoded d;
        d.params.NativePixelFormat = true;
        Decode(b.Bytes(), d);
        EXPECT_FALSE(d.aborted);
        return std::vector<uint8_t>(d.bitmap.RowPointer(height - 1), d.bitmap.RowPointer(height - 1) + width);
    };
    // A run longer than the rest of the row leaves the last pixel in its
    // colour; what lies past the row does not reach the last pixel.
    EXPECT_EQ(rle8({2, 5, 9, 7, 0, 0}, 4, 1), (std::vector<uint8_t>{5, 5, 7, 7}));
    // The row is already full when the run of one 9 arrives, so it must be dropped and not
    // overwrite the fourth pixel.
    EXPECT_EQ(rle8({4, 5, 1, 9, 0, 0}, 4, 1), (std::vector<uint8_t>{5, 5, 5, 5}));
    // A literal of odd length with its pad byte, then the end of the bitmap.
    EXPECT_EQ(rle8({0, 3, 1, 2, 3, 0, 1, 4, 0, 1}, 4, 1), (std::vector<uint8_t>{1, 2, 3, 4}));
    // A delta past the last row ends the decoding; what came before stays.
    EXPECT_EQ(rle8({2, 6, 0, 2, 1, 200, 2, 9}, 4, 1), (std::vector<uint8_t>{6, 6, 0, 0}));
    // Data cut inside a literal: what there is.
    EXPECT_EQ(rle8({0, 6, 1, 2}, 4, 1), (std::vector<uint8_t>{1, 2, 0, 0}));

    // Our rows decode back to themselves, literals of odd length included.
    const std::vector<std::vector<uint8_t>> rows = {
        {1}, {1, 2}, {1, 2, 3}, {3, 3}, {1, 2, 3, 3, 3, 4, 5, 6, 7, 7}, {9, 8, 7, 6, 5}, std::vector<uint8_t>(600, 4),
    };
    for (const auto& row : rows) {
        std::vector<uint8_t> many(700);
        // Neighbours differ by 7 or 8 modulo 16, so no two are equal and there is nothing to gain
        // from runs. At 700 pixels the literals also have to be split.
        for (size_t i = 0; i < many.size(); ++i) many[i] = uint8_t((i * 7 + i / 5) % 16);
        for (const std::vector<uint8_t>* r : std::initializer_list<const std::vector<uint8_t>*>{&row, &many}) {
            const int32_t width = int32_t(r->size());
            for (bool four : {false, true}) {
                // One bound serves both encoders and has to hold for rows that run-length coding
                // makes longer.
                std::vector<uint8_t> out(size_t(BmpRleRowBound(width)));
                const int64_t n = four ? EncodeBmpRle4Row(r->data(), width, out.data())
                                       : EncodeBmpRle8Row(r->data(), width, out.data());
                ASSERT_LE(n, BmpRleRowBound(width));
                TIEBitmap target(width, 1, ie8p);
                bool aborted = false;
                TIEProgressRecord progress(aborted);
                if (four)
                    DecodeBmpRle4(out.data(), n, target, palette.data(), progress, false);
                else
                    DecodeBmpRle8(out.data(), n, target, palette.data(), progress, false);
                // The indices must match, since with an all-black palette a comparison of colours
                // would always pass.
                EXPECT_EQ(std::vector<uint8_t>(target.RowPointer(0), target.RowPointer(0) + width), *r)
                    << "RLE" << (four ? 4 : 8) << " width " << width;
            }
        }
    }
}

// Three kinds of data are cut at many lengths: plain rows, run-length codes and 32-bit rows with a
// version 5 header. Each cut must end in a refusal or in a picture of full size.
TEST_F(BmpTest, EveryCutOfValidFilesEndsCleanly) {
    Tool("convert " + Q("src.ppm") + " -colors 200 -depth 8 " + Q("q200.ppm"));
    Tool("convert " + Q("src.ppm") + " bmp3:" + Q("c24.bmp"));
    Tool("convert " + Q("q200.ppm") + " -type Palette -compress RLE bmp3:" + Q("c8.bmp"));
    // The alpha changes from row to row, so the file holds mixed values and its alpha is really
    // decoded.
    Tool("convert " + Q("src.ppm") + " -alpha set -channel A -fx 'j/h' +channel bmp:" + Q("c32.bmp"));
    for (const char* name : {"c24.bmp", "c8.bmp", "c32.bmp"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> whole = ReadFileBytes(P(name));
        const bool compressed = std::string(name) == "c8.bmp";
        // BMP_Alpha is set before each read so that the alpha of the 32-bit file is covered too.
        // For uncompressed files the check accepts at most 3 missing bytes, the longest padding a
        // row can have; run-length files may also succeed when just their last row is cut.
        ExpectEveryCutEndsCleanly(
            whole, ieftBMP,
            {.prepare = [](TImageIO& io) { io.Params().BMP_Alpha = true; },
             .check = [&](TImageIO& io, size_t length) {
                 // Either refused, or the whole picture's size with what the data held.
                 if (!io.Aborting()) {
                     // Only the last row's padding may be missing from uncompressed rows.
                     EXPECT_TRUE(compressed || length + 4 > whole.size()) << "uncompressed rows cut short must abort";
                     // A picture that is accepted keeps the size from its header, however much of
                     // its last row was there.
                     EXPECT_EQ(io.IEBitmap()->Width(), 37);
                     EXPECT_EQ(io.IEBitmap()->Height(), 23);
                 }
             }});
    }
}
