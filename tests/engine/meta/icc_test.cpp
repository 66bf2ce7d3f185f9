// ICC profiles, the built-in CMYK profile behind the CMYK pixel conversions,
// profile transforms of bitmaps and the row converter.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <thread>

#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/iecolorutils.h"
#include "core/ieglobals.h"
#include "core/iestartup.h"
#include "core/iestream.h"
#include "meta/ieicc.h"
#include "meta/ieparams.h"
#include "testsupport.h"

using namespace ie;
using namespace testsupport;

namespace {

// An absolute path, so TransformsAreCachedByLayoutAndLeaveTheInputAlone needs this profile
// installed on the machine. That test stops at its IsValid assertion when the profile does not
// open.
const char* kAdobeRGB = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";

// Gives every test in the fixture default globals and freshly started colour profiles. Tests
// change CMYKProfileConversion, ColorManagement, Workers and MinBandBytes without restoring them
// and rely on the resets here.
class Icc : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset comes first so that the profiles start under default settings, not under what
        // an earlier test left behind.
        ResetIEGlobals();
        StartColorProfiles();
    }
    void TearDown() override {
        EndColorProfiles();
        ResetIEGlobals();
    }
};

std::vector<uint8_t> FileProfile(const char* path) { return ReadFileBytes(path); }

// transicc's perceptual result for plain inputs (CMYK in % ink, RGB 0..255),
// printed as plain numbers (RGB 0..255, CMYK % ink).
std::vector<std::vector<double>> Transicc(const std::filesystem::path& in, const std::string& out,
                                          const std::vector<std::vector<double>>& values) {
    TempDir dir;
    std::ostringstream text;
    // The default of six significant digits would round the ink percentages: 254 / 2.55 goes out
    // as 99.60784314 instead of 99.6078.
    text.precision(10);
    for (auto& v : values) {
        for (double d : v) text << d << ' ';
        text << '\n';
    }
    const std::string s = text.str();
    WriteFileBytes(dir / "in.txt", std::vector<uint8_t>(s.begin(), s.end()));
    // The input profile is quoted here, but out must arrive already quoted for the shell, because
    // the star of *sRGB would otherwise be open to file name expansion. Only standard output is
    // parsed.
    auto r = RunTool("transicc -n -t0 -i" + Quote(in) + " -o" + out + " < " + Quote(dir / "in.txt") + " 2>/dev/null");
    EXPECT_EQ(r.exitCode, 0) << "transicc (package liblcms2-utils) is needed";
    std::vector<std::vector<double>> result;
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::vector<double> v;
        double d;
        while (f >> d) v.push_back(d);
        // Lines that do not start with a number yield no values and are dropped, so that result
        // row i belongs to input row i. Callers compare the row counts before they rely on this.
        if (!v.empty()) result.push_back(v);
    }
    return result;
}

}  // namespace

