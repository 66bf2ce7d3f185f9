// Pixel-format conversion: the bytes of every route on a probe row (black,
// white, mid grey, primaries, floats out of range), worked out by hand from
// the formulas and written down here; routes through ie24RGB against the two
// single steps; the caller's source never changes; the L*a*b* round trip; the
// alpha channel across format changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/iecolorutils.h"
#include "core/ieglobals.h"
#include "testsupport.h"

using namespace ie;

namespace {

// Converts small bitmaps between pixel formats and compares the results with a table of expected
// samples, with a two-step conversion, or with a formula written out in the test. Each test runs
// twice, once with pixels in memory and once in a temporary file, and the fixture steers this
// through the engine globals. Most tests follow one path: build a source, create a target whose
// own settings choose the bilevel method, palette size or grey range, call ConvertFrom on the
// target, then read the rows back. The settings must be in place before bitmaps are made and
// before the conversion runs.
class ConvertTest : public ::testing::TestWithParam<TIEBitmapLocation> {
protected:
    void SetUp() override {
        // The reset has to come first, since it would undo the settings that follow.
        ResetIEGlobals();
        IEGlobals().TempFolder = temp.path().string();
        // The table holds the CMYK formulas; a colour profile would give other bytes.
        IEGlobals().CMYKProfileConversion = false;
        // Every bitmap made from here on lies in a temporary file.
        if (GetParam() == TempFileLocation) IEGlobals().MemoryThreshold = 0;
    }
    // Keeps the zero threshold and the folder, which is about to vanish, from reaching other
    // suites in the same process.
    void TearDown() override { ResetIEGlobals(); }
    // As a fixture member it is destroyed after TearDown, and bitmaps local to a test body are
    // gone before that, so their files never outlive the folder.
    testsupport::TempDir temp;
};

// ie1g targets by their BilevelMethod.
constexpr int Dither = 100, Threshold = 101;

// The number is either a pixel format or one of the two constants above, which both mean ie1g and
// differ in the method set on the target.
std::unique_ptr<TIEBitmap> Target(int32_t w, int32_t h, int to) {
    const auto format = to == Dither || to == Threshold ? ie1g : TIEBitmapPixelFormat(to);
    auto b = TIEBitmap::CreateSized(w, h, format);
    EXPECT_EQ(b->Width(), w);
    // The method belongs to the target, because ConvertFrom is called on the target and takes just
    // the source as argument. 0 dithers and 1 compares with a fixed threshold.
    b->SetBilevelMethod(to == Dither ? 0 : 1);
    return b;
}

// The probe row of six pixels in each format.
std::unique_ptr<TIEBitmap> Probe(TIEBitmapPixelFormat f) {
    auto b = TIEBitmap::CreateSized(6, 1, f);
    uint8_t* p = b->RowPointer(0);
    const TRGB colours[6] = {MakeRGB(0, 0, 0),   MakeRGB(255, 255, 255), MakeRGB(128, 128, 128),
                             MakeRGB(255, 0, 0), MakeRGB(0, 255, 0),     MakeRGB(0, 0, 255)};
    switch (f) {
        case ie1g:
            // 0x58 is 01011000: the first six bits are the pixels, the last two are padding.
            p[0] = 0x58;  // 0 1 0 1 1 0
            break;
        case ie8p:
            for (int i = 0; i < 6; ++i) {
                // Index i points at colour i, so the indices and the palette can be checked
                // separately in the result.
                b->SetPaletteEntry(i, colours[i]);
                p[i] = uint8_t(i);
            }
            break;
        case ie8g: {
            const uint8_t v[6] = {0, 255, 128, 64, 1, 254};
            std::memcpy(p, v, 6);
            break;
        }
        case Grey16: {
            // Reduction to 8 bits takes the high byte: 1000 gives 3, 255 gives 0 and 65280 gives
            // 255. Rounding would show up in these values.
            const uint16_t v[6] = {0, 65535, 32768, 1000, 255, 65280};
            for (int i = 0; i < 6; ++i) StoreLE16(p + 2 * i, v[i]);
            break;
        }
        case ie24RGB:
            // Relies on TRGB being three packed bytes in the row's own order of B, G, R.
            std::memcpy(p, colours, sizeof colours);
            break;
        case ie32f: {
            // 1.5 and -0.5 have to be limited to 1 and 0. The last value is 1 + 1/256, exact in a
            // float and just above white.
            const float v[6] = {0.0f, 1.0f, 0.5f, 1.5f, -0.5f, 1.00390625f};
            for (int i = 0; i < 6; ++i) StoreLEFloat(p + 4 * i, v[i]);
            break;
        }
        case ieCMYK: {
            // Ink is stored inverted, so 255 means none. The first pixel is black through K alone,
            // and red keeps C at 255 with M and Y at 0.
            const uint8_t v[24] = {255, 255, 255, 0,   255, 255, 255, 255, 255, 255, 255, 128,
                                   255, 0,   0,   255, 0,   255, 0,   255, 0,   0,   255, 255};
            std::memcpy(p, v, 24);
            break;
        }
        case ieRGB48: {
            // Words run R, G, B here, the reverse of ie24RGB: the fourth pixel is red and becomes
            // the bytes 0, 0, 255 there. 0x80FF has the high byte 128 and a low byte that differs
            // from it, so taking the high byte can be told apart from scaling.
            const uint16_t v[18] = {0,     0, 0, 65535, 65535, 65535, 0x80FF, 0x80FF, 0x80FF,
                                    65535, 0, 0, 0,     65535, 0,     0,      0,      65535};
            for (int i = 0; i < 18; ++i) StoreLE16(p + 2 * i, v[i]);
            break;
        }
        case ieCIELab: {
            const int v[18] = {0, 0, 0, 255, 0, 0, 128, 0, 0, 136, 80, 67, 223, -86, 83, 82, 79, -107};
            // Negative a and b values are stored in two's complement: -86 becomes byte 170 and is
            // read back as signed.
            for (int i = 0; i < 18; ++i) p[i] = uint8_t(v[i]);
            break;
        }
        case RGBA32:
            for (int i = 0; i < 6; ++i) {
                std::memcpy(p + 4 * i, &colours[i], 3);
                // The values 0, 40, 80 up to 200 differ from the 255 that conversions to RGBA32
                // write, so a fourth byte taken over by mistake would be noticed.
                p[4 * i + 3] = uint8_t(i * 40);  // never an alpha value
            }
            break;
        case NoPixelFormat:
            break;
    }
    return b;
}

// Row 0 as samples: bits, indices (followed by B, G, R of each pixel's
// palette entry), bytes, words, floats; L*a*b*'s a and b signed.
std::vector<double> Samples(TIEBitmap& b) {
    std::vector<double> s;
    const uint8_t* p = b.RowPointer(0);
    const int32_t w = b.Width();
    switch (b.PixelFormat()) {
        case ie1g:
            // Pixel x lies in byte x / 8, counted from the highest bit: pixel 10 is byte 1,
            // shifted right by 5.
            for (int32_t x = 0; x < w; ++x) s.push_back((p[x >> 3] >> (7 - (x & 7))) & 1);
            break;
        case ie8p:
            for (int32_t x = 0; x < w; ++x) s.push_back(p[x]);
            // A second pass, so all indices come before all colours; six pixels give 6 + 18 = 24
            // values, the layout the table uses.
            for (int32_t x = 0; x < w; ++x) {
                const TRGB c = b.GetPaletteEntry(p[x]);
                s.insert(s.end(), {double(c.b), double(c.g), double(c.r)});
            }
            break;
        case Grey16:
        case ieRGB48:
            // Counts words rather than pixels: 6 for Grey16 and 18 for ieRGB48 on the probe row.
            for (int32_t i = 0; i < w * b.ChannelsPerPixel(); ++i) s.push_back(LoadLE16(p + 2 * i));
            break;
        case ie32f:
            for (int32_t x = 0; x < w; ++x) s.push_back(LoadLEFloat(p + 4 * x));
            break;
        case ieCIELab:
            for (int32_t x = 0; x < w; ++x)
                s.insert(s.end(), {double(p[3 * x]), double(int8_t(p[3 * x + 1])), double(int8_t(p[3 * x + 2]))});
            break;
        default:
            for (int32_t i = 0; i < w * b.ChannelsPerPixel(); ++i) s.push_back(p[i]);
            break;
    }
    return s;
}

// Everything a conversion might disturb in its source: format, used bytes, palette.
std::vector<uint8_t> Snapshot(TIEBitmap& b) {
    std::vector<uint8_t> s{uint8_t(b.PixelFormat())};
    // Rounded up to whole bytes, so 37 one-bit pixels use 5 bytes. Alignment bytes after them are
    // left out, but spare bits inside the last used byte are compared.
    const size_t used = size_t((int64_t(b.Width()) * b.BitsPerPixel() + 7) / 8);
    for (int32_t y = 0; y < b.Height(); ++y) s.insert(s.end(), b.RowPointer(y), b.RowPointer(y) + used);
    // The palette is part of the record because a conversion could leave the indices alone and
    // still change the colours they stand for.
    for (int32_t i = 0; i < b.PaletteCount(); ++i) {
        const TRGB c = b.GetPaletteEntry(i);
        s.insert(s.end(), {c.b, c.g, c.r});
    }
    return s;
}

// One conversion with its expected result for the probe row.
struct Route {
    TIEBitmapPixelFormat from;
    // An int rather than a format, so that it can also hold Dither or Threshold.
    int to;
    // Laid out as Samples returns it. The grey targets do not share one set of weights: pure red
    // gives 53 in ie8g, 13893 in Grey16 and about 0.2126 in ie32f. One grey column can therefore
    // not be scaled from another; 53 * 257 would be 13621.
    std::vector<double> expected;
};

// clang-format off
const Route kRoutes[] = {
        {ie1g, ie8p, {0, 1, 0, 1, 1, 0, 0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0, 0}},
        {ie1g, ie8g, {0, 255, 0, 255, 255, 0}},
        {ie1g, Grey16, {0, 65535, 0, 65535, 65535, 0}},
        {ie1g, ie24RGB, {0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0, 0}},
        {ie1g, ie32f, {0, 1, 0, 1, 1, 0}},
        {ie1g, ieCMYK, {0, 0, 0, 1, 255, 255, 255, 255, 0, 0, 0, 1, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 1}},
        {ie1g, ieRGB48, {0, 0, 0, 65535, 65535, 65535, 0, 0, 0, 65535, 65535, 65535, 65535, 65535, 65535, 0, 0, 0}},
        {ie1g, ieCIELab, {0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 0, 0, 0}},
        {ie1g, RGBA32, {0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255}},
        {ie8p, Dither, {0, 1, 1, 0, 1, 0}},
        {ie8p, Threshold, {0, 1, 1, 0, 1, 0}},
        {ie8p, ie8g, {0, 255, 128, 53, 181, 20}},
        {ie8p, Grey16, {0, 65535, 32896, 13893, 46726, 4915}},
        {ie8p, ie24RGB, {0, 0, 0, 255, 255, 255, 128, 128, 128, 0, 0, 255, 0, 255, 0, 255, 0, 0}},
        {ie8p, ie32f, {0, 1, 0.501960814, 0.212599993, 0.715200007, 0.0722000003}},
        {ie8p, ieCMYK, {0, 0, 0, 1, 255, 255, 255, 255, 255, 255, 255, 128, 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255}},
        {ie8p, ieRGB48, {0, 0, 0, 65535, 65535, 65535, 32896, 32896, 32896, 65535, 0, 0, 0, 65535, 0, 0, 0, 65535}},
        {ie8p, ieCIELab, {0, 0, 0, 255, 0, 0, 136, 0, 0, 135, 80, 67, 223, -86, 83, 82, 79, -107}},
        {ie8p, RGBA32, {0, 0, 0, 255, 255, 255, 255, 255, 128, 128, 128, 255, 0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255}},
        {ie8g, Dither, {0, 1, 1, 0, 0, 1}},
        {ie8g, Threshold, {0, 1, 1, 0, 0, 1}},
        {ie8g, ie8p, {0, 255, 128, 64, 1, 254, 0, 0, 0, 255, 255, 255, 128, 128, 128, 64, 64, 64, 1, 1, 1, 254, 254, 254}},
        {ie8g, Grey16, {0, 65535, 32896, 16448, 257, 65278}},
        {ie8g, ie24RGB, {0, 0, 0, 255, 255, 255, 128, 128, 128, 64, 64, 64, 1, 1, 1, 254, 254, 254}},
        {ie8g, ie32f, {0, 1, 0.501960814, 0.250980407, 0.00392156886, 0.996078432}},
        {ie8g, ieCMYK, {0, 0, 0, 1, 255, 255, 255, 255, 255, 255, 255, 128, 255, 255, 255, 64, 255, 255, 255, 1, 255, 255, 255, 254}},
        {ie8g, ieRGB48, {0, 0, 0, 65535, 65535, 65535, 32896, 32896, 32896, 16448, 16448, 16448, 257, 257, 257, 65278, 65278, 65278}},
        {ie8g, ieCIELab, {0, 0, 0, 255, 0, 0, 136, 0, 0, 69, 0, 0, 0, 0, 0, 254, 0, 0}},
        {ie8g, RGBA32, {0, 0, 0, 255, 255, 255, 255, 255, 128, 128, 128, 255, 64, 64, 64, 255, 1, 1, 1, 255, 254, 254, 254, 255}},
        {Grey16, Dither, {0, 1, 1, 0, 0, 1}},
        {Grey16, Threshold, {0, 1, 1, 0, 0, 1}},
        {Grey16, ie8p, {0, 255, 128, 3, 0, 255, 0, 0, 0, 255, 255, 255, 128, 128, 128, 3, 3, 3, 0, 0, 0, 255, 255, 255}},
        {Grey16, ie8g, {0, 255, 128, 3, 0, 255}},
        {Grey16, ie24RGB, {0, 0, 0, 255, 255, 255, 128, 128, 128, 3, 3, 3, 0, 0, 0, 255, 255, 255}},
        {Grey16, ie32f, {0, 1, 0.500007629, 0.0152590219, 0.00389105058, 0.996108949}},
        {Grey16, ieCMYK, {0, 0, 0, 1, 255, 255, 255, 255, 255, 255, 255, 128, 255, 255, 255, 3, 0, 0, 0, 1, 255, 255, 255, 255}},
        {Grey16, ieRGB48, {0, 0, 0, 65535, 65535, 65535, 32768, 32768, 32768, 1000, 1000, 1000, 255, 255, 255, 65280, 65280, 65280}},
        {Grey16, ieCIELab, {0, 0, 0, 255, 0, 0, 136, 0, 0, 2, 0, 0, 0, 0, 0, 255, 0, 0}},
        {Grey16, RGBA32, {0, 0, 0, 255, 255, 255, 255, 255, 128, 128, 128, 255, 3, 3, 3, 255, 0, 0, 0, 255, 255, 255, 255, 255}},
        {ie24RGB, Dither, {0, 1, 1, 0, 1, 0}},
        {ie24RGB, Threshold, {0, 1, 1, 0, 1, 0}},
        {ie24RGB, ie8p, {0, 1, 2, 3, 4, 5, 0, 0, 0, 255, 255, 255, 128, 128, 128, 0, 0, 255, 0, 255, 0, 255, 0, 0}},
        {ie24RGB, ie8g, {0, 255, 128, 53, 181, 20}},
        {ie24RGB, Grey16, {0, 65535, 32896, 13893, 46726, 4915}},
        {ie24RGB, ie32f, {0, 1, 0.501960814, 0.212599993, 0.715200007, 0.0722000003}},
        {ie24RGB, ieCMYK, {0, 0, 0, 1, 255, 255, 255, 255, 255, 255, 255, 128, 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255}},
        {ie24RGB, ieRGB48, {0, 0, 0, 65535, 65535, 65535, 32896, 32896, 32896, 65535, 0, 0, 0, 65535, 0, 0, 0, 65535}},
        {ie24RGB, ieCIELab, {0, 0, 0, 255, 0, 0, 136, 0, 0, 135, 80, 67, 223, -86, 83, 82, 79, -107}},
        {ie24RGB, RGBA32, {0, 0, 0, 255, 255, 255, 255, 255, 128, 128, 128, 255, 0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255}},
        {ie32f, Dither, {0, 1, 1, 1, 0, 1}},
        {ie32f, Threshold, {0, 1, 0, 1, 0, 1}},
        {ie32f, ie8p, {0, 255, 127, 255, 0, 255, 0, 0, 0, 255, 255, 255, 127, 127, 127, 255, 255, 255, 0, 0, 0, 255, 255, 255}},
        {ie32f, ie8g, {0, 255, 127, 255, 0, 255}},
        {ie32f, Grey16, {0, 65535, 32767, 65535, 0, 65535}},
        {ie32f, ie24RGB, {0, 0, 0, 255, 255, 255, 127, 127, 127, 255, 255, 255, 0, 0, 0, 255, 255, 255}},
        {ie32f, ieCMYK, {0, 0, 0, 1, 255, 255, 255, 255, 255, 255, 255, 127, 255, 255, 255, 255, 0, 0, 0, 1, 255, 255, 255, 255}},
        {ie32f, ieRGB48, {0, 0, 0, 65535, 65535, 65535, 32767, 32767, 32767, 65535, 65535, 65535, 0, 0, 0, 65535, 65535, 65535}},
        {ie32f, ieCIELab, {0, 0, 0, 255, 0, 0, 135, 0, 0, 255, 0, 0, 0, 0, 0, 255, 0, 0}},
        {ie32f, RGBA32, {0, 0, 0, 255, 255, 255, 255, 255, 127, 127, 127, 255, 255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255}},
        {ieCMYK, Dither, {0, 1, 1, 0, 1, 0}},
        {ieCMYK, Threshold, {0, 1, 1, 0, 1, 0}},
        {ieCMYK, ie8p, {0, 1, 2, 3, 4, 5, 0, 0, 0, 255, 255, 255, 128, 128, 128, 0, 0, 255, 0, 255, 0, 255, 0, 0}},
        {ieCMYK, ie8g, {0, 255, 128, 53, 181, 20}},
        {ieCMYK, Grey16, {0, 65535, 32896, 13893, 46726, 4915}},
        {ieCMYK, ie24RGB, {0, 0, 0, 255, 255, 255, 128, 128, 128, 0, 0, 255, 0, 255, 0, 255, 0, 0}},
        {ieCMYK, ie32f, {0, 1, 0.501960814, 0.212599993, 0.715200007, 0.0722000003}},
        {ieCMYK, ieRGB48, {0, 0, 0, 65535, 65535, 65535, 32896, 32896, 32896, 65535, 0, 0, 0, 65535, 0, 0, 0, 65535}},
        {ieCMYK, ieCIELab, {0, 0, 0, 255, 0, 0, 136, 0, 0, 135, 80, 67, 223, -86, 83, 82, 79, -107}},
        {ieCMYK, RGBA32, {0, 0, 0, 255, 255, 255, 255, 255, 128, 128, 128, 255, 0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255}},
        {ieRGB48, Dither, {0, 1, 1, 0, 1, 0}},
        {ieRGB48, Threshold, {0, 1, 1, 0, 1, 0}},
        {ieRGB48, ie8p, {0, 1, 2, 3, 4, 5, 0, 0, 0, 255, 255, 255, 128, 128, 128, 0, 0, 255, 0, 255, 0, 255, 0, 0}},
        {ieRGB48, ie8g, {0, 255, 128, 53, 181, 20}},
        {ieRGB48, Grey16, {0, 65535, 33023, 13893, 46726, 4915}},
        {ieRGB48, ie24RGB, {0, 0, 0, 255, 255, 255, 128, 128, 128, 0, 0, 255, 0, 255, 0, 255, 0, 0}},
        {ieRGB48, ie32f, {0, 1, 0.505867064, 0.213430464, 0.717993736, 0.0724820346}},
        {ieRGB48, ieCMYK, {0, 0, 0, 1, 255, 255, 255, 255, 255, 255, 255, 128, 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255}},
        {ieRGB48, ieCIELab, {0, 0, 0, 255, 0, 0, 136, 0, 0, 135, 80, 67, 223, -86, 83, 82, 79, -107}},
        {ieRGB48, RGBA32, {0, 0, 0, 255, 255, 255, 255, 255, 128, 128, 128, 255, 0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255}},
        {ieCIELab, Dither, {0, 1, 1, 0, 1, 0}},
        {ieCIELab, Threshold, {0, 1, 1, 0, 1, 0}},
        {ieCIELab, ie8p, {0, 1, 2, 3, 4, 5, 0, 0, 0, 255, 255, 255, 119, 119, 119, 1, 2, 255, 0, 254, 0, 253, 0, 14}},
        {ieCIELab, ie8g, {0, 255, 119, 55, 180, 23}},
        {ieCIELab, Grey16, {0, 65535, 30583, 14279, 46543, 5639}},
        {ieCIELab, ie24RGB, {0, 0, 0, 255, 255, 255, 119, 119, 119, 1, 2, 255, 0, 254, 0, 253, 0, 14}},
        {ieCIELab, ie32f, {0, 1, 0.466666669, 0.218492553, 0.71239531, 0.0833058804}},
        {ieCIELab, ieCMYK, {0, 0, 0, 1, 255, 255, 255, 255, 255, 255, 255, 119, 255, 2, 1, 255, 0, 255, 0, 254, 14, 0, 255, 253}},
        {ieCIELab, ieRGB48, {0, 0, 0, 65535, 65535, 65535, 30583, 30583, 30583, 65535, 514, 257, 0, 65278, 0, 3598, 0, 65021}},
        {ieCIELab, RGBA32, {0, 0, 0, 255, 255, 255, 255, 255, 119, 119, 119, 255, 1, 2, 255, 255, 0, 254, 0, 255, 253, 0, 14, 255}},
        {RGBA32, Dither, {0, 1, 1, 0, 1, 0}},
        {RGBA32, Threshold, {0, 1, 1, 0, 1, 0}},
        {RGBA32, ie8p, {0, 1, 2, 3, 4, 5, 0, 0, 0, 255, 255, 255, 128, 128, 128, 0, 0, 255, 0, 255, 0, 255, 0, 0}},
        {RGBA32, ie8g, {0, 255, 128, 53, 181, 20}},
        {RGBA32, Grey16, {0, 65535, 32896, 13893, 46726, 4915}},
        {RGBA32, ie24RGB, {0, 0, 0, 255, 255, 255, 128, 128, 128, 0, 0, 255, 0, 255, 0, 255, 0, 0}},
        {RGBA32, ie32f, {0, 1, 0.501960814, 0.212599993, 0.715200007, 0.0722000003}},
        {RGBA32, ieCMYK, {0, 0, 0, 1, 255, 255, 255, 255, 255, 255, 255, 128, 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255}},
        {RGBA32, ieRGB48, {0, 0, 0, 65535, 65535, 65535, 32896, 32896, 32896, 65535, 0, 0, 0, 65535, 0, 0, 0, 65535}},
        {RGBA32, ieCIELab, {0, 0, 0, 255, 0, 0, 136, 0, 0, 135, 80, 67, 223, -86, 83, 82, 79, -107}},
};
// clang-format on

TEST_P(ConvertTest, EveryRouteGivesTheBytesOfItsFormula) {
    // The two bilevel methods can part on the same pixel. Float 0.5 becomes grey 127, just under
    // the middle, so Threshold gives 0. Dither compares 127 >> 2 = 31 with the matrix entry 12 of
    // column 2, row 0, and gives 1.
    for (const Route& r : kRoutes) {
        SCOPED_TRACE(testing::Message() << "from " << int(r.from) << " to " << r.to);
        // Built anew for each route, so one conversion cannot affect the source of the next.
        auto source = Probe(r.from);
        // Without this check, a threshold that had no effect would let the file run repeat the
        // memory run unnoticed.
        ASSERT_EQ(source->Location(), GetParam());
        const auto before = Snapshot(*source);
        auto target = Target(6, 1, r.to);
        ASSERT_TRUE(target->ConvertFrom(source.get()));
        std::vector<double> expected = r.expected;
        // The table holds shortened decimals. Passing them through float gives the same nearest
        // value that the row holds, so the exact comparison below works.
        if (r.to == ie32f)
            for (double& v : expected) v = double(float(v));
        EXPECT_EQ(Samples(*target), expected);
        EXPECT_EQ(Snapshot(*source), before) << "the source changed";
    }
}

// Random content in every format (floats a little outside 0..1, a random palette).
std::unique_ptr<TIEBitmap> RandomImage(TIEBitmapPixelFormat f, int32_t w, int32_t h, unsigned seed) {
    // A fixed seed gives the same picture on every run, so a failure can be repeated.
    std::mt19937 rng(seed);
    auto b = TIEBitmap::CreateSized(w, h, f);
    const size_t used = size_t((int64_t(w) * IEBitsPerPixel[f] + 7) / 8);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* p = b->RowPointer(y);
        // Floats are made from whole numbers, -250 to 1249 divided by 1000, since raw random bytes
        // could form NaN or infinity. Both ends lie outside 0 to 1, which exercises the limits.
        if (f == ie32f)
            for (int32_t x = 0; x < w; ++x) StoreLEFloat(p + 4 * x, float(int(rng() % 1500) - 250) / 1000.0f);
        else
            for (size_t i = 0; i < used; ++i) p[i] = uint8_t(rng());
    }
    // The order in which the three rng calls are evaluated is up to the compiler, so palette
    // colours may differ between builds. Tests should compare results from one image and not write
    // down its colours.
    if (f == ie8p)
        for (int i = 0; i < 256; ++i) b->SetPaletteEntry(i, MakeRGB(uint8_t(rng()), uint8_t(rng()), uint8_t(rng())));
    return b;
}

