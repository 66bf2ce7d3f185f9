#include "core/iecolorutils.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/ienumeric.h"

namespace ie {

// ---------------------------------------------------------------------------
// Maths

int32_t CeilToInt(double x) {
    int32_t t = Trunc(x);
    return x - std::trunc(x) > 0 && t < INT32_MAX ? t + 1 : t;
}

int32_t FloorToInt(double x) {
    int32_t t = Trunc(x);
    return x - std::trunc(x) < 0 && t > INT32_MIN ? t - 1 : t;
}

// ---------------------------------------------------------------------------
// Colour values

TRGB ColorToRGBTriple(TColor c) {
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
    if (mx == r)
        hue = (g - b) / d;
    else if (mx == g)
        hue = (b - r) / d + 2;
    else
        hue = (r - g) / d + 4;
    hue /= 6;
    if (hue < 0) hue += 1;
}

TRGB HSLToRGB(double hue, double saturation, double lightness) {
    if (hue < 0) hue += 1;
    if (hue > 1) hue -= 1;
    const double s = std::clamp(saturation, 0.0, 1.0), l = std::clamp(lightness, 0.0, 1.0);
    auto toByte = [](double v) { return ClampToByte(Round(v * 255)); };
    if (s == 0) {
        uint8_t v = toByte(l);
        return MakeRGB(v, v, v);
    }
    const double q = l > 0.5 ? l + s - l * s : l * (1 + s);
    const double p = 2 * l - q;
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

const TIECMYKProfilePath* ActivePath() {
    if (!IEGlobals().CMYKProfileConversion) return nullptr;
    return gCMYKPath.load(std::memory_order_acquire);
}
}  // namespace

void SetCMYKProfilePath(const TIECMYKProfilePath* path) { gCMYKPath.store(path, std::memory_order_release); }

void CMYKToRGBByFormula(const TCMYK& cmyk, TRGB& rgb) {
    rgb.r = uint8_t(cmyk.c * cmyk.k / 255);
    rgb.g = uint8_t(cmyk.m * cmyk.k / 255);
    rgb.b = uint8_t(cmyk.y * cmyk.k / 255);
}

TCMYK RGBToCMYKByFormula(const TRGB& rgb) {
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
// Ordered dithering

const uint8_t IEDitherMatrix[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},    {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},   {63, 31, 55, 23, 61, 29, 53, 21},
};

// ---------------------------------------------------------------------------
// Rows and bits

void CopyBitsShifted(uint8_t* dst, const uint8_t* src, int64_t dstBitOffset, int64_t srcByteCount, int64_t bitCount,
                     int64_t srcBitOffset) {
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
        CopyBitsShifted(dst, scratch.data(), dstBitOffset, int64_t(scratch.size()), n, srcBitOffset - srcFirst * 8);
        return;
    }

    // The eight source bits that land in destination byte j start at source bit
    // s = srcBitOffset + (8j - dstBitOffset); s may lie before the run, whose
    // bits the mask then leaves out. Source bytes outside 0..srcByteCount-1 are
    // never touched.
    auto byteAt = [&](int64_t i) -> uint32_t { return i >= 0 && i < srcByteCount ? src[i] : 0; };
    auto fetch8 = [&](int64_t s) -> uint8_t {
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
            const uint8_t mask = uint8_t(0xFF00 >> (n % 8));
            uint8_t& d = dst[first + whole];
            d = uint8_t((d & ~mask) | (src[srcBitOffset / 8 + whole] & mask));
        }
        return;
    }
    for (int64_t j = first; j <= last; ++j) {
        const int64_t lo = std::max(dstBitOffset, j * 8) - j * 8;
        const int64_t hi = std::min(dstBitOffset + n, j * 8 + 8) - j * 8;
        const uint8_t mask = uint8_t((0xFFu >> lo) & ~(0xFFu >> hi));
        const uint8_t bits = fetch8(srcBitOffset + (j * 8 - dstBitOffset));
        dst[j] = uint8_t((dst[j] & ~mask) | (bits & mask));
    }
}

void CopyBitRun(uint8_t* dst, const uint8_t* src, int64_t dstBitPos, int64_t bitCount, int64_t srcBitPos) {
    if (bitCount < 1 || dstBitPos < 0 || srcBitPos < 0) return;
    for (int64_t i = 0; i < bitCount; ++i) PutPixelBit(dst, dstBitPos + i, GetPixelBit(src, srcBitPos + i));
}

void InvertBytes(uint8_t* buffer, int64_t n) {
    for (int64_t i = 0; i < n; ++i) buffer[i] = uint8_t(~buffer[i]);
}

void CopySwapRedBlue(uint8_t* dst, const uint8_t* src, int64_t n) {
    for (int64_t i = 0; i < n; ++i, dst += 3, src += 3) {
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
        std::swap(row[0], row[4]);
        std::swap(row[1], row[5]);
    }
}

}  // namespace ie
