#include "formats/cameraraw/camerarawcodec.h"

#include "formats/cameraraw/camrawread.h"
#include "meta/ieparams.h"

namespace ie {

namespace {

void ReadCameraRaw(TIECodecHost&, TStream& stream, TIEBitmap* target, TIOParamsVals& params,
                   TIEProgressRecord& progress, bool paramsOnly) {
    DecodeCameraRawStream(stream, target, params, paramsOnly, progress);
}

bool IsCameraRaw(TStream& s, int64_t) {
    return ProbeCameraRawStream(s);
}

// The decoder's identification is the last test: it recognises some files by
// their length alone.
constexpr TIEDetectStep kDetect[] = {{28, &IsCameraRaw}};

}  // namespace

// Read only. The reader buffers its own reads; DPI is the default, made
// square and shown to the view.
const TIECodecDescriptor kCameraRawCodec = {
    .Type = ieftRAW,
    .Description = "Camera RAW",
    .Extensions = "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR;SR2",
    .ListsRead = true,
    .ListsWrite = false,
    .Read = &ReadCameraRaw,
    .Flags = ieefFixDpi | ieefDpiToView,
    .Detect = kDetect,
    .Describe = [](const TIOParamsVals& p) { return " (" + p.RAW_Camera + ")"; },
};

}  // namespace ie
