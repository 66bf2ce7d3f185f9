#include "meta/tiff/tiffwrite.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "core/iebytes.h"
#include "core/ieguard.h"
#include "core/ienumeric.h"
#include "core/ieprogress.h"
#include "core/ieroutines.h"
#include "core/iestreams.h"
#include "core/ietext.h"
#include "meta/tiff/tiffread.h"
#include "meta/ieannot.h"
#include "meta/ieicc.h"
#include "meta/ieparams.h"
#include "meta/tiff/tifftags.h"

namespace ie {

// --- TTiffTagList -------------------------------------------------------------------

bool TTiffTagList::Has(uint16_t tag) const {
    return std::any_of(entries_.begin(), entries_.end(), [tag](const Entry& e) { return e.Tag == tag; });
}

bool TTiffTagList::FitsOffset(int64_t position) {
    if (position >= 0 && position <= int64_t(UINT32_MAX)) return true;
    // Offsets are 32-bit: a file that grows past 4 GiB cannot be written.
    SetWriterError("TIFF", "the file grows past the 4 GiB that TIFF offsets reach");
    *aborting_ = true;
    return false;
}

void TTiffTagList::Align() {
    if (Aborted()) return;
    if (stream_.Position() % 2) {
        const uint8_t zero = 0;
        WriteStreamOrAbort(stream_, aborting_, &zero, 1);
    }
}

uint32_t TTiffTagList::WriteValue(const void* data, int64_t bytes) {
    Align();
    const int64_t at = stream_.Position();
    if (Aborted() || !FitsOffset(at)) return 0;
    WriteStreamOrAbort(stream_, aborting_, data, bytes);
    return uint32_t(at);
}

void TTiffTagList::AddEntry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    entries_.push_back({tag, type, count, value});
}

void TTiffTagList::AddShort(uint16_t tag, uint16_t value) {
    AddEntry(tag, tftSHORT, 1, value);
}

void TTiffTagList::AddShorts(uint16_t tag, const std::vector<uint16_t>& values) {
    std::vector<uint8_t> b(values.size() * 2);
    for (size_t i = 0; i < values.size(); ++i) StoreLE16(&b[i * 2], values[i]);
    AddBlock(tag, tftSHORT, b.data(), int64_t(b.size()));
}

void TTiffTagList::AddLong(uint16_t tag, uint32_t value) {
    AddEntry(tag, tftLONG, 1, value);
}

void TTiffTagList::AddLongs(uint16_t tag, const std::vector<uint32_t>& values) {
    std::vector<uint8_t> b(values.size() * 4);
    for (size_t i = 0; i < values.size(); ++i) StoreLE32(&b[i * 4], values[i]);
    AddBlock(tag, tftLONG, b.data(), int64_t(b.size()));
}

void TTiffTagList::AddRational(uint16_t tag, double value, uint16_t type) {
    AddRationals(tag, {value}, type);
}

void TTiffTagList::AddRationals(uint16_t tag, const std::vector<double>& values, uint16_t type) {
    std::vector<int32_t> pairs(values.size() * 2);
    for (size_t i = 0; i < values.size(); ++i)
        RealToFraction(pairs[2 * i], pairs[2 * i + 1], IETiffRationalTolerance, values[i]);
    std::vector<uint8_t> b(pairs.size() * 4);
    for (size_t i = 0; i < pairs.size(); ++i) StoreLE32(&b[i * 4], uint32_t(pairs[i]));
    AddBlock(tag, type, b.data(), int64_t(b.size()));
}

void TTiffTagList::AddRationalPairs(uint16_t tag, const int32_t* pairs, int32_t count) {
    std::vector<uint8_t> b(size_t(count) * 8);
    for (int32_t i = 0; i < 2 * count; ++i) StoreLE32(&b[size_t(i) * 4], uint32_t(pairs[i]));
    AddBlock(tag, tftRATIONAL, b.data(), int64_t(b.size()));
}

void TTiffTagList::AddAscii(uint16_t tag, const std::string& text) {
    if (text.empty()) return;
    // A short text read with its terminator (and whatever else its value
    // word held) goes back byte for byte.
    if (text.size() <= 4 && text.back() == '\0')
        return AddBlock(tag, tftASCII, reinterpret_cast<const uint8_t*>(text.data()), int64_t(text.size()));
    std::string t = text;
    const size_t z = t.find('\0');
    if (z != std::string::npos) t.resize(z);
    t.push_back('\0');
    AddBlock(tag, tftASCII, reinterpret_cast<const uint8_t*>(t.data()), int64_t(t.size()));
}

