// EXIF maker notes: the first input byte chooses the outer byte order and how
// far into an outer TIFF stream the note lies (its offsets count from that
// stream's start); the rest is the note. A note that is read is written
// behind three bytes of padding and read again from there.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/iestream.h"
#include "core/iestreams.h"
#include "fuzzsupport.h"
#include "meta/ietagshandler.h"

using namespace ie;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    iefuzz::LimitEngineBudget();
    if (size < 1) return 0;
    const bool le = data[0] & 1;
    // The note at 0, or behind a stretch of zeros as if an outer TIFF stream
    // (whose offsets the note's own use) started that far before it.
    const int64_t lead = (data[0] >> 1) & 63;
    std::vector<uint8_t> stream(size_t(lead), 0);
    stream.insert(stream.end(), data + 1, data + size);
    TIEMemStream in(stream.data(), int64_t(stream.size()));
    in.Seek(lead, soBeginning);
    TIETagsHandler handler;
    handler.ReadFromStream(in, int64_t(size) - 1, le, 0);
    if (handler.IsEmpty()) return 0;

    TIETagsHandler copy(handler);
    TMemoryStream out;
    out.Write("pad", 3);
    const int64_t written = copy.WriteToStream(out);
    if (written > 0) {
        out.Seek(3, soBeginning);
        TIETagsHandler back;
        back.ReadFromStream(out, written, true, 0);
        back.LoadEntries();
    }
    return 0;
}
