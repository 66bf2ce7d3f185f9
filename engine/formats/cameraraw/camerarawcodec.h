// The camera RAW format: descriptor.
#pragma once

#include "formats/iecodec.h"

namespace ie {

extern const TIECodecDescriptor kCameraRawCodec;

}  // namespace ie
