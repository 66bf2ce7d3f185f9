// The DICOM format: descriptor.
#pragma once

#include "formats/iecodec.h"

namespace ie {

extern const TIECodecDescriptor kDicomCodec;

}  // namespace ie
