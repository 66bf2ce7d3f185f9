// The TIFF format's descriptor. The file structure (directories, tags,
// metadata) is read and written below the codecs (meta/tiff); the pixel
// decoding and writing of pages belong here.
#pragma once

#include "formats/iecodec.h"

namespace ie {

extern const TIECodecDescriptor kTiffCodec;

}  // namespace ie
