/*
 * Splits a camera maker's note into signature, optional header and directory, and puts it together
 * again at another place. ReadFromStream keeps the raw bytes, has DetectMaker choose a layout from
 * the device table, then rebuilds the directory in EntryStream with value offsets that count from
 * that stream's start; LoadEntries derives Entries from it. WriteToStream works from EntryStream,
 * DeviceInfo and IsIntel alone, so a change made only in Entries is not written. Out-of-line
 * values stay in the order IsIntel names while in memory and are turned only during writing.
 */
#include "meta/ietagshandler.h"

#include <algorithm>
#include <cstring>

#include "core/iebytes.h"
#include "core/ieexcept.h"

namespace ie {

namespace {

TIEEXIFMakerNoteDeviceInfo Row(std::string signature, uint8_t offsetBase, uint8_t headerKind, uint8_t byteOrder) {
    TIEEXIFMakerNoteDeviceInfo d;
    d.Signature = std::move(signature);
    d.OffsetBase = offsetBase;
    d.HeaderKind = headerKind;
    d.ByteOrder = byteOrder;
    return d;
}

// Bytes per value of a field type; type 0 and types above 12 count 1.
int64_t ValueSize(uint16_t type) {
    static constexpr int64_t kSizes[13] = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return type <= 12 ? kSizes[type] : 1;
}

// Bytes of one element whose order depends on the byte order: 2 for the
// 16-bit types, 4 for the 32-bit ones and each half of a rational, 8 for
// doubles, 1 (nothing to turn) otherwise.
int64_t ElementSize(uint16_t type) {
    switch (type) {
        case 3:
        case 8:
            return 2;
        case 4:
        case 5:
        case 9:
        case 10:
        case 11:
        case 13:
            return 4;
        case 12:
            return 8;
        default:
            return 1;
    }
}

// Reverses each whole element in place; a tail shorter than one element stays as it is. The bytes
// 00 03 00 04 of type 3 become 03 00 04 00.
void TurnElements(uint8_t* p, int64_t bytes, uint16_t type) {
    const int64_t e = ElementSize(type);
    if (e == 1) return;
    for (int64_t i = 0; i + e <= bytes; i += e) std::reverse(p + i, p + i + e);
}

uint16_t Load16(const uint8_t* p, bool le) {
    return le ? LoadLE16(p) : LoadBE16(p);
}
uint32_t Load32(const uint8_t* p, bool le) {
    return le ? LoadLE32(p) : LoadBE32(p);
}
void Store16(uint8_t* p, uint16_t v, bool le) {
    le ? StoreLE16(p, v) : StoreBE16(p, v);
}
void Store32(uint8_t* p, uint32_t v, bool le) {
    le ? StoreLE32(p, v) : StoreBE32(p, v);
}

constexpr int64_t kMaxEntries = 256;
// A note this long could not travel in the APP1 marker of its EXIF block.
constexpr int64_t kMaxWrittenNote = 65001;

}  // namespace

const std::vector<TIEEXIFMakerNoteDeviceInfo>& MakerNoteDeviceTable() {
    using namespace std::string_literals;
    // The s suffix keeps the zero bytes, at which a plain C string would end, so the reader can
    // step over a signature by its size(). The two Nikon rows first differ in their seventh byte,
    // 2 or 1, and lead to different layouts.
    static const std::vector<TIEEXIFMakerNoteDeviceInfo> table = {
        Row("SONY CAM \0\0\0"s, 0, 0, 0), Row("SONY DSC \0\0\0"s, 0, 0, 0), Row("Nikon\0\x02\x10\0\0"s, 1, 1, 1),
        Row("QVC\0\0\0"s, 0, 0, 3),       Row("EPSON\0\x01\0"s, 0, 0, 0),   Row("Nikon\0\x01\0"s, 0, 0, 0),
        Row("Panasonic\0\0\0"s, 0, 0, 0), Row("FUJIFILM"s, 1, 2, 2),
    };
    return table;
}

void TIETagsHandler::Clear() {
    RawData.clear();
    DeviceInfo = TIEEXIFMakerNoteDeviceInfo{};
    EntryStream.Clear();
    Entries.clear();
    IsIntel = true;
}

void TIETagsHandler::CopyFrom(const TIETagsHandler& other) {
    // Copying onto itself would clear EntryStream before its bytes were taken.
    if (&other == this) return;
    RawData = other.RawData;
    DeviceInfo = other.DeviceInfo;
    EntryStream.Clear();
    EntryStream.Bytes() = other.EntryStream.Bytes();
    Entries = other.Entries;
    IsIntel = other.IsIntel;
}

void TIETagsHandler::DetectMaker() {
    DeviceInfo = TIEEXIFMakerNoteDeviceInfo{};
    for (const TIEEXIFMakerNoteDeviceInfo& row : MakerNoteDeviceTable()) {
        // Comparing only the length both have keeps memcmp inside a note shorter than the
        // signature.
        const size_t n = std::min(RawData.size(), row.Signature.size());
        if (std::memcmp(RawData.data(), row.Signature.data(), n) == 0) {
            DeviceInfo = row;
            return;
        }
    }
}

void TIETagsHandler::ReadFromStream(TStream& stream, int64_t length, bool outerIsIntel, int64_t base) {
    Clear();
    try {
        // The note's place within the TIFF stream, taken before reading moves the position. With
        // OffsetBase 0 it turns a file offset into an index into RawData: for a note at 1000, a
        // value at 1100 has index 100.
        const int64_t p0 = stream.Position() - base;
        if (length <= 1 || length > stream.Size() - stream.Position()) return;
        RawData.resize(size_t(length));
        stream.ReadBuffer(RawData.data(), length);
        const int64_t L = length;
        const uint8_t* raw = RawData.data();
        DetectMaker();
        int64_t p = int64_t(DeviceInfo.Signature.size());
        int64_t headerBase = 0;
        if (DeviceInfo.HeaderKind == 1) {
            if (p + 8 > L) return Clear();
            std::memcpy(DeviceInfo.Header, raw + p, 8);
            // Offsets of OffsetBase 1 count from here. After a 10-byte signature the header lies
            // at 10, so a value offset of 100 means byte 110 of the note.
            headerBase = p;
            p += 8;
        } else if (DeviceInfo.HeaderKind == 2) {
            if (p + 4 > L) return Clear();
            // The word counts from the note's start and the signature before it takes 8 bytes, so
            // p ends up equal to the word: 8 + 12 - 8 = 12 for a directory right behind it.
            p += int64_t(LoadLE32(raw + p)) - 8;
        }
        switch (DeviceInfo.ByteOrder) {
            case 1:
                // Both bytes of the little-endian mark are 0x49, so it reads the same in either
                // order; another mark means big-endian.
                IsIntel = LoadLE16(DeviceInfo.Header) == 0x4949;
                break;
            case 2:
                IsIntel = true;
                break;
            case 3:
                IsIntel = false;
                break;
            default:
                IsIntel = outerIsIntel;
                break;
        }
        if (p < 0 || p + 2 > L) return Clear();
        const int64_t n = Load16(raw + p, IsIntel);
        p += 2;
        // The whole directory must lie inside the note.
        if (n > kMaxEntries || L < 12 * n || p + 12 * n > L) return Clear();

        // No next-directory link is kept here, so the values start right behind the entries, at
        // byte 38 for three of them.
        std::vector<uint8_t> out(size_t(2 + 12 * n));
        const uint16_t n16 = uint16_t(n);
        std::memcpy(out.data(), &n16, 2);
        // The values are copied behind the directory. Together they take no
        // more than the note itself: a maker's values do not overlap, and 256
        // entries that all name the whole note must not take 256 times its size.
        int64_t copied = 0;
        for (int64_t k = 0; k < n; ++k, p += 12) {
            TIETagsHandlerEntry e;
            e.Tag = Load16(raw + p, IsIntel);
            e.Type = Load16(raw + p + 2, IsIntel);
            e.Count = Load32(raw + p + 4, IsIntel);
            // Converted as one 32-bit word even when it holds smaller inline values. WriteToStream
            // undoes exactly this by storing the word in the same order.
            e.ValueOrOffset = Load32(raw + p + 8, IsIntel);
            // Worked out in 64 bits: a count near 2^32 times 8 would wrap in 32 bits and could
            // pass the bounds test below.
            const int64_t size = int64_t(e.Count) * ValueSize(e.Type);
            if (size > 4) {
                const int64_t s =
                    DeviceInfo.OffsetBase == 0 ? int64_t(e.ValueOrOffset) - p0 : int64_t(e.ValueOrOffset) + headerBase;
                if (s >= 0 && s + size <= L && copied + size <= L) {
                    copied += size;
                    // From here on the offset counts from the start of EntryStream; it must be
                    // taken before the insert makes out longer.
                    e.ValueOrOffset = uint32_t(out.size());
                    out.insert(out.end(), raw + s, raw + s + size);
                } else {
                    e.Count = 0;
                    e.ValueOrOffset = 0;
                }
            }
            // Looked up only after the insert, which may move the buffer of out.
            uint8_t* slot = &out[size_t(2 + 12 * k)];
            std::memcpy(slot, &e.Tag, 2);
            std::memcpy(slot + 2, &e.Type, 2);
            std::memcpy(slot + 4, &e.Count, 4);
            std::memcpy(slot + 8, &e.ValueOrOffset, 4);
        }
        EntryStream.Bytes() = std::move(out);
        EntryStream.Seek(0, soBeginning);
        LoadEntries();
    } catch (const std::exception&) {
        // A failed read or allocation leaves an empty handler, not a half-filled one.
        Clear();
    }
}

void TIETagsHandler::LoadEntries() {
    Entries.clear();
    const std::vector<uint8_t>& b = EntryStream.Bytes();
    if (b.size() < 2) return;
    uint16_t n;
    std::memcpy(&n, b.data(), 2);
    // The bytes present limit the loop as well as the count: 26 bytes give two entries even if the
    // count says 5.
    for (size_t k = 0; k < n && 2 + 12 * (k + 1) <= b.size(); ++k) {
        const uint8_t* slot = &b[2 + 12 * k];
        TIETagsHandlerEntry e;
        std::memcpy(&e.Tag, slot, 2);
        std::memcpy(&e.Type, slot + 2, 2);
        std::memcpy(&e.Count, slot + 4, 4);
        std::memcpy(&e.ValueOrOffset, slot + 8, 4);
        Entries.push_back(e);
    }
}

int64_t TIETagsHandler::WriteToStream(TStream& stream) const {
    const std::vector<uint8_t>& src = EntryStream.Bytes();
    if (src.size() < 2) return 0;
    // With OffsetBase 0 the written offsets are positions in this stream, so the TIFF data holding
    // the note must begin at its position 0.
    const int64_t P = stream.Position();
    const TIEEXIFMakerNoteDeviceInfo& d = DeviceInfo;
    const int64_t sigLen = int64_t(d.Signature.size());
    // A note read in the outer file's byte order is written little-endian, as
    // the TIFF writer writes; a maker's fixed order (or its own header's) is kept.
    const bool outLE = d.ByteOrder == 0 ? true : IsIntel;
    // Becomes true only for a ByteOrder 0 note that was read big-endian.
    const bool turn = outLE != IsIntel;

    // The note is built apart first, so that one too long for its marker
    // never reaches the stream.
    std::vector<uint8_t> note(d.Signature.begin(), d.Signature.end());
    int64_t headerBase = 0;
    if (d.HeaderKind == 1) {
        uint8_t h[8];
        std::memcpy(h, d.Header, 8);
        const bool hLE = LoadLE16(h) == 0x4949;
        const int64_t ifd = d.OffsetBase == 1 ? 8 : P + sigLen + 8;
        Store32(h + 4, uint32_t(ifd), hLE);
        note.insert(note.end(), h, h + 8);
        headerBase = sigLen;
    } else if (d.HeaderKind == 2) {
        // The directory follows its offset word; the offset counts from the
        // note's start, where the reader takes it from.
        uint8_t o[4];
        StoreLE32(o, uint32_t(sigLen + 4));
        note.insert(note.end(), o, o + 4);
    }
    uint16_t n;
    std::memcpy(&n, src.data(), 2);
    const int64_t count = std::min<int64_t>(n, int64_t((src.size() - 2) / 12));
    uint8_t c[2];
    Store16(c, uint16_t(count), outLE);
    note.insert(note.end(), c, c + 2);
    const int64_t I = int64_t(note.size());
    int64_t V = I + 12 * count + 4;
    note.resize(size_t(V), 0);
    for (int64_t k = 0; k < count; ++k) {
        TIETagsHandlerEntry e;
        const uint8_t* slot = &src[size_t(2 + 12 * k)];
        std::memcpy(&e.Tag, slot, 2);
        std::memcpy(&e.Type, slot + 2, 2);
        std::memcpy(&e.Count, slot + 4, 4);
        std::memcpy(&e.ValueOrOffset, slot + 8, 4);
        const int64_t size = int64_t(e.Count) * ValueSize(e.Type);
        uint8_t value[4];
        if (size > 4) {
            const int64_t newOffset = d.OffsetBase == 0 ? P + V : V - headerBase;
            if (int64_t(e.ValueOrOffset) + size <= int64_t(src.size())) {
                if (V + size >= kMaxWrittenNote) return 0;
                note.insert(note.end(), src.begin() + e.ValueOrOffset, src.begin() + e.ValueOrOffset + size);
                if (turn) TurnElements(note.data() + V, size, e.Type);
                V += size;
                // Each value is padded to an even length, so the next one starts at an even
                // distance from the note's start.
                if (V % 2) {
                    note.push_back(0);
                    ++V;
                }
            }
            Store32(value, uint32_t(newOffset), outLE);
        } else {
            // The value word back in the note's order, then each element turned.
            Store32(value, e.ValueOrOffset, IsIntel);
            // A big-endian SHORT 3 was read from 00 03 00 00; the store above gives those bytes
            // back, and turning them by twos makes 03 00 00 00, which is 3 in little-endian.
            if (turn) TurnElements(value, 4, e.Type);
        }
        // The inserts above may have moved the buffer, so the slot is found anew for each entry.
        uint8_t* out = &note[size_t(I + 12 * k)];
        Store16(out, e.Tag, outLE);
        Store16(out + 2, e.Type, outLE);
        Store32(out + 4, e.Count, outLE);
        std::memcpy(out + 8, value, 4);
    }
    if (V >= kMaxWrittenNote) return 0;
    stream.WriteBuffer(note.data(), V);
    return V;
}

}  // namespace ie
