// The BMP codec: Windows device-independent bitmaps, as files that begin with
// the 14-byte file header and as bare DIBs (an info header, palette and
// pixels, as stored inside icon files). Info headers of 12 (core), 40, 64 and
// other sizes; 1, 4, 8, 16, 24 and 32 bits; RLE4, RLE8 and bit fields;
// bottom-up and top-down rows; the fourth byte of 32-bit pixels and the
// alpha bits of 16-bit bit fields as alpha; a version 5 header's embedded ICC
// profile as the input profile, which the writer embeds in turn.
//
// Neither procedure raises: a failure sets the progress record's abort flag,
// and the reader's reason is kept by the reader guard (LastReaderError).
#pragma once

#include <cstdint>
#include <memory>

#include "core/iedefs.h"

namespace ie {

class TStream;
class TIEBitmap;
class TIEMask;
class TIOParamsVals;
struct TIEProgressRecord;

// What a caller of DecodeBmpStream asks besides the picture: paramsOnly, only
// the parameters; withoutFileHeader, the stream begins with the info header;
// ignoreAlpha, no mask of the fourth bytes.
struct TBmpReadOptions {
    bool paramsOnly = false;
    bool withoutFileHeader = false;
    bool ignoreAlpha = false;
};

// Reads the image at the stream's position into target and params and leaves
// the stream after what it read. dataLength: the image's byte count, or 0 when
// unknown (the file header's size then stands in). With options.paramsOnly, or
// for a width or height of 0, only params are filled and target is not touched
// (it may then be null). options.withoutFileHeader (or
// params.BMPWithoutFileHeader): the stream begins with the info header; so
// does a stream without "BM" that ProbeBareDib accepts. For a 32-bit image,
// or a 16-bit one whose header holds an alpha mask, alphaMask receives an
// 8-bit mask of the alpha (re-allocated when one is passed in), unless
// options.ignoreAlpha is set or the alpha is all 0 or all 255; otherwise it
// is reset to none. An embedded profile becomes params' input profile (also
// when only the parameters are read); one outside the stream aborts the read.
void DecodeBmpStream(TStream& stream, TIEBitmap* target, int64_t dataLength, TIOParamsVals& params,
                     TIEProgressRecord& progress, std::unique_ptr<TIEMask>& alphaMask, TBmpReadOptions options = {});

// Whether the stream's position holds a bare DIB, the way the clipboard keeps
// one and a ".dib" file may store it: an info header of a size Windows
// writes (12, 40, 52, 56, 64, 108, 124), one plane, a bit count and
// compression the reader knows, a positive width, and uncompressed rows the
// given size holds. The position is restored.
bool ProbeBareDib(TStream& stream, int64_t size);

// Writes source at the stream's position and leaves the stream at the end of
// what it wrote. The bit count follows params (BitsPerSample 1 or 4; else 8
// for SamplesPerPixel 1; else 32 with an alpha channel, else 24; a colour
// picture whose one sample was carried over from the read gets a palette of
// 1, 4 or 8 bits that holds its colours), the header
// params.BMP_Version (0 and 1 the 40-byte header, 2 the 12-byte core header,
// 3 the 64-byte header), run-length coding params.BMP_Compression (4 and 8
// bits, not with the core header). params.ColorMap becomes the palette
// written. With writeAlpha a 32-bit image carries the alpha channel, else 255.
// Any pixel format is taken; rows are read as B, G, R. An RGB input profile
// not applied on reading goes after the rows, named by a 124-byte version 5
// header in place of the 40-byte one (BMP_Version 0 and 1); the OS/2 headers
// carry none.
void EncodeBmpStream(TStream& stream, TIEBitmap& source, TIOParamsVals& params, TIEProgressRecord& progress,
                     bool writeAlpha);

// Run-length decoding into an ie8p target (indices) or an ie24RGB target
// (palette colours; palette holds 256 entries). File row r is image row r in a
// top-down file, else height − 1 − r. Never reads past length; stops at the
// end-of-bitmap code, after the last row, or when the abort flag is set.
// Pixels past the width are dropped. False when the data ends before both
// the end-of-bitmap code and the last row (a cut file).
bool DecodeBmpRle8(const uint8_t* data, int64_t length, TIEBitmap& target, const TRGB* palette,
                   TIEProgressRecord& progress, bool topDown);
bool DecodeBmpRle4(const uint8_t* data, int64_t length, TIEBitmap& target, const TRGB* palette,
                   TIEProgressRecord& progress, bool topDown);

// One row of one index byte per pixel as run-length data, ending with the
// end-of-line code; out must hold BmpRleRowBound(width) bytes. Returns the
// bytes produced. RLE4 takes indices 0..15.
int64_t EncodeBmpRle8Row(const uint8_t* row, int32_t width, uint8_t* out);
int64_t EncodeBmpRle4Row(const uint8_t* row, int32_t width, uint8_t* out);
inline int64_t BmpRleRowBound(int32_t width) {
    return 2 * int64_t(width) + 8;
}

}  // namespace ie
