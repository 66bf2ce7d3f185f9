// The raw serialisation "TIEBITMAPRAW": a fixed header of 75 + 3N bytes, the
// pixel rows, an alpha flag and the alpha rows. The data reach us from the
// clipboard and from layer files, so the reader trusts nothing: every field is
// checked before the first allocation, and the picture is built aside and only
// then takes the bitmap's place.
#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/ieguard.h"
#include "core/ienumeric.h"
#include "core/iestream.h"
#include "core/iestreams.h"
#include "core/ieutils.h"

namespace ie {

namespace {

constexpr char kMagic[12] = {'T', 'I', 'E', 'B', 'I', 'T', 'M', 'A', 'P', 'R', 'A', 'W'};
// Width to row alignment, after the palette.
constexpr int32_t kTailSize = 55;
constexpr int32_t kFixedSize = 76;  // every field but palette and rows, alpha flag included
// Alpha rows are always stored at the alignment a new alpha channel gets, so
// that a reader can size them from the width alone.
constexpr int32_t kAlphaAlignment = 32;

// Writes into a caller's block and never past its end.
class TBlockWriteStream : public TStream {
public:
    TBlockWriteStream(void* block, int64_t size) : block_(static_cast<uint8_t*>(block)), size_(size) {}
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void* buffer, int64_t count) override {
        const int64_t n = std::clamp<int64_t>(size_ - position_, 0, std::max<int64_t>(count, 0));
        if (n > 0) std::memcpy(block_ + position_, buffer, size_t(n));
        position_ += n;
        return n;
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        const int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? position_ : size_;
        position_ = std::clamp<int64_t>(base + offset, 0, size_);
        return position_;
    }
    int64_t Size() override { return size_; }
    void SetSize(int64_t) override {}

private:
    uint8_t* block_;
    int64_t size_;
    int64_t position_ = 0;
};

bool ReadExact(TStream& stream, void* buffer, int64_t count) {
    return stream.Read(buffer, count) == count;
}

bool WriteExact(TStream& stream, const void* buffer, int64_t count) {
    return stream.Write(buffer, count) == count;
}

// Lets file and memory streams take the coming bytes at once. A stream that
// cannot grow is simply written; a short write shows up there.
void GrowFor(TStream& stream, int64_t count) {
    if (count <= 0 || !stream.HasKnownSize()) return;
    try {
        const int64_t position = stream.Position(), size = stream.Size();
        int64_t end;
        if (position >= 0 && CheckedAdd(position, count, end) && size < end) stream.SetSize(end);
    } catch (const std::exception&) {
    }
}

// Bytes a stream still holds from its position; -1 when it cannot tell.
int64_t Remaining(TStream& stream) {
    if (!stream.HasKnownSize()) return -1;
    const int64_t position = stream.Position(), size = stream.Size();
    return position >= 0 && size >= position ? size - position : -1;
}

// Writes `rows` rows of `length` bytes, each the first bytes of the bitmap's
// row and zeros after them.
bool WriteRows(TStream& stream, TIEBitmap& bitmap, int32_t rows, int64_t length) {
    TIEAccessScope readOnly(bitmap, iebaRead);
    const int64_t have = std::min<int64_t>(bitmap.RowLength(), length);
    std::vector<uint8_t> padded;
    if (have < length) padded.assign(size_t(length), 0);
    bool ok = true;
    for (int32_t y = 0; y < rows && ok; ++y) {
        const uint8_t* row = bitmap.RowPointer(y);
        if (!padded.empty()) {
            std::memcpy(padded.data(), row, size_t(have));
            row = padded.data();
        }
        ok = WriteExact(stream, row, length);
    }
    return ok;
}

// Reads `rows` rows of `length` bytes into the bitmap, whose rows hold at
// least that much.
bool ReadRows(TStream& stream, TIEBitmap& bitmap, int32_t rows, int64_t length) {
    TIEAccessScope writeOnly(bitmap, iebaWrite);
    bool ok = true;
    for (int32_t y = 0; y < rows && ok; ++y) ok = ReadExact(stream, bitmap.RowPointer(y), length);
    return ok;
}

}  // namespace

