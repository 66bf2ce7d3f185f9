/*
 * Looks up format descriptors in one fixed table of pointers, by type or by file extension. Both
 * searches run front to back and stop at the first match, so a row's place decides between rows
 * that would both fit. The table is constant, so lookups need no setup call before them.
 */
#include "io/iecodeclist.h"

#include <iterator>
#include <string>

#include "core/ietext.h"
#include "formats/bmp/bmpcodec.h"
#include "formats/cameraraw/camerarawcodec.h"
#include "formats/dicom/dicomcodec.h"
#include "formats/gif/gifcodec.h"
#include "formats/hdphoto/hdphotocodec.h"
#include "formats/ico/icocodec.h"
#include "formats/j2k/j2kcodec.h"
#include "formats/jpeg/jpegcodec.h"
#include "formats/pcx/dcxcodec.h"
#include "formats/pcx/pcxcodec.h"
#include "formats/pdf/pdfcodec.h"
#include "formats/png/pngcodec.h"
#include "formats/pnm/pnmcodec.h"
#include "formats/postscript/pscodec.h"
#include "formats/psd/psdcodec.h"
#include "formats/rawpixels/rawpixelscodec.h"
#include "formats/tga/tgacodec.h"
#include "formats/tiff/tiffcodec.h"
#include "io/ieioformats.h"

namespace ie {

namespace {

// clang-format off
const TIECodecDescriptor* const kDescriptors[] = {
    &kTiffCodec,
    &kGifCodec,
    &kJpegCodec,
    &kPcxCodec,
    &kBmpCodec,
    &kRawPixelsCodec,
    &kIcoCodec,
    &kCurCodec,
    &kPngCodec,
    &kDicomCodec,
    &kWmfFormat,
    &kEmfFormat,
    &kTgaCodec,
    &kPnmCodec,
    &kWbmpCodec,
    &kJp2Codec,
    &kJ2kCodec,
    &kPostScriptCodec,
    &kPdfCodec,
    &kDcxCodec,
    &kCameraRawCodec,
    &kPsdCodec,
    &kVectorObjectsFormat,
    &kLayersFormat,
    &kLayersAndObjectsFormat,
    // HD Photo is always available here: its layer is built over a library
    // that is part of every installation.
    &kHdPhotoCodec,
    &kAviFormat,
};
// clang-format on

bool ListHas(std::string_view list, std::string_view wanted) {
    while (!list.empty()) {
        const size_t semi = list.find(';');
        // With no semicolon left, npos makes this the whole rest: "jpg;jpeg" gives "jpg", then
        // "jpeg", then an empty list.
        const std::string_view item = list.substr(0, semi);
        if (item.empty()) return false;  // an empty item ends the list
        // Only the item is lowered here; wanted must already be in lower case.
        if (LowerText(std::string(item)) == wanted) return true;
        list = semi == std::string_view::npos ? std::string_view{} : list.substr(semi + 1);
    }
    return false;
}

}  // namespace

std::span<const TIECodecDescriptor* const> CodecDescriptors() {
    return kDescriptors;
}

const TIECodecDescriptor* FindCodec(TIEFileTypeId type) {
    for (const TIECodecDescriptor* d : kDescriptors)
        if (d->Type == type) return d;
    return nullptr;
}

TIEFileTypeId WriteTypeOfExtension(const std::string& extension) {
    if (extension.size() < 2 || extension[0] != '.') return ieftUnknown;
    const std::string wanted = LowerText(extension.substr(1));
    for (const TIECodecDescriptor* d : kDescriptors) {
        // A descriptor without a description is not matched by its registry extensions, but its
        // extra ones below are still tried.
        if (d->Description && ListHas(d->Extensions, wanted)) return d->Type;
        // Extra extensions carry their dot and are compared with the extension as passed, not
        // lowered: ".TIF" can match only through the list above.
        for (const char* extra : d->ExtraWriteExtensions)
            if (LowerText(extra) == extension) return d->Type;
    }
    return ieftUnknown;
}

}  // namespace ie