void TTiffTagList::AddInlineAscii(uint16_t tag, const std::string& text) {
    if (text.size() > 4) return AddAscii(tag, text);
    AddBlock(tag, tftASCII, reinterpret_cast<const uint8_t*>(text.data()), int64_t(text.size()));
}

void TTiffTagList::AddBlock(uint16_t tag, uint16_t type, const uint8_t* data, int64_t bytes) {
    const int64_t size = TiffFieldTypeSize(type);
    const int64_t count = bytes / size;
    if (count > int64_t(UINT32_MAX)) {
        *aborting_ = true;
        return;
    }
    if (bytes <= 4) {
        uint8_t v[4] = {};
        if (bytes > 0) std::memcpy(v, data, size_t(bytes));
        AddEntry(tag, type, uint32_t(count), LoadLE32(v));
        return;
    }
    const uint32_t at = WriteValue(data, bytes);
    if (!Aborted()) AddEntry(tag, type, uint32_t(count), at);
}

int64_t TTiffTagList::WriteDirectory(uint32_t nextLink) {
    Align();
    if (Aborted()) return -1;
    const int64_t at = stream_.Position();
    if (!FitsOffset(at)) return -1;
    std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.Tag < b.Tag; });
    std::vector<uint8_t> b(2 + entries_.size() * 12 + 4);
    StoreLE16(b.data(), uint16_t(entries_.size()));
    for (size_t i = 0; i < entries_.size(); ++i) {
        uint8_t* p = &b[2 + i * 12];
        StoreLE16(p, entries_[i].Tag);
        StoreLE16(p + 2, entries_[i].Type);
        StoreLE32(p + 4, entries_[i].Count);
        StoreLE32(p + 8, entries_[i].Value);
    }
    StoreLE32(&b[b.size() - 4], nextLink);
    WriteStreamOrAbort(stream_, aborting_, b.data(), int64_t(b.size()));
    return Aborted() ? -1 : at;
}

// --- EXIF and GPS ---------------------------------------------------------------------

