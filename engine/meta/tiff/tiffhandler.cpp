/*
 * Reads a classic TIFF file into pages of entries that own their values, image data and
 * sub-directories, lets callers edit those entries, and writes a new file with all offsets worked
 * out afresh. TReader replaces offsets by what they point at, within bounds and a byte budget;
 * TWriter appends everything to one buffer and fills in the offsets as it goes. Values stay in the
 * file's byte order throughout, so bigEndian_ has to match whenever entries move between handlers.
 * A file must be read successfully before it can be written, and writing itself reorders and
 * completes the entries. InjectTiffExifTags uses two handlers to carry tags from a freshly built
 * EXIF block into an existing file.
 */
#include "meta/tiff/tiffhandler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <unordered_set>

#include "core/iebytes.h"
#include "core/ienumeric.h"
#include "core/iesafefile.h"
#include "core/iestream.h"
#include "core/iestreams.h"
#include "meta/ieexif.h"
#include "meta/tiff/tiffread.h"
#include "meta/tiff/tifftags.h"

namespace ie {

namespace {

// The IFD field type, which the TIFF technical notes add to the twelve of the
// baseline: a LONG that points at a directory.
constexpr uint16_t kTypeIfd = 13;

// Unlike the function of this name for maker notes, an unknown type gives 0 here, which callers
// take as a reason to skip or refuse the entry.
int64_t ValueSize(uint16_t type) {
    if (type == kTypeIfd) return 4;
    return type >= 1 && type <= 12 ? TiffFieldTypeSize(type) : 0;
}

bool IsSubDirectoryTag(uint16_t tag) {
    return tag == tifftag::ExifIFD || tag == tifftag::GPSIFD || tag == tifftag::InteropIFD;
}

// The byte-count tag of a data-offsets tag; 0 for other tags.
uint16_t ByteCountTagOf(uint16_t tag, uint16_t magic) {
    switch (tag) {
        case tifftag::StripOffsets: return tifftag::StripByteCounts;
        case tifftag::TileOffsets: return tifftag::TileByteCounts;
        case tifftag::JPEGInterchangeFormat: return tifftag::JPEGInterchangeFormatLength;
        case tifftag::HDPhotoImageOffset: return magic == 444 ? tifftag::HDPhotoImageByteCount : 0;
        case tifftag::HDPhotoAlphaOffset: return magic == 444 ? tifftag::HDPhotoAlphaByteCount : 0;
        default: return 0;
    }
}

// Loads and stores in the byte order of the file at hand. Reader, writer and tag setters each hold
// one, so entry bytes can pass between them unconverted.
struct TOrder {
    bool big = false;
    uint16_t U16(const uint8_t* p) const { return big ? LoadBE16(p) : LoadLE16(p); }
    uint32_t U32(const uint8_t* p) const { return big ? LoadBE32(p) : LoadLE32(p); }
    void Put16(uint8_t* p, uint16_t v) const { big ? StoreBE16(p, v) : StoreLE16(p, v); }
    void Put32(uint8_t* p, uint32_t v) const { big ? StoreBE32(p, v) : StoreLE32(p, v); }
};

const uint8_t* ValueBytes(const TTiffHandlerEntry& e) {
    return e.OutOfLine ? e.Data.data() : e.Value;
}

// One integer element of an entry, or 0 when there is none: index out of range, a type that is not
// an integer, or an entry whose offsets were already replaced by blocks or directories. Three
// SHORTs take 6 bytes and lie in Data, where element 2 starts at byte 4. A result of 0 can
// therefore also be a real value.
int64_t ElementOf(const TTiffHandlerEntry& e, int32_t element, const TOrder& o) {
    if (element < 0 || uint32_t(element) >= e.Count || e.DataOffsets || e.SubDirectory || e.SubImages) return 0;
    const int64_t size = ValueSize(e.Type);
    const uint8_t* b = ValueBytes(e);
    const size_t at = size_t(element) * size_t(size);
    const size_t have = e.OutOfLine ? e.Data.size() : 4;
    if (size == 0 || at + size_t(size) > have) return 0;
    switch (e.Type) {
        case 1:
        case 2:
        case 7: return b[at];
        case 6: return int8_t(b[at]);
        case 3:
        case 8: return o.U16(b + at);
        case 4:
        case kTypeIfd: return o.U32(b + at);
        case 9: return int32_t(o.U32(b + at));
        default: return 0;
    }
}

// Gives the first match when a tag comes twice. The pointer goes into the page's vector, so adding
// or removing entries makes it invalid.
const TTiffHandlerEntry* Find(const TTiffHandlerPage& page, uint16_t tag) {
    for (const TTiffHandlerEntry& e : page)
        if (e.Tag == tag) return &e;
    return nullptr;
}

int64_t GetInteger(const TTiffHandlerPage& page, uint16_t tag, int32_t element, const TOrder& o) {
    const TTiffHandlerEntry* e = Find(page, tag);
    return e ? ElementOf(*e, element, o) : 0;
}

void Remove(TTiffHandlerPage& page, uint16_t tag) {
    page.erase(std::remove_if(page.begin(), page.end(), [tag](const TTiffHandlerEntry& e) { return e.Tag == tag; }),
               page.end());
}

// TIFF wants the entries of a directory in ascending tag order. The sort is stable so that
// repeated tags keep their order and Find goes on returning the same one.
void SortPage(TTiffHandlerPage& page) {
    std::stable_sort(page.begin(), page.end(),
                     [](const TTiffHandlerEntry& a, const TTiffHandlerEntry& b) { return a.Tag < b.Tag; });
}

// The file's bytes and what reading them may still take: every value, block
// and directory must lie inside them, a directory is read once, and all
// values together stay within a few times the file's size (entries may share
// bytes, as the strip and the interchange data of an old-style JPEG page do,
// but cannot multiply them without bound).
class TReader {
public:
    static constexpr int64_t kBudgetFactor = 4;

