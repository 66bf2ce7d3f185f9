#include "formats/gif/giflzw.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/ieglobals.h"
#include "core/iestream.h"

namespace ie {

namespace {

constexpr int32_t kMaxBits = 12;
constexpr int32_t kTableSize = 1 << kMaxBits;

// ---------------------------------------------------------------------------
// Decoder

// The data sub-blocks of one image, read from the stream in large pieces and
// handed out as one run of bytes; the stream is left right after the
// terminator (or at its end) by Finish.
class TSubBlocks {
public:
    explicit TSubBlocks(TStream& stream) : s_(stream), at_(stream.Position()), raw_(kPiece) {}

    // Up to n data bytes into out; fewer only at the terminator or the
    // stream's end.
    int64_t Take(uint8_t* out, int64_t n) {
        int64_t got = 0;
        while (got < n) {
            if (left_ == 0) {
                if (ended_) break;
                int b = RawByte();
                if (b <= 0) {
                    ended_ = true;
                    break;
                }
                left_ = b;
            }
            if (p_ == end_ && !Load()) {
                ended_ = true;
                break;
            }
            const int64_t k = std::min<int64_t>({n - got, left_, end_ - p_});
            std::memcpy(out + got, raw_.data() + p_, size_t(k));
            got += k;
            p_ += k;
            left_ -= k;
        }
        return got;
    }
    // The stream after what was taken, having skipped any data left.
    void Finish() {
        uint8_t scratch[256];
        while (Take(scratch, sizeof scratch) > 0) {
        }
        s_.Seek(at_ + p_, soBeginning);
    }

private:
    static constexpr int64_t kPiece = 1 << 16;

    int RawByte() {
        if (p_ == end_ && !Load()) return -1;
        return raw_[size_t(p_++)];
    }
    // The next piece of the stream; false at its end.
    bool Load() {
        at_ += end_;
        p_ = end_ = 0;
        const int64_t got = s_.Read(raw_.data(), kPiece);
        if (got <= 0) return false;
        end_ = got;
        return true;
    }

    TStream& s_;
    int64_t at_;  // the stream position of raw_[0]
    std::vector<uint8_t> raw_;
    int64_t p_ = 0, end_ = 0;
    int64_t left_ = 0;  // of the current sub-block
    bool ended_ = false;
};

enum class TDecodeEnd { Normal, ClearThenEnd, Broken };

// The decoder proper. Strings are kept as places in the output and their
// lengths: each string but the single indices is, where it was last made, its
// prefix's string followed by one index, which the output holds in one piece,
// so a code is written by copying its string from there. The output since the
// last Clear is what the table can name; it is kept in a buffer of its own
// (not the picture), which is compacted when it fills, and handed on a row at
// a time.
class TLzwDecoder {
public:
    TLzwDecoder(TSubBlocks& data, int32_t codeSize, int32_t width, int32_t height, TGifIndexRows& rows)
        : data_(data), codeSize_(codeSize), width_(width), height_(height), rows_(rows) {}

