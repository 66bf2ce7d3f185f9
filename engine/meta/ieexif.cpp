#include "meta/ieexif.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/ieorientation.h"
#include "core/ieprogress.h"
#include "core/iestreams.h"
#include "meta/ieparams.h"
#include "meta/tiff/tiffread.h"
#include "meta/tiff/tiffwrite.h"

namespace ie {

namespace {

// Page 0 of the TIFF structure at the stream's position, tags only.
void ReadTags(TStream& stream, TIOParamsVals& params) {
    bool aborting = false;
    TIEProgressRecord progress(aborting);
    int32_t pages = 0;
    const int32_t index = params.TIFF_ImageIndex;
    params.TIFF_ImageIndex = 0;
    DecodeTiffStream(nullptr, stream, pages, progress, &params,
                     {.IgnoreAlpha = true, .RelativeOffsets = true, .ParamsOnly = true});
    params.TIFF_ImageIndex = index;
}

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

bool IsEXIFBlock(const uint8_t* data, int64_t length) {
    return data && length >= 5 && std::memcmp(data, "Exif", 5) == 0;
}

std::vector<uint8_t> BuildEXIFBlock(TIOParamsVals& params, bool withHeader) {
    TMemoryStream stream;
    bool aborting = false;
    TIEProgressRecord progress(aborting);
    EncodeTiffStream(stream, false, nullptr, progress, params, false);
    if (aborting) return {};
    TIEBitmap* thumbnail = params.EXIF_Bitmap();
    if (thumbnail && !thumbnail->HasNoPixels()) {
        // The thumbnail goes in as page 1, old-style JPEG. Without it (the
        // pixel writing failed or is not installed) the block stays one page.
        const int64_t onePage = stream.Size();
        TIOParamsVals temp;
        temp.SetImageIndex(1);
        temp.TIFF_Compression = 6;
        stream.Seek(0, soBeginning);
        EncodeTiffStream(stream, true, thumbnail, progress, temp, false);
        if (aborting) {
            stream.SetSize(onePage);
            aborting = false;
        }
    }
    std::vector<uint8_t> block;
    if (withHeader) block.assign(IEExifHeader, IEExifHeader + 6);
    block.insert(block.end(), stream.Bytes().begin(), stream.Bytes().end());
    return block;
}

bool ParseEXIFBlock(const uint8_t* data, int64_t length, TIOParamsVals& params) {
    if (length < 14 || !IsEXIFBlock(data, length)) return false;
    TIOParamsVals temp(params.Owner());
    TIEMemStream stream(data + 6, length - 6);
    TIEBitmap& thumbnail = params.CreateEXIFBitmap();
    thumbnail.ReleasePixels();
    ReadTags(stream, temp);
    CopyEXIFFields(temp, params);
    params.EXIF_Present = true;
    // Page 1 is the thumbnail (old-style JPEG as a rule); it needs the TIFF
    // pixel decoding, and stays empty when that fails or is not installed.
    stream.Seek(0, soBeginning);
    if (!DecodePage(stream, temp, 1, true, thumbnail)) thumbnail.ReleasePixels();
    try {
        ApplyExifOrientation(thumbnail, params.EXIF_Orientation());
    } catch (const std::bad_alloc&) {
        thumbnail.ReleasePixels();
    }
    return true;
}

void CopyEXIFFields(const TIOParamsVals& s, TIOParamsVals& t) {
    if (&s == &t) return;
    const bool present = t.EXIF_Present;
    static_cast<TIOParamsEXIFFields&>(t) = static_cast<const TIOParamsEXIFFields&>(s);
    t.EXIF_Present = present;
    t.SetEXIFOrientation(s.EXIF_Orientation());
    t.EXIF_ImageDescription = s.TIFF_ImageDescription;
    // The setters keep the set-tag list consistent with the values.
    t.SetEXIFExposureTime(s.EXIF_ExposureTime());
    t.SetEXIFFNumber(s.EXIF_FNumber());
    t.SetEXIFExposureProgram(s.EXIF_ExposureProgram());
    t.SetEXIFCompressedBitsPerPixel(s.EXIF_CompressedBitsPerPixel());
    t.SetEXIFShutterSpeedValue(s.EXIF_ShutterSpeedValue());
    t.SetEXIFApertureValue(s.EXIF_ApertureValue());
    t.SetEXIFBrightnessValue(s.EXIF_BrightnessValue());
    t.SetEXIFExposureBiasValue(s.EXIF_ExposureBiasValue());
    t.SetEXIFMaxApertureValue(s.EXIF_MaxApertureValue());
    t.SetEXIFSubjectDistance(s.EXIF_SubjectDistance());
    t.SetEXIFMeteringMode(s.EXIF_MeteringMode());
    t.SetEXIFLightSource(s.EXIF_LightSource());
    t.SetEXIFFlash(s.EXIF_Flash());
    t.SetEXIFFocalLength(s.EXIF_FocalLength());
    t.SetEXIFColorSpace(s.EXIF_ColorSpace());
    t.SetEXIFPixelXDimension(s.EXIF_PixelXDimension());
    t.SetEXIFPixelYDimension(s.EXIF_PixelYDimension());
    t.SetEXIFFocalPlaneXResolution(s.EXIF_FocalPlaneXResolution());
    t.SetEXIFFocalPlaneYResolution(s.EXIF_FocalPlaneYResolution());
    t.SetEXIFFocalPlaneResolutionUnit(s.EXIF_FocalPlaneResolutionUnit());
    t.SetEXIFExposureIndex(s.EXIF_ExposureIndex());
    t.SetEXIFSensingMethod(s.EXIF_SensingMethod());
    t.SetEXIFFileSource(s.EXIF_FileSource());
    t.SetEXIFSceneType(s.EXIF_SceneType());
    t.EXIF_MakerNote.CopyFrom(s.EXIF_MakerNote);
}

int64_t FindEmbeddedTIFFHeader(TStream& stream) {
    TIEPositionKeeper keep(stream);
    const int64_t size = stream.Size();
    std::vector<uint8_t> buf(131072);
    const int64_t got = std::max<int64_t>(stream.Read(buf.data(), int64_t(buf.size())), 0);
    for (int64_t i = 0; i + 8 <= got; ++i) {
        const uint8_t* p = &buf[size_t(i)];
        const uint16_t order = LoadLE16(p);
        if (order != 0x4949 && order != 0x4D4D) continue;
        const bool le = order == 0x4949;
        const uint16_t magic = le ? LoadLE16(p + 2) : LoadBE16(p + 2);
        const uint32_t first = le ? LoadLE32(p + 4) : LoadBE32(p + 4);
        if (int64_t(first) < size && (magic == 42 || magic == 0x4F52 || magic == 0x5352)) return i;
    }
    return -1;
}

bool ReadRAWEXIF(TStream& stream, TIOParamsVals& params) {
    TIEPositionKeeper keep(stream);
    TIOParamsVals temp;
    TIEBitmap& thumbnail = params.CreateEXIFBitmap();
    thumbnail.ReleasePixels();
    ReadTags(stream, temp);
    stream.Seek(keep.At(), soBeginning);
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

bool ReadTIFFStreamEXIF(TStream& stream, TIOParamsVals& params) {
    TIEPositionKeeper keep(stream);
    ReadTags(stream, params);
    return true;
}

const uint8_t* FindXmpPacket(const uint8_t* data, int64_t length) {
    if (!data || length < 30 || std::memcmp(data, IEXmpNamespace, 24) != 0) return nullptr;
    const void* zero = std::memchr(data, 0, size_t(length));
    if (!zero) return nullptr;
    const uint8_t* packet = static_cast<const uint8_t*>(zero) + 1;
    return packet < data + length ? packet : nullptr;
}

bool ReadXmpFromApp1(const uint8_t* data, int64_t length, TIOParamsVals& params) {
    const uint8_t* packet = FindXmpPacket(data, length);
    if (!packet) return false;
    params.XMP_Text.assign(reinterpret_cast<const char*>(packet), size_t(data + length - packet));
    return true;
}

std::vector<uint8_t> BuildXmpApp1(const TIOParamsVals& params) {
    std::vector<uint8_t> block(IEXmpNamespace, IEXmpNamespace + IEXmpHeaderLength);
    block.insert(block.end(), params.XMP_Text.begin(), params.XMP_Text.end());
    return block;
}

}  // namespace ie