    // Keeps a reference to the file's bytes, which must outlive the reader. A file of 1000 bytes
    // may have 4000 bytes copied out of it in total.
    TReader(const std::vector<uint8_t>& file, TOrder order, uint16_t magic)
        : f_(file), o_(order), magic_(magic), budget_(kBudgetFactor * int64_t(file.size())) {}

    bool Inside(int64_t offset, int64_t bytes) const {
        // Subtracting from the size, after the offset is known not to exceed it, avoids a sum that
        // could overflow.
        return offset >= 0 && bytes >= 0 && offset <= int64_t(f_.size()) && bytes <= int64_t(f_.size()) - offset;
    }

    bool Seen(uint32_t offset) const { return visited_.count(offset) != 0; }

    // Copies a range out of the file and charges it to the budget. When it returns false, neither
    // out nor the budget has changed.
    bool Take(int64_t offset, int64_t bytes, std::vector<uint8_t>& out) {
        if (!Inside(offset, bytes) || bytes > budget_) return false;
        budget_ -= bytes;
        out.assign(f_.begin() + offset, f_.begin() + offset + bytes);
        return true;
    }

    // The entries of the directory at offset; false when the file is refused.
    bool ReadDirectory(uint32_t offset, int32_t depth, TTiffHandlerPage& page, int64_t& nextLinkAt) {
        // Recording the offset before going deeper is what stops a directory that points back at
        // itself or a parent: the second visit returns false.
        if (!Inside(offset, 2) || !visited_.insert(offset).second) return false;
        const uint16_t n = o_.U16(&f_[offset]);
        if (!Inside(int64_t(offset) + 2, int64_t(n) * 12)) return false;
        // This position may lie past the end of the file, since only the entries were checked;
        // ReadStream tests it before loading the link.
        nextLinkAt = int64_t(offset) + 2 + int64_t(n) * 12;
        for (uint16_t i = 0; i < n; ++i) {
            const uint8_t* p = &f_[size_t(offset) + 2 + size_t(i) * 12];
            TTiffHandlerEntry e;
            e.Tag = o_.U16(p);
            e.Type = o_.U16(p + 2);
            e.Count = o_.U32(p + 4);
            std::memcpy(e.Value, p + 8, 4);
            const int64_t size = ValueSize(e.Type);
            // Entries of types without a size cannot be carried to new offsets.
            if (size == 0) continue;
            const int64_t bytes = size * int64_t(e.Count);
            // Up to 4 bytes sit in the entry itself: two SHORTs stay inline, three go to Data.
            if (bytes > 4) {
                // A value that cannot lie in the file ends this directory's entries.
                if (bytes >= int64_t(f_.size())) break;
                // A value reaching past the end of the file, or one the budget no longer covers,
                // refuses the whole file, whereas the break above keeps the entries read so far.
                if (!Take(o_.U32(e.Value), bytes, e.Data)) return false;
                e.OutOfLine = true;
            }
            if (IsSubDirectoryTag(e.Tag) && e.Count == 1 && (e.Type == tftLONG || e.Type == kTypeIfd)) {
                // A sub-directory too deep or met before is dropped: its
                // offset could not be written back.
                if (depth >= IETiffHandlerMaxDepth) continue;
                int64_t ignored = 0;
                // The level below shares the same visited set and budget. If it returns false, for
                // instance because the directory was read before, the whole file is refused. Its
                // next link is ignored, as a sub-directory is not part of a page chain.
                if (!ReadDirectory(o_.U32(e.Value), depth + 1, e.Sub, ignored)) return false;
                e.SubDirectory = true;
                SortPage(e.Sub);
            } else if (e.Tag == tifftag::SubIFDs && (e.Type == tftLONG || e.Type == kTypeIfd)) {
                // Each sub-image goes with its data to wherever it is written;
                // copied as they were, the offsets would point into the new
                // file's other bytes. Too deep, they are dropped.
                if (depth >= IETiffHandlerMaxDepth) continue;
                for (uint32_t i = 0; i < e.Count; ++i) {
                    TTiffHandlerPage sub;
                    int64_t ignored = 0;
                    // A single offset is held in the value itself; two or more take at least 8
                    // bytes and were copied to Data.
                    const uint32_t at = e.OutOfLine ? o_.U32(&e.Data[size_t(i) * 4]) : o_.U32(e.Value);
                    // Sub-images carry pixel data of their own, so LoadData runs on them too,
                    // which the Exif and GPS directories above do not get.
                    if (!ReadDirectory(at, depth + 1, sub, ignored) || !LoadData(sub)) return false;
                    SortPage(sub);
                    e.SubPages.push_back(std::move(sub));
                }
                // The old offsets mean nothing once the pages are held, and WriteDirectory makes
                // new ones from SubPages.
                e.Data.clear();
                e.OutOfLine = false;
                std::memset(e.Value, 0, 4);
                e.SubImages = true;
            }
            page.push_back(std::move(e));
        }
        return true;
    }

