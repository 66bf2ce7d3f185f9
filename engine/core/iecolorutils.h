// Colour and maths routines that every subsystem of the engine calls: integer
// and real helpers, colour packing and luminance, HSL, palette lookups, the
// ordered-dither matrix, the reduction of an image to black and white, and the
// bit and row primitives of 1-bit and 24-bit rows.
//
// A packed B, G, R value is three bytes blue, green, red read as an integer:
// blue in bits 0..7, green 8..15, red 16..23 (the opposite of TColor).
// 1-bit rows: pixel x is bit 7 - (x mod 8) of byte x div 8; 1 is white.
#pragma once

#include <cstdint>
#include <memory>

#include "core/iedefs.h"
#include "core/ieglobals.h"

namespace ie {

class TIEBitmap;
struct TIEProgressRecord;

// ---------------------------------------------------------------------------
// Maths

// Truncated, plus 1 when the fraction is positive (saturating).
int32_t CeilToInt(double x);
// Truncated, minus 1 when the fraction is negative (saturating).
int32_t FloorToInt(double x);
// low when value <= low, value when below high, else high.
inline int32_t ClampInt(int32_t value, int32_t low, int32_t high) {
    return value <= low ? low : value < high ? value : high;
}
inline uint8_t ClampToByte(int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : uint8_t(v); }
inline uint32_t PackFourBytes(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    return uint32_t(b0) | (uint32_t(b1) << 8) | (uint32_t(b2) << 16) | (uint32_t(b3) << 24);
}

// ---------------------------------------------------------------------------
// Colour values (MakeRGB is in iedefs.h)

inline uint32_t PackRGB(TRGB c) { return uint32_t(c.b) | (uint32_t(c.g) << 8) | (uint32_t(c.r) << 16); }
inline TRGB UnpackRGB(uint32_t v) { return TRGB{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)}; }

// Weighted grey with the engine's GreyWeights: (R×wr + G×wg + B×wb) div 100.
inline int32_t RGBLuminance(TRGB c) { return WeightedGrey(c.r, c.g, c.b); }
inline int32_t RGBLuminance(uint32_t packed) { return RGBLuminance(UnpackRGB(packed)); }

// Bytes 0 and 2 exchanged, byte 3 dropped: TColor to packed B, G, R and back.
inline uint32_t SwapRedBlueInColor(uint32_t c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }

// A TColor as a B, G, R triple. System colours (the top bit set, the index in
// the low byte) resolve to the classic desktop defaults.
TRGB ColorToRGBTriple(TColor c);

// Bytes 0, 1, 2 equal; byte 3 ignored.
inline bool SameRGB(uint32_t a, uint32_t b) { return ((a ^ b) & 0xFFFFFF) == 0; }

// Hue, saturation and lightness, each 0..1.
void RGBToHSL(TRGB c, double& hue, double& saturation, double& lightness);
TRGB HSLToRGB(double hue, double saturation, double lightness);

// Index of the entry with the smallest sum of absolute channel differences; the
// first wins on ties; -1 for an empty palette.
int32_t NearestPaletteEntry(const TRGB* palette, int32_t count, TRGB c);

// ---------------------------------------------------------------------------
// CMYK pixels (stored inverted: 255 = no ink). The engine's only CMYK
// conversions. They go through the built-in printer profile when the
// input/output unit has installed its profile path and CMYK profile conversion
// is on (IEGlobals), and by formula otherwise or when no profile can be had.

void CMYKToRGBPixel(const TCMYK& cmyk, TRGB& rgb);
TCMYK RGBToCMYKPixel(const TRGB& rgb);
// The same for n pixels at once (one call into the profile for the row).
void CMYKToRGBRow(const TCMYK* in, TRGB* out, int64_t n);
void RGBToCMYKRow(const TRGB* in, TCMYK* out, int64_t n);

// The formulas: R = c×k div 255 (G from m, B from y); k = max(R, G, B) (1 for
// black), c = R×255 div k (m from G, y from B).
void CMYKToRGBByFormula(const TCMYK& cmyk, TRGB& rgb);
TCMYK RGBToCMYKByFormula(const TRGB& rgb);

// The profile path, installed by the input/output unit. Each routine converts
// n pixels and returns false, writing nothing, when no profile transform can be
// had; the formulas run then. Routines must be safe to call from any thread.
struct TIECMYKProfilePath {
    bool (*CMYKToRGB)(const TCMYK* in, TRGB* out, int64_t n);
    bool (*RGBToCMYK)(const TRGB* in, TCMYK* out, int64_t n);
};
// Null removes the path. The object must outlive its installation.
void SetCMYKProfilePath(const TIECMYKProfilePath* path);

// ---------------------------------------------------------------------------
// Other colour spaces