TEST_F(Icc, BuiltinProfileIsACMYKPrinterProfileThatSaysWhatItIs) {
    const auto bytes = BuiltinCMYKProfileBytes();
    // An ICC profile has a 128-byte header followed by a 4-byte tag count. More than 132 bytes
    // therefore keeps the fixed offsets read below inside the data.
    ASSERT_GT(bytes.size(), 132u);
    // The header's first word is the whole profile's size, stored big-endian.
    EXPECT_EQ(LoadBE32(bytes.data()), bytes.size());
    EXPECT_EQ(std::memcmp(bytes.data() + 12, "prtr", 4), 0);
    EXPECT_EQ(std::memcmp(bytes.data() + 16, "CMYK", 4), 0);
    TIEICC icc;
    icc.LoadFromBuffer(bytes.data(), int64_t(bytes.size()));
    EXPECT_TRUE(icc.IsValid());
    EXPECT_EQ(icc.Description, "Coated offset press CMYK (FOGRA39L data)");
    EXPECT_NE(icc.Copyright.find("FOGRA39L"), std::string::npos);

    // An outside reader agrees.
    TempDir dir;
    WriteFileBytes(dir / "p.icc", bytes);
    auto r = RunTool("iccdump -v1 " + Quote(dir / "p.icc") + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << "iccdump (package argyll) is needed";
    EXPECT_NE(r.output.find("Device Class = Output"), std::string::npos) << r.output;
    // The two spaces before the equals sign are iccdump's own column layout and have to match
    // exactly.
    EXPECT_NE(r.output.find("Color Space  = CMYK"), std::string::npos) << r.output;
}

TEST_F(Icc, TagTableIsReadOnlyInsideTheProfile) {
    auto good = BuiltinCMYKProfileBytes();
    // One way of damaging a profile. The function edits a copy in place, and keepsDescription says
    // whether a description can still be read afterwards.
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        bool keepsDescription;
    };
    // The offsets come from the tag table: the count is at 128, and the first 12-byte entry has
    // its signature at 132, its offset at 136 and its size at 140. Cutting to 140 bytes thus
    // leaves 8 of that entry's 12 bytes, and cutting to 131 loses the last byte of the count. A
    // tag size equal to the whole profile overruns because the tag does not start at 0.
    const Case cases[] = {
        {"1,001 tags", [](auto& b) { StoreBE32(b.data() + 128, 1001); }, false},
        {"negative tag count", [](auto& b) { StoreBE32(b.data() + 128, 0x80000000u); }, false},
        {"cut inside the tag table", [](auto& b) { b.resize(140); }, false},
        {"cut after the header", [](auto& b) { b.resize(131); }, false},
        {"first tag past the end", [](auto& b) { StoreBE32(b.data() + 136, uint32_t(b.size())); }, false},
        {"first tag runs past the end", [](auto& b) { StoreBE32(b.data() + 140, uint32_t(b.size())); }, false},
        {"description without its zero", [](auto& b) {
             // The text runs to the very end of the data.
             const uint32_t offset = LoadBE32(b.data() + 136);
             // The tag shrinks to 40 bytes, 12 kept from its start and 28 overwritten with x, and
             // the data ends exactly there. A reader looking for the closing zero would run off
             // the buffer.
             b.resize(offset + 40);
             std::memset(b.data() + offset + 12, 'x', 28);
             StoreBE32(b.data() + 140, 40);
         }, false},
        {"nothing wrong", [](auto&) {}, true},
    };
    // The cases patch the first table entry. If that were another tag, the description would
    // survive the damage and the expectations would mean nothing.
    ASSERT_EQ(std::memcmp(good.data() + 132, "desc", 4), 0) << "the built-in profile lists its description first";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = good;
        c.damage(bytes);
        TIEICC icc;
        icc.LoadFromBuffer(bytes.data(), int64_t(bytes.size()));
        EXPECT_EQ(icc.RawLength(), int64_t(bytes.size())) << "the bytes stay even when they do not open";
        EXPECT_EQ(!icc.Description.empty(), c.keepsDescription) << icc.Description;
    }
    TIEICC noise;
    // Holding bytes and having an opened profile are separate states: junk is neither empty nor
    // valid.
    std::vector<uint8_t> junk(3000, 0x41);
    noise.LoadFromBuffer(junk.data(), int64_t(junk.size()));
    EXPECT_FALSE(noise.IsValid());
    EXPECT_FALSE(noise.IsEmpty());
}

