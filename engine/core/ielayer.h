// TIELayer: one layer of a layered picture. A view keeps a list of them; each
// owns one TIEBitmap and carries its placement and the settings the view draws
// it with. The engine only stores and copies the display settings (flags A to
// D and the display block mean what the view that shows the layer makes of
// them); it owns the layer, the one-layer record of the layer undo and, in
// io/ielayers.h, the layers stream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/iedefs.h"
#include "core/ieroutines.h"

namespace ie {

class IViewHost;
class TIEBitmap;
class TStream;

// The 24-byte display block: byte 0, bytes 8..11 an int32, bytes 12..15 a
// single, bytes 16 and 17; the rest is kept but never given a value.
inline constexpr int32_t IELayerDisplayBlockSize = 24;

class TIELayer : public TObject {
public:
    // With takeOver the bitmap becomes the layer's own (freed with it).
    // Otherwise the layer makes a bitmap of its own; a given bitmap is then a
    // template whose location, size and pixel format it takes (its pixels are
    // not copied). A new GUID either way, then ResetProperties.
    TIELayer(IViewHost* view, bool takeOver = false, TIEBitmap* bitmap = nullptr);
    ~TIELayer() override;
    TIELayer(const TIELayer&) = delete;
    TIELayer& operator=(const TIELayer&) = delete;

    // The defaults; name, filter choice and the unset display bytes stay.
    void ResetProperties();
    // Sizes, the bitmap (by TIEBitmap::Assign), visibility, display flags and
    // block, opacity, position, screen rectangle, filter choice, name, the
    // user-mask flag and the grips flag; not rotation, GUID, centre or user
    // data, which the target keeps.
    void CopyProperties(TIELayer& other);

    // The explicit size, or the bitmap's when it is 0.
    int32_t EffectiveWidth();
    int32_t EffectiveHeight();

    TIEBitmap* Bitmap() { return bitmap_.get(); }
    IViewHost* View() const { return view_; }
    void SetView(IViewHost* view) { view_ = view; }

    double Rotation() const { return rotation_; }
    // Whole turns (any multiple of 360 degrees) are kept as 0.
    void SetRotation(double degrees);

    const TGUID& Guid() const { return guid_; }
    void SetGuid(const TGUID& guid) { guid_ = guid; }

    // The one-layer record of the layer undo, little-endian: length (patched
    // after writing), GUID, the properties, and with withBitmap the bitmap's
    // raw serialisation. The stream is left at the record's end. Raises the
    // stream's write error, and EWriteError when the bitmap cannot be written.
    void WriteRecord(TStream& stream, bool withBitmap);
    // Reads a record from its start into this layer (the layer keeps its own
    // user data; GUID and the rest come from the record). Every length is
    // checked against the record and the stream; false, with the stream at
    // the record's start, for a record that is cut or does not hold together.
    // On true the stream stands at the record's end.
    bool ReadRecord(TStream& stream);

    // The fields the engine keeps for the view.
    int32_t Width = 0, Height = 0;
    std::unique_ptr<TObject> OwnedObject;
    uint8_t Visible = 1;
    uint8_t DisplayFlagA = 1;
    int32_t Opacity = 255;
    int32_t PosX = 0, PosY = 0;
    int32_t ScreenRect[4] = {};
    // The view draws the layer's box when set.
    uint8_t BoxFlag = 0;
    uint8_t DisplayFlagB = 0;
    uint8_t DisplayFlagC = 1;
    uint8_t DisplayBlock[IELayerDisplayBlockSize] = {};
    uint8_t DisplayFlagD = 0;
    std::vector<uint8_t> UserData;
    // The filter the view resamples the layer with when UseResampleFilter is set.
    uint8_t ResampleFilter = 0;
    uint8_t UseResampleFilter = 0;
    std::string Name;
    // The layer is the user mask of the layer before it; the layers stream
    // reads its bitmap in the file's own pixel format.
    uint8_t IsMask = 0;
    // The view draws grips on the current layer when set.
    uint8_t Grips = 0;
    double CenterX = 0.5, CenterY = 0.5;

    // The display block with the bytes that never get a value cleared, as
    // records and streams store it.
    void StoredDisplayBlock(uint8_t out[IELayerDisplayBlockSize]) const;

private:
    IViewHost* view_;
    std::unique_ptr<TIEBitmap> bitmap_;
    double rotation_ = 0;
    TGUID guid_;
};

// 16 random bytes.
TGUID NewLayerGuid();

}  // namespace ie
