/*
 * Changes of picture, zoom, size or scroll position all end in Invalidate, which only marks the
 * frame stale and asks Qt for a paint. The paint goes through Frame, which calls RenderFrame if
 * needed: background first, then the picture over it. Changes that can alter the geometry pass
 * through Layout first, which settles zoom_ and the scroll ranges that ImageRect later reads. The
 * flag inLayout_ keeps scroll bar movements made by the code itself from being reported as
 * separate view changes. Worker threads should enter through PostNotice, since the other methods
 * touch widgets directly.
 */
#include "imageview.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/ieglobals.h"
#include "io/ieimageio.h"
#include "proc/ieproc.h"

namespace app {

namespace {

// Side of a chessboard square in window pixels.
constexpr int kPole = 12;

// The darker square of the chessboard: the background colour a little darker,
// or lighter when the background is dark, so that the squares always show.
ie::TRGB TmavsiTon(ie::TRGB c) {
    // The weights add up to 100, so the brightness stays within 0 to 255. White (255) darkens to
    // 223 and black (0) lightens to 40. The cap at 255 matters for dark colours with one strong
    // channel: pure blue has brightness 20, so its 255 would otherwise become 295 and wrap in
    // uint8_t.
    const int jas = (c.r * 21 + c.g * 71 + c.b * 8) / 100;
    auto posun = [jas](uint8_t v) { return uint8_t(jas >= 128 ? v * 7 / 8 : std::min(255, v + 40)); };
    return ie::TRGB{posun(c.b), posun(c.g), posun(c.r)};
}

ie::TRGB ZTColor(ie::TColor c) {
    // TColor holds red in its low byte.
    return ie::TRGB{uint8_t((c >> 16) & 0xFF), uint8_t((c >> 8) & 0xFF), uint8_t(c & 0xFF)};
}

// Squares alternate by the parity of x / 12 + faze: with phase 0, pixels 0 to 11 take a and 12 to
// 23 take b; phase 1 swaps them. The row must hold at least 3 * sirka bytes. Passing the same
// colour twice gives a plain row.
void VyplnitRadek(uint8_t* radek, int sirka, ie::TRGB a, ie::TRGB b, int faze) {
    for (int x = 0; x < sirka; ++x) {
        const ie::TRGB c = ((x / kPole + faze) & 1) ? b : a;
        radek[x * 3] = c.b;
        radek[x * 3 + 1] = c.g;
        radek[x * 3 + 2] = c.r;
    }
}

}  // namespace

TImageView::TImageView(QWidget* parent)
    : QAbstractScrollArea(parent),
      bitmap_(std::make_unique<ie::TIEBitmap>()),
      dpiX_(ie::IEGlobals().DefaultDpiX),
      dpiY_(ie::IEGlobals().DefaultDpiY) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The frame covers the whole viewport: Qt need not clear it first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAttribute(Qt::WA_NoSystemBackground);
    horizontalScrollBar()->setSingleStep(20);
    verticalScrollBar()->setSingleStep(20);
}

// The order matters: proc_ and io_ go first, while bitmap_ and the event map still exist for them
// to use.
TImageView::~TImageView() {
    // The view's own objects unregister themselves; anyone else attached learns
    // that the bitmap goes away with the view.
    proc_.reset();
    io_.reset();
    // The callbacks run from a copy, so one that calls RemoveBitmapChangedEvent cannot invalidate
    // the loop's iterator.
    const auto zbyvajici = bitmapEvents_;
    bitmapEvents_.clear();
    for (const auto& [handle, event] : zbyvajici)
        if (event) event(true);
    frameBitmap_.ReleasePixels();
}

ie::TImageIO& TImageView::IO() {
    if (!io_) {
        io_ = std::make_unique<ie::TImageIO>();
        io_->SetAttachedView(this);
    }
    return *io_;
}

ie::TImageProc& TImageView::Proc() {
    if (!proc_) {
        proc_ = std::make_unique<ie::TImageProc>(true);
        proc_->SetAttachedView(this);
    }
    return *proc_;
}

bool TImageView::IsEmpty() {
    return bitmap_->Width() <= 0 || bitmap_->Height() <= 0;
}

// The index maps were built for the old picture, so they go with its pixels. Under LockUpdate the
// new layout waits for the last unlock.
void TImageView::Clear() {
    bitmap_->ReleasePixels();
    maps_.Clear();
    Update();
}

QImage TImageView::Bitmap() {
    return IsEmpty() ? QImage() : ObrazekZBitmapy(*bitmap_);
}

