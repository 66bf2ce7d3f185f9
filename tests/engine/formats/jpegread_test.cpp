// The JPEG reader: pixels against djpeg (the same library, so bit for bit),
// the search for the start, truncated and hostile files, scaling, density,
// markers, ICC chunks, metadata, orientation against ImageMagick, and the
// direct decompressor.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "core/iebitmap.h"
#include "core/iecolorutils.h"
#include "core/ieexcept.h"
#include "core/ieglobals.h"
#include "core/ieguard.h"
#include "core/iestream.h"
#include "core/iestartup.h"
#include "formats/jpeg/jpegfilt.h"
#include "io/ieimageio.h"
#include "jpegsupport.h"
#include "meta/ieicc.h"
#include "meta/ieparams.h"
#include "proc/ierotate.h"
#include "meta/tiff/tiffread.h"

using namespace ie;
using namespace testsupport;
using namespace jpegtest;

namespace {

// Fixture shared by the tests of the reader. The directory and base.ppm are made once for the
// suite and stay in place between tests, so a test that reuses a file name replaces the earlier
// file. Globals belong to the process, not to the fixture object, which is why they are reset
// around each test.
class JpegRead : public ::testing::Test {
protected:
    // Runs once for JpegRead and once more for JpegDirect, which inherits it, so both suites get a
    // directory and a base.ppm of their own. The sides leave a remainder at either block size: 173
    // = 21 * 8 + 5 = 10 * 16 + 13 and 117 = 14 * 8 + 5 = 7 * 16 + 5. The fixed seed keeps the
    // fractal the same from run to run.
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        // Odd sizes reach the partial blocks at the right and bottom edges.
        Tool("convert -size 173x117 -seed 3 plasma:fractal " + Quote(Path("base.ppm")));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // Tests here lower budgets and switch colour handling through IEGlobals() and mostly do not
    // put the values back. The reset on both sides keeps such a setting from reaching the next
    // test, even when an ASSERT leaves a test early.
    void SetUp() override { ResetIEGlobals(); }
    void TearDown() override { ResetIEGlobals(); }

    static std::filesystem::path Path(const std::string& name) { return dir_->path() / name; }
    // Encodes base.ppm under the given name, replacing a file already there, and hands back the
    // path so that the call can be nested in a read. The options go into the command line as they
    // are, so a path among them has to be quoted by the caller, as the -scans cases do.
    static std::filesystem::path Cjpeg(const std::string& name, const std::string& options) {
        Tool("cjpeg " + options + " -outfile " + Quote(Path(name)) + " " + Quote(Path("base.ppm")));
        return Path(name);
    }

    // What goes into a read and what comes out of it. The params work both ways: a test sets
    // scale, DCT method or flags before the read and finds the file's values there afterwards. The
    // flag sits here rather than in the helper because the progress record reports through it and
    // the test looks at it after that record is gone.
    struct TRead {
        TIEBitmap bitmap;
        TIOParamsVals params;
        bool aborting = false;
        int32_t rows = 0;
    };
    // A full read as the input/output object makes it.
    static void Read(TRead& r, const std::vector<uint8_t>& bytes, int32_t rowLimit = -1, bool native = false) {
        // The params are used as the caller left them, so requests have to be set in r before this
        // call. A rowLimit of -1 reads the whole picture. The stream and the progress record are
        // locals that end with the call, while the results stay in r.
        TMemoryStream s(bytes);
        TIEProgressRecord progress(r.aborting);
        r.rows = DecodeJpegStream(s, &r.bitmap, r.params, progress, {.RowLimit = rowLimit, .NativeFormat = native});
    }
    // Reads the header information alone: there is no target bitmap, and r.bitmap stays empty,
    // which the automatic scale test checks.
    static void ReadParams(TRead& r, const std::vector<uint8_t>& bytes) {
        TMemoryStream s(bytes);
        TIEProgressRecord progress(r.aborting);
        r.rows = DecodeJpegStream(s, nullptr, r.params, progress, {.ParamsOnly = true});
    }

