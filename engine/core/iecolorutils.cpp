/*
 * Converts pixels and rows between colour spaces, turns pictures into one-bit ones, and moves bits
 * and bytes within rows. The picture routines bring a row to 8-bit RGB through ReadRowAsRGB where
 * they do not read its bytes directly. BinarizeWithThreshold settles its threshold from the
 * histogram and mean functions before it reads the rows itself. CMYK rows go through the installed
 * profile path while the global switch is on, and through a plain formula when there is no such
 * path or it declines.
 */
#include "core/iecolorutils.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/ienumeric.h"
#include "core/ieprogress.h"
#include "core/ieutils.h"

namespace ie {

// ---------------------------------------------------------------------------
// Maths

int32_t CeilToInt(double x) {
    // Truncation already rounds negative values up, so only a positive fraction adds one: 2.1
    // gives 3 and -2.1 gives -2. The INT32_MAX test keeps the addition from overflowing.
    int32_t t = Trunc(x);
    return x - std::trunc(x) > 0 && t < INT32_MAX ? t + 1 : t;
}

int32_t FloorToInt(double x) {
    // The mirror of CeilToInt: only a negative fraction subtracts one, so -2.1 gives -3 and 2.1
    // gives 2.
    int32_t t = Trunc(x);
    return x - std::trunc(x) < 0 && t > INT32_MIN ? t - 1 : t;
}

// ---------------------------------------------------------------------------
// Colour values

TRGB ColorToRGBTriple(TColor c) {
    // The top bit marks a system colour whose index is the low byte: 0x8000000F selects entry 15,
    // {240, 240, 240}. Indexes from 31 up give black.
    if (c & 0x80000000u) {
        // The classic desktop scheme's system colours, by index.
        static const uint8_t sys[31][3] = {
            {200, 200, 200}, {0, 0, 0},       {153, 180, 209}, {191, 205, 219}, {240, 240, 240}, {255, 255, 255},
            {100, 100, 100}, {0, 0, 0},       {0, 0, 0},       {0, 0, 0},       {180, 180, 180}, {244, 247, 252},
            {171, 171, 171}, {0, 120, 215},   {255, 255, 255}, {240, 240, 240}, {160, 160, 160}, {109, 109, 109},
            {0, 0, 0},       {0, 0, 0},       {255, 255, 255}, {105, 105, 105}, {227, 227, 227}, {0, 0, 0},
            {255, 255, 225}, {0, 0, 0},       {0, 102, 204},   {185, 209, 234}, {215, 228, 242}, {51, 153, 255},
            {240, 240, 240}};
        unsigned i = c & 0xFF;
        if (i >= 31) return TRGB{0, 0, 0};
        return MakeRGB(sys[i][0], sys[i][1], sys[i][2]);
    }
    return MakeRGB(ColorRed(c), ColorGreen(c), ColorBlue(c));
}

// All three results are fractions of 1, the hue included. Greys have no hue, so they report hue
// and saturation 0 and return early, which also keeps the divisions below from having a zero
// divisor.
void RGBToHSL(TRGB c, double& hue, double& saturation, double& lightness) {
    const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    lightness = (mx + mn) / 2;
    if (mx == mn) {
        hue = saturation = 0;
        return;
    }
    const double d = mx - mn;
    saturation = lightness >= 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
    // The largest channel picks the third of the colour circle, and the difference of the other
    // two gives the offset in it. Pure blue gives 4 / 6, about 0.667.
    if (mx == r)
        hue = (g - b) / d;
    else if (mx == g)
        hue = (b - r) / d + 2;
    else
        hue = (r - g) / d + 4;
    hue /= 6;
    // Reds that lean to blue come out negative here and move to the top end: red 255 with blue 128
    // gives about -0.084, hence 0.916.
    if (hue < 0) hue += 1;
}

TRGB HSLToRGB(double hue, double saturation, double lightness) {
    // The hue is wrapped by one turn only, so it should lie within -1..2.
    if (hue < 0) hue += 1;
    if (hue > 1) hue -= 1;
    const double s = std::clamp(saturation, 0.0, 1.0), l = std::clamp(lightness, 0.0, 1.0);
    auto toByte = [](double v) { return ClampToByte(Round(v * 255)); };
    if (s == 0) {
        uint8_t v = toByte(l);
        return MakeRGB(v, v, v);
    }
    // q and p are the levels of the strongest and the weakest channel. Hue 0 with saturation 1 and
    // lightness 0.5 gives q = 1 and p = 0.
    const double q = l > 0.5 ? l + s - l * s : l * (1 + s);
    const double p = 2 * l - q;
    // Reads one channel off a curve around the colour circle: rising for a sixth, level at q up to
    // a half, falling until two thirds, then level at p. Red, green and blue use the same curve a
    // third of a turn apart.
    auto h2c = [&](double t) {
        if (t < 0) t += 1;
        if (t > 1) t -= 1;
        if (6 * t < 1) return p + (q - p) * 6 * t;
        if (2 * t < 1) return q;
        if (3 * t < 2) return p + (q - p) * (2.0 / 3 - t) * 6;
        return p;
    };
    return MakeRGB(toByte(h2c(hue + 1.0 / 3)), toByte(h2c(hue)), toByte(h2c(hue - 1.0 / 3)));
}

// The distance is the sum of the three channel differences. Among equal distances the lowest index
// wins, and an exact match ends the search. An empty palette gives -1, so the caller has to check
// before indexing.
int32_t NearestPaletteEntry(const TRGB* palette, int32_t count, TRGB c) {
    int32_t best = -1, bestDistance = INT32_MAX;
    for (int32_t i = 0; i < count; ++i) {
        const TRGB& e = palette[i];
        int32_t d = std::abs(e.r - c.r) + std::abs(e.g - c.g) + std::abs(e.b - c.b);
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
            if (d == 0) break;
        }
    }
    return best;
}

