// The BMP format's descriptor.
#pragma once

#include "formats/iecodec.h"

namespace ie {

extern const TIECodecDescriptor kBmpCodec;

}  // namespace ie
