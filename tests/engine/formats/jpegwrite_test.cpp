// The JPEG writer, checked with identify, djpeg and exiftool.
#include <gtest/gtest.h>

#include <cstring>

#include "core/iebitmap.h"
#include "core/iecolorutils.h"
#include "core/ieexcept.h"
#include "core/ieglobals.h"
#include "core/iestartup.h"
#include "core/iestream.h"
#include "formats/jpeg/jpegbands.h"
#include "formats/jpeg/jpegfilt.h"
#include "io/ieimageio.h"
#include "jpegsupport.h"
#include "meta/ieicc.h"
#include "meta/ieparams.h"

using namespace ie;
using namespace testsupport;
using namespace jpegtest;

namespace {

class JpegWrite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        Tool("convert -size 96x64 -seed 4 plasma:fractal -depth 8 " + Quote(dir_->path() / "src.ppm"));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        ResetIEGlobals();
        const auto src = ReadPnmFile(dir_->path() / "src.ppm");
        ASSERT_TRUE(src && src->PixelFormat() == ie24RGB);
        ASSERT_TRUE(image_.Assign(src.get()));
    }
    void TearDown() override { ResetIEGlobals(); }

    static std::filesystem::path Path(const std::string& name) { return dir_->path() / name; }
    // Writes the bitmap with the parameters into a file; returns its bytes.
    static std::vector<uint8_t> Write(TIEBitmap& bmp, TIOParamsVals& params, const std::string& name,
                                      bool* abortedOut = nullptr) {
        TMemoryStream s;
        bool aborting = false;
        TIEProgressRecord progress(aborting);
        EncodeJpegStream(s, bmp, params, progress);
        if (abortedOut) *abortedOut = aborting;
        EXPECT_TRUE(abortedOut || !aborting);
        WriteFileBytes(Path(name), s.Bytes());
        return s.Bytes();
    }
    static std::string Identify(const std::string& name) {
        return Tool("identify -verbose " + Quote(Path(name)) + " 2>/dev/null");
    }
    static void Has(const std::string& text, const std::string& line) {
        EXPECT_NE(text.find(line), std::string::npos) << "missing \"" << line << "\"";
    }

    static TempDir* dir_;
    TIEBitmap image_;
};
TempDir* JpegWrite::dir_ = nullptr;

