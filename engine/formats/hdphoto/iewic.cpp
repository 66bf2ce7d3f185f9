/*
 * Reads and writes HD Photo containers through the iehdphoto library, and hands TIFF, GIF, JPEG,
 * BMP, PNG and (for reading) ICO to the engine's own codecs behind the same reader and writer
 * classes. The decoding and counting procedures first walk the container's directories and
 * codestream headers, and let the library see the stream only when that check passes. The reader
 * is then opened, a frame is selected and decoded into one buffer, and its rows are copied into an
 * engine picture and converted if needed. The writer goes the other way in bands of 16 rows, must
 * be closed to commit the container, and has the EXIF tags put in afterwards. Positions count from
 * where the stream stood at opening, so a container may lie inside a larger stream.
 */
#include "formats/hdphoto/iewic.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/ieguard.h"
#include "core/ienumeric.h"
#include "core/ieprogress.h"
#include "core/iestream.h"
#include "core/iestreams.h"
#include "formats/bmp/bmpcodec.h"
#include "formats/gif/gifcodec.h"
#include "formats/iecodec.h"
#include "formats/ico/icocodec.h"
#include "formats/jpeg/jpegcodec.h"
#include "formats/png/pngcodec.h"
#include "formats/tiff/tiffcodec.h"
#include "hdphoto/iehdphoto.h"
#include "meta/ieexif.h"
#include "meta/ieparams.h"
#include "meta/tiff/tiffhandler.h"
#include "meta/tiff/tifftags.h"

namespace ie {

using iehdphoto::THdpPixelFormat;

namespace {

constexpr const char* kFormat = "HD Photo";

// --- the container check ---------------------------------------------------------

// Bytes of one value of each TIFF field type; 0 for types the library's
// tables do not hold (it would index past them).
constexpr int64_t kTypeSizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

constexpr uint16_t kTagPixelFormat = tifftag::HDPhotoPixelFormat;
// Offset and byte count come in pairs, one pair for the image and one for the alpha plane. The
// offsets count from the container's start, not the stream's.
constexpr uint16_t kTagImageOffset = tifftag::HDPhotoImageOffset;
constexpr uint16_t kTagImageBytes = tifftag::HDPhotoImageByteCount;
constexpr uint16_t kTagAlphaOffset = tifftag::HDPhotoAlphaOffset;
constexpr uint16_t kTagAlphaBytes = tifftag::HDPhotoAlphaByteCount;
// Sub-directories that the library walks to measure them.
constexpr uint16_t kTagExifIfd = tifftag::ExifIFD;
constexpr uint16_t kTagGpsIfd = tifftag::GPSIFD;
constexpr uint16_t kTagInteropIfd = tifftag::InteropIFD;

// The descriptive tags the library takes into its metadata, each with the
// one type it accepts (any other aborts the process inside it) and, where it
// is fixed, the count.
struct TDescriptiveTag {
    // Type is the TIFF field type, the same number that indexes kTypeSizes.
    uint16_t Tag, Type;
    uint32_t Count;  // 0: any count from 1
};
// The row {0x0129, 3, 2} takes only type 3 with exactly two values: type 4, or a count of 1, makes
// Directory fail. The row {0x010D, 2, 0} takes type 2 with any count but zero.
constexpr TDescriptiveTag kDescriptiveTags[] = {
    {0x010D, 2, 0}, {0x010E, 2, 0}, {0x010F, 2, 0}, {0x0110, 2, 0}, {0x011D, 2, 0},
    {0x0131, 2, 0}, {0x0132, 2, 0}, {0x013B, 2, 0}, {0x013C, 2, 0}, {0x8298, 2, 0},
    {0x4746, 3, 1}, {0x4749, 3, 1}, {0x0129, 3, 2}, {0x9C9B, 1, 0},
};

// The closing zero belongs to the signature, so all eight bytes are compared.
constexpr uint8_t kCodestreamSignature[8] = {'W', 'M', 'P', 'H', 'O', 'T', 'O', 0};

// One 12-byte directory entry as stored. Value is the raw last field: the data itself when it fits
// into four bytes, otherwise its offset from the container's start.
struct TEntry {
    uint16_t Tag = 0, Type = 0;
    uint32_t Count = 0, Value = 0;
};

// Good for one walk of one container: the base position is taken at construction, and the
// directories visited add up over the whole walk.
class TContainerCheck {
public:
    TContainerCheck(TStream& stream, TIEReaderGuard& guard) : s_(stream), g_(guard), base_(stream.Position()) {}

    // Moves the stream and leaves it after the bytes read. A short read gives false without a
    // reason in the guard, so callers do the range check first, which records one.
    bool Bytes(int64_t offset, void* buffer, int64_t n) {
        s_.Seek(base_ + offset, soBeginning);
        return s_.Read(buffer, n) == n;
    }