    // Replaces the offsets of the page's data-offsets tags by the data.
    bool LoadData(TTiffHandlerPage& page) {
        for (TTiffHandlerEntry& e : page) {
            const uint16_t countTag = ByteCountTagOf(e.Tag, magic_);
            if (!countTag || e.SubDirectory || e.SubImages) continue;
            const TTiffHandlerEntry* counts = Find(page, countTag);
            std::vector<std::vector<uint8_t>> blocks(e.Count);
            for (uint32_t i = 0; i < e.Count; ++i) {
                const int64_t at = ElementOf(e, int32_t(i), o_);
                // Without a byte-count tag, or with fewer counts than offsets, the length is 0 and
                // the block stays empty.
                const int64_t bytes = counts ? ElementOf(*counts, int32_t(i), o_) : 0;
                if (!Take(at, bytes, blocks[i])) return false;
            }
            e.Blocks = std::move(blocks);
            e.Data.clear();
            e.OutOfLine = false;
            std::memset(e.Value, 0, 4);
            e.DataOffsets = true;
            // New offsets are written as 32-bit words, so an entry that held SHORT offsets must
            // change its type. This comes after the loop because ElementOf still needs the old
            // type.
            e.Type = tftLONG;
        }
        return true;
    }

private:
    const std::vector<uint8_t>& f_;
    TOrder o_;
    uint16_t magic_;
    int64_t budget_;
    std::unordered_set<uint32_t> visited_;
};

// Writing: the whole file is built in memory, offsets counting from its start.
class TWriter {
public:
    TWriter(TOrder order, uint16_t magic) : o_(order), magic_(magic) {}
    std::vector<uint8_t> out;

