// The layers stream, read into a layer host (the reader-by-extension harness
// has no view to read layers into): the position comes back after the test;
// what was read is merged as a layers file without a view is, each layer goes
// through its undo record, and the layers are written in the raw form and
// must read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "core/iebitmap.h"
#include "core/ieguard.h"
#include "core/ielayer.h"
#include "core/iestartup.h"
#include "core/iestream.h"
#include "core/iestreams.h"
#include "fuzzsupport.h"
#include "io/ieimageio.h"
#include "io/ielayers.h"

using namespace ie;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    EngineStartup();
    iefuzz::LimitEngineBudget();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TIEMemStream stream(data, int64_t(size));
    IsLayersStream(stream);
    if (stream.Position() != 0) std::abort();

    TIELayerHost host;
    if (!ReadLayersStream(host, stream)) return 0;
    TIELayer& base = *host.Layer(0);
    if (TIEReaderGuard("Layers", -1).CheckImage(base.EffectiveWidth(), base.EffectiveHeight(), 24)) {
        TIEBitmap merged;
        try {
            host.LayersMergeTo(merged);
        } catch (const std::bad_alloc&) {
        }
    }
    for (int32_t i = 0; i < host.LayersCount(); ++i) {
        TMemoryStream record;
        host.Layer(i)->WriteRecord(record, true);
        record.SetPosition(0);
        TIELayer back(nullptr);
        if (!back.ReadRecord(record)) std::abort();
    }
    TMemoryStream again;
    if (!WriteLayersStream(host, again, -2)) return 0;
    again.SetPosition(0);
    TIELayerHost copy;
    if (!ReadLayersStream(copy, again) || copy.LayersCount() != host.LayersCount()) std::abort();

    // The same bytes as a layers file read through the input/output object.
    TImageIO io;
    io.SetAttachedView(&host);
    io.ReadBuffer(data, int64_t(size), ieftLayers);
    io.SetAttachedView(nullptr);
    return 0;
}