// The routes that have no formula of their own and go through ie24RGB.
std::vector<std::pair<TIEBitmapPixelFormat, int>> ViaRGB24Routes() {
    std::vector<std::pair<TIEBitmapPixelFormat, int>> routes;
    // Six sources with two targets each give 12 routes.
    for (auto f : {ie1g, ie8p, ie8g, Grey16, ie32f, ieRGB48})
        for (int t : {int(ieCMYK), int(ieCIELab)}) routes.emplace_back(f, t);
    routes.emplace_back(ieRGB48, int(ie8p));
    routes.emplace_back(ieRGB48, Threshold);
    // The condition below drops conversions to the same format, and also ieCMYK and ieCIELab to
    // RGBA32. That leaves 8 routes each for those two and 9 for RGBA32, or 39 in the whole list.
    for (auto f : {ieCMYK, ieCIELab, RGBA32})
        for (int t : {Dither, Threshold, int(ie8p), int(ie8g), int(Grey16), int(ie32f), int(ieCMYK), int(ieRGB48),
                      int(ieCIELab), int(RGBA32)})
            if (t != f && !(f != RGBA32 && t == RGBA32)) routes.emplace_back(f, t);
    return routes;
}

TEST_P(ConvertTest, RoutesThroughRGB24EqualTheTwoSteps) {
    const int32_t w = 37, h = 5;  // rows end inside a byte for ie1g; the dither matrix wraps
    for (auto [from, to] : ViaRGB24Routes()) {
        SCOPED_TRACE(testing::Message() << "from " << int(from) << " to " << to);
        // The seed depends on the route, so each pair of formats gets its own picture.
        auto source = RandomImage(from, w, h, unsigned(from * 31 + to));
        const auto before = Snapshot(*source);
        auto direct = Target(w, h, to);
        ASSERT_TRUE(direct->ConvertFrom(source.get()));
        EXPECT_EQ(Snapshot(*source), before) << "the source changed";

        // Performs the intermediate step in the open, from the same source that the direct
        // conversion used.
        TIEBitmap middle(w, h, ie24RGB);
        ASSERT_TRUE(middle.ConvertFrom(source.get()));
        // A fresh target with the same method as the direct one, so any difference comes from the
        // route and not from the settings.
        auto twoSteps = Target(w, h, to);
        ASSERT_TRUE(twoSteps->ConvertFrom(&middle));
        // For ie8p this compares the palettes too, so building a palette must give the same result
        // each time for the same pixels.
        EXPECT_EQ(Snapshot(*direct), Snapshot(*twoSteps));
    }
}

