/*
 * Draws what the metafile player hands over into a 24-bit bitmap, using QPainter.
 * QtMetafileRenderer registers MakeCanvas as the player's canvas factory. A canvas copies the
 * target's rows into a QImage when it is built, sends every drawing call to one painter over that
 * image, and copies the rows back when it is destroyed. The target therefore must outlive the
 * canvas and shows nothing new before then. Calls share the painter's clip, which Save and Restore
 * bracket, while each shape or text call sets the pen, brush or font it needs.
 */
#include "qtmetafile.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "core/iebitmap.h"
#include "metaplayer.h"

namespace ie {

namespace {

// Red sits in the lowest byte: 0x00FF8000 gives red 0, green 128, blue 255.
QColor Color(uint32_t colorref) {
    return QColor(colorref & 0xFF, (colorref >> 8) & 0xFF, (colorref >> 16) & 0xFF);
}

// The target's rows go into a QImage of the same B, G, R bytes and come back
// when the canvas ends.
class TQtMetaCanvas : public IMetaCanvas {
public:
    explicit TQtMetaCanvas(TIEBitmap& target)
        : target_(target), image_(target.Width(), target.Height(), QImage::Format_BGR888) {
        // Row by row, since QImage pads its scan lines to four bytes; only the three bytes of each
        // pixel are copied. MakeCanvas admits no other pixel format, and these sizes rely on that.
        for (int32_t y = 0; y < target.Height(); ++y)
            std::memcpy(image_.scanLine(y), target.RowPointer(y), size_t(target.Width()) * 3);
        painter_.begin(&image_);
        // Metafiles are drawn as the device drew them: no smoothing of edges.
        painter_.setRenderHint(QPainter::Antialiasing, false);
        painter_.setRenderHint(QPainter::TextAntialiasing, true);
    }
    ~TQtMetaCanvas() override {
        // The painter must let go of the image before its rows are read back.
        painter_.end();
        for (int32_t y = 0; y < target_.Height(); ++y)
            std::memcpy(target_.RowPointer(y), image_.constScanLine(y), size_t(target_.Width()) * 3);
    }