// ---------------------------------------------------------------------------
// CMYK pixels

namespace {
std::atomic<const TIECMYKProfilePath*> gCMYKPath{nullptr};

// Null means that the formula is to be used. The acquire load pairs with the release store in
// SetCMYKProfilePath, so a thread that sees the pointer also sees the structure filled in before
// it was set.
const TIECMYKProfilePath* ActivePath() {
    if (!IEGlobals().CMYKProfileConversion) return nullptr;
    return gCMYKPath.load(std::memory_order_acquire);
}
}  // namespace

// Only the pointer is kept, so the structure must outlive its use here; null brings back the
// formula.
void SetCMYKProfilePath(const TIECMYKProfilePath* path) { gCMYKPath.store(path, std::memory_order_release); }

// The inks are stored inverted: 255 means no ink, and k works as a brightness that scales the
// other three. c = 200 with k = 128 gives red 25600 / 255 = 100.
void CMYKToRGBByFormula(const TCMYK& cmyk, TRGB& rgb) {
    rgb.r = uint8_t(cmyk.c * cmyk.k / 255);
    rgb.g = uint8_t(cmyk.m * cmyk.k / 255);
    rgb.b = uint8_t(cmyk.y * cmyk.k / 255);
}

TCMYK RGBToCMYKByFormula(const TRGB& rgb) {
    // The brightest channel becomes k and the others are scaled up against it, so (100, 50, 0)
    // gives (255, 127, 0, 100). Divisions truncate, so converting back gives 49 for green. For
    // black, k is raised to 1 to avoid dividing by zero.
    int k = std::max({rgb.r, rgb.g, rgb.b});
    if (k == 0) k = 1;
    return TCMYK{uint8_t(rgb.r * 255 / k), uint8_t(rgb.g * 255 / k), uint8_t(rgb.b * 255 / k), uint8_t(k)};
}

void CMYKToRGBPixel(const TCMYK& cmyk, TRGB& rgb) { CMYKToRGBRow(&cmyk, &rgb, 1); }

TCMYK RGBToCMYKPixel(const TRGB& rgb) {
    TCMYK out;
    RGBToCMYKRow(&rgb, &out, 1);
    return out;
}

void CMYKToRGBRow(const TCMYK* in, TRGB* out, int64_t n) {
    if (n <= 0) return;
    const TIECMYKProfilePath* path = ActivePath();
    // A profile function that returns false hands over the whole row, and the formula then writes
    // all n pixels, whatever that function may have stored.
    if (path && path->CMYKToRGB && path->CMYKToRGB(in, out, n)) return;
    for (int64_t i = 0; i < n; ++i) CMYKToRGBByFormula(in[i], out[i]);
}

