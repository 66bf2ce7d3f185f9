// Containers and small utilities of the engine: the fixed-item-size lists, the
// growable byte buffer, the colour hash set, length-prefixed text, the row-length
// rule, colour-mask bit runs, bit reversal, byte swaps and powers. Nothing here
// takes a lock; memory exhaustion surfaces as std::bad_alloc.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/iedefs.h"

namespace ie {

class TStream;

// ---------------------------------------------------------------------------
// Fixed-item-size lists

// A growable array of items of ItemSize() bytes. Growth doubles the capacity;
// Delete and Assign reallocate to the exact count. New items are not cleared.
class TIEList : public TObject {
public:
    static constexpr uint8_t ChangedFlag = 1;

    TIEList();
    ~TIEList() override;
    TIEList(const TIEList&) = delete;
    TIEList& operator=(const TIEList&) = delete;

    // Grows the capacity to max(2 × capacity, n) when n exceeds it; never shrinks.
    // A negative n does nothing.
    virtual void SetCount(int32_t n);
    // Ignored unless 0 <= i < Count(); the block is reallocated to Count() - 1 items.
    virtual void Delete(int32_t i);
    // Frees the data; capacity, count and flags become 0.
    virtual void Clear();
    // Copies count, item size, flags and the items (capacity = count). Null or the
    // list itself does nothing.
    virtual void Assign(const TIEList* other);

    // Appends a copy of ItemSize() bytes from item; returns its index.
    int32_t Add(const void* item);
    // Address of item i; no range check.
    void* ItemPointer(int32_t i) { return data_.get() + int64_t(i) * itemSize_; }
    const void* ItemPointer(int32_t i) const { return data_.get() + int64_t(i) * itemSize_; }

    int32_t Count() const { return count_; }
    int32_t Capacity() const { return capacity_; }
    int32_t ItemSize() const { return itemSize_; }
    uint8_t Flags() const { return flags_; }
    void SetFlags(uint8_t flags) { flags_ = flags; }
    bool Changed() const { return (flags_ & ChangedFlag) != 0; }

protected:
    // Replaces the block by one of capacity items holding the first keep items.
    void Reallocate(int32_t capacity, int32_t keep);

    int32_t capacity_ = 0;
    int32_t count_ = 0;
    int32_t itemSize_ = 0;
    std::unique_ptr<uint8_t[]> data_;
    uint8_t flags_ = 0;
};

// A list of doubles carrying three doubles and two int32 for its owner.
class TIEDoubleList : public TIEList {
public:
    TIEDoubleList() { Clear(); }
    void Clear() override;
    void Assign(const TIEList* other) override;

    int32_t Add(double v) { return TIEList::Add(&v); }
    double& Item(int32_t i) { return *static_cast<double*>(ItemPointer(i)); }
    double Item(int32_t i) const { return *static_cast<const double*>(ItemPointer(i)); }

    double ExtraDoubles[3] = {};
    int32_t ExtraInts[2] = {};
};

// A list of int32 carrying four int32 for its owner.
class TIEIntegerList : public TIEList {
public:
    TIEIntegerList() { Clear(); }
    void Clear() override;
    void Assign(const TIEList* other) override;

    int32_t Add(int32_t v) { return TIEList::Add(&v); }
    int32_t& Item(int32_t i) { return *static_cast<int32_t*>(ItemPointer(i)); }
    int32_t Item(int32_t i) const { return *static_cast<const int32_t*>(ItemPointer(i)); }

    int32_t ExtraInts[4] = {};
};

// A list of records of a size given at construction.
class TIERecordList : public TIEList {
public:
    explicit TIERecordList(int32_t recordSize);
};

// ---------------------------------------------------------------------------
// Growable byte buffer

// Grows and shrinks by a fixed step: a reallocation makes room for size + step.
class TIEByteArray {
public:
    explicit TIEByteArray(int32_t step);
    TIEByteArray(const TIEByteArray&) = delete;
    TIEByteArray& operator=(const TIEByteArray&) = delete;

    // Reallocates to n + step bytes when n passes the capacity or falls below
    // capacity - step; otherwise only the size changes. A negative n does nothing.
    void SetSize(int32_t n);
    void AppendByte(uint8_t b);
    // Reads up to n bytes from the stream onto the end; returns the count read.
    int32_t AppendFromStream(TStream& stream, int32_t n);

    int32_t Size() const { return size_; }
    int32_t Capacity() const { return capacity_; }
    int32_t Step() const { return step_; }
    uint8_t* Data() { return data_.get(); }
    const uint8_t* Data() const { return data_.get(); }

private:
    int32_t size_ = 0;
    int32_t capacity_ = 0;
    int32_t step_ = 0;
    std::unique_ptr<uint8_t[]> data_;
};

// ---------------------------------------------------------------------------
// Colour hash set

struct THash1Item {
    uint32_t Key = 0;
    THash1Item* Next = nullptr;
    int32_t Value = 0;
};

// A set of 32-bit keys in 2^n buckets (bucket = low n bits of the key). A bucket
// holds one key inline and only turns into a chain when a second key arrives.
class THash1 {
public:
    enum : uint8_t { BucketEmpty = 0, BucketSingle = 1, BucketChain = 2 };

