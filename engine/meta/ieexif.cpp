#include "meta/ieexif.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/ieorientation.h"
#include "core/ieprogress.h"
#include "core/iestreams.h"
#include "meta/iemarkerlist.h"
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

TExifThumbnailEncoder gThumbnailEncoder = nullptr;

// Tags that describe pixels or the layout of the TIFF stream, or point into
// it: the writer makes its own, and copies would point at nothing.
bool IsLayoutTag(uint16_t tag) {
    switch (tag) {
        case 254: case 255: case 256: case 257: case 258: case 259: case 262: case 266: case 273: case 277:
        case 278: case 279: case 284: case 288: case 289: case 292: case 293: case 317: case 320: case 322:
        case 323: case 324: case 325: case 330: case 338: case 339: case 347: case 513: case 514: case 515:
        case 517: case 518: case 519: case 520: case 521: case 530:
        // Sub-directories, the blocks that travel in markers of their own,
        // and the padding that reserves room for a moved maker note.
        case 34665: case 34853: case 40965: case 700: case 33723: case 34675: case 32932: case 59932: case 59933:
            return true;
        default:
            return false;
    }
}

// The IFD0 and EXIF tags the EXIF fields hold (or the TIFF group, for the
// page name, position and number the writer writes itself).
bool IsModelledTag(TIEExifKeptTag::TDirectory d, uint16_t tag) {
    if (d == TIEExifKeptTag::Main) {
        switch (tag) {
            case 269: case 270: case 271: case 272: case 274: case 282: case 283: case 285: case 286: case 287:
            case 296: case 297: case 305: case 306: case 315: case 318: case 319: case 529: case 531: case 532:
            case 18246: case 33432: case 40091: case 40092: case 40093: case 40094: case 40095:
                return true;
            default:
                return false;
        }
    }
    if (d == TIEExifKeptTag::Exif) {
        switch (tag) {
            case 33434: case 33437: case 34850: case 34855: case 36864: case 36867: case 36868: case 37122:
            case 37377: case 37378: case 37379: case 37380: case 37381: case 37382: case 37383: case 37384:
            case 37385: case 37386: case 37500: case 37510: case 37520: case 37521: case 37522: case 40960:
            case 40961: case 40962: case 40963: case 40964: case 41486: case 41487: case 41488: case 41493:
            case 41495: case 41728: case 41729: case 41986: case 41987: case 41988: case 41989: case 41990:
            case 41991: case 41992: case 41993: case 41994: case 41996: case 42016:
                return true;
            default:
                return false;
        }
    }
    if (d == TIEExifKeptTag::Gps) return tag <= 26 || tag == 29;
    return false;
}

// The entry's values in little-endian order, appended to kept; nothing for a
// type whose byte order is unknown or values outside the block.
void KeepEntry(const TIFFDirectory& dir, const TIFFEntry& e, TIEExifKeptTag::TDirectory d,
               std::vector<TIEExifKeptTag>& kept) {
    int32_t unit;  // bytes swapped as one number
    switch (e.Type) {
        case tftBYTE: case tftASCII: case tftSBYTE: case tftUNDEFINED: unit = 1; break;
        case tftSHORT: case tftSSHORT: unit = 2; break;
        case tftLONG: case tftSLONG: case tftFLOAT: case tftRATIONAL: case tftSRATIONAL: unit = 4; break;
        case tftDOUBLE: unit = 8; break;
        default: return;  // IFD pointers and unknown types
    }
    if (e.Count == 0) return;
    std::vector<uint8_t> data = dir.ReadTagBytes(e.Tag);
    if (data.empty()) return;
    if (!dir.IsIntel && unit > 1)
        for (size_t i = 0; i + size_t(unit) <= data.size(); i += size_t(unit))
            std::reverse(data.begin() + std::ptrdiff_t(i), data.begin() + std::ptrdiff_t(i) + unit);
    kept.push_back({d, e.Tag, e.Type, e.Count, std::move(data)});
}

