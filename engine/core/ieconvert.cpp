// TEMPORARY: pixel-format conversion is not written yet. This stand-in copies
// an image of the same format and refuses every other pair; the conversion
// routines replace this whole file.
#include <algorithm>
#include <cstring>

#include "core/iebitmap.h"

namespace ie {

bool TIEBitmap::ConvertFrom(TIEBitmap* source) {
    if (!source || source == this) return false;
    if (source->Width() != Width() || source->Height() != Height() || Location() == ieTBitmap) return false;
    if (source->PixelFormat() != PixelFormat() || PixelFormat() == NoPixelFormat) return false;
    const TIEBitmapAccess sourceAccess = source->Access(), ownAccess = Access();
    source->SetAccess(iebaRead);
    SetAccess(iebaWrite);
    const size_t n = size_t(std::min(RowLength(), source->RowLength()));
    for (int32_t y = 0; y < Height(); ++y) {
        uint8_t* to = RowPointer(y);
        std::memcpy(to, source->RowPointer(y), n);
    }
    source->SetAccess(sourceAccess);
    SetAccess(ownAccess);
    if (source->AlphaChannelPresent() && !IsAlphaChannel()) EnsureAlphaChannel()->Assign(source->AlphaChannel());
    source->CopyPaletteTo(this);
    return true;
}

}  // namespace ie
