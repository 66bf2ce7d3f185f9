/*
 * Holds the engine's small containers and its arithmetic on sizes, bits and powers. The lists
 * share one raw block in TIEList, measured in items of itemSize_ bytes, and the derived lists set
 * that size and add their own extra fields. Lists and byte buffer alike fill a new block before
 * they drop the old one, so a failed allocation leaves the old contents in place, and a
 * reallocation makes earlier item addresses stale. Sizes and counts that come from callers or
 * streams are checked in 64 bits before they are used.
 */
#include "core/ieutils.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "core/iebytes.h"
#include "core/ieexcept.h"
#include "core/ienumeric.h"
#include "core/iestream.h"

namespace ie {

namespace {

// Byte count of n items of size bytes, or bad_alloc: a list's size is the only
// thing that can run out of room here.
size_t BlockBytes(int64_t n, int64_t size) {
    int64_t bytes;
    if (!CheckedMul(n, size, bytes)) throw std::bad_alloc();
    return size_t(bytes);
}

// The bytes are not cleared. An empty block is a null pointer, which is why CopyBytes tests for a
// length of 0 before it calls memcpy.
std::unique_ptr<uint8_t[]> NewBlock(size_t bytes) {
    if (bytes == 0) return nullptr;
    return std::unique_ptr<uint8_t[]>(new uint8_t[bytes]);
}

void CopyBytes(void* to, const void* from, size_t n) {
    if (n != 0) std::memcpy(to, from, n);
}

}  // namespace

// ---------------------------------------------------------------------------
// TIEList

TIEList::TIEList() { TIEList::Clear(); }

TIEList::~TIEList() = default;

// keep must not exceed the old count or the new capacity, because both blocks are measured by it.
void TIEList::Reallocate(int32_t capacity, int32_t keep) {
    auto block = NewBlock(BlockBytes(capacity, itemSize_));
    CopyBytes(block.get(), data_.get(), BlockBytes(keep, itemSize_));
    data_ = std::move(block);
    capacity_ = capacity;
}

void TIEList::SetCount(int32_t n) {
    if (n < 0) return;
    if (n > capacity_) {
        // Doubling in 64 bits cannot overflow, and the result is capped at the largest int32. With
        // a capacity of 8, a count of 9 gives 16 and a count of 20 gives 20.
        int64_t grown = std::max<int64_t>(int64_t(capacity_) * 2, n);
        Reallocate(int32_t(std::min<int64_t>(grown, std::numeric_limits<int32_t>::max())), std::min(count_, n));
    }
    count_ = n;
    flags_ |= ChangedFlag;
}

int32_t TIEList::Add(const void* item) {
    if (count_ == std::numeric_limits<int32_t>::max()) throw std::bad_alloc();
    int32_t index = count_;
    SetCount(count_ + 1);
    // The address is taken after SetCount, which may have moved the block.
    CopyBytes(ItemPointer(index), item, size_t(itemSize_));
    flags_ |= ChangedFlag;
    return index;
}

void TIEList::Delete(int32_t i) {
    if (i < 0 || i >= count_) return;
    const size_t size = size_t(itemSize_);
    auto block = NewBlock(BlockBytes(count_ - 1, itemSize_));
    CopyBytes(block.get(), data_.get(), size * size_t(i));
    // With 5 items and i = 1, one item was copied above and the 3 items from index 2 on close the
    // gap here.
    CopyBytes(block.get() + size * size_t(i), data_.get() + size * size_t(i + 1), size * size_t(count_ - 1 - i));
    data_ = std::move(block);
    count_ = capacity_ = count_ - 1;
    flags_ |= ChangedFlag;
}

// itemSize_ stays as it is, so a TIERecordList can be filled again after Clear.
void TIEList::Clear() {
    capacity_ = 0;
    count_ = 0;
    data_.reset();
    flags_ = 0;
}

void TIEList::Assign(const TIEList* other) {
    if (other == nullptr || other == this) return;
    auto block = NewBlock(BlockBytes(other->count_, other->itemSize_));
    CopyBytes(block.get(), other->data_.get(), BlockBytes(other->count_, other->itemSize_));
    data_ = std::move(block);
    count_ = capacity_ = other->count_;
    // The item size comes along because the copied bytes are laid out by it.
    itemSize_ = other->itemSize_;
    flags_ = other->flags_;
}

void TIEDoubleList::Clear() {
    TIEList::Clear();
    // The constructor gets its item size from here, and a later Clear restores it after Assign has
    // taken over another list's size.
    itemSize_ = sizeof(double);
    std::fill(std::begin(ExtraDoubles), std::end(ExtraDoubles), 0.0);
    std::fill(std::begin(ExtraInts), std::end(ExtraInts), 0);
}

void TIEDoubleList::Assign(const TIEList* other) {
    TIEList::Assign(other);
    // The extra fields exist only in a list of the same type; from any other list just the items
    // are taken. A null list gives a null cast and so ends here too.
    if (auto o = dynamic_cast<const TIEDoubleList*>(other); o != nullptr && o != this) {
        std::copy(std::begin(o->ExtraDoubles), std::end(o->ExtraDoubles), ExtraDoubles);
        std::copy(std::begin(o->ExtraInts), std::end(o->ExtraInts), ExtraInts);
    }
}

void TIEIntegerList::Clear() {
    TIEList::Clear();
    itemSize_ = sizeof(int32_t);
    std::fill(std::begin(ExtraInts), std::end(ExtraInts), 0);
}

void TIEIntegerList::Assign(const TIEList* other) {
    TIEList::Assign(other);
    if (auto o = dynamic_cast<const TIEIntegerList*>(other); o != nullptr && o != this)
        std::copy(std::begin(o->ExtraInts), std::end(o->ExtraInts), ExtraInts);
}

TIERecordList::TIERecordList(int32_t recordSize) { itemSize_ = std::max(recordSize, 0); }

// ---------------------------------------------------------------------------
// TIEByteArray

TIEByteArray::TIEByteArray(int32_t step)
    : capacity_(std::max(step, 0)), step_(std::max(step, 0)), data_(new uint8_t[size_t(capacity_)]()) {}

void TIEByteArray::SetSize(int32_t n) {
    if (n < 0) return;
    // The slack keeps small changes from reallocating. With a step of 100 and a capacity of 100,
    // size 101 makes the capacity 201; sizes 101 to 201 then reuse that block, and size 100 moves
    // to one of 200. Growth inside a block does not clear the bytes it uncovers; only a new block
    // starts zeroed.
    if (n > capacity_ || int64_t(n) < int64_t(capacity_) - step_) {
        int64_t capacity = int64_t(n) + step_;
        if (capacity > std::numeric_limits<int32_t>::max()) throw std::bad_alloc();
        std::unique_ptr<uint8_t[]> block(new uint8_t[size_t(capacity)]());
        CopyBytes(block.get(), data_.get(), size_t(std::min(size_, n)));
        data_ = std::move(block);
        capacity_ = int32_t(capacity);
    }
    size_ = n;
}

void TIEByteArray::AppendByte(uint8_t b) {
    if (size_ == std::numeric_limits<int32_t>::max()) throw std::bad_alloc();
    SetSize(size_ + 1);
    data_[size_t(size_ - 1)] = b;
}

// Makes room for all n bytes, reads straight into the new tail and then cuts the size back to what
// arrived. A read that throws puts the old size back before the exception goes on.
int32_t TIEByteArray::AppendFromStream(TStream& stream, int32_t n) {
    if (n <= 0) return 0;
    const int32_t old = size_;
    if (int64_t(old) + n > std::numeric_limits<int32_t>::max()) throw std::bad_alloc();
    SetSize(old + n);
    int64_t got;
    try {
        got = stream.Read(data_.get() + old, n);
    } catch (...) {
        SetSize(old);
        throw;
    }
    got = std::clamp<int64_t>(got, 0, n);
    SetSize(old + int32_t(got));
    return int32_t(got);
}

// ---------------------------------------------------------------------------
// THash1

THash1::THash1(int32_t bucketBits)
    : bits_(std::clamp(bucketBits, 0, 30)),
      bucketCount_(uint32_t(1) << bits_),
      state_(bucketCount_, BucketEmpty),
      key_(bucketCount_, 0),
      head_(bucketCount_, nullptr),
      value_(bucketCount_, 0) {}

THash1::~THash1() {
    for (uint32_t b = 0; b < bucketCount_; ++b) {
        // Only chained buckets own items; an inline key lives in the vectors.
        if (state_[b] != BucketChain) continue;
        for (THash1Item* p = head_[b]; p != nullptr;) {
            THash1Item* next = p->Next;
            delete p;
            p = next;
        }
    }
}

// With 4 bucket bits, keys 3 and 19 both fall into bucket 3. Key 3 is stored inline and item stays
// null; key 19 then turns the bucket into a chain of 3 and 19, and item points to the one for 19.
// Further keys are appended at the end after a walk that looks for a duplicate.
int32_t THash1::LookupOrInsert(uint32_t key, int32_t& bucket, THash1Item*& item) {
    const uint32_t b = BucketOf(key);
    bucket = int32_t(b);
    item = nullptr;
    switch (state_[b]) {
        case BucketEmpty:
            key_[b] = key;
            state_[b] = BucketSingle;
            ++count_;
            return 1;
        case BucketSingle: {
            if (key_[b] == key) return 0;
            // The inline key moves into the chain with its value. The unique_ptr frees this item
            // if the next allocation throws, and the bucket is still unchanged then.
            auto first = std::make_unique<THash1Item>(THash1Item{key_[b], nullptr, value_[b]});
            first->Next = new THash1Item{key, nullptr, 0};
            item = first->Next;
            head_[b] = first.release();
            state_[b] = BucketChain;
            ++count_;
            return 1;
        }
        default: {
            THash1Item* last = nullptr;
            for (THash1Item* p = head_[b]; p != nullptr; p = p->Next) {
                if (p->Key == key) return 0;
                last = p;
            }
            // last is not null here, as a chain is made with two items and none is removed before
            // the destructor.
            last->Next = new THash1Item{key, nullptr, 0};
            item = last->Next;
            ++count_;
            return 1;
        }
    }
}

int32_t THash1::Insert(uint32_t key) {
    int32_t bucket;
    THash1Item* item;
    return LookupOrInsert(key, bucket, item);
}

// ---------------------------------------------------------------------------
// Length-prefixed text

void WriteLengthPrefixedString(TStream& stream, const std::string& text) {
    // The reader takes the length as a signed 32-bit number, so a longer text would come back as
    // negative or cut short.
    if (text.size() > size_t(std::numeric_limits<int32_t>::max()))
        throw EWriteError("Text too long for a length-prefixed field");
    uint8_t length[4];
    StoreLE32(length, uint32_t(text.size()));
    stream.WriteBuffer(length, 4);
    stream.WriteBuffer(text.data(), int64_t(text.size()));
}

std::string ReadLengthPrefixedString(TStream& stream) {
    uint8_t field[4];
    stream.ReadBuffer(field, 4);
    const int32_t length = int32_t(LoadLE32(field));
    if (length < 0) throw EReadError("Invalid text length " + std::to_string(length));
    std::string text;
    if (stream.HasKnownSize()) {
        const int64_t left = stream.Size() - stream.Position();
        // Checked before the resize, so a false length costs no memory. A position beyond the end
        // makes left negative, which refuses even an empty text.
        if (length > left)
            throw EReadError("Text length " + std::to_string(length) + " runs past the end of the stream (" +
                             std::to_string(std::max<int64_t>(left, 0)) + " bytes left)");
        text.resize(size_t(length));
        stream.ReadBuffer(text.data(), length);
    } else {
        // No size to check against: grow with what actually arrives, so a forged
        // length cannot make us allocate gigabytes up front.
        constexpr int32_t piece = 1 << 16;
        // A length of 150000 is read in pieces of 65536, 65536 and 18928 bytes.
        for (int32_t done = 0; done < length;) {
            int32_t n = std::min(piece, length - done);
            text.resize(size_t(done + n));
            stream.ReadBuffer(text.data() + done, n);
            done += n;
        }
    }
    return text;
}

// ---------------------------------------------------------------------------
// Pixel geometry

int64_t RowLengthInBytes(int64_t width, int32_t bitsPerPixel, int32_t alignmentBits) {
    if (alignmentBits <= 0 || alignmentBits % 8 != 0 || width < 0 || bitsPerPixel < 0) return 0;
    int64_t bits;
    if (!CheckedMul(width, bitsPerPixel, bits) || !CheckedAdd(bits, alignmentBits - 1, bits)) return 0;
    // Adding alignmentBits - 1 first makes this division round up. Ten pixels of 24 bits at an
    // alignment of 32 give 271 / 32 = 8 units, so 32 bytes instead of the bare 30.
    int64_t units = bits / alignmentBits;
    int64_t bytes;
    if (!CheckedMul(units, alignmentBits / 8, bytes)) return 0;
    return bytes;
}

int32_t VclPixelFormatBits(int32_t code) {
    static constexpr int32_t bits[8] = {0, 1, 4, 8, 15, 16, 24, 32};
    // The mask also makes a negative code non-negative, so the one comparison below is enough to
    // guard the table. 0x86 becomes 6 and gives 24 bits.
    code &= 0x7F;
    return code < 8 ? bits[code] : 0;
}

TIEBitmapPixelFormat VclPixelFormatToIE(int32_t code) {
    switch (code) {
        case 1: return ie1g;
        case 2:
        case 3: return ie8p;
        default: return ie24RGB;
    }
}

int64_t VclRowLength(int64_t width, int32_t code) {
    return RowLengthInBytes(width, VclPixelFormatBits(code), 32);
}

// ---------------------------------------------------------------------------
// Bit fields

int32_t BitRunLength(uint32_t mask) {
    if (mask == 0) return 0;
    // The loop tests bits 0 to 30; a mask that is not 0 and has none of them can only have bit 31.
    int32_t start = 31;
    for (int32_t i = 0; i < 31; ++i)
        if (mask & (uint32_t(1) << i)) {
            start = i;
            break;
        }
    int32_t n = 0;
    for (int32_t i = start; i < 32 && (mask & (uint32_t(1) << i)); ++i) ++n;
    return n;
}

// The lowest set bit gives its own index and each later one its index plus 1. So 0x20 gives 5,
// while 0x7E0, with bits 5 to 10, gives 11.
int32_t BitRunEnd(uint32_t mask) {
    int32_t result = -1;
    bool first = true;
    for (int32_t i = 0; i < 32; ++i) {
        if (!(mask & (uint32_t(1) << i))) continue;
        result = first ? i : i + 1;
        first = false;
    }
    return result;
}

// ---------------------------------------------------------------------------
// Bit and byte order

namespace {
constexpr std::array<uint8_t, 256> MakeReversedBytes() {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        uint8_t r = 0;
        for (int b = 0; b < 8; ++b)
            if (i & (1 << b)) r |= uint8_t(0x80 >> b);
        t[size_t(i)] = r;
    }
    return t;
}
}  // namespace

