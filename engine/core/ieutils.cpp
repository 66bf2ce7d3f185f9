#include "core/ieutils.h"

#include "core/ienumeric.h"

namespace ie {

int64_t RowLengthInBytes(int64_t width, int32_t bitsPerPixel, int32_t alignmentBits) {
    if (alignmentBits <= 0 || alignmentBits % 8 != 0 || width < 0 || bitsPerPixel < 0) return 0;
    int64_t bits;
    if (!CheckedMul(width, bitsPerPixel, bits) || !CheckedAdd(bits, alignmentBits - 1, bits)) return 0;
    int64_t units = bits / alignmentBits;
    int64_t bytes;
    if (!CheckedMul(units, alignmentBits / 8, bytes)) return 0;
    return bytes;
}

}  // namespace ie
