/*
 * Adapts the icon and cursor stream functions to the engine's codec interface through two
 * descriptors, each tying together a reader, a detection step and a table of named integer
 * parameters. Reading decodes into the target and a separate mask, then folds the mask into the
 * target's alpha. Writing exists for icons only, and takes its list of entries from the parameters
 * that the field table can set.
 */
#include "formats/ico/icocodec.h"

#include <memory>
#include <vector>

#include "core/iemask.h"
#include "formats/iecodecutil.h"
#include "formats/ico/icofilt.h"
#include "meta/ieparams.h"

namespace ie {

namespace {

void ReadIco(TIECodecHost&, TStream& stream, TIEBitmap* target, TIOParamsVals& params, TIEProgressRecord& progress,
             bool paramsOnly) {
    // Stays null unless the decoder supplies a mask, and is freed on return, so its content has to
    // reach the target's alpha here. A parameters-only read or a null target skips that step.
    std::unique_ptr<TIEMask> mask;
    DecodeIcoStream(stream, target, params, paramsOnly, progress, mask, false);
    if (mask && target && !paramsOnly) MaskToAlpha(*mask, *target);
}

void ReadCur(TIECodecHost&, TStream& stream, TIEBitmap* target, TIOParamsVals& params, TIEProgressRecord& progress,
             bool paramsOnly) {
    std::unique_ptr<TIEMask> mask;
    DecodeCurStream(stream, target, params, paramsOnly, progress, mask, false);
    if (mask && target && !paramsOnly) MaskToAlpha(*mask, *target);
}

// The leading sizes whose width is positive, with their bit counts.
void WriteIco(TIECodecHost&, TStream& stream, TIEBitmap& source, TIOParamsVals& params,
              TIEProgressRecord& progress) {
    // Stops at the first width of zero or less, even if later entries are set: widths 64, 32, 0,
    // 16 give n = 2, and the 16 is not written.
    size_t n = 0;
    while (n < params.ICO_Sizes.size() && params.ICO_Sizes[n].Width > 0) ++n;
    const std::vector<TIEIcoSize> sizes(params.ICO_Sizes.begin(), params.ICO_Sizes.begin() + long(n));
    // The same n cuts both lists so that they pair by index. It is bounded by ICO_Sizes alone, so
    // ICO_BitCount must hold at least n elements.
    const std::vector<int32_t> bitCounts(params.ICO_BitCount.begin(), params.ICO_BitCount.begin() + long(n));
    EncodeIcoStream(stream, source, params, progress, sizes, bitCounts);
}

bool IsIco(TStream& s, int64_t) {
    return ProbeIcoStream(s);
}
bool IsCur(TStream& s, int64_t) {
    return ProbeCurStream(s);
}

constexpr TIEDetectStep kIcoDetect[] = {{12, &IsIco}};
constexpr TIEDetectStep kCurDetect[] = {{13, &IsCur}};

// 0xRRGGBB as a decimal number.
TRGB RgbOf(int32_t v) {
    // The lowest byte goes to the first member of TRGB: 0xFF8000 fills the members in order with
    // 0x00, 0x80, 0xFF. Bits above the low 24 are dropped.
    return TRGB{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)};
}

// ICO_SizeN: a square entry of N pixels a side (0 ends the list);
// ICO_BitCountN: its bit count.
template <size_t I>
constexpr TIEParamField SizeField(const char* name) {
    // The index is a template argument, so the lambda needs no capture and the table below can be
    // constexpr.
    return {name, [](TIOParamsVals& p, int32_t v) { p.ICO_Sizes[I] = {v, v}; }};
}
template <size_t I>
constexpr TIEParamField BitCountField(const char* name) {
    return {name, [](TIOParamsVals& p, int32_t v) { p.ICO_BitCount[I] = v; }};
}

constexpr TIEParamField kIcoFields[] = {
    {"ICO_ImageIndex", [](TIOParamsVals& p, int32_t v) { p.ICO_ImageIndex = v; }},
    {"ICO_Background", [](TIOParamsVals& p, int32_t v) { p.ICO_Background = RgbOf(v); }},
    SizeField<0>("ICO_Size0"),
    SizeField<1>("ICO_Size1"),
    SizeField<2>("ICO_Size2"),
    SizeField<3>("ICO_Size3"),
    BitCountField<0>("ICO_BitCount0"),
    BitCountField<1>("ICO_BitCount1"),
    BitCountField<2>("ICO_BitCount2"),
    BitCountField<3>("ICO_BitCount3"),
};

constexpr TIEParamField kCurFields[] = {
    {"CUR_ImageIndex", [](TIOParamsVals& p, int32_t v) { p.CUR_ImageIndex = v; }},
    {"CUR_Background", [](TIOParamsVals& p, int32_t v) { p.CUR_Background = RgbOf(v); }},
};

int32_t CountIco(TStream& stream) {
    return CountIcoImages(stream);
}

}  // namespace

// The writer takes ie24RGB and ie1g pictures as they are; others come as
// 24-bit copies.
const TIECodecDescriptor kIcoCodec = {
    .Type = ieftICO,
    .Description = "Windows Icon",
    .Extensions = "ICO",
    .ListsRead = true,
    .ListsWrite = true,
    .Read = &ReadIco,
    .Write = &WriteIco,
    .Flags = ieefFixDpi | ieefDpiToView | ieefAbortUntilOpen,
    .WriteFormats = IEFormatBit(ie24RGB) | IEFormatBit(ie1g),
    .Detect = kIcoDetect,
    .PageCount = &CountIco,
    .Fields = kIcoFields,
};

// Leaves out Write and PageCount, so both keep their default values.
const TIECodecDescriptor kCurCodec = {
    .Type = ieftCUR,
    .Description = "Windows Cursor",
    .Extensions = "CUR",
    .ListsRead = true,
    .ListsWrite = false,
    .Read = &ReadCur,
    .Flags = ieefFixDpi | ieefDpiToView | ieefAbortUntilOpen,
    .Detect = kCurDetect,
    .Fields = kCurFields,
};

}  // namespace ie
