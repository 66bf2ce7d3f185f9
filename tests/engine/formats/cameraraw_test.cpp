// The camera RAW reader: small DNG files of the test helper (accepted by
// raw-identify) read through the input/output object and compared with the
// decoder's own linear 16-bit output (dcraw_emu -4) put through the output
// curve here; thumbnails, detection, failures with their reasons and cut
// files; the decoder's library loaded by the first RAW read only; a
// hand-built CIFF heap; the re-alignment of a synthetic 45° canvas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bytebuilder.h"
#include "codeckit.h"
#include "core/iebitmap.h"
#include "core/ieglobals.h"
#include "core/ieguard.h"
#include "core/iehistmatch.h"
#include "core/iestreams.h"
#include "dngbuilder.h"
#include "enginetest.h"
#include "formats/cameraraw/camrawciff.h"
#include "formats/cameraraw/camrawimage.h"
#include "io/iedetect.h"
#include "io/ieimageio.h"
#include "meta/ieparams.h"
#include "testsupport.h"

using namespace ie;
using namespace testsupport;

namespace {

// A binary P6 of maxval 65535 (dcraw_emu -4): R, G, B words per pixel.
struct TLinear {
    // Width and height are signed, as sscanf fills them through %d. A default-made value has no
    // pixels, and ReadPpm16 returns exactly that for a file it rejects.
    int32_t width = 0, height = 0;
    std::vector<uint16_t> rgb;
};

// Parses the text header with sscanf and then walks the samples by hand. A wrong header records a
// non-fatal failure and gives an empty picture. ThroughTheCurve turns that into an empty vector,
// so the caller's size comparison stops the test there.
TLinear ReadPpm16(const std::filesystem::path& file) {
    const std::vector<uint8_t> bytes = ReadFileBytes(file);
    TLinear out;
    int maxval = 0, consumed = 0;
    char magic[3] = {};
    // The %n stores how many characters were read but does not count as a conversion, so a
    // complete header gives 4, not 5.
    if (std::sscanf(reinterpret_cast<const char*>(bytes.data()), "%2s %d %d %d%n", magic, &out.width, &out.height,
                    &maxval, &consumed) != 4 ||
        std::string(magic) != "P6" || maxval != 65535) {
        ADD_FAILURE() << file << " is no 16-bit P6";
        return {};
    }
    // Exactly one whitespace byte separates maxval from the samples. Skipping more would swallow a
    // first sample byte that happens to look like a blank.
    const uint8_t* p = bytes.data() + consumed + 1;
    out.rgb.resize(size_t(out.width) * out.height * 3);
    // The samples are big-endian whatever the host is, so each word is put together from its two
    // bytes: 0x12, 0x34 gives 0x1234.
    for (size_t i = 0; i < out.rgb.size(); ++i, p += 2) out.rgb[i] = uint16_t(p[0] << 8 | p[1]);
    return out;
}

// The output the reader must give for the decoder's linear picture: the
// luminance histogram, the white level at 1 % and the curve as the reader
// defines them, the border of a mosaic cut off.
std::vector<uint16_t> ThroughTheCurve(const TLinear& lin, int border, double gamma, double brightness, bool sixteen) {
    // The histogram and the white level cover the whole picture, border included; only the output
    // loop leaves the border out. Cropping first would shift the 1 % threshold and with it every
    // output value.
    const int64_t pixels = int64_t(lin.width) * lin.height;
    std::vector<uint32_t> lum(static_cast<size_t>(pixels));
    std::vector<int64_t> histogram(8192);
    for (int64_t i = 0; i < pixels; ++i) {
        const uint16_t* p = &lin.rgb[size_t(i) * 3];
        // The weights add up to 1000, so the largest sum is 65535 * 1000 = 65,535,000, which fits
        // 32 bits, and the luminance stays within 0 to 65535.
        lum[size_t(i)] = (299u * p[0] + 587u * p[1] + 114u * p[2]) / 1000u;
        // Dropping three bits maps 0..65535 onto the 8192 steps: 65535 >> 3 is 8191, the last
        // index.
        ++histogram[lum[size_t(i)] >> 3];
    }
    // Walks down from the brightest step until more than 1 % of the pixels have been passed. The
    // loop ends at step 0 without counting it, so a picture that is nearly all black arrives there
    // and takes the white level 1 below, which keeps the divisions defined.
    int step = 8191;
    for (int64_t total = 0; step > 0; --step)
        if (double(total += histogram[size_t(step)]) > 0.01 * double(pixels)) break;
    // A step spans 8 luminance values and the curve works on twice the luminance, hence 16.
    // Luminance 800 falls in step 100; with white at 1600, 2 * 800 / 1600 is 1, the point where
    // the power term has no effect.
    const double white = step == 0 ? 1 : step * 16;
    const double top = sixteen ? 65535 : 255;
    std::vector<uint16_t> out;
    for (int y = border; y < lin.height - border; ++y)
        for (int x = border; x < lin.width - border; ++x) {
            const size_t i = size_t(y) * lin.width + x;
            // One factor per pixel, taken from its luminance and applied to all three channels, so
            // their ratios survive until clipping. With white 1600, gamma 0.6 and brightness 1,
            // luminance 200 gives 0.25^-0.4 * 442 / 1600, about 0.481, so a channel of 200 becomes
            // 96. Luminance 0 needs its own branch because a negative power of 0 is infinite.
            const double f = lum[i] == 0 ? 0
                                         : std::pow(2.0 * lum[i] / white, gamma - 1) * brightness * 442 / white *
                                               (sixteen ? 65535.0 / 255 : 1);
            // Truncates before clipping and clips before the cast: a bright channel can exceed the
            // range, and a double too large for uint16_t must not be converted.
            for (int c = 0; c < 3; ++c) out.push_back(uint16_t(std::min(std::trunc(lin.rgb[i * 3 + c] * f), top)));
        }
    return out;
}

// The picture's R, G, B values in row order, words for ieRGB48.
std::vector<uint16_t> Values(TIEBitmap& b) {
    // Both pixel formats are brought to the same order, so a test can index red, green and blue as
    // 0, 1, 2 without asking for the format.
    std::vector<uint16_t> out;
    for (int32_t y = 0; y < b.Height(); ++y) {
        const uint8_t* row = b.RowPointer(y);
        for (int32_t x = 0; x < b.Width(); ++x) {
            if (b.PixelFormat() == ieRGB48) {
                uint16_t w[3];
                // Copied out with memcpy because the row is a byte pointer; reading it through a
                // uint16_t pointer would assume alignment and break the aliasing rules.
                std::memcpy(w, row + x * 6, 6);
                out.insert(out.end(), w, w + 3);
            } else {
                // 24-bit pixels lie in memory as B, G, R, so the bytes are taken in reverse.
                out.insert(out.end(), {row[x * 3 + 2], row[x * 3 + 1], row[x * 3]});
            }
        }
    }
    return out;
}

// Dng writes a built file under the given name and returns its path. Tests choose the name freely,
// b.nef for instance, although the bytes are DNG.
class CameraRaw : public EngineTest {
protected:
    std::filesystem::path Dng(const std::string& name, const TDngSpec& spec = {}) {
        WriteFileBytes(P(name), MakeDng(spec));
        return P(name);
    }
};

TEST_F(CameraRaw, DngReadsAsTheDecodersLinearOutputThroughTheCurve) {
    const auto dng = Dng("a.dng");
    const std::string identified = Tool("raw-identify -v " + Quote(dng));
    EXPECT_NE(identified.find("Image size:    32 x 32"), std::string::npos) << identified;
    EXPECT_NE(identified.find("Filter pattern: RGGB"), std::string::npos) << identified;
    Tool("cd " + Quote(dir.path()) + " && dcraw_emu -4 -w -T a.dng");  // the decoder takes it as a whole file
    ASSERT_TRUE(std::filesystem::exists(P("a.dng.tiff")));

    // Size is the expected edge after the border is cut: 32 - 2 * 1 = 30 at full size, 32 / 2 = 16
    // at half size. Tolerance is the largest difference allowed per channel, in output units; 300
    // of 65535 is a little over one 8-bit level, which is 257.
    struct Case {
        const char* name;
        bool half, sixteen;
        const char* options;
        int size, border, tolerance;
    };
    const Case cases[] = {
        {"8 bits", false, false, "", 30, 1, 1},
        {"16 bits", false, true, "", 30, 1, 300},
        // Half size takes no interpolation, so no border either.
        {"half size", true, false, "-h", 16, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case writes the same output name. Without the removal, a failed decoder run would
        // leave the previous case's picture to be compared.
        std::filesystem::remove(P("a.dng.ppm"));
        Tool("cd " + Quote(dir.path()) + " && dcraw_emu -4 -w " + c.options + " a.dng");
        const TLinear linear = ReadPpm16(P("a.dng.ppm"));

        TIEBitmap bitmap;
        TImageIO io(&bitmap);
        io.Params().RAW_HalfSize = c.half;
        io.Params().NativePixelFormat = c.sixteen;
        std::vector<int> events;
        io.OnProgress = [&](TObject*, int per) { events.push_back(per); };
        io.ReadFileAutoDetect(dng.string());
        ASSERT_FALSE(io.Aborting()) << LastReaderError();
        EXPECT_EQ(io.Params().FileType, ieftRAW);
        ASSERT_EQ(bitmap.Width(), c.size);
        ASSERT_EQ(bitmap.Height(), c.size);
        EXPECT_EQ(bitmap.PixelFormat(), c.sixteen ? ieRGB48 : ie24RGB);
        EXPECT_EQ(io.Params().Width, c.size);
        // The original width stays the full cropped size in the half-size case too, where Width is
        // 16.
        EXPECT_EQ(io.Params().OriginalWidth, 30);
        EXPECT_EQ(io.Params().BitsPerSample, c.sixteen ? 16 : 8);
        EXPECT_EQ(io.Params().ImageCount(), 1);
        EXPECT_EQ(io.Params().RAW_Camera, "Tarkol Zkusebni 1 ");
        EXPECT_EQ(io.Params().DpiX(), IEGlobals().DefaultDpiX);
        // std::search wants these four values as one unbroken run. Other events may come before or
        // after it, but one reported in between would fail the test.
        const std::vector<int> expectedOrder = {70, 85, 90, 100};
        EXPECT_TRUE(std::search(events.begin(), events.end(), expectedOrder.begin(), expectedOrder.end()) !=
                    events.end());

        const std::vector<uint16_t> ours = Values(bitmap);
        // Gamma 0.6 and brightness 1.0 have to equal the reader's defaults, since the parameters
        // above set neither.
        const std::vector<uint16_t> theirs = ThroughTheCurve(linear, c.border, 0.6, 1.0, c.sixteen);
        ASSERT_EQ(ours.size(), theirs.size());
        int worst = 0;
        for (size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(int(ours[i]) - int(theirs[i])));
        EXPECT_LE(worst, c.tolerance);
        // Not black: the curve lifts the picture into the middle of the range.
        EXPECT_GT(*std::max_element(ours.begin(), ours.end()), c.sixteen ? 20000 : 80);
    }
}

// The decoder's library is loaded by the first camera RAW read, not by the
// start of the program nor by other formats.
TEST_F(CameraRaw, TheDecoderLibraryIsLoadedByTheFirstRawRead) {
    // Scans this process's own memory map, so it sees what is loaded here and not in the command
    // line tools. The name is matched as a substring, which also finds a library file with a
    // version suffix.
    auto mapped = [] {
        std::ifstream maps("/proc/self/maps");
        for (std::string line; std::getline(maps, line);)
            if (line.find("libraw_r.so") != std::string::npos) return true;
        return false;
    };
    // The precondition of the whole test: a RAW read earlier in the same process that left the
    // library mapped would make it fail here.
    ASSERT_FALSE(mapped());
    Tool("convert -size 16x8 gradient:red-blue " + Q("a.png"));
    TImageIO png;
    png.ReadFile(P("a.png").string());
    ASSERT_FALSE(png.Aborting()) << LastReaderError();
    EXPECT_FALSE(mapped());
    const auto dng = Dng("c.dng");
    TImageIO raw;
    raw.ReadFileAutoDetect(dng.string());
    ASSERT_FALSE(raw.Aborting()) << LastReaderError();
    EXPECT_TRUE(mapped());
}

TEST_F(CameraRaw, ParametersOnlyReportTheDecodersSizeLessTheBorder) {
    const auto dng = Dng("b.nef", {.Width = 40, .Height = 26});
    TIEBitmap bitmap;
    // The bitmap gets a size and format no RAW read would produce, so the checks at the end show
    // that reading parameters leaves the attached picture alone.
    bitmap.AllocateImage(5, 5, ie8g);
    TImageIO io(&bitmap);
    io.ReadFileParams(dng.string());
    ASSERT_FALSE(io.Aborting()) << LastReaderError();
    EXPECT_EQ(io.Params().FileType, ieftRAW);
    // The file is 40 x 26 and the border takes one pixel from each side, which leaves 38 x 24.
    EXPECT_EQ(io.Params().Width, 38);
    EXPECT_EQ(io.Params().Height, 24);
    EXPECT_EQ(io.Params().RAW_Camera, "Tarkol Zkusebni 1 ");
    EXPECT_EQ(bitmap.Width(), 5);
    EXPECT_EQ(bitmap.PixelFormat(), ie8g);
}

TEST_F(CameraRaw, TheEmbeddedThumbnailIsReadInsteadOfTheSensorData) {
    TDngSpec spec;
    spec.ThumbWidth = 8;
    spec.ThumbHeight = 6;
    const auto dng = Dng("t.dng", spec);
    TIEBitmap bitmap;
    TImageIO io(&bitmap);
    io.Params().SetRAWLoadEXIFThumbnail(true);
    std::vector<int> events;
    io.OnProgress = [&](TObject*, int per) { events.push_back(per); };
    io.ReadFileAutoDetect(dng.string());
    ASSERT_FALSE(io.Aborting()) << LastReaderError();
    ASSERT_EQ(bitmap.Width(), 8);
    ASSERT_EQ(bitmap.Height(), 6);
    // The first pixel is enough to tell the thumbnail's colour, and the three distinct values
    // would also show swapped channels.
    const std::vector<uint16_t> v = Values(bitmap);
    EXPECT_EQ(v[0], 200);
    EXPECT_EQ(v[1], 120);
    EXPECT_EQ(v[2], 40);
    // The decoder never ran for pixels: none of its stages reported.
    EXPECT_EQ(std::count(events.begin(), events.end(), 70), 0);
    EXPECT_TRUE(io.Params().RAW_LoadEXIFThumbnail());

    // Without a thumbnail the sensor data is read after all.
    TImageIO plain(&bitmap);
    plain.Params().SetRAWLoadEXIFThumbnail(true);
    plain.ReadFileAutoDetect(Dng("n.dng").string());
    ASSERT_FALSE(plain.Aborting()) << LastReaderError();
    // 30 is the cropped sensor size, so the request for a thumbnail falls back silently instead of
    // ending the read with an error.
    EXPECT_EQ(bitmap.Width(), 30);
}

TEST_F(CameraRaw, ColoursAdjustedFromTheThumbnailAtHalfBrightness) {
    TDngSpec spec;
    spec.ThumbWidth = 8;
    spec.ThumbHeight = 8;
    spec.ThumbColour[0] = 90;
    spec.ThumbColour[1] = 160;
    spec.ThumbColour[2] = 220;
    const auto dng = Dng("c.dng", spec);
    TIEBitmap adjusted, reference;
    TImageIO io(&adjusted);
    io.Params().RAW_AdjustColorsFromThumbnail = true;
    io.ReadFileAutoDetect(dng.string());
    ASSERT_FALSE(io.Aborting()) << LastReaderError();
    // Must be an ASSERT, because the thumbnail is dereferenced further down as the reference of
    // the colour match.
    ASSERT_TRUE(io.Params().EXIF_Bitmap() && io.Params().EXIF_Bitmap()->Width() == 8);

    TImageIO half(&reference);
    // Rebuilds the expected result by hand: the same file is read with this value halved, then
    // AutoLevelsFromReference changes that bitmap to match the thumbnail. The first read sets only
    // its flag, so it has to do both steps itself, and the two pictures must agree pixel for
    // pixel.
    half.Params().RAW_DecoderValues[1] = 0.5;
    half.ReadFileAutoDetect(dng.string());
    ASSERT_FALSE(half.Aborting()) << LastReaderError();
    AutoLevelsFromReference(*io.Params().EXIF_Bitmap(), reference);
    EXPECT_EQ(PixelDiff(adjusted, reference), "");
}

TEST_F(CameraRaw, DetectionEndsAtTheDecodersTest) {
    const std::vector<uint8_t> dng = MakeDng({});
    TIEMemStream stream(dng.data(), int64_t(dng.size()));
    EXPECT_EQ(DetectStreamFormat(stream), ieftRAW);
    // Detection has to put the stream back to its start, so that a reader can follow on the same
    // stream.
    EXPECT_EQ(stream.Position(), 0);
    // A plain TIFF stays TIFF; noise is nothing.
    Tool("convert -size 24x24 gradient: " + Q("g.tif"));
    EXPECT_EQ(DetectFileFormat(P("g.tif").string(), false), ieftTIFF);
    const std::vector<uint8_t> noise(3000, 0x5A);
    TIEMemStream other(noise.data(), int64_t(noise.size()));
    EXPECT_EQ(DetectStreamFormat(other), ieftUnknown);
}

TEST_F(CameraRaw, WhatTheDecoderCannotTakeEndsInTheAbortingStateWithAReason) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        // The DNG has 32 x 32 = 1024 pixels, just above the budget of 1000, while the 30 x 30 =
        // 900 left after the border would fit. The case therefore requires the check to use the
        // size before the cut.
        int64_t budget;  // pixels; 0 the default
        const char* reason;
    };
    // A Foveon X3F header: this LibRaw is built without that decoder.
    ByteBuilder x3f;
    x3f.raw("FOVb").u32(0x00040000).zeros(2000);
    const Case cases[] = {
        {"X3F", x3f.b, 0, "does not identify"},
        {"text", std::vector<uint8_t>(500, 'a'), 0, "does not identify"},
        {"over the budget", MakeDng({}), 1000, "exceeds the budget"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A freshly constructed TIEGlobals supplies the default, so a case without a budget does
        // not inherit one set earlier.
        IEGlobals().MaxImagePixels = c.budget ? c.budget : TIEGlobals().MaxImagePixels;
        WriteFileBytes(P("x.x3f"), c.bytes);
        TIEBitmap bitmap;
        TImageIO io(&bitmap);
        // Clears the text of the previous case, which could otherwise satisfy the checks on the
        // reason.
        ClearReaderError();
        io.ReadFile(P("x.x3f").string());
        EXPECT_TRUE(io.Aborting());
        EXPECT_NE(LastReaderError().find("camera RAW: "), std::string::npos) << LastReaderError();
        EXPECT_NE(LastReaderError().find(c.reason), std::string::npos) << LastReaderError();
    }
}

TEST_F(CameraRaw, EveryCutEndsCleanly) {
    TDngSpec spec;
    spec.ThumbWidth = 4;
    spec.ThumbHeight = 4;
    ExpectEveryCutEndsCleanly(MakeDng(spec), ieftRAW, {.step = 97});
}

// --- CIFF --------------------------------------------------------------------

// A heap: the data blocks, the record table and the word that points at it.
struct TCiffRecord {
    uint16_t tag;
    uint32_t size, offset;
};
std::vector<uint8_t> CiffHeap(bool le, const std::vector<uint8_t>& data, const std::vector<TCiffRecord>& records) {
    ByteBuilder b(le);
    b.raw(data);
    // Taken before the table is written, so it is the table's offset within the heap. A reader
    // starts from the last word, finds the table through it and then the data blocks.
    const uint32_t table = uint32_t(b.size());
    b.u16(uint16_t(records.size()));
    for (const TCiffRecord& r : records) b.u16(r.tag).u32(r.size).u32(r.offset);
    b.u32(table);
    return b.b;
}

std::vector<uint8_t> CiffFile(bool le, const std::vector<uint8_t>& root) {
    ByteBuilder b(le);
    // The header is 2 + 4 + 8 + 12 = 26 bytes, the very length it states, so the root heap begins
    // right behind it and runs to the end of the file.
    b.raw(le ? "II" : "MM").u32(26).raw("HEAPCCDR").zeros(12).raw(root);
    return b.b;
}

class CameraRawCiff : public EngineTest {};

TEST_F(CameraRawCiff, TextsDimensionsMakerNoteAndTheSmallerJpeg) {
    Tool("convert -size 40x30 gradient:red-blue -quality 90 " + Q("large.jpg"));
    Tool("convert -size 16x12 xc:'#C86428' -quality 95 " + Q("small.jpg"));
    const std::vector<uint8_t> large = ReadFileBytes(P("large.jpg")), small = ReadFileBytes(P("small.jpg"));
    // The same heap is built in both byte orders; texts and JPEG bytes stay equal while numbers
    // swap.
    for (bool le : {true, false}) {
        SCOPED_TRACE(le ? "II" : "MM");
        ByteBuilder data(le);
        // Each offset is noted just before its block is appended. The texts have odd lengths in
        // places, so the words of the shot block start at the odd offset 6 + 18 + 13 = 37 and
        // cannot be read as aligned values.
        const uint32_t description = 0;
        data.raw("Popis").u8(0);
        const uint32_t makeModel = uint32_t(data.size());
        data.raw("Canon").u8(0).raw("EOS Zkouska").u8(0);
        const uint32_t software = uint32_t(data.size());
        data.raw("Firmware 1.0").u8(0);
        const uint32_t shot = uint32_t(data.size());
        for (uint16_t v : {11, 12, 13, 14, 15, 16}) data.u16(v);
        const uint32_t settings = uint32_t(data.size());
        for (uint16_t v : {21, 22, 23}) data.u16(v);
        const uint32_t sub = uint32_t(data.size());
        // Both JPEGs share one sub-heap, and their offsets count from that heap's start: the large
        // one at 0, the small one right behind it. The large one comes first, so merely taking the
        // first picture would fail the size check below.
        std::vector<uint8_t> jpegs = large;
        jpegs.insert(jpegs.end(), small.begin(), small.end());
        const std::vector<uint8_t> subHeap = CiffHeap(
            le, jpegs, {{0x2007, uint32_t(large.size()), 0}, {0x2008, uint32_t(small.size()), uint32_t(large.size())}});
        data.raw(subHeap);
        // 0x5810: the dimensions in the record itself.
        ByteBuilder dims(le);
        // Loading these back in the same byte order gives 640 and 480 again, which then fill the
        // size and offset fields of the record. They are values here, not a block to look up.
        dims.u32(640).u32(480);
        const std::vector<uint8_t> root =
            CiffHeap(le, data.b,
                     {{0x0805, 6, description},
                      {0x080A, 18, makeModel},
                      {0x080B, 13, software},
                      {0x102A, 12, shot},
                      {0x102D, 6, settings},
                      {0x300A, uint32_t(subHeap.size()), sub},
                      {0x5810, (le ? ie::LoadLE32(dims.b.data()) : ie::LoadBE32(dims.b.data())),
                       (le ? ie::LoadLE32(dims.b.data() + 4) : ie::LoadBE32(dims.b.data() + 4))}});
        const std::vector<uint8_t> file = CiffFile(le, root);

        TIOParamsVals params;
        TIEMemStream stream(file.data(), int64_t(file.size()));
        ASSERT_TRUE(ReadCiffExif(stream, params));
        EXPECT_EQ(stream.Position(), 0);
        EXPECT_EQ(params.EXIF_ImageDescription, "Popis");
        EXPECT_EQ(params.EXIF_Make, "Canon");
        EXPECT_EQ(params.EXIF_Model, "EOS Zkouska");
        EXPECT_EQ(params.EXIF_Software, "Firmware 1.0");
        EXPECT_EQ(params.EXIF_PixelXDimension(), 640);
        EXPECT_EQ(params.EXIF_PixelYDimension(), 480);
        ASSERT_NE(params.EXIF_Bitmap(), nullptr);
        EXPECT_EQ(params.EXIF_Bitmap()->Width(), 16);
        EXPECT_EQ(params.EXIF_Bitmap()->Height(), 12);

        const TIETagsHandler& note = params.EXIF_MakerNote;
        // The entries follow the order of the records, not of their tags: 0x102A becomes tag 4 and
        // comes first, 0x102D becomes tag 1. Type 3 is the 16-bit TIFF type, so the 12 and 6 byte
        // blocks count 6 and 3 values.
        ASSERT_EQ(note.Entries.size(), 2u);
        EXPECT_EQ(note.Entries[0].Tag, 4);
        EXPECT_EQ(note.Entries[0].Type, 3);
        EXPECT_EQ(note.Entries[0].Count, 6u);
        EXPECT_EQ(note.Entries[1].Tag, 1);
        EXPECT_EQ(note.Entries[1].Count, 3u);
        EXPECT_EQ(note.IsIntel, le);
        // Three words do not fit the four bytes of an entry, so the field is an offset into the
        // entry stream. The words keep the file's byte order; the third, at byte 4, must be 23.
        const uint8_t* values = note.EntryStream.Bytes().data() + note.Entries[1].ValueOrOffset;
        EXPECT_EQ(le ? ie::LoadLE16(values + 4) : ie::LoadBE16(values + 4), 23);
    }
}

TEST_F(CameraRawCiff, LoopingSubHeapsAndRecordsPastTheirHeapAreCut) {
    ByteBuilder data;
    data.raw("Nikdo").u8(0);
    // The root's length is known once its table is: two records and the word.
    const uint32_t rootLength = uint32_t(data.size()) + 2 + 3 * 10 + 4;
    const std::vector<uint8_t> root = CiffHeap(true, data.b,
                                               {{0x080A, 6, 0},
                                                // the root heap itself, as its own sub-heap
                                                {0x300B, rootLength, 0},
                                                // a description reaching past the heap
                                                {0x0805, 50, 4}});
    ASSERT_EQ(root.size(), rootLength);
    const std::vector<uint8_t> file = CiffFile(true, root);
    TIOParamsVals params;
    TIEMemStream stream(file.data(), int64_t(file.size()));
    // The call still succeeds: a bad record is dropped by itself, and the good one before it keeps
    // its value. The description would end at 4 + 50 = 54 in a heap of 42 bytes.
    ASSERT_TRUE(ReadCiffExif(stream, params));
    EXPECT_EQ(params.EXIF_Make, "Nikdo");
    EXPECT_EQ(params.EXIF_ImageDescription, "");
    EXPECT_TRUE(params.EXIF_MakerNote.Entries.empty());

    // A table offset past the heap, and no header at all.
    const std::vector<uint8_t> badTable = CiffFile(true, {1, 2, 3, 4, 0xFF, 0xFF, 0, 0});
    TIEMemStream bad(badTable.data(), int64_t(badTable.size()));
    EXPECT_TRUE(ReadCiffExif(bad, params));
    // Starts with a valid "II" byte order mark but lacks HEAPCCDR, so the mark alone must not be
    // accepted.
    const std::vector<uint8_t> notCiff(40, 'I');
    TIEMemStream none(notCiff.data(), int64_t(notCiff.size()));
    EXPECT_FALSE(ReadCiffExif(none, params));
}

// --- white level, re-alignment ---------------------------------------------------

TEST(CameraRawImage, WhiteLevelAtTheShareOfThePixels) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int64_t>> counts;  // step, pixels
        bool fujifilm;
        int32_t white;
    };
    const Case cases[] = {
        // 8 of 1000 pixels at the top: more than 0.5 %, not more than 1 %.
        {"1 %", {{5000, 8}, {100, 992}}, false, 100 * 16},
        {"FUJIFILM 0.5 %", {{5000, 8}, {100, 992}}, true, 5000 * 16},
        {"exactly the share is not past it", {{7000, 10}, {50, 990}}, false, 50 * 16},
        {"all black", {{0, 1000}}, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The braces zero every step, so only the listed ones hold pixels; each case's counts add
        // up to the 1000 passed as the total.
        TCameraRawHistogram h{};
        for (auto [step, n] : c.counts) h[size_t(step)] = n;
        EXPECT_EQ(CameraRawWhiteLevel(h, 1000, c.fujifilm), c.white);
    }
}

