// The JPEG 2000 codec: files made by opj_compress read and compared with
// opj_decompress's decoding (lossless, lossy, subsampled, signed, 1-bit,
// 16-bit, with opacity); what we write checked with opj_dump and decoded by
// opj_decompress; lossless round trips; the mended faults; every cut of a
// valid file ending cleanly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/iecolorutils.h"
#include "core/ieglobals.h"
#include "core/ieguard.h"
#include "core/ieprogress.h"
#include "core/iestartup.h"
#include "core/iestream.h"
#include "formats/dicom/iedicom.h"
#include "formats/j2k/iej2000.h"
#include "meta/ieicc.h"
#include "meta/ieparams.h"
#include "j2ksupport.h"
#include "testsupport.h"

using namespace ie;
using namespace j2ktest;
using testsupport::Quote;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

struct Decoded {
    TIEBitmap bitmap;
    TIOParamsVals params;
    bool aborted = false;
};

void Decode(const std::vector<uint8_t>& bytes, Decoded& d, bool paramsOnly = false, TJ2000ReadOptions options = {},
            int64_t at = 0) {
    TMemoryStream s(bytes);
    s.SetPosition(at);
    TIEProgressRecord progress(d.aborted);
    DecodeJ2000Stream(s, &d.bitmap, d.params, paramsOnly, progress, options);
}

// Writes the bitmap; the bytes written, or none when the writer aborted.
std::vector<uint8_t> Encode(TIEBitmap& bitmap, TIOParamsVals& params, int32_t format, bool* abortedOut = nullptr) {
    TMemoryStream s;
    bool aborted = false;
    TIEProgressRecord progress(aborted);
    EncodeJ2000Stream(s, bitmap, params, format, progress);
    if (abortedOut) *abortedOut = aborted;
    return aborted ? std::vector<uint8_t>() : s.Bytes();
}

// Sample c (R, G, B) of pixel x, y of an ie24RGB bitmap.
uint8_t Rgb(TIEBitmap& b, int x, int y, int c) {
    return b.RowPointer(y)[3 * x + 2 - c];
}

// Where an ie24RGB bitmap first differs from what expect(x, y, c) says, by
// more than the tolerance; empty when nowhere.
template <typename F>
std::string Differs(TIEBitmap& b, int w, int h, F expect, int tolerance = 0) {
    if (b.Width() != w || b.Height() != h)
        return "size " + std::to_string(b.Width()) + " x " + std::to_string(b.Height());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const int got = Rgb(b, x, y, c), want = int(expect(x, y, c));
                if (std::abs(got - want) > tolerance)
                    return "pixel " + std::to_string(x) + "," + std::to_string(y) + " channel " + std::to_string(c) +
                           ": " + std::to_string(got) + " against " + std::to_string(want);
            }
    return "";
}

// An ie24RGB picture read from a PPM.
void LoadPpm(const TPnm& p, TIEBitmap& b) {
    ASSERT_TRUE(b.AllocateImage(p.width, p.height, ie24RGB));
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            for (int c = 0; c < 3; ++c) b.RowPointer(y)[3 * x + 2 - c] = uint8_t(p.At(x, y, c));
}

// The alpha of pixel x, y; 255 without an alpha channel.
uint8_t Alpha(TIEBitmap& b, int x, int y) {
    return b.AlphaChannelPresent() ? b.AlphaChannel()->RowPointer(y)[x] : 255;
}

class J2kTest : public ::testing::Test {
protected:
    void TearDown() override { ResetIEGlobals(); }
    std::string Q(const std::string& name) const { return Quote(dir / name); }
    std::vector<uint8_t> Bytes(const std::string& name) const { return ReadFileBytes(dir / name); }
    void Compress(const std::string& in, const std::string& out, const std::string& options = "") {
        Tool("opj_compress -i " + Q(in) + " -o " + Q(out) + " " + options + " >/dev/null");
    }
    // opj_decompress's picture (with its options) as 8-bit PAM by way of PNG,
    // which keeps the alpha: depth 1 or 3, or 2 or 4 with alpha.
    TPnm Reference(const std::string& file, const std::string& options = "") {
        Tool("opj_decompress -quiet " + options + " -i " + Q(file) + " -o " + Q("ref.png"));
        Tool("convert " + Q("ref.png") + " -depth 8 " + Q("ref.pam"));
        return ReadPnm(dir / "ref.pam");
    }
    // Where a decoded picture differs from a reference PAM: colours (grey in
    // all three), and alpha when the reference has it.
    static std::string DiffersFromPam(TIEBitmap& b, const TPnm& ref) {
        const bool grey = ref.channels <= 2, alpha = ref.channels % 2 == 0;
        std::string d = Differs(b, ref.width, ref.height, [&](int x, int y, int k) { return ref.At(x, y, grey ? 0 : k); });
        if (!d.empty()) return d;
        if (alpha != b.AlphaChannelPresent()) return alpha ? "no alpha" : "an alpha";
        for (int y = 0; y < ref.height && alpha; ++y)
            for (int x = 0; x < ref.width; ++x)
                if (Alpha(b, x, y) != ref.At(x, y, ref.channels - 1))
                    return "alpha at " + std::to_string(x) + "," + std::to_string(y) + ": " +
                           std::to_string(Alpha(b, x, y)) + " against " + std::to_string(ref.At(x, y, ref.channels - 1));
        return "";
    }
    // Pictures of each layout: RGB, grey, RGB with alpha, grey with alpha.
    void MakeLayouts(int w, int h) {
        MakePicture(dir, "rgb.ppm", w, h);
        MakePicture(dir, "grey.pgm", w, h, true);
        Tool("convert " + Q("rgb.ppm") + " -alpha set -channel A -fx 'i/w' +channel PNG32:" + Q("rgba.png"));
        Tool("convert " + Q("grey.pgm") + " -alpha set -channel A -fx 'j/h' +channel -define png:color-type=4 " +
             Q("ga.png"));
    }

    TIEEngineScope engine;
    TempDir dir;
};

}  // namespace

TEST_F(J2kTest, ProbesLookAtThePositionAndLeaveIt) {
    struct Case {
        std::vector<uint8_t> bytes;
        bool jp2, j2k;
    };
    const Case cases[] = {
        {{0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A, 0}, true, false},
        {{0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0B}, false, false},
        {{0, 0, 0, 13, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A}, false, false},
        {{0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87}, false, false},
        {{0xFF, 0x4F, 0xFF, 0x51}, false, true},
        {{0xFF, 0x4F, 0xFF, 0x52}, false, false},
        {{0xFF, 0x4F, 0xFF}, false, false},
        {{}, false, false},
    };
    for (const Case& c : cases) {
        for (int64_t lead : {0, 5}) {
            std::vector<uint8_t> bytes(size_t(lead), 0x11);
            bytes.insert(bytes.end(), c.bytes.begin(), c.bytes.end());
            TMemoryStream s(bytes);
            s.SetPosition(lead);
            EXPECT_EQ(ProbeJp2Stream(s), c.jp2) << c.bytes.size() << " bytes after " << lead;
            EXPECT_EQ(ProbeJ2kStream(s), c.j2k) << c.bytes.size() << " bytes after " << lead;
            EXPECT_EQ(s.Position(), lead);
        }
    }
}

TEST_F(J2kTest, OptionText) {
    struct Case {
        double rate;
        uint8_t order;
        const char* text;
    };
    for (const Case& c : {Case{0.5, 1, "rate=0.5 prg=rlcp"}, Case{1.0, 0, "rate=1 prg=lrcp"},
                          Case{0.05, 2, "rate=0.05"}, Case{1e-5, 0, "rate=1E-5 prg=lrcp"}}) {
        TIOParamsVals p;
        p.J2000_Rate = c.rate;
        p.J2000_ProgressionOrder = c.order;
        EXPECT_EQ(J2000OptionText(p), c.text);
    }
}

