#include "formats/hdphoto/hdphotocodec.h"

#include "meta/tiff/tiffread.h"

namespace ie {

namespace {

bool IsHdPhoto(TStream& s, int64_t) {
    return ProbeHdPhotoStream(s);
}

constexpr TIEDetectStep kDetect[] = {{8, &IsHdPhoto}};

}  // namespace

// The codec is not built yet: the format is listed and detected, and its
// reads and writes end in the aborting state.
const TIECodecDescriptor kHdPhotoCodec = {
    .Type = ieftHDPhoto,
    .Description = "Microsoft HD Photo",
    .Extensions = "WDP;HDP",
    .ListsRead = true,
    .ListsWrite = true,
    .Detect = kDetect,
};

}  // namespace ie
