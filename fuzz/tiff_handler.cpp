// The TIFF tag editor: a whole file read into pages, sub-directories and data
// blocks, tags found, set, copied and deleted, the file written back with
// fresh offsets and read again, which must succeed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/iestream.h"
#include "core/iestreams.h"
#include "fuzzsupport.h"
#include "meta/tiff/tiffhandler.h"
#include "meta/tiff/tiffread.h"

using namespace ie;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    iefuzz::LimitEngineBudget();
    TIEMemStream stream(data, int64_t(size));
    TIETIFFHandler h;
    if (!h.ReadStream(stream)) return 0;
    TIETIFFHandler copy;
    stream.Seek(0, soBeginning);
    copy.ReadStream(stream);
    for (int32_t page = 0; page < h.PageCount() && page < 4; ++page) {
        h.GetIntegerValue(page, 256, 0);
        h.GetIntegerValue(page, 273, 1);
        h.CopyTag(page, copy.FindTag(page, 34665), page, copy);
        // Strips travel with their byte counts, as a caller copies them.
        h.CopyTag(page, copy.FindTag(page, 273), 0, copy);
        h.CopyTag(page, copy.FindTag(page, 279), 0, copy);
        h.SetTag(page, 305, std::string("fuzz"));
        h.SetTag(page, 282, 72.5, tftRATIONAL);
        h.DeleteEntry(page, h.FindTag(page, 270));
    }
    TMemoryStream out;
    if (!h.WriteStream(out)) return 0;
    // What the editor wrote it must read back.
    out.Seek(0, soBeginning);
    TIETIFFHandler again;
    if (!again.ReadStream(out) || again.PageCount() != h.PageCount()) std::abort();
    TMemoryStream one;
    again.WriteStream(one, 0);
    return 0;
}
