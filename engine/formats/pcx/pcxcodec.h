// The PCX format's descriptor.
#pragma once

#include "formats/iecodec.h"

namespace ie {

extern const TIECodecDescriptor kPcxCodec;

}  // namespace ie
