// Shapes of the LZW codecs of TIFF and GIF. The codecs are reached through
// these procedure values (engine globals, copied into every TIOParamsVals) so
// that a program may put procedures of its own in their place.
#pragma once

#include <cstdint>

namespace ie {

class TStream;

// Working states of one TIFF strip; defined by the TIFF LZW codec.
struct TTiffLzwDecoderState;
struct TTiffLzwEncoderState;

// Decodes the next row of one strip and returns it (valid until the next call),
// or null on a broken code stream. With no state yet the call creates it for
// this strip; a call with null data frees the state and returns null. The strip
// length is passed so that the decoder never reads past the strip's end.
using TTiffLzwDecodeProc = uint8_t* (*)(const uint8_t* data, int64_t dataLength, int32_t rowLength,
                                        TTiffLzwDecoderState*& state, int32_t fillOrder);

// Compresses data as part of one strip's code stream; with no state yet the
// call creates it and writes Clear; a call with null data writes the end of the
// code stream, flushes and frees the state.
using TTiffLzwEncodeProc = void (*)(const uint8_t* data, int32_t length, TStream& stream,
                                    TTiffLzwEncoderState*& state);

// Reads the code size, the data sub-blocks and their terminator of one GIF image
// into width × height palette indices. A failure leaves the stream where it began.
using TGifLzwDecodeProc = void (*)(TStream& stream, int32_t height, int32_t width, uint8_t* indices,
                                   bool interlaced);

// Writes the code size, the data sub-blocks and the terminator of one GIF image.
using TGifLzwEncodeProc = void (*)(TStream& stream, int32_t height, int32_t width, int32_t bitsPerPixel,
                                   const uint8_t* indices, bool interlaced);

}  // namespace ie