namespace {

// Orientation is stated when the read block or page had it or the picture is
// not upright (a block that never stated it gains nothing from a stated
// "normal"), and only as one of the eight codes.
void AddOrientation(TTiffTagList& tags, const TIOParamsVals& p) {
    const int32_t orientation = p.TIFF_Orientation();
    if ((p.EXIF_OrientationRead || orientation != 1) && orientation >= 1 && orientation <= 8)
        tags.AddShort(tifftag::Orientation, uint16_t(orientation));
}

// Wide texts as UCS-2 little-endian with a 16-bit terminator, type BYTE.
void AddWideBytes(TTiffTagList& t, uint16_t tag, const std::string& text) {
    if (text.empty()) return;
    const std::u16string w = Utf8ToUtf16(text);
    std::vector<uint8_t> b((w.size() + 1) * 2, 0);
    for (size_t i = 0; i < w.size(); ++i) StoreLE16(&b[i * 2], w[i]);
    t.AddBlock(tag, tftBYTE, b.data(), int64_t(b.size()));
}

bool AnySet(std::initializer_list<double> values) {
    return std::any_of(values.begin(), values.end(), [](double v) { return v != -1; });
}

// A short reference text inline with its terminator; an empty one is no
// value and gets no entry.
void AddRefText(TTiffTagList& t, uint16_t tag, const std::string& text) {
    std::string s = text;
    const size_t z = s.find('\0');
    if (z != std::string::npos) s.resize(z);
    if (s.empty()) return;
    if (s.size() < 4) s.push_back('\0');
    t.AddInlineAscii(tag, s);
}

void AddUserComment(TTiffTagList& t, const TIOParamsVals& p) {
    if (p.EXIF_UserComment.empty()) return;
    std::string code = p.EXIF_UserCommentCode;
    if (code.empty()) code = std::string("UNICODE\0", 8);
    code.resize(8, '\0');
    std::vector<uint8_t> b(code.begin(), code.end());
    if (code == std::string("UNICODE\0", 8)) {
        const std::u16string w = Utf8ToUtf16(p.EXIF_UserComment);
        for (char16_t c : w) {
            b.push_back(uint8_t(c));
            b.push_back(uint8_t(c >> 8));
        }
        b.push_back(0);
        b.push_back(0);
    } else if (code == std::string("ASCII\0\0\0", 8)) {
        b.insert(b.end(), p.EXIF_UserComment.begin(), p.EXIF_UserComment.end());
        b.push_back(0);
    } else {
        return;  // other character codes are not written
    }
    t.AddBlock(tifftag::UserComment, tftUNDEFINED, b.data(), int64_t(b.size()));
}

// The version fields are four UNDEFINED bytes, as the standard types them. A
// block without its version would lack a required field: ExifVersion falls back
// to 2.2, which the writer's tags follow, FlashpixVersion to 1.0.
void AddVersion(TTiffTagList& t, uint16_t tag, const std::string& v, const char* fallback) {
    const std::string text = v.size() == 4 ? v : std::string(fallback);
    t.AddBlock(tag, tftUNDEFINED, reinterpret_cast<const uint8_t*>(text.data()), 4);
}

// The read block's tags of one directory that no field models, unless the
// list already holds the tag.
void AddKeptTags(TTiffTagList& t, const TIOParamsVals& p, TIEExifKeptTag::TDirectory directory) {
    for (const TIEExifKeptTag& k : p.EXIF_KeptTags) {
        if (k.Directory != directory || t.Has(k.Tag) || t.Aborted()) continue;
        if (k.Data.size() <= 4) {
            uint8_t v[4] = {};
            std::memcpy(v, k.Data.data(), k.Data.size());
            t.AddEntry(k.Tag, k.Type, k.Count, LoadLE32(v));
        } else {
            const uint32_t at = t.WriteValue(k.Data.data(), int64_t(k.Data.size()));
            if (!t.Aborted()) t.AddEntry(k.Tag, k.Type, k.Count, at);
        }
    }
}

void AddSetShort(TTiffTagList& t, const TIOParamsVals& p, uint16_t tag, int32_t v) {
    if (p.IsEXIFTagSet(tag)) t.AddShort(tag, uint16_t(v));
}
void AddSetRational(TTiffTagList& t, const TIOParamsVals& p, uint16_t tag, double v, uint16_t type = tftRATIONAL) {
    if (p.IsEXIFTagSet(tag)) t.AddRational(tag, v, type);
}
void AddShortIfSet(TTiffTagList& t, uint16_t tag, int32_t v) {
    if (v != -1) t.AddShort(tag, uint16_t(v));
}

}  // namespace

