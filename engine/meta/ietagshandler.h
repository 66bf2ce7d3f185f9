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
    std::string Signature;   // the bytes that start the note, zero bytes included
    uint8_t OffsetBase = 0;  // 0: value offsets count from the outer TIFF stream; 1: from the note's own header
    uint8_t HeaderKind = 0;  // 0 none; 1 an 8-byte TIFF header follows the signature; 2 a 32-bit IFD offset
    uint8_t Header[8] = {};  // byte-order word, 42, IFD offset
    uint8_t ByteOrder = 0;   // 0 the outer file's; 1 the embedded header's; 2 little-endian; 3 big-endian
};

// One directory entry of the note, in machine byte order.
struct TIETagsHandlerEntry {
    uint16_t Tag = 0;
    uint16_t Type = 0;
    uint32_t Count = 0;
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

    // Chooses DeviceInfo by the first bytes of RawData (the device table, in
    // order); the default record when no row matches.
    void DetectMaker();
    // Reads a note of length bytes at the stream's position. outerIsIntel is
    // the byte order of the TIFF stream holding it, base the stream position
    // where that TIFF stream starts (its offsets count from there). A note
    // whose directory does not fit (more than 256 entries, or not inside the
    // note) leaves the handler empty; an entry whose value lies outside the
    // note keeps its tag with count 0.
    void ReadFromStream(TStream& stream, int64_t length, bool outerIsIntel, int64_t base = 0);
    // Writes the note at the stream's position, its values moved behind its
    // directory, and returns the bytes written; a note that would take 65,001
    // bytes or more is not written at all and the result is 0.
    int64_t WriteToStream(TStream& stream) const;
    // Entries from the entry stream.
    void LoadEntries();

    std::vector<uint8_t> RawData;  // the note exactly as read from the file
    TIEEXIFMakerNoteDeviceInfo DeviceInfo;
    // 16-bit entry count, then 12-byte entries, then the out-of-line values.
    // The entries are in machine byte order (the value word converted as a
    // whole, as TIFF directories are held); the values keep the byte order of
    // the note, IsIntel.
    TMemoryStream EntryStream;
    std::vector<TIETagsHandlerEntry> Entries;  // loaded from the entry stream
    bool IsIntel = true;                       // byte order the note was read in
};

// The makers whose notes are recognised, in the order they are tried.
const std::vector<TIEEXIFMakerNoteDeviceInfo>& MakerNoteDeviceTable();

}  // namespace ie
