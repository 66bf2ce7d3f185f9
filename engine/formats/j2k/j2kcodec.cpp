#include "formats/j2k/j2kcodec.h"

#include "formats/j2k/iej2000.h"
#include "meta/ieparams.h"

namespace ie {

namespace {

// One reader for both forms: it takes whichever the stream holds, and the
// entry used names the file type.
void ReadJ2000(TIECodecHost&, TStream& stream, TIEBitmap* target, TIOParamsVals& params,
               TIEProgressRecord& progress, bool paramsOnly) {
    DecodeJ2000Stream(stream, target, params, paramsOnly, progress);
}

void WriteJp2(TIECodecHost&, TStream& stream, TIEBitmap& source, TIOParamsVals& params,
              TIEProgressRecord& progress) {
    EncodeJ2000Stream(stream, source, params, 0, progress);
}

void WriteJ2k(TIECodecHost&, TStream& stream, TIEBitmap& source, TIOParamsVals& params,
              TIEProgressRecord& progress) {
    EncodeJ2000Stream(stream, source, params, 1, progress);
}

bool IsJp2(TStream& s, int64_t) {
    return ProbeJp2Stream(s);
}
bool IsJ2k(TStream& s, int64_t) {
    return ProbeJ2kStream(s);
}

constexpr TIEDetectStep kJp2Detect[] = {{16, &IsJp2}};
constexpr TIEDetectStep kJ2kDetect[] = {{17, &IsJ2k}};

// Both forms share the JPEG 2000 group; its fields are listed once, here.
constexpr TIEParamField kFields[] = {
    {"J2000_ColorSpace", [](TIOParamsVals& p, int32_t v) { p.J2000_ColorSpace = uint8_t(v); }, nullptr, 0, 255},
    // The rate in thousandths: 1000 keeps every bit, 50 asks for a twentieth.
    {"J2000_RatePerMille", [](TIOParamsVals& p, int32_t v) { p.J2000_Rate = v / 1000.0; }},
    {"J2000_ProgressionOrder", [](TIOParamsVals& p, int32_t v) { p.J2000_ProgressionOrder = uint8_t(v); }, nullptr, 0,
     255},
};

constexpr TIESaveFilterEntry kJp2SaveFilters[] = {
    {13, "JPEG2000 (JP2)|*.jp2"},
};

constexpr TIESaveFilterEntry kJ2kSaveFilters[] = {
    {14, "JPEG2000 Code Stream (J2K)|*.j2k"},
};

constexpr TIEEntryFlags kFlags = ieefFixDpi | ieefDpiToView | ieefAbortUntilOpen;
// The writer takes bilevel, grey, 16-bit grey and colour pictures as they
// are, so that no depth is lost, and every other one as ie24RGB.
constexpr uint32_t kWriteFormats =
    IEFormatBit(ie24RGB) | IEFormatBit(ie1g) | IEFormatBit(ie8g) | IEFormatBit(Grey16) | IEFormatBit(ieRGB48);

std::string DescribeJ2000(const TIOParamsVals& p) {
    return IECodeWord(p.J2000_ColorSpace, {" Gray level", " RGB", " YCbCr"});
}

}  // namespace

const TIECodecDescriptor kJp2Codec = {
    .Type = ieftJP2,
    .Description = "JPEG2000",
    .Extensions = "JP2",
    .ListsRead = true,
    .ListsWrite = true,
    .OptionPages = ioppJPEG2000,
    .Read = &ReadJ2000,
    .Write = &WriteJp2,
    .Flags = kFlags,
    .WriteFormats = kWriteFormats,
    .Detect = kJp2Detect,
    .SaveFilters = kJp2SaveFilters,
    .Fields = kFields,
    .Describe = &DescribeJ2000,
};

const TIECodecDescriptor kJ2kCodec = {
    .Type = ieftJ2K,
    .Description = "JPEG2000 Code Stream",
    .Extensions = "J2K;JPC;J2C",
    .ListsRead = true,
    .ListsWrite = true,
    .OptionPages = ioppJPEG2000,
    .Read = &ReadJ2000,
    .Write = &WriteJ2k,
    .Flags = kFlags,
    .WriteFormats = kWriteFormats,
    .Detect = kJ2kDetect,
    .SaveFilters = kJ2kSaveFilters,
    .Describe = &DescribeJ2000,
};

}  // namespace ie
