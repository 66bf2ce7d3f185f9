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

// TGifLzwDecodeProc. Reads the code-size byte (1 to 11) and the data
// sub-blocks up to the terminator, decoding into width × height indices, row
// by row, or in the four passes of an interlaced image. Decoding stops at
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

// The order in which an image's rows are stored: top to bottom, or the four
// interlace passes (rows 0, 8, 16, ...; 4, 12, ...; 2, 6, ...; 1, 3, ...). A
// pass that has no row in a short image is left out, as encoders leave it out.
class TGifRowOrder {
public:
    TGifRowOrder(int32_t height, bool interlaced) : height_(height), interlaced_(interlaced) {
        if (interlaced_) SkipEmptyPasses();
    }
    // The current row; height or more once every row has been given.
    int32_t Row() const { return row_; }
    void Next() {
        if (row_ >= height_) return;
        if (!interlaced_) {
            ++row_;
            return;
        }
        row_ += kStep[pass_];
        if (row_ >= height_) {
            ++pass_;
            SkipEmptyPasses();
        }
    }

private:
    static constexpr int32_t kStart[4] = {0, 4, 2, 1};
    static constexpr int32_t kStep[4] = {8, 8, 4, 2};

    void SkipEmptyPasses() {
        while (pass_ < 4 && kStart[pass_] >= height_) ++pass_;
        row_ = pass_ < 4 ? kStart[pass_] : height_;
    }

    int32_t height_;
    bool interlaced_;
    int32_t pass_ = 0;
    int32_t row_ = 0;
};

// Where DecodeGifLzwRows hands the indices: the k-th row of those stored
// (count indices; fewer than the width only in a last row the data ends in).
class TGifIndexRows {
public:
    virtual ~TGifIndexRows() = default;
    virtual void Row(int32_t k, const uint8_t* indices, int32_t count) = 0;
};

// DecodeGifLzw's decoding, with each row handed on as soon as it is decoded
// (in the stored order: an interlaced image's passes are the caller's to
// place) instead of into a buffer of the whole image. The data is read from
// the stream as the codes need it; what is held is the output that the
// table's strings still name. True when the stream moved on (DecodeGifLzw's
// success).
bool DecodeGifLzwRows(TStream& stream, int32_t height, int32_t width, TGifIndexRows& rows);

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
