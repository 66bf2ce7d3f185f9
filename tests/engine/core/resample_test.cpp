// Resampling: the kernel filters against a double-precision reference and
// against themselves across worker counts, vector passes and storage; the
// resamplers without a kernel on the exact cases their rules give; and the
// properties every filter keeps (flat stays flat, the mean stays).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/iebitmap.h"
#include "core/iecolorutils.h"
#include "core/ieglobals.h"
#include "core/ieresample.h"

using namespace ie;

namespace {

// Settings live in process-wide globals, so they are reset both before and after each test. A test
// may therefore change Workers, VectorKernelsAllowed or MemoryThreshold and leave them changed,
// even when an ASSERT ends it early.
class Resample : public ::testing::Test {
protected:
    void SetUp() override {
        ResetIEGlobals();
        // Small pictures split among workers too, so that every band edge is tried.
        IEGlobals().MinBandBytes = 1;
    }
    void TearDown() override { ResetIEGlobals(); }
};

// A smooth but not linear picture (linear ramps hide wrong weights), kept
// away from 0 and 255 so that no filter's overshoot is clamped.
uint8_t PatternValue(int32_t x, int32_t y, int c) {
    // The values stay within 128 ± 80, that is 48 to 208. The channel number shifts the phase of
    // both waves, so the channels differ and a filter that mixed them up would not go unnoticed.
    return uint8_t(std::lround(128 + 80 * std::sin(x * 0.61 + c) * std::cos(y * 0.47 - c)));
}

// Any format other than ie24RGB is filled as one byte per pixel, so this suits ie8g but not
// bilevel or 16-bit pictures. The caller owns the result.
std::unique_ptr<TIEBitmap> Pattern(int32_t w, int32_t h, TIEBitmapPixelFormat f = ie24RGB) {
    auto b = std::make_unique<TIEBitmap>(w, h, f);
    const int channels = f == ie24RGB ? 3 : 1;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = b->RowPointer(y);
        for (int32_t x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) row[x * channels + c] = PatternValue(x, y, c);
    }
    return b;
}

std::vector<uint8_t> Bytes(TIEBitmap& b) {
    std::vector<uint8_t> out;
    // Only the bytes that hold pixels are compared, since padding at the end of a row may differ
    // between equal pictures. The bit count is rounded up: 5 pixels of 24 bits give 15 bytes, 10
    // bilevel pixels give 2.
    const size_t used = size_t((int64_t(b.Width()) * b.BitsPerPixel() + 7) / 8);
    for (int32_t y = 0; y < b.Height(); ++y) out.insert(out.end(), b.RowPointer(y), b.RowPointer(y) + used);
    return out;
}

// The target starts in the source's format and its bytes are read after the call, with whatever
// format the filter left there. Passing no progress argument hands over an empty callback.
std::vector<uint8_t> ResampleBytes(TIEBitmap& source, int32_t w, int32_t h, TResampleFilter f,
                                   TIEProgressEvent progress = {}) {
    TIEBitmap target(w, h, source.PixelFormat());
    ResampleDispatch(source, target, f, nullptr, progress);
    return Bytes(target);
}

// One axis of the reference: the documented geometry (scale (t - 1) / (s - 1),
// centre i / scale, edges mirrored), exact kernel weights normalised by their sum.
std::vector<double> ReferenceAxis(const std::vector<double>& in, int32_t t, const TResampleKernel& k) {
    const int32_t s = int32_t(in.size());
    // The first and last pixels of both sides line up: 23 to 9 gives 8 / 22, so target 8 is
    // centred on source 22. With one pixel on either side that formula would divide by zero or
    // give a scale of zero, hence the plain ratio t / s.
    const double scale = s == 1 || t == 1 ? double(t) / s : double(t - 1) / (s - 1);
    // When shrinking, the kernel is stretched to cover the source pixels that fall together: a
    // Support of 1 at scale 0.25 reaches 4 source pixels to each side.
    const double support = scale >= 1 ? k.Support : k.Support / scale;
    std::vector<double> out(static_cast<size_t>(t));
    for (int32_t i = 0; i < t; ++i) {
        const double c = i / scale;
        double sum = 0, weights = 0;
        for (int32_t j = int32_t(std::floor(c - support)); j <= int32_t(std::ceil(c + support)); ++j) {
            const double w = scale >= 1 ? k.Kernel(c - j) : k.Kernel((c - j) * scale) * scale;
            // The two edges mirror differently. On the left -1 reads pixel 1, so pixel 0 is not
            // repeated; on the right, with s = 10, position 10 reads pixel 9 again and 11 reads 8.
            // The clamp catches windows wider than the picture: with s = 3, position -5 mirrors to
            // 5 and is held at 2.
            const int32_t p = std::clamp(j < 0 ? -j : j >= s ? 2 * s - 1 - j : j, 0, s - 1);
            sum += w * in[size_t(p)];
            weights += w;
        }
        // Sampled kernel weights need not add up to exactly 1, so dividing by their sum is what
        // keeps a flat row flat.
        out[size_t(i)] = sum / weights;
    }
    return out;
}

