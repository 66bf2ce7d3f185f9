// EXIF blocks as they travel in JPEG APP1 markers (and inside camera RAW and
// HD Photo files), and the XMP block of JPEG files. An EXIF block is a small
// TIFF stream: it is read by the TIFF reader and built by the TIFF writer over
// a memory stream, and the fields move between a scratch TIOParamsVals and
// the image's own.
#pragma once

#include <cstdint>
#include <vector>

namespace ie {

class TStream;
class TIEBitmap;
class TIOParamsVals;

// The 6 bytes that start an EXIF APP1 payload: "Exif", 0, 0.
inline constexpr uint8_t IEExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
// The XMP namespace identifier that starts an XMP APP1 payload, 28 characters
// and a zero byte.
inline constexpr char IEXmpNamespace[] = "http://ns.adobe.com/xap/1.0/";
inline constexpr int64_t IEXmpHeaderLength = 29;

// True when the payload, read as a zero-terminated text, is "Exif" (the two
// zero bytes of the block header end the text). The terminator must lie within
// the given length.
bool IsEXIFBlock(const uint8_t* data, int64_t length);

// The EXIF fields of the parameters as an image-less little-endian TIFF (the
// EXIF, GPS and Interop sub-directories, the kept tags and the maker note)
// and, when the parameters hold a thumbnail, its JPEG as the second
// directory (IFD1: compression 6 with the interchange-format offset and
// length), with the 6-byte "Exif"
// header when withHeader (an APP1 payload) or without (for TIFF-structured
// files). The image's IPTC, XMP, annotation and ICC blocks are not repeated in
// it: they travel in blocks of their own.
std::vector<uint8_t> BuildEXIFBlock(TIOParamsVals& params, bool withHeader);

// The JPEG encoding of an EXIF thumbnail: the bitmap as a complete JPEG
// stream, or nothing when it cannot be encoded. The JPEG codec installs it at
// the engine's start; without it the thumbnail is not written.
using TExifThumbnailEncoder = std::vector<uint8_t> (*)(TIEBitmap& thumbnail);
void SetExifThumbnailEncoder(TExifThumbnailEncoder encoder);
TExifThumbnailEncoder ExifThumbnailEncoder();

// Reads an APP1 "Exif" payload into the parameters; false unless the payload
// is an EXIF block of at least 14 bytes (header and TIFF header). Tags that no
// field models are kept in EXIF_KeptTags. Bad data inside the block leaves the
// fields it does not reach untouched. The thumbnail bitmap is made and left
// empty: its pixels are the TIFF codec's (ReadEXIFBlock, formats/tiff/tiffexif.h).
bool ParseEXIFBlock(const uint8_t* data, int64_t length, TIOParamsVals& params);

// Copies the set-tag list, every EXIF and GPS field (through the setters that
// mark their tags) and the maker note. The EXIF image description is taken
// from the source's TIFF image description, where the TIFF reader puts tag 270.
// The EXIF-present flag is not copied.
void CopyEXIFFields(const TIOParamsVals& source, TIOParamsVals& target);

// The first TIFF header ("II" or "MM", magic 42, 0x4F52 or 0x5352, a first
// directory inside the stream) within 131,072 bytes of the stream's
// position, as a distance from that position; -1 when there is none. The
// position is restored.
int64_t FindEmbeddedTIFFHeader(TStream& stream);


// Page 0 of the TIFF-structured stream at its position, tags only, straight
// into the parameters (HD Photo files). The position is restored; true.
bool ReadTIFFStreamEXIF(TStream& stream, TIOParamsVals& params);

// XMP. The packet of an APP1 payload that starts with the namespace
// identifier, or null (the search for the identifier's end stays within length).
const uint8_t* FindXmpPacket(const uint8_t* data, int64_t length);
// The packet into the parameters' XMP text; false when the payload holds none.
bool ReadXmpFromApp1(const uint8_t* data, int64_t length, TIOParamsVals& params);
// The APP1 payload of the parameters' XMP text: the identifier, a zero byte
// and the text without terminator.
std::vector<uint8_t> BuildXmpApp1(const TIOParamsVals& params);

}  // namespace ie