namespace {

// The first directory's EXIF tags: description, resolution, orientation,
// the Windows texts, who and what made the picture, its colour description.
void AddMainExifTags(TTiffTagList& tags, TIOParamsVals& p) {
    tags.AddAscii(tifftag::ImageDescription, p.EXIF_ImageDescription);
    if (p.EXIF_XResolution != 0) tags.AddRational(tifftag::XResolution, p.EXIF_XResolution);
    if (p.EXIF_YResolution != 0) tags.AddRational(tifftag::YResolution, p.EXIF_YResolution);
    AddOrientation(tags, p);
    tags.AddShort(tifftag::ResolutionUnit, 2);
    tags.AddAscii(tifftag::Software, p.EXIF_Software);
    if (p.EXIF_Rating >= 0) tags.AddShort(tifftag::Rating, uint16_t(p.EXIF_Rating));
    AddWideBytes(tags, tifftag::XPTitle, p.EXIF_XPTitle);
    AddWideBytes(tags, tifftag::XPComment, p.EXIF_XPComment);
    AddWideBytes(tags, tifftag::XPAuthor, p.EXIF_XPAuthor);
    AddWideBytes(tags, tifftag::XPKeywords, p.EXIF_XPKeywords);
    AddWideBytes(tags, tifftag::XPSubject, p.EXIF_XPSubject);
    tags.AddAscii(tifftag::Artist, p.EXIF_Artist);
    tags.AddAscii(tifftag::Make, p.EXIF_Make);
    tags.AddAscii(tifftag::Model, p.EXIF_Model);
    tags.AddAscii(tifftag::DateTime, p.EXIF_DateTime);
    if (AnySet({p.GetEXIFWhitePoint(0), p.GetEXIFWhitePoint(1)}))
        tags.AddRationals(tifftag::WhitePoint, {p.GetEXIFWhitePoint(0), p.GetEXIFWhitePoint(1)});
    if (p.EXIF_YCbCrPositioning != -1) tags.AddShort(tifftag::YCbCrPositioning, uint16_t(p.EXIF_YCbCrPositioning));
    std::vector<double> chroma, coeffs, refBW;
    for (int32_t i = 0; i < 6; ++i) chroma.push_back(p.GetEXIFPrimaryChromaticities(i));
    for (int32_t i = 0; i < 3; ++i) coeffs.push_back(p.GetEXIFYCbCrCoefficients(i));
    for (int32_t i = 0; i < 6; ++i) refBW.push_back(p.GetEXIFReferenceBlackWhite(i));
    auto any = [](const std::vector<double>& v) {
        return std::any_of(v.begin(), v.end(), [](double x) { return x != -1; });
    };
    if (any(chroma)) tags.AddRationals(tifftag::PrimaryChromaticities, chroma);
    if (any(coeffs)) tags.AddRationals(tifftag::YCbCrCoefficients, coeffs);
    if (any(refBW)) tags.AddRationals(tifftag::ReferenceBlackWhite, refBW);
    tags.AddAscii(tifftag::Copyright, p.EXIF_Copyright);
    AddKeptTags(tags, p, TIEExifKeptTag::Main);
}

// The EXIF directory's tags of the exposure: time, aperture, ISO speed,
// version, dates, the APEX values, metering, light, flash, focal length.
void AddExposureTags(TTiffTagList& e, TIOParamsVals& p) {
    AddSetRational(e, p, tifftag::ExposureTime, p.EXIF_ExposureTime());
    AddSetRational(e, p, tifftag::FNumber, p.EXIF_FNumber());
    AddSetShort(e, p, tifftag::ExposureProgram, p.EXIF_ExposureProgram());
    const int32_t iso0 = p.GetEXIFISOSpeedRating(0), iso1 = p.GetEXIFISOSpeedRating(1);
    if (iso1 != 0)
        e.AddShorts(tifftag::ISOSpeedRatings, {uint16_t(iso0), uint16_t(iso1)});
    else if (iso0 != 0)
        e.AddShort(tifftag::ISOSpeedRatings, uint16_t(iso0));
    AddVersion(e, tifftag::ExifVersion, p.EXIF_ExifVersion, "0220");
    e.AddAscii(tifftag::DateTimeOriginal, p.EXIF_DateTimeOriginal);
    e.AddAscii(tifftag::DateTimeDigitized, p.EXIF_DateTimeDigitized);
    AddSetRational(e, p, tifftag::CompressedBitsPerPixel, p.EXIF_CompressedBitsPerPixel());
    // The APEX values that can be negative are signed rationals.
    AddSetRational(e, p, tifftag::ShutterSpeedValue, p.EXIF_ShutterSpeedValue(), tftSRATIONAL);
    AddSetRational(e, p, tifftag::ApertureValue, p.EXIF_ApertureValue());
    AddSetRational(e, p, tifftag::BrightnessValue, p.EXIF_BrightnessValue(), tftSRATIONAL);
    AddSetRational(e, p, tifftag::ExposureBiasValue, p.EXIF_ExposureBiasValue(), tftSRATIONAL);
    AddSetRational(e, p, tifftag::MaxApertureValue, p.EXIF_MaxApertureValue());
    AddSetRational(e, p, tifftag::SubjectDistance, p.EXIF_SubjectDistance());
    AddSetShort(e, p, tifftag::MeteringMode, p.EXIF_MeteringMode());
    AddSetShort(e, p, tifftag::LightSource, p.EXIF_LightSource());
    AddSetShort(e, p, tifftag::Flash, p.EXIF_Flash());
    AddSetRational(e, p, tifftag::FocalLength, p.EXIF_FocalLength());
}

// The EXIF directory's tags of the capture: sub-second times, colour space,
// dimensions, focal plane, sensing, scene, the camera's settings, the unique
// ID and the user comment.
void AddCaptureTags(TTiffTagList& e, TIOParamsVals& p) {
    e.AddAscii(tifftag::SubsecTime, p.EXIF_SubsecTime);
    e.AddAscii(tifftag::SubsecTimeOriginal, p.EXIF_SubsecTimeOriginal);
    e.AddAscii(tifftag::SubsecTimeDigitized, p.EXIF_SubsecTimeDigitized);
    if (!p.EXIF_FlashPixVersion.empty()) AddVersion(e, tifftag::FlashpixVersion, p.EXIF_FlashPixVersion, "0100");
    AddSetShort(e, p, tifftag::ColorSpace, p.EXIF_ColorSpace());
    // Dimensions above 65,535 need the LONG form the standard allows.
    for (auto [tag, v] : {std::pair{uint16_t(tifftag::PixelXDimension), p.EXIF_PixelXDimension()},
                          std::pair{uint16_t(tifftag::PixelYDimension), p.EXIF_PixelYDimension()}}) {
        if (!p.IsEXIFTagSet(tag)) continue;
        if (v >= 0 && v <= 65535)
            e.AddShort(tag, uint16_t(v));
        else
            e.AddLong(tag, uint32_t(v));
    }
    e.AddAscii(tifftag::RelatedSoundFile, p.EXIF_RelatedSoundFile);
    AddSetRational(e, p, tifftag::FocalPlaneXResolution, p.EXIF_FocalPlaneXResolution());
    AddSetRational(e, p, tifftag::FocalPlaneYResolution, p.EXIF_FocalPlaneYResolution());
    AddSetShort(e, p, tifftag::FocalPlaneResolutionUnit, p.EXIF_FocalPlaneResolutionUnit());
    AddSetRational(e, p, tifftag::ExposureIndex, p.EXIF_ExposureIndex());
    AddSetShort(e, p, tifftag::SensingMethod, p.EXIF_SensingMethod());
    if (p.IsEXIFTagSet(tifftag::FileSource))
        e.AddEntry(tifftag::FileSource, tftUNDEFINED, 1, uint8_t(p.EXIF_FileSource()));
    if (p.IsEXIFTagSet(tifftag::SceneType))
        e.AddEntry(tifftag::SceneType, tftUNDEFINED, 1, uint8_t(p.EXIF_SceneType()));
    AddShortIfSet(e, tifftag::ExposureMode, p.EXIF_ExposureMode);
    AddShortIfSet(e, tifftag::WhiteBalance, p.EXIF_WhiteBalance);
    if (p.EXIF_DigitalZoomRatio != -1) e.AddRational(tifftag::DigitalZoomRatio, p.EXIF_DigitalZoomRatio);
    AddShortIfSet(e, tifftag::FocalLengthIn35mmFilm, p.EXIF_FocalLengthIn35mmFilm);
    AddShortIfSet(e, tifftag::SceneCaptureType, p.EXIF_SceneCaptureType);
    AddShortIfSet(e, tifftag::GainControl, p.EXIF_GainControl);
    AddShortIfSet(e, tifftag::Contrast, p.EXIF_Contrast);
    AddShortIfSet(e, tifftag::Saturation, p.EXIF_Saturation);
    AddShortIfSet(e, tifftag::Sharpness, p.EXIF_Sharpness);
    AddShortIfSet(e, tifftag::SubjectDistanceRange, p.EXIF_SubjectDistanceRange);
    e.AddAscii(tifftag::ImageUniqueID, p.EXIF_ImageUniqueID);
    AddUserComment(e, p);
}

// The maker note's bytes, written where the stream stands (at an even
// offset), and its entry.
void AddMakerNote(TTiffTagList& e, TIOParamsVals& p) {
    if (p.EXIF_MakerNote.RawData.size() < 13 || e.Aborted()) return;
    TStream& s = e.Stream();
    if (s.Position() % 2) {
        const uint8_t zero = 0;
        WriteStreamOrAbort(s, e.AbortFlag(), &zero, 1);
    }
    const int64_t at = s.Position();
    if (e.Aborted() || at > int64_t(UINT32_MAX)) return;
    const int64_t written = p.EXIF_MakerNote.WriteToStream(s);
    if (written > 0) e.AddEntry(tifftag::MakerNote, tftUNDEFINED, uint32_t(written), uint32_t(at));
}

// The interoperability directory of the kept tags that belong there, written
// at once, and its entry; false when the write failed.
bool AddInteropDirectory(TTiffTagList& tags, TTiffTagList& e, TIOParamsVals& p) {
    if (std::none_of(p.EXIF_KeptTags.begin(), p.EXIF_KeptTags.end(),
                     [](const TIEExifKeptTag& k) { return k.Directory == TIEExifKeptTag::Interop; }))
        return true;
    TTiffTagList interop(tags.Stream(), tags.AbortFlag());
    AddKeptTags(interop, p, TIEExifKeptTag::Interop);
    const int64_t interopAt = interop.WriteDirectory(0);
    if (interopAt < 0) return false;
    e.AddLong(tifftag::InteropIFD, uint32_t(interopAt));
    return true;
}

}  // namespace

