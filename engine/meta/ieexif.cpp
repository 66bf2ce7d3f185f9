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
#include "meta/tiff/tifftags.h"

namespace ie {

namespace {

// Page 0 of the TIFF structure at the stream's position, tags only; false
// when the structure has no first page to read (a header or an offset that
// points nowhere).
bool ReadTags(TStream& stream, TIOParamsVals& params) {
    bool aborting = false;
    TIEProgressRecord progress(aborting);
    int32_t pages = 0;
    const int32_t index = params.TIFF_ImageIndex;
    params.TIFF_ImageIndex = 0;
    ReadTiffParams(stream, pages, progress, &params, {.IgnoreAlpha = true, .RelativeOffsets = true});
    params.TIFF_ImageIndex = index;
    return pages > 0;
}

TExifThumbnailEncoder gThumbnailEncoder = nullptr;

// Tags that describe pixels or the layout of the TIFF stream, or point into
// it: the writer makes its own, and copies would point at nothing.
bool IsLayoutTag(uint16_t tag) {
    switch (tag) {
        case tifftag::NewSubfileType: case tifftag::SubfileType: case tifftag::ImageWidth: case tifftag::ImageLength:
        case tifftag::BitsPerSample: case tifftag::Compression: case tifftag::Photometric: case tifftag::FillOrder:
        case tifftag::StripOffsets: case tifftag::SamplesPerPixel:
        case tifftag::RowsPerStrip: case tifftag::StripByteCounts: case tifftag::PlanarConfig:
        case tifftag::FreeOffsets: case tifftag::FreeByteCounts: case tifftag::T4Options: case tifftag::T6Options:
        case tifftag::Predictor: case tifftag::ColorMap: case tifftag::TileWidth:
        case tifftag::TileLength: case tifftag::TileOffsets: case tifftag::TileByteCounts: case tifftag::SubIFDs:
        case tifftag::ExtraSamples: case tifftag::SampleFormat: case tifftag::JPEGTables:
        case tifftag::JPEGInterchangeFormat: case tifftag::JPEGInterchangeFormatLength:
        case tifftag::JPEGRestartInterval:
        case tifftag::JPEGLosslessPredictors: case tifftag::JPEGPointTransforms: case tifftag::JPEGQTables:
        case tifftag::JPEGDCTables: case tifftag::JPEGACTables: case tifftag::YCbCrSubSampling:
        // Sub-directories, the blocks that travel in markers of their own,
        // and the padding that reserves room for a moved maker note.
        case tifftag::ExifIFD: case tifftag::GPSIFD: case tifftag::InteropIFD: case tifftag::XMP: case tifftag::IPTC:
        case tifftag::ICCProfile: case tifftag::ImagingAnnotations: case tifftag::Padding:
        case tifftag::OffsetSchema:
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
            case tifftag::DocumentName: case tifftag::ImageDescription: case tifftag::Make: case tifftag::Model:
            case tifftag::Orientation: case tifftag::XResolution: case tifftag::YResolution: case tifftag::PageName:
            case tifftag::XPosition: case tifftag::YPosition:
            case tifftag::ResolutionUnit: case tifftag::PageNumber: case tifftag::Software: case tifftag::DateTime:
            case tifftag::Artist: case tifftag::WhitePoint: case tifftag::PrimaryChromaticities:
            case tifftag::YCbCrCoefficients: case tifftag::YCbCrPositioning: case tifftag::ReferenceBlackWhite:
            case tifftag::Rating: case tifftag::Copyright: case tifftag::XPTitle: case tifftag::XPComment:
            case tifftag::XPAuthor: case tifftag::XPKeywords: case tifftag::XPSubject:
                return true;
            default:
                return false;
        }
    }
    if (d == TIEExifKeptTag::Exif) {
        switch (tag) {
            case tifftag::ExposureTime: case tifftag::FNumber: case tifftag::ExposureProgram:
            case tifftag::ISOSpeedRatings: case tifftag::ExifVersion: case tifftag::DateTimeOriginal:
            case tifftag::DateTimeDigitized: case tifftag::CompressedBitsPerPixel:
            case tifftag::ShutterSpeedValue: case tifftag::ApertureValue: case tifftag::BrightnessValue:
            case tifftag::ExposureBiasValue: case tifftag::MaxApertureValue: case tifftag::SubjectDistance:
            case tifftag::MeteringMode: case tifftag::LightSource:
            case tifftag::Flash: case tifftag::FocalLength: case tifftag::MakerNote: case tifftag::UserComment:
            case tifftag::SubsecTime: case tifftag::SubsecTimeOriginal: case tifftag::SubsecTimeDigitized:
            case tifftag::FlashpixVersion:
            case tifftag::ColorSpace: case tifftag::PixelXDimension: case tifftag::PixelYDimension:
            case tifftag::RelatedSoundFile: case tifftag::FocalPlaneXResolution: case tifftag::FocalPlaneYResolution:
            case tifftag::FocalPlaneResolutionUnit: case tifftag::ExposureIndex:
            case tifftag::SensingMethod: case tifftag::FileSource: case tifftag::SceneType:
            case tifftag::ExposureMode: case tifftag::WhiteBalance: case tifftag::DigitalZoomRatio:
            case tifftag::FocalLengthIn35mmFilm: case tifftag::SceneCaptureType:
            case tifftag::GainControl: case tifftag::Contrast: case tifftag::Saturation: case tifftag::Sharpness:
            case tifftag::SubjectDistanceRange: case tifftag::ImageUniqueID:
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
    orientationRead = main.Find(tifftag::Orientation) != nullptr;
    walk(main, TIEExifKeptTag::Main);
    TIFFDirectory exif, gps, interop;
    if (sub(main, tifftag::ExifIFD, exif)) {
        walk(exif, TIEExifKeptTag::Exif);
        if (sub(exif, tifftag::InteropIFD, interop)) walk(interop, TIEExifKeptTag::Interop);
    }
    if (sub(main, tifftag::GPSIFD, gps)) walk(gps, TIEExifKeptTag::Gps);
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
    tags.AddShort(tifftag::Compression, 6);
    tags.AddRational(tifftag::XResolution, 72);
    tags.AddRational(tifftag::YResolution, 72);
    tags.AddShort(tifftag::ResolutionUnit, 2);
    const uint32_t at = tags.WriteValue(jpeg.data(), int64_t(jpeg.size()));
    tags.AddLong(tifftag::JPEGInterchangeFormat, at);
    tags.AddLong(tifftag::JPEGInterchangeFormatLength, uint32_t(jpeg.size()));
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
    EncodeTiffDirectory(stream, false, progress, params, false);
    if (aborting) return {};
    // The thumbnail goes in as IFD1, a JPEG of its own. Without it (no
    // encoder, no room in the marker) the block stays one page.
    TIEBitmap* thumbnail = params.EXIF_Bitmap();
    if (thumbnail && !thumbnail->HasNoPixels() && thumbnail->Width() > 0 && gThumbnailEncoder) {
        // The thumbnail is held upright; the file's lies as the picture's
        // rows do, which the orientation written turns upright again (6 and 8
        // undo each other, every other code itself).
        const int32_t orientation = params.TIFF_Orientation();
        std::vector<uint8_t> jpeg;
        if (orientation >= 2 && orientation <= 8) {
            TIEBitmap stored;
            try {
                if (stored.Assign(thumbnail)) {
                    ApplyExifOrientation(stored, orientation == 6 ? 8 : orientation == 8 ? 6 : orientation);
                    jpeg = gThumbnailEncoder(stored);
                }
            } catch (const std::bad_alloc&) {
                jpeg.clear();
            }
        } else {
            jpeg = gThumbnailEncoder(*thumbnail);
        }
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
    // A block whose first directory cannot be read holds no fields: taken as
    // read, its defaults (orientation 0, no resolution) would be written out
    // as a block of its own.
    if (!ReadTags(stream, temp)) return false;
    CopyEXIFFields(temp, params);
    params.EXIF_Present = true;
    params.EXIF_KeptTags = CollectKeptTags(stream, params.EXIF_OrientationRead);
    // Page 1, the thumbnail, is pixels: the TIFF codec's ReadEXIFBlock
    // decodes it.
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
    std::vector<uint8_t> block(size_t(IEXmpHeaderLength) + params.XMP_Text.size());
    std::memcpy(block.data(), IEXmpNamespace, size_t(IEXmpHeaderLength));
    std::memcpy(block.data() + IEXmpHeaderLength, params.XMP_Text.data(), params.XMP_Text.size());
    return block;
}

}  // namespace ie
