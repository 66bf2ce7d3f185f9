/*
 * Collects EXIF data from a raw file built of nested heaps, each with its record table located by
 * the heap's last four bytes. TCiffWalk goes through the heaps recursively, writes texts and
 * dimensions straight into the parameters, and only gathers the 16-bit arrays and the places of
 * embedded JPEGs. Once the walk is over, ReadCiffExif builds the maker note from the arrays and
 * decodes the JPEG with the smallest area as the thumbnail. Offsets count from the stream position
 * at entry, which is restored at the end.
 */
#include "formats/cameraraw/camrawciff.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/iestreams.h"
#include "formats/jpeg/jpegfilt.h"
#include "meta/ieparams.h"

namespace ie {

namespace {

// Records of one table read at most.
constexpr int32_t kMaxRecords = 256;
// JPEG records weighed for the thumbnail at most.
constexpr size_t kMaxCandidates = 16;

// Offset counts from the start of the file, not from the heap that held the record.
struct TCandidate {
    int64_t Offset = 0, Size = 0;
};

// Meant for one walk: the heap count and the results build up over all recursive calls, and the
// public members are complete once the outermost Heap call returns. When a tag occurs more than
// once, the last record read wins. The stream and parameters are held by reference and must
// outlive the object.
class TCiffWalk {
public:
    TCiffWalk(TStream& stream, int64_t base, int64_t size, bool intel, TIOParamsVals& params)
        : stream_(stream), base_(base), size_(size), intel_(intel), params_(params) {}

    // The heap of length bytes at offset (from the file's start).
    void Heap(int64_t offset, int64_t length, int32_t depth) {
        // The depth limits the recursion, while the count runs over the whole walk and so limits
        // the total work as well.
        if (depth > CiffMaxDepth || ++heaps_ > CiffMaxHeaps) return;
        // The length is compared with what remains behind the offset, so no sum can overflow. The
        // four bytes demanded are the closing word read next.
        if (offset < 0 || length < 4 || offset > size_ || length > size_ - offset) return;
        uint8_t word[4];
        if (!ReadAt(offset + length - 4, word, 4)) return;
        const int64_t table = Load32(word);
        // The table lies inside the heap, before the word that points at it.
        if (table > length - 4 - 2) return;
        uint8_t countBytes[2];
        if (!ReadAt(offset + table, countBytes, 2)) return;
        // The number of whole 10-byte records that fit between the count and the closing word. In
        // a heap of 100 bytes with its table at 60 that is 34 / 10 = 3, whatever larger count the
        // file claims.
        const int64_t room = (length - 4 - table - 2) / 10;
        const int64_t count = std::min<int64_t>({Load16(countBytes), kMaxRecords, room});
        std::vector<uint8_t> records(size_t(count) * 10);
        if (count == 0 || !ReadAt(offset + table + 2, records.data(), int64_t(records.size()))) return;
        // The table was copied to memory first, because a record may enter a sub-heap and move the
        // stream.
        for (int64_t k = 0; k < count; ++k) Record(offset, length, &records[size_t(k) * 10], depth);
    }