TEST_F(Icc, CMYKPixelsGoThroughTheBuiltinProfileAsTransiccDoes) {
    TempDir dir;
    WriteFileBytes(dir / "cmyk.icc", BuiltinCMYKProfileBytes());
    std::mt19937 rng(99);
    std::vector<TCMYK> cmyk(200);
    // The fixed seed and the left-to-right evaluation of the braces give the same 200 colours on
    // every run. The cast keeps the low eight bits of each number.
    for (auto& c : cmyk) c = TCMYK{uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
    cmyk[0] = TCMYK{255, 255, 255, 255};  // no ink: paper white
    std::vector<TRGB> rgb(cmyk.size());
    // Prepared from many threads at once: each must see the one set of profiles.
    std::vector<std::thread> threads;
    // One result vector per thread, so the threads share only the input and the profiles, not the
    // memory they write.
    std::vector<std::vector<TRGB>> perThread(4, std::vector<TRGB>(cmyk.size()));
    // Drops the prepared profiles, so that the threads' own first conversions meet the preparation
    // together.
    FreeCMYKProfiles();
    // t is captured by value because the loop changes it while earlier threads still run.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (size_t i = 0; i < cmyk.size(); ++i) CMYKToRGBPixel(cmyk[i], perThread[t][i]);
        });
    // The join must come before the results are read, and a thread destroyed while still joinable
    // would end the program.
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < cmyk.size(); ++i) CMYKToRGBPixel(cmyk[i], rgb[i]);
    for (int t = 0; t < 4; ++t) EXPECT_EQ(perThread[t], rgb);
    EXPECT_TRUE(PrepareCMYKProfiles());

    std::vector<std::vector<double>> in;
    // Stored CMYK is inverted, 255 meaning no ink, while transicc wants percent ink: a stored 51
    // becomes 204 / 2.55 = 80 %.
    for (auto& c : cmyk) in.push_back({(255 - c.c) / 2.55, (255 - c.m) / 2.55, (255 - c.y) / 2.55, (255 - c.k) / 2.55});
    auto want = Transicc(dir / "cmyk.icc", "'*sRGB'", in);
    // The comparison goes by index, so a missing or additional output row has to stop the test
    // here.
    ASSERT_EQ(want.size(), cmyk.size());
    double sum = 0;
    int worst = 0;
    for (size_t i = 0; i < cmyk.size(); ++i) {
        const int ours[3] = {rgb[i].r, rgb[i].g, rgb[i].b};
        for (int k = 0; k < 3; ++k) {
            // The reference is clamped to the byte range and rounded to the nearest integer: 127.6
            // + 0.5 is cut to 128.
            int d = std::abs(ours[k] - int(std::clamp(want[i][k], 0.0, 255.0) + 0.5));
            sum += d;
            worst = std::max(worst, d);
        }
    }
    // The transform runs on a precalculated grid; transicc evaluates exactly.
    EXPECT_LE(worst, 8);
    // With 200 colours of three channels, the differences may add up to 600 at most.
    EXPECT_LE(sum / (3.0 * cmyk.size()), 1.0);
    EXPECT_GE(rgb[0].r, 250) << "paper white is white";

    // And back: sRGB to stored CMYK.
    std::vector<std::vector<double>> rgbIn;
    std::vector<TCMYK> back(cmyk.size());
    for (size_t i = 0; i < cmyk.size(); ++i) {
        // Starts from the converted RGB and not from the original inks. Different ink mixes can
        // give one colour, so the result is held against transicc's answer for the same RGB, not
        // against cmyk.
        back[i] = RGBToCMYKPixel(rgb[i]);
        rgbIn.push_back({double(rgb[i].r), double(rgb[i].g), double(rgb[i].b)});
    }
    auto wantInk = Transicc("*sRGB", Quote(dir / "cmyk.icc"), rgbIn);
    ASSERT_EQ(wantInk.size(), cmyk.size());
    sum = 0;
    for (size_t i = 0; i < cmyk.size(); ++i) {
        const int ours[4] = {255 - back[i].c, 255 - back[i].m, 255 - back[i].y, 255 - back[i].k};
        // Both sides are brought to ink on a 0..255 scale: ours by undoing the inversion,
        // transicc's by the factor 2.55, so 40 % becomes 102.
        for (int k = 0; k < 4; ++k) sum += std::abs(ours[k] - std::clamp(wantInk[i][k], 0.0, 100.0) * 2.55);
    }
    EXPECT_LE(sum / (4.0 * cmyk.size()), 1.5);

    // Switched off, the formulas serve.
    IEGlobals().CMYKProfileConversion = false;
    TRGB f;
    CMYKToRGBPixel(TCMYK{255, 255, 255, 255}, f);
    EXPECT_EQ(f, MakeRGB(255, 255, 255));
    // A stored K of 0 is full black ink, which gives black although the other three inks are
    // absent.
    CMYKToRGBPixel(TCMYK{255, 255, 255, 0}, f);
    EXPECT_EQ(f, MakeRGB(0, 0, 0));
}

