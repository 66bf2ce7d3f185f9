// TIEBitmap: the one image buffer of the engine. Every reader writes into one,
// every writer reads from one, every processing operation works on one.
//
// A bitmap holds width, height and pixel format, a palette (256 B, G, R
// entries for ie8p), an optional alpha channel (itself an ie8g TIEBitmap,
// 255 = opaque), display settings for the row renderers, and its pixels in one
// of three locations:
//   MemoryLocation   one 64-byte-aligned block (rows bottom row first, the
//                    layout of a bottom-up DIB), or, when that cannot be had,
//                    row blocks (rows top row first);
//   TempFileLocation a private temporary file (rows top row first), reached
//                    through one row window at a time;
//   ieTBitmap        a class-library TBitmap (see ietbitmap.h).
// The location is chosen at every allocation by size against the bitmap's
// memory threshold, so callers never assume one: pixels are reached only
// through RowPointer / LockRow, and row 0 is always the top row.
//
// Rules for callers:
//  - RowPointer(y) in TempFileLocation stays valid only until the next
//    RowPointer or LockRow call on the same bitmap (write through it before
//    asking for another row); LockRow(y) gives a row that stays until
//    UnlockRow(y), for work on several rows at once. In the other locations a
//    row address stays valid until the pixels are freed.
//  - Access() says whether a file window is read when mapped (iebaRead) and
//    written back when released (iebaWrite). Whole-image writers may set
//    iebaWrite alone so that no row is read first; set it back afterwards.
//  - No range checks on rows or columns: keep 0 <= y < Height().
//  - A bitmap with Width() or Height() 0 is empty. Operations that must
//    allocate return false when no storage can be had; they then leave the
//    bitmap empty or as it was (documented per operation below), never with
//    pixels it does not have.
//  - In ieTBitmap, write the palette through SetPaletteEntry: the getters
//    re-read the TBitmap (which callers may change) and copy its colour table
//    into the palette.
//  - One thread at a time works on a bitmap. In MemoryLocation and ieTBitmap
//    several threads may use different rows at once; in TempFileLocation not.
//
// Pixel-format conversion (ConvertFrom) lives in ieconvert.cpp; pixel access,
// fills and rectangle operations, raw serialisation, mask transfers and the row
// renderers (ierender.cpp) add their own files and their methods to this class.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/iedefs.h"
#include "core/iefilebuffer.h"
#include "core/ierender.h"
#include "core/ietbitmap.h"

namespace ie {

class TIEDibbitmap;
class TIEMask;
class TStream;

// What TIEBitmap and the DIB-section buffer TIEDibbitmap share.
class TIEBaseBitmap : public TObject {
public:
    // Address of row y's first byte, row 0 at the top.
    virtual uint8_t* RowPointer(int32_t y) = 0;
    virtual int32_t BitsPerPixel() = 0;
    virtual int32_t Height() = 0;
    virtual int32_t Width() = 0;
    virtual TIEBitmapPixelFormat PixelFormat() = 0;
    // Bytes per row, padding included.
    virtual int32_t RowLength() = 0;
    // The palette as B, G, R triples (null when there is none).
    virtual TRGB* PaletteData() = 0;
    // Black for an index outside 0..PaletteCount()−1.
    virtual TRGB GetPaletteEntry(int32_t index) = 0;
    // Ignored for an index outside 0..PaletteCount()−1.
    virtual void SetPaletteEntry(int32_t index, TRGB color) = 0;
    virtual int32_t PaletteCount() = 0;
    virtual bool AllocateImage(int32_t width, int32_t height, TIEBitmapPixelFormat format) = 0;
    // False when the source is not something this buffer can copy, or when no
    // storage can be had.
    virtual bool Assign(TObject* source) = 0;
    virtual void CopyPaletteTo(TObject* target) = 0;

