/*
 * Keeps one picture's pixels, palette and optional alpha channel in one of three places: process
 * memory, a temporary file seen through mapped windows, or a TBitmap. New storage goes through
 * PlacePixels, which works out the row length and total size, applies the memory threshold and
 * falls back between places; MapRow then turns a row number into a pointer whatever the place. The
 * state tied to the pixels sits together in s_, so MoveContentTo can hand a picture over whole and
 * SetLocation or SetRowAlignment can put it back when a step fails. A TBitmap can be changed from
 * outside, so SyncFromVcl has to run before the size or format in s_ is relied on.
 */
#include "core/iebitmap.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/iealloc.h"
#include "core/iedib.h"
#include "core/ieglobals.h"
#include "core/ienumeric.h"
#include "core/ieutils.h"

namespace ie {

namespace {

// Palette storage has this size whatever PaletteCount says, which is why whole palettes can be
// copied or zeroed without looking at the count.
constexpr int32_t kPaletteEntries = 256;
// Row blocks smaller than this are not worth splitting the image further.
constexpr int64_t kMinRowBlockSplit = 10485760;

bool IsGreyRamp(const TBitmap& bmp) {
    // A shorter palette would leave part of the local array unset, so the count is tested before
    // the entries are compared.
    if (bmp.PaletteSize() != kPaletteEntries) return false;
    TPaletteEntry entries[kPaletteEntries];
    bmp.GetPaletteEntries(0, kPaletteEntries, entries);
    for (int i = 0; i < kPaletteEntries; ++i)
        if (entries[i].peRed != i || entries[i].peGreen != i || entries[i].peBlue != i) return false;
    return true;
}

void SetGreyRamp(TBitmap& bmp) {
    TPaletteEntry entries[kPaletteEntries];
    for (int i = 0; i < kPaletteEntries; ++i) entries[i] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
    bmp.SetPaletteEntries(0, kPaletteEntries, entries);
}

// The engine format a TBitmap's pixels are read as.
TIEBitmapPixelFormat FormatOfVcl(const TBitmap& bmp, bool isAlphaChannel) {
    switch (bmp.PixelFormat()) {
        case pf1bit: return ie1g;
        // An alpha channel is grey by definition, so its palette is not looked at. Otherwise one
        // entry decides: with entry 10 at (10, 10, 11) the bitmap reads as ie8p, and with all 256
        // entries at (i, i, i) as ie8g.
        case pf8bit: return isAlphaChannel || IsGreyRamp(bmp) ? ie8g : ie8p;
        case pf32bit: return RGBA32;
        default: return ie24RGB;
    }
}

// p over the background by alpha a: bg + floor((p − bg) × a / 256), kept to 8 bits.
inline uint8_t BlendOver(int p, int bg, int a) { return uint8_t(bg + (((p - bg) * a) >> 8)); }

}  // namespace

// ---------------------------------------------------------------------------
// Construction

TIEBitmap::TIEBitmap() : memoryThreshold_(DefaultMemoryThreshold()) {}

// Delegates first so that memoryThreshold_ is set before PlacePixels compares the size with it.
// The result of AllocateImage is not reported: after a failure the object exists but is empty,
// which HasNoPixels shows.
TIEBitmap::TIEBitmap(int32_t width, int32_t height, TIEBitmapPixelFormat format) : TIEBitmap() {
    AllocateImage(width, height, format);
}

TIEBitmap::~TIEBitmap() { ReleasePixels(true); }

std::unique_ptr<TIEBitmap> TIEBitmap::CreateSized(int32_t width, int32_t height, TIEBitmapPixelFormat format) {
    return std::make_unique<TIEBitmap>(width, height, format);
}

// Makes an opaque ie8g bitmap. A failed allocation, a zero size included, is thrown as bad_alloc
// instead of returned, so callers that report by bool have to catch it.
std::unique_ptr<TIEBitmap> TIEBitmap::CreateAlphaChannel(int32_t width, int32_t height, TIEBitmapLocation location) {
    auto alpha = std::make_unique<TIEBitmap>();
    alpha->s_.IsAlphaChannel = true;
    // A channel is not kept in a TBitmap even when its picture is; it goes to memory instead.
    alpha->s_.Location = location == ieTBitmap ? MemoryLocation : location;
    if (!alpha->AllocateImage(width, height, ie8g)) throw std::bad_alloc();
    alpha->FillBytes(255);
    // Set last, because PlacePixels clears Full whenever it places new storage.
    alpha->s_.Full = true;
    return alpha;
}

// ---------------------------------------------------------------------------
// Size and format

int32_t TIEBitmap::Width() {
    // The holder of the TBitmap may have resized or reformatted it since the last call, so the
    // getters for size and format re-read it before answering.
    SyncFromVcl();
    return s_.Width;
}

int32_t TIEBitmap::Height() {
    SyncFromVcl();
    return s_.Height;
}

int32_t TIEBitmap::BitsPerPixel() {
    SyncFromVcl();
    return s_.BitsPerPixel;
}

int32_t TIEBitmap::ChannelsPerPixel() {
    SyncFromVcl();
    return s_.ChannelsPerPixel;
}

TIEBitmapPixelFormat TIEBitmap::PixelFormat() {
    SyncFromVcl();
    return s_.PixelFormat;
}

int32_t TIEBitmap::RowLength() {
    SyncFromVcl();
    return s_.RowLength;
}

bool TIEBitmap::HasNoPixels() {
    SyncFromVcl();
    return s_.Width == 0 || s_.Height == 0 || s_.RowLength == 0 || s_.BitsPerPixel == 0;
}

// Leaves Location and PixelFormat alone. The zero size also serves as a signal: SyncFromVcl sees a
// TBitmap of another size and reads everything again.
void TIEBitmap::ResetGeometry() {
    s_.Width = s_.Height = s_.RowLength = s_.BitsPerPixel = s_.ChannelsPerPixel = 0;
    s_.Full = false;
}

bool TIEBitmap::AllocateImage(int32_t width, int32_t height, TIEBitmapPixelFormat format) {
    SyncFromVcl();
    // An invalid format is not refused here; as NoPixelFormat it makes PlacePixels fail, so the
    // old content is released as for any other failure.
    if (!IsValidPixelFormat(format)) format = NoPixelFormat;
    // Same size and format with nothing changed since the last allocation: the storage is reused
    // with its present pixels, palette and alpha channel, not zeroed. Methods that move or replace
    // content set changed_ to keep this shortcut from being taken.
    if (!changed_ && width > 0 && height > 0 && width == s_.Width && height == s_.Height &&
        format == s_.PixelFormat) {
        pixelsUnfilled_ = false;
        return true;
    }
    ClearForPlacement(true);
    // Has to come before PlacePixels, whose allocators set the flag again when they hand out
    // memory that was not zeroed.
    pixelsUnfilled_ = false;
    s_.Width = width;
    s_.Height = height;
    s_.PixelFormat = format;
    const bool ok = PlacePixels();
    if (!ok) {
        // The format value stays; everything else goes.
        s_.Palette.reset();
        s_.PaletteCount = 0;
        FreeStorage(true);
        ResetGeometry();
    }
    changed_ = false;
    return ok;
}

// Skips zeroing for a caller that will write every row itself. The flag fillNewPixels_ is lowered
// just for this one allocation, and pixelsUnfilled_ then tells whether unzeroed memory was really
// handed out; a temporary file or TBitmap does not set it.
bool TIEBitmap::AllocateImageUnfilled(int32_t width, int32_t height, TIEBitmapPixelFormat format) {
    fillNewPixels_ = false;
    const bool ok = AllocateImage(width, height, format);
    fillNewPixels_ = true;
    // The reader writes the pixels, not the bytes that pad a row to its
    // alignment; those are zeroed here, as a zero-filled picture has them.
    const int64_t used = (int64_t(s_.Width) * s_.BitsPerPixel + 7) / 8;
    // Five pixels at 24 bits use (5 × 24 + 7) / 8 = 15 bytes, so in a 16-byte row one byte is
    // zeroed.
    if (ok && pixelsUnfilled_ && used < s_.RowLength)
        for (int32_t y = 0; y < s_.Height; ++y)
            std::memset(RowPointer(y) + used, 0, size_t(s_.RowLength - used));
    return ok;
}

// Ends an unfilled allocation: rows before first count as written and keep their bytes, the rest
// are zeroed so no stale memory shows as picture. A second call does nothing, since the flag is
// already down.
void TIEBitmap::ClearRowsFrom(int32_t first) noexcept {
    if (!pixelsUnfilled_) return;
    pixelsUnfilled_ = false;
    if (s_.Location != MemoryLocation) return;
    for (int32_t y = std::max(first, 0); y < s_.Height; ++y) std::memset(RowPointer(y), 0, size_t(s_.RowLength));
}

// Expects Width, Height, PixelFormat and Location in s_ and fills in the rest. Location is a
// request: on return it names the place really used. On failure s_ may be half filled, and the
// caller has to release it.
bool TIEBitmap::PlacePixels() {
    if (s_.Width <= 0 || s_.Height <= 0 || s_.PixelFormat == NoPixelFormat) return false;
    if (s_.PixelFormat == ie8p) {
        // The entries start out black, and the palette must exist before the pixels do, because an
        // ie8p pixel is an index into it.
        s_.Palette.reset(new TRGB[kPaletteEntries]());
        s_.PaletteCount = kPaletteEntries;
    }
    s_.BitsPerPixel = IEBitsPerPixel[s_.PixelFormat];
    s_.ChannelsPerPixel = IEChannelsPerPixel[s_.PixelFormat];
    // Sizes from file headers reach here: a row or an image past the engine's
    // types is refused, not wrapped.
    const int64_t rowLength = RowLengthInBytes(s_.Width, s_.BitsPerPixel, rowAlignment_);
    int64_t size;
    if (rowLength <= 0 || !FitsInt32(rowLength) || !CheckedMul(rowLength, s_.Height, size)) return false;
    s_.RowLength = int32_t(rowLength);

    // Equal to the threshold keeps the requested location.
    if (s_.Location == TempFileLocation && size < memoryThreshold_) s_.Location = MemoryLocation;
    else if (s_.Location == MemoryLocation && size > memoryThreshold_) s_.Location = TempFileLocation;

    // The steps run in this order because each may change Location for the next: a store that
    // cannot be opened turns into a memory request, and PlaceInMemory may in turn settle on the
    // file.
    if (s_.Location == TempFileLocation && !s_.FileBuffer->OpenStore("IMG", true, size))
        s_.Location = MemoryLocation;
    if (s_.Location == MemoryLocation && !PlaceInMemory(size)) return false;
    if (s_.Location == ieTBitmap && !PlaceInVcl(size)) return false;
    s_.Full = false;
    return true;
}

// Tries one contiguous block, then several smaller row blocks, then the temporary file. The last
// two depend on global settings, so with both off a failed block means a failed allocation.
bool TIEBitmap::PlaceInMemory(int64_t size) {
    if (AllocateAligned(size)) return true;
    if (IEGlobals().RowBlocksAllowed && AllocateRowBlocks()) return true;
    if (!IEGlobals().FileFallbackAllowed) return false;
    s_.Location = TempFileLocation;
    return s_.FileBuffer->OpenStore("IMG", true, size);
}

bool TIEBitmap::AllocateAligned(int64_t size) {
    int64_t total;
    // The spare 128 bytes leave room to move the first pixel up to a 64-byte boundary.
    if (!CheckedAdd(size, 128, total)) return false;
    void* block;
    switch (allocator_) {
        case 0: block = TryGetMem(total, fillNewPixels_); break;
        case 1: block = fillNewPixels_ ? GlobalAllocZeroed(total) : GlobalAllocUnfilled(total); break;
        default: block = AllocLargeBlock(total, fillNewPixels_); break;
    }
    if (!block) return false;
    pixelsUnfilled_ = !fillNewPixels_;
    s_.PixelBlock = block;
    // Recorded with the block because allocator_ may have another value by the time FreeStorage
    // has to pick the matching release call.
    s_.BlockAllocator = allocator_ <= 1 ? allocator_ : 2;
    const uintptr_t address = reinterpret_cast<uintptr_t>(block);
    // An address with remainder 16 moves up by 48, one with remainder 0 by nothing, so the shift
    // is at most 63. PixelBlock keeps the unshifted address, the one that must be freed.
    s_.Pixels = static_cast<uint8_t*>(block) + ((64 - address % 64) % 64);
    return true;
}

// Splits the image into n equal blocks for when no single block is large enough. It starts with 4
// and doubles n after each failure, until the blocks would fall under the minimum size or n
// reaches the height.
bool TIEBitmap::AllocateRowBlocks() {
    FreeRowBlocks();
    const int64_t height = s_.Height;
    for (int64_t n = 4;;) {
        // Rounded up so the blocks cover all rows. With 10 rows and 4 blocks each holds 3, and
        // MapRow finds row 7 in block 7 / 3 = 2 at row 7 % 3 = 1; the last block is only partly
        // used.
        const int64_t rowsPerBlock = (height + n - 1) / n;
        const int64_t blockSize = rowsPerBlock * s_.RowLength;
        // The first split is tried however small its blocks are; the minimum applies from 8 blocks
        // on.
        if (blockSize < kMinRowBlockSplit && n > 4) return false;
        std::unique_ptr<uint8_t*[]> blocks(new uint8_t*[size_t(n)]());
        int64_t made = 0;
        while (made < n && (blocks[made] = static_cast<uint8_t*>(fillNewPixels_ ? GlobalAllocZeroed(blockSize)
                                                                               : GlobalAllocUnfilled(blockSize))) !=
                               nullptr)
            ++made;
        if (made == n) {
            pixelsUnfilled_ = !fillNewPixels_;
            s_.RowBlocks = std::move(blocks);
            s_.RowBlockCount = int32_t(n);
            s_.RowsPerBlock = int32_t(rowsPerBlock);
            return true;
        }
        // The blocks obtained in this round go back before the next one, or they would take the
        // memory the smaller blocks need.
        for (int64_t i = 0; i < made; ++i) FreeMem(blocks[i]);
        n *= 2;
        if (n >= height) return false;
    }
}

void TIEBitmap::FreeRowBlocks() {
    if (s_.RowBlocks)
        for (int32_t i = 0; i < s_.RowBlockCount; ++i) FreeMem(s_.RowBlocks[i]);
    s_.RowBlocks.reset();
    s_.RowBlockCount = 0;
    s_.RowsPerBlock = 0;
}

bool TIEBitmap::PlaceInVcl(int64_t size) {
    const int64_t physical = PhysicalMemorySize(false);
    // A physical size of zero or less counts as unknown and lets the attempt go ahead.
    if (physical > 0 && physical < size) return false;
    TIEBitmapPixelFormat format = s_.PixelFormat;
    TPixelFormat vclFormat;
    switch (format) {
        case ie1g: vclFormat = pf1bit; break;
        case ie8p:
        case ie8g: vclFormat = pf8bit; break;
        case Grey16:
            // A TBitmap has no 16-bit grey: the image becomes ie8g.
            vclFormat = pf8bit;
            format = ie8g;
            break;
        case ie24RGB: vclFormat = pf24bit; break;
        case RGBA32: vclFormat = pf32bit; break;
        default: return false;  // ie32f, ieCMYK, ieRGB48, ieCIELab cannot live in a TBitmap
    }
    // Exceptions from the TBitmap are turned into false, so PlacePixels reports this place like
    // the other two.
    try {
        // A TBitmap already present, such as a caller's one kept by ClearForPlacement, is reshaped
        // in place, so the caller's pointer stays good.
        if (!s_.VclBitmap) {
            s_.VclBitmap = new TBitmap;
            s_.VclBitmapNotOwned = false;
        }
        TBitmap& vcl = *s_.VclBitmap;
        // Shrunk first so that the format changes have a single pixel to convert instead of the
        // old picture. The real size comes last.
        vcl.SetSize(1, 1);
        vcl.SetPixelFormat(pfDevice);
        vcl.SetPixelFormat(vclFormat);
        vcl.SetSize(s_.Width, s_.Height);
        if (format == ie8g) SetGreyRamp(vcl);
        // Written back because the format may have become ie8g. The row length comes from the
        // TBitmap and replaces the one PlacePixels worked out from rowAlignment_.
        s_.PixelFormat = format;
        s_.BitsPerPixel = IEBitsPerPixel[format];
        s_.ChannelsPerPixel = IEChannelsPerPixel[format];
        s_.RowLength = vcl.RowLength();
        RebuildRowTable();
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// Brings s_ in line with a TBitmap that may have been changed from outside, and does nothing for
// the other places. Size and format are compared first, then the address of the first row, and the
// tables are rebuilt only on a difference.
void TIEBitmap::SyncFromVcl() {
    if (s_.Location != ieTBitmap || !s_.VclBitmap) return;
    TBitmap& vcl = *s_.VclBitmap;
    // No engine format has the layout of these; without this the rows would be
    // read as 24-bit and overrun.
    if (vcl.PixelFormat() == pf4bit || vcl.PixelFormat() == pf15bit || vcl.PixelFormat() == pf16bit)
        vcl.SetPixelFormat(pf24bit);
    const TIEBitmapPixelFormat format = FormatOfVcl(vcl, s_.IsAlphaChannel);
    if (vcl.Width() != s_.Width || vcl.Height() != s_.Height || format != s_.PixelFormat) {
        s_.Width = vcl.Width();
        s_.Height = vcl.Height();
        s_.PixelFormat = format;
        s_.BitsPerPixel = IEBitsPerPixel[format];
        s_.ChannelsPerPixel = IEChannelsPerPixel[format];
        s_.RowLength = vcl.RowLength();
        if (s_.AlphaChannel && (s_.AlphaChannel->Width() != s_.Width || s_.AlphaChannel->Height() != s_.Height)) {
            // Re-made opaque: a resized picture must not turn invisible.
            try {
                s_.AlphaChannel = CreateAlphaChannel(s_.Width, s_.Height, MemoryLocation);
            } catch (const std::bad_alloc&) {
                s_.AlphaChannel.reset();
            }
        }
        RebuildRowTable();
    } else if (s_.Height > 0 && (s_.RowTable.empty() || s_.RowTable[0] != vcl.ScanLine(0))) {
        RebuildRowTable();
    }
    // The palette is re-read on each call, so a change made only in s_.Palette is lost at the next
    // sync unless PushPaletteToVcl has passed it on.
    if (format == ie8p) {
        EnsurePaletteStorage();
        TPaletteEntry entries[kPaletteEntries];
        const int32_t n = vcl.GetPaletteEntries(0, kPaletteEntries, entries);
        for (int32_t i = 0; i < n; ++i) s_.Palette[i] = MakeRGB(entries[i].peRed, entries[i].peGreen, entries[i].peBlue);
        s_.PaletteCount = n;
    }
}

void TIEBitmap::RebuildRowTable() {
    s_.RowTable.clear();
    if (!s_.VclBitmap) return;
    // With no width there are no scan lines to ask for, so the table stays empty and MapRow
    // returns null.
    const int32_t h = s_.VclBitmap->Width() > 0 ? s_.VclBitmap->Height() : 0;
    s_.RowTable.resize(size_t(std::max(h, 0)));
    for (int32_t y = 0; y < h; ++y) s_.RowTable[size_t(y)] = s_.VclBitmap->ScanLine(y);
}

bool TIEBitmap::SetPixelFormat(TIEBitmapPixelFormat format) {
    if (format == PixelFormat()) return true;
    return ConvertPixelFormat(format);
}

// Builds the new pixels beside the old ones, so both exist for a while. Unlike SetLocation it does
// not bring the old picture back: after a failed placement or conversion the bitmap is empty and
// the alpha channel is gone as well.
bool TIEBitmap::ConvertPixelFormat(TIEBitmapPixelFormat format) {
    SyncFromVcl();
    if (!IsValidPixelFormat(format)) return false;
    if (s_.Location == ieTBitmap) return ConvertInVcl(format);
    if (s_.Width <= 0 || s_.Height <= 0) {
        s_.PixelFormat = format;
        return true;
    }
    TIEBitmap old;
    // Leaves s_ blank except for Location, so the fields the new picture needs are copied back one
    // by one.
    MoveContentTo(&old);
    s_.Width = old.s_.Width;
    s_.Height = old.s_.Height;
    s_.PixelFormat = format;
    s_.IsAlphaChannel = old.s_.IsAlphaChannel;
    // Pixel-format conversion keeps the alpha channel as it is.
    std::unique_ptr<TIEBitmap> alpha = std::move(old.s_.AlphaChannel);
    // The threshold is applied again to the new size: going from 8 to 24 bits roughly triples it
    // and can move the picture from memory to the temporary file.
    bool ok = PlacePixels();
    if (ok && old.s_.PixelFormat != NoPixelFormat) ok = ConvertFrom(&old);
    if (!ok) {
        // Never leave pixels that claim a format they do not have.
        ReleasePixels(true);
        return false;
    }
    s_.AlphaChannel = std::move(alpha);
    return true;
}

bool TIEBitmap::ConvertInVcl(TIEBitmapPixelFormat format) {
    // The same substitution as in PlaceInVcl: a request for Grey16 succeeds but leaves ie8g.
    if (format == Grey16) format = ie8g;
    if (format != ie1g && format != ie8p && format != ie8g && format != ie24RGB && format != RGBA32) return false;
    if (format == s_.PixelFormat) return true;
    // Without pixels there is nothing to convert, so just the format is set, on the TBitmap too if
    // there is one; otherwise the next sync would bring the old format back.
    if (s_.Width <= 0 || s_.Height <= 0 || !s_.VclBitmap) {
        if (s_.VclBitmap) {
            s_.VclBitmap->SetPixelFormat(format == ie1g ? pf1bit : format == ie24RGB ? pf24bit : format == RGBA32 ? pf32bit : pf8bit);
            if (format == ie8g) SetGreyRamp(*s_.VclBitmap);
        }
        s_.PixelFormat = format;
        return true;
    }
    // Converted in memory and copied back into the re-shaped TBitmap.
    TIEBitmap work;
    work.s_.Location = MemoryLocation;
    work.bilevelMethod_ = bilevelMethod_;
    work.paletteUsed_ = paletteUsed_;
    // The copy is needed because placing pixels in the TBitmap discards what it held. A failure up
    // to here leaves this picture unchanged; a failure in the last copy empties it.
    if (!work.CopyImageFrom(this) || !work.ConvertPixelFormat(format)) return false;
    // Copies without the whole-image option, so this picture's own alpha channel, which has the
    // same size, survives.
    return CopyImageFrom(&work);
}

// ---------------------------------------------------------------------------
// Alignment and location

bool TIEBitmap::SetRowAlignment(int32_t bits) {
    if (bits <= 0 || bits % 8 != 0) return false;
    if (bits == rowAlignment_) return true;
    changed_ = true;
    SyncFromVcl();
    // A TBitmap decides its own row length and an empty picture has no rows, so the value is just
    // stored for the next placement.
    if (s_.Location == ieTBitmap || s_.Width <= 0 || s_.Height <= 0) {
        rowAlignment_ = bits;
        return true;
    }
    TIEBitmap old;
    MoveContentTo(&old);
    rowAlignment_ = bits;
    s_.Location = old.s_.Location;
    // MoveContentTo reset this flag along with the rest of s_.
    s_.IsAlphaChannel = old.s_.IsAlphaChannel;
    if (!AllocateImage(old.s_.Width, old.s_.Height, old.s_.PixelFormat) || !CopyPixelsFrom(old)) {
        old.MoveContentTo(this);  // the old alignment comes back with it
        return false;
    }
    old.CopyPaletteTo(this);
    paletteUsed_ = old.paletteUsed_;
    s_.Full = old.s_.Full;
    s_.AlphaChannel = std::move(old.s_.AlphaChannel);
    return true;
}

// Moves the pixels by allocating in the new place and copying. True does not promise the requested
// place, since the threshold and the fallbacks in PlacePixels still apply, so callers that depend
// on it must check Location.
bool TIEBitmap::SetLocation(TIEBitmapLocation location) {
    SyncFromVcl();
    if (location == s_.Location) return true;
    changed_ = true;
    if (s_.Width <= 0 || s_.Height <= 0) {
        s_.Location = location;
        return true;
    }
    TIEBitmap old;
    MoveContentTo(&old);
    s_.Location = location;
    s_.IsAlphaChannel = old.s_.IsAlphaChannel;
    if (!AllocateImage(old.s_.Width, old.s_.Height, old.s_.PixelFormat)) {
        old.MoveContentTo(this);
        return false;
    }
    // The new storage ended up where the old one was, for example when a picture under the
    // threshold was sent to the temporary file. The original is put back, which saves the copy.
    if (s_.Location == old.s_.Location) {
        old.MoveContentTo(this);
        return true;
    }
    if (!CopyPixelsFrom(old)) {
        old.MoveContentTo(this);
        return false;
    }
    // Comes after the pixels are placed, because a TBitmap must exist before the palette can be
    // pushed to it.
    if (old.s_.PaletteCount > 0) {
        EnsurePaletteStorage();
        std::copy_n(old.s_.Palette.get(), kPaletteEntries, s_.Palette.get());
        s_.PaletteCount = old.s_.PaletteCount;
        PushPaletteToVcl();
    }
    s_.Full = old.s_.Full;
    // Handed over last: AllocateImage drops the alpha channel, and until the copy succeeds old
    // must stay complete so it can be moved back.
    s_.AlphaChannel = std::move(old.s_.AlphaChannel);
    return true;
}

// ---------------------------------------------------------------------------
// Rows

uint8_t* TIEBitmap::RowPointer(int32_t y) { return MapRow(y, false); }

// The row stays mapped until UnlockRow or ReleaseWindows, whereas on a temporary file a RowPointer
// result lasts only until another row is asked for or locked.
uint8_t* TIEBitmap::LockRow(int32_t y) { return MapRow(y, true); }

uint8_t* TIEBitmap::MapRow(int32_t y, bool lock) {
    // Both RowPointer and LockRow honour a wrapped top-down block.
    const int32_t row = s_.RowsTopDown ? s_.Height - 1 - y : y;
    switch (s_.Location) {
        case MemoryLocation:
            // A single block is stored bottom row first: in a picture 4 rows high, row 0 starts at
            // 3 × RowLength. For a wrapped top-down block y has been flipped already, so y = 0
            // becomes row 3 and lands at offset 0.
            if (s_.Pixels) return s_.Pixels + int64_t(s_.RowLength) * (s_.Height - 1 - row);
            // Row blocks run from the top down, unlike the single block, so the row number is used
            // directly.
            if (s_.RowBlocks)
                return s_.RowBlocks[row / s_.RowsPerBlock] + int64_t(row % s_.RowsPerBlock) * s_.RowLength;
            return nullptr;
        case TempFileLocation: {
            if (!s_.FileBuffer->IsOpen()) return nullptr;
            const int64_t offset = int64_t(row) * s_.RowLength;
            if (lock) {
                // Locking also gives up the current window, so a pointer from an earlier
                // RowPointer call ends here.
                ReleaseCurrentWindow();
                uint8_t* window = s_.FileBuffer->MapWindow(access_, s_.RowLength, offset);
                s_.LockedWindows.push_back(window);
                s_.LockedRows.push_back(y);
                return window;
            }
            // The same row again needs no round trip through the file.
            // (Checked against the buffer: someone may have released every window of it.)
            if (s_.CurrentWindow && s_.CurrentRow == row && s_.CurrentAccess == access_ &&
                s_.FileBuffer->IndexOfWindow(s_.CurrentWindow) >= 0)
                return s_.CurrentWindow;
            ReleaseCurrentWindow();
            s_.CurrentWindow = s_.FileBuffer->MapWindow(access_, s_.RowLength, offset);
            s_.CurrentRow = row;
            s_.CurrentAccess = access_;
            return s_.CurrentWindow;
        }
        case ieTBitmap: return size_t(row) < s_.RowTable.size() ? s_.RowTable[size_t(row)] : nullptr;
    }
    return nullptr;
}

void TIEBitmap::ReleaseCurrentWindow() {
    // The fields are cleared before the unmapping, so s_ does not point at a window that is on its
    // way out.
    uint8_t* window = s_.CurrentWindow;
    s_.CurrentWindow = nullptr;
    s_.CurrentRow = -1;
    if (window) s_.FileBuffer->UnmapWindow(window);
}

// LockedRows and LockedWindows run in parallel, and each call removes one pair. A row locked twice
// therefore needs two unlocks, with the same y that LockRow was given.
void TIEBitmap::UnlockRow(int32_t y) {
    if (s_.Location != TempFileLocation) return;
    auto it = std::find(s_.LockedRows.begin(), s_.LockedRows.end(), y);
    if (it == s_.LockedRows.end()) return;
    const auto i = it - s_.LockedRows.begin();
    uint8_t* window = s_.LockedWindows[size_t(i)];
    s_.LockedRows.erase(it);
    s_.LockedWindows.erase(s_.LockedWindows.begin() + i);
    s_.FileBuffer->UnmapWindow(window);
}

// Ends every mapped window, locked ones included, so pointers from LockRow are no longer good
// afterwards.
void TIEBitmap::ReleaseWindows() {
    ReleaseCurrentWindow();
    while (!s_.LockedWindows.empty()) {
        uint8_t* window = s_.LockedWindows.back();
        s_.LockedWindows.pop_back();
        s_.LockedRows.pop_back();
        s_.FileBuffer->UnmapWindow(window);
    }
}

// ---------------------------------------------------------------------------
// Palette

void TIEBitmap::EnsurePaletteStorage() {
    if (!s_.Palette) s_.Palette.reset(new TRGB[kPaletteEntries]());
}

TRGB* TIEBitmap::PaletteData() { return s_.Palette.get(); }

int32_t TIEBitmap::PaletteCount() { return s_.PaletteCount; }

TRGB TIEBitmap::GetPaletteEntry(int32_t index) {
    if (index < 0 || index >= s_.PaletteCount) return TRGB{0, 0, 0};
    return s_.Palette[index];
}

void TIEBitmap::SetPaletteEntry(int32_t index, TRGB color) {
    if (index < 0 || index >= s_.PaletteCount) return;
    s_.Palette[index] = color;
    // Pushed at once, or the next SyncFromVcl would overwrite the new colour with the TBitmap's
    // old one.
    PushPaletteToVcl();
}

// Replaces the target's palette and, if it lives in a TBitmap, pushes the colours there. A target
// that is not a TIEBitmap, or is this bitmap, is left alone.
void TIEBitmap::CopyPaletteTo(TObject* target) {
    auto* t = dynamic_cast<TIEBitmap*>(target);
    if (!t || t == this) return;
    t->s_.PaletteCount = 0;
    t->paletteUsed_ = kPaletteEntries;
    // An ie8p target keeps its 256 entries, so no pixel index reaches past them.
    if (t->s_.PixelFormat == ie8p || s_.PaletteCount > 0) {
        t->EnsurePaletteStorage();
        std::fill_n(t->s_.Palette.get(), kPaletteEntries, TRGB{0, 0, 0});
    } else {
        t->s_.Palette.reset();
    }
    if (s_.PaletteCount > 0) {
        // Entries past the source's count stay black from the fill above.
        std::copy_n(s_.Palette.get(), s_.PaletteCount, t->s_.Palette.get());
        t->s_.PaletteCount = s_.PaletteCount;
        t->paletteUsed_ = paletteUsed_;
        t->PushPaletteToVcl();
    }
}

void TIEBitmap::PushPaletteToVcl() {
    if (s_.Location != ieTBitmap || !s_.VclBitmap || s_.PaletteCount < 1) return;
    TPaletteEntry entries[kPaletteEntries];
    for (int32_t i = 0; i < s_.PaletteCount; ++i)
        entries[i] = {s_.Palette[i].r, s_.Palette[i].g, s_.Palette[i].b, 0};
    s_.VclBitmap->SetPaletteEntries(0, s_.PaletteCount, entries);
}

// ---------------------------------------------------------------------------
// Alpha channel

TIEBitmap* TIEBitmap::EnsureAlphaChannel() {
    // Returns null for an alpha channel, which has none of its own, and for a picture without
    // pixels. Otherwise a missing channel is created opaque, and a failure to create it leaves as
    // bad_alloc.
    if (s_.IsAlphaChannel) return nullptr;
    if (s_.AlphaChannel) return s_.AlphaChannel.get();
    SyncFromVcl();
    if (s_.Width <= 0 || s_.Height <= 0) return nullptr;
    s_.AlphaChannel = CreateAlphaChannel(s_.Width, s_.Height, s_.Location);
    return s_.AlphaChannel.get();
}

// A null argument removes the present channel and succeeds. The bitmap is taken by value, so one
// that is refused for its size, its format or a channel of its own is destroyed on return.
bool TIEBitmap::AttachAlphaChannel(std::unique_ptr<TIEBitmap> alpha) {
    if (s_.IsAlphaChannel || alpha.get() == this) return false;
    if (alpha) {
        SyncFromVcl();
        if (alpha->Width() != s_.Width || alpha->Height() != s_.Height || alpha->PixelFormat() != ie8g ||
            alpha->AlphaChannelPresent())
            return false;
        alpha->s_.IsAlphaChannel = true;
    }
    s_.AlphaChannel = std::move(alpha);
    return true;
}

void TIEBitmap::DropAlphaChannel(bool merge, TColor background) {
    if (s_.IsAlphaChannel || !s_.AlphaChannel) return;
    // Merging is done for ie24RGB alone; in other formats the channel is dropped and the colours
    // stay as they are.
    if (merge && PixelFormat() == ie24RGB) {
        TIEBitmap& alpha = *s_.AlphaChannel;
        // Ordered blue, green, red to match the bytes of a pixel.
        const int bg[3] = {ColorBlue(background), ColorGreen(background), ColorRed(background)};
        const int32_t width = std::min(s_.Width, alpha.Width()), height = std::min(s_.Height, alpha.Height());
        TIEAccessScope alphaReadOnly(alpha, iebaRead);
        for (int32_t y = 0; y < height; ++y) {
            uint8_t* p = RowPointer(y);
            const uint8_t* a = alpha.RowPointer(y);
            // A sample of 200 over a background of 100 with alpha 128 gives 100 + (100 × 128 >> 8)
            // = 150, and alpha 0 gives the background itself.
            for (int32_t x = 0; x < width; ++x, p += 3)
                for (int c = 0; c < 3; ++c) p[c] = BlendOver(p[c], bg[c], a[x]);
        }
    }
    s_.AlphaChannel.reset();
}

// Reading can create the channel as a side effect, and 255 is the answer where there can be none.
// The coordinates are not checked, so x and y must lie inside the picture.
uint8_t TIEBitmap::GetAlphaValue(int32_t x, int32_t y) {
    TIEBitmap* alpha = s_.IsAlphaChannel ? this : EnsureAlphaChannel();
    if (!alpha || alpha->HasNoPixels()) return 255;
    return alpha->RowPointer(y)[x];
}

void TIEBitmap::SetAlphaValue(int32_t x, int32_t y, uint8_t value) {
    TIEBitmap* alpha = s_.IsAlphaChannel ? this : EnsureAlphaChannel();
    if (!alpha || alpha->HasNoPixels()) return;
    alpha->RowPointer(y)[x] = value;
    // Full is lowered on both the channel and its picture. Writing 255 does not raise it again,
    // since other pixels may still be transparent; UpdateAlphaFull finds that out by reading them.
    if (value != 255) {
        alpha->s_.Full = false;
        s_.Full = false;
    }
}

void TIEBitmap::UpdateAlphaFull() {
    SyncFromVcl();
    // Only the bytes that hold pixels count, since padding may have any value: five 8-bit pixels
    // give (5 × 8 + 7) / 8 = 5 bytes.
    const size_t used = size_t((int64_t(s_.Width) * s_.BitsPerPixel + 7) / 8);
    TIEAccessScope readOnly(*this, iebaRead);
    bool full = true;
    for (int32_t y = 0; y < s_.Height && full; ++y) {
        const uint8_t* row = RowPointer(y);
        for (size_t i = 0; i < used; ++i)
            if (row[i] != 255) {
                full = false;
                break;
            }
    }
    s_.Full = full;
}

void TIEBitmap::FillBytes(uint8_t value) {
    TIEAccessScope writeOnly(*this, iebaWrite);
    // Covers the padding of each row too, and leaves Full for the caller to set.
    for (int32_t y = 0; y < s_.Height; ++y) std::memset(RowPointer(y), value, size_t(s_.RowLength));
}

// ---------------------------------------------------------------------------
// Content transfer

void TIEBitmap::FreeStorage(bool keepCallersVcl) {
    s_.CurrentWindow = nullptr;
    s_.CurrentRow = -1;
    s_.LockedWindows.clear();
    s_.LockedRows.clear();
    // Windows are dropped, not written back: their file goes with them.
    s_.FileBuffer->CloseStore();
    // Memory given to WrapMemory belongs to the caller and is just let go.
    if (s_.PixelBlock && !s_.MemoryNotOwned) {
        if (s_.BlockAllocator == 2) FreeLargeBlock(s_.PixelBlock);
        else FreeMem(s_.PixelBlock);
    }
    s_.PixelBlock = nullptr;
    s_.Pixels = nullptr;
    s_.MemoryNotOwned = false;
    s_.RowsTopDown = false;
    if (!(keepCallersVcl && s_.VclBitmapNotOwned)) {
        if (!s_.VclBitmapNotOwned) delete s_.VclBitmap;
        s_.VclBitmap = nullptr;
        s_.VclBitmapNotOwned = false;
    }
    s_.RowTable.clear();
    FreeRowBlocks();
}

void TIEBitmap::ReleasePixels(bool withAlpha) {
    if (withAlpha) s_.AlphaChannel.reset();
    s_.Palette.reset();
    s_.PaletteCount = 0;
    FreeStorage(false);
    ResetGeometry();
}

// Like ReleasePixels, but keeps a caller's TBitmap attached so PlaceInVcl can reshape that same
// object. Without alpha in the request the channel is kept for the caller to check against the new
// size.
void TIEBitmap::ClearForPlacement(bool withAlpha) {
    if (!s_.VclBitmapNotOwned) {
        ReleasePixels(withAlpha);
        return;
    }
    if (withAlpha) s_.AlphaChannel.reset();
    s_.Palette.reset();
    s_.PaletteCount = 0;
    FreeStorage(true);
    ResetGeometry();
}

void TIEBitmap::MoveContentTo(TIEBitmap* target) {
    // A bitmap and its own alpha channel cannot take each other's content.
    if (!target || target == this || target == s_.AlphaChannel.get() || target->s_.AlphaChannel.get() == this)
        return;
    // Outside changes to the TBitmap are read first, so the target receives a size and format that
    // match the pixels.
    SyncFromVcl();
    target->ReleasePixels(true);
    const TIEBitmapLocation location = s_.Location;
    target->s_ = std::move(s_);
    target->bilevelMethod_ = bilevelMethod_;
    target->rowAlignment_ = rowAlignment_;
    target->allocator_ = allocator_;
    // Moving leaves raw pointers and ownership flags behind in s_. Without this reset both bitmaps
    // would free the same block or TBitmap.
    s_ = TStorage{};
    s_.Location = location;
    changed_ = true;
}

// Copies into storage that is already placed, so the sizes must match. The palette and alpha
// channel are left to the caller.
bool TIEBitmap::CopyPixelsFrom(TIEBitmap& source) {
    if (source.Width() != s_.Width || source.Height() != s_.Height) return false;
    TIEBitmap* src = &source;
    std::unique_ptr<TIEBitmap> converted;
    // The formats differ, for example, when a Grey16 picture moves to a TBitmap and PlaceInVcl has
    // made the target ie8g. The source is converted in a copy, so it is not altered.
    if (source.PixelFormat() != s_.PixelFormat) {
        converted = std::make_unique<TIEBitmap>();
        if (!converted->CopyImageFrom(&source) || !converted->ConvertPixelFormat(s_.PixelFormat)) return false;
        src = converted.get();
    }
    TIEAccessScope readOnly(*src, iebaRead);
    TIEAccessScope writeOnly(*this, iebaWrite);
    // Two files with equal row lengths have each row at the same offset, so the stores can be
    // copied whole instead of row by row.
    if (s_.Location == TempFileLocation && src->s_.Location == TempFileLocation &&
        src->s_.RowLength == s_.RowLength && s_.FileBuffer->IsOpen() && src->s_.FileBuffer->IsOpen()) {
        // Neither store keeps a mapped window during the copy, so locked row pointers of both
        // bitmaps end here.
        src->ReleaseWindows();
        ReleaseWindows();
        src->s_.FileBuffer->CopyStoreTo(*s_.FileBuffer, int64_t(s_.RowLength) * s_.Height, 0);
        return true;
    }
    // The two sides may pad their rows differently; the shorter length still holds all the pixels,
    // as width and format are equal.
    const size_t n = size_t(std::min(s_.RowLength, src->s_.RowLength));
    for (int32_t y = 0; y < s_.Height; ++y) {
        uint8_t* to = RowPointer(y);
        std::memcpy(to, src->RowPointer(y), n);
    }
    return true;
}

bool TIEBitmap::CopyAlphaFrom(TIEBitmap& source) {
    auto alpha = std::make_unique<TIEBitmap>();
    // Set before Assign, so that AssignBitmap does not look for a channel of this channel.
    alpha->s_.IsAlphaChannel = true;
    alpha->s_.Location = s_.Location == ieTBitmap ? MemoryLocation : s_.Location;
    if (!alpha->Assign(source.s_.AlphaChannel.get())) return false;
    s_.AlphaChannel = std::move(alpha);
    return true;
}

// A null source or an object of another class fails both casts and gives false, with the pixels
// untouched.
bool TIEBitmap::Assign(TObject* source) {
    changed_ = true;
    if (auto* vcl = dynamic_cast<TBitmap*>(source)) return AssignTBitmap(vcl);
    auto* bitmap = dynamic_cast<TIEBitmap*>(source);
    if (!bitmap) return false;
    if (bitmap == this) return true;
    return AssignBitmap(*bitmap, true);
}

bool TIEBitmap::CopyImageFrom(TIEBitmap* source) {
    if (!source) return false;
    // An empty source counts as success and leaves this picture as it is, whereas Assign from an
    // empty bitmap can empty it.
    if (source == this || source->HasNoPixels()) return true;
    changed_ = true;
    return AssignBitmap(*source, false);
}

// With wholeImage the row alignment, Full, the alpha channel and the bilevel method come from the
// source too. Without it this picture keeps its own alignment, and its own alpha channel as long
// as the size still fits. After a failure the bitmap is empty.
bool TIEBitmap::AssignBitmap(TIEBitmap& source, bool wholeImage) {
    // Our own alpha channel as the source must outlive the release below.
    std::unique_ptr<TIEBitmap> keepAlive;
    if (&source == s_.AlphaChannel.get()) keepAlive = std::move(s_.AlphaChannel);
    SyncFromVcl();
    const bool sourceEmpty = source.HasNoPixels();
    if (s_.Location == ieTBitmap && sourceEmpty) return true;

    ClearForPlacement(wholeImage);
    // The fields of source can be read directly because HasNoPixels has just synced them.
    s_.Width = source.s_.Width;
    s_.Height = source.s_.Height;
    s_.PixelFormat = source.s_.PixelFormat;
    // Set before PlacePixels, which works out the row length from it.
    if (wholeImage) rowAlignment_ = source.rowAlignment_;
    if (sourceEmpty) {
        ResetGeometry();
        return true;
    }
    bool ok = PlacePixels() && CopyPixelsFrom(source);
    if (ok) {
        s_.Full = wholeImage ? source.s_.Full : false;
        try {
            if (s_.IsAlphaChannel) {
                // An alpha channel never has one of its own.
            } else if (wholeImage) {
                if (source.s_.AlphaChannel) ok = CopyAlphaFrom(source);
                else s_.AlphaChannel.reset();
            } else if (s_.AlphaChannel &&
                       (s_.AlphaChannel->Width() != s_.Width || s_.AlphaChannel->Height() != s_.Height)) {
                // A channel of another size cannot be matched to the new pixels, so an opaque one
                // takes its place.
                s_.AlphaChannel = CreateAlphaChannel(s_.Width, s_.Height, s_.Location);
            }
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    if (!ok) {
        ReleasePixels(true);
        return false;
    }
    // Runs after the placement, so the colours can also be pushed to a new TBitmap.
    source.CopyPaletteTo(this);
    if (wholeImage) bilevelMethod_ = source.bilevelMethod_;
    return true;
}

bool TIEBitmap::AssignTBitmap(TBitmap* source) {
    if (!source) return false;
    changed_ = true;
    SyncFromVcl();
    if (s_.Location == ieTBitmap) {
        const TPixelFormat pf = source->PixelFormat();
        // The conversion is done on the source itself, so an 8-bit source is 24-bit after this
        // call.
        if (pf != pf1bit && pf != pf24bit && pf != pf32bit) source->SetPixelFormat(pf24bit);
        s_.AlphaChannel.reset();
        if (source != s_.VclBitmap) {
            try {
                if (!s_.VclBitmap) {
                    s_.VclBitmap = new TBitmap;
                    s_.VclBitmapNotOwned = false;
                }
                s_.VclBitmap->Assign(*source);
            } catch (const std::bad_alloc&) {
                ReleasePixels(true);
                return false;
            }
        }
        s_.Palette.reset();
        s_.PaletteCount = 0;
        ResetGeometry();  // forces the re-read
        SyncFromVcl();
        return true;
    }

    const TPixelFormat pf = source->PixelFormat();
    TIEBitmapPixelFormat format;
    switch (pf) {
        // A two-colour bitmap that is not plain black and white keeps its colours by becoming
        // ie8p, with pixel values 0 and 1 as palette indexes.
        case pf1bit: format = source->Monochrome() ? ie1g : ie8p; break;
        case pf4bit:
        case pf8bit: format = ie8p; break;
        case pf15bit:
        case pf16bit:
        case pf24bit: format = ie24RGB; break;
        case pf32bit: format = RGBA32; break;
        default: return false;  // device or custom: nothing to copy
    }
    const int32_t width = source->Width(), height = source->Height();
    if (!AllocateImage(width, height, format)) return false;
    if (format == ie8p) {
        TPaletteEntry entries[kPaletteEntries];
        const int32_t n = source->GetPaletteEntries(0, kPaletteEntries, entries);
        // The storage is there because AllocateImage has just placed an ie8p picture, which comes
        // with 256 entries.
        for (int32_t i = 0; i < n; ++i) s_.Palette[i] = MakeRGB(entries[i].peRed, entries[i].peGreen, entries[i].peBlue);
    }
    TIEAccessScope writeOnly(*this, iebaWrite);
    const size_t n = size_t(std::min(s_.RowLength, source->RowLength()));
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* to = RowPointer(y);
        const uint8_t* from = source->ScanLine(y);
        switch (pf) {
            case pf1bit:
                if (format == ie1g) std::memcpy(to, from, n);
                else
                    for (int32_t x = 0; x < width; ++x) to[x] = (from[x >> 3] >> (7 - (x & 7))) & 1;
                break;
            case pf4bit:
                // Two pixels share a byte, the even one in the high four bits.
                for (int32_t x = 0; x < width; ++x) to[x] = (x & 1) ? from[x >> 1] & 15 : from[x >> 1] >> 4;
                break;
            case pf15bit:
                for (int32_t x = 0; x < width; ++x, to += 3) {
                    // The 16-bit value is put together low byte first, with 5 bits per colour and
                    // blue lowest, which matches the byte order of ie24RGB.
                    const unsigned v = from[2 * x] | (from[2 * x + 1] << 8);
                    to[0] = WidenSampleTo8(v & 31, 5);
                    to[1] = WidenSampleTo8((v >> 5) & 31, 5);
                    to[2] = WidenSampleTo8((v >> 10) & 31, 5);
                }
                break;
            case pf16bit:
                for (int32_t x = 0; x < width; ++x, to += 3) {
                    const unsigned v = from[2 * x] | (from[2 * x + 1] << 8);
                    to[0] = WidenSampleTo8(v & 31, 5);
                    // Green has 6 bits in this layout, so red starts at bit 11 instead of 10.
                    to[1] = WidenSampleTo8((v >> 5) & 63, 6);
                    to[2] = WidenSampleTo8(v >> 11, 5);
                }
                break;
            default: std::memcpy(to, from, n); break;
        }
    }
    s_.Full = false;
    return true;
}

bool TIEBitmap::CopyFromDib(TIEDibbitmap* dib) {
    if (!dib) return false;
    TIEBitmapPixelFormat format;
    switch (dib->BitsPerPixel()) {
        case 1: format = ie1g; break;
        // Eight-bit values are taken as grey levels; no palette is read from the source.
        case 8: format = ie8g; break;
        case 24: format = ie24RGB; break;
        default: return false;  // copying rows of another depth would overrun
    }
    if (!AllocateImage(dib->Width(), dib->Height(), format)) return false;
    TIEAccessScope writeOnly(*this, iebaWrite);
    const size_t n = size_t(std::min(s_.RowLength, dib->RowLength()));
    for (int32_t y = 0; y < s_.Height; ++y) {
        uint8_t* to = RowPointer(y);
        std::memcpy(to, dib->RowPointer(y), n);
    }
    return true;
}

// Attaches a caller's TBitmap without taking ownership, so it must outlive its use here. A null
// bitmap with releaseFirst just empties the picture.
void TIEBitmap::WrapTBitmap(TBitmap* bitmap, bool releaseFirst) {
    if (releaseFirst) ReleasePixels(true);
    if (!bitmap) return;
    if (bitmap == s_.VclBitmap && s_.Location == ieTBitmap) {
        SyncFromVcl();
        return;
    }
    // Storage of our own that the wrapped bitmap replaces must not leak.
    FreeStorage(false);
    s_.Palette.reset();
    s_.PaletteCount = 0;
    s_.VclBitmap = bitmap;
    s_.VclBitmapNotOwned = true;
    s_.Location = ieTBitmap;
    ResetGeometry();  // forces the re-read
    // Reads size, format and palette, and replaces a kept alpha channel of another size with an
    // opaque one.
    SyncFromVcl();
}

// Uses the caller's memory in place, without copying or owning it. The block must hold height rows
// laid out with the current rowAlignment_, and it must stay valid while it is attached.
bool TIEBitmap::WrapMemory(void* block, int32_t width, int32_t height, TIEBitmapPixelFormat format, bool rowsTopDown,
                           bool releaseFirst) {
    if (releaseFirst) ReleasePixels(true);
    if (!block || width <= 0 || height <= 0 || !IsValidPixelFormat(format) || format == NoPixelFormat) return false;
    const int64_t rowLength = RowLengthInBytes(width, IEBitsPerPixel[format], rowAlignment_);
    int64_t size;
    if (rowLength <= 0 || !FitsInt32(rowLength) || !CheckedMul(rowLength, height, size)) return false;
    FreeStorage(false);
    s_.Width = width;
    s_.Height = height;
    s_.PixelFormat = format;
    s_.BitsPerPixel = IEBitsPerPixel[format];
    s_.ChannelsPerPixel = IEChannelsPerPixel[format];
    s_.RowLength = int32_t(rowLength);
    s_.Location = MemoryLocation;
    s_.MemoryNotOwned = true;
    s_.PixelBlock = block;
    // Taken as it is, without the 64-byte shift used for our own blocks, because the caller's
    // first row starts here.
    s_.Pixels = static_cast<uint8_t*>(block);
    s_.RowsTopDown = rowsTopDown;
    s_.Full = false;
    // A palette already present is kept with its colours; otherwise 256 black entries are made.
    if (format == ie8p && !s_.Palette) {
        EnsurePaletteStorage();
        s_.PaletteCount = kPaletteEntries;
    }
    if (s_.AlphaChannel && (s_.AlphaChannel->Width() != width || s_.AlphaChannel->Height() != height))
        s_.AlphaChannel.reset();
    return true;
}

TBitmap* TIEBitmap::GetAsTBitmap() {
    // An empty picture can change its location without a TBitmap being made, so null is also
    // possible after success. The returned object stays with this picture or with the caller who
    // wrapped it, and is not the receiver's to delete.
    if (!SetLocation(ieTBitmap) || s_.Location != ieTBitmap) return nullptr;
    return s_.VclBitmap;
}

}  // namespace ie
