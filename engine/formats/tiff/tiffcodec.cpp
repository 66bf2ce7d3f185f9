#include "formats/tiff/tiffcodec.h"

#include <memory>

#include "core/iemask.h"
#include "core/ieprogress.h"
#include "formats/iecodecutil.h"
#include "formats/iestreamheader.h"
#include "meta/ieparams.h"
#include "meta/tiff/tiffread.h"

namespace ie {

namespace {

void ReadTiff(TIECodecHost&, TStream& stream, TIEBitmap* target, TIOParamsVals& params, TIEProgressRecord& progress,
              bool paramsOnly) {
    TIEMask* mask = nullptr;
    int32_t pages = 0;
    DecodeTiffStream(target, stream, pages, progress, &params,
                     {.RelativeOffsets = true, .ParamsOnly = paramsOnly, .AlphaMask = &mask});
    std::unique_ptr<TIEMask> owned(mask);
    if (owned && owned->HasMap() && target && !paramsOnly && !progress.Aborted()) MaskToAlpha(*owned, *target);
}

bool IsTiffStreamHeader(TStream& s, int64_t size) {
    return size > 12 && StreamBeginsWith(s, "TIFF", true);
}
// A TIFF structure that is not a camera RAW file.
bool IsTiff(TStream& s, int64_t) {
    return ProbeTiffStream(s) && !ProbeCameraRawTiff(s);
}

constexpr TIEDetectStep kDetect[] = {{7, &IsTiffStreamHeader}, {9, &IsTiff}};

constexpr TIESaveFilterEntry kSaveFilters[] = {
    {3, "TIFF Bitmap (TIF)|*.tif"},
};

}  // namespace

const TIECodecDescriptor kTiffCodec = {
    .Type = ieftTIFF,
    .Description = "TIFF Bitmap",
    .Extensions = "TIF;TIFF;FAX;G3N;G3F;XIF",
    .ListsRead = true,
    .ListsWrite = true,
    .OptionPages = ioppTIFF,
    .Read = &ReadTiff,
    .Flags = ieefFixDpi | ieefDpiToView | ieefBufferedFileRead,
    .StreamTag = IEStreamTagTIFF,
    .Detect = kDetect,
    .SaveFilters = kSaveFilters,
    .PageCount = &CountTiffPages,
};

}  // namespace ie
