// The PCX codec and the DCX container of PCX pages.
//
// PCX: a 128-byte header, the image rows as plane lines (run-length coded or
// plain), and for 8-bit single-plane images a 256-colour palette in the last
// 768 bytes of the image's data extent. Read: 1, 4 and 8 bits in one plane,
// 3 planes of bytes (R, G, B lines) and 4 planes of bits (16 colours).
// Written: 1, 4, 8 and 24 bits.
//
// DCX: the magic 0x3ADE68B1, a table of up to 1024 absolute page offsets
// ended by 0, and the pages, each a complete PCX image.
//
// No procedure raises: a failure sets the progress record's abort flag, and
// the reader's reason is kept by the reader guard (LastReaderError).
#pragma once

#include <cstdint>
#include <vector>

namespace ie {

class TStream;
class TIEBitmap;
class TIOParamsVals;
struct TIEProgressRecord;

inline constexpr uint32_t IEDcxMagic = 0x3ADE68B1;
inline constexpr int32_t IEDcxMaxPages = 1024;

// Reads the PCX image at the stream's position. dataSize: the bytes from the
// header's start to the end of the image data (the 256-colour palette is its
// last 768 bytes); what the stream lacks of it is treated as missing. With
// paramsOnly only params are filled (target may be null). The stream is left
// at the end of the data extent.
void DecodePcxStream(TStream& stream, TIEBitmap* target, TIOParamsVals& params, TIEProgressRecord& progress,
                     bool paramsOnly, int64_t dataSize);

// Writes source as one PCX image at the stream's position. The depth follows
// params (1 bit per sample: 1 bit; else bits × samples, samples above 3 taken
// as 3, mapped to 4, 8 or 24 bits); RLE when params.PCX_Compression is not 0.
void EncodePcxStream(TStream& stream, TIEBitmap& source, TIOParamsVals& params, TIEProgressRecord& progress);

// One plane line, run-length coded: runs of up to 63 equal bytes, and single
// bytes of 0xC0 and more, as 0xC0 | count and the value; other bytes as they
// are; an odd count gets a literal 0 at the end. The source bytes are
// source[first + i × stride] for i < count. Appends to out.
void EncodePcxRleLine(const uint8_t* source, int64_t count, int64_t stride, int64_t first, std::vector<uint8_t>& out);

// True when the stream begins with the DCX magic and every offset of its page
// table lies inside the stream. The position is kept.
bool ProbeDcxStream(TStream& stream);
// The pages of the DCX at the stream's position; 0 when it does not begin
// with the magic. The position is kept.
int32_t CountDcxPages(TStream& stream);

// Reads the page params.DCX_ImageIndex (clamped to the pages there are and
// stored back through SetImageIndex).
void DecodeDcxPage(TStream& stream, TIEBitmap* target, TIOParamsVals& params, TIEProgressRecord& progress,
                   bool paramsOnly);
// Inserts source as a new page at params.DCX_ImageIndex (past the last page:
// appended) and writes the whole container again from the stream's start. An
// empty stream gets a container of one page. On failure the stream stays as
// it was.
void EncodeDcxPage(TStream& stream, TIEBitmap& source, TIOParamsVals& params, TIEProgressRecord& progress);

}  // namespace ie
