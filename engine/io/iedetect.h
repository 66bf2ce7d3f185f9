// Content detection: which format the image at a stream's position is in, by
// signatures and by the content tests of the codecs, and, for files, combined
// with the registry row of the file's extension. The stream header that lets
// several images follow one another in one stream is formats/iestreamheader.h.
#pragma once

#include <cstdint>
#include <string>

#include "formats/iestreamheader.h"
#include "meta/iefiletype.h"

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

// True when one of the format's own content tests takes the image at the
// stream's position, or when the format has none (WBMP, raw pixels: only
// their extension tells them). The position is restored; a test that
// raises has not taken it.
bool MatchesOwnContentTests(TStream& stream, TIEFileTypeId fileType);

// "RIFF" at 0 and "AVI " at 8; the position is restored.
bool IsAVIStream(TStream& stream);

}  // namespace ie
