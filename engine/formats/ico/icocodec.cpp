#include "formats/ico/icocodec.h"

namespace ie {

// The codec is not built yet: the format is listed, and its reads and
// writes end in the aborting state.
const TIECodecDescriptor kIcoCodec = {
    .Type = ieftICO,
    .Description = "Windows Icon",
    .Extensions = "ICO",
    .ListsRead = true,
    .ListsWrite = true,
};

const TIECodecDescriptor kCurCodec = {
    .Type = ieftCUR,
    .Description = "Windows Cursor",
    .Extensions = "CUR",
    .ListsRead = true,
    .ListsWrite = false,
};

}  // namespace ie