// Filters rows first into a tw × sh picture, then its columns, in double precision with no
// rounding or clamping between the passes. The result is packed as (y × tw + x) × 3 + c, the same
// order Bytes gives for a 24-bit picture, so both can be compared by index. Only ie24RGB sources
// fit, because three bytes per pixel are assumed.
std::vector<double> Reference(TIEBitmap& source, int32_t tw, int32_t th, const TResampleKernel& k) {
    const int32_t sw = source.Width(), sh = source.Height();
    std::vector<double> horizontal(size_t(tw) * sh * 3), out(size_t(tw) * th * 3);
    for (int c = 0; c < 3; ++c) {
        for (int32_t y = 0; y < sh; ++y) {
            std::vector<double> row(static_cast<size_t>(sw));
            for (int32_t x = 0; x < sw; ++x) row[size_t(x)] = source.RowPointer(y)[x * 3 + c];
            const auto r = ReferenceAxis(row, tw, k);
            for (int32_t x = 0; x < tw; ++x) horizontal[(size_t(y) * tw + x) * 3 + c] = r[size_t(x)];
        }
        for (int32_t x = 0; x < tw; ++x) {
            std::vector<double> column(static_cast<size_t>(sh));
            for (int32_t y = 0; y < sh; ++y) column[size_t(y)] = horizontal[(size_t(y) * tw + x) * 3 + c];
            const auto r = ReferenceAxis(column, th, k);
            for (int32_t y = 0; y < th; ++y) out[(size_t(y) * tw + x) * 3 + c] = r[size_t(y)];
        }
    }
    return out;
}

// One mean over the bytes of all channels together; an empty vector would give 0 / 0, which is not
// a number.
double Mean(const std::vector<uint8_t>& v) {
    double s = 0;
    for (uint8_t b : v) s += b;
    return s / double(v.size());
}

// The reference test dereferences ResampleKernel(f) for each entry here, so a filter may join this
// list only if it has a kernel.
const TResampleFilter kKernelFilters[] = {rfTriangle, rfHermite,  rfBell,    rfBSpline,
                                          rfLanczos3, rfMitchell, rfNearest, rfLinear};
const TResampleFilter kAllFilters[] = {rfNone,     rfTriangle, rfHermite,   rfBell,     rfBSpline,
                                       rfLanczos3, rfMitchell, rfNearest,   rfLinear,   rfFastLinear,
                                       rfBilinear, rfBicubic,  rfProjectBW, rfProjectWB};

// A target size. The labels on the list below fit the 23 x 17 source of the first test; other
// tests reuse the sizes with other sources, where for instance 23 x 9 widens a picture 19 pixels
// wide.
struct TSize {
    int32_t w, h;
};
// Shrinking, enlarging, one axis unchanged, one axis each way.
const TSize kSizes[] = {{9, 7}, {41, 30}, {23, 9}, {5, 40}};

}  // namespace

