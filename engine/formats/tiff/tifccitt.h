// The bilevel fax codings of TIFF compressions 2, 3 and 4: modified Huffman
// rows (ITU-T T.4 one-dimensional coding), modified READ rows (T.4
// two-dimensional coding, "Group 3") and modified modified READ rows (T.6,
// "Group 4"). The decoders serve the TIFF reader; the encoders the TIFF,
// PostScript and PDF writers.
//
// Pixel sense differs by direction, as the callers need it: a decoded row has
// 1 = white (the decoders start every row all white and clear the bits of
// black runs); an encoder's input row has 1 = black. Rows are width pixels,
// ceil(width ÷ 8) bytes, most significant bit first.
//
// Bit order: fill order 1 takes the bits of each byte most significant first,
// fill order 2 least significant first (any other value counts as 1).
#pragma once

#include <cstdint>
#include <vector>

namespace ie {

class TStream;
class TMemoryStream;
class TIEBitmap;
struct TIEProgressRecord;

// --- decoders ------------------------------------------------------------------
// They never fail: bits that form no code are stepped over, negative runs are
// ignored, and the end of the data ends the row (as an EOL would). Nothing is
// read at or past dataLength bytes; bit positions count from data.

// One modified Huffman row from bit position bitPosition into row; returns the
// position after it. An EOL met before any code of the row is stepped over;
// one met later ends the row and stays unread, so the next row begins with it.
int64_t DecodeCcittRow1D(uint8_t* row, const uint8_t* data, int64_t dataLength, int32_t fillOrder,
                         int64_t bitPosition, int32_t width);

// One compression-2 row decoded from bit 0; returns the bytes it used, whole
// (each compression-2 row begins on a byte).
int64_t DecodeCcittHuffmanStrip(uint8_t* row, const uint8_t* data, int64_t dataLength, int32_t fillOrder,
                                int32_t width);

// One two-dimensional row against reference (the row above, decoded sense; all
// white, 0xFF bytes, above a strip's first row); returns the position after it
// and leaves the decoded row in reference as well. group3: the row may begin
// with an EOL and its tag bit (1: the row is coded one-dimensionally), and a
// run of twelve or more zeros is fill before an EOL; an EOL after the row's
// start ends the row and stays unread.
int64_t DecodeCcittRow2D(uint8_t* row, const uint8_t* data, int64_t dataLength, bool group3, int32_t fillOrder,
                         int64_t bitPosition, uint8_t* reference, int32_t width);

// --- encoders ------------------------------------------------------------------
// Bytes leave through WriteStreamOrAbort: a short write sets *aborting.

// What one strip's encoder carries from one row to the next; the caller owns
// it and starts each strip with a fresh one (or after the finishing call,
// which leaves it fresh).
struct TCcittStripState {
    std::vector<uint8_t> Reference;  // the previous row, input sense; empty before the first row
    int32_t PendingBits = 0;         // 0 to 7 coded bits not written yet
    uint8_t PendingByte = 0;         // those bits, from the top, in fill order 1
};

// One compression-2 row: the row coded one-dimensionally, its last partial byte
// padded with zeros, so that the next row begins on a byte.
void EncodeCcittMHRow(const uint8_t* row, int32_t width, TStream& stream, int32_t fillOrder, bool* aborting);

// One row of a one-dimensional Group 3 strip: EOL, then the row coded
// one-dimensionally, continuing at the pending bits. Null row: the strip's end
// (the pending bits padded with zeros to a byte and written).
void EncodeCcittRow1D(const uint8_t* row, int32_t width, TStream& stream, int32_t fillOrder, bool* aborting,
                      TCcittStripState& state);

// One row of a two-dimensional Group 3 strip: EOL, tag bit 1 and the row coded
// one-dimensionally for the first row, EOL, tag bit 0 and the row coded
// against the previous one for every later row. Null row: the strip's end (an
// EOL, padded to a byte).
void EncodeCcittG3Strip(const uint8_t* row, int32_t width, TStream& stream, int32_t fillOrder, bool* aborting,
                        TCcittStripState& state);

// One row of a Group 4 strip, coded against the previous row (all white above
// the first). Null row: the strip's end (EOFB, two EOLs, padded to a byte).
void EncodeCcittG4Strip(const uint8_t* row, int32_t width, TStream& stream, int32_t fillOrder, bool* aborting,
                        TCcittStripState& state);

// A whole bilevel (ie1g) picture as one strip, Group 4 or two-dimensional
// Group 3, MSB first, padded to a multiple of four bytes (as the page
// description writers embed it); reports each row's percentage.
void EncodeCcittPicture(TIEBitmap& source, bool group4, TMemoryStream& out, TIEProgressRecord& progress);

}  // namespace ie
