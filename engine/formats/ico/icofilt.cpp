/*
 * Reads and writes Windows icon and cursor streams: a 6-byte header, a directory of 16-byte
 * entries, then one image per entry. A read picks one entry by index and hands it to the PNG
 * reader or to the DIB path, where a TDibEntry is filled in a fixed order: depth, size, palette,
 * target format, rows, pixels. Each of those steps relies on what the earlier ones stored. Readers
 * report failure by leaving a reason in the guard and aborting the progress record. Writing
 * resamples the source for each requested size, appends the encoded entries after a blank
 * directory, and fills that directory in at the end.
 */
#include "formats/ico/icofilt.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/iecolorutils.h"
#include "core/ieglobals.h"
#include "core/ieguard.h"
#include "core/iemask.h"
#include "core/ienumeric.h"
#include "core/ieprogress.h"
#include "core/ieresample.h"
#include "core/iestream.h"
#include "core/iestreams.h"
#include "core/ieutils.h"
#include "core/stdquant.h"
#include "formats/bmp/bmpfilt.h"
#include "formats/png/pngfilt.h"
#include "formats/iecodecutil.h"
#include "meta/ieparams.h"

namespace ie {

namespace {

// Three 16-bit little-endian values: a zero, the type (1 icon, 2 cursor) and the entry count.
constexpr int64_t kHeaderSize = 6;
constexpr int64_t kEntrySize = 16;
constexpr int64_t kInfoSize = 40;
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// One directory record. The two 16-bit fields depend on the stream's type, so code that reads them
// must know whether it has an icon or a cursor.
struct TDirEntry {
    uint8_t width = 0, height = 0, colors = 0, reserved = 0;
    uint16_t planes = 0, bitCount = 0;  // hot spot x and y in a cursor
    uint32_t size = 0, offset = 0;
};

// Loads field by field from little-endian bytes, so neither the struct's padding nor the alignment
// of b matters. The caller must supply 16 readable bytes.
TDirEntry ParseEntry(const uint8_t* b) {
    TDirEntry e;
    e.width = b[0], e.height = b[1], e.colors = b[2], e.reserved = b[3];
    e.planes = LoadLE16(b + 4);
    e.bitCount = LoadLE16(b + 6);
    e.size = LoadLE32(b + 8);
    e.offset = LoadLE32(b + 12);
    return e;
}

// The header and directory of an icon (type 1) or cursor (type 2).
bool ProbeDirectory(TStream& stream, uint16_t type) {
    TIEPositionKeeper keep(stream);
    const int64_t start = stream.Position();
    // 22 is the header plus one directory entry (6 + 16), so a stream no longer than that has no
    // room for image data.
    if (stream.Size() - start <= 22) return false;
    uint8_t h[kHeaderSize];
    if (ReadFully(stream, h, kHeaderSize) != kHeaderSize) return false;
    const int32_t count = LoadLE16(h + 4);
    if (LoadLE16(h) != 0 || LoadLE16(h + 2) != type || count == 0) return false;
    // The whole directory is walked, so one bad entry or a directory that ends early rejects the
    // stream.
    for (int32_t i = 0; i < count; ++i) {
        uint8_t b[kEntrySize];
        if (ReadFully(stream, b, kEntrySize) != kEntrySize) return false;
        const TDirEntry e = ParseEntry(b);
        // The offset must lie past the directory as far as it has been read, and that bound grows
        // with each entry: at least 22 for the first, at least 38 for the second. Offsets count
        // from the start of the icon, hence the subtraction.
        if (e.reserved != 0 || e.size == 0 || int64_t(e.offset) < stream.Position() - start) return false;
    }
    return true;
}

// The 40-byte info header of an entry.
struct TInfo {
    int64_t width = 0, height = 0;  // height: of the colour and AND rows together
    int32_t bitCount = 0;
    int32_t ppmX = 0, ppmY = 0;
    uint32_t size = 0, colorsUsed = 0;
};

// Width, height and resolution go through int32_t first, so that a stored negative value stays
// negative in the wider fields and the later range tests can reject it. The caller must supply 40
// readable bytes.
TInfo ParseInfo(const uint8_t* b) {
    TInfo i;
    i.size = LoadLE32(b);
    i.width = int32_t(LoadLE32(b + 4));
    i.height = int32_t(LoadLE32(b + 8));
    i.bitCount = LoadLE16(b + 14);
    i.ppmX = int32_t(LoadLE32(b + 24));
    i.ppmY = int32_t(LoadLE32(b + 28));
    i.colorsUsed = LoadLE32(b + 32);
    return i;
}

// Converts pixels per metre to dots per inch: 3780 gives 37.8 per centimetre, times 2.54 is 96.01,
// rounded to 96. Zero or a negative value means the header states no resolution, and the fallback
// is used.
int32_t DpiOfPpm(int32_t ppm, int32_t fallback) {
    return ppm > 0 ? Round(ppm / 100.0 * 2.54) : fallback;
}

// What differs between the icon and the cursor reader.
struct TDecodeOptions {
    // Doubles as the name under which the guard reports errors.
    const char* format;
    bool cursor;
    TRGB background;
};

// What the directory says of an entry: its size (0 when the stream is a bare
// entry), its bit count and its colour count byte.
struct TDirFacts {
    // A width of 0 can mark a bare entry because the directory's own 0 has already been turned
    // into 256 by the time this is filled.
    int32_t width = 0, height = 0, bits = 0, colors = 0;
};

// An entry as it is decoded: what its headers settled, then its rows as read.
struct TDibEntry {
    // Filled first, since the row lengths, the palette size and the choice of format all follow
    // from it.
    int32_t bits = 0;
    int64_t width = 0, height = 0;
    // Both are rounded up to whole groups of 4 bytes, and the padding is part of the stored rows.
    int64_t colorRow = 0, maskRow = 0;  // bytes a row
    std::vector<TRGB> palette;
    TIEBitmapPixelFormat format = ie24RGB;
    bool invertBits = false;  // a white-first black and white palette
    std::vector<uint8_t> colors, andRows;
    bool haveAnd = false;
};

// The depth: the header's bit count, else the directory's, else the one its
// colour count needs. 0 (with the reason kept) for none or one not read.
int32_t EntryDepth(TIEReaderGuard& guard, const TInfo& info, const TDirFacts& dir) {
    // The header wins because the rows that follow were laid out by it. For cursors the caller
    // passes 0 as the directory's bits, as that word holds a hot spot there.
    int32_t bits = info.bitCount != 0 ? info.bitCount : dir.bits;
    if (bits == 0) bits = dir.colors != 0 ? BitRunEnd(uint32_t(dir.colors)) : 0;
    if (bits == 0) {
        guard.Fail("neither the entry nor its header gives a bit count");
        return 0;
    }
    // The pixel decoder has a case for exactly these depths. Others, such as 2 or 16, stop here,
    // before a row length is computed from them.
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) {
        guard.Fail("Unsupported pixel format: " + std::to_string(bits) + " bits");
        return 0;
    }
    return bits;
}

// The size. The image's own header, which its rows follow, unless it states
// no plausible size: then the directory's bytes (0 = 256). A bare entry has
// only the header's.
bool SettleEntrySize(TIEReaderGuard& guard, const TInfo& info, const TDirFacts& dir, TDibEntry& e) {
    // The stored height counts colour and AND rows together, so a 32-pixel-high image says 64.
    const int64_t headerWidth = info.width, headerHeight = info.height / 2;
    const bool headerPlausible = headerWidth > 0 && headerHeight > 0 && headerWidth < 2048 && headerHeight < 2048;
    e.width = dir.width, e.height = dir.height;
    // A zero or negative header size counts as implausible and yields to the directory. A bare
    // entry has no directory to fall back on, so its header size is taken as it is and has to pass
    // the range test below.
    if (dir.width == 0 || headerPlausible) e.width = headerWidth, e.height = headerHeight;
    if (e.width <= 0 || e.height <= 0 || e.width > 65535 || e.height > 65535) {
        guard.Fail("entry size " + std::to_string(e.width) + " x " + std::to_string(e.height) + " is out of range");
        return false;
    }
    // Rounds the bits up to 32-bit groups. A 17-pixel row at 4 bits is 68 bits, (68 + 31) / 32 = 3
    // groups, so 12 bytes; its AND row is 17 bits, one group, 4 bytes.
    e.colorRow = (e.width * e.bits + 31) / 32 * 4;
    e.maskRow = (e.width + 31) / 32 * 4;
    return true;
}

// The palette: the header's used-colour count when it is smaller (a
// cursor's: the directory's colour count), padded to 2^bits with black so
// that every index finds an entry.
bool ReadEntryPalette(TStream& stream, TIEReaderGuard& guard, const TInfo& info, int64_t infoStart,
                      const TDirFacts& dir, bool cursor, TDibEntry& e) {
    // The stream stands 40 bytes past infoStart. A longer header has further bytes before the
    // palette or the pixels, which this skips; a stated size above 1024 is not believed and the
    // position stays.
    if (info.size > kInfoSize && info.size <= 1024) stream.Seek(infoStart + info.size, soBeginning);
    // Deeper entries store their colours directly, so the palette stays empty and must not be
    // indexed for them.
    if (e.bits > 8) return true;
    const int64_t full = int64_t(1) << e.bits;
    int64_t stored = full;
    // A count byte of 255 is taken as 256, because a byte cannot hold 256. The result is capped at
    // what the depth can index, so 255 on a 4-bit entry reads 16 colours.
    if (cursor && dir.colors != 0) stored = std::min<int64_t>(dir.colors == 255 ? 256 : dir.colors, full);
    // A 4-bit icon that states 10 used colours reads 40 bytes and leaves indices 10 to 15 black.
    // Zero, or a count of 16 or more, reads the full 16.
    if (!cursor && info.colorsUsed > 0 && info.colorsUsed < uint64_t(full)) stored = info.colorsUsed;
    std::vector<uint8_t> raw(size_t(stored) * 4);
    if (ReadFully(stream, raw.data(), int64_t(raw.size())) != int64_t(raw.size())) {
        guard.Fail("palette cut short");
        return false;
    }
    e.palette.assign(size_t(full), IEBlack);
    // The file stores four bytes a colour; the fourth is dropped.
    for (int64_t i = 0; i < stored; ++i) e.palette[size_t(i)] = TRGB{raw[4 * i], raw[4 * i + 1], raw[4 * i + 2]};
    return true;
}

// The target's format. A 1-bit entry is bilevel when its palette is black and
// white (in either order); one of other colours is read as indices.
void ChooseEntryFormat(TDibEntry& e, const TIOParamsVals& params, bool cursor) {
    const std::vector<TRGB>& palette = e.palette;
    // The depth test must come first: the palette is empty above 8 bits, and only the short
    // circuit keeps its elements from being touched then.
    const bool blackWhite = e.bits == 1 && ((palette[0] == IEBlack && palette[1] == IEWhite) ||
                                            (palette[0] == IEWhite && palette[1] == IEBlack));
    // In a bilevel target a set bit is white. When index 0 is white the file's bits mean the
    // opposite and have to be flipped.
    e.invertBits = blackWhite && palette[0] == IEWhite;
    // Bilevel is tried first, so a black and white icon gets ie1g even when native formats are
    // asked for. Cursors never become ie8p.
    if (blackWhite)
        e.format = ie1g;
    else if (e.bits <= 8 && params.NativePixelFormat && !cursor)
        e.format = ie8p;
    else
        e.format = ie24RGB;
}

// The colour rows must be there; the AND rows of 24- and 32-bit entries may
// be missing.
bool ReadEntryRows(TStream& stream, TIEReaderGuard& guard, TDibEntry& e) {
    // The size comes from the stream's headers, so this must run after the guard's image check;
    // DecodeDibEntry keeps that order.
    e.colors.resize(size_t(e.colorRow * e.height));
    if (ReadFully(stream, e.colors.data(), int64_t(e.colors.size())) != int64_t(e.colors.size())) {
        guard.Fail("colour rows cut short");
        return false;
    }
    e.andRows.resize(size_t(e.maskRow * e.height));
    // AND rows that are only partly there count as missing as a whole, so no pixel is masked from
    // half-read data.
    e.haveAnd = ReadFully(stream, e.andRows.data(), int64_t(e.andRows.size())) == int64_t(e.andRows.size());
    // Palette entries have no other source of transparency, so missing AND rows fail the read for
    // them.
    if (!e.haveAnd && e.bits <= 8) {
        guard.Fail("AND mask rows cut short");
        return false;
    }
    return true;
}

// The target in the entry's format with its palette, and the transparency
// mask (all opaque) unless alpha is ignored. False (with the reason kept)
// when either cannot be had.
bool AllocateEntryTarget(TIEReaderGuard& guard, const TDibEntry& e, TIEBitmap& target,
                         std::unique_ptr<TIEMask>& alphaMask, bool ignoreAlpha, TIEMask*& mask) {
    if (!target.AllocateImage(int32_t(e.width), int32_t(e.height), e.format)) {
        guard.Fail("no memory for " + std::to_string(e.width) + " x " + std::to_string(e.height) + " pixels");
        return false;
    }
    // The full 2^bits palette is installed, so an index beyond the stored colours still resolves,
    // to black.
    if (e.format == ie8p) {
        for (int32_t i = 0; i < int32_t(e.palette.size()); ++i) target.SetPaletteEntry(i, e.palette[size_t(i)]);
        target.SetPaletteUsed(int32_t(e.palette.size()));
    }
    // A null result tells the caller to do no mask work. With alpha ignored, alphaMask itself is
    // left as it came.
    mask = nullptr;
    if (ignoreAlpha) return true;
    if (!alphaMask) alphaMask = std::make_unique<TIEMask>();
    if (!alphaMask->AllocateMap(int32_t(e.width), int32_t(e.height), 8)) {
        guard.Fail("no memory for the transparency mask");
        return false;
    }
    // The decoder writes only the transparent pixels for depths below 32, so the rest must be
    // opaque beforehand.
    alphaMask->FillAll(255);
    alphaMask->SetFull(false);
    // Borrowed from alphaMask, and valid only until that is reset.
    mask = alphaMask.get();
    return true;
}

// The rows, bottom-up in the file. A pixel the AND rows mask is transparent
// in the mask and, in colour targets, the background; a 32-bit entry's fourth
// bytes are its mask. True when those fourth bytes are all 0.
bool DecodeEntryPixels(const TDibEntry& e, TIEBitmap& target, TIEMask* mask, TRGB background) {
    const bool whiteBackground = background == IEWhite;
    // Cleared only by 32-bit pixels, so the result says something about the file at that depth
    // alone.
    bool allAlphaZero = true;
    for (int32_t y = 0; y < int32_t(e.height); ++y) {
        // The file's last row is the top one: with 32 rows, y = 0 reads file row 31.
        const int64_t fileRow = e.height - 1 - y;
        const uint8_t* c = e.colors.data() + fileRow * e.colorRow;
        const uint8_t* a = e.andRows.data() + fileRow * e.maskRow;
        uint8_t* row = target.RowPointer(y);
        uint8_t* m = mask ? mask->RowPointer(y) : nullptr;
        for (int32_t x = 0; x < int32_t(e.width); ++x) {
            // haveAnd is tested before the bit because the buffer may be only partly filled. A set
            // bit means transparent.
            const bool masked = e.haveAnd && GetPixelBit(a, x);
            switch (e.bits) {
                case 1: {
                    if (e.format != ie1g) {
                        const uint8_t index = GetPixelBit(c, x) ? 1 : 0;
                        // Indexed targets keep the file's index under masked pixels too, since the
                        // background colour need not be in the palette. Transparency is then told
                        // by the mask alone.
                        if (e.format == ie8p)
                            row[x] = index;
                        else
                            std::memcpy(row + 3 * int64_t(x), masked ? &background : &e.palette[index], 3);
                        if (m && masked) m[x] = 0;
                        break;
                    }
                    // Comparing with != works as an exclusive or, flipping the bit exactly when
                    // the palette is white first.
                    bool bit = GetPixelBit(c, x) != e.invertBits;
                    if (masked && whiteBackground) bit = !bit;
                    if (bit)
                        row[x >> 3] |= uint8_t(0x80 >> (x & 7));
                    else
                        row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
                    if (m && masked) m[x] = 0;
                    break;
                }
                case 4:
                case 8: {
                    // Two 4-bit pixels share a byte, the left one in the high half: x = 4 is the
                    // high half of byte 2, x = 5 the low half.
                    const uint8_t index = e.bits == 8 ? c[x] : (x & 1) ? c[x / 2] & 15 : c[x / 2] >> 4;
                    if (e.format == ie8p)
                        row[x] = index;
                    else
                        std::memcpy(row + 3 * int64_t(x), masked ? &background : &e.palette[index], 3);
                    if (m && masked) m[x] = 0;
                    break;
                }
                case 24:
                    std::memcpy(row + 3 * int64_t(x), c + 3 * int64_t(x), 3);
                    if (m && masked) m[x] = 0;
                    break;
                case 32:
                    std::memcpy(row + 3 * int64_t(x), c + 4 * int64_t(x), 3);
                    // Noted even without a mask, though the caller uses the answer only when it
                    // has one.
                    if (c[4 * int64_t(x) + 3] != 0) allAlphaZero = false;
                    if (m) m[x] = c[4 * int64_t(x) + 3];
                    break;
            }
        }
    }
    return allAlphaZero;
}

// 32-bit entries whose fourth bytes are all 0 take their transparency from
// the AND rows (or have none).
void MaskFromAndRows(const TDibEntry& e, TIEMask& mask) {
    // Overwrites every mask value, as the pixel pass has left them all at 0. Without AND rows the
    // picture becomes fully opaque instead of vanishing.
    for (int32_t y = 0; y < int32_t(e.height); ++y) {
        const uint8_t* a = e.andRows.data() + (e.height - 1 - y) * e.maskRow;
        uint8_t* m = mask.RowPointer(y);
        for (int32_t x = 0; x < int32_t(e.width); ++x) m[x] = e.haveAnd && GetPixelBit(a, x) ? 0 : 255;
    }
}

// One DIB entry with the stream after its 40-byte info header.
void DecodeDibEntry(TStream& stream, TIEReaderGuard& guard, const TInfo& info, int64_t infoStart,
                    const TDirFacts& dir, TIEBitmap* target, TIOParamsVals& params, bool paramsOnly,
                    TIEProgressRecord& progress, std::unique_ptr<TIEMask>& alphaMask, bool ignoreAlpha,
                    const TDecodeOptions& o) {
    const TIEGlobals& globals = IEGlobals();
    // Set before anything can fail, so the resolution is filled in even for an entry that is then
    // refused.
    params.SetDpiX(DpiOfPpm(info.ppmX, globals.DefaultDpiX));
    params.SetDpiY(DpiOfPpm(info.ppmY, globals.DefaultDpiY));

    TDibEntry e;
    e.bits = EntryDepth(guard, info, dir);
    if (e.bits == 0) {
        progress.Abort();
        return;
    }
    // A cursor's 24- and 32-bit entries are colour too: one sample of 24 or
    // 32 bits made the writers take them for a palette picture.
    params.BitsPerSample = e.bits <= 8 ? e.bits : 8;
    params.SamplesPerPixel = e.bits <= 8 ? 1 : e.bits == 32 ? 4 : 3;
    // Has to follow the depth, which the colour row length is computed from.
    if (!SettleEntrySize(guard, info, dir, e)) {
        progress.Abort();
        return;
    }
    // Clears the map of an earlier read; 24- and 32-bit entries put none in its place.
    params.FreeColorMap();
    if (!ReadEntryPalette(stream, guard, info, infoStart, dir, o.cursor, e)) {
        progress.Abort();
        return;
    }
    if (e.bits <= 8) params.ColorMap = e.palette;
    params.Width = params.OriginalWidth = int32_t(e.width);
    params.Height = params.OriginalHeight = int32_t(e.height);
    // With parameters only, the reading ends here, after the palette and before the pixel rows.
    if (paramsOnly || !target) return;

    ChooseEntryFormat(e, params, o.cursor);
    TIEMask* mask = nullptr;
    // The order of the three matters: the size is checked before buffers are allocated for it, and
    // the rows are read before the target is allocated, so a cut-short entry leaves the target
    // alone. The last argument is the file's bytes per pixel, 0.125 for a 1-bit entry.
    if (!guard.CheckImage(e.width, e.height, IEBitsPerPixel[e.format], e.bits / 8.0) ||
        !ReadEntryRows(stream, guard, e) || !AllocateEntryTarget(guard, e, *target, alphaMask, ignoreAlpha, mask)) {
        progress.Abort();
        return;
    }
    const bool allAlphaZero = DecodeEntryPixels(e, *target, mask, o.background);
    // An alpha channel that is 0 throughout would hide the whole picture, so it is taken as
    // unused.
    if (e.bits == 32 && mask && allAlphaZero) MaskFromAndRows(e, *mask);
    if (mask) {
        mask->UpdateFull();
        mask->UpdateBoundingBox();
        // An icon without transparent pixels returns no mask, while a cursor keeps its mask even
        // then. The reset also ends the life of what mask points to, so nothing may use it
        // afterwards.
        if (mask->Full() && !o.cursor) alphaMask.reset();
    }
}

// The bare-entry forms: the info header at the stream's position (a
// cursor's after its two hot spot values).
void DecodeBareEntry(TStream& stream, TIEReaderGuard& guard, TIEBitmap* target, TIOParamsVals& params,
                     bool paramsOnly, TIEProgressRecord& progress, std::unique_ptr<TIEMask>& alphaMask,
                     bool ignoreAlpha, const TDecodeOptions& o) {
    if (o.cursor) {
        uint8_t hot[4];
        if (ReadFully(stream, hot, 4) != 4) {
            guard.Fail("hot spot cut short");
            progress.Abort();
            return;
        }
        params.CUR_XHotSpot = LoadLE16(hot);
        params.CUR_YHotSpot = LoadLE16(hot + 2);
    }
    // Taken after the hot spot, because a longer header's size is counted from the header's own
    // first byte.
    const int64_t infoStart = stream.Position();
    uint8_t b[kInfoSize];
    if (ReadFully(stream, b, kInfoSize) != kInfoSize) {
        guard.Fail("info header cut short");
        progress.Abort();
        return;
    }
    const TInfo info = ParseInfo(b);
    params.SetImageIndex(0);
    if (!o.cursor) {
        params.ICO_Sizes.fill({0, 0});
        // Reports the size as the header states it, before it is checked or settled.
        params.ICO_Sizes[0] = {int32_t(info.width), int32_t(info.height / 2)};
    }
    // Empty directory facts make the depth and the size come from the header alone.
    DecodeDibEntry(stream, guard, info, infoStart, TDirFacts{}, target, params, paramsOnly, progress, alphaMask,
                   ignoreAlpha, o);
}

void DecodeIconOrCursor(TStream& stream, TIEBitmap* target, TIOParamsVals& params, bool paramsOnly,
                        TIEProgressRecord& progress, std::unique_ptr<TIEMask>& alphaMask, bool ignoreAlpha,
                        const TDecodeOptions& o) {
    // Directory offsets count from here, so an icon may lie inside a larger stream.
    const int64_t start = stream.Position();
    const int64_t size = stream.Size();
    TIEReaderGuard guard(o.format, std::max<int64_t>(size - start, 0));
    try {
        if (params.BMPWithoutFileHeader) {
            DecodeBareEntry(stream, guard, target, params, paramsOnly, progress, alphaMask, ignoreAlpha, o);
            return;
        }
        // 1: the header.
        uint8_t h[kHeaderSize];
        if (ReadFully(stream, h, kHeaderSize) != kHeaderSize) {
            guard.Fail("header cut short");
            progress.Abort();
            return;
        }
        // A bitmap under the icon format's name is handed to the BMP reader. Six bytes have been
        // consumed by now, so the stream goes back first.
        if (!o.cursor && h[0] == 'B' && h[1] == 'M') {
            stream.Seek(start, soBeginning);
            DecodeBmpStream(stream, target, size - start, params, progress, alphaMask,
                            {.paramsOnly = paramsOnly, .ignoreAlpha = ignoreAlpha});
            return;
        }
        const int32_t count = LoadLE16(h + 4);
        if (LoadLE16(h) != 0 || LoadLE16(h + 2) != (o.cursor ? 2 : 1)) {
            guard.Fail(std::string("no ") + (o.cursor ? "cursor" : "icon") + " header");
            progress.Abort();
            return;
        }
        const int32_t index = o.cursor ? params.CUR_ImageIndex : params.ICO_ImageIndex;
        if (index < 0 || index >= count) {
            // Asked for an entry the file does not have: a failed read, not an empty picture.
            params.SetImageCount(count);
            // The image count is stored before failing, so the caller can tell which indices
            // exist.
            guard.Fail("entry " + std::to_string(index) + " is not in the file (it has " + std::to_string(count) + ")");
            progress.Abort();
            return;
        }
        // Comes before the allocation that the count decides. The count has 16 bits, so the
        // directory is at most 65535 * 16 = 1,048,560 bytes.
        if (!guard.CheckCount("directory entries", count, kEntrySize, kHeaderSize)) {
            progress.Abort();
            return;
        }
        std::vector<uint8_t> dir(size_t(count) * kEntrySize);
        ReadFully(stream, dir.data(), int64_t(dir.size()));
        if (!o.cursor) {
            params.ICO_Sizes.fill({0, 0});
            params.ICO_BitCount.fill(0);
            // Only the first 16 entries are listed in the parameters; later ones can still be
            // decoded by index.
            for (int32_t i = 0; i < std::min(count, 16); ++i) {
                const TDirEntry e = ParseEntry(dir.data() + i * kEntrySize);
                // A size byte of 0 stands for 256, which a byte cannot hold.
                params.ICO_Sizes[size_t(i)] = {e.width ? e.width : 256, e.height ? e.height : 256};
                params.ICO_BitCount[size_t(i)] = e.bitCount ? e.bitCount : e.colors ? BitRunEnd(e.colors) : 24;
            }
        }
        params.SetImageCount(count);
        const TDirEntry e = ParseEntry(dir.data() + int64_t(index) * kEntrySize);
        // Asks for the 40 header bytes only. The palette and the rows are found short, if they
        // are, when they are read.
        if (!guard.CheckRange("entry data", e.offset, kInfoSize)) {
            progress.Abort();
            return;
        }
        // In a cursor these two directory words are the hot spot, not planes and bit count.
        if (o.cursor) {
            params.CUR_XHotSpot = e.planes;
            params.CUR_YHotSpot = e.bitCount;
        }
        const int64_t infoStart = start + e.offset;
        stream.Seek(infoStart, soBeginning);

        // 2: a PNG entry.
        uint8_t b[kInfoSize];
        // The same 40 bytes serve for the PNG test and, failing that, as the info header.
        ReadFully(stream, b, kInfoSize);
        if (!o.cursor && std::memcmp(b, kPngSignature, sizeof kPngSignature) == 0) {
            stream.Seek(infoStart, soBeginning);
            // The whole image also when only the parameters are asked for
            // (into a bitmap of its own: the caller's stays as it is).
            TIEBitmap scratch;
            DecodePngStream(stream, paramsOnly || !target ? &scratch : target, params, progress, false);
            // This path returns no separate mask, so one left by an earlier read is dropped.
            alphaMask.reset();
            return;
        }
        const TInfo info = ParseInfo(b);
        // Zero sizes become 256 here, which keeps 0 free to mean a bare entry further down.
        const TDirFacts facts{.width = e.width ? e.width : 256,
                              .height = e.height ? e.height : 256,
                              .bits = o.cursor ? 0 : e.bitCount,
                              .colors = e.colors};
        DecodeDibEntry(stream, guard, info, infoStart, facts, target, params, paramsOnly, progress, alphaMask,
                       ignoreAlpha, o);
    } catch (const std::exception&) {
        progress.Abort();
    }
}

}  // namespace

