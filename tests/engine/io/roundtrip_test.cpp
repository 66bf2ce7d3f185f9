// Every format that has a reader and a writer, taken from the descriptor list
// so that a codec is covered when it lands: a picture written through the
// input/output object reads back as the same picture (exactly, or within the
// PSNR bound of a lossy format), detection names its type, ImageMagick (or
// another outside reader where it differs) reads the same picture from the
// file, every cut of the file reads cleanly, and a write cut short leaves the
// file that was there. A two-level format is compared with the picture
// converted to two levels.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "codeckit.h"
#include "core/iebitmap.h"
#include "core/ieguard.h"
#include "core/iestream.h"
#include "enginetest.h"
#include "io/iecodeclist.h"
#include "io/ieimageio.h"
#include "meta/ieparams.h"

using namespace ie;
using namespace testsupport;

namespace {

// Formats that lose detail on purpose, with the least PSNR (dB) of what reads
// back, for continuous-tone and for two-level pictures. Any type not listed
// must give its pixels back exactly.
struct TLossy {
    TIEFileTypeId type;
    double tonePsnr, bilevelPsnr;
};
constexpr TLossy kLossy[] = {
    {ieftJPEG, 32, 30},
    {ieftHDPhoto, 32, 30},
};

const TLossy* LossyOf(TIEFileTypeId type) {
    for (const TLossy& l : kLossy)
        if (l.type == type) return &l;
    return nullptr;
}

// Formats whose files hold two levels only: their writers convert other
// pictures to ie1g, and what reads back is compared with the engine's own
// conversion of the picture written.
constexpr TIEFileTypeId kTwoLevelOnly[] = {ieftWBMP};

bool TwoLevelOnly(TIEFileTypeId type) {
    for (TIEFileTypeId t : kTwoLevelOnly)
        if (t == type) return true;
    return false;
}

// The outside reader is ImageMagick, but where it shows a picture otherwise
// than the format's own convention: it reads bit 0 of a 1-bit PCX as white,
// and no 1-bit TGA at all. It reads HD Photo only through the library's own
// tool, into a BMP, which cannot hold two levels.
struct TOutsideReader {
    TIEFileTypeId type;
    TIEBitmapPixelFormat format;
    TRefDecoder decoder;
};
constexpr TOutsideReader kOutsideReaders[] = {
    {ieftPCX, ie1g, TRefDecoder::Netpbm},
    {ieftDCX, ie1g, TRefDecoder::Pil},
    {ieftTGA, ie1g, TRefDecoder::Pil},
    {ieftHDPhoto, ie1g, TRefDecoder::JxrDecApp},
};

TRefDecoder OutsideReaderOf(TIEFileTypeId type, TIEBitmapPixelFormat format) {
    for (const TOutsideReader& r : kOutsideReaders)
        if (r.type == type && r.format == format) return r.decoder;
    return TRefDecoder::ImageMagick;
}

constexpr TIEBitmapPixelFormat kFormats[] = {ie24RGB, ie8g, ie1g};

const char* FormatName(TIEBitmapPixelFormat f) {
    return f == ie24RGB ? "ie24RGB" : f == ie8g ? "ie8g" : "ie1g";
}

struct TCase {
    const TIECodecDescriptor* codec;
    TIEBitmapPixelFormat format;
};

// The case as the test list shows it.
void PrintTo(const TCase& c, std::ostream* os) {
    *os << c.codec->Description << ", " << FormatName(c.format);
}

// Every codec with both entries, with the pixel formats its writer takes as
// they are (ie24RGB, the copy it is given, when it takes none of them).
std::vector<TCase> Cases() {
    std::vector<TCase> cases;
    for (const TIECodecDescriptor* d : CodecDescriptors()) {
        if (!d->Read || !d->Write) continue;
        bool any = false;
        for (TIEBitmapPixelFormat f : kFormats)
            if (d->WriteFormats & IEFormatBit(f)) {
                cases.push_back({d, f});
                any = true;
            }
        if (!any) cases.push_back({d, ie24RGB});
    }
    return cases;
}

// The registry row's first extension, lower case, with the dot.
std::string FirstExtension(const TIECodecDescriptor& d) {
    std::string ext = ".";
    for (const char* c = d.Extensions; *c && *c != ';'; ++c) ext += char(std::tolower(static_cast<unsigned char>(*c)));
    return ext;
}

// 37 x 23 (rows that need padding in every bit depth) of 3 x 3 cells: at most
// 104 colours, so that palette formats can hold them, with values that use
// every bit of a byte; steps from cell to cell small enough for a lossy
// codec. The two-level picture is a checkerboard of 5 x 5 cells with a
// diagonal line, whose edges fall inside bytes.
void MakePicture(TIEBitmap& b, TIEBitmapPixelFormat format) {
    constexpr int32_t w = 37, h = 23;
    ASSERT_TRUE(b.AllocateImage(w, h, format));
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = b.RowPointer(y);
        if (format == ie1g) std::memset(row, 0, size_t(b.RowLength()));
        for (int32_t x = 0; x < w; ++x) {
            const int32_t cx = x / 3, cy = y / 3;
            switch (format) {
                case ie24RGB:
                    row[3 * x] = uint8_t(cx * 7 + cy * 13 + 11);  // blue
                    row[3 * x + 1] = uint8_t(cy * 29 + 5);        // green
                    row[3 * x + 2] = uint8_t(cx * 19 + 3);        // red
                    break;
                case ie8g: row[x] = uint8_t(cx * 11 + cy * 13 + 5); break;
                default:
                    if (((x / 5 + y / 5) % 2 == 0) != (x == y)) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
                    break;
            }
        }
    }
}