TEST_F(Icc, TransformsAreCachedByLayoutAndLeaveTheInputAlone) {
    TIEICC adobe, srgb;
    auto bytes = FileProfile(kAdobeRGB);
    adobe.LoadFromBuffer(bytes.data(), int64_t(bytes.size()));
    srgb.LoadStandardSRGB();
    ASSERT_TRUE(adobe.IsValid() && srgb.IsValid());
    // Two pixels in B, G, R order: a strong green, then a blue.
    uint8_t in[6] = {10, 200, 30, 250, 128, 0};
    const std::vector<uint8_t> before(in, in + 6);
    uint8_t out[12];
    ASSERT_TRUE(adobe.TransformPixels(srgb, iepcBGR, 2, out, in, 0, 0, iepcBGR));
    auto first = adobe.TransformHandle();
    ASSERT_TRUE(adobe.TransformPixels(srgb, iepcBGR, 2, out, in, 0, 0, iepcBGR));
    EXPECT_EQ(adobe.TransformHandle(), first) << "same layouts: one transform";
    EXPECT_EQ(std::vector<uint8_t>(in, in + 6), before) << "the caller's row keeps its byte order";

    // Outputs other than B, G, R carry real values now.
    uint8_t grey[2] = {0, 0}, lab[6] = {}, wide[12] = {};
    ASSERT_TRUE(adobe.TransformPixels(srgb, iepcBGR, 2, wide, in, 0, 0, iepcRGB48));
    TRGB viaBGR[2];
    // out still holds the earlier BGR result, which serves as the reference for the 48-bit output.
    std::memcpy(viaBGR, out, 6);
    // The words lie in little-endian order, so red's high byte is byte 1, and blue, the third
    // word, has its high byte at 5.
    EXPECT_EQ(wide[1], viaBGR[0].r) << "high byte of the red word";
    EXPECT_EQ(wide[5], viaBGR[0].b);
    TIEICC greyProfile;
    auto g = FileProfile("/usr/share/color/icc/Gray.icc");
    greyProfile.LoadFromBuffer(g.data(), int64_t(g.size()));
    ASSERT_TRUE(srgb.TransformPixels(greyProfile, iepcBGR, 2, grey, in, 0, 0, iepcGray8));
    EXPECT_GT(grey[0], grey[1]) << "the green pixel is the lighter";
    TIEICC labProfile;
    auto l = FileProfile("/usr/share/color/icc/LCMSLABI.ICM");
    labProfile.LoadFromBuffer(l.data(), int64_t(l.size()));
    ASSERT_TRUE(srgb.TransformPixels(labProfile, iepcBGR, 2, lab, in, 0, 0, iepcCIELab));
    EXPECT_GT(lab[0], 100);
    // The cast matters: a stored byte 0xC0 reads as 192 unsigned but as -64 signed.
    EXPECT_LT(int8_t(lab[1]), 0) << "a green pixel has a negative a*, stored signed";

    // A layout the profile cannot take fails, is remembered, and writes nothing.
    uint8_t untouched[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_FALSE(adobe.TransformPixels(srgb, iepcCMYK, 2, untouched, in, 0, 0, iepcBGR));
    EXPECT_FALSE(adobe.HasTransform());
    EXPECT_EQ(untouched[0], 1);
    // The failed request left no transform in place, so freeing must not mark the profile as
    // applied.
    adobe.FreeTransform();
    EXPECT_EQ(adobe.Applied, 0) << "no transform was in use";
}

TEST_F(Icc, ConvertBitmapThroughProfiles) {
    TIEICC cmyk, srgb;
    const auto bytes = BuiltinCMYKProfileBytes();
    cmyk.LoadFromBuffer(bytes.data(), int64_t(bytes.size()));
    srgb.LoadStandardSRGB();
    TIEBitmap bmp;
    ASSERT_TRUE(bmp.AllocateImage(5, 3, ieCMYK));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            // The values stay within a byte (K runs from 255 down to 175) and vary with both x and
            // y, so swapped rows or columns would show.
            const TCMYK c{uint8_t(40 * x), uint8_t(255 - 30 * y), 200, uint8_t(255 - 20 * x)};
            std::memcpy(bmp.RowPointer(y) + 4 * x, &c, 4);
        }
    // A single alpha value, checked after the conversion to prove that the alpha channel is
    // carried over.
    bmp.EnsureAlphaChannel()->RowPointer(1)[2] = 77;
    TRGB expected[3][5];
    for (int y = 0; y < 3; ++y) {
        const TCMYK* row = reinterpret_cast<const TCMYK*>(bmp.RowPointer(y));
        // Computed beforehand, because ConvertBitmap replaces the pixels of bmp itself.
        for (int x = 0; x < 5; ++x) CMYKToRGBPixel(row[x], expected[y][x]);  // the same profile and transform
    }
    // Three workers, one row each: every band shares the one transform.
    IEGlobals().Workers = 3;
    // A row is only 20 bytes, so the band limit is lowered to let this small bitmap be split.
    IEGlobals().MinBandBytes = 1;
    ASSERT_TRUE(cmyk.ConvertBitmap(bmp, ie24RGB, srgb));
    EXPECT_EQ(bmp.PixelFormat(), ie24RGB);
    // ConvertBitmap frees its transform when done, which leaves the applied mark at 1.
    EXPECT_EQ(cmyk.Applied, 1);
    EXPECT_FALSE(cmyk.HasTransform());
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(reinterpret_cast<TRGB*>(bmp.RowPointer(y))[x], expected[y][x]);
    ASSERT_TRUE(bmp.AlphaChannelPresent());
    EXPECT_EQ(bmp.AlphaChannel()->RowPointer(1)[2], 77);

    // Formats without a row layout, and a target the profiles cannot reach,
    // leave the bitmap as it was.
    TIEBitmap bits, rgba;
    ASSERT_TRUE(bits.AllocateImage(9, 2, ie1g));
    ASSERT_TRUE(rgba.AllocateImage(2, 2, RGBA32));
    // A recognisable bit pattern, to show that the refused conversion did not touch the pixels.
    bits.RowPointer(0)[0] = 0xA5;
    EXPECT_FALSE(srgb.ConvertBitmap(bits, ie24RGB, srgb));
    EXPECT_FALSE(srgb.ConvertBitmap(rgba, ie24RGB, srgb));
    EXPECT_EQ(bits.PixelFormat(), ie1g);
    EXPECT_EQ(bits.RowPointer(0)[0], 0xA5);
    EXPECT_EQ(rgba.PixelFormat(), RGBA32);
    TIEBitmap rgb;
    ASSERT_TRUE(rgb.AllocateImage(2, 2, ie24RGB));
    rgb.RowPointer(0)[0] = 9;
    EXPECT_FALSE(cmyk.ConvertBitmap(rgb, ie24RGB, srgb)) << "a CMYK profile does not describe B, G, R pixels";
    EXPECT_EQ(rgb.PixelFormat(), ie24RGB);
    EXPECT_EQ(rgb.RowPointer(0)[0], 9);
}

