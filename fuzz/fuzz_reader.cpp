// One libFuzzer harness for every reader: the input goes through TImageIO's
// buffer read of the format that the target is named after (IE_FUZZ_FORMAT,
// an extension of the format registry), once as an image with the options
// that reach the most code, once in the file's own pixel format with colour
// management on and the second image of the file (read from a file in memory,
// so that readers that read a regular file at offsets from several threads
// do so), and once for the parameters only.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <sys/mman.h>
#include <unistd.h>

#include "core/ieglobals.h"
#include "core/iestartup.h"
#include "core/iestreams.h"
#include "fuzzsupport.h"
#include "io/ieimageio.h"
#include "io/ieregistry.h"

using namespace ie;

namespace {
TIEFileTypeId gType = ieftUnknown;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    EngineStartup();
    if (const TIEFileFormatInfo* row = FindFormatByExtension(IE_FUZZ_FORMAT)) gType = row->TypeId;
    if (gType == ieftUnknown) {
        std::fprintf(stderr, "fuzz: no format is registered for \"%s\"\n", IE_FUZZ_FORMAT);
        std::abort();
    }
    iefuzz::LimitEngineBudget();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (int pass = 0; pass < 2; ++pass) {
        TImageIO io;
        io.Params().BMP_Alpha = pass == 0;
        io.SetNativePixelFormat(pass == 1);
        io.SetAutoAdjustDPI(pass == 0);
        io.Params().SetAdjustOrientation(pass == 0);
        io.Params().JPEG_ReadScale = pass == 0 ? 1 : 3;
        io.Params().SetLoadEXIFThumbnail(pass == 1);
        // The second pass reads the second frame or page of a multi-image file
        // (a GIF animation composes both frames).
        io.Params().SetImageIndex(pass);
        // The second pass applies embedded colour profiles.
        IEGlobals().ColorManagement = pass == 1;
        const int file = pass == 1 ? memfd_create("fuzz-input", MFD_CLOEXEC) : -1;
        if (file >= 0 && write(file, data, size) == ssize_t(size) && lseek(file, 0, SEEK_SET) == 0) {
            THandleStream stream(file);
            io.ReadStreamOfType(stream, gType);
        } else {
            io.ReadBuffer(data, int64_t(size), gType);
        }
        if (file >= 0) close(file);
    }
    IEGlobals().ColorManagement = false;
    TImageIO params;
    params.ReadBufferParams(data, int64_t(size), gType);
    return 0;
}
