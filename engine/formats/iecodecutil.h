// Small helpers that the codecs' glue shares.
#pragma once

namespace ie {

class TIEBitmap;
class TIEMask;

// A transparency mask returned by a reader becomes the image's alpha channel;
// a mask of another size than the bitmap is ignored.
void MaskToAlpha(TIEMask& mask, TIEBitmap& bitmap);

}  // namespace ie
