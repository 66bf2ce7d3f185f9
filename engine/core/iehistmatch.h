// Histogram matching of a picture's channels to a reference picture: the
// camera RAW reader (below the processing layer) stretches a decoded image
// after its embedded thumbnail, and the processing routines offer the same.
#pragma once

#include <cstdint>

namespace ie {

class TIEBitmap;

// Channels of a packed B, G, R pixel: 0 blue, 1 green, 2 red.
// Maps the channel's values of an ie24RGB or ieRGB48 target (by the high byte)
// so that its histogram follows the reference histogram of refCount pixels.
void MatchChannelHistogram(TIEBitmap& target, int32_t channel, const int64_t reference[256], int64_t refCount);
// Matches blue, green and red of the target to an ie24RGB reference.
void AutoLevelsFromReference(TIEBitmap& reference, TIEBitmap& target);

}  // namespace ie
