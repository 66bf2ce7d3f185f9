#include "formats/pcx/pcxcodec.h"

#include "core/iestreams.h"
#include "formats/iestreamheader.h"

namespace ie {

namespace {

bool IsPcxStreamHeader(TStream& s, int64_t size) {
    return size > 12 && StreamBeginsWith(s, "PCX2", true);
}
// The older PCX stream header: "PCX" and a zero byte, data to the end.
bool IsOldPcxStreamHeader(TStream& s, int64_t size) {
    return size > 4 && StreamBeginsWith(s, "PCX", true);
}
bool IsPcxSignature(TStream& s, int64_t size) {
    uint8_t b[2];
    return size > 128 && ReadFully(s, b, 2) == 2 && b[0] == 10 && b[1] <= 5;
}

constexpr TIEDetectStep kDetect[] = {{3, &IsPcxStreamHeader}, {4, &IsOldPcxStreamHeader}, {6, &IsPcxSignature}};

constexpr TIESaveFilterEntry kSaveFilters[] = {
    {4, "PaintBrush (PCX)|*.pcx"},
};

}  // namespace

// The codec itself is not built yet: PCX is listed and recognised, and its
// reads abort.
const TIECodecDescriptor kPcxCodec = {
    .Type = ieftPCX,
    .Description = "PaintBrush",
    .Extensions = "PCX",
    .ListsRead = true,
    .ListsWrite = true,
    .OptionPages = ioppPCX,
    .StreamTag = IEStreamTagPCX,
    .Detect = kDetect,
    .SaveFilters = kSaveFilters,
};

}  // namespace ie
