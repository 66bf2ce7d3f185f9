// TIFF LZW (compression 5): the row decoder of the TIFF reader and the
// streaming compressor of the TIFF and PDF writers. Both are reached through
// the procedure values of core/ielzwprocs.h, which InstallTiffLzwCodec fills.
//
// Codes: 256 Clear, 257 End Of Information, 258 the first string; most
// significant bit first, 9 to 12 bits, each width taken one code earlier than
// plain LZW would (the "early change" every TIFF writer uses).
#pragma once

#include <cstdint>

#include "core/ielzwprocs.h"

namespace ie {

class TStream;

// TTiffLzwDecodeProc. With no state yet, creates it for this strip (data,
// dataLength, rowLength, fillOrder) and decodes the first row; later calls
// decode the next row of the same strip and ignore data and the sizes; a call
// with null data frees the state and returns null. The result holds rowLength
// bytes and stays valid until the next call; a row that the code stream ends
// before keeps whatever bytes the buffer held (zeros at first). Null when the
// code stream is broken (a string code after Clear that is not defined yet, a
// table grown past code 4096) or rowLength is not positive. Codes are never
// read past dataLength: the end of the data ends the strip as End Of
// Information would.
uint8_t* DecodeTiffLzw(const uint8_t* data, int64_t dataLength, int32_t rowLength, TTiffLzwDecoderState*& state,
                       int32_t fillOrder);

// Room past the end of DecodeTiffLzwStrip's output that it may write into.
inline constexpr int64_t IETiffLzwStripSlack = 16;

// A whole strip at once, straight into out (length bytes, with
// IETiffLzwStripSlack bytes of room after them): each code's string is copied
// whole from where it was written before. True when the strip's codes filled
// out exactly as DecodeTiffLzw would fill length bytes of rows; false, with
// out in any state, when the codes end or break first (End Of Information or
// the data's end before out is full, a code past the table, a table grown past
// 4,096): the caller then decodes the strip row by row with DecodeTiffLzw,
// whose handling of such streams (the rows it keeps, the row it fails at) is
// the reader's.
bool DecodeTiffLzwStrip(const uint8_t* data, int64_t dataLength, uint8_t* out, int64_t length, int32_t fillOrder);

// TTiffLzwEncodeProc. With no state yet, creates it, writes Clear and
// compresses data; later calls continue the same code stream (the current
// string carries over from one call to the next); a call with null data writes
// the current string and End Of Information, pads the last byte with zero bits,
// flushes and frees the state. Bytes leave in blocks of 64 KiB through
// stream.Write; a short write is the stream's to report (the writers pass a
// stream that sets their abort flag).
void EncodeTiffLzw(const uint8_t* data, int32_t length, TStream& stream, TTiffLzwEncoderState*& state);

// Makes these the engine's TIFF LZW procedures: the globals that every new
// TIOParamsVals copies, and what ResetIEGlobals puts back. Run by the
// input/output unit's start.
void InstallTiffLzwCodec();

}  // namespace ie