// The tags of IFD0 and of the EXIF, GPS and Interop directories of the block
// in the stream (its TIFF header at position 0) that no field models;
// orientationRead tells whether IFD0 states the orientation.
std::vector<TIEExifKeptTag> CollectKeptTags(TStream& stream, bool& orientationRead) {
    std::vector<TIEExifKeptTag> kept;
    orientationRead = false;
    uint8_t h[8] = {};
    stream.Seek(0, soBeginning);
    if (ReadFully(stream, h, 8) != 8) return kept;
    TIFFDirectory main;
    main.Stream = &stream;
    if (h[0] == 'I' && h[1] == 'I')
        main.IsIntel = true;
    else if (h[0] == 'M' && h[1] == 'M')
        main.IsIntel = false;
    else
        return kept;
    int32_t count = 0;
    if (!ReadTiffDirectory(0, main.ToMachine32(h + 4), main, count)) return kept;
    auto walk = [&](const TIFFDirectory& dir, TIEExifKeptTag::TDirectory d) {
        for (const TIFFEntry& e : dir.Entries)
            if (!IsLayoutTag(e.Tag) && !IsModelledTag(d, e.Tag)) KeepEntry(dir, e, d, kept);
    };
    auto sub = [&](const TIFFDirectory& from, uint16_t pointer, TIFFDirectory& dir) {
        const int64_t at = from.GetTagIntegerAt(pointer, 0, 0);
        dir.IsIntel = main.IsIntel;
        dir.Stream = &stream;
        int32_t n = 0;
        return at > 0 && at <= int64_t(UINT32_MAX) && ReadTiffDirectory(0, uint32_t(at), dir, n);
    };
    orientationRead = main.Find(274) != nullptr;
    walk(main, TIEExifKeptTag::Main);
    TIFFDirectory exif, gps, interop;
    if (sub(main, 34665, exif)) {
        walk(exif, TIEExifKeptTag::Exif);
        if (sub(exif, 40965, interop)) walk(interop, TIEExifKeptTag::Interop);
    }
    if (sub(main, 34853, gps)) walk(gps, TIEExifKeptTag::Gps);
    return kept;
}

// IFD1 after IFD0 of the one-page block in the stream: the thumbnail's JPEG
// with the tags an EXIF reader looks for there. False (the stream as it was)
// when it does not fit.
bool AppendThumbnailPage(TMemoryStream& stream, const std::vector<uint8_t>& jpeg) {
    const int64_t onePage = stream.Size();
    const std::vector<uint8_t>& b = stream.Bytes();
    if (onePage < 8) return false;
    const int64_t first = LoadLE32(&b[4]);
    if (first + 2 > onePage) return false;
    const int64_t link = first + 2 + 12 * int64_t(LoadLE16(&b[size_t(first)]));
    if (link + 4 > onePage) return false;
    bool aborting = false;
    stream.Seek(0, soEnd);
    TTiffTagList tags(stream, &aborting);
    tags.AddShort(259, 6);
    tags.AddRational(282, 72);
    tags.AddRational(283, 72);
    tags.AddShort(296, 2);
    const uint32_t at = tags.WriteValue(jpeg.data(), int64_t(jpeg.size()));
    tags.AddLong(513, at);
    tags.AddLong(514, uint32_t(jpeg.size()));
    const int64_t ifd1 = tags.WriteDirectory(0);
    // The whole block must fit one APP1 marker with its header.
    if (aborting || ifd1 < 0 || stream.Size() + 6 > IEMaxMarkerPayload) {
        stream.SetSize(onePage);
        return false;
    }
    uint8_t w[4];
    StoreLE32(w, uint32_t(ifd1));
    stream.Seek(link, soBeginning);
    stream.WriteBuffer(w, 4);
    stream.Seek(0, soEnd);
    return true;
}

}  // namespace

void SetExifThumbnailEncoder(TExifThumbnailEncoder encoder) {
    gThumbnailEncoder = encoder;
}
TExifThumbnailEncoder ExifThumbnailEncoder() {
    return gThumbnailEncoder;
}

bool IsEXIFBlock(const uint8_t* data, int64_t length) {
    return data && length >= 5 && std::memcmp(data, "Exif", 5) == 0;
}

std::vector<uint8_t> BuildEXIFBlock(TIOParamsVals& params, bool withHeader) {
    TMemoryStream stream;
    bool aborting = false;
    TIEProgressRecord progress(aborting);
    EncodeTiffStream(stream, false, nullptr, progress, params, false);
    if (aborting) return {};
    // The thumbnail goes in as IFD1, a JPEG of its own. Without it (no
    // encoder, no room in the marker) the block stays one page.
    TIEBitmap* thumbnail = params.EXIF_Bitmap();
    if (thumbnail && !thumbnail->HasNoPixels() && thumbnail->Width() > 0 && gThumbnailEncoder) {
        const std::vector<uint8_t> jpeg = gThumbnailEncoder(*thumbnail);
        if (!jpeg.empty()) AppendThumbnailPage(stream, jpeg);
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
    params.EXIF_KeptTags = CollectKeptTags(stream, params.EXIF_OrientationRead);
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
