// ICC profiles as JPEG APP2 chunks and TIFF tags carry them: the input is
// loaded as a profile (its description and copyright are read by the engine,
// the rest by the colour-management library), then pixels go from it to sRGB
// the way a reader applies an embedded profile, and a small picture from sRGB
// into it the way a picture is made ready for a writer.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/iebitmap.h"
#include "core/ieglobals.h"
#include "fuzzsupport.h"
#include "meta/ieicc.h"
#include "meta/ieparams.h"

using namespace ie;

namespace {

// The row layouts of the pixels that a profile of this colour space (header
// bytes 16..19) describes.
int32_t LayoutOf(const uint8_t* data, size_t size, TIEBitmapPixelFormat& format) {
    format = ie24RGB;
    if (size < 20) return iepcBGR;
    const uint8_t* cs = data + 16;
    if (std::memcmp(cs, "CMYK", 4) == 0) return format = ieCMYK, iepcCMYK;
    if (std::memcmp(cs, "GRAY", 4) == 0) return format = ie8g, iepcGray8;
    if (std::memcmp(cs, "Lab ", 4) == 0) return format = ieCIELab, iepcCIELab;
    if (std::memcmp(cs, "YCbr", 4) == 0) return iepcYCbCr;
    return size % 2 ? (format = ieRGB48, iepcRGB48) : iepcBGR;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    iefuzz::LimitEngineBudget();
    TIEICC profile;
    profile.LoadFromBuffer(data, int64_t(size));
    if (!profile.IsValid()) return 0;

    TIEICC srgb;
    srgb.LoadStandardSRGB();
    TIEBitmapPixelFormat format;
    const int32_t layout = LayoutOf(data, size, format);
    uint8_t in[5 * 6], out[5 * 6];
    for (size_t i = 0; i < sizeof in; ++i) in[i] = uint8_t(i * 37);

    // A reader's road: the embedded profile on the parameters, rows converted
    // to sRGB.
    IEGlobals().ColorManagement = true;
    TIOParamsVals params;
    params.GetInputICCProfile().CopyFrom(profile);
    ConvertPixelRow(in, layout, out, &params, 5, iepcBGR);
    IEGlobals().ColorManagement = false;

    // A writer's road: a picture converted from sRGB into the profile's space.
    TIEBitmap picture(3, 2, ie24RGB);
    srgb.ConvertBitmap(picture, format, profile);
    return 0;
}
