// The JPEG 2000 codec: files made by opj_compress read and compared with
// opj_decompress's decoding (lossless, lossy, subsampled, signed, 1-bit,
// 16-bit, with opacity); what we write checked with opj_dump and decoded by
// opj_decompress; lossless round trips; the mended faults; every cut of a
// valid file ending cleanly.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "core/iebitmap.h"
#include "core/iecolorutils.h"
#include "core/ieglobals.h"
#include "core/ieguard.h"
#include "core/ieprogress.h"
#include "core/iestartup.h"
#include "core/iestream.h"
#include "formats/j2k/iej2000.h"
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

class J2kTest : public ::testing::Test {
protected:
    void TearDown() override { ResetIEGlobals(); }
    std::string Q(const std::string& name) const { return Quote(dir / name); }
    std::vector<uint8_t> Bytes(const std::string& name) const { return ReadFileBytes(dir / name); }
    void Compress(const std::string& in, const std::string& out, const std::string& options = "") {
        Tool("opj_compress -i " + Q(in) + " -o " + Q(out) + " " + options + " >/dev/null");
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

// Subsampled components are stretched over the image: every component of a
// file subsampled as a whole, only the chroma of one made from raw planes.
TEST_F(J2kTest, SubsampledComponentsCoverTheImage) {
    MakePicture(dir, "in.ppm", 64, 48);
    Compress("in.ppm", "s.jp2", "-s 2,2");
    const TPnm ref = Decompress(dir / "s.jp2", dir / "ref.ppm");
    ASSERT_EQ(ref.width, 64);
    Decoded d;
    Decode(Bytes("s.jp2"), d);
    ASSERT_FALSE(d.aborted) << LastReaderError();
    // The grid of 64 samples spaced 2 apart is 127 wide.
    EXPECT_EQ(Differs(d.bitmap, 127, 95, [&](int x, int y, int k) { return ref.At(x / 2, y / 2, k); }), "");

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

// A trailing opacity component is not read: four components are RGB, two
// are grey.
TEST_F(J2kTest, OpacityComponentsAreLeftOut) {
    MakePicture(dir, "in.ppm", 40, 32);
    Tool("convert " + Q("in.ppm") + " -alpha set -channel A -fx 'i/w' +channel PNG32:" + Q("rgba.png"));
    Tool("convert " + Q("in.ppm") + " -colorspace Gray -alpha set -channel A -fx 'j/h' +channel "
         "-define png:color-type=4 " + Q("ga.png"));
    for (const char* file : {"rgba.j2k", "rgba.jp2", "ga.j2k", "ga.jp2"}) {
        SCOPED_TRACE(file);
        const bool colour = std::string(file).starts_with("rgba");
        Compress(colour ? "rgba.png" : "ga.png", file);
        EXPECT_NE(Dump(dir / file).find(colour ? "numcomps=4" : "numcomps=2"), std::string::npos);
        const TPnm ref = Decompress(dir / file, dir / (colour ? "ref.pnm" : "ref.pgm"));
        ASSERT_EQ(ref.channels, colour ? 4 : 1);
        Decoded d;
        Decode(Bytes(file), d);
        ASSERT_FALSE(d.aborted) << LastReaderError();
        EXPECT_EQ(d.params.SamplesPerPixel, colour ? 3 : 1);
        EXPECT_EQ(Differs(d.bitmap, 40, 32, [&](int x, int y, int k) { return ref.At(x, y, colour ? k : 0); }), "");
        EXPECT_FALSE(d.bitmap.AlphaChannelPresent());
    }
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
        {"header cut", damaged, "the header cannot be read: "},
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
        {"lossy.j2k", 1, 0.05, 1, {"numcomps=3", "prg=0x1\n", "qmfbid=0"}},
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

// A colour space the writer does not know, a pixel format it is not handed,
// or a format index the layer lacks write nothing and abort.
TEST_F(J2kTest, WriterRefusals) {
    TIEBitmap rgb(20, 20, ie24RGB), grey(20, 20, ie8g);
    struct Case {
        const char* name;
        TIEBitmap* bitmap;
        uint8_t space;
        int32_t format;
    };
    for (const Case& c : {Case{"colour space 3", &rgb, 3, 0}, Case{"colour space 255", &rgb, 255, 1},
                          Case{"ie8g", &grey, 1, 0}, Case{"format 2", &rgb, 1, 2}}) {
        SCOPED_TRACE(c.name);
        TIOParamsVals params;
        params.J2000_ColorSpace = c.space;
        TMemoryStream s;
        bool aborted = false;
        TIEProgressRecord progress(aborted);
        EncodeJ2000Stream(s, *c.bitmap, params, c.format, progress);
        EXPECT_TRUE(aborted);
        EXPECT_EQ(s.Size(), 0);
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