QImage ObrazekZBitmapy(ie::TIEBitmap& bitmapa) {
    const int w = bitmapa.Width(), h = bitmapa.Height();
    if (w <= 0 || h <= 0) return {};
    QImage obraz(w, h, QImage::Format_BGR888);
    if (obraz.isNull()) return {};
    obraz.fill(Qt::white);
    ie::TIEBitmap cil;
    // The engine draws straight into the QImage's memory, so both must agree on the row length,
    // padding included: 5 pixels take 15 bytes but a 16-byte row. With different lengths the rows
    // would come out skewed, so a null image is returned instead.
    if (!cil.WrapMemory(obraz.bits(), w, h, ie::ie24RGB, true, true) || cil.RowLength() != obraz.bytesPerLine())
        return {};
    bitmapa.DrawScaled(cil, 0, 0, w, h, 0, 0, w, h);
    // Lets go of the borrowed memory before the image is handed out.
    cil.ReleasePixels();
    return obraz;
}

// ---------------------------------------------------------------------------
// Zoom, scrolling and layout

QSize TImageView::DisplayedSize() const {
    const int w = bitmap_->Width(), h = bitmap_->Height();
    if (w <= 0 || h <= 0) return {0, 0};
    // Rounds to whole pixels but never below 1, so a tiny zoom cannot make the picture vanish: 3
    // pixels at 10 % give 0.3, which rounds to 0 and becomes 1. The upper bound keeps the
    // conversion to int in range.
    auto rozmer = [this](int v) {
        const double d = std::nearbyint(v * zoom_ / 100.0);
        return int(std::clamp(d, 1.0, 1e9));
    };
    return {rozmer(w), rozmer(h)};
}

// Each axis is decided separately: one that fits is centred, one that does not is shifted by its
// scroll bar. In a viewport 400 wide, a picture displayed 300 wide starts at x = 50, and one 1000
// wide scrolled by 120 starts at x = -120.
QRect TImageView::ImageRect() const {
    const QSize d = DisplayedSize();
    const QSize v = viewport()->size();
    const int x = d.width() <= v.width() ? (v.width() - d.width()) / 2 : -horizontalScrollBar()->value();
    const int y = d.height() <= v.height() ? (v.height() - d.height()) / 2 : -verticalScrollBar()->value();
    return {x, y, d.width(), d.height()};
}

int TImageView::ViewX() const {
    return horizontalScrollBar()->value();
}
int TImageView::ViewY() const {
    return verticalScrollBar()->value();
}

void TImageView::SetViewXY(int x, int y) {
    horizontalScrollBar()->setValue(x);
    verticalScrollBar()->setValue(y);
}

bool TImageView::Scrollable() const {
    return horizontalScrollBar()->maximum() > 0 || verticalScrollBar()->maximum() > 0;
}

void TImageView::SetZoom(double percent) {
    if (!std::isfinite(percent) || percent <= 0) return;
    if (percent == zoom_) return;
    // Keep the picture's point under the window's centre where it is.
    const QSize v = viewport()->size();
    // The centre is kept as a fraction of the displayed picture. With a 400-pixel viewport and a
    // 1000-pixel picture scrolled by 300, it is (200 + 300) / 1000 = 0.5; doubling the zoom then
    // gives the scroll position 0.5 * 2000 - 200 = 800.
    const QRect pred = ImageRect();
    const double stredX = pred.width() > 0 ? (v.width() / 2.0 - pred.x()) / pred.width() : 0.5;
    const double stredY = pred.height() > 0 ? (v.height() / 2.0 - pred.y()) / pred.height() : 0.5;
    zoom_ = percent;
    // The new scroll ranges must be in place before the values are set, or the scroll bars would
    // clamp them to the old ranges. With AutoShrink on, Layout replaces the requested zoom by the
    // fitted one, hence the size is read again afterwards.
    Layout();
    const QSize d = DisplayedSize();
    inLayout_ = true;
    horizontalScrollBar()->setValue(int(std::lround(stredX * d.width() - v.width() / 2.0)));
    verticalScrollBar()->setValue(int(std::lround(stredY * d.height() - v.height() / 2.0)));
    inLayout_ = false;
    Invalidate();
    ViewChanged();
}

// Switching it off keeps the last fitted zoom, because Layout then leaves zoom_ alone.
void TImageView::SetAutoShrink(bool on) {
    if (autoShrink_ == on) return;
    autoShrink_ = on;
    Update();
}

void TImageView::SetZoomFilter(ie::TResampleFilter filter) {
    zoomFilter_ = filter;
    Invalidate();
}

void TImageView::SetBackgroundStyle(TIEBackgroundStyle style) {
    backgroundStyle_ = style;
    Invalidate();
}

void TImageView::SetBackground(ie::TColor color) {
    background_ = color;
    Invalidate();
}