TEST_F(Icc, RowConverterFormulas) {
    // The expected CMYK values below are those of the formulas, so the built-in profile has to be
    // off.
    IEGlobals().CMYKProfileConversion = false;
    struct Case {
        int32_t in, out;
        std::vector<uint8_t> input, output;
    };
    // From BGR, K is the brightest channel, 100, and the others are scaled by 255 / 100, so 50
    // gives 127.5, cut to 127. Back to BGR, each ink is multiplied by K: 50 × 128 / 255 gives 25.
    // The six-ink row holds the complements (255 - 155 = 100) and gives the same colour; its last
    // two bytes have no effect here. In the YCbCr case red would exceed 255 and is clamped, while
    // green is 255 - 0.714 × 127, about 164.
    const Case cases[] = {
        {iepcRGB, iepcBGR, {1, 2, 3}, {3, 2, 1}},
        {iepcBGR, iepcBGR, {1, 2, 3}, {1, 2, 3}},
        {iepcBGR, iepcCMYK, {0, 50, 100}, {255, 127, 0, 100}},
        {iepcBGR, iepcCIELab, {255, 255, 255}, {255, 0, 0}},
        {iepcBGR, iepcGray8, {100, 0, 100}, {29}},  // (100 × 21 + 100 × 8) div 100
        {iepcCMYK, iepcBGR, {100, 200, 50, 128}, {25, 100, 50}},
        {iepcCMYK6, iepcBGR, {155, 55, 205, 127, 9, 9}, {25, 100, 50}},
        {iepcCIELab, iepcBGR, {0, 0, 0}, {0, 0, 0}},
        {iepcGray8, iepcBGR, {77}, {77, 77, 77}},
        {iepcRGB48BE, iepcBGR, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}, {0x9A, 0x56, 0x12}},
        {iepcYCbCr, iepcBGR, {255, 128, 255}, {255, 164, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.in) + " to " + std::to_string(c.out));
        auto input = c.input;
        // Filled with 0xEE so that an output byte the converter fails to write shows up.
        std::vector<uint8_t> out(c.output.size(), 0xEE);
        EXPECT_TRUE(ConvertPixelRow(input.data(), c.in, out.data(), nullptr, 1, c.out));
        EXPECT_EQ(out, c.output);
        EXPECT_EQ(input, c.input) << "the input row stays as it was";
    }
    uint8_t words[6];
    const uint16_t rgb48[3] = {0x1234, 0x5678, 0x9ABC};
    // iepcRGB48 words are in the machine's own byte order, unlike iepcRGB48BE in the table, so
    // they are copied from real 16-bit values.
    std::memcpy(words, rgb48, 6);
    uint8_t out[3];
    ASSERT_TRUE(ConvertPixelRow(words, iepcRGB48, out, nullptr, 1, iepcBGR));
    EXPECT_EQ(out[0], 0x9A);
    EXPECT_EQ(out[2], 0x12);

    // A pair no formula covers writes nothing and says so.
    uint8_t keep[4] = {1, 2, 3, 4};
    // The order of the channels counts: BGR to CMYK has a formula, RGB to CMYK has none.
    EXPECT_FALSE(ConvertPixelRow(words, iepcRGB, keep, nullptr, 1, iepcCMYK));
    EXPECT_FALSE(ConvertPixelRow(words, iepcCIELab, keep, nullptr, 1, iepcGray8));
    EXPECT_EQ(keep[0], 1);

    // A grey row converted onto itself.
    uint8_t row[9] = {10, 20, 30};
    ASSERT_TRUE(ConvertPixelRow(row, iepcGray8, row, nullptr, 3, iepcBGR));
    EXPECT_EQ(std::vector<uint8_t>(row, row + 9), (std::vector<uint8_t>{10, 10, 10, 20, 20, 20, 30, 30, 30}));
}