    void Polyline(const std::vector<TMetaPoint>& points, const TMetaPen& pen) override {
        QPolygonF line;
        for (const TMetaPoint& p : points) line << QPointF(p.x, p.y);
        painter_.setPen(Pen(pen));
        painter_.setBrush(Qt::NoBrush);
        painter_.drawPolyline(line);
    }
    void Polygons(const std::vector<std::vector<TMetaPoint>>& outlines, const TMetaPen& pen, const TMetaBrush& brush,
                  bool winding) override {
        // All outlines go into one path and are filled by a single call, so that the fill rule
        // sees them together: with alternate fill a square inside a square leaves a hole, which
        // separate fills would cover.
        QPainterPath path;
        path.setFillRule(winding ? Qt::WindingFill : Qt::OddEvenFill);
        for (const auto& outline : outlines) {
            if (outline.empty()) continue;
            QPolygonF polygon;
            for (const TMetaPoint& p : outline) polygon << QPointF(p.x, p.y);
            path.addPolygon(polygon);
            path.closeSubpath();
        }
        painter_.setPen(Pen(pen));
        if (!brush.Visible) {
            painter_.setBrush(Qt::NoBrush);
        } else {
            static const Qt::BrushStyle kHatches[] = {Qt::HorPattern,   Qt::VerPattern,   Qt::FDiagPattern,
                                                      Qt::BDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern};
            // A negative Hatch means solid; otherwise it indexes the table directly, so it must
            // lie in 0 to 5.
            painter_.setBrush(QBrush(Color(brush.Color), brush.Hatch < 0 ? Qt::SolidPattern : kHatches[brush.Hatch]));
        }
        painter_.drawPath(path);
    }
    void Text(const TMetaText& t) override {
        QFont font;
        if (!t.Face.empty()) font.setFamily(QString::fromStdString(t.Face));
        // Qt takes only pixel sizes above zero, hence the lower bound of 1.
        font.setPixelSize(std::max(1, int(std::lround(t.Height))));
        if (t.CellHeight) {
            // The height given is the cell's (ascent and descent), not the em's.
            const double cell = QFontMetricsF(font).height();
            // Scales the em so that the cell gets the wanted height: for 20 asked and a cell
            // measured at 25, the size becomes 20 * 20 / 25 = 16.
            if (cell > 0) font.setPixelSize(std::max(1, int(std::lround(t.Height * t.Height / cell))));
        }
        font.setWeight(QFont::Weight(std::clamp(t.Weight == 0 ? 400 : t.Weight, 100, 900)));
        font.setItalic(t.Italic);
        font.setUnderline(t.Underline);
        font.setStrikeOut(t.StrikeOut);
        const QString text = QString::fromStdString(t.Utf8);
        const QFontMetricsF metrics(font);
        const double width = metrics.horizontalAdvance(text);
        // The offset from the reference point to the start of the baseline, which is where
        // drawText begins. Bits that match no case leave 0: left-aligned, or with the reference on
        // the baseline.
        double x = 0, y = 0;
        switch (t.Align & 6) {
        case 2: x = -width; break;      // TA_RIGHT
        case 6: x = -width / 2; break;  // TA_CENTER
        }
        switch (t.Align & 24) {
        case 0: y = metrics.ascent(); break;    // TA_TOP
        case 8: y = -metrics.descent(); break;  // TA_BOTTOM
        }
        painter_.save();
        painter_.translate(t.Reference.x, t.Reference.y);
        // Qt turns clockwise for positive angles as y runs downwards, so the counter-clockwise
        // angle is negated. The box and the text are both laid out in these turned coordinates.
        painter_.rotate(-t.Angle);
        if (t.Opaque)
            painter_.fillRect(QRectF(x, y - metrics.ascent(), width, metrics.ascent() + metrics.descent()),
                              Color(t.Background));
        painter_.setFont(font);
        painter_.setPen(Color(t.Color));
        painter_.drawText(QPointF(x, y), text);
        painter_.restore();
    }
    void Bitmap(TIEBitmap& picture, double sx, double sy, double sw, double sh, TMetaPoint topLeft,
                TMetaPoint topRight, TMetaPoint bottomLeft) override {
        if (sw == 0 || sh == 0 || picture.PixelFormat() != ie24RGB) return;
        QImage source(picture.Width(), picture.Height(), QImage::Format_BGR888);
        if (source.isNull()) return;
        for (int32_t y = 0; y < picture.Height(); ++y)
            std::memcpy(source.scanLine(y), picture.RowPointer(y), size_t(picture.Width()) * 3);
        // The source rectangle onto the parallelogram of the three corners.
        const QTransform onto((topRight.x - topLeft.x) / sw, (topRight.y - topLeft.y) / sw,
                              (bottomLeft.x - topLeft.x) / sh, (bottomLeft.y - topLeft.y) / sh, topLeft.x, topLeft.y);
        painter_.save();
        painter_.setTransform(onto, false);
        painter_.drawImage(QRectF(0, 0, sw, sh), source, QRectF(sx, sy, sw, sh));
        painter_.restore();
    }
    void Save() override { painter_.save(); }
    void Restore() override { painter_.restore(); }
    void IntersectClip(TMetaPoint a, TMetaPoint b) override { painter_.setClipRect(Rect(a, b), Qt::IntersectClip); }
    void ExcludeClip(TMetaPoint a, TMetaPoint b) override {
        // With no clip set, the whole image is the region to cut from.
        const QRegion now = painter_.hasClipping() ? painter_.clipRegion() : QRegion(image_.rect());
        painter_.setClipRegion(now.subtracted(QRegion(Rect(a, b))));
    }
    void ResetClip() override { painter_.setClipping(false); }

private:
    static QPen Pen(const TMetaPen& pen) {
        if (!pen.Visible) return Qt::NoPen;
        static const Qt::PenStyle kStyles[] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine, Qt::DashDotLine,
                                               Qt::DashDotDotLine};
        QPen q(Color(pen.Color), pen.Width, kStyles[std::clamp(pen.Style, 0, 4)], Qt::FlatCap, Qt::MiterJoin);
        return q;
    }
    // A clipping rectangle takes its left and top edges, not its right and bottom.
    static QRect Rect(TMetaPoint a, TMetaPoint b) {
        // QRect's second corner is inclusive, hence the - 1: edges 2.4 and 7.6 round to 2 and 8
        // and cover columns 2 to 7. Equal edges give an empty rectangle. The corners may come in
        // either order.
        const int l = int(std::lround(std::min(a.x, b.x))), r = int(std::lround(std::max(a.x, b.x)));
        const int t = int(std::lround(std::min(a.y, b.y))), bo = int(std::lround(std::max(a.y, b.y)));
        return QRect(QPoint(l, t), QPoint(r - 1, bo - 1));
    }

    TIEBitmap& target_;
    // Declared before the painter, so that it is destroyed after it.
    QImage image_;
    QPainter painter_;
};

std::unique_ptr<IMetaCanvas> MakeCanvas(TIEBitmap& target) {
    if (target.PixelFormat() != ie24RGB) return nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        // A program that already has its application object keeps it.
        if (QCoreApplication::instance()) return;
        // Static because QGuiApplication keeps references to argc and argv for as long as it
        // lives.
        static int argc = 3;
        static char name[] = "ieconv", option[] = "-platform", platform[] = "offscreen";
        static char* argv[] = {name, option, platform, nullptr};
        // Kept for the life of the process; Qt's fonts need it.
        static QGuiApplication* application = new QGuiApplication(argc, argv);
        (void)application;
    });
    auto canvas = std::make_unique<TQtMetaCanvas>(target);
    return canvas;
}

}  // namespace

IMetafileRenderer& QtMetafileRenderer() {
    static TMetafilePlayerRenderer renderer;
    TMetafilePicture::SetCanvasFactory(&MakeCanvas);
    return renderer;
}

}  // namespace ie
