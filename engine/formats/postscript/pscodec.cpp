#include "formats/postscript/pscodec.h"

namespace ie {

// The codec is not built yet: the format is listed, and its reads and
// writes end in the aborting state.
const TIECodecDescriptor kPostScriptCodec = {
    .Type = ieftPS,
    .Description = "PostScript Level 2",
    .Extensions = "PS;EPS",
    .ListsRead = false,
    .ListsWrite = true,
};

}  // namespace ie
