#include "formats/bmp/bmpcodec.h"

#include <memory>

#include "core/iebytes.h"
#include "core/iemask.h"
#include "core/iestreams.h"
#include "formats/bmp/bmpfilt.h"
#include "formats/iecodecutil.h"
#include "meta/ieparams.h"

namespace ie {

namespace {

void ReadBmp(TIECodecHost&, TStream& stream, TIEBitmap* target, TIOParamsVals& params, TIEProgressRecord& progress,
             bool paramsOnly) {
    std::unique_ptr<TIEMask> mask;
    DecodeBmpStream(stream, target, 0, params, progress, mask,
                    {.paramsOnly = paramsOnly, .ignoreAlpha = !params.BMP_Alpha});
    if (mask && target && !paramsOnly) MaskToAlpha(*mask, *target);
}

void WriteBmp(TIECodecHost&, TStream& stream, TIEBitmap& source, TIOParamsVals& params,
              TIEProgressRecord& progress) {
    EncodeBmpStream(stream, source, params, progress, params.BMP_Alpha);
}

// "BM" at the start; a file of 14 bytes or less cannot hold a BMP.
bool IsBmpSignature(TStream& s, int64_t size) {
    uint8_t b[2];
    return size > 14 && ReadFully(s, b, 2) == 2 && LoadLE16(b) == 0x4D42;
}

// A bare DIB (a ".dib" as the clipboard keeps it) has no signature: its test
// comes after every other format's.
bool IsBareDib(TStream& s, int64_t size) {
    return size > 12 && ProbeBareDib(s, size);
}

constexpr TIEDetectStep kDetect[] = {{5, &IsBmpSignature}, {30, &IsBareDib}};

constexpr TIEParamField kFields[] = {
    {"BMP_Version", [](TIOParamsVals& p, int32_t v) { p.BMP_Version = uint8_t(v); }, nullptr, 0, 255},
    {"BMP_Compression", [](TIOParamsVals& p, int32_t v) { p.BMP_Compression = uint8_t(v); }, nullptr, 0, 255},
    {"BMP_Alpha", [](TIOParamsVals& p, int32_t v) { p.BMP_Alpha = v != 0; }},
};

// The two entries share the extension; each keeps a header of its own
// family as read (the 64-byte OS/2 2.x one, a Windows header of any size).
void ChooseWindows(TIOParamsVals& params) {
    if (params.BMP_Version == 2 || params.BMP_Version == 3) params.BMP_Version = 1;
}

void ChooseOs2(TIOParamsVals& params) {
    if (params.BMP_Version != 2 && params.BMP_Version != 3) params.BMP_Version = 2;
}

constexpr TIESaveFilterEntry kSaveFilters[] = {
    {6, "Windows Bitmap (BMP)|*.bmp", &ChooseWindows},
    {7, "OS/2 Bitmap (BMP)|*.bmp", &ChooseOs2},
};

}  // namespace

// The BMP writer reads every pixel format itself, as B, G, R rows.
const TIECodecDescriptor kBmpCodec = {
    .Type = ieftBMP,
    .Description = "Windows Bitmap",
    .Extensions = "BMP;DIB;RLE",
    .ListsRead = true,
    .ListsWrite = true,
    .OptionPages = ioppBMP,
    .Read = &ReadBmp,
    .Write = &WriteBmp,
    .Flags = ieefFixDpi | ieefDpiToView,
    .WriteFormats = IEAllPixelFormats,
    .Detect = kDetect,
    .SaveFilters = kSaveFilters,
    .Fields = kFields,
    .Describe = [](const TIOParamsVals& p) -> std::string {
        return IECodeWord(p.BMP_Version, {" ver.1", " ver.3", " OS/2 v.1", " OS/2 v.2"});
    },
};

}  // namespace ie
