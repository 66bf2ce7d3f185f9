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

// Places decoded indices into the caller's buffer, row by row in the file's order.
class TIndexSink {
public:
    TIndexSink(uint8_t* indices, int32_t width, int32_t height, bool interlaced)
        : indices_(indices), width_(std::max(width, 0)), height_(std::max(height, 0)), order_(height_, interlaced) {
        if (width_ == 0) order_ = TGifRowOrder(0, false);
        SetRow();
    }
    bool Done() const { return row_ == nullptr; }
    int32_t Column() const { return column_; }
    int32_t Width() const { return width_; }
    uint8_t* RowAt() const { return row_; }

    // n bytes that fit into the current row (column + n <= width) were put at
    // RowAt() + Column() by the caller.
    void Advance(int32_t n) {
        column_ += n;
        if (column_ == width_) {
            column_ = 0;
            order_.Next();
            SetRow();
        }
    }
    void Put(const uint8_t* p, int32_t n) {
        while (n > 0 && row_) {
            const int32_t k = std::min(n, width_ - column_);
            std::memcpy(row_ + column_, p, size_t(k));
            p += k, n -= k;
            Advance(k);
        }
    }

private:
    void SetRow() {
        const int32_t r = order_.Row();
        row_ = r < height_ ? indices_ + int64_t(r) * width_ : nullptr;
    }

    uint8_t* indices_;
    int32_t width_, height_;
    TGifRowOrder order_;
    uint8_t* row_ = nullptr;
    int32_t column_ = 0;
};

// The string table: a string is its prefix code and its last index; its first
// index and length are kept so that it is written back to front in one pass.
struct TDecodeTable {
    uint16_t Prefix[kTableSize];
    uint16_t Length[kTableSize];
    uint8_t Last[kTableSize];
    uint8_t First[kTableSize];
    uint8_t Stack[kTableSize + 1];
};

enum class TDecodeEnd { Normal, ClearThenEnd, Broken };

TDecodeEnd DecodeCodes(const uint8_t* data, int64_t size, int32_t codeSize, TIndexSink& sink, int64_t& bytesUsed) {
    auto table = std::make_unique<TDecodeTable>();
    const int32_t clear = 1 << codeSize, eoi = clear + 1;
    for (int32_t c = 0; c < clear; ++c) {
        table->Prefix[c] = 0;
        table->Length[c] = 1;
        table->Last[c] = table->First[c] = uint8_t(c);
    }
    int32_t width = codeSize + 1, next = eoi + 1, limit = 1 << width;
    int32_t previous = -1;  // none: at the start and after Clear
    bool afterClear = false, full = false;
    uint64_t bits = 0;
    int32_t bitCount = 0;
    int64_t at = 0;
    auto put = [&](int32_t code) {
        const int32_t n = table->Length[code];
        uint8_t* to;
        const bool direct = sink.RowAt() && sink.Column() + n <= sink.Width();
        to = direct ? sink.RowAt() + sink.Column() + n : table->Stack + n;
        int32_t c = code;
        for (int32_t i = n - 1; i > 0; --i, c = table->Prefix[c]) *--to = table->Last[c];
        *--to = table->Last[c];
        if (direct)
            sink.Advance(n);
        else
            sink.Put(table->Stack, n);
    };
    for (;;) {
        if (sink.Done()) break;
        while (bitCount < width && at < size) {
            bits |= uint64_t(data[at++]) << bitCount;
            bitCount += 8;
        }
        if (bitCount < width) break;  // the data ends
        const int32_t code = int32_t(bits & ((1u << width) - 1));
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
            return previous < 0 && afterClear ? TDecodeEnd::ClearThenEnd : TDecodeEnd::Normal;
        }
        if (previous < 0) {
            // The first string of a table is a single index; a code the table
            // does not have yet is read as index 0.
            const int32_t c = code < next ? code : 0;
            put(c);
            previous = c;
            continue;
        }
        if (code > next || (code == next && full)) {
            bytesUsed = at;
            return TDecodeEnd::Broken;
        }
        if (!full) {
            // The entry is made before its own code is written out, so that
            // the code that names the entry being made (K, w, K) is in the table.
            const int32_t first = code < next ? table->First[code] : table->First[previous];
            table->Prefix[next] = uint16_t(previous);
            table->Last[next] = uint8_t(first);
            table->First[next] = table->First[previous];
            table->Length[next] = uint16_t(table->Length[previous] + 1);
            if (++next == limit) {
                if (width < kMaxBits) {
                    ++width;
                    limit <<= 1;
                } else {
                    full = true;
                }
            }
        }
        put(code);
        previous = code;
    }
    bytesUsed = size;
    return TDecodeEnd::Normal;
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
    if (stream.Read(&codeSize, 1) != 1 || codeSize < 2 || codeSize > 9) {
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
        TIndexSink sink(indices, width, height, interlaced);
        end = DecodeCodes(data.data(), int64_t(data.size()), codeSize, sink, used);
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
