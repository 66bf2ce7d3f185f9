/*
 * Turns the directories of a TIFF stream into entry lists, and the tags of one page into decoding
 * variables and image parameters. The main path runs from the header through the directory chain
 * to the chosen page, optionally swaps in one of its sub-directories, then fills the variables
 * and, if parameters are given, copies the metadata, EXIF and GPS values into them. The tag
 * accessors share the directory's stream, base and byte order, so these three must be set before a
 * directory is loaded. Offsets count from the base, and accessors check out-of-line values against
 * the stream's size before reading. The content tests at the end load the first directory alone
 * and judge the format by its tags.
 */
#include "meta/tiff/tiffread.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <unordered_set>

#include "core/iebytes.h"
#include "core/ieglobals.h"
#include "core/ieguard.h"
#include "core/ienumeric.h"
#include "core/ieprogress.h"
#include "core/iestreams.h"
#include "core/ietext.h"
#include "meta/ieannot.h"
#include "meta/ieicc.h"
#include "meta/ieparams.h"
#include "meta/tiff/tifftags.h"

namespace ie {

// The type number is the index into the table: type 3 (SHORT) gives 2 and type 5 (RATIONAL) gives
// 8. Type 0 and types from 14 up count as one byte per element, so a value of unknown type is
// still measured by its count.
int32_t TiffFieldTypeSize(uint16_t type) {
    static constexpr int32_t kSizes[14] = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return type < 14 ? kSizes[type] : 1;
}

namespace {



// Both marks consist of two equal bytes, so they read the same in either byte order and can be
// compared before the file's order is known.
constexpr uint16_t kII = 0x4949;
constexpr uint16_t kMM = 0x4D4D;

// Drops the first zero byte and whatever follows it; a text without a zero is returned whole.
std::string CutAtZero(std::string s) {
    const size_t z = s.find('\0');
    if (z != std::string::npos) s.resize(z);
    return s;
}

// A value that fits passes unchanged, so a negative default such as -1 survives. An unsigned
// 32-bit value above the signed range wraps: 0xFFFFFFFF becomes -1.
int32_t ToInt32(int64_t v) {
    return FitsInt32(v) ? int32_t(v) : int32_t(uint32_t(v));
}

}  // namespace



// --- TIFFDirectory -------------------------------------------------------------

int64_t TIFFDirectory::StreamSize() const {
    // A negative cached size means the stream has not been asked yet. The answer is kept for the
    // life of the directory, and without a stream 0 is kept, so Stream has to be set before the
    // first call.
    if (streamSize_ < 0) streamSize_ = Stream ? Stream->Size() : 0;
    return streamSize_;
}

// Tells whether length bytes at offset, counted from Base, lie within the stream. Both sums are
// overflow-checked, so a huge length cannot wrap round to a small end. With Base 100 and a size of
// 200, offset 90 holds 10 bytes (end 200) but not 11.
bool TIFFDirectory::Holds(int64_t offset, int64_t length) const {
    int64_t start, end;
    return Stream && offset >= 0 && length >= 0 && CheckedAdd(Base, offset, start) && CheckedAdd(start, length, end) &&
           end <= StreamSize();
}

// Fails without touching the buffer when the range is not inside the stream. A successful read of
// one byte or more moves the stream's position, so code that reads the stream directly has to seek
// first.
bool TIFFDirectory::ReadAt(int64_t offset, void* buffer, int64_t length) const {
    if (!Holds(offset, length)) return false;
    // This sum needs no check of its own, since Holds has already formed it without overflow.
    const int64_t start = Base + offset;
    if (length == 0) return true;
    Stream->Seek(start, soBeginning);
    // A stream that delivers less than its size promised leaves zeros.
    const int64_t got = Stream->Read(buffer, length);
    // A negative result counts as nothing read, so the whole buffer is cleared. The call still
    // succeeds: false is kept for ranges outside the stream.
    if (got < length)
        std::memset(static_cast<uint8_t*>(buffer) + std::max<int64_t>(got, 0), 0,
                    size_t(length - std::max<int64_t>(got, 0)));
    return true;
}

// Takes bytes in the file's order. IsIntel must already reflect the header's mark, or each count
// and offset comes out with its bytes reversed.
uint32_t TIFFDirectory::ToMachine32(const uint8_t* p) const {
    return IsIntel ? LoadLE32(p) : LoadBE32(p);
}
uint16_t TIFFDirectory::ToMachine16(const uint8_t* p) const {
    return IsIntel ? LoadLE16(p) : LoadBE16(p);
}

// A linear search that does not rely on the entries being sorted. When a tag occurs twice, the
// first entry wins.
int32_t TIFFDirectory::FindTiffTag(uint16_t tag) const {
    for (size_t i = 0; i < Entries.size(); ++i)
        if (Entries[i].Tag == tag) return int32_t(i);
    return -1;
}

// The pointer leads into Entries, so it is valid only until the list is reloaded or replaced, as
// UseSubDirectory does.
const TIFFEntry* TIFFDirectory::Find(uint16_t tag) const {
    const int32_t i = FindTiffTag(tag);
    return i < 0 ? nullptr : &Entries[size_t(i)];
}

// Undoes the conversion made when the directory was loaded and gives the four value bytes as they
// stand in the file. A big-endian field 00 01 00 00 is held as 0x00010000 and comes back as 00 01
// 00 00. Bytes and texts stored in the field itself need this, as their order must not depend on
// the file's byte order.
void TIFFDirectory::RawValueBytes(const TIFFEntry& e, uint8_t out[4]) const {
    if (IsIntel)
        StoreLE32(out, e.Value);
    else
        StoreBE32(out, e.Value);
}

// Works on the value word alone and does not read the stream, so it also serves a directory whose
// stream has been detached. The count is not looked at: it is meant for tags with a single value,
// while elements of arrays go through GetTagIntegerAt.
int64_t TIFFDirectory::GetTagInteger(uint16_t tag, int64_t def) const {
    const TIFFEntry* e = Find(tag);
    if (!e) return def;
    // A value of one or two bytes lies at the field's start, which a
    // big-endian file reads as the high bytes (FileSource and SceneType are
    // one UNDEFINED byte).
    switch (e->Type) {
        case tftBYTE:
        case tftSBYTE:
        case tftUNDEFINED:
            return IsIntel ? (e->Value & 0xFF) : (e->Value >> 24);
        case tftSHORT:
        case tftSSHORT:
            // A SHORT of 8 in a big-endian file fills the field as 00 08 00 00 and is loaded as
            // 0x00080000; shifting by 16 gives 8. In a little-endian file it is loaded as
            // 0x00000008 and the mask suffices.
            return IsIntel ? (e->Value & 0xFFFF) : (e->Value >> 16);
        default:
            return e->Value;
    }
}

// Takes the value word as the offset of an array of 8-byte pairs, numerator first, without testing
// the type. The default covers a missing tag or element; a pair outside the stream gives 0
// instead.
double TIFFDirectory::GetTagRationalAt(uint16_t tag, uint32_t index, double def) const {
    const TIFFEntry* e = Find(tag);
    if (!e || index >= e->Count) return def;
    uint8_t b[8];
    // A rational always lies out of line; one outside the stream reads as zeros.
    if (!ReadAt(int64_t(e->Value) + 8 * int64_t(index), b, 8)) std::memset(b, 0, 8);
    // Both halves are read as signed numbers, so that a signed rational such as an exposure bias
    // of -1/3 keeps its sign.
    const int32_t num = int32_t(ToMachine32(b));
    int32_t den = int32_t(ToMachine32(b + 4));
    // A zero denominator would give infinity or NaN. With 1 in its place 0/0 becomes 0 and 72/0
    // becomes 72.
    if (den == 0) den = 1;
    return double(num) / double(den);
}

// Reads one element of a LONG, IFD or SHORT tag, from the value word when the array fits its four
// bytes and from the stream otherwise. Other types, an index past the count and an element outside
// the stream give the default.
int64_t TIFFDirectory::GetTagIntegerAt(uint16_t tag, uint32_t index, int64_t def) const {
    const TIFFEntry* e = Find(tag);
    if (!e || index >= e->Count) return def;
    if (e->Type == tftLONG || e->Type == tftIFD) {
        if (e->Count == 1) return e->Value;
        uint8_t b[4];
        if (!ReadAt(int64_t(e->Value) + 4 * int64_t(index), b, 4)) return def;
        return ToMachine32(b);
    }
    if (e->Type == tftSHORT) {
        if (e->Count == 1) return IsIntel ? (e->Value & 0xFFFF) : (e->Value >> 16);
        if (e->Count == 2) {
            // Two SHORTs share the value word, and which half comes first depends on the byte
            // order. The little-endian bytes 03 00 05 00 load as 0x00050003, so element 0 is the
            // low half, 3, and element 1 the high half, 5. In a big-endian file element 0 is the
            // high half.
            const bool high = IsIntel ? index == 1 : index == 0;
            return high ? (e->Value >> 16) : (e->Value & 0xFFFF);
        }
        uint8_t b[2];
        if (!ReadAt(int64_t(e->Value) + 2 * int64_t(index), b, 2)) return def;
        return ToMachine16(b);
    }
    return def;
}

// Gives all elements widened to 32 bits. A missing tag, a count of 0 and an array outside the
// stream all give an empty list, so callers cannot tell these apart without Find.
std::vector<uint32_t> TIFFDirectory::ReadTagIntegerArray(uint16_t tag) const {
    std::vector<uint32_t> out;
    const TIFFEntry* e = Find(tag);
    if (!e || e->Count == 0) return out;
    const bool isShort = e->Type == tftSHORT;
    if (!isShort && e->Type != tftLONG && e->Type != tftIFD) {
        // Other types give the value word for a single value, nothing otherwise.
        if (e->Count == 1) out.push_back(e->Value);
        return out;
    }
    const int64_t size = isShort ? 2 : 4;
    // Up to two SHORTs or a single LONG lie in the value word itself; there Value is data and must
    // not be used as an offset.
    if (int64_t(e->Count) * size <= 4) {
        for (uint32_t i = 0; i < e->Count; ++i) out.push_back(uint32_t(GetTagIntegerAt(tag, i, 0)));
        return out;
    }
    // The whole array must lie inside the stream before anything is allocated.
    const int64_t bytes = int64_t(e->Count) * size;
    if (!Holds(e->Value, bytes)) return out;
    std::vector<uint8_t> raw(static_cast<size_t>(bytes));
    if (!ReadAt(e->Value, raw.data(), bytes)) return out;
    // Sized only after the read has succeeded, so a failure returns an empty list and not one full
    // of zeros.
    out.resize(e->Count);
    for (uint32_t i = 0; i < e->Count; ++i)
        out[i] = isShort ? ToMachine16(&raw[size_t(i) * 2]) : ToMachine32(&raw[size_t(i) * 4]);
    return out;
}

// Gives the value as raw bytes in the file's order, whatever its type. Callers that take
// multi-byte units from it have to convert them by IsIntel themselves, as StoreUserComment does.
std::vector<uint8_t> TIFFDirectory::ReadTagBytes(uint16_t tag) const {
    std::vector<uint8_t> out;
    const TIFFEntry* e = Find(tag);
    if (!e || e->Count == 0) return out;
    // The length is the count times the size of the type: 3 SHORTs are 6 bytes and lie out of
    // line, while 4 UNDEFINED bytes still fit the value word.
    int64_t bytes;
    if (!CheckedMul(int64_t(e->Count), TiffFieldTypeSize(e->Type), bytes)) return out;
    if (bytes <= 4) {
        uint8_t b[4];
        RawValueBytes(*e, b);
        out.assign(b, b + bytes);
        return out;
    }
    if (!Holds(e->Value, bytes)) return out;
    out.resize(size_t(bytes));
    if (!ReadAt(e->Value, out.data(), bytes)) out.clear();
    return out;
}

// Takes at most four bytes from the value word and keeps zeros among them. This suits version
// tags, whose bytes are data and not a terminated text; with a larger count the word would be an
// offset, so it is for short values only.
std::string TIFFDirectory::ReadTagInlineBytes(uint16_t tag) const {
    const TIFFEntry* e = Find(tag);
    if (!e || e->Count == 0) return {};
    uint8_t b[4];
    RawValueBytes(*e, b);
    return std::string(reinterpret_cast<const char*>(b), std::min<uint32_t>(e->Count, 4));
}

// The count is taken as a number of bytes and the type is not tested. The cut applies to
// out-of-line texts alone. A text longer than IEMaxTiffText is dropped as a whole, not shortened,
// and looks the same as a missing one.
std::string TIFFDirectory::ReadTagAscii(uint16_t tag, bool cut) const {
    const TIFFEntry* e = Find(tag);
    if (!e) return {};
    // A text of up to 4 bytes is the value word itself: every byte of it is
    // kept, zeros included.
    if (e->Count <= 4) return ReadTagInlineBytes(tag);
    if (e->Count > IEMaxTiffText || !Holds(e->Value, e->Count)) return {};
    std::string s(e->Count, '\0');
    if (!ReadAt(e->Value, s.data(), e->Count)) return {};
    return cut ? CutAtZero(std::move(s)) : s;
}

// Decodes the XP texts, which are UTF-16 stored as a byte array. They are read as little-endian
// even in a big-endian file, so IsIntel plays no part here. The count is in bytes.
std::string TIFFDirectory::ReadTagWide(uint16_t tag) const {
    const TIFFEntry* e = Find(tag);
    if (!e || e->Count == 0) return {};
    std::vector<uint8_t> raw;
    if (e->Count <= 4) {
        uint8_t b[4];
        RawValueBytes(*e, b);
        raw.assign(b, b + e->Count);
    } else {
        if (e->Count > IEMaxTiffText || !Holds(e->Value, e->Count)) return {};
        raw.resize(e->Count);
        if (!ReadAt(e->Value, raw.data(), e->Count)) return {};
    }
    std::u16string w;
    // Stops at the first zero character. The test on i + 1 leaves out a single byte at the end of
    // an odd-sized value.
    for (size_t i = 0; i + 1 < raw.size(); i += 2) {
        const char16_t c = char16_t(LoadLE16(&raw[i]));
        if (c == 0) break;
        w += c;
    }
    return Utf16ToUtf8(w);
}

// --- the directory chain ----------------------------------------------------------

bool ReadTiffDirectory(int32_t pageIndex, uint32_t firstOffset, TIFFDirectory& dir, int32_t& count) {
    dir.Entries.clear();
    count = 0;
    if (!dir.Stream) return false;
    const int64_t size = dir.StreamSize();
    std::unordered_set<uint32_t> visited;
    std::vector<uint8_t> raw;
    bool loaded = false;
    uint32_t offset = firstOffset;
    // An offset of 0 is the regular end of the chain; the limit ends one that keeps leading to new
    // directories.
    while (offset != 0 && count < IEMaxTiffDirectories) {
        // A chain that comes back to a directory already walked (A → B → A)
        // ends there instead of going round for ever.
        if (!visited.insert(offset).second) break;
        uint8_t b[4];
        if (!dir.ReadAt(offset, b, 2)) break;
        const uint16_t n = dir.ToMachine16(b);
        if (n == 0) break;
        const int64_t entriesAt = int64_t(offset) + 2;
        const int64_t entryBytes = int64_t(n) * 12;
        if (count == pageIndex) {
            // Entries that run past the end of the stream read as zeros.
            raw.assign(size_t(entryBytes), 0);
            // The subtraction may be negative when the entries would start past the end; the clamp
            // turns that into 0 bytes and also keeps the read within raw.
            const int64_t avail = std::clamp<int64_t>(size - dir.Base - entriesAt, 0, entryBytes);
            if (avail > 0) dir.ReadAt(entriesAt, raw.data(), avail);
            loaded = true;
        }
        // The link follows the last 12-byte entry: a directory at offset 8 with 10 entries has it
        // at 8 + 2 + 120 = 130.
        const int64_t linkAt = entriesAt + entryBytes;
        // A directory without its next-offset word is not counted.
        if (dir.Base + linkAt >= size) {
            // Gives up the wanted page again, so that a directory cut off by the end of the stream
            // is reported as not found.
            if (count == pageIndex) loaded = false;
            break;
        }
        uint8_t l[4] = {};
        // When the stream ends within the link, the bytes that exist are read and the others stay
        // zero.
        const int64_t avail = std::min<int64_t>(4, size - dir.Base - linkAt);
        dir.ReadAt(linkAt, l, avail);
        uint32_t next = dir.ToMachine32(l);
        // A link to itself, into the 8-byte header or past the end of the stream ends the chain.
        // The directory that holds such a link is intact and is still counted below.
        if (next == offset || next < 8 || dir.Base + int64_t(next) >= size) next = 0;
        ++count;
        offset = next;
    }
    if (!loaded || pageIndex < 0 || count <= pageIndex) return false;
    dir.Entries.resize(raw.size() / 12);
    // An entry is 12 bytes: tag, type, count and value field. The field is converted as one 32-bit
    // number whatever the type says, which is right for LONG values and offsets. Shorter values
    // therefore sit in the high or the low part depending on the byte order, and the accessors
    // allow for that.
    for (size_t i = 0; i < dir.Entries.size(); ++i) {
        const uint8_t* p = &raw[i * 12];
        TIFFEntry& e = dir.Entries[i];
        e.Tag = dir.ToMachine16(p);
        e.Type = dir.ToMachine16(p + 2);
        e.Count = dir.ToMachine32(p + 4);
        e.Value = dir.ToMachine32(p + 8);
    }
    return true;
}

namespace {

// Reads the directory at offset as page 0 of its own chain, with the byte
// order and base of the page that points to it.
bool ReadSubDirectory(const TIFFDirectory& page, uint32_t offset, TIFFDirectory& sub) {
    sub.IsIntel = page.IsIntel;
    sub.Stream = page.Stream;
    sub.Base = page.Base;
    int32_t count = 0;
    // An offset of 0 means that there is no such directory. The entries found belong to sub, so
    // the page's own list stays as it was.
    return offset != 0 && ReadTiffDirectory(0, offset, sub, count);
}

// Gives the one bit depth shared by all samples. A missing tag means 1, the TIFF default. Depths
// of 8, 8, 8 give 8, while 5, 6, 5 fail, as does a list that cannot be read; ReadTiffPage then
// refuses the page.
bool ReadTiffBitsPerSample(const TIFFDirectory& dir, int32_t& bits) {
    const TIFFEntry* e = dir.Find(tifftag::BitsPerSample);
    if (!e) {
        bits = 1;
        return true;
    }
    if (e->Count <= 1) {
        bits = int32_t(dir.GetTagInteger(tifftag::BitsPerSample, 1));
        return true;
    }
    const std::vector<uint32_t> v = dir.ReadTagIntegerArray(tifftag::BitsPerSample);
    if (v.empty()) return false;
    bool same = true;
    for (uint32_t x : v) same = same && x == v[0];
    bits = ToInt32(v.back());
    return same;
}

// The colour map as B, G, R triples: 1 << bits entries, red, green and blue
// values one table after the other; 16-bit tables are taken by their high bytes.
void ReadTiffColorMap(const TIFFDirectory& dir, TTIFFVars& v) {
    v.ColorMap.clear();
    v.ColorMapCount = 0;
    // The size of the table follows from BitsPerSample, so that must have been read first. The
    // range check also keeps the shift below and the allocation small: 16 bits give at most 65,536
    // entries.
    if (!dir.Find(tifftag::ColorMap) || v.BitsPerSample < 1 || v.BitsPerSample > 16) return;
    const int64_t count = int64_t(1) << v.BitsPerSample;
    std::vector<uint32_t> values = dir.ReadTagIntegerArray(tifftag::ColorMap);
    if (values.empty()) return;
    // A table shorter than three full colours is padded with zeros and a longer one is cut, so the
    // loop below can index it freely.
    values.resize(size_t(3 * count), 0);
    const uint32_t maximum = *std::max_element(values.begin(), values.end());
    // If no value reaches 256, the table was written with 8-bit values and is taken as it is.
    // Otherwise the high byte counts: 0xFF00 becomes 255.
    const int shift = maximum < 256 ? 0 : 8;
    v.ColorMap.resize(size_t(3 * count));
    for (int64_t i = 0; i < count; ++i) {
        // With 4 bits per sample count is 16, so colour 5 has its red at index 5, its green at 21
        // and its blue at 37, and is stored as bytes 15 to 17 in the order blue, green, red.
        v.ColorMap[size_t(3 * i + 0)] = uint8_t(values[size_t(2 * count + i)] >> shift);
        v.ColorMap[size_t(3 * i + 1)] = uint8_t(values[size_t(count + i)] >> shift);
        v.ColorMap[size_t(3 * i + 2)] = uint8_t(values[size_t(i)] >> shift);
    }
    v.ColorMapCount = int32_t(count);
}

void ReadTransferFunction(const TIFFDirectory& dir, TTIFFVars& v) {
    v.TransferFunction.clear();
    v.TransferFunctionCount = 0;
    if (!dir.Find(tifftag::TransferFunction) || v.BitsPerSample < 1 || v.BitsPerSample > 16) return;
    std::vector<uint32_t> values = dir.ReadTagIntegerArray(tifftag::TransferFunction);
    if (values.empty()) return;
    const int64_t count = int64_t(1) << v.BitsPerSample;
    // As with the colour map, three tables of 1 << bits values are laid out one after the other,
    // 768 values for 8 bits, and missing ones are zero. Here the values keep their full 16 bits
    // and their order in the file.
    values.resize(size_t(3 * count), 0);
    v.TransferFunction.resize(size_t(3 * count));
    for (int64_t i = 0; i < 3 * count; ++i) v.TransferFunction[size_t(i)] = uint16_t(values[size_t(i)]);
    v.TransferFunctionCount = int32_t(count);
}

// Reads the tags that describe the page's layout and coding, with a default for each one that is
// missing. BitsPerSample, the JPEG tables, the colour map and the transfer function are not set
// here; ReadPageTags adds them afterwards.
void FillVars(const TIFFDirectory& dir, TTIFFVars& v, const TIOParamsVals* params) {
    const TIEGlobals& g = IEGlobals();
    v.IsIntel = dir.IsIntel;
    v.SamplesPerPixel = ToInt32(dir.GetTagInteger(tifftag::SamplesPerPixel, 1));
    v.TileWidth = ToInt32(dir.GetTagInteger(tifftag::TileWidth, -1));
    v.TileLength = ToInt32(dir.GetTagInteger(tifftag::TileLength, -1));
    // When a single tile is asked for, the tile's size stands in for the size of the image. On a
    // page without tile tags the sizes are -1, which becomes 0 below, and such a page is refused
    // for having no size.
    const bool oneTile = params && params->TIFF_TileIndex != -1;
    const int64_t width = oneTile ? v.TileWidth : dir.GetTagInteger(tifftag::ImageWidth, 0);
    const int64_t length = oneTile ? v.TileLength : dir.GetTagInteger(tifftag::ImageLength, 0);
    // Sizes that do not fit 32 bits are no sizes; the zero check refuses them.
    v.ImageWidth = width > 0 && width <= INT32_MAX ? int32_t(width) : 0;
    v.ImageLength = length > 0 && length <= INT32_MAX ? int32_t(length) : 0;
    const int64_t rows = dir.GetTagInteger(tifftag::RowsPerStrip, v.ImageLength);
    // Zero, the value 0xFFFFFFFF (one strip for the whole image) and anything above the height all
    // mean a single strip. With a height of 100, 200 rows become 100. ImageLength must be settled
    // before this line.
    v.RowsPerStrip = rows <= 0 || rows == 0xFFFFFFFF || rows > v.ImageLength ? v.ImageLength : int32_t(rows);
    // Without the tag the page counts as RGB (2); ReadPageTags corrects this for bilevel pages.
    v.Photometric = uint16_t(dir.GetTagInteger(tifftag::Photometric, 2));
    v.PlanarConfig = uint16_t(dir.GetTagInteger(tifftag::PlanarConfig, 1));
    v.Orientation = uint16_t(dir.GetTagInteger(tifftag::Orientation, 1));
    v.Compression = uint16_t(dir.GetTagInteger(tifftag::Compression, 1));
    v.StripOffsets = dir.ReadTagIntegerArray(tifftag::StripOffsets);
    v.StripByteCounts = dir.ReadTagIntegerArray(tifftag::StripByteCounts);
    v.TileOffsets = dir.ReadTagIntegerArray(tifftag::TileOffsets);
    v.TileByteCounts = dir.ReadTagIntegerArray(tifftag::TileByteCounts);
    v.ResolutionUnit = ToInt32(dir.GetTagInteger(tifftag::ResolutionUnit, 2));
    v.XResolution = dir.GetTagRational(tifftag::XResolution, g.DefaultDpiX);
    v.YResolution = dir.GetTagRational(tifftag::YResolution, g.DefaultDpiY);
    v.Predictor = ToInt32(dir.GetTagInteger(tifftag::Predictor, 1));
    v.SampleFormat = ToInt32(dir.GetTagIntegerAt(tifftag::SampleFormat, 0, 1));
    v.T4Options = ToInt32(dir.GetTagInteger(tifftag::T4Options, 0));
    v.T6Options = ToInt32(dir.GetTagInteger(tifftag::T6Options, 0));
    v.FillOrder = ToInt32(dir.GetTagInteger(tifftag::FillOrder, 1));
    // Only 1 and 2 are defined as bit orders, so anything else is treated as the normal order.
    if (v.FillOrder != 1 && v.FillOrder != 2) v.FillOrder = 1;
    v.XPosition = dir.GetTagRational(tifftag::XPosition, 0);
    v.YPosition = dir.GetTagRational(tifftag::YPosition, 0);
    v.DocumentName = dir.ReadTagAscii(tifftag::DocumentName, true);
    v.ImageDescription = dir.ReadTagAscii(tifftag::ImageDescription, true);
    v.PageName = dir.ReadTagAscii(tifftag::PageName, true);
    v.Software = dir.ReadTagAscii(tifftag::Software, true);
    v.Artist = dir.ReadTagAscii(tifftag::Artist, true);
    for (uint32_t i = 0; i < 2; ++i) v.PageNumber[i] = ToInt32(dir.GetTagIntegerAt(tifftag::PageNumber, i, 0));
    v.InkSet = ToInt32(dir.GetTagInteger(tifftag::InkSet, 1));
    v.NumberOfInks = ToInt32(dir.GetTagInteger(tifftag::NumberOfInks, 4));
    for (uint32_t i = 0; i < 8; ++i) v.DotRange[i] = ToInt32(dir.GetTagIntegerAt(tifftag::DotRange, i, 0));
    for (uint32_t i = 0; i < 2; ++i) {
        v.YCbCrSubsampling[i] = ToInt32(dir.GetTagIntegerAt(tifftag::YCbCrSubSampling, i, 2));
        // A sampling factor of 0 is meaningless, so the default of 2 replaces it.
        if (v.YCbCrSubsampling[i] == 0) v.YCbCrSubsampling[i] = 2;
    }
    v.JPEGProc = ToInt32(dir.GetTagInteger(tifftag::JPEGProc, 0));
    v.JPEGInterchangeFormat = ToInt32(dir.GetTagInteger(tifftag::JPEGInterchangeFormat, 0));
    v.JPEGInterchangeFormatLength = ToInt32(dir.GetTagInteger(tifftag::JPEGInterchangeFormatLength, 0));
    v.JPEGRestartInterval = ToInt32(dir.GetTagInteger(tifftag::JPEGRestartInterval, 0));
    // SamplesPerPixel comes from the file and may be huge or, once wrapped, negative. The clamp
    // limits the loop to 7 elements of the per-sample arrays.
    const uint32_t perSample = uint32_t(std::clamp(v.SamplesPerPixel, 0, 7));
    for (uint32_t i = 0; i < perSample; ++i) {
        v.JPEGLosslessPredictors[i] = ToInt32(dir.GetTagIntegerAt(tifftag::JPEGLosslessPredictors, i, 0));
        v.JPEGPointTransforms[i] = ToInt32(dir.GetTagIntegerAt(tifftag::JPEGPointTransforms, i, 0));
        v.JPEGQTables[i] = ToInt32(dir.GetTagIntegerAt(tifftag::JPEGQTables, i, 0));
        v.JPEGDCTables[i] = ToInt32(dir.GetTagIntegerAt(tifftag::JPEGDCTables, i, 0));
        v.JPEGACTables[i] = ToInt32(dir.GetTagIntegerAt(tifftag::JPEGACTables, i, 0));
    }
    v.ExtraSamples = ToInt32(dir.GetTagIntegerAt(tifftag::ExtraSamples, 0, 0));
    const TIFFEntry* extra = dir.Find(tifftag::ExtraSamples);
    // The count comes from the file, so it is capped at 10 before it serves as the limit for
    // ExtraSampleValues.
    v.ExtraSampleCount = extra ? int32_t(std::min<uint32_t>(extra->Count, 10)) : 0;
    for (int32_t i = 0; i < v.ExtraSampleCount; ++i)
        v.ExtraSampleValues[i] = ToInt32(dir.GetTagIntegerAt(tifftag::ExtraSamples, uint32_t(i), 0));
}

// Maps the file's compression number to the numbering of TIFF_Compression. Scheme 3 is split in
// two by the lowest bit of T4Options, so FillVars must have read both tags. Numbers that are not
// listed share the value 11.
uint8_t CompressionParam(const TTIFFVars& v) {
    switch (v.Compression) {
        case 1:
            return 0;
        case 2:
            return 1;
        case 3:
            return (v.T4Options & 1) ? 3 : 2;
        case 4:
            return 4;
        case 5:
            return 5;
        case 6:
            return 6;
        case 7:
            return 7;
        case 32773:
            return 8;
        case 32946:
            return 9;
        case 8:
            return 10;
        default:
            return 11;
    }
}

// Converts the resolution to dots per inch and stores it for each axis on its own. Unit 3 is the
// centimetre: 118.11 dots per centimetre times 2.54 gives about 300 dpi. Other units are taken as
// inches.
void StoreDpi(TIOParamsVals& p, const TTIFFVars& v) {
    const TIEGlobals& g = IEGlobals();
    const double factor = v.ResolutionUnit == 3 ? 2.54 : 1.0;
    const double x = v.XResolution * factor;
    const double y = v.YResolution * factor;
    // The rounded values serve only for the test; the exact ones are stored. A resolution of 0.4
    // rounds to 0 and gives way to the default.
    const int32_t rx = Round(x), ry = Round(y);
    // A resolution that rounds to nothing (or below) is none: the defaults stand in.
    if (rx < 1) {
        p.SetDpiX(g.DefaultDpiX);
    } else {
        p.SetDpiXExact(x);
    }
    if (ry < 1) {
        p.SetDpiY(g.DefaultDpiY);
    } else {
        p.SetDpiYExact(y);
    }
}

// Copies the page's variables and the remaining tags of its directory into the parameters. It
// expects v to be complete, including the bit depth and the colour map, which FillVars alone does
// not provide.
void StoreParams(TIOParamsVals& p, const TIFFDirectory& dir, const TTIFFVars& v, int32_t pageCount) {
    p.BitsPerSample = v.BitsPerSample;
    p.SamplesPerPixel = v.SamplesPerPixel;
    p.Width = v.ImageWidth;
    p.Height = v.ImageLength;
    p.OriginalWidth = v.ImageWidth;
    p.OriginalHeight = v.ImageLength;
    p.TIFF_LittleEndian = dir.IsIntel;
    p.SetImageCount(pageCount);
    p.SetTIFFOrientation(v.Orientation);
    // Tells a stored orientation of 1 from a missing tag, since v.Orientation is 1 in both cases.
    p.EXIF_OrientationRead = dir.Find(tifftag::Orientation) != nullptr;
    p.TIFF_Compression = CompressionParam(v);
    switch (v.Photometric) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
            p.TIFF_PhotometricInterpretation = uint8_t(v.Photometric);
            break;
        // Value 8 is stored as 7, so the numbers of the parameter and of the tag agree only up to
        // 6.
        case 8:
            p.TIFF_PhotometricInterpretation = 7;
            break;
        default:
            break;  // 7 and above 8 leave the field as it was
    }
    p.TIFF_PlanarConfiguration = v.PlanarConfig;
    p.TIFF_DocumentName = v.DocumentName;
    p.TIFF_ImageDescription = v.ImageDescription;
    p.TIFF_PageName = v.PageName;
    p.TIFF_PageNumber = v.PageNumber[0];
    p.TIFF_PageCount = v.PageNumber[1];
    p.TIFF_FillOrder = v.FillOrder;
    p.EXIF_ImageDescription = v.ImageDescription;
    p.EXIF_Make = dir.ReadTagAscii(tifftag::Make, true);
    p.EXIF_Model = dir.ReadTagAscii(tifftag::Model, true);
    p.EXIF_DateTime = dir.ReadTagAscii(tifftag::DateTime, true);
    p.EXIF_ResolutionUnit = v.ResolutionUnit;
    p.EXIF_Software = v.Software;
    p.EXIF_Rating = ToInt32(dir.GetTagInteger(tifftag::Rating, -1));
    p.EXIF_XPTitle = dir.ReadTagWide(tifftag::XPTitle);
    p.EXIF_XPComment = dir.ReadTagWide(tifftag::XPComment);
    p.EXIF_XPAuthor = dir.ReadTagWide(tifftag::XPAuthor);
    p.EXIF_XPKeywords = dir.ReadTagWide(tifftag::XPKeywords);
    p.EXIF_XPSubject = dir.ReadTagWide(tifftag::XPSubject);
    p.EXIF_Artist = v.Artist;
    // Each element has its own default, so a tag with too few values leaves -1 for the missing
    // ones.
    for (uint32_t i = 0; i < 2; ++i) p.SetEXIFWhitePoint(int32_t(i), dir.GetTagRationalAt(tifftag::WhitePoint, i, -1));
    p.EXIF_YCbCrPositioning = ToInt32(dir.GetTagInteger(tifftag::YCbCrPositioning, -1));
    for (uint32_t i = 0; i < 6; ++i)
        p.SetEXIFPrimaryChromaticities(int32_t(i), dir.GetTagRationalAt(tifftag::PrimaryChromaticities, i, -1));
    for (uint32_t i = 0; i < 3; ++i)
        p.SetEXIFYCbCrCoefficients(int32_t(i), dir.GetTagRationalAt(tifftag::YCbCrCoefficients, i, -1));
    for (uint32_t i = 0; i < 6; ++i)
        p.SetEXIFReferenceBlackWhite(int32_t(i), dir.GetTagRationalAt(tifftag::ReferenceBlackWhite, i, -1));
    p.EXIF_Copyright = dir.ReadTagAscii(tifftag::Copyright, true);
    // A page without a colour map leaves the parameters' present map in place.
    if (v.ColorMapCount > 0) {
        p.FreeColorMap();
        p.ColorMap.resize(size_t(v.ColorMapCount));
        // The triples are copied as raw bytes, so an element of p.ColorMap has to be exactly 3
        // bytes: blue, green, red.
        std::memcpy(p.ColorMap.data(), v.ColorMap.data(), size_t(v.ColorMapCount) * 3);
    }
    StoreDpi(p, v);
    const double factor = v.ResolutionUnit == 3 ? 2.54 : 1.0;
    p.TIFF_XPos = Trunc(v.XPosition * factor);
    p.TIFF_YPos = Trunc(v.YPosition * factor);
}

// The value is an 8-byte character code followed by the text, so anything under 9 bytes holds no
// text. The comment is then emptied and its code set to UNICODE.
void StoreUserComment(TIOParamsVals& p, const TIFFDirectory& exif) {
    std::vector<uint8_t> raw = exif.ReadTagBytes(tifftag::UserComment);
    if (raw.size() < 9) {
        // The explicit length keeps the code's closing zero, at which the string would otherwise
        // end after 7 characters.
        p.EXIF_UserCommentCode = std::string("UNICODE\0", 8);
        p.EXIF_UserComment.clear();
        return;
    }
    p.EXIF_UserCommentCode.assign(reinterpret_cast<const char*>(raw.data()), 8);
    // The comparison covers 8 bytes: the seven letters and the literal's own terminating zero.
    if (std::memcmp(raw.data(), "UNICODE", 8) == 0) {
        // Written in the byte order of the block, as the EXIF standard has it.
        if ((raw.size() - 8) % 2) raw.push_back(0);
        std::u16string w;
        for (size_t i = 8; i + 1 < raw.size(); i += 2) {
            const char16_t c = char16_t(exif.IsIntel ? LoadLE16(&raw[i]) : LoadBE16(&raw[i]));
            if (c == 0) break;
            w += c;
        }
        p.EXIF_UserComment = Utf16ToUtf8(w);
    } else {
        // Under any other code the bytes are kept as they are, without conversion, up to the first
        // zero.
        p.EXIF_UserComment = CutAtZero(std::string(reinterpret_cast<const char*>(raw.data() + 8), raw.size() - 8));
    }
}

// Fills the EXIF fields from the EXIF directory and gives each missing tag a default that marks it
// as absent, mostly -1, or 0 or an empty text. e must still have its stream, as rationals and
// longer texts lie out of line.
void StoreExif(TIOParamsVals& p, const TIFFDirectory& e) {
    auto i32 = [&](uint16_t tag, int64_t def) { return ToInt32(e.GetTagInteger(tag, def)); };
    p.SetEXIFExposureTime(e.GetTagRational(tifftag::ExposureTime, -1));
    p.SetEXIFFNumber(e.GetTagRational(tifftag::FNumber, -1));
    p.SetEXIFExposureProgram(i32(tifftag::ExposureProgram, -1));
    p.SetEXIFISOSpeedRating(0, ToInt32(e.GetTagIntegerAt(tifftag::ISOSpeedRatings, 0, 0)));
    p.SetEXIFISOSpeedRating(1, ToInt32(e.GetTagIntegerAt(tifftag::ISOSpeedRatings, 1, 0)));
    p.EXIF_ExifVersion = e.ReadTagInlineBytes(tifftag::ExifVersion);
    p.EXIF_DateTimeOriginal = e.ReadTagAscii(tifftag::DateTimeOriginal, true);
    p.EXIF_DateTimeDigitized = e.ReadTagAscii(tifftag::DateTimeDigitized, true);
    p.SetEXIFCompressedBitsPerPixel(e.GetTagRational(tifftag::CompressedBitsPerPixel, 0));
    p.SetEXIFShutterSpeedValue(e.GetTagRational(tifftag::ShutterSpeedValue, -1));
    p.SetEXIFApertureValue(e.GetTagRational(tifftag::ApertureValue, -1));
    // Brightness and exposure bias can really be -1, so -1000 marks them as absent.
    p.SetEXIFBrightnessValue(e.GetTagRational(tifftag::BrightnessValue, -1000));
    p.SetEXIFExposureBiasValue(e.GetTagRational(tifftag::ExposureBiasValue, -1000));
    p.SetEXIFMaxApertureValue(e.GetTagRational(tifftag::MaxApertureValue, -1000));
    p.SetEXIFSubjectDistance(e.GetTagRational(tifftag::SubjectDistance, -1));
    p.SetEXIFMeteringMode(i32(tifftag::MeteringMode, -1));
    p.SetEXIFLightSource(i32(tifftag::LightSource, -1));
    p.SetEXIFFlash(i32(tifftag::Flash, -1));
    p.SetEXIFFocalLength(e.GetTagRational(tifftag::FocalLength, -1));
    p.EXIF_SubsecTime = e.ReadTagAscii(tifftag::SubsecTime, true);
    p.EXIF_SubsecTimeOriginal = e.ReadTagAscii(tifftag::SubsecTimeOriginal, true);
    p.EXIF_SubsecTimeDigitized = e.ReadTagAscii(tifftag::SubsecTimeDigitized, true);
    p.EXIF_FlashPixVersion = e.ReadTagInlineBytes(tifftag::FlashpixVersion);
    p.SetEXIFColorSpace(i32(tifftag::ColorSpace, -1));
    p.SetEXIFPixelXDimension(i32(tifftag::PixelXDimension, 0));
    p.SetEXIFPixelYDimension(i32(tifftag::PixelYDimension, 0));
    p.EXIF_RelatedSoundFile = e.ReadTagAscii(tifftag::RelatedSoundFile, true);
    p.SetEXIFFocalPlaneXResolution(e.GetTagRational(tifftag::FocalPlaneXResolution, -1));
    p.SetEXIFFocalPlaneYResolution(e.GetTagRational(tifftag::FocalPlaneYResolution, -1));
    p.SetEXIFFocalPlaneResolutionUnit(i32(tifftag::FocalPlaneResolutionUnit, -1));
    p.SetEXIFExposureIndex(e.GetTagRational(tifftag::ExposureIndex, -1));
    p.SetEXIFSensingMethod(i32(tifftag::SensingMethod, -1));
    p.SetEXIFFileSource(i32(tifftag::FileSource, -1));
    p.SetEXIFSceneType(i32(tifftag::SceneType, -1));
    p.EXIF_ExposureMode = i32(tifftag::ExposureMode, -1);
    p.EXIF_WhiteBalance = i32(tifftag::WhiteBalance, -1);
    p.EXIF_DigitalZoomRatio = e.GetTagRational(tifftag::DigitalZoomRatio, -1);
    p.EXIF_FocalLengthIn35mmFilm = i32(tifftag::FocalLengthIn35mmFilm, -1);
    p.EXIF_SceneCaptureType = i32(tifftag::SceneCaptureType, -1);
    p.EXIF_GainControl = i32(tifftag::GainControl, -1);
    p.EXIF_Contrast = i32(tifftag::Contrast, -1);
    p.EXIF_Saturation = i32(tifftag::Saturation, -1);
    p.EXIF_Sharpness = i32(tifftag::Sharpness, -1);
    p.EXIF_SubjectDistanceRange = i32(tifftag::SubjectDistanceRange, -1);
    p.EXIF_ImageUniqueID = e.ReadTagAscii(tifftag::ImageUniqueID, true);
    StoreUserComment(p, e);

    // Cleared first, so that a file without a note, or with one that does not fit the stream, does
    // not keep the note of an earlier read.
    p.EXIF_MakerNote.Clear();
    if (const TIFFEntry* note = e.Find(tifftag::MakerNote)) {
        const int64_t at = e.Base + int64_t(note->Value);
        // The whole note must lie inside the stream.
        if (note->Count > 0 && at + int64_t(note->Count) <= e.StreamSize()) {
            // The tag reads before this have moved the stream, so it must be set to the start of
            // the note. Byte order and base go along because the bytes alone do not tell them.
            e.Stream->Seek(at, soBeginning);
            p.EXIF_MakerNote.ReadFromStream(*e.Stream, note->Count, e.IsIntel, e.Base);
        }
    }
}

// Keeps numerators and denominators apart instead of dividing, so no precision is lost: 48/1,
// 51/1, 30/1 is stored as 48, 1, 51, 1, 30, 1. Elements that are missing or outside the stream
// stay as the reset left them.
void StoreRationalTriple(const TIFFDirectory& g, uint16_t tag, TIOParamsVals::TRationalTriple& out) {
    out = {};
    const TIFFEntry* e = g.Find(tag);
    if (!e) return;
    for (uint32_t i = 0; i < 3 && i < e->Count; ++i) {
        uint8_t b[8];
        if (!g.ReadAt(int64_t(e->Value) + 8 * int64_t(i), b, 8)) break;
        out[2 * i] = int32_t(g.ToMachine32(b));
        out[2 * i + 1] = int32_t(g.ToMachine32(b + 4));
    }
}

void StoreGps(TIOParamsVals& p, const TIFFDirectory& g) {
    // Records which tags were present, one bit for each tag number: tags 0 to 4 give 0x1F. The
    // test below keeps the shift under 32, where it would be undefined for a 32-bit value.
    p.EXIF_GPSTagsRead = 0;
    for (const TIFFEntry& e : g.Entries)
        if (e.Tag < 32) p.EXIF_GPSTagsRead |= uint32_t(1) << e.Tag;
    const std::string version = g.ReadTagInlineBytes(gpstag::VersionID);
    p.EXIF_GPSVersionID.clear();
    // Joins the version's bytes with dots: 2, 3, 0, 0 becomes 2.3.0.0. The cast to uint8_t keeps
    // bytes above 127 from being printed as negative numbers.
    for (size_t i = 0; i < version.size(); ++i) {
        if (i) p.EXIF_GPSVersionID += '.';
        p.EXIF_GPSVersionID += std::to_string(uint8_t(version[i]));
    }
    auto text = [&](uint16_t tag) { return g.ReadTagAscii(tag, true); };
    // The bare numbers here and below are GPS tag numbers; a missing text becomes an empty string.
    p.EXIF_GPSLatitudeRef = text(1);
    StoreRationalTriple(g, 2, p.EXIF_GPSLatitude);
    p.EXIF_GPSLongitudeRef = text(3);
    StoreRationalTriple(g, 4, p.EXIF_GPSLongitude);
    // A reference of 0 is a real value, so the number is kept as text and an empty string stands
    // for a missing tag.
    p.EXIF_GPSAltitudeRef =
        g.Find(gpstag::AltitudeRef) ? std::to_string(g.GetTagInteger(gpstag::AltitudeRef, 0)) : std::string();
    p.EXIF_GPSAltitude = g.GetTagRational(gpstag::Altitude, 0);
    StoreRationalTriple(g, 7, p.EXIF_GPSTimeStamp);
    p.EXIF_GPSSatellites = text(8);
    p.EXIF_GPSStatus = text(9);
    p.EXIF_GPSMeasureMode = text(10);
    p.EXIF_GPSDOP = g.GetTagRational(gpstag::DOP, 0);
    p.EXIF_GPSSpeedRef = text(12);
    p.EXIF_GPSSpeed = g.GetTagRational(gpstag::Speed, 0);
    p.EXIF_GPSTrackRef = text(14);
    p.EXIF_GPSTrack = g.GetTagRational(gpstag::Track, 0);
    p.EXIF_GPSImgDirectionRef = text(16);
    p.EXIF_GPSImgDirection = g.GetTagRational(gpstag::ImgDirection, 0);
    p.EXIF_GPSMapDatum = text(18);
    p.EXIF_GPSDestLatitudeRef = text(19);
    StoreRationalTriple(g, 20, p.EXIF_GPSDestLatitude);
    p.EXIF_GPSDestLongitudeRef = text(21);
    StoreRationalTriple(g, 22, p.EXIF_GPSDestLongitude);
    p.EXIF_GPSDestBearingRef = text(23);
    p.EXIF_GPSDestBearing = g.GetTagRational(gpstag::DestBearing, 0);
    p.EXIF_GPSDestDistanceRef = text(25);
    p.EXIF_GPSDestDistance = g.GetTagRational(gpstag::DestDistance, 0);
    p.EXIF_GPSDateStamp = text(29);
}

// Passes the embedded blocks on to their own parsers. IPTC and XMP data of an earlier read are
// cleared when the page has none, whereas annotations and the ICC profile are touched only if
// their tag is there.
void StoreMetadataBlocks(TIOParamsVals& p, const TIFFDirectory& dir) {
    if (dir.Find(tifftag::IPTC)) {
        const std::vector<uint8_t> iptc = dir.ReadTagBytes(tifftag::IPTC);
        p.IPTC_Info.ParseBlock(iptc.data(), int64_t(iptc.size()));
    } else {
        p.IPTC_Info.Clear();
    }
    p.XMP_Text.clear();
    // The XMP packet is accepted only as BYTE or UNDEFINED; with another type the text stays
    // empty.
    if (const TIFFEntry* xmp = dir.Find(tifftag::XMP); xmp && (xmp->Type == tftBYTE || xmp->Type == tftUNDEFINED)) {
        const std::vector<uint8_t> b = dir.ReadTagBytes(tifftag::XMP);
        p.XMP_Text.assign(b.begin(), b.end());
    }
    if (dir.Find(tifftag::ImagingAnnotations)) {
        const std::vector<uint8_t> b = dir.ReadTagBytes(tifftag::ImagingAnnotations);
        p.GetImagingAnnotations().ParseBlock(b.data(), int64_t(b.size()));
    }
    if (dir.Find(tifftag::ICCProfile)) {
        const std::vector<uint8_t> b = dir.ReadTagBytes(tifftag::ICCProfile);
        // An empty result means that the profile could not be read; the input profile is then left
        // alone.
        if (!b.empty()) p.GetInputICCProfile().LoadFromBuffer(b.data(), int64_t(b.size()));
    }
}

}  // namespace