void RGBToCMYKRow(const TRGB* in, TCMYK* out, int64_t n) {
    if (n <= 0) return;
    const TIECMYKProfilePath* path = ActivePath();
    if (path && path->RGBToCMYK && path->RGBToCMYK(in, out, n)) return;
    for (int64_t i = 0; i < n; ++i) out[i] = RGBToCMYKByFormula(in[i]);
}

// ---------------------------------------------------------------------------
// Other colour spaces

TCIELab RGBToCIELab(TRGB c) {
    // Undoes the sRGB transfer curve, since the matrix below holds only for linear light.
    auto linear = [](uint8_t byte) {
        double v = byte / 255.0;
        return v <= 0.04045 ? v / 12.92 : DoublePower((v + 0.055) / 1.055, 2.4);
    };
    const double r = linear(c.r), g = linear(c.g), b = linear(c.b);
    const double x = (0.412453 * r + 0.35758 * g + 0.180423 * b) / 0.95047;
    const double y = 0.212671 * r + 0.71516 * g + 0.072169 * b;
    const double z = (0.019334 * r + 0.119193 * g + 0.950227 * b) / 1.088883;
    // The cube root is replaced by a straight line for small values, where its slope would grow
    // without bound.
    auto f = [](double t) { return t > 0.008856 ? DoublePower(t, 1.0 / 3) : 7.787 * t + 16.0 / 116; };
    const double l = y > 0.008856 ? 116 * f(y) - 16 : 903.3 * y;
    const double a = (f(x) - f(y)) * 500, bb = (f(y) - f(z)) * 200;
    // L is stored on the scale the readers use (byte × 100 / 255), so that white
    // keeps 255; a and b keep their low 8 bits.
    return TCIELab{TruncToByte(l * 255 / 100), int8_t(uint8_t(Trunc(a) & 0xFF)), int8_t(uint8_t(Trunc(bb) & 0xFF))};
}

TRGB CIELabToRGB(TCIELab lab) {
    // 0.39215686275 is 100 / 255 and brings the stored lightness byte back to 0..100.
    const double fy = (lab.l * 0.39215686275 + 16) / 116;
    const double fx = fy + lab.a / 500.0, fz = fy - lab.b / 200.0;
    auto t = [](double f) {
        double f3 = f * f * f;
        return f3 > 0.008856 ? f3 : (f - 0.13793103448) / 7.787;
    };
    const double x = t(fx) * 0.95047, y = t(fy), z = t(fz) * 1.08883;
    auto channel = [](double c) {
        // Colours outside the RGB range can arrive here negative. They take the linear branch, so
        // no negative number is raised to a fractional power, and the clamp then makes them 0.
        c = c <= 0.0031308 ? c * 12.92 : 1.055 * DoublePower(c, 1 / 2.4) - 0.055;
        return ClampToByte(Round(c * 255));
    };
    return MakeRGB(channel(3.2406 * x - 1.5372 * y - 0.4986 * z), channel(-0.9689 * x + 1.8758 * y + 0.0415 * z),
                   channel(0.0557 * x - 0.204 * y + 1.057 * z));
}

TRGB YCbCrToRGB(uint8_t y, uint8_t cb, uint8_t cr) {
    // Fractions are cut off, not rounded, before the clamp. y = 255 with cr = 255 gives 433, which
    // is stored as 255; cb = cr = 128 gives a grey of level y.
    auto clamp = [](double v) { return ClampToByte(Trunc(v)); };
    return MakeRGB(clamp(y + 1.402 * (cr - 128)), clamp(y - 0.34414 * (cb - 128) - 0.71414 * (cr - 128)),
                   clamp(y + 1.772 * (cb - 128)));
}

