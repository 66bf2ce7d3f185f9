// The pixel decoding of TIFF pages: strips and tiles, chunky and planar
// samples, compressions none, LZW, PackBits, the CCITT codings, Deflate and
// JPEG (old-style 6 and 7 with tables), the predictor, and the conversion of
// every supported photometric interpretation into the engine's pixel formats.
// The page's directory and its tags are read below, by meta/tiff's
// ReadTiffPage; the pixels are decoded here.
#pragma once

#include <cstdint>

#include "meta/tiff/tiffread.h"

namespace ie {

class TIEBitmap;
class TIOParamsVals;
class TStream;
struct TIEProgressRecord;

// Reads one page of a TIFF-structured stream (from its position) into the
// parameters and, unless ParamsOnly, into bitmap. The page is the image index
// of the parameters' TIFF group (none without parameters). pageCount receives
// the number of directories in the chain. Failure sets the progress record's
// abort flag and raises nothing of its own; a first directory offset of 0 or
// a page the chain does not reach fail when pixels are asked for.
void DecodeTiffStream(TIEBitmap* bitmap, TStream& stream, int32_t& pageCount, TIEProgressRecord& progress,
                      TIOParamsVals* params, const TTiffDecodeOptions& options = {});

}  // namespace ie
