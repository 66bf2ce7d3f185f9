// The HD Photo format: descriptor.
#pragma once

#include "formats/iecodec.h"

namespace ie {

extern const TIECodecDescriptor kHdPhotoCodec;

}  // namespace ie
