// Operations that split their rows among the engine's workers give the single
// thread's bytes: pixel-format conversion between every pair of formats (CMYK
// through the built-in profile), fills, scaled drawing, and area-weighted
// bilinear and bicubic resampling.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/iebitmap.h"
#include "core/ieglobals.h"
#include "core/ierender.h"
#include "core/ieresample.h"
#include "core/iestartup.h"
#include "proc/iefill.h"
#include "proc_support.h"

using namespace ie;
using namespace proctest;

namespace {

class Workers : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset comes before the band setting, which it would otherwise undo.
        ResetIEGlobals();
        // Small pictures split too, so that every band edge is tried.
        IEGlobals().MinBandBytes = 1;
    }
    void TearDown() override { ResetIEGlobals(); }
    // As a fixture member it is built before SetUp and destroyed after TearDown, so the engine
    // scope spans the whole test, both resets included.
    TIEEngineScope engine_;
};

// Rows are fetched one at a time through RowPointer, so they need not lie next to each other in
// memory. Whole rows of RowLength bytes are taken, not just Width pixels.
std::vector<uint8_t> Bytes(TIEBitmap& b) {
    std::vector<uint8_t> all;
    for (int32_t y = 0; y < b.Height(); ++y) all.insert(all.end(), b.RowPointer(y), b.RowPointer(y) + b.RowLength());
    return all;
}

const TIEBitmapPixelFormat kFormats[] = {ie1g, ie8p, ie8g, Grey16, ie24RGB, ie32f, ieCMYK, ieRGB48, ieCIELab, RGBA32};

// A run builds its own pictures and returns the result's bytes, so it can be repeated under
// different settings. The worker count is read while it runs, not when the case is listed.
struct TCase {
    std::string name;
    std::function<std::vector<uint8_t>()> run;
};

