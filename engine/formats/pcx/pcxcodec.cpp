#include "formats/pcx/pcxcodec.h"

#include <algorithm>
#include <cstring>

#include "core/iebytes.h"
#include "core/ieprogress.h"
#include "core/iestreams.h"
#include "formats/iestreamheader.h"
#include "formats/pcx/pcxfilter.h"
#include "meta/ieparams.h"

namespace ie {

namespace {

void ReadPcx(TIECodecHost& host, TStream& stream, TIEBitmap* target, TIOParamsVals& params, TIEProgressRecord& progress,
             bool paramsOnly) {
    const int64_t start = stream.Position();
    const int64_t size = stream.Size();
    int64_t dataSize = size - start;
    int64_t dataEnd = -1;
    if (host.ReadsStreamHeader()) {
        // "PCX2" and a zero byte with the data's length, or the older "PCX"
        // and a zero byte with the data running to the end of the stream.
        uint8_t b[IEStreamHeaderSize] = {};
        const int64_t got = ReadFully(stream, b, IEStreamHeaderSize);
        if (got < 4 || std::memcmp(b, "PCX", 3) != 0) {
            progress.Abort();
            return;
        }
        if (b[3] == '2') {
            const int32_t length = int32_t(LoadLE32(b + 8));
            if (got < IEStreamHeaderSize || length < 0) {
                progress.Abort();
                return;
            }
            dataSize = length;
            dataEnd = std::min(start + IEStreamHeaderSize + int64_t(length), size);
        } else {
            stream.Seek(start + 4, soBeginning);
            dataSize = size - (start + 4);
        }
    }
    DecodePcxStream(stream, target, params, progress, paramsOnly, dataSize);
    if (dataEnd >= 0) stream.Seek(dataEnd, soBeginning);
}

void WritePcx(TIECodecHost&, TStream& stream, TIEBitmap& source, TIOParamsVals& params, TIEProgressRecord& progress) {
    EncodePcxStream(stream, source, params, progress);
}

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

constexpr TIEParamField kFields[] = {
    {"PCX_Version", [](TIOParamsVals& p, int32_t v) { p.PCX_Version = v; }},
    {"PCX_Compression", [](TIOParamsVals& p, int32_t v) { p.PCX_Compression = uint8_t(v); }, nullptr, 0, 255},
};

constexpr TIESaveFilterEntry kSaveFilters[] = {
    {4, "PaintBrush (PCX)|*.pcx"},
};

}  // namespace

// Pictures in formats other than ie24RGB and ie1g go to the writer as
// 24-bit copies. The stream header is written only after a write that did
// not abort.
const TIECodecDescriptor kPcxCodec = {
    .Type = ieftPCX,
    .Description = "PaintBrush",
    .Extensions = "PCX",
    .ListsRead = true,
    .ListsWrite = true,
    .OptionPages = ioppPCX,
    .Read = &ReadPcx,
    .Write = &WritePcx,
    .Flags = ieefFixDpi | ieefDpiToView | ieefOwnStreamHeader,
    .WriteFormats = IEFormatBit(ie24RGB) | IEFormatBit(ie1g),
    .StreamTag = IEStreamTagPCX,
    .Detect = kDetect,
    .SaveFilters = kSaveFilters,
    .Fields = kFields,
    .Describe = [](const TIOParamsVals& p) -> std::string { return p.PCX_Compression == 0 ? " Uncompressed" : ""; },
};

}  // namespace ie
