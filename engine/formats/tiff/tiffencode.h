// The pixel writing of TIFF pages: the working copy of the bitmap, the
// photometric class and sample layout chosen from the parameters, the strips
// in every compression the writer knows (none, LZW, PackBits, the CCITT
// codings, Deflate, JPEG and old-style JPEG), and the tags that describe them.
// The page's frame (header, insertion link, metadata tags, directory) is
// written below, by meta/tiff's TTiffPageWriter.
#pragma once

#include <cstdint>
#include <vector>

namespace ie {

class TIEBitmap;
class TIOParamsVals;
class TStream;
struct TIEProgressRecord;

// Writes one page as a little-endian TIFF at the stream's position: a new file,
// or (insert) one more page in the existing little-endian file there, at the
// image index of the parameters' TIFF group (appended when the chain is
// shorter). Without a bitmap only the tags are written: the description and
// resolution (or the EXIF tags when EXIF is present), page name, position,
// page number and, with metadataBlocks, the IPTC, XMP, annotation and ICC
// blocks. Returns the pages of the file after the write: 1 for a new file, 0
// after a refused insert (not "II"). Failure sets the abort flag.
int32_t EncodeTiffStream(TStream& stream, bool insert, TIEBitmap* bitmap, TIEProgressRecord& progress,
                         TIOParamsVals& params, bool metadataBlocks = true);

// One row in PackBits (TIFF compression 32773), appended to out: runs of four
// or more equal bytes (at most 128) as a run, everything else in literals of
// at most 128 bytes.
void EncodePackBitsRow(const uint8_t* row, int32_t length, std::vector<uint8_t>& out);

}  // namespace ie
