#include "formats/gif/giffilt.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/iealloc.h"
#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/iecolorutils.h"
#include "core/ieglobals.h"
#include "core/ieguard.h"
#include "core/iemask.h"
#include "core/ieprogress.h"
#include "core/iesafefile.h"
#include "core/iestream.h"
#include "core/iestreams.h"
#include "core/stdquant.h"
#include "formats/gif/giflzw.h"
#include "formats/iecodecutil.h"
#include "meta/ieparams.h"

namespace ie {

namespace {

constexpr uint8_t kExtension = 0x21, kImage = 0x2C, kTrailer = 0x3B;
constexpr uint8_t kGraphicControl = 0xF9, kComment = 0xFE;

// LZW codes of 12 bits name strings of fewer than 4,096 indices, so image
// data can hold at most 4,096 pixels in every 1.5 bytes.
constexpr double kMinBytesPerPixel = 12.0 / 8.0 / 4096.0;

// The pixel buffer of the index block, freed on every way out.
struct TLargeBlock {
    uint8_t* Data = nullptr;
    explicit TLargeBlock(int64_t n) : Data(static_cast<uint8_t*>(AllocLargeBlock(n))) {}
    ~TLargeBlock() { FreeLargeBlock(Data); }
    TLargeBlock(const TLargeBlock&) = delete;
    TLargeBlock& operator=(const TLargeBlock&) = delete;
};

int ReadByte(TStream& stream) {
    uint8_t b;
    return stream.Read(&b, 1) == 1 ? b : -1;
}

// Skips data sub-blocks up to and including the terminator, or to the end;
// false when the stream ends before the terminator (a file cut short).
bool SkipSubBlocks(TStream& stream, int64_t size) {
    for (;;) {
        const int n = ReadByte(stream);
        if (n == 0) return true;
        if (n < 0) return false;
        const int64_t at = stream.Position();
        if (at + n > size) {
            stream.Seek(size, soBeginning);
            return false;
        }
        stream.Seek(n, soCurrent);
    }
}

// The wanted frame's image data (code size and sub-blocks) ends before the
// stream does; the position is restored.
bool FrameDataComplete(TStream& stream, int64_t size) {
    TIEPositionKeeper keep(stream);
    return ReadByte(stream) >= 0 && SkipSubBlocks(stream, size);
}

// A colour table of the file as B, G, R entries; false when the stream ends first.
bool ReadColorTable(TStream& stream, int32_t entries, std::vector<TRGB>& table) {
    std::vector<uint8_t> raw(size_t(entries) * 3);
    if (ReadFully(stream, raw.data(), int64_t(raw.size())) != int64_t(raw.size())) return false;
    table.resize(size_t(entries));
    for (int32_t i = 0; i < entries; ++i) table[size_t(i)] = MakeRGB(raw[3 * i], raw[3 * i + 1], raw[3 * i + 2]);
    return true;
}

// An entry that the table does not have (or a frame without any table) is black.
TRGB EntryOf(const std::vector<TRGB>& table, int32_t index) {
    return index >= 0 && index < int32_t(table.size()) ? table[size_t(index)] : IEBlack;
}

// What the graphic control extension before the wanted frame said.
struct TGraphicControl {
    uint8_t Flags = 0;
    uint16_t Delay = 0;
    uint8_t TransparentIndex = 0;
};

// The wanted frame's rows of indices into the target (palette colours, the
// indices themselves, or two levels) and the transparency mask, a row at a
// time as the decoder hands them on.
class TFrameRows : public TGifIndexRows {
public:
    TFrameRows(TIEBitmap& target, TIEMask* mask, const TRGB* palette, int32_t transparent, int32_t height,
               bool interlaced)
        : target_(target), mask_(mask), transparent_(transparent), order_(height, interlaced) {
        for (int32_t i = 0; i < 256; ++i) std::memcpy(&palette4_[i], &palette[i], 3);
    }

    void Row(int32_t, const uint8_t* indices, int32_t count) override {
        const int32_t y = order_.Row();
        if (y >= target_.Height()) return;
        order_.Next();
        Put(y, indices, count);
    }

    // Rows (and the rest of a row) the data did not reach read as index 0;
    // true when there were any.
    bool FillTheRest(int32_t height) {
        const bool any = partialRow_ >= 0 || order_.Row() < height;
        const int32_t width = target_.Width();
        std::vector<uint8_t> zeros(size_t(width), 0);
        if (partialRow_ >= 0) Put(partialRow_, zeros.data(), width, partialCount_);
        for (; order_.Row() < height; order_.Next()) Put(order_.Row(), zeros.data(), width);
        return any;
    }

