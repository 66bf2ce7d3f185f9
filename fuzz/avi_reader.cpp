// The AVI reader over a memory stream: the structure, then every frame (at
// most a few, as the reader's cost grows with the frames a run-length frame
// is drawn over).
#include <cstddef>
#include <cstdint>

#include "core/iebitmap.h"
#include "core/ieprogress.h"
#include "core/iestartup.h"
#include "core/iestreams.h"
#include "formats/avi/aviread.h"
#include "fuzzsupport.h"
#include "meta/ieparams.h"

using namespace ie;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    EngineStartup();
    iefuzz::LimitEngineBudget();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TIEMemStream stream(data, int64_t(size));
    TAviReader reader;
    if (!reader.Open(stream)) return 0;
    reader.FrameDuration();
    for (int32_t i = 0; i < reader.FrameCount() && i < 8; ++i) {
        TIEBitmap frame;
        TIOParamsVals params;
        bool aborted = false;
        TIEProgressRecord progress(aborted);
        reader.ReadFrame(i, frame, params, progress);
    }
    return 0;
}
