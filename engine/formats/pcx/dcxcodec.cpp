/*
 * Fits the multi-page PCX functions of the filter to the codec descriptor's signatures. Reading
 * and detection pass straight through; writing empties the stream first, so it replaces a
 * container where EncodeDcxPage alone would insert a page into it.
 */
#include "formats/pcx/dcxcodec.h"

#include "core/ieexcept.h"
#include "core/ieprogress.h"
#include "core/iestream.h"
#include "formats/pcx/pcxfilter.h"

namespace ie {

namespace {

void ReadDcx(TIECodecHost&, TStream& stream, TIEBitmap* target, TIOParamsVals& params, TIEProgressRecord& progress,
             bool paramsOnly) {
    DecodeDcxPage(stream, target, params, progress, paramsOnly);
}

// The stream is the new container's alone: what it held goes first.
void WriteDcx(TIECodecHost&, TStream& stream, TIEBitmap& source, TIOParamsVals& params, TIEProgressRecord& progress) {
    try {
        // At size 0 EncodeDcxPage has no old pages to probe or copy, and clamps any DCX_ImageIndex
        // to 0.
        stream.SetSize(0);
    } catch (const EStreamError&) {
        progress.Abort();
        return;
    }
    EncodeDcxPage(stream, source, params, progress);
}

bool IsDcx(TStream& s, int64_t) {
    // The size goes unused because the probe checks the page offsets against stream.Size() itself.
    return ProbeDcxStream(s);
}

constexpr TIEDetectStep kDetect[] = {{19, &IsDcx}};

constexpr TIESaveFilterEntry kSaveFilters[] = {
    {15, "Multipage PCX (DCX)|*.dcx"},
};

}  // namespace

// The page writer converts any pixel format itself.
const TIECodecDescriptor kDcxCodec = {
    .Type = ieftDCX,
    .Description = "Multipage PCX",
    .Extensions = "DCX",
    .ListsRead = true,
    .ListsWrite = true,
    .Read = &ReadDcx,
    .Write = &WriteDcx,
    .Flags = ieefFixDpi | ieefDpiToView,
    .WriteFormats = IEAllPixelFormats,
    .Detect = kDetect,
    .SaveFilters = kSaveFilters,
    .PageCount = &CountDcxPages,
};

}  // namespace ie
