// The PSD format: descriptor.
#pragma once

#include "formats/iecodec.h"

namespace ie {

extern const TIECodecDescriptor kPsdCodec;

}  // namespace ie