int64_t TIEBitmap::RawSize() {
    const bool pixels = !HasNoPixels();
    int64_t size = kFixedSize + 3 * int64_t(PaletteCount());
    if (!pixels) return size;
    size += RowLengthInBytes(s_.Width, s_.BitsPerPixel, rowAlignment_) * s_.Height;
    if (s_.AlphaChannel && s_.AlphaChannel->Width() == s_.Width && s_.AlphaChannel->Height() == s_.Height)
        size += RowLengthInBytes(s_.Width, 8, kAlphaAlignment) * s_.Height + 1;
    return size;
}

bool TIEBitmap::WriteRaw(void* block, int64_t blockSize) {
    if (!block || blockSize < RawSize()) return false;
    TBlockWriteStream stream(block, blockSize);
    return WriteRaw(stream);
}

bool TIEBitmap::WriteRaw(TStream& stream) {
    SyncFromVcl();
    // A bitmap without pixels is written as 0 × 0, whatever size it notes.
    const bool pixels = !HasNoPixels();
    const int32_t width = pixels ? s_.Width : 0, height = pixels ? s_.Height : 0;
    const int32_t n = std::clamp(s_.PaletteCount, 0, 256);
    TIEBitmap* alpha =
        pixels && s_.AlphaChannel && s_.AlphaChannel->Width() == width && s_.AlphaChannel->Height() == height
            ? s_.AlphaChannel.get()
            : nullptr;

    std::vector<uint8_t> header(size_t(kFixedSize - 1 + 3 * n));
    uint8_t* p = header.data();
    std::memcpy(p, kMagic, 12);
    StoreLE32(p + 12, 0);
    StoreLE32(p + 16, uint32_t(n));
    p += 20;
    for (int32_t i = 0; i < n; ++i, p += 3) {
        p[0] = s_.Palette[i].b;
        p[1] = s_.Palette[i].g;
        p[2] = s_.Palette[i].r;
    }
    StoreLE32(p, uint32_t(width));
    StoreLE32(p + 4, uint32_t(height));
    p[8] = s_.PixelFormat;
    p[9] = s_.Full ? 1 : 0;
    StoreLE32(p + 10, uint32_t(paletteUsed_));
    StoreLEDouble(p + 14, greyDisplayMin_);
    StoreLEDouble(p + 22, greyDisplayMax_);
    StoreLE32(p + 30, uint32_t(redOffset_));
    StoreLE32(p + 34, uint32_t(greenOffset_));
    StoreLE32(p + 38, uint32_t(blueOffset_));
    StoreLE32(p + 42, uint32_t(extraOffset_));
    p[46] = displayAdjust_ ? 1 : 0;
    StoreLE32(p + 47, uint32_t(displayContrast_));
    StoreLE32(p + 51, uint32_t(rowAlignment_));
    if (!WriteExact(stream, header.data(), int64_t(header.size()))) return false;

    if (pixels) {
        // Rows at the length the stored alignment gives (a TBitmap keeps its own
        // 32-bit rows), so that the reader can size them from the header.
        const int64_t rowLength = RowLengthInBytes(width, s_.BitsPerPixel, rowAlignment_);
        GrowFor(stream, rowLength * height);
        if (!WriteRows(stream, *this, height, rowLength)) return false;
    }
    const uint8_t present = alpha ? 1 : 0;
    if (!WriteExact(stream, &present, 1)) return false;
    if (!alpha) return true;
    const int64_t alphaLength = RowLengthInBytes(width, 8, kAlphaAlignment);
    GrowFor(stream, alphaLength * height + 1);
    if (!WriteRows(stream, *alpha, height, alphaLength)) return false;
    const uint8_t alphaFull = alpha->Full() ? 1 : 0;
    return WriteExact(stream, &alphaFull, 1);
}

bool TIEBitmap::ReadRaw(const void* block, int64_t blockSize) {
    if (!block || blockSize <= 0) return false;
    TIEMemStream stream(block, blockSize);
    return ReadRaw(stream);
}

