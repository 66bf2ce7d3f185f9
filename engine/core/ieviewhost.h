// The seam between the engine and an image view. The engine's input/output and
// processing objects reach the view that shows their picture only through this
// interface; the Qt image view implements it and tests fake it. The engine works
// without any view: every caller tests for a null view first.
//
// Three kinds of view are told apart, because the engine treats them apart:
// - a plain view shows one bitmap;
// - an image view also has layers and a selection (IsImageView);
// - a vector view is an image view that also holds vector objects (IsVectorView);
// - a multi-image view shows thumbnails of many images (IsMultiImageView): it
//   takes no DPI from a read and is the only view that runs input/output on
//   worker threads.
// The kind-specific operations have neutral defaults, so a plain view or a fake
// implements only what it has.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/iedefs.h"

namespace ie {

class TIEBitmap;
class TIEMask;
class TIELayer;
class TStream;

struct TIEViewPoint {
    int32_t X = 0, Y = 0;
};

// Notices that an input/output worker posts to the view's window instead of
// calling the owner's events on its own thread. Their numbers are those of the
// window messages they stand for.
enum TIEViewNotice : int32_t {
    ievnImageChanged = 8024,  // no parameter: the view updates
    ievnProgress = 8027,      // parameter: whole percentage
    ievnFinishWork = 8028,    // no parameter
};

// Called by the view whenever it replaces its bitmap (current layer, new
// picture), and once with viewGoingAway true when it is destroyed, after which
// the registration is gone and the view must not be touched.
using TIEViewBitmapChangedEvent = std::function<void(bool viewGoingAway)>;

class IViewHost {
public:
    virtual ~IViewHost() = default;

    // --- kind ----------------------------------------------------------------
    virtual bool IsImageView() const { return false; }
    virtual bool IsVectorView() const { return false; }
    virtual bool IsMultiImageView() const { return false; }

    // --- picture ---------------------------------------------------------------
    // The bitmap the view shows (the current layer's in an image view); owned by
    // the view. Null only while a view has no picture at all.
    virtual TIEBitmap* IEBitmap() = 0;

    virtual int32_t DpiX() const = 0;
    virtual int32_t DpiY() const = 0;
    virtual void SetDpiX(int32_t dpi) = 0;
    virtual void SetDpiY(int32_t dpi) = 0;

    virtual TColor Background() const = 0;
    virtual void SetBackground(TColor color) = 0;

    // Changes made between LockUpdate and the matching UnlockUpdate are shown
    // once, at the unlock. Calls nest.
    virtual void LockUpdate() = 0;
    virtual void UnlockUpdate() = 0;

    // Recomputes what depends on the bitmap and repaints.
    virtual void Update() = 0;
    // Tells the view that its picture's pixels changed (undo, image-changed
    // handlers of the view), after an Update.
    virtual void ImageChange() = 0;

    // Returns a handle for RemoveBitmapChangedEvent; the event is called on the
    // view's thread.
    virtual int32_t RegisterBitmapChangedEvent(TIEViewBitmapChangedEvent event) = 0;
    virtual void RemoveBitmapChangedEvent(int32_t handle) = 0;

    // --- threads ---------------------------------------------------------------
    // True on the thread that owns the view (the user-interface thread).
    virtual bool IsOwnerThread() const = 0;
    // True when the view sits in a window, so that notices can be posted to it.
    virtual bool HasParent() const = 0;
    // Posts a notice to the view's window from any thread; the view creates its
    // window on its own thread first when it has none yet.
    virtual void PostNotice(TIEViewNotice notice, int32_t param) = 0;

    // --- selection (image views) ------------------------------------------------
    // The selection mask, owned by the view; null in views without one.
    virtual TIEMask* SelectionMask() { return nullptr; }
    // True while a selection is made or shown.
    virtual bool Selecting() const { return false; }
    // The outline of the current selection in bitmap coordinates.
    virtual std::vector<TIEViewPoint> SelectionPolygon() const { return {}; }
    // The selection in the view's own format, opaque to the engine (undo store).
    virtual void SaveSelectionToStream(TStream& stream) {}
    virtual void LoadSelectionFromStream(TStream& stream) {}

    // --- layers (image views) ---------------------------------------------------
    // A view without layers reports none; the layers are owned by the view.
    virtual int32_t LayersCount() const { return 0; }
    virtual TIELayer* Layer(int32_t index) { return nullptr; }
    // The bitmap of one layer, null outside 0..LayersCount()-1 (the undo store
    // restores an image into the layer it was taken from).
    virtual TIEBitmap* LayerBitmap(int32_t index) { return nullptr; }
    virtual int32_t LayersCurrent() const { return -1; }
    virtual void SetLayersCurrent(int32_t index) {}
    // Appends a new empty layer and returns its index, -1 when the view has no layers.
    virtual int32_t LayersAdd() { return -1; }
    // Removes one layer. An image view always keeps a layer 0: removing the
    // last one, or clearing, leaves one fresh empty layer.
    virtual void LayersRemove(int32_t index) {}
    virtual void LayersClear() {}
    // Draws every visible layer, as the view shows them, into one image of the
    // size of layer 0.
    virtual void LayersMergeTo(TIEBitmap& target) {}
    // All layers as the engine's layers stream (compression as that stream
    // takes it), and back (false when the stream is refused); the undo store
    // keeps the bytes.
    virtual void SaveLayersToStream(TStream& stream, int32_t compression) {}
    virtual bool LoadLayersFromStream(TStream& stream) { return false; }

    // --- vector objects (vector views) -----------------------------------------
    // The objects, and the objects with the layers, in the view's own format,
    // opaque to the engine (files of type 25 and 27, undo store).
    virtual void SaveObjectsToStream(TStream& stream) {}
    virtual bool LoadObjectsFromStream(TStream& stream) { return false; }
    virtual void SaveObjectsAndLayersToStream(TStream& stream) {}
    virtual bool LoadObjectsAndLayersFromStream(TStream& stream) { return false; }
};

// Holds a view's update lock for one scope.
class TIEViewUpdateLock {
public:
    explicit TIEViewUpdateLock(IViewHost& view) : view_(view) { view_.LockUpdate(); }
    ~TIEViewUpdateLock() { view_.UnlockUpdate(); }
    TIEViewUpdateLock(const TIEViewUpdateLock&) = delete;
    TIEViewUpdateLock& operator=(const TIEViewUpdateLock&) = delete;

private:
    IViewHost& view_;
};

}  // namespace ie
