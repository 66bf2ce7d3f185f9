#include "io/ieframecount.h"

#include "core/iestreams.h"
#include "io/iecodeclist.h"

namespace ie {

namespace {

// The descriptor's page count of the file; a file that cannot be opened
// raises the file error. 0 while the codec counts nothing.
int32_t CountFilePages(TIEFileTypeId type, const std::string& fileName) {
    TIEWideFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    const TIECodecDescriptor* codec = FindCodec(type);
    return codec && codec->PageCount ? codec->PageCount(file) : 0;
}

}  // namespace

int32_t CountGifFileFrames(const std::string& fileName) {
    try {
        return CountFilePages(ieftGIF, fileName);
    } catch (...) {
        return 0;
    }
}

int32_t CountTiffFilePages(const std::string& fileName) {
    return CountFilePages(ieftTIFF, fileName);
}

int32_t CountDcxFilePages(const std::string& fileName) {
    return CountFilePages(ieftDCX, fileName);
}

int32_t CountIcoFileImages(const std::string& fileName) {
    return CountFilePages(ieftICO, fileName);
}

}  // namespace ie