void WriteTiffExifTags(TTiffTagList& tags, TIOParamsVals& p) {
    AddMainExifTags(tags, p);
    // The EXIF sub-directory, written at once.
    TTiffTagList e(tags.Stream(), tags.AbortFlag());
    AddExposureTags(e, p);
    AddCaptureTags(e, p);
    AddMakerNote(e, p);
    AddKeptTags(e, p, TIEExifKeptTag::Exif);
    if (!AddInteropDirectory(tags, e, p)) return;
    const int64_t exifAt = e.WriteDirectory(0);
    if (exifAt < 0) return;
    tags.AddLong(tifftag::ExifIFD, uint32_t(exifAt));
    if (!p.EXIF_GPSVersionID.empty()) WriteTiffGpsTags(tags, p);
}

void WriteTiffGpsTags(TTiffTagList& tags, TIOParamsVals& p) {
    TTiffTagList g(tags.Stream(), tags.AbortFlag());
    uint8_t version[4] = {};
    {
        size_t k = 0, pos = 0;
        const std::string& s = p.EXIF_GPSVersionID;
        while (k < 4 && pos <= s.size()) {
            size_t dot = s.find('.', pos);
            if (dot == std::string::npos) dot = s.size();
            int v = 0;
            for (size_t i = pos; i < dot; ++i)
                if (s[i] >= '0' && s[i] <= '9') v = std::min(255, v * 10 + (s[i] - '0'));
            version[k++] = uint8_t(v);
            pos = dot + 1;
        }
    }
    g.AddBlock(gpstag::VersionID, tftBYTE, version, 4);
    // Only what holds a value is written: a field that was in the read block,
    // or one set to something other than its empty 0.
    const auto held = [&p](uint16_t tag, bool set) { return set || ((p.EXIF_GPSTagsRead >> tag) & 1) != 0; };
    const auto triple = [&](uint16_t tag, const TIOParamsVals::TRationalTriple& v) {
        if (held(tag, std::any_of(v.begin(), v.end(), [](int32_t x) { return x != 0; })))
            g.AddRationalPairs(tag, v.data(), 3);
    };
    const auto rational = [&](uint16_t tag, double v) {
        if (held(tag, v != 0)) g.AddRational(tag, v);
    };
    AddRefText(g, 1, p.EXIF_GPSLatitudeRef);
    triple(2, p.EXIF_GPSLatitude);
    AddRefText(g, 3, p.EXIF_GPSLongitudeRef);
    triple(4, p.EXIF_GPSLongitude);
    if (!p.EXIF_GPSAltitudeRef.empty())
        g.AddEntry(gpstag::AltitudeRef, tftBYTE, 1,
                   uint8_t(std::clamp(TextToIntegerDef(p.EXIF_GPSAltitudeRef, 0), 0, 255)));
    rational(6, p.EXIF_GPSAltitude);
    triple(7, p.EXIF_GPSTimeStamp);
    g.AddAscii(gpstag::Satellites, p.EXIF_GPSSatellites);
    AddRefText(g, 9, p.EXIF_GPSStatus);
    AddRefText(g, 10, p.EXIF_GPSMeasureMode);
    rational(11, p.EXIF_GPSDOP);
    AddRefText(g, 12, p.EXIF_GPSSpeedRef);
    rational(13, p.EXIF_GPSSpeed);
    AddRefText(g, 14, p.EXIF_GPSTrackRef);
    rational(15, p.EXIF_GPSTrack);
    AddRefText(g, 16, p.EXIF_GPSImgDirectionRef);
    rational(17, p.EXIF_GPSImgDirection);
    g.AddAscii(gpstag::MapDatum, p.EXIF_GPSMapDatum);
    AddRefText(g, 19, p.EXIF_GPSDestLatitudeRef);
    triple(20, p.EXIF_GPSDestLatitude);
    AddRefText(g, 21, p.EXIF_GPSDestLongitudeRef);
    triple(22, p.EXIF_GPSDestLongitude);
    AddRefText(g, 23, p.EXIF_GPSDestBearingRef);
    rational(24, p.EXIF_GPSDestBearing);
    AddRefText(g, 25, p.EXIF_GPSDestDistanceRef);
    rational(26, p.EXIF_GPSDestDistance);
    g.AddAscii(gpstag::DateStamp, p.EXIF_GPSDateStamp);
    AddKeptTags(g, p, TIEExifKeptTag::Gps);
    const int64_t at = g.WriteDirectory(0);
    if (at >= 0) tags.AddLong(tifftag::GPSIFD, uint32_t(at));
}

