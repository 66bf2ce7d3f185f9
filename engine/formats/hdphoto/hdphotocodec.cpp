#include "formats/hdphoto/hdphotocodec.h"

#include "formats/hdphoto/iewic.h"
#include "meta/ieparams.h"
#include "meta/tiff/tiffread.h"

namespace ie {

namespace {

void ReadHdPhoto(TIECodecHost&, TStream& stream, TIEBitmap* target, TIOParamsVals& params,
                 TIEProgressRecord& progress, bool paramsOnly) {
    DecodeHdPhotoStream(stream, target, params, paramsOnly, progress);
}

void WriteHdPhoto(TIECodecHost&, TStream& stream, TIEBitmap& source, TIOParamsVals& params,
                  TIEProgressRecord& progress) {
    EncodeHdPhotoStream(stream, source, params, progress);
}

bool IsHdPhoto(TStream& s, int64_t) {
    return ProbeHdPhotoStream(s);
}

constexpr TIEDetectStep kDetect[] = {{8, &IsHdPhoto}};

constexpr TIEParamField kFields[] = {
    // The quality in thousandths: 900 is the default 0.9; a negative value
    // leaves the choice to the encoder.
    {"HDP_QualityPerMille", [](TIOParamsVals& p, int32_t v) { p.HDP_Quality = v < 0 ? -1.0 : v / 1000.0; }},
    {"HDP_Lossless", [](TIOParamsVals& p, int32_t v) { p.HDP_Lossless = v != 0; }},
};

}  // namespace

// Other pixel formats reach the writer as ie24RGB copies.
const TIECodecDescriptor kHdPhotoCodec = {
    .Type = ieftHDPhoto,
    .Description = "Microsoft HD Photo",
    // JPEG XR is the same format under its standard's name.
    .Extensions = "WDP;HDP;JXR",
    .ListsRead = true,
    .ListsWrite = true,
    .Read = &ReadHdPhoto,
    .Write = &WriteHdPhoto,
    .Flags = ieefFixDpi | ieefDpiToView,
    .WriteFormats = IEFormatBit(ie1g) | IEFormatBit(ie8g) | IEFormatBit(Grey16) | IEFormatBit(ie24RGB) |
                    IEFormatBit(ieCMYK) | IEFormatBit(ieRGB48),
    .Detect = kDetect,
    .PageCount = &CountHdPhotoFrames,
    .Fields = kFields,
};

}  // namespace ie
