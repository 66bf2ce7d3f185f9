/*
 * Keeps a layer's settings and its bitmap, and moves them to and from a length-prefixed binary
 * record. WriteRecord collects the fields in memory, writes them, lets the bitmap append itself
 * and then goes back to fill in the length. ReadRecord loads the whole record, parses it into
 * locals and assigns the layer's fields only after the last refusal point. The two must list the
 * fields in the same order and agree with kRecordFixedSize. Both seek, so the stream must allow
 * it.
 */
#include "core/ielayer.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/ieexcept.h"
#include "core/iestream.h"
#include "core/iestreams.h"
#include "system/iesys.h"

namespace ie {

namespace {

// Bytes of a record without the name's characters and the bitmap.
constexpr int64_t kRecordFixedSize = 4 + 16 + 8 + 3 + 4 + 8 + 16 + 2 + IELayerDisplayBlockSize + 1 + 4 + 2 + 4 + 2 +
                                     24 + 1;

// Appends little-endian fields to a byte block.
class TFieldWriter {
public:
    void U8(uint8_t v) { bytes.push_back(v); }
    void I32(int32_t v) {
        uint8_t b[4];
        StoreLE32(b, uint32_t(v));
        Raw(b, 4);
    }
    void F64(double v) {
        uint8_t b[8];
        StoreLE64(b, std::bit_cast<uint64_t>(v));
        Raw(b, 8);
    }
    void Raw(const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
    std::vector<uint8_t> bytes;
};

// Reads little-endian fields from a block whose size the caller checked.
class TFieldReader {
public:
    TFieldReader(const uint8_t* p, size_t size) : p_(p), size_(size) {}
    // Subtracting from the size, rather than adding to the position, keeps a huge n from wrapping
    // round.
    bool Has(size_t n) const { return n <= size_ - at_; }
    uint8_t U8() { return p_[at_++]; }
    int32_t I32() {
        const int32_t v = int32_t(LoadLE32(p_ + at_));
        at_ += 4;
        return v;
    }
    double F64() {
        const double v = std::bit_cast<double>(LoadLE64(p_ + at_));
        at_ += 8;
        return v;
    }
    void Raw(void* out, size_t n) {
        std::memcpy(out, p_ + at_, n);
        at_ += n;
    }
    size_t At() const { return at_; }

private:
    const uint8_t* p_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace

// Two 64-bit random draws fill the 16 bytes; no GUID version or variant bits are set.
TGUID NewLayerGuid() {
    TGUID guid;
    for (int i = 0; i < 16; i += 8) StoreLE64(guid.Bytes + i, iesys::RandomBits());
    return guid;
}

// A null bitmap leads to a new, empty one even with takeOver, so bitmap_ is never null afterwards
// and the other methods use it without a test.
TIELayer::TIELayer(IViewHost* view, bool takeOver, TIEBitmap* bitmap) : view_(view), guid_(NewLayerGuid()) {
    if (takeOver && bitmap) {
        bitmap_.reset(bitmap);
    } else {
        bitmap_ = std::make_unique<TIEBitmap>();
        if (bitmap) {
            bitmap_->SetLocation(bitmap->Location());
            if (bitmap->Width() > 0 && bitmap->Height() > 0)
                bitmap_->AllocateImage(bitmap->Width(), bitmap->Height(), bitmap->PixelFormat());
        }
    }
    ResetProperties();
}

// Defined here because the unique_ptr needs the complete TIEBitmap type, which the header only
// declares.
TIELayer::~TIELayer() = default;

void TIELayer::ResetProperties() {
    // Zero makes the effective size follow the bitmap.
    Width = Height = 0;
    rotation_ = 0;
    OwnedObject.reset();
    Visible = 1;
    DisplayFlagA = 1;
    Opacity = 255;
    PosX = PosY = 0;
    std::memset(ScreenRect, 0, sizeof ScreenRect);
    BoxFlag = 0;
    DisplayFlagB = 0;
    DisplayFlagC = 1;
    DisplayBlock[0] = 0;
    StoreLE32(DisplayBlock + 8, 0);
    // The single is stored by its bit pattern, in the same little-endian form that records use.
    StoreLE32(DisplayBlock + 12, std::bit_cast<uint32_t>(2.0f));
    DisplayBlock[16] = 0;
    DisplayBlock[17] = 1;
    DisplayFlagD = 0;
    UserData.clear();
    IsMask = 0;
    Grips = 0;
    CenterX = CenterY = 0.5;
}

// OwnedObject has a single owner and is not copied either.
void TIELayer::CopyProperties(TIELayer& other) {
    if (&other == this) return;
    Width = other.Width;
    Height = other.Height;
    // A failed Assign leaves as an exception, before the settings below it are touched.
    if (!bitmap_->Assign(other.bitmap_.get())) throw std::bad_alloc();
    Visible = other.Visible;
    DisplayFlagA = other.DisplayFlagA;
    DisplayFlagB = other.DisplayFlagB;
    DisplayFlagC = other.DisplayFlagC;
    DisplayFlagD = other.DisplayFlagD;
    std::memcpy(DisplayBlock, other.DisplayBlock, sizeof DisplayBlock);
    BoxFlag = other.BoxFlag;
    Opacity = other.Opacity;
    PosX = other.PosX;
    PosY = other.PosY;
    std::memcpy(ScreenRect, other.ScreenRect, sizeof ScreenRect);
    ResampleFilter = other.ResampleFilter;
    UseResampleFilter = other.UseResampleFilter;
    Name = other.Name;
    IsMask = other.IsMask;
    Grips = other.Grips;
}

int32_t TIELayer::EffectiveWidth() {
    // Only 0 falls back to the bitmap; a negative size is returned as it is.
    return Width != 0 ? Width : bitmap_->Width();
}

int32_t TIELayer::EffectiveHeight() {
    return Height != 0 ? Height : bitmap_->Height();
}

void TIELayer::SetRotation(double degrees) {
    // 720 and -360 become 0, while 450 stays 450 and is not reduced to 90. NaN and infinities are
    // stored unchanged.
    rotation_ = std::isfinite(degrees) && std::fmod(degrees, 360.0) == 0 ? 0 : degrees;
}

void TIELayer::StoredDisplayBlock(uint8_t out[IELayerDisplayBlockSize]) const {
    // Bytes 1..7 and 18..23 are never given a value; they go out as zeros
    // rather than as whatever a file or an earlier layer left in them.
    std::memset(out, 0, IELayerDisplayBlockSize);
    out[0] = DisplayBlock[0];
    // Ten bytes cover 8..17: the int32, the single and the two single bytes.
    std::memcpy(out + 8, DisplayBlock + 8, 10);
}

void TIELayer::WriteRecord(TStream& stream, bool withBitmap) {
    const int64_t start = stream.Position();
    TFieldWriter w;
    // Holds the place of the length, which is known only once the bitmap has been written.
    w.I32(0);
    w.Raw(guid_.Bytes, 16);
    w.I32(Width);
    w.I32(Height);
    w.U8(Visible);
    w.U8(DisplayFlagA);
    w.U8(DisplayFlagC);
    w.I32(Opacity);
    w.I32(PosX);
    w.I32(PosY);
    for (int32_t v : ScreenRect) w.I32(v);
    w.U8(BoxFlag);
    w.U8(DisplayFlagB);
    uint8_t block[IELayerDisplayBlockSize];
    StoredDisplayBlock(block);
    w.Raw(block, sizeof block);
    w.U8(DisplayFlagD);
    // Where the user data lies in memory means nothing outside this process;
    // the field keeps its place, and a read skips it.
    w.I32(0);
    w.U8(ResampleFilter);
    w.U8(UseResampleFilter);
    // Checked before the narrowing below, so that the name length and the fixed part together fit
    // an int32.
    if (Name.size() > size_t(INT32_MAX) - size_t(kRecordFixedSize)) throw EWriteError("Layer name too long");
    w.I32(int32_t(Name.size()));
    w.Raw(Name.data(), Name.size());
    w.U8(IsMask);
    w.U8(Grips);
    w.F64(rotation_);
    w.F64(CenterX);
    w.F64(CenterY);
    w.U8(withBitmap ? 1 : 0);
    stream.WriteBuffer(w.bytes.data(), int64_t(w.bytes.size()));
    // The bitmap goes straight to the stream, so the field block must already be there.
    if (withBitmap && !bitmap_->WriteRaw(stream)) throw EWriteError("Stream write error");
    const int64_t end = stream.Position();
    // The length is read back as a signed 32-bit value, so anything larger would look negative. It
    // counts its own four bytes: a 5-byte name without a bitmap gives 123 + 5 = 128.
    if (end - start > INT32_MAX) throw EWriteError("Layer record too long");
    uint8_t length[4];
    StoreLE32(length, uint32_t(end - start));
    stream.Seek(start, soBeginning);
    stream.WriteBuffer(length, 4);
    // Patching moved the stream back to the start, so the next record would otherwise overwrite
    // this one.
    stream.Seek(end, soBeginning);
}

bool TIELayer::ReadRecord(TStream& stream) {
    const int64_t start = stream.Position();
    // Each refusal rewinds, so that the caller can try another interpretation from the same place.
    const auto refuse = [&] {
        stream.Seek(start, soBeginning);
        return false;
    };
    uint8_t field[4];
    if (ReadFully(stream, field, 4) != 4) return refuse();
    const int64_t length = int32_t(LoadLE32(field));
    // Tested before the buffer is allocated, so a made-up length cannot ask for more memory than
    // the stream has bytes. The lower bound also covers the reads up to the name length, which
    // have no test of their own.
    if (length < kRecordFixedSize || length > stream.Size() - start) return refuse();
    std::vector<uint8_t> record(static_cast<size_t>(length));
    // The length field is read again as part of the record, which keeps the offsets in the buffer
    // equal to those in the stream.
    stream.Seek(start, soBeginning);
    if (ReadFully(stream, record.data(), length) != length) return refuse();

    TFieldReader r(record.data(), record.size());
    r.I32();
    TGUID guid;
    r.Raw(guid.Bytes, 16);
    const int32_t width = r.I32(), height = r.I32();
    const uint8_t visible = r.U8(), flagA = r.U8(), flagC = r.U8();
    const int32_t opacity = r.I32();
    const int32_t posX = r.I32(), posY = r.I32();
    int32_t rect[4];
    for (int32_t& v : rect) v = r.I32();
    const uint8_t box = r.U8(), flagB = r.U8();
    uint8_t block[IELayerDisplayBlockSize];
    r.Raw(block, sizeof block);
    const uint8_t flagD = r.U8();
    // Skips the place of the user data pointer.
    r.I32();
    const uint8_t filter = r.U8(), useFilter = r.U8();
    const int32_t nameLength = r.I32();
    // The name's bytes, and the 26 fixed bytes after them, inside the record.
    if (nameLength < 0 || !r.Has(size_t(nameLength) + 26)) return refuse();
    std::string name(size_t(nameLength), '\0');
    r.Raw(name.data(), name.size());
    const uint8_t mask = r.U8(), grips = r.U8();
    const double rotation = r.F64(), centerX = r.F64(), centerY = r.F64();
    const bool hasBitmap = r.U8() != 0;
    if (hasBitmap) {
        // The bitmap sees only the rest of this record and cannot read on into the next one.
        // Without a bitmap in the record the layer keeps the one it has.
        TIEMemStream raw(record.data() + r.At(), int64_t(record.size() - r.At()));
        if (!bitmap_->ReadRaw(raw)) return refuse();
    }

    guid_ = guid;
    Width = width;
    Height = height;
    Visible = visible;
    DisplayFlagA = flagA;
    DisplayFlagC = flagC;
    Opacity = opacity;
    PosX = posX;
    PosY = posY;
    std::memcpy(ScreenRect, rect, sizeof rect);
    BoxFlag = box;
    DisplayFlagB = flagB;
    // The unused bytes are taken as they come; StoredDisplayBlock clears them on the next write.
    std::memcpy(DisplayBlock, block, sizeof block);
    DisplayFlagD = flagD;
    ResampleFilter = filter;
    UseResampleFilter = useFilter;
    Name = std::move(name);
    IsMask = mask;
    Grips = grips;
    // Goes through the setter so that a stored whole turn becomes 0 here too.
    SetRotation(rotation);
    CenterX = centerX;
    CenterY = centerY;
    // Moves by the declared length, so spare bytes after the last field are passed over.
    stream.Seek(start + length, soBeginning);
    return true;
}

}  // namespace ie
