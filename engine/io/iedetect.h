// Content detection: which format the image at a stream's position is in, by
// signatures and by the content tests of the codecs, and, for files, combined
// with the registry row of the file's extension. Also the 12-byte stream
// header that the input/output object puts in front of a JPEG, TIFF or PCX
// image inside a caller's stream, so that several images can follow one
// another in one stream.
#pragma once

#include <cstdint>
#include <string>

#include "io/iefiletype.h"

namespace ie {

class TStream;

// The type of the image at the stream's position, 0 when nothing matches. The
// position is the same afterwards, also when a content test raised (the
// exception is swallowed and the tests stop there).
TIEFileTypeId DetectStreamFormat(TStream& stream);

// The type of the image in a file, combined with the registry row of its
// extension. An empty name, a missing file or one that cannot be opened gives
// 0. With verify, a detected type that the extension's row contradicts gives 0.
TIEFileTypeId DetectFileFormat(const std::string& fileName, bool verify);

// "RIFF" at 0 and "AVI " at 8; the position is restored.
bool IsAVIStream(TStream& stream);

// The stream header: a 4-character tag, 4 zero bytes and the signed 32-bit
// little-endian length of the image data that follows.
inline constexpr int32_t IEStreamHeaderSize = 12;
inline constexpr char IEStreamTagJPEG[] = "JFIF";
inline constexpr char IEStreamTagTIFF[] = "TIFF";
inline constexpr char IEStreamTagPCX[] = "PCX2";

// The 12 bytes of a header.
void MakeStreamHeader(const char* tag, int32_t length, uint8_t out[IEStreamHeaderSize]);
// Reads 12 bytes; true with the length when they begin with the tag and a
// zero byte. On false the stream stands after what was read.
bool ReadStreamHeader(TStream& stream, const char* tag, int32_t& length);

}  // namespace ie