// out must have room for Width() pixels. Samples of 16 bits are cut to their high byte, so values
// that differ only in the low byte become equal. A format without a case gives a black row.
void ReadRowAsRGB(TIEBitmap& bitmap, int32_t y, TRGB* out) {
    const int32_t w = bitmap.Width();
    const uint8_t* p = bitmap.RowPointer(y);
    switch (bitmap.PixelFormat()) {
        case ie1g:
            for (int32_t x = 0; x < w; ++x) {
                uint8_t v = GetPixelBit(p, x) ? 255 : 0;
                out[x] = MakeRGB(v, v, v);
            }
            break;
        case ie8p: {
            const TRGB* pal = bitmap.PaletteData();  // 256 entries whenever there is one
            // An indexed picture without a palette reads as black.
            for (int32_t x = 0; x < w; ++x) out[x] = pal ? pal[p[x]] : TRGB{0, 0, 0};
            break;
        }
        case ie8g:
            for (int32_t x = 0; x < w; ++x) out[x] = MakeRGB(p[x], p[x], p[x]);
            break;
        case Grey16:
            for (int32_t x = 0; x < w; ++x) {
                uint8_t v = uint8_t(LoadLE16(p + 2 * x) >> 8);
                out[x] = MakeRGB(v, v, v);
            }
            break;
        case ie24RGB: std::memcpy(out, p, size_t(w) * 3); break;
        case ie32f:
            for (int32_t x = 0; x < w; ++x) {
                uint8_t v = TruncToByte(double(LoadLEFloat(p + 4 * x)) * 255);
                out[x] = MakeRGB(v, v, v);
            }
            break;
        case ieCMYK: CMYKToRGBRow(reinterpret_cast<const TCMYK*>(p), out, w); break;
        case ieRGB48:
            for (int32_t x = 0; x < w; ++x, p += 6)
                out[x] = MakeRGB(uint8_t(LoadLE16(p) >> 8), uint8_t(LoadLE16(p + 2) >> 8), uint8_t(LoadLE16(p + 4) >> 8));
            break;
        case ieCIELab:
            for (int32_t x = 0; x < w; ++x, p += 3) out[x] = CIELabToRGB(TCIELab{p[0], int8_t(p[1]), int8_t(p[2])});
            break;
        case RGBA32:
            // The fourth byte, alpha, is dropped without being applied to the colour.
            for (int32_t x = 0; x < w; ++x, p += 4) out[x] = TRGB{p[0], p[1], p[2]};
            break;
        default: std::memset(out, 0, size_t(w) * 3); break;
    }
}

// ---------------------------------------------------------------------------
// Ordered dithering

const uint8_t IEDitherMatrix[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},    {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},   {63, 31, 55, 23, 61, 29, 53, 21},
};

// ---------------------------------------------------------------------------
// Grey and bilevel

namespace {

bool HasPixels(TIEBitmap& b) { return b.Width() > 0 && b.Height() > 0 && b.PixelFormat() != NoPixelFormat; }

void FireRowProgress(const TIEProgressRecord* progress, int32_t row, int32_t height) {
    // The extra half row keeps the figure below 100 even after the last row: with 100 rows, the
    // last reports 99.
    if (progress) progress->Fire(Trunc(double(row + 1) * (100 / (height + 0.5))));
}

}  // namespace

// Gives null unless the picture has exactly two colours, compared after reduction to 8-bit RGB;
// colour0 and colour1 are then left alone. On success a 0 bit stands for colour0, the one that is
// not the lighter.
std::unique_ptr<TIEBitmap> ReduceTwoColorsToBilevel(TIEBitmap& bitmap, TRGB& colour0, TRGB& colour1) {
    if (!HasPixels(bitmap)) return nullptr;
    const int32_t w = bitmap.Width(), h = bitmap.Height();
    auto result = std::make_unique<TIEBitmap>();
    if (!result->AllocateImage(w, h, ie1g)) return nullptr;
    TIEAccessScope readOnly(bitmap, iebaRead);
    std::vector<TRGB> row(static_cast<size_t>(w));
    int colours = 0;
    TRGB c0{}, c1{};
    // Bits are written while the colours are still being counted. A third colour stops the loop
    // after its row, and the half-filled result is thrown away below.
    for (int32_t y = 0; y < h && colours <= 2; ++y) {
        ReadRowAsRGB(bitmap, y, row.data());
        uint8_t* out = result->RowPointer(y);
        for (int32_t x = 0; x < w; ++x) {
            const TRGB c = row[x];
            if (colours == 0) {
                c0 = c;
                colours = 1;
            } else if (!(c == c0)) {
                if (colours == 1) {
                    c1 = c;
                    colours = 2;
                } else if (!(c == c1)) {
                    colours = 3;
                }
            }
            PutPixelBit(out, x, !(c == c0));
        }
    }
    if (colours != 2) return nullptr;
    // The first colour met got bit 0. If the second is darker, the bits and the two colours are
    // swapped together, so that they still match.
    if (Round(RGBLuminance(c1)) < Round(RGBLuminance(c0))) {
        InvertBilevel(*result);
        std::swap(c0, c1);
    }
    colour0 = c0;
    colour1 = c1;
    return result;
}

