// The ICO and CUR formats: descriptors.
#pragma once

#include "formats/iecodec.h"

namespace ie {

extern const TIECodecDescriptor kIcoCodec;
extern const TIECodecDescriptor kCurCodec;

}  // namespace ie
