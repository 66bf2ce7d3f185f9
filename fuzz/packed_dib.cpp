// Packed DIBs and video frames: the input as one packed DIB, and split in two
// as a header and the pixels given apart (how video frames come), into a
// bitmap and into a DIB buffer.
#include <cstddef>
#include <cstdint>

#include "core/iebitmap.h"
#include "core/iedib.h"
#include "fuzzsupport.h"
#include "formats/bmp/iedibimport.h"

using namespace ie;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    iefuzz::LimitEngineBudget();
    {
        TIEBitmap bitmap;
        PackedDIBToBitmap(data, int64_t(size), bitmap);
    }
    // The header takes what its first word claims, at most the whole input.
    size_t header = size >= 4 ? size_t(data[0] | data[1] << 8) : size;
    if (header > size) header = size;
    TIEBitmap bitmap;
    PackedDIBToBitmap(data, int64_t(header), bitmap, data + header, int64_t(size - header));
    TIEDibbitmap dib;
    DrawPackedDIB(data, int64_t(header), dib, data + header, int64_t(size - header));
    return 0;
}
