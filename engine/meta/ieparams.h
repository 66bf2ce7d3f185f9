// Everything known about one image file apart from its pixels: the common
// description, one group of fields per file format, the EXIF and GPS fields and
// the metadata objects. Every reader fills a TIOParamsVals and every writer
// obeys one; an input/output object owns one, and free-standing instances serve
// as scratch parameters.
//
// Plain fields are public and named by their group (TIFF_Compression,
// JPEG_Quality, ...). A field whose change must reach something else (the view,
// the twin fields of other groups, the list of set EXIF tags) is private behind
// its setter. Texts are UTF-8; texts that come from a file stay its bytes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/iedefs.h"
#include "core/ielzwprocs.h"
#include "meta/iedicomtags.h"
#include "meta/iefiletype.h"
#include "meta/ieiptc.h"
#include "meta/iemarkerlist.h"
#include "meta/ietagshandler.h"

namespace ie {

class IViewHost;
class TIEBitmap;
class TIEICC;
class TIEImagingAnnot;

using TIEStringList = std::vector<std::string>;

// What the parameters need of the input/output object that owns them.
class IIOParamsOwner {
public:
    virtual ~IIOParamsOwner() = default;
    // The view the owner is attached to, or null.
    // Called from the parameters' constructor too: an owner creates its
    // parameters once this answers.
    virtual IViewHost* AttachedViewHost() const = 0;
    // The size of the platform bitmap that holds the owner's picture; false when
    // it has none.
    virtual bool PlatformBitmapSize(int32_t& width, int32_t& height) const { return false; }
};

// Pairs of the ICO writer's size table.
struct TIEIcoSize {
    int32_t Width = 0, Height = 0;
    friend bool operator==(const TIEIcoSize&, const TIEIcoSize&) = default;
};

inline constexpr TRGB IEBlack{0, 0, 0};
inline constexpr TRGB IEWhite{255, 255, 255};

// The colour layout that a read leaves in the parameters: the bits and
// samples, and each format's own choice of grey, palette or colour space.
struct TIEColorLayout {
    bool Valid = false;  // false until a read notes one
    // The groups whose fields the read's own format sets (iecl... bits); a
    // field of another group is the caller's, set before the read or kept.
    uint8_t Owned = 0;
    int32_t BitsPerSample = 0, SamplesPerPixel = 0;
    uint8_t TIFF_PhotometricInterpretation = 0, TIFF_Compression = 0;
    uint8_t JPEG_ColorSpace = 0, J2000_ColorSpace = 0;
    bool TGA_Grey = false;
};
inline constexpr uint8_t ieclTIFF = 1, ieclJPEG = 2, ieclJ2000 = 4, ieclTGA = 8;

// The common fields and the per-format groups, with their default values. A
// base of its own so that the whole of it can be copied and set to its
// defaults in one step.
class TIOParamsFields {
public:
    // --- common --------------------------------------------------------------
    int32_t BitsPerSample = 8;
    std::string FileName;  // of the last file read or written; stream reads leave it empty
    int32_t SamplesPerPixel = 3;
    int32_t Width = 0;   // of the image in the file; the automatic JPEG scale reads them as the wanted size
    int32_t Height = 0;
    TIEFileTypeId FileType = ieftUnknown;
    bool BMPWithoutFileHeader = false;  // the data starts at the bitmap information header
    int32_t OriginalWidth = 0;  // as stored, before any scaling on load
    int32_t OriginalHeight = 0;
    // What the last read passed over or made up without failing, one line
    // each ("JPEG: the file is cut short ..."): the picture shows what the
    // file holds, but not all of it is the file's.
    TIEStringList ReadWarnings;

