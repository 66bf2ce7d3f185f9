#include "formats/iecodecutil.h"

#include <cstring>

#include "core/iebitmap.h"
#include "core/iemask.h"

namespace ie {

void MaskToAlpha(TIEMask& mask, TIEBitmap& bitmap) {
    if (!mask.HasMap() || mask.Width() != bitmap.Width() || mask.Height() != bitmap.Height()) return;
    TIEBitmap* alpha = bitmap.EnsureAlphaChannel();
    if (!alpha) return;
    for (int32_t y = 0; y < mask.Height(); ++y)
        std::memcpy(alpha->RowPointer(y), mask.RowPointer(y), size_t(mask.Width()));
    alpha->UpdateAlphaFull();
}

}  // namespace ie
