#include "formats/psd/psdcodec.h"

namespace ie {

// The codec is not built yet: the format is listed, and its reads and
// writes end in the aborting state.
const TIECodecDescriptor kPsdCodec = {
    .Type = ieftPSD,
    .Description = "Photoshop PSD",
    .Extensions = "PSD",
    .ListsRead = true,
    .ListsWrite = true,
};

}  // namespace ie
