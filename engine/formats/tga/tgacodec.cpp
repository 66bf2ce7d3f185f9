/*
 * Binds the TGA decoder and encoder to one codec descriptor. On a read, pixels and alpha arrive
 * apart, and the alpha mask is joined to the target once decoding is over. A write goes the other
 * way, extracting a mask before encoding. Detection and the setting of parameters by name hang on
 * the same descriptor.
 */
#include "formats/tga/tgacodec.h"

#include <memory>

#include "core/iebitmap.h"
#include "core/iemask.h"
#include "core/ieprogress.h"
#include "formats/iecodecutil.h"
#include "formats/tga/tgafilter.h"
#include "meta/ieparams.h"

namespace ie {

namespace {

void ReadTga(TIECodecHost&, TStream& stream, TIEBitmap* target, TIOParamsVals& params, TIEProgressRecord& progress,
             bool paramsOnly) {
    // Stays null unless the pixels carry alpha with at least one non-zero value, so a picture
    // whose alpha is 0 throughout gets no alpha channel.
    std::unique_ptr<TIEMask> mask;
    DecodeTgaStream(stream, target, params, false, mask, paramsOnly, progress);
    if (mask && target && !paramsOnly) MaskToAlpha(*mask, *target);
}

// The alpha channel goes to the writer as a mask.
void WriteTga(TIECodecHost&, TStream& stream, TIEBitmap& source, TIOParamsVals& params, TIEProgressRecord& progress) {
    TIEMask mask;
    // The presence test must come first, as the channel is dereferenced next. If either step
    // fails, the encoder gets null and writes no alpha.
    const bool withAlpha = source.AlphaChannelPresent() && MaskFromImage(*source.AlphaChannel(), mask);
    EncodeTgaStream(stream, source, params, withAlpha ? &mask : nullptr, progress);
}

// Judged by plausible header fields: known image type and depth, map type 0 or 1, non-zero width
// and height.
bool IsTga(TStream& s, int64_t) {
    return ProbeTgaStream(s);
}

constexpr TIEDetectStep kDetect[] = {{14, &IsTga}};

// Flags take any non-zero number as true; text fields leave the number setter null. The writer
// clears TGA_Compressed itself for 32-bit output.
constexpr TIEParamField kFields[] = {
    {"TGA_Compressed", [](TIOParamsVals& p, int32_t v) { p.TGA_Compressed = v != 0; }},
    {"TGA_Grey", [](TIOParamsVals& p, int32_t v) { p.TGA_Grey = v != 0; }},
    {"TGA_XPos", [](TIOParamsVals& p, int32_t v) { p.TGA_XPos = v; }},
    {"TGA_YPos", [](TIOParamsVals& p, int32_t v) { p.TGA_YPos = v; }},
    {"TGA_ImageID", nullptr, [](TIOParamsVals& p, const std::string& t) { p.TGA_ImageID = t; }},
    {"TGA_Author", nullptr, [](TIOParamsVals& p, const std::string& t) { p.TGA_Author = t; }},
    {"TGA_ImageName", nullptr, [](TIOParamsVals& p, const std::string& t) { p.TGA_ImageName = t; }},
};

// Also written by this extension, which the registry row does not list.
constexpr const char* kExtraWrite[] = {".win"};

constexpr TIESaveFilterEntry kSaveFilters[] = {
    {8, "Targa Bitmap (TGA)|*.tga"},
};

}  // namespace

// Pictures in formats other than ie24RGB and ie1g go to the writer as
// 24-bit copies, with their alpha channel.
const TIECodecDescriptor kTgaCodec = {
    .Type = ieftTGA,
    .Description = "Targa Bitmap",
    .Extensions = "TGA;TARGA;VDA;ICB;VST;PIX",
    .ListsRead = true,
    .ListsWrite = true,
    .OptionPages = ioppTGA,
    .Read = &ReadTga,
    .Write = &WriteTga,
    .Flags = ieefFixDpi | ieefDpiToViewFileOnly | ieefAbortUntilOpen,
    .WriteFormats = IEFormatBit(ie24RGB) | IEFormatBit(ie1g),
    .Detect = kDetect,
    .SaveFilters = kSaveFilters,
    .Fields = kFields,
    .ExtraWriteExtensions = kExtraWrite,
    .Describe = [](const TIOParamsVals& p) -> std::string { return p.TGA_Compressed ? " Compressed" : " Uncompressed"; },
};

}  // namespace ie