// --- the reader ------------------------------------------------------------------

namespace {

// The read's end in the aborting state, with why.
bool Refuse(TIEReaderGuard& guard, TIEProgressRecord& progress, const std::string& why) {
    guard.Fail(why);
    progress.Abort();
    // The constant result lets a caller refuse and return in one statement.
    return false;
}

// The header: byte order (II or MM) and the first directory's offset, 0 when
// the header does not hold one. False, in the aborting state, when the
// header is not one of a TIFF file this reader reads.
bool ReadTiffHeader(TIFFDirectory& dir, TIEReaderGuard& guard, TIEProgressRecord& progress, uint32_t& first) {
    uint8_t header[8] = {};
    // A short header leaves zeros, which fail the byte-order test.
    dir.Stream->Read(header, 8);
    const uint16_t order = LoadLE16(header);
    if (order != kII && order != kMM) return Refuse(guard, progress, "byte order mark is neither II nor MM");
    // Must be set before the next reads, as ToMachine16 and ToMachine32 depend on it.
    dir.IsIntel = order == kII;
    // BigTIFF's 64-bit offsets are not read: its header would otherwise be
    // taken for a directory at offset 8.
    if (dir.ToMachine16(header + 2) == 43) return Refuse(guard, progress, "BigTIFF files are not read");
    first = dir.ToMachine32(header + 4);
    return true;
}

// The sub-directory the parameters name in place of the page's own entries.
void UseSubDirectory(TIFFDirectory& dir, const TIOParamsVals* params) {
    // A negative index selects the page itself.
    if (!params || params->TIFF_SubIndex < 0) return;
    const int64_t sub = dir.GetTagIntegerAt(tifftag::SubIFDs, uint32_t(params->TIFF_SubIndex), 0);
    TIFFDirectory subDir;
    // The entries are replaced only if the sub-directory could be loaded; otherwise the page's own
    // stay in use. Stream, base and byte order are the same for both, so dir works on unchanged.
    // Pointers obtained from Find before this are invalid afterwards.
    if (sub != 0 && ReadSubDirectory(dir, uint32_t(sub), subDir)) dir.Entries = std::move(subDir.Entries);
}

// The page's tags into its variables and, with parameters, the parameters
// with the page's metadata blocks and its EXIF and GPS directories. False
// when the samples' bits differ.
bool ReadPageTags(TTiffPage& page, TIOParamsVals* params, int32_t pageCount) {
    TTIFFVars& v = page.Vars;
    TIFFDirectory& dir = page.Dir;
    TIFFDirectory exifDir, gpsDir;
    bool haveExif = false, haveGps = false;
    // The tag's value is the offset of the EXIF directory. EXIF_Present is set as soon as there is
    // such an offset, even if the directory itself cannot be loaded; the fields are filled only
    // when it can.
    if (const int64_t exifAt = dir.GetTagInteger(tifftag::ExifIFD, 0); exifAt != 0) {
        haveExif = ReadSubDirectory(dir, uint32_t(exifAt), exifDir);
        if (params) params->EXIF_Present = true;
    }
    if (const int64_t gpsAt = dir.GetTagInteger(tifftag::GPSIFD, 0); gpsAt != 0)
        haveGps = ReadSubDirectory(dir, uint32_t(gpsAt), gpsDir);

    v.Params = params;
    FillVars(dir, v, params);
    // Has to come before the colour map and the transfer function, whose sizes follow from the bit
    // depth.
    if (!ReadTiffBitsPerSample(dir, v.BitsPerSample)) return false;
    // One sample of one bit cannot be RGB, yet 2 is also what FillVars assumes when the tag is
    // missing. For compressions 1 to 4 such a page is taken as 0, where zero bits are white.
    if (v.SamplesPerPixel == 1 && v.BitsPerSample == 1 && v.Compression >= 1 && v.Compression <= 4 &&
        v.Photometric == 2)
        v.Photometric = 0;

    v.JPEGTables = dir.ReadTagBytes(tifftag::JPEGTables);
    ReadTiffColorMap(dir, v);
    ReadTransferFunction(dir, v);
    if (params) {
        StoreMetadataBlocks(*params, dir);
        StoreParams(*params, dir, v, pageCount);
        if (haveExif) StoreExif(*params, exifDir);
        if (haveGps) StoreGps(*params, gpsDir);
    }
    return true;
}

}  // namespace