    TIEBitmapAccess Access() const { return access_; }
    void SetAccess(TIEBitmapAccess access) { access_ = access; }

protected:
    TIEBitmapAccess access_ = iebaReadWrite;
};

// Sets a bitmap's Access for a scope and puts it back on every exit: whole-image
// copies map file windows write-only (nothing read first) or read-only (nothing
// written back).
class TIEAccessScope {
public:
    TIEAccessScope(TIEBaseBitmap& bitmap, TIEBitmapAccess access) : bitmap_(bitmap), saved_(bitmap.Access()) {
        bitmap_.SetAccess(access);
    }
    ~TIEAccessScope() { bitmap_.SetAccess(saved_); }
    TIEAccessScope(const TIEAccessScope&) = delete;
    TIEAccessScope& operator=(const TIEAccessScope&) = delete;

private:
    TIEBaseBitmap& bitmap_;
    TIEBitmapAccess saved_;
};

class TIEBitmap : public TIEBaseBitmap {
public:
    // An empty bitmap that asks for TempFileLocation (so that every allocation
    // lands in memory unless the image is above the memory threshold).
    TIEBitmap();
    // CreateSized: the empty bitmap, then AllocateImage (check Width() for success).
    TIEBitmap(int32_t width, int32_t height, TIEBitmapPixelFormat format);
    ~TIEBitmap() override;
    TIEBitmap(const TIEBitmap&) = delete;
    TIEBitmap& operator=(const TIEBitmap&) = delete;

    static std::unique_ptr<TIEBitmap> CreateSized(int32_t width, int32_t height, TIEBitmapPixelFormat format);
    // An alpha channel: ie8g, all 255 (Full), IsAlphaChannel, in `location`
    // (ieTBitmap becomes MemoryLocation). Raises std::bad_alloc when no storage
    // can be had.
    static std::unique_ptr<TIEBitmap> CreateAlphaChannel(int32_t width, int32_t height, TIEBitmapLocation location);

    // --- size and format (in ieTBitmap each re-reads the TBitmap first) -------
    int32_t Width() override;
    int32_t Height() override;
    int32_t BitsPerPixel() override;
    int32_t ChannelsPerPixel();
    TIEBitmapPixelFormat PixelFormat() override;
    int32_t RowLength() override;
    bool HasNoPixels();

    // Gives the bitmap pixels (zero-filled) and, for ie8p, a 256-entry palette
    // (zero-filled). When nothing changed since the last allocation (Changed()
    // false) and size and format are equal, keeps pixels, palette and alpha
    // channel as they are (readers fill a bitmap a caller prepared). False for
    // a size <= 0, no or an unknown format, a row or image too large for the
    // engine's types, or no storage; Width() and Height() are then 0.
    bool AllocateImage(int32_t width, int32_t height, TIEBitmapPixelFormat format) override;
    // As AllocateImage, but pixels newly placed in memory are not zeroed: for
    // a reader that writes every row from the top. It calls ClearRowsFrom with
    // the rows it wrote when it ends, so that a cut file or an error leaves
    // zeroes below them, never memory it did not write.
    bool AllocateImageUnfilled(int32_t width, int32_t height, TIEBitmapPixelFormat format);
    // Zeroes the rows from `first` to the bottom when the pixels came unfilled
    // from AllocateImageUnfilled (others are zero-filled already or kept);
    // from then on the pixels count as filled and a further call does nothing.
    void ClearRowsFrom(int32_t first) noexcept;
    // Nothing when equal, else ConvertPixelFormat.
    bool SetPixelFormat(TIEBitmapPixelFormat format);
    // Converts the pixels (and keeps the alpha channel). In ieTBitmap only the
    // formats a TBitmap can hold (ie1g, ie8p, ie8g, ie24RGB, RGBA32) are
    // accepted; any other request is refused and changes nothing. Otherwise a
    // failure (no storage, a pair the conversion cannot do) leaves the bitmap
    // empty and returns false.
    bool ConvertPixelFormat(TIEBitmapPixelFormat format);
    // Fills this bitmap (allocated, in its own format) from a source of the
    // same size in any format; a source of the same format is copied. Then the
    // source's alpha channel, when it has one, is copied into this bitmap's.
    // The source is only read. A conversion to ie1g dithers (BilevelMethod 0)
    // or thresholds at the mean colour's luminance; one to ie8p reduces colour
    // images to PaletteUsed colours. False, with nothing changed, for another
    // size, an empty or format-less source, this bitmap in ieTBitmap, or no
    // storage for a working copy; false after the pixels when the alpha
    // channel cannot be had. See ieconvert.cpp.
    bool ConvertFrom(TIEBitmap* source);

    int32_t RowAlignment() const { return rowAlignment_; }
    // Bits, a positive multiple of 8 (anything else is refused with false). The
    // rows are laid out anew in memory and file locations; a TBitmap keeps its
    // 32-bit rows. When the new layout cannot be had, the picture and the old
    // alignment stay and the result is false.
    bool SetRowAlignment(int32_t bits);
    TIEBitmapLocation Location() const { return s_.Location; }
    // Moves the pixels to another location (the location rules may pick another
    // one again by size). When the pixels cannot move (no storage; a format a
    // TBitmap cannot hold), they stay where they were and the result is false.
    bool SetLocation(TIEBitmapLocation location);