    // One directory: its entries within the stream, their types known, their
    // out-of-line values within the stream; sub-directories the library
    // walks, each once, at most three deep.
    bool Directory(int64_t offset, int depth, std::vector<TEntry>* entries) {
        // The offset is noted before anything is read, so a directory that leads back to itself
        // ends here instead of recursing. Two entries that share one sub-directory are refused as
        // well.
        if (!visited_.insert(offset).second) return g_.Fail("HD Photo: a directory is reached twice");
        uint8_t b2[2];
        if (!g_.CheckRange("directory", offset, 2) || !Bytes(offset, b2, 2)) return false;
        const int64_t count = LoadLE16(b2);
        if (count == 0) return g_.Fail("HD Photo: a directory without entries");
        // Twelve bytes for each entry and four for the offset of the next directory: 3 entries
        // need 40 bytes after the count. Checking this first also means that the buffer below is
        // never larger than what the stream can fill.
        if (!g_.CheckRange("directory entries", offset + 2, count * 12 + 4)) return false;
        std::vector<uint8_t> raw(size_t(count) * 12);
        if (!Bytes(offset + 2, raw.data(), int64_t(raw.size()))) return false;
        for (int64_t i = 0; i < count; ++i) {
            const uint8_t* p = raw.data() + i * 12;
            const TEntry e{LoadLE16(p), LoadLE16(p + 2), LoadLE32(p + 4), LoadLE32(p + 8)};
            if (e.Type == 0 || e.Type > 12) return g_.Fail("HD Photo: tag " + std::to_string(e.Tag) +
                                                            " has the unknown type " + std::to_string(e.Type));
            // Worked out in 64 bits, because a count near 2^32 times 8 would wrap in 32. Up to
            // four bytes lie in the entry itself: two values of type 3 make 4 and need no range
            // check, three make 6 and are looked up at Value.
            const int64_t length = kTypeSizes[e.Type] * int64_t(e.Count);
            if (length > 4 && !g_.CheckRange("tag value", e.Value, length)) return false;
            // An interoperability directory counts only below the top level; at depth 0 its tag is
            // treated as a plain value.
            const bool sub = e.Tag == kTagExifIfd || e.Tag == kTagGpsIfd || (depth > 0 && e.Tag == kTagInteropIfd);
            if (sub) {
                // The top directory has depth 0, its EXIF directory 1 and the interoperability
                // directory in that one 2. A sub-directory found at depth 2 is refused.
                if (depth >= 2) return g_.Fail("HD Photo: sub-directories nest too deep");
                // Without an entry list the nested call checks structure only: the descriptive
                // tags and the duplicates are tested for the top directory alone.
                if (!Directory(e.Value, depth + 1, nullptr)) return false;
            }
            if (entries) {
                for (const TDescriptiveTag& d : kDescriptiveTags)
                    if (e.Tag == d.Tag && (e.Type != d.Type || e.Count == 0 || (d.Count && e.Count != d.Count)))
                        return g_.Fail("HD Photo: tag " + std::to_string(e.Tag) + " has type " +
                                       std::to_string(e.Type) + " and count " + std::to_string(e.Count));
                // With duplicates refused, the entry that Find returns is the only one with its
                // tag, so the value checked is also the value used.
                for (const TEntry& seen : *entries)
                    if (seen.Tag == e.Tag) return g_.Fail("HD Photo: tag " + std::to_string(e.Tag) + " appears twice");
                entries->push_back(e);
            }
        }
        return true;
    }

    // A data block of the container: within the stream, starting with the
    // codestream signature; its header's size is returned. A block whose
    // length runs past the stream may be cut to the stream's end: jxrlib
    // writes the alpha plane's end as its length.
    bool Codestream(const TEntry* offset, const TEntry* bytes, const char* what, int64_t* width, int64_t* height,
                    bool cutToEnd = false) {
        // The pointers come straight from Find, so a missing tag arrives here as null.
        if (!offset || !bytes) return g_.Fail(std::string("HD Photo: the ") + what + " has no offset or length");
        int64_t length = bytes->Value;
        // An offset past the stream's end makes the difference negative, which the length test
        // below then refuses. When the guard does not know the stream's size, the length stays as
        // stored.
        if (cutToEnd && g_.StreamSize() >= 0) length = std::min(length, g_.StreamSize() - int64_t(offset->Value));
        // The header: signature, four bytes of flags, and the sizes.
        if (length < 20) return g_.Fail(std::string("HD Photo: the ") + what + " is too short");
        if (!g_.CheckRange(what, offset->Value, length)) return false;
        // Twenty bytes cover both header forms: the short one keeps its sizes in bytes 12 to 15,
        // the long one in bytes 12 to 19.
        uint8_t h[20];
        if (!Bytes(offset->Value, h, sizeof h)) return false;
        if (std::memcmp(h, kCodestreamSignature, 8) != 0)
            return g_.Fail(std::string("HD Photo: the ") + what + " lacks the codestream signature");
        // The top bit of byte 10 chooses 16-bit sizes over 32-bit ones. They are big-endian,
        // unlike the directory, and stored less one: 01 FF means 511 + 1 = 512. The sum is made in
        // 64 bits, so FF FF FF FF gives 4,294,967,296 and does not wrap to 0.
        if (h[10] & 0x80) {
            *width = int64_t(LoadBE16(h + 12)) + 1;
            *height = int64_t(LoadBE16(h + 14)) + 1;
        } else {
            *width = int64_t(LoadBE32(h + 12)) + 1;
            *height = int64_t(LoadBE32(h + 16)) + 1;
        }
        return true;
    }

private:
    TStream& s_;
    TIEReaderGuard& g_;
    int64_t base_;
    // Offsets of the directories entered so far, at every depth.
    std::set<int64_t> visited_;
};

// The result points into the vector, so it holds only while no entry is added; null when the tag
// is absent.
const TEntry* Find(const std::vector<TEntry>& entries, uint16_t tag) {
    for (const TEntry& e : entries)
        if (e.Tag == tag) return &e;
    return nullptr;
}

// --- the stream adapters -----------------------------------------------------------

// The library's view of an engine stream: positions from where the container
// starts. Nothing may raise inside the library's frames: stream errors become
// failed calls.
class TStreamAdapter : public iehdphoto::THdpStream {
public:
    // The stream must stand at the container's start here, since that position becomes the
    // library's position 0.
    TStreamAdapter(TStream& stream, bool writable) : s_(stream), base_(stream.Position()), writable_(writable) {}