// Prepares one page for decoding. The result is true only when pixels are wanted and the page can
// be handed to a decoder; a read of parameters alone returns false even when it succeeds, so its
// outcome has to be taken from params and pageCount. page is reset first, and its directory keeps
// a pointer to stream, which must therefore outlive it.
bool ReadTiffPage(TStream& stream, int32_t& pageCount, TIEProgressRecord& progress, TIOParamsVals* params,
                  const TTiffDecodeOptions& options, TTiffPage& page) {
    const bool paramsOnly = options.ParamsOnly;
    pageCount = 0;
    page = TTiffPage();
    TTIFFVars& v = page.Vars;
    TIFFDirectory& dir = page.Dir;
    dir.Stream = &stream;
    // With relative offsets, a TIFF structure embedded in another file counts from where the
    // stream stands now; otherwise offsets count from the start of the stream. This must be taken
    // before the header is read, as that moves the position.
    dir.Base = options.RelativeOffsets ? stream.Position() : 0;
    TIEReaderGuard guard("TIFF", stream.Size() - dir.Base);

    uint32_t first = 0;
    if (!ReadTiffHeader(dir, guard, progress, first)) return false;
    // A file without pages, or a page past the chain's end, has no pixels to
    // give: a read that asks for them fails rather than keep the old picture.
    if (first == 0) return paramsOnly ? false : Refuse(guard, progress, "the file has no directory");
    // Without parameters no page is named, and -1 makes the directory walk count only. The
    // function then ends below with pageCount set, without being marked as aborted.
    const int32_t pageIndex = params ? params->TIFF_ImageIndex : -1;
    if (!ReadTiffDirectory(pageIndex, first, dir, pageCount)) {
        if (!paramsOnly && pageIndex >= 0)
            Refuse(guard, progress, "page " + std::to_string(pageIndex) + " is not in the file");
        return false;
    }
    // Must come before any tag is read, so that variables and metadata are taken from the chosen
    // sub-directory and not from the page around it.
    UseSubDirectory(dir, params);

    v.IgnoreAlpha = options.IgnoreAlpha;
    if (!ReadPageTags(page, params, pageCount))
        return Refuse(guard, progress, "BitsPerSample values differ between samples");
    // Both sizes must be nonzero, except for an EXIF thumbnail, whose directory may lack them.
    if (!((v.ImageWidth != 0 && v.ImageLength != 0) || options.ExifThumbnail))
        return Refuse(guard, progress, "page has no width or height");
    // A decoder set in the parameters takes precedence over the global one. Finding out here that
    // there is none stops the read before any strip is touched. A read of parameters alone is
    // refused in the same way, though its parameters are filled by then.
    if (v.Compression == 5) {
        TTiffLzwDecodeProc lzw =
            params && params->TIFF_LZWDecoder ? params->TIFF_LZWDecoder : IEGlobals().TiffLzwDecode;
        if (!lzw) return Refuse(guard, progress, "LZW compression and no LZW decoder installed");
        v.LzwDecoder = lzw;
    }
    return !paramsOnly;
}