    TDecodeEnd Run(bool& dataLeft) {
        const int32_t clear = 1 << codeSize_, eoi = clear + 1;
        for (int32_t c = 0; c < clear; ++c) length_[c] = 1;
        int32_t width = codeSize_ + 1, next = eoi + 1, limit = 1 << width;
        int32_t previous = -1;  // none: at the start and after Clear
        bool afterClear = false, full = false;
        dataLeft = false;
        if (int64_t(width_) * height_ <= 0) return TDecodeEnd::Normal;
        Reserve();
        while (row_ < height_) {
            // Room for the longest string after the output.
            if (pos_ + kTableSize + kCopySlack > capacity_) Compact(clear, next, previous);
            while (bitCount_ < width) {
                if (in_ == inEnd_ && !FillInput()) break;
                bits_ |= uint64_t(*in_++) << bitCount_;
                bitCount_ += 8;
            }
            if (bitCount_ < width) return TDecodeEnd::Normal;  // the data ends
            int32_t code = int32_t(bits_ & ((1u << width) - 1));
            bits_ >>= width;
            bitCount_ -= width;
            if (code == clear) {
                width = codeSize_ + 1, next = eoi + 1, limit = 1 << width;
                previous = -1;
                afterClear = true;
                full = false;
                // Nothing before the row being filled can be named any more.
                Drop(rowStart_);
                continue;
            }
            if (code == eoi) {
                dataLeft = bitCount_ >= 8 || in_ < inEnd_ || FillInput();
                return previous < 0 && afterClear ? TDecodeEnd::ClearThenEnd : TDecodeEnd::Normal;
            }
            if (previous < 0) {
                // The first string of a table is a single index; a code the
                // table does not have yet is read as index 0.
                if (code >= next) code = 0;
            } else if (code > next || (code == next && full)) {
                return TDecodeEnd::Broken;
            } else if (!full) {
                // The entry is made before its own code is written out, so
                // that the code that names the entry being made (K, w, K) is
                // in the table.
                offset_[next] = previousAt_;
                length_[next] = uint16_t(length_[previous] + 1);
                // At least, not equal: with code size 1 the first free code
                // (4) already needs three bits, which the width takes with
                // the first entry, as ImageMagick reads such data.
                if (++next >= limit) {
                    if (width < kMaxBits) {
                        ++width;
                        limit <<= 1;
                    } else {
                        full = true;
                    }
                }
            }
            previous = code;
            previousAt_ = pos_;
            uint8_t* out = out_.get() + pos_;
            if (code < clear) {
                // An index that no palette has (code size 9 to 11) shows as
                // the first entry, as ImageMagick shows it.
                *out = code < 256 ? uint8_t(code) : 0;
                ++pos_;
            } else {
                const int64_t n = length_[code];
                const uint8_t* from = out_.get() + offset_[code];
                if (from + n > out) {
                    // The string runs into the place it is written to (K, w,
                    // K): all of it but the last index lies before, and the
                    // last is its first.
                    Copy(out, from, n - 1);
                    out[n - 1] = from[0];
                } else {
                    Copy(out, from, n);
                }
                pos_ += n;
            }
            if (pos_ - rowStart_ >= width_) HandRows();
        }
        return TDecodeEnd::Normal;
    }

    // The part of a row that the data reached, after the end.
    void HandPartialRow() {
        if (row_ < height_ && pos_ > rowStart_) rows_.Row(row_, out_.get() + rowStart_, int32_t(pos_ - rowStart_));
    }

private:
    static constexpr int32_t kMaxBits = 12;
    static constexpr int32_t kTableSize = 1 << kMaxBits;
    // Short strings are copied as one 16-byte move, which may write that far
    // past them.
    static constexpr int64_t kCopySlack = 16;
    static constexpr int64_t kInput = 4096;

    static void Copy(uint8_t* out, const uint8_t* from, int64_t n) {
        if (n <= 16) {
            uint8_t chunk[16];
            std::memcpy(chunk, from, 16);
            std::memcpy(out, chunk, 16);
        } else {
            std::memcpy(out, from, size_t(n));
        }
    }

    bool FillInput() {
        const int64_t got = data_.Take(input_, kInput);
        in_ = input_;
        inEnd_ = input_ + got;
        return got > 0;
    }

    void HandRows() {
        while (pos_ - rowStart_ >= width_ && row_ < height_) {
            rows_.Row(row_++, out_.get() + rowStart_, width_);
            rowStart_ += width_;
        }
    }

    // The first buffer: two rows and two of the longest strings at least.
    void Reserve() {
        capacity_ = std::max<int64_t>(2 * int64_t(width_) + 2 * kTableSize, int64_t(1) << 18) + kCopySlack;
        out_.reset(new uint8_t[size_t(capacity_)]);
    }

    // Moves the output from `from` on to the buffer's start.
    void Drop(int64_t from) {
        if (from <= 0) return;
        std::memmove(out_.get(), out_.get() + from, size_t(pos_ - from));
        pos_ -= from;
        rowStart_ -= from;
        previousAt_ -= from;
        for (int32_t c = 0; c < kTableSize; ++c) offset_[c] -= from;
    }