    void Align() {
        if (out.size() % 2) out.push_back(0);
    }

    // Writes the directory and its values at the end; returns where its
    // next link lies.
    // The byte counts of each data-offsets tag say the sizes of the blocks
    // written, whatever was copied, set or deleted since they were read.
    void SyncByteCounts(TTiffHandlerPage& entries) {
        // The new entries are gathered apart, since adding them to the page inside the loop would
        // invalidate the iteration and the pointer from Find.
        std::vector<TTiffHandlerEntry> counts;
        for (const TTiffHandlerEntry& e : entries) {
            const uint16_t tag = ByteCountTagOf(e.Tag, magic_);
            if (!tag || !e.DataOffsets) continue;
            const TTiffHandlerEntry* old = Find(entries, tag);
            // SHORT counts survive only if the file had them and each block still fits: a single
            // block of 70000 bytes turns the whole array into LONG.
            bool shorts = old && old->Type == tftSHORT;
            for (const std::vector<uint8_t>& b : e.Blocks) shorts = shorts && b.size() <= 0xFFFF;
            TTiffHandlerEntry c;
            c.Tag = tag;
            c.Type = shorts ? tftSHORT : tftLONG;
            c.Count = uint32_t(e.Blocks.size());
            std::vector<uint8_t> v(e.Blocks.size() * (shorts ? 2 : 4));
            for (size_t i = 0; i < e.Blocks.size(); ++i)
                shorts ? o_.Put16(&v[i * 2], uint16_t(e.Blocks[i].size()))
                       : o_.Put32(&v[i * 4], uint32_t(e.Blocks[i].size()));
            if (v.size() > 4) {
                c.Data = std::move(v);
                c.OutOfLine = true;
            } else {
                std::copy(v.begin(), v.end(), c.Value);
            }
            counts.push_back(std::move(c));
        }
        for (TTiffHandlerEntry& c : counts) {
            Remove(entries, c.Tag);
            entries.push_back(std::move(c));
        }
    }