// --- the page frame ----------------------------------------------------------------------

namespace {

// The link word where an inserted page goes: the link of position index in the
// chain, or the last link when the chain is shorter. Sets pages to the
// directories walked. False when the stream is no little-endian TIFF.
bool FindInsertionLink(TStream& stream, int64_t start, int32_t index, int64_t& link, uint32_t& oldValue,
                       int32_t& pages) {
    uint8_t h[4] = {};
    stream.Seek(start, soBeginning);
    // Classic TIFF only: a BigTIFF (43) or another variant lays its header and
    // links out otherwise.
    if (stream.Read(h, 4) != 4 || h[0] != 'I' || h[1] != 'I' || LoadLE16(h + 2) != 42) return false;
    const int64_t size = stream.Size();
    std::unordered_set<uint32_t> visited;
    pages = 0;
    bool found = false;
    int64_t at = start + 4;
    for (int32_t i = 0;; ++i) {
        uint8_t b[4] = {};
        stream.Seek(at, soBeginning);
        stream.Read(b, 4);
        const uint32_t next = LoadLE32(b);
        if (!found && (i == index || next == 0)) {
            link = at;
            oldValue = next;
            found = true;
        }
        // A chain that leaves the stream or comes back on itself ends here;
        // a page to be appended then goes at this link.
        if (next == 0 || int64_t(next) + 2 > size || !visited.insert(next).second || pages >= IEMaxTiffDirectories)
            break;
        uint8_t c[2] = {};
        stream.Seek(next, soBeginning);
        stream.Read(c, 2);
        ++pages;
        const int64_t nextLink = int64_t(next) + 2 + 12 * int64_t(LoadLE16(c));
        if (nextLink + 4 > size) break;
        at = nextLink;
    }
    if (!found) {
        // The chain broke off (a loop, a link out of the stream, a cut
        // directory): the page goes at the last link read and ends the chain there.
        link = at;
        oldValue = 0;
    }
    return true;
}

}  // namespace

