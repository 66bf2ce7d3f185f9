/*
 * Builds and recognises the tagged block in front of an image in a shared stream; the tests
 * consume what they read, so a caller that wants to try again must restore the position.
 */
#include "formats/iestreamheader.h"

#include <algorithm>
#include <cstring>

#include "core/iebytes.h"
#include "core/iestreams.h"

namespace ie {

void MakeStreamHeader(const char* tag, int32_t length, uint8_t out[IEStreamHeaderSize]) {
    std::memset(out, 0, IEStreamHeaderSize);
    // Copies no terminator: the zero byte that ReadStreamHeader wants after the tag comes from the
    // memset.
    std::memcpy(out, tag, std::min<size_t>(std::strlen(tag), 4));
    StoreLE32(out + 8, uint32_t(length));
}

bool ReadStreamHeader(TStream& stream, const char* tag, int32_t& length) {
    uint8_t b[IEStreamHeaderSize];
    if (ReadFully(stream, b, IEStreamHeaderSize) != IEStreamHeaderSize) return false;
    const size_t n = std::strlen(tag);
    if (std::memcmp(b, tag, n) != 0 || b[n] != 0) return false;
    length = int32_t(LoadLE32(b + 8));
    return true;
}

bool StreamBeginsWith(TStream& stream, const char* text, bool zeroAfter) {
    // The cap leaves room for the zero byte in the 8-byte buffer.
    const size_t len = std::min<size_t>(std::strlen(text), 7);
    const int64_t n = int64_t(len) + (zeroAfter ? 1 : 0);
    uint8_t b[8] = {};
    if (ReadFully(stream, b, n) != n) return false;
    if (std::memcmp(b, text, len) != 0) return false;
    return !zeroAfter || b[n - 1] == 0;
}

}  // namespace ie
