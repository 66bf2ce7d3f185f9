// Small helpers that the codecs' glue shares.
#pragma once

#include <cstdint>

namespace ie {

class TIEBitmap;
class TIEMask;
class TIOParamsVals;

// A transparency mask returned by a reader becomes the image's alpha channel;
// a mask of another size than the bitmap is ignored.
void MaskToAlpha(TIEMask& mask, TIEBitmap& bitmap);

// Bits per sample and samples per pixel of a packed pixel of that many bits
// (1, 4, 8: one sample; 16: three of 5 bits; 24: three; 32: four); other
// counts leave the parameters as they are.
void SetSamplesOfBitCount(TIOParamsVals& params, int32_t bitCount);

}  // namespace ie