TEST_F(Resample, KernelFiltersAgreeAcrossWorkersAndPassesAndFollowTheReference) {
    auto source = Pattern(23, 17);
    for (TResampleFilter f : kKernelFilters) {
        for (const TSize& size : kSizes) {
            SCOPED_TRACE(::testing::Message() << "filter " << int(f) << " to " << size.w << "x" << size.h);
            // One worker without vector kernels gives the baseline. The other combinations must
            // equal it byte for byte, so comparing this one result with the reference covers them
            // too.
            IEGlobals().VectorKernelsAllowed = false;
            IEGlobals().Workers = 1;
            const std::vector<uint8_t> plain = ResampleBytes(*source, size.w, size.h, f);
            for (bool fast : {false, true}) {
                // 40 workers outnumber the 17 source rows and the rows of three of the four
                // targets, which tries the case of more workers than rows to share.
                for (int32_t workers : {2, 3, 4, 7, 40}) {
                    IEGlobals().VectorKernelsAllowed = fast;
                    IEGlobals().Workers = workers;
                    ASSERT_EQ(ResampleBytes(*source, size.w, size.h, f), plain)
                        << "fast " << fast << " workers " << workers;
                }
            }
            const std::vector<double> reference = Reference(*source, size.w, size.h, *ResampleKernel(f));
            double worst = 0, total = 0;
            for (size_t i = 0; i < plain.size(); ++i) {
                const double d = std::fabs(plain[i] - reference[i]);
                worst = std::max(worst, d);
                total += d;
            }
            // The kernel weights are whole numbers that add up to about 256 and the output is
            // whole bytes, so exact equality with the reference cannot be expected. One bound
            // limits the worst byte, the other the average, which would reveal a small error
            // spread over the whole picture.
            EXPECT_LE(worst, 3.0);
            EXPECT_LE(total / double(plain.size()), 1.25);
        }
    }
}

// For example 17 pixels take 51 bytes: three groups of 16 and 3 left over, which the code for the
// remainder must treat exactly like the groups.
TEST_F(Resample, VectorPassesMatchThePlainOnesOnOddWidthsAndLargeShrinks) {
    // Widths that leave every remainder of the 16-byte and 4-tap groups.
    const TSize cases[][2] = {{{61, 5}, {17, 3}}, {{17, 3}, {61, 5}}, {{1000, 3}, {7, 2}},
                              {{3, 2}, {29, 4}},  {{250, 4}, {1, 1}}, {{2, 2}, {3, 3}}};
    for (const auto& c : cases) {
        auto source = Pattern(c[0].w, c[0].h);
        for (TResampleFilter f : {rfLanczos3, rfTriangle, rfNearest, rfMitchell}) {
            IEGlobals().VectorKernelsAllowed = false;
            const auto plain = ResampleBytes(*source, c[1].w, c[1].h, f);
            IEGlobals().VectorKernelsAllowed = true;
            EXPECT_EQ(ResampleBytes(*source, c[1].w, c[1].h, f), plain)
                << c[0].w << "x" << c[0].h << " to " << c[1].w << "x" << c[1].h << " filter " << int(f);
        }
    }
}

TEST_F(Resample, APictureInATemporaryFileGivesTheSameResult) {
    auto memory = Pattern(40, 31);
    // The order matters: the first picture is made before the threshold drops to 0, the second
    // after it. Both targets below are made under the same threshold, so the source's storage is
    // the only difference between the two runs.
    IEGlobals().MemoryThreshold = 0;
    auto file = Pattern(40, 31);
    // Without this check the test would still pass if both pictures were in memory, and would then
    // prove nothing.
    ASSERT_EQ(file->Location(), TempFileLocation);
    IEGlobals().Workers = 4;
    for (TResampleFilter f : kAllFilters) {
        for (const TSize& size : kSizes) {
            TIEBitmap a(size.w, size.h, ie24RGB), b(size.w, size.h, ie24RGB);
            ResampleDispatch(*memory, a, f, nullptr, {});
            ResampleDispatch(*file, b, f, nullptr, {});
            ASSERT_EQ(Bytes(a), Bytes(b)) << "filter " << int(f);
        }
    }
}

TEST_F(Resample, ProgressOfTheKernelFilterRisesToItsLastRow) {
    auto source = Pattern(30, 40);
    IEGlobals().Workers = 3;
    std::vector<int> seen;
    std::mutex lock;
    ResampleBytes(*source, 12, 10, rfLanczos3, [&](TObject*, int per) {
        // With three workers the callback may run on several threads at once, and push_back on a
        // shared vector needs the lock.
        std::lock_guard<std::mutex> hold(lock);
        seen.push_back(per);
    });
    ASSERT_FALSE(seen.empty());
    // The vertical pass reports last, on the caller's thread: (sh + th) × 100 / (sh + th + 0.5).
    EXPECT_EQ(seen.back(), 99);
    // Between the first and last report only the range is checked, not the order; the test of the
    // split interpolation below does demand sorted values.
    for (int per : seen) EXPECT_TRUE(per >= 0 && per <= 100) << per;
}