TEST_F(J2kTest, YCbCrMidpointIsGrey) {
    const TJ2000YCbCrTables& t = J2000YCbCrTables();
    EXPECT_EQ(t.CrToRed[128], 0);
    EXPECT_EQ(t.CbToBlue[128], 0);
    EXPECT_EQ(t.CrToGreen[128], 0);
    EXPECT_EQ(t.CbToGreen[128], 0);
    // The far ends: 1.402 × 127 and 1.772 × −128.
    EXPECT_EQ(t.CrToRed[255], 178);
    EXPECT_EQ(t.CbToBlue[0], -227);
}

// RGB files, lossless and lossy, in both forms: the same pixels as
// opj_decompress gives, and the parameters of the file.
TEST_F(J2kTest, ReadsRgbFilesAsOpjDecompressDoes) {
    MakePicture(dir, "in.ppm", 97, 61);
    struct Case {
        const char* file;
        const char* options;
    };
    for (const Case& c : {Case{"l.jp2", ""}, Case{"l.j2k", ""}, Case{"r.jp2", "-r 20 -p RLCP"},
                          Case{"r.j2k", "-r 20 -p RLCP"}, Case{"offset.j2k", "-d 3,5"},
                          Case{"tiles.jp2", "-t 40,24 -n 4"}}) {
        SCOPED_TRACE(c.file);
        Compress("in.ppm", c.file, c.options);
        const TPnm ref = Decompress(dir / c.file, dir / "ref.ppm");
        Decoded d;
        Decode(Bytes(c.file), d);
        ASSERT_FALSE(d.aborted) << LastReaderError();
        EXPECT_EQ(d.bitmap.PixelFormat(), ie24RGB);
        EXPECT_EQ(Differs(d.bitmap, 97, 61, [&](int x, int y, int k) { return ref.At(x, y, k); }), "");
        EXPECT_EQ(d.params.BitsPerSample, 8);
        EXPECT_EQ(d.params.SamplesPerPixel, 3);
        EXPECT_EQ(d.params.Width, 97);
        EXPECT_EQ(d.params.Height, 61);
        EXPECT_EQ(d.params.OriginalWidth, 97);
        EXPECT_EQ(d.params.OriginalHeight, 61);
        EXPECT_EQ(d.params.ImageCount(), 1);
        EXPECT_EQ(d.params.DpiX(), IEGlobals().DefaultDpiX);
        EXPECT_EQ(d.params.DpiY(), IEGlobals().DefaultDpiY);
    }
}

// Subsampled components are spread over the code stream's image area, as
// opj_decompress -upsample shows them: the whole area even where the image's
// corner lies off the sampling grid (the first columns and rows before a
// component's first sample are 0, the last sample covers what remains), for
// every layout, alpha included; and only the chroma of a file made from raw
// planes.
TEST_F(J2kTest, SubsampledComponentsCoverTheImage) {
    MakeLayouts(65, 47);
    for (const char* options : {"-s 2,2", "-s 2,2 -d 3,5", "-s 3,2 -d 1,1"})
        for (const char* source : {"rgb.ppm", "grey.pgm", "rgba.png", "ga.png"})
            for (const char* file : {"s.jp2", "s.j2k"}) {
                SCOPED_TRACE(std::string(options) + " " + source + " " + file);
                Compress(source, file, options);
                const TPnm ref = Reference(file, "-upsample");
                Decoded d;
                Decode(Bytes(file), d);
                ASSERT_FALSE(d.aborted) << LastReaderError();
                EXPECT_EQ(DiffersFromPam(d.bitmap, ref), "");
                EXPECT_EQ(d.params.Width, ref.width);
                EXPECT_EQ(d.params.Height, ref.height);
            }

    const auto planes = Noise(64 * 48 + 2 * 32 * 24);
    WriteFileBytes(dir / "yuv.raw", planes);
    const uint8_t* Y = planes.data();
    const uint8_t* Cb = Y + 64 * 48;
    const uint8_t* Cr = Cb + 32 * 24;
    // A code stream says nothing of its colours: three components are R, G, B.
    Compress("yuv.raw", "c.j2k", "-F 64,48,3,8,u@1x1:2x2:2x2");
    Decoded raw;
    Decode(Bytes("c.j2k"), raw);
    ASSERT_FALSE(raw.aborted) << LastReaderError();
    EXPECT_EQ(Differs(raw.bitmap, 64, 48,
                      [&](int x, int y, int k) {
                          const int i = (y / 2) * 32 + x / 2;
                          return k == 0 ? Y[y * 64 + x] : k == 1 ? Cb[i] : Cr[i];
                      }),
              "");
    // The JP2 file says sYCC: converted by the tables, within the rounding
    // that opj_decompress's own conversion differs by.
    Compress("yuv.raw", "c.jp2", "-F 64,48,3,8,u@1x1:2x2:2x2");
    const TPnm rgb = Decompress(dir / "c.jp2", dir / "rgb.ppm");
    Decoded ycc;
    Decode(Bytes("c.jp2"), ycc);
    ASSERT_FALSE(ycc.aborted) << LastReaderError();
    EXPECT_EQ(Differs(ycc.bitmap, 64, 48, [&](int x, int y, int k) { return rgb.At(x, y, k); }, 2), "");
}

// Grey files of other precisions give their top 8 bits (signed ones offset
// first), 1-bit ones a bilevel image; with KeepPrecision a grey file of more
// than 8 bits keeps its samples.
TEST_F(J2kTest, GreyPrecisions) {
    std::vector<uint8_t> s12, u1;
    for (int i = 0; i < 48 * 40; ++i) {
        const int16_t v = int16_t((i * 37) % 4096 - 2048);
        s12.push_back(uint8_t(uint16_t(v) >> 8)), s12.push_back(uint8_t(v));
        u1.push_back(uint8_t((i / 7 + i / 48) & 1));
    }
    WriteFileBytes(dir / "s12.raw", s12);
    WriteFileBytes(dir / "u1.raw", u1);
    Compress("s12.raw", "s12.j2k", "-F 48,40,1,12,s");
    Compress("u1.raw", "u1.jp2", "-F 48,40,1,1,u");
    MakePicture(dir, "g16.pgm", 50, 40, true, 16);
    Compress("g16.pgm", "g16.jp2");

    {
        SCOPED_TRACE("12-bit signed");
        // opj_decompress offsets signed samples by 2^11 into a 16-bit PGM.
        const TPnm ref = Decompress(dir / "s12.j2k", dir / "s12.pgm");
        Decoded d;
        Decode(Bytes("s12.j2k"), d);
        ASSERT_FALSE(d.aborted) << LastReaderError();
        EXPECT_EQ(d.params.BitsPerSample, 12);
        EXPECT_EQ(d.params.SamplesPerPixel, 1);
        EXPECT_EQ(Differs(d.bitmap, 48, 40, [&](int x, int y, int) { return ref.At(x, y) >> 4; }), "");
        EXPECT_EQ(Rgb(d.bitmap, 0, 0, 0), 0);  // -2048
    }
    {
        SCOPED_TRACE("1-bit");
        Decoded d;
        Decode(Bytes("u1.jp2"), d);
        ASSERT_FALSE(d.aborted) << LastReaderError();
        ASSERT_EQ(d.bitmap.PixelFormat(), ie1g);
        EXPECT_EQ(d.params.BitsPerSample, 1);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 48; ++x)
                ASSERT_EQ(GetPixelBit(d.bitmap.RowPointer(y), x), u1[size_t(y * 48 + x)] != 0) << x << "," << y;
    }
    {
        SCOPED_TRACE("16-bit");
        const TPnm ref = Decompress(dir / "g16.jp2", dir / "g16out.pgm");
        ASSERT_EQ(ref.maxval, 65535);
        Decoded d;
        Decode(Bytes("g16.jp2"), d);
        ASSERT_FALSE(d.aborted) << LastReaderError();
        EXPECT_EQ(d.params.BitsPerSample, 16);
        EXPECT_EQ(Differs(d.bitmap, 50, 40, [&](int x, int y, int) { return ref.At(x, y) >> 8; }), "");

        Decoded full;
        Decode(Bytes("g16.jp2"), full, false, TJ2000ReadOptions{.KeepPrecision = true});
        ASSERT_FALSE(full.aborted) << LastReaderError();
        ASSERT_EQ(full.bitmap.PixelFormat(), Grey16);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 50; ++x) ASSERT_EQ(full.bitmap.GetPixel16(x, y), ref.At(x, y)) << x << "," << y;
    }
    {
        SCOPED_TRACE("12-bit signed kept");
        Decoded d;
        Decode(Bytes("s12.j2k"), d, false, TJ2000ReadOptions{.KeepPrecision = true});
        ASSERT_FALSE(d.aborted) << LastReaderError();
        ASSERT_EQ(d.bitmap.PixelFormat(), Grey16);
        for (int i = 0; i < 48 * 40; ++i)
            ASSERT_EQ(int16_t(d.bitmap.GetPixel16(i % 48, i / 48)), (i * 37) % 4096 - 2048) << i;
    }
}