void TImageView::Layout() {
    inLayout_ = true;
    const int w = bitmap_->Width(), h = bitmap_->Height();
    if (autoShrink_ && w > 0 && h > 0) {
        // The whole area, as without scroll bars: a fitted picture needs none.
        const QSize plocha = maximumViewportSize();
        // The tighter side decides: a 1600 x 900 picture in an 800 x 600 area gives min(50, 66.7)
        // = 50 %. The lower bound keeps zoom_ positive even when the area has no size.
        if (w > plocha.width() || h > plocha.height())
            zoom_ = std::max(1e-3, std::min(plocha.width() * 100.0 / w, plocha.height() * 100.0 / h));
        else
            zoom_ = 100;
    }
    const QSize d = DisplayedSize();
    // Scroll bars take room from the viewport, which may then need the other bar.
    const QSize plocha = maximumViewportSize();
    const int sirkaPruhu = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    bool vodorovny = d.width() > plocha.width();
    bool svisly = d.height() > plocha.height();
    // With an 800 x 600 area and bars 15 wide, a 900 x 590 picture needs the horizontal bar, which
    // leaves 585 rows, so the vertical one is needed too. The horizontal range then ends at 900 -
    // 785 = 115. Working from the maximum area makes the outcome independent of which bars are
    // visible now.
    if (vodorovny && !svisly) svisly = d.height() > plocha.height() - sirkaPruhu;
    if (svisly && !vodorovny) vodorovny = d.width() > plocha.width() - sirkaPruhu;
    const int vw = plocha.width() - (svisly ? sirkaPruhu : 0);
    const int vh = plocha.height() - (vodorovny ? sirkaPruhu : 0);
    horizontalScrollBar()->setRange(0, std::max(0, d.width() - vw));
    horizontalScrollBar()->setPageStep(std::max(1, vw));
    verticalScrollBar()->setRange(0, std::max(0, d.height() - vh));
    verticalScrollBar()->setPageStep(std::max(1, vh));
    viewport()->setCursor(mouseInteract_ & miScroll && Scrollable() ? Qt::OpenHandCursor : Qt::ArrowCursor);
    inLayout_ = false;
    Invalidate();
}

void TImageView::Invalidate() {
    frameValid_ = false;
    viewport()->update();
}

void TImageView::ViewChanged() {
    if (OnViewChange) OnViewChange();
}

void TImageView::Update() {
    // While locked, requests merge into one flag, and the last UnlockUpdate runs a single Update
    // for them all.
    if (lockCount_ > 0) {
        updatePending_ = true;
        return;
    }
    updatePending_ = false;
    Layout();
    ViewChanged();
}

void TImageView::UnlockUpdate() {
    // Locks nest. A surplus unlock is ignored, so the count cannot fall below zero.
    if (lockCount_ > 0) --lockCount_;
    if (lockCount_ == 0 && updatePending_) Update();
}

// Repaints with the present layout; a picture whose dimensions changed needs Update.
void TImageView::ImageChange() {
    Invalidate();
}

// ---------------------------------------------------------------------------
// IViewHost: events and threads

int32_t TImageView::RegisterBitmapChangedEvent(ie::TIEViewBitmapChangedEvent event) {
    const int32_t handle = nextEventHandle_++;
    bitmapEvents_[handle] = std::move(event);
    return handle;
}

void TImageView::RemoveBitmapChangedEvent(int32_t handle) {
    bitmapEvents_.erase(handle);
}

bool TImageView::IsOwnerThread() const {
    return QThread::currentThread() == thread();
}

// Queued to this view's thread; never waits for it, so a worker can post while
// the view's thread waits for the worker.
void TImageView::PostNotice(ie::TIEViewNotice notice, int32_t param) {
    // The view is the context object of each queued call, so Qt drops calls still waiting when the
    // view is destroyed. The handlers are looked up when the call runs, not when it is posted.
    switch (notice) {
        case ie::ievnImageChanged:
            QMetaObject::invokeMethod(
                this,
                [this] {
                    Update();
                    ImageChange();
                },
                Qt::QueuedConnection);
            break;
        case ie::ievnProgress:
            QMetaObject::invokeMethod(
                this,
                [this, param] {
                    if (OnProgress) OnProgress(param);
                },
                Qt::QueuedConnection);
            break;
        case ie::ievnFinishWork:
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (OnFinishWork) OnFinishWork();
                },
                Qt::QueuedConnection);
            break;
    }
}

// ---------------------------------------------------------------------------
// Painting

