#include "formats/rawpixels/rawpixelscodec.h"

namespace ie {

// The codec is not built yet: the format is listed, and its reads and
// writes end in the aborting state.
const TIECodecDescriptor kRawPixelsCodec = {
    .Type = ieftRawPixels,
    .Description = "Raw Bitmap",
    .Extensions = "",
    .ListsRead = true,
    .ListsWrite = true,
};

}  // namespace ie