TEST_F(JpegWrite, OptionsReachTheFileAsIdentifySeesThem) {
    struct {
        const char* name;
        uint8_t colorSpace, sampling;
        bool progressive;
        int quality, dpiX, dpiY;
        std::vector<std::string> lines;
    } cases[] = {
        {"s21",
         2,
         0,
         false,
         90,
         300,
         150,
         {"Colorspace: sRGB", "sampling-factor: 2x1,1x1,1x1", "Resolution: 300x150", "Units: PixelsPerInch",
          "Interlace: None", "Quality: 90"}},
        {"s22",
         2,
         1,
         true,
         80,
         72,
         72,
         {"sampling-factor: 2x2,1x1,1x1", "Interlace: JPEG", "Resolution: 72x72", "Quality: 80"}},
        {"s11", 2, 2, false, 75, 96, 96, {"sampling-factor: 1x1,1x1,1x1", "Quality: 75"}},
        {"grey", 1, 1, false, 85, 200, 200, {"Colorspace: Gray", "Resolution: 200x200"}},
        {"rgb", 0, 1, false, 85, 200, 200, {"Colorspace: sRGB", "sampling-factor: 1x1,1x1,1x1"}},
        {"cmyk",
         3,
         1,
         false,
         85,
         150,
         75,
         {"Colorspace: CMYK", "Type: ColorSeparation", "Resolution: 150x75", "Units: PixelsPerInch"}},
        {"ycck", 4, 1, true, 85, 200, 200, {"Colorspace: CMYK", "Interlace: JPEG", "Resolution: 200x200"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TIOParamsVals params;
        params.JPEG_ColorSpace = c.colorSpace;
        params.JPEG_ChromaSampling = c.sampling;
        params.JPEG_Progressive = c.progressive;
        params.JPEG_Quality = c.quality;
        params.SetDpiX(c.dpiX);
        params.SetDpiY(c.dpiY);
        const std::string name = std::string(c.name) + ".jpg";
        const auto bytes = Write(image_, params, name);
        const std::string info = Identify(name);
        for (const auto& line : c.lines) Has(info, line);
        // Adobe marker exactly where the library puts one: RGB, CMYK and YCCK.
        const auto codes = MarkerCodes(bytes);
        EXPECT_EQ(std::count(codes.begin(), codes.end(), 0xEE), c.colorSpace == 0 || c.colorSpace >= 3 ? 1 : 0);
        // Read back by our reader: what was written, close to the source.
        TIEBitmap back;
        TIOParamsVals backParams;
        bool aborting = false;
        TIEProgressRecord progress(aborting);
        TMemoryStream s(bytes);
        DecodeJpegStream(s, &back, backParams, progress);
        ASSERT_FALSE(aborting);
        EXPECT_EQ(backParams.JPEG_ColorSpace, c.colorSpace);
        EXPECT_EQ(backParams.JPEG_Progressive, c.progressive);
        // The JFIF header carries the density of every file but an RGB one
        // (where it would make decoders take the components for YCbCr).
        EXPECT_EQ(FindMarker(bytes, 0xE0) != 0, c.colorSpace != 0);
        if (c.colorSpace != 0) {
            EXPECT_EQ(backParams.DpiX(), c.dpiX);
            EXPECT_EQ(backParams.DpiY(), c.dpiY);
        }
        if (c.colorSpace == 0) {
            const auto ref = Djpeg(Path(name));
            ASSERT_TRUE(ref);
            EXPECT_EQ(MaxDifference(back, *ref), 0);
        }
    }
    // A CMYK photo that stated no resolution was read at the engine's
    // default: it gains no header that would state one.
    for (uint8_t colorSpace : {3, 4}) {
        TIOParamsVals params;
        params.JPEG_ColorSpace = colorSpace;
        params.SetDpiX(IEGlobals().DefaultDpiX);
        params.SetDpiY(IEGlobals().DefaultDpiY);
        EXPECT_EQ(FindMarker(Write(image_, params, "cmyk-default.jpg"), 0xE0), 0u);
    }
}

TEST_F(JpegWrite, QualityHundredStaysCloseToTheSource) {
    TIOParamsVals params;
    params.JPEG_Quality = 100;
    params.JPEG_ChromaSampling = 2;
    Write(image_, params, "q100.jpg");
    const auto back = Djpeg(Path("q100.jpg"));
    ASSERT_TRUE(back);
    EXPECT_LE(MaxDifference(image_, *back), 6);
    // Stored as RGB: no colour transform at all, red and blue in place.
    params.JPEG_ColorSpace = 0;
    Write(image_, params, "q100rgb.jpg");
    const auto backRgb = Djpeg(Path("q100rgb.jpg"));
    ASSERT_TRUE(backRgb);
    EXPECT_LE(MaxDifference(image_, *backRgb), 2);
}

TEST_F(JpegWrite, DensityFieldsTakeTheDefaultForZeroAndStayInSixteenBits) {
    IEGlobals().DefaultDpiX = 123;
    IEGlobals().DefaultDpiY = 45;
    struct {
        int dpiX, dpiY, fieldX, fieldY;
    } cases[] = {{0, 0, 123, 45}, {70000, -5, 65535, 1}, {96, 300, 96, 300}};
    for (const auto& c : cases) {
        TIOParamsVals params;
        params.SetDpiX(c.dpiX);
        params.SetDpiY(c.dpiY);
        const auto bytes = Write(image_, params, "dpi.jpg");
        ASSERT_EQ(FindMarker(bytes, 0xE0), 2u);
        EXPECT_EQ(bytes[13], 1);  // dots per inch
        EXPECT_EQ((bytes[14] << 8) | bytes[15], c.fieldX);
        EXPECT_EQ((bytes[16] << 8) | bytes[17], c.fieldY);
    }
}

std::vector<uint8_t> IccPayload(int sequence, int count, const std::vector<uint8_t>& part) {
    std::vector<uint8_t> p = {'I',           'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, uint8_t(sequence),
                              uint8_t(count)};
    p.insert(p.end(), part.begin(), part.end());
    return p;
}

TEST_F(JpegWrite, MarkersReadFromAFileAreWrittenSortedAndExiftoolReadsThem) {
    // Markers as they come from a file that exiftool and wrjpgcom tagged.
    Tool("cjpeg -outfile " + Quote(Path("tagged0.jpg")) + " " + Quote(Path("src.ppm")));
    Tool("exiftool -q -overwrite_original -EXIF:Artist=Dvorak -IPTC:Keywords=klicek " + Quote(Path("tagged0.jpg")));
    Tool("wrjpgcom -comment Komentar " + Quote(Path("tagged0.jpg")) + " > " + Quote(Path("tagged.jpg")));
    TIEBitmap read;
    TIOParamsVals params;
    {
        bool aborting = false;
        TIEProgressRecord progress(aborting);
        TMemoryStream s(ReadFileBytes(Path("tagged.jpg")));
        DecodeJpegStream(s, &read, params, progress);
        ASSERT_FALSE(aborting);
    }
    // Two ICC chunks added in the wrong order, and an Adobe marker that must
    // not be copied beside the library's own.
    const auto profile = ReadFileBytes("/usr/share/color/icc/sRGB.icc");
    const size_t half = profile.size() / 2;
    auto& list = params.JPEG_MarkerList;
    const auto second = IccPayload(2, 2, {profile.begin() + long(half), profile.end()});
    const auto first = IccPayload(1, 2, {profile.begin(), profile.begin() + long(half)});
    ASSERT_TRUE(list.Append(0xE2, second.data(), int64_t(second.size())));
    ASSERT_TRUE(list.Append(0xE2, first.data(), int64_t(first.size())));
    const uint8_t adobe[12] = {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 1};
    ASSERT_TRUE(list.Append(0xEE, adobe, 12));

    const auto bytes = Write(read, params, "markers.jpg");
    std::vector<uint8_t> appAndCom;
    for (uint8_t c : MarkerCodes(bytes))
        if (c >= 0xE0) appAndCom.push_back(c);
    // The library's JFIF header, then ours in kind order; no APP14 at all.
    EXPECT_EQ(appAndCom, (std::vector<uint8_t>{0xE0, 0xE1, 0xE2, 0xE2, 0xED, 0xFE}));
    const std::string tags = Tool("exiftool -s -s -s -Artist -Keywords -Comment " + Quote(Path("markers.jpg")));
    EXPECT_EQ(tags, "Dvorak\nklicek\nKomentar\n");
    Tool("exiftool -b -ICC_Profile " + Quote(Path("markers.jpg")) + " > " + Quote(Path("out.icc")));
    EXPECT_EQ(ReadFileBytes(Path("out.icc")), profile);
}

TEST_F(JpegWrite, OtherPixelFormatsAreWrittenAsColourAndStayAsTheyWere) {
    struct {
        TIEBitmapPixelFormat format;
        TRGB expected;
    } cases[] = {
        {ie1g, TRGB{255, 255, 255}}, {ie8g, TRGB{90, 90, 90}}, {ie8p, TRGB{10, 200, 60}}, {RGBA32, TRGB{30, 60, 90}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.format));
        TIEBitmap bmp(24, 16, c.format);
        for (int y = 0; y < 16; ++y) {
            uint8_t* row = bmp.RowPointer(y);
            switch (c.format) {
                case ie1g:
                    std::memset(row, 0xFF, 3);
                    break;
                case ie8g:
                    std::memset(row, 90, 24);
                    break;
                case ie8p:
                    std::memset(row, 7, 24);
                    break;
                default:
                    for (int x = 0; x < 24; ++x) std::memcpy(row + 4 * x, "\x1e\x3c\x5a\x80", 4);
                    break;
            }
        }
        if (c.format == ie8p) bmp.SetPaletteEntry(7, TRGB{10, 200, 60});
        TIOParamsVals params;
        params.JPEG_Quality = 100;
        const auto bytes = Write(bmp, params, "formats.jpg");
        EXPECT_EQ(bmp.PixelFormat(), c.format);
        const auto back = Djpeg(Path("formats.jpg"));
        ASSERT_TRUE(back);
        ASSERT_EQ(back->PixelFormat(), ie24RGB) << "three channels";
        const TRGB p = ReadPixelAsRGB(*back, 12, 8);
        EXPECT_NEAR(p.r, c.expected.r, 3);
        EXPECT_NEAR(p.g, c.expected.g, 3);
        EXPECT_NEAR(p.b, c.expected.b, 3);
    }
}

// Takes `room` bytes, then refuses every further byte.
class TShortStream : public TMemoryStream {
public:
    explicit TShortStream(int64_t room) : room_(room) {}
    int64_t Write(const void* buffer, int64_t count) override {
        const int64_t n = std::min(count, room_);
        room_ -= n;
        return n > 0 ? TMemoryStream::Write(buffer, n) : 0;
    }

private:
    int64_t room_;
};

TEST_F(JpegWrite, FailuresSetTheAbortFlagOrRaise) {
    TIOParamsVals params;
    {
        // A short write: aborted, nothing raised.
        TIEBitmap big(1200, 900, ie24RGB);
        uint32_t v = 1;
        for (int y = 0; y < 900; ++y)
            for (int i = 0; i < 3600; ++i) big.RowPointer(y)[i] = uint8_t((v = v * 1103515245 + 12345) >> 24);
        TShortStream s(1000);
        bool aborting = false;
        TIEProgressRecord progress(aborting);
        int last = -1;
        progress.OnProgress = [&](TObject*, int per) { last = per; };
        EncodeJpegStream(s, big, params, progress);
        EXPECT_TRUE(aborting);
        EXPECT_LT(last, 100);
    }
    {
        TIEBitmap empty;
        TMemoryStream s;
        bool aborting = false;
        TIEProgressRecord progress(aborting);
        EncodeJpegStream(s, empty, params, progress);
        EXPECT_TRUE(aborting);
        EXPECT_EQ(s.Size(), 0);
    }
    {
        // Wider than the format allows: the library's error, as an exception.
        TIEBitmap wide(70000, 1, ie24RGB);
        TMemoryStream s;
        bool aborting = false;
        TIEProgressRecord progress(aborting);
        try {
            EncodeJpegStream(s, wide, params, progress);
            ADD_FAILURE() << "no exception";
        } catch (const EIEJpegException& e) {
            EXPECT_STREQ(e.what(), "Maximum supported image dimension is ? pixels");
        }
        EXPECT_TRUE(aborting);
    }
    {
        // Progress runs to 100 on a whole write.
        TMemoryStream s;
        bool aborting = false;
        TIEProgressRecord progress(aborting);
        std::vector<int> seen;
        progress.OnProgress = [&](TObject*, int per) { seen.push_back(per); };
        EncodeJpegStream(s, image_, params, progress);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), 100);
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    }
}

