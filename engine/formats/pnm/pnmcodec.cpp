#include "formats/pnm/pnmcodec.h"

namespace ie {

namespace {

constexpr TIESaveFilterEntry kSaveFilters[] = {
    {9, "Portable PixMap (PXM)|*.pxm"},
    {10, "Portable PixMap (PPM)|*.ppm"},
    {11, "Portable GrayMap (PGM)|*.pgm"},
    {12, "Portable BitMap (PBM)|*.pbm"},
};

}  // namespace

// The codec is not built yet: the format is listed, and its reads and
// writes end in the aborting state.
const TIECodecDescriptor kPnmCodec = {
    .Type = ieftPNM,
    .Description = "Portable Pixmap, GrayMap, BitMap",
    .Extensions = "PXM;PPM;PGM;PBM",
    .ListsRead = true,
    .ListsWrite = true,
    .SaveFilters = kSaveFilters,
};

const TIECodecDescriptor kWbmpCodec = {
    .Type = ieftWBMP,
    .Description = "Wireless Bitmap",
    .Extensions = "WBMP",
    .ListsRead = true,
    .ListsWrite = true,
};

}  // namespace ie