    // Appends the directory, then whatever its entries point at, calling itself for
    // sub-directories and sub-images. The entries are changed on the way: byte counts are renewed
    // and the order is sorted, so indexes obtained from FindTag earlier may no longer fit. With
    // page false no strip is made up.
    size_t WriteDirectory(TTiffHandlerPage& entries, bool page) {
        SyncByteCounts(entries);
        // An old-style JPEG page gets its strip at the scan of the interchange
        // data, and the byte count of that strip: the count the file had
        // belonged to strips that are gone.
        bool addStrip = false;
        size_t sos = 0;
        if (const TTiffHandlerEntry* jpeg = Find(entries, tifftag::JPEGInterchangeFormat);
            page && jpeg && jpeg->DataOffsets && !jpeg->Blocks.empty() && !Find(entries, tifftag::StripOffsets)) {
            const std::vector<uint8_t>& b = jpeg->Blocks[0];
            // Looks for the start-of-scan marker FF DA. If there is none, sos stays 0 and the
            // strip covers the whole interchange data.
            for (size_t i = 0; i + 1 < b.size(); ++i)
                if (b[i] == 0xFF && b[i + 1] == 0xDA) {
                    sos = i;
                    break;
                }
            TTiffHandlerEntry counts;
            counts.Tag = tifftag::StripByteCounts;
            counts.Type = tftLONG;
            counts.Count = 1;
            // With 5000 bytes of interchange data and the marker at 600, the count is 4400. It
            // must be stored before Remove and push_back, because b refers into entries and they
            // move its elements.
            o_.Put32(counts.Value, uint32_t(b.size() - sos));
            Remove(entries, tifftag::StripByteCounts);
            entries.push_back(std::move(counts));
            addStrip = true;
        }
        SortPage(entries);
        size_t n = entries.size() + (addStrip ? 1 : 0);
        const size_t at = out.size();
        // Reserves the count, all slots and the next link before any value is appended. The link
        // is zero, meaning no further directory, until WriteStream fills it in.
        out.resize(at + 2 + 12 * n + 4, 0);
        o_.Put16(&out[at], uint16_t(n));
        size_t slot = 0, stripSlot = 0;
        bool placed = false;
        uint32_t stripAt = 0;
        bool stripSet = false;
        for (TTiffHandlerEntry& e : entries) {
            // StripOffsets is known to be absent, so its slot belongs before the first larger tag.
            // It is only reserved here, because the interchange data may not have been written
            // yet.
            if (addStrip && !placed && e.Tag > tifftag::StripOffsets) {
                stripSlot = slot++;
                placed = true;
            }
            const size_t s = at + 2 + 12 * slot++;
            uint8_t value[4];
            // Inline values are already in the file's byte order and go out unchanged; the
            // branches below overwrite the word with an offset where one is needed.
            std::memcpy(value, e.Value, 4);
            uint32_t count = e.Count;
            if (e.DataOffsets) {
                std::vector<uint32_t> offsets;
                for (const std::vector<uint8_t>& b : e.Blocks) {
                    offsets.push_back(uint32_t(out.size()));
                    out.insert(out.end(), b.begin(), b.end());
                }
                count = uint32_t(offsets.size());
                // The first interchange data of the page (a tag may come twice).
                if (e.Tag == tifftag::JPEGInterchangeFormat && addStrip && !stripSet && !offsets.empty()) {
                    // The strip shares bytes with the interchange data instead of repeating them:
                    // data written at 2000 with its marker at 600 gives a strip at 2600.
                    stripAt = uint32_t(offsets[0] + sos);
                    stripSet = true;
                }
                PutOffsets(offsets, value);
            } else if (e.SubDirectory) {
                Align();
                // The offset must be stored before the call, which starts its directory at the
                // present end of out. Align comes first so that this end is even and does not move
                // again.
                o_.Put32(value, uint32_t(out.size()));
                WriteDirectory(e.Sub, false);
            } else if (e.SubImages) {
                std::vector<uint32_t> directories;
                for (TTiffHandlerPage& sub : e.SubPages) {
                    Align();
                    directories.push_back(uint32_t(out.size()));
                    // Sub-images are written as pages, so an old-style JPEG among them gets its
                    // strip as well. The returned link position is dropped and the link stays
                    // zero.
                    WriteDirectory(sub, true);
                }
                count = uint32_t(directories.size());
                PutOffsets(directories, value);
            } else if (e.OutOfLine) {
                Align();
                o_.Put32(value, uint32_t(out.size()));
                out.insert(out.end(), e.Data.begin(), e.Data.end());
            }
            PutEntry(s, e.Tag, e.Type, count, value);
        }
        if (addStrip) {
            // The strip's slot is kept in tag order among the others.
            if (!placed) stripSlot = slot;
            uint8_t value[4];
            o_.Put32(value, stripAt);
            // This entry goes straight to the buffer and not into entries, so a later write finds
            // no StripOffsets and makes the strip again.
            PutEntry(at + 2 + 12 * stripSlot, tifftag::StripOffsets, tftLONG, 1, value);
        }
        return at + 2 + 12 * n;
    }

private:
    // An entry's offsets: one in its value, more in an array its value points at.
    void PutOffsets(const std::vector<uint32_t>& offsets, uint8_t value[4]) {
        if (offsets.size() < 2) {
            o_.Put32(value, offsets.empty() ? 0 : offsets[0]);
            return;
        }
        Align();
        const uint32_t arrayAt = uint32_t(out.size());
        out.resize(out.size() + offsets.size() * 4);
        for (size_t i = 0; i < offsets.size(); ++i) o_.Put32(&out[arrayAt + i * 4], offsets[i]);
        o_.Put32(value, arrayAt);
    }
    void PutEntry(size_t s, uint16_t tag, uint16_t type, uint32_t count, const uint8_t value[4]) {
        o_.Put16(&out[s], tag);
        o_.Put16(&out[s + 2], type);
        o_.Put32(&out[s + 4], count);
        std::memcpy(&out[s + 8], value, 4);
    }
    TOrder o_;
    uint16_t magic_;
};

}  // namespace

bool TIETIFFHandler::ReadFile(const std::string& fileName) {
    pages_.clear();
    valid_ = false;
    std::error_code ec;
    // The error code overload reports a failed lookup as false and does not throw. The name is
    // taken as UTF-8.
    if (!std::filesystem::exists(std::filesystem::u8path(fileName), ec)) return false;
    TIEWideFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    return ReadStream(file);
}

// Reads from the current position to the end of the stream, and offsets count from that position.
// The pages are collected in a local list and handed over only at the end, so a refused file
// leaves the handler empty and not valid.
bool TIETIFFHandler::ReadStream(TStream& stream) {
    pages_.clear();
    valid_ = false;
    const int64_t base = stream.Position();
    const int64_t size = stream.Size() - base;
    // The header alone takes 8 bytes, and 32-bit offsets cannot reach beyond 2^32 bytes.
    if (size < 8 || size > int64_t(UINT32_MAX) + 1) return false;
    std::vector<uint8_t> file(static_cast<size_t>(size));
    if (ReadFully(stream, file.data(), size) != size) return false;
    if (!(file[0] == 'I' && file[1] == 'I') && !(file[0] == 'M' && file[1] == 'M')) return false;
    bigEndian_ = file[0] == 'M';
    const TOrder o{bigEndian_};
    magic_ = o.U16(&file[2]);
    // A BigTIFF (43) lays its links out in 64 bits: read as a classic file it
    // would be written back as nonsense.
    if (magic_ != 42 && magic_ != 444) return false;
    TReader reader(file, o, magic_);
    std::vector<TTiffHandlerPage> pages;
    uint32_t at = o.U32(&file[4]);
    // A first offset of 0 skips the loop and gives a valid file without pages.
    while (at != 0) {
        TTiffHandlerPage page;
        int64_t linkAt = 0;
        if (!reader.ReadDirectory(at, 0, page, linkAt) || !reader.LoadData(page)) return false;
        // Compression 6 is old-style JPEG. This has to follow LoadData, which has already copied
        // the interchange data; without StripOffsets in the page, WriteDirectory knows to build
        // the strip.
        if (GetInteger(page, tifftag::Compression, 0, o) == 6 && Find(page, tifftag::StripOffsets) &&
            Find(page, tifftag::JPEGInterchangeFormat)) {
            // The old-style JPEG tables and strips are in the interchange data;
            // the strip is made again from it when written.
            for (uint16_t tag :
                 {tifftag::StripOffsets, tifftag::JPEGQTables, tifftag::JPEGDCTables, tifftag::JPEGACTables})
                Remove(page, tag);
        }
        SortPage(page);
        pages.push_back(std::move(page));
        if (!reader.Inside(linkAt, 4) || pages.size() >= size_t(IEMaxTiffDirectories)) break;
        // A bad link only ends the chain and keeps the pages read so far. Testing Seen here
        // matters, because ReadDirectory would answer a repeated offset by refusing the file.
        const uint32_t next = o.U32(&file[size_t(linkAt)]);
        // A link back to this directory, an earlier one or past the end ends the chain.
        if (next == at || !reader.Inside(next, 2) || reader.Seen(next)) break;
        at = next;
    }
    pages_ = std::move(pages);
    valid_ = true;
    return true;
}

// The index holds only until the page is next changed or written. CopyTag and DeleteEntry both
// ignore the -1 given for a missing tag.
int32_t TIETIFFHandler::FindTag(int32_t page, uint16_t tag) const {
    if (page < 0 || page >= PageCount()) return -1;
    const TTiffHandlerPage& p = pages_[size_t(page)];
    for (size_t i = 0; i < p.size(); ++i)
        if (p[i].Tag == tag) return int32_t(i);
    return -1;
}

// Replaces all entries of that tag in the target page by a deep copy with its blocks and
// sub-directories. Handlers of different byte order are refused, because the bytes are copied as
// they stand. With an index out of range the target keeps what it had.
void TIETIFFHandler::CopyTag(int32_t sourcePage, int32_t entryIndex, int32_t targetPage,
                             const TIETIFFHandler& source) {
    if (sourcePage < 0 || sourcePage >= source.PageCount() || targetPage < 0 || targetPage >= PageCount() ||
        entryIndex < 0 || source.bigEndian_ != bigEndian_)
        return;
    const TTiffHandlerPage& from = source.pages_[size_t(sourcePage)];
    if (size_t(entryIndex) >= from.size()) return;
    // Copied before Remove, since source may be this very handler and the same page.
    TTiffHandlerEntry copy = from[size_t(entryIndex)];
    TTiffHandlerPage& to = pages_[size_t(targetPage)];
    Remove(to, copy.Tag);
    to.push_back(std::move(copy));
}

// Sets a tag to a single number, dropping earlier entries of that tag. Text has its own overload,
// and types without a known size are ignored before anything is removed.
void TIETIFFHandler::SetTag(int32_t page, uint16_t tag, double value, uint16_t type) {
    if (page < 0 || page >= PageCount() || ValueSize(type) == 0 || type == tftASCII) return;
    TTiffHandlerPage& p = pages_[size_t(page)];
    Remove(p, tag);
    const TOrder o{bigEndian_};
    TTiffHandlerEntry e;
    e.Tag = tag;
    e.Type = type;
    e.Count = 1;
    uint8_t b[8] = {};
    const int64_t i = Trunc64(value);
    switch (type) {
        case tftBYTE:
        case 6:
        case tftUNDEFINED: b[0] = uint8_t(i); break;
        case tftSHORT:
        case 8: o.Put16(b, uint16_t(i)); break;
        case tftLONG:
        case 9:
        case kTypeIfd: o.Put32(b, uint32_t(i)); break;
        case tftRATIONAL:
        case tftSRATIONAL:
            // Rationals keep four decimals over a fixed denominator: 72.5 becomes 725000 / 10000.
            o.Put32(b, uint32_t(Trunc64(value * 10000)));
            o.Put32(b + 4, 10000);
            break;
        case 11: {
            const float f = float(value);
            uint32_t u;
            std::memcpy(&u, &f, 4);
            o.Put32(b, u);
            break;
        }
        case 12: {
            uint64_t u;
            std::memcpy(&u, &value, 8);
            // The double's 64 bits are stored as two 32-bit words; Put32 orders the bytes in each,
            // and the branch decides which word comes first.
            if (bigEndian_) {
                o.Put32(b, uint32_t(u >> 32));
                o.Put32(b + 4, uint32_t(u));
            } else {
                o.Put32(b, uint32_t(u));
                o.Put32(b + 4, uint32_t(u >> 32));
            }
            break;
        }
        default: break;
    }
    const int64_t size = ValueSize(type);
    if (size > 4) {
        e.Data.assign(b, b + size);
        e.OutOfLine = true;
    } else {
        // The unused bytes of b are zero, so a big-endian SHORT 6 is held as 00 06 00 00.
        std::memcpy(e.Value, b, 4);
    }
    p.push_back(std::move(e));
}

void TIETIFFHandler::SetTag(int32_t page, uint16_t tag, const std::string& text) {
    if (page < 0 || page >= PageCount()) return;
    TTiffHandlerPage& p = pages_[size_t(page)];
    Remove(p, tag);
    // The text ends at its first zero byte, and the terminator added next is part of the count:
    // "abc" fills the 4 inline bytes, while "abcd" needs 5 and goes to Data.
    std::string t = text.substr(0, text.find('\0'));
    t.push_back('\0');
    TTiffHandlerEntry e;
    e.Tag = tag;
    e.Type = tftASCII;
    e.Count = uint32_t(t.size());
    if (t.size() > 4) {
        e.Data.assign(t.begin(), t.end());
        e.OutOfLine = true;
    } else {
        std::memcpy(e.Value, t.data(), t.size());
    }
    p.push_back(std::move(e));
}

// Later entries move down by one, so a caller deleting several by index should work from the
// highest down.
void TIETIFFHandler::DeleteEntry(int32_t page, int32_t index) {
    if (page < 0 || page >= PageCount()) return;
    TTiffHandlerPage& p = pages_[size_t(page)];
    if (index < 0 || size_t(index) >= p.size()) return;
    p.erase(p.begin() + index);
}

int64_t TIETIFFHandler::GetIntegerValue(int32_t page, uint16_t tag, int32_t element) const {
    if (page < 0 || page >= PageCount()) return 0;
    return GetInteger(pages_[size_t(page)], tag, element, TOrder{bigEndian_});
}

// Builds the complete file in memory and touches the stream only at the end, so a false result
// means nothing was written. A pageIndex outside the pages, such as -1, selects all of them.
bool TIETIFFHandler::WriteStream(TStream& stream, int32_t pageIndex) {
    if (!valid_) return false;
    const TOrder o{bigEndian_};
    TWriter w(o, magic_);
    w.out.resize(8);
    w.out[0] = w.out[1] = bigEndian_ ? 'M' : 'I';
    o.Put16(&w.out[2], magic_);
    o.Put32(&w.out[4], 8);
    std::vector<size_t> which;
    if (pageIndex >= 0 && pageIndex < PageCount())
        which.push_back(size_t(pageIndex));
    else
        for (size_t i = 0; i < pages_.size(); ++i) which.push_back(i);
    // Index of the word that must point at the next directory: first the one in the header, then
    // the link at the end of each directory. The header already says 8, where the first directory
    // starts, so patching begins with the second.
    size_t link = 4;
    bool first = true;
    for (size_t i : which) {
        w.Align();
        if (!first) o.Put32(&w.out[link], uint32_t(w.out.size()));
        first = false;
        link = w.WriteDirectory(pages_[i], true);
        // Offsets are cut to 32 bits while writing, so output that has grown past that range is
        // given up here.
        if (w.out.size() > size_t(UINT32_MAX)) return false;
    }
    if (which.empty()) o.Put32(&w.out[4], 0);
    stream.WriteBuffer(w.out.data(), int64_t(w.out.size()));
    return true;
}

bool TIETIFFHandler::WriteFile(const std::string& fileName, int32_t pageIndex) {
    if (!valid_) return false;
    TIESafeFileStream file(fileName);
    if (!WriteStream(file, pageIndex)) return false;
    // Reached only once the whole content was written without failure.
    file.Commit();
    return true;
}

bool InjectTiffExifTags(TStream* input, TStream* output, const std::string& inputFile, TIOParamsVals& params,
                        int32_t pageIndex, const std::string& outputFile, bool withResolution) {
    const std::vector<uint8_t> block = BuildEXIFBlock(params, false);
    TIETIFFHandler exif;
    {
        TMemoryStream m(block);
        // If the block cannot be read, exif has no pages, FindTag gives -1 for each tag and the
        // target's tags stay as they were.
        exif.ReadStream(m);
    }
    TIETIFFHandler target;
    int64_t at = 0;
    if (input) {
        // Remembered because ReadStream moves on to the end; writing back into the same stream has
        // to begin where the TIFF data began.
        at = input->Position();
        target.ReadStream(*input);
    } else {
        target.ReadFile(inputFile);
    }
    if (!target.Valid()) return false;
    static constexpr uint16_t kTags[] = {tifftag::Make,
                                         tifftag::Model,
                                         tifftag::DateTime,
                                         tifftag::Orientation,
                                         tifftag::XResolution,
                                         tifftag::YResolution,
                                         tifftag::ResolutionUnit,
                                         tifftag::Software,
                                         tifftag::Artist,
                                         tifftag::WhitePoint,
                                         tifftag::YCbCrPositioning,
                                         tifftag::PrimaryChromaticities,
                                         tifftag::YCbCrCoefficients,
                                         tifftag::ReferenceBlackWhite,
                                         tifftag::Copyright,
                                         tifftag::Rating,
                                         tifftag::XPTitle,
                                         tifftag::XPComment,
                                         tifftag::XPAuthor,
                                         tifftag::XPKeywords,
                                         tifftag::XPSubject,
                                         tifftag::ExifIFD,
                                         tifftag::GPSIFD};
    for (uint16_t tag : kTags) {
        const bool resolution =
            tag == tifftag::XResolution || tag == tifftag::YResolution || tag == tifftag::ResolutionUnit;
        // A tag the EXIF block lacks has index -1, so the target keeps its own. Resolution tags
        // are replaced only on request, leaving the file's resolution alone otherwise.
        if (withResolution || !resolution) target.CopyTag(0, exif.FindTag(0, tag), pageIndex, exif);
    }
    if (output) {
        if (output == input) input->SetPosition(at);
        return target.WriteStream(*output);
    }
    return target.WriteFile(outputFile);
}

}  // namespace ie
