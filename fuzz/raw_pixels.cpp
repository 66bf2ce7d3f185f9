// Headerless pixels: the first eight bytes choose what a caller would have
// set (pixel format, width, height, and the layout group: channel order,
// planes, row alignment, header size, data form); the rest is the data.
#include <cstdint>

#include "core/iebitmap.h"
#include "core/ieexcept.h"
#include "core/ieprogress.h"
#include "core/iestartup.h"
#include "core/iestreams.h"
#include "formats/rawpixels/rawpixels.h"
#include "fuzzsupport.h"
#include "meta/ieparams.h"

using namespace ie;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    EngineStartup();
    iefuzz::LimitEngineBudget();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    const auto format = TIEBitmapPixelFormat(1 + data[0] % (IEPixelFormatCount - 1));
    const int32_t width = 1 + data[1] % 64, height = 1 + data[2] % 64;
    TIEBitmap target(width, height, format);
    if (target.Width() != width) return 0;
    TIOParamsVals params;
    params.BMPRAW_ChannelOrder = data[3] & 1;
    params.BMPRAW_Planar = (data[3] >> 1) & 3;
    params.BMPRAW_DataFormat = (data[3] >> 3) & 3;
    params.BMPRAW_RowAlign = int8_t(data[4]) * 8;
    params.BMPRAW_HeaderSize = int8_t(data[5]);
    bool aborting = false;
    TIEProgressRecord progress(aborting);
    TIEMemStream stream(data + 8, int64_t(size - 8));
    try {
        DecodeRawPixelStream(stream, target, params, progress);
    } catch (const ie::Exception&) {
        // Hexadecimal text for real samples is refused by raising.
    }
    return 0;
}
