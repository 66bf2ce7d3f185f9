// GIF LZW: the variable-length code of GIF image data. Codes are packed least
// significant bit first and grow from code size + 1 bits to 12; Clear is
// 2^code size, End Of Information the code after it. Both procedures are
// reached through the procedure values of core/ielzwprocs.h, which
// InstallGifLzwCodec fills.
#pragma once

#include <cstdint>

#include "core/ielzwprocs.h"

namespace ie {

class TStream;

// TGifLzwDecodeProc. Reads the code-size byte (1 to 11) and every data
// sub-block up to the terminator, then decodes into width × height indices,
// row by row, or in the four passes of an interlaced image. Decoding stops at
// End Of Information, at the end of the data, or once every pixel is placed;
// pixels the data does not reach keep what the buffer held.
//
// A table that has grown to 4,096 codes stays as it is until the next Clear
// (the deferred Clear that GIF allows). The first code of the data, and the
// first after each Clear, adds no entry. A single index above 255 (code
// sizes 9 to 11) is stored as 0.
//
// Failure leaves the stream where it began: a code size out of range, a code
// past the next free one, or Clear followed by End Of Information while data
// is left. Otherwise the stream stands after the terminator.
void DecodeGifLzw(TStream& stream, int32_t height, int32_t width, uint8_t* indices, bool interlaced);

// TGifLzwEncodeProc. Writes the code-size byte (bitsPerPixel, at least 2),
// Clear, the codes of width × height indices (in the passes of an interlaced
// image) in sub-blocks of 254 bytes, End Of Information and the terminator.
// Indices are taken modulo 2^code size. Bytes leave through stream.Write; a
// short write is the stream's to report.
void EncodeGifLzw(TStream& stream, int32_t height, int32_t width, int32_t bitsPerPixel, const uint8_t* indices,
                  bool interlaced);

// Makes these the engine's GIF LZW procedures: the globals that every new
// TIOParamsVals copies, and what ResetIEGlobals puts back.
void InstallGifLzwCodec();

}  // namespace ie