TTiffPageWriter::TTiffPageWriter(TStream& stream, bool insert, TIEProgressRecord& progress, TIOParamsVals& p)
    : stream_(stream), progress_(progress), params_(p), insert_(insert), start_(stream.Position()),
      tags_(stream, progress.Aborting) {
    bool& aborting = *progress.Aborting;
    if (insert) {
        int32_t walked = 0;
        if (!FindInsertionLink(stream, start_, p.TIFF_ImageIndex, insertLink_, insertOld_, walked)) {
            SetWriterError("TIFF", "pages can be inserted only into a little-endian (II) classic TIFF file");
            progress.Abort();
            result_ = 0;
            return;
        }
        // The chain may stop short of its true end (a loop, a broken link):
        // the page is then linked in there, never over data.
        result_ = walked + 1;
        oldSize_ = stream.Size();
        stream.Seek(0, soEnd);
    } else {
        const uint8_t placeholder[8] = {};
        WriteStreamOrAbort(stream, &aborting, placeholder, 8);
    }
    if (p.EXIF_Present) {
        WriteTiffExifTags(tags_, p);
    } else {
        tags_.AddAscii(tifftag::ImageDescription, p.TIFF_ImageDescription);
        tags_.AddRational(tifftag::XResolution, p.DpiX());
        tags_.AddRational(tifftag::YResolution, p.DpiY());
        tags_.AddShort(tifftag::ResolutionUnit, 2);
        // The orientation the read page stated stays with pixels that were
        // not turned to it; a page turned on reading states 1.
        AddOrientation(tags_, p);
    }
}

