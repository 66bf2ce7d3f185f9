#include "formats/cameraraw/camerarawcodec.h"

namespace ie {

// The codec is not built yet: the format is listed, and its reads and
// writes end in the aborting state.
const TIECodecDescriptor kCameraRawCodec = {
    .Type = ieftRAW,
    .Description = "Camera RAW",
    .Extensions = "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR;SR2",
    .ListsRead = true,
    .ListsWrite = false,
};

}  // namespace ie