    // --- TIFF ----------------------------------------------------------------
    // 0 none, 1 CCITT modified Huffman, 2 CCITT Group 3, 3 Group 3 2-D, 4 Group 4,
    // 5 LZW, 6 old-style JPEG, 7 JPEG, 8 PackBits, 9 ZIP, 10 Deflate
    uint8_t TIFF_Compression = 0;
    int32_t TIFF_ImageIndex = 0;  // page to read; position at which the writer inserts
    int32_t TIFF_SubIndex = -1;   // 0 or more: read that entry of the page's sub-image list
    // 0 white is zero, 1 black is zero, 2 RGB, 3 palette, 4 mask, 5 CMYK, 6 YCbCr, 7 CIE L*a*b*
    uint8_t TIFF_PhotometricInterpretation = 2;
    int32_t TIFF_PlanarConfiguration = 1;
    int32_t TIFF_XPos = 0;
    int32_t TIFF_YPos = 0;
    int32_t TIFF_TileIndex = -1;  // -1 reads the whole image, else one tile
    std::string TIFF_DocumentName;
    std::string TIFF_ImageDescription;
    std::string TIFF_PageName;
    int32_t TIFF_PageNumber = -1;
    int32_t TIFF_PageCount = -1;
    TTiffLzwDecodeProc TIFF_LZWDecoder = nullptr;  // null: the installed one
    TTiffLzwEncodeProc TIFF_LZWEncoder = nullptr;
    bool TIFF_AdjustOrientation = false;
    int32_t TIFF_JPEGQuality = 80;
    uint8_t TIFF_JPEGColorSpace = 2;  // coded as JPEG_ColorSpace
    int32_t TIFF_DeflateLevel = 1;    // 0, 1 or 2: the writer's zlib level choice
    int32_t TIFF_ImageCount = 0;
    int32_t TIFF_FillOrder = 1;
    bool TIFF_LittleEndian = true;

    // --- DCX -----------------------------------------------------------------
    int32_t DCX_ImageIndex = 0;

    // --- GIF -----------------------------------------------------------------
    std::string GIF_Version = "GIF89a";
    int32_t GIF_ImageIndex = 0;
    int32_t GIF_XPos = 0;
    int32_t GIF_YPos = 0;
    int32_t GIF_Delay = 0;  // 1/100 s
    bool GIF_Transparent = false;
    TRGB GIF_TransparentColor = IEBlack;
    bool GIF_Interlaced = false;
    int32_t GIF_ScreenWidth = 0;
    int32_t GIF_ScreenHeight = 0;
    TRGB GIF_Background = IEBlack;
    int32_t GIF_PixelAspectRatio = 0;
    TIEStringList GIF_Comments;
    uint8_t GIF_DisposalMethod = 2;
    TGifLzwDecodeProc GIF_LZWDecoder = nullptr;  // null: the installed one
    TGifLzwEncodeProc GIF_LZWEncoder = nullptr;
    int32_t GIF_ImageCount = 0;

    // --- JPEG ----------------------------------------------------------------
    uint8_t JPEG_ColorSpace = 2;  // 0 RGB, 1 grey, 2 YCbCr, 3 CMYK, 4 YCbCrK
    int32_t JPEG_Quality = 80;
    uint8_t JPEG_DCTMethod = 0;       // 0 integer, 1 fast integer, 2 floating point
    uint8_t JPEG_ChromaSampling = 1;  // YCbCr first component: 0 2×1, 1 2×2, 2 1×1
    bool JPEG_OptimalHuffman = false;
    int32_t JPEG_Smoothing = 0;
    bool JPEG_Progressive = false;
    // The unit of the read file's JFIF density (0 an aspect ratio only, 1
    // per inch, 2 per centimetre); the writer states the DPI in it again.
    uint8_t JPEG_DensityUnit = 1;
    uint8_t JPEG_ReadScale = 1;  // 0 automatic, 1 full, 2 half, 3 quarter, 4 eighth
    int32_t JPEG_ScaleUsed = 1;  // denominator of the last read
    int32_t JPEG_WarningCount = 0;
    int32_t JPEG_LastWarningCode = 0;
    bool JPEG_AdjustOrientation = false;
    bool JPEG_LoadEXIFThumbnail = false;
    // Quarter turns counter-clockwise (1 or 3) that the reader makes while it
    // decodes, writing the rows straight into the turned picture, so that a
    // turned photo never needs a second picture in memory; 0 none. A read
    // that could not turn (a scaled thumbnail, orientation adjusted) sets it
    // back to 0. The engine's own; no file stores it.
    int32_t JPEG_TurnOnRead = 0;