// An opacity component is the picture's alpha: the one a JP2 file names, and
// in a code stream, which names none, the one past the colours (four
// components are RGB with alpha, two grey with alpha), as opj_decompress
// reads them.
TEST_F(J2kTest, OpacityComponentsAreTheAlpha) {
    MakeLayouts(40, 32);
    for (const char* file : {"rgba.j2k", "rgba.jp2", "ga.j2k", "ga.jp2"}) {
        SCOPED_TRACE(file);
        const bool colour = std::string(file).starts_with("rgba");
        Compress(colour ? "rgba.png" : "ga.png", file);
        EXPECT_NE(Dump(dir / file).find(colour ? "numcomps=4" : "numcomps=2"), std::string::npos);
        const TPnm ref = Reference(file);
        ASSERT_EQ(ref.channels, colour ? 4 : 2);
        Decoded d;
        Decode(Bytes(file), d);
        ASSERT_FALSE(d.aborted) << LastReaderError();
        EXPECT_EQ(d.params.SamplesPerPixel, colour ? 4 : 2);
        EXPECT_EQ(DiffersFromPam(d.bitmap, ref), "");
        EXPECT_FALSE(d.bitmap.AlphaChannel()->Full());
    }
}

// JP2 files whose colour is not an enumerated space the library names: an
// ICC profile in its place (as exiftool puts it) gives the colour space its
// header names, and travels with the picture as the input profile; the
// enumeration opj_compress writes for two components (0) is taken by the
// components, grey with alpha, as opj_decompress takes it. The pixels are
// those of the file without the profile (opj_decompress would apply it).
TEST_F(J2kTest, ColourGivenOtherwiseThanByAName) {
    MakeLayouts(40, 32);
    Compress("rgb.ppm", "rgb.jp2");
    Compress("grey.pgm", "grey.jp2");
    struct Case {
        const char* plain;
        const char* profile;
        int samples;
    };
    const Case cases[] = {
        {"rgb.jp2", "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc", 3},
        {"grey.jp2", "/usr/share/color/icc/Gray.icc", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        const std::string file = std::string("icc-") + c.plain;
        std::filesystem::copy_file(dir / c.plain, dir / file);
        Tool("exiftool -q -overwrite_original '-icc_profile<=" + std::string(c.profile) + "' " + Q(file));
        ASSERT_NE(Tool("exiftool -s -s -s -ColorSpecMethod " + Q(file)).find("ICC"), std::string::npos);
        const std::vector<uint8_t> profile = ReadFileBytes(c.profile);
        for (bool paramsOnly : {true, false}) {
            Decoded d;
            Decode(Bytes(file), d, paramsOnly);
            ASSERT_FALSE(d.aborted) << LastReaderError();
            EXPECT_EQ(d.params.SamplesPerPixel, c.samples);
            ASSERT_NE(d.params.InputICCProfile(), nullptr);
            EXPECT_TRUE(std::vector<uint8_t>(d.params.InputICCProfile()->Raw(),
                                             d.params.InputICCProfile()->Raw() +
                                                 d.params.InputICCProfile()->RawLength()) == profile);
            if (!paramsOnly) EXPECT_EQ(DiffersFromPam(d.bitmap, Reference(c.plain)), "");
        }
    }

    // Two planes of raw samples: grey, then alpha.
    Tool("convert " + Q("ga.png") + " -separate -depth 8 gray:" + Q("ga.raw"));
    Compress("ga.raw", "ga2.jp2", "-F 40,32,2,8,u");
    ASSERT_NE(Tool("exiftool -s -s -s -ColorSpace " + Q("ga2.jp2")).find("Bi-level"), std::string::npos);
    Decoded d;
    Decode(Bytes("ga2.jp2"), d);
    ASSERT_FALSE(d.aborted) << LastReaderError();
    EXPECT_EQ(d.params.SamplesPerPixel, 2);
    EXPECT_EQ(d.params.InputICCProfile(), nullptr);
    EXPECT_EQ(DiffersFromPam(d.bitmap, Reference("ga2.jp2")), "");
}

// A JP2 file's resolution boxes give its DPI: the capture resolution, else
// the default display one (in pixels a metre, as numerator, denominator and
// a power of ten); PIL reads the capture one alike. Without them, and for an
// unsound one, the engine's defaults.
TEST_F(J2kTest, ResolutionBoxesGiveTheDpi) {
    MakePicture(dir, "rgb.ppm", 64, 48);
    Compress("rgb.ppm", "rgb.jp2");
    const std::vector<uint8_t> plain = Bytes("rgb.jp2");
    // One resolution box: vertical N, D, horizontal N, D, then the exponents.
    auto resolution = [](const char* type, uint32_t vn, uint32_t vd, uint32_t hn, uint32_t hd, int8_t ve, int8_t he) {
        std::vector<uint8_t> b;
        PutBig32(b, 18);
        for (const char* c = type; *c; ++c) b.push_back(uint8_t(*c));
        for (uint32_t v : {vn, vd, hn, hd}) PutBig16(b, v);
        b.push_back(uint8_t(ve));
        b.push_back(uint8_t(he));
        return b;
    };
    // The file with a 'res ' box of the given boxes at the end of its header box.
    auto withBoxes = [&](const std::vector<std::vector<uint8_t>>& boxes) {
        std::vector<uint8_t> res;
        size_t size = 8;
        for (const auto& b : boxes) size += b.size();
        PutBig32(res, uint32_t(size));
        for (char c : std::string("res ")) res.push_back(uint8_t(c));
        for (const auto& b : boxes) res.insert(res.end(), b.begin(), b.end());
        std::vector<uint8_t> bytes = plain;
        size_t pos = 12;
        auto big32 = [&](size_t at) {
            return (uint32_t(bytes[at]) << 24) | (uint32_t(bytes[at + 1]) << 16) | (uint32_t(bytes[at + 2]) << 8) |
                   bytes[at + 3];
        };
        while (pos + 8 <= bytes.size() && big32(pos + 4) != 0x6A703268) pos += big32(pos);  // 'jp2h'
        EXPECT_LT(pos + 8, bytes.size());
        const uint32_t header = big32(pos);
        bytes.insert(bytes.begin() + long(pos + header), res.begin(), res.end());
        const uint32_t grown = header + uint32_t(res.size());
        for (int i = 0; i < 4; ++i) bytes[pos + size_t(i)] = uint8_t(grown >> (24 - 8 * i));
        return bytes;
    };
    // 150 x 200 dpi captured (5905.5 and 7874 pixels a metre), 72 x 96 shown.
    const auto capture = resolution("resc", 7874, 1, 59055, 10, 0, 0);
    const auto display = resolution("resd", 37795, 1, 28346, 1, -1, -1);
    const auto zero = resolution("resc", 0, 1, 59055, 10, 0, 0);
    struct Case {
        std::vector<std::vector<uint8_t>> boxes;
        int32_t x, y;
    };
    const int32_t dx = IEGlobals().DefaultDpiX, dy = IEGlobals().DefaultDpiY;
    const Case cases[] = {
        {{capture}, 150, 200}, {{display}, 72, 96}, {{display, capture}, 150, 200},
        {{zero}, dx, dy},      {{zero, display}, 72, 96},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        const std::string file = "res" + std::to_string(n++) + ".jp2";
        WriteFileBytes(dir / file, withBoxes(c.boxes));
        for (bool paramsOnly : {true, false}) {
            Decoded d;
            Decode(Bytes(file), d, paramsOnly);
            ASSERT_FALSE(d.aborted) << LastReaderError();
            EXPECT_EQ(d.params.DpiX(), c.x);
            EXPECT_EQ(d.params.DpiY(), c.y);
        }
        if (c.boxes.size() == 1 && c.x == 150)
            EXPECT_EQ(Tool("/usr/bin/python3 -c \"from PIL import Image; "
                           "print(*(round(v) for v in Image.open('" + (dir / file).string() + "').info['dpi']))\""),
                      "150 200\n");
    }
    Decoded d;
    Decode(plain, d);
    EXPECT_EQ(d.params.DpiX(), dx);
    EXPECT_EQ(d.params.DpiY(), dy);
}

// Parameters only: the header is enough, even of a file cut after it, and
// the target is not touched.
TEST_F(J2kTest, ParametersOnlyNeedTheHeaderAlone) {
    MakePicture(dir, "in.ppm", 80, 50);
    Compress("in.ppm", "a.jp2");
    auto bytes = Bytes("a.jp2");
    bytes.resize(bytes.size() / 2);
    Decoded d;
    ASSERT_TRUE(d.bitmap.AllocateImage(3, 3, ie8g));
    Decode(bytes, d, true);
    ASSERT_FALSE(d.aborted) << LastReaderError();
    EXPECT_EQ(d.params.Width, 80);
    EXPECT_EQ(d.params.Height, 50);
    EXPECT_EQ(d.params.SamplesPerPixel, 3);
    EXPECT_EQ(d.bitmap.Width(), 3);
    EXPECT_EQ(d.bitmap.PixelFormat(), ie8g);

    TMemoryStream s(Bytes("a.jp2"));
    TIOParamsVals p;
    bool aborted = false;
    TIEProgressRecord progress(aborted);
    DecodeJ2000Stream(s, nullptr, p, true, progress);
    EXPECT_FALSE(aborted);
    EXPECT_EQ(p.Width, 80);
}

// A code stream at a position inside a larger stream (as DICOM keeps it).
TEST_F(J2kTest, ReadsFromTheStreamPosition) {
    MakePicture(dir, "in.ppm", 40, 32, true);
    Compress("in.ppm", "g.j2k");
    const TPnm ref = Decompress(dir / "g.j2k", dir / "ref.pgm");
    std::vector<uint8_t> bytes(132, 0);
    const auto coded = Bytes("g.j2k");
    bytes.insert(bytes.end(), coded.begin(), coded.end());
    bytes.insert(bytes.end(), 20, 0xEE);
    Decoded d;
    Decode(bytes, d, false, {}, 132);
    ASSERT_FALSE(d.aborted) << LastReaderError();
    EXPECT_EQ(Differs(d.bitmap, 40, 32, [&](int x, int y, int) { return ref.At(x, y); }), "");
}

// A colour space that names components the file lacks (sRGB declared over
// one component) ends with the abort flag instead of reading component -1.
TEST_F(J2kTest, MissingComponentOfTheColourSpaceAborts) {
    MakePicture(dir, "in.pgm", 40, 32, true);
    Compress("in.pgm", "g.j2k");
    std::vector<uint8_t> file, ihdr, colr, header;
    PutBox(file, "jP  ", {0x0D, 0x0A, 0x87, 0x0A});
    PutBox(file, "ftyp", {'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '});
    PutBig32(ihdr, 32), PutBig32(ihdr, 40), PutBig16(ihdr, 1), ihdr.insert(ihdr.end(), {7, 7, 0, 0});
    colr = {1, 0, 0}, PutBig32(colr, 16);
    PutBox(header, "ihdr", ihdr), PutBox(header, "colr", colr);
    PutBox(file, "jp2h", header);
    PutBox(file, "jp2c", Bytes("g.j2k"));
    Decoded d;
    ClearReaderError();
    Decode(file, d);
    EXPECT_TRUE(d.aborted);
    EXPECT_EQ(d.bitmap.Width(), 0);
    EXPECT_NE(LastReaderError().find("no component of type 1"), std::string::npos) << LastReaderError();
}

// What fails: no signature, damaged data (OpenJPEG's words reach the reader's
// message), an image over the budget (refused before anything is decoded).
TEST_F(J2kTest, FailuresAbortWithTheirReason) {
    MakePicture(dir, "in.ppm", 64, 48);
    Compress("in.ppm", "a.j2k");
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    auto damaged = Bytes("a.j2k");
    damaged.resize(30);
    const Case cases[] = {
        {"no signature", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0}, "neither a JP2 signature"},
        {"header cut", damaged, "the segment of marker FF51 at byte 2 runs past the stream"},
        {"over the budget", Bytes("a.j2k"), "exceeds the budget of 3000 pixels"},
    };
    IEGlobals().MaxImagePixels = 3000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d;
        ClearReaderError();
        Decode(c.bytes, d);
        EXPECT_TRUE(d.aborted);
        EXPECT_EQ(d.bitmap.Width(), 0);
        EXPECT_NE(LastReaderError().find(c.message), std::string::npos) << LastReaderError();
    }
    // The budget is for what is allocated; the parameters can still be had.
    Decoded d;
    Decode(Bytes("a.j2k"), d, true);
    EXPECT_FALSE(d.aborted);
    EXPECT_EQ(d.params.Width, 64);
}

