// The layers stream "IELAYERSTREAM" (file type 26, extension LYR, and the
// layer undo's snapshots), read and written over any view that has layers,
// and a plain layer host: the smallest view with layers, which reads a layers
// file when no view is attached and serves tests and tools.
//
// Stream layout (little-endian): "IELAYERSTREAM" (13 bytes), int32 version
// (written as 6, read from 1 to 6), int32 codec, int32 layer count; one header
// per layer (fields by version, ending in the 64-bit position of the layer's
// pixel data); then the pixel data of every layer: codec -1 an int32 length
// and the raw serialisation deflated, -2 an int32 length and the raw
// serialisation, any other codec the bitmap as TImageIO writes that file type.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/ielayer.h"
#include "core/ieviewhost.h"

namespace ie {

class TImageIO;
class TStream;

inline constexpr int32_t IELayersStreamVersion = 6;
inline constexpr int32_t IELayersHeaderSize = 25;

// Writes every layer of the view; the current layer is current again
// afterwards, also when an error passes. Codec 1 (TIFF) is written as 8
// (PNG). For the file-type codecs the writer starts from io's parameters when
// io is given. False when a layer's pixels could not be written (its codec
// gave up, or the view reports a layer it does not hand out); the stream
// errors pass to the caller.
bool WriteLayersStream(IViewHost& view, TStream& stream, int32_t codec, TImageIO* io = nullptr);

// Reads a layers stream into the view's layers, which it replaces. Every
// count, length and position is checked against the stream before the view
// changes: false, with the view as it was, for a wrong magic, an unknown
// version, a layer count or a header that the stream cannot hold. False also
// when raw pixel data is cut or damaged (the layers read so far stay). A
// layer in a file-type codec that its reader refuses stays as the reader left
// it, sets io's aborting state and the read goes on. With io, its parameters
// take the size of layer 0.
bool ReadLayersStream(IViewHost& view, TStream& stream, TImageIO* io = nullptr);

// Opens the file read-only, denying others write access (a file that cannot
// be opened raises the file error), and reads the stream.
bool ReadLayersFile(IViewHost& view, const std::string& fileName, TImageIO* io = nullptr);

// True when the 25 bytes at the position begin with "IELAYERSTREAM" and the
// layer count is above 0; the position is restored.
bool IsLayersStream(TStream& stream);

// An image view that holds layers and nothing else: no window, no painting.
// It starts with one empty layer and always keeps at least one.
class TIELayerHost : public IViewHost {
public:
    TIELayerHost();
    ~TIELayerHost() override;
    TIELayerHost(const TIELayerHost&) = delete;
    TIELayerHost& operator=(const TIELayerHost&) = delete;

    bool IsImageView() const override { return true; }
    TIEBitmap* IEBitmap() override;
    int32_t DpiX() const override { return dpiX_; }
    int32_t DpiY() const override { return dpiY_; }
    void SetDpiX(int32_t dpi) override { dpiX_ = dpi; }
    void SetDpiY(int32_t dpi) override { dpiY_ = dpi; }
    TColor Background() const override { return background_; }
    void SetBackground(TColor color) override { background_ = color; }
    void LockUpdate() override { ++locks_; }
    void UnlockUpdate() override;
    void Update() override;
    void ImageChange() override {}
    int32_t RegisterBitmapChangedEvent(TIEViewBitmapChangedEvent event) override;
    void RemoveBitmapChangedEvent(int32_t handle) override;
    bool IsOwnerThread() const override { return true; }
    bool HasParent() const override { return false; }
    void PostNotice(TIEViewNotice, int32_t) override {}

    int32_t LayersCount() const override { return int32_t(layers_.size()); }
    TIELayer* Layer(int32_t index) override;
    TIEBitmap* LayerBitmap(int32_t index) override;
    int32_t LayersCurrent() const override { return current_; }
    // An index outside the list is ignored.
    void SetLayersCurrent(int32_t index) override;
    int32_t LayersAdd() override;
    void LayersRemove(int32_t index) override;
    void LayersClear() override;
    // Layer 0's size in ie24RGB: the background, then every visible layer in
    // list order at its position and effective size (with its own filter when
    // it asks for one), weighted by its opacity and its alpha channel.
    // Nothing changes when layer 0 has no size; raises std::bad_alloc when
    // the image cannot be had.
    void LayersMergeTo(TIEBitmap& target) override;
    void SaveLayersToStream(TStream& stream, int32_t compression) override;
    bool LoadLayersFromStream(TStream& stream) override;

    // Updates shown so far (an Update under a lock counts at the unlock).
    int32_t Updates() const { return updates_; }

private:
    void BitmapChanged();

    std::vector<std::unique_ptr<TIELayer>> layers_;
    int32_t current_ = 0;
    int32_t dpiX_, dpiY_;
    TColor background_ = 0xFFFFFF;
    int32_t locks_ = 0;
    bool pendingUpdate_ = false;
    int32_t updates_ = 0;
    std::map<int32_t, TIEViewBitmapChangedEvent> events_;
    int32_t lastHandle_ = 0;
};

}  // namespace ie
