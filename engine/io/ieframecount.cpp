#include "io/ieframecount.h"

#include "core/iestreams.h"
#include "formats/tiff/tiffread.h"

namespace ie {

int32_t CountGifFileFrames(const std::string&) {
    // The count comes from the GIF codec's frame walk, which is not part of
    // this build yet: no file counts as a GIF.
    return 0;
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
