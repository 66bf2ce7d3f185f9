#include "formats/dicom/dicomcodec.h"

namespace ie {

// The codec is not built yet: the format is listed, and its reads and
// writes end in the aborting state.
const TIECodecDescriptor kDicomCodec = {
    .Type = ieftDICOM,
    .Description = "DICOM Bitmap",
    .Extensions = "DCM;DIC;DICOM;V2",
    .ListsRead = true,
    .ListsWrite = false,
};

}  // namespace ie