bool DitherToBilevel(TIEBitmap& bitmap, const TIEProgressRecord* progress) {
    // Formats other than 24-bit RGB are left unchanged and still count as success.
    if (bitmap.PixelFormat() != ie24RGB || !HasPixels(bitmap)) return true;
    const int32_t w = bitmap.Width(), h = bitmap.Height();
    TIEBitmap result;
    if (!result.AllocateImage(w, h, ie1g)) return false;
    {
        TIEAccessScope readOnly(bitmap, iebaRead);
        TIEAccessScope writeOnly(result, iebaWrite);
        for (int32_t y = 0; y < h; ++y) {
            const TRGB* in = reinterpret_cast<const TRGB*>(bitmap.RowPointer(y));
            uint8_t* out = result.RowPointer(y);
            std::memset(out, 0, size_t(result.RowLength()));
            for (int32_t x = 0; x < w; ++x) {
                const TRGB c = in[x];
                // Luminance is cut to 0..63 and compared with a matrix holding 0..63. Level 128
                // gives 32 and lights half of the cells. Even 63 would leave the cell of 63 black,
                // so near-white pixels get 64, which lights all of them.
                const int32_t v = c.r >= 251 && c.g >= 251 && c.b >= 251 ? 64 : RGBLuminance(c) >> 2;
                if (IEDitherMatrix[x & 7][y & 7] < v) out[x >> 3] |= uint8_t(0x80 >> (x & 7));
            }
            FireRowProgress(progress, y, h);
        }
    }
    // The inner block has ended by now, so both access scopes are closed before the bitmap is
    // replaced.
    return bitmap.CopyImageFrom(&result);
}

bool ThresholdToBilevel(TIEBitmap& bitmap, int32_t threshold, const TIEProgressRecord* progress) {
    // A picture that is already bilevel, or has no pixels, needs no work and counts as success.
    if (bitmap.PixelFormat() == ie1g || !HasPixels(bitmap)) return true;
    TIEBitmap result;
    if (!result.AllocateImage(bitmap.Width(), bitmap.Height(), ie1g)) return false;
    if (!BinarizeWithThreshold(bitmap, result, threshold, progress)) return false;
    return bitmap.CopyImageFrom(&result);
}

// Tries each split into levels below t and levels from t up, and keeps the one with the highest
// summed entropy of the two sides. Among equal scores the lowest t wins: with levels 50 and 200 in
// equal numbers the answer is 51.
int32_t MaxEntropyThreshold(const int64_t histogram[256]) {
    int64_t total = 0;
    for (int i = 0; i < 256; ++i) total += histogram[i];
    if (total <= 0) return 128;
    double p[256];
    double h = 0;
    for (int i = 0; i < 256; ++i) {
        p[i] = double(histogram[i]) / double(total);
        if (p[i] > 0) h -= p[i] * std::log(p[i]);
    }
    // The best score starts below every real score, so that a split whose score
    // is zero or less (two grey levels score exactly 0) is still taken.
    double best = -std::numeric_limits<double>::infinity();
    int32_t threshold = -1;
    double below = 0, hb = 0;
    for (int t = 1; t <= 255; ++t) {
        const double pi = p[t - 1];
        below += pi;
        if (pi > 0) hb -= pi * std::log(pi);
        if (below > 0 && below < 1) {
            // The entropies of both sides come from the running sums h and hb, without going over
            // the histogram again for each t. The logarithm of below * (1 - below) makes up for p
            // being scaled to the whole picture and not to one side.
            const double value = std::log(below - below * below) + hb / below + (h - hb) / (1 - below);
            if (value > best) {
                best = value;
                threshold = t;
            }
        }
    }
    // One grey level leaves nothing to split: the middle keeps black black and
    // white white.
    return threshold < 0 ? 128 : threshold;
}

namespace {

// The mean of a picture of one level is that level, and the truncated mean of
// a dark picture with a few light pixels (under one in 255) is its darkest
// level: "below the mean is black" then made every pixel white, so an
// all-black page, or a night sky with its stars, saved at one bit came out
// blank. The darkest level stays black whenever there is another, the
// lightest white, and a picture of one level stays on its side of the middle.
int32_t MeanThresholdWithin(TIEBitmap& source, int32_t threshold) {
    int64_t histogram[256];
    LuminanceHistogram(source, histogram);
    int32_t darkest = 0, lightest = 255;
    while (darkest < 255 && histogram[darkest] == 0) ++darkest;
    while (lightest > 0 && histogram[lightest] == 0) --lightest;
    // On an empty histogram the two searches run past each other, to 255 and 0.
    if (darkest > lightest) return threshold;  // no pixels
    // Pixels at or above the threshold turn white, so 0 makes the whole picture white and 256
    // makes it black.
    if (darkest == lightest) return darkest >= 128 ? 0 : 256;
    // With levels 0 and 255 and a truncated mean of 0, the threshold becomes 1, which keeps the
    // zeros black.
    return std::clamp(threshold, darkest + 1, lightest);
}

}  // namespace

