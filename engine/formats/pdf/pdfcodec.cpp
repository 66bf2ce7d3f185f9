#include "formats/pdf/pdfcodec.h"

namespace ie {

// The codec is not built yet: the format is listed, and its reads and
// writes end in the aborting state.
const TIECodecDescriptor kPdfCodec = {
    .Type = ieftPDF,
    .Description = "Adobe PDF",
    .Extensions = "PDF",
    .ListsRead = false,
    .ListsWrite = true,
};

}  // namespace ie
