/*
 * Holds the read and write parameters of an image together with its metadata objects, and keeps
 * fields that mirror each other in step. Setters write a common value to its per-format twins, and
 * the DPI setters also pass it to the owner's image view. Annotations, ICC profiles and the EXIF
 * thumbnail are created on first request and are null until then, so Assign copies or drops each
 * one. SetDefaults resets everything, ResetFileInfo only what came from a file. NoteReadLayout
 * records the colour layout after a read, against which LayoutFromRead later compares the current
 * fields.
 */
#include "meta/ieparams.h"

#include <algorithm>
#include <ctime>

#include "core/iebitmap.h"
#include "core/ieglobals.h"
#include "core/ienumeric.h"
#include "core/ieviewhost.h"
#include "meta/ieannot.h"
#include "meta/ieexif.h"
#include "meta/ieicc.h"

namespace ie {

// Gives the local calendar day as whole days counted from 1899-12-30, without a time of day; 0
// when the local time cannot be had.
double TodayAsDateValue() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local)) return 0;
    // Days from 1970-01-01 of a civil date (proleptic Gregorian).
    int64_t y = int64_t(local.tm_year) + 1900;
    const int64_t m = local.tm_mon + 1;
    const int64_t d = local.tm_mday;
    // Years are counted from March, so January and February belong to the year before. The leap
    // day then comes last and does not shift the day numbers of the other months.
    y -= m <= 2;
    // An era is 400 years or 146,097 days. Subtracting 399 first makes the division round down for
    // negative years, which keeps yoe within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // 1 March is day 0 and 29 February day 365. For 1970-01-01 the year becomes 1969, so era is 4,
    // yoe 369, doy 306 and doe 135,080; 584,388 + 135,080 - 719,468 is 0, and the function returns
    // 25,569.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t daysSince1970 = era * 146097 + doe - 719468;
    return double(daysSince1970 + 25569);  // 1899-12-30 lies 25,569 days before 1970-01-01
}

namespace {

// Reading outside the array gives the caller's "not set" value, so an index that is too large
// looks the same as an element that was never filled.
template <typename T, size_t N>
T Element(const std::array<T, N>& a, int32_t i, T notSet) {
    return i >= 0 && size_t(i) < N ? a[size_t(i)] : notSet;
}

// A write outside the array is ignored without a sign to the caller.
template <typename T, size_t N>
void SetElement(std::array<T, N>& a, int32_t i, T v) {
    if (i >= 0 && size_t(i) < N) a[size_t(i)] = v;
}

constexpr uint8_t kAPP1 = 225;

}  // namespace

// fOwner has to be set before SetDefaults runs, since that asks the owner for the bitmap size and
// decides by it whether the DPI is reset.
TIOParamsVals::TIOParamsVals(IIOParamsOwner* owner) : fOwner(owner) { SetDefaults(); }

// Defined here because the unique_ptr members need the complete types of what they delete, which
// the includes above supply.
TIOParamsVals::~TIOParamsVals() = default;

// Null in three cases: no owner, no attached view, or a view that is not an image view. Callers
// need only this one test.
IViewHost* TIOParamsVals::OwnerImageView() const {
    if (!fOwner) return nullptr;
    IViewHost* view = fOwner->AttachedViewHost();
    return view && view->IsImageView() ? view : nullptr;
}

// Sends the DPI fields to the view without going through SetDpiX and SetDpiY, which would
// overwrite the exact EXIF resolutions with whole numbers. One lock spans both changes.
void TIOParamsVals::PushDpiToView() const {
    if (IViewHost* view = OwnerImageView()) {
        TIEViewUpdateLock lock(*view);
        view->SetDpiX(fDpiX);
        view->SetDpiY(fDpiY);
    }
}

