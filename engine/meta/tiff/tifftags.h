// The tags of the TIFF directory structure by name: the baseline and
// extension tags, the EXIF and interoperability tags that share their
// numbering, and the GPS directory's own numbering.
#pragma once

#include <cstdint>

namespace ie {

namespace tifftag {

// Names the 16-bit numbers that identify an entry in a TIFF directory, so that the writer can pass
// them to a TTiffTagList without bare literals. The list stores the number in each entry and sorts
// by it in WriteDirectory, so tags may be added in an order other than the numeric one used here.
// The values are part of the file format: changing one changes what other readers take the entry
// for. GPS tags sit in a namespace apart because their numbers have meaning only inside the GPS
// directory.
inline constexpr uint16_t NewSubfileType = 254;
inline constexpr uint16_t SubfileType = 255;
inline constexpr uint16_t ImageWidth = 256;
inline constexpr uint16_t ImageLength = 257;
inline constexpr uint16_t BitsPerSample = 258;
inline constexpr uint16_t Compression = 259;
// The writer also reads this field's value to name the colour space an ICC profile must match: 0
// and 1 give GRAY, 5 CMYK, 7 Lab, and other values RGB.
inline constexpr uint16_t Photometric = 262;
inline constexpr uint16_t FillOrder = 266;
inline constexpr uint16_t DocumentName = 269;
inline constexpr uint16_t ImageDescription = 270;
inline constexpr uint16_t Make = 271;
inline constexpr uint16_t Model = 272;
inline constexpr uint16_t StripOffsets = 273;
// Written only for codes 1 to 8, and a plain 1 only when the read data stated it.
inline constexpr uint16_t Orientation = 274;
inline constexpr uint16_t SamplesPerPixel = 277;
inline constexpr uint16_t RowsPerStrip = 278;
inline constexpr uint16_t StripByteCounts = 279;
inline constexpr uint16_t XResolution = 282;
inline constexpr uint16_t YResolution = 283;
inline constexpr uint16_t PlanarConfig = 284;
inline constexpr uint16_t PageName = 285;
inline constexpr uint16_t XPosition = 286;
inline constexpr uint16_t YPosition = 287;
inline constexpr uint16_t FreeOffsets = 288;
inline constexpr uint16_t FreeByteCounts = 289;
inline constexpr uint16_t T4Options = 292;
inline constexpr uint16_t T6Options = 293;
// The writer states 2, inches, so XResolution and YResolution must hold dots per inch.
inline constexpr uint16_t ResolutionUnit = 296;
// Two SHORTs, page then count, which just fill the entry's four-byte value. If only one is known
// the other becomes 0: page 2 with count -1 is stored as 2, 0.
inline constexpr uint16_t PageNumber = 297;
inline constexpr uint16_t TransferFunction = 301;
inline constexpr uint16_t Software = 305;
inline constexpr uint16_t DateTime = 306;
inline constexpr uint16_t Artist = 315;
inline constexpr uint16_t Predictor = 317;
inline constexpr uint16_t WhitePoint = 318;
inline constexpr uint16_t PrimaryChromaticities = 319;
inline constexpr uint16_t ColorMap = 320;
inline constexpr uint16_t TileWidth = 322;
inline constexpr uint16_t TileLength = 323;
inline constexpr uint16_t TileOffsets = 324;
inline constexpr uint16_t TileByteCounts = 325;
inline constexpr uint16_t CleanFaxData = 327;
inline constexpr uint16_t SubIFDs = 330;
inline constexpr uint16_t InkSet = 332;
inline constexpr uint16_t NumberOfInks = 334;
inline constexpr uint16_t DotRange = 336;
inline constexpr uint16_t ExtraSamples = 338;
inline constexpr uint16_t SampleFormat = 339;
inline constexpr uint16_t JPEGTables = 347;
inline constexpr uint16_t JPEGProc = 512;
inline constexpr uint16_t JPEGInterchangeFormat = 513;
inline constexpr uint16_t JPEGInterchangeFormatLength = 514;
inline constexpr uint16_t JPEGRestartInterval = 515;
inline constexpr uint16_t JPEGLosslessPredictors = 517;
inline constexpr uint16_t JPEGPointTransforms = 518;
inline constexpr uint16_t JPEGQTables = 519;
inline constexpr uint16_t JPEGDCTables = 520;
inline constexpr uint16_t JPEGACTables = 521;
inline constexpr uint16_t YCbCrCoefficients = 529;
inline constexpr uint16_t YCbCrSubSampling = 530;
inline constexpr uint16_t YCbCrPositioning = 531;
inline constexpr uint16_t ReferenceBlackWhite = 532;
inline constexpr uint16_t XMP = 700;
// A rating of 0 is a value and is written; only negative ones are left out.
inline constexpr uint16_t Rating = 18246;
inline constexpr uint16_t ImagingAnnotations = 32932;
inline constexpr uint16_t Copyright = 33432;
inline constexpr uint16_t ExposureTime = 33434;
inline constexpr uint16_t FNumber = 33437;
// Typed as LONG, so its count is in four-byte units: a block of 10 bytes is padded to 12 and
// counted as 3.
inline constexpr uint16_t IPTC = 33723;
// Holds the offset of the EXIF directory, which has to be written before the directory that points
// to it, since its position is known only then.
inline constexpr uint16_t ExifIFD = 34665;
inline constexpr uint16_t ICCProfile = 34675;
inline constexpr uint16_t ExposureProgram = 34850;
inline constexpr uint16_t GPSIFD = 34853;
// One SHORT, or two when the second speed is not 0.
inline constexpr uint16_t ISOSpeedRatings = 34855;
inline constexpr uint16_t ExifVersion = 36864;
inline constexpr uint16_t DateTimeOriginal = 36867;
inline constexpr uint16_t DateTimeDigitized = 36868;
inline constexpr uint16_t CompressedBitsPerPixel = 37122;
inline constexpr uint16_t ShutterSpeedValue = 37377;
inline constexpr uint16_t ApertureValue = 37378;
inline constexpr uint16_t BrightnessValue = 37379;
inline constexpr uint16_t ExposureBiasValue = 37380;
inline constexpr uint16_t MaxApertureValue = 37381;
inline constexpr uint16_t SubjectDistance = 37382;
inline constexpr uint16_t MeteringMode = 37383;
inline constexpr uint16_t LightSource = 37384;
inline constexpr uint16_t Flash = 37385;
inline constexpr uint16_t FocalLength = 37386;
inline constexpr uint16_t EPStandardID = 37398;
// The note goes straight to the stream at an even offset, and the entry's count is the number of
// bytes WriteToStream reports. Raw data under 13 bytes gets no entry.
inline constexpr uint16_t MakerNote = 37500;
// An eight-byte character code comes before the text, and the count covers both: "Hi" as UNICODE
// takes 8 + 4 + 2 = 14 bytes with its terminator.
inline constexpr uint16_t UserComment = 37510;
inline constexpr uint16_t SubsecTime = 37520;
inline constexpr uint16_t SubsecTimeOriginal = 37521;
inline constexpr uint16_t SubsecTimeDigitized = 37522;
// The XP texts are 16-bit characters typed as BYTE, so the count is in bytes: "Hi" with its
// terminator counts 6.
inline constexpr uint16_t XPTitle = 40091;
inline constexpr uint16_t XPComment = 40092;
inline constexpr uint16_t XPAuthor = 40093;
inline constexpr uint16_t XPKeywords = 40094;
inline constexpr uint16_t XPSubject = 40095;
inline constexpr uint16_t FlashpixVersion = 40960;
inline constexpr uint16_t ColorSpace = 40961;
inline constexpr uint16_t PixelXDimension = 40962;
inline constexpr uint16_t PixelYDimension = 40963;
inline constexpr uint16_t RelatedSoundFile = 40964;
// Goes into the EXIF directory, not the first one, and only when kept tags belong to the
// interoperability directory.
inline constexpr uint16_t InteropIFD = 40965;
inline constexpr uint16_t FocalPlaneXResolution = 41486;
inline constexpr uint16_t FocalPlaneYResolution = 41487;
inline constexpr uint16_t FocalPlaneResolutionUnit = 41488;
inline constexpr uint16_t ExposureIndex = 41493;
inline constexpr uint16_t SensingMethod = 41495;
inline constexpr uint16_t FileSource = 41728;
inline constexpr uint16_t SceneType = 41729;
// From here to SubjectDistanceRange the writer takes -1 as "no value", where earlier EXIF numbers
// such as MeteringMode depend on IsEXIFTagSet.
inline constexpr uint16_t ExposureMode = 41986;
inline constexpr uint16_t WhiteBalance = 41987;
inline constexpr uint16_t DigitalZoomRatio = 41988;
inline constexpr uint16_t FocalLengthIn35mmFilm = 41989;
inline constexpr uint16_t SceneCaptureType = 41990;
inline constexpr uint16_t GainControl = 41991;
inline constexpr uint16_t Contrast = 41992;
inline constexpr uint16_t Saturation = 41993;
inline constexpr uint16_t Sharpness = 41994;
inline constexpr uint16_t SubjectDistanceRange = 41996;
inline constexpr uint16_t ImageUniqueID = 42016;
inline constexpr uint16_t HDPhotoPixelFormat = 48129;
inline constexpr uint16_t HDPhotoImageWidth = 48256;
inline constexpr uint16_t HDPhotoImageHeight = 48257;
inline constexpr uint16_t HDPhotoImageOffset = 48320;
inline constexpr uint16_t HDPhotoImageByteCount = 48321;
inline constexpr uint16_t HDPhotoAlphaOffset = 48322;
inline constexpr uint16_t HDPhotoAlphaByteCount = 48323;
inline constexpr uint16_t DNGVersion = 50706;
inline constexpr uint16_t Padding = 59932;
inline constexpr uint16_t OffsetSchema = 59933;

}  // namespace tifftag

namespace gpstag {

// Four bytes parsed from dotted text: "2.2" gives 2, 2, 0, 0. An empty version text keeps
// WriteTiffExifTags from writing a GPS directory at all.
inline constexpr uint16_t VersionID = 0;
// WriteTiffGpsTags passes many of these tags as plain numbers, and uses the numbers of numeric
// fields as bit positions in EXIF_GPSTagsRead, so both depend on this numbering.
inline constexpr uint16_t LatitudeRef = 1;
// Three rationals, 24 bytes, stored from integer pairs without a detour through double.
inline constexpr uint16_t Latitude = 2;
inline constexpr uint16_t LongitudeRef = 3;
inline constexpr uint16_t Longitude = 4;
// A single BYTE, unlike the other reference tags, which are short texts.
inline constexpr uint16_t AltitudeRef = 5;
inline constexpr uint16_t Altitude = 6;
inline constexpr uint16_t TimeStamp = 7;
inline constexpr uint16_t Satellites = 8;
inline constexpr uint16_t Status = 9;
inline constexpr uint16_t MeasureMode = 10;
inline constexpr uint16_t DOP = 11;
inline constexpr uint16_t SpeedRef = 12;
inline constexpr uint16_t Speed = 13;
inline constexpr uint16_t TrackRef = 14;
inline constexpr uint16_t Track = 15;
inline constexpr uint16_t ImgDirectionRef = 16;
inline constexpr uint16_t ImgDirection = 17;
inline constexpr uint16_t MapDatum = 18;
inline constexpr uint16_t DestLatitudeRef = 19;
inline constexpr uint16_t DestLatitude = 20;
inline constexpr uint16_t DestLongitudeRef = 21;
inline constexpr uint16_t DestLongitude = 22;
inline constexpr uint16_t DestBearingRef = 23;
inline constexpr uint16_t DestBearing = 24;
inline constexpr uint16_t DestDistanceRef = 25;
inline constexpr uint16_t DestDistance = 26;
// This tag, AreaInformation and Differential have no field in WriteTiffGpsTags; they reach the
// file only as kept tags.
inline constexpr uint16_t ProcessingMethod = 27;
inline constexpr uint16_t AreaInformation = 28;
inline constexpr uint16_t DateStamp = 29;
inline constexpr uint16_t Differential = 30;

}  // namespace gpstag

}  // namespace ie