    // --- rows -------------------------------------------------------------------
    uint8_t* RowPointer(int32_t y) override;
    // The same row as RowPointer(y), held until UnlockRow(y); several rows can
    // be held at once.
    uint8_t* LockRow(int32_t y);
    // Releases the first lock of row y (written back when Access() has iebaWrite);
    // nothing for a row that is not locked or outside TempFileLocation.
    void UnlockRow(int32_t y);
    // Releases the current and every locked window (written back as mapped).
    void ReleaseWindows();

    // --- palette ----------------------------------------------------------------
    TRGB* PaletteData() override;
    int32_t PaletteCount() override;
    TRGB GetPaletteEntry(int32_t index) override;
    // In ieTBitmap the whole palette is then pushed into the TBitmap.
    void SetPaletteEntry(int32_t index, TRGB color) override;
    // The target (a TIEBitmap; anything else is ignored) gets a copy of this
    // palette, its count and PaletteUsed(), or no palette when this has none.
    void CopyPaletteTo(TObject* target) override;
    // Colours that a conversion to ie8p asks of the quantizer.
    int32_t PaletteUsed() const { return paletteUsed_; }
    void SetPaletteUsed(int32_t count) { paletteUsed_ = count; }

    // --- alpha channel ----------------------------------------------------------
    bool AlphaChannelPresent() const { return s_.AlphaChannel != nullptr; }
    // The alpha channel when present, else null (EnsureAlphaChannel creates it).
    TIEBitmap* AlphaChannel() { return s_.AlphaChannel.get(); }
    // The alpha channel, created all opaque on first use in this bitmap's
    // location. Null for a bitmap that is itself an alpha channel or that has
    // no pixels. Raises std::bad_alloc when no storage can be had.
    TIEBitmap* EnsureAlphaChannel();
    // Takes ownership; the bitmap becomes an alpha channel. Null drops the
    // channel. An alpha of another size than this bitmap, or not ie8g, would
    // be read past its rows: it is refused (and freed) with false.
    bool AttachAlphaChannel(std::unique_ptr<TIEBitmap> alpha);
    // Frees the alpha channel; with merge, an ie24RGB image is first blended
    // over the background colour: p := bg + floor((p − bg) × a / 256).
    void DropAlphaChannel(bool merge, TColor background);
    // The alpha value at (x, y) (a bitmap that is an alpha channel: its own
    // byte). The channel is created on demand.
    uint8_t GetAlphaValue(int32_t x, int32_t y);
    // Stores v in the alpha channel (created on demand); v != 255 clears Full of
    // the channel and of this bitmap.
    void SetAlphaValue(int32_t x, int32_t y, uint8_t value);
    // Full := every used byte of every row is 255.
    void UpdateAlphaFull();
    bool IsAlphaChannel() const { return s_.IsAlphaChannel; }
    // Every pixel is at the format's maximum (white, or opaque for an alpha
    // channel); renderers and writers skip alpha work then.
    bool Full() const { return s_.Full; }
    void SetFull(bool full) { s_.Full = full; }

