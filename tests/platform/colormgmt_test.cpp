// The colour-management layer against LittleCMS's own calculator (transicc) on
// the same profiles and pixels. Profiles come from Debian packages
// (icc-profiles-free, libgs-common).
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include "colormgmt/iecms.h"
#include "core/iebytes.h"
#include "testsupport.h"

using namespace iecms;
using namespace testsupport;

namespace {

const char* kIccDir = "/usr/share/color/icc/";
const std::string kCMYKProfile = std::string(kIccDir) + "ghostscript/default_cmyk.icc";
const std::string kLabProfile = std::string(kIccDir) + "LCMSLABI.ICM";
const std::string kGreyProfile = std::string(kIccDir) + "Gray.icc";
const std::string kRGBProfile = std::string(kIccDir) + "compatibleWithAdobeRGB1998.icc";

struct ProfileOwner {
    TCmsProfile* p;
    explicit ProfileOwner(TCmsProfile* q) : p(q) {}
    ~ProfileOwner() { CloseProfile(p); }
};

struct TransformOwner {
    TCmsTransform* t;
    explicit TransformOwner(TCmsTransform* u) : t(u) {}
    ~TransformOwner() { DeleteTransform(t); }
};

TCmsProfile* Open(const std::string& path) {
    if (path == "*sRGB") return CreateSRGBProfile();
    auto bytes = ReadFileBytes(path);
    return OpenProfileFromMemory(bytes.data(), bytes.size());
}

// transicc reads plain numbers (RGB and grey 0..255, CMYK 0..100 % ink,
// L*a*b* as L*, a*, b*) and with -e -w writes the library's 16-bit encoding
// (CMYK as ink, L*a*b* with a and b offset by 128 × 257). Input here is given in
// 16-bit values of that encoding and turned into the plain numbers.
std::vector<std::vector<int>> Transicc(const std::string& in, const std::string& out, char inKind,
                                       const std::vector<std::vector<int>>& values) {
    TempDir dir;
    std::ostringstream text;
    text.precision(10);
    for (auto& v : values) {
        for (size_t k = 0; k < v.size(); ++k) {
            double d = v[k] / 257.0;
            if (inKind == 'c') d = v[k] / 655.35;
            if (inKind == 'l') d = k == 0 ? v[k] / 655.35 : v[k] / 257.0 - 128;
            text << d << ' ';
        }
        text << '\n';
    }
    std::string s = text.str();
    WriteFileBytes(dir / "in.txt", std::vector<uint8_t>(s.begin(), s.end()));
    auto r = RunTool("transicc -n -e -w -t0 -i" + Quote(in) + " -o" + Quote(out) + " < " + Quote(dir / "in.txt") +
                     " 2>/dev/null");
    EXPECT_EQ(r.exitCode, 0) << "transicc (package liblcms2-utils) is needed";
    std::vector<std::vector<int>> result;
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::vector<int> v;
        int d;
        while (f >> d) v.push_back(d);
        if (!v.empty()) result.push_back(v);
    }
    EXPECT_EQ(result.size(), values.size());
    return result;
}

std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

}  // namespace

