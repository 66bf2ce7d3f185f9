// The ASCII85 and RunLength encoders of the PostScript and PDF writers. Both
// write into a caller's buffer: size it with the bound functions below.
#pragma once

#include <cstdint>

namespace ie {

// ASCII85 as the PostScript and PDF ASCII85Decode filters read it: groups of
// four bytes (a shorter last group padded with zeros, of which only count + 1
// digits are written), "z" for a whole group of zero bytes, CR LF as soon as a
// line holds more than 74 characters, and "~>" CR LF at the end. Returns the
// characters written (line breaks and the end included); groupCharacters grows
// by the group characters only (what a document's data-size comment counts).
// Both pointers advance past what was read and written.
int64_t EncodeAscii85(const uint8_t*& input, int64_t count, uint8_t*& output, int64_t& groupCharacters);
// The most characters EncodeAscii85 writes for count bytes.
int64_t Ascii85Bound(int64_t count);

// The RunLength filter: a run of 2..128 equal bytes as the byte 257 − n and
// the value, otherwise a literal run of 1..128 bytes as n − 1 and the bytes;
// the end-of-data byte 128 closes the data. A literal run stops where a pair
// of equal bytes begins at its last byte. Returns the bytes written.
int64_t EncodeRunLength(const uint8_t* input, int64_t count, uint8_t* output);
// The most bytes EncodeRunLength writes for count bytes.
int64_t RunLengthBound(int64_t count);

}  // namespace ie