    // --- content transfer -------------------------------------------------------
    // From a TIEBitmap: size, format, pixels, RowAlignment, Full, alpha channel
    // (dropped when the source has none), palette, BilevelMethod. From a TBitmap:
    // AssignTBitmap. Anything else (or null) is ignored with false. On failure
    // the bitmap is empty. Assigning a bitmap to itself changes nothing.
    bool Assign(TObject* source) override;
    // Like Assign from a TIEBitmap, but keeps this bitmap's RowAlignment,
    // BilevelMethod and alpha channel (re-made opaque when the size changes);
    // Full becomes false. Nothing when the source has no pixels.
    bool CopyImageFrom(TIEBitmap* source);
    // Pixels of a TBitmap in this bitmap's location (1 bit → ie1g or ie8p,
    // 4 and 8 bits → ie8p, 15, 16, 24 bits → ie24RGB, 32 bits → RGBA32). In
    // ieTBitmap a source of another depth is first converted to 24 bits in
    // place. False for null, device or custom sources, or no storage.
    bool AssignTBitmap(TBitmap* source);
    // Pixels of a 1- or 24-bit DIB (ie1g, ie24RGB; 8 bits → ie8g). False for
    // null or another depth.
    bool CopyFromDib(TIEDibbitmap* dib);
    // Hands the whole content (pixels, palette, alpha channel, location, file
    // store, locks) to the target, whose own content is released; copies
    // BilevelMethod, RowAlignment and Allocator. This bitmap is left empty
    // (Changed() true) and keeps its Location, MemoryThreshold, PaletteUsed and
    // display settings. Moving to itself changes nothing.
    void MoveContentTo(TIEBitmap* target);
    // Uses the caller's TBitmap as the pixels (never freed here; the caller
    // keeps it alive). Its format decides PixelFormat; 4-, 15- and 16-bit
    // TBitmaps are converted to 24 bits in place, since no engine format has
    // their layout.
    void WrapTBitmap(TBitmap* bitmap, bool releaseFirst);
    // Uses the caller's block as the pixels (never freed here): rows of
    // RowLength() bytes, bottom row first, or top row first when rowsTopDown.
    // False for a null block, a bad size or format.
    bool WrapMemory(void* block, int32_t width, int32_t height, TIEBitmapPixelFormat format, bool rowsTopDown,
                    bool releaseFirst);
    // Frees the pixels, palette and file store (and the alpha channel when
    // asked). PixelFormat, Location and the display settings stay.
    void ReleasePixels(bool withAlpha = true);
    // The pixels as a TBitmap (moved to ieTBitmap first); null when they
    // cannot live in one.
    TBitmap* GetAsTBitmap();
    // The TBitmap in ieTBitmap (without moving anything), else null.
    TBitmap* VclBitmap() { return s_.VclBitmap; }

    // --- pixel access, fills and rectangle operations (iepixels.cpp) -------------
    // Accessors take x, y without any range check (keep 0 <= x < Width(),
    // 0 <= y < Height()). Words and floats are little-endian. The setters keep
    // Full() honest: SetPixel8 clears it for a value != 255, SetPixel16 for
    // != 65535, SetPixelFloat for a value not >= 1.0, SetPixelRGB48 unless all
    // three words are 65535; SetPixel32 and SetPixelRGB leave it alone.
    uint8_t GetPixel8(int32_t x, int32_t y) { return RowPointer(y)[x]; }
    void SetPixel8(int32_t x, int32_t y, uint8_t value);
    uint16_t GetPixel16(int32_t x, int32_t y);
    void SetPixel16(int32_t x, int32_t y, uint16_t value);
    float GetPixelFloat(int32_t x, int32_t y);
    void SetPixelFloat(int32_t x, int32_t y, float value);
    uint32_t GetPixel32(int32_t x, int32_t y);
    void SetPixel32(int32_t x, int32_t y, uint32_t value);
    TRGB GetPixelRGB(int32_t x, int32_t y);
    void SetPixelRGB(int32_t x, int32_t y, TRGB value);
    // Pixel x of row y as B, G, R bytes (valid as long as RowPointer(y) is).
    TRGB* PixelRGBPointer(int32_t x, int32_t y) { return reinterpret_cast<TRGB*>(RowPointer(y) + int64_t(x) * 3); }
    TRGB48 GetPixelRGB48(int32_t x, int32_t y);
    void SetPixelRGB48(int32_t x, int32_t y, TRGB48 value);

    // Every pixel set to the value; v is its integer part. ie1g: all bits set
    // for v != 0; ie8p, ie8g: the low byte of v; Grey16: the low word; ie32f:
    // the real value itself; ie24RGB, RGBA32 (fourth byte untouched), ieCMYK,
    // ieRGB48 (bytes × 257), ieCIELab: v as a TColor (system colours resolved by
    // ColorToRGBTriple) converted to the format. Full() becomes true when the
    // value is the format's white (ie1g: v != 0; colours: R, G, B all 255).
    void FillAll(double value);
    // The rectangle (inclusive corners) clipped to the image; nothing when it is
    // empty. The value is truncated first, then stored as FillAll stores it
    // (ie32f gets the truncated value). Full() is not changed.
    void FillRectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, double value);