    bool AnyTransparent() const { return anyTransparent_; }

private:
    // Indices [from, count) of row y.
    void Put(int32_t y, const uint8_t* indices, int32_t count, int32_t from = 0) {
        if (count < target_.Width() && from == 0) partialRow_ = y, partialCount_ = count;
        if (from > 0) partialRow_ = -1;
        uint8_t* to = target_.RowPointer(y);
        switch (target_.PixelFormat()) {
            case ie1g:
                for (int32_t x = from; x < count; ++x) {
                    const uint8_t bit = uint8_t(0x80 >> (x & 7));
                    to[x >> 3] = indices[x] == 1 ? uint8_t(to[x >> 3] | bit) : uint8_t(to[x >> 3] & ~bit);
                }
                break;
            case ie8p:
                std::memcpy(to + from, indices + from, size_t(count - from));
                break;
            default: {
                // Four bytes a pixel, each store overlapping the next pixel;
                // the row's last pixel is stored in its three bytes.
                int32_t x = from;
                uint8_t* p = to + 3 * int64_t(from);
                for (; x + 1 < count; ++x, p += 3) std::memcpy(p, &palette4_[indices[x]], 4);
                if (x < count) std::memcpy(p, &palette4_[indices[x]], 3);
            }
        }
        if (mask_) {
            uint8_t* m = mask_->RowPointer(y);
            for (int32_t x = from; x < count; ++x) {
                const bool clear = indices[x] == transparent_;
                m[x] = clear ? 0 : 255;
                anyTransparent_ |= clear;
            }
        }
    }