    explicit THash1(int32_t bucketBits);
    ~THash1();
    THash1(const THash1&) = delete;
    THash1& operator=(const THash1&) = delete;

    uint32_t BucketOf(uint32_t key) const { return key & (bucketCount_ - 1); }
    // 1 when the key was added, 0 when present. bucket receives the key's bucket;
    // item the chain item made for the key, or null (inline or already present).
    int32_t LookupOrInsert(uint32_t key, int32_t& bucket, THash1Item*& item);
    int32_t Insert(uint32_t key);

    int32_t Count() const { return count_; }
    int32_t BucketCount() const { return int32_t(bucketCount_); }
    uint8_t BucketState(int32_t bucket) const { return state_[bucket]; }
    int32_t& BucketValue(int32_t bucket) { return value_[bucket]; }

private:
    int32_t bits_;
    uint32_t bucketCount_;
    int32_t count_ = 0;
    std::vector<uint8_t> state_;
    std::vector<uint32_t> key_;       // state 1: the key
    std::vector<THash1Item*> head_;   // state 2: the chain
    std::vector<int32_t> value_;
};

// ---------------------------------------------------------------------------
// Length-prefixed text: int32 little-endian byte length, then the bytes.

void WriteLengthPrefixedString(TStream& stream, const std::string& text);
// Raises EReadError when the length is negative or runs past the stream's end,
// or when the bytes cannot be read.
std::string ReadLengthPrefixedString(TStream& stream);

// ---------------------------------------------------------------------------
// Pixel geometry

// The one row-length rule of every image buffer, mask, DIB and codec: width ×
// bits rounded up to the alignment (in bits). For 32: ((w × bpp + 31) div 32) × 4.
// The alignment must be a positive multiple of 8; anything else, a negative
// width or bit count, or a result past 64 bits gives 0.
int64_t RowLengthInBytes(int64_t width, int32_t bitsPerPixel, int32_t alignmentBits);

// The class library's bitmap pixel-format codes (bit 7 ignored): 1 → 1 bit,
// 2 → 4, 3 → 8, 4 → 15, 5 → 16, 6 → 24, 7 → 32, else 0.
int32_t VclPixelFormatBits(int32_t code);
// 1 → ie1g, 2 and 3 → ie8p, anything else ie24RGB.
TIEBitmapPixelFormat VclPixelFormatToIE(int32_t code);
int64_t VclRowLength(int64_t width, int32_t code);

// ---------------------------------------------------------------------------
// Bit fields of colour masks

// Length of the run of set bits starting at the lowest set bit; 0 for 0.
int32_t BitRunLength(uint32_t mask);
// The index of a one-bit mask's bit; for wider masks the index above the highest
// set bit; -1 for 0.
int32_t BitRunEnd(uint32_t mask);

// A sample of `bits` bits (1 to 32) at 8 bits. A narrower sample repeats its
// bits below itself, so that its full value stays full (a 5-bit 31 becomes
// 255, not 248, and 16 becomes 132); a wider one keeps its top 8 bits. Every
// reader that widens a short sample (bit fields, 5-5-5 and 5-6-5 words, 4-bit
// grey) goes through it.
inline uint8_t WidenSampleTo8(uint32_t value, int32_t bits) {
    if (bits <= 0) return 0;
    if (bits >= 8) return uint8_t(value >> (bits - 8));
    value &= (uint32_t(1) << bits) - 1;
    uint32_t wide = value;
    int32_t filled = bits;
    while (filled < 8) wide = (wide << bits) | value, filled += bits;
    return uint8_t(wide >> (filled - 8));
}

// One channel of a bit-field pixel: the run of set bits of its mask, widened
// to 8 bits by WidenSampleTo8. A mask of 0 gives 0.
struct TIEBitField {
    uint32_t Mask = 0;
    int32_t Shift = 0;
    int32_t Width = 0;

    TIEBitField() = default;
    explicit TIEBitField(uint32_t mask) : Mask(mask) {
        if (mask == 0) return;
        while (!(mask & 1)) mask >>= 1, ++Shift;
        Width = BitRunLength(Mask);
    }
    uint8_t Of(uint32_t pixel) const { return Width ? WidenSampleTo8((pixel & Mask) >> Shift, Width) : 0; }
};

// ---------------------------------------------------------------------------
// Bit and byte order

// Each byte value with its bits in reverse order, for loops over whole rows.
extern const std::array<uint8_t, 256> IEReversedBits;
void ReverseByteBits(uint8_t& b);
void ReverseDWordBits(uint32_t& v);
// Exchanges the two low bytes; the high 16 bits stay.
inline uint32_t SwapWordBytes(uint32_t v) {
    return (v & 0xFFFF0000u) | ((v & 0xFFu) << 8) | ((v >> 8) & 0xFFu);
}
inline uint32_t SwapDWordBytes(uint32_t v) { return __builtin_bswap32(v); }
// Swaps the bytes of n consecutive 16-bit words in place.
void SwapWordArray(void* p, int64_t n);

// ---------------------------------------------------------------------------
// Powers

// base^n by square-and-multiply; the reciprocal for negative n.
long double IntegerPower(int32_t n, long double base);
long double RealPower(long double exponent, long double base);
// The power of the sRGB and L*a*b* conversions.
double DoublePower(double base, double exponent);

}  // namespace ie
