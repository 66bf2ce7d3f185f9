// The TGA format: descriptor.
#pragma once

#include "formats/iecodec.h"

namespace ie {

extern const TIECodecDescriptor kTgaCodec;

}  // namespace ie
