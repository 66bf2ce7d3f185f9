// The stream header: a 12-byte block that the input/output object puts in
// front of a JPEG, TIFF or PCX image inside a caller's stream, so that several
// images can follow one another in one stream: a 4-character tag, 4 zero
// bytes and the signed 32-bit little-endian length of the image data that
// follows.
#pragma once

#include <cstdint>

namespace ie {

class TStream;

inline constexpr int32_t IEStreamHeaderSize = 12;
inline constexpr char IEStreamTagJPEG[] = "JFIF";
inline constexpr char IEStreamTagTIFF[] = "TIFF";
inline constexpr char IEStreamTagPCX[] = "PCX2";

// The 12 bytes of a header.
void MakeStreamHeader(const char* tag, int32_t length, uint8_t out[IEStreamHeaderSize]);
// Reads 12 bytes; true with the length when they begin with the tag and a
// zero byte. On false the stream stands after what was read.
bool ReadStreamHeader(TStream& stream, const char* tag, int32_t& length);

// True when the stream begins with the bytes of text and, with zeroAfter, a
// zero byte right after them (text of at most 7 characters).
bool StreamBeginsWith(TStream& stream, const char* text, bool zeroAfter);

}  // namespace ie
