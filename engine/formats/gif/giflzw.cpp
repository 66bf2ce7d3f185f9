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

// The order in which an image's rows are stored: top to bottom, or the four
// interlace passes (rows 0, 8, 16, ...; 4, 12, ...; 2, 6, ...; 1, 3, ...). A
// pass that has no row in a short image is left out, as encoders leave it out.
class TGifRowOrder {
public:
    TGifRowOrder(int32_t height, bool interlaced) : height_(height), interlaced_(interlaced) {
        if (interlaced_) SkipEmptyPasses();
    }
    // The current row; height or more once every row has been given.
    int32_t Row() const { return row_; }
    void Next() {
        if (row_ >= height_) return;
        if (!interlaced_) {
            ++row_;
            return;
        }
        row_ += kStep[pass_];
        if (row_ >= height_) {
            ++pass_;
            SkipEmptyPasses();
        }
    }

private:
    static constexpr int32_t kStart[4] = {0, 4, 2, 1};
    static constexpr int32_t kStep[4] = {8, 8, 4, 2};

    void SkipEmptyPasses() {
        while (pass_ < 4 && kStart[pass_] >= height_) ++pass_;
        row_ = pass_ < 4 ? kStart[pass_] : height_;
    }

    int32_t height_;
    bool interlaced_;
    int32_t pass_ = 0;
    int32_t row_ = 0;
};

// The string table. Each string but the single indices is, where it was last
// made, its prefix's string followed by one index, which the output holds in
// one piece: a string is kept as that place in the output and its length, and
// written again by copying it from there.
struct TDecodeTable {
    int64_t Offset[kTableSize];
    uint16_t Length[kTableSize];
};

enum class TDecodeEnd { Normal, ClearThenEnd, Broken };

// Decodes into out[0, total) in the order the data stores the pixels; what
// lies past total is not kept, and decoding stops once total is reached.
// written: the bytes of out that were set.
TDecodeEnd DecodeCodes(const uint8_t* data, int64_t size, int32_t codeSize, uint8_t* out, int64_t total,
                       int64_t& written, int64_t& bytesUsed) {
    auto table = std::make_unique<TDecodeTable>();
    const int32_t clear = 1 << codeSize, eoi = clear + 1;
    for (int32_t c = 0; c < clear; ++c) table->Length[c] = 1;
    int32_t width = codeSize + 1, next = eoi + 1, limit = 1 << width;
    int32_t previous = -1;  // none: at the start and after Clear
    int64_t previousAt = 0;  // where the previous code's string was written
    bool afterClear = false, full = false;
    uint64_t bits = 0;
    int32_t bitCount = 0;
    int64_t at = 0, pos = 0;
    bytesUsed = size;
    TDecodeEnd end = TDecodeEnd::Normal;
    while (pos < total) {
        while (bitCount < width && at < size) {
            bits |= uint64_t(data[at++]) << bitCount;
            bitCount += 8;
        }
        if (bitCount < width) break;  // the data ends
        int32_t code = int32_t(bits & ((1u << width) - 1));
        bits >>= width;
        bitCount -= width;
        if (code == clear) {
            width = codeSize + 1, next = eoi + 1, limit = 1 << width;
            previous = -1;
            afterClear = true;
            full = false;
            continue;
        }
        if (code == eoi) {
            bytesUsed = at - bitCount / 8;
            end = previous < 0 && afterClear ? TDecodeEnd::ClearThenEnd : TDecodeEnd::Normal;
            break;
        }
        if (previous < 0) {
            // The first string of a table is a single index; a code the table
            // does not have yet is read as index 0.
            if (code >= next) code = 0;
        } else if (code > next || (code == next && full)) {
            bytesUsed = at;
            end = TDecodeEnd::Broken;
            break;
        } else if (!full) {
            // The entry is made before its own code is written out, so that
            // the code that names the entry being made (K, w, K) is in the table.
            table->Offset[next] = previousAt;
            table->Length[next] = uint16_t(table->Length[previous] + 1);
            // At least, not equal: with code size 1 the first free code (4)
            // already needs three bits, which the width takes with the
            // first entry, as ImageMagick reads such data.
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
        previousAt = pos;
        if (code < clear) {
            // An index that no palette has (code size 9 to 11) shows as
            // the first entry, as ImageMagick shows it.
            out[pos++] = code < 256 ? uint8_t(code) : 0;
            continue;
        }
        const int64_t n = std::min<int64_t>(table->Length[code], total - pos);
        const int64_t from = table->Offset[code];
        if (from + n <= pos) {
            std::memcpy(out + pos, out + from, size_t(n));
        } else {
            // The string runs into the place it is written to (K, w, K):
            // forward, byte by byte, it repeats itself.
            for (int64_t i = 0; i < n; ++i) out[pos + i] = out[from + i];
        }
        pos += n;
    }
    written = pos;
    return end;
}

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
    const int64_t start = stream.Position();
    uint8_t codeSize = 0;
    // Encoders write 2 to 8; 1 and 9 to 11 still give codes of at most 12
    // bits, and other readers take them.
    if (stream.Read(&codeSize, 1) != 1 || codeSize < 1 || codeSize > 11) {
        stream.Seek(start, soBeginning);
        return;
    }
    std::vector<uint8_t> data;
    TDecodeEnd end;
    int64_t used = 0;
    try {
        // The sub-blocks first, as far as the stream has them; a stream's
        // length is what bounds them.
        for (;;) {
            uint8_t n = 0;
            if (stream.Read(&n, 1) != 1 || n == 0) break;
            const size_t at = data.size();
            data.resize(at + n);
            const int64_t got = stream.Read(data.data() + at, n);
            data.resize(at + size_t(std::clamp<int64_t>(got, 0, n)));
            if (got < n) break;
        }
        if (data.empty()) return;
        const int64_t total = int64_t(std::max(width, 0)) * std::max(height, 0);
        int64_t written = 0;
        if (!interlaced) {
            end = DecodeCodes(data.data(), int64_t(data.size()), codeSize, indices, total, written, used);
        } else {
            // Decoded in the order of the passes, then each row to its place.
            std::vector<uint8_t> passes(static_cast<size_t>(total));
            end = DecodeCodes(data.data(), int64_t(data.size()), codeSize, passes.data(), total, written, used);
            TGifRowOrder order(height, true);
            for (int64_t k = 0; k < height && order.Row() < height; ++k, order.Next()) {
                const int64_t n = std::clamp<int64_t>(written - k * width, 0, width);
                if (n == 0) break;
                std::memcpy(indices + int64_t(order.Row()) * width, passes.data() + k * width, size_t(n));
            }
        }
    } catch (const std::bad_alloc&) {
        end = TDecodeEnd::Broken;
    }
    if (end == TDecodeEnd::Broken || (end == TDecodeEnd::ClearThenEnd && used < int64_t(data.size())))
        stream.Seek(start, soBeginning);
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
