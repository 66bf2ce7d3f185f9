/*
 * Recognises an EXIF payload by its first five bytes, zero included.
 */
#include "io/ieexif.h"

#include <cstring>

namespace ie {

bool IsEXIFBlock(const uint8_t* data, int64_t length) {
    return data && length >= 5 && std::memcmp(data, "Exif", 5) == 0;
}

}  // namespace ie