// A canvas of the 45° layout whose colour rises along one diagonal direction
// (r + k): the re-alignment turns those diagonals into rows, so every row of
// the result away from its edges holds one colour, rising from row to row.
TEST(CameraRawImage, RealignmentTurnsTheDiagonalsIntoRows) {
    const int32_t W = 24, H = 23;
    for (TIEBitmapPixelFormat format : {ie24RGB, ieRGB48}) {
        SCOPED_TRACE(int(format));
        TIEBitmap canvas;
        ASSERT_TRUE(canvas.AllocateImage(W, H, format));
        for (int32_t r = 0; r < H; ++r)
            for (int32_t k = 0; k < W; ++k) {
                // Never 0, so no pixel counts as black, and at most 4 * (22 + 23) + 10 + 2 = 192,
                // so the same values also fit the 8-bit format. The offsets 0, 1 and 2 for blue,
                // green and red would expose swapped channels.
                const uint16_t v = uint16_t(4 * (r + k) + 10);
                uint8_t* p = canvas.RowPointer(r) + k * (format == ieRGB48 ? 6 : 3);
                if (format == ieRGB48) {
                    const uint16_t w[3] = {uint16_t(v + 2), uint16_t(v + 1), v};  // R, G, B words
                    std::memcpy(p, w, 6);
                } else {
                    p[0] = uint8_t(v), p[1] = uint8_t(v + 1), p[2] = uint8_t(v + 2);
                }
            }
        TIEReaderGuard guard("camera RAW", -1);
        ASSERT_TRUE(RealignDiagonalImage(canvas, guard));
        // The first row has no black pixel: w2 = W − 1, h2 = 2W − 4.
        ASSERT_EQ(canvas.Width(), 2 * (W - 1));
        ASSERT_EQ(canvas.Height(), 2 * W - 4);
        const std::vector<uint16_t> v = Values(canvas);
        auto at = [&](int x, int y, int c) { return v[(size_t(y) * canvas.Width() + x) * 3 + c]; };
        // The result keeps a black column on the left and a black row at the bottom, on which the
        // comparison of colours must not touch.
        for (int y = 0; y < canvas.Height(); ++y) EXPECT_EQ(at(0, y, 0), 0) << "column 0 of row " << y;
        for (int x = 0; x < canvas.Width(); ++x) EXPECT_EQ(at(x, canvas.Height() - 1, 1), 0) << "last row, " << x;
        // Rows 8 to 12 lie wholly inside the canvas between columns 12 and 30.
        for (int y = 8; y <= 12; ++y)
            for (int x = 12; x <= 30; ++x) {
                // Grid row y + 1 holds the diagonal r + k = y + 1 + W − 6.
                const int expected = 4 * (y + 1 + W - 6) + 10;
                EXPECT_EQ(at(x, y, 2), expected) << x << "," << y;
                EXPECT_EQ(at(x, y, 1), expected + 1) << x << "," << y;
            }
    }
}

