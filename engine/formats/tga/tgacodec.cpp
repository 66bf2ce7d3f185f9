#include "formats/tga/tgacodec.h"

namespace ie {

namespace {

// Also written by this extension, which the registry row does not list.
constexpr const char* kExtraWrite[] = {".win"};

constexpr TIESaveFilterEntry kSaveFilters[] = {
    {8, "Targa Bitmap (TGA)|*.tga"},
};

}  // namespace

// The codec is not built yet: the format is listed, and its reads and
// writes end in the aborting state.
const TIECodecDescriptor kTgaCodec = {
    .Type = ieftTGA,
    .Description = "Targa Bitmap",
    .Extensions = "TGA;TARGA;VDA;ICB;VST;PIX",
    .ListsRead = true,
    .ListsWrite = true,
    .OptionPages = ioppTGA,
    .SaveFilters = kSaveFilters,
    .ExtraWriteExtensions = kExtraWrite,
};

}  // namespace ie