bool BinarizeWithThreshold(TIEBitmap& source, TIEBitmap& target, int32_t threshold,
                           const TIEProgressRecord* progress) {
    const int32_t w = source.Width(), h = source.Height();
    // The target must already be allocated as bilevel in the source's size; it is not resized
    // here.
    if (target.PixelFormat() != ie1g || target.Width() != w || target.Height() != h) return false;
    if (source.PixelFormat() == ie1g) return target.CopyImageFrom(&source);
    // The two special values are replaced by a computed level first. The functions called for that
    // open their own read scope on the source.
    if (threshold == ieThresholdMaxEntropy) {
        int64_t histogram[256];
        LuminanceHistogram(source, histogram);
        threshold = MaxEntropyThreshold(histogram);
    } else if (threshold == ieThresholdMean) {
        int32_t r, g, b;
        MeanColour(source, r, g, b);
        threshold = MeanThresholdWithin(source, WeightedGrey(r, g, b));
    }
    TIEAccessScope readOnly(source, iebaRead);
    TIEAccessScope writeOnly(target, iebaWrite);
    std::vector<TRGB> row(static_cast<size_t>(w));
    for (int32_t y = 0; y < h; ++y) {
        ReadRowAsRGB(source, y, row.data());
        uint8_t* out = target.RowPointer(y);
        // The loop below only sets bits, so the row has to start out as zeros.
        std::memset(out, 0, size_t(target.RowLength()));
        for (int32_t x = 0; x < w; ++x)
            if (RGBLuminance(row[x]) >= threshold) out[x >> 3] |= uint8_t(0x80 >> (x & 7));
        FireRowProgress(progress, y, h);
    }
    return true;
}

void MeanColour(TIEBitmap& bitmap, int32_t& red, int32_t& green, int32_t& blue) {
    // A picture without pixels reports middle grey.
    red = green = blue = 128;
    if (!HasPixels(bitmap)) return;
    const int32_t w = bitmap.Width(), h = bitmap.Height();
    const TIEBitmapPixelFormat f = bitmap.PixelFormat();
    TIEAccessScope readOnly(bitmap, iebaRead);
    std::vector<TRGB> row(static_cast<size_t>(w));
    int64_t sr = 0, sg = 0, sb = 0;
    for (int32_t y = 0; y < h; ++y) {
        int64_t rr = 0, rg = 0, rb = 0;
        if (f == Grey16 || f == ieRGB48) {
            // The whole 16-bit value counts here, not only its high byte.
            const uint8_t* p = bitmap.RowPointer(y);
            for (int32_t x = 0; x < w; ++x) {
                if (f == Grey16) {
                    // Scales 0..65535 to 0..255, so 256 gives 0 here, although its high byte is 1.
                    int64_t v = int64_t(LoadLE16(p + 2 * x)) * 255 / 65535;
                    rr += v, rg += v, rb += v;
                } else {
                    rr += int64_t(LoadLE16(p + 6 * x)) * 255 / 65535;
                    rg += int64_t(LoadLE16(p + 6 * x + 2)) * 255 / 65535;
                    rb += int64_t(LoadLE16(p + 6 * x + 4)) * 255 / 65535;
                }
            }
        } else {
            ReadRowAsRGB(bitmap, y, row.data());
            for (int32_t x = 0; x < w; ++x) rr += row[x].r, rg += row[x].g, rb += row[x].b;
        }
        // Averages each row first and then the row averages, cutting off the fraction both times:
        // a row of 0 and 255 counts as 127. The result can thus lie slightly below the exact mean.
        sr += rr / w, sg += rg / w, sb += rb / w;
    }
    red = int32_t(sr / h), green = int32_t(sg / h), blue = int32_t(sb / h);
}