    // Copies the width × height rectangle at (sourceX, sourceY) to (destX,
    // destY) of the target (which may be this bitmap; overlapping areas move
    // correctly). Each pixel lands at its translated place or, when that or its
    // source lies outside either bitmap, is not copied. Equal formats copy
    // bytes, ie1g to ie1g bits, ie1g to ie24RGB black and white; every other
    // pair copies nothing: the rectangle copy never converts.
    void CopyRectangleTo(TIEBitmap& target, int32_t sourceX, int32_t sourceY, int32_t width, int32_t height,
                         int32_t destX, int32_t destY);
    // The same rectangle between the two alpha channels (created on demand),
    // when both are ie8g: each target byte becomes the larger of the two.
    void CopyAlphaRectangleTo(TIEBitmap& target, int32_t sourceX, int32_t sourceY, int32_t width, int32_t height,
                              int32_t destX, int32_t destY);
    // Copies the rectangle (inclusive corners) through a temporary bitmap to
    // (destX, destY), after filling the source rectangle with fillValue when
    // asked. False when no temporary can be had (nothing changed).
    bool MoveRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t destX, int32_t destY, bool fill,
                  double fillValue);

    // New width or height: the alpha channel follows, the rows (or the first
    // min(old, new) rows) keep their leading bytes, new columns and rows are
    // zero; Full() becomes false. 0 empties the bitmap. False, with the bitmap
    // as it was, for a negative size or when no storage can be had. A wrapped
    // TBitmap is resized in place.
    bool SetWidth(int32_t width);
    bool SetHeight(int32_t height);
    // Places the picture on a canvas of the new size: alignment 0 left/top,
    // 1 centre (offset (old − new) div 2), 2 right/bottom. New area gets
    // fillValue (truncated, as FillRectangle), the alpha channel's new area
    // alphaFillValue. False, with the bitmap as it was, for a size <= 0, a
    // bitmap without format, or when no storage can be had.
    bool ResizeCanvas(int32_t newWidth, int32_t newHeight, double fillValue, int32_t alphaFillValue,
                      int32_t horizontalAlignment, int32_t verticalAlignment);

    // The mask as pixels: none → FillAll(255); a 1-bit map → ie1g, an 8-bit
    // map → ie8g, of the mask's size; Full() := the mask's flag. A mask without
    // a map changes nothing. False when no storage can be had.
    bool CopyFromMask(TIEMask* mask);
    // The mask's selected area: the target becomes the bounding box (clipped to
    // this image) in this format and palette, with the mask's shape as its
    // alpha channel. False when the mask selects nothing or no storage can be had.
    bool CopyMaskedArea(TIEBitmap& target, TIEMask& mask);

    // ie8p: every palette entry grey; ie24RGB, RGBA32: every pixel B = G = R;
    // ieRGB48: every pixel's words equal; every other format counts as grey.
    bool IsGreyImage();
    // Every byte of the used part of every row (padding excluded) is 0.
    bool AllBytesZero();

    // --- raw serialisation "TIEBITMAPRAW" (ieraw.cpp) -----------------------------
    // The self-contained form in which layers, the private clipboard format and
    // the undo store carry images: size, format, palette, display settings,
    // every row (R bytes each, R = RowLengthInBytes(width, bits, RowAlignment()))
    // and the alpha channel (rows of the 32-bit-aligned width), little-endian.
    // Bytes it takes; 64-bit, so that a block sized by it never wraps.
    int64_t RawSize();
    // Writes at the stream's position (growing the stream first where it can,
    // so file and memory streams allocate once). False on a short write.
    [[nodiscard]] bool WriteRaw(TStream& stream);
    // Writes from the block's start; false, writing nothing, when the block is
    // null or smaller than RawSize().
    [[nodiscard]] bool WriteRaw(void* block, int64_t blockSize);
    // Reads from the stream's position. Everything is checked before anything
    // is allocated (magic, version >= 0, palette count 0..256, format, sizes
    // against the engine's budget and the bytes the stream still holds, a row
    // alignment that is a positive multiple of 8); false on bad or truncated
    // data, and the bitmap is then as it was. An ie8p palette of fewer than 256
    // entries is padded with black. Without an alpha channel in the data an
    // existing one is dropped. BilevelMethod and the memory threshold stay.
    bool ReadRaw(TStream& stream);
    // Reads from the block's start, never past blockSize bytes.
    bool ReadRaw(const void* block, int64_t blockSize);

    // --- scaled drawing (ierender.cpp) --------------------------------------------
    // Draws the source rectangle of this bitmap scaled into the destination
    // rectangle of dest, an ie24RGB bitmap in memory or in a TBitmap, or a
    // 24-bit TIEDibbitmap (anything else, a destination in a temporary file and
    // this bitmap itself are refused). A destination rectangle partly outside
    // dest is cut keeping the scale; the source of each drawn pixel is the
    // nearest one, limited to the source. Sizes <= 0 draw nothing. Nothing is
    // reported: a failure leaves what was drawn.
    void DrawScaled(TIEBaseBitmap& dest, int32_t destX, int32_t destY, int32_t destWidth, int32_t destHeight,
                    int32_t sourceX, int32_t sourceY, int32_t sourceWidth, int32_t sourceHeight,
                    const TIEDrawOptions& options = {});
    // DrawScaled with alpha honoured, no clip, no kept maps.
    void DrawScaledToIEBitmap(TIEBitmap& dest, int32_t blendMode, TResampleFilter filter, int32_t opacity,
                              int32_t destX, int32_t destY, int32_t destWidth, int32_t destHeight, int32_t sourceX,
                              int32_t sourceY, int32_t sourceWidth, int32_t sourceHeight);
    // The same into a 24-bit TBitmap, wrapped for the call.
    void DrawScaledToTBitmap(TBitmap& dest, int32_t destX, int32_t destY, int32_t destWidth, int32_t destHeight,
                             int32_t sourceX, int32_t sourceY, int32_t sourceWidth, int32_t sourceHeight,
                             const TIEDrawOptions& options = {});
    void DrawToTBitmap(TBitmap& dest, int32_t blendMode, TResampleFilter filter, int32_t opacity, int32_t destX,
                       int32_t destY, int32_t destWidth, int32_t destHeight, int32_t sourceX, int32_t sourceY,
                       int32_t sourceWidth, int32_t sourceHeight);
    // Composes an ie1g or ie24RGB source into an ie24RGB dest (any location)
    // and its alpha channel (made on demand): each drawn alpha becomes
    // min(opacity, source alpha) with partial source alpha, else the opacity.
    // Positions come from 14-bit fixed-point steps, limited to the source.
    void CopyScaledWithAlpha(TIEBitmap& dest, int32_t destX, int32_t destY, int32_t destWidth, int32_t destHeight,
                             int32_t sourceX, int32_t sourceY, int32_t sourceWidth, int32_t sourceHeight,
                             int32_t opacity, TResampleFilter filter);

    // The row renderers of DrawScaled, one pair per source format: the plain
    // one, and the one that mixes by opacity and alpha.
    void DrawRows24RGB(const TIERowRenderArgs& args);
    void DrawRows24RGBAlpha(const TIERowRenderArgs& args);
    void DrawRowsRGBA32(const TIERowRenderArgs& args);
    void DrawRowsRGBA32Alpha(const TIERowRenderArgs& args);
    void DrawRows1g(const TIERowRenderArgs& args);
    void DrawRows1gAlpha(const TIERowRenderArgs& args);
    void DrawRows8g(const TIERowRenderArgs& args);
    void DrawRows8gAlpha(const TIERowRenderArgs& args);
    void DrawRows8p(const TIERowRenderArgs& args);
    void DrawRows8pAlpha(const TIERowRenderArgs& args);
    void DrawRowsGrey16(const TIERowRenderArgs& args);
    void DrawRowsGrey16Alpha(const TIERowRenderArgs& args);
    void DrawRows32f(const TIERowRenderArgs& args);
    void DrawRows32fAlpha(const TIERowRenderArgs& args);
    void DrawRowsCMYK(const TIERowRenderArgs& args);
    void DrawRowsCMYKAlpha(const TIERowRenderArgs& args);
    void DrawRowsCIELab(const TIERowRenderArgs& args);
    void DrawRowsCIELabAlpha(const TIERowRenderArgs& args);
    void DrawRowsRGB48(const TIERowRenderArgs& args);
    void DrawRowsRGB48Alpha(const TIERowRenderArgs& args);

    // --- state ------------------------------------------------------------------
    // Set by every operation that replaces the content wholesale; lets
    // AllocateImage skip re-allocation when nothing changed.
    bool Changed() const { return changed_; }
    void SetChanged(bool changed) { changed_ = changed; }
    // Images whose pixel data are larger go to TempFileLocation; set at
    // construction from DefaultMemoryThreshold (iealloc.h).
    int64_t MemoryThreshold() const { return memoryThreshold_; }
    // Applies from the next allocation on (0 keeps every image in a file).
    void SetMemoryThreshold(int64_t threshold) { memoryThreshold_ = threshold; }
    // One-block allocator: 0 heap, 1 global memory, 2 the large-block allocator.
    uint8_t Allocator() const { return allocator_; }
    void SetAllocator(uint8_t allocator) { allocator_ = allocator; }
    // The rows of a wrapped caller's block lie top row first.
    bool RowsTopDown() const { return s_.RowsTopDown; }
    // The one memory block (64-byte aligned, bottom row first), else null.
    uint8_t* Pixels() { return s_.Pixels; }
    int32_t RowBlockCount() const { return s_.RowBlockCount; }
    int32_t RowsPerBlock() const { return s_.RowsPerBlock; }
    // Start of row block i (row i × RowsPerBlock()), else null.
    uint8_t* RowBlock(int32_t i) { return i >= 0 && i < s_.RowBlockCount ? s_.RowBlocks[i] : nullptr; }
    TIEFileBuffer& FileBuffer() { return *s_.FileBuffer; }
    // Index of the image view's layer this bitmap holds (the undo store's note).
    int32_t LayerIndex() const { return layerIndex_; }
    void SetLayerIndex(int32_t index) { layerIndex_ = index; }

    // --- display settings (read by the row renderers) ---------------------------
    // How a conversion to ie1g decides: 0 ordered dithering, 1 threshold.
    uint8_t BilevelMethod() const { return bilevelMethod_; }
    void SetBilevelMethod(uint8_t method) { bilevelMethod_ = method; }
    // Grey range stretched to black..white by the grey renderers (both 0: none).
    double GreyDisplayMin() const { return greyDisplayMin_; }
    void SetGreyDisplayMin(double v) { greyDisplayMin_ = v; }
    double GreyDisplayMax() const { return greyDisplayMax_; }
    void SetGreyDisplayMax(double v) { greyDisplayMax_ = v; }
    int32_t RedOffset() const { return redOffset_; }
    void SetRedOffset(int32_t v) { redOffset_ = v; }
    int32_t GreenOffset() const { return greenOffset_; }
    void SetGreenOffset(int32_t v) { greenOffset_ = v; }
    int32_t BlueOffset() const { return blueOffset_; }
    void SetBlueOffset(int32_t v) { blueOffset_ = v; }
    // Carried with the three offsets (serialised, not applied).
    int32_t ExtraOffset() const { return extraOffset_; }
    void SetExtraOffset(int32_t v) { extraOffset_ = v; }
    bool DisplayAdjust() const { return displayAdjust_; }
    void SetDisplayAdjust(bool v) { displayAdjust_ = v; }
    int32_t DisplayContrast() const { return displayContrast_; }
    void SetDisplayContrast(int32_t v) { displayContrast_ = v; }

