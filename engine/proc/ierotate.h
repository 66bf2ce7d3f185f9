// Rotation of TIEBitmap pictures by any angle in degrees, counter-clockwise for
// positive angles, x to the right and y downward. TImageProc::Rotate chooses
// among these roads; they are public for the engine's other callers (the EXIF
// orientation step turns pictures with RotateShear).
//
// Every routine replaces the content of the bitmap it is given (the object
// stays the same, so views and callers keep their reference); the bitmap's own
// alpha channel is left to the caller (kept when the size stays, else made
// opaque again). The progress event is called only when assigned, with the
// sender and a whole percentage. Allocation failures raise std::bad_alloc
// before the picture is touched.
#pragma once

#include <cstdint>

#include "core/iedefs.h"
#include "core/ieprogress.h"
#include "proc/ieproc.h"

namespace ie {

class TIEBitmap;

// The angle has no fraction and is a whole multiple of 90 (negative ones too).
bool IsMultipleOf90(double angle);

// Nearest neighbour, every pixel format. Whole multiples of 90 are exact turns
// (no pixel added or lost); other angles give a picture of the turned size
// with the uncovered corners filled with the background value, which each
// format reads in its own way (ie1g corners are always black).
void RotateNearest(TIEBitmap& bitmap, TColor background, TObject* sender, const TIEProgressEvent& progress,
                   double angle);

// ie24RGB resampled with a bilinear or bicubic sampler (rsShear samples
// bicubically here); other formats are left alone.
void RotateResampled(TIEBitmap& bitmap, TColor background, TRotateSampling sampling, TObject* sender,
                     const TIEProgressEvent& progress, double angle);
// The same on one byte per pixel (alpha channels, ie8g).
void RotateResampledAlpha(TIEBitmap& bitmap, uint8_t background, TRotateSampling sampling, double angle);

// Quarter turns plus three shears with 12-bit sub-pixel weights (antialias) or
// plain shifts, ie24RGB. Whole multiples of 90 are exact turns on every format;
// other angles on ie1g go to RotateBilevel (white background when all three
// background bytes are non-zero), other formats are left alone.
void RotateShear(TIEBitmap& bitmap, bool antialias, TObject* sender, const TIEProgressEvent& progress,
                 TRGB background, double angle);
// The same on one byte per pixel (ie8g, ie8p; other formats are left alone).
void RotateShearAlpha(TIEBitmap& bitmap, bool antialias, uint8_t background, TObject* sender,
                      const TIEProgressEvent& progress, double angle);

// Exact quarter turns into target (allocated to the source's height x width in
// the source's format, palette copied): left sends source (x, y) to
// (y, w - 1 - x), right to (h - 1 - y, x). Every pixel format. Raise
// std::bad_alloc when the target cannot be had.
void QuarterTurnLeft(TIEBitmap& source, TIEBitmap& target);
void QuarterTurnRight(TIEBitmap& source, TIEBitmap& target);

// ie1g: exact bit turns for whole multiples of 90, nearest neighbour (with
// sine and cosine cut to four decimals) otherwise; outside the picture the
// background bit. Other formats are left alone.
void RotateBilevel(TIEBitmap& bitmap, bool whiteBackground, TObject* sender, const TIEProgressEvent& progress,
                   double angle);
// The RotateBilevel algorithm on ie8g and ie8p bytes.
void RotateGrey8Nearest(TIEBitmap& bitmap, uint8_t background, double angle);

}  // namespace ie
