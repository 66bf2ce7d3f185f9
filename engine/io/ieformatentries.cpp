#include "io/ieformatentries.h"

#include <cstring>
#include <memory>

#include "core/iebitmap.h"
#include "core/iemask.h"
#include "core/ieprogress.h"
#include "formats/bmpfilt.h"
#include "io/ieimageio.h"
#include "io/ieparams.h"

namespace ie {

namespace {

// A transparency mask returned by a reader becomes the image's alpha channel.
void MaskToAlpha(TIEMask& mask, TIEBitmap& bitmap) {
    if (!mask.HasMap() || mask.Width() != bitmap.Width() || mask.Height() != bitmap.Height()) return;
    TIEBitmap* alpha = bitmap.EnsureAlphaChannel();
    if (!alpha) return;
    for (int32_t y = 0; y < mask.Height(); ++y)
        std::memcpy(alpha->RowPointer(y), mask.RowPointer(y), size_t(mask.Width()));
    alpha->UpdateAlphaFull();
}

// --- BMP ---------------------------------------------------------------------

void ReadBmp(TImageIO&, TStream& stream, TIEBitmap* target, TIOParamsVals& params, TIEProgressRecord& progress,
             bool paramsOnly) {
    std::unique_ptr<TIEMask> mask;
    DecodeBmpStream(stream, target, 0, params, progress, paramsOnly, false, mask, !params.BMP_Alpha);
    if (mask && target && !paramsOnly) MaskToAlpha(*mask, *target);
}

void WriteBmp(TImageIO&, TStream& stream, TIEBitmap& source, TIOParamsVals& params, TIEProgressRecord& progress) {
    EncodeBmpStream(stream, source, params, progress, params.BMP_Alpha);
}

// --- the table -----------------------------------------------------------------

constexpr TIEFormatEntry kEntries[] = {
    // The BMP writer reads every pixel format itself, as B, G, R rows.
    {ieftBMP, &ReadBmp, &WriteBmp, ieefFixDpi | ieefDpiToView, IEAllPixelFormats, nullptr},
};

}  // namespace

const TIEFormatEntry* FindFormatEntry(TIEFileTypeId type) {
    for (const TIEFormatEntry& e : kEntries)
        if (e.Type == type) return &e;
    return nullptr;
}

}  // namespace ie