    // --- JPEG 2000 -----------------------------------------------------------
    uint8_t J2000_ColorSpace = 1;  // 0 grey, 1 RGB, 2 YCbCr
    double J2000_Rate = 1.0;
    uint8_t J2000_ProgressionOrder = 0;  // 0 lrcp, 1 rlcp

    // --- PCX -----------------------------------------------------------------
    int32_t PCX_Version = 5;
    uint8_t PCX_Compression = 1;  // 0 none, 1 RLE

    // --- BMP -----------------------------------------------------------------
    uint8_t BMP_Version = 1;  // 0 other header size, 1 40-byte header, 2 OS/2 1.x, 3 OS/2 2.x
    uint8_t BMP_Compression = 0;  // 0 none, 1 RLE
    bool BMP_Alpha = false;

    // --- ICO, CUR ------------------------------------------------------------
    int32_t ICO_ImageIndex = 0;
    TRGB ICO_Background = IEWhite;  // given to transparent pixels on reading
    int32_t CUR_ImageIndex = 0;
    int32_t CUR_XHotSpot = 0;
    int32_t CUR_YHotSpot = 0;
    TRGB CUR_Background = IEWhite;
    // Which images the ICO writer writes: the leading pairs with a positive width.
    std::array<TIEIcoSize, 16> ICO_Sizes{{{64, 64}}};
    std::array<int32_t, 16> ICO_BitCount{{8}};

    // --- PNG -----------------------------------------------------------------
    bool PNG_Interlaced = false;
    TRGB PNG_Background = IEBlack;
    uint8_t PNG_Filter = 0;  // 0 none, 1 sub, 2 Paeth
    int32_t PNG_CompressionLevel = 5;
    TIEStringList PNG_TextKeys;  // one entry per text chunk, at the same positions
    TIEStringList PNG_TextValues;

    // --- TGA -----------------------------------------------------------------
    int32_t TGA_XPos = 0;
    int32_t TGA_YPos = 0;
    bool TGA_Compressed = true;
    std::string TGA_ImageID;
    std::string TGA_Author;
    double TGA_DateTime = 0;  // days since 1899-12-30; today's date after SetDefaults
    std::string TGA_ImageName;
    TRGB TGA_Background = IEBlack;
    double TGA_AspectRatio = 1.0;
    double TGA_Gamma = 2.2;
    bool TGA_Grey = false;  // write 8-bit images as grey levels

    // --- PNM -----------------------------------------------------------------
    TIEStringList PNM_Comments;

    // --- media (AVI frames and the media reader) -----------------------------
    int32_t AVI_FrameCount = 0;
    int32_t AVI_FrameDelayTime = 0;  // ms
    int32_t MEDIAFILE_FrameCount = 0;
    int32_t MEDIAFILE_FrameDelayTime = 0;

    // --- PostScript ----------------------------------------------------------
    int32_t PS_PaperWidth = 595;  // points
    int32_t PS_PaperHeight = 842;
    uint8_t PS_Compression = 1;
    std::string PS_Title = "No Title";

    // --- PDF -----------------------------------------------------------------
    int32_t PDF_PaperWidth = 595;
    int32_t PDF_PaperHeight = 842;
    uint8_t PDF_Compression = 2;
    std::string PDF_Title, PDF_Author, PDF_Subject, PDF_Keywords, PDF_Creator, PDF_Producer;

    // --- camera RAW ----------------------------------------------------------
    bool RAW_HalfSize = false;
    std::array<double, 4> RAW_DecoderValues{0.6, 1.0, 1.0, 1.0};  // handed in order to the decoder
    std::array<uint8_t, 4> RAW_DecoderSwitches{1, 0, 0, 0};
    std::string RAW_Camera;  // make, model and a third identification text
    bool RAW_AdjustColorsFromThumbnail = false;
    std::string RAW_ExtraParams;

