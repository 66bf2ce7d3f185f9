// EXIF blocks as they travel in JPEG APP1 markers.
#pragma once

#include <cstdint>

namespace ie {

// True when the payload, read as a zero-terminated text, is "Exif" (the two
// zero bytes of the block header end the text). The terminator must lie within
// the given length.
bool IsEXIFBlock(const uint8_t* data, int64_t length);

}  // namespace ie
