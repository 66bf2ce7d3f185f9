#include "formats/rawpixels/rawpixelscodec.h"

#include "formats/rawpixels/rawpixels.h"
#include "meta/ieparams.h"

namespace ie {

namespace {

// The caller has sized the target; the data has nothing else to tell, so a
// parameters-only read has nothing to do.
void ReadRawPixels(TIECodecHost&, TStream& stream, TIEBitmap* target, TIOParamsVals& params,
                   TIEProgressRecord& progress, bool paramsOnly) {
    if (paramsOnly || !target) return;
    DecodeRawPixelStream(stream, *target, params, progress);
}

constexpr TIEParamField kFields[] = {
    {"BMPRAW_ChannelOrder", [](TIOParamsVals& p, int32_t v) { p.BMPRAW_ChannelOrder = v != 0; }},
    {"BMPRAW_Planar", [](TIOParamsVals& p, int32_t v) { p.BMPRAW_Planar = uint8_t(v); }, nullptr, 0, 255},
    {"BMPRAW_RowAlign", [](TIOParamsVals& p, int32_t v) { p.BMPRAW_RowAlign = v; }},
    {"BMPRAW_HeaderSize", [](TIOParamsVals& p, int32_t v) { p.BMPRAW_HeaderSize = v; }},
    {"BMPRAW_DataFormat", [](TIOParamsVals& p, int32_t v) { p.BMPRAW_DataFormat = uint8_t(v); }, nullptr, 0, 255},
};

}  // namespace

// Reached by type only: no signature, no extension, no DPI in the data. The
// registry row offers a write, but there is no writer.
const TIECodecDescriptor kRawPixelsCodec = {
    .Type = ieftRawPixels,
    .Description = "Raw Bitmap",
    .Extensions = "",
    .ListsRead = true,
    .ListsWrite = true,
    .Read = &ReadRawPixels,
    .Fields = kFields,
};

}  // namespace ie
