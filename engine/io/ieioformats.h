// The formats the input/output object reads itself rather than through a
// codec: metafiles drawn by an installed renderer, layers and vector objects
// that go into an attached view, and AVI, which detection recognises and the
// frame entries read.
#pragma once

#include "formats/iecodec.h"

namespace ie {

extern const TIECodecDescriptor kWmfFormat;
extern const TIECodecDescriptor kEmfFormat;
extern const TIECodecDescriptor kVectorObjectsFormat;
extern const TIECodecDescriptor kLayersFormat;
extern const TIECodecDescriptor kLayersAndObjectsFormat;
extern const TIECodecDescriptor kAviFormat;

}  // namespace ie