void TIOParamsVals::SetDefaults() {
    // The size and DPI are the only fields that keep their values, and only
    // without an owner.
    const int32_t width = Width, height = Height, dpiX = fDpiX, dpiY = fDpiY;
    // Assigning a fresh base object resets every plain field at once, so a field added to
    // TIOParamsFields is covered without a line here. The four values saved above would be lost by
    // it and are put back.
    static_cast<TIOParamsFields&>(*this) = TIOParamsFields{};
    Width = width;
    Height = height;
    fDpiX = dpiX;
    fDpiY = dpiY;
    if (fOwner) {
        int32_t w = 0, h = 0;
        // When the owner cannot tell a size, the earlier Width and Height stay.
        if (fOwner->PlatformBitmapSize(w, h)) {
            Width = w;
            Height = h;
        }
        // Goes through the setters so that the view receives the default resolution too.
        SetDpiX(IEGlobals().DefaultDpiX);
        SetDpiY(IEGlobals().DefaultDpiY);
    }
    const TIEGlobals& g = IEGlobals();
    TIFF_LZWDecoder = g.TiffLzwDecode;
    TIFF_LZWEncoder = g.TiffLzwEncode;
    GIF_LZWDecoder = g.GifLzwDecode;
    GIF_LZWEncoder = g.GifLzwEncode;
    TGA_DateTime = TodayAsDateValue();

    // The marker list is emptied before ResetEXIF, whose search for an EXIF marker then has
    // nothing to look through.
    JPEG_MarkerList.Clear();
    DICOM_Tags.Clear();
    IPTC_Info.Clear();
    ResetEXIF();
    fAnnotations.reset();
    fInputICC.reset();
    fOutputICC.reset();
    fDefaultICC.reset();
}

// Clears the EXIF fields, the thumbnail and the maker note, and takes the first EXIF marker out of
// the list. The marker has to go as well, because PrepareJpegMarkers leaves an existing one in
// place when it has no new EXIF block to put there. Other APP1 markers, such as an XMP packet,
// stay.
void TIOParamsVals::ResetEXIF() {
    static_cast<TIOParamsEXIFFields&>(*this) = TIOParamsEXIFFields{};
    fEXIF_Bitmap.reset();
    EXIF_MakerNote.Clear();
    for (int32_t i = 0; i < JPEG_MarkerList.Count(); ++i) {
        if (JPEG_MarkerList.GetKind(i) == kAPP1 &&
            IsEXIFBlock(JPEG_MarkerList.GetData(i), JPEG_MarkerList.GetLength(i))) {
            JPEG_MarkerList.Remove(i);
            break;
        }
    }
}

// Each text is kept once, in the order of first appearance, so a warning repeated during a read
// shows up a single time.
void TIOParamsVals::AddReadWarning(const std::string& text) {
    if (std::find(ReadWarnings.begin(), ReadWarnings.end(), text) == ReadWarnings.end()) ReadWarnings.push_back(text);
}

// Drops what describes one particular file, so that it cannot carry over to the next. Write
// settings, size and DPI are not touched here, and of the ICC profiles only the input one goes;
// the output and default profiles remain.
void TIOParamsVals::ResetFileInfo() {
    ReadWarnings.clear();
    IPTC_Info.Clear();
    fAnnotations.reset();
    JPEG_MarkerList.Clear();
    ResetEXIF();
    GIF_Comments.clear();
    DICOM_Tags.Clear();
    PNG_TextKeys.clear();
    PNG_TextValues.clear();
    TIFF_DocumentName.clear();
    TIFF_ImageDescription.clear();
    TIFF_PageName.clear();
    TGA_ImageID.clear();
    TGA_Author.clear();
    TGA_ImageName.clear();
    PNM_Comments.clear();
    XMP_Text.clear();
    fInputICC.reset();
}

TIEColorLayout TIOParamsVals::CurrentColorLayout() const {
    TIEColorLayout l;
    l.Valid = true;
    l.BitsPerSample = BitsPerSample;
    l.SamplesPerPixel = SamplesPerPixel;
    l.TIFF_PhotometricInterpretation = TIFF_PhotometricInterpretation;
    l.TIFF_Compression = TIFF_Compression;
    l.JPEG_ColorSpace = JPEG_ColorSpace;
    l.J2000_ColorSpace = J2000_ColorSpace;
    l.TGA_Grey = TGA_Grey;
    return l;
}