TEST_F(Resample, SplitInterpolationReportsOnlyFromTheCallersThreadUpToAHundred) {
    auto source = Pattern(30, 40);
    IEGlobals().Workers = 3;
    for (TResampleFilter f : {rfBilinear, rfBicubic}) {
        std::vector<int> seen;
        std::vector<std::thread::id> threads;
        std::mutex lock;
        ResampleBytes(*source, 45, 31, f, [&](TObject*, int per) {
            // The lock stays although only the caller's thread is expected: a report from a worker
            // then shows up as a wrong thread id and not as a data race in the test itself.
            std::lock_guard<std::mutex> hold(lock);
            seen.push_back(per);
            threads.push_back(std::this_thread::get_id());
        });
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), 100);
        // Equal neighbours count as sorted, so a repeated percentage is allowed but a step back is
        // not.
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        for (std::thread::id id : threads) EXPECT_EQ(id, std::this_thread::get_id());
    }
}

TEST_F(Resample, FlatPicturesStayFlatAndTheMeanStays) {
    for (TIEBitmapPixelFormat format : {ie24RGB, ie8g}) {
        TIEBitmap flat(19, 13, format);
        flat.FillAll(format == ie24RGB ? double(MakeColor(90, 140, 200)) : 77.0);
        // The first pixel's bytes serve as the pattern for the whole target, indexed by i %
        // channels, so the test does not depend on the order in which the colour channels are
        // stored.
        const auto expected = Bytes(flat);
        for (TResampleFilter f : kAllFilters) {
            if (f == rfProjectBW || f == rfProjectWB) continue;  // bilevel results
            for (const TSize& size : kSizes) {
                TIEBitmap target(size.w, size.h, format);
                ResampleDispatch(flat, target, f, nullptr, {});
                ASSERT_EQ(target.PixelFormat(), format);
                const auto bytes = Bytes(target);
                const size_t channels = format == ie24RGB ? 3 : 1;
                for (size_t i = 0; i < bytes.size(); ++i)
                    ASSERT_EQ(bytes[i], expected[i % channels]) << "filter " << int(f) << " byte " << i;
            }
        }
    }
    auto pattern = Pattern(48, 36);
    const double mean = Mean(Bytes(*pattern));
    // Rounding and edge handling may move the mean a little, so 2.5 levels are allowed. The sizes
    // halve both axes, double both, and shrink one while enlarging the other.
    for (TResampleFilter f : kAllFilters) {
        if (f == rfProjectBW || f == rfProjectWB) continue;
        for (const TSize& size : {TSize{24, 18}, TSize{96, 72}, TSize{33, 50}})
            EXPECT_NEAR(Mean(ResampleBytes(*pattern, size.w, size.h, f)), mean, 2.5) << "filter " << int(f);
    }
}

TEST_F(Resample, SixteenBitPicturesKeepTheirFormatWithInterpolationAndStayFlat) {
    for (TIEBitmapPixelFormat format : {ieRGB48, Grey16}) {
        TIEBitmap flat(11, 7, format);
        // The words hold 40000, 41000 and 42000 per pixel, or 40000 alone for grey. These exceed
        // 32767, so treating them as signed 16-bit numbers would show, as would a detour through 8
        // bits.
        const int words = format == ieRGB48 ? 3 : 1;
        for (int32_t y = 0; y < 7; ++y)
            for (int32_t x = 0; x < 11 * words; ++x)
                reinterpret_cast<uint16_t*>(flat.RowPointer(y))[x] = uint16_t(40000 + x % words * 1000);
        for (TResampleFilter f : {rfBilinear, rfBicubic}) {
            for (const TSize& size : kSizes) {
                TIEBitmap target(size.w, size.h, format);
                ResampleDispatch(flat, target, f, nullptr, {});
                ASSERT_EQ(target.PixelFormat(), format);
                for (int32_t y = 0; y < size.h; ++y)
                    for (int32_t x = 0; x < size.w * words; ++x)
                        ASSERT_EQ(reinterpret_cast<uint16_t*>(target.RowPointer(y))[x], 40000 + x % words * 1000);
            }
        }
    }
}

