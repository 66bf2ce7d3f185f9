// EXIF blocks and camera RAW files with their pictures: the tags are read
// below (meta/ieexif); the thumbnail page, and the first pages of a camera RAW
// file's TIFF structure, are decoded here by the TIFF codec.
#pragma once

#include <cstdint>

namespace ie {

class TIOParamsVals;
class TStream;

// ParseEXIFBlock, and page 1 of the block (the thumbnail, old-style JPEG as a
// rule) decoded into the parameters' EXIF bitmap and turned upright by the
// block's orientation; the bitmap stays empty when the page does not decode.
bool ReadEXIFBlock(const uint8_t* data, int64_t length, TIOParamsVals& params);

// The EXIF of a camera RAW file whose TIFF structure starts at the stream's
// position; the smaller of its first two pages becomes the thumbnail. The
// position is restored; the result is true.
bool ReadRAWEXIF(TStream& stream, TIOParamsVals& params);

}  // namespace ie
