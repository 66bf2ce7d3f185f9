// The integer identifier of a file format, shared by the registry, content
// detection, the image parameters and the codecs. The values are stored and
// exchanged; 22 and 23 are not used.
#pragma once

#include <cstdint>

namespace ie {

using TIEFileTypeId = int32_t;

inline constexpr TIEFileTypeId ieftUnknown = 0;  // failed detection; no type
inline constexpr TIEFileTypeId ieftTIFF = 1;
inline constexpr TIEFileTypeId ieftGIF = 2;
inline constexpr TIEFileTypeId ieftJPEG = 3;
inline constexpr TIEFileTypeId ieftPCX = 4;
inline constexpr TIEFileTypeId ieftBMP = 5;
inline constexpr TIEFileTypeId ieftICO = 6;
inline constexpr TIEFileTypeId ieftCUR = 7;   // read only
inline constexpr TIEFileTypeId ieftPNG = 8;
inline constexpr TIEFileTypeId ieftWMF = 9;   // read only, drawn into the image
inline constexpr TIEFileTypeId ieftEMF = 10;  // read only, drawn into the image
inline constexpr TIEFileTypeId ieftTGA = 11;
inline constexpr TIEFileTypeId ieftPNM = 12;  // PBM, PGM, PPM
inline constexpr TIEFileTypeId ieftJP2 = 13;  // JPEG 2000 file
inline constexpr TIEFileTypeId ieftJ2K = 14;  // JPEG 2000 code stream
inline constexpr TIEFileTypeId ieftAVI = 15;  // detection and frame reading only; no registry row
inline constexpr TIEFileTypeId ieftWBMP = 16;
inline constexpr TIEFileTypeId ieftPS = 17;   // write only
inline constexpr TIEFileTypeId ieftPDF = 18;  // write only
inline constexpr TIEFileTypeId ieftDCX = 19;  // multi-page PCX
inline constexpr TIEFileTypeId ieftRAW = 20;  // camera RAW, read only
inline constexpr TIEFileTypeId ieftRawPixels = 21;  // headerless pixels; read and written only by type
inline constexpr TIEFileTypeId ieftPSD = 24;
inline constexpr TIEFileTypeId ieftVectorObjects = 25;  // through an attached view
inline constexpr TIEFileTypeId ieftLayers = 26;         // through an attached view
inline constexpr TIEFileTypeId ieftLayersAndObjects = 27;  // through an attached view
inline constexpr TIEFileTypeId ieftDICOM = 28;  // read only
inline constexpr TIEFileTypeId ieftHDPhoto = 29;

}  // namespace ie
