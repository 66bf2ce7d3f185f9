// The camera RAW reader's own pixel work, apart from the decoder: the white
// level from the luminance histogram, the output curve, the rendering of the
// decoder's four-value pixels into the target and the re-alignment of
// pictures whose sensor pixels lie on a 45° grid.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/iedefs.h"

namespace ie {

class TIEBitmap;
class TIEReaderGuard;

// Steps of the luminance histogram: a 16-bit luminance shifted right by 3.
inline constexpr int32_t CameraRawHistogramSteps = 8192;
using TCameraRawHistogram = std::array<int64_t, CameraRawHistogramSteps>;

// The white level: going down from the top step, counts are added until they
// pass the share of the pixels (0.5 % for FUJIFILM, whose 45° canvases are
// half black, else 1 %); the step reached times 16, and 1 instead of 0.
int32_t CameraRawWhiteLevel(const TCameraRawHistogram& histogram, int64_t pixels, bool fujifilm);

// The 65,536 factors that scale a pixel's channels by its luminance: entry 0
// is 0, entry i (2i / white)^(gamma − 1) × brightness × 442 / white, for
// 16-bit output times 65,535 / 255.
std::vector<double> CameraRawCurve(int32_t white, double gamma, double brightness, bool sixteenBits);

// The decoder's picture: four 16-bit values per pixel, the fourth the
// luminance, width × height of them row by row.
struct TCameraRawPixels {
    const uint16_t (*Pixels)[4] = nullptr;
    int32_t Width = 0, Height = 0;
};

// Fills the fourth value of every pixel with the luminance of the first three
// and counts it in the histogram.
void CameraRawLuminance(uint16_t (*pixels)[4], int64_t count, TCameraRawHistogram& histogram);

// The target (ie24RGB, or ieRGB48 when sixteenBits) receives the picture less
// the border on each side, each pixel repeated xFactor times and each row
// yFactor times, every channel scaled by the curve at the pixel's luminance
// and cut at the top of the output range. False, with the guard's message,
// when the result would be empty or past the engine's budget, or cannot be
// allocated.
bool RenderCameraRawImage(const TCameraRawPixels& source, int32_t border, int32_t xFactor, int32_t yFactor,
                          const std::vector<double>& curve, bool sixteenBits, TIEBitmap& target, TIEReaderGuard& guard);

// Turns the 45° canvas of the bitmap (ie24RGB or ieRGB48) upright. True when
// the bitmap holds the re-aligned picture, or was left alone because its
// first row leaves less than 2 pixels on a side; false, with the guard's
// message, when the result would be past the engine's budget or cannot be
// allocated.
bool RealignDiagonalImage(TIEBitmap& bitmap, TIEReaderGuard& guard);

}  // namespace ie
