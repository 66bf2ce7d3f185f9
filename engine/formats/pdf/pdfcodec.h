// The PDF format: descriptor.
#pragma once

#include "formats/iecodec.h"

namespace ie {

extern const TIECodecDescriptor kPdfCodec;

}  // namespace ie
