// The TGA codec: Truevision TGA files of image types 1, 2, 3 (colour-mapped,
// true colour, grey) and their run-length forms 9, 10, 11, with the version 2
// extension area and footer. Read: 1, 4, 8, 16 (5-5-5 colour, or grey and
// alpha in a grey image), 24 and 32 bits, rows in either vertical order and
// mirrored, packets spanning rows, the alpha of 32-bit pixels and of 32-bit
// colour maps; 5-bit channels widen so that full intensity stays full.
// Written: 8 (colour-mapped or grey), 24 and 32 bits, run-length coded where
// the parameters ask for it; pictures asked for at 1 or 4 bits go as 8-bit
// grey or 8-bit indices, the layouts other readers open.
//
// No procedure raises: a failure sets the progress record's abort flag, and
// the reader's reason is kept by the reader guard (LastReaderError).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace ie {

class TStream;
class TIEBitmap;
class TIEMask;
class TIOParamsVals;
struct TIEProgressRecord;

// True when the 18 bytes at the stream's position are a header of an image
// type, colour-map type and pixel depth the reader knows, with both sides
// non-zero. The position is kept.
bool ProbeTgaStream(TStream& stream);

// Reads the TGA image at the stream's position into target and params. With
// ignoreAlpha off, the alpha of 32-bit pixels (or of a 32-bit colour map)
// goes to alphaMask, an 8-bit mask of the image's size (made when it is
// null); it is reset to none when every alpha value is 0. With paramsOnly
// only params are filled (target may be null).
void DecodeTgaStream(TStream& stream, TIEBitmap* target, TIOParamsVals& params, bool ignoreAlpha,
                     std::unique_ptr<TIEMask>& alphaMask, bool paramsOnly, TIEProgressRecord& progress);

// Writes source (any pixel format) at the stream's position. The depth
// follows params (one sample: 8 bits, as two grey levels for 1 bit, indices
// into a map of 16 entries for 4, grey levels with params.TGA_Grey, else
// indices into 256 entries; a colour picture whose one sample was carried
// over from the read as indices into its colours; more samples: 32 with an
// alpha mask of the image's size, else 24), compression params.TGA_Compressed
// (not for 1 and 4 bits asked). For colour-mapped pictures params.ColorMap
// becomes the palette written.
void EncodeTgaStream(TStream& stream, TIEBitmap& source, TIOParamsVals& params, const TIEMask* alpha,
                     TIEProgressRecord& progress);

// One row of count pixels of pixelBytes bytes each as run-length packets
// (runs of 2 to 128 equal pixels; raw packets of up to 127 pixels, or 128 at
// the end of the row). Appends to out.
void EncodeTgaRleRow(const uint8_t* pixels, int32_t count, int32_t pixelBytes, std::vector<uint8_t>& out);

}  // namespace ie