    // --- headerless raw pixels -----------------------------------------------
    bool BMPRAW_ChannelOrder = false;  // false: first and third channel of 24/48-bit pixels exchanged
    uint8_t BMPRAW_Planar = 0;         // 0 interleaved, 1 one plane per channel
    int32_t BMPRAW_RowAlign = 8;       // bits
    int32_t BMPRAW_HeaderSize = 0;     // bytes skipped before the pixels
    uint8_t BMPRAW_DataFormat = 0;     // 0 binary, 1 decimal text, 2 hexadecimal text

    // --- PSD -----------------------------------------------------------------
    bool PSD_LoadLayers = false;
    bool PSD_ReplaceLayers = true;
    bool PSD_Reserved = false;  // kept for its place; no reader or writer uses it

    // --- HD Photo ------------------------------------------------------------
    double HDP_Quality = 0.9;  // handed to the encoder when 0 or more
    bool HDP_Lossless = false;

    // --- file-level ----------------------------------------------------------
    std::string XMP_Text;  // the file's XMP packet
    bool NativePixelFormat = false;  // readers keep the file's own pixel format
    std::vector<TRGB> ColorMap;      // the palette of the read file
    // The colour layout the last read left (see LayoutFromRead).
    TIEColorLayout ReadLayout;

protected:
    int32_t fDpiX = 0, fDpiY = 0;
    int32_t fImageIndex = 0;  // for formats without an index of their own
    int32_t fImageCount = 0;
    bool fLoadEXIFThumbnail = false;
    bool fAdjustOrientation = false;
    int32_t fTIFF_Orientation = 1;
    bool fRAW_LoadEXIFThumbnail = false;
};

// A tag of the read EXIF block that no field models, kept to be written back
// beside the rebuilt ones. Data holds its values in little-endian order, the
// order the writer writes.
struct TIEExifKeptTag {
    enum TDirectory : uint8_t { Main, Exif, Gps, Interop };
    TDirectory Directory = Main;
    uint16_t Tag = 0, Type = 0;
    uint32_t Count = 0;
    std::vector<uint8_t> Data;
};

// The EXIF and GPS groups, each field at its not-set value.
class TIOParamsEXIFFields {
public:
    bool EXIF_Present = false;  // the read file carried an EXIF block
    std::string EXIF_ImageDescription, EXIF_Make, EXIF_Model;
    double EXIF_XResolution = 0;  // the exact twins of DpiX and DpiY
    double EXIF_YResolution = 0;
    int32_t EXIF_ResolutionUnit = 0;
    std::string EXIF_Software, EXIF_Artist, EXIF_DateTime;
    int32_t EXIF_YCbCrPositioning = -1;
    std::string EXIF_Copyright;
    std::string EXIF_ExifVersion;
    std::string EXIF_DateTimeOriginal, EXIF_DateTimeDigitized;
    std::string EXIF_SubsecTime, EXIF_SubsecTimeOriginal, EXIF_SubsecTimeDigitized;
    std::string EXIF_FlashPixVersion;
    std::string EXIF_RelatedSoundFile;
    std::string EXIF_UserComment;      // wide text
    std::string EXIF_UserCommentCode;  // its character code, 8 bytes as read
    int32_t EXIF_Rating = -1;
    std::string EXIF_XPTitle, EXIF_XPComment, EXIF_XPAuthor, EXIF_XPKeywords, EXIF_XPSubject;  // wide texts
    int32_t EXIF_ExposureMode = -1;
    int32_t EXIF_WhiteBalance = -1;
    double EXIF_DigitalZoomRatio = -1;
    int32_t EXIF_FocalLengthIn35mmFilm = -1;
    int32_t EXIF_SceneCaptureType = -1;
    int32_t EXIF_GainControl = -1;
    int32_t EXIF_Contrast = -1;
    int32_t EXIF_Saturation = -1;
    int32_t EXIF_Sharpness = -1;
    int32_t EXIF_SubjectDistanceRange = -1;
    std::string EXIF_ImageUniqueID;