    // Room for the next string: what the table still names, the previous
    // string (which the next entry extends by the index written after it) and
    // the row being filled are kept, the rest of the output let go. A table
    // that stays full (a deferred Clear) names places that never move on: its
    // strings are then copied together before that tail of the output.
    void Compact(int32_t clear, int32_t next, int32_t previous) {
        const int64_t tail = previous >= 0 ? std::min(rowStart_, previousAt_) : rowStart_;
        int64_t least = tail;
        for (int32_t c = clear + 2; c < next; ++c) least = std::min(least, offset_[c]);
        Drop(least);
        if (pos_ + kTableSize + kCopySlack <= capacity_ / 2) return;
        const int64_t from = tail - least;
        int64_t total = pos_ - from;
        for (int32_t c = clear + 2; c < next; ++c) total += length_[c];
        std::unique_ptr<uint8_t[]> packed(new uint8_t[size_t(total)]);
        int64_t at = 0;
        for (int32_t c = clear + 2; c < next; ++c) {
            std::memcpy(packed.get() + at, out_.get() + offset_[c], length_[c]);
            offset_[c] = at;
            at += length_[c];
        }
        std::memcpy(packed.get() + at, out_.get() + from, size_t(pos_ - from));
        rowStart_ += at - from;
        previousAt_ += at - from;
        pos_ = at + pos_ - from;
        const int64_t want = 2 * (pos_ + kTableSize) + kCopySlack;
        if (want > capacity_) {
            out_.reset(new uint8_t[size_t(want)]);
            capacity_ = want;
        }
        std::memcpy(out_.get(), packed.get(), size_t(pos_));
    }

    TSubBlocks& data_;
    int32_t codeSize_, width_, height_;
    TGifIndexRows& rows_;
    int64_t offset_[kTableSize] = {};
    uint16_t length_[kTableSize] = {};
    uint8_t input_[kInput];
    const uint8_t* in_ = input_;
    const uint8_t* inEnd_ = input_;
    uint64_t bits_ = 0;
    int32_t bitCount_ = 0;
    std::unique_ptr<uint8_t[]> out_;
    int64_t capacity_ = 0;
    int64_t pos_ = 0, rowStart_ = 0, previousAt_ = 0;
    int32_t row_ = 0;
};

}  // namespace

bool DecodeGifLzwRows(TStream& stream, int32_t height, int32_t width, TGifIndexRows& rows) {
    const int64_t start = stream.Position();
    uint8_t codeSize = 0;
    // Encoders write 2 to 8; 1 and 9 to 11 still give codes of at most 12
    // bits, and other readers take them.
    if (stream.Read(&codeSize, 1) != 1 || codeSize < 1 || codeSize > 11) {
        stream.Seek(start, soBeginning);
        return false;
    }
    TDecodeEnd end = TDecodeEnd::Normal;
    bool dataLeft = false;
    try {
        TSubBlocks data(stream);
        auto decoder = std::make_unique<TLzwDecoder>(data, codeSize, std::max(width, 0), std::max(height, 0), rows);
        end = decoder->Run(dataLeft);
        decoder->HandPartialRow();
        data.Finish();
    } catch (const std::bad_alloc&) {
        end = TDecodeEnd::Broken;
    }
    if (end == TDecodeEnd::Broken || (end == TDecodeEnd::ClearThenEnd && dataLeft)) {
        stream.Seek(start, soBeginning);
        return false;
    }
    return true;
}

namespace {

// ---------------------------------------------------------------------------
// Compressor: the hashing coder of the classic compress program, as every GIF
// writer since has used it.

constexpr int32_t kHashSize = 5003;
constexpr int32_t kHashShift = 4;
constexpr int32_t kBlockSize = 254;

class TGifLzwEncoder {
public:
    TGifLzwEncoder(TStream& stream, int32_t codeSize) : stream_(stream), codeSize_(codeSize) {
        clear_ = 1 << codeSize_;
        eoi_ = clear_ + 1;
        freeCode_ = clear_ + 2;
        width_ = codeSize_ + 1;
        maxCode_ = (1 << width_) - 1;
        ClearTable();
    }

    void Compress(const uint8_t* indices, int32_t width, int32_t height, bool interlaced) {
        const uint8_t mask = uint8_t(clear_ - 1);
        Output(clear_);
        int32_t prefix = -1;
        for (TGifRowOrder order(height, interlaced); order.Row() < height; order.Next()) {
            const uint8_t* row = indices + int64_t(order.Row()) * width;
            for (int32_t x = 0; x < width; ++x) {
                const int32_t c = row[x] & mask;
                if (prefix < 0) {
                    prefix = c;
                    continue;
                }
                const int32_t key = (c << kMaxBits) + prefix;
                int32_t i = (c << kHashShift) ^ prefix;
                if (keys_[i] == key) {
                    prefix = codes_[i];
                    continue;
                }
                bool found = false;
                if (keys_[i] >= 0) {
                    const int32_t step = i == 0 ? 1 : kHashSize - i;
                    do {
                        i -= step;
                        if (i < 0) i += kHashSize;
                        if (keys_[i] == key) {
                            found = true;
                            break;
                        }
                    } while (keys_[i] > 0);
                }
                if (found) {
                    prefix = codes_[i];
                    continue;
                }
                Output(prefix);
                prefix = c;
                if (freeCode_ < kTableSize) {
                    codes_[i] = uint16_t(freeCode_++);
                    keys_[i] = key;
                } else {
                    ClearTable();
                    freeCode_ = clear_ + 2;
                    resetWidth_ = true;
                    Output(clear_);
                }
            }
        }
        if (prefix >= 0) Output(prefix);
        Output(eoi_);
        if (bitCount_ > 0) Byte(uint8_t(bits_));
        bits_ = 0, bitCount_ = 0;
        FlushBlock();
        const uint8_t terminator = 0;
        stream_.Write(&terminator, 1);
    }

private:
    void ClearTable() { std::fill(std::begin(keys_), std::end(keys_), -1); }