// Takes a snapshot of the colour fields and notes in Owned which format's fields the reader filled
// itself. For any other type Owned is 0, and LayoutFromRead then judges no group by equality.
void TIOParamsVals::NoteReadLayout(TIEFileTypeId type) {
    ReadLayout = CurrentColorLayout();
    // The JPEG 2000 reader leaves its colour space field to the caller.
    ReadLayout.Owned = type == ieftTIFF ? ieclTIFF : type == ieftJPEG ? ieclJPEG : type == ieftTGA ? ieclTGA : 0;
}

// Brings only depth and sample count up to date, so the first test in LayoutFromRead passes again
// after these two have changed. The recorded colour space fields and Owned stay as the read left
// them, so edits to those are still noticed.
void TIOParamsVals::KeepReadLayout() {
    ReadLayout.BitsPerSample = BitsPerSample;
    ReadLayout.SamplesPerPixel = SamplesPerPixel;
}

// Tells whether the current fields still describe the layout that was read, looking only at the
// format groups in writerGroup. Without a recorded read, or with a different depth or sample
// count, the answer is false.
bool TIOParamsVals::LayoutFromRead(uint8_t writerGroup) const {
    const TIEColorLayout& r = ReadLayout;
    if (!r.Valid || r.BitsPerSample != BitsPerSample || r.SamplesPerPixel != SamplesPerPixel) return false;
    // A group not asked about passes. A group the reader filled must be unchanged; any other
    // passes unless its fields ask for grey. After a JPEG read, a changed JPEG_ColorSpace fails
    // the JPEG group, while the TIFF group fails only if, say, TIFF_PhotometricInterpretation is 0
    // or 1.
    const auto same = [&](uint8_t group, bool equal, bool asksGrey) {
        return !(writerGroup & group) || ((r.Owned & group) ? equal : !asksGrey);
    };
    return same(ieclTIFF,
                r.TIFF_PhotometricInterpretation == TIFF_PhotometricInterpretation &&
                    r.TIFF_Compression == TIFF_Compression,
                TIFF_PhotometricInterpretation <= 1 || (TIFF_Compression >= 1 && TIFF_Compression <= 4)) &&
           same(ieclJPEG, r.JPEG_ColorSpace == JPEG_ColorSpace, JPEG_ColorSpace == 1) &&
           same(ieclJ2000, r.J2000_ColorSpace == J2000_ColorSpace, J2000_ColorSpace == 0) &&
           same(ieclTGA, r.TGA_Grey == TGA_Grey, TGA_Grey);
}

// Copies settings and metadata but not fOwner, so the target stays tied to its own owner and view.
void TIOParamsVals::Assign(const TIOParamsVals& source) {
    if (&source == this) return;
    // The plain groups copy as a whole; this also takes the fields that have
    // setters, whose twins are copied with them, so only the view is left to
    // follow. The exact resolutions stay the source's.
    static_cast<TIOParamsFields&>(*this) = source;
    static_cast<TIOParamsEXIFFields&>(*this) = source;
    PushDpiToView();

    JPEG_MarkerList.CopyFrom(&source.JPEG_MarkerList);
    IPTC_Info.CopyFrom(&source.IPTC_Info);
    DICOM_Tags.CopyFrom(source.DICOM_Tags);
    EXIF_MakerNote.CopyFrom(source.EXIF_MakerNote);

    // Without a source thumbnail the target's goes too: a later write would
    // otherwise put another image's thumbnail beside the copied EXIF fields.
    if (source.fEXIF_Bitmap)
        CreateEXIFBitmap().Assign(source.fEXIF_Bitmap.get());
    else
        fEXIF_Bitmap.reset();
    // Going through the getter creates the target's annotations when needed and makes this object
    // their Parent, not the source.
    if (source.fAnnotations)
        GetImagingAnnotations().CopyFrom(*source.fAnnotations);
    else
        fAnnotations.reset();
    // Allocates the profile directly; GetOutputICCProfile would first load sRGB into a new one. A
    // profile missing in the source goes in the target too, and the next getter call then creates
    // it afresh.
    auto copyProfile = [](std::unique_ptr<TIEICC>& target, const std::unique_ptr<TIEICC>& src) {
        if (!src) {
            target.reset();
            return;
        }
        if (!target) target = std::make_unique<TIEICC>();
        target->CopyFrom(*src);
    };
    copyProfile(fInputICC, source.fInputICC);
    copyProfile(fOutputICC, source.fOutputICC);
    copyProfile(fDefaultICC, source.fDefaultICC);
}

