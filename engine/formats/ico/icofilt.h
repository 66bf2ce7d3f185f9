// Windows icons (ICO, read and written) and cursors (CUR, read): a
// directory of entries, each a bare DIB with its AND mask or a whole PNG
// stream. An icon file that is really a BMP ("BM") is read as one.
//
// No procedure raises: a failure sets the progress record's abort flag; a
// reader's reason is kept by the reader guard (LastReaderError), the
// writer's by SetWriterError.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace ie {

class TStream;
class TIEBitmap;
class TIEMask;
class TIOParamsVals;
struct TIEIcoSize;
struct TIEProgressRecord;

// The content tests: more than 22 bytes, a header of the type (1 icon, 2
// cursor) with entries, and every directory entry with a reserved byte of
// 0, data and an offset past the directory. The position is restored.
bool ProbeIcoStream(TStream& stream);
bool ProbeCurStream(TStream& stream);

// The header's entry count (0 when the stream holds no icon or cursor
// header); the position is restored.
int32_t CountIcoImages(TStream& stream);

// Reads the entry params.ICO_ImageIndex (an index out of range changes
// nothing and is no failure) and fills the ICO size and bit-count tables
// from the directory. A size byte of 0 means 256. DIB entries of 1, 4, 8,
// 24 and 32 bits: 1 bit with a black and white palette becomes ie1g, 1, 4
// and 8 bits ie8p with the native flag, all else ie24RGB; masked pixels of
// 1- to 8-bit entries take params.ICO_Background (a white one inverts
// masked bilevel pixels). Palettes shorter than the depth are padded black. alphaMask receives the transparency (AND mask or
// 32-bit alpha) unless ignoreAlpha is set or every pixel is opaque. PNG
// entries go to the PNG reader, whose alpha lands in target.
void DecodeIcoStream(TStream& stream, TIEBitmap* target, TIOParamsVals& params, bool paramsOnly,
                     TIEProgressRecord& progress, std::unique_ptr<TIEMask>& alphaMask, bool ignoreAlpha);

// Reads the entry params.CUR_ImageIndex and its hot spot; black and white
// 1-bit entries become ie1g, all others ie24RGB (masked pixels in
// params.CUR_Background). The mask is returned also when every pixel is
// opaque.
void DecodeCurStream(TStream& stream, TIEBitmap* target, TIOParamsVals& params, bool paramsOnly,
                     TIEProgressRecord& progress, std::unique_ptr<TIEMask>& alphaMask, bool ignoreAlpha);

// Writes one entry per size (1..256 pixels a side), each the source
// resampled to it, at the bit count given for it (1, 4, 8, 24, 32; 0 takes
// the depth from params.BitsPerSample and SamplesPerPixel). The directory's
// offsets count from the stream's position at the call; the stream is left
// after the last entry.
void EncodeIcoStream(TStream& stream, TIEBitmap& source, TIOParamsVals& params, TIEProgressRecord& progress,
                     std::span<const TIEIcoSize> sizes, std::span<const int32_t> bitCounts);

}  // namespace ie
