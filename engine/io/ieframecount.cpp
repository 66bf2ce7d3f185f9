#include "io/ieframecount.h"

#include "core/iemask.h"
#include "core/ieprogress.h"
#include "core/iestreams.h"
#include "formats/tiff/tiffread.h"
#include "io/ieformatentries.h"
#include "io/ieparams.h"

namespace ie {

int32_t CountGifFileFrames(const std::string& fileName) {
    const TGifFrameDecoder decode = InstalledGifFrameDecoder();
    if (!decode) return 0;
    try {
        TIEWideFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
        TIOParamsVals params;
        bool aborting = false;
        TIEProgressRecord progress(aborting);
        std::unique_ptr<TIEMask> mask;
        int32_t count = 0;
        decode(file, nullptr, count, true, mask, true, progress, params);
        return aborting ? 0 : count;
    } catch (...) {
        return 0;
    }
}

int32_t CountTiffFilePages(const std::string& fileName) {
    TIEWideFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    return CountTiffPages(file);
}

int32_t CountDcxFilePages(const std::string& fileName) {
    // Opened all the same, so that a missing file is reported as with TIFF.
    TIEWideFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    return 0;
}

int32_t CountIcoFileImages(const std::string& fileName) {
    TIEWideFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    return 0;
}

}  // namespace ie
