// The PSD writer: header, palette, image resources, the layers and the
// merged image, every channel run-length coded.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/ieguard.h"
#include "core/ieprogress.h"
#include "core/ieresample.h"
#include "core/iestream.h"
#include "core/iestreams.h"
#include "formats/jpeg/jpegfilt.h"
#include "formats/psd/psdfilt.h"
#include "formats/psd/psdformat.h"
#include "meta/ieicc.h"
#include "meta/ieparams.h"

namespace ie {

namespace {

// The format's largest side; it also keeps every packed row's length within
// the 16-bit counts of the row tables.
constexpr int32_t kMaxSide = 30000;

struct TMode {
    int32_t Mode = -1;
    int32_t Depth = 0;
    int32_t Colours = 0;
    // The pixel format the layers are written in.
    TIEBitmapPixelFormat LayerFormat = NoPixelFormat;
};

TMode ModeOf(TIEBitmapPixelFormat f) {
    switch (f) {
    case ie1g:
        return {0, 1, 1, ie1g};
    case ie8p:
        return {2, 8, 1, ie8p};
    case ie8g:
        return {1, 8, 1, ie8g};
    case Grey16:
        return {1, 16, 1, Grey16};
    case ie24RGB:
    case RGBA32:
        return {3, 8, 3, ie24RGB};
    case ieRGB48:
        return {3, 16, 3, ieRGB48};
    case ieCMYK:
        return {4, 8, 4, ieCMYK};
    case ieCIELab:
        return {9, 8, 3, ieCIELab};
    default:
        return {};
    }
}

class TWriter {
public:
    TWriter(TStream& stream, TIEProgressRecord& progress) : s_(stream), progress_(progress) {}

    bool Ok() const { return !progress_.Aborted(); }
    void Bytes(const void* data, int64_t n) {
        if (Ok()) WriteStreamOrAbort(s_, progress_.Aborting, data, n);
    }
    void U8(uint8_t v) { Bytes(&v, 1); }
    void BE16(uint16_t v) {
        uint8_t b[2];
        StoreBE16(b, v);
        Bytes(b, 2);
    }
    void BE32(uint32_t v) {
        uint8_t b[4];
        StoreBE32(b, v);
        Bytes(b, 4);
    }
    int64_t Pos() { return s_.Position(); }
    // Writes a 32-bit value at an earlier position and comes back.
    void PatchBE32(int64_t at, uint32_t v) {
        if (!Ok()) return;
        const int64_t here = s_.Position();
        s_.Seek(at, soBeginning);
        BE32(v);
        s_.Seek(here, soBeginning);
    }
    void PatchBytes(int64_t at, const std::vector<uint8_t>& bytes) {
        if (!Ok() || bytes.empty()) return;
        const int64_t here = s_.Position();
        s_.Seek(at, soBeginning);
        Bytes(bytes.data(), int64_t(bytes.size()));
        s_.Seek(here, soBeginning);
    }

