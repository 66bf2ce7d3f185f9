#include "formats/tiff/tiffcodec.h"

#include "formats/iestreamheader.h"
#include "meta/tiff/tiffread.h"

namespace ie {

namespace {

bool IsTiffStreamHeader(TStream& s, int64_t size) {
    return size > 12 && StreamBeginsWith(s, "TIFF", true);
}

constexpr TIEDetectStep kDetect[] = {{7, &IsTiffStreamHeader}};

constexpr TIESaveFilterEntry kSaveFilters[] = {
    {3, "TIFF Bitmap (TIF)|*.tif"},
};

}  // namespace

// Pages are not decoded yet: the row lists TIFF, detection knows its stream
// header, and pages are counted, but a read of a TIFF picture aborts.
const TIECodecDescriptor kTiffCodec = {
    .Type = ieftTIFF,
    .Description = "TIFF Bitmap",
    .Extensions = "TIF;TIFF;FAX;G3N;G3F;XIF",
    .ListsRead = true,
    .ListsWrite = true,
    .OptionPages = ioppTIFF,
    .StreamTag = IEStreamTagTIFF,
    .Detect = kDetect,
    .SaveFilters = kSaveFilters,
    .PageCount = &CountTiffPages,
};

}  // namespace ie