// Builds 181 cases: 100 conversions, 30 fills, 11 drawings and 40 interpolations. The lambdas
// capture by value because they outlive the loop variables they use.
std::vector<TCase> Cases() {
    std::vector<TCase> cases;
    for (TIEBitmapPixelFormat from : kFormats)
        for (TIEBitmapPixelFormat to : kFormats)
            cases.push_back({"convert " + std::to_string(from) + " to " + std::to_string(to), [from, to] {
                                 auto source = PatternPicture(37, 29, from, false);
                                 TIEBitmap target(37, 29, to);
                                 // EXPECT is used because an ASSERT cannot return from a lambda
                                 // that yields a value. The check is repeated for every worker
                                 // count.
                                 EXPECT_TRUE(target.ConvertFrom(source.get()));
                                 return Bytes(target);
                             }});
    for (TIEBitmapPixelFormat f : kFormats) {
        cases.push_back({"fill all " + std::to_string(f), [f] {
                             auto b = PatternPicture(37, 29, f, false);
                             b->FillAll(0x336699);
                             return Bytes(*b);
                         }});
        cases.push_back({"fill rectangle " + std::to_string(f), [f] {
                             auto b = PatternPicture(37, 29, f, false);
                             // The rectangle stays clear of the picture's edges, so the untouched
                             // pixels around it are compared as well.
                             b->FillRectangle(3, 2, 30, 25, 0x336699);
                             return Bytes(*b);
                         }});
        cases.push_back({"fill with colour " + std::to_string(f), [f] {
                             auto b = PatternPicture(37, 29, f, false);
                             // The -2 puts the start of the rectangle outside the picture, so
                             // clipping is covered too.
                             FillRectWithColor(*b, 5, -2, 33, 27, 0x884422, nullptr, {});
                             return Bytes(*b);
                         }});
    }
    struct TDraw {
        TIEBitmapPixelFormat format;
        int32_t destW, destH, opacity, blend;
        bool repeat, alpha;
        TResampleFilter filter;
    };
    // From a 61 x 47 source, 90 x 70 enlarges, 23 x 17 shrinks and 61 x 47 keeps the size.
    // Opacity, blend mode, row repetition, source alpha and the Lanczos filter vary along with it.
    const TDraw draws[] = {
        {ie24RGB, 90, 70, 255, 0, false, false, rfNone},   {ie24RGB, 90, 70, 255, 0, true, false, rfNone},
        {ie24RGB, 23, 17, 128, 0, false, true, rfNone},    {ie24RGB, 61, 47, 255, 0, false, false, rfNone},
        {ie24RGB, 130, 95, 200, 7, false, true, rfNone},   {RGBA32, 90, 70, 255, 3, true, false, rfNone},
        {ie8p, 90, 70, 255, 0, true, false, rfNone},       {ieCMYK, 45, 33, 255, 0, false, false, rfNone},
        {ie1g, 90, 70, 90, 0, false, true, rfNone},        {ie24RGB, 30, 20, 255, 0, false, false, rfLanczos3},
        {ieRGB48, 90, 70, 255, 5, false, false, rfNone},
    };
    for (const TDraw& d : draws)
        cases.push_back({"draw " + std::to_string(d.format) + " to " + std::to_string(d.destW), [d] {
                             auto source = PatternPicture(61, 47, d.format, d.alpha);
                             // Drawing at (3, 2) leaves a border of three columns and two rows on
                             // every side. A band that wrote outside its area would change the
                             // border's fill colour and so the bytes.
                             TIEBitmap dest(d.destW + 6, d.destH + 4, ie24RGB);
                             dest.FillAll(0x102030);
                             TIEDrawOptions o;
                             o.Opacity = d.opacity;
                             o.BlendMode = d.blend;
                             o.RepeatRows = d.repeat;
                             o.Filter = d.filter;
                             source->DrawScaled(dest, 3, 2, d.destW, d.destH, 0, 0, 61, 47, o);
                             return Bytes(dest);
                         }});
    // Target heights are prime, so no count of workers cuts even bands; the
    // same size keeps the source's samples, one axis each way covers both
    // single-axis interpolations.
    struct TSize {
        int32_t w, h;
    };
    // From 37 x 29, the first size grows both axes and the second shrinks both; 71 x 13 widens
    // while it flattens, and 11 x 67 does the reverse.
    const TSize sizes[] = {{83, 61}, {13, 11}, {71, 13}, {11, 67}, {37, 29}};
    for (TIEBitmapPixelFormat f : {ie24RGB, ie8g, ieRGB48, Grey16})
        for (TResampleFilter filter : {rfBilinear, rfBicubic})
            for (const TSize& size : sizes)
                cases.push_back({"interpolate " + std::to_string(f) + " filter " + std::to_string(filter) + " to " +
                                     std::to_string(size.w) + "x" + std::to_string(size.h),
                                 [f, filter, size] {
                                     auto source = PatternPicture(37, 29, f, false);
                                     TIEBitmap target(size.w, size.h, f);
                                     ResampleBitmap(*source, target, filter, nullptr, {});
                                     EXPECT_EQ(target.PixelFormat(), f);
                                     return Bytes(target);
                                 }});
    return cases;
}

}  // namespace

TEST_F(Workers, ConversionsFillsAndScaledDrawingGiveTheSingleThreadsBytes) {
    for (const TCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        // The single-thread result is the reference and has to be computed before the worker count
        // is raised.
        IEGlobals().Workers = 1;
        const std::vector<uint8_t> single = c.run();
        // None of these counts divides the 29 rows of the conversion and fill pictures: 2, 3 and 8
        // workers leave remainders of 1, 2 and 5.
        for (int32_t workers : {2, 3, 8}) {
            IEGlobals().Workers = workers;
            // The vector comparison covers the length as well as the bytes. The first mismatch
            // ends the whole test, with the trace naming the case.
            ASSERT_EQ(c.run(), single) << "workers " << workers;
        }
    }
}
