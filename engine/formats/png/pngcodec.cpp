#include "formats/png/pngcodec.h"

namespace ie {

namespace {

constexpr TIESaveFilterEntry kSaveFilters[] = {
    {5, "Portable Network Graphics (PNG)|*.png"},
};

}  // namespace

// The codec is not built yet: the format is listed, and its reads and
// writes end in the aborting state.
const TIECodecDescriptor kPngCodec = {
    .Type = ieftPNG,
    .Description = "Portable Network Graphics",
    .Extensions = "PNG",
    .ListsRead = true,
    .ListsWrite = true,
    .OptionPages = ioppPNG,
    .SaveFilters = kSaveFilters,
};

}  // namespace ie
