#include "formats/j2k/j2kcodec.h"

namespace ie {

namespace {

constexpr TIESaveFilterEntry kJp2SaveFilters[] = {
    {13, "JPEG2000 (JP2)|*.jp2"},
};

constexpr TIESaveFilterEntry kJ2kSaveFilters[] = {
    {14, "JPEG2000 Code Stream (J2K)|*.j2k"},
};

}  // namespace

// The codec is not built yet: the format is listed, and its reads and
// writes end in the aborting state.
const TIECodecDescriptor kJp2Codec = {
    .Type = ieftJP2,
    .Description = "JPEG2000",
    .Extensions = "JP2",
    .ListsRead = true,
    .ListsWrite = true,
    .OptionPages = ioppJPEG2000,
    .SaveFilters = kJp2SaveFilters,
};

const TIECodecDescriptor kJ2kCodec = {
    .Type = ieftJ2K,
    .Description = "JPEG2000 Code Stream",
    .Extensions = "J2K;JPC;J2C",
    .ListsRead = true,
    .ListsWrite = true,
    .OptionPages = ioppJPEG2000,
    .SaveFilters = kJ2kSaveFilters,
};

}  // namespace ie