    // Compression 1, the row table of every plane, then the rows; the table
    // is filled in once the rows are known. Returns the bytes written.
    int64_t Planes(TIEBitmap& bitmap, const std::vector<int32_t>& roles, int32_t depth, bool fireRows) {
        const int64_t start = Pos();
        const int32_t height = bitmap.Height();
        BE16(1);
        const int64_t tableAt = Pos();
        std::vector<uint8_t> table(roles.size() * size_t(height) * 2);
        Bytes(table.data(), int64_t(table.size()));
        std::vector<uint8_t> row(size_t(PsdRowBytes(bitmap.Width(), depth)));
        const int64_t rows = int64_t(roles.size()) * height;
        progress_.BeginRows(rows);
        for (size_t p = 0; p < roles.size() && Ok(); ++p)
            for (int32_t y = 0; y < height && Ok(); ++y) {
                GetPsdChannelRow(bitmap, y, roles[p], row.data(), depth);
                const std::vector<uint8_t> packed = PackBitsEncode(row.data(), int64_t(row.size()));
                StoreBE16(&table[(p * size_t(height) + size_t(y)) * 2], uint16_t(packed.size()));
                Bytes(packed.data(), int64_t(packed.size()));
                if (fireRows) progress_.FireRow(int64_t(p) * height + y);
            }
        PatchBytes(tableAt, table);
        return Pos() - start;
    }

private:
    TStream& s_;
    TIEProgressRecord& progress_;
};

void Resource(TWriter& w, uint16_t id, const uint8_t* data, int64_t n) {
    w.Bytes("8BIM", 4);
    w.BE16(id);
    w.BE16(0);  // an empty name, padded
    w.BE32(uint32_t(n));
    w.Bytes(data, n);
    if (n & 1) w.U8(0);
}

// The nearest entry of the palette for every colour: the file has the one
// palette of the merged image for all its layers.
void MapToPalette(TIEBitmap& rgb, TIEBitmap& indexed, TIEBitmap& palette) {
    std::map<uint32_t, uint8_t> cache;
    const int32_t entries = std::max(palette.PaletteCount(), 1);
    for (int32_t y = 0; y < rgb.Height(); ++y) {
        const uint8_t* s = rgb.RowPointer(y);
        std::vector<uint8_t> out(size_t(rgb.Width()));
        for (int32_t x = 0; x < rgb.Width(); ++x) {
            const TRGB c{s[3 * x], s[3 * x + 1], s[3 * x + 2]};
            const uint32_t key = uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
            auto it = cache.find(key);
            if (it == cache.end()) {
                int32_t best = 0, bestDistance = INT32_MAX;
                for (int32_t i = 0; i < entries; ++i) {
                    const TRGB e = palette.GetPaletteEntry(i);
                    const int32_t dr = e.r - c.r, dg = e.g - c.g, db = e.b - c.b;
                    const int32_t d = dr * dr + dg * dg + db * db;
                    if (d < bestDistance) best = i, bestDistance = d;
                }
                it = cache.emplace(key, uint8_t(best)).first;
            }
            out[size_t(x)] = it->second;
        }
        std::memcpy(indexed.RowPointer(y), out.data(), out.size());
    }
}

// A copy of the layer's bitmap at the layer's size in the file's layer
// format (mask layers in ie8g); null when no storage can be had.
std::unique_ptr<TIEBitmap> LayerCopy(TIELayer& layer, const TMode& mode, TIEBitmap& merged) {
    TIEBitmap& source = *layer.Bitmap();
    const int32_t w = layer.EffectiveWidth(), h = layer.EffectiveHeight();
    auto copy = std::make_unique<TIEBitmap>();
    if (source.Width() <= 0 || source.Height() <= 0 || w <= 0 || h <= 0) return copy;
    TIEBitmap* sized = &source;
    std::unique_ptr<TIEBitmap> resampled;
    if (w != source.Width() || h != source.Height()) {
        resampled = std::make_unique<TIEBitmap>();
        if (!resampled->AllocateImage(w, h, source.PixelFormat())) return nullptr;
        const TResampleFilter filter = layer.UseResampleFilter && layer.ResampleFilter <= rfProjectWB
                                           ? TResampleFilter(layer.ResampleFilter)
                                           : rfNone;
        ResampleDispatch(source, *resampled, filter, nullptr, nullptr);
        sized = resampled.get();
    }
    const TIEBitmapPixelFormat format = layer.IsMask ? ie8g : mode.LayerFormat;
    if (format == ie8p) {
        TIEBitmap rgb;
        if (!rgb.AllocateImage(w, h, ie24RGB) || !rgb.ConvertFrom(sized) || !copy->AllocateImage(w, h, ie8p))
            return nullptr;
        merged.CopyPaletteTo(copy.get());
        MapToPalette(rgb, *copy, merged);
    } else if (!copy->AllocateImage(w, h, format) || !copy->ConvertFrom(sized)) {
        return nullptr;
    }
    if (sized->AlphaChannelPresent() && !copy->AlphaChannelPresent() && !layer.IsMask) {
        auto alpha = std::make_unique<TIEBitmap>();
        if (!alpha->Assign(sized->AlphaChannel())) return nullptr;
        copy->AttachAlphaChannel(std::move(alpha));
    }
    if (layer.IsMask || format == ie1g || format == ie8p) copy->DropAlphaChannel(false, 0);
    return copy;
}

bool Fail(TIEProgressRecord& progress, const std::string& message) {
    SetWriterError("PSD", message);
    progress.Abort();
    return false;
}

// The copies the layers are written from; the caller's layers stay. Empty
// (with the progress failed) when one cannot be made or is too large.
bool CopyLayers(const std::vector<TIELayer*>& layers, const TMode& mode, TIEBitmap& merged,
                std::vector<std::unique_ptr<TIEBitmap>>& copies, TIEProgressRecord& progress) {
    for (TIELayer* layer : layers) {
        std::unique_ptr<TIEBitmap> copy = LayerCopy(*layer, mode, merged);
        if (!copy) {
            Fail(progress, "no storage for a copy of a layer");
            return false;
        }
        if (copy->Width() > kMaxSide || copy->Height() > kMaxSide) {
            Fail(progress, "a layer side above " + std::to_string(kMaxSide) + " pixels");
            return false;
        }
        copies.push_back(std::move(copy));
    }
    return true;
}

// The file header and the colour mode data (the palette, planar, of an
// indexed picture).
void WriteHeaderAndColourMode(TWriter& w, const TMode& mode, TIEBitmap& merged, bool mergedAlpha) {
    w.Bytes("8BPS", 4);
    w.BE16(1);
    const uint8_t reserved[6] = {};
    w.Bytes(reserved, 6);
    w.BE16(uint16_t(mode.Colours + (mergedAlpha ? 1 : 0)));
    w.BE32(uint32_t(merged.Height()));
    w.BE32(uint32_t(merged.Width()));
    w.BE16(uint16_t(mode.Depth));
    w.BE16(uint16_t(mode.Mode));
    if (mode.Mode == 2) {
        std::vector<uint8_t> planar(768, 0);
        for (int32_t i = 0; i < std::min(merged.PaletteCount(), 256); ++i) {
            const TRGB c = merged.GetPaletteEntry(i);
            planar[size_t(i)] = c.r;
            planar[size_t(256 + i)] = c.g;
            planar[size_t(512 + i)] = c.b;
        }
        w.BE32(768);
        w.Bytes(planar.data(), 768);
    } else {
        w.BE32(0);
    }
}

// The thumbnail resource (1036): the thumbnail as JPEG behind its header;
// none when it cannot be coded.
void WriteThumbnailResource(TWriter& w, TIEBitmap& thumbnail) {
    TMemoryStream jpeg;
    TIOParamsVals defaults;
    bool aborted = false;
    TIEProgressRecord inner(aborted);
    EncodeJpegStream(jpeg, thumbnail, defaults, inner);
    if (aborted) return;
    const int64_t tw = thumbnail.Width(), th = thumbnail.Height();
    std::vector<uint8_t> r(28);
    StoreBE32(&r[0], 1);
    StoreBE32(&r[4], uint32_t(tw));
    StoreBE32(&r[8], uint32_t(th));
    StoreBE32(&r[12], uint32_t(tw * 3));
    StoreBE32(&r[16], uint32_t(tw * th * 3));
    StoreBE32(&r[20], uint32_t(jpeg.Size()));
    StoreBE16(&r[24], 24);
    StoreBE16(&r[26], 1);
    r.insert(r.end(), jpeg.Bytes().begin(), jpeg.Bytes().end());
    Resource(w, 1036, r.data(), int64_t(r.size()));
}

// Image resources in the order 1005, 1047, 1028, 1039, 1036, 1060.
void WriteImageResources(TWriter& w, TIOParamsVals& params, const TMode& mode) {
    const int64_t resourcesAt = w.Pos();
    w.BE32(0);
    {
        uint8_t r[16];
        StoreBE32(r, uint32_t(std::clamp(params.DpiX(), 0, 65535)) << 16);
        StoreBE16(r + 4, 1);
        StoreBE16(r + 6, 1);
        StoreBE32(r + 8, uint32_t(std::clamp(params.DpiY(), 0, 65535)) << 16);
        StoreBE16(r + 12, 1);
        StoreBE16(r + 14, 1);
        Resource(w, 1005, r, 16);
    }
    if (mode.Mode == 2) {
        uint8_t r[2];
        StoreBE16(r, 255);
        Resource(w, 1047, r, 2);
    }
    if (params.IPTC_Info.Count() > 0) {
        const std::vector<uint8_t> block = params.IPTC_Info.WriteBlock(false);
        if (!block.empty()) Resource(w, 1028, block.data(), int64_t(block.size()));
    }
    // A profile already applied to the pixels no longer describes them, nor
    // does one of other samples than the mode's (the grey profile of a grey
    // JPEG, read as colour and written in RGB).
    const char* space = mode.Mode == 1   ? "GRAY"
                        : mode.Mode == 4 ? "CMYK"
                        : mode.Mode == 9 ? "Lab "
                        : mode.Mode == 0 ? nullptr  // two levels: no colour to manage
                                         : "RGB ";
    if (TIEICC* icc = params.InputICCProfile(); icc && space && icc->DescribesWritten(space))
        Resource(w, 1039, icc->Raw(), icc->RawLength());
    if (TIEBitmap* thumbnail = params.EXIF_Bitmap(); thumbnail && thumbnail->Width() > 0 && thumbnail->Height() > 0)
        WriteThumbnailResource(w, *thumbnail);
    if (!params.XMP_Text.empty())
        Resource(w, 1060, reinterpret_cast<const uint8_t*>(params.XMP_Text.data()), int64_t(params.XMP_Text.size()));
    if ((w.Pos() - resourcesAt - 4) & 1) w.U8(0);
    w.PatchBE32(resourcesAt, uint32_t(w.Pos() - resourcesAt - 4));
}

// One layer's record: its box, its channels (with room for their lengths,
// at lengthsAt), blending, its mask's box and its name.
void WriteLayerRecord(TWriter& w, const std::vector<TIELayer*>& layers,
                      const std::vector<std::unique_ptr<TIEBitmap>>& copies, size_t i, const std::vector<int32_t>& roles,
                      int64_t& lengthsAt) {
    TIELayer& layer = *layers[i];
    TIEBitmap& b = *copies[i];
    const bool withMask = i + 1 < layers.size() && layers[i + 1]->IsMask;
    w.BE32(uint32_t(layer.PosY));
    w.BE32(uint32_t(layer.PosX));
    w.BE32(uint32_t(layer.PosY + b.Height()));
    w.BE32(uint32_t(layer.PosX + b.Width()));
    w.BE16(uint16_t(roles.size()));
    lengthsAt = w.Pos();
    for (int32_t role : roles) {
        w.BE16(uint16_t(int16_t(role)));
        w.BE32(0);
    }
    w.Bytes("8BIMnorm", 8);
    w.U8(uint8_t(std::clamp(layer.Opacity, 0, 255)));
    w.U8(0);
    w.U8(layer.Visible ? 0 : 2);
    w.U8(0);
    const int64_t extraAt = w.Pos();
    w.BE32(0);
    if (withMask) {
        TIELayer& mask = *layers[i + 1];
        TIEBitmap& m = *copies[i + 1];
        w.BE32(20);
        w.BE32(uint32_t(mask.PosY));
        w.BE32(uint32_t(mask.PosX));
        w.BE32(uint32_t(mask.PosY + m.Height()));
        w.BE32(uint32_t(mask.PosX + m.Width()));
        w.U8(0);
        w.U8(0);
        w.BE16(0);
    } else {
        w.BE32(0);
    }
    w.BE32(0);  // blending ranges
    const std::string name = layer.Name.substr(0, 255);
    w.U8(uint8_t(name.size()));
    w.Bytes(name.data(), int64_t(name.size()));
    while ((w.Pos() - extraAt - 4) % 4 != 0) w.U8(1);
    w.PatchBE32(extraAt, uint32_t(w.Pos() - extraAt - 4));
}

// The merged picture as the one layer of a picture with alpha and no layers
// of its own: readers that take the merged image's alpha only from a file
// whose layer count says so (a negative count), and those that show the
// layers rather than the merged image, see its transparency.
void WriteMergedAsLayer(TWriter& w, TIEBitmap& merged, const TMode& mode) {
    const int64_t infoAt = w.Pos();
    w.BE32(0);
    w.BE16(uint16_t(int16_t(-1)));
    w.BE32(0);
    w.BE32(0);
    w.BE32(uint32_t(merged.Height()));
    w.BE32(uint32_t(merged.Width()));
    std::vector<int32_t> roles{-1};
    for (int32_t c = 0; c < mode.Colours; ++c) roles.push_back(c);
    w.BE16(uint16_t(roles.size()));
    const int64_t lengthsAt = w.Pos();
    for (int32_t role : roles) {
        w.BE16(uint16_t(int16_t(role)));
        w.BE32(0);
    }
    w.Bytes("8BIMnorm", 8);
    w.U8(255);
    w.U8(0);
    w.U8(0);
    w.U8(0);
    // Extra data: no mask, no blending ranges, an empty name padded to 4 bytes.
    const uint8_t extra[16] = {0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    w.Bytes(extra, 16);
    for (size_t k = 0; k < roles.size() && w.Ok(); ++k)
        w.PatchBE32(lengthsAt + int64_t(k) * 6 + 2, uint32_t(w.Planes(merged, {roles[k]}, mode.Depth, false)));
    if ((w.Pos() - infoAt - 4) & 1) w.U8(0);
    w.PatchBE32(infoAt, uint32_t(w.Pos() - infoAt - 4));
}

// The layer and mask information: the records of the layers that are not
// masks, then every layer's channels. With mergedAlpha the layer count is
// negative: the merged image's first extra channel is its transparency.
void WriteLayerInfo(TWriter& w, const std::vector<TIELayer*>& layers,
                    const std::vector<std::unique_ptr<TIEBitmap>>& copies, const TMode& mode,
                    TIEProgressRecord& progress, TIEBitmap& merged, bool mergedAlpha) {
    const int64_t sectionAt = w.Pos();
    w.BE32(0);
    if (layers.empty()) {
        if (!mergedAlpha) return;
        WriteMergedAsLayer(w, merged, mode);
        w.BE32(0);  // global layer mask information
        w.PatchBE32(sectionAt, uint32_t(w.Pos() - sectionAt - 4));
        return;
    }
    const int64_t infoAt = w.Pos();
    w.BE32(0);
    int32_t count = 0;
    for (TIELayer* layer : layers)
        if (!layer->IsMask) ++count;
    w.BE16(uint16_t(int16_t(mergedAlpha ? -count : count)));
    // Where each layer's channel lengths go, and the roles of its channels.
    std::vector<int64_t> lengthsAt(layers.size(), -1);
    std::vector<std::vector<int32_t>> roles(layers.size());
    for (size_t i = 0; i < layers.size(); ++i) {
        if (layers[i]->IsMask) continue;
        const bool withMask = i + 1 < layers.size() && layers[i + 1]->IsMask;
        if (copies[i]->AlphaChannelPresent()) roles[i].push_back(-1);
        for (int32_t c = 0; c < mode.Colours; ++c) roles[i].push_back(c);
        if (withMask) roles[i].push_back(-2);
        WriteLayerRecord(w, layers, copies, i, roles[i], lengthsAt[i]);
    }
    for (size_t i = 0; i < layers.size() && w.Ok(); ++i) {
        if (layers[i]->IsMask) continue;
        for (size_t k = 0; k < roles[i].size(); ++k) {
            const int32_t role = roles[i][k];
            TIEBitmap& b = role == -2 ? *copies[i + 1] : *copies[i];
            int64_t length = 2;
            if (b.Width() > 0 && b.Height() > 0)
                length = w.Planes(b, {role == -2 ? 0 : role}, mode.Depth, false);
            else
                w.BE16(1);
            w.PatchBE32(lengthsAt[i] + int64_t(k) * 6 + 2, uint32_t(length));
        }
        progress.Fire(int32_t(double(i + 1) / double(layers.size()) * 100));
    }
    if ((w.Pos() - infoAt - 4) & 1) w.U8(0);
    w.PatchBE32(infoAt, uint32_t(w.Pos() - infoAt - 4));
    w.BE32(0);  // global layer mask information
    w.PatchBE32(sectionAt, uint32_t(w.Pos() - sectionAt - 4));
}

}  // namespace

void EncodePsdStream(TStream& stream, TIOParamsVals& params, TIEProgressRecord& progress,
                     const std::vector<TIELayer*>& layers, TIEBitmap& merged) {
    progress.Fire(0);
    const TMode mode = ModeOf(merged.PixelFormat());
    if (mode.Mode < 0 || merged.Width() <= 0 || merged.Height() <= 0) {
        Fail(progress, "the picture's pixel format has no PSD colour mode");
        return;
    }
    if (merged.Width() > kMaxSide || merged.Height() > kMaxSide) {
        Fail(progress, "a side above " + std::to_string(kMaxSide) + " pixels");
        return;
    }
    std::vector<std::unique_ptr<TIEBitmap>> copies;
    if (!CopyLayers(layers, mode, merged, copies, progress)) return;

    TWriter w(stream, progress);
    const bool mergedAlpha = merged.AlphaChannelPresent() && mode.Mode != 0 && mode.Mode != 2;
    WriteHeaderAndColourMode(w, mode, merged, mergedAlpha);
    WriteImageResources(w, params, mode);
    WriteLayerInfo(w, layers, copies, mode, progress, merged, mergedAlpha);

    std::vector<int32_t> planes;
    for (int32_t c = 0; c < mode.Colours; ++c) planes.push_back(c);
    if (mergedAlpha) planes.push_back(-1);
    w.Planes(merged, planes, mode.Depth, true);
}

std::vector<uint8_t> PackBitsEncode(const uint8_t* row, int64_t length) {
    std::vector<uint8_t> out;
    out.reserve(size_t(length + length / 128 + 2));
    int64_t i = 0, literalStart = 0;
    const auto flushLiterals = [&](int64_t end) {
        while (literalStart < end) {
            const int64_t n = std::min<int64_t>(128, end - literalStart);
            out.push_back(uint8_t(n - 1));
            out.insert(out.end(), row + literalStart, row + literalStart + n);
            literalStart += n;
        }
    };
    while (i < length) {
        int64_t run = 1;
        while (i + run < length && run < 128 && row[i + run] == row[i]) ++run;
        if (run >= 4) {
            flushLiterals(i);
            out.push_back(uint8_t(1 - run));
            out.push_back(row[i]);
            i += run;
            literalStart = i;
        } else {
            i += run;
        }
    }
    flushLiterals(length);
    return out;
}

}  // namespace ie
