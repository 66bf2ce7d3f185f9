/*
 * Finds the video frames of an AVI file and decodes one at a time into a bitmap. Open walks the
 * RIFF chunks, checks the first video stream's format and builds frames_, the table of each
 * frame's place, size and key flag, from the index or, failing that, by scanning the movie list.
 * ReadFrame relies on that table and on the coding, size and palette Open stored, and reads from
 * the same stream, which must still be alive. The coding decides whether a frame goes to the JPEG,
 * the run-length or the plain bitmap decoder.
 */
#include "formats/avi/aviread.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/ieguard.h"
#include "core/iemask.h"
#include "core/ieprogress.h"
#include "core/iestreams.h"
#include "formats/bmp/bmpfilt.h"
#include "formats/jpeg/jpegfilt.h"
#include "meta/ieparams.h"

namespace ie {

namespace {

// Puts the first letter in the low byte, as LoadLE32 reads it from a file, so "RIFF" is 0x46464952
// and names compare as integers. The array type admits only literals of four characters.
constexpr uint32_t FourCC(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

constexpr uint32_t kRiff = FourCC("RIFF"), kAvi = FourCC("AVI "), kList = FourCC("LIST");
constexpr uint32_t kHdrl = FourCC("hdrl"), kStrl = FourCC("strl"), kStrh = FourCC("strh"), kStrf = FourCC("strf");
constexpr uint32_t kMovi = FourCC("movi"), kIdx1 = FourCC("idx1"), kVids = FourCC("vids");
constexpr uint32_t kMjpg = FourCC("MJPG"), kMjpgLower = FourCC("mjpg");
constexpr uint32_t kKeyFrame = 0x10;  // AVIIF_KEYFRAME of an index entry
constexpr int32_t kBitmapInfoSize = 40;

const char* const kFormat = "AVI";

// Names come from the file and end up in messages, so bytes outside printable ASCII become '?'.
std::string FourCCText(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) {
        const char c = char((v >> (8 * i)) & 0xFF);
        s += c >= 0x20 && c < 0x7F ? c : '?';
    }
    return s;
}

// A short read counts as failure. Each call seeks from the beginning, so no caller depends on
// where the last one left the stream.
bool ReadAt(TStream& s, int64_t position, void* buffer, int64_t count) {
    s.Seek(position, soBeginning);
    return ReadFully(s, buffer, count) == count;
}

}  // namespace

// A frame lasts 1000 × scale_ / rate_ milliseconds, rounded down: scale 1001 and rate 30000 give
// 33. The 64-bit product cannot overflow, the result is capped at INT32_MAX, and a rate of 0 gives
// 0.
int32_t TAviReader::FrameDuration() const {
    if (rate_ == 0) return 0;
    const uint64_t ms = uint64_t(1000) * scale_ / rate_;
    return int32_t(std::min<uint64_t>(ms, INT32_MAX));
}

bool TAviReader::IsFrameId(uint32_t id) const {
    // "##db" (uncompressed) or "##dc" (compressed), ## the stream's number.
    const char tens = char('0' + videoStream_ / 10), ones = char('0' + videoStream_ % 10);
    // The first letter is the low byte: stream 1 matches "01db" and "01dc".
    return char(id & 0xFF) == tens && char((id >> 8) & 0xFF) == ones && char((id >> 16) & 0xFF) == 'd' &&
           (char(id >> 24) == 'b' || char(id >> 24) == 'c');
}

bool TAviReader::Open(TStream& stream) {
    *this = TAviReader();
    stream_ = &stream;
    size_ = stream.Size();
    TIEReaderGuard guard(kFormat, size_);
    uint8_t head[12];
    if (!ReadAt(stream, 0, head, 12) || LoadLE32(head) != kRiff || LoadLE32(head + 8) != kAvi)
        return guard.Fail("no \"RIFF\" ... \"AVI \" header");
    // A file cut short keeps the chunks it still holds.
    const int64_t riffEnd = std::min<int64_t>(8 + int64_t(LoadLE32(head + 4)), size_);

    // The index is only located during the walk, since reading it needs the video stream's number
    // and the start of the movie list.
    int64_t index = -1, indexSize = 0;
    bool headers = false;
    for (int64_t pos = 12; pos + 8 <= riffEnd;) {
        uint8_t h[12];
        if (!ReadAt(stream, pos, h, 8)) break;
        const uint32_t id = LoadLE32(h), size = LoadLE32(h + 4);
        // In 64 bits, because a large size added in 32 could wrap and send the walk backwards.
        const int64_t end = pos + 8 + int64_t(size);
        if (id == kList && size >= 4 && ReadAt(stream, pos + 8, h + 8, 4)) {
            const uint32_t type = LoadLE32(h + 8);
            if (type == kHdrl && !headers) {
                // A cut header list is fatal, whereas a cut movie list is shortened to the bytes
                // present.
                if (end > riffEnd) return guard.Fail("header list of " + std::to_string(size) + " bytes at offset " +
                                                     std::to_string(pos) + " reaches past the end of the file");
                if (!ReadHeaderList(pos + 12, end)) return false;
                headers = true;
            } else if (type == kMovi && movieStart_ < 0) {
                // The place of the "movi" type itself, from which index offsets count; the chunks
                // begin 4 bytes later.
                movieStart_ = pos + 8;
                movieEnd_ = std::min(end, riffEnd);
            }
        } else if (id == kIdx1 && index < 0) {
            index = pos + 8;
            indexSize = std::min(end, riffEnd) - index;
        }
        // Chunks are padded to an even length that their size leaves out: a size of 5 takes 6
        // bytes.
        pos = end + (size & 1);
    }
    if (!headers) return guard.Fail("no header list (\"hdrl\")");
    if (videoStream_ < 0) return guard.Fail("no video stream");
    if (!TakeVideoFormat()) return false;
    if (movieStart_ < 0) return guard.Fail("no movie list (\"movi\")");
    // An index that is absent, unreadable or without usable video entries gives way to a walk
    // through the movie list.
    if (index < 0 || !ReadIndex(index, indexSize)) ScanMovie(movieStart_ + 4, movieEnd_);
    if (frames_.empty()) return guard.Fail("the video stream has no frames in the file");
    return true;
}

bool TAviReader::ReadHeaderList(int64_t start, int64_t end) {
    for (int64_t pos = start; pos + 8 <= end;) {
        uint8_t h[12];
        if (!ReadAt(*stream_, pos, h, 8)) break;
        const uint32_t id = LoadLE32(h), size = LoadLE32(h + 4);
        const int64_t chunkEnd = pos + 8 + int64_t(size);
        if (chunkEnd > end)
            return TIEReaderGuard(kFormat, size_).Fail("header chunk " + FourCCText(id) + " of " +
                                                       std::to_string(size) + " bytes at offset " +
                                                       std::to_string(pos) + " reaches past its list");
        if (id == kList && size >= 4 && ReadAt(*stream_, pos + 8, h + 8, 4) && LoadLE32(h + 8) == kStrl) {
            // Every stream list raises the number, sound included, because chunk names in the
            // movie list count them all.
            if (!ReadStreamList(pos + 12, chunkEnd)) return false;
            ++streamNumber_;
        }
        pos = chunkEnd + (size & 1);
    }
    return true;
}

// Keeps the first video stream; once it is found, later lists are passed over unread, so scale_
// and rate_ stay that stream's.
bool TAviReader::ReadStreamList(int64_t start, int64_t end) {
    // Stream numbers are two digits in the chunk names of the movie list.
    if (videoStream_ >= 0 || streamNumber_ > 99) return true;
    bool video = false;
    std::vector<uint8_t> format;
    for (int64_t pos = start; pos + 8 <= end;) {
        uint8_t h[8];
        if (!ReadAt(*stream_, pos, h, 8)) break;
        const uint32_t id = LoadLE32(h), size = LoadLE32(h + 4);
        const int64_t chunkEnd = pos + 8 + int64_t(size);
        if (chunkEnd > end) break;
        if (id == kStrh) {
            uint8_t s[36];
            if (size < sizeof s || !ReadAt(*stream_, pos + 8, s, sizeof s))
                return TIEReaderGuard(kFormat, size_).Fail("stream header of " + std::to_string(size) +
                                                           " bytes is shorter than 36");
            // The format chunk is taken only after a header that says video, so the header must
            // come first.
            video = LoadLE32(s) == kVids;
            scale_ = LoadLE32(s + 20);
            rate_ = LoadLE32(s + 24);
        } else if (id == kStrf && video) {
            // The list lies inside the checked header list, hence inside the file.
            format.resize(size);
            if (!ReadAt(*stream_, pos + 8, format.data(), size)) return false;
        }
        pos = chunkEnd + (size & 1);
    }
    // format_ is left empty if the list had no format chunk; TakeVideoFormat then refuses it.
    if (video) {
        videoStream_ = streamNumber_;
        format_ = std::move(format);
    }
    return true;
}

// Interprets the format as a BITMAPINFOHEADER and whatever follows it, and fixes coding, size,
// depth and palette for all frames.
bool TAviReader::TakeVideoFormat() {
    TIEReaderGuard guard(kFormat, size_);
    if (format_.size() < size_t(kBitmapInfoSize))
        return guard.Fail("video format of " + std::to_string(format_.size()) + " bytes is shorter than 40");
    const uint8_t* f = format_.data();
    const uint32_t headerSize = LoadLE32(f);
    // Bounded by the bytes present, because the palette below and the header copy in ReadFrame
    // both reach up to or start from this size.
    if (!guard.CheckValue("video format header size", headerSize, kBitmapInfoSize, int64_t(format_.size())))
        return false;
    width_ = int32_t(LoadLE32(f + 4));
    height_ = int32_t(LoadLE32(f + 8));
    bitCount_ = LoadLE16(f + 14);
    const uint32_t compression = LoadLE32(f + 16);
    // A negative height means top-down rows, and this one value has no positive counterpart in 32
    // bits.
    if (height_ == std::numeric_limits<int32_t>::min()) return guard.Fail("frame height -2147483648");
    switch (compression) {
    case 0:  // BI_RGB
    case 3:  // BI_BITFIELDS
        coding_ = Coding::Dib;
        if (bitCount_ != 1 && bitCount_ != 4 && bitCount_ != 8 && bitCount_ != 16 && bitCount_ != 24 &&
            bitCount_ != 32)
            return guard.Fail("uncompressed frames of " + std::to_string(bitCount_) + " bits");
        break;
    case 1:  // BI_RLE8
    case 2:  // BI_RLE4
        coding_ = compression == 1 ? Coding::Rle8 : Coding::Rle4;
        if (bitCount_ != (compression == 1 ? 8 : 4))
            return guard.Fail("run-length frames of " + std::to_string(bitCount_) + " bits");
        if (height_ < 0) return guard.Fail("run-length frames with top-down rows");
        break;
    default:
        if (compression != kMjpg && compression != kMjpgLower)
            return guard.Fail("frames coded as '" + FourCCText(compression) + "' are not read");
        coding_ = Coding::Jpeg;
        // Whatever depth the header states, 24 also keeps JPEG frames out of the palette step
        // below.
        bitCount_ = 24;
    }
    if (!guard.CheckImage(width_, std::abs(int64_t(height_)), coding_ == Coding::Jpeg ? 24 : bitCount_)) return false;
    if (bitCount_ <= 8) {
        // Palettes are padded to 256 entries once; what the format lacks stays black.
        const uint32_t used = LoadLE32(f + 32);
        // 0 means a full palette, and so does a count too large for the depth: at 8 bits, 0 and
        // 300 both give 256, while 16 stays 16.
        const int64_t wanted = used == 0 || used > (1u << bitCount_) ? int64_t(1) << bitCount_ : used;
        // Counts the whole 4-byte entries behind the header: a format of 104 bytes with a 40-byte
        // header holds 16.
        const int64_t present = (int64_t(format_.size()) - headerSize) / 4;
        paletteCount_ = int32_t(std::min(wanted, present));
        for (int32_t i = 0; i < paletteCount_; ++i) {
            const uint8_t* e = f + headerSize + 4 * i;
            palette_[i] = TRGB{e[0], e[1], e[2]};
        }
    }
    return true;
}

// Fills frames_ from 16-byte entries of chunk name, flags, offset and length. On false, Open scans
// the movie list instead.
bool TAviReader::ReadIndex(int64_t start, int64_t size) {
    const int64_t count = size / 16;
    if (count <= 0 || movieStart_ < 0) return false;
    std::vector<uint8_t> entries;
    // Offsets count from the "movi" type of the movie list, or (by some
    // writers) from the start of the file: the first video entry tells which.
    int64_t base = -1;
    std::vector<Frame> frames;
    // 4096 entries are 64 KB, so the buffer stays small however long the index is.
    constexpr int64_t kBatch = 4096;
    for (int64_t first = 0; first < count; first += kBatch) {
        const int64_t n = std::min(kBatch, count - first);
        entries.resize(size_t(n * 16));
        if (!ReadAt(*stream_, start + first * 16, entries.data(), n * 16)) return false;
        for (int64_t i = 0; i < n; ++i) {
            const uint8_t* e = entries.data() + i * 16;
            const uint32_t id = LoadLE32(e);
            if (!IsFrameId(id)) continue;
            const int64_t offset = LoadLE32(e + 8);
            const uint32_t length = LoadLE32(e + 12);
            if (base < 0) {
                // A base is right when the name found at the offset is the entry's own. With the
                // "movi" type at 2044, offset 4 leads to a chunk at 2048. The answer then serves
                // all later entries.
                for (const int64_t candidate : {movieStart_, int64_t(0)}) {
                    uint8_t h[8];
                    if (ReadAt(*stream_, candidate + offset, h, 8) && LoadLE32(h) == id) {
                        base = candidate;
                        break;
                    }
                }
                if (base < 0) return false;
            }
            // The offset leads to the chunk's name, and 8 bytes of name and size precede the data:
            // 2056 in the example.
            const int64_t data = base + offset + 8;
            // An entry whose data lies past the end of a cut file ends the frames.
            if (data + length > size_) return !(frames_ = std::move(frames)).empty();
            frames.push_back({data, length, (LoadLE32(e + 4) & kKeyFrame) != 0});
        }
    }
    frames_ = std::move(frames);
    return !frames_.empty();
}

// Rebuilds the table from the chunks themselves. They carry no key flag, so only the first frame
// is marked as key and run-length frames are drawn from there.
void TAviReader::ScanMovie(int64_t start, int64_t end) {
    frames_.clear();
    for (int64_t pos = start; pos + 8 <= end;) {
        uint8_t h[8];
        if (!ReadAt(*stream_, pos, h, 8)) break;
        const uint32_t id = LoadLE32(h), size = LoadLE32(h + 4);
        // Stepping over just name, size and type walks into the list, so nesting needs no
        // recursion.
        if (id == kList) {
            // Grouping lists ("rec "): their chunks follow their type.
            pos += 12;
            continue;
        }
        const int64_t chunkEnd = pos + 8 + int64_t(size);
        // A chunk cut off by the end is left out, so each frame listed is whole.
        if (chunkEnd > end) break;
        if (IsFrameId(id)) frames_.push_back({pos + 8, size, frames_.empty()});
        pos = chunkEnd + (size & 1);
    }
}

bool TAviReader::ReadFrameBytes(const Frame& frame, std::vector<uint8_t>& bytes) {
    // Both ways of building the table keep frames inside the file, so the buffer never exceeds the
    // file's size.
    bytes.resize(frame.Size);
    if (!ReadAt(*stream_, frame.Offset, bytes.data(), frame.Size))
        return TIEReaderGuard(kFormat, size_).Fail("frame of " + std::to_string(frame.Size) + " bytes at offset " +
                                                   std::to_string(frame.Offset) + " cannot be read");
    return true;
}

bool TAviReader::ReadFrame(int32_t index, TIEBitmap& target, TIOParamsVals& params, TIEProgressRecord& progress) {
    TIEReaderGuard guard(kFormat, size_);
    if (!stream_ || index < 0 || index >= FrameCount())
        return guard.Fail("frame " + std::to_string(index) + " of " + std::to_string(FrameCount()));
    std::vector<uint8_t> bytes;

    // Run-length frames build on one another: for frame 7 with the last key frame at 5, frames 5,
    // 6 and 7 are drawn over one canvas in that order. No canvas is kept between calls, so each
    // call starts from the key frame again.
    if (coding_ == Coding::Rle8 || coding_ == Coding::Rle4) {
        // A frame that is not a key frame only paints what changed.
        int32_t key = index;
        while (key > 0 && !frames_[size_t(key)].Key) --key;
        // Frames of their own data never add up to more than the file; an
        // index that names one chunk for many frames could make a small file
        // cost hours of drawing.
        int64_t drawn = 0;
        for (int32_t i = key; i <= index; ++i) drawn += frames_[size_t(i)].Size;
        if (drawn > size_)
            return guard.Fail("frames " + std::to_string(key) + " to " + std::to_string(index) + " hold " +
                              std::to_string(drawn) + " bytes to draw, more than the file's " + std::to_string(size_));
        if (!target.AllocateImage(width_, height_, ie24RGB)) return guard.Fail("no memory for the frame");
        // Run-length data may skip pixels, so the canvas needs a defined colour first.
        for (int32_t y = 0; y < height_; ++y) {
            TRGB* row = reinterpret_cast<TRGB*>(target.RowPointer(y));
            std::fill(row, row + width_, palette_[0]);
        }
        for (int32_t i = key; i <= index; ++i) {
            if (progress.Aborted() || !ReadFrameBytes(frames_[size_t(i)], bytes)) return false;
            if (coding_ == Coding::Rle8)
                DecodeBmpRle8(bytes.data(), int64_t(bytes.size()), target, palette_, progress, false);
            else
                DecodeBmpRle4(bytes.data(), int64_t(bytes.size()), target, palette_, progress, false);
        }
        // The run-length decoders are not handed params, so the size is recorded here.
        params.Width = params.OriginalWidth = width_;
        params.Height = params.OriginalHeight = height_;
        return !progress.Aborted();
    }

    // An empty chunk repeats the frame before it.
    int32_t shown = index;
    while (shown > 0 && frames_[size_t(shown)].Size == 0) --shown;
    // The walk back stopped at frame 0 and that is empty too, so there is no picture to repeat.
    if (frames_[size_t(shown)].Size == 0) return guard.Fail("frame " + std::to_string(index) + " is empty");
    if (!ReadFrameBytes(frames_[size_t(shown)], bytes)) return false;

    if (coding_ == Coding::Jpeg) {
        TIEMemStream jpeg(bytes.data(), int64_t(bytes.size()));
        TJpegDecodeOptions options;
        options.Metadata = false;
        DecodeJpegStream(jpeg, &target, params, progress, options);
        if (progress.Aborted()) return false;
    } else {
        // A bare DIB: the format's header (its palette size stated), the bit
        // field masks, the padded palette, then the frame.
        const uint8_t* f = format_.data();
        const uint32_t headerSize = LoadLE32(f);
        // Behind a 40-byte header the three masks stand apart as 12 bytes; a larger header is
        // copied whole, with the fields it holds.
        const bool masks = LoadLE32(f + 16) == 3 && headerSize == uint32_t(kBitmapInfoSize);
        if (masks && format_.size() < size_t(kBitmapInfoSize + 12))
            return guard.Fail("bit field masks missing from the video format");
        std::vector<uint8_t> dib(f, f + headerSize);
        // Offset 20 is the image size field, set to this frame's own byte count.
        StoreLE32(dib.data() + 20, uint32_t(bytes.size()));
        // Offset 32 is the palette count. The full padded palette follows, so at 8 bits it must
        // say 256 even if the format listed 16 colours; otherwise the pixels would be looked for
        // inside the palette.
        if (bitCount_ <= 8) StoreLE32(dib.data() + 32, uint32_t(1u << bitCount_));
        if (masks) dib.insert(dib.end(), f + headerSize, f + headerSize + 12);
        if (bitCount_ <= 8)
            for (int32_t i = 0; i < (1 << bitCount_); ++i) {
                const TRGB& c = palette_[i];
                dib.insert(dib.end(), {c.b, c.g, c.r, 0});
            }
        dib.insert(dib.end(), bytes.begin(), bytes.end());
        bytes = {};
        TIEMemStream stream(dib.data(), int64_t(dib.size()));
        std::unique_ptr<TIEMask> mask;
        DecodeBmpStream(stream, &target, int64_t(dib.size()), params, progress, mask,
                        {.withoutFileHeader = true, .ignoreAlpha = true});
        if (progress.Aborted()) return false;
    }
    // A decoded frame ends up as ie24RGB or ie1g; results in other formats are converted.
    if (target.PixelFormat() != ie24RGB && target.PixelFormat() != ie1g && !target.ConvertPixelFormat(ie24RGB))
        return guard.Fail("no memory for the frame");
    return true;
}

}  // namespace ie