private:
    // Everything MoveContentTo hands over.
    struct TStorage {
        int32_t Width = 0, Height = 0, BitsPerPixel = 0, ChannelsPerPixel = 0, RowLength = 0;
        TIEBitmapPixelFormat PixelFormat = NoPixelFormat;
        TIEBitmapLocation Location = TempFileLocation;
        bool Full = false;
        bool IsAlphaChannel = false;
        bool RowsTopDown = false;  // set only by WrapMemory
        std::unique_ptr<TIEBitmap> AlphaChannel;
        // Palette: 256 entries whenever there is one, PaletteCount of them in use,
        // so that no pixel index can reach past it.
        std::unique_ptr<TRGB[]> Palette;
        int32_t PaletteCount = 0;
        // MemoryLocation, one block.
        uint8_t* Pixels = nullptr;
        void* PixelBlock = nullptr;
        uint8_t BlockAllocator = 0;  // the allocator that made PixelBlock
        bool MemoryNotOwned = false;
        // MemoryLocation, row blocks (top row first).
        int32_t RowBlockCount = 0, RowsPerBlock = 0;
        std::unique_ptr<uint8_t*[]> RowBlocks;
        // TempFileLocation.
        std::unique_ptr<TIEFileBuffer> FileBuffer = std::make_unique<TIEFileBuffer>();
        uint8_t* CurrentWindow = nullptr;
        int32_t CurrentRow = -1;  // the row CurrentWindow holds, mapped with CurrentAccess
        TIEBitmapAccess CurrentAccess = 0;
        std::vector<uint8_t*> LockedWindows;
        std::vector<int32_t> LockedRows;
        // ieTBitmap.
        TBitmap* VclBitmap = nullptr;
        bool VclBitmapNotOwned = false;
        std::vector<uint8_t*> RowTable;
    };

    // A new bitmap of this one's location rules, alignment and allocator with
    // the given size, this format and palette (the overlapping rows copied when
    // asked); null when no storage can be had.
    std::unique_ptr<TIEBitmap> ResizedCopy(int32_t width, int32_t height, bool copyRows);
    bool ChangeSize(int32_t width, int32_t height);
    void SyncFromVcl();
    bool PlacePixels();
    bool PlaceInMemory(int64_t size);
    bool PlaceInVcl(int64_t size);
    bool AllocateAligned(int64_t size);
    bool AllocateRowBlocks();
    void FreeRowBlocks();
    // Frees the pixel storage of every location (not palette, not alpha); a
    // caller's TBitmap stays attached when keepCallersVcl.
    void FreeStorage(bool keepCallersVcl);
    // Empties the bitmap before new pixels are placed; a caller's TBitmap stays
    // attached, to be re-shaped.
    void ClearForPlacement(bool withAlpha);
    void ResetGeometry();
    void RebuildRowTable();
    void PushPaletteToVcl();
    void EnsurePaletteStorage();
    uint8_t* MapRow(int32_t y, bool lock);
    void ReleaseCurrentWindow();
    // Copies the pixels of a bitmap of the same size; converts a copy of the
    // source when the formats differ (a TBitmap holds Grey16 as ie8g).
    bool CopyPixelsFrom(TIEBitmap& source);
    void FillBytes(uint8_t value);
    bool CopyAlphaFrom(TIEBitmap& source);
    bool AssignBitmap(TIEBitmap& source, bool wholeImage);
    bool ConvertInVcl(TIEBitmapPixelFormat format);
    // The source rectangle (inside the picture) resampled to width × height
    // for drawing, with its alpha channel when asked; null when no filtered
    // copy can be had (the caller then draws by the index maps).
    std::unique_ptr<TIEBitmap> PreScaleForDrawing(int32_t x, int32_t y, int32_t w, int32_t h, int32_t width,
                                                  int32_t height, TResampleFilter filter, bool withAlpha);

    TStorage s_;
    bool changed_ = true;
    int64_t memoryThreshold_;
    int32_t rowAlignment_ = 32;
    uint8_t allocator_ = 2;
    bool fillNewPixels_ = true;   // false only within AllocateImageUnfilled
    bool pixelsUnfilled_ = false;  // the last allocation left its memory unzeroed
    uint8_t bilevelMethod_ = 1;
    int32_t paletteUsed_ = 256;
    double greyDisplayMin_ = 0, greyDisplayMax_ = 0;
    int32_t redOffset_ = 0, greenOffset_ = 0, blueOffset_ = 0, extraOffset_ = 0;
    bool displayAdjust_ = false;
    int32_t displayContrast_ = 0;
    int32_t layerIndex_ = 0;
};