void LuminanceHistogram(TIEBitmap& bitmap, int64_t counters[256]) {
    // The counters are cleared before the test for pixels, so an empty picture gives 256 zeros,
    // which MaxEntropyThreshold answers with 128.
    std::fill(counters, counters + 256, int64_t(0));
    if (!HasPixels(bitmap)) return;
    const int32_t w = bitmap.Width(), h = bitmap.Height();
    const TIEBitmapPixelFormat f = bitmap.PixelFormat();
    TIEAccessScope readOnly(bitmap, iebaRead);
    std::vector<TRGB> row(static_cast<size_t>(w));
    for (int32_t y = 0; y < h; ++y) {
        if (f == ie1g) {
            const uint8_t* p = bitmap.RowPointer(y);
            // Bilevel pictures count in entries 0 and 1, not 0 and 255.
            for (int32_t x = 0; x < w; ++x) ++counters[GetPixelBit(p, x) ? 1 : 0];
            continue;
        }
        if (f == ie8g) {
            const uint8_t* p = bitmap.RowPointer(y);
            for (int32_t x = 0; x < w; ++x) ++counters[p[x]];
            continue;
        }
        ReadRowAsRGB(bitmap, y, row.data());
        if (f == Grey16 || f == ie32f) {
            for (int32_t x = 0; x < w; ++x) ++counters[row[x].g];  // the grey itself
        } else {
            for (int32_t x = 0; x < w; ++x) ++counters[ClampToByte(RGBLuminance(row[x]))];
        }
    }
}

void InvertBilevel(TIEBitmap& bitmap) {
    if (bitmap.PixelFormat() != ie1g || !HasPixels(bitmap)) return;
    const int32_t n = bitmap.RowLength();
    // Whole bytes are inverted, so any unused bits at the end of a row change too.
    for (int32_t y = 0; y < bitmap.Height(); ++y) InvertBytes(bitmap.RowPointer(y), n);
}

// ---------------------------------------------------------------------------
// Rows and bits

void CopyBitsShifted(uint8_t* dst, const uint8_t* src, int64_t dstBitOffset, int64_t srcByteCount, int64_t bitCount,
                     int64_t srcBitOffset) {
    // Bit 0 is the highest bit of byte 0 in both buffers. The run is cut short where the source
    // ends, and destination bits outside it keep their values.
    if (bitCount < 1 || dstBitOffset < 0 || srcBitOffset < 0 || srcByteCount <= 0) return;
    const int64_t available = srcByteCount * 8 - srcBitOffset;
    if (available <= 0) return;
    const int64_t n = std::min(bitCount, available);

    // Overlapping source and destination (a row shifted in place) go through a
    // scratch copy of the source bytes of the run.
    const int64_t srcFirst = srcBitOffset / 8, srcLast = (srcBitOffset + n - 1) / 8;
    const auto s0 = reinterpret_cast<uintptr_t>(src + srcFirst), s1 = reinterpret_cast<uintptr_t>(src + srcLast);
    const auto d0 = reinterpret_cast<uintptr_t>(dst + (dstBitOffset >> 3)),
               d1 = reinterpret_cast<uintptr_t>(dst + ((dstBitOffset + n - 1) >> 3));
    if (s0 <= d1 && d0 <= s1) {
        std::vector<uint8_t> scratch(src + srcFirst, src + srcLast + 1);
        // The scratch copy starts at the run's first byte, so the source offset shrinks to 0..7.
        // As new memory it cannot overlap dst, so the call goes no deeper than this.
        CopyBitsShifted(dst, scratch.data(), dstBitOffset, int64_t(scratch.size()), n, srcBitOffset - srcFirst * 8);
        return;
    }

    // The eight source bits that land in destination byte j start at source bit
    // s = srcBitOffset + (8j - dstBitOffset); s may lie before the run, whose
    // bits the mask then leaves out. Source bytes outside 0..srcByteCount-1 are
    // never touched.
    auto byteAt = [&](int64_t i) -> uint32_t { return i >= 0 && i < srcByteCount ? src[i] : 0; };
    auto fetch8 = [&](int64_t s) -> uint8_t {
        // Rounds down for negative s as well, where plain division would round towards zero. For s
        // = -3, q is -1 and r is 5, so the result holds three zero bits and then the first five
        // bits of byte 0.
        int64_t q = s >= 0 ? s / 8 : -((-s + 7) / 8);
        int r = int(s - q * 8);
        uint32_t w = (byteAt(q) << 8) | byteAt(q + 1);
        return uint8_t(w >> (8 - r));
    };
    const int64_t first = dstBitOffset >> 3, last = (dstBitOffset + n - 1) >> 3;
    if ((dstBitOffset & 7) == 0 && (srcBitOffset & 7) == 0 && n >= 8) {
        // Byte-aligned on both sides: whole bytes move at once.
        const int64_t whole = n / 8;
        std::memcpy(dst + first, src + srcBitOffset / 8, size_t(whole));
        if (n % 8) {
            // Covers the n % 8 highest bits: for a remainder of 3 the mask is 0xE0, and the lower
            // five bits of the destination byte stay.
            const uint8_t mask = uint8_t(0xFF00 >> (n % 8));
            uint8_t& d = dst[first + whole];
            d = uint8_t((d & ~mask) | (src[srcBitOffset / 8 + whole] & mask));
        }
        return;
    }
    for (int64_t j = first; j <= last; ++j) {
        // lo and hi bound the part of byte j that the run covers. Six bits from destination bit 5
        // give 5..8 in the first byte, mask 0x07, and 0..3 in the second, mask 0xE0.
        const int64_t lo = std::max(dstBitOffset, j * 8) - j * 8;
        const int64_t hi = std::min(dstBitOffset + n, j * 8 + 8) - j * 8;
        const uint8_t mask = uint8_t((0xFFu >> lo) & ~(0xFFu >> hi));
        const uint8_t bits = fetch8(srcBitOffset + (j * 8 - dstBitOffset));
        dst[j] = uint8_t((dst[j] & ~mask) | (bits & mask));
    }
}