    TIEBitmap& target_;
    TIEMask* mask_;
    uint32_t palette4_[256] = {};
    int32_t transparent_;
    TGifRowOrder order_;
    int32_t partialRow_ = -1, partialCount_ = 0;
    bool anyTransparent_ = false;
};

// The wanted frame's pixels: indices decoded and turned into target (and the
// transparency mask). False when the frame cannot be read; the reason is in
// the guard.
bool DecodeFrame(TStream& stream, int64_t streamSize, TIEBitmap& target, int32_t width, int32_t height, bool interlaced,
                 const std::vector<TRGB>& map, int32_t bits, const TGraphicControl& gce, bool ignoreTransparency,
                 std::unique_ptr<TIEMask>& mask, TIEProgressRecord& progress, TIOParamsVals& params,
                 TIEReaderGuard& guard, bool& dataShort) {
    const bool bilevel = bits == 1 && map.size() == 2 && map[0] == IEBlack && map[1] == IEWhite;
    const TIEBitmapPixelFormat format = bilevel ? ie1g : params.NativePixelFormat ? ie8p : ie24RGB;
    // The declared size against what the rest of the stream could code.
    if (!guard.CheckImage(width, height, IEBitsPerPixel[format], kMinBytesPerPixel)) return false;
    const TGifLzwDecodeProc decode = params.GIF_LZWDecoder ? params.GIF_LZWDecoder : IEGlobals().GifLzwDecode;
    if (!decode) return guard.Fail("no LZW decoder is installed");
    // A frame of more than 65,000 pixels a side must be followed by more
    // than a trailer: such a size with nothing after it is no picture.
    if (!bilevel && (width > 65000 || height > 65000)) {
        const int64_t start = stream.Position();
        ReadByte(stream);
        SkipSubBlocks(stream, streamSize);
        const int64_t after = stream.Position();
        stream.Seek(start, soBeginning);
        if (streamSize - after < 2000)
            return guard.Fail("frame of " + std::to_string(width) + " x " + std::to_string(height) +
                              " pixels at the end of the stream");
    }
    if (!target.AllocateImage(width, height, format))
        return guard.Fail("no memory for " + std::to_string(width) + " x " + std::to_string(height) + " pixels");

    // Codes may reach past a short table: such indices show black.
    TRGB palette[256];
    for (int32_t i = 0; i < 256; ++i) palette[i] = EntryOf(map, i);
    if (format == ie8p) {
        for (int32_t i = 0; i < 256; ++i) target.SetPaletteEntry(i, palette[i]);
        target.SetPaletteUsed(1 << bits);
    }
    mask.reset();
    std::unique_ptr<TIEMask> m;
    if (!ignoreTransparency && (gce.Flags & 1)) {
        m = std::make_unique<TIEMask>();
        if (!m->AllocateMap(width, height, 8)) return guard.Fail("no memory for the transparency mask");
    }
    const int64_t before = stream.Position();
    // Our own decoder hands on its rows as it decodes them, so that no buffer
    // of the whole frame's indices is held beside the picture; another one
    // fills such a buffer, whose rows are in their places already.
    const bool own = decode == &DecodeGifLzw;
    TFrameRows rows(target, m.get(), palette, gce.TransparentIndex, height, own && interlaced);
    if (own) {
        DecodeGifLzwRows(stream, height, width, rows);
    } else {
        TLargeBlock indices(int64_t(width) * height);
        if (!indices.Data) return guard.Fail("no memory for " + std::to_string(int64_t(width) * height) + " indices");
        decode(stream, height, width, indices.Data, interlaced);
        for (int32_t y = 0; y < height; ++y) rows.Row(y, indices.Data + int64_t(y) * width, width);
    }
    if (stream.Position() == before) return guard.Fail("bad LZW code size or code data");
    dataShort = rows.FillTheRest(height);
    progress.Fire(70);
    if (progress.Aborted()) return false;
    if (m) {
        m->UpdateFull();
        if (rows.AnyTransparent() && !m->Full()) mask = std::move(m);
    }
    return true;
}

// The header and the logical screen into params, and the global colour
// table; false, with the reason in the guard, when the stream is no GIF or
// ends before a frame could start.
bool ReadScreen(TStream& stream, int64_t streamSize, TIEReaderGuard& guard, TIOParamsVals& params, uint8_t& screenFlags,
                std::vector<TRGB>& global) {
    uint8_t h[13];
    if (ReadFully(stream, h, 13) != 13 || std::memcmp(h, "GIF", 3) != 0) return guard.Fail("no \"GIF\" signature");
    params.GIF_Version.assign(reinterpret_cast<const char*>(h), 6);
    // The comments are the file's: a frame read again (as the composition of
    // an animation reads every frame before the wanted one) lists them once.
    params.GIF_Comments.clear();
    params.GIF_ScreenWidth = LoadLE16(h + 6);
    params.GIF_ScreenHeight = LoadLE16(h + 8);
    params.GIF_PixelAspectRatio = h[12];
    params.SetDpiX(IEGlobals().DefaultDpiX);
    params.SetDpiY(IEGlobals().DefaultDpiY);
    params.SamplesPerPixel = 1;
    screenFlags = h[10];
    if ((screenFlags & 0x80) && !ReadColorTable(stream, 2 << (screenFlags & 7), global))
        return guard.Fail("global colour table cut short");
    params.GIF_Background = EntryOf(global, h[11]);
    if (stream.Position() >= streamSize) return guard.Fail("nothing after the header");
    return true;
}

// Four bytes are the extension's own; a longer block carries nothing this
// reader knows, and a shorter one leaves zeros.
TGraphicControl ReadGraphicControl(TStream& stream, int64_t streamSize) {
    const int size = ReadByte(stream);
    uint8_t b[4] = {};
    if (size > 0) {
        uint8_t block[255];
        const int64_t got = ReadFully(stream, block, size);
        std::memcpy(b, block, size_t(std::min<int64_t>(got, 4)));
    }
    TGraphicControl gce;
    gce.Flags = b[0];
    gce.Delay = LoadLE16(b + 1);
    gce.TransparentIndex = b[3];
    if (size > 0) SkipSubBlocks(stream, streamSize);
    return gce;
}

// Every sub-block of a comment extension is a text of its own, up to its
// first zero byte.
void ReadComments(TStream& stream, TIOParamsVals& params) {
    for (;;) {
        const int n = ReadByte(stream);
        if (n <= 0) break;
        char text[255];
        const int64_t got = ReadFully(stream, text, n);
        const size_t length = strnlen(text, size_t(got));
        if (length > 0) params.GIF_Comments.emplace_back(text, length);
        if (got < n) break;
    }
}

// An extension after its introducer: the graphic control that stands before
// the wanted frame, the comments, and the rest passed over.
void ReadExtension(TStream& stream, int64_t streamSize, bool beforeWanted, TGraphicControl& gce,
                   TIOParamsVals& params) {
    const int label = ReadByte(stream);
    if (label == kGraphicControl && beforeWanted)
        gce = ReadGraphicControl(stream, streamSize);
    else if (label == kComment)
        ReadComments(stream, params);
    else if (label >= 0)
        SkipSubBlocks(stream, streamSize);
}

// A frame's image descriptor and its local colour table; false when the
// stream ends before them or right after them.
bool ReadFrameDescriptor(TStream& stream, int64_t streamSize, uint8_t (&d)[9], std::vector<TRGB>& local) {
    if (ReadFully(stream, d, 9) != 9 || stream.Position() >= streamSize) return false;
    return !(d[8] & 0x80) || ReadColorTable(stream, 2 << (d[8] & 7), local);
}

// A frame's image data (the LZW code size and the sub-blocks) passed over;
// false when the stream ends inside it.
bool SkipFrameData(TStream& stream, int64_t streamSize) {
    ReadByte(stream);
    return SkipSubBlocks(stream, streamSize);
}

// What the wanted frame is decoded with.
struct TWantedFrame {
    int32_t Width = 0, Height = 0;
    bool Interlaced = false;
    int32_t Bits = 1;
    std::vector<TRGB> Map;
};

// The wanted frame's descriptor and graphic control into params, and its
// colour map: the frame's table with 2^bits entries. A file without any
// table gets black and white.
TWantedFrame StoreFrameParams(const uint8_t (&d)[9], uint8_t screenFlags, const std::vector<TRGB>& global,
                              const std::vector<TRGB>& local, const TGraphicControl& gce, TIOParamsVals& params) {
    const uint8_t frameFlags = d[8];
    const bool hasLocal = (frameFlags & 0x80) != 0;
    const std::vector<TRGB>& table = hasLocal ? local : global;
    TWantedFrame f;
    f.Width = LoadLE16(d + 4), f.Height = LoadLE16(d + 6);
    f.Interlaced = (frameFlags & 0x40) != 0;
    params.GIF_TransparentColor = EntryOf(table, gce.TransparentIndex);
    params.GIF_XPos = LoadLE16(d);
    params.GIF_YPos = LoadLE16(d + 2);
    params.Width = params.OriginalWidth = f.Width;
    params.Height = params.OriginalHeight = f.Height;
    params.GIF_Delay = gce.Delay;
    params.GIF_Transparent = (gce.Flags & 1) != 0;
    params.GIF_Interlaced = f.Interlaced;
    params.GIF_DisposalMethod = uint8_t((gce.Flags >> 2) & 7);

    f.Bits = (hasLocal ? frameFlags & 7 : screenFlags & 7) + 1;
    params.BitsPerSample = f.Bits;
    f.Map.assign(size_t(1) << f.Bits, IEBlack);
    if (!hasLocal && !(screenFlags & 0x80))
        f.Map[1] = IEWhite;
    else
        for (size_t i = 0; i < f.Map.size(); ++i) f.Map[i] = EntryOf(table, int32_t(i));
    params.ColorMap = f.Map;
    return f;
}

}  // namespace

void DecodeGifStream(TStream& stream, TIEBitmap* target, int32_t& frameCount, bool ignoreTransparency,
                     std::unique_ptr<TIEMask>& mask, bool paramsOnly, TIEProgressRecord& progress,
                     TIOParamsVals& params) {
    mask.reset();
    frameCount = 0;
    progress.Fire(0);
    if (progress.Aborted()) return;
    const int64_t streamSize = stream.Size();
    TIEReaderGuard header("GIF", std::max<int64_t>(streamSize - stream.Position(), 0));
    uint8_t screenFlags = 0;
    std::vector<TRGB> global;
    if (!ReadScreen(stream, streamSize, header, params, screenFlags, global)) {
        progress.Abort();
        return;
    }

    const int32_t wanted = params.GIF_ImageIndex;
    int32_t counter = 0;
    TGraphicControl gce;
    bool cut = false;        // the stream ends inside a frame
    bool dataShort = false;  // the frame's codes end before its last pixel
    while (!progress.Aborted()) {
        int introducer = ReadByte(stream);
        if (introducer < 0) introducer = kTrailer;
        if (introducer == kTrailer) break;
        if (introducer == kExtension) {
            ReadExtension(stream, streamSize, counter == wanted, gce, params);
            continue;
        }
        if (introducer != kImage) continue;

        uint8_t d[9];
        std::vector<TRGB> local;
        if (!ReadFrameDescriptor(stream, streamSize, d, local)) {
            cut = true;
            break;
        }
        if (counter != wanted) {
            if (!SkipFrameData(stream, streamSize)) cut = true;
            ++counter;
            continue;
        }

        progress.Fire(30);
        if (progress.Aborted()) break;
        const TWantedFrame f = StoreFrameParams(d, screenFlags, global, local, gce, params);
        if (!FrameDataComplete(stream, streamSize)) cut = true;
        if (paramsOnly || !target) {
            SkipFrameData(stream, streamSize);
        } else {
            TIEReaderGuard guard("GIF", std::max<int64_t>(streamSize - stream.Position(), 0));
            if (!DecodeFrame(stream, streamSize, *target, f.Width, f.Height, f.Interlaced, f.Map, f.Bits, gce,
                             ignoreTransparency, mask, progress, params, guard, dataShort)) {
                progress.Abort();
                break;
            }
        }
        ++counter;
    }
    frameCount = counter;
    params.SetImageCount(counter);
    // What the file holds is shown; the read says that it is not all.
    if (cut && !progress.Aborted())
        params.AddReadWarning("GIF: the file is cut short; the picture shows only what it holds");
    else if (dataShort && !progress.Aborted())
        params.AddReadWarning("GIF: the frame's image data ends before its last pixel; the pixels it does not "
                              "reach read as index 0");
    if (!progress.Aborted()) progress.Fire(100);
}

// ---------------------------------------------------------------------------
// Writing

namespace {

// Hands every write on through WriteStreamOrAbort, so that a short write in
// the LZW data sets the writer's abort flag like its own blocks do.
class TAbortingWriter : public TStream {
public:
    TAbortingWriter(TStream& target, bool* aborting) : target_(target), aborting_(aborting) {}
    int64_t Read(void* buffer, int64_t count) override { return target_.Read(buffer, count); }
    int64_t Write(const void* buffer, int64_t count) override {
        if (*aborting_) return 0;
        WriteStreamOrAbort(target_, aborting_, buffer, count);
        return *aborting_ ? 0 : count;
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override { return target_.Seek(offset, origin); }
    int64_t Size() override { return target_.Size(); }

private:
    TStream& target_;
    bool* aborting_;
};

// True when every pixel has the same colour, which then is c.
bool SingleColour(TIEBitmap& bitmap, TRGB& c) {
    std::vector<TRGB> row(size_t(bitmap.Width()));
    for (int32_t y = 0; y < bitmap.Height(); ++y) {
        ReadRowAsRGB(bitmap, y, row.data());
        if (y == 0) c = row[0];
        for (const TRGB& p : row)
            if (!(p == c)) return false;
    }
    return true;
}

void PutLE16(std::vector<uint8_t>& out, int32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

// The palette's bits and entries written.
struct TGifDepth {
    int32_t Bits = 8;
    int32_t Count = 256;  // the entries the pixels use; one more is the transparent one
    bool Alpha = false;
};

// A 16-bit PNG leaves 16 here; a GIF palette has at most 8 bits. A colour
// picture whose bits were carried over from the read gets as many as its
// colours need. Two entries leave no room for a reserved transparent one: a
// 1-bit file is written opaque.
TGifDepth ChooseDepth(TIEBitmap& source, TIOParamsVals& params) {
    const TIEOneSampleChoice choice = ChooseOneSampleLayout(source, params, 0x1FE);
    TGifDepth depth;
    depth.Bits = choice.Kind == TIEOneSampleChoice::Palette ? choice.Bits : std::clamp(params.BitsPerSample, 1, 8);
    depth.Alpha = source.AlphaChannelPresent() && depth.Bits > 1;
    depth.Count = 1 << depth.Bits;
    if (depth.Alpha) {
        --depth.Count;
        params.GIF_Transparent = true;
    }
    return depth;
}

// The indices of a 1-bit file. One or two colours keep their own colours;
// more become black and white. False when no copy could be made.
bool BilevelIndices(TIEBitmap& source, std::vector<TRGB>& palette, uint8_t* indices) {
    const int32_t width = source.Width(), height = source.Height();
    std::unique_ptr<TIEBitmap> copy;
    TIEBitmap* work = &source;
    palette[0] = IEBlack, palette[1] = IEWhite;
    if (source.PixelFormat() != ie1g) {
        TRGB c0, c1;
        copy = ReduceTwoColorsToBilevel(source, c0, c1);
        if (copy) {
            palette[0] = c0, palette[1] = c1;
        } else if (SingleColour(source, c0)) {
            copy = TIEBitmap::CreateSized(width, height, ie1g);
            if (!copy || copy->Width() != width) return false;
            copy->FillAll(0);
            palette[0] = palette[1] = c0;
        } else {
            copy = TIEBitmap::CreateSized(width, height, ie1g);
            if (!copy || copy->Width() != width || !copy->ConvertFrom(&source)) return false;
        }
        work = copy.get();
    }
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = work->RowPointer(y);
        uint8_t* to = indices + int64_t(y) * width;
        for (int32_t x = 0; x < width; ++x) to[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
    }
    return true;
}

// The indices of a palette of more than two entries, quantized from a 24-bit
// copy of any other layout than ie24RGB and ie8p (kept in copy); pixels that
// are not opaque take the transparent entry. Null when no copy could be
// made, else the rows indexed.
TIEBitmap* ColourIndices(TIEBitmap& source, const TGifDepth& depth, std::vector<TRGB>& palette,
                         std::unique_ptr<TIEBitmap>& copy, std::unique_ptr<TIEQuantizer>& quantizer, uint8_t* indices) {
    const int32_t width = source.Width(), height = source.Height();
    const int32_t count = depth.Count;
    TIEBitmap* alphaChannel = depth.Alpha ? source.AlphaChannel() : nullptr;
    TIEBitmap* work = &source;
    const TIEBitmapPixelFormat format = source.PixelFormat();
    if (format != ie24RGB && format != ie8p) {
        copy = TIEBitmap::CreateSized(width, height, ie24RGB);
        if (!copy || copy->Width() != width || !copy->ConvertFrom(&source)) return nullptr;
        work = copy.get();
    }
    quantizer = std::make_unique<TIEQuantizer>(*work, palette.data(), count);
    // Indices of an ie8p picture past the entries written go to the
    // nearest one that is.
    uint8_t lookup[256];
    if (work->PixelFormat() == ie8p)
        for (int32_t i = 0; i < 256; ++i)
            lookup[i] = uint8_t(
                i < count && i < work->PaletteCount() ? i : quantizer->PaletteIndexOf(work->GetPaletteEntry(i)));
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = work->RowPointer(y);
        const uint8_t* a = alphaChannel ? alphaChannel->RowPointer(y) : nullptr;
        uint8_t* to = indices + int64_t(y) * width;
        if (work->PixelFormat() == ie8p) {
            for (int32_t x = 0; x < width; ++x) to[x] = lookup[row[x]];
        } else {
            const TRGB* rgb = reinterpret_cast<const TRGB*>(row);
            for (int32_t x = 0; x < width; ++x) to[x] = uint8_t(quantizer->PaletteIndexOf(rgb[x]));
        }
        if (a)
            for (int32_t x = 0; x < width; ++x)
                if (a[x] != 255) to[x] = uint8_t(count);
    }
    return work;
}

// The header, the logical screen with the global colour table, the graphic
// control extension and the image descriptor. indexOf gives a parameter's
// colour as a palette entry.
template <typename IndexOf>
std::vector<uint8_t> HeaderBlocks(const TIOParamsVals& params, int32_t width, int32_t height, const TGifDepth& depth,
                                  const std::vector<TRGB>& palette, IndexOf indexOf) {
    const int32_t bits = depth.Bits, count = depth.Count;
    const int32_t x = std::clamp(params.GIF_XPos, 0, 65535 - width);
    const int32_t y = std::clamp(params.GIF_YPos, 0, 65535 - height);
    std::vector<uint8_t> out;
    std::string version = params.GIF_Version.substr(0, 6);
    if (version.size() != 6 || version.compare(0, 3, "GIF") != 0) version = "GIF89a";
    out.insert(out.end(), version.begin(), version.end());
    // The logical screen holds the frame where it stands.
    PutLE16(out, x + width);
    PutLE16(out, y + height);
    out.push_back(uint8_t(0x80 | (bits - 1) << 4 | (bits - 1)));
    out.push_back(uint8_t(indexOf(params.GIF_Background)));
    out.push_back(0);
    for (int32_t i = 0; i < (1 << bits); ++i) {
        const TRGB c = depth.Alpha && i == count ? params.GIF_TransparentColor : palette[size_t(i)];
        out.push_back(c.r), out.push_back(c.g), out.push_back(c.b);
    }
    out.insert(out.end(), {kExtension, kGraphicControl, 4});
    out.push_back(uint8_t((params.GIF_Transparent ? 1 : 0) | (params.GIF_DisposalMethod & 7) << 2));
    PutLE16(out, std::clamp(params.GIF_Delay, 0, 65535));
    out.push_back(uint8_t(depth.Alpha ? count : indexOf(params.GIF_TransparentColor)));
    out.push_back(0);
    out.push_back(kImage);
    PutLE16(out, x);
    PutLE16(out, y);
    PutLE16(out, width);
    PutLE16(out, height);
    out.push_back(uint8_t(params.GIF_Interlaced ? 0x40 : 0));
    return out;
}

// The comment extension and the trailer. A comment longer than a sub-block
// goes on in the next one; an empty one would end the extension early.
std::vector<uint8_t> CommentsAndTrailer(const TIOParamsVals& params) {
    std::vector<uint8_t> out{kExtension, kComment};
    for (const std::string& comment : params.GIF_Comments)
        for (size_t at = 0; at < comment.size(); at += 255) {
            const size_t n = std::min<size_t>(255, comment.size() - at);
            out.push_back(uint8_t(n));
            out.insert(out.end(), comment.begin() + int64_t(at), comment.begin() + int64_t(at + n));
        }
    out.push_back(0);
    out.push_back(kTrailer);
    return out;
}

}  // namespace

void EncodeGifStream(TStream& stream, TIEBitmap& source, TIOParamsVals& params, TIEProgressRecord& progress) {
    bool* aborting = progress.Aborting;
    progress.Fire(0);
    if (*aborting) return;
    const int32_t width = source.Width(), height = source.Height();
    // The file's fields are 16-bit.
    if (width < 1 || height < 1 || width > 65535 || height > 65535) {
        SetWriterError("GIF", "image of " + std::to_string(width) + " x " + std::to_string(height) +
                                  " pixels: a side must be 1 to 65535");
        progress.Abort();
        return;
    }
    const TGifDepth depth = ChooseDepth(source, params);

    TLargeBlock indices(int64_t(width) * height + 9);
    if (!indices.Data) {
        SetWriterError("GIF", "no memory for the indices");
        progress.Abort();
        return;
    }
    std::vector<TRGB> palette(256, IEBlack);
    std::unique_ptr<TIEBitmap> copy;
    std::unique_ptr<TIEQuantizer> quantizer;
    // The rows indexed (the quantizer's source), null when no copy could be made.
    TIEBitmap* const work = depth.Bits == 1 ? (BilevelIndices(source, palette, indices.Data) ? &source : nullptr)
                                            : ColourIndices(source, depth, palette, copy, quantizer, indices.Data);
    if (!work) {
        progress.Abort();
        return;
    }
    progress.Fire(30);
    if (*aborting) return;

    // The colour of a parameter as the nearest palette entry (the quantizer's
    // own answer for a 24-bit picture).
    auto indexOf = [&](TRGB c) {
        if (quantizer && work->PixelFormat() == ie24RGB) return quantizer->PaletteIndexOf(c);
        return std::max(NearestPaletteEntry(palette.data(), depth.Count, c), 0);
    };
    const std::vector<uint8_t> header = HeaderBlocks(params, width, height, depth, palette, indexOf);
    WriteStreamOrAbort(stream, aborting, header.data(), int64_t(header.size()));
    progress.Fire(70);
    if (*aborting) return;

    const TGifLzwEncodeProc encode = params.GIF_LZWEncoder ? params.GIF_LZWEncoder : IEGlobals().GifLzwEncode;
    if (!encode) {
        SetWriterError("GIF", "no LZW encoder is installed");
        progress.Abort();
        return;
    }
    TAbortingWriter writer(stream, aborting);
    encode(writer, height, width, depth.Bits, indices.Data, params.GIF_Interlaced);
    if (*aborting) return;

    const std::vector<uint8_t> trailer = CommentsAndTrailer(params);
    WriteStreamOrAbort(stream, aborting, trailer.data(), int64_t(trailer.size()));
    if (!*aborting) progress.Fire(100);
}

// ---------------------------------------------------------------------------
// Frame removal and counting

namespace {

// Copies (out not null) or passes over n bytes; false when the stream ended first.
bool Pass(TStream& in, TStream* out, int64_t n, int64_t size) {
    if (n <= 0) return true;
    if (!out) {
        const int64_t at = in.Position();
        in.Seek(std::min(at + n, size), soBeginning);
        return at + n <= size;
    }
    uint8_t buffer[4096];
    while (n > 0) {
        const int64_t k = std::min<int64_t>(n, sizeof buffer);
        const int64_t got = ReadFully(in, buffer, k);
        if (got > 0) out->WriteBuffer(buffer, got);
        if (got < k) return false;
        n -= k;
    }
    return true;
}

// Sub-blocks up to the terminator; false when the stream ended first.
bool PassSubBlocks(TStream& in, TStream* out, int64_t size) {
    for (;;) {
        const int n = ReadByte(in);
        if (n < 0) return false;
        const uint8_t b = uint8_t(n);
        if (out) out->WriteBuffer(&b, 1);
        if (n == 0) return true;
        if (!Pass(in, out, n, size)) return false;
    }
}

// The copy of the GIF at in's position without frame n into out (null: only
// count). Returns the frames kept; 0 when it is no GIF.
int32_t CopyWithoutFrame(TStream& in, int32_t n, TStream* out) {
    const int64_t size = in.Size();
    uint8_t h[13];
    if (ReadFully(in, h, 13) != 13 || std::memcmp(h, "GIF", 3) != 0) return 0;
    std::memcpy(h + 3, "89a", 3);
    if (out) out->WriteBuffer(h, 13);
    if (h[10] & 0x80) Pass(in, out, int64_t(3) << ((h[10] & 7) + 1), size);
    int32_t i = 0, kept = 0;
    for (;;) {
        int introducer = ReadByte(in);
        if (introducer < 0) introducer = kTrailer;
        if (introducer == kTrailer) {
            const uint8_t t = kTrailer;
            if (out) out->WriteBuffer(&t, 1);
            break;
        }
        if (introducer == kExtension) {
            const int label = ReadByte(in);
            if (label < 0) continue;
            const bool drop = label == kGraphicControl && i == n;
            const uint8_t e[2] = {kExtension, uint8_t(label)};
            if (out && !drop) out->WriteBuffer(e, 2);
            PassSubBlocks(in, drop ? nullptr : out, size);
            continue;
        }
        if (introducer != kImage) continue;
        TStream* to = i == n ? nullptr : out;
        uint8_t d[10] = {kImage};
        const int64_t got = ReadFully(in, d + 1, 9);
        if (to) to->WriteBuffer(d, 1 + got);
        bool head = got == 9;
        if (head && (d[9] & 0x80)) head = Pass(in, to, int64_t(3) << ((d[9] & 7) + 1), size);
        // A descriptor or colour table cut short is no frame, as the reader counts.
        if (!head) break;
        const bool whole = Pass(in, to, 1, size) && PassSubBlocks(in, to, size);
        if (i != n) ++kept;
        ++i;
        // A frame cut short ends the copy there.
        if (!whole && to) break;
    }
    return kept;
}

}  // namespace

int32_t RemoveGifFrame(const std::string& fileName, int32_t n, bool save) {
    TMemoryStream copy;
    int32_t kept;
    {
        TIEWideFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
        TIEBufferedReadStream in(file, true, 65536);
        kept = CopyWithoutFrame(in, n, save ? &copy : nullptr);
        if (kept == 0 && copy.Size() == 0) return 0;
    }
    if (save && copy.Size() > 0) {
        TIESafeFileStream out(fileName);
        out.WriteBuffer(copy.Memory(), copy.Size());
        out.Commit();
    }
    return kept;
}

bool ScanGifLayout(TStream& stream, TGifLayout& layout) {
    layout = {};
    const int64_t start = stream.Position();
    const int64_t size = stream.Size();
    uint8_t h[13];
    if (ReadFully(stream, h, 13) != 13 || std::memcmp(h, "GIF", 3) != 0) return false;
    if ((h[10] & 0x80) && !Pass(stream, nullptr, int64_t(3) << ((h[10] & 7) + 1), size)) return false;
    layout.HeaderLength = stream.Position() - start;
    int64_t begin = layout.HeaderLength;
    // The frames as DecodeGifStream counts them: a descriptor and local table
    // read whole.
    for (;;) {
        const int introducer = ReadByte(stream);
        if (introducer < 0 || introducer == kTrailer) break;
        if (introducer == kExtension) {
            if (ReadByte(stream) >= 0) SkipSubBlocks(stream, size);
            continue;
        }
        if (introducer != kImage) continue;
        uint8_t d[9];
        if (ReadFully(stream, d, 9) != 9) break;
        if ((d[8] & 0x80) && !Pass(stream, nullptr, int64_t(3) << ((d[8] & 7) + 1), size)) break;
        ReadByte(stream);
        SkipSubBlocks(stream, size);
        const int64_t end = stream.Position() - start;
        layout.Frames.push_back({begin, end, LoadLE16(d), LoadLE16(d + 2), LoadLE16(d + 4), LoadLE16(d + 6)});
        begin = end;
    }
    return true;
}

int32_t CountGifFrames(TStream& stream) {
    TIEBufferedReadStream in(stream, true, 65536);
    return CopyWithoutFrame(in, -1, nullptr);
}

}  // namespace ie
