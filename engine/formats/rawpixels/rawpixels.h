// Pixels without a header of their own: the caller has set the target's
// width, height and pixel format, and the parameters' headerless-pixels group
// (BMPRAW_*) says how the data is laid out. There is no signature and no
// writer.
#pragma once

namespace ie {

class TIEBitmap;
class TIOParamsVals;
class TStream;
struct TIEProgressRecord;

// Fills the target from the stream's position. With the channel order flag
// off the data holds R, G, B: 24-bit pixels are turned into the engine's
// B, G, R; 48-bit pixels, which the engine keeps red first, are turned only
// with the flag on. Samples are 16-bit for Grey16
// and ieRGB48, 4-byte reals for ie32f and bytes otherwise; text data gives
// one number per sample (a 1-bit target takes a number per pixel, any number
// but 0 being white), clamped to what the sample holds. Data that ends early
// leaves binary rows as they were and stores 0 for missing numbers, and says
// so in the parameters' read warnings.
// Hexadecimal text for an ie32f target raises EInvalidGraphic "Format
// unsupported". A target without pixels sets the abort flag.
void DecodeRawPixelStream(TStream& stream, TIEBitmap& target, TIOParamsVals& params, TIEProgressRecord& progress);

}  // namespace ie