TEST_F(Resample, InterpolatingKernelsMapCornersOntoCorners) {
    auto source = Pattern(10, 8);
    // Bell, B-spline and Mitchell are left out because they give weight to neighbours even when
    // centred on a pixel. Here 36 / 9 and 28 / 7 both make the scale exactly 4, so target 36 is
    // centred on source 9 and target 28 on source 7.
    for (TResampleFilter f : {rfTriangle, rfHermite, rfLanczos3, rfNearest, rfLinear}) {
        TIEBitmap target(37, 29, ie24RGB);
        ResampleDispatch(*source, target, f, nullptr, {});
        EXPECT_EQ(target.GetPixelRGB(0, 0), source->GetPixelRGB(0, 0)) << int(f);
        EXPECT_EQ(target.GetPixelRGB(36, 28), source->GetPixelRGB(9, 7)) << int(f);
        EXPECT_EQ(target.GetPixelRGB(36, 0), source->GetPixelRGB(9, 0)) << int(f);
    }
}

TEST_F(Resample, OnePixelSourceFillsTheTarget) {
    // With a single source pixel a scale of (t - 1) / (s - 1) has a zero divisor, so this tries
    // the special case of each filter.
    TIEBitmap dot(1, 1, ie24RGB);
    dot.SetPixelRGB(0, 0, MakeRGB(10, 20, 30));
    for (TResampleFilter f : kAllFilters) {
        if (f == rfProjectBW || f == rfProjectWB) continue;
        TIEBitmap target(5, 4, ie24RGB);
        ResampleDispatch(dot, target, f, nullptr, {});
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 5; ++x) ASSERT_EQ(target.GetPixelRGB(x, y), MakeRGB(10, 20, 30)) << int(f);
    }
    TIEBitmap grey(1, 1, ie8g);
    grey.RowPointer(0)[0] = 99;
    TIEBitmap target(3, 3, ie8g);
    // Calls the grey routine directly, without going through ResampleDispatch.
    ResampleGrey8(grey, target, rfLanczos3);
    EXPECT_EQ(Bytes(target), std::vector<uint8_t>(9, 99));
}

TEST_F(Resample, AlphaChannelIsResampledWithThePicture) {
    auto source = Pattern(20, 10);
    TIEBitmap* alpha = source->EnsureAlphaChannel();
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 20; ++x) alpha->RowPointer(y)[x] = x < 10 ? 0 : 255;
    // The rows were written through RowPointer, so the flag is set by hand to say that the channel
    // is not opaque throughout; the target must carry that over.
    alpha->SetFull(false);
    for (TResampleFilter f : {rfNone, rfLanczos3, rfFastLinear}) {
        TIEBitmap target(10, 5, ie24RGB);
        ResampleDispatch(*source, target, f, nullptr, {});
        ASSERT_TRUE(target.AlphaChannelPresent());
        EXPECT_FALSE(target.AlphaChannel()->Full());
        // Both ends lie clear of the step between source columns 9 and 10. Even Lanczos3, with a
        // reach of 3 × 19 / 9 = 6.3 columns, reads up to column 6 for target 0 and from column 12
        // on for target 9, so exact values can be expected.
        EXPECT_EQ(target.AlphaChannel()->RowPointer(2)[0], 0);
        EXPECT_EQ(target.AlphaChannel()->RowPointer(2)[9], 255);
    }
}

TEST_F(Resample, StretchNearestKeepsFormatAndPalette) {
    TIEBitmap source(4, 2, ie8p);
    source.SetPaletteEntry(3, MakeRGB(1, 2, 3));
    // The second row runs backwards, so the result tells which row was read: target rows 0 and 1
    // take source row 0, and row 2 takes trunc(2 / 3 × 2) = 1.
    for (int32_t x = 0; x < 4; ++x) source.RowPointer(0)[x] = uint8_t(x), source.RowPointer(1)[x] = uint8_t(3 - x);
    TIEBitmap target(8, 3, ie24RGB);
    StretchNearest(source, target, nullptr, {});
    // The target was made as ie24RGB; the stretch itself must switch it to the source's format, or
    // the palette indices would be meaningless.
    ASSERT_EQ(target.PixelFormat(), ie8p);
    EXPECT_EQ(target.GetPaletteEntry(3), MakeRGB(1, 2, 3));
    // Columns trunc(4 / 8 × x), rows trunc(2 / 3 × y).
    EXPECT_EQ(Bytes(target),
              (std::vector<uint8_t>{0, 0, 1, 1, 2, 2, 3, 3, 0, 0, 1, 1, 2, 2, 3, 3, 3, 3, 2, 2, 1, 1, 0, 0}));
}