// Runs the page reader on a copy of the options, so the caller's stay unchanged. The result is
// ignored because it is false for such a read in any case, and the page's variables are discarded.
void ReadTiffParams(TStream& stream, int32_t& pageCount, TIEProgressRecord& progress, TIOParamsVals* params,
                    const TTiffDecodeOptions& options) {
    TTiffDecodeOptions paramsOnly = options;
    paramsOnly.ParamsOnly = true;
    TTiffPage page;
    ReadTiffPage(stream, pageCount, progress, params, paramsOnly, page);
}

// Counts the directories of the structure that starts at the stream's position, and gives 0 when
// there is no readable header. The stream's position is not restored.
int32_t CountTiffPages(TStream& stream) {
    // A flag and progress record of its own keep a bad header from putting a read of the caller's
    // into the aborting state.
    bool aborting = false;
    TIEProgressRecord progress(aborting);
    int32_t count = 0;
    ReadTiffParams(stream, count, progress, nullptr, {.IgnoreAlpha = true, .RelativeOffsets = true});
    return count;
}

// --- content tests ------------------------------------------------------------------

namespace {

// Reads the header and the first directory through a 1,024-byte window; false
// unless the byte order is II or MM and the directory loads.
bool ProbeFirstDirectory(TStream& stream, TIFFDirectory& dir, uint8_t header[9], bool needNinth) {
    TIEBufferedReadStream buffered(stream, true, 1024);
    const int64_t size = buffered.Size();
    // Eight bytes are the header alone, which leaves no room for a directory.
    if (size <= 8) return false;
    std::memset(header, 0, 9);
    // The ninth byte is optional: it stays zero if it was not requested or could not be read, and
    // only the first eight are required.
    if (buffered.Read(header, needNinth ? 9 : 8) < 8) return false;
    const uint16_t order = LoadLE16(header);
    if (order != kII && order != kMM) return false;
    dir.IsIntel = order == kII;
    dir.Stream = &buffered;
    dir.Base = 0;
    const uint32_t first = dir.ToMachine32(header + 4);
    if (int64_t(first) >= size) return false;
    // A big-endian file with 0xBA as its ninth byte is turned down even if its directory would
    // load. Only a caller that asked for that byte gets this test.
    if (order == kMM && needNinth && header[8] == 0xBA) return false;
    int32_t count = 0;
    const bool ok = ReadTiffDirectory(0, first, dir, count);
    // The buffered stream ends with this function, so the pointer to it must not stay behind.
    // Afterwards the directory answers from its entries alone: Find and GetTagInteger work, while
    // out-of-line values count as unreadable.
    dir.Stream = nullptr;
    return ok;
}

}  // namespace

