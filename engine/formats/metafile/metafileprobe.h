// The signature tests of the two metafile kinds, for content detection; the
// metafiles themselves are drawn by the platform's renderer (io/iemetafile.h).
#pragma once

namespace ie {

class TStream;

// An enhanced metafile: the first record is of type 1 and holds " EMF" at
// offset 40. Reads 100 bytes; the position is restored. False for a shorter
// stream.
bool ProbeEmfStream(TStream& stream);

// A Windows metafile: an optional 22-byte placeable header (key 0x9AC6CDD7),
// then a header of type 1, 9 words long, with no parameters. The position is
// restored. False for a stream too short to hold them.
bool ProbeWmfStream(TStream& stream);

}  // namespace ie