void TImageView::FillBackground() {
    const int w = frame_.width(), h = frame_.height();
    const ie::TRGB a = ZTColor(background_);
    if (backgroundStyle_ != iebsChessboard || IsEmpty()) {
        // An empty view shows the plain background colour.
        VyplnitRadek(frame_.scanLine(0), w, a, a, 0);
        for (int y = 1; y < h; ++y) std::memcpy(frame_.scanLine(y), frame_.scanLine(0), size_t(w) * 3);
        return;
    }
    const ie::TRGB b = TmavsiTon(a);
    // Two rows of squares, copied down the frame.
    for (int y = 0; y < h; ++y) {
        // Only rows 0 and 12 are computed, with phases 0 and 1. Row 5 copies row 0, row 15 copies
        // row 12, and row 30 copies row 30 % 24 = 6. The rows must be filled from the top, since
        // each copy reads one already finished.
        if (y < 2 * kPole && (y % kPole) == 0)
            VyplnitRadek(frame_.scanLine(y), w, a, b, y / kPole);
        else
            std::memcpy(frame_.scanLine(y), frame_.scanLine(y < 2 * kPole ? y - y % kPole : y % (2 * kPole)),
                        size_t(w) * 3);
    }
}

void TImageView::RenderFrame() {
    const QSize v = viewport()->size();
    if (v.isEmpty()) return;
    if (frame_.size() != v) {
        // The wrapper points into the old image's pixels, so it must let go before that image is
        // replaced.
        frameBitmap_.ReleasePixels();
        frame_ = QImage(v, QImage::Format_BGR888);
        if (frame_.isNull()) return;
        // The engine draws straight into the QImage's rows (top row first,
        // 32-bit aligned like the engine's own rows).
        if (!frameBitmap_.WrapMemory(frame_.bits(), v.width(), v.height(), ie::ie24RGB, true, true) ||
            frameBitmap_.RowLength() != frame_.bytesPerLine()) {
            // A null frame makes paintEvent fill with white. Its size no longer matches the
            // viewport, so the next Frame call tries again.
            frameBitmap_.ReleasePixels();
            frame_ = QImage();
            return;
        }
    }
    FillBackground();
    if (!IsEmpty()) {
        const QRect r = ImageRect();
        ie::TIEDrawOptions options;
        options.Filter = zoomFilter_;
        options.RepeatRows = true;
        options.UseAlpha = true;
        options.Maps = &maps_;
        bitmap_->DrawScaled(frameBitmap_, r.x(), r.y(), r.width(), r.height(), 0, 0, bitmap_->Width(),
                            bitmap_->Height(), options);
    }
    frameValid_ = true;
}

const QImage& TImageView::Frame() {
    if (!frameValid_ || frame_.size() != viewport()->size()) RenderFrame();
    return frame_;
}

void TImageView::paintEvent(QPaintEvent* event) {
    const QImage& frame = Frame();
    QPainter p(viewport());
    if (frame.isNull()) {
        p.fillRect(event->rect(), Qt::white);
        return;
    }
    // Frame and viewport have the same size, so one rectangle serves as both source and target.
    for (const QRect& r : event->region()) p.drawImage(r.topLeft(), frame, r);
}

void TImageView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    const double pred = zoom_;
    Layout();
    if (zoom_ != pred) ViewChanged();
}

void TImageView::scrollContentsBy(int, int) {
    Invalidate();
    // Values moved by Layout or SetZoom are not reported here; whoever started that change reports
    // it once.
    if (!inLayout_) ViewChanged();
}

void TImageView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && (mouseInteract_ & miScroll) && Scrollable()) {
        dragging_ = true;
        dragStart_ = event->position().toPoint();
        dragScrollStart_ = {ViewX(), ViewY()};
        viewport()->setCursor(Qt::ClosedHandCursor);
        event->accept();
        return;
    }
    QAbstractScrollArea::mousePressEvent(event);
}

void TImageView::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_) {
        // The distance is measured from the press, not from the previous move, so dragging past
        // the edge and back does not drift. Pressed at x = 100 with scroll 300 and moved to 80,
        // the view scrolls to 320.
        const QPoint posun = event->position().toPoint() - dragStart_;
        SetViewXY(dragScrollStart_.x() - posun.x(), dragScrollStart_.y() - posun.y());
        event->accept();
        return;
    }
    QAbstractScrollArea::mouseMoveEvent(event);
}

void TImageView::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing another button leaves the drag running.
    if (dragging_ && event->button() == Qt::LeftButton) {
        dragging_ = false;
        viewport()->setCursor(Scrollable() ? Qt::OpenHandCursor : Qt::ArrowCursor);
        event->accept();
        return;
    }
    QAbstractScrollArea::mouseReleaseEvent(event);
}

}  // namespace app