TEST_P(ConvertTest, DitheringFollowsTheMatrixByColumnAndRow) {
    // The 8 × 8 Bayer matrix, first index the column (x mod 8), second the row.
    const uint8_t d[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                             {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                             {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                             {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
    for (uint8_t grey : {0, 128, 200, 255}) {
        // 19 columns and 10 rows both go past 8, so the matrix has to repeat in each direction,
        // and a row ends three pixels into its third byte.
        TIEBitmap source(19, 10, ie8g);
        for (int32_t y = 0; y < 10; ++y) std::memset(source.RowPointer(y), grey, 19);
        auto target = Target(19, 10, Dither);
        ASSERT_TRUE(target->ConvertFrom(&source));
        // Matrix entries run from 0 to 63 and a pixel is white when its entry is below g. Grey 128
        // gives 32, so half of each 8 × 8 tile is white. 255 >> 2 would be 63 and leave the entry
        // 63 black, hence 64.
        const int g = grey == 255 ? 64 : grey >> 2;  // full white has no black dots
        for (int32_t y = 0; y < 10; ++y) {
            const uint8_t* row = target->RowPointer(y);
            for (int32_t x = 0; x < 19; ++x)
                ASSERT_EQ((row[x >> 3] >> (7 - (x & 7))) & 1, d[x % 8][y % 8] < g ? 1 : 0)
                    << "grey " << int(grey) << " at " << x << ", " << y;
            // Three bits of the third byte are pixels; the mask 0x1F covers the other five, which
            // must be zero.
            EXPECT_EQ(row[2] & 0x1F, 0) << "padding bits";
        }
    }
}

TEST_P(ConvertTest, Grey16StretchesTheTargetsDisplayRange) {
    TIEBitmap source(4, 1, Grey16);
    // One value below the range, one in its middle, one above it and one exactly at its lower end.
    const uint16_t v[4] = {500, 1500, 3000, 1000};
    for (int i = 0; i < 4; ++i) StoreLE16(source.RowPointer(0) + 2 * i, v[i]);
    TIEBitmap target(4, 1, ie24RGB);
    // The range is set on the target, since that is where the conversion looks for it; the source
    // keeps its defaults.
    target.SetGreyDisplayMin(1000);
    target.SetGreyDisplayMax(2000);
    ASSERT_TRUE(target.ConvertFrom(&source));
    const uint8_t* p = target.RowPointer(0);
    // 1500 gives (1500 - 1000) * 255 / 1000 = 127.5, cut to 127. 500 is held at 0 and 3000 at 255.
    EXPECT_EQ(std::vector<uint8_t>(p, p + 12), (std::vector<uint8_t>{0, 0, 0, 127, 127, 127, 255, 255, 255, 0, 0, 0}));
}

TEST_P(ConvertTest, BilevelToPaletteSetsOnlyTheFirstTwoEntries) {
    auto source = Probe(ie1g);
    TIEBitmap target(6, 1, ie8p);
    // A marker colour just past the two entries that a bilevel source needs. A conversion that
    // rewrote the whole palette would wipe it out.
    target.SetPaletteEntry(2, MakeRGB(1, 2, 3));
    ASSERT_TRUE(target.ConvertFrom(source.get()));
    EXPECT_EQ(target.GetPaletteEntry(0), MakeRGB(0, 0, 0));
    EXPECT_EQ(target.GetPaletteEntry(1), MakeRGB(255, 255, 255));
    EXPECT_EQ(target.GetPaletteEntry(2), MakeRGB(1, 2, 3));
}

TEST_P(ConvertTest, OtherSizesChangeNothing) {
    auto source = Probe(ie24RGB);
    // One target is too narrow and one too tall, so width and height are each tested alone against
    // the 6 × 1 source.
    for (auto [w, h] : {std::pair{5, 1}, std::pair{6, 2}}) {
        TIEBitmap target(w, h, ie8g);
        // A known filler shows that the refusal comes before any pixel is written.
        std::memset(target.RowPointer(0), 77, size_t(w));
        EXPECT_FALSE(target.ConvertFrom(source.get()));
        EXPECT_EQ(target.RowPointer(0)[0], 77);
    }
    TIEBitmap empty;
    TIEBitmap target(6, 1, ie8g);
    // A bitmap without pixels and a null source are both refused by returning false, not by an
    // exception.
    EXPECT_FALSE(target.ConvertFrom(&empty));
    EXPECT_FALSE(target.ConvertFrom(nullptr));
}

TEST_P(ConvertTest, OnlyARealAlphaChannelIsCopied) {
    auto rgba = Probe(RGBA32);  // its fourth bytes are 0, 40, 80, ...
    TIEBitmap target(6, 1, ie24RGB);
    ASSERT_TRUE(target.ConvertFrom(rgba.get()));
    // The fourth byte of an RGBA32 pixel is pixel data and is not taken for an alpha channel,
    // which is kept apart from the pixels.
    EXPECT_FALSE(target.AlphaChannelPresent());

    auto withAlpha = Probe(ie8g);
    // Gives an 8-bit grey image an alpha channel, although its pixels have no room for one.
    for (int32_t x = 0; x < 6; ++x) withAlpha->SetAlphaValue(x, 0, uint8_t(10 * x));
    TIEBitmap target2(6, 1, ieCMYK);
    ASSERT_TRUE(target2.ConvertFrom(withAlpha.get()));
    // Asserted first, because the values below mean nothing if the target has no alpha channel.
    ASSERT_TRUE(target2.AlphaChannelPresent());
    for (int32_t x = 0; x < 6; ++x) EXPECT_EQ(target2.GetAlphaValue(x, 0), 10 * x);
}

TEST_P(ConvertTest, AlphaChannelsSurviveFormatChanges) {
    const TIEBitmapPixelFormat formats[] = {ie1g,  ie8p,   ie8g,    Grey16,   ie24RGB,
                                            ie32f, ieCMYK, ieRGB48, ieCIELab, RGBA32};
    // Ten formats in each role, less the ten equal pairs, make 90 conversions.
    for (auto from : formats)
        for (auto to : formats) {
            if (from == to) continue;
            auto b = RandomImage(from, 7, 3, 1);
            // The value x * 30 + y is different for each of the 21 pixels and at most 182, so it
            // fits a byte. Swapped rows or columns would be seen.
            for (int32_t y = 0; y < 3; ++y)
                for (int32_t x = 0; x < 7; ++x) b->SetAlphaValue(x, y, uint8_t(x * 30 + y));
            // Here the bitmap changes its own format, instead of filling a second one, so the
            // alpha channel has to survive the replacement of its pixels.
            ASSERT_TRUE(b->SetPixelFormat(to)) << int(from) << " to " << int(to);
            ASSERT_EQ(b->PixelFormat(), to);
            ASSERT_TRUE(b->AlphaChannelPresent()) << int(from) << " to " << int(to);
            for (int32_t y = 0; y < 3; ++y)
                for (int32_t x = 0; x < 7; ++x) ASSERT_EQ(b->GetAlphaValue(x, y), x * 30 + y);
        }
}

TEST_P(ConvertTest, LabRoundTripsWithinOne) {
    // L*a*b* bytes made from colours all over the cube come back within one
    // step in each channel after a trip through B, G, R.
    const int steps = 18;
    // 18 * 18 * 18 = 5832 colours in a single row, which lets one pointer run through them without
    // stepping over row padding.
    TIEBitmap colours(steps * steps * steps, 1, ie24RGB);
    auto* p = reinterpret_cast<TRGB*>(colours.RowPointer(0));
    // 17 * 15 = 255, so black, white and the pure primaries are among the colours.
    for (int r = 0; r < steps; ++r)
        for (int g = 0; g < steps; ++g)
            for (int b = 0; b < steps; ++b) *p++ = MakeRGB(uint8_t(r * 15), uint8_t(g * 15), uint8_t(b * 15));
    const int32_t w = colours.Width();
    TIEBitmap lab(w, 1, ieCIELab), back(w, 1, ie24RGB), again(w, 1, ieCIELab);
    ASSERT_TRUE(lab.ConvertFrom(&colours));
    ASSERT_TRUE(back.ConvertFrom(&lab));
    // The second L*a*b* image is compared with the first, not the B, G, R images with each other:
    // the first rounding to bytes already moves colours. The probe table shows the size of such
    // steps, where L 128 comes out as grey 119.
    ASSERT_TRUE(again.ConvertFrom(&back));
    const uint8_t* a = lab.RowPointer(0);
    const uint8_t* b = again.RowPointer(0);
    for (int32_t i = 0; i < 3 * w; ++i) {
        // L is unsigned while a and b are signed. Compared as plain bytes, -1 and 0 would appear
        // 255 apart.
        const int d = (i % 3 == 0) ? a[i] - b[i] : int8_t(a[i]) - int8_t(b[i]);
        ASSERT_LE(std::abs(d), 1) << "pixel " << i / 3 << " channel " << i % 3;
    }

    // Greys keep their value within one, black and white exactly.
    TIEBitmap greys(256, 1, ie8g), greyLab(256, 1, ieCIELab), greyBack(256, 1, ie8g);
    // One pixel for each grey level, so the index is also the expected value.
    for (int i = 0; i < 256; ++i) greys.RowPointer(0)[i] = uint8_t(i);
    ASSERT_TRUE(greyLab.ConvertFrom(&greys));
    ASSERT_TRUE(greyBack.ConvertFrom(&greyLab));
    for (int i = 0; i < 256; ++i) ASSERT_LE(std::abs(greyBack.RowPointer(0)[i] - i), 1) << i;
    // The tolerance of one does not extend to the ends, where a slip would tint paper white or
    // lift black.
    EXPECT_EQ(greyBack.RowPointer(0)[0], 0);
    EXPECT_EQ(greyBack.RowPointer(0)[255], 255);
}

TEST_P(ConvertTest, ColourImagesReduceToTheWantedPalette) {
    // The noise added to blue comes from a fixed seed, so the error limits below are tested on the
    // same picture each time.
    std::mt19937 rng(3);
    TIEBitmap photo(64, 48, ie24RGB);
    // Red follows the column and green the row, so no two of the 3072 pixels share a colour. That
    // is far more than 256, and the palette has to be a real reduction.
    for (int32_t y = 0; y < 48; ++y) {
        auto* row = reinterpret_cast<TRGB*>(photo.RowPointer(y));
        for (int32_t x = 0; x < 64; ++x)
            row[x] = MakeRGB(uint8_t(x * 4), uint8_t(y * 5), uint8_t(((x + y) * 3 + rng() % 8) % 256));
    }
    // 1000 and 0 lie outside the possible sizes and are expected to act as 256 and 1.
    for (int32_t used : {16, 256, 1000, 0}) {
        SCOPED_TRACE(used);
        TIEBitmap target(64, 48, ie8p);
        // The wanted size has to be on the target before ConvertFrom builds the palette.
        target.SetPaletteUsed(used);
        ASSERT_TRUE(target.ConvertFrom(&photo));
        const int32_t n = std::clamp(used, 1, 256);
        int64_t error = 0;
        for (int32_t y = 0; y < 48; ++y) {
            const auto* in = reinterpret_cast<const TRGB*>(photo.RowPointer(y));
            const uint8_t* out = target.RowPointer(y);
            for (int32_t x = 0; x < 64; ++x) {
                // An index at or above n would point at an entry the caller did not ask for.
                ASSERT_LT(out[x], n);
                const TRGB c = target.GetPaletteEntry(out[x]);
                // Adds the distances of the three channels, so the limits below are sums over a
                // pixel, not values per channel.
                error += std::abs(c.r - in[x].r) + std::abs(c.g - in[x].g) + std::abs(c.b - in[x].b);
            }
        }
        // Entries past the wanted count must read as black, not hold leftover colours.
        for (int i = n; i < 256; ++i) ASSERT_EQ(target.GetPaletteEntry(i), MakeRGB(0, 0, 0)) << "entry " << i;
        // With a single entry the whole picture becomes one colour, so no useful error limit
        // exists and the check is skipped.
        if (n >= 16) {
            // The limits are averages per pixel: 75 for 16 colours, about 25 per channel, and 25
            // for 256. They leave room for changes in how colours are chosen, but a badly matched
            // palette would exceed them.
            EXPECT_LT(double(error) / (64 * 48), n == 16 ? 75 : 25);
        }
    }
}

// Runs each test above once per location. The lambda supplies the suffix, Memory or TempFile, so a
// failure names the storage it happened in.
INSTANTIATE_TEST_SUITE_P(Locations, ConvertTest, ::testing::Values(MemoryLocation, TempFileLocation),
                         [](const auto& info) { return info.param == MemoryLocation ? "Memory" : "TempFile"; });

}  // namespace
