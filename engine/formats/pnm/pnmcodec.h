// The PNM and WBMP formats: descriptors.
#pragma once

#include "formats/iecodec.h"

namespace ie {

extern const TIECodecDescriptor kPnmCodec;
extern const TIECodecDescriptor kWbmpCodec;

}  // namespace ie