// sRGB to CIE L*a*b* (D65): L stored as L × 255 / 100, a and b as signed bytes
// (their low 8 bits).
TCIELab RGBToCIELab(TRGB c);
// L read as byte × 100 / 255, a and b as signed bytes; each channel rounded and
// limited to 0..255.
TRGB CIELabToRGB(TCIELab lab);
// JPEG's full-range YCbCr; each channel truncated and limited to 0..255.
TRGB YCbCrToRGB(uint8_t y, uint8_t cb, uint8_t cr);

// Any pixel format as B, G, R: ie1g 0 or 255 by the bit; ie8p the palette
// entry; ie8g the grey; Grey16 the word's high byte; ie32f value × 255
// truncated and limited; ieCMYK through CMYKToRGBPixel; ieRGB48 each word's
// high byte; ieCIELab through CIELabToRGB; RGBA32 the first three bytes; no
// format: black. Row y of the bitmap into out[0..Width()).
void ReadRowAsRGB(TIEBitmap& bitmap, int32_t y, TRGB* out);

// ---------------------------------------------------------------------------
// Ordered dithering

// 8 × 8 Bayer index matrix, values 0..63, indexed [x mod 8][y mod 8].
extern const uint8_t IEDitherMatrix[8][8];

// ---------------------------------------------------------------------------
// Grey and bilevel

// A new ie1g bitmap when the image holds exactly two colours: colour 0 becomes
// bit 0 and is the darker of the two (equal luminance keeps the order of first
// appearance). Null for one colour, three or more, or no storage.
std::unique_ptr<TIEBitmap> ReduceTwoColorsToBilevel(TIEBitmap& bitmap, TRGB& colour0, TRGB& colour1);

// ie24RGB to ie1g in place by the ordered-dither matrix; other formats stay.
// The alpha channel is left alone. False when no storage could be had.
bool DitherToBilevel(TIEBitmap& bitmap, const TIEProgressRecord* progress);

// Threshold values: 0..255 a luminance; -1 the luminance of the mean colour;
// -2 chosen by maximum entropy.
inline constexpr int32_t ieThresholdMean = -1;
inline constexpr int32_t ieThresholdMaxEntropy = -2;

// Any format but ie1g to ie1g in place through BinarizeWithThreshold. False
// when no storage could be had (the bitmap is then unchanged).
bool ThresholdToBilevel(TIEBitmap& bitmap, int32_t threshold, const TIEProgressRecord* progress);

// Fills target (ie1g, the source's size) with black where a pixel's luminance
// is below the threshold, white elsewhere; an ie1g source is copied. False
// when the target does not fit.
bool BinarizeWithThreshold(TIEBitmap& source, TIEBitmap& target, int32_t threshold,
                           const TIEProgressRecord* progress);

// The threshold maximum entropy chooses for a luminance histogram; 128 when
// the histogram leaves nothing to choose (one level, or empty).
int32_t MaxEntropyThreshold(const int64_t histogram[256]);

// The mean colour (each row averaged over the width, the rows over the height);
// 128, 128, 128 for an empty bitmap.
void MeanColour(TIEBitmap& bitmap, int32_t& red, int32_t& green, int32_t& blue);

// One count per pixel at its luminance (ie1g: clear bits at 0, set bits at 1).
void LuminanceHistogram(TIEBitmap& bitmap, int64_t counters[256]);

// Every byte of every row of an ie1g bitmap complemented; other formats stay.
void InvertBilevel(TIEBitmap& bitmap);

// ---------------------------------------------------------------------------
// Rows and bits

inline bool GetPixelBit(const uint8_t* row, int64_t x) { return (row[x >> 3] & (0x80 >> (x & 7))) != 0; }
inline void PutPixelBit(uint8_t* row, int64_t x, bool value) {
    if (value)
        row[x >> 3] |= uint8_t(0x80 >> (x & 7));
    else
        row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
}

// Copies bitCount bits starting at source bit srcBitOffset so that they start at
// destination bit dstBitOffset; the destination's bits outside the run keep
// their values. Only the first srcByteCount source bytes are read: a run
// reaching past them is cut there. Nothing happens for bitCount < 1 or a
// negative offset.
void CopyBitsShifted(uint8_t* dst, const uint8_t* src, int64_t dstBitOffset, int64_t srcByteCount, int64_t bitCount,
                     int64_t srcBitOffset);
// The same bit by bit, without a source bound.
void CopyBitRun(uint8_t* dst, const uint8_t* src, int64_t dstBitPos, int64_t bitCount, int64_t srcBitPos);

// Every byte complemented.
void InvertBytes(uint8_t* buffer, int64_t n);

// n triples copied with bytes 0 and 2 exchanged (in and out may be the same row).
void CopySwapRedBlue(uint8_t* dst, const uint8_t* src, int64_t n);
void SwapRedBlueRow(uint8_t* row, int64_t n);
// Exchanges the 16-bit words 0 and 2 of n 6-byte pixels.
void SwapRedBlueRow48(uint8_t* row, int64_t n);
inline void SwapRedBlueTriples(uint8_t* row, int32_t /*ignored*/, int64_t n) { SwapRedBlueRow(row, n); }

}  // namespace ie