bool TIEBitmap::ReadRaw(TStream& stream) {
    uint8_t head[20];
    if (!ReadExact(stream, head, 20) || std::memcmp(head, kMagic, 12) != 0) return false;
    const int32_t version = int32_t(LoadLE32(head + 12)), n = int32_t(LoadLE32(head + 16));
    // Every version from 0 on has this layout.
    if (version < 0 || n < 0 || n > 256) return false;
    uint8_t tail[3 * 256 + kTailSize];
    if (!ReadExact(stream, tail, 3 * int64_t(n) + kTailSize)) return false;
    const uint8_t* p = tail + 3 * n;
    const int32_t width = int32_t(LoadLE32(p)), height = int32_t(LoadLE32(p + 4));
    const uint8_t formatByte = p[8];
    const int32_t alignment = int32_t(LoadLE32(p + 51));
    if (width < 0 || height < 0 || !IsValidPixelFormat(formatByte) || alignment <= 0 || alignment % 8 != 0)
        return false;
    const auto format = TIEBitmapPixelFormat(formatByte);
    const bool pixels = width > 0 && height > 0 && format != NoPixelFormat;

    // The picture is built aside with this bitmap's placement rules; nothing
    // of this bitmap changes until all of it has been read.
    TIEBitmap fresh;
    fresh.s_.Location = s_.Location == ieTBitmap ? MemoryLocation : s_.Location;
    fresh.s_.IsAlphaChannel = s_.IsAlphaChannel;
    fresh.memoryThreshold_ = memoryThreshold_;
    fresh.allocator_ = allocator_;
    fresh.rowAlignment_ = alignment;
    fresh.s_.PixelFormat = format;
    if (pixels) {
        const int64_t rowLength = RowLengthInBytes(width, IEBitsPerPixel[format], alignment);
        int64_t rowBytes;
        TIEReaderGuard guard("raw image", Remaining(stream));
        if (rowLength <= 0 || !FitsInt32(rowLength) || !CheckedMul(rowLength, height, rowBytes) ||
            !guard.CheckImage(width, height, IEBitsPerPixel[format]) || !guard.CheckRange("pixel rows", 0, rowBytes))
            return false;
        if (!fresh.AllocateImage(width, height, format) || fresh.RowLength() != rowLength) return false;
        if (!ReadRows(stream, fresh, height, rowLength)) return false;
    }
    uint8_t alphaPresent;
    if (!ReadExact(stream, &alphaPresent, 1)) return false;
    if (alphaPresent) {
        // An empty picture or an alpha channel cannot carry one.
        if (!pixels || fresh.s_.IsAlphaChannel) return false;
        const int64_t alphaLength = RowLengthInBytes(width, 8, kAlphaAlignment);
        TIEReaderGuard guard("raw image", Remaining(stream));
        if (!guard.CheckRange("alpha rows", 0, alphaLength * height + 1)) return false;
        TIEBitmap* alpha;
        try {
            alpha = fresh.EnsureAlphaChannel();
        } catch (const std::bad_alloc&) {
            return false;
        }
        if (!alpha || alpha->RowLength() != alphaLength || !ReadRows(stream, *alpha, height, alphaLength)) return false;
        uint8_t alphaFull;
        if (!ReadExact(stream, &alphaFull, 1)) return false;
        alpha->SetFull(alphaFull != 0);
    }

    // Everything is read: the new picture takes this bitmap's place.
    const TIEBitmapLocation requested = s_.Location;
    const uint8_t bilevelMethod = bilevelMethod_;
    fresh.MoveContentTo(this);
    bilevelMethod_ = bilevelMethod;
    if (!pixels) {
        ReleasePixels(true);
        s_.PixelFormat = format;
        s_.Location = requested;
    }
    // ie8p pixels index all 256 entries; a shorter stored palette is padded black.
    if (n > 0 || format == ie8p) {
        EnsurePaletteStorage();
        std::fill_n(s_.Palette.get(), 256, TRGB{0, 0, 0});
        for (int32_t i = 0; i < n; ++i) s_.Palette[i] = TRGB{tail[3 * i], tail[3 * i + 1], tail[3 * i + 2]};
        s_.PaletteCount = format == ie8p ? 256 : n;
    }
    s_.Full = p[9] != 0;
    paletteUsed_ = int32_t(LoadLE32(p + 10));
    greyDisplayMin_ = LoadLEDouble(p + 14);
    greyDisplayMax_ = LoadLEDouble(p + 22);
    redOffset_ = int32_t(LoadLE32(p + 30));
    greenOffset_ = int32_t(LoadLE32(p + 34));
    blueOffset_ = int32_t(LoadLE32(p + 38));
    extraOffset_ = int32_t(LoadLE32(p + 42));
    displayAdjust_ = p[46] != 0;
    displayContrast_ = int32_t(LoadLE32(p + 47));
    changed_ = false;
    // A bitmap that keeps its pixels in a TBitmap gets them back there when it can.
    if (requested == ieTBitmap && pixels) SetLocation(ieTBitmap);
    return true;
}

}  // namespace ie
