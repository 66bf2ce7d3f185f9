// What the PSD reader and writer share: the header, the colour modes with
// their engine pixel formats, and the moves of one channel's row between the
// file's samples (big-endian, 1-bit rows with 1 as black) and a bitmap.
#pragma once

#include <cstdint>
#include <vector>

#include "core/iedefs.h"

namespace ie {

class TIEBitmap;

inline constexpr int64_t kPsdHeaderSize = 26;

struct TPsdHeader {
    int32_t Channels = 0;
    int64_t Height = 0, Width = 0;
    int32_t Depth = 0;
    int32_t Mode = 0;
};

// True for "8BPS", version 1, 1 to 24 channels, 1 to 16 bits, mode up to 9.
bool ParsePsdHeader(const uint8_t* bytes, TPsdHeader& header);

// The engine format of a colour mode at a depth; NoPixelFormat where the
// mode has no rule for it.
TIEBitmapPixelFormat PsdPixelFormat(int32_t mode, int32_t depth);
// Colour channels a mode takes before its alpha channel.
int32_t PsdColourChannels(int32_t mode);
// Bytes of one channel's row.
int64_t PsdRowBytes(int64_t width, int32_t depth);

// The 768 planar bytes (all red, then green, then blue) as the bitmap's
// palette; black when there are none.
void FillPsdPalette(TIEBitmap& bitmap, const std::vector<uint8_t>& planar);

// One row of one channel into the bitmap: role 0 and up a colour channel,
// -1 the alpha channel (which the bitmap has).
void PutPsdChannelRow(TIEBitmap& bitmap, int32_t y, int32_t role, const uint8_t* row, int32_t depth);
// One row of a user mask into an ie8g bitmap.
void PutPsdMaskRow(TIEBitmap& bitmap, int32_t y, const uint8_t* row, int32_t depth);
// One row of one channel out of the bitmap, as the file stores it (role as
// above; a mask layer's ie8g bitmap is colour channel 0). The alpha channel
// and ie8g pixels are scaled by 257 in 16-bit files.
void GetPsdChannelRow(TIEBitmap& bitmap, int32_t y, int32_t role, uint8_t* row, int32_t depth);

}  // namespace ie
