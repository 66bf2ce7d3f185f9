/*
 * Saves a view's layers to one stream, loads them back, and supplies a plain layer host. The
 * stream holds a fixed header, then the layer headers, then the layers' pixels; each layer header
 * ends with the stream position of its pixels. WriteLayersStream leaves those positions blank and
 * fills them in as it reaches each layer, while ReadLayersStream checks them all before it changes
 * the view. Pixels travel as the raw serialisation or through a nested TImageIO. TIELayerHost
 * keeps at least one layer and a valid current index throughout.
 */
#include "io/ielayers.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <string>

#include "core/iealloc.h"
#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/ieexcept.h"
#include "core/ieglobals.h"
#include "core/ieguard.h"
#include "core/iestream.h"
#include "core/iestreams.h"
#include "core/iezlib.h"
#include "io/ieimageio.h"

namespace ie {

namespace {

constexpr char kMagic[] = "IELAYERSTREAM";
// Leaves out the terminating zero of kMagic, which is not part of the stream; the version follows
// directly at byte 13.
constexpr size_t kMagicSize = 13;
// Codec numbers below zero select the raw serialisation; other values are passed to TImageIO as a
// file type.
constexpr int32_t kCodecDeflatedRaw = -1;
constexpr int32_t kCodecRaw = -2;

// The bytes of a layer header of each version with empty name and user data.
int64_t MinHeaderSize(int32_t version) {
    // Version 1 needs 43 bytes: 14 up to PosY, 12 up to Block16, 9 for FlagD and the size, 8 for
    // the data position. Version 3 adds 12 (Block17, two filter bytes, two 4-byte lengths, the
    // mask), version 4 adds FlagC and version 6 adds Grips. A field added to ReadLayerHeader must
    // be counted here too.
    if (version >= 6) return 57;
    if (version >= 4) return 56;
    if (version >= 3) return 55;
    return 43;
}

// One layer header as the stream holds it.
struct TLayerHeader {
    uint8_t Visible = 1, FlagA = 1, Box = 0, FlagB = 0, FlagC = 1, FlagD = 0;
    int32_t Opacity = 255, PosX = 0, PosY = 0, Width = 0, Height = 0;
    uint8_t Block0 = 0, Block16 = 0, Block17 = 1;
    uint8_t Block8[8] = {};
    uint8_t Filter = 0, UseFilter = 0, Mask = 0, Grips = 0;
    std::string Name;
    std::vector<uint8_t> UserData;
    int64_t DataPos = 0;
};

// Reads fields of a stream whose end is known, refusing every read past it.
class TBoundedReader {
public:
    // The size is taken once, so the stream must not grow or shrink while the reader is in use.
    explicit TBoundedReader(TStream& stream) : stream_(stream), size_(stream.Size()) {}
    int64_t Left() { return size_ - stream_.Position(); }
    bool Bytes(void* out, int64_t n) { return n >= 0 && n <= Left() && ReadFully(stream_, out, n) == n; }
    bool U8(uint8_t& v) { return Bytes(&v, 1); }
    bool I32(int32_t& v) {
        uint8_t b[4];
        if (!Bytes(b, 4)) return false;
        v = int32_t(LoadLE32(b));
        return true;
    }
    // An int32 length and that many bytes, which must be in the stream.
    template <class Container>
    bool Counted(Container& out) {
        int32_t n = 0;
        // The length is compared with what is left before the resize, so a damaged length cannot
        // ask for more memory than the stream has bytes.
        if (!I32(n) || n < 0 || n > Left()) return false;
        out.resize(size_t(n));
        return Bytes(out.data(), n);
    }

private:
    TStream& stream_;
    int64_t size_;
};

// The order of the reads is the stream's layout. Once a read fails, the && chains skip the rest,
// and the caller must discard the half-filled header.
bool ReadLayerHeader(TBoundedReader& r, int32_t version, TLayerHeader& h) {
    bool ok = r.U8(h.Visible) && r.U8(h.FlagA) && r.I32(h.Opacity) && r.I32(h.PosX) && r.I32(h.PosY) &&
              r.U8(h.Box) && r.U8(h.FlagB) && r.U8(h.Block0) && r.Bytes(h.Block8, 8) && r.U8(h.Block16);
    if (ok && version >= 3) ok = r.U8(h.Block17);
    ok = ok && r.U8(h.FlagD) && r.I32(h.Width) && r.I32(h.Height);
    if (ok && version >= 3)
        ok = r.U8(h.Filter) && r.U8(h.UseFilter) && r.Counted(h.Name) && r.Counted(h.UserData) && r.U8(h.Mask);
    if (ok && version >= 4) ok = r.U8(h.FlagC);
    if (ok && version >= 6) ok = r.U8(h.Grips);
    int32_t low = 0, high = 0;
    ok = ok && r.I32(low) && r.I32(high);
    // Both halves pass through uint32_t so that a low half with its top bit set is not
    // sign-extended over the high one: low 0xFFFFFFFF with high 0 gives 4294967295, and low 0 with
    // high 1 gives 4294967296.
    h.DataPos = int64_t((uint64_t(uint32_t(high)) << 32) | uint32_t(low));
    return ok;
}

// Fields a version does not carry keep the layer's current values.
void ApplyLayerHeader(const TLayerHeader& h, int32_t version, TIELayer& layer) {
    layer.Visible = h.Visible;
    layer.DisplayFlagA = h.FlagA;
    layer.Opacity = h.Opacity;
    layer.PosX = h.PosX;
    layer.PosY = h.PosY;
    layer.BoxFlag = h.Box;
    layer.DisplayFlagB = h.FlagB;
    layer.DisplayBlock[0] = h.Block0;
    // Of the display block only bytes 0, 8 to 15, 16 and 17 travel in the stream; the others keep
    // what the layer has.
    std::memcpy(layer.DisplayBlock + 8, h.Block8, 8);
    layer.DisplayBlock[16] = h.Block16;
    layer.DisplayFlagD = h.FlagD;
    layer.Width = h.Width;
    layer.Height = h.Height;
    if (version >= 3) {
        layer.DisplayBlock[17] = h.Block17;
        layer.ResampleFilter = h.Filter;
        layer.UseResampleFilter = h.UseFilter;
        layer.Name = h.Name;
        layer.UserData = h.UserData;
        layer.IsMask = h.Mask;
    }
    if (version >= 4) layer.DisplayFlagC = h.FlagC;
    if (version >= 6) layer.Grips = h.Grips;
    // The screen rectangle is not stored, and the old one belongs to the layer's previous position
    // and size.
    std::memset(layer.ScreenRect, 0, sizeof layer.ScreenRect);
}

class TFieldWriter {
public:
    void U8(uint8_t v) { bytes.push_back(v); }
    void I32(int32_t v) {
        uint8_t b[4];
        StoreLE32(b, uint32_t(v));
        Raw(b, 4);
    }
    void Raw(const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
    void Counted(const void* p, size_t n) {
        // Lengths are stored as int32, and a larger one would come back negative and be refused by
        // the reader.
        if (n > size_t(std::numeric_limits<int32_t>::max())) throw EWriteError("Layer field too long");
        I32(int32_t(n));
        Raw(p, n);
    }
    std::vector<uint8_t> bytes;
};

// Writes the fullest layout, so the order must match ReadLayerHeader with all its version branches
// taken. The data position is left out; WriteLayersStream adds it as an 8-byte gap.
std::vector<uint8_t> LayerHeaderBytes(TIELayer& layer) {
    TFieldWriter w;
    uint8_t block[IELayerDisplayBlockSize];
    layer.StoredDisplayBlock(block);
    w.U8(layer.Visible);
    w.U8(layer.DisplayFlagA);
    w.I32(layer.Opacity);
    w.I32(layer.PosX);
    w.I32(layer.PosY);
    w.U8(layer.BoxFlag);
    w.U8(layer.DisplayFlagB);
    w.U8(block[0]);
    w.Raw(block + 8, 8);
    w.U8(block[16]);
    w.U8(block[17]);
    w.U8(layer.DisplayFlagD);
    w.I32(layer.Width);
    w.I32(layer.Height);
    w.U8(layer.ResampleFilter);
    w.U8(layer.UseResampleFilter);
    w.Counted(layer.Name.data(), layer.Name.size());
    w.Counted(layer.UserData.data(), layer.UserData.size());
    w.U8(layer.IsMask);
    w.U8(layer.DisplayFlagC);
    w.U8(layer.Grips);
    return std::move(w.bytes);
}

void WriteInt32(TStream& stream, int32_t v) {
    uint8_t b[4];
    StoreLE32(b, uint32_t(v));
    stream.WriteBuffer(b, 4);
}

// The raw serialisation (deflated for codec -1) behind its int32 length.
bool WriteRawLayer(TStream& stream, TIEBitmap& bitmap, int32_t codec) {
    // Collected in memory first, because the length goes in front of the data and is known only
    // once everything is serialised.
    TMemoryStream memory;
    // Sized once up front for the likely result, when that is a fair share
    // of the memory there is; a guess that cannot be had is no failure.
    const int64_t estimate = int64_t(bitmap.Height()) * bitmap.RowLength() / 2 +
                             (bitmap.AlphaChannelPresent() ? int64_t(bitmap.Height()) * bitmap.AlphaChannel()->RowLength()
                                                           : 0);
    if (estimate > 0 && estimate < PhysicalMemorySize(true)) {
        try {
            memory.Bytes().reserve(size_t(estimate));
        } catch (const std::bad_alloc&) {
        }
    }
    if (codec == kCodecDeflatedRaw) {
        TZCompressionStream deflate(memory);
        if (!bitmap.WriteRaw(deflate)) return false;
        // Must run before the size is taken: the compressor still holds output until it is
        // finished, and the data would be cut short.
        deflate.Finish();
    } else if (!bitmap.WriteRaw(memory)) {
        return false;
    }
    if (memory.Size() > std::numeric_limits<int32_t>::max()) return false;
    WriteInt32(stream, int32_t(memory.Size()));
    stream.WriteBuffer(memory.Memory(), memory.Size());
    return true;
}

// The int32 length and the (deflated) raw serialisation in a layer's span.
bool ReadRawLayer(TIEMemStream& span, TIEBitmap& bitmap, int32_t codec) {
    int32_t n = 0;
    // The 4 bytes of the length itself are not available to the data: in a span of 100 bytes n may
    // be at most 96. Bytes of the span beyond n are ignored.
    if (!TBoundedReader(span).I32(n) || n < 0 || n > span.Size() - 4) return false;
    TIEMemStream memory(span.Memory() + 4, n);
    if (codec == kCodecRaw) return bitmap.ReadRaw(memory);
    try {
        TZDecompressionStream inflate(memory);
        return bitmap.ReadRaw(inflate);
    } catch (const EZDecompressionError&) {
        return false;
    }
}

// The view's current layer is made current again on every way out.
class TCurrentLayerKeeper {
public:
    // Remembers the index, not the layer, so layers must not be added or removed in between if the
    // same layer is to return.
    explicit TCurrentLayerKeeper(IViewHost& view) : view_(view), current_(view.LayersCurrent()) {}
    ~TCurrentLayerKeeper() { view_.SetLayersCurrent(current_); }
    TCurrentLayerKeeper(const TCurrentLayerKeeper&) = delete;
    TCurrentLayerKeeper& operator=(const TCurrentLayerKeeper&) = delete;

private:
    IViewHost& view_;
    int32_t current_;
};

}  // namespace

bool WriteLayersStream(IViewHost& view, TStream& stream, int32_t codec, TImageIO* io) {
    // TIFF layers would need a TIFF writer inside the stream: PNG keeps them lossless.
    if (codec == 1) codec = 8;
    const int32_t count = view.LayersCount();
    TCurrentLayerKeeper keepCurrent(view);

    uint8_t header[IELayersHeaderSize];
    std::memcpy(header, kMagic, kMagicSize);
    StoreLE32(header + 13, IELayersStreamVersion);
    // Negative codecs survive the cast: -1 is stored as 0xFFFFFFFF and read back as -1.
    StoreLE32(header + 17, uint32_t(codec));
    StoreLE32(header + 21, uint32_t(count));
    stream.WriteBuffer(header, IELayersHeaderSize);

    std::vector<int64_t> gaps(size_t(std::max(count, 0)));
    for (int32_t i = 0; i < count; ++i) {
        TIELayer* layer = view.Layer(i);
        // Checked for every index here, so the second loop can use the layer without asking again.
        // By then part of the headers may already be in the stream.
        if (!layer) return false;
        const std::vector<uint8_t> bytes = LayerHeaderBytes(*layer);
        stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
        // Remembers where this layer's position field is, as the pixels' place is unknown until
        // all headers are written.
        gaps[size_t(i)] = stream.Position();
        const uint8_t gap[8] = {};
        stream.WriteBuffer(gap, 8);
    }

    bool ok = true;
    for (int32_t i = 0; i < count && ok; ++i) {
        TIELayer* layer = view.Layer(i);
        const int64_t at = stream.Position();
        uint8_t position[8];
        // Counted from the beginning of the stream, not from the layers header, so data written at
        // an offset must be read back at that same offset.
        StoreLE64(position, uint64_t(at));
        stream.Seek(gaps[size_t(i)], soBeginning);
        stream.WriteBuffer(position, 8);
        stream.Seek(at, soBeginning);
        view.SetLayersCurrent(i);
        TIEBitmap& bitmap = *layer->Bitmap();
        if (codec == kCodecDeflatedRaw || codec == kCodecRaw) {
            ok = WriteRawLayer(stream, bitmap, codec);
        } else {
            TImageIO writer(&bitmap);
            TIOParamsVals& params = writer.Params();
            if (io) params.Assign(io->Params());
            // The copied parameters describe the caller's picture, so the sample layout is set
            // afterwards from this layer's own bitmap; a 1-bit layer would otherwise be written
            // with, say, 3 samples of 8.
            switch (bitmap.PixelFormat()) {
                case ie1g:
                    params.BitsPerSample = 1;
                    params.SamplesPerPixel = 1;
                    break;
                case ie8g:
                    params.BitsPerSample = 8;
                    params.SamplesPerPixel = 1;
                    params.JPEG_ColorSpace = 1;
                    break;
                default:
                    params.BitsPerSample = 8;
                    params.SamplesPerPixel = 3;
                    params.JPEG_ColorSpace = 2;
                    break;
            }
            writer.WriteStreamOfType(stream, codec);
            ok = !writer.Aborting();
        }
        // Moves past whatever the codec wrote, wherever it left the position, so the next layer
        // starts after it.
        stream.Seek(0, soEnd);
    }
    return ok;
}

bool ReadLayersStream(IViewHost& view, TStream& stream, TImageIO* io) {
    uint8_t header[IELayersHeaderSize];
    if (ReadFully(stream, header, IELayersHeaderSize) != IELayersHeaderSize) return false;
    if (std::memcmp(header, kMagic, kMagicSize) != 0) return false;
    const int32_t version = int32_t(LoadLE32(header + 13));
    const int32_t codec = int32_t(LoadLE32(header + 17));
    const int32_t count = int32_t(LoadLE32(header + 21));
    // Versions above the one written have a layout nobody here knows.
    if (version < 1 || version > IELayersStreamVersion) {
        TIEReaderGuard("Layers", -1).Fail("version " + std::to_string(version) + " is not one of 1 to 6");
        return false;
    }

    // Every header is read and checked before the view changes: a count or a
    // length from the file is believed only as far as the stream holds it.
    const int64_t size = stream.Size();
    TIEReaderGuard guard("Layers", size);
    TBoundedReader r(stream);
    if (!guard.CheckValue("layer count", count, 1, std::numeric_limits<int32_t>::max()) ||
        !guard.CheckCount("layer headers", count, MinHeaderSize(version), stream.Position()))
        return false;
    std::vector<TLayerHeader> headers(static_cast<size_t>(count));
    for (TLayerHeader& h : headers)
        if (!ReadLayerHeader(r, version, h)) return guard.Fail("a layer header runs past the end of the stream");
    // The writer puts each layer's pixels after the headers and after the
    // layer before: a layer's data ends where the next one's begins, so that
    // no byte is decoded twice, however many layers point at it.
    const bool raw = codec == kCodecRaw || codec == kCodecDeflatedRaw;
    std::vector<int64_t> ends(headers.size());
    // One less than the end of the headers, so that data beginning right there passes the test
    // below: with headers ending at byte 82, position 82 is accepted and 81 refused.
    int64_t previous = stream.Position() - 1;
    for (size_t i = 0; i < headers.size(); ++i) {
        const int64_t at = headers[i].DataPos;
        if (at <= previous)
            return guard.Fail("layer " + std::to_string(i) + "'s data at " + std::to_string(at) +
                              " does not follow the headers and the layer before");
        // Raw data needs at least its 4-byte length, codec data at least one byte.
        if (!guard.CheckRange("layer data", at, raw ? 4 : 1)) return false;
        previous = at;
    }
    // The last layer runs to the end of the stream. Positions 200 and 500 in a stream of 900 bytes
    // give spans of 300 and 400.
    for (size_t i = 0; i < headers.size(); ++i) ends[i] = i + 1 < headers.size() ? headers[i + 1].DataPos : size;

    TIEViewUpdateLock lock(view);
    // Layer 0 stays and is reused for the first header. Going downwards keeps the remaining
    // indexes valid while layers are removed.
    for (int32_t i = view.LayersCount() - 1; i >= 1; --i) view.LayersRemove(i);
    bool codecFailed = false;
    for (int32_t i = 0; i < count; ++i) {
        // The new layer must land at index i, otherwise the headers and the layers would no longer
        // match.
        if (i > 0 && view.LayersAdd() != i) return false;
        view.SetLayersCurrent(i);
        TIELayer* layer = view.Layer(i);
        if (!layer) return false;
        ApplyLayerHeader(headers[size_t(i)], version, *layer);
        const int64_t at = headers[size_t(i)].DataPos;
        // Cannot be negative, since the positions were checked to rise from layer to layer and to
        // lie within the stream.
        std::vector<uint8_t> data(static_cast<size_t>(ends[size_t(i)] - at));
        stream.Seek(at, soBeginning);
        if (ReadFully(stream, data.data(), int64_t(data.size())) != int64_t(data.size())) return false;
        TIEMemStream span(data.data(), int64_t(data.size()));
        TIEBitmap& bitmap = *layer->Bitmap();
        if (raw) {
            // A bad raw layer ends the load at once, with the view already changed. A codec's
            // failure is only noted, and the remaining layers are still read.
            if (!ReadRawLayer(span, bitmap, codec)) return false;
        } else {
            TImageIO reader(&bitmap);
            // Depends on ApplyLayerHeader having run, because IsMask comes from the header. Masks
            // keep the pixel format they were stored in.
            reader.SetNativePixelFormat(layer->IsMask != 0);
            reader.ReadStreamOfType(span, codec);
            codecFailed = codecFailed || reader.Aborting();
        }
    }
    if (io) {
        TIEBitmap* first = view.LayerBitmap(0);
        const int32_t w = first ? first->Width() : 0, h = first ? first->Height() : 0;
        io->Params().Width = w;
        io->Params().Height = h;
        io->Params().OriginalWidth = w;
        io->Params().OriginalHeight = h;
        // Codec failures reach the caller through this flag, as the function itself still returns
        // true.
        if (codecFailed) io->SetAborting(true);
    }
    view.Update();
    return true;
}

bool ReadLayersFile(IViewHost& view, const std::string& fileName, TImageIO* io) {
    TIEWideFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    return ReadLayersStream(view, file, io);
}

bool IsLayersStream(TStream& stream) {
    // Puts the stream back where it was, so that detection can go on to test other formats from
    // the same place.
    TIEPositionKeeper keep(stream);
    uint8_t header[IELayersHeaderSize];
    if (ReadFully(stream, header, IELayersHeaderSize) != IELayersHeaderSize) return false;
    return std::memcmp(header, kMagic, kMagicSize) == 0 && int32_t(LoadLE32(header + 21)) > 0;
}

// ---------------------------------------------------------------------------
// The plain layer host

TIELayerHost::TIELayerHost() : dpiX_(IEGlobals().DefaultDpiX), dpiY_(IEGlobals().DefaultDpiY) {
    layers_.push_back(std::make_unique<TIELayer>(this));
}

TIELayerHost::~TIELayerHost() {
    // Moved out before the calls, so a handler that removes itself does not disturb the loop. The
    // layers still exist at this point, since members are destroyed after the destructor's body;
    // true tells the handlers that the host is going away.
    auto events = std::move(events_);
    events_.clear();
    for (auto& [handle, event] : events) event(true);
}

TIEBitmap* TIELayerHost::IEBitmap() {
    return layers_[size_t(current_)]->Bitmap();
}

void TIELayerHost::UnlockUpdate() {
    // Updates made under a lock collapse into one: with locks_ at 2 and three Update calls, the
    // first unlock does nothing and the second adds 1 to updates_. A surplus unlock is ignored.
    if (locks_ > 0 && --locks_ == 0 && pendingUpdate_) {
        pendingUpdate_ = false;
        ++updates_;
    }
}

void TIELayerHost::Update() {
    if (locks_ > 0)
        pendingUpdate_ = true;
    else
        ++updates_;
}

int32_t TIELayerHost::RegisterBitmapChangedEvent(TIEViewBitmapChangedEvent event) {
    events_[++lastHandle_] = std::move(event);
    return lastHandle_;
}

void TIELayerHost::RemoveBitmapChangedEvent(int32_t handle) {
    events_.erase(handle);
}

void TIELayerHost::BitmapChanged() {
    // Runs over a copy, so handlers may register or remove events meanwhile. A handler removed
    // during the loop is still called in this round.
    auto events = events_;
    for (auto& [handle, event] : events) event(false);
}

TIELayer* TIELayerHost::Layer(int32_t index) {
    return index >= 0 && index < LayersCount() ? layers_[size_t(index)].get() : nullptr;
}

TIEBitmap* TIELayerHost::LayerBitmap(int32_t index) {
    TIELayer* layer = Layer(index);
    return layer ? layer->Bitmap() : nullptr;
}

void TIELayerHost::SetLayersCurrent(int32_t index) {
    // Selecting the layer that is already current sends no event, and an index out of range is
    // ignored.
    if (index < 0 || index >= LayersCount() || index == current_) return;
    current_ = index;
    BitmapChanged();
}

int32_t TIELayerHost::LayersAdd() {
    layers_.push_back(std::make_unique<TIELayer>(this));
    return LayersCount() - 1;
}

void TIELayerHost::LayersRemove(int32_t index) {
    if (index < 0 || index >= LayersCount()) return;
    const int32_t was = current_;
    layers_.erase(layers_.begin() + index);
    if (layers_.empty()) layers_.push_back(std::make_unique<TIELayer>(this));
    // Keeps the same layer current when one below it goes: with 4 layers and current 2, removing 0
    // makes it 1. Removing the topmost layer while it is current falls to the one beneath through
    // the min below.
    if (index < current_) --current_;
    current_ = std::min(current_, LayersCount() - 1);
    // The bitmap shown changes when the current layer went, or moved down.
    if (index <= was) BitmapChanged();
}

void TIELayerHost::LayersClear() {
    layers_.clear();
    layers_.push_back(std::make_unique<TIELayer>(this));
    current_ = 0;
    BitmapChanged();
}

void TIELayerHost::LayersMergeTo(TIEBitmap& target) {
    TIELayer& base = *layers_.front();
    const int32_t w = base.EffectiveWidth(), h = base.EffectiveHeight();
    // Layer 0 alone decides the size, and without one the target stays as it was.
    if (w <= 0 || h <= 0) return;
    // The drawing routines compose into memory only.
    TIEBitmap merged;
    // The highest threshold keeps the pixels in memory whatever their size; the location is
    // checked as well after allocating.
    merged.SetMemoryThreshold(std::numeric_limits<int64_t>::max());
    if (!merged.AllocateImage(w, h, ie24RGB) || merged.Location() != MemoryLocation) throw std::bad_alloc();
    merged.FillAll(double(background_));
    // Drawn from layer 0 upwards, so later layers cover earlier ones according to their opacity.
    for (const auto& layer : layers_) {
        TIEBitmap& bitmap = *layer->Bitmap();
        if (!layer->Visible || bitmap.Width() <= 0 || bitmap.Height() <= 0) continue;
        // A filter number from a file that names no filter draws unfiltered.
        const TResampleFilter filter = layer->UseResampleFilter && layer->ResampleFilter <= rfProjectWB
                                           ? TResampleFilter(layer->ResampleFilter)
                                           : rfNone;
        bitmap.DrawScaledToIEBitmap(merged, 0, filter, layer->Opacity, layer->PosX, layer->PosY,
                                    layer->EffectiveWidth(), layer->EffectiveHeight(), 0, 0, bitmap.Width(),
                                    bitmap.Height());
    }
    // The target is touched only here, so an allocation failure above leaves its picture intact.
    merged.MoveContentTo(&target);
}

void TIELayerHost::SaveLayersToStream(TStream& stream, int32_t compression) {
    WriteLayersStream(*this, stream, compression);
}

bool TIELayerHost::LoadLayersFromStream(TStream& stream) {
    return ReadLayersStream(*this, stream);
}

}  // namespace ie
