// The per-pixel blend kernel of the scaled drawing. Each mode is its own
// function, chosen once per draw, so the renderers' inner loops carry no
// switch. Channel arithmetic is on non-negative ints, so "div" and "shr" of
// the formulas are plain integer division and shifts.
#include <array>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "core/iecolorutils.h"
#include "core/ieglobals.h"
#include "core/ienumeric.h"
#include "core/ierender.h"

namespace ie {

namespace {

// One more than the highest mode number Blend handles, 42. The table below is generated from it,
// so a new mode needs both a branch in Blend and a larger count; a count raised alone adds an
// entry that leaves the destination as it was.
constexpr int32_t kBlendModeCount = 43;

// Modes 0..30 work on each of B, G and R alone: s source, d destination.
template <int M>
inline uint8_t Channel(int32_t s, int32_t d) {
    // Some branches clamp and others just cast. A cast is enough where the formula already stays
    // within 0..255, as in mode 4, where 255 * 255 >> 8 gives 254, so white on white comes out one
    // step darker. The modes that divide either raise the divisor to 1 or rule out zero
    // beforehand.
    if constexpr (M == 0)
        return uint8_t(s);
    else if constexpr (M == 1)
        return ClampToByte(s + d);
    else if constexpr (M == 2)
        return uint8_t(std::abs(d - s));
    else if constexpr (M == 3)
        return ClampToByte(d / (s > 1 ? s : 1));
    else if constexpr (M == 4)
        return uint8_t((s * d) >> 8);
    else if constexpr (M == 5)
        return uint8_t(d | s);
    else if constexpr (M == 6)
        return uint8_t(d & s);
    else if constexpr (M == 7)
        return uint8_t(d ^ s);
    else if constexpr (M == 8)
        return uint8_t(d > s ? d : s);
    else if constexpr (M == 9)
        return uint8_t(d < s ? d : s);
    else if constexpr (M == 10)
        return uint8_t((s + d) >> 1);
    else if constexpr (M == 11)
        return TruncToByte(255.0 - double((255 - d) * (255 - s)) / 255.0);
    else if constexpr (M == 12)
        return uint8_t(255 - std::abs(255 - s - d));
    else if constexpr (M == 13)
        return uint8_t(d + s - (s * d) / 128);
    else if constexpr (M == 14)
        return uint8_t(d >= 128 ? 255 - (((255 - d) * (255 - s)) >> 7) : (s * d) >> 7);
    else if constexpr (M == 15)
        return uint8_t(s >= 128 ? 255 - (((255 - d) * (255 - s)) >> 7) : (s * d) >> 7);
    else if constexpr (M == 16) {
        // Both channels are scaled to 0..1. From s = 128 up the result leans towards the square
        // root of b and lightens, below that towards b squared and darkens; at a = 0.5 either
        // formula gives b.
        const double a = s / 255.0, b = d / 255.0;
        const double r = a >= 0.5 ? std::sqrt(b) * (2 * a - 1) + 2 * b * (1 - a) : b * b * (1 - 2 * a) + 2 * a * b;
        return TruncToByte(r * 255);
    } else if constexpr (M == 17) {
        // Goes from the multiply result towards the screen result in proportion to the destination
        // itself. For s = 128 and d = 64, multiply is 32, screen is 255 - 94 = 161, and 32 + (129
        // * 64 >> 8) gives 64.
        const int32_t multiply = (d * s) / 256;
        const int32_t screen = 255 - ((255 - d) * (255 - s)) / 256;
        return ClampToByte(multiply + (((screen - multiply) * d) >> 8));
    } else if constexpr (M == 18)
        return s == 255 ? 255 : ClampToByte(d * 256 / (255 - s));
    else if constexpr (M == 19)
        return s == 0 ? 0 : ClampToByte(255 - 256 * (255 - d) / s);
    else if constexpr (M == 20)
        return Channel<18>(d, s);
    else if constexpr (M == 21)
        return Channel<19>(d, s);
    else if constexpr (M == 22) {
        // A sum above 255 means d is at least 1, so this division is never by zero. For s = 200
        // and d = 100 it gives 255 - 7040 / 100 = 185.
        if (s + d > 255) return ClampToByte(255 - 128 * (255 - s) / d);
        return s == 255 ? 255 : ClampToByte(d * 128 / (255 - s));
    } else if constexpr (M == 23)
        return Channel<22>(d, s);
    else if constexpr (M == 24)
        return s == 255 ? 255 : ClampToByte(d * d / (255 - s));
    else if constexpr (M == 25)
        return Channel<24>(d, s);
    else if constexpr (M == 26)
        return s == 0 ? 0 : ClampToByte(255 - (255 - d) * (255 - d) / s);
    else if constexpr (M == 27)
        return Channel<26>(d, s);
    else if constexpr (M == 28)
        return ClampToByte(s + d - 256);
    else if constexpr (M == 29) {
        const auto& ramp = IEGlobals().CosineRamp;
        return ClampToByte(ramp[size_t(s)] + ramp[size_t(d)]);
    } else if constexpr (M == 30) {
        // t runs from 0 to 765 and only the stretch 256..511 yields a gradient: s = 100 and d =
        // 100 make 300, hence 44.
        const int32_t t = d + 2 * s;
        return t <= 255 ? 0 : t < 512 ? uint8_t(t - 256) : 255;
    }
}

// The anaglyph weights are partly negative and one exceeds 1, so a sum can leave 0..255 before it
// is clamped here. Pure blue over black, for instance, gives about 313 for blue.
inline uint8_t StereoChannel(double v) {
    return ClampToByte(Round(v));
}

// All modes share one signature so that they fit one table; row matters only to modes 41 and 42.
template <int M>
void Blend(TRGB s, TRGB* d, int32_t row) {
    if constexpr (M == 0) {
        *d = s;
    } else if constexpr (M <= 30) {
        d->b = Channel<M>(s.b, d->b);
        d->g = Channel<M>(s.g, d->g);
        d->r = Channel<M>(s.r, d->r);
    } else if constexpr (M == 31) {
        d->r = s.r;
    } else if constexpr (M == 32) {
        d->g = s.g;
    } else if constexpr (M == 33) {
        d->b = s.b;
    } else if constexpr (M >= 34 && M <= 37) {
        // Modes 34, 35 and 36 take the hue, the saturation or both from the source and keep the
        // destination's lightness. A grey source has hue 0, which is red.
        double hs, ss, ls, hd, sd, ld;
        RGBToHSL(s, hs, ss, ls);
        RGBToHSL(*d, hd, sd, ld);
        if constexpr (M == 34)
            *d = HSLToRGB(hs, sd, ld);
        else if constexpr (M == 35)
            *d = HSLToRGB(hd, ss, ld);
        else if constexpr (M == 36)
            *d = HSLToRGB(hs, ss, ld);
        else
            *d = HSLToRGB(hs, sd, ls);
    } else if constexpr (M == 38) {
        const uint8_t sourceGrey = uint8_t(WeightedGrey(s.r, s.g, s.b));
        // This reads the destination's green and blue, so it must run before the next line
        // overwrites them.
        d->r = uint8_t(WeightedGrey(d->r, d->g, d->b));
        d->g = d->b = sourceGrey;
    } else if constexpr (M == 39) {
        d->g = s.g;
        d->b = s.b;
    } else if constexpr (M == 40) {
        // Red-cyan anaglyph: the destination is the left eye, the source the right.
        const double dr = d->r, dg = d->g, db = d->b, sr = s.r, sg = s.g, sb = s.b;
        const uint8_t r = StereoChannel(0.4561 * dr + 0.500484 * dg + 0.176381 * db - 0.0434706 * sr - 0.0879388 * sg -
                                        0.00155529 * sb);
        const uint8_t g = StereoChannel(-0.0400822 * dr - 0.0378246 * dg - 0.0157589 * db + 0.378476 * sr +
                                        0.73364 * sg - 0.0184503 * sb);
        const uint8_t b = StereoChannel(-0.0152161 * dr - 0.0205971 * dg - 0.00546856 * db - 0.0721527 * sr -
                                        0.112961 * sg + 1.2264 * sb);
        *d = MakeRGB(r, g, b);
    } else if constexpr (M == 41) {
        if ((row & 1) == 0) *d = s;
    } else if constexpr (M == 42) {
        if ((row & 1) != 0) *d = s;
    }
}

// Takes the place of a mode number out of range, so that callers always get a function they can
// call.
void BlendNothing(TRGB, TRGB*, int32_t) {}

template <size_t... I>
constexpr auto MakeBlendTable(std::index_sequence<I...>) {
    return std::array<TIEBlendFunction, sizeof...(I)>{&Blend<int(I)>...};
}
// Entry i is Blend<i>, so the mode number is the index and the order needs no upkeep by hand.
constexpr auto kBlendTable = MakeBlendTable(std::make_index_sequence<kBlendModeCount>{});

}  // namespace

TIEBlendFunction BlendFunctionOf(int32_t mode) {
    return mode >= 0 && mode < kBlendModeCount ? kBlendTable[size_t(mode)] : &BlendNothing;
}

// Looks the mode up on each call; a loop over many pixels can fetch the function once from
// BlendFunctionOf instead.
void BlendPixel(uint8_t sourceB, uint8_t sourceG, uint8_t sourceR, TRGB* dest, int32_t mode, int32_t destRow) {
    BlendFunctionOf(mode)(TRGB{sourceB, sourceG, sourceR}, dest, destRow);
}

}  // namespace ie