// What the headers declare is weighed before the library reads them: tiny
// code streams that declare a gigapixel, hundreds of thousands of
// code-blocks, 65,535 tiles, millions of packets, or tiny code-blocks in a
// tile-part header or behind a marker the library skips two bytes at a time,
// end in the aborting state with the reason, the picture untouched. Streams
// of the same few bytes that ask for little are decoded.
TEST_F(J2kTest, DeclaredWorkIsWeighedFirst) {
    THandMade gigapixel;
    gigapixel.width = gigapixel.height = 32768;
    THandMade smallBlocks;
    smallBlocks.width = smallBlocks.height = 4096;
    smallBlocks.components = 3;
    smallBlocks.codeBlock = 2;
    THandMade manyTiles;
    manyTiles.width = 255, manyTiles.height = 257, manyTiles.tileWidth = manyTiles.tileHeight = 1;
    THandMade manyPackets;
    manyPackets.width = manyPackets.height = 256;
    manyPackets.components = 3;
    manyPackets.layers = 65535;
    THandMade tinyPrecincts = manyPackets;
    tinyPrecincts.width = tinyPrecincts.height = 2048;
    tinyPrecincts.precinct = 1;
    THandMade tilePartBlocks;
    tilePartBlocks.width = 4096, tilePartBlocks.height = 2048, tilePartBlocks.components = 3;
    tilePartBlocks.tilePartExtra = CodSegment(5, 1, 2);
    // An unknown marker whose "length" is the first half of a COD marker:
    // the library reads on two bytes at a time and takes the COD.
    THandMade hiddenBlocks = tilePartBlocks;
    hiddenBlocks.tilePartExtra.clear();
    hiddenBlocks.mainExtra = {0xFF, 0x6F};
    const auto hidden = CodSegment(5, 1, 2, -1, true);
    hiddenBlocks.mainExtra.insert(hiddenBlocks.mainExtra.end(), hidden.begin(), hidden.end());
    THandMade fine;
    fine.width = 300, fine.height = 200;
    THandMade fineTiles = fine;
    fineTiles.tileWidth = fineTiles.tileHeight = 100;
    fineTiles.tileParts = 6;

    struct Case {
        const char* name;
        THandMade made;
        const char* reason;  // empty: decoded
    };
    const Case cases[] = {
        {"a gigapixel", gigapixel, "1073741824 samples in "},
        {"4 x 4 code-blocks", smallBlocks, "code-blocks and"},
        {"65535 tiles", manyTiles, "65535 tiles declared in a code stream of "},
        {"65535 layers", manyPackets, "1179630 packets declared in "},
        {"65535 layers of tiny precincts", tinyPrecincts, "over the budget of "},
        {"a tile-part's code-blocks", tilePartBlocks, "code-blocks and"},
        {"code-blocks behind an unknown marker", hiddenBlocks, "code-blocks and"},
        {"one tile", fine, ""},
        {"six tiles", fineTiles, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = HandMadeCodestream(c.made);
        EXPECT_LT(bytes.size(), 400u);
        Decoded d;
        ClearReaderError();
        Decode(bytes, d);
        if (*c.reason == 0) {
            EXPECT_FALSE(d.aborted) << LastReaderError();
            EXPECT_EQ(d.bitmap.Width(), int(c.made.width));
            continue;
        }
        EXPECT_TRUE(d.aborted);
        EXPECT_EQ(d.bitmap.Width(), 0);
        EXPECT_NE(LastReaderError().find(c.reason), std::string::npos) << LastReaderError();
        if (!std::string(c.reason).starts_with("over the budget"))
            EXPECT_NE(LastReaderError().find("a code stream of " + std::to_string(bytes.size()) + " bytes"),
                      std::string::npos)
                << LastReaderError();
    }
    // The tiles are weighed even when only the parameters are asked for:
    // the library sets up every tile while it reads the main header.
    Decoded params;
    ClearReaderError();
    Decode(HandMadeCodestream(manyTiles), params, true);
    EXPECT_TRUE(params.aborted);
    EXPECT_NE(LastReaderError().find("65535 tiles declared"), std::string::npos) << LastReaderError();
    Decoded header;
    Decode(HandMadeCodestream(gigapixel), header, true);
    EXPECT_FALSE(header.aborted) << LastReaderError();
    EXPECT_EQ(header.params.Width, 32768);
    // Within the engine's budget first: a lower one refuses what the stream
    // could ask for.
    IEGlobals().MaxImageBytes = 1 << 16;
    Decoded budget;
    ClearReaderError();
    Decode(HandMadeCodestream(fine), budget);
    EXPECT_TRUE(budget.aborted);
    EXPECT_NE(LastReaderError().find("over the budget of 65536 bytes"), std::string::npos) << LastReaderError();
}

// The same streams reach the decoder as DICOM frames and are refused there
// alike, with the reason.
TEST_F(J2kTest, DicomFramesAreWeighedToo) {
    THandMade manyTiles;
    manyTiles.width = 255, manyTiles.height = 257, manyTiles.tileWidth = manyTiles.tileHeight = 1;
    const auto frame = HandMadeCodestream(manyTiles);
    std::vector<uint8_t> file(128, 0);
    file.insert(file.end(), {'D', 'I', 'C', 'M'});
    auto element = [&](uint16_t group, uint16_t number, const char* vr, const std::vector<uint8_t>& value) {
        file.insert(file.end(), {uint8_t(group), uint8_t(group >> 8), uint8_t(number), uint8_t(number >> 8),
                                 uint8_t(vr[0]), uint8_t(vr[1]), uint8_t(value.size()), uint8_t(value.size() >> 8)});
        file.insert(file.end(), value.begin(), value.end());
    };
    const std::string syntax = "1.2.840.10008.1.2.4.91";
    element(0x0002, 0x0010, "UI", std::vector<uint8_t>(syntax.begin(), syntax.end()));
    element(0x0028, 0x0002, "US", {1, 0});
    element(0x0028, 0x0004, "CS", {'M', 'O', 'N', 'O', 'C', 'H', 'R', 'O', 'M', 'E', '2', ' '});
    element(0x0028, 0x0010, "US", {1, 1});
    element(0x0028, 0x0011, "US", {255, 0});
    element(0x0028, 0x0100, "US", {8, 0});
    element(0x0028, 0x0101, "US", {8, 0});
    element(0x0028, 0x0103, "US", {0, 0});
    file.insert(file.end(), {0xE0, 0x7F, 0x10, 0x00, 'O', 'B', 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
    file.insert(file.end(), {0xFE, 0xFF, 0x00, 0xE0, 0, 0, 0, 0});  // an empty offset table
    file.insert(file.end(), {0xFE, 0xFF, 0x00, 0xE0});
    for (int s = 0; s < 32; s += 8) file.push_back(uint8_t(frame.size() >> s));
    file.insert(file.end(), frame.begin(), frame.end());
    file.insert(file.end(), {0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0});

    TMemoryStream s(file);
    TIEBitmap bitmap;
    TIOParamsVals params;
    bool aborted = false;
    TIEProgressRecord progress(aborted);
    ClearReaderError();
    DecodeDicomStream(s, params, &bitmap, false, progress);
    EXPECT_TRUE(aborted);
    EXPECT_NE(LastReaderError().find("65535 tiles declared"), std::string::npos) << LastReaderError();
}

// Every cut of valid files ends with the abort flag or a whole picture.
TEST_F(J2kTest, EveryCutEndsCleanly) {
    MakePicture(dir, "in.ppm", 48, 40);
    Compress("in.ppm", "a.jp2", "-r 10 -p RLCP");
    Compress("in.ppm", "a.j2k");
    for (const char* file : {"a.jp2", "a.j2k"}) {
        const auto bytes = Bytes(file);
        for (size_t cut = 0; cut < bytes.size(); cut += 1 + cut / 4) {
            Decoded d;
            Decode(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(cut)), d);
            if (!d.aborted) {
                EXPECT_EQ(d.bitmap.Width(), 48) << file << " cut at " << cut;
            }
        }
    }
}

TEST_F(J2kTest, ProgressAndAbortWhileReading) {
    MakePicture(dir, "in.ppm", 40, 32);
    Compress("in.ppm", "a.j2k");
    std::vector<int> seen;
    bool aborted = false;
    TIEProgressRecord progress(aborted);
    progress.OnProgress = [&](TObject*, int per) {
        seen.push_back(per);
        if (seen.size() == 10) aborted = true;
    };
    TMemoryStream s(Bytes("a.j2k"));
    TIEBitmap b;
    TIOParamsVals p;
    DecodeJ2000Stream(s, &b, p, false, progress);
    EXPECT_EQ(seen, (std::vector<int>{0, 3, 6, 9, 12, 15, 18, 21, 25, 28}));
}

TEST_F(J2kTest, CodecEndEmptiesTheFormatTable) {
    MakePicture(dir, "in.ppm", 40, 32);
    Compress("in.ppm", "a.jp2");
    DoneJ2000Codec();
    Decoded d;
    Decode(Bytes("a.jp2"), d);
    EXPECT_TRUE(d.aborted);
    EXPECT_NE(LastReaderError().find("no format is registered"), std::string::npos) << LastReaderError();
    InitJ2000Codec();
    Decoded again;
    Decode(Bytes("a.jp2"), again);
    EXPECT_FALSE(again.aborted) << LastReaderError();
}

// --- writing ---------------------------------------------------------------------

// What we write, as opj_dump and opj_decompress see it, for each colour space,
// form, rate and progression; lossless files give the source back exactly,
// through opj_decompress and through our reader.
TEST_F(J2kTest, WritesWhatTheToolsRead) {
    const TPnm src = ReadPnm(MakePicture(dir, "in.ppm", 57, 43));
    TIEBitmap bitmap;
    LoadPpm(src, bitmap);
    struct Case {
        const char* file;
        uint8_t space;
        double rate;
        uint8_t order;
        const char* dump[3];
    };
    const Case cases[] = {
        {"rgb.jp2", 1, 1.0, 0, {"numcomps=3", "prg=0\n", "qmfbid=1"}},
        {"rgb.j2k", 1, 1.0, 1, {"numcomps=3", "prg=0x1\n", "qmfbid=1"}},
        {"ycc.jp2", 2, 1.0, 0, {"numcomps=3", "mct=1", "qmfbid=1"}},
        {"grey.jp2", 0, 1.0, 1, {"numcomps=1", "prg=0x1\n", "qmfbid=1"}},
        {"lossy.j2k", 1, 0.05, 1, {"numcomps=3", "prg=0x1\n", "qmfbid=1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TIOParamsVals params;
        params.J2000_ColorSpace = c.space;
        params.J2000_Rate = c.rate;
        params.J2000_ProgressionOrder = c.order;
        const auto bytes = Encode(bitmap, params, std::string(c.file).ends_with("jp2") ? 0 : 1);
        ASSERT_FALSE(bytes.empty());
        WriteFileBytes(dir / c.file, bytes);
        const std::string dump = Dump(dir / c.file);
        for (const char* line : c.dump) EXPECT_NE(dump.find(line), std::string::npos) << line << "\n" << dump;
        const bool grey = c.space == 0;
        const TPnm out = Decompress(dir / c.file, dir / (grey ? "out.pgm" : "out.ppm"));
        Decoded back;
        Decode(bytes, back);
        ASSERT_FALSE(back.aborted) << LastReaderError();
        if (c.rate < 1) {
            EXPECT_LT(bytes.size(), size_t(57 * 43 * 3) / 20 + 200);
            EXPECT_EQ(Differs(back.bitmap, 57, 43, [&](int x, int y, int k) { return out.At(x, y, k); }), "");
            continue;
        }
        auto expect = [&](int x, int y, int k) -> int {
            return grey ? WeightedGrey(int(src.At(x, y, 0)), int(src.At(x, y, 1)), int(src.At(x, y, 2)))
                        : int(src.At(x, y, k));
        };
        for (int y = 0; y < 43; ++y)
            for (int x = 0; x < 57; ++x)
                for (int k = 0; k < (grey ? 1 : 3); ++k)
                    ASSERT_EQ(int(out.At(x, y, k)), expect(x, y, k)) << x << "," << y << "," << k;
        EXPECT_EQ(Differs(back.bitmap, 57, 43, [&](int x, int y, int k) { return expect(x, y, grey ? 0 : k); }), "");
    }
}

// The precision follows BitsPerSample within 1..16; other values write 8.
// A bilevel image writes 1 bit and says so in the parameters.
TEST_F(J2kTest, WriterPrecisions) {
    const TPnm src = ReadPnm(MakePicture(dir, "in.ppm", 40, 32));
    TIEBitmap bitmap;
    LoadPpm(src, bitmap);
    struct Case {
        int32_t bits;
        int prec;
    };
    for (const Case& c : {Case{12, 12}, Case{16, 16}, Case{0, 8}, Case{17, 8}, Case{-3, 8}, Case{0x10004, 4}}) {
        SCOPED_TRACE(c.bits);
        TIOParamsVals params;
        params.BitsPerSample = c.bits;
        const auto bytes = Encode(bitmap, params, 1);
        WriteFileBytes(dir / "p.j2k", bytes);
        const std::string dump = Dump(dir / "p.j2k");
        EXPECT_NE(dump.find("prec=" + std::to_string(c.prec) + "\n"), std::string::npos) << dump;
        const TPnm out = Decompress(dir / "p.j2k", dir / "p.ppm");
        const int max = (1 << c.prec) - 1;
        EXPECT_EQ(out.At(5, 7, 1), uint32_t(int(double(src.At(5, 7, 1)) / 255.0 * max)));
        EXPECT_EQ(out.At(30, 20, 2), uint32_t(int(double(src.At(30, 20, 2)) / 255.0 * max)));
    }

    TIEBitmap bilevel(45, 33, ie1g);
    for (int y = 0; y < 33; ++y)
        for (int x = 0; x < 45; ++x) PutPixelBit(bilevel.RowPointer(y), x, (x * y) % 7 < 3);
    TIOParamsVals params;
    params.BitsPerSample = 8;
    params.J2000_ColorSpace = 1;
    const auto bytes = Encode(bilevel, params, 0);
    EXPECT_EQ(params.BitsPerSample, 1);
    EXPECT_EQ(params.J2000_ColorSpace, 0);
    WriteFileBytes(dir / "b.jp2", bytes);
    EXPECT_NE(Dump(dir / "b.jp2").find("prec=1\n"), std::string::npos);
    Decoded back;
    Decode(bytes, back);
    ASSERT_FALSE(back.aborted) << LastReaderError();
    ASSERT_EQ(back.bitmap.PixelFormat(), ie1g);
    for (int y = 0; y < 33; ++y)
        for (int x = 0; x < 45; ++x)
            ASSERT_EQ(GetPixelBit(back.bitmap.RowPointer(y), x), (x * y) % 7 < 3) << x << "," << y;
}

// An alpha channel that is not full becomes a fourth, opacity component.
TEST_F(J2kTest, WritesAlphaAsOpacity) {
    const TPnm src = ReadPnm(MakePicture(dir, "in.ppm", 40, 32));
    TIEBitmap bitmap;
    LoadPpm(src, bitmap);
    TIOParamsVals params;
    WriteFileBytes(dir / "full.jp2", Encode(bitmap, params, 0));
    EXPECT_NE(Dump(dir / "full.jp2").find("numcomps=3"), std::string::npos);

    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 40; ++x) bitmap.SetAlphaValue(x, y, uint8_t(x * 6));
    ASSERT_FALSE(bitmap.AlphaChannel()->Full());
    WriteFileBytes(dir / "a.jp2", Encode(bitmap, params, 0));
    EXPECT_NE(Dump(dir / "a.jp2").find("numcomps=4"), std::string::npos);
    Tool("opj_decompress -quiet -i " + Q("a.jp2") + " -o " + Q("a.png"));
    Tool("convert " + Q("a.png") + " -alpha extract -depth 8 " + Q("alpha.pgm"));
    const TPnm alpha = ReadPnm(dir / "alpha.pgm");
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 40; ++x) ASSERT_EQ(alpha.At(x, y), uint32_t(x * 6)) << x << "," << y;
}

// A JP2 file carries the picture's own profile, in place of the colour
// space's name (the opacity still named as such), and a DPI other than the
// engine's defaults: ImageMagick gives the profile back byte for byte, PIL
// the DPI, our reader both. A profile of another kind than the samples is
// left out, and a picture with neither is laid out as opj_compress lays it,
// byte for byte.
TEST_F(J2kTest, CarriesItsProfileAndResolution) {
    const int w = 64, h = 48;
    const TPnm rgb = ReadPnm(MakePicture(dir, "rgb.ppm", w, h));
    const TPnm grey = ReadPnm(MakePicture(dir, "grey.pgm", w, h, true));
    auto alphaAt = [](int x, int y) { return uint8_t(x * 4 + y); };
    std::string pam = "P7\nWIDTH 64\nHEIGHT 48\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            for (int k = 0; k < 3; ++k) pam += char(rgb.At(x, y, k));
            pam += char(alphaAt(x, y));
        }
    WriteFileBytes(dir / "rgba.pam", std::vector<uint8_t>(pam.begin(), pam.end()));
    Tool("convert " + Q("rgba.pam") + " PNG32:" + Q("rgba.png"));
    const auto rgbProfile = ReadFileBytes("/usr/share/color/icc/compatibleWithAdobeRGB1998.icc");
    const auto greyProfile = ReadFileBytes("/usr/share/color/icc/Gray.icc");
    const int32_t dx = IEGlobals().DefaultDpiX, dy = IEGlobals().DefaultDpiY;
    struct Case {
        const char* source;  // what opj_compress is given for the same picture
        const std::vector<uint8_t>* profile;
        bool profileKept;
        int32_t dpiX, dpiY;
    };
    const Case cases[] = {
        {"rgb.ppm", &rgbProfile, true, 150, 200},   {"rgba.png", &rgbProfile, true, 72, 72},
        {"grey.pgm", &greyProfile, true, 20000, dy}, {"rgb.ppm", &greyProfile, false, dx, dy},
        // A grey picture held in colour (a grey JPEG as read) with a grey
        // profile: written grey, with the profile.
        {"grey in colour", &greyProfile, true, dx, dy},
        {"rgb.ppm", nullptr, false, dx, dy},         {"rgba.png", nullptr, false, dx, dy},
        {"grey.pgm", nullptr, false, dx, dy},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n++);
        SCOPED_TRACE(c.source);
        const bool isGrey = c.source == std::string("grey.pgm"), alpha = c.source == std::string("rgba.png");
        const bool greyInColour = c.source == std::string("grey in colour");
        TIEBitmap bitmap;
        if (greyInColour) {
            ASSERT_TRUE(bitmap.AllocateImage(w, h, ie24RGB));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) std::memset(bitmap.RowPointer(y) + 3 * x, grey.At(x, y), 3);
        } else if (isGrey) {
            ASSERT_TRUE(bitmap.AllocateImage(w, h, ie8g));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) bitmap.RowPointer(y)[x] = uint8_t(grey.At(x, y));
        } else {
            LoadPpm(rgb, bitmap);
        }
        for (int y = 0; y < h && alpha; ++y)
            for (int x = 0; x < w; ++x) bitmap.SetAlphaValue(x, y, alphaAt(x, y));
        TIOParamsVals params;
        params.SetDpiX(c.dpiX);
        params.SetDpiY(c.dpiY);
        if (c.profile) params.GetInputICCProfile().LoadFromBuffer(c.profile->data(), int64_t(c.profile->size()));
        const auto bytes = Encode(bitmap, params, 0);
        ASSERT_FALSE(bytes.empty());
        WriteFileBytes(dir / "out.jp2", bytes);
        const bool ownDpi = c.dpiX != dx || c.dpiY != dy;
        if (!c.profileKept && !ownDpi && !alpha) {
            Compress(c.source, "theirs.jp2");
            EXPECT_EQ(bytes, Bytes("theirs.jp2"));
        }
        if (!c.profileKept && !ownDpi && alpha) {
            // opj_compress names the opacity of a PNG, not of a PAM, and
            // reads a PNG's colours otherwise: the boxes are compared with
            // the first's, the code stream with the second's.
            Compress("rgba.png", "boxes.jp2");
            Compress("rgba.pam", "stream.jp2");
            auto split = [](const std::vector<uint8_t>& b) {
                const std::string text(b.begin(), b.end());
                const size_t at = text.find("jp2c");
                return std::pair(text.substr(0, at - 4), text.substr(at + 4));
            };
            EXPECT_EQ(split(bytes).first, split(Bytes("boxes.jp2")).first);
            EXPECT_EQ(split(bytes).second, split(Bytes("stream.jp2")).second);
        }
        if (c.profileKept) {
            Tool("convert " + Q("out.jp2") + " " + Q("out.icc"));
            EXPECT_EQ(Bytes("out.icc"), *c.profile);
        }
        if (ownDpi)
            EXPECT_EQ(Tool("/usr/bin/python3 -c \"from PIL import Image; "
                           "print(*(round(v) for v in Image.open('" + (dir / "out.jp2").string() + "').info['dpi']))\""),
                      std::to_string(c.dpiX) + " " + std::to_string(c.dpiY) + "\n");
        if (alpha) {
            EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("cdef"), std::string::npos);
            Tool("convert " + Q("out.jp2") + " -alpha extract -depth 8 " + Q("alpha.pgm"));
            const TPnm back = ReadPnm(dir / "alpha.pgm");
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) ASSERT_EQ(back.At(x, y), alphaAt(x, y)) << x << "," << y;
        }
        Decoded d;
        Decode(bytes, d);
        ASSERT_FALSE(d.aborted) << LastReaderError();
        EXPECT_EQ(d.params.DpiX(), c.dpiX);
        EXPECT_EQ(d.params.DpiY(), c.dpiY);
        const TIEICC* icc = d.params.InputICCProfile();
        const std::vector<uint8_t> read = icc && icc->RawLength() > 0
                                              ? std::vector<uint8_t>(icc->Raw(), icc->Raw() + icc->RawLength())
                                              : std::vector<uint8_t>();
        EXPECT_EQ(read, c.profileKept ? *c.profile : std::vector<uint8_t>());
        if (greyInColour) {
            EXPECT_EQ(d.params.SamplesPerPixel, 1);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) ASSERT_EQ(d.bitmap.GetPixelRGB(x, y).r, grey.At(x, y)) << x << "," << y;
        }
    }
}

