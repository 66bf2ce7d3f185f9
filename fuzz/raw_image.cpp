// The raw image form ("TIEBITMAPRAW"), which also arrives on the clipboard from
// other programs: the input is read as a block, and a picture that is accepted
// is drawn and converted (the display fields of the header reach the
// renderers and the converter), written again and read back, and must come
// back the same size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/iebitmap.h"
#include "core/ierender.h"
#include "core/iestream.h"
#include "fuzzsupport.h"

using namespace ie;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    iefuzz::LimitEngineBudget();
    TIEBitmap bitmap;
    if (!bitmap.ReadRaw(data, int64_t(size))) return 0;

    TIEBitmap view(7, 5, ie24RGB);
    if (!bitmap.HasNoPixels()) {
        bitmap.DrawScaled(view, 0, 0, 7, 5, 0, 0, bitmap.Width(), bitmap.Height());
        TIEDrawOptions options;
        options.Opacity = 100;
        options.BlendMode = int32_t(size % 43);
        bitmap.DrawScaled(view, -2, 1, 3, 9, 1, 0, bitmap.Width(), bitmap.Height() + 1, options);
        // Conversion reads the grey display range too.
        if (auto rgb = TIEBitmap::CreateSized(bitmap.Width(), bitmap.Height(), ie24RGB); rgb && rgb->Width() > 0)
            rgb->ConvertFrom(&bitmap);
    }

    TMemoryStream again;
    if (!bitmap.WriteRaw(again) || int64_t(again.Bytes().size()) != bitmap.RawSize()) std::abort();
    TIEBitmap back;
    if (!back.ReadRaw(again.Bytes().data(), int64_t(again.Bytes().size())) || back.Width() != bitmap.Width() ||
        back.Height() != bitmap.Height() || back.PixelFormat() != bitmap.PixelFormat())
        std::abort();
    return 0;
}
