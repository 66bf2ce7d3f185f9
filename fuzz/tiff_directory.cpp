// The TIFF structure reader: the header, the directory chain, every tag the
// reader takes into the parameters (sub-directories, maker note, IPTC, XMP,
// ICC), the probes and the page count; then the tags written back as a
// tag-only page and read again.
#include <cstddef>
#include <cstdint>

#include "core/ieprogress.h"
#include "core/iestream.h"
#include "core/iestreams.h"
#include "fuzzsupport.h"
#include "meta/ieparams.h"
#include "meta/tiff/tiffread.h"
#include "meta/tiff/tiffwrite.h"

using namespace ie;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    iefuzz::LimitEngineBudget();
    TIEMemStream stream(data, int64_t(size));
    ProbeTiffStream(stream);
    ProbeCameraRawTiff(stream);
    ProbeHdPhotoStream(stream);
    CountTiffPages(stream);
    for (int32_t page : {0, 1}) {
        TIOParamsVals params;
        params.SetImageIndex(page);
        params.TIFF_SubIndex = page - 1;
        bool aborting = false;
        TIEProgressRecord progress(aborting);
        int32_t pages = 0;
        stream.Seek(0, soBeginning);
        ReadTiffParams(stream, pages, progress, &params, {.IgnoreAlpha = true, .RelativeOffsets = true});

        TMemoryStream out;
        bool writeAborting = false;
        TIEProgressRecord writeProgress(writeAborting);
        params.EXIF_Present = params.EXIF_Present || page == 1;
        EncodeTiffDirectory(out, false, writeProgress, params);
        TIOParamsVals again;
        out.Seek(0, soBeginning);
        aborting = false;
        ReadTiffParams(out, pages, progress, &again, {.IgnoreAlpha = true, .RelativeOffsets = true});
    }
    return 0;
}