// A colour space the writer does not know, a pixel format it is not handed,
// or a format index the layer lacks write nothing and abort.
TEST_F(J2kTest, WriterRefusals) {
    TIEBitmap rgb(20, 20, ie24RGB), cmyk(20, 20, ieCMYK);
    struct Case {
        const char* name;
        TIEBitmap* bitmap;
        uint8_t space;
        int32_t format;
        const char* reason;  // the writer's, where it names one
    };
    for (const Case& c :
         {Case{"colour space 3", &rgb, 3, 0, "JPEG 2000: colour space 3 is none of 0 (grey), 1 (RGB) and 2 (YCbCr)"},
          Case{"colour space 255", &rgb, 255, 1,
               "JPEG 2000: colour space 255 is none of 0 (grey), 1 (RGB) and 2 (YCbCr)"},
          Case{"ieCMYK", &cmyk, 1, 0, nullptr}, Case{"format 2", &rgb, 1, 2, nullptr}}) {
        SCOPED_TRACE(c.name);
        TIOParamsVals params;
        params.J2000_ColorSpace = c.space;
        TMemoryStream s;
        bool aborted = false;
        TIEProgressRecord progress(aborted);
        ClearWriterError();
        EncodeJ2000Stream(s, *c.bitmap, params, c.format, progress);
        EXPECT_TRUE(aborted);
        EXPECT_EQ(s.Size(), 0);
        if (c.reason) EXPECT_EQ(LastWriterError(), c.reason);
    }
}

