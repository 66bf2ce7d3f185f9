// The lossless JPEG decoder on its own: the frame header is read first, then
// the stream is decoded into buffers of the size it declares (frames above
// four million samples are passed over), and once more into a buffer one
// sample short, which must be refused without a write past it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/iestreams.h"
#include "formats/dicom/losslessjpeg.h"

using namespace ie;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TLosslessJpegFrame frame;
    {
        TIEMemStream probe(data, int64_t(size));
        DecodeLosslessJpeg(probe, nullptr, nullptr, 0, nullptr, nullptr, int64_t(size), &frame);
    }
    const int64_t samples = int64_t(frame.Width) * frame.Height * frame.Components;
    if (!frame.Lossless || samples <= 0 || samples > (int64_t(1) << 22)) return 0;
    for (int64_t capacity : {samples, samples - 1}) {
        std::vector<uint8_t> b8(size_t(capacity) + 1);
        std::vector<uint16_t> b16(size_t(capacity) + 1);
        b8.back() = 0xA5;
        b16.back() = 0xA5A5;
        TIEMemStream stream(data, int64_t(size));
        TIEProgressEvent event = [](TObject*, int per) {
            if (per < 0 || per > 100) abort();
        };
        const bool ok = DecodeLosslessJpeg(stream, b16.data(), b8.data(), capacity, nullptr, &event, int64_t(size));
        if (b8.back() != 0xA5 || b16.back() != 0xA5A5) abort();
        if (ok && capacity < samples) abort();
    }
    return 0;
}
