#include "formats/pcx/dcxcodec.h"

namespace ie {

namespace {

constexpr TIESaveFilterEntry kSaveFilters[] = {
    {15, "Multipage PCX (DCX)|*.dcx"},
};

}  // namespace

// The codec is not built yet: the format is listed, and its reads and
// writes end in the aborting state.
const TIECodecDescriptor kDcxCodec = {
    .Type = ieftDCX,
    .Description = "Multipage PCX",
    .Extensions = "DCX",
    .ListsRead = true,
    .ListsWrite = true,
    .SaveFilters = kSaveFilters,
};

}  // namespace ie