// Lossy files are coded as the library's own encoder codes them at the same
// rate: the same quality on natural-looking pictures (fractal plasma, and
// ImageMagick's logo with its flat areas and sharp edges).
TEST_F(J2kTest, LossyFilesMatchTheLibrarysEncoder) {
    Tool("convert -seed 7 -size 300x200 plasma:fractal -blur 0x1 -depth 8 " + Q("plasma.ppm"));
    Tool("convert logo: -resize 320x240 -depth 8 " + Q("logo.ppm"));
    auto psnr = [&](const std::string& file, const std::string& source) {
        Tool("opj_decompress -quiet -i " + Q(file) + " -o " + Q("back.ppm"));
        const TPnm a = ReadPnm(dir / source), b = ReadPnm(dir / "back.ppm");
        double sum = 0;
        for (size_t i = 0; i < a.samples.size(); ++i) sum += std::pow(double(a.samples[i]) - b.samples[i], 2);
        return 10 * std::log10(255.0 * 255.0 / (sum / double(a.samples.size())));
    };
    for (const char* source : {"plasma.ppm", "logo.ppm"}) {
        SCOPED_TRACE(source);
        TIEBitmap bitmap;
        LoadPpm(ReadPnm(dir / source), bitmap);
        TIOParamsVals params;
        params.J2000_Rate = 0.05;
        WriteFileBytes(dir / "ours.j2k", Encode(bitmap, params, 1));
        Compress(source, "theirs.j2k", "-r 20");
        const double ours = psnr("ours.j2k", source), theirs = psnr("theirs.j2k", source);
        EXPECT_GT(ours, theirs - 0.5) << ours << " dB against " << theirs;
        EXPECT_LE(std::filesystem::file_size(dir / "ours.j2k"), std::filesystem::file_size(dir / "theirs.j2k") + 16);
    }
}