TEST_F(JpegWrite, SmoothingAboveTheLibrarysRangeIsCut) {
    TIOParamsVals params;
    params.JPEG_Smoothing = 100;
    const auto at100 = Write(image_, params, "smooth100.jpg");
    params.JPEG_Smoothing = 5000;
    EXPECT_EQ(Write(image_, params, "smooth5000.jpg"), at100);
}

// A picture read with a profile from another format keeps it in the JPEG
// file where the profile describes the samples written, in as many chunks as
// it needs, and a JPEG's own chunks are left out where they do not; the
// parameters' marker list is left as it was.
TEST_F(JpegWrite, PictureProfileGoesIntoTheFile) {
    TIEEngineScope engine;
    const std::string adobe = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc",
                      srgb = "/usr/share/color/icc/sRGB.icc",
                      cmyk = "/usr/share/color/icc/ghostscript/default_cmyk.icc";  // 187 kB: three chunks
    const std::string src = Quote(Path("src.ppm"));
    struct Case {
        const char* name;
        std::string make, file;
        uint8_t colourSpace;
        const std::string* profile;  // expected in the file, or null
    };
    const Case cases[] = {
        {"PNG, YCbCr", "convert " + src + " -profile " + adobe + " " + Quote(Path("p.png")), "p.png", 2, &adobe},
        {"TIFF, RGB", "convert " + src + " -profile " + srgb + " " + Quote(Path("p.tif")), "p.tif", 0, &srgb},
        {"CMYK TIFF, CMYK", "convert " + src + " -colorspace CMYK -profile " + cmyk + " " + Quote(Path("c.tif")),
         "c.tif", 3, &cmyk},
        {"CMYK TIFF, YCbCr: the profile describes other samples", "", "c.tif", 2, nullptr},
        {"PNG asked grey: the colour profile describes other samples", "", "p.png", 1, nullptr},
        {"JPEG, YCbCr: its own chunks", "convert " + src + " -profile " + adobe + " " + Quote(Path("p.jpg")), "p.jpg",
         2, &adobe},
        {"JPEG asked grey: its colour chunks describe other samples", "", "p.jpg", 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.make.empty()) Tool(c.make);
        TImageIO io;
        io.ReadFile(Path(c.file).string());
        ASSERT_FALSE(io.Aborting()) << io.LastError();
        const int32_t markers = io.Params().JPEG_MarkerList.Count();
        io.Params().JPEG_ColorSpace = c.colourSpace;
        io.WriteFile(Path("out.jpg").string());
        ASSERT_FALSE(io.Aborting());
        EXPECT_EQ(io.Params().JPEG_MarkerList.Count(), markers);
        Tool("exiftool -b -ICC_Profile " + Quote(Path("out.jpg")) + " > " + Quote(Path("out.icc")));
        EXPECT_EQ(ReadFileBytes(Path("out.icc")), c.profile ? ReadFileBytes(*c.profile) : std::vector<uint8_t>());
        // djpeg reads the file whole.
        Tool("djpeg -outfile /dev/null " + Quote(Path("out.jpg")));
    }
}

}  // namespace

