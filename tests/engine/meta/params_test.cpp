// Image parameters: defaults (those a writer shows, as the files written with
// untouched parameters show them to the Debian tools), the EXIF set-tag
// bookkeeping, the fan-out of the twin fields, the DPI push to a view, reset and copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/iebitmap.h"
#include "core/ieglobals.h"
#include "core/ieviewhost.h"
#include "codeckit.h"
#include "enginetest.h"
#include "io/ieimageio.h"
#include "meta/ieannot.h"
#include "meta/ieicc.h"
#include "meta/ieparams.h"

using namespace ie;

namespace {

// Records what the parameters push into it.
class FakeView : public IViewHost {
public:
    // An image view unless a test says otherwise, as this is the kind that takes the parameters'
    // DPI. The two flags are plain members, so one class plays both kinds of view.
    bool imageView = true;
    bool multiView = false;
    int32_t dpiX = 0, dpiY = 0;
    // A depth and not a flag: a lock that is never released leaves it above zero, and an unlock
    // too many takes it below, so a test can check for 0 afterwards.
    int lockDepth = 0;
    // One entry for each push, in call order. The lock state is taken at the moment of the push,
    // since the depth is back to 0 by the time a test looks.
    std::vector<std::string> log;  // "x=300 locked", ...

    bool IsImageView() const override { return imageView; }
    bool IsMultiImageView() const override { return multiView; }
    TIEBitmap* IEBitmap() override { return nullptr; }
    int32_t DpiX() const override { return dpiX; }
    int32_t DpiY() const override { return dpiY; }
    void SetDpiX(int32_t v) override {
        dpiX = v;
        log.push_back("x=" + std::to_string(v) + (lockDepth > 0 ? " locked" : " unlocked"));
    }
    void SetDpiY(int32_t v) override {
        dpiY = v;
        log.push_back("y=" + std::to_string(v) + (lockDepth > 0 ? " locked" : " unlocked"));
    }
    TColor Background() const override { return 0; }
    void SetBackground(TColor) override {}
    void LockUpdate() override { ++lockDepth; }
    void UnlockUpdate() override { --lockDepth; }
    void Update() override {}
    void ImageChange() override {}
    int32_t RegisterBitmapChangedEvent(TIEViewBitmapChangedEvent) override { return 1; }
    void RemoveBitmapChangedEvent(int32_t) override {}
    bool IsOwnerThread() const override { return true; }
    bool HasParent() const override { return false; }
    void PostNotice(TIEViewNotice, int32_t) override {}
};

// Stands in for the component that owns the parameters. They keep a pointer to it and ask again on
// later calls, so a test may attach or swap the view after the parameters are constructed.
class FakeOwner : public IIOParamsOwner {
public:
    IViewHost* view = nullptr;
    // A negative width stands for "no bitmap": PlatformBitmapSize then returns false and leaves
    // the caller's w and h as they were. The height is not tested, so set both together.
    int32_t bitmapW = -1, bitmapH = -1;
    IViewHost* AttachedViewHost() const override { return view; }
    bool PlatformBitmapSize(int32_t& w, int32_t& h) const override {
        if (bitmapW < 0) return false;
        w = bitmapW;
        h = bitmapH;
        return true;
    }
};

class ParamsTest : public ::testing::Test {
protected:
    // The engine globals are shared by the whole process. A test that changes the default DPI or
    // the LZW hooks would otherwise change what later tests see.
    void TearDown() override { ResetIEGlobals(); }
};

}  // namespace

// The defaults that no write shows: what the parameters hold before a read,
// and the "not set" values a caller tests. The others are seen in the files
// written with untouched parameters (below).
TEST_F(ParamsTest, NewInstanceHasTheDefaultsNoWriteShows) {
    TIOParamsVals p;
    EXPECT_EQ(p.FileType, 0);
    // Without an owner nothing sets the size or the resolution.
    EXPECT_EQ(p.DpiX(), 0);
    EXPECT_EQ(p.DpiY(), 0);
    EXPECT_EQ(p.Width, 0);
    EXPECT_EQ(p.Height, 0);
    // The reads' choices: the whole first page, and its own orientation.
    EXPECT_EQ(p.TIFF_SubIndex, -1);
    EXPECT_EQ(p.TIFF_TileIndex, -1);
    EXPECT_EQ(p.TIFF_PageCount, -1);
    EXPECT_EQ(p.TIFF_Orientation(), 1);
    // The orientation twins start apart, 1 for TIFF and 0 for EXIF. They agree once either setter
    // has run, not in a new instance.
    EXPECT_EQ(p.EXIF_Orientation(), 0);
    EXPECT_EQ(p.ICO_Background, IEWhite);
    EXPECT_EQ(p.RAW_DecoderValues[0], 0.6);
    EXPECT_EQ(p.RAW_DecoderSwitches[0], 1);
    EXPECT_TRUE(p.PSD_ReplaceLayers);
    EXPECT_EQ(p.HDP_Quality, 0.9);
    // The not-set value is -1000 here because -1 is a value the field can really hold.
    EXPECT_EQ(p.EXIF_BrightnessValue(), -1000);
    // Index 1 is the last valid one, so this is the stored default and not the answer to a bad
    // index, which is -1 as well.
    EXPECT_EQ(p.GetEXIFWhitePoint(1), -1);
}