bool ProbeIcoStream(TStream& stream) {
    return ProbeDirectory(stream, 1);
}

bool ProbeCurStream(TStream& stream) {
    return ProbeDirectory(stream, 2);
}

// Accepts icons and cursors alike and trusts the header's count without walking the directory. A
// short or foreign header gives 0.
int32_t CountIcoImages(TStream& stream) {
    TIEPositionKeeper keep(stream);
    uint8_t h[kHeaderSize];
    if (ReadFully(stream, h, kHeaderSize) != kHeaderSize) return 0;
    const uint16_t type = LoadLE16(h + 2);
    if (LoadLE16(h) != 0 || (type != 1 && type != 2)) return 0;
    return LoadLE16(h + 4);
}

// The background is copied into the options before decoding starts, so later changes to params do
// not affect it.
void DecodeIcoStream(TStream& stream, TIEBitmap* target, TIOParamsVals& params, bool paramsOnly,
                     TIEProgressRecord& progress, std::unique_ptr<TIEMask>& alphaMask, bool ignoreAlpha) {
    DecodeIconOrCursor(stream, target, params, paramsOnly, progress, alphaMask, ignoreAlpha,
                       {"ICO", false, params.ICO_Background});
}

void DecodeCurStream(TStream& stream, TIEBitmap* target, TIOParamsVals& params, bool paramsOnly,
                     TIEProgressRecord& progress, std::unique_ptr<TIEMask>& alphaMask, bool ignoreAlpha) {
    DecodeIconOrCursor(stream, target, params, paramsOnly, progress, alphaMask, ignoreAlpha,
                       {"CUR", true, params.CUR_Background});
}

