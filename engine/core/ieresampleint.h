// What the resampling files share and nobody else needs: the access scope,
// progress that reports only changes, scratch rows that raise on failure, and
// the vector passes of the two-pass filter (ieresamplesimd.cpp), chosen once.
#pragma once

#include <cstdint>
#include <functional>
#include <new>
#include <vector>

#include "core/iebitmap.h"
#include "core/iecolorutils.h"
#include "core/ieprogress.h"
#include "core/ieworkbitmap.h"
#include "core/ieresample.h"

namespace ie::resample_detail {

// Fires the event with a value only when it differs from the one before.
class TChangedProgress {
public:
    TChangedProgress(TObject* sender, const TIEProgressEvent* event) : sender_(sender), event_(event) {}
    void Report(int32_t per) {
        if (!event_ || !*event_ || per == last_) return;
        last_ = per;
        (*event_)(sender_, per);
    }

private:
    TObject* sender_;
    const TIEProgressEvent* event_;
    int32_t last_ = -1;
};

// The scratch rows of a pass; no storage is an out-of-memory failure.
inline void AllocateScratch(TIEWorkBitmap& scratch, int32_t width, int32_t height, int32_t bitsPerPixel) {
    if (!scratch.Allocate(width, height, bitsPerPixel)) throw std::bad_alloc();
}

// Gives the target its size and format (re-allocating only when either
// differs); no storage is an out-of-memory failure.
void PrepareTarget(TIEBitmap& target, int32_t width, int32_t height, TIEBitmapPixelFormat format);

// The two-pass kernel filter on one byte per pixel, without progress: readRow
// fills source row y (sw bytes), writeRow takes target row y (tw bytes). Both
// are called from the engine's workers when `splittable`, else only on the
// caller's thread.
void KernelResampleRows(const TResampleKernel& kernel, int32_t sw, int32_t sh, int32_t tw, int32_t th,
                        const std::function<void(int32_t y, uint8_t* out)>& readRow,
                        const std::function<void(int32_t y, const uint8_t* row)>& writeRow, bool splittable);

// sum / divisor toward zero, limited to 0..255; a divisor of 0 stands for 256.
inline uint8_t DivideToByte(int32_t sum, int32_t divisor) {
    return ClampToByte(divisor == 0 ? sum / 256 : sum / divisor);
}

// Whether the vector passes may divide by multiplying with a float reciprocal:
// with every |sum| below 2^24 (so exact in a float) and 1 <= divisor <= 8192,
// trunc(sum × (1/d) + 2^-14) equals trunc(sum / d) for every quotient below
// 256 (the product is off by less than 256 × 2^-22 < 2^-14, and a quotient
// that is not whole sits at least 1/d > 2^-14 + 2^-16 below the next whole
// number); larger quotients clamp to 255 either way.
inline bool FloatDivisionExact(int32_t divisor, int64_t sumOfAbsWeights) {
    return divisor >= 1 && divisor <= 8192 && sumOfAbsWeights * 255 < (int64_t(1) << 24);
}
inline constexpr float kDivisionNudge = 1.0f / 16384.0f;

// The horizontal contributors of a 3-channel pass laid out for the vector
// pass: every position reads Taps (a multiple of 4) consecutive source pixels
// from Start[i]; PairWeights holds, per position and pair of taps t, t + 1,
// eight int16: w(t), w(t + 1) for each of B, G, R, then two zeros. The source
// row handed to the pass must hold Taps + 2 readable pixels past the last
// Start (the row is copied into a padded buffer).
struct TDenseTaps {
    int32_t Taps = 0;
    std::vector<int32_t> Start;
    std::vector<int16_t> PairWeights;
    std::vector<float> Reciprocal;  // 1 / weight sum
    bool Usable = false;            // every position passes FloatDivisionExact and fits int16
};

using THorizontal3Pass = void (*)(const uint8_t* paddedRow, uint8_t* out, int32_t targetWidth, const TDenseTaps& taps);
// One target row of n bytes from the taps' rows; weights fit int16 and the
// division passes FloatDivisionExact.
using TVerticalPass = void (*)(const uint8_t* const* rows, const int32_t* weights, int32_t taps, int32_t divisor,
                               uint8_t* out, int32_t n);

// The processor's vector passes, or null when it has none (or the engine's
// VectorKernelsAllowed switch is off).
THorizontal3Pass FastHorizontal3();
TVerticalPass FastVertical();

}  // namespace ie::resample_detail