// Built at compile time, so it is ready before any static object's constructor runs.
constinit const std::array<uint8_t, 256> IEReversedBits = MakeReversedBytes();

void ReverseByteBits(uint8_t& b) { b = IEReversedBits[b]; }

void ReverseDWordBits(uint32_t& v) {
    // The swap reverses the order of the bytes; the three steps below reverse the bits inside each
    // byte by exchanging neighbouring bits, pairs and then halves. A value of 1 goes through
    // 0x01000000, 0x02000000 and 0x08000000 to 0x80000000.
    uint32_t x = __builtin_bswap32(v);
    x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
    x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
    x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
    v = x;
}

void SwapWordArray(void* p, int64_t n) {
    auto* b = static_cast<uint8_t*>(p);
    // Works byte by byte, so p needs no 16-bit alignment.
    for (int64_t i = 0; i < n; ++i, b += 2) std::swap(b[0], b[1]);
}

// ---------------------------------------------------------------------------
// Powers

long double IntegerPower(int32_t n, long double base) {
    if (n == 0) return 1.0L;
    // Negated in 64 bits, because the lowest int32 has no positive counterpart in 32.
    uint64_t e = n < 0 ? uint64_t(-int64_t(n)) : uint64_t(n);
    long double result = 1.0L;
    // b runs through base, its square, its fourth power and so on; for n = 5, binary 101, the
    // result takes the first and the third.
    for (long double b = base; e != 0; e >>= 1, b *= b)
        if (e & 1) result *= b;
    return n < 0 ? 1.0L / result : result;
}