void CopyBitRun(uint8_t* dst, const uint8_t* src, int64_t dstBitPos, int64_t bitCount, int64_t srcBitPos) {
    // Unlike CopyBitsShifted this gets no source length, so the caller must make sure that the run
    // lies inside the source. Bits go in ascending order, so overlapping runs come out right only
    // if the destination does not start after the source.
    if (bitCount < 1 || dstBitPos < 0 || srcBitPos < 0) return;
    for (int64_t i = 0; i < bitCount; ++i) PutPixelBit(dst, dstBitPos + i, GetPixelBit(src, srcBitPos + i));
}

void InvertBytes(uint8_t* buffer, int64_t n) {
    for (int64_t i = 0; i < n; ++i) buffer[i] = uint8_t(~buffer[i]);
}

namespace {

#if defined(__x86_64__) || defined(__i386__)
// Five pixels a step out of one 16-byte load; the 16th byte goes back as it
// was and is the next step's first. Stops while a whole load still fits, so it
// never reads or writes past either row; dst may be src.
__attribute__((target("ssse3"))) int64_t CopySwapRedBlueSsse3(uint8_t* dst, const uint8_t* src, int64_t n) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    int64_t i = 0;
    // At least one pixel is left after each step, so the caller's plain loop finishes the row. For
    // n = 12 the steps start at 0 and 5, and 10 is returned.
    for (; i + 6 <= n; i += 5, src += 15, dst += 15) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_shuffle_epi8(v, order));
    }
    return i;
}
#endif

}  // namespace

void CopySwapRedBlue(uint8_t* dst, const uint8_t* src, int64_t n) {
    int64_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
    // The processor is asked once and the answer kept; the vector routine may run only where SSSE3
    // exists.
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3 && n >= 6) {
        i = CopySwapRedBlueSsse3(dst, src, n);
        dst += 3 * i;
        src += 3 * i;
    }
#endif
    for (; i < n; ++i, dst += 3, src += 3) {
        // All three bytes are read before any is written, so dst may be the same row as src.
        uint8_t b0 = src[0], b1 = src[1], b2 = src[2];
        dst[0] = b2;
        dst[1] = b1;
        dst[2] = b0;
    }
}

void SwapRedBlueRow(uint8_t* row, int64_t n) {
    for (int64_t i = 0; i < n; ++i, row += 3) std::swap(row[0], row[2]);
}

void SwapRedBlueRow48(uint8_t* row, int64_t n) {
    for (int64_t i = 0; i < n; ++i, row += 6) {
        // Swaps the first and third 16-bit samples byte by byte, which keeps the byte order inside
        // each sample; the middle one stays in place.
        std::swap(row[0], row[4]);
        std::swap(row[1], row[5]);
    }
}

}  // namespace ie
