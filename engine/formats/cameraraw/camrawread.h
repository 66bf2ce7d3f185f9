// The camera RAW reader over LibRaw: identification, the EXIF data and
// thumbnail, the decoder's settings, and the turn of its 16-bit linear output
// into the picture.
#pragma once

#include <cstdint>

namespace ie {

class TIEBitmap;
class TIOParamsVals;
class TStream;
struct TIEProgressRecord;

// True when the decoder identifies a camera file at the stream's position;
// the position is restored. Never raises.
bool ProbeCameraRawStream(TStream& stream);

// Reads the camera file at the stream's position into target (null, and left
// alone, when only the parameters are asked for). Whatever the decoder cannot
// identify or decode, and every error inside it, ends in the aborting state
// with the reason as the reader's message.
void DecodeCameraRawStream(TStream& stream, TIEBitmap* target, TIOParamsVals& params, bool paramsOnly,
                           TIEProgressRecord& progress);

}  // namespace ie