TEST_F(Resample, FastLinearAveragesAndInterpolatesAsItsRulesSay) {
    // Shrinking 4 columns to 2: columns 0..2 for the first, column 2 alone for the second.
    TIEBitmap row(4, 1, ie8g);
    const uint8_t values[4] = {10, 20, 60, 200};
    std::memcpy(row.RowPointer(0), values, 4);
    TIEBitmap half(2, 1, ie8g);
    FastLinearResample8(row, half, nullptr, {});
    // (10 + 20 + 60) / 3 = 30, then 60 by itself. The 200 in the last column enters neither
    // result, and its size would give it away if it did.
    EXPECT_EQ(Bytes(half), (std::vector<uint8_t>{30, 60}));

    // 100 x 100 to 200 x 100: the vertical factor is 1, not above it, so each
    // row is the mean of itself and the next, the last row alone.
    TIEBitmap square(100, 100, ie24RGB);
    for (int32_t y = 0; y < 100; ++y) std::memset(square.RowPointer(y), y * 2, 300);
    TIEBitmap wide(200, 100, ie24RGB);
    FastLinearResample(square, wide, nullptr, {});
    EXPECT_EQ(wide.RowPointer(0)[0], 1);       // (0 + 2) / 2
    // Byte 300 is the first channel of column 100, and byte 597 below is that of column 199, the
    // last one.
    EXPECT_EQ(wide.RowPointer(50)[300], 101);  // (100 + 102) / 2
    EXPECT_EQ(wide.RowPointer(99)[597], 198);  // the last row alone

    // Enlarging interpolates in steps of 1/131072 between neighbours.
    TIEBitmap pair(2, 1, ie8g), four(4, 1, ie8g);
    pair.RowPointer(0)[0] = 0, pair.RowPointer(0)[1] = 200;
    FastLinearResample8(pair, four, nullptr, {});
    // The source position moves by 2 / 4 = 0.5 per target pixel: 0, 0.5, 1 and 1.5 give 0, 100,
    // 200 and, past the last pixel, 200 again. The corner-to-corner geometry of the kernel filters
    // would give about 0, 67, 133, 200.
    EXPECT_EQ(Bytes(four), (std::vector<uint8_t>{0, 100, 200, 200}));

    // Equal sizes copy.
    auto p = Pattern(7, 5);
    TIEBitmap copy(7, 5, ie24RGB);
    FastLinearResample(*p, copy, nullptr, {});
    EXPECT_EQ(Bytes(copy), Bytes(*p));
}

// A large shrink through a kernel filter averages its whole window: stripes
// of 0 and 255 become mid-grey (their weights used to round to 0 but for a
// few central pixels, which then stood for the window: 0 or 255).
TEST_F(Resample, LargeShrinksAverageTheWholeWindow) {
    // In steps of 1/256 the triangle's peak weight is 2 / 799 × 256 = 0.64 for 800 columns and
    // 0.13 for 4000, so the first could keep only a few central pixels and the second none at all.
    for (const int32_t width : {800, 4000}) {
        TIEBitmap source(width, 2, ie24RGB);
        for (int32_t y = 0; y < 2; ++y)
            for (int32_t x = 0; x < width; ++x) source.SetPixelRGB(x, y, MakeRGB(0, x % 2 ? 255 : 0, 100));
        for (const TResampleFilter filter : {rfTriangle, rfMitchell, rfLanczos3}) {
            SCOPED_TRACE(std::to_string(width) + " filter " + std::to_string(int(filter)));
            TIEBitmap target(3, 1, ie24RGB);
            ResampleDispatch(source, target, filter, nullptr, {});
            for (int32_t x = 0; x < 3; ++x) {
                // The stripes are in green only. Blue is a constant 100 and shows separately that
                // the weights are normalised correctly.
                EXPECT_NEAR(target.GetPixelRGB(x, 0).g, 127, 8) << x;
                EXPECT_NEAR(target.GetPixelRGB(x, 0).b, 100, 2) << x;
            }
        }
    }
}