namespace {

// A picture whose blocks differ a lot from their neighbours (DC differences
// of both signs and every size), in any pixel format the writer takes.
std::unique_ptr<TIEBitmap> Busy(int32_t width, int32_t height, TIEBitmapPixelFormat format) {
    auto b = std::make_unique<TIEBitmap>(width, height, format);
    const int32_t rowBytes = b->RowLength();
    uint32_t v = 7;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = b->RowPointer(y);
        for (int32_t i = 0; i < rowBytes; ++i) {
            v = v * 1103515245 + 12345;
            const int block = (i / 24 + y / 8) % 5;
            row[i] = uint8_t(block == 0 ? v >> 24 : block * 50 + ((v >> 28) & 7) + (i + y) % 9);
        }
    }
    return b;
}

// Rows first to last - 1 of the picture as a picture of their own.
std::unique_ptr<TIEBitmap> Rows(TIEBitmap& from, int32_t first, int32_t last) {
    auto b = std::make_unique<TIEBitmap>(from.Width(), last - first, from.PixelFormat());
    for (int32_t y = first; y < last; ++y)
        std::memcpy(b->RowPointer(y - first), from.RowPointer(y), size_t(from.RowLength()));
    return b;
}

std::vector<uint8_t> Encode(TIEBitmap& bmp, TIOParamsVals& params) {
    TMemoryStream s;
    bool aborting = false;
    TIEProgressRecord progress(aborting);
    EncodeJpegStream(s, bmp, params, progress);
    EXPECT_FALSE(aborting);
    return s.Bytes();
}

}  // namespace