// Takes over how pixels are encoded in each format: depth, compression, colour space and codec
// settings. Size, DPI, image indexes, text fields and the metadata objects stay the target's own.
// The list is written out field by field, so a new compression field must be added here by hand.
void TIOParamsVals::AssignCompression(const TIOParamsVals& s) {
    if (&s == this) return;
    BitsPerSample = s.BitsPerSample;
    SamplesPerPixel = s.SamplesPerPixel;

    TIFF_Compression = s.TIFF_Compression;
    TIFF_PhotometricInterpretation = s.TIFF_PhotometricInterpretation;
    TIFF_PlanarConfiguration = s.TIFF_PlanarConfiguration;
    // The setter is used so that the EXIF orientation follows its TIFF twin.
    SetTIFFOrientation(s.fTIFF_Orientation);
    TIFF_LZWDecoder = s.TIFF_LZWDecoder;
    TIFF_LZWEncoder = s.TIFF_LZWEncoder;
    TIFF_AdjustOrientation = s.TIFF_AdjustOrientation;
    TIFF_JPEGQuality = s.TIFF_JPEGQuality;
    TIFF_JPEGColorSpace = s.TIFF_JPEGColorSpace;
    TIFF_FillOrder = s.TIFF_FillOrder;
    TIFF_DeflateLevel = s.TIFF_DeflateLevel;

    GIF_Interlaced = s.GIF_Interlaced;
    GIF_LZWDecoder = s.GIF_LZWDecoder;
    GIF_LZWEncoder = s.GIF_LZWEncoder;

    JPEG_ColorSpace = s.JPEG_ColorSpace;
    JPEG_Quality = s.JPEG_Quality;
    JPEG_DCTMethod = s.JPEG_DCTMethod;
    JPEG_ChromaSampling = s.JPEG_ChromaSampling;
    JPEG_OptimalHuffman = s.JPEG_OptimalHuffman;
    JPEG_Smoothing = s.JPEG_Smoothing;
    JPEG_Progressive = s.JPEG_Progressive;
    JPEG_DensityUnit = s.JPEG_DensityUnit;

    J2000_ColorSpace = s.J2000_ColorSpace;
    J2000_Rate = s.J2000_Rate;
    J2000_ProgressionOrder = s.J2000_ProgressionOrder;

    PCX_Version = s.PCX_Version;
    PCX_Compression = s.PCX_Compression;

    BMP_Version = s.BMP_Version;
    BMP_Compression = s.BMP_Compression;
    BMP_Alpha = s.BMP_Alpha;

    PNG_Interlaced = s.PNG_Interlaced;
    PNG_Filter = s.PNG_Filter;
    PNG_CompressionLevel = s.PNG_CompressionLevel;

    TGA_Compressed = s.TGA_Compressed;
    TGA_Grey = s.TGA_Grey;

    PS_Compression = s.PS_Compression;
    PDF_Compression = s.PDF_Compression;
}

// --- common setters ----------------------------------------------------------

void TIOParamsVals::SetDpiX(int32_t dpi) {
    // The EXIF resolution receives the whole number as well. A caller with a fractional value uses
    // SetDpiXExact, which puts the fraction back.
    fDpiX = dpi;
    EXIF_XResolution = dpi;
    if (IViewHost* view = OwnerImageView()) {
        TIEViewUpdateLock lock(*view);
        view->SetDpiX(dpi);
    }
}

