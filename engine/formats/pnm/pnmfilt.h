// The portable any-map family (PBM, PGM, PPM; text forms P1 to P3, binary
// forms P4 to P6) and the wireless bitmap (WBMP, type 0).
//
// No procedure raises: a failure sets the progress record's abort flag; a
// reader's reason is kept by the reader guard (LastReaderError), a writer's
// by SetWriterError.
#pragma once

#include <cstdint>

namespace ie {

class TStream;
class TIEBitmap;
class TIOParamsVals;
struct TIEProgressRecord;

// The content test: comments skipped, the first token "P1" to "P6", then a
// positive width and height (and, except for P1 and P4, a maximum). The
// position is restored.
bool ProbePnmStream(TStream& stream);

// Reads the image at the stream's position. Samples are scaled by the
// file's maximum (1..65535; larger values count as the maximum), rounded to
// the nearest. P1 and P4
// become ie1g; with the native flag 16-bit P5 becomes Grey16 and 16-bit P6
// ieRGB48 (both scaled to 65535); everything else ie24RGB. The header's
// comments replace params.PNM_Comments. Data that ends before the last pixel
// sets the abort flag, the rows it did not reach cleared.
void DecodePnmStream(TStream& stream, TIEBitmap* target, TIOParamsVals& params, TIEProgressRecord& progress,
                     bool paramsOnly);

// Writes the source as P4 (ie1g, or params at 1 bit and 1 sample), P5 (8
// bits, 1 sample), P6 of maximum 65535 (16 bits and 3 samples from
// ie24RGB, or an ieRGB48 source) or P6 of maximum 255. A colour picture
// whose one sample was carried over from the read is written as P6
// (ChooseOneSampleLayout). A source of another pixel format than the form
// asks for is converted in a copy first.
void EncodePnmStream(TStream& stream, TIEBitmap& source, TIOParamsVals& params, TIEProgressRecord& progress);

// Type 0 only: width and height as multi-byte integers of up to four bytes,
// rows of (width + 7) div 8 bytes, 1 = white.
void DecodeWbmpStream(TStream& stream, TIEBitmap* target, TIOParamsVals& params, TIEProgressRecord& progress,
                      bool paramsOnly);

// Writes the source as two levels (an ie1g copy when it is of another
// format), whole at any size the four-byte sides hold. The source is not
// changed.
void EncodeWbmpStream(TStream& stream, TIEBitmap& source, TIOParamsVals& params, TIEProgressRecord& progress);

}  // namespace ie
