/*
 * Both tests compare a few little-endian header fields at the stream's current position and look
 * at none of the records behind them.
 */
#include "formats/metafile/metafileprobe.h"

#include "core/iebytes.h"
#include "core/iestream.h"
#include "core/iestreams.h"

namespace ie {

bool ProbeEmfStream(TStream& stream) {
    TIEPositionKeeper keep(stream);
    uint8_t b[100];
    if (ReadFully(stream, b, sizeof b) != int64_t(sizeof b)) return false;
    return LoadLE32(b) == 1 && LoadLE32(b + 40) == 0x464D4520;
}

bool ProbeWmfStream(TStream& stream) {
    TIEPositionKeeper keep(stream);
    const int64_t start = keep.At();
    uint8_t b[20];
    if (ReadFully(stream, b, sizeof b) != int64_t(sizeof b)) return false;
    const bool placeable = LoadLE32(b) == 0x9AC6CDD7;
    // Without the key, the bytes just read already belong to the header, so it is read again from
    // start.
    stream.Seek(start + (placeable ? 22 : 0), soBeginning);
    uint8_t h[18];
    if (ReadFully(stream, h, sizeof h) != int64_t(sizeof h)) return false;
    return LoadLE16(h) == 1 && LoadLE16(h + 2) == 9 && LoadLE16(h + 16) == 0;
}

}  // namespace ie