void TIOParamsVals::SetDpiY(int32_t dpi) {
    fDpiY = dpi;
    EXIF_YResolution = dpi;
    if (IViewHost* view = OwnerImageView()) {
        TIEViewUpdateLock lock(*view);
        view->SetDpiY(dpi);
    }
}

void TIOParamsVals::SetDpiXExact(double dpi) {
    // The order matters: SetDpiX writes the rounded value into EXIF_XResolution, and the next line
    // replaces it with the exact one. With 299.97 the EXIF field ends up as 299.97 while fDpiX
    // holds the rounded number.
    SetDpiX(Round(dpi));
    EXIF_XResolution = dpi;
}

void TIOParamsVals::SetDpiYExact(double dpi) {
    SetDpiY(Round(dpi));
    EXIF_YResolution = dpi;
}

// One index serves every multi-image format, so a caller can set it without knowing the file type.
// Writing a single format's field directly does not update the others.
void TIOParamsVals::SetImageIndex(int32_t index) {
    fImageIndex = index;
    TIFF_ImageIndex = index;
    DCX_ImageIndex = index;
    GIF_ImageIndex = index;
    ICO_ImageIndex = index;
    CUR_ImageIndex = index;
}

// Covers the formats that report a count, with frames of AVI and media files counted as images.
void TIOParamsVals::SetImageCount(int32_t count) {
    fImageCount = count;
    TIFF_ImageCount = count;
    GIF_ImageCount = count;
    AVI_FrameCount = count;
    MEDIAFILE_FrameCount = count;
}

void TIOParamsVals::SetLoadEXIFThumbnail(bool v) {
    fLoadEXIFThumbnail = v;
    JPEG_LoadEXIFThumbnail = v;
}

void TIOParamsVals::SetAdjustOrientation(bool v) {
    fAdjustOrientation = v;
    TIFF_AdjustOrientation = v;
    JPEG_AdjustOrientation = v;
}

// TIFF and EXIF orientation are one value stored twice; this setter and SetEXIFOrientation write
// both, so the fields agree whichever is called.
void TIOParamsVals::SetTIFFOrientation(int32_t v) {
    fTIFF_Orientation = v;
    fEXIF_Orientation = v;
}

void TIOParamsVals::SetEXIFOrientation(int32_t v) {
    fTIFF_Orientation = v;
    fEXIF_Orientation = v;
}

// --- metadata objects ----------------------------------------------------------

TIEImagingAnnot& TIOParamsVals::GetImagingAnnotations() {
    // Parent is set once, on creation, and points back to this object, which owns the annotations
    // through fAnnotations.
    if (!fAnnotations) {
        fAnnotations = std::make_unique<TIEImagingAnnot>();
        fAnnotations->Parent = this;
    }
    return *fAnnotations;
}

TIEICC& TIOParamsVals::GetInputICCProfile() {
    if (!fInputICC) fInputICC = std::make_unique<TIEICC>();
    return *fInputICC;
}

TIEICC& TIOParamsVals::GetOutputICCProfile() {
    // A new output profile starts as sRGB, unlike the input and default ones, which start as
    // constructed. The load happens only on creation, so a profile set by the caller is not
    // overwritten by later calls.
    if (!fOutputICC) {
        fOutputICC = std::make_unique<TIEICC>();
        fOutputICC->LoadStandardSRGB();
    }
    return *fOutputICC;
}

TIEICC& TIOParamsVals::GetDefaultICCProfile() {
    if (!fDefaultICC) fDefaultICC = std::make_unique<TIEICC>();
    return *fDefaultICC;
}

// --- EXIF ----------------------------------------------------------------------

TIEBitmap& TIOParamsVals::CreateEXIFBitmap() {
    // An existing thumbnail is returned with its content; nothing is cleared here.
    if (!fEXIF_Bitmap) fEXIF_Bitmap = std::make_unique<TIEBitmap>();
    return *fEXIF_Bitmap;
}

void TIOParamsVals::FreeEXIFBitmap() { fEXIF_Bitmap.reset(); }