// The last target column and row look at the source to its edge: a line in
// the source's last columns or rows (past trunc(r (n - 1))) survives.
TEST_F(Resample, ProjectionsReachTheSourcesEdge) {
    for (TIEBitmapPixelFormat format : {ie1g, ie24RGB}) {
        SCOPED_TRACE(int(format));
        TIEBitmap source(100, 100, format);
        if (format == ie1g) {
            // A set bit is white, so the line is drawn with cleared bits.
            source.FillAll(1);
            for (int32_t i = 0; i < 100; ++i) {
                // With a ratio of 10 the last target column and row start from 10 × 9 = 90, so
                // column 95 and row 97 both lie beyond that point.
                PutPixelBit(source.RowPointer(i), 95, false);
                PutPixelBit(source.RowPointer(97), i, false);
            }
        } else {
            source.FillAll(double(MakeColor(255, 255, 255)));
            for (int32_t i = 0; i < 100; ++i) {
                source.SetPixelRGB(95, i, MakeRGB(0, 0, 0));
                source.SetPixelRGB(i, 97, MakeRGB(0, 0, 0));
            }
        }
        TIEBitmap target(10, 10, ie1g);
        ResampleDispatch(source, target, rfProjectBW, nullptr, {});
        ASSERT_EQ(target.PixelFormat(), ie1g);
        for (int32_t i = 0; i < 10; ++i) {
            EXPECT_FALSE(GetPixelBit(target.RowPointer(i), 9)) << "row " << i;
            EXPECT_FALSE(GetPixelBit(target.RowPointer(9), i)) << "column " << i;
        }
    }
}

TEST_F(Resample, ProjectionsKeepOnePixelLines) {
    // A one-pixel black grid on white, and its negative.
    TIEBitmap bw(64, 64, ie1g), colour(64, 64, ie24RGB);
    bw.FillAll(1);
    colour.FillAll(double(MakeColor(255, 255, 255)));
    for (int32_t i = 0; i < 64; ++i) {
        PutPixelBit(bw.RowPointer(i), 21, false);
        PutPixelBit(bw.RowPointer(37), i, false);
        colour.SetPixelRGB(21, i, MakeRGB(0, 0, 0));
        colour.SetPixelRGB(i, 37, MakeRGB(0, 0, 0));
    }
    // Counts cleared bits, along row `at` when row is true and down column `at` otherwise. It
    // reads single bits, so the target must already be ie1g.
    auto countDark = [](TIEBitmap& b, bool row, int32_t at) {
        int n = 0;
        for (int32_t i = 0; i < (row ? b.Width() : b.Height()); ++i)
            n += !GetPixelBit(b.RowPointer(row ? at : i), row ? i : at);
        return n;
    };
    for (TIEBitmap* source : {&bw, &colour}) {
        TIEBitmap target(16, 16, ie24RGB);
        ResampleDispatch(*source, target, rfProjectBW, nullptr, {});
        ASSERT_EQ(target.PixelFormat(), ie1g);
        // Target column k covers source columns trunc(4(k − 1)) .. trunc(4k): column 21 lies in k = 6 only.
        EXPECT_EQ(countDark(target, false, 6), 16);
        // Column 5 covers source columns 16 to 20 and misses the vertical line; its one dark pixel
        // is where the horizontal line crosses it.
        EXPECT_EQ(countDark(target, false, 5), 1);
        int dark = 0;
        for (int32_t y = 0; y < 16; ++y) dark += countDark(target, true, y);
        // The two lines make 16 + 16 - 1 = 31 dark pixels, as their crossing is shared. The bound
        // leaves a little room, but not enough for another full line.
        EXPECT_LT(dark, 40);  // nothing else turned dark
    }
    // Inverts bw in place, so this has to follow the loop above, which still needs the black lines
    // on white.
    InvertBilevel(bw);
    TIEBitmap target(16, 16, ie1g);
    ResampleDispatch(bw, target, rfProjectWB, nullptr, {});
    ASSERT_EQ(target.PixelFormat(), ie1g);
    for (int32_t y = 0; y < 16; ++y) EXPECT_TRUE(GetPixelBit(target.RowPointer(y), 6));
}