    std::vector<TCandidate> Candidates;
    std::vector<uint8_t> Shot, Settings;  // the 16-bit arrays, in the file's order
    bool HaveShot = false, HaveSettings = false;

private:
    void Record(int64_t heap, int64_t heapLength, const uint8_t* r, int32_t depth) {
        const uint16_t tag = Load16(r);
        const int64_t size = Load32(r + 2), offset = Load32(r + 6);
        std::vector<uint8_t> data;
        int64_t at = -1;
        // The top two bits tell where the data is. With 01 the bytes read above as size and offset
        // are the data themselves, and at stays -1 to mark this. Tag 0x5810, for example, is an
        // inline record with the id 0x1810.
        if ((tag >> 14) == 1) {
            // The eight data bytes sit in the record itself.
            data.assign(r + 2, r + 10);
        } else {
            // The data must lie inside its own heap. As Heap has already placed that heap inside
            // the file, the size is also bounded by the file.
            if (offset > heapLength || size > heapLength - offset) return;
            at = heap + offset;
        }
        const uint16_t id = tag & 0x3FFF;
        switch (id) {
            case 0x2804:
            case 0x2807:
            case 0x3000:
            case 0x3002:
            case 0x3003:
            case 0x3004:
            case 0x300A:
            case 0x300B:
                // An inline record can't hold a heap, hence the test of at.
                if (at >= 0) Heap(at, size, depth + 1);
                return;
            case 0x2007:
            case 0x2008:
                // Only the place is noted here; the choice needs the dimensions of all candidates,
                // and the limit bounds how many get decoded for it.
                if (at >= 0 && size > 0 && Candidates.size() < kMaxCandidates) Candidates.push_back({at, size});
                return;
            case 0x0805:
            case 0x080A:
            case 0x080B:
            case 0x1810:
            case 0x102A:
            case 0x102D:
                // Only these ids go on to have their data loaded; unknown records return before
                // anything is allocated or read.
                break;
            default:
                return;
        }
        if (at >= 0) {
            data.resize(size_t(size));
            if (!ReadAt(at, data.data(), size)) return;
        }
        switch (id) {
            case 0x0805:
                params_.EXIF_ImageDescription = Text(data, 0);
                break;
            case 0x080A: {
                params_.EXIF_Make = Text(data, 0);
                // Make and model share one record, separated by a zero: after a make of 3
                // characters the model starts at byte 4. If no zero follows the make, the start
                // lies past the end and Text returns an empty string.
                params_.EXIF_Model = Text(data, params_.EXIF_Make.size() + 1);
                break;
            }
            case 0x080B:
                params_.EXIF_Software = Text(data, 0);
                break;
            case 0x1810:
                if (data.size() >= 8) {
                    params_.SetEXIFPixelXDimension(int32_t(Load32(data.data())));
                    params_.SetEXIFPixelYDimension(int32_t(Load32(data.data() + 4)));
                }
                break;
            case 0x102A:
                Shot = data;
                // Drops an odd last byte, 7 becoming 6, so that the array holds whole 16-bit
                // values.
                Shot.resize(Shot.size() & ~size_t(1));
                HaveShot = true;
                break;
            case 0x102D:
                Settings = data;
                Settings.resize(Settings.size() & ~size_t(1));
                HaveSettings = true;
                break;
        }
    }

    // An 8-bit text from the byte at start to the first zero or the end.
    static std::string Text(const std::vector<uint8_t>& data, size_t start) {
        if (start >= data.size()) return {};
        const auto begin = data.begin() + ptrdiff_t(start);
        return std::string(begin, std::find(begin, data.end(), uint8_t(0)));
    }

    // Succeeds only if all count bytes were read. The offset is relative to the file's start, and
    // base_ is added here and nowhere else in the walk.
    bool ReadAt(int64_t offset, void* to, int64_t count) {
        if (offset < 0 || count < 0 || offset > size_ || count > size_ - offset) return false;
        return stream_.Seek(base_ + offset, soBeginning) == base_ + offset && stream_.Read(to, count) == count;
    }
    uint32_t Load32(const uint8_t* p) const { return intel_ ? LoadLE32(p) : LoadBE32(p); }
    uint16_t Load16(const uint8_t* p) const { return intel_ ? LoadLE16(p) : LoadBE16(p); }

