#include "formats/hdphoto/hdphotocodec.h"

namespace ie {

// The codec is not built yet: the format is listed, and its reads and
// writes end in the aborting state.
const TIECodecDescriptor kHdPhotoCodec = {
    .Type = ieftHDPhoto,
    .Description = "Microsoft HD Photo",
    .Extensions = "WDP;HDP",
    .ListsRead = true,
    .ListsWrite = true,
};

}  // namespace ie