    static TempDir* dir_;
};
TempDir* JpegRead::dir_ = nullptr;

// One encoding paired with two ways of decoding it. The djpeg options must ask for the same thing
// as dct and scale, or the pixels will differ: dct 1 goes with -dct fast, dct 2 with -dct float,
// and scale 3 with -scale 1/4.
struct TDecodeCase {
    const char* name;
    const char* cjpeg;
    const char* djpeg;
    uint8_t dct;    // JPEG_DCTMethod
    uint8_t scale;  // JPEG_ReadScale
    bool native;
};

// The cjpeg options serve twice: they make the file, and the expected parameters are derived from
// their text. A new case therefore has to keep the words that are searched for: "progressive",
// "gray", and the exact string "-rgb".
TEST_F(JpegRead, PixelsEqualDjpegForTheSameMethodAndScale) {
    const TDecodeCase cases[] = {
        {"baseline", "-quality 85", "-dct int", 0, 1, false},
        {"progressive", "-progressive", "-dct int", 0, 1, false},
        {"grey", "-grayscale", "-dct int", 0, 1, true},
        {"grey_as_rgb", "-grayscale", "-rgb", 0, 1, false},
        {"rgb_stored", "-rgb", "-dct int", 0, 1, false},
        {"arithmetic", "-arithmetic", "-dct int", 0, 1, false},
        {"sample444", "-sample 1x1", "-dct int", 0, 1, false},
        {"sample422", "-sample 2x1", "-dct int", 0, 1, false},
        {"restarts", "-restart 1", "-dct int", 0, 1, false},
        {"fast_dct", "-quality 90", "-dct fast", 1, 1, false},
        {"float_dct", "-quality 90", "-dct float", 2, 1, false},
        {"half", "-quality 90", "-scale 1/2", 0, 2, false},
        {"quarter", "-progressive", "-scale 1/4", 0, 3, false},
        {"eighth", "-quality 90", "-scale 1/8", 0, 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = Cjpeg(std::string(c.name) + ".jpg", c.cjpeg);
        TRead r;
        r.params.JPEG_DCTMethod = c.dct;
        r.params.JPEG_ReadScale = c.scale;
        // The native flag matters for the two grey cases: with it the result is ie8g, and without
        // it the grey is spread over ie24RGB, which is why that case asks djpeg for -rgb output.
        Read(r, ReadFileBytes(file), -1, c.native);
        ASSERT_FALSE(r.aborting);
        EXPECT_EQ(r.bitmap.PixelFormat(), c.native ? ie8g : ie24RGB);
        const auto ref = Djpeg(file, c.djpeg);
        ASSERT_TRUE(ref);
        EXPECT_EQ(MaxDifference(r.bitmap, *ref), 0);
        // The row count and Width are those of the scaled picture, while the Original values stay
        // at 173 x 117. The library rounds a scaled side up, so half size gives 87 x 59 and an
        // eighth gives 22 x 15.
        EXPECT_EQ(r.rows, ref->Height());
        EXPECT_EQ(r.params.Width, ref->Width());
        EXPECT_EQ(r.params.OriginalWidth, 173);
        EXPECT_EQ(r.params.OriginalHeight, 117);
        // JPEG_ReadScale is a code and JPEG_ScaleUsed a denominator: codes 1, 2, 3 and 4 give 1,
        // 2, 4 and 8.
        EXPECT_EQ(r.params.JPEG_ScaleUsed, 1 << (c.scale - 1));
        EXPECT_EQ(r.params.JPEG_Progressive, std::string(c.cjpeg).find("progressive") != std::string::npos);
        EXPECT_EQ(r.params.SamplesPerPixel, std::string(c.cjpeg).find("gray") != std::string::npos ? 1 : 3);
        EXPECT_EQ(r.params.JPEG_ColorSpace, std::string(c.cjpeg).find("gray") != std::string::npos ? 1
                                            : std::string(c.cjpeg) == "-rgb"                       ? 0
                                                                                                   : 2);
        EXPECT_EQ(r.params.JPEG_WarningCount, 0);
    }
}

// With red far from blue a swapped pair cannot pass: the pixel would show 10 where 230 is
// expected. The file stores RGB without a YCbCr step, so this covers the channel order on that
// path. The tolerance of 2 leaves room for the rounding of the DCT and the quantisation.
TEST_F(JpegRead, RgbStoredFileKeepsRedAndBlueInPlace) {
    Tool("convert -size 16x8 xc:'rgb(230,20,10)' " + Quote(Path("red.ppm")));
    Tool("cjpeg -rgb -quality 100 -outfile " + Quote(Path("red.jpg")) + " " + Quote(Path("red.ppm")));
    TRead r;
    Read(r, ReadFileBytes(Path("red.jpg")));
    ASSERT_FALSE(r.aborting);
    const TRGB* p = reinterpret_cast<const TRGB*>(r.bitmap.RowPointer(4));
    EXPECT_NEAR(p[5].r, 230, 2);
    EXPECT_NEAR(p[5].g, 20, 2);
    EXPECT_NEAR(p[5].b, 10, 2);
}

// The search counts from the stream position, not from the start of the stream. Offset 149 is the
// last one found and 150 the first one missed. The 7 bytes in front make the two ways of counting
// differ: at offset 149 the answer is 7 + 149 = 156.
TEST_F(JpegRead, StartIsFoundWithin150BytesOfThePosition) {
    const auto jpeg = ReadFileBytes(Cjpeg("plain.jpg", ""));
    for (const size_t offset : {size_t(0), size_t(100), size_t(149), size_t(150)}) {
        SCOPED_TRACE(offset);
        std::vector<uint8_t> bytes(offset + 7, 0x11);  // 7 bytes in front of the stream position
        bytes.insert(bytes.end(), jpeg.begin(), jpeg.end());
        TMemoryStream s(bytes);
        s.Seek(7, soBeginning);
        EXPECT_EQ(ProbeJpegStream(s, true), offset < 150 ? int64_t(offset + 7) : -1);
        // The probe has to put the stream back, since the second probe and the decode below both
        // start from the position it leaves.
        EXPECT_EQ(s.Position(), 7);
        // Without the search the answer for a match is 0 even though the stream stands at 7, so
        // this form tells yes from no (-1) and does not give a position in the stream.
        EXPECT_EQ(ProbeJpegStream(s, false), offset == 0 ? 0 : -1);
        TIEBitmap bmp;
        TIOParamsVals params;
        bool aborting = false;
        TIEProgressRecord progress(aborting);
        DecodeJpegStream(s, &bmp, params, progress);
        EXPECT_EQ(aborting, offset >= 150);
        if (offset < 150) {
            EXPECT_EQ(bmp.Width(), 173);
        }
    }
}

TEST_F(JpegRead, TruncatedCopiesEndCleanly) {
    TIEEngineScope engine;
    for (const char* options : {"", "-progressive", "-arithmetic"}) {
        SCOPED_TRACE(options);
        const auto jpeg = ReadFileBytes(Cjpeg("cut.jpg", options));
        // Offset of the first scan header, the border between the two expectations below: a file
        // cut before it holds no coded pixels at all.
        const size_t header = FindMarker(jpeg, 0xDA);
        ASSERT_GT(header, 0u);
        ExpectEveryCutEndsCleanly(jpeg, ieftJPEG, {.step = 97, .check = [&](TImageIO& io, size_t cut) {
            // The cut is the number of bytes kept. The scan header of a three-component file takes
            // 14 bytes (2 for the marker, 12 for the segment), so header + 20 is surely inside the
            // coded data. Cuts between the two borders may go either way, and so may those of the
            // progressive and arithmetic files.
            if (cut < header) {
                EXPECT_TRUE(io.Aborting());
            } else if (cut > header + 20 && *options == 0) {
                // Inside the one scan's data: the library completes the picture.
                EXPECT_FALSE(io.Aborting());
            }
            // Later scans' tables may be cut too, which the library refuses;
            // either way the result is clean.
            if (!io.Aborting()) {
                // A picture completed from a cut file keeps its full size, and the warning count
                // is the one sign that part of it is missing. A caller who wants whole pictures
                // has to look at JPEG_WarningCount as well as at the aborting flag.
                EXPECT_EQ(io.IEBitmap()->Width(), 173);
                EXPECT_EQ(io.IEBitmap()->Height(), 117);
                EXPECT_GT(io.Params().JPEG_WarningCount, 0);
            }
        }});
    }
}

TEST_F(JpegRead, RowLimitDecodesThatManyRowsWithoutAborting) {
    TRead r;
    Read(r, ReadFileBytes(Cjpeg("limit.jpg", "")), 10);
    EXPECT_FALSE(r.aborting);
    EXPECT_EQ(r.rows, 10);
    const auto ref = Djpeg(Path("limit.jpg"));
    ASSERT_TRUE(ref);
    // The limited read still allocates the full height, so the first 10 rows of both pictures are
    // copied into bitmaps of 173 x 10, where MaxDifference compares those rows and nothing else.
    TIEBitmap top(173, 10, ie24RGB), refTop(173, 10, ie24RGB);
    for (int y = 0; y < 10; ++y) {
        std::memcpy(top.RowPointer(y), r.bitmap.RowPointer(y), 173 * 3);
        std::memcpy(refTop.RowPointer(y), ref->RowPointer(y), 173 * 3);
    }
    EXPECT_EQ(MaxDifference(top, refTop), 0);
    // The rows below the limit, and the bytes that pad each row, are zero.
    for (int32_t y = 0; y < r.bitmap.Height(); ++y)
        for (int32_t i = y < 10 ? 173 * 3 : 0; i < r.bitmap.RowLength(); ++i)
            ASSERT_EQ(r.bitmap.RowPointer(y)[i], 0) << y << "," << i;
}

// Scale code 0 takes the params' Width and Height as the wanted size. For 200, a quarter gives 250
// x 200 and still holds it, while an eighth gives 125 x 100 and does not. For 100 an eighth just
// fits. For 600 even a half (500 x 400) is too small, and 0 asks for no reduction.
TEST_F(JpegRead, AutomaticScaleTakesTheLargestDenominatorThatKeepsTheWantedSize) {
    Tool("convert -size 1000x800 gradient:red-blue " + Quote(Path("big.ppm")));
    Tool("cjpeg -outfile " + Quote(Path("big.jpg")) + " " + Quote(Path("big.ppm")));
    const auto bytes = ReadFileBytes(Path("big.jpg"));
    struct {
        int wanted, denominator, width, height;
    } cases[] = {{200, 4, 250, 200}, {100, 8, 125, 100}, {600, 1, 1000, 800}, {0, 1, 1000, 800}};
    for (const auto& c : cases) {
        TRead r;
        r.params.JPEG_ReadScale = 0;
        // Width and Height are requests here and results after the read, so a TRead used for a
        // second read would ask for the size of the first. Each case makes a new one.
        r.params.Width = r.params.Height = c.wanted;
        Read(r, bytes);
        ASSERT_FALSE(r.aborting);
        EXPECT_EQ(r.params.JPEG_ScaleUsed, c.denominator);
        EXPECT_EQ(r.bitmap.Width(), c.width);
        EXPECT_EQ(r.bitmap.Height(), c.height);
        EXPECT_EQ(r.params.OriginalWidth, 1000);
    }
    // Parameters only: the file's size, nothing decoded.
    TRead r;
    ReadParams(r, bytes);
    EXPECT_FALSE(r.aborting);
    EXPECT_EQ(r.params.Width, 1000);
    EXPECT_EQ(r.params.Height, 800);
    EXPECT_EQ(r.bitmap.Width(), 0);
}

// Rewrites the JFIF density fields of a cjpeg file.
std::vector<uint8_t> WithDensity(std::vector<uint8_t> jpeg, uint8_t unit, uint16_t x, uint16_t y) {
    // Offsets from the marker: 2 bytes of marker, 2 of length, 5 of "JFIF" with its zero and 2 of
    // version put the unit at 11, the horizontal density at 12 and the vertical one at 14. Both
    // densities are stored high byte first, so 300 (0x012C) becomes 01 2C.
    const size_t app0 = FindMarker(jpeg, 0xE0);
    // The JFIF header must come straight after the two bytes of the start marker. This also holds
    // the files rewritten by exiftool to that layout, since an APP1 put in front would change what
    // the test covers.
    EXPECT_EQ(app0, 2u);
    jpeg[app0 + 11] = unit;
    jpeg[app0 + 12] = uint8_t(x >> 8), jpeg[app0 + 13] = uint8_t(x);
    jpeg[app0 + 14] = uint8_t(y >> 8), jpeg[app0 + 15] = uint8_t(y);
    return jpeg;
}

TEST_F(JpegRead, DensityFromJfifAndFromExifWhenJfifGivesOnlyTheAspect) {
    const auto jpeg = ReadFileBytes(Cjpeg("dpi.jpg", ""));
    Tool("exiftool -q -overwrite_original -EXIF:XResolution=180 -EXIF:YResolution=180 -EXIF:ResolutionUnit=inches " +
         Quote(Path("dpi.jpg")));
    // Taken into memory before the next exiftool call, which changes the same file in place.
    const auto withExif = ReadFileBytes(Path("dpi.jpg"));
    Tool("exiftool -q -overwrite_original -EXIF:XResolution=100 -EXIF:YResolution=50 -EXIF:ResolutionUnit=cm " +
         Quote(Path("dpi.jpg")));
    const auto withExifCm = ReadFileBytes(Path("dpi.jpg"));
    // Densities per centimetre are multiplied by 2.54 and rounded: 300 gives 762, 118 gives 299.72
    // and so 300, and the EXIF pair 100 and 50 gives 254 and 127. With unit 0 the numbers decide:
    // 72 x 72 is taken as dots per inch, while 1 x 1 is just an aspect ratio and lets the EXIF
    // values in.
    struct {
        const char* name;
        std::vector<uint8_t> file;
        int dpiX, dpiY;
    } cases[] = {
        {"300 per cm", WithDensity(jpeg, 2, 300, 300), 762, 762},
        {"118 per cm", WithDensity(jpeg, 2, 118, 118), 300, 300},
        {"72, no unit", WithDensity(jpeg, 0, 72, 72), 72, 72},
        {"300 x 150 per inch", WithDensity(jpeg, 1, 300, 150), 300, 150},
        {"aspect only, EXIF 180 per inch", WithDensity(withExif, 0, 1, 1), 180, 180},
        {"aspect only, EXIF per cm", WithDensity(withExifCm, 0, 1, 1), 254, 127},
        {"JFIF 72 wins over EXIF", WithDensity(withExif, 1, 72, 72), 72, 72},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TRead r;
        Read(r, c.file);
        ASSERT_FALSE(r.aborting);
        EXPECT_EQ(r.params.DpiX(), c.dpiX);
        EXPECT_EQ(r.params.DpiY(), c.dpiY);
    }
}

// The quality and chroma sampling that cjpeg was given come back from the
// file, so that a re-save keeps them.
TEST_F(JpegRead, QualityAndSamplingAreEstimatedFromTheFile) {
    // The estimates have to come from the header, as ReadParams decodes no pixels. The sampling
    // codes are 0 for 2x1, 1 for 2x2 and 2 for 1x1. The last case leaves the sampling to cjpeg and
    // expects the code of 2x2.
    const struct {
        const char* options;
        int quality;
        int sampling;  // JPEG_ChromaSampling
    } cases[] = {{"-quality 92 -sample 2x2", 92, 1},
                 {"-quality 95 -sample 1x1", 95, 2},
                 {"-quality 40 -sample 2x1", 40, 0},
                 {"-quality 100", 100, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        TRead r;
        ReadParams(r, ReadFileBytes(Cjpeg("q.jpg", c.options)));
        ASSERT_FALSE(r.aborting);
        EXPECT_EQ(r.params.JPEG_Quality, c.quality);
        EXPECT_EQ(r.params.JPEG_ChromaSampling, c.sampling);
    }
}

// A failed read says why: the library's message, or the frame that declares
// more pixels than the data could code (refused before the library allocates).
TEST_F(JpegRead, FailedReadsSayWhy) {
    const auto jpeg = ReadFileBytes(Cjpeg("why.jpg", ""));
    // Offsets from the frame marker: the precision is at 4, the height at 5 and 6, the width at 7
    // and 8, high byte first. The edits below change those bytes alone and leave the coded data as
    // it was, so the header claims far more than the file holds.
    const size_t sof = FindMarker(jpeg, 0xC0);
    ASSERT_GT(sof, 0u);
    auto big = jpeg;
    // The library accepts sides up to 65500, so it would let this frame pass. The product,
    // 1073676289, is also just below 1 << 30 (1073741824), so a pixel budget of that size would
    // not stop it either. What refuses it is the comparison with the amount of data.
    big[sof + 5] = 0x7F, big[sof + 6] = 0xFF, big[sof + 7] = 0x7F, big[sof + 8] = 0xFF;  // 32767 x 32767
    auto badPrecision = jpeg;
    badPrecision[sof + 4] = 3;
    const struct {
        const char* name;
        std::vector<uint8_t> file;
        const char* message;
    } cases[] = {{"32767 x 32767 in a few bytes", big, "JPEG: the frame declares 32767 x 32767 pixels"},
                 {"precision 3", badPrecision, "JPEG: Unsupported JPEG data precision"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last error outlives a read. Without clearing it, the text of one case could satisfy
        // the search of the next.
        ClearReaderError();
        TRead r;
        Read(r, c.file);
        EXPECT_TRUE(r.aborting);
        EXPECT_NE(LastReaderError().find(c.message), std::string::npos) << LastReaderError();
    }
}

TEST_F(JpegRead, MarkerListHoldsEveryAppAndCommentMarkerButTheJfifHeader) {
    const auto file = Cjpeg("markers.jpg", "");
    Tool("exiftool -q -overwrite_original -EXIF:Artist=Novak -IPTC:Keywords=kolono -XMP:Title=Titulek " + Quote(file));
    // The tool writes to its standard output, so the result goes to a second file; redirecting it
    // onto its own input would empty that file before it is read.
    Tool("wrjpgcom -replace -comment 'Poznamka' " + Quote(file) + " > " + Quote(Path("markers2.jpg")));
    // A second APP0 (not JFIF) stays in the list.
    const auto bytes =
        InsertAfterSOI(ReadFileBytes(Path("markers2.jpg")), Segment(0xE0, {'A', 'V', 'I', '1', 0, 1, 2, 3}));
    // Works out the expected kinds from the bytes themselves, apart from the reader. A segment's
    // stored length counts its own two bytes but not the marker, so the step to the next one is 2
    // + len. The jfif flag is updated after the test, so the first JFIF header is dropped while a
    // second one would be kept.
    const auto expected = [&] {
        auto codes = MarkerCodes(bytes);
        std::vector<uint8_t> kept;
        bool jfif = false;
        for (size_t i = 0, at = 2; i < codes.size(); ++i) {
            const size_t len = (size_t(bytes[at + 2]) << 8) | bytes[at + 3];
            // The five bytes compared include the zero that ends "JFIF". The inserted "AVI1"
            // segment has the same code 0xE0 but fails here, which keeps it in the list.
            const bool isJfif = codes[i] == 0xE0 && std::memcmp(&bytes[at + 4], "JFIF", 5) == 0;
            if ((codes[i] >= 0xE0 && codes[i] <= 0xEF) || codes[i] == 0xFE)
                if (!(isJfif && !jfif)) kept.push_back(codes[i]);
            jfif = jfif || isJfif;
            at += 2 + len;
        }
        return kept;
    }();
    // Guards the comparison below: if a tool had written no metadata, two short lists could agree
    // and the test would show nothing.
    ASSERT_GE(expected.size(), 5u);  // APP0 "AVI1", APP1 EXIF, APP1 XMP, APP13, COM
    TRead r;
    Read(r, bytes);
    ASSERT_FALSE(r.aborting);
    std::vector<uint8_t> kinds;
    for (int i = 0; i < r.params.JPEG_MarkerList.Count(); ++i) kinds.push_back(r.params.JPEG_MarkerList.GetKind(i));
    EXPECT_EQ(kinds, expected);
    // And the metadata they carry.
    EXPECT_EQ(r.params.EXIF_Artist, "Novak");
    EXPECT_TRUE(r.params.EXIF_Present);
    ASSERT_GT(r.params.IPTC_Info.Count(), 0);
    bool keyword = false;
    // Dataset 25 holds the keywords. The text is built from pointer and length, so the comparison
    // does not rely on a terminating zero.
    for (int i = 0; i < r.params.IPTC_Info.Count(); ++i)
        keyword = keyword || (r.params.IPTC_Info.GetDatasetNumber(i) == 25 &&
                              std::string(reinterpret_cast<const char*>(r.params.IPTC_Info.GetData(i)),
                                          size_t(r.params.IPTC_Info.GetLength(i))) == "kolono");
    EXPECT_TRUE(keyword);
    EXPECT_NE(r.params.XMP_Text.find("Titulek"), std::string::npos);
}

// Payload of one APP2 profile chunk: the 12-byte name with its zero, the chunk's number counted
// from 1, the number of chunks, then the data. Sequence and count are not checked here, so that a
// test can also build chunks with numbers out of range.
std::vector<uint8_t> IccChunk(int sequence, int count, const std::vector<uint8_t>& part) {
    std::vector<uint8_t> p = {'I',           'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, uint8_t(sequence),
                              uint8_t(count)};
    p.insert(p.end(), part.begin(), part.end());
    return Segment(0xE2, p);
}

TEST_F(JpegRead, IccChunksJoinInSequenceOrderAndDamagedOnesAreLeftOut) {
    const auto profile = ReadFileBytes("/usr/share/color/icc/sRGB.icc");
    // The last part takes what the division leaves over: 100 bytes would be split into 33, 33 and
    // 34.
    const size_t third = profile.size() / 3;
    const std::vector<uint8_t> parts[3] = {{profile.begin(), profile.begin() + long(third)},
                                           {profile.begin() + long(third), profile.begin() + long(2 * third)},
                                           {profile.begin() + long(2 * third), profile.end()}};
    std::vector<uint8_t> segments;
    // The chunks lie in the file as 2, 0, 4, 1, 3 of 3. Numbers 0 and 4 are outside 1 to 3 and
    // must add nothing, and the rest must be joined by number rather than by place. The damaged
    // chunk after them has length 15 (2 + 12 + 1), one byte short of the 16 that a chunk without
    // data needs.
    for (auto s : {IccChunk(2, 3, parts[1]), IccChunk(0, 3, {9, 9}), IccChunk(4, 3, {9, 9}), IccChunk(1, 3, parts[0]),
                   IccChunk(3, 3, parts[2])})
        segments.insert(segments.end(), s.begin(), s.end());
    // A chunk whose length leaves no room for its own header.
    segments.insert(segments.end(),
                    {0xFF, 0xE2, 0x00, 0x0F, 'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1});
    const auto jpeg = InsertAfterSOI(ReadFileBytes(Cjpeg("icc.jpg", "")), segments);
    TIOParamsVals params;
    TMemoryStream s(jpeg);
    ReadJpegIccProfile(s, params);
    // Reading the profile must not use up the stream, so that a decode can follow from the same
    // place.
    EXPECT_EQ(s.Position(), 0);
    ASSERT_NE(params.InputICCProfile(), nullptr);
    EXPECT_EQ(std::vector<uint8_t>(params.InputICCProfile()->Raw(),
                                   params.InputICCProfile()->Raw() + params.InputICCProfile()->RawLength()),
              profile);
    EXPECT_TRUE(params.InputICCProfile()->IsValid());
}

TEST_F(JpegRead, ProfileEmbeddedByImageMagickIsRead) {
    const char* icc = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
    Tool("convert " + Quote(Path("base.ppm")) + " -profile " + icc + " " + Quote(Path("prof.jpg")));
    TRead r;
    Read(r, ReadFileBytes(Path("prof.jpg")));
    ASSERT_FALSE(r.aborting);
    ASSERT_NE(r.params.InputICCProfile(), nullptr);
    EXPECT_EQ(std::vector<uint8_t>(r.params.InputICCProfile()->Raw(),
                                   r.params.InputICCProfile()->Raw() + r.params.InputICCProfile()->RawLength()),
              ReadFileBytes(icc));
    // Colour management off: the APP2 chunk stays among the markers.
    EXPECT_GE(r.params.JPEG_MarkerList.FindKind(ieJpegAPP2), 0);
}

TEST_F(JpegRead, CmykMatchesImageMagickWithinTolerance) {
    Tool("convert " + Quote(Path("base.ppm")) + " -colorspace CMYK -quality 95 " + Quote(Path("cmyk.jpg")));
    Tool("convert " + Quote(Path("base.ppm")) + " -colorspace CMYK -quality 95 -define jpeg:colorspace=YCCK " +
         Quote(Path("ycck.jpg")));
    // The formulas, which is what ImageMagick's own conversion does.
    IEGlobals().CMYKProfileConversion = false;
    for (const char* name : {"cmyk.jpg", "ycck.jpg"}) {
        SCOPED_TRACE(name);
        const auto ref = DecodeWithTool(TRefDecoder::ImageMagick, Path(name), "-colorspace sRGB");
        ASSERT_TRUE(ref);
        TRead r;
        Read(r, ReadFileBytes(Path(name)));
        ASSERT_FALSE(r.aborting);
        EXPECT_EQ(r.params.SamplesPerPixel, 4);
        EXPECT_LE(MaxDifference(r.bitmap, *ref), 2);
        // Native: the stored (inverted) CMYK samples as they are.
        TRead n;
        // The same pixel (60, 50) is checked along both paths: the native sample, put through the
        // engine's formula by hand, has to equal what the RGB read stored. This also fixes that
        // CMYKToRGBPixel takes the samples in their inverted form.
        Read(n, ReadFileBytes(Path(name)), -1, true);
        ASSERT_FALSE(n.aborting);
        EXPECT_EQ(n.bitmap.PixelFormat(), ieCMYK);
        TRGB rgb;
        CMYKToRGBPixel(reinterpret_cast<const TCMYK*>(n.bitmap.RowPointer(50))[60], rgb);
        EXPECT_EQ(rgb, reinterpret_cast<const TRGB*>(r.bitmap.RowPointer(50))[60]);
    }
    TRead probe;
    Read(probe, ReadFileBytes(Path("ycck.jpg")));
    EXPECT_EQ(probe.params.JPEG_ColorSpace, 4);
}

TEST_F(JpegRead, HostileFilesEndCleanly) {
    const auto jpeg = ReadFileBytes(Cjpeg("host.jpg", ""));
    const size_t sof = FindMarker(jpeg, 0xC0);
    ASSERT_GT(sof, 0u);
    {
        // A declared size far beyond the budget is refused before anything is allocated.
        auto big = jpeg;
        big[sof + 5] = 0xEA, big[sof + 6] = 0x60, big[sof + 7] = 0xEA, big[sof + 8] = 0x60;  // 60000 x 60000
        // 60000 x 60000 is 3.6 thousand million pixels against a budget of 1048576. Both sides are
        // below the library's own limit of 65500, so the refusal has to come from the engine.
        IEGlobals().MaxImagePixels = 1 << 20;
        TRead r;
        Read(r, big);
        EXPECT_TRUE(r.aborting);
        EXPECT_NE(LastReaderError().find("JPEG"), std::string::npos);
        // The blocks of this test share the globals, and the ones below read real pictures, so the
        // budget has to be raised again here.
        IEGlobals().MaxImagePixels = int64_t(1) << 30;
    }
    {
        // A marker whose length is below 2 ends the marker scans.
        const auto bad = InsertAfterSOI(jpeg, {0xFF, 0xE2, 0x00, 0x01, 0xFF, 0xE5, 0x00, 0x00});
        TMemoryStream s(bad);
        TIOParamsVals params;
        ReadJpegIccProfile(s, params);
        EXPECT_EQ(params.InputICCProfile(), nullptr);
        // The 6 bytes are the start marker, the APP2 marker and its length field, 2 each. A length
        // below 2 cannot even cover its own field, so the scan has no valid place to go on from.
        EXPECT_EQ(MeasureJpegStream(s), 6);  // stopped right after that length
        // The library passes over such a marker itself.
        TRead r;
        Read(r, bad);
        // Both outcomes are allowed, since the library decides whether it can go on after such a
        // marker. What is ruled out is a read that reports success with a picture of another size.
        EXPECT_TRUE(r.aborting || r.bitmap.Width() == 173);
    }
    {
        // Many tiny progressive scans: refused beyond the scan limit.
        // 66 scans (cjpeg takes at most 100): every AC coefficient of the first
        // component on its own.
        std::string script = "0,1,2: 0 0 0 0;\n1: 1 63 0 0;\n2: 1 63 0 0;\n";
        // Three scans are in the script already (the DC of all components and the AC of components
        // 1 and 2), and this loop adds one for each k from 1 to 63, which makes the 66. The
        // default limit lets them through, the limit of 40 set below does not.
        for (int k = 1; k < 64; ++k) script += "0: " + std::to_string(k) + " " + std::to_string(k) + " 0 0;\n";
        WriteFileBytes(Path("scans.txt"), std::vector<uint8_t>(script.begin(), script.end()));
        const auto file = Cjpeg("scans.jpg", "-sample 1x1 -scans " + Quote(Path("scans.txt")));
        TRead ok;
        Read(ok, ReadFileBytes(file));
        EXPECT_FALSE(ok.aborting);  // within the default limit
        const auto ref = Djpeg(file);
        ASSERT_TRUE(ref);
        EXPECT_EQ(MaxDifference(ok.bitmap, *ref), 0);
        // Stays in force for the blocks that follow. The progression cjpeg uses by default has 10
        // scans for a colour picture, so memp.jpg below is not refused on this account.
        IEGlobals().JpegMaxScans = 40;
        TRead r;
        Read(r, ReadFileBytes(file));
        EXPECT_TRUE(r.aborting);
    }
    {
        // The library's working memory is capped: a progressive image keeps
        // every coefficient (here 400 x 300 x 3 x 2 bytes), a baseline one a
        // few rows of blocks.
        Tool("convert -size 400x300 -seed 5 plasma:fractal " + Quote(Path("mem.ppm")));
        Tool("cjpeg -progressive -sample 1x1 -outfile " + Quote(Path("memp.jpg")) + " " + Quote(Path("mem.ppm")));
        Tool("cjpeg -sample 1x1 -outfile " + Quote(Path("memb.jpg")) + " " + Quote(Path("mem.ppm")));
        // 409600 bytes, less than the 720000 that the coefficients of the progressive file take
        // and more than the baseline file needs. The same cap therefore has to refuse one and let
        // the other pass. With 0 the progressive file is read again, which shows that the refusal
        // came from the cap.
        IEGlobals().JpegMaxMemory = 400 * 1024;
        TRead progressive, baseline;
        Read(progressive, ReadFileBytes(Path("memp.jpg")));
        EXPECT_TRUE(progressive.aborting);
        Read(baseline, ReadFileBytes(Path("memb.jpg")));
        EXPECT_FALSE(baseline.aborting);
        IEGlobals().JpegMaxMemory = 0;
        TRead unlimited;
        Read(unlimited, ReadFileBytes(Path("memp.jpg")));
        EXPECT_FALSE(unlimited.aborting);
    }
    {
        TRead r;
        Read(r, {});
        EXPECT_TRUE(r.aborting);
        TRead g;
        // A run of 0xFF is what may legally stand in front of a marker code, but no code ever
        // follows, so the search has to give up instead of taking it for a start.
        Read(g, std::vector<uint8_t>(5000, 0xFF));
        EXPECT_TRUE(g.aborting);
    }
}

// At the engine's own budget (nothing lowered, as Zorka and Otocka run): tiny
// files that declare gigapixels and a file of endless scans are refused with
// the reason before the library allocates for them, and the library's own
// working memory stays within what a bitmap may hold in memory.
TEST_F(JpegRead, HostileFilesAtTheRealBudgetAreRefusedWithTheReason) {
    const auto baseline = ReadFileBytes(Cjpeg("real.jpg", ""));
    const auto progressive = ReadFileBytes(Cjpeg("realp.jpg", "-progressive"));
    // A progression whose last scan is tiny: the last AC coefficient of the
    // first component alone.
    const std::string script = "0,1,2: 0 0 0 0;\n1: 1 63 0 0;\n2: 1 63 0 0;\n0: 1 62 0 0;\n0: 63 63 0 0;\n";
    WriteFileBytes(Path("tiny.txt"), std::vector<uint8_t>(script.begin(), script.end()));
    const auto tinyLast = ReadFileBytes(Cjpeg("tiny.jpg", "-sample 1x1 -scans " + Quote(Path("tiny.txt"))));
    // Takes the file by value, so the original stays usable for other cases. EXPECT does not end
    // the lambda, hence the test of at before the bytes are written. The frame code differs by
    // file: 0xC0 for baseline, 0xC2 for progressive.
    auto declare = [](std::vector<uint8_t> jpeg, uint8_t sof) {
        const size_t at = FindMarker(jpeg, sof);
        EXPECT_GT(at, 0u);
        if (at) jpeg[at + 5] = 0x7F, jpeg[at + 6] = 0xFF, jpeg[at + 7] = 0x7F, jpeg[at + 8] = 0xFF;
        return jpeg;
    };
    // The last scan again and again: every copy is one more scan to decode.
    auto repeatLastScan = [](std::vector<uint8_t> jpeg, int copies) {
        // Starts at the end marker and walks back to the last scan header. Inside coded data a
        // 0xFF byte is followed by a stuffed zero or a restart code, so FF DA cannot turn up there
        // by chance.
        size_t last = jpeg.size() - 2;
        while (last > 2 && !(jpeg[last] == 0xFF && jpeg[last + 1] == 0xDA)) --last;
        // A copy of its own, because inserting into the vector would invalidate iterators into it.
        // The end marker is left out, and the copies go in front of it, so the file still ends
        // properly. The Huffman table in front of the scan header is not repeated; the one already
        // loaded serves the copies.
        const std::vector<uint8_t> scan(jpeg.begin() + std::ptrdiff_t(last), jpeg.end() - 2);
        for (int i = 0; i < copies; ++i) jpeg.insert(jpeg.end() - 2, scan.begin(), scan.end());
        return jpeg;
    };
    const struct {
        const char* name;
        std::vector<uint8_t> file;
        const char* message;
    } cases[] = {
        {"baseline declaring 32767 x 32767", declare(baseline, 0xC0), "JPEG: the frame declares 32767 x 32767 pixels"},
        {"progressive declaring 32767 x 32767", declare(progressive, 0xC2),
         "JPEG: the frame declares 32767 x 32767 pixels"},
        {"600 progressive scans", repeatLastScan(tinyLast, 600), "JPEG: Too many scans"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Keeps the point of the cases: little input that asks for much work or memory. The 600
        // copies stay under this size because the scan that is repeated is tiny.
        EXPECT_LT(c.file.size(), 120000u);
        ClearReaderError();
        TRead r;
        Read(r, c.file);
        EXPECT_TRUE(r.aborting);
        EXPECT_EQ(r.bitmap.Width(), 0);
        EXPECT_NE(LastReaderError().find(c.message), std::string::npos) << LastReaderError();
    }

    // A progressive image keeps every coefficient in the library's memory
    // (2000 x 1500 x 3 x 2 bytes, 18 MB): with bitmaps allowed 4 MB in memory,
    // the library may take no more than its floor of 16 MB and says so; a
    // baseline image of the same size needs a few rows and is read (its
    // bitmap in a temporary file).
    Tool("convert -size 2000x1500 -seed 5 plasma:fractal " + Quote(Path("large.ppm")));
    Tool("cjpeg -progressive -sample 1x1 -outfile " + Quote(Path("largep.jpg")) + " " + Quote(Path("large.ppm")));
    Tool("cjpeg -sample 1x1 -outfile " + Quote(Path("largeb.jpg")) + " " + Quote(Path("large.ppm")));
    // The figures are close, so the picture's size matters: the coefficients take 18000000 bytes
    // against the floor of 16777216. The baseline bitmap takes 2000 * 1500 * 3 = 9000000 bytes,
    // over the 4194304 allowed in memory.
    IEGlobals().MemoryThreshold = 4 << 20;
    ClearReaderError();
    TRead large;
    Read(large, ReadFileBytes(Path("largep.jpg")));
    EXPECT_TRUE(large.aborting);
    EXPECT_NE(LastReaderError().find("JPEG: "), std::string::npos) << LastReaderError();
    TRead rows;
    Read(rows, ReadFileBytes(Path("largeb.jpg")));
    EXPECT_FALSE(rows.aborting);
    EXPECT_EQ(rows.bitmap.Width(), 2000);
}

// A progressive file is used because it has several scans, and the measuring must run through all
// of them to the end marker instead of stopping at the first. The result is a length counted from
// the stream position, so neither the 3 bytes in front nor the 1000 behind are in it.
TEST_F(JpegRead, MeasureStopsAfterTheEndOfImage) {
    auto jpeg = ReadFileBytes(Cjpeg("measure.jpg", "-progressive"));
    const int64_t length = int64_t(jpeg.size());
    std::vector<uint8_t> bytes = {1, 2, 3};
    bytes.insert(bytes.end(), jpeg.begin(), jpeg.end());
    bytes.insert(bytes.end(), 1000, 0xAB);
    TMemoryStream s(bytes);
    s.Seek(3, soBeginning);
    EXPECT_EQ(MeasureJpegStream(s), length);
    EXPECT_EQ(s.Position(), 3);
    // Cut short: up to the end of the stream.
    TMemoryStream cut(std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 500));
    EXPECT_EQ(MeasureJpegStream(cut), 500);
}

TEST_F(JpegRead, OrientationMatchesImageMagickAutoOrient) {
    Tool("cjpeg -quality 90 -outfile " + Quote(Path("orient.jpg")) + " " + Quote(Path("base.ppm")));
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE(o);
        const auto tagged = Path("orient" + std::to_string(o) + ".jpg");
        // The -n switch makes exiftool take the orientation as a number, and -o writes a new file,
        // so orient.jpg stays untagged for the next value.
        Tool("exiftool -q -n -Orientation=" + std::to_string(o) + " -o " + Quote(tagged) + " " +
             Quote(Path("orient.jpg")));
        const auto ref = DecodeWithTool(TRefDecoder::ImageMagick, tagged, "-auto-orient");
        ASSERT_TRUE(ref);
        TRead r;
        r.params.SetAdjustOrientation(true);
        Read(r, ReadFileBytes(tagged));
        ASSERT_FALSE(r.aborting);
        EXPECT_EQ(MaxDifference(r.bitmap, *ref), 0);
        // Once the pixels are upright the tag must say so, or a viewer of a re-saved file would
        // turn the picture again. Width and Height have to follow as well: orientations 5 to 8
        // swap the sides, from 173 x 117 to 117 x 173.
        EXPECT_EQ(r.params.EXIF_Orientation(), 1);
        EXPECT_EQ(r.params.Width, r.bitmap.Width());
        EXPECT_EQ(r.params.Height, r.bitmap.Height());
        // Without the flag the picture stays as stored and the tag is kept.
        TRead plain;
        Read(plain, ReadFileBytes(tagged));
        EXPECT_EQ(plain.bitmap.Width(), 173);
        EXPECT_EQ(plain.params.EXIF_Orientation(), o);
    }
}

TEST_F(JpegRead, ThumbnailRequestWithoutThumbnailReadsTheImageAtItsOffset) {
    // The image lies behind other bytes (a stream header, a container): the
    // second pass must start where the JPEG starts, not at the stream's start.
    const auto jpeg = ReadFileBytes(Cjpeg("thumb.jpg", ""));
    std::vector<uint8_t> bytes(40, 0);
    bytes.insert(bytes.end(), jpeg.begin(), jpeg.end());
    TMemoryStream s(bytes);
    s.Seek(40, soBeginning);
    TIEBitmap bmp;
    TIOParamsVals params;
    params.SetLoadEXIFThumbnail(true);
    // A small width left in the params must not shrink the picture when the read falls back to the
    // main image: the result is 173 wide. The request for the thumbnail is still set afterwards,
    // so the caller's params keep what was asked.
    params.Width = 5;
    bool aborting = false;
    TIEProgressRecord progress(aborting);
    DecodeJpegStream(s, &bmp, params, progress);
    EXPECT_FALSE(aborting);
    EXPECT_EQ(bmp.Width(), 173);
    EXPECT_TRUE(params.JPEG_LoadEXIFThumbnail);
}

// Splits a baseline file into a tables-only stream (as TIFF keeps its JPEG
// tables) and the abbreviated image without them.
void SplitTables(const std::vector<uint8_t>& jpeg, std::vector<uint8_t>& tables, std::vector<uint8_t>& image) {
    // Both outputs are complete streams with a start marker of their own. The tables stream also
    // gets an end marker at the bottom, while the image takes over the one of the source file.
    tables = {0xFF, 0xD8};
    image = {0xFF, 0xD8};
    size_t i = 2;
    // Moves whole segments, with DQT (0xDB) and DHT (0xC4) going to the tables and the others to
    // the image. The first bound keeps the two length bytes readable. The walk ends at the scan
    // header, since what follows is coded data without lengths; a progressive file, with tables
    // between its scans, would not be split fully.
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF && jpeg[i + 1] != 0xDA) {
        const size_t length = 2 + ((size_t(jpeg[i + 2]) << 8) | jpeg[i + 3]);
        auto& to = jpeg[i + 1] == 0xDB || jpeg[i + 1] == 0xC4 ? tables : image;
        to.insert(to.end(), jpeg.begin() + long(i), jpeg.begin() + long(i + length));
        i += length;
    }
    image.insert(image.end(), jpeg.begin() + long(i), jpeg.end());
    tables.insert(tables.end(), {0xFF, 0xD9});
}

TEST_F(JpegRead, SeparateTablesRawYCbCrAndInvertedCmykAsTheTiffReaderAsksForThem) {
    const auto file = Cjpeg("tables.jpg", "-quality 80");
    std::vector<uint8_t> tables, image;
    SplitTables(ReadFileBytes(file), tables, image);
    const auto ref = Djpeg(file);
    ASSERT_TRUE(ref);
    {
        TMemoryStream t(tables), s(image);
        TIEBitmap bmp;
        TIOParamsVals params;
        bool aborting = false;
        TIEProgressRecord progress(aborting);
        // The tables are a separate stream passed by pointer, so t has to live through the call.
        // With them the abbreviated image gives the same pixels as djpeg gives for the whole file.
        DecodeJpegStream(s, &bmp, params, progress,
                         {.Tables = &t, .Metadata = false, .InvertCMYK = true, .ApplyProfile = false});
        EXPECT_FALSE(aborting);
        EXPECT_EQ(MaxDifference(bmp, *ref), 0);
        // Without the tables the image cannot be decoded.
        TMemoryStream alone(image);
        bool aborted = false;
        TIEProgressRecord p2(aborted);
        DecodeJpegStream(alone, &bmp, params, p2, {.Metadata = false, .InvertCMYK = true, .ApplyProfile = false});
        EXPECT_TRUE(aborted);
        // A tables stream the library refuses raises, after the parameters are done.
        TMemoryStream bad(std::vector<uint8_t>(64, 0x42)), again(image);
        bool failed = false;
        TIEProgressRecord p3(failed);
        // Other failed decodes in these tests are told by the flag alone. Refused tables raise as
        // well as set the flag, so a caller that passes Tables has to be ready for both.
        EXPECT_THROW(DecodeJpegStream(again, &bmp, params, p3,
                                      {.Tables = &bad, .Metadata = false, .InvertCMYK = true, .ApplyProfile = false}),
                     EIEJpegException);
        EXPECT_TRUE(failed);
    }
    {
        // Raw YCbCr: the samples as stored, which the engine's formula turns
        // into (nearly) the library's colours.
        TRead raw, rgb;
        TMemoryStream s(ReadFileBytes(file)), s2(ReadFileBytes(file));
        TIEProgressRecord p(raw.aborting), p2(rgb.aborting);
        // Both reads leave metadata and profile aside, so they differ in nothing but RawYCbCr. The
        // raw samples lie in the row as Y, Cb, Cr, not in the blue, green, red order of the other
        // bitmaps.
        DecodeJpegStream(s, &raw.bitmap, raw.params, p, {.RawYCbCr = true, .Metadata = false, .ApplyProfile = false});
        DecodeJpegStream(s2, &rgb.bitmap, rgb.params, p2, {.Metadata = false, .ApplyProfile = false});
        ASSERT_FALSE(raw.aborting);
        int worst = 0;
        for (int y = 0; y < 117; ++y)
            for (int x = 0; x < 173; ++x) {
                const uint8_t* ycc = raw.bitmap.RowPointer(y) + 3 * x;
                const TRGB c = YCbCrToRGB(ycc[0], ycc[1], ycc[2]);
                const TRGB d = reinterpret_cast<const TRGB*>(rgb.bitmap.RowPointer(y))[x];
                worst = std::max({worst, std::abs(c.r - d.r), std::abs(c.g - d.g), std::abs(c.b - d.b)});
            }
        EXPECT_LE(worst, 2);
    }
    {
        // CMYK read as ink amounts (TIFF's convention) is complemented first.
        Tool("convert " + Quote(Path("base.ppm")) + " -colorspace CMYK " + Quote(Path("ink.jpg")));
        IEGlobals().CMYKProfileConversion = false;
        TRead native, inverted;
        Read(native, ReadFileBytes(Path("ink.jpg")), -1, true);
        TMemoryStream s(ReadFileBytes(Path("ink.jpg")));
        TIEProgressRecord p(inverted.aborting);
        DecodeJpegStream(s, &inverted.bitmap, inverted.params, p,
                         {.Metadata = false, .InvertCMYK = true, .ApplyProfile = false});
        ASSERT_FALSE(inverted.aborting);
        // The plain read treats the stored samples as inverted, whereas InvertCMYK takes them as
        // ink amounts. Complementing by hand, so that a stored 200 becomes 55, brings them to the
        // form CMYKToRGBPixel expects, and the result must match the reader's pixel at the same
        // place.
        TCMYK k = reinterpret_cast<const TCMYK*>(native.bitmap.RowPointer(40))[70];
        k = TCMYK{uint8_t(255 - k.c), uint8_t(255 - k.m), uint8_t(255 - k.y), uint8_t(255 - k.k)};
        TRGB expected;
        CMYKToRGBPixel(k, expected);
        EXPECT_EQ(reinterpret_cast<const TRGB*>(inverted.bitmap.RowPointer(40))[70], expected);
    }
}

TEST_F(JpegRead, ColourManagementConvertsThroughTheEmbeddedProfile) {
    const char* icc = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
    Tool("convert " + Quote(Path("base.ppm")) + " -quality 95 -profile " + icc + " " + Quote(Path("adobe.jpg")));
    // LittleCMS's own tool on djpeg's pixels: perceptual intent into its built-in sRGB.
    Tool("djpeg -outfile " + Quote(Path("adobe.ppm")) + " " + Quote(Path("adobe.jpg")));
    Tool("convert " + Quote(Path("adobe.ppm")) + " -profile " + icc + " " + Quote(Path("adobe.tif")));
    Tool("tificc -t0 " + Quote(Path("adobe.tif")) + " " + Quote(Path("srgb.tif")));
    const auto lcms = DecodeWithTool(TRefDecoder::ImageMagick, Path("srgb.tif"));
    const auto plain = Djpeg(Path("adobe.jpg"));
    ASSERT_TRUE(lcms && plain);

    IEGlobals().ColorManagement = true;
    TRead r;
    Read(r, ReadFileBytes(Path("adobe.jpg")));
    ASSERT_FALSE(r.aborting);
    // Every row went through the row converter with the file's profile...
    TIOParamsVals convert;
    const auto profile = ReadFileBytes(icc);
    // A params object apart from r supplies the profile, so the expected rows do not depend on
    // anything the read left behind, such as the Applied mark.
    convert.GetInputICCProfile().LoadFromBuffer(profile.data(), int64_t(profile.size()));
    TIEBitmap expected(173, 117, ie24RGB);
    std::vector<uint8_t> rgb(173 * 3);
    for (int y = 0; y < 117; ++y) {
        // The bitmap keeps blue first, while the converter is told that its input is RGB. The swap
        // makes that true, and iepcBGR asks for the result in bitmap order again.
        CopySwapRedBlue(rgb.data(), plain->RowPointer(y), 173);
        ConvertPixelRow(rgb.data(), iepcRGB, expected.RowPointer(y), &convert, 173, iepcBGR);
    }
    bool same = true;
    for (int y = 0; y < 117; ++y)
        same = same && std::memcmp(expected.RowPointer(y), r.bitmap.RowPointer(y), 173 * 3) == 0;
    EXPECT_TRUE(same);
    // ...which is a real conversion, near what LittleCMS's tool makes (the
    // profile layer's 16-bit transforms stray most at the edge of the gamut).
    EXPECT_GT(MaxDifference(r.bitmap, *plain), 10);
    // The two limits work together: the lower one shows that the pixels were really changed, the
    // upper one that they moved to the right colours. Either alone would accept a conversion that
    // does nothing or one that goes wrong.
    EXPECT_LE(MaxDifference(r.bitmap, *lcms), 16);
    // The pixels carry the conversion now: the profile is marked and its chunks go.
    ASSERT_NE(r.params.InputICCProfile(), nullptr);
    EXPECT_TRUE(r.params.InputICCProfile()->Applied);
    EXPECT_EQ(r.params.JPEG_MarkerList.FindKind(ieJpegAPP2), -1);
}

TEST_F(JpegRead, ExifThumbnailIsReadUprightAndServesAsTheImageWhenAskedFor) {
    Tool("convert -size 16x8 gradient:red-blue " + Quote(Path("thumb.jpg")));
    const auto file = Cjpeg("withthumb.jpg", "");
    // The <= form makes exiftool take the tag's value from the file named after it. The single
    // quotes are needed, as the shell would otherwise read the < as a redirection.
    Tool("exiftool -q -overwrite_original -n -Orientation=6 '-ThumbnailImage<=" + Path("thumb.jpg").string() + "' " +
         Quote(file));
    {
        TRead r;
        Read(r, ReadFileBytes(file));
        ASSERT_FALSE(r.aborting);
        ASSERT_NE(r.params.EXIF_Bitmap(), nullptr);
        // Orientation 6 is a quarter turn, so the 16 x 8 thumbnail comes out as 8 x 16. The main
        // picture keeps its stored width because no adjustment was asked for.
        EXPECT_EQ(r.params.EXIF_Bitmap()->Width(), 8);  // turned by the orientation
        EXPECT_EQ(r.params.EXIF_Bitmap()->Height(), 16);
        EXPECT_EQ(r.bitmap.Width(), 173);
    }
    {
        // Asked for the thumbnail, behind other bytes: the target gets it, no rows are decoded.
        std::vector<uint8_t> bytes(40, 0);
        const auto jpeg = ReadFileBytes(file);
        bytes.insert(bytes.end(), jpeg.begin(), jpeg.end());
        TMemoryStream s(bytes);
        s.Seek(40, soBeginning);
        TRead r;
        r.params.SetLoadEXIFThumbnail(true);
        TIEProgressRecord progress(r.aborting);
        r.rows = DecodeJpegStream(s, &r.bitmap, r.params, progress);
        EXPECT_FALSE(r.aborting);
        EXPECT_EQ(r.rows, 0);
        EXPECT_EQ(r.bitmap.Width(), 8);
        EXPECT_EQ(r.bitmap.Height(), 16);
        EXPECT_TRUE(r.params.JPEG_LoadEXIFThumbnail);
    }
}

// The numbers are places in the library's message table, and the format fields in the texts come
// out as question marks because there are no values to fill in. A number outside the table, on
// either side, gives "Corrupted" instead of reading past it.
TEST(JpegMessages, LibraryTextsWithPlaceholders) {
    EXPECT_EQ(JpegMessageText(12), "Wrong JPEG library version: library is ?, caller expects ?");
    EXPECT_EQ(JpegMessageText(21), "JPEG parameter struct mismatch: library thinks size is ?, caller expects ?");
    EXPECT_EQ(JpegMessageText(67), "Application transferred too few scanlines");
    EXPECT_EQ(JpegMessageText(53), "Not a JPEG file: starts with 0x? 0x?");
    EXPECT_EQ(JpegMessageText(-1), "Corrupted");
    EXPECT_EQ(JpegMessageText(100000), "Corrupted");
}

// A suite of its own that reuses the fixture's helpers. Files made by JpegRead tests are not
// there, since the set-up runs again with a new directory.
class JpegDirect : public JpegRead {};

TEST_F(JpegDirect, DrivesTheDecompressorStepByStep) {
    const auto file = Cjpeg("direct.jpg", "-progressive");
    const auto bytes = ReadFileBytes(file);
    const auto ref = Djpeg(file);
    ASSERT_TRUE(ref);
    // The order of calls matters: ReadHeader, Start, the rows, Finish. The output size is asked
    // for after Start and sizes both the row buffer and the bitmap. The source must be set before
    // this runs, which lets the same steps serve the stream and the fill routine. An ASSERT in
    // here leaves the lambda, not the test.
    auto decodeAll = [&](TIEJpegDirectDecompressor& d) {
        EXPECT_EQ(d.ReadHeader(true), 1);
        EXPECT_TRUE(d.Start());
        EXPECT_EQ(d.OutputWidth(), 173);
        EXPECT_EQ(d.OutputComponents(), 3);
        uint8_t** rows = d.AllocateRows(1, uint32_t(d.OutputWidth() * 3), 1);
        TIEBitmap out(d.OutputWidth(), d.OutputHeight(), ie24RGB);
        while (d.CurrentScanline() < d.OutputHeight()) {
            // Taken before ReadRows, which moves the current line on; read afterwards, it would
            // put the row one place too low. The bytes are copied without a swap, so the
            // decompressor already delivers them in bitmap order.
            const int y = d.CurrentScanline();
            ASSERT_EQ(d.ReadRows(rows, 1), 1);
            std::memcpy(out.RowPointer(y), rows[0], size_t(d.OutputWidth()) * 3);
        }
        d.Finish();
        EXPECT_EQ(MaxDifference(out, *ref), 0);
    };
    {
        TMemoryStream s(bytes);
        TIEJpegDirectDecompressor d;
        d.SetStreamSource(s);
        decodeAll(d);
    }
    {
        // The caller's own fill routine, handing small pieces.
        size_t at = 0;
        TIEJpegDirectDecompressor d;
        // Called when the decompressor has used up its buffer. Pieces of 1000 bytes make segments
        // and coded data cross the borders between buffers; 2500 bytes would come as 1000, 1000
        // and 500. The routine passes a pointer into bytes, which therefore has to stay unchanged
        // during the decode, and answers false when nothing is left.
        d.ReplaceFillRoutine([&](TIEJpegDirectDecompressor& self) {
            if (at >= bytes.size()) return false;
            const size_t n = std::min<size_t>(1000, bytes.size() - at);
            self.SetBuffer(bytes.data() + at, n);
            at += n;
            return true;
        });
        decodeAll(d);
    }
    {
        // A library error and an error of the fill routine both reach the caller.
        TMemoryStream garbage(std::vector<uint8_t>(100, 7));
        TIEJpegDirectDecompressor d;
        d.SetStreamSource(garbage);
        EXPECT_THROW(d.ReadHeader(true), EIEJpegException);
        // After a failed header the object stays unusable and says so with an exception again,
        // instead of starting on a state that was not set up.
        EXPECT_THROW(d.Start(), EIEJpegException);
        TIEJpegDirectDecompressor f;
        // The routine's own exception type comes out unchanged and is not turned into
        // EIEJpegException, so a caller can tell a failing source from a damaged file.
        f.ReplaceFillRoutine([](TIEJpegDirectDecompressor&) -> bool { throw EReadError("disk gone"); });
        EXPECT_THROW(f.ReadHeader(true), EReadError);
    }
    {
        // A picture past the budget is refused before the library sets up for it.
        IEGlobals().MaxImagePixels = 173 * 10;
        TMemoryStream s(bytes);
        TIEJpegDirectDecompressor d;
        d.SetStreamSource(s);
        // The header is still read, and the refusal comes at Start: 173 * 117 = 20241 pixels
        // against the 1730 allowed. ReadRows then has to raise before it touches the row pointer,
        // which is null here.
        EXPECT_EQ(d.ReadHeader(true), 1);
        EXPECT_THROW(d.Start(), EIEJpegException);
        EXPECT_NE(LastReaderError().find("exceeds the budget"), std::string::npos) << LastReaderError();
        EXPECT_THROW(d.ReadRows(nullptr, 1), EIEJpegException);
    }
}

}  // namespace

// A turn on read gives the bytes of a plain read turned afterwards, in every
// pixel format the reader makes (colour, grey, native CMYK, CMYK shown as
// RGB); a read it cannot turn (a row limit, orientation adjusted) says so and
// leaves the picture as stored.
TEST_F(JpegRead, TurnOnReadGivesThePlainReadTurned) {
    Tool("convert " + Quote(Path("base.ppm")) + " -colorspace CMYK -quality 95 " + Quote(Path("turncmyk.jpg")));
    struct TCase {
        std::filesystem::path file;
        bool native;
    };
    // The initialisers run cjpeg and leave their files in the directory, where turn.jpg is read
    // once more below. The CMYK file is listed twice because its native and its RGB form are
    // turned as different pixel formats.
    const TCase cases[] = {{Cjpeg("turn.jpg", ""), false},
                           {Cjpeg("turngrey.jpg", "-grayscale"), true},
                           {Cjpeg("turnprog.jpg", "-progressive -sample 1x1"), false},
                           {Path("turncmyk.jpg"), true},
                           {Path("turncmyk.jpg"), false}};
    for (const TCase& c : cases) {
        const auto bytes = ReadFileBytes(c.file);
        TRead plain;
        Read(plain, bytes, -1, c.native);
        ASSERT_FALSE(plain.aborting);
        for (int32_t turns : {1, 3}) {
            SCOPED_TRACE(::testing::Message() << c.file << " native " << c.native << " turns " << turns);
            TRead r;
            r.params.JPEG_TurnOnRead = turns;
            Read(r, bytes, -1, c.native);
            ASSERT_FALSE(r.aborting);
            // JPEG_TurnOnRead is an answer as well as a request: a value that is still set means
            // the picture has been turned, and 0 means the caller has to turn it.
            EXPECT_EQ(r.params.JPEG_TurnOnRead, turns);
            TIEBitmap expected;
            // A value of 1 is a quarter turn to the left and 3 one to the right. Both swap the
            // sides, so the 173 x 117 picture becomes 117 x 173.
            turns == 1 ? QuarterTurnLeft(plain.bitmap, expected) : QuarterTurnRight(plain.bitmap, expected);
            ASSERT_EQ(r.bitmap.PixelFormat(), expected.PixelFormat());
            ASSERT_EQ(r.bitmap.Width(), expected.Width());
            ASSERT_EQ(r.bitmap.Height(), expected.Height());
            // Compares RowLength bytes, so the padding at the end of the rows has to agree with
            // that of the separate turn as well as the pixels.
            for (int32_t y = 0; y < expected.Height(); ++y)
                ASSERT_EQ(std::memcmp(r.bitmap.RowPointer(y), expected.RowPointer(y), size_t(expected.RowLength())), 0)
                    << "row " << y;
        }
    }
    const auto bytes = ReadFileBytes(Path("turn.jpg"));
    TRead limited;
    limited.params.JPEG_TurnOnRead = 1;
    // The width of 173 shows that the picture was left as stored, in keeping with the 0 in the
    // params. The same pair is checked for the read that adjusts the orientation.
    Read(limited, bytes, 10);
    EXPECT_EQ(limited.params.JPEG_TurnOnRead, 0);
    EXPECT_EQ(limited.bitmap.Width(), 173);
    TRead oriented;
    oriented.params.JPEG_TurnOnRead = 3;
    oriented.params.JPEG_AdjustOrientation = true;
    Read(oriented, bytes);
    EXPECT_EQ(oriented.params.JPEG_TurnOnRead, 0);
    EXPECT_EQ(oriented.bitmap.Width(), 173);
}