bool TIOParamsVals::IsEXIFTagSet(int32_t tag) const {
    return std::find(fEXIF_Tags.begin(), fEXIF_Tags.end(), tag) != fEXIF_Tags.end();
}

void TIOParamsVals::MarkEXIFTagSet(int32_t tag) {
    // Checking first keeps each tag in the list once. UnmarkEXIFTagSet depends on this, as it
    // erases a single match.
    if (!IsEXIFTagSet(tag)) fEXIF_Tags.push_back(tag);
}

void TIOParamsVals::UnmarkEXIFTagSet(int32_t tag) {
    auto it = std::find(fEXIF_Tags.begin(), fEXIF_Tags.end(), tag);
    if (it != fEXIF_Tags.end()) fEXIF_Tags.erase(it);
}

// In these indexed accessors an element outside the array reads as 0 for the ISO ratings and -1
// for the others. Their setters store the value only and do not mark a tag, unlike those that use
// SetMarked.
int32_t TIOParamsVals::GetEXIFISOSpeedRating(int32_t i) const { return Element(fEXIF_ISOSpeedRatings, i, 0); }
void TIOParamsVals::SetEXIFISOSpeedRating(int32_t i, int32_t v) { SetElement(fEXIF_ISOSpeedRatings, i, v); }
double TIOParamsVals::GetEXIFWhitePoint(int32_t i) const { return Element(fEXIF_WhitePoint, i, -1.0); }
void TIOParamsVals::SetEXIFWhitePoint(int32_t i, double v) { SetElement(fEXIF_WhitePoint, i, v); }
double TIOParamsVals::GetEXIFPrimaryChromaticities(int32_t i) const {
    return Element(fEXIF_PrimaryChromaticities, i, -1.0);
}
void TIOParamsVals::SetEXIFPrimaryChromaticities(int32_t i, double v) {
    SetElement(fEXIF_PrimaryChromaticities, i, v);
}
double TIOParamsVals::GetEXIFYCbCrCoefficients(int32_t i) const { return Element(fEXIF_YCbCrCoefficients, i, -1.0); }
void TIOParamsVals::SetEXIFYCbCrCoefficients(int32_t i, double v) { SetElement(fEXIF_YCbCrCoefficients, i, v); }
double TIOParamsVals::GetEXIFReferenceBlackWhite(int32_t i) const {
    return Element(fEXIF_ReferenceBlackWhite, i, -1.0);
}
void TIOParamsVals::SetEXIFReferenceBlackWhite(int32_t i, double v) { SetElement(fEXIF_ReferenceBlackWhite, i, v); }

// Stores the value and keeps the tag list in step: a real value marks the tag, the "not set" value
// removes it. SetEXIFPixelXDimension(0), for example, takes 40962 out. T is deduced from field,
// value and notSet together, so the last must be written in the field's own type: -1.0 for a
// double, -1 for an int32_t.
template <typename T>
void TIOParamsVals::SetMarked(T& field, T value, int32_t tag, T notSet) {
    field = value;
    if (value != notSet)
        MarkEXIFTagSet(tag);
    else
        UnmarkEXIFTagSet(tag);
}

