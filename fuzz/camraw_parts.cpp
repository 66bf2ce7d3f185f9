// The camera RAW reader's own code, without the decoder: the CIFF heap walk
// over the whole input (texts, maker note, JPEG thumbnails), then a small
// picture made of the input's bytes put through the luminance histogram, the
// white level, the output curve, the rendering and the 45° re-alignment.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/iebitmap.h"
#include "core/ieguard.h"
#include "core/iestreams.h"
#include "formats/cameraraw/camrawciff.h"
#include "formats/cameraraw/camrawimage.h"
#include "fuzzsupport.h"
#include "meta/ieparams.h"

using namespace ie;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    iefuzz::LimitEngineBudget();
    {
        TIOParamsVals params;
        TIEMemStream stream(data, int64_t(size));
        ReadCiffExif(stream, params);
        if (stream.Position() != 0) abort();
    }
    if (size < 8) return 0;

    const int32_t width = 2 + data[0] % 62, height = 2 + data[1] % 62;
    const bool fujifilm = data[2] & 1, sixteen = data[2] & 2;
    const int32_t border = (data[2] >> 2) & 1, xFactor = 1 + ((data[2] >> 3) & 1), yFactor = 1 + ((data[2] >> 4) & 1);
    const double gamma = data[3] / 64.0, brightness = data[4] / 32.0;
    std::vector<uint16_t> pixels(size_t(width) * height * 4);
    for (size_t i = 0; i < pixels.size(); ++i) {
        const size_t at = 5 + (2 * i) % (size - 5);
        pixels[i] = uint16_t(data[at] << 8 | data[5 + (at - 4) % (size - 5)]);
    }
    auto* quads = reinterpret_cast<uint16_t(*)[4]>(pixels.data());
    TCameraRawHistogram histogram;
    CameraRawLuminance(quads, int64_t(width) * height, histogram);
    const int32_t white = CameraRawWhiteLevel(histogram, int64_t(width) * height, fujifilm);
    if (white < 1 || white > 16 * (CameraRawHistogramSteps - 1)) abort();
    const std::vector<double> curve = CameraRawCurve(white, gamma, brightness, sixteen);

    TIEBitmap picture;
    TIEReaderGuard guard("camera RAW", -1);
    if (!RenderCameraRawImage({quads, width, height}, border, xFactor, yFactor, curve, sixteen, picture, guard))
        return 0;
    if (picture.Width() != (width - 2 * border) * xFactor || picture.Height() != (height - 2 * border) * yFactor)
        abort();
    const int32_t before = picture.Width();
    if (RealignDiagonalImage(picture, guard) && picture.Width() != before && picture.Width() % 2) abort();
    return 0;
}
