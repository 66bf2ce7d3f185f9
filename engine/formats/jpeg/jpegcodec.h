// The JPEG format's descriptor.
#pragma once

#include "formats/iecodec.h"

namespace ie {

extern const TIECodecDescriptor kJpegCodec;

}  // namespace ie
