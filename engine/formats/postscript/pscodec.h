// The PostScript format: descriptor.
#pragma once

#include "formats/iecodec.h"

namespace ie {

extern const TIECodecDescriptor kPostScriptCodec;

}  // namespace ie
