// The heap structure of camera RAW files without a TIFF header (CRW): what
// the reader takes from it for the EXIF fields, the maker note and the EXIF
// thumbnail.
#pragma once

#include <cstdint>

namespace ie {

class TIOParamsVals;
class TStream;

// Sub-heaps deeper than this are not entered; files nest three levels.
inline constexpr int32_t CiffMaxDepth = 8;
// Heaps read in one file at most, so that records naming the same sub-heap
// again and again cannot multiply the work.
inline constexpr int32_t CiffMaxHeaps = 512;

// Reads the heaps of the file at the stream's position (the 14-byte header:
// "II" or "MM", the 32-bit header length, "HEAPCCDR"): the description, make,
// model and software texts and the pixel dimensions into the EXIF fields, the
// two 16-bit arrays into the maker note, and the smallest embedded JPEG into
// the EXIF thumbnail (which loses its pixels first). Records whose data lies
// outside their heap are passed over. False, with nothing changed, when the
// stream holds no such header. The position is restored.
bool ReadCiffExif(TStream& stream, TIOParamsVals& params);

}  // namespace ie