// Bands of rows coded alone and joined give the bytes of the whole picture
// coded in one pass: every colour space and sampling (YCCK's MCU has ten
// blocks), bands of one and of several MCU rows, a last band of a part of
// one, a picture narrower than a block, the extremes of quality; markers
// come from the first band. What is not such a set of bands is refused.
TEST_F(JpegWrite, BandsJoinIntoTheFileOnePassCodes) {
    struct {
        const char* name;
        int32_t width, height;
        uint8_t colorSpace, sampling;
        int quality;
        std::vector<int32_t> bands;  // rows of each
        bool joins;
    } cases[] = {
        {"grey", 37, 50, 1, 0, 90, {8, 16, 26}, true},
        {"ycc 2x2", 33, 47, 2, 1, 90, {16, 16, 15}, true},
        {"ycc 2x1", 50, 30, 2, 0, 75, {8, 8, 8, 6}, true},
        {"ycc 1x1", 9, 17, 2, 2, 100, {8, 9}, true},
        {"ycc 2x2 q1", 64, 64, 2, 1, 1, {16, 48}, true},
        {"rgb", 20, 24, 0, 0, 90, {8, 16}, true},
        {"cmyk", 17, 19, 3, 0, 90, {8, 8, 3}, true},
        {"ycck", 40, 40, 4, 0, 95, {16, 16, 8}, true},
        {"one column", 1, 40, 2, 1, 90, {16, 24}, true},
        {"band of a part of an MCU row", 33, 47, 2, 1, 90, {10, 37}, false},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        auto picture = Busy(t.width, t.height, ie24RGB);
        TIOParamsVals params;
        params.JPEG_ColorSpace = t.colorSpace;
        params.JPEG_ChromaSampling = t.sampling;
        params.JPEG_Quality = t.quality;
        params.JPEG_MarkerList.Append(0xFE, reinterpret_cast<const uint8_t*>("band"), 4);
        const std::vector<uint8_t> whole = Encode(*picture, params);
        std::vector<std::vector<uint8_t>> files;
        int32_t y = 0;
        for (int32_t rows : t.bands) {
            files.push_back(Encode(*Rows(*picture, y, y + rows), params));
            y += rows;
        }
        ASSERT_EQ(y, t.height);
        TMemoryStream joined;
        bool aborting = false;
        ASSERT_EQ(JoinJpegBands(files, joined, &aborting), t.joins);
        EXPECT_FALSE(aborting);
        if (t.joins) EXPECT_TRUE(joined.Bytes() == whole);
        if (!t.joins) EXPECT_EQ(joined.Size(), 0);
    }

    // Progressive files, and a band whose data was cut, do not join.
    auto picture = Busy(32, 32, ie24RGB);
    TIOParamsVals params;
    auto top = Rows(*picture, 0, 16), bottom = Rows(*picture, 16, 32);
    auto join = [](std::vector<std::vector<uint8_t>> files) {
        TMemoryStream joined;
        bool aborting = false;
        const bool joins = JoinJpegBands(files, joined, &aborting);
        EXPECT_EQ(joins, joined.Size() > 0);
        return joins;
    };
    std::vector<uint8_t> a = Encode(*top, params), b = Encode(*bottom, params);
    EXPECT_TRUE(join({a, b}));
    std::vector<uint8_t> cut = b;
    cut.erase(cut.end() - 12, cut.end() - 2);
    EXPECT_FALSE(join({a, cut}));
    params.JPEG_Progressive = true;
    EXPECT_FALSE(join({Encode(*top, params), Encode(*bottom, params)}));
}