void TIOParamsVals::SetEXIFExposureTime(double v) { SetMarked(fEXIF_ExposureTime, v, 33434, -1.0); }
void TIOParamsVals::SetEXIFFNumber(double v) { SetMarked(fEXIF_FNumber, v, 33437, -1.0); }
void TIOParamsVals::SetEXIFExposureProgram(int32_t v) { SetMarked(fEXIF_ExposureProgram, v, 34850, -1); }
void TIOParamsVals::SetEXIFCompressedBitsPerPixel(double v) {
    SetMarked(fEXIF_CompressedBitsPerPixel, v, 37122, 0.0);
}
void TIOParamsVals::SetEXIFShutterSpeedValue(double v) { SetMarked(fEXIF_ShutterSpeedValue, v, 37377, -1.0); }
void TIOParamsVals::SetEXIFApertureValue(double v) { SetMarked(fEXIF_ApertureValue, v, 37378, -1.0); }
// Brightness can properly be negative, so -1 has to remain a usable value and -1000 stands for
// "not set". The same holds for the exposure bias.
void TIOParamsVals::SetEXIFBrightnessValue(double v) { SetMarked(fEXIF_BrightnessValue, v, 37379, -1000.0); }
void TIOParamsVals::SetEXIFExposureBiasValue(double v) { SetMarked(fEXIF_ExposureBiasValue, v, 37380, -1000.0); }
void TIOParamsVals::SetEXIFMaxApertureValue(double v) { SetMarked(fEXIF_MaxApertureValue, v, 37381, -1000.0); }
void TIOParamsVals::SetEXIFSubjectDistance(double v) { SetMarked(fEXIF_SubjectDistance, v, 37382, -1.0); }
void TIOParamsVals::SetEXIFMeteringMode(int32_t v) { SetMarked(fEXIF_MeteringMode, v, 37383, -1); }
void TIOParamsVals::SetEXIFLightSource(int32_t v) { SetMarked(fEXIF_LightSource, v, 37384, -1); }
void TIOParamsVals::SetEXIFFlash(int32_t v) { SetMarked(fEXIF_Flash, v, 37385, -1); }
void TIOParamsVals::SetEXIFFocalLength(double v) { SetMarked(fEXIF_FocalLength, v, 37386, -1.0); }
void TIOParamsVals::SetEXIFColorSpace(int32_t v) { SetMarked(fEXIF_ColorSpace, v, 40961, -1); }
void TIOParamsVals::SetEXIFPixelXDimension(int32_t v) { SetMarked(fEXIF_PixelXDimension, v, 40962, 0); }
void TIOParamsVals::SetEXIFPixelYDimension(int32_t v) { SetMarked(fEXIF_PixelYDimension, v, 40963, 0); }
void TIOParamsVals::SetEXIFFocalPlaneXResolution(double v) {
    SetMarked(fEXIF_FocalPlaneXResolution, v, 41486, -1.0);
}
void TIOParamsVals::SetEXIFFocalPlaneYResolution(double v) {
    SetMarked(fEXIF_FocalPlaneYResolution, v, 41487, -1.0);
}
void TIOParamsVals::SetEXIFFocalPlaneResolutionUnit(int32_t v) {
    SetMarked(fEXIF_FocalPlaneResolutionUnit, v, 41488, -1);
}
void TIOParamsVals::SetEXIFExposureIndex(double v) { SetMarked(fEXIF_ExposureIndex, v, 41493, -1.0); }
void TIOParamsVals::SetEXIFSensingMethod(int32_t v) { SetMarked(fEXIF_SensingMethod, v, 41495, -1); }
void TIOParamsVals::SetEXIFFileSource(int32_t v) { SetMarked(fEXIF_FileSource, v, 41728, -1); }
void TIOParamsVals::SetEXIFSceneType(int32_t v) { SetMarked(fEXIF_SceneType, v, 41729, -1); }

// Gives the divisor by which a JPEG is reduced while it is read. JPEG_ReadScale 0 chooses it from
// the wanted Width and Height, 2 to 4 fix it at 2, 4 or 8, and other values mean full size.
int32_t JPEGScaleDenominator(const TIOParamsVals& params, int32_t imageWidth, int32_t imageHeight) {
    switch (params.JPEG_ReadScale) {
        case 0:
            if (params.Width > 0 && params.Height > 0) {
                // Tries the strongest reduction first and takes the first one that still covers
                // the wanted size in both directions. For a 4000 x 3000 image and a wanted 900 x
                // 700, 8 gives 500 x 375, which is too small, and 4 gives 1000 x 750, so 4 is
                // returned. An image smaller than twice the wanted size is read in full.
                for (int32_t d : {8, 4, 2})
                    if (imageWidth / d >= params.Width && imageHeight / d >= params.Height) return d;
            }
            return 1;
        case 2: return 2;
        case 3: return 4;
        case 4: return 8;
        default: return 1;
    }
}

}  // namespace ie
