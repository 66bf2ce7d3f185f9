// The DCX format (multi-page PCX): descriptor.
#pragma once

#include "formats/iecodec.h"

namespace ie {

extern const TIECodecDescriptor kDcxCodec;

}  // namespace ie
