// The per-format entry table of the input/output object. TImageIO knows the
// common pattern of every read and write (aborting state, bitmap check,
// progress record, DPI correction, target refresh, finish work, stream
// headers); a format's row says what differs and calls its codec. A codec
// that lands adds its row (and its two small codec calls) in
// ieformatentries.cpp and nothing else: the file, stream and buffer reads, the
// reads of a type and by extension, the parameter-only reads and the writes
// by extension and by type all reach it through the row.
#pragma once

#include <cstdint>
#include <memory>

#include "io/iefiletype.h"

namespace ie {

class TImageIO;
class TStream;
class TIEBitmap;
class TIEMask;
class TIOParamsVals;
struct TIEProgressRecord;

// The codec call of a read. The stream stands at the image's start (after a
// stream header). target is the working bitmap, alpha channel already
// dropped; in a parameters-only read it may be null and must not change.
using TIEEntryReadProc = void (*)(TImageIO& io, TStream& stream, TIEBitmap* target, TIOParamsVals& params,
                                  TIEProgressRecord& progress, bool paramsOnly);
// The codec call of a write, at the stream's position. source is the working
// bitmap, or a private ie24RGB copy of it when the row's WriteFormats exclude
// its pixel format.
using TIEEntryWriteProc = void (*)(TImageIO& io, TStream& stream, TIEBitmap& source, TIOParamsVals& params,
                                   TIEProgressRecord& progress);

// What a format's entries do beyond the common pattern; a set.
using TIEEntryFlags = uint32_t;
// After a read: DPI below 2 becomes the default, and pixels are made square
// when AutoAdjustDPI is on.
inline constexpr TIEEntryFlags ieefFixDpi = 1;
// After a read, the attached image view takes the DPI (file and stream reads).
inline constexpr TIEEntryFlags ieefDpiToView = 2;
// Only the file read passes the DPI to the view.
inline constexpr TIEEntryFlags ieefDpiToViewFileOnly = 4;
// The file read sets the aborting state before it opens the file, so a file
// that cannot be opened leaves it set (the other rows open first and leave
// it as it was).
inline constexpr TIEEntryFlags ieefAbortUntilOpen = 8;
// The file read goes through an 8 KiB buffered window.
inline constexpr TIEEntryFlags ieefBufferedFileRead = 16;
// The read itself looks for the stream header and takes it when it is there,
// whatever StreamHeaders says (the row's StreamTag then serves the writes).
inline constexpr TIEEntryFlags ieefOptionalStreamHeader = 32;

// The set of pixel formats a writer takes as they are: bit (1 << format).
inline constexpr uint32_t IEFormatBit(int format) {
    return uint32_t(1) << format;
}
inline constexpr uint32_t IEAllPixelFormats = 0xFFFFFFFF;

struct TIEFormatEntry {
    TIEFileTypeId Type = ieftUnknown;
    TIEEntryReadProc Read = nullptr;    // null: no read entry
    TIEEntryWriteProc Write = nullptr;  // null: no write entry
    TIEEntryFlags Flags = 0;
    uint32_t WriteFormats = IEAllPixelFormats;
    // Tag of the 12-byte stream header (io/iedetect.h) that the stream read
    // requires and the stream write puts in front when StreamHeaders is on;
    // null for formats that never carry one.
    const char* StreamTag = nullptr;
};

// The GIF codec's frame decoder, with the codec's own arguments: decodes the
// frame of params' GIF image index into target (or only the parameters),
// counts every frame, and hands back a transparency mask when the frame has
// one. Installed by the GIF codec; while there is none, GIF reads abort.
using TGifFrameDecoder = void (*)(TStream& stream, TIEBitmap* target, int32_t& frameCount, bool ignoreTransparency,
                                  std::unique_ptr<TIEMask>& mask, bool paramsOnly, TIEProgressRecord& progress,
                                  TIOParamsVals& params);
// Null removes it. Returns the previous one.
TGifFrameDecoder InstallGifFrameDecoder(TGifFrameDecoder decoder);
TGifFrameDecoder InstalledGifFrameDecoder();

// The row of a type, or null while its codec has not landed.
const TIEFormatEntry* FindFormatEntry(TIEFileTypeId type);

}  // namespace ie