long double RealPower(long double exponent, long double base) {
    if (exponent == 0) return 1.0L;
    if (base == 0 && exponent > 0) return 0.0L;
    // The logarithm serves fractional exponents and those too large for int32, and gives NaN for a
    // negative base. Whole exponents go to IntegerPower, which takes a negative base as well.
    if (exponent != std::trunc(exponent) || std::fabs(exponent) > 2147483647.0L)
        return std::exp(exponent * std::log(base));
    return IntegerPower(int32_t(exponent), base);
}

double DoublePower(double base, double exponent) {
    if (std::fabs(exponent) < 2147483647.0) {
        if (exponent == std::trunc(exponent)) {
            // A base of 0 gives 0 for negative exponents too, where the reciprocal below would
            // give infinity.
            if (base == 0) return exponent == 0 ? 1.0 : 0.0;
            const int64_t n = int64_t(exponent);
            switch (n) {
                case 0: return 1.0;
                case 1: return base;
                case 2: return base * base;
                case -1: return 1.0 / base;
                case -2: return 1.0 / (base * base);
                default: break;
            }
            uint64_t e = uint64_t(n < 0 ? -n : n);
            double result = 1.0;
            for (double b = base; e != 0; e >>= 1, b *= b)
                if (e & 1) result *= b;
            return n < 0 ? 1.0 / result : result;
        }
        // For base 8 and exponent 1/3 the logarithm 3 becomes 1, so the result is about 2. A base
        // of 0 with a positive fraction gives exp2 of minus infinity, which is 0.
        return std::exp2(exponent * std::log2(base));
    }
    if (base == 0) return 0.0;
    return std::exp2(exponent * std::log2(base));
}

}  // namespace ie