    // GPS: a rational triple is numerator, denominator three times.
    using TRationalTriple = std::array<int32_t, 6>;
    std::string EXIF_GPSVersionID;  // the TIFF writer writes the GPS directory only when set
    std::string EXIF_GPSLatitudeRef;
    TRationalTriple EXIF_GPSLatitude{};
    std::string EXIF_GPSLongitudeRef;
    TRationalTriple EXIF_GPSLongitude{};
    std::string EXIF_GPSAltitudeRef;  // a number as text
    double EXIF_GPSAltitude = 0;
    TRationalTriple EXIF_GPSTimeStamp{};
    std::string EXIF_GPSSatellites, EXIF_GPSStatus, EXIF_GPSMeasureMode;
    double EXIF_GPSDOP = 0;
    std::string EXIF_GPSSpeedRef;
    double EXIF_GPSSpeed = 0;
    std::string EXIF_GPSTrackRef;
    double EXIF_GPSTrack = 0;
    std::string EXIF_GPSImgDirectionRef;
    double EXIF_GPSImgDirection = 0;
    std::string EXIF_GPSMapDatum;
    std::string EXIF_GPSDestLatitudeRef;
    TRationalTriple EXIF_GPSDestLatitude{};
    std::string EXIF_GPSDestLongitudeRef;
    TRationalTriple EXIF_GPSDestLongitude{};
    std::string EXIF_GPSDestBearingRef;
    double EXIF_GPSDestBearing = 0;
    std::string EXIF_GPSDestDistanceRef;
    double EXIF_GPSDestDistance = 0;
    std::string EXIF_GPSDateStamp;
    // The read block stated the orientation (tag 274).
    bool EXIF_OrientationRead = false;
    // Bit n: GPS tag n was in the read block, so a value of 0 is a value (sea
    // level, midnight) and not a field left unset.
    uint32_t EXIF_GPSTagsRead = 0;

    // The read block's tags that the fields above do not model (IFD0, EXIF,
    // GPS and Interop directories); cleared with the EXIF data.
    std::vector<TIEExifKeptTag> EXIF_KeptTags;

protected:
    std::vector<int32_t> fEXIF_Tags;  // tags that hold a value, in the order they were set
    int32_t fEXIF_Orientation = 0;
    std::array<double, 2> fEXIF_WhitePoint{-1, -1};
    std::array<double, 6> fEXIF_PrimaryChromaticities{-1, -1, -1, -1, -1, -1};
    std::array<double, 3> fEXIF_YCbCrCoefficients{-1, -1, -1};
    std::array<double, 6> fEXIF_ReferenceBlackWhite{-1, -1, -1, -1, -1, -1};
    std::array<int32_t, 2> fEXIF_ISOSpeedRatings{0, 0};
    double fEXIF_ExposureTime = -1;
    double fEXIF_FNumber = -1;
    int32_t fEXIF_ExposureProgram = -1;
    double fEXIF_CompressedBitsPerPixel = 0;
    double fEXIF_ShutterSpeedValue = -1;
    double fEXIF_ApertureValue = -1;
    double fEXIF_BrightnessValue = -1000;
    double fEXIF_ExposureBiasValue = -1000;
    double fEXIF_MaxApertureValue = -1000;
    double fEXIF_SubjectDistance = -1;
    int32_t fEXIF_MeteringMode = -1;
    int32_t fEXIF_LightSource = -1;
    int32_t fEXIF_Flash = -1;
    double fEXIF_FocalLength = -1;
    int32_t fEXIF_ColorSpace = -1;
    int32_t fEXIF_PixelXDimension = 0;
    int32_t fEXIF_PixelYDimension = 0;
    double fEXIF_FocalPlaneXResolution = -1;
    double fEXIF_FocalPlaneYResolution = -1;
    int32_t fEXIF_FocalPlaneResolutionUnit = -1;
    double fEXIF_ExposureIndex = -1;
    int32_t fEXIF_SensingMethod = -1;
    int32_t fEXIF_FileSource = -1;
    int32_t fEXIF_SceneType = -1;
};

// Today's local date as a day count from 1899-12-30, the epoch of the date
// values that TGA files exchange with the caller.
double TodayAsDateValue();

class TIOParamsVals : public TIOParamsFields, public TIOParamsEXIFFields {
public:
    explicit TIOParamsVals(IIOParamsOwner* owner = nullptr);
    ~TIOParamsVals();
    TIOParamsVals(const TIOParamsVals&) = delete;
    TIOParamsVals& operator=(const TIOParamsVals&) = delete;