    TStream& stream_;
    int64_t base_, size_;
    bool intel_;
    TIOParamsVals& params_;
    int32_t heaps_ = 0;
};

// The two arrays as a note of 16-bit entries (tag 4 the shot information,
// tag 1 the camera settings), their values behind the directory in the
// file's byte order.
void BuildMakerNote(const TCiffWalk& walk, bool intel, TIETagsHandler& note) {
    struct TArray {
        uint16_t Tag;
        const std::vector<uint8_t>* Data;
    };
    // An array counts as present when its record was found, even if it turned out empty. The shot
    // information comes first, so the tags are not in ascending order.
    std::vector<TArray> arrays;
    if (walk.HaveShot) arrays.push_back({4, &walk.Shot});
    if (walk.HaveSettings) arrays.push_back({1, &walk.Settings});
    // Clearing comes before the early return, so a file without arrays doesn't keep an earlier
    // note.
    note.Clear();
    note.IsIntel = intel;
    if (arrays.empty()) return;
    const uint16_t n = uint16_t(arrays.size());
    // Two bytes of entry count and 12 for each entry; longer values are appended behind. With two
    // entries the first such value starts at 26.
    std::vector<uint8_t> out(2 + 12 * size_t(n));
    // The directory's own fields are copied in the machine's byte order, whereas the array values
    // keep the file's order.
    std::memcpy(out.data(), &n, 2);
    for (size_t k = 0; k < arrays.size(); ++k) {
        const std::vector<uint8_t>& values = *arrays[k].Data;
        TIETagsHandlerEntry e;
        e.Tag = arrays[k].Tag;
        e.Type = 3;
        e.Count = uint32_t(values.size() / 2);
        if (values.size() <= 4) {
            // Short arrays sit in the value word, as a directory holds them.
            uint8_t word[4] = {};
            std::memcpy(word, values.data(), values.size());
            e.ValueOrOffset = intel ? LoadLE32(word) : LoadBE32(word);
        } else {
            // The offset must be taken before the insertion, while the size still marks where the
            // values will begin.
            e.ValueOrOffset = uint32_t(out.size());
            out.insert(out.end(), values.begin(), values.end());
        }
        // Taken only after the insertion, which may move the buffer and would leave an earlier
        // pointer dangling.
        uint8_t* slot = &out[2 + 12 * k];
        std::memcpy(slot, &e.Tag, 2);
        std::memcpy(slot + 2, &e.Type, 2);
        std::memcpy(slot + 4, &e.Count, 4);
        std::memcpy(slot + 8, &e.ValueOrOffset, 4);
    }
    // LoadEntries works on the note's entry stream, so the bytes have to be in place first.
    note.EntryStream.Bytes() = std::move(out);
    note.LoadEntries();
}

// The JPEG of the candidate, read whole into memory (its size lies within
// its heap, so within the file).
bool DecodeCandidate(TStream& stream, int64_t base, const TCandidate& c, TIEBitmap* target, TIOParamsVals& into) {
    std::vector<uint8_t> bytes(size_t(c.Size));
    if (stream.Seek(base + c.Offset, soBeginning) != base + c.Offset || stream.Read(bytes.data(), c.Size) != c.Size)
        return false;
    TIEMemStream jpeg(bytes.data(), c.Size);
    bool aborting = false;
    TIEProgressRecord progress(aborting);
    TJpegDecodeOptions options;
    // A null target asks for the dimensions only, which is how the candidates are compared without
    // decoding their pixels.
    options.ParamsOnly = target == nullptr;
    options.Metadata = false;
    DecodeJpegStream(jpeg, target, into, progress, options);
    // The decoder reports through the flag that the progress record refers to, so it has to be
    // looked at after the call.
    return !aborting;
}

}  // namespace

bool ReadCiffExif(TStream& stream, TIOParamsVals& params) {
    TIEPositionKeeper keep(stream);
    const int64_t base = keep.At();
    const int64_t size = stream.Size() - base;
    uint8_t header[14];
    if (size < 14 || stream.Read(header, 14) != 14) return false;
    const bool intel = header[0] == 'I' && header[1] == 'I';
    if (!intel && !(header[0] == 'M' && header[1] == 'M')) return false;
    if (std::memcmp(header + 6, "HEAPCCDR", 8) != 0) return false;
    const int64_t headerLength = intel ? LoadLE32(header + 2) : LoadBE32(header + 2);

    TCiffWalk walk(stream, base, size, intel, params);
    // The outermost heap runs from the end of the header to the end of the file.
    walk.Heap(headerLength, size - headerLength, 0);
    BuildMakerNote(walk, intel, params.EXIF_MakerNote);

    TIEBitmap& thumbnail = params.CreateEXIFBitmap();
    thumbnail.ReleasePixels();
    // Points into the walk's list, which no longer changes once the walk has finished.
    const TCandidate* best = nullptr;
    int64_t bestArea = 0;
    for (const TCandidate& c : walk.Candidates) {
        // A fresh object for each candidate keeps the dimensions of one JPEG from being mistaken
        // for those of the next, and leaves the caller's parameters alone.
        TIOParamsVals probe;
        if (!DecodeCandidate(stream, base, c, nullptr, probe)) continue;
        const int64_t area = int64_t(probe.Width) * probe.Height;
        // Area decides, not size in bytes: 160 x 120 gives 19200 and beats 2048 x 1360. The first
        // of equals is kept, and empty pictures are passed over.
        if (area > 0 && (!best || area < bestArea)) {
            best = &c;
            bestArea = area;
        }
    }
    if (best) {
        TIOParamsVals scratch;
        // A decode that fails part way leaves no half-filled thumbnail. The result is still true,
        // because the header was valid and the fields have been read.
        if (!DecodeCandidate(stream, base, *best, &thumbnail, scratch)) thumbnail.ReleasePixels();
    }
    return true;
}

}  // namespace ie