// For a reader that fills an unfilled picture (AllocateImageUnfilled) from
// the top: the rows it has not reached when this goes (at the end, on an
// error or an exception) are zeroed. Nothing for a zero-filled picture.
class TIERowsReached {
public:
    explicit TIERowsReached(TIEBitmap* target) : target_(target) {}
    ~TIERowsReached() {
        if (target_) target_->ClearRowsFrom(rows_);
    }
    TIERowsReached(const TIERowsReached&) = delete;
    TIERowsReached& operator=(const TIERowsReached&) = delete;
    void Set(int32_t rows) { rows_ = rows; }

private:
    TIEBitmap* target_;
    int32_t rows_ = 0;
};

// The image as a mask: ie1g → a 1-bit map, ie8g → an 8-bit map (rows copied,
// full flag from the bitmap); ie24RGB → an 8-bit map of weighted grey div 4
// (0..63, the engine's grey weights), full flag 0. Other formats leave the mask
// alone. The bounding box stays empty (UpdateBoundingBox computes it). False
// when the mask was left alone or its map cannot be had.
bool MaskFromImage(TIEBitmap& bitmap, TIEMask& mask);

// Any pixel as B, G, R: ie1g black or white; ie8p the palette entry; ie8g the
// grey; Grey16 the high byte; ie32f value × 255 truncated and limited to 0..255;
// ieCMYK through CMYKToRGBPixel; ieRGB48 each word's high byte; ieCIELab through
// CIELabToRGB; RGBA32 the first three bytes; no format: black.
TRGB ReadPixelAsRGB(TIEBitmap& bitmap, int32_t x, int32_t y);

}  // namespace ie
