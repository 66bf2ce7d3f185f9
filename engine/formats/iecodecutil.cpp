#include "formats/iecodecutil.h"

#include <cstring>

#include "core/iebitmap.h"
#include "core/iemask.h"
#include "meta/ieparams.h"

namespace ie {

void MaskToAlpha(TIEMask& mask, TIEBitmap& bitmap) {
    if (!mask.HasMap() || mask.Width() != bitmap.Width() || mask.Height() != bitmap.Height()) return;
    TIEBitmap* alpha = bitmap.EnsureAlphaChannel();
    if (!alpha) return;
    for (int32_t y = 0; y < mask.Height(); ++y)
        std::memcpy(alpha->RowPointer(y), mask.RowPointer(y), size_t(mask.Width()));
    alpha->UpdateAlphaFull();
}

void SetSamplesOfBitCount(TIOParamsVals& params, int32_t bitCount) {
    switch (bitCount) {
        case 1:
            params.BitsPerSample = 1, params.SamplesPerPixel = 1;
            break;
        case 4:
            params.BitsPerSample = 4, params.SamplesPerPixel = 1;
            break;
        case 8:
            params.BitsPerSample = 8, params.SamplesPerPixel = 1;
            break;
        case 16:
            params.BitsPerSample = 5, params.SamplesPerPixel = 3;
            break;
        case 24:
            params.BitsPerSample = 8, params.SamplesPerPixel = 3;
            break;
        case 32:
            params.BitsPerSample = 8, params.SamplesPerPixel = 4;
            break;
        default:
            break;
    }
}

}  // namespace ie
