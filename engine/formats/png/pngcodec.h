// The PNG format: descriptor.
#pragma once

#include "formats/iecodec.h"

namespace ie {

extern const TIECodecDescriptor kPngCodec;

}  // namespace ie