// Each case: the layout pair, the profiles, how one of our input pixels reads
// as the tool's numbers and how the tool's numbers become our output bytes.
TEST(ColorManagement, TransformsOfEveryLayoutMatchTransicc) {
    using Values = std::vector<int>;
    using Bytes = std::vector<uint8_t>;
    struct Case {
        const char* name;
        std::string inProfile, outProfile;
        int inLayout, outLayout;
        std::function<Values(const uint8_t*)> toTool;
        std::function<Bytes(const Values&)> toBytes;
        int tolerance = 8;
    };
    auto hi = [](int v) { return uint8_t(v >> 8); };
    auto fromRGB = [](const uint8_t* p) { return Values{p[0] * 257, p[1] * 257, p[2] * 257}; };
    auto fromBGR = [](const uint8_t* p) { return Values{p[2] * 257, p[1] * 257, p[0] * 257}; };
    auto fromStored = [](const uint8_t* p) { return Values{65535 - p[0] * 257, 65535 - p[1] * 257, 65535 - p[2] * 257, 65535 - p[3] * 257}; };
    auto fromInk = [](const uint8_t* p) { return Values{p[0] * 257, p[1] * 257, p[2] * 257, p[3] * 257}; };
    auto fromLab = [](const uint8_t* p) { return Values{p[0] * 257, (int8_t(p[1]) + 128) * 257, (int8_t(p[2]) + 128) * 257}; };
    auto fromGrey = [](const uint8_t* p) { return Values{p[0] * 257}; };
    auto from48 = [](const uint8_t* p) { return Values{ie::LoadLE16(p), ie::LoadLE16(p + 2), ie::LoadLE16(p + 4)}; };
    auto from48BE = [](const uint8_t* p) { return Values{ie::LoadBE16(p), ie::LoadBE16(p + 2), ie::LoadBE16(p + 4)}; };
    auto toRGB = [=](const Values& v) { return Bytes{hi(v[0]), hi(v[1]), hi(v[2])}; };
    auto toBGR = [=](const Values& v) { return Bytes{hi(v[2]), hi(v[1]), hi(v[0])}; };
    auto toStored = [=](const Values& v) { return Bytes{uint8_t(255 - hi(v[0])), uint8_t(255 - hi(v[1])), uint8_t(255 - hi(v[2])), uint8_t(255 - hi(v[3]))}; };
    auto toInk = [=](const Values& v) { return Bytes{hi(v[0]), hi(v[1]), hi(v[2]), hi(v[3]), 0xEE, 0xEE}; };
    auto toLab = [=](const Values& v) { return Bytes{hi(v[0]), uint8_t(hi(v[1]) ^ 0x80), uint8_t(hi(v[2]) ^ 0x80)}; };
    auto toGrey = [=](const Values& v) { return Bytes{hi(v[0])}; };
    auto to48 = [](const Values& v) {
        Bytes b(6);
        for (int k = 0; k < 3; ++k) ie::StoreLE16(&b[2 * k], uint16_t(v[k]));
        return b;
    };

    const std::vector<Case> cases = {
        {"stored CMYK to BGR", kCMYKProfile, "*sRGB", cmsLayoutCMYKStored, cmsLayoutBGR, fromStored, toBGR},
        {"BGR to stored CMYK", "*sRGB", kCMYKProfile, cmsLayoutBGR, cmsLayoutCMYKStored, fromBGR, toStored},
        {"RGB to CMYK ink in 6 bytes", "*sRGB", kCMYKProfile, cmsLayoutRGB, cmsLayoutCMYKInk6, fromRGB, toInk},
        {"CMYK ink in 6 bytes to RGB", kCMYKProfile, "*sRGB", cmsLayoutCMYKInk6, cmsLayoutRGB, fromInk, toRGB},
        {"signed Lab to BGR", kLabProfile, "*sRGB", cmsLayoutLab, cmsLayoutBGR, fromLab, toBGR, 16},
        {"RGB to signed Lab", "*sRGB", kLabProfile, cmsLayoutRGB, cmsLayoutLab, fromRGB, toLab},
        {"grey to BGR", kGreyProfile, "*sRGB", cmsLayoutGrey, cmsLayoutBGR, fromGrey, toBGR},
        {"BGR to grey", "*sRGB", kGreyProfile, cmsLayoutBGR, cmsLayoutGrey, fromBGR, toGrey},
        {"RGB48 to BGR", kRGBProfile, "*sRGB", cmsLayoutRGB48, cmsLayoutBGR, from48, toBGR},
        {"RGB48 big-endian to RGB", kRGBProfile, "*sRGB", cmsLayoutRGB48BE, cmsLayoutRGB, from48BE, toRGB},
        {"BGR to RGB48", "*sRGB", kRGBProfile, cmsLayoutBGR, cmsLayoutRGB48, fromBGR, to48},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProfileOwner in(Open(c.inProfile)), out(Open(c.outProfile));
        ASSERT_TRUE(in.p && out.p);
        TransformOwner t(CreateTransform(in.p, c.inLayout, out.p, c.outLayout));
        ASSERT_TRUE(t.t);
        const int inBpp = LayoutBytesPerPixel(c.inLayout), outBpp = LayoutBytesPerPixel(c.outLayout);
        const size_t n = 300;
        auto input = RandomBytes(n * inBpp, 17 + c.inLayout * 9 + c.outLayout);
        // No ink / black, full ink / white.
        std::fill(input.begin(), input.begin() + inBpp, 0);
        std::fill(input.begin() + inBpp, input.begin() + 2 * inBpp, 255);
        if (c.inLayout == cmsLayoutLab) {
            // Colours a camera or scanner can give (|a|, |b| < 64); far outside
            // every gamut the precalculated grid and the tool part ways.
            for (size_t i = 2; i < n; ++i) input[i * 3 + 1] = uint8_t(int8_t(input[i * 3 + 1]) / 2), input[i * 3 + 2] = uint8_t(int8_t(input[i * 3 + 2]) / 2);
        }
        const auto before = input;
        std::vector<uint8_t> output(n * outBpp, 0xEE);
        ASSERT_TRUE(TranslateRow(t.t, input.data(), output.data(), n));
        EXPECT_EQ(input, before) << "the input row must stay as it was";

        std::vector<Values> toolIn;
        for (size_t i = 0; i < n; ++i) toolIn.push_back(c.toTool(&input[i * inBpp]));
        const int kind = c.inLayout == cmsLayoutCMYKStored || c.inLayout == cmsLayoutCMYKInk6 ? 'c'
                         : c.inLayout == cmsLayoutLab                                       ? 'l'
                                                                                            : 'r';
        auto expected = Transicc(c.inProfile, c.outProfile, char(kind), toolIn);
        ASSERT_EQ(expected.size(), n);
        // transicc evaluates the profiles exactly in floating point, while our
        // transforms run on a precalculated 16-bit grid, which strays by a few
        // units in the steep dark tones (more on the coarse L*a*b* grid). On
        // average they agree within half a unit; a wrong layout (order,
        // inversion, signs, byte order) is off by tens everywhere.
        int worst = 0;
        size_t worstPixel = 0;
        double sum = 0;
        int count = 0;
        for (size_t i = 0; i < n; ++i) {
            Bytes want = c.toBytes(expected[i]);
            const uint8_t* ours = &output[i * outBpp];
            for (int k = 0; k < outBpp; ++k) {
                // 16-bit words are compared by their high byte; the low byte is noise here.
                if ((c.outLayout == cmsLayoutRGB48) && k % 2 == 0) continue;
                int d = std::abs(int(ours[k]) - int(want[k]));
                sum += d, ++count;
                if (d > worst) worst = d, worstPixel = i;
            }
        }
        EXPECT_LE(worst, c.tolerance) << "worst at pixel " << worstPixel;
        EXPECT_LE(sum / count, 0.5) << "mean";
    }
}