// ---------------------------------------------------------------------------
// Writing

namespace {

// The depth of an entry from its bit count (0: from the parameters).
int32_t EntryDepth(int32_t bitCount, const TIOParamsVals& params, const TIEOneSampleChoice& choice) {
    // Counts not listed here, 24 and 16 among them, give 24 bits.
    switch (bitCount) {
        case 8: return 8;
        case 32: return 32;
        case 4: return 4;
        case 1: return 1;
        case 0: {
            // A palette layout chosen for the source overrides the sample counts in the
            // parameters.
            if (choice.Kind == TIEOneSampleChoice::Palette) return choice.Bits;
            const int32_t spp = params.SamplesPerPixel, bps = params.BitsPerSample;
            // Samples of 16 bits are colour the entries can only hold at 8.
            if (spp == 3 && bps >= 8) return 24;
            if (spp == 4 && bps >= 8) return 32;
            if (spp == 1 && bps == 1) return 1;
            if (spp == 1 && bps == 4) return 4;
            // Everything else, such as one sample of 8 bits or three of 4, becomes an 8-bit
            // palette entry.
            return 8;
        }
        default: return 24;
    }
}

// The colour and AND data of one entry (info header included).
bool EncodeEntry(TIEBitmap& work, int32_t depth, const TIOParamsVals& params, std::vector<uint8_t>& out) {
    const int32_t width = work.Width(), height = work.Height();
    // The same 4-byte rounding as in the reader; the two have to stay in step.
    const int64_t colorRow = (int64_t(width) * depth + 31) / 32 * 4;
    const int64_t maskRow = (int64_t(width) + 31) / 32 * 4;
    TIEBitmap* alpha = work.AlphaChannelPresent() ? work.AlphaChannel() : nullptr;

    // The pixels in the form the depth reads.
    if (depth == 1) {
        if (work.PixelFormat() != ie1g && !work.ConvertPixelFormat(ie1g)) return false;
    } else if (depth >= 24 || work.PixelFormat() != ie8p) {
        if (work.PixelFormat() != ie24RGB && !work.ConvertPixelFormat(ie24RGB)) return false;
    }
    // Read after the conversions, so that it belongs to the bitmap as it now stands. From here on
    // depth 1 has ie1g pixels, 24 and 32 have ie24RGB, and 4 and 8 have either ie8p or ie24RGB.
    alpha = work.AlphaChannelPresent() ? work.AlphaChannel() : nullptr;

    uint8_t info[kInfoSize] = {};
    StoreLE32(info, uint32_t(kInfoSize));
    StoreLE32(info + 4, uint32_t(width));
    // Doubled to count the AND rows too; the reader halves it again.
    StoreLE32(info + 8, uint32_t(height * 2));
    StoreLE16(info + 12, 1);
    StoreLE16(info + 14, uint16_t(depth));
    // The image size counts both padded row sets.
    if (depth <= 8) StoreLE32(info + 20, uint32_t(height * (colorRow + maskRow)));
    // The reverse of DpiOfPpm: 96 dpi is 3779.5 pixels per metre, stored as 3780.
    StoreLE32(info + 24, uint32_t(Round(params.DpiX() / 2.54 * 100)));
    StoreLE32(info + 28, uint32_t(Round(params.DpiY() / 2.54 * 100)));
    out.insert(out.end(), info, info + kInfoSize);

    // The palette and the index of each colour.
    std::vector<TRGB> filePalette;
    std::unique_ptr<TIEQuantizer> quantizer;
    // Must be asked after the conversions above, which can change the format.
    const bool indexedSource = work.PixelFormat() == ie8p;
    // A grey picture keeps all its 256 levels: the ramp's entry 0 is the
    // black that transparent pixels take all the same.
    const bool greyRamp = depth == 8 && !indexedSource && IsGreyPicture(work);
    if (depth == 1) {
        // The order matches the bilevel rows, where a set bit is white, so they can be copied as
        // they are.
        filePalette = {IEBlack, IEWhite};
    } else if (depth == 4 || depth == 8) {
        // The whole palette is written, 16 or 256 entries. The header's used-colour field stays 0,
        // which makes the reader take the full count.
        const int32_t entries = 1 << depth;
        filePalette.assign(size_t(entries), IEBlack);
        if (greyRamp) {
            for (int32_t i = 0; i < entries; ++i) filePalette[size_t(i)] = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
        } else if (indexedSource) {
            for (int32_t i = 0; i < entries; ++i) filePalette[size_t(i)] = work.GetPaletteEntry(i);
        } else {
            // Entry 0 is kept black for the transparent pixels.
            std::vector<TRGB> map(256, IEBlack);
            // Quantizes to one colour fewer than the depth holds, 15 or 255, and shifts them up by
            // one place. The pixel loop adds the same 1 to each index the quantizer returns.
            quantizer = std::make_unique<TIEQuantizer>(work, map.data(), entries - 1);
            for (int32_t i = 0; i + 1 < entries; ++i) filePalette[size_t(i + 1)] = map[size_t(i)];
        }
    }
    for (const TRGB& c : filePalette) {
        const uint8_t q[4] = {c.b, c.g, c.r, 0};
        out.insert(out.end(), q, q + 4);
    }

    // One buffer serves all rows. Clearing it for each row zeroes the padding, and the 4-bit case
    // needs it because it combines its halves with |=.
    std::vector<uint8_t> row(static_cast<size_t>(colorRow));
    for (int32_t y = height - 1; y >= 0; --y) {
        std::fill(row.begin(), row.end(), 0);
        const uint8_t* s = work.RowPointer(y);
        const uint8_t* a = alpha ? alpha->RowPointer(y) : nullptr;
        switch (depth) {
            case 24: std::memcpy(row.data(), s, size_t(width) * 3); break;
            case 32:
                for (int32_t x = 0; x < width; ++x) {
                    std::memcpy(row.data() + 4 * int64_t(x), s + 3 * int64_t(x), 3);
                    // A source without alpha is written as opaque; zeros would read as an unused
                    // channel.
                    row[4 * size_t(x) + 3] = a ? a[x] : 255;
                }
                break;
            case 1:
                std::memcpy(row.data(), s, size_t((width + 7) / 8));
                // Clears the bits past the last pixel. At width 10 the remainder is 2, and 0xFF00
                // >> 2 has the low byte 0xC0, which keeps the top two bits of byte 1.
                if (width % 8) row[size_t((width + 7) / 8 - 1)] &= uint8_t(0xFF00 >> (width % 8));
                break;
            default:
                for (int32_t x = 0; x < width; ++x) {
                    // The order of the cases counts. Indexed sources keep their own index even
                    // where transparent; otherwise transparent pixels take black entry 0. The
                    // quantizer is reached only when neither an indexed source nor the grey ramp
                    // applies, which is exactly when it was created.
                    uint8_t index;
                    if (indexedSource)
                        index = uint8_t(s[x] & (depth == 4 ? 15 : 255));
                    else if (a && a[x] != 255)
                        index = 0;
                    else if (greyRamp)
                        index = s[3 * int64_t(x)];
                    else
                        index = uint8_t(quantizer->PaletteIndexOf(*reinterpret_cast<const TRGB*>(s + 3 * int64_t(x))) + 1);
                    if (depth == 8)
                        row[size_t(x)] = index;
                    else
                        row[size_t(x / 2)] |= (x & 1) ? index : uint8_t(index << 4);
                }
                break;
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    std::vector<uint8_t> andRow(static_cast<size_t>(maskRow));
    for (int32_t y = height - 1; y >= 0; --y) {
        std::fill(andRow.begin(), andRow.end(), 0);
        // Without alpha the rows are still written, as zeros: the reader refuses palette entries
        // that lack them. With alpha, a pixel is masked unless its value is 255, the same test
        // that chose index 0 above.
        if (alpha) {
            const uint8_t* a = alpha->RowPointer(y);
            for (int32_t x = 0; x < width; ++x)
                if (a[x] != 255) andRow[size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7));
        }
        out.insert(out.end(), andRow.begin(), andRow.end());
    }
    return true;
}

}  // namespace

void EncodeIcoStream(TStream& stream, TIEBitmap& source, TIOParamsVals& params, TIEProgressRecord& progress,
                     std::span<const TIEIcoSize> sizes, std::span<const int32_t> bitCounts) {
    // The stream writes below and the progress record share this flag, so one test covers a failed
    // write and a stop by the caller.
    bool* aborting = progress.Aborting;
    try {
        // Sizes past the sixteenth are ignored.
        const int32_t n = int32_t(std::min<size_t>(sizes.size(), 16));
        if (n == 0 || source.Width() <= 0 || source.Height() <= 0 || source.PixelFormat() == NoPixelFormat) {
            SetWriterError("ICO", n == 0 ? "no entry sizes" : "the picture is empty");
            progress.Abort();
            return;
        }
        // The directory's size bytes hold 1..256 (0 for 256).
        for (int32_t i = 0; i < n; ++i)
            if (sizes[size_t(i)].Width < 1 || sizes[size_t(i)].Width > 256 || sizes[size_t(i)].Height < 1 ||
                sizes[size_t(i)].Height > 256) {
                // All sizes are checked before the first byte is written, so a bad one leaves the
                // stream untouched.
                SetWriterError("ICO", "entry size " + std::to_string(sizes[size_t(i)].Width) + " x " +
                                          std::to_string(sizes[size_t(i)].Height) + " is outside 1..256");
                progress.Abort();
                return;
            }
        const int64_t start = stream.Position();
        uint8_t header[kHeaderSize] = {0, 0, 1, 0, 0, 0};
        StoreLE16(header + 4, uint16_t(n));
        WriteStreamOrAbort(stream, aborting, header, kHeaderSize);
        std::vector<uint8_t> dir(size_t(n) * kEntrySize, 0);
        // Reserves the directory's place with zeros. The entries' lengths and offsets are known
        // only once they are encoded.
        WriteStreamOrAbort(stream, aborting, dir.data(), int64_t(dir.size()));
        const double step = 100.0 / n;
        // A colour picture whose one sample was carried over from the read
        // keeps its colours in 8-bit entries (the 1-bit ones are black and
        // white, and the 4-bit ones keep an entry for transparency).
        const TIEOneSampleChoice choice = ChooseOneSampleLayout(source, params, IEPaletteDepth(8));
        // Follows the layout choice, which is given the parameters while they still hold their
        // colour map.
        params.FreeColorMap();
        if (source.PixelFormat() != ie24RGB) {
            params.BitsPerSample = 1;
            params.SamplesPerPixel = 1;
        }
        // Counted from the start of the icon. With three entries the directory takes 48 bytes, so
        // the first image is at 54.
        int64_t offset = kHeaderSize + int64_t(dir.size());
        std::vector<uint8_t> data;
        for (int32_t i = 0; i < n && !*aborting; ++i) {
            progress.Report(Trunc(i * step));
            // Stopped by the caller: no writer's error.
            if (*aborting) return;
            const TIEIcoSize sz = sizes[size_t(i)];
            // The list of bit counts may be shorter than that of sizes; a missing one acts as 0
            // and lets the parameters decide.
            const int32_t bitCount = size_t(i) < bitCounts.size() ? bitCounts[size_t(i)] : 0;
            const int32_t depth = EntryDepth(bitCount, params, choice);
            auto work = TIEBitmap::CreateSized(sz.Width, sz.Height, source.PixelFormat());
            if (!work || work->Width() != sz.Width) {
                SetWriterError("ICO", "no memory for an entry of " + std::to_string(sz.Width) + " x " +
                                          std::to_string(sz.Height) + " pixels");
                progress.Abort();
                return;
            }
            // Bilevel pictures are resampled without a filter.
            ResampleDispatch(source, *work, source.PixelFormat() == ie1g ? rfNone : rfFastLinear, nullptr, {});
            // EncodeEntry appends to its output, so the previous entry must be cleared first.
            data.clear();
            if (!EncodeEntry(*work, depth, params, data)) {
                SetWriterError("ICO", "no memory for the entry's pixel conversion");
                progress.Abort();
                return;
            }
            WriteStreamOrAbort(stream, aborting, data.data(), int64_t(data.size()));
            uint8_t* d = dir.data() + int64_t(i) * kEntrySize;
            // A size of 256 wraps to 0 in the byte, which is how the format writes it.
            d[0] = uint8_t(sz.Width);
            d[1] = uint8_t(sz.Height);
            const bool direct = depth >= 24;
            // Gives 2, 16 or, for 8 bits, 255, since 256 does not fit the byte. Direct colour
            // entries have no palette and store 0.
            d[2] = direct ? 0 : uint8_t(std::min(1 << depth, 255));
            StoreLE16(d + 4, direct ? 1 : 0);
            StoreLE16(d + 6, direct ? uint16_t(depth) : 0);
            StoreLE32(d + 8, uint32_t(data.size()));
            StoreLE32(d + 12, uint32_t(offset));
            // A 32 x 32 entry at 32 bits takes 40 + 4096 + 128 = 4264 bytes; placed at 22, it puts
            // the next one at 4286.
            offset += int64_t(data.size());
        }
        if (*aborting) {
            SetWriterError("ICO", "the stream took fewer bytes than were written");
            return;
        }
        const int64_t end = stream.Position();
        // Goes back over the blank directory with the finished one, then returns to the end so
        // that the stream stands behind the icon, as after a plain write.
        stream.Seek(start + kHeaderSize, soBeginning);
        WriteStreamOrAbort(stream, aborting, dir.data(), int64_t(dir.size()));
        stream.Seek(end, soBeginning);
        if (*aborting) SetWriterError("ICO", "the stream took fewer bytes than were written");
    } catch (const std::exception& e) {
        // Exceptions do not leave this function: the text is kept as the writer's error and the
        // abort flag tells the caller.
        SetWriterError("ICO", e.what());
        progress.Abort();
    }
}

}  // namespace ie
