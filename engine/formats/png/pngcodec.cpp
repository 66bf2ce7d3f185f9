#include "formats/png/pngcodec.h"

#include <memory>

#include "core/iebitmap.h"
#include "core/iecolorutils.h"
#include "core/iemask.h"
#include "formats/png/pngfilt.h"
#include "meta/ieparams.h"

namespace ie {

namespace {

// The background chunk becomes the view's background. A file without one
// keeps the background the view had: the colour is taken from it first (for
// stream reads too, which would otherwise pass on whatever an earlier read
// left in the parameters).
void ReadPng(TIECodecHost& host, TStream& stream, TIEBitmap* target, TIOParamsVals& params,
             TIEProgressRecord& progress, bool paramsOnly) {
    if (!paramsOnly) params.PNG_Background = ColorToRGBTriple(host.Background());
    DecodePngStream(stream, target, params, progress, paramsOnly);
    if (!paramsOnly) {
        const TRGB c = params.PNG_Background;
        host.SetBackground(MakeColor(c.r, c.g, c.b));
    }
}

void WritePng(TIECodecHost&, TStream& stream, TIEBitmap& source, TIOParamsVals& params,
              TIEProgressRecord& progress) {
    std::unique_ptr<TIEMask> mask;
    if (TIEBitmap* alpha = source.AlphaChannel()) {
        mask = std::make_unique<TIEMask>();
        if (MaskFromImage(*alpha, *mask))
            mask->UpdateFull();
        else
            mask.reset();
    }
    EncodePngStream(stream, source, params, progress, mask.get());
}

bool IsPng(TStream& s, int64_t size) {
    return size > 8 && ProbePngStream(s);
}

constexpr TIEDetectStep kDetect[] = {{10, &IsPng}};

constexpr TIEParamField kFields[] = {
    {"PNG_Interlaced", [](TIOParamsVals& p, int32_t v) { p.PNG_Interlaced = v != 0; }},
    {"PNG_Filter", [](TIOParamsVals& p, int32_t v) { p.PNG_Filter = uint8_t(v); }, nullptr, 0, 255},
    {"PNG_CompressionLevel", [](TIOParamsVals& p, int32_t v) { p.PNG_CompressionLevel = v; }},
    // 0xRRGGBB as a decimal number.
    {"PNG_Background",
     [](TIOParamsVals& p, int32_t v) { p.PNG_Background = MakeRGB(uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)); }},
    // One text chunk, "KEY=TEXT"; a text without a key is a "Comment".
    {"PNG_Text", nullptr,
     [](TIOParamsVals& p, const std::string& t) {
         const size_t eq = t.find('=');
         p.PNG_TextKeys = {eq == std::string::npos ? std::string("Comment") : t.substr(0, eq)};
         p.PNG_TextValues = {eq == std::string::npos ? t : t.substr(eq + 1)};
     }},
};

constexpr TIESaveFilterEntry kSaveFilters[] = {
    {5, "Portable Network Graphics (PNG)|*.png"},
};

}  // namespace

const TIECodecDescriptor kPngCodec = {
    .Type = ieftPNG,
    .Description = "Portable Network Graphics",
    .Extensions = "PNG",
    .ListsRead = true,
    .ListsWrite = true,
    .OptionPages = ioppPNG,
    .Read = &ReadPng,
    .Write = &WritePng,
    .Flags = ieefFixDpi | ieefDpiToView | ieefAbortUntilOpen,
    .WriteFormats = IEFormatBit(ie1g) | IEFormatBit(ie8p) | IEFormatBit(ie8g) | IEFormatBit(Grey16) |
                    IEFormatBit(ie24RGB) | IEFormatBit(ieRGB48),
    .Detect = kDetect,
    .SaveFilters = kSaveFilters,
    .Fields = kFields,
    .Describe = [](const TIOParamsVals& p) -> std::string { return p.PNG_Interlaced ? " Interlaced" : ""; },
};

}  // namespace ie
