#include "formats/tiff/tiffexif.h"

#include <new>

#include "core/iebitmap.h"
#include "core/ieorientation.h"
#include "core/ieprogress.h"
#include "core/iestreams.h"
#include "formats/tiff/tiffdecode.h"
#include "meta/ieexif.h"
#include "meta/ieparams.h"

namespace ie {

namespace {

// Decodes one page of the TIFF structure at the stream's position (which is
// kept) into bitmap, with scratch parameters; false when the decoding aborted.
bool DecodePage(TStream& stream, TIOParamsVals& scratch, int32_t page, bool exifThumbnail, TIEBitmap& bitmap) {
    const int64_t at = stream.Position();
    bool aborting = false;
    TIEProgressRecord progress(aborting);
    int32_t pages = 0;
    scratch.SetImageIndex(page);
    DecodeTiffStream(&bitmap, stream, pages, progress, &scratch,
                     {.ExifThumbnail = exifThumbnail, .IgnoreAlpha = true, .RelativeOffsets = true});
    stream.Seek(at, soBeginning);
    return !aborting;
}

}  // namespace

bool ReadEXIFBlock(const uint8_t* data, int64_t length, TIOParamsVals& params) {
    if (!ParseEXIFBlock(data, length, params)) return false;
    TIEBitmap& thumbnail = params.CreateEXIFBitmap();
    TIOParamsVals scratch(params.Owner());
    TIEMemStream stream(data + 6, length - 6);
    if (!DecodePage(stream, scratch, 1, true, thumbnail)) thumbnail.ReleasePixels();
    try {
        ApplyExifOrientation(thumbnail, params.EXIF_Orientation());
    } catch (const std::bad_alloc&) {
        thumbnail.ReleasePixels();
    }
    return true;
}

bool ReadRAWEXIF(TStream& stream, TIOParamsVals& params) {
    TIEPositionKeeper keep(stream);
    TIOParamsVals temp;
    TIEBitmap& thumbnail = params.CreateEXIFBitmap();
    thumbnail.ReleasePixels();
    ReadTIFFStreamEXIF(stream, temp);
    CopyEXIFFields(temp, params);
    params.EXIF_Present = true;
    // The smaller of the first two pages becomes the thumbnail, unless it is
    // all zeros; two pages of one width give none.
    TIEBitmap page0, page1;
    if (!DecodePage(stream, temp, 0, false, page0)) page0.ReleasePixels();
    if (!DecodePage(stream, temp, 1, false, page1)) page1.ReleasePixels();
    const int32_t w0 = page0.Width(), w1 = page1.Width();
    if (w0 > 0 && (w0 < w1 || w1 == 0) && !page0.AllBytesZero())
        thumbnail.Assign(&page0);
    else if (w1 > 0 && (w1 < w0 || w0 == 0) && !page1.AllBytesZero())
        thumbnail.Assign(&page1);
    return true;
}

}  // namespace ie
