// Base64 text output of a stream: the source-text export of the input/output
// object writes encoded images with it.
#pragma once

#include <cstdint>

namespace ie {

class TStream;

// Reads source from its position to its end and writes it to text as standard
// base64 ("=" padding), ending a line (CR LF) after every lineLength / 4
// groups of four characters and after a last partial line. An empty source
// writes nothing. Raises EWriteError when text takes fewer bytes.
void WriteStreamAsBase64(TStream& source, TStream& text, int32_t lineLength);

}  // namespace ie
