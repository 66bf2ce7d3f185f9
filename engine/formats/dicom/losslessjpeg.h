// The engine's own decoder of lossless JPEG (ITU-T T.81, Huffman coded,
// frame marker 0xC3, one scan), used by the DICOM reader for its lossless
// transfer syntaxes.
#pragma once

#include <cstdint>

#include "core/ieprogress.h"

namespace ie {

class TStream;

// What the frame header of a decoded stream said.
struct TLosslessJpegFrame {
    int32_t Precision = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Components = 0;
    bool Lossless = false;
};

// Decodes the byteCount bytes at the stream's position (the whole compressed
// frame) into the caller's buffer of bufferSamples samples: width × components
// samples per row, rows from the top, the components of a pixel side by side.
// Precision 8 fills buffer8 (one byte a sample), any other precision buffer16
// (one unsigned 16-bit value a sample). The point transform is applied, so the
// samples come out at full precision.
//
// True when the frame was decoded, or when the stream holds no lossless frame
// (nothing is written then; frame->Lossless tells). False for fewer than 32
// bytes, a marker where none can stand, a segment past the data, a bad
// Huffman table, a scan that names a table never defined, more than four
// components, a frame larger than the buffer, or a precision the given buffer
// cannot take. A stream holding fewer than byteCount bytes raises EReadError
// before anything is allocated. Data that ends early gives zero bits.
// progress (may be null) fires with trunc(bytes used × 100 / byteCount)
// whenever that changes.
bool DecodeLosslessJpeg(TStream& stream, uint16_t* buffer16, uint8_t* buffer8, int64_t bufferSamples,
                        TObject* sender, const TIEProgressEvent* progress, int64_t byteCount,
                        TLosslessJpegFrame* frame = nullptr);

}  // namespace ie
