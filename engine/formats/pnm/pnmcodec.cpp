#include "formats/pnm/pnmcodec.h"

#include "formats/pnm/pnmfilt.h"
#include "meta/ieparams.h"

namespace ie {

namespace {

void ReadPnm(TIECodecHost&, TStream& stream, TIEBitmap* target, TIOParamsVals& params, TIEProgressRecord& progress,
             bool paramsOnly) {
    DecodePnmStream(stream, target, params, progress, paramsOnly);
}

void WritePnm(TIECodecHost&, TStream& stream, TIEBitmap& source, TIOParamsVals& params, TIEProgressRecord& progress) {
    EncodePnmStream(stream, source, params, progress);
}

void ReadWbmp(TIECodecHost&, TStream& stream, TIEBitmap* target, TIOParamsVals& params, TIEProgressRecord& progress,
              bool paramsOnly) {
    DecodeWbmpStream(stream, target, params, progress, paramsOnly);
}

void WriteWbmp(TIECodecHost&, TStream& stream, TIEBitmap& source, TIOParamsVals& params,
               TIEProgressRecord& progress) {
    EncodeWbmpStream(stream, source, params, progress);
}

bool IsPnm(TStream& s, int64_t) {
    return ProbePnmStream(s);
}

constexpr TIEDetectStep kDetect[] = {{15, &IsPnm}};

// PXM leaves the form to the parameters; the others name theirs.
void ChoosePixMap(TIOParamsVals& params) {
    params.BitsPerSample = 8;
    params.SamplesPerPixel = 3;
}

void ChooseGrayMap(TIOParamsVals& params) {
    params.BitsPerSample = 8;
    params.SamplesPerPixel = 1;
}

void ChooseBitMap(TIOParamsVals& params) {
    params.BitsPerSample = 1;
    params.SamplesPerPixel = 1;
}

constexpr TIESaveFilterEntry kSaveFilters[] = {
    {9, "Portable PixMap (PXM)|*.pxm"},
    {10, "Portable PixMap (PPM)|*.ppm", &ChoosePixMap},
    {11, "Portable GrayMap (PGM)|*.pgm", &ChooseGrayMap},
    {12, "Portable BitMap (PBM)|*.pbm", &ChooseBitMap},
};

}  // namespace

// The writer takes 48-bit pictures as they are and writes them at 16 bits.
// Its choice beyond BitsPerSample and SamplesPerPixel, the native pixel
// format of the reads, is ieconv's common field; its own field is the comment.
constexpr TIEParamField kPnmFields[] = {
    {"PNM_Comment", nullptr, [](TIOParamsVals& p, const std::string& t) { p.PNM_Comments = {t}; }},
};

const TIECodecDescriptor kPnmCodec = {
    .Type = ieftPNM,
    .Description = "Portable Pixmap, GrayMap, BitMap",
    .Extensions = "PXM;PPM;PGM;PBM;PNM",
    .ListsRead = true,
    .ListsWrite = true,
    .Read = &ReadPnm,
    .Write = &WritePnm,
    .Flags = ieefFixDpi | ieefAbortUntilOpen,
    .WriteFormats = IEFormatBit(ie24RGB) | IEFormatBit(ie1g) | IEFormatBit(ieRGB48) | IEFormatBit(Grey16),
    .Detect = kDetect,
    .SaveFilters = kSaveFilters,
    .Fields = kPnmFields,
};

// No content test: nothing in a WBMP header sets it apart.
const TIECodecDescriptor kWbmpCodec = {
    .Type = ieftWBMP,
    .Description = "Wireless Bitmap",
    .Extensions = "WBMP",
    .ListsRead = true,
    .ListsWrite = true,
    .Read = &ReadWbmp,
    .Write = &WriteWbmp,
    .Flags = ieefFixDpi,
    .WriteFormats = IEFormatBit(ie24RGB) | IEFormatBit(ie1g),
};

}  // namespace ie