bool ProbeTiffStream(TStream& stream) {
    TIEPositionKeeper keep(stream);
    // A BigTIFF header is the format's own, so that the reader says why it
    // does not read it.
    static constexpr uint8_t kBigII[8] = {'I', 'I', 43, 0, 8, 0, 0, 0}, kBigMM[8] = {'M', 'M', 0, 43, 0, 8, 0, 0};
    const int64_t at = stream.Position();
    uint8_t head[8] = {};
    if (stream.Read(head, 8) == 8 && (std::memcmp(head, kBigII, 8) == 0 || std::memcmp(head, kBigMM, 8) == 0))
        return true;
    // ProbeFirstDirectory expects the header at the stream's position, so the 8 bytes just read
    // have to be taken back.
    stream.Seek(at, soBeginning);
    TIFFDirectory dir;
    uint8_t header[9];
    if (!ProbeFirstDirectory(stream, dir, header, true)) return false;
    // The structure alone is not enough, since other formats use it too; an image must also state
    // its width and length in the standard tags.
    return dir.Find(tifftag::ImageWidth) && dir.Find(tifftag::ImageLength);
}

// Takes a file for camera raw on any one of three signs in its first directory: a 4-byte DNG
// version, one of two photometric values, or a small preview with sub-directories. The values
// tested lie in the entries themselves, which matters because the stream is already detached here.
bool ProbeCameraRawTiff(TStream& stream) {
    TIEPositionKeeper keep(stream);
    TIFFDirectory dir;
    uint8_t header[9];
    if (!ProbeFirstDirectory(stream, dir, header, false)) return false;
    if (const TIFFEntry* dng = dir.Find(tifftag::DNGVersion); dng && dng->Type == tftBYTE && dng->Count == 4)
        return true;
    if (const TIFFEntry* ph = dir.Find(tifftag::Photometric); ph && ph->Type == tftSHORT && ph->Count == 1) {
        const int64_t v = dir.GetTagInteger(tifftag::Photometric, 0);
        if (v == 32803 || v == 34892) return true;
    }
    // A raw file of this kind has a small preview as its first image and the real one in a
    // sub-directory. Both sides must be under 200: 160 by 120 passes, 200 by 150 does not.
    if (dir.Find(tifftag::SubIFDs) && dir.Find(tifftag::EPStandardID)) {
        const TIFFEntry* w = dir.Find(tifftag::ImageWidth);
        const TIFFEntry* h = dir.Find(tifftag::ImageLength);
        if (w && h && dir.GetTagInteger(tifftag::ImageWidth, 0) < 200 &&
            dir.GetTagInteger(tifftag::ImageLength, 0) < 200)
            return true;
    }
    return false;
}

// Accepts little-endian files only, and relies on tags instead of the number in the header: all
// five of the format's own tags for size, pixel format and image data must be present.
bool ProbeHdPhotoStream(TStream& stream) {
    TIEPositionKeeper keep(stream);
    TIFFDirectory dir;
    uint8_t header[9];
    if (!ProbeFirstDirectory(stream, dir, header, false) || !dir.IsIntel) return false;
    for (uint16_t tag : {tifftag::HDPhotoImageWidth, tifftag::HDPhotoImageHeight, tifftag::HDPhotoPixelFormat, tifftag::HDPhotoImageOffset, tifftag::HDPhotoImageByteCount})
        if (!dir.Find(tag)) return false;
    return true;
}

}  // namespace ie
