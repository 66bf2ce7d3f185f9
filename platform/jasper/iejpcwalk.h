// The walk of a code stream's headers that comes before OpenJPEG sees it: the
// main header and every tile-part header, read as the library reads them, and
// what decoding them would cost. Inside the layer only.
#pragma once

#include <cstdint>
#include <string>

#include "jasper/iejasper.h"

namespace iejasper {

// Walks the code stream at [start, start + length) of the stream. On success
// info describes it, and info.length is how much of it the walk vouches for:
// the library is to see no more than that (what follows a tile-part that
// cannot be walked is left out, as if the stream ended there). On failure
// reason says why.
bool WalkCodestream(jas_stream_t* s, int64_t start, int64_t length, jas_image_codinginfo_t& info,
                    std::string& reason);

}  // namespace iejasper
