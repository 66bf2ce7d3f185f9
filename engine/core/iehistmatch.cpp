/*
 * Remaps one colour channel through a 256-entry table built from two distributions. The target's
 * own histogram is equalised to levels 0..255, and each level is then looked up in the reference's
 * cumulative distribution. AutoLevelsFromReference counts the three reference histograms first and
 * runs the remapping once per channel. Unsuitable formats, empty pictures and an empty reference
 * leave the target as it was.
 */
#include "core/iehistmatch.h"

#include <algorithm>
#include <cmath>

#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/ienumeric.h"

namespace ie {

void MatchChannelHistogram(TIEBitmap& target, int32_t channel, const int64_t reference[256], int64_t refCount) {
    const TIEBitmapPixelFormat format = target.PixelFormat();
    const int32_t width = target.Width(), height = target.Height();
    if ((format != ie24RGB && format != ieRGB48) || width == 0 || height == 0 || refCount <= 0) return;
    if (channel < 0 || channel > 2) return;
    const bool wide = format == ieRGB48;
    const int32_t stride = wide ? 6 : 3;
    // Byte of the channel's value (the high byte of a little-endian word).
    const int32_t offset = wide ? (2 - channel) * 2 + 1 : channel;

    int64_t histogram[256] = {};
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* p = target.RowPointer(y) + offset;
        for (int32_t x = 0; x < width; ++x, p += stride) ++histogram[*p];
    }
    // Equalise, then invert the reference's distribution.
    const double factor = 255.0 / (double(width) * height);
    int32_t equalised[256];
    int64_t sum = 0;
    for (int i = 0; i < 256; ++i) {
        sum += histogram[i];
        // Four pixels valued 10, 10, 20, 20 give a factor of 63.75, so 10 becomes level 127 and 20
        // becomes 255.
        equalised[i] = Trunc(double(sum) * factor);
    }
    const double refFactor = 255.0 / double(refCount);
    double cumulative[256];
    sum = 0;
    for (int j = 0; j < 256; ++j) {
        sum += reference[j];
        // This reaches 255 at the end only if refCount equals the sum of the reference counts.
        cumulative[j] = refFactor * double(sum);
    }
    uint8_t closest[256];
    for (int i = 0; i < 256; ++i) {
        int best = 0;
        // The strict comparison keeps the lowest value on a tie. With one reference pixel at 50
        // and one at 200, level 127 finds 50 and level 255 finds 200.
        for (int j = 1; j < 256; ++j)
            if (std::fabs(i - cumulative[j]) < std::fabs(i - cumulative[best])) best = j;
        closest[i] = uint8_t(best);
    }
    uint8_t map[256];
    for (int v = 0; v < 256; ++v) map[v] = closest[std::clamp(equalised[v], 0, 255)];

    for (int32_t y = 0; y < height; ++y) {
        uint8_t* p = target.RowPointer(y) + (wide ? (2 - channel) * 2 : channel);
        for (int32_t x = 0; x < width; ++x, p += stride) {
            if (wide)
                StoreLE16(p, uint16_t(map[p[1]] * 257));
            else
                *p = map[*p];
        }
    }
}

void AutoLevelsFromReference(TIEBitmap& reference, TIEBitmap& target) {
    const int32_t width = reference.Width(), height = reference.Height();
    if (reference.PixelFormat() != ie24RGB || width == 0 || height == 0) return;
    if (target.Width() == 0 || target.Height() == 0) return;
    int64_t histogram[3][256] = {};
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* p = reference.RowPointer(y);
        for (int32_t x = 0; x < width; ++x, p += 3) {
            ++histogram[0][p[0]];
            ++histogram[1][p[1]];
            ++histogram[2][p[2]];
        }
    }
    const int64_t count = int64_t(width) * height;
    for (int32_t channel = 0; channel < 3; ++channel) MatchChannelHistogram(target, channel, histogram[channel], count);
}

}  // namespace ie
