// The PNG codec over libpng: the content test, the reader and the writer.
//
// The reader never raises: every failure (a library error, a cut stream, an
// image past the reader guard) sets the progress record's abort flag, and its
// reason is kept by the reader guard (LastReaderError). The writer raises
// EInvalidGraphic "Error on creating PNG" for any library error and leaves
// what it wrote so far in the stream; a short write only sets the abort flag.
#pragma once

#include <string>

namespace ie {

class TStream;
class TIEBitmap;
class TIEMask;
class TIOParamsVals;
struct TIEProgressRecord;

// The first four bytes of the PNG signature at the stream's position; the
// position is restored.
bool ProbePngStream(TStream& stream);

// Reads the image at the stream's position into target and params. With the
// native flag 8-bit and 16-bit grey and 8-bit palette files keep their own
// pixel format (ie8g, Grey16 with samples in machine order, ie8p), and 16-bit
// RGB and RGBA files become ieRGB48 (machine order; the alpha channel takes
// the high bytes); 1-bit grey files become ie1g; every other file ie24RGB,
// with an alpha channel where the file has alpha or a transparency chunk. An
// embedded ICC profile becomes the input profile (applied to the pixels when
// colour management is on). An animated PNG reads as its default picture.
// The texts are those of the header, and after a whole read also those that
// follow the image data. With paramsOnly (target may then be null) only
// params are filled.
void DecodePngStream(TStream& stream, TIEBitmap* target, TIOParamsVals& params, TIEProgressRecord& progress,
                     bool paramsOnly);

// Writes source at the stream's position. One sample per pixel: a bilevel
// image as 1-bit grey (BitsPerSample 1), a grey one as 8- or 16-bit grey, any
// other as an 8-bit palette; a colour picture whose one sample was carried
// over from the read as a palette of 1, 2, 4 or 8 bits of its colours
// (ChooseOneSampleLayout). Otherwise RGB, 16 bits a sample for an ieRGB48
// source with BitsPerSample 16, else 8, with alpha when alphaMask is given
// and not full (a palette image then gets a transparent entry 0 in the PNG
// background colour instead). The input profile goes along as iCCP unless
// it was applied on reading. The rows take ie1g, ie8p, ie8g, Grey16, ie24RGB
// and ieRGB48 sources as they are and read any other format as B, G, R.
void EncodePngStream(TStream& stream, TIEBitmap& source, TIOParamsVals& params, TIEProgressRecord& progress,
                     TIEMask* alphaMask);

// A text key as libpng 1.6 writes it: at most 79 bytes of printable
// Latin-1, each run of other bytes and blanks one blank, none at either end.
// Empty when nothing of the key is left (libpng refuses such a key and ends
// the whole write for it).
std::string CleanPngKeyword(const std::string& key);

}  // namespace ie