TEST_F(Icc, RowConverterUsesTheImageProfileOnceUnderColourManagement) {
    const auto bytes = BuiltinCMYKProfileBytes();
    TIOParamsVals params;
    params.GetInputICCProfile().LoadFromBuffer(bytes.data(), int64_t(bytes.size()));
    EXPECT_TRUE(params.GetOutputICCProfile().IsValid()) << "the output profile starts as sRGB";
    const TCMYK ink{200, 100, 50, 220};
    TRGB formula, profiled, row;
    CMYKToRGBByFormula(ink, formula);

    // Off: the formula path (with the built-in profile switched off too).
    IEGlobals().CMYKProfileConversion = false;
    ASSERT_TRUE(ConvertPixelRow(&ink, iepcCMYK, &row, &params, 1, iepcBGR));
    EXPECT_EQ(row, formula);
    // CMYKProfileConversion is still off, so a changed result can only come from the profiles held
    // in params.
    IEGlobals().ColorManagement = true;
    ASSERT_TRUE(ConvertPixelRow(&ink, iepcCMYK, &row, &params, 1, iepcBGR));
    ASSERT_TRUE(params.GetInputICCProfile().TransformPixels(params.GetOutputICCProfile(), iepcCMYK, 1, &profiled, &ink,
                                                            0, 0, iepcBGR));
    EXPECT_EQ(row, profiled);
    // Guards the test itself: if both paths gave one colour, the checks around it could not tell
    // them apart.
    EXPECT_NE(row, formula);

    // The pixels now carry the conversion: the profile is not applied twice.
    params.GetInputICCProfile().FreeTransform();
    EXPECT_EQ(params.GetInputICCProfile().Applied, 1);
    ASSERT_TRUE(ConvertPixelRow(&ink, iepcCMYK, &row, &params, 1, iepcBGR));
    EXPECT_EQ(row, formula);

    // Copies keep both facts: the sRGB output and the applied mark.
    TIOParamsVals copy;
    copy.Assign(params);
    ASSERT_NE(copy.OutputICCProfile(), nullptr);
    EXPECT_TRUE(copy.OutputICCProfile()->IsValid());
    EXPECT_EQ(copy.InputICCProfile()->Applied, 1);

    // A default profile stands in for a missing or unusable input profile.
    TIOParamsVals other;
    // Four bytes that are kept but do not open, so the input profile is present yet unusable.
    // Colour management is still on from above.
    other.GetInputICCProfile().LoadFromBuffer(reinterpret_cast<const uint8_t*>("junk"), 4);
    other.GetDefaultICCProfile().LoadFromBuffer(bytes.data(), int64_t(bytes.size()));
    ASSERT_TRUE(ConvertPixelRow(&ink, iepcCMYK, &row, &other, 1, iepcBGR));
    EXPECT_EQ(row, profiled);
}

