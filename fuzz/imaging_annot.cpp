// Imaging annotation blocks (TIFF tag 32932): the input is read into marks,
// written, read and written again; the second writing must give the same
// bytes as the first, since everything the first one wrote reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/iestartup.h"
#include "fuzzsupport.h"
#include "meta/ieannot.h"

using namespace ie;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The start installs the packed-DIB conversions of embedded images.
    EngineStartup();
    iefuzz::LimitEngineBudget();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TIEImagingAnnot annot;
    annot.ParseBlock(data, int64_t(size));
    const std::vector<uint8_t> first = annot.WriteBlock();
    TIEImagingAnnot back;
    back.ParseBlock(first.data(), int64_t(first.size()));
    if (back.ObjectsCount() != annot.ObjectsCount()) std::abort();
    if (back.WriteBlock() != first) std::abort();
    return 0;
}
