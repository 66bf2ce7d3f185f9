// Content detection over a stream, and what it leads to: the input is
// detected at its start and, behind a few bytes, through the buffered read
// window (the position must come back each time); then TImageIO reads it
// with no type given, so that detection chooses the reader, plain and with
// the stream headers that let several images follow one another.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/iestartup.h"
#include "core/iestream.h"
#include "core/iestreams.h"
#include "fuzzsupport.h"
#include "io/iedetect.h"
#include "io/ieimageio.h"

using namespace ie;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    EngineStartup();
    iefuzz::LimitEngineBudget();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TIEMemStream plain(data, int64_t(size));
    const TIEFileTypeId type = DetectStreamFormat(plain);
    if (plain.Position() != 0) std::abort();

    // The same bytes behind a lead, seen through a relative buffered window.
    std::vector<uint8_t> led(5, 0x55);
    led.insert(led.end(), data, data + size);
    TIEMemStream source(led.data(), int64_t(led.size()));
    source.Seek(5, soBeginning);
    TIEBufferedReadStream window(source, true, 64);
    if (DetectStreamFormat(window) != type || window.Position() != 0) std::abort();
    int32_t length = 0;
    ReadStreamHeader(window, IEStreamTagJPEG, length);

    TImageIO io;
    io.ReadBuffer(data, int64_t(size));
    TImageIO params;
    params.ReadBufferParams(data, int64_t(size));
    TImageIO headers;
    headers.SetStreamHeaders(true);
    plain.Seek(0, soBeginning);
    headers.ReadStream(plain);
    return 0;
}