    IIOParamsOwner* Owner() const { return fOwner; }

    // --- operations ----------------------------------------------------------
    // Every field to its default; the metadata emptied. With an owner the size
    // follows its platform bitmap and the DPI the engine's defaults; without one
    // both keep their values.
    void SetDefaults();
    // Run before every read: drops what belonged to the previous file (metadata,
    // EXIF, comments, texts, input profile) and keeps every option.
    void ResetFileInfo();
    // Every EXIF and GPS field to its not-set value; the thumbnail, the maker
    // note and the EXIF APP1 marker go.
    void ResetEXIF();
    // Adds a line to ReadWarnings unless it is there already (a reader that
    // runs more than once in one read says it once).
    void AddReadWarning(const std::string& text);
    // Copies every field and metadata object; the owner stays. An attached view
    // takes the new DPI.
    void Assign(const TIOParamsVals& source);
    // Copies only the encoding choices of every format.
    void AssignCompression(const TIOParamsVals& source);

    // --- common fields with setters -------------------------------------------
    int32_t DpiX() const { return fDpiX; }
    int32_t DpiY() const { return fDpiY; }
    // Also set the EXIF resolution twin and, when the owner shows its picture in
    // an image view, the view's DPI.
    void SetDpiX(int32_t dpi);
    void SetDpiY(int32_t dpi);
    // Set the integer (rounded) through the setter above, then keep the exact value.
    void SetDpiXExact(double dpi);
    void SetDpiYExact(double dpi);

    int32_t ImageIndex() const { return fImageIndex; }
    // Also the index of every multi-image group (TIFF, DCX, GIF, ICO, CUR).
    void SetImageIndex(int32_t index);
    int32_t ImageCount() const { return fImageCount; }
    // Also the TIFF and GIF counts and both media counts. Single-image readers set 1.
    void SetImageCount(int32_t count);

    bool LoadEXIFThumbnail() const { return fLoadEXIFThumbnail; }
    void SetLoadEXIFThumbnail(bool v);  // and the JPEG group's flag
    bool RAW_LoadEXIFThumbnail() const { return fRAW_LoadEXIFThumbnail; }
    void SetRAWLoadEXIFThumbnail(bool v) { fRAW_LoadEXIFThumbnail = v; }

    bool AdjustOrientation() const { return fAdjustOrientation; }
    void SetAdjustOrientation(bool v);  // and the TIFF and JPEG flags

    // The TIFF and EXIF orientation are kept equal by both setters.
    int32_t TIFF_Orientation() const { return fTIFF_Orientation; }
    int32_t EXIF_Orientation() const { return fEXIF_Orientation; }
    void SetTIFFOrientation(int32_t v);
    void SetEXIFOrientation(int32_t v);

    // The colour layout as it stands, and whether it is still the one the
    // last read left. Writers use it to tell a layout carried over from a read
    // (a colour picture read from a two-colour file asks for 1 bit) from one a
    // caller chose (a caller that sets the fields after the read, or calls
    // ForgetReadLayout, gets what it asked for).
    // writerGroup: the group (iecl...) of the format about to be written,
    // whose own fields count too; 0 for the bits and samples alone. A field
    // of a group the read did not own is the caller's: when it asks for grey
    // or two levels (TIFF photometric 0 or 1 or a fax compression, JPEG grey,
    // JPEG 2000 grey, the TGA grey flag) the layout is the caller's choice.
    TIEColorLayout CurrentColorLayout() const;
    void NoteReadLayout(TIEFileTypeId type);
    // After a writer adjusted the bits or samples of a layout carried over
    // from the read: still carried over.
    void KeepReadLayout();
    bool LayoutFromRead(uint8_t writerGroup = 0) const;
    void ForgetReadLayout() { ReadLayout = TIEColorLayout{}; }