TEST_F(Resample, BilevelSourcesBecomeGrey) {
    TIEBitmap bw(8, 8, ie1g);
    for (int32_t y = 0; y < 8; ++y) bw.RowPointer(y)[0] = 0xF0;  // left half white
    for (TResampleFilter f : {rfTriangle, rfLanczos3, rfFastLinear, rfBilinear}) {
        TIEBitmap target(16, 16, ie24RGB);
        ResampleDispatch(bw, target, f, nullptr, {});
        ASSERT_EQ(target.PixelFormat(), ie24RGB) << int(f);
        // Columns 0 and 15 are centred on source columns 0 and 7, far enough from the edge between
        // columns 3 and 4 that even Lanczos3 sees one colour there.
        EXPECT_EQ(target.GetPixelRGB(0, 5), MakeRGB(255, 255, 255)) << int(f);
        EXPECT_EQ(target.GetPixelRGB(15, 5), MakeRGB(0, 0, 0)) << int(f);
    }
    // Shrinking both ways averages areas: the 4 x 4 white block in the top
    // left corner of 8 x 8; the one target pixel covers source rows and
    // columns trunc(0 − 8 / 2) .. trunc(0 + 8 / 2), limited: 0 .. 4.
    TIEBitmap quarter(8, 8, ie1g);
    for (int32_t y = 0; y < 4; ++y) quarter.RowPointer(y)[0] = 0xF0;
    TIEBitmap one(1, 1, ie24RGB);
    ShrinkAreaAverage(quarter, 0, 0, one, 7, 7);
    // The window of 0 to 4 both ways holds 25 pixels, 16 of them white: 4080 / 25 = 163.2, cut to
    // 163 by the integer division.
    EXPECT_EQ(one.RowPointer(0)[0], 255 * 16 / 25);
}

TEST_F(Resample, ShrinkAreaAverageReadsFromTheRectanglesTopRow) {
    // Rows 0..7 white, rows 8..15 black; the rectangle 8..15 must come out black.
    TIEBitmap bw(8, 16, ie1g);
    // Only the white rows are written; the test relies on a new bilevel bitmap starting out black.
    for (int32_t y = 0; y < 8; ++y) bw.RowPointer(y)[0] = 0xFF;
    TIEBitmap target(4, 4, ie24RGB);
    // The corner arguments are left and top before the target, then bottom and right after it: 15
    // is the last row and 7 the last column. Swapping the last two goes unnoticed with a square
    // such as 0, 0, 7, 7.
    ShrinkAreaAverage(bw, 0, 8, target, 15, 7);
    // By the window rule of the previous test, target row 1 takes source rows 9 to 11, which are
    // black. Row 0 is not checked, since its window would begin at row 7, a white one.
    for (int32_t y = 1; y < 4; ++y) EXPECT_EQ(target.RowPointer(y)[0], 0) << y;
    ShrinkAreaAverage(bw, 0, 0, target, 7, 7);
    for (int32_t y = 0; y < 3; ++y) EXPECT_EQ(target.RowPointer(y)[0], 255) << y;
}

TEST_F(Resample, ContributorListsMirrorAtTheEdges) {
    const TContributorList list = BuildContributors(4, 7, *ResampleKernel(rfLanczos3));
    ASSERT_EQ(list.Count(), 7);
    for (int32_t i = 0; i < 7; ++i) {
        int32_t sum = 0;
        // First holds one offset more than there are target pixels, so the contributors of pixel i
        // run from First[i] up to, but not including, First[i + 1].
        for (int32_t k = list.First[i]; k < list.First[i + 1]; ++k) {
            EXPECT_GE(list.Items[k].Pixel, 0);
            EXPECT_LT(list.Items[k].Pixel, 4);
            // Contributors whose weight rounds to 0 must be left out of the list, as they would
            // cost time and change nothing.
            EXPECT_NE(list.Items[k].Weight, 0);
            sum += list.Items[k].Weight;
        }
        EXPECT_EQ(sum, list.WeightSum[i]);
        // 256 stands for a weight of 1. Each weight is rounded separately, so the total may be off
        // by a few units, and WeightSum records the real one.
        EXPECT_NEAR(sum, 256, 3);
    }
    // Position 0 sits on source pixel 0 exactly.
    EXPECT_EQ(list.Items[list.First[0]].Pixel, 0);
    // A shrink far past what 1/256 weights can express still reads a pixel.
    const TContributorList tiny = BuildContributors(3000, 2, *ResampleKernel(rfTriangle));
    // The peak weight here is 256 / 2999 = 0.09, which would round to 0. An empty sum would leave
    // nothing to divide by when normalising.
    EXPECT_GT(tiny.WeightSum[0], 0);
}