// The defaults a caller meets in the files written with untouched parameters,
// as the format's Debian tool reads them back, and as the file's own bytes
// say where no tool tells: JPEG quality 80, baseline, 2×2 chroma sampling and
// no EXIF block; uncompressed 8-bit RGB TIFF, little-endian, with no page
// number; PNG not interlaced, 8-bit RGB, zlib's level 5 (the header's level
// field: 2 to 5 share it); GIF89a, not interlaced, disposal to the background,
// no delay; a 24-bit uncompressed BMP with the 40-byte header; PCX version 5
// with run-length coding; run-length TGA with gamma 2.2, square pixels and the
// date alone; a 64×64 8-bit icon; lossless JPEG 2000; A4 paper and the
// PostScript title. The engine's 300 DPI are in every file that holds a
// resolution.
class ParamsWriteTest : public testsupport::EngineTest {};

// Each row writes the same picture with a fresh TImageIO and checks the file in up to two ways:
// what an outside tool prints about it, and a predicate on its raw bytes. A changed default in the
// parameters shows here as a changed row.
TEST_F(ParamsWriteTest, DefaultsShowInWhatIsWritten) {
    using Bytes = std::vector<uint8_t>;
    // The string is built from the iterator range, so zero bytes in a binary file do not cut the
    // search short.
    const auto has = [](const Bytes& f, const std::string& text) {
        return std::string(f.begin(), f.end()).find(text) != std::string::npos;
    };
    // The shift binds tighter than the or: bytes 28 00 (hex) give 40. An offset past the end gives
    // -1, which matches none of the constants expected below, so a truncated file fails its check
    // instead of being read out of bounds.
    const auto le16 = [](const Bytes& f, size_t at) { return at + 2 <= f.size() ? f[at] | f[at + 1] << 8 : -1; };
    // The rounding is needed for formats that store whole pixels per metre: 300 DPI becomes 11811
    // a metre, or 118.11 a cm, and 118.11 * 2.54 is 299.9994.
    const std::string dpi = " %[fx:round(resolution.x*2.54)] %[fx:round(resolution.y*2.54)]";  // pixels a cm
    struct Case {
        // The extension matters: nothing else in the loop tells WriteFile which format to write.
        // Two rows may share a name, and the file is then simply written again.
        const char* name;
        // Must hold %f unless it is empty, because the loop replaces the first %f without checking
        // that there is one. An empty string means that no tool is run and the text in shown is
        // not looked at.
        std::string tool;  // run on the file (its name for %f); what it prints
        std::string shown;
        std::function<bool(const Bytes&)> bytes;  // or null
    };
    const Case cases[] = {
        {"a.jpg", "identify -format '%Q %[interlace] %[jpeg:sampling-factor] %x %y %U' %f",
         "80 None 2x2,1x1,1x1 300 300 PixelsPerInch", nullptr},
        {"a.jpg", "exiftool -s -s -s -EXIF:all %f", "", nullptr},
        {"a.tif", "tiffinfo %f | grep -E 'Resolution|Bits|Compression|Photometric|Samples|Planar|Page'",
         "  Resolution: 300, 300 pixels/inch\n  Bits/Sample: 8\n  Compression Scheme: None\n"
         "  Photometric Interpretation: RGB color\n  Samples/Pixel: 3\n  Planar Configuration: single image plane\n",
         [](const Bytes& f) { return f[0] == 'I' && f[1] == 'I'; }},
        {"a.png", "identify -format '%[interlace] %[png:IHDR.bit-depth-orig] %[png:IHDR.color-type-orig]" + dpi + "' %f",
         "None 8 2 300 300",
         [&](const Bytes& f) {
             // The four letters of the chunk type are followed by the zlib stream, so idat + 4 is
             // its first header byte and idat + 5 the second. The top two bits of the second are
             // the level field: 5E (hex) shifted right by 6 gives 1.
             const size_t idat = std::string(f.begin(), f.end()).find("IDAT");
             return idat != std::string::npos && idat + 6 < f.size() && (f[idat + 5] >> 6) == 1;
         }},
        {"a.gif", "identify -format '%[interlace] %D %T' %f", "None Background 0",
         [](const Bytes& f) { return std::string(f.begin(), f.begin() + 6) == "GIF89a"; }},
        {"a.bmp", "identify -format '%m %C" + dpi + "' %f", "BMP3 None 300 300",
         [&](const Bytes& f) { return le16(f, 14) == 40 && le16(f, 28) == 24; }},
        {"a.pcx", "identify -format '%x %y %U' %f", "300 300 PixelsPerInch",
         [](const Bytes& f) { return f[1] == 5 && f[2] == 1; }},
        {"a.tga", "identify -format %C %f", "RLE",
         [&](const Bytes& f) {
             // The extension area that the footer points at.
             const size_t e = size_t(le16(f, f.size() - 26) | le16(f, f.size() - 24) << 16);
             // Type 10 is run-length true colour. In the extension area gamma is a fraction, 22000
             // / 10000 = 2.2; equal numerator and denominator at 474 and 476 make the pixels
             // square; the year stands at 371, and hour, minute and second at 373, 375 and 377
             // must be zero.
             return f[2] == 10 && has(f, "TRUEVISION-XFILE") && le16(f, e + 478) == 22000 &&
                    le16(f, e + 480) == 10000 && le16(f, e + 474) == le16(f, e + 476) && le16(f, e + 371) > 2009 &&
                    le16(f, e + 373) == 0 && le16(f, e + 375) == 0 && le16(f, e + 377) == 0;
         }},
        {"a.ico", "identify -format '%wx%h\n' %f", "64x64\n",
         [&](const Bytes& f) {
             // The one picture's bit count, in its information header.
             return le16(f, 4) == 1 && le16(f, size_t(le16(f, 18)) + 14) == 8;
         }},
        {"a.jp2", "compare -metric AE %f " + Q("a.ppm") + " null: 2>&1", "0", nullptr},
        {"a.pdf", "pdfinfo %f | grep 'Page size'", "Page size:       595 x 842 pts (A4)\n", nullptr},
        {"a.ps", "", "",
         [&](const Bytes& f) { return has(f, "%%Title: No Title\r\n") && has(f, "%%BoundingBox: 0 0 594 841"); }},
    };
    TIEBitmap picture(9, 7, ie24RGB);
    // The largest values are 8 * 28 = 224, 6 * 36 = 216 and 14 * 16 = 224, so no channel wraps.
    // Every pixel has its own colour, 63 in all, which still fits a palette of 256 without loss.
    for (int32_t y = 0; y < 7; ++y)
        for (int32_t x = 0; x < 9; ++x) {
            uint8_t* p = picture.RowPointer(y) + 3 * x;
            p[0] = uint8_t(x * 28), p[1] = uint8_t(y * 36), p[2] = uint8_t((x + y) * 16);
        }
    // The reference for the JPEG 2000 row, whose tool counts the pixels that differ from it. It
    // has to exist before the loop starts.
    testsupport::WritePnmFile(picture, P("a.ppm"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for every row, so that nothing one write leaves in the parameters can pass
        // for a default in the next.
        TImageIO io(&picture);
        io.WriteFile(P(c.name).string());
        ASSERT_FALSE(io.Aborting()) << io.LastError();
        const Bytes file = testsupport::ReadFileBytes(P(c.name));
        // Several predicates index the first bytes directly, and the GIF one takes six of them, so
        // a shorter file has to stop the test here.
        ASSERT_GT(file.size(), 8u);
        if (!c.tool.empty()) {
            std::string command = c.tool;
            // The name goes in as a quoted path in the test's folder, so the command does not
            // depend on the current directory.
            command.replace(command.find("%f"), 2, Q(c.name));
            EXPECT_EQ(testsupport::RunTool(command).output, c.shown) << command;
        }
        // A row with nullptr holds an empty std::function, which tests as false here; calling it
        // would throw.
        if (c.bytes) EXPECT_TRUE(c.bytes(file));
    }
}

TEST_F(ParamsTest, SetDefaultsResetsOptionsButKeepsSizeAndDpiWithoutOwner) {
    TIOParamsVals p;
    p.Width = 640;
    p.Height = 480;
    // This writes 72 into EXIF_XResolution too, so the zero expected there after the reset is a
    // real change and not a value that was never set.
    p.SetDpiX(72);
    p.CUR_XHotSpot = 5;
    p.CUR_YHotSpot = 7;
    p.JPEG_Quality = 33;
    p.ColorMap.assign(4, IEBlack);
    p.FileName = "a.jpg";
    // Goes to the per-format indexes as well, which is why TIFF_ImageIndex is checked after the
    // reset although it is not set by name.
    p.SetImageIndex(4);
    p.SetDefaults();
    EXPECT_EQ(p.Width, 640);
    EXPECT_EQ(p.Height, 480);
    EXPECT_EQ(p.DpiX(), 72);
    EXPECT_EQ(p.EXIF_XResolution, 0);  // the EXIF reset comes after the DPI
    EXPECT_EQ(p.CUR_XHotSpot, 0);
    EXPECT_EQ(p.CUR_YHotSpot, 0);
    EXPECT_EQ(p.JPEG_Quality, 80);
    EXPECT_EQ(p.ColorMapCount(), 0);
    EXPECT_TRUE(p.FileName.empty());
    EXPECT_EQ(p.ImageIndex(), 0);
    EXPECT_EQ(p.TIFF_ImageIndex, 0);
}

TEST_F(ParamsTest, OwnerGivesEngineDpiBitmapSizeAndInstalledLzwCodecs) {
    // The globals have to be set before the parameters are constructed, because the constructor is
    // what reads them. X and Y differ so that a swap of the two would show.
    IEGlobals().DefaultDpiX = 150;
    IEGlobals().DefaultDpiY = 120;
    // The body is never run. The lambda captures nothing and so becomes a plain function pointer,
    // which can be compared with the one the parameters took over.
    IEGlobals().GifLzwDecode = [](TStream&, int32_t, int32_t, uint8_t*, bool) {};
    // Whatever an earlier test in the same process installed, none here.
    IEGlobals().GifLzwEncode = nullptr;
    FakeOwner owner;
    owner.bitmapW = 320;
    owner.bitmapH = 200;
    TIOParamsVals p(&owner);
    EXPECT_EQ(p.DpiX(), 150);
    EXPECT_EQ(p.DpiY(), 120);
    EXPECT_EQ(p.Width, 320);
    EXPECT_EQ(p.Height, 200);
    EXPECT_EQ(p.GIF_LZWDecoder, IEGlobals().GifLzwDecode);
    EXPECT_EQ(p.GIF_LZWEncoder, nullptr);
}

TEST_F(ParamsTest, MarkingSettersKeepTheSetTagListConsistent) {
    struct Case {
        const char* name;
        // Values travel as double so that one table serves both the real and the integer fields;
        // the integer rows cast on the way in.
        std::function<void(TIOParamsVals&, double)> set;
        std::function<double(const TIOParamsVals&)> get;
        int32_t tag;
        // The value that means "absent" for this field. Passing it to the setter takes the tag off
        // the list again.
        double notSet;
    };
// N is pasted into both accessor names and turned into the row's name, so CASE_D(FNumber, ...)
// calls SetEXIFFNumber and EXIF_FNumber.
#define CASE_D(N, TAG, NS) {#N, [](TIOParamsVals& p, double v) { p.SetEXIF##N(v); }, \
                            [](const TIOParamsVals& p) { return double(p.EXIF_##N()); }, TAG, NS}
#define CASE_I(N, TAG, NS) {#N, [](TIOParamsVals& p, double v) { p.SetEXIF##N(int32_t(v)); }, \
                            [](const TIOParamsVals& p) { return double(p.EXIF_##N()); }, TAG, NS}
    const Case cases[] = {
        CASE_D(ExposureTime, 33434, -1),
        CASE_D(FNumber, 33437, -1),
        CASE_I(ExposureProgram, 34850, -1),
        CASE_D(CompressedBitsPerPixel, 37122, 0),
        CASE_D(ShutterSpeedValue, 37377, -1),
        CASE_D(ApertureValue, 37378, -1),
        CASE_D(BrightnessValue, 37379, -1000),
        CASE_D(ExposureBiasValue, 37380, -1000),
        CASE_D(MaxApertureValue, 37381, -1000),
        CASE_D(SubjectDistance, 37382, -1),
        CASE_I(MeteringMode, 37383, -1),
        CASE_I(LightSource, 37384, -1),
        CASE_I(Flash, 37385, -1),
        CASE_D(FocalLength, 37386, -1),
        CASE_I(ColorSpace, 40961, -1),
        CASE_I(PixelXDimension, 40962, 0),
        CASE_I(PixelYDimension, 40963, 0),
        CASE_D(FocalPlaneXResolution, 41486, -1),
        CASE_D(FocalPlaneYResolution, 41487, -1),
        CASE_I(FocalPlaneResolutionUnit, 41488, -1),
        CASE_D(ExposureIndex, 41493, -1),
        CASE_I(SensingMethod, 41495, -1),
        CASE_I(FileSource, 41728, -1),
        CASE_I(SceneType, 41729, -1),
    };
#undef CASE_D
#undef CASE_I
    // One instance serves all rows. Each row has to leave its tag unmarked, or the check for an
    // empty list after the loop fails.
    TIOParamsVals p;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.get(p), c.notSet) << "a new instance holds the not-set value";
        // Set twice on purpose: a setter that appended without looking would leave the tag in the
        // list two times.
        c.set(p, 2);
        c.set(p, 2);
        EXPECT_EQ(c.get(p), 2);
        EXPECT_EQ(std::count(p.EXIF_Tags().begin(), p.EXIF_Tags().end(), c.tag), 1) << "marked once";
        // -1 is a value of its own for the fields whose not-set value is another.
        c.set(p, -1);
        // For FNumber -1 is the not-set value, so the tag goes. For BrightnessValue, whose not-set
        // value is -1000, the tag stays until the next call.
        EXPECT_EQ(p.IsEXIFTagSet(c.tag), c.notSet != -1);
        // For the rows whose not-set value is -1 this repeats the call above, so unmarking a tag
        // that is already gone must do no harm.
        c.set(p, c.notSet);
        EXPECT_FALSE(p.IsEXIFTagSet(c.tag));
    }
    EXPECT_TRUE(p.EXIF_Tags().empty());
}

TEST_F(ParamsTest, IndexedExifValuesIgnoreIndexesOutOfRange) {
    TIOParamsVals p;
    // There are two ratings, so 1 is the last valid index. The writes to 2 and -1 must leave both
    // slots alone, and the three reads below show that.
    p.SetEXIFISOSpeedRating(1, 400);
    p.SetEXIFISOSpeedRating(2, 800);  // out of range: ignored, nothing overwritten
    p.SetEXIFISOSpeedRating(-1, 800);
    EXPECT_EQ(p.GetEXIFISOSpeedRating(0), 0);
    EXPECT_EQ(p.GetEXIFISOSpeedRating(1), 400);
    // A bad index reads as 0 here and as -1 in the groups below, the same as an unset value. A
    // caller cannot tell the two cases apart from the result.
    EXPECT_EQ(p.GetEXIFISOSpeedRating(2), 0);
    p.SetEXIFReferenceBlackWhite(5, 255);
    p.SetEXIFReferenceBlackWhite(6, 7);
    EXPECT_EQ(p.GetEXIFReferenceBlackWhite(5), 255);
    EXPECT_EQ(p.GetEXIFReferenceBlackWhite(6), -1);
    EXPECT_EQ(p.GetEXIFWhitePoint(2), -1);
    EXPECT_EQ(p.GetEXIFPrimaryChromaticities(-1), -1);
    EXPECT_EQ(p.GetEXIFYCbCrCoefficients(3), -1);
    EXPECT_TRUE(p.EXIF_Tags().empty()) << "the indexed setters do not mark";
}

TEST_F(ParamsTest, IndexAndCountAndFlagsFanOutToEveryGroup) {
    TIOParamsVals p;
    // The setter is the way to keep the copies equal. The per-format indexes are public fields,
    // and a direct assignment to one of them does not reach the others.
    p.SetImageIndex(3);
    for (int32_t v : {p.ImageIndex(), p.TIFF_ImageIndex, p.DCX_ImageIndex, p.GIF_ImageIndex, p.ICO_ImageIndex,
                      p.CUR_ImageIndex})
        EXPECT_EQ(v, 3);
    p.SetImageCount(1);
    for (int32_t v : {p.ImageCount(), p.TIFF_ImageCount, p.GIF_ImageCount, p.AVI_FrameCount,
                      p.MEDIAFILE_FrameCount})
        EXPECT_EQ(v, 1);
    // The twins are tried in both directions, with different numbers, so that the second check
    // cannot pass on what the first call left behind.
    p.SetTIFFOrientation(6);
    EXPECT_EQ(p.EXIF_Orientation(), 6);
    p.SetEXIFOrientation(8);
    EXPECT_EQ(p.TIFF_Orientation(), 8);
    p.SetAdjustOrientation(true);
    EXPECT_TRUE(p.TIFF_AdjustOrientation && p.JPEG_AdjustOrientation && p.AdjustOrientation());
    p.SetLoadEXIFThumbnail(true);
    EXPECT_TRUE(p.JPEG_LoadEXIFThumbnail && p.LoadEXIFThumbnail());
    // The RAW switch is not part of the fan-out and has to be set on its own.
    EXPECT_FALSE(p.RAW_LoadEXIFThumbnail());
}

TEST_F(ParamsTest, DpiSettersPushIntoAnImageViewUnderItsUpdateLock) {
    FakeView view;
    FakeOwner owner;
    // The constructor already sets the engine's DPI through the owner. With the view attached only
    // afterwards, the log below holds just the two calls of this test.
    TIOParamsVals p(&owner);  // no view yet: nothing to push
    owner.view = &view;
    p.SetDpiX(200);
    // 299.5 lies between 299 and 300, and 300 is the even one. The integer goes to the view and to
    // DpiY, while the unrounded number is kept in EXIF_YResolution.
    p.SetDpiYExact(299.5);  // rounded half to even
    EXPECT_EQ(view.log, (std::vector<std::string>{"x=200 locked", "y=300 locked"}));
    // Every lock was paired with an unlock; a view left locked would stay frozen after a change of
    // DPI.
    EXPECT_EQ(view.lockDepth, 0);
    EXPECT_EQ(p.DpiY(), 300);
    EXPECT_EQ(p.EXIF_YResolution, 299.5);
    EXPECT_EQ(p.EXIF_XResolution, 200);

    // Assign brings the source's resolution to the view as well.
    TIOParamsVals src;
    src.SetDpiXExact(72.25);
    src.SetDpiY(96);
    view.log.clear();
    // The view gets the rounded 72, but the twin must stay at 72.25. A plain SetDpiX(72) on the
    // target would have put 72 there, so the copy has to restore the exact value.
    p.Assign(src);
    EXPECT_EQ(view.dpiX, 72);
    EXPECT_EQ(view.dpiY, 96);
    EXPECT_EQ(p.EXIF_XResolution, 72.25) << "the exact twin survives the copy";
    EXPECT_EQ(p.Owner(), &owner) << "the owner is not copied";

    // Neither a multi-image view nor a plain view takes the parameters' DPI.
    FakeView multi;
    multi.imageView = false;
    multi.multiView = true;
    owner.view = &multi;
    // The parameters still take the 600 themselves; it is just not passed on to the view.
    p.SetDpiX(600);
    EXPECT_TRUE(multi.log.empty());
    EXPECT_EQ(p.DpiX(), 600);
}

TEST_F(ParamsTest, ResetFileInfoDropsTheFileMetadataAndKeepsTheOptions) {
    TIOParamsVals p;
    p.JPEG_Quality = 55;
    p.TIFF_Compression = 5;
    p.GIF_Version = "GIF87a";
    p.SetImageIndex(2);
    p.SetDpiX(72);
    p.Width = 10;
    p.EXIF_Make = "Kamera";
    // Set through the marking setter, so the tag list is not empty before the reset and its later
    // emptiness means something.
    p.SetEXIFFNumber(2.8);
    p.EXIF_GPSVersionID = "2.2";
    p.EXIF_MakerNote.RawData = {1, 2, 3};
    p.IPTC_Info.Append(2, 5, 3, reinterpret_cast<const uint8_t*>("abc"));
    p.XMP_Text = "<x/>";
    p.GIF_Comments = {"c"};
    p.PNG_TextKeys = {"k"};
    p.PNG_TextValues = {"v"};
    p.PNM_Comments = {"n"};
    p.TIFF_DocumentName = "doc";
    p.TGA_Author = "autor";
    p.DICOM_Tags.AddTag(8, 16, 2, {'A', 'B'}, "CS");
    p.JPEG_MarkerList.Append(254, reinterpret_cast<const uint8_t*>("hi"), 2);
    // The Get form creates the object on first use, while ImagingAnnotations() returns null when
    // there is none. The ICC profiles work the same way, so a check for absence has to use the
    // plain accessor or it would create what it looks for.
    p.GetImagingAnnotations();
    p.GetInputICCProfile().LoadFromBuffer(reinterpret_cast<const uint8_t*>("icc"), 3);
    p.GetOutputICCProfile().LoadFromBuffer(reinterpret_cast<const uint8_t*>("out"), 3);

    p.ResetFileInfo();

    EXPECT_EQ(p.JPEG_Quality, 55);
    EXPECT_EQ(p.TIFF_Compression, 5);
    EXPECT_EQ(p.GIF_Version, "GIF87a");
    EXPECT_EQ(p.ImageIndex(), 2);
    EXPECT_EQ(p.DpiX(), 72);
    EXPECT_EQ(p.EXIF_XResolution, 0) << "the exact twins are EXIF fields";
    EXPECT_EQ(p.Width, 10);
    EXPECT_TRUE(p.EXIF_Make.empty());
    EXPECT_EQ(p.EXIF_FNumber(), -1);
    EXPECT_TRUE(p.EXIF_Tags().empty());
    EXPECT_TRUE(p.EXIF_GPSVersionID.empty());
    EXPECT_TRUE(p.EXIF_MakerNote.IsEmpty());
    EXPECT_EQ(p.IPTC_Info.Count(), 0);
    EXPECT_TRUE(p.XMP_Text.empty());
    EXPECT_TRUE(p.GIF_Comments.empty() && p.PNG_TextKeys.empty() && p.PNG_TextValues.empty() &&
                p.PNM_Comments.empty());
    EXPECT_TRUE(p.TIFF_DocumentName.empty() && p.TGA_Author.empty());
    EXPECT_EQ(p.DICOM_Tags.Count(), 0);
    EXPECT_EQ(p.JPEG_MarkerList.Count(), 0);
    EXPECT_EQ(p.ImagingAnnotations(), nullptr);
    EXPECT_EQ(p.InputICCProfile(), nullptr);
    ASSERT_NE(p.OutputICCProfile(), nullptr) << "the output profile is an option";
    EXPECT_EQ(p.OutputICCProfile()->RawLength(), 3);
}

TEST_F(ParamsTest, ResetExifRemovesOnlyTheFirstExifApp1Marker) {
    // The list is built so that three near misses come before the first real match: another APP1
    // payload, an APP1 with the letters alone, and the right payload under the wrong marker kind.
    TIOParamsVals p;
    const uint8_t exif[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I'};
    // sizeof counts the closing zero of the literal too, so the payload ends in a zero byte.
    const uint8_t xmp[] = "http://ns.example/xap/1.0/";
    const uint8_t notExif[] = {'E', 'x', 'i', 'f'};  // no terminator inside the payload
    p.JPEG_MarkerList.Append(225, xmp, sizeof xmp);
    p.JPEG_MarkerList.Append(225, notExif, sizeof notExif);
    p.JPEG_MarkerList.Append(226, exif, sizeof exif);  // APP2: not an EXIF marker
    p.JPEG_MarkerList.Append(225, exif, sizeof exif);
    p.JPEG_MarkerList.Append(225, exif, sizeof exif);
    p.ResetEXIF();
    // Of indexes 0 to 4, the reset removes 3, the first APP1 with the full signature. The second
    // one moves from 4 to 3 and is still there with its 8 bytes.
    ASSERT_EQ(p.JPEG_MarkerList.Count(), 4);
    EXPECT_EQ(p.JPEG_MarkerList.GetKind(2), 226);
    EXPECT_EQ(p.JPEG_MarkerList.GetKind(3), 225);
    EXPECT_EQ(p.JPEG_MarkerList.GetLength(3), int32_t(sizeof exif));
}

TEST_F(ParamsTest, AssignCopiesEveryGroupAndTheMetadataDeeply) {
    TIOParamsVals target;
    // The target starts with a palette, annotations and a default profile of its own, so the test
    // also shows that old content is replaced or dropped, not merged.
    target.ColorMap.assign(2, IEWhite);
    target.GetImagingAnnotations();
    target.GetDefaultICCProfile();
    {
        TIOParamsVals src;
        src.ColorMap.resize(16);
        // The three channels grow at different rates, so entry 15 is (15, 30, 45) and a swapped
        // channel or a short copy would show.
        for (int i = 0; i < 16; ++i) src.ColorMap[size_t(i)] = MakeRGB(uint8_t(i), uint8_t(2 * i), uint8_t(3 * i));
        src.FileName = "fotka.tif";
        src.JPEG_Quality = 91;
        src.SetImageIndex(2);
        src.SetTIFFOrientation(3);
        src.SetEXIFFlash(1);
        src.EXIF_Model = "X";
        src.PNG_TextKeys = {"Title"};
        src.DICOM_Tags.AddTag(0x10, 0x10, 4, {'J', 'A', 'N', 'A'}, "PN");
        src.JPEG_MarkerList.Append(254, reinterpret_cast<const uint8_t*>("comment"), 7);
        src.IPTC_Info.Append(2, 120, 2, reinterpret_cast<const uint8_t*>("ok"));
        src.EXIF_MakerNote.RawData = {9, 9};
        src.GetImagingAnnotations().AddObject().Text = "poznámka";
        src.GetInputICCProfile().LoadFromBuffer(reinterpret_cast<const uint8_t*>("prof"), 4);
        target.Assign(src);
    }  // the source is gone: nothing of the target may refer to it
    EXPECT_EQ(target.ColorMapCount(), 16);
    EXPECT_EQ(target.ColorMap[15], MakeRGB(15, 30, 45));
    EXPECT_EQ(target.FileName, "fotka.tif");
    EXPECT_EQ(target.JPEG_Quality, 91);
    EXPECT_EQ(target.GIF_ImageIndex, 2);
    EXPECT_EQ(target.EXIF_Orientation(), 3);
    EXPECT_EQ(target.EXIF_Flash(), 1);
    EXPECT_EQ(target.EXIF_Tags(), std::vector<int32_t>{37385});
    EXPECT_EQ(target.EXIF_Model, "X");
    EXPECT_EQ(target.PNG_TextKeys, TIEStringList{"Title"});
    ASSERT_EQ(target.DICOM_Tags.Count(), 1);
    // Four bytes were added with no terminator. Comparing them as a C string relies on the tag
    // list keeping a zero after the data.
    EXPECT_STREQ(reinterpret_cast<const char*>(target.DICOM_Tags.GetTag(0)->DataPtr()), "JANA");
    EXPECT_EQ(target.JPEG_MarkerList.GetLength(0), 7);
    EXPECT_EQ(target.IPTC_Info.GetDatasetNumber(0), 120);
    EXPECT_EQ(target.EXIF_MakerNote.RawData, (std::vector<uint8_t>{9, 9}));
    ASSERT_NE(target.ImagingAnnotations(), nullptr);
    EXPECT_EQ(target.ImagingAnnotations()->Object(0)->Text, "poznámka");
    // The back pointer has to name the new owner. Copied as it stood, it would point at the
    // source, which was destroyed at the end of the block.
    EXPECT_EQ(target.ImagingAnnotations()->Parent, &target);
    ASSERT_NE(target.InputICCProfile(), nullptr);
    EXPECT_EQ(target.InputICCProfile()->RawLength(), 4);
    EXPECT_EQ(target.DefaultICCProfile(), nullptr) << "the source had none";

    TIOParamsVals empty;
    // Copying from an empty source has to clear too: palette, annotations, profile and tags all
    // go, as if the target were new.
    target.Assign(empty);
    EXPECT_EQ(target.ColorMapCount(), 0);
    EXPECT_EQ(target.ImagingAnnotations(), nullptr);
    EXPECT_EQ(target.InputICCProfile(), nullptr);
    EXPECT_EQ(target.DICOM_Tags.Count(), 0);
}

TEST_F(ParamsTest, AssignCarriesTheThumbnailOnlyWhenTheSourceHasOne) {
    TIOParamsVals src, target;
    ASSERT_TRUE(src.CreateEXIFBitmap().AllocateImage(4, 3, ie24RGB));
    const TRGB pixel = MakeRGB(10, 20, 30);
    // Row 1, pixel 2, at 3 bytes a pixel, so byte 6 of the row. A pixel away from the corner also
    // shows that rows and columns are copied to their places.
    std::memcpy(src.EXIF_Bitmap()->RowPointer(1) + 2 * 3, &pixel, 3);
    // This reference is used again after the copy, so no other object may be added to the source's
    // annotations in between.
    auto& mark = src.GetImagingAnnotations().AddObject();
    mark.Image = std::make_unique<TIEBitmap>(2, 2, ie8g);

    target.Assign(src);
    ASSERT_NE(target.EXIF_Bitmap(), nullptr);
    // The pointers must differ, as must those of the annotation's image below: each side owns its
    // bitmap, and a shared one would be freed twice.
    EXPECT_NE(target.EXIF_Bitmap(), src.EXIF_Bitmap());
    EXPECT_EQ(target.EXIF_Bitmap()->Width(), 4);
    TRGB copied;
    std::memcpy(&copied, target.EXIF_Bitmap()->RowPointer(1) + 2 * 3, 3);
    EXPECT_EQ(copied, pixel);
    ASSERT_NE(target.ImagingAnnotations()->Object(0)->Image, nullptr);
    EXPECT_NE(target.ImagingAnnotations()->Object(0)->Image.get(), mark.Image.get());
    EXPECT_EQ(target.ImagingAnnotations()->Object(0)->Image->PixelFormat(), ie8g);

    // A source without a thumbnail must not leave the old one beside its EXIF.
    TIOParamsVals noThumbnail;
    noThumbnail.EXIF_Make = "Jiná";
    target.Assign(noThumbnail);
    EXPECT_EQ(target.EXIF_Bitmap(), nullptr);

    src.ResetEXIF();
    EXPECT_EQ(src.EXIF_Bitmap(), nullptr);
}

TEST_F(ParamsTest, AssignCompressionCopiesOnlyEncodingChoices) {
    // Each value set on the source differs from the default, so an uncopied field in the target
    // can be told from a copied one.
    TIOParamsVals src, dst;
    src.BitsPerSample = 1;
    src.SamplesPerPixel = 1;
    src.TIFF_Compression = 4;
    // Orientation counts as an encoding choice, and the check reads the EXIF twin to show that
    // both fields arrive together.
    src.SetTIFFOrientation(5);
    src.JPEG_Quality = 42;
    src.JPEG_Progressive = true;
    src.PNG_CompressionLevel = 9;
    src.TGA_Grey = true;
    src.PDF_Compression = 0;
    src.FileName = "x.tif";
    src.GIF_Version = "GIF87a";
    src.JPEG_ReadScale = 3;
    src.Width = 99;
    dst.AssignCompression(src);
    EXPECT_EQ(dst.BitsPerSample, 1);
    EXPECT_EQ(dst.SamplesPerPixel, 1);
    EXPECT_EQ(dst.TIFF_Compression, 4);
    EXPECT_EQ(dst.EXIF_Orientation(), 5);
    EXPECT_EQ(dst.JPEG_Quality, 42);
    EXPECT_TRUE(dst.JPEG_Progressive);
    EXPECT_EQ(dst.PNG_CompressionLevel, 9);
    EXPECT_TRUE(dst.TGA_Grey);
    EXPECT_EQ(dst.PDF_Compression, 0);
    // From here on the target must still have its own defaults: the name, the GIF version, the
    // read scale and the size describe a file or a read, not how to compress.
    EXPECT_TRUE(dst.FileName.empty());
    EXPECT_EQ(dst.GIF_Version, "GIF89a");
    EXPECT_EQ(dst.JPEG_ReadScale, 1);
    EXPECT_EQ(dst.Width, 0);
}

TEST_F(ParamsTest, AutomaticJpegScaleTakesTheSmallestSizeAboveTheWantedOne) {
    // Scale 0 picks the largest divisor at which both sides still reach the wanted size. 4000 x
    // 3000 over 8 is 500 x 375, which just fits; a wanted width of 501 drops it to 4. With 2001 x
    // 10 the width decides, as 4000 / 2 is 2000. Scales 1 to 4 are fixed divisors that ignore the
    // wanted size, and an unknown scale such as 9 gives full size.
    struct Case { uint8_t scale; int32_t wantW, wantH, imgW, imgH, denominator; } cases[] = {
        {0, 500, 375, 4000, 3000, 8},
        {0, 501, 375, 4000, 3000, 4},
        {0, 1000, 750, 4000, 3000, 4},
        {0, 2001, 10, 4000, 3000, 1},
        {0, 0, 375, 4000, 3000, 1},  // no wanted size: full size
        {1, 10, 10, 4000, 3000, 1},
        {2, 0, 0, 4000, 3000, 2},
        {3, 0, 0, 4000, 3000, 4},
        {4, 0, 0, 4000, 3000, 8},
        {9, 0, 0, 4000, 3000, 1},
    };
    for (const Case& c : cases) {
        TIOParamsVals p;
        p.JPEG_ReadScale = c.scale;
        // For the automatic scale Width and Height are an input, the size the caller wants, and
        // not the size of the image, which is passed separately.
        p.Width = c.wantW;
        p.Height = c.wantH;
        EXPECT_EQ(JPEGScaleDenominator(p, c.imgW, c.imgH), c.denominator)
            << int(c.scale) << " " << c.wantW << "x" << c.wantH;
    }
}