// A picture large enough to be coded in bands on several cores comes out as
// one core codes it, from every pixel format, and its progress ends at 100
// only when the file is written; a short stream aborts it.
TEST_F(JpegWrite, LargePictureCodedInBandsComesOutAsInOnePass) {
    struct {
        TIEBitmapPixelFormat format;
        uint8_t colorSpace, sampling;
    } cases[] = {{ie24RGB, 2, 1}, {ie24RGB, 1, 0}, {ie8g, 2, 0}, {ieCMYK, 3, 0}, {ie24RGB, 4, 0}};
    for (const auto& t : cases) {
        SCOPED_TRACE(int(t.format) * 10 + t.colorSpace);
        auto picture = Busy(1100, 1000, t.format);
        TIOParamsVals params;
        params.JPEG_ColorSpace = t.colorSpace;
        params.JPEG_ChromaSampling = t.sampling;
        IEGlobals().Workers = 1;
        const std::vector<uint8_t> one = Encode(*picture, params);
        IEGlobals().Workers = 4;
        TMemoryStream s;
        bool aborting = false;
        TIEProgressRecord progress(aborting);
        std::vector<int> seen;
        progress.OnProgress = [&](TObject*, int per) { seen.push_back(per); };
        EncodeJpegStream(s, *picture, params, progress);
        EXPECT_FALSE(aborting);
        EXPECT_TRUE(s.Bytes() == one);
        ASSERT_GE(seen.size(), 2u);
        EXPECT_EQ(seen.back(), 100);
        EXPECT_LT(seen[seen.size() - 2], 100);
    }
    IEGlobals().Workers = 4;
    auto picture = Busy(1100, 1000, ie24RGB);
    TIOParamsVals params;
    TShortStream s(5000);
    bool aborting = false;
    TIEProgressRecord progress(aborting);
    EncodeJpegStream(s, *picture, params, progress);
    EXPECT_TRUE(aborting);
}