namespace {

// The colour space of the samples of the page written, as a profile's header
// names it: a profile describes the page only when it is of their kind (the
// CMYK profile of a CMYK file read into RGB pixels and written in RGB, or a
// grey one of a page written in colour, would tell readers of other samples).
// The photometric field holds what the page was written in.
const char* PageSamplesSpace(const TIOParamsVals& p) {
    switch (p.TIFF_PhotometricInterpretation) {
        case 0:
        case 1:
            return "GRAY";
        case 5:
            return "CMYK";
        case 7:
            return "Lab ";
        default:  // RGB, palette, YCbCr
            return "RGB ";
    }
}

}  // namespace

int32_t TTiffPageWriter::Finish(bool pixels, bool metadataBlocks) {
    bool& aborting = *progress_.Aborting;
    TIOParamsVals& p = params_;
    TStream& stream = stream_;
    if (aborting) return Failed();
    tags_.AddAscii(tifftag::PageName, p.TIFF_PageName);
    if (p.TIFF_XPos != 0) tags_.AddRational(tifftag::XPosition, p.TIFF_XPos);
    if (p.TIFF_YPos != 0) tags_.AddRational(tifftag::YPosition, p.TIFF_YPos);
    // An EXIF block (no bitmap, no blocks of its own) describes no page.
    if (pixels || metadataBlocks) tags_.AddLong(tifftag::NewSubfileType, 0);
    if (p.TIFF_PageNumber >= 0 || p.TIFF_PageCount >= 0)
        tags_.AddShorts(tifftag::PageNumber,
                        {uint16_t(std::max(p.TIFF_PageNumber, 0)), uint16_t(std::max(p.TIFF_PageCount, 0))});
    if (metadataBlocks) {
        std::vector<uint8_t> iptc = p.IPTC_Info.WriteBlock(false);
        if (!iptc.empty()) {
            // Counted in LONGs: the block is padded so that the count covers it exactly.
            iptc.resize((iptc.size() + 3) / 4 * 4, 0);
            tags_.AddBlock(tifftag::IPTC, tftLONG, iptc.data(), int64_t(iptc.size()));
        }
        if (!p.XMP_Text.empty())
            tags_.AddBlock(tifftag::XMP, tftBYTE, reinterpret_cast<const uint8_t*>(p.XMP_Text.data()),
                           int64_t(p.XMP_Text.size()));
        if (TIEImagingAnnot* annot = p.ImagingAnnotations()) {
            const std::vector<uint8_t> block = annot->WriteBlock();
            if (!block.empty())
                tags_.AddBlock(tifftag::ImagingAnnotations, tftBYTE, block.data(), int64_t(block.size()));
        }
        if (TIEICC* icc = p.InputICCProfile();
            icc && (pixels ? icc->DescribesWritten(PageSamplesSpace(p)) : icc->IsValid() && !icc->Applied))
            tags_.AddBlock(tifftag::ICCProfile, tftUNDEFINED, icc->Raw(), icc->RawLength());
    }

    const int64_t dirAt = tags_.WriteDirectory(insert_ ? insertOld_ : 0);
    if (dirAt < 0) return Failed();
    uint8_t b[8];
    if (insert_) {
        StoreLE32(b, uint32_t(dirAt));
        stream.Seek(insertLink_, soBeginning);
        WriteStreamOrAbort(stream, &aborting, b, 4);
    } else {
        b[0] = 'I';
        b[1] = 'I';
        StoreLE16(b + 2, 42);
        StoreLE32(b + 4, uint32_t(dirAt));
        stream.Seek(start_, soBeginning);
        WriteStreamOrAbort(stream, &aborting, b, 8);
    }
    stream.Seek(0, soEnd);
    return aborting ? Failed() : result_;
}

int32_t TTiffPageWriter::Failed() {
    // An insert that did not end leaves the file as it was: what it appended
    // goes (the old pages link to none of it).
    if (insert_ && oldSize_ >= 0) {
        try {
            stream_.SetSize(oldSize_);
        } catch (const std::exception&) {
        }
    }
    return 0;
}

int32_t EncodeTiffDirectory(TStream& stream, bool insert, TIEProgressRecord& progress, TIOParamsVals& params,
                            bool metadataBlocks) {
    TTiffPageWriter page(stream, insert, progress, params);
    return page.Finish(false, metadataBlocks);
}

}  // namespace ie