TEST(CameraRawImage, RealignmentLeavesDegenerateCanvasesAndRespectsTheBudget) {
    struct Case {
        const char* name;
        int32_t width, height;
        int32_t firstLit, lastLit;  // lit pixels of the first row, [first, last)
        // A false ok means the call reports failure; unchanged asks that the canvas keeps its
        // size, which is required after a failure as well.
        bool ok, unchanged;
    };
    const Case cases[] = {
        // An all-black first row would give a width of −1.
        {"black first row", 20, 19, 0, 0, true, true},
        {"one lit pixel", 20, 19, 0, 2, true, true},
        {"lit only at the right end", 20, 19, 19, 20, true, true},
        {"past the budget", 3000, 2, 0, 3000, false, true},
    };
    // The last canvas has only 6000 pixels, but by the formula of the test above its result would
    // be 5998 x 5996, about 36 million. The budget must therefore be checked against the result
    // and before the canvas is replaced.
    IEGlobals().MaxImagePixels = 1000000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TIEBitmap canvas;
        ASSERT_TRUE(canvas.AllocateImage(c.width, c.height, ie24RGB));
        // Only the first row decides the new width, so the rows below are all lit and must not
        // influence it. Outside its lit span, row 0 keeps what AllocateImage left there, which the
        // cases count as black.
        for (int32_t y = 1; y < c.height; ++y) std::memset(canvas.RowPointer(y), 0x40, size_t(c.width) * 3);
        std::memset(canvas.RowPointer(0) + c.firstLit * 3, 0x80, size_t(c.lastLit - c.firstLit) * 3);
        TIEReaderGuard guard("camera RAW", -1);
        ClearReaderError();
        EXPECT_EQ(RealignDiagonalImage(canvas, guard), c.ok);
        if (!c.ok) EXPECT_NE(LastReaderError().find("budget"), std::string::npos) << LastReaderError();
        if (c.unchanged) {
            EXPECT_EQ(canvas.Width(), c.width);
            EXPECT_EQ(canvas.Height(), c.height);
        }
    }
    // The budget is a global setting and this is a plain TEST without the EngineTest fixture, so
    // it is put back here; later tests would otherwise run under the small limit.
    ResetIEGlobals();
}

}  // namespace