// Every layout the writer takes comes back from opj_decompress and from
// ImageMagick sample for sample: grey, 16-bit grey and colour, bilevel, and
// alpha with colour or grey.
TEST_F(J2kTest, WritesEveryLayoutWithNothingLost) {
    struct Case {
        const char* name;
        TIEBitmapPixelFormat format;
        bool alpha;
        int bits;
        int channels;  // of the file: colours and alpha
    };
    const Case cases[] = {
        {"grey", ie8g, false, 8, 1},          {"grey 16", Grey16, false, 16, 1},
        {"RGB 48", ieRGB48, false, 16, 3},    {"RGB with alpha", ie24RGB, true, 8, 4},
        {"grey with alpha", ie8g, true, 8, 2}, {"bilevel", ie1g, false, 1, 1},
    };
    const int w = 37, h = 23;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TIEBitmap bitmap(w, h, c.format);
        const int colours = c.channels - (c.alpha ? 1 : 0);
        // Sample k of pixel x, y at the file's precision.
        auto sample = [&](int x, int y, int k) -> uint32_t {
            const uint32_t max = (1u << c.bits) - 1;
            return k == colours ? uint32_t((x * 7 + y * 3) % 256) : uint32_t((x * 2654435761u + y * 40503u + k * 977u) % (max + 1));
        };
        for (int y = 0; y < h; ++y) {
            uint8_t* row = bitmap.RowPointer(y);
            for (int x = 0; x < w; ++x) {
                if (c.format == ie1g) PutPixelBit(row, x, sample(x, y, 0) != 0);
                if (c.format == ie8g) row[x] = uint8_t(sample(x, y, 0));
                if (c.format == Grey16) bitmap.SetPixel16(x, y, uint16_t(sample(x, y, 0)));
                if (c.format == ie24RGB)
                    for (int k = 0; k < 3; ++k) row[3 * x + 2 - k] = uint8_t(sample(x, y, k));
                if (c.format == ieRGB48)
                    for (int k = 0; k < 3; ++k) StoreLE16(row + 6 * x + 2 * k, uint16_t(sample(x, y, k)));
                if (c.alpha) bitmap.SetAlphaValue(x, y, uint8_t(sample(x, y, colours)));
            }
        }
        TIOParamsVals params;
        params.BitsPerSample = c.bits;
        WriteFileBytes(dir / "out.jp2", Encode(bitmap, params, 0));
        EXPECT_NE(Dump(dir / "out.jp2").find("numcomps=" + std::to_string(c.channels)), std::string::npos);
        const std::string depth = c.bits > 8 ? "16" : "8";
        Tool("opj_decompress -quiet -i " + Q("out.jp2") + " -o " + Q("opj.png"));
        Tool("convert " + Q("opj.png") + " -depth " + depth + " " + Q("opj.pam"));
        Tool("convert " + Q("out.jp2") + " -depth " + depth + " " + Q("magick.pam"));
        for (const char* read : {"opj.pam", "magick.pam"}) {
            SCOPED_TRACE(read);
            const TPnm back = ReadPnm(dir / read);
            ASSERT_EQ(back.width, w);
            // Grey may come back as three equal channels; alpha is last.
            ASSERT_EQ(back.channels % 2 == 0, c.alpha) << back.channels;
            const int backColours = back.channels - (c.alpha ? 1 : 0);
            ASSERT_TRUE(backColours == colours || (colours == 1 && backColours == 3)) << back.channels;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int k = 0; k < back.channels; ++k) {
                        const int file = k == backColours ? colours : colours == 1 ? 0 : k;
                        // Bilevel samples come back as 0 and the maximum.
                        const uint32_t want = c.bits == 1 ? sample(x, y, file) * back.maxval : sample(x, y, file);
                        ASSERT_EQ(back.At(x, y, k), want) << x << "," << y << "," << k;
                    }
        }
    }
}