    size_t Read(void* buffer, size_t n) override {
        try {
            // A negative result is raised to 0 before the cast, which would otherwise turn it into
            // a huge count.
            return size_t(std::max<int64_t>(s_.Read(buffer, int64_t(n)), 0));
        } catch (...) {
            return 0;
        }
    }
    bool Write(const void* buffer, size_t n) override {
        // A reader's stream is never written, whatever the library asks.
        if (!writable_) return false;
        try {
            // A partial write counts as a failure, as the library is told only yes or no.
            return s_.Write(buffer, int64_t(n)) == int64_t(n);
        } catch (...) {
            return false;
        }
    }
    bool SetPos(uint64_t position) override {
        try {
            // Keeps base_ + position from overflowing: with a base of 100, the largest position
            // taken is INT64_MAX - 100.
            if (position > uint64_t(INT64_MAX - base_)) return false;
            // A seek that lands anywhere else is a failure, so the library does not go on from a
            // wrong place.
            return s_.Seek(base_ + int64_t(position), soBeginning) == base_ + int64_t(position);
        } catch (...) {
            return false;
        }
    }
    uint64_t GetPos() override {
        try {
            // A stream standing before the container's start reports 0 rather than a wrapped
            // unsigned value.
            return uint64_t(std::max<int64_t>(s_.Position() - base_, 0));
        } catch (...) {
            return 0;
        }
    }
    bool AtEnd() override {
        try {
            return s_.Position() >= s_.Size();
        } catch (...) {
            // A stream that cannot answer counts as ended, so that the library does not expect
            // more data from it.
            return true;
        }
    }

private:
    TStream& s_;
    int64_t base_;
    bool writable_;
};

// --- pixel formats -----------------------------------------------------------------

// The engine format of a frame, by the native switch.
TIEBitmapPixelFormat EngineFormatOf(THdpPixelFormat format, bool native) {
    // Tested before the switch for native formats, so two-level frames stay ie1g either way.
    if (format == THdpPixelFormat::BlackWhite) return ie1g;
    if (!native) return ie24RGB;
    switch (format) {
        case THdpPixelFormat::Gray8: return ie8g;
        case THdpPixelFormat::Gray16: return Grey16;
        case THdpPixelFormat::RGB48: return ieRGB48;
        case THdpPixelFormat::CMYK32: return ieCMYK;
        default: return ie24RGB;
    }
}

// The engine format a decoded frame is first copied into: its own layout
// where the engine has one, else ie24RGB.
TIEBitmapPixelFormat CopyTargetOf(THdpPixelFormat format) {
    return EngineFormatOf(format, true);
}

// One row of the library's layout into a row of CopyTargetOf(format).
void CopyRow(THdpPixelFormat format, const uint8_t* src, uint8_t* dst, int32_t width, int32_t rowBytes) {
    // The destination row must already have the format that CopyTargetOf gives; rowBytes is the
    // packed source row and matters only to the layouts copied whole.
    const size_t w = size_t(width);
    switch (format) {
        case THdpPixelFormat::BlackWhite:
        case THdpPixelFormat::Gray8:
        case THdpPixelFormat::Gray16:
        case THdpPixelFormat::BGR24:
        // These layouts match the engine's byte for byte. A black-and-white row of 10 pixels is
        // copied as 2 bytes.
        case THdpPixelFormat::RGB48: std::memcpy(dst, src, size_t(rowBytes)); break;
        case THdpPixelFormat::CMYK32:
            // The engine keeps CMYK inverted (255 = no ink).
            for (size_t i = 0; i < w * 4; ++i) dst[i] = uint8_t(~src[i]);
            break;
        case THdpPixelFormat::RGB24:
            // Swaps red and blue, because ie24RGB holds blue first, as the straight copy of BGR24
            // above shows.
            for (size_t x = 0; x < w; ++x) {
                dst[3 * x] = src[3 * x + 2];
                dst[3 * x + 1] = src[3 * x + 1];
                dst[3 * x + 2] = src[3 * x];
            }
            break;
        case THdpPixelFormat::BGRX32:
        case THdpPixelFormat::BGRA32:
            // The fourth byte is left out here; for BGRA32, CopyAlphaRow picks it up.
            for (size_t x = 0; x < w; ++x) std::memcpy(dst + 3 * x, src + 4 * x, 3);
            break;
        case THdpPixelFormat::RGBA64:
            // High bytes of the 16-bit samples, machine order.
            for (size_t x = 0; x < w; ++x) {
                uint16_t v[4];
                // Copied out rather than read through a cast pointer, so the source row needs no
                // 16-bit alignment.
                std::memcpy(v, src + 8 * x, 8);
                // Samples arrive as red, green, blue and alpha, and are stored blue first. The low
                // byte is cut off, not rounded: 0x80FF becomes 0x80.
                dst[3 * x] = uint8_t(v[2] >> 8);
                dst[3 * x + 1] = uint8_t(v[1] >> 8);
                dst[3 * x + 2] = uint8_t(v[0] >> 8);
            }
            break;
        case THdpPixelFormat::Unknown: break;
    }
}

// Layouts that carry alpha, which goes into the picture's alpha channel.
bool HasAlpha(THdpPixelFormat format) {
    // BGRX32 has four bytes a pixel too, but its fourth is not alpha.
    return format == THdpPixelFormat::BGRA32 || format == THdpPixelFormat::RGBA64;
}

// One row's alpha of the library's layout.
void CopyAlphaRow(THdpPixelFormat format, const uint8_t* src, uint8_t* dst, int32_t width) {
    // Called only for layouts that HasAlpha accepts, so whatever is not BGRA32 is RGBA64, with
    // alpha as the fourth 16-bit sample at byte 6.
    for (size_t x = 0; x < size_t(width); ++x) {
        if (format == THdpPixelFormat::BGRA32) {
            dst[x] = src[4 * x + 3];
        } else {
            uint16_t a;
            std::memcpy(&a, src + 8 * x + 6, 2);
            dst[x] = uint8_t(a >> 8);
        }
    }
}

// Colour channels without alpha; ReadFrame divides the bits per pixel by this and adds the alpha
// sample itself.
int32_t ChannelsOf(TIEBitmapPixelFormat format) {
    switch (format) {
        case ie1g:
        case ie8g:
        case Grey16: return 1;
        case ieCMYK: return 4;
        default: return 3;
    }
}

// The reverse of EngineFormatOf for the formats that can be written. Unknown makes WriteFrame
// refuse the picture.
THdpPixelFormat WriterFormatOf(TIEBitmapPixelFormat format) {
    switch (format) {
        case ie1g: return THdpPixelFormat::BlackWhite;
        case ie8g: return THdpPixelFormat::Gray8;
        case Grey16: return THdpPixelFormat::Gray16;
        case ie24RGB: return THdpPixelFormat::BGR24;
        case ieCMYK: return THdpPixelFormat::CMYK32;
        case ieRGB48: return THdpPixelFormat::RGB48;
        default: return THdpPixelFormat::Unknown;
    }
}

// The engine's own codec of another container the classes take: TIFF, GIF,
// JPEG, BMP and PNG both ways, ICO for reading only.
const TIECodecDescriptor* EngineCodecOf(TIEFileTypeId type, bool writing) {
    switch (type) {
        case ieftTIFF: return &kTiffCodec;
        case ieftGIF: return &kGifCodec;
        case ieftJPEG: return &kJpegCodec;
        case ieftBMP: return &kBmpCodec;
        case ieftICO: return writing ? nullptr : &kIcoCodec;
        case ieftPNG: return &kPngCodec;
        default: return nullptr;
    }
}

// What an engine codec asks of its caller: no view, no stream header, DPI
// as the file says.
class TPlainHost : public TIECodecHost {
public:
    IViewHost* AttachedView() const override { return nullptr; }
    TColor Background() const override { return background_; }
    void SetBackground(TColor color) override { background_ = color; }
    void FixMissingDpi() override {}
    bool ReadsStreamHeader() const override { return false; }

private:
    TColor background_ = 0xFFFFFF;
};

}  // namespace

bool IsWicAvailable() {
    // Decided once per process, like the component's presence.
    static const bool available = iehdphoto::IsHdPhotoAvailable();
    return available;
}

// Starts at the stream's present position and puts the stream back there at the end. The reason
// for a failure goes to the guard, and info is filled only when the whole check passes.
bool CheckHdPhotoContainer(TStream& stream, TIEReaderGuard& guard, THdPhotoContainer* info) {
    TIEPositionKeeper keep(stream);
    TContainerCheck check(stream, guard);
    uint8_t header[8];
    if (!guard.CheckRange("header", 0, 8) || !check.Bytes(0, header, 8)) return false;
    if (header[0] != 'I' || header[1] != 'I' || header[2] != 0xBC || header[3] != 0x01)
        return guard.Fail("HD Photo: the header is not II BC 01");
    std::vector<TEntry> entries;
    if (!check.Directory(LoadLE32(header + 4), 0, &entries)) return false;
    const TEntry* format = Find(entries, kTagPixelFormat);
    // Sixteen bytes do not fit into an entry, so Directory has already checked that the value lies
    // within the stream.
    if (!format || format->Type != 1 || format->Count != 16) return guard.Fail("HD Photo: no pixel format");
    THdPhotoContainer c;
    if (!check.Codestream(Find(entries, kTagImageOffset), Find(entries, kTagImageBytes), "image data", &c.Width,
                          &c.Height))
        return false;
    // The library's buffers follow the codestream's sizes; they answer to the
    // budget before it sees them.
    if (!guard.CheckImage(c.Width, c.Height, 1)) return false;
    // Its working rows: three rows of 16-pixel blocks, 32-bit coefficients of
    // up to eight channels, however few rows the picture has.
    if (!guard.CheckImage((c.Width + 15) / 16 * 16, 48, 256)) return false;
    // Both tags exist by now, because Codestream fails on a missing one.
    c.ImageOffset = Find(entries, kTagImageOffset)->Value;
    c.ImageBytes = Find(entries, kTagImageBytes)->Value;
    const TEntry* alphaOffset = Find(entries, kTagAlphaOffset);
    const TEntry* alphaBytes = Find(entries, kTagAlphaBytes);
    // Either tag alone starts the check, so an alpha offset without a length is refused instead of
    // being taken as no alpha.
    if (alphaOffset || alphaBytes) {
        int64_t w = 0, h = 0;
        if (!check.Codestream(alphaOffset, alphaBytes, "alpha data", &w, &h, true)) return false;
        if (w != c.Width || h != c.Height) return guard.Fail("HD Photo: the alpha plane's size is not the image's");
    }
    if (info) *info = c;
    return true;
}

// --- TIEWICReader ----------------------------------------------------------------

struct TIEWICReader::TAdapter : TStreamAdapter {
    using TStreamAdapter::TStreamAdapter;
};

TIEWICReader::TIEWICReader() : decoder_(std::make_unique<iehdphoto::THdpDecoder>()) {}

TIEWICReader::~TIEWICReader() {
    // Closes the decoder while the adapter it reads through still exists.
    Close();
}

bool TIEWICReader::Ready() const {
    return decoder_ && IsWicAvailable();
}

// The stream is borrowed and must outlive the reader's use of it; later frame reads seek back to
// start_. Any earlier container is closed first, and a failed call leaves neither codec_ nor
// adapter_ set.
bool TIEWICReader::Open(TStream& stream, TIEFileTypeId fileType) {
    Close();
    if (!Ready()) return false;
    stream_ = &stream;
    start_ = stream.Position();
    if (fileType != ieftHDPhoto) {
        // Another container goes to the engine's codec, when its content is
        // that container's.
        const TIECodecDescriptor* codec = EngineCodecOf(fileType, false);
        if (!codec) return false;
        // A codec without detection steps cannot be asked, so its file type is taken at the
        // caller's word.
        bool known = codec->Detect.empty();
        for (const TIEDetectStep& step : codec->Detect) {
            TIEPositionKeeper keep(stream);
            // One matching step is enough, and the steps after it are not run. Each test begins at
            // the container's start and is told how many bytes remain.
            known = known || step.Test(stream, stream.Size() - start_);
        }
        stream.Seek(start_, soBeginning);
        if (!known) return false;
        codec_ = codec;
        return true;
    }
    adapter_ = std::make_unique<TAdapter>(stream, false);
    // The decoder works through the adapter, so the adapter lives as long as the container is
    // open; a set adapter_ is also the mark of an open HD Photo file.
    if (!decoder_->Open(*adapter_)) {
        adapter_.reset();
        return false;
    }
    return true;
}

int32_t TIEWICReader::FrameCount() const {
    if (codec_) {
        // A codec that cannot count its pages is taken to hold one picture.
        if (!codec_->PageCount) return 1;
        TIEPositionKeeper keep(*stream_);
        stream_->Seek(start_, soBeginning);
        try {
            return std::max(codec_->PageCount(*stream_), 0);
        } catch (const std::exception&) {
            return 0;
        }
    }
    // The library counts in unsigned 32 bits, so the number is capped before it becomes signed.
    return adapter_ ? int32_t(std::min<uint32_t>(decoder_->FrameCount(), INT32_MAX)) : 0;
}

int32_t TIEWICReader::Width() const {
    // For an engine codec the size is 0 until a frame has been read, since only the read fills it
    // in.
    return codec_ ? width_ : adapter_ ? decoder_->Width() : 0;
}

int32_t TIEWICReader::Height() const {
    return codec_ ? height_ : adapter_ ? decoder_->Height() : 0;
}

void TIEWICReader::Close() {
    // The decoder goes before the adapter, which it may still refer to.
    if (decoder_) decoder_->Close();
    adapter_.reset();
    codec_ = nullptr;
    width_ = height_ = 0;
}

bool TIEWICReader::ReadCodecFrame(int32_t index, TIEBitmap* target, TIEProgressRecord& progress,
                                  TIOParamsVals* params) {
    TIOParamsVals scratch;
    TIOParamsVals& p = params ? *params : scratch;
    // No parameters means native formats, the same rule as in ReadFrame.
    const bool native = !params || params->NativePixelFormat;
    // The codec sees the effective switch, and the caller's own value is put back after the read,
    // also when the codec raised a std::exception.
    const bool wasNative = p.NativePixelFormat;
    p.NativePixelFormat = native;
    p.SetImageIndex(index);
    TPlainHost host;
    stream_->Seek(start_, soBeginning);
    try {
        codec_->Read(host, *stream_, target, p, progress, target == nullptr);
    } catch (const std::exception& e) {
        // This guard serves only to record the reason; -1 stands for an unknown stream size.
        TIEReaderGuard(kFormat, -1).Fail(e.what());
        progress.Abort();
    }
    p.NativePixelFormat = wasNative;
    // Codecs report failure through the abort flag rather than a result, so this is the test for
    // success.
    if (progress.Aborted()) return false;
    width_ = p.Width;
    height_ = p.Height;
    // Without the native switch a frame is read as 24 bits, two levels as they are.
    if (target && !native && target->PixelFormat() != ie1g && target->PixelFormat() != ie24RGB &&
        !target->ConvertPixelFormat(ie24RGB)) {
        TIEReaderGuard(kFormat, -1).Fail("the picture cannot be converted to 24 bits");
        progress.Abort();
        return false;
    }
    return true;
}

// Without a target only the parameters are filled, and without params the frame keeps its native
// format. Failures found here abort the progress record as well as returning false, so callers
// need not do it.
bool TIEWICReader::ReadFrame(int32_t index, TIEBitmap* target, TIEProgressRecord& progress, TIOParamsVals* params,
                             TIEReaderGuard& guard) {
    auto fail = [&](const std::string& why) {
        guard.Fail(std::string("HD Photo: ") + why);
        progress.Abort();
        return false;
    };
    if (Ready() && codec_) return ReadCodecFrame(index, target, progress, params);
    if (!Ready() || !adapter_) return fail("no decoder");
    // The range is tested before the cast, which would turn -1 into a large valid-looking index.
    if (index < 0 || index >= FrameCount() || !decoder_->SelectFrame(uint32_t(index)))
        return fail("the file has no frame " + std::to_string(index));
    // Size and resolution are taken now, because the decoder is closed after the copy and the
    // parameters are filled later still.
    const int32_t width = decoder_->Width(), height = decoder_->Height();
    const double resolutionX = decoder_->ResolutionX(), resolutionY = decoder_->ResolutionY();
    // The native layout decides the picture's final format, while the copy layout is the one in
    // which the rows arrive; the two may differ.
    const THdpPixelFormat native = decoder_->NativeFormat();
    const THdpPixelFormat copy = decoder_->CopyFormat();
    if (copy == THdpPixelFormat::Unknown) return fail("a pixel format that cannot be converted");
    const bool nativeSwitch = !params || params->NativePixelFormat;
    const TIEBitmapPixelFormat format = EngineFormatOf(native == THdpPixelFormat::Unknown ? copy : native, nativeSwitch);
    const TIEBitmapPixelFormat copyTarget = CopyTargetOf(copy);
    // The library decodes the whole frame into one buffer, in the widest of
    // the layouts it passes through.
    const size_t stride = (size_t(width) * size_t(iehdphoto::BitsPerPixel(copy)) + 7) / 8;
    if (!guard.CheckImage(width, height, IEBitsPerPixel[copyTarget])) {
        progress.Abort();
        return false;
    }
    const uint64_t bufferSize = decoder_->BufferSize(stride);
    const uint64_t pixels = uint64_t(width) * uint64_t(height);
    // The guard counts in bits per pixel, so the buffer's size is turned into that, rounded up.
    // 3,000 bytes for 100 × 50 pixels are 24,000 bits, or 4.8 a pixel, checked as 5. The cap of
    // 4,096 keeps the value within 32 bits.
    if (!guard.CheckImage(width, height, int32_t(std::min<uint64_t>((bufferSize * 8 + pixels - 1) / pixels, 4096)))) {
        progress.Abort();
        return false;
    }

    if (target) {
        // The rows belong to the decoder and are gone once it is closed, so the copying has to
        // finish before that.
        const uint8_t* rows = decoder_->Decode(stride);
        if (!rows) return fail(decoder_->LastError());
        if (!target->AllocateImage(width, height, copyTarget)) return fail("no memory for the picture");
        TIEBitmap* alpha = HasAlpha(copy) ? target->EnsureAlphaChannel() : nullptr;
        if (HasAlpha(copy) && !alpha) return fail("no memory for the alpha channel");
        progress.Step = 100.0 / height;
        for (int32_t y = 0; y < height; ++y) {
            // An abort leaves the target allocated with only the rows so far filled in.
            if (progress.Aborted()) return false;
            CopyRow(copy, rows + size_t(y) * stride, target->RowPointer(y), width, int32_t(stride));
            if (alpha) CopyAlphaRow(copy, rows + size_t(y) * stride, alpha->RowPointer(y), width);
            progress.FireRow(y);
        }
        // Done once, after the last row, as it judges the whole alpha channel.
        if (alpha) alpha->UpdateAlphaFull();
        // The decoded rows are let go before the conversion needs its memory.
        decoder_->Close();
        // With the native switch off, a Gray16 frame is first copied as Grey16 and then converted
        // to ie24RGB here.
        if (format != copyTarget && !target->ConvertPixelFormat(format)) return fail("the picture cannot be converted");
    }

    if (params) {
        if (stream_) {
            TIEPositionKeeper keep(*stream_);
            stream_->Seek(start_, soBeginning);
            // Read before the fields below are set, so that the decoded frame's own size and
            // resolution have the last word.
            ReadTIFFStreamEXIF(*stream_, *params);
        }
        // Taken from the final format, not the one copied into, so the parameters describe the
        // picture the caller gets. A BGRA32 frame gives 8 bits per sample and 3 + 1 = 4 samples.
        const int32_t channels = ChannelsOf(format);
        params->BitsPerSample = IEBitsPerPixel[format] / channels;
        params->SamplesPerPixel = channels + (HasAlpha(copy) ? 1 : 0);
        params->OriginalWidth = width;
        params->OriginalHeight = height;
        params->Width = width;
        params->Height = height;
        // The fraction is dropped, not rounded: 95.9 becomes 95.
        params->SetDpiX(Trunc(resolutionX));
        params->SetDpiY(Trunc(resolutionY));
    }
    return true;
}

// --- TIEWICWriter ----------------------------------------------------------------

struct TIEWICWriter::TAdapter : TStreamAdapter {
    using TStreamAdapter::TStreamAdapter;
};

TIEWICWriter::TIEWICWriter() : encoder_(std::make_unique<iehdphoto::THdpEncoder>()) {}

TIEWICWriter::~TIEWICWriter() = default;

// A failure here sticks: with failed_ set, WriteFrame and Close both refuse. codec_ stays null for
// HD Photo, which is how the other methods tell the two paths apart.
bool TIEWICWriter::Open(TStream& stream, TIEFileTypeId fileType) {
    codec_ = fileType == ieftHDPhoto ? nullptr : EngineCodecOf(fileType, true);
    if (!IsWicAvailable() || (fileType != ieftHDPhoto && !codec_)) {
        failed_ = true;
        SetWriterError(kFormat, "no encoder for this container");
        return false;
    }
    stream_ = &stream;
    if (!codec_) adapter_ = std::make_unique<TAdapter>(stream, true);
    return true;
}

bool TIEWICWriter::WriteFrame(TIEBitmap& source, TIOParamsVals* params, TIEProgressRecord& progress) {
    auto fail = [&](const std::string& why) {
        failed_ = true;
        SetWriterError(kFormat, why);
        return false;
    };
    if (codec_ && !failed_) {
        // The frame goes to the engine's codec, in a pixel format it takes.
        TIOParamsVals scratch;
        TIOParamsVals& p = params ? *params : scratch;
        TIEBitmap* frame = &source;
        std::unique_ptr<TIEBitmap> copy;
        // WriteFormats holds one bit for each format the codec takes. The conversion is made on a
        // copy, so the caller's picture keeps its format.
        if (!(codec_->WriteFormats & IEFormatBit(source.PixelFormat()))) {
            copy = std::make_unique<TIEBitmap>();
            if (!copy->Assign(&source) || !copy->ConvertPixelFormat(ie24RGB))
                return fail("no storage for a 24-bit copy of the picture");
            frame = copy.get();
        }
        TPlainHost host;
        try {
            codec_->Write(host, *stream_, *frame, p, progress);
        } catch (const std::exception& e) {
            return fail(e.what());
        }
        if (progress.Aborted()) {
            failed_ = true;
            // A reason the codec has already recorded is kept, and the general one fills in only
            // when there is none.
            if (LastWriterError().empty()) SetWriterError(kFormat, "the container's writer failed");
            return false;
        }
        wrote_ = true;
        return true;
    }
    // Catches a call before Open as well as one after an earlier failure.
    if (!adapter_ || failed_) return fail("the writer is not open");
    const TIEBitmapPixelFormat format = source.PixelFormat();
    const THdpPixelFormat layout = WriterFormatOf(format);
    if (layout == THdpPixelFormat::Unknown) return fail("the pixel format has no HD Photo layout");
    iehdphoto::THdpEncoderOptions options;
    double dpiX = 0, dpiY = 0;
    // Without parameters the resolution is passed as 0 and the encoder's options keep their
    // defaults.
    if (params) {
        dpiX = params->DpiX();
        dpiY = params->DpiY();
        options.ImageQuality = params->HDP_Quality;
        options.Lossless = params->HDP_Lossless;
    }
    const int32_t width = source.Width(), height = source.Height();
    if (!encoder_->Begin(*adapter_, layout, width, height, dpiX, dpiY, options)) return fail(encoder_->LastError());
    // Set as soon as the encoder has begun. If a later band fails, failed_ is set too, and Close
    // then returns false without committing.
    wrote_ = true;
    // Bands of whole macroblock rows, as the library takes them.
    constexpr int32_t kBand = 16;
    const size_t rowBytes = (size_t(width) * size_t(iehdphoto::BitsPerPixel(layout)) + 7) / 8;
    std::vector<uint8_t> band(rowBytes * kBand);
    progress.Step = 100.0 / height;
    for (int32_t top = 0; top < height; top += kBand) {
        if (progress.Aborted()) return fail("aborted");
        // The last band may be short: a height of 40 gives bands of 16, 16 and 8 rows.
        const int32_t rows = std::min(kBand, height - top);
        for (int32_t i = 0; i < rows; ++i) {
            // Rows are fetched one by one and packed without gaps, because the encoder expects
            // them exactly rowBytes apart.
            const uint8_t* src = source.RowPointer(top + i);
            uint8_t* dst = band.data() + size_t(i) * rowBytes;
            if (format == ieCMYK) {
                // Turns the engine's inverted CMYK into the library's form, the counterpart of
                // CopyRow. It works in the band buffer, so the source stays as it is.
                for (size_t b = 0; b < rowBytes; ++b) dst[b] = uint8_t(~src[b]);
            } else {
                std::memcpy(dst, src, rowBytes);
            }
        }
        // The last argument marks the final band: at height 40 it is true when top is 32, since 32
        // + 8 reaches 40.
        if (!encoder_->WriteRows(band.data(), rows, rowBytes, top + rows >= height)) return fail(encoder_->LastError());
        progress.FireRow(top + rows - 1);
    }
    return true;
}

// True only when a frame was written and nothing failed. HD Photo output is committed here, so a
// container is not finished before this call succeeds.
bool TIEWICWriter::Close() {
    if (failed_ || !wrote_) return false;
    if (codec_) return true;
    if (!encoder_->Commit()) {
        failed_ = true;
        SetWriterError(kFormat, encoder_->LastError());
        return false;
    }
    return true;
}

// --- the codec procedures ----------------------------------------------------------

void DecodeHdPhotoStream(TStream& stream, TIEBitmap* target, TIOParamsVals& params, bool paramsOnly,
                         TIEProgressRecord& progress) {
    progress.Fire(0);
    const int64_t start = stream.Position();
    // The guard's limit is what remains from the container's start, matching the offsets inside
    // it.
    TIEReaderGuard guard(kFormat, stream.Size() - start);
    if (!CheckHdPhotoContainer(stream, guard)) {
        progress.Abort();
        return;
    }
    {
        TIEWICReader reader;
        if (!reader.Open(stream, ieftHDPhoto)) {
            guard.Fail("HD Photo: the container cannot be opened");
            progress.Abort();
            return;
        }
        // Counted before the frame is read, because ReadFrame closes the decoder once the picture
        // is copied. The count is stored only when the read succeeds.
        const int32_t frames = reader.FrameCount();
        if (reader.ReadFrame(params.ImageIndex(), paramsOnly ? nullptr : target, progress, &params, guard))
            params.SetImageCount(frames);
    }
    progress.Fire(0);
}

void EncodeHdPhotoStream(TStream& stream, TIEBitmap& source, TIOParamsVals& params, TIEProgressRecord& progress) {
    if (!IsWicAvailable()) {
        SetWriterError(kFormat, "no encoder");
        progress.Abort();
        return;
    }
    progress.Fire(0);
    // Kept because the tags are put in by a second pass that has to begin at the container's first
    // byte.
    const int64_t start = stream.Position();
    bool ok = false;
    {
        TIEWICWriter writer;
        ok = writer.Open(stream, ieftHDPhoto) && writer.WriteFrame(source, &params, progress);
        // Close stands first so that it runs even after a failed write; with the operands swapped
        // it would be skipped. The block ends the writer before the stream is read again.
        ok = writer.Close() && ok;
    }
    // A failed write leaves no container to put tags into.
    if (!ok) {
        progress.Abort();
        return;
    }
    stream.Seek(start, soBeginning);
    // The container holds the resolution in tags of its own, which the
    // encoder wrote; the library's tools warn of TIFF's resolution tags as
    // unknown ones.
    if (!InjectTiffExifTags(&stream, &stream, "", params, 0, "", false)) {
        SetWriterError(kFormat, "the EXIF tags cannot be put into the written file");
        progress.Abort();
        return;
    }
    // The rewritten container may be shorter than the one it replaced.
    if (stream.Position() < stream.Size()) stream.SetSize(stream.Position());
    progress.Fire(0);
}

// Gives 0 when the library is unavailable, the container check fails or the reader cannot open it;
// the stream's position is kept.
int32_t CountHdPhotoFrames(TStream& stream) {
    if (!IsWicAvailable()) return 0;
    TIEPositionKeeper keep(stream);
    TIEReaderGuard guard(kFormat, stream.Size() - stream.Position());
    if (!CheckHdPhotoContainer(stream, guard)) return 0;
    TIEWICReader reader;
    return reader.Open(stream, ieftHDPhoto) ? reader.FrameCount() : 0;
}

int32_t CountHdPhotoFrames(const std::string& fileName) {
    if (!IsWicAvailable()) return 0;
    // Opened after the availability test, so without the library the file is not touched. Errors
    // from opening it are not caught here and reach the caller.
    TIEWideFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    return CountHdPhotoFrames(file);
}

}  // namespace ie