TEST(ColorManagement, RefusesMismatchedLayoutsAndBadProfiles) {
    ProfileOwner srgb(CreateSRGBProfile());
    auto cmykBytes = ReadFileBytes(kCMYKProfile);
    ProfileOwner cmyk(OpenProfileFromMemory(cmykBytes.data(), cmykBytes.size()));
    ASSERT_TRUE(srgb.p && cmyk.p);
    EXPECT_EQ(ProfileColorSpace(srgb.p), 0x52474220u);  // "RGB "
    EXPECT_EQ(ProfileColorSpace(cmyk.p), 0x434D594Bu);  // "CMYK"
    EXPECT_EQ(CreateTransform(srgb.p, cmsLayoutCMYKStored, cmyk.p, cmsLayoutBGR), nullptr);
    EXPECT_EQ(CreateTransform(srgb.p, cmsLayoutYCbCr, srgb.p, cmsLayoutBGR), nullptr);
    EXPECT_EQ(CreateTransform(srgb.p, 9, srgb.p, cmsLayoutBGR), nullptr);
    EXPECT_EQ(CreateTransform(nullptr, cmsLayoutBGR, srgb.p, cmsLayoutBGR), nullptr);
    EXPECT_FALSE(TranslateRow(nullptr, cmykBytes.data(), cmykBytes.data(), 1));

    // A profile cut short or with a damaged header does not open.
    EXPECT_EQ(OpenProfileFromMemory(cmykBytes.data(), 100), nullptr);
    auto damaged = cmykBytes;
    damaged[36] = 'X';  // the "acsp" signature
    EXPECT_EQ(OpenProfileFromMemory(damaged.data(), damaged.size()), nullptr);
    auto noise = RandomBytes(5000, 3);
    EXPECT_EQ(OpenProfileFromMemory(noise.data(), noise.size()), nullptr);
}