// The library's threads give the same file and the same picture for any
// number of workers, the reader's row bands included (split down to the
// smallest pictures here).
TEST_F(J2kTest, WorkersGiveTheSameBytes) {
    const TPnm src = ReadPnm(MakePicture(dir, "in.ppm", 301, 203));
    TIEBitmap bitmap;
    LoadPpm(src, bitmap);
    for (int y = 0; y < 203; ++y)
        for (int x = 0; x < 301; ++x) bitmap.SetAlphaValue(x, y, uint8_t(x + y));
    MakeLayouts(301, 203);
    Compress("rgba.png", "s.j2k", "-s 2,2 -d 1,3 -t 64,64");
    TIEBitmap firstPicture;
    IEGlobals().MinBandBytes = 1;
    for (int workers : {1, 3, 8}) {
        SCOPED_TRACE(workers);
        IEGlobals().Workers = workers;
        for (double rate : {1.0, 0.05}) {
            TIOParamsVals params;
            params.J2000_Rate = rate;
            const auto bytes = Encode(bitmap, params, 0);
            ASSERT_FALSE(bytes.empty());
            WriteFileBytes(dir / ("w" + std::to_string(workers) + "r" + std::to_string(rate)), bytes);
            if (workers != 1)
                EXPECT_EQ(bytes, ReadFileBytes(dir / ("w1r" + std::to_string(rate))));
        }
        Decoded d;
        Decode(Bytes("s.j2k"), d);
        ASSERT_FALSE(d.aborted) << LastReaderError();
        if (workers == 1) {
            firstPicture.Assign(&d.bitmap);
            continue;
        }
        ASSERT_EQ(d.bitmap.Width(), firstPicture.Width());
        for (int y = 0; y < d.bitmap.Height(); ++y) {
            ASSERT_EQ(std::memcmp(d.bitmap.RowPointer(y), firstPicture.RowPointer(y), size_t(d.bitmap.Width()) * 3), 0)
                << y;
            ASSERT_EQ(std::memcmp(d.bitmap.AlphaChannel()->RowPointer(y), firstPicture.AlphaChannel()->RowPointer(y),
                                  size_t(d.bitmap.Width())),
                      0)
                << y;
        }
    }
}

TEST_F(J2kTest, ProgressAndAbortWhileWriting) {
    TIEBitmap rgb(16, 8, ie24RGB);
    TIOParamsVals params;
    std::vector<int> seen;
    bool aborted = false;
    TIEProgressRecord progress(aborted);
    progress.OnProgress = [&](TObject*, int per) { seen.push_back(per); };
    TMemoryStream s;
    EncodeJ2000Stream(s, rgb, params, 0, progress);
    EXPECT_FALSE(aborted);
    EXPECT_EQ(seen, (std::vector<int>{0, 12, 25, 37, 50, 62, 75, 87}));

    seen.clear();
    progress.OnProgress = [&](TObject*, int per) {
        seen.push_back(per);
        aborted = per >= 25;
    };
    TMemoryStream t;
    EncodeJ2000Stream(t, rgb, params, 0, progress);
    EXPECT_TRUE(aborted);
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(t.Size(), 0);
}
