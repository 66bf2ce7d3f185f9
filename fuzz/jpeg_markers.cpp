// The metadata markers of a JPEG file on their way into a written file: the
// input is the head of a JPEG file (markers FF xx with their lengths, up to
// the first scan); the markers go into the marker list as the reader puts
// them there, the IPTC, EXIF and XMP blocks are parsed as the reader parses
// them, and the list is prepared for writing (APP13 resolution, IPTC put back
// into its Photoshop resource, EXIF and XMP rebuilt) and sorted.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/iebytes.h"
#include "fuzzsupport.h"
#include "meta/ieexif.h"
#include "meta/ieiptc.h"
#include "meta/iejpegmarkers.h"
#include "meta/iemarkerlist.h"
#include "meta/ieparams.h"

using namespace ie;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    iefuzz::LimitEngineBudget();
    TIOParamsVals params;
    TIEMarkerList& markers = params.JPEG_MarkerList;
    size_t i = size >= 2 && data[0] == 0xFF && data[1] == 0xD8 ? 2 : 0;
    while (i + 4 <= size && data[i] == 0xFF && data[i + 1] != 0xDA && markers.Count() < 64) {
        const size_t length = LoadBE16(data + i + 2);
        if (length < 2 || i + 2 + length > size) break;
        markers.Append(data[i + 1], data + i + 4, int64_t(length) - 2);
        i += 2 + length;
    }
    if (markers.Count() == 0) return 0;

    for (int32_t k = 0; k < markers.Count(); ++k) {
        const uint8_t* p = markers.GetData(k);
        const int64_t n = markers.GetLength(k);
        if (markers.GetKind(k) == ieJpegAPP13) params.IPTC_Info.ParseBlock(p, n);
        if (markers.GetKind(k) == ieJpegAPP1 && !ParseEXIFBlock(p, n, params)) ReadXmpFromApp1(p, n, params);
        std::vector<TIEPhotoshopResource> resources;
        int64_t tail;
        ParsePhotoshopResources(p, n, resources, tail);
    }
    UpdateAPP13Resolution(markers, 300, 72);
    if (size % 3 == 0) params.IPTC_Info.Append(2, 25, 3, reinterpret_cast<const uint8_t*>("key"));
    PrepareJpegMarkers(params);
    PutIPTCIntoMarkers(markers, TIEIPTCInfoList());
    markers.SortForWriting();
    return 0;
}