    // Frees the palette of the read file; readers call it before storing a new one.
    void FreeColorMap() { ColorMap = {}; }
    int32_t ColorMapCount() const { return int32_t(ColorMap.size()); }

    // --- metadata objects ----------------------------------------------------
    TIEMarkerList JPEG_MarkerList;  // APPn and COM markers of the file
    TIEDICOMTags DICOM_Tags;
    TIEIPTCInfoList IPTC_Info;
    TIETagsHandler EXIF_MakerNote;

    // Created on first request; the list's parent is set to these parameters.
    TIEImagingAnnot& GetImagingAnnotations();
    TIEImagingAnnot* ImagingAnnotations() const { return fAnnotations.get(); }  // null when none
    // The profile embedded in the read file; created empty on first request.
    TIEICC& GetInputICCProfile();
    TIEICC* InputICCProfile() const { return fInputICC.get(); }
    // The target of colour conversion; created on first request.
    TIEICC& GetOutputICCProfile();
    TIEICC* OutputICCProfile() const { return fOutputICC.get(); }
    // Used when the file has none; created empty on first request.
    TIEICC& GetDefaultICCProfile();
    TIEICC* DefaultICCProfile() const { return fDefaultICC.get(); }

    // --- EXIF ----------------------------------------------------------------
    // The thumbnail embedded in the EXIF block, or null.
    TIEBitmap* EXIF_Bitmap() const { return fEXIF_Bitmap.get(); }
    // The thumbnail, created empty when there is none.
    TIEBitmap& CreateEXIFBitmap();
    void FreeEXIFBitmap();

    const std::vector<int32_t>& EXIF_Tags() const { return fEXIF_Tags; }
    bool IsEXIFTagSet(int32_t tag) const;
    void MarkEXIFTagSet(int32_t tag);    // unless there
    void UnmarkEXIFTagSet(int32_t tag);  // when present
    void SetEXIFTags(const std::vector<int32_t>& tags) { fEXIF_Tags = tags; }

    // One element of the array fields; the set-tag list is not touched. An
    // index out of range is ignored by the setters, and the getters return the
    // not-set value for it.
    int32_t GetEXIFISOSpeedRating(int32_t i) const;  // 0..1
    void SetEXIFISOSpeedRating(int32_t i, int32_t v);
    double GetEXIFWhitePoint(int32_t i) const;  // 0..1
    void SetEXIFWhitePoint(int32_t i, double v);
    double GetEXIFPrimaryChromaticities(int32_t i) const;  // 0..5
    void SetEXIFPrimaryChromaticities(int32_t i, double v);
    double GetEXIFYCbCrCoefficients(int32_t i) const;  // 0..2
    void SetEXIFYCbCrCoefficients(int32_t i, double v);
    double GetEXIFReferenceBlackWhite(int32_t i) const;  // 0..5
    void SetEXIFReferenceBlackWhite(int32_t i, double v);

