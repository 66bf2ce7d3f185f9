// Headerless raw pixels: descriptor.
#pragma once

#include "formats/iecodec.h"

namespace ie {

extern const TIECodecDescriptor kRawPixelsCodec;

}  // namespace ie
