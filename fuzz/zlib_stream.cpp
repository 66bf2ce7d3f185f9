// zlib streams: the input is inflated whole under a limit, and read through
// the decompression stream in pieces with its seeks (to the start, forward,
// to the end).
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "core/iestreams.h"
#include "core/iezlib.h"
#include "fuzzsupport.h"

using namespace ie;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    iefuzz::LimitEngineBudget();
    std::vector<uint8_t> whole;
    try {
        InflateWholeBuffer(data, int64_t(size), whole, int64_t(size), int64_t(1) << 20);
    } catch (const std::exception&) {
    }
    try {
        TIEMemStream source(data, int64_t(size));
        TZDecompressionStream z(source);
        uint8_t piece[333];
        int64_t total = 0;
        for (int64_t n; total < (int64_t(1) << 20) && (n = z.Read(piece, sizeof piece)) > 0;) total += n;
        z.Seek(0, soBeginning);
        z.Seek(17, soCurrent);
        z.Seek(0, soEnd);
    } catch (const std::exception&) {
    }
    return 0;
}
