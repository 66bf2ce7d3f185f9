// PSD files read with their layers into a layer host (the reader-by-extension
// harness has no view, so it reads the layers of one-layer files only): every
// record and channel, mask layers and the transparent layer under a first
// layer away from the corner; then the view's layers are written back as a
// PSD and read again (the budget may refuse what the view added, so the
// second read is exercised, not judged).
#include <cstddef>
#include <cstdint>

#include "core/iestartup.h"
#include "core/iestream.h"
#include "fuzzsupport.h"
#include "io/ieimageio.h"
#include "io/ielayers.h"
#include "meta/ieparams.h"

using namespace ie;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    EngineStartup();
    iefuzz::LimitEngineBudget();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TIELayerHost host;
    TImageIO io;
    io.SetAttachedView(&host);
    io.Params().PSD_LoadLayers = true;
    io.ReadBuffer(data, int64_t(size), ieftPSD);
    if (io.Aborting()) return 0;
    TMemoryStream out;
    io.WriteStreamOfType(out, ieftPSD);
    if (io.Aborting()) return 0;
    TIELayerHost again;
    TImageIO back;
    back.SetAttachedView(&again);
    back.Params().PSD_LoadLayers = true;
    back.ReadBuffer(out.Memory(), out.Size(), ieftPSD);
    return 0;
}