// What a writer reads from the parameters to choose its layout.
void DescribePicture(TIOParamsVals& params, TIEBitmap& b) {
    params.BitsPerSample = b.PixelFormat() == ie1g ? 1 : 8;
    params.SamplesPerPixel = b.PixelFormat() == ie24RGB ? 3 : 1;
    // Icons are written in the sizes and depths of these tables.
    params.ICO_Sizes.fill({0, 0});
    params.ICO_BitCount.fill(0);
    params.ICO_Sizes[0] = {b.Width(), b.Height()};
    params.ICO_BitCount[0] = params.BitsPerSample * params.SamplesPerPixel;
}

class RoundTrip : public EngineTest, public ::testing::WithParamInterface<TCase> {
protected:
    // What reads back against what was written, by the type's rule.
    void ExpectSame(TIEBitmap& written, TIEBitmap& read, const char* reader) {
        SCOPED_TRACE(reader);
        ASSERT_EQ(read.Width(), written.Width());
        ASSERT_EQ(read.Height(), written.Height());
        if (const TLossy* lossy = LossyOf(GetParam().codec->Type))
            EXPECT_GE(Psnr(written, read), written.PixelFormat() == ie1g ? lossy->bilevelPsnr : lossy->tonePsnr);
        else
            EXPECT_EQ(PixelDiff(written, read), "");
    }
};

TEST_P(RoundTrip, WrittenFilesReadBackAsTheSamePicture) {
    const TIECodecDescriptor& codec = *GetParam().codec;
    const std::string name = "picture" + FirstExtension(codec);
    TImageIO io;
    MakePicture(*io.IEBitmap(), GetParam().format);
    DescribePicture(io.Params(), *io.IEBitmap());
    TIEBitmap written;
    ASSERT_TRUE(written.Assign(io.IEBitmap()));
    if (TwoLevelOnly(codec.Type)) ASSERT_TRUE(written.ConvertPixelFormat(ie1g));

    ClearReaderError();
    io.WriteFormatFile(codec.Type, P(name).string());
    ASSERT_FALSE(io.Aborting()) << "the write failed";
    const std::vector<uint8_t> bytes = ReadFileBytes(P(name));

    // By the extension, as a program opens it.
    TImageIO back;
    back.ReadFile(P(name).string());
    ASSERT_FALSE(back.Aborting()) << LastReaderError();
    EXPECT_EQ(back.Params().FileType, codec.Type);
    ExpectSame(written, *back.IEBitmap(), "read by extension");

    // By content, where the format has a content test.
    if (!codec.Detect.empty()) {
        TImageIO detected;
        TMemoryStream stream(bytes);
        detected.ReadStream(stream);
        ASSERT_FALSE(detected.Aborting()) << LastReaderError();
        EXPECT_EQ(detected.Params().FileType, codec.Type);
        EXPECT_EQ(PixelDiff(*back.IEBitmap(), *detected.IEBitmap()), "") << "read by content";
    }

    // An outside reader sees the same picture.
    const TRefDecoder outside = OutsideReaderOf(codec.Type, GetParam().format);
    if (outside == TRefDecoder::ImageMagick)
        EXPECT_EQ(Tool("identify -format '%w %h' " + Quote(P(name).string() + "[0]")), "37 23");
    if (auto theirs = DecodeWithTool(outside, P(name)))
        ExpectSame(written, *theirs, outside == TRefDecoder::ImageMagick ? "ImageMagick" : "outside reader");

    ExpectEveryCutEndsCleanly(bytes, codec.Type);
    ExpectEveryCutWriteLeavesTheFile(io, codec.Type, P("old" + FirstExtension(codec)));
}

std::string CaseName(const ::testing::TestParamInfo<TCase>& info) {
    std::string name = FirstExtension(*info.param.codec).substr(1);
    for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
    return name + "_" + FormatName(info.param.format);
}

INSTANTIATE_TEST_SUITE_P(Codecs, RoundTrip, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace
