// TImageView: the image view of the programs that show pictures through the engine.
// It owns one TIEBitmap, creates its TImageIO and TImageProc on first use and
// attaches them to itself (they live as long as the view), and shows the picture
// centred, zoomed or shrunk to the window, with scroll bars, scrolling by dragging
// and a chessboard around it.
//
// Painting: the visible part of the picture is drawn by TIEBitmap::DrawScaled with
// the zoom filter into a 24-bit frame of the viewport's size, which a QImage shares
// with the engine (no per-pixel copy on our side); a paint event only copies its
// exposed rectangles out of that frame. The frame is drawn again only when what it
// shows changes (zoom, scroll position, size, picture, background), and the index
// maps are kept between draws.
//
//     app::TImageView view;
//     view.IO().ReadFile(path);          // the view repaints; OnViewChange fires
//     view.SetAutoShrink(true);          // shrink a large picture to the window
//     view.SetZoom(200);                 // or a zoom in per cent
//     view.Proc().PutOnClipboard(true);
#pragma once

#include <QAbstractScrollArea>
#include <QImage>
#include <QPoint>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "core/iebitmap.h"
#include "core/iedefs.h"
#include "core/ierender.h"
#include "core/ieviewhost.h"

namespace ie {
class TImageIO;
class TImageProc;
}  // namespace ie

namespace app {

// What the view paints where the picture is not.
enum TIEBackgroundStyle : uint8_t {
    iebsSolid = 0,       // the background colour
    iebsChessboard = 1,  // squares of the background colour and a darker tone
};

// What the mouse does in the view: a bit mask.
using TIEMouseInteract = uint32_t;
inline constexpr TIEMouseInteract miScroll = 1;  // dragging scrolls the picture

class TImageView : public QAbstractScrollArea, public ie::IViewHost {
    Q_OBJECT
public:
    explicit TImageView(QWidget* parent = nullptr);
    ~TImageView() override;

    // --- the engine's objects, created and attached on first use ------------------
    ie::TImageIO& IO();
    ie::TImageProc& Proc();

    // --- the picture -------------------------------------------------------------
    // True when there is nothing to show.
    bool IsEmpty();
    // Frees the picture and repaints.
    void Clear();
    // The picture as a 24-bit QImage, drawn 1:1 over white (every pixel format the
    // engine renders); a null QImage when there is no picture. A copy: later
    // changes of the picture do not reach it.
    QImage Bitmap();

    // --- how it is shown ---------------------------------------------------------
    // Per cent; values <= 0 or not finite are ignored. The point at the centre of
    // the window stays there.
    double Zoom() const { return zoom_; }
    void SetZoom(double percent);
    // On: a picture larger than the window is shrunk to fit it (kept when the
    // window changes size); a smaller one is shown at 100 %.
    bool AutoShrink() const { return autoShrink_; }
    void SetAutoShrink(bool on);
    // The filter of a zoomed picture (rfNone: nearest pixel).
    ie::TResampleFilter ZoomFilter() const { return zoomFilter_; }
    void SetZoomFilter(ie::TResampleFilter filter);
    TIEBackgroundStyle BackgroundStyle() const { return backgroundStyle_; }
    void SetBackgroundStyle(TIEBackgroundStyle style);
    TIEMouseInteract MouseInteract() const { return mouseInteract_; }
    void SetMouseInteract(TIEMouseInteract interact) { mouseInteract_ = interact; }
    // Scroll position of the picture in displayed pixels.
    int ViewX() const;
    int ViewY() const;
    void SetViewXY(int x, int y);
    // Where the whole picture lies in viewport coordinates at the current zoom.
    QRect ImageRect() const;

    // Called after every change of zoom, scroll position, size or picture.
    std::function<void()> OnViewChange;
    // A load or save running on a worker of an input/output object attached
    // to this view: its progress (whole percent) and its end, on this view's thread.
    std::function<void(int percent)> OnProgress;
    std::function<void()> OnFinishWork;

    // The frame as the next paint shows it (drawn first when out of date).
    const QImage& Frame();
    // Draws the frame anew, even when it is up to date (benchmarks).
    void RenderFrame();

    // --- IViewHost ------------------------------------------------------------------
    bool IsImageView() const override { return true; }
    ie::TIEBitmap* IEBitmap() override { return bitmap_.get(); }
    int32_t DpiX() const override { return dpiX_; }
    int32_t DpiY() const override { return dpiY_; }
    void SetDpiX(int32_t dpi) override { dpiX_ = dpi; }
    void SetDpiY(int32_t dpi) override { dpiY_ = dpi; }
    ie::TColor Background() const override { return background_; }
    void SetBackground(ie::TColor color) override;
    void LockUpdate() override { ++lockCount_; }
    void UnlockUpdate() override;
    void Update() override;
    void ImageChange() override;
    int32_t RegisterBitmapChangedEvent(ie::TIEViewBitmapChangedEvent event) override;
    void RemoveBitmapChangedEvent(int32_t handle) override;
    bool IsOwnerThread() const override;
    bool HasParent() const override { return true; }
    void PostNotice(ie::TIEViewNotice notice, int32_t param) override;
    // One layer: the picture.
    int32_t LayersCount() const override { return 1; }
    ie::TIEBitmap* LayerBitmap(int32_t index) override { return index == 0 ? bitmap_.get() : nullptr; }
    int32_t LayersCurrent() const override { return 0; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Zoom of AutoShrink, scroll ranges, cursor; then the frame is out of date.
    void Layout();
    void Invalidate();
    void ViewChanged();
    QSize DisplayedSize() const;
    void FillBackground();
    bool Scrollable() const;

    std::unique_ptr<ie::TIEBitmap> bitmap_;
    std::unique_ptr<ie::TImageIO> io_;
    std::unique_ptr<ie::TImageProc> proc_;
    std::map<int32_t, ie::TIEViewBitmapChangedEvent> bitmapEvents_;
    int32_t nextEventHandle_ = 0;

    int32_t dpiX_;
    int32_t dpiY_;
    ie::TColor background_ = 0xFFFFFF;
    int lockCount_ = 0;
    bool updatePending_ = false;

    double zoom_ = 100;
    bool autoShrink_ = false;
    ie::TResampleFilter zoomFilter_ = ie::rfNone;
    TIEBackgroundStyle backgroundStyle_ = iebsSolid;
    TIEMouseInteract mouseInteract_ = miScroll;
    bool inLayout_ = false;

    // The frame: a QImage whose pixels the engine draws into through frameBitmap_.
    QImage frame_;
    ie::TIEBitmap frameBitmap_;
    ie::TIEDrawMaps maps_;
    bool frameValid_ = false;

    bool dragging_ = false;
    QPoint dragStart_;
    QPoint dragScrollStart_;
};

// An engine picture as a 24-bit QImage, drawn 1:1 over white (every pixel format
// the engine renders); a null QImage for an empty picture.
QImage ObrazekZBitmapy(ie::TIEBitmap& bitmapa);

}  // namespace app