    // These setters store the value, then mark their tag as set when it differs
    // from the not-set value and unmark it when it equals it (exactly).
    double EXIF_ExposureTime() const { return fEXIF_ExposureTime; }
    void SetEXIFExposureTime(double v);  // 33434, not set -1
    double EXIF_FNumber() const { return fEXIF_FNumber; }
    void SetEXIFFNumber(double v);  // 33437, -1
    int32_t EXIF_ExposureProgram() const { return fEXIF_ExposureProgram; }
    void SetEXIFExposureProgram(int32_t v);  // 34850, -1
    double EXIF_CompressedBitsPerPixel() const { return fEXIF_CompressedBitsPerPixel; }
    void SetEXIFCompressedBitsPerPixel(double v);  // 37122, 0
    double EXIF_ShutterSpeedValue() const { return fEXIF_ShutterSpeedValue; }
    void SetEXIFShutterSpeedValue(double v);  // 37377, -1
    double EXIF_ApertureValue() const { return fEXIF_ApertureValue; }
    void SetEXIFApertureValue(double v);  // 37378, -1
    double EXIF_BrightnessValue() const { return fEXIF_BrightnessValue; }
    void SetEXIFBrightnessValue(double v);  // 37379, -1000
    double EXIF_ExposureBiasValue() const { return fEXIF_ExposureBiasValue; }
    void SetEXIFExposureBiasValue(double v);  // 37380, -1000
    double EXIF_MaxApertureValue() const { return fEXIF_MaxApertureValue; }
    void SetEXIFMaxApertureValue(double v);  // 37381, -1000
    double EXIF_SubjectDistance() const { return fEXIF_SubjectDistance; }
    void SetEXIFSubjectDistance(double v);  // 37382, -1
    int32_t EXIF_MeteringMode() const { return fEXIF_MeteringMode; }
    void SetEXIFMeteringMode(int32_t v);  // 37383, -1
    int32_t EXIF_LightSource() const { return fEXIF_LightSource; }
    void SetEXIFLightSource(int32_t v);  // 37384, -1
    int32_t EXIF_Flash() const { return fEXIF_Flash; }
    void SetEXIFFlash(int32_t v);  // 37385, -1
    double EXIF_FocalLength() const { return fEXIF_FocalLength; }
    void SetEXIFFocalLength(double v);  // 37386, -1
    int32_t EXIF_ColorSpace() const { return fEXIF_ColorSpace; }
    void SetEXIFColorSpace(int32_t v);  // 40961, -1
    int32_t EXIF_PixelXDimension() const { return fEXIF_PixelXDimension; }
    void SetEXIFPixelXDimension(int32_t v);  // 40962, 0
    int32_t EXIF_PixelYDimension() const { return fEXIF_PixelYDimension; }
    void SetEXIFPixelYDimension(int32_t v);  // 40963, 0
    double EXIF_FocalPlaneXResolution() const { return fEXIF_FocalPlaneXResolution; }
    void SetEXIFFocalPlaneXResolution(double v);  // 41486, -1
    double EXIF_FocalPlaneYResolution() const { return fEXIF_FocalPlaneYResolution; }
    void SetEXIFFocalPlaneYResolution(double v);  // 41487, -1
    int32_t EXIF_FocalPlaneResolutionUnit() const { return fEXIF_FocalPlaneResolutionUnit; }
    void SetEXIFFocalPlaneResolutionUnit(int32_t v);  // 41488, -1
    double EXIF_ExposureIndex() const { return fEXIF_ExposureIndex; }
    void SetEXIFExposureIndex(double v);  // 41493, -1
    int32_t EXIF_SensingMethod() const { return fEXIF_SensingMethod; }
    void SetEXIFSensingMethod(int32_t v);  // 41495, -1
    int32_t EXIF_FileSource() const { return fEXIF_FileSource; }
    void SetEXIFFileSource(int32_t v);  // 41728, -1
    int32_t EXIF_SceneType() const { return fEXIF_SceneType; }
    void SetEXIFSceneType(int32_t v);  // 41729, -1

private:
    // The owner's view when it is an image view (the only kind that takes the
    // DPI of its parameters), else null.
    IViewHost* OwnerImageView() const;
    void PushDpiToView() const;
    template <typename T>
    void SetMarked(T& field, T value, int32_t tag, T notSet);

    IIOParamsOwner* fOwner;
    std::unique_ptr<TIEBitmap> fEXIF_Bitmap;
    std::unique_ptr<TIEImagingAnnot> fAnnotations;
    std::unique_ptr<TIEICC> fInputICC;
    std::unique_ptr<TIEICC> fOutputICC;
    std::unique_ptr<TIEICC> fDefaultICC;
};

// The denominator (1, 2, 4 or 8) at which the JPEG reader decodes an image of
// the given size under the parameters' read scale. Automatic scale (0) takes
// the largest of 8, 4, 2 that still gives at least the wanted size (the
// parameters' width and height, both positive), else 1.
int32_t JPEGScaleDenominator(const TIOParamsVals& params, int32_t imageWidth, int32_t imageHeight);

}  // namespace ie
