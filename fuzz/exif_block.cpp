// EXIF blocks and the other JPEG metadata blocks: the input, behind the
// "Exif" header, goes through ReadEXIFBlock (TIFF reader, maker note, thumbnail) and the
// rebuilt block through it again; the same bytes also go to the IPTC parse,
// the XMP search, the maker-note reader and writer and the TIFF header search.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/iestream.h"
#include "core/iestreams.h"
#include "fuzzsupport.h"
#include "formats/tiff/tiffexif.h"
#include "meta/ieexif.h"
#include "meta/ieiptc.h"
#include "meta/ieparams.h"
#include "meta/ietagshandler.h"

using namespace ie;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    iefuzz::LimitEngineBudget();
    std::vector<uint8_t> block(IEExifHeader, IEExifHeader + 6);
    block.insert(block.end(), data, data + size);
    TIOParamsVals params;
    if (ReadEXIFBlock(block.data(), int64_t(block.size()), params)) {
        const std::vector<uint8_t> rebuilt = BuildEXIFBlock(params, true);
        TIOParamsVals again;
        ReadEXIFBlock(rebuilt.data(), int64_t(rebuilt.size()), again);
    }

    TIEIPTCInfoList iptc;
    if (iptc.ParseBlock(data, int64_t(size))) {
        const std::vector<uint8_t> wrapped = iptc.WriteBlock(true);
        iptc.ParseBlock(wrapped.data(), int64_t(wrapped.size()));
    }
    ReadXmpFromApp1(data, int64_t(size), params);

    for (bool le : {true, false}) {
        TIEMemStream note(data, int64_t(size));
        TIETagsHandler handler;
        handler.ReadFromStream(note, int64_t(size), le);
        TMemoryStream out;
        out.Write("pad", 3);
        const int64_t written = handler.WriteToStream(out);
        if (written > 0) {
            out.Seek(3, soBeginning);
            TIETagsHandler back;
            back.ReadFromStream(out, written, true, 0);
        }
    }
    TIEMemStream raw(data, int64_t(size));
    FindEmbeddedTIFFHeader(raw);
    return 0;
}
