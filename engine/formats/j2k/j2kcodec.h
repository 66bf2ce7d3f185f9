// The JPEG 2000 formats (JP2 file and code stream): descriptors.
#pragma once

#include "formats/iecodec.h"

namespace ie {

extern const TIECodecDescriptor kJp2Codec;
extern const TIECodecDescriptor kJ2kCodec;

}  // namespace ie