    void Output(int32_t code) {
        bits_ |= uint32_t(code) << bitCount_;
        bitCount_ += width_;
        while (bitCount_ >= 8) {
            Byte(uint8_t(bits_));
            bits_ >>= 8;
            bitCount_ -= 8;
        }
        // The width follows the next free code one code late, as decoders
        // expect: they make each entry one code after the coder.
        if (resetWidth_) {
            width_ = codeSize_ + 1;
            maxCode_ = (1 << width_) - 1;
            resetWidth_ = false;
        } else if (freeCode_ > maxCode_) {
            ++width_;
            maxCode_ = width_ == kMaxBits ? kTableSize : (1 << width_) - 1;
        }
    }
    void Byte(uint8_t b) {
        block_[blockLength_++] = b;
        if (blockLength_ == kBlockSize) FlushBlock();
    }
    void FlushBlock() {
        if (blockLength_ == 0) return;
        uint8_t out[kBlockSize + 1];
        out[0] = uint8_t(blockLength_);
        std::memcpy(out + 1, block_, size_t(blockLength_));
        stream_.Write(out, blockLength_ + 1);
        blockLength_ = 0;
    }

    TStream& stream_;
    int32_t codeSize_;
    int32_t clear_ = 0, eoi_ = 0, freeCode_ = 0;
    int32_t width_ = 0, maxCode_ = 0;
    bool resetWidth_ = false;
    uint32_t bits_ = 0;
    int32_t bitCount_ = 0;
    int32_t keys_[kHashSize];
    uint16_t codes_[kHashSize] = {};
    uint8_t block_[kBlockSize];
    int32_t blockLength_ = 0;
};

}  // namespace

void DecodeGifLzw(TStream& stream, int32_t height, int32_t width, uint8_t* indices, bool interlaced) {
    // Each row to its place in the buffer, by the passes when interlaced.
    class TToBuffer : public TGifIndexRows {
    public:
        TToBuffer(uint8_t* indices, int32_t width, int32_t height, bool interlaced)
            : indices_(indices), width_(width), order_(height, interlaced) {}
        void Row(int32_t, const uint8_t* row, int32_t count) override {
            std::memcpy(indices_ + int64_t(order_.Row()) * width_, row, size_t(count));
            order_.Next();
        }

    private:
        uint8_t* indices_;
        int32_t width_;
        TGifRowOrder order_;
    } buffer(indices, std::max(width, 0), std::max(height, 0), interlaced);
    DecodeGifLzwRows(stream, height, width, buffer);
}

void EncodeGifLzw(TStream& stream, int32_t height, int32_t width, int32_t bitsPerPixel, const uint8_t* indices,
                  bool interlaced) {
    const int32_t codeSize = std::clamp(bitsPerPixel, 2, 8);
    const uint8_t sizeByte = uint8_t(codeSize);
    stream.Write(&sizeByte, 1);
    auto coder = std::make_unique<TGifLzwEncoder>(stream, codeSize);
    coder->Compress(indices, std::max(width, 0), std::max(height, 0), interlaced);
}

void InstallGifLzwCodec() {
    TIEInstalledProcs& installed = IEInstalledProcs();
    installed.GifLzwDecode = &DecodeGifLzw;
    installed.GifLzwEncode = &EncodeGifLzw;
    TIEGlobals& g = IEGlobals();
    g.GifLzwDecode = &DecodeGifLzw;
    g.GifLzwEncode = &EncodeGifLzw;
}

}  // namespace ie