TEST_F(Icc, SaveToStreamAndCopies) {
    TIEICC a, b;
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    a.LoadFromBuffer(bytes, 5);
    TMemoryStream s;
    // With false the bytes follow a 4-byte little-endian length (5, 0, 0, 0); with true they are
    // written alone. They need not form a valid profile.
    a.SaveToStream(s, false);
    a.SaveToStream(s, true);
    EXPECT_EQ(s.Bytes(), (std::vector<uint8_t>{5, 0, 0, 0, 1, 2, 3, 4, 5, 1, 2, 3, 4, 5}));
    b.LoadStandardSRGB();
    // The copy replaces the five bytes held before, so a becomes valid and empty at once.
    a.CopyFrom(b);
    EXPECT_TRUE(a.IsValid());
    EXPECT_TRUE(a.IsEmpty()) << "the built sRGB profile keeps no bytes";
    a.Clear();
    EXPECT_FALSE(a.IsValid());
}

// Deliberately outside the Icc fixture, whose SetUp starts the profiles itself and would hide
// whether the engine's start does.
TEST(IccEngine, TheEngineStartInstallsTheProfileAndItsEndFreesIt) {
    ResetIEGlobals();
    const TCMYK ink{200, 100, 50, 220};
    TRGB formula, started, ended;
    CMYKToRGBByFormula(ink, formula);
    {
        // The engine lives until the closing brace, so the conversion after the block runs with
        // the engine ended.
        TIEEngineScope engine;
        CMYKToRGBPixel(ink, started);
        EXPECT_TRUE(PrepareCMYKProfiles());
    }
    CMYKToRGBPixel(ink, ended);
    EXPECT_NE(started, formula) << "converted through the built-in profile";
    EXPECT_EQ(ended, formula) << "after the engine's end the formulas serve";
}
