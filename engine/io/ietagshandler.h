// The camera maker's note (EXIF tag 37500): the raw bytes as read, the maker's
// layout chosen for them, and the note's directory entries in a stream of their
// own so that the note can be written back with its values moved.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/iestream.h"

namespace ie {

// How one maker lays out its note.
struct TIEEXIFMakerNoteDeviceInfo {
    std::string Signature;      // the bytes that start the note, zero bytes included
    uint8_t OffsetBase = 0;     // 0: value offsets count from the outer TIFF stream; 1: from the note's own header
    uint8_t HeaderKind = 0;     // 0 none; 1 an 8-byte TIFF header follows the signature; 2 a 32-bit IFD offset
    uint8_t Header[8] = {};     // byte-order word, 42, IFD offset
    uint8_t ByteOrder = 0;      // 0 the outer file's; 1 the embedded header's; 2 little-endian; 3 big-endian
};

// One directory entry of the note, in machine byte order.
struct TIETagsHandlerEntry {
    uint16_t Tag = 0;
    uint16_t Type = 0;
    int32_t Count = 0;
    uint32_t ValueOrOffset = 0;
};

class TIETagsHandler {
public:
    TIETagsHandler() = default;
    TIETagsHandler(const TIETagsHandler& other) { CopyFrom(other); }
    TIETagsHandler& operator=(const TIETagsHandler& other) {
        CopyFrom(other);
        return *this;
    }

    void Clear();
    void CopyFrom(const TIETagsHandler& other);

    bool IsEmpty() const { return RawData.empty() && EntryStream.Bytes().empty(); }

    std::vector<uint8_t> RawData;  // the note exactly as read from the file
    TIEEXIFMakerNoteDeviceInfo DeviceInfo;
    // 16-bit entry count, then 12-byte entries, then the out-of-line values.
    TMemoryStream EntryStream;
    std::vector<TIETagsHandlerEntry> Entries;  // loaded from the entry stream
};

}  // namespace ie
