/*
 * Paints button glyphs at run time and packs them into a QIcon. Ikona prepares a pixmap for the
 * normal and the double scale and calls Nakreslit on both, which picks the shapes for the
 * requested glyph. The shapes are placed in a square of 20 by 20 units with y growing downwards,
 * whatever the scale. Later shapes cover earlier ones, so the order of calls within a case
 * matters. Helpers leave their pen and brush set in the painter, so code drawing after them has to
 * choose its own.
 */
#include "ikony.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QtMath>
#include <cmath>

namespace vidimka {

namespace {

const QColor kObrys(0x33, 0x3d, 0x4a);
const QColor kModra(0x2a, 0x6f, 0xc9);
const QColor kZelena(0x2e, 0x8b, 0x3e);
const QColor kCervena(0xc6, 0x28, 0x28);
const QColor kZluta(0xf2, 0xc1, 0x4e);
const QColor kPapir(0xfb, 0xfb, 0xf7);

// A triangle pointing left or right in the box.
void Trojuhelnik(QPainter& p, QRectF r, bool vlevo) {
    QPainterPath t;
    // The tip lies at half the height of the box and the upright side opposite it. The box (7, 4,
    // 9, 12) pointing left gives the corners (16, 4), (7, 10) and (16, 16).
    if (vlevo) {
        t.moveTo(r.right(), r.top());
        t.lineTo(r.left(), r.center().y());
        t.lineTo(r.right(), r.bottom());
    } else {
        t.moveTo(r.left(), r.top());
        t.lineTo(r.right(), r.center().y());
        t.lineTo(r.left(), r.bottom());
    }
    t.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(kModra);
    p.drawPath(t);
}

// An arm is r long from the centre s, and the round cap of the 2.2 wide pen adds another 1.1 at
// its end.
void Plus(QPainter& p, QPointF s, qreal r, const QColor& barva) {
    p.setPen(QPen(barva, 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(s.x() - r, s.y()), QPointF(s.x() + r, s.y()));
    p.drawLine(QPointF(s.x(), s.y() - r), QPointF(s.x(), s.y() + r));
}

// Here r is half the side of the square the strokes span, so an arm is about 1.41 times r long.
// That is why Odznak passes a smaller factor for the cross: with a disc of 4.6 the arms are about
// 3.7, against 3.2 for the plus.
void Krizek(QPainter& p, QPointF s, qreal r, const QColor& barva) {
    p.setPen(QPen(barva, 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(s.x() - r, s.y() - r), QPointF(s.x() + r, s.y() + r));
    p.drawLine(QPointF(s.x() - r, s.y() + r), QPointF(s.x() + r, s.y() - r));
}

// A small white disc at the lower right corner with a green plus (adding) or a
// red cross (removing) on it.
void Odznak(QPainter& p, QPointF s, qreal r, bool pridat) {
    // The disc has no outline and hides what lies under it, so the sign stays readable. The badge
    // therefore has to be drawn after the picture it marks.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(s, r, r);
    if (pridat)
        Plus(p, s, r * 0.7, kZelena);
    else
        Krizek(p, s, r * 0.57, kCervena);
}

// A card (a sheet with lines).
void Karta(QPainter& p) {
    p.setPen(QPen(kObrys, 1.2));
    p.setBrush(kPapir);
    // The half coordinates put the middle of the outline in the middle of a pixel at the normal
    // scale, which keeps the thin line from spreading evenly over two pixels.
    p.drawRoundedRect(QRectF(2.5, 3.5, 12, 14), 1.5, 1.5);
    p.setPen(QPen(kObrys.lighter(160), 1.0));
    for (qreal y : {7.5, 10.5, 13.5}) p.drawLine(QPointF(5, y), QPointF(12, y));
}

// A photograph (a frame with a hill and the sun).
void Fotka(QPainter& p, QRectF r) {
    p.setPen(QPen(kObrys, 1.2));
    p.setBrush(QColor(0xdc, 0xec, 0xfa));
    p.drawRoundedRect(r, 1.5, 1.5);
    QPainterPath kopec;
    kopec.moveTo(r.left() + 1, r.bottom() - 1);
    // The two peaks are placed by shares of the frame, so the hill follows its size. In the frame
    // (1.5, 3.5, 14, 11) the first peak is at x = 1.5 + 5.6 = 7.1 and y = 3.5 + 4.95 = 8.45. The
    // feet stay one unit inside the frame.
    kopec.lineTo(r.left() + r.width() * 0.4, r.top() + r.height() * 0.45);
    kopec.lineTo(r.left() + r.width() * 0.65, r.top() + r.height() * 0.7);
    kopec.lineTo(r.left() + r.width() * 0.78, r.top() + r.height() * 0.55);
    kopec.lineTo(r.right() - 1, r.bottom() - 1);
    kopec.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(kZelena);
    p.drawPath(kopec);
    p.setBrush(kZluta);
    // Both radii come from the width, so the sun stays round in a frame that is not square; a
    // width of 14 gives 1.4.
    p.drawEllipse(QPointF(r.right() - r.width() * 0.25, r.top() + r.height() * 0.28), r.width() * 0.1, r.width() * 0.1);
}

void Lupa(QPainter& p, QPointF s, qreal r) {
    p.setPen(QPen(kObrys, 1.8));
    p.setBrush(QColor(0xe8, 0xf2, 0xfc));
    p.drawEllipse(s, r, r);
    p.setPen(QPen(kObrys, 2.8, Qt::SolidLine, Qt::RoundCap));
    // On the diagonal the ring lies at about 0.71 r in x and y, so a handle starting at 0.72 r
    // touches it without entering the glass. With the centre (8, 8) and r = 5 it runs from 11.6 to
    // 16.75 in both directions.
    p.drawLine(s + QPointF(r * 0.72, r * 0.72), s + QPointF(r * 1.75, r * 1.75));
}

void Nalevka(QPainter& p) {
    QPainterPath n;
    n.moveTo(2.5, 3.5);
    n.lineTo(17.5, 3.5);
    n.lineTo(11.5, 10.5);
    n.lineTo(11.5, 16.5);
    n.lineTo(8.5, 17.5);
    n.lineTo(8.5, 10.5);
    n.closeSubpath();
    p.setPen(QPen(kObrys, 1.2, Qt::SolidLine, Qt::SquareCap, Qt::RoundJoin));
    p.setBrush(kModra.lighter(140));
    p.drawPath(n);
}

// A circular arrow: clockwise when vpravo, the head at its end.
void ObloukSeSipkou(QPainter& p, bool vpravo, int stupnu) {
    const QRectF kruh(4, 4, 12, 12);
    // Angles are in degrees, counted counter-clockwise from three o'clock, so a clockwise arc has
    // a negative length. Clockwise by 250 runs from 160 to -90 and the other way from 20 to 270;
    // both end at the bottom of the circle.
    const int start = vpravo ? 160 : 20;
    const int delka = vpravo ? -stupnu : stupnu;
    p.setPen(QPen(kModra, 2.2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // drawArc takes sixteenths of a degree.
    p.drawArc(kruh, start * 16, delka * 16);
    const qreal konec = qDegreesToRadians(qreal(start + delka));
    // The sine is subtracted because y grows downwards. An end at -90 degrees gives the point (10,
    // 16).
    const QPointF k(10 + 6 * std::cos(konec), 10 - 6 * std::sin(konec));
    // The tangent of the arc's end, in the direction of travel.
    const qreal smer = konec + (vpravo ? -M_PI / 2 : M_PI / 2);
    const QPointF t(std::cos(smer), -std::sin(smer));
    const QPointF n(-t.y(), t.x());
    // The tip is 3.5 ahead of the arc's end and the base 1.5 behind it, 3.2 to either side. For
    // the clockwise arc of 250 degrees t is (-1, 0), which gives the tip (6.5, 16) and the base
    // corners (11.5, 12.8) and (11.5, 19.2).
    QPolygonF hlava{k + t * 3.5, k - t * 1.5 + n * 3.2, k - t * 1.5 - n * 3.2};
    p.setPen(Qt::NoPen);
    p.setBrush(kModra);
    p.drawPolygon(hlava);
}

// There is no default branch, so a compiler can warn about a TIkona value without a case. Such a
// value would draw nothing and leave the icon transparent.
void Nakreslit(QPainter& p, TIkona ikona) {
    switch (ikona) {
        case TIkona::Prvni:
            // The bar and the triangle together span 4 to 16 with a gap of 0.8; Posledni is the
            // mirror image about x = 10.
            p.fillRect(QRectF(4, 4, 2.2, 12), kModra);
            Trojuhelnik(p, QRectF(7, 4, 9, 12), true);
            break;
        case TIkona::Predchozi:
            Trojuhelnik(p, QRectF(5, 4, 9, 12), true);
            break;
        case TIkona::Dalsi:
            Trojuhelnik(p, QRectF(6, 4, 9, 12), false);
            break;
        case TIkona::Posledni:
            Trojuhelnik(p, QRectF(4, 4, 9, 12), false);
            p.fillRect(QRectF(13.8, 4, 2.2, 12), kModra);
            break;
        case TIkona::NovyZaznam:
            Karta(p);
            Odznak(p, QPointF(15, 15), 4.6, true);
            break;
        case TIkona::Upravit: {
            Karta(p);
            // The pencil is described upright around the origin, then turned by 45 degrees and
            // moved to (14, 10). Its point (0, 6) lands near (9.8, 14.2), on the sheet. The saved
            // state keeps the turn from affecting later drawing.
            p.save();
            p.translate(14, 10);
            p.rotate(45);
            p.setPen(QPen(kObrys, 1.0));
            p.setBrush(kZluta);
            p.drawRect(QRectF(-1.8, -7, 3.6, 10));
            QPolygonF hrot{QPointF(-1.8, 3), QPointF(1.8, 3), QPointF(0, 6)};
            p.setBrush(kObrys);
            p.drawPolygon(hrot);
            p.restore();
            break;
        }
        case TIkona::Odstranit:
            Karta(p);
            Odznak(p, QPointF(15, 15), 4.6, false);
            break;
        case TIkona::Hledat:
            Lupa(p, QPointF(8, 8), 5);
            break;
        case TIkona::HledatDalsi:
            // The glass is smaller than in Hledat to make room for the triangle: its ring ends at
            // 7 + 4.5 + 0.9 = 12.4 and the triangle starts at 13.
            Lupa(p, QPointF(7, 7), 4.5);
            Trojuhelnik(p, QRectF(13, 2, 5, 7), false);
            break;
        case TIkona::Filtr:
            Nalevka(p);
            break;
        case TIkona::ZrusitFiltr:
            Nalevka(p);
            Odznak(p, QPointF(15.5, 15), 4.2, false);
            break;
        case TIkona::Napoveda: {
            p.setPen(Qt::NoPen);
            p.setBrush(kModra);
            p.drawEllipse(QPointF(10, 10), 8, 8);
            QFont f = p.font();
            // A size in pixels follows the 20-unit square, whereas one in points would depend on
            // the resolution.
            f.setPixelSize(13);
            f.setBold(true);
            p.setFont(f);
            p.setPen(Qt::white);
            p.drawText(QRectF(2, 2, 16, 16), Qt::AlignCenter, QStringLiteral("?"));
            break;
        }
        case TIkona::Konec: {
            p.setPen(QPen(kObrys, 1.2));
            p.setBrush(QColor(0xb8, 0x8a, 0x5a));
            p.drawRect(QRectF(3.5, 2.5, 9, 15));
            p.setBrush(kObrys);
            p.drawEllipse(QPointF(10.5, 10.5), 0.9, 0.9);
            p.setPen(QPen(kCervena, 2.0, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(12, 10), QPointF(18, 10));
            p.setPen(Qt::NoPen);
            p.setBrush(kCervena);
            p.drawPolygon(QPolygonF{QPointF(19, 10), QPointF(15.5, 7), QPointF(15.5, 13)});
            break;
        }
        case TIkona::NovyObrazek:
            Fotka(p, QRectF(1.5, 3.5, 14, 11));
            Odznak(p, QPointF(15, 15), 4.6, true);
            break;
        case TIkona::OdstranitObrazek:
            Fotka(p, QRectF(1.5, 3.5, 14, 11));
            Odznak(p, QPointF(15, 15), 4.6, false);
            break;
        case TIkona::Zorka: {
            QPainterPath oko;
            oko.moveTo(1.5, 10);
            // A quadratic curve gets only halfway to its control point, so the lids pass y = 5.5
            // and 14.5 in the middle. The iris, from 6.4 to 13.6, fits between them.
            oko.quadTo(10, 1, 18.5, 10);
            oko.quadTo(10, 19, 1.5, 10);
            p.setPen(QPen(kObrys, 1.3));
            p.setBrush(Qt::white);
            p.drawPath(oko);
            p.setPen(Qt::NoPen);
            p.setBrush(kModra);
            p.drawEllipse(QPointF(10, 10), 3.6, 3.6);
            p.setBrush(kObrys);
            p.drawEllipse(QPointF(10, 10), 1.6, 1.6);
            break;
        }
        case TIkona::Kopirovat:
            p.setPen(QPen(kObrys, 1.2));
            p.setBrush(kPapir);
            p.drawRoundedRect(QRectF(2.5, 2.5, 10, 12), 1.2, 1.2);
            Fotka(p, QRectF(7.5, 6.5, 10, 11));
            break;
        case TIkona::Tisk:
            p.setPen(QPen(kObrys, 1.2));
            p.setBrush(kPapir);
            p.drawRect(QRectF(5.5, 2.5, 9, 6));
            p.setBrush(QColor(0x9a, 0xa5, 0xb1));
            // The body covers the lower edge of the sheet behind it, and the sheet coming out is
            // drawn after the body so that it lies in front.
            p.drawRoundedRect(QRectF(2.5, 7.5, 15, 7), 1.5, 1.5);
            p.setBrush(kPapir);
            p.drawRect(QRectF(5.5, 12.5, 9, 5));
            p.setPen(QPen(kObrys.lighter(160), 1.0));
            p.drawLine(QPointF(7, 15), QPointF(13, 15));
            break;
        case TIkona::Vlastnosti: {
            p.setPen(QPen(kObrys, 1.2));
            p.setBrush(kPapir);
            QPainterPath list;
            list.moveTo(4.5, 2.5);
            list.lineTo(12.5, 2.5);
            list.lineTo(15.5, 5.5);
            list.lineTo(15.5, 17.5);
            list.lineTo(4.5, 17.5);
            list.closeSubpath();
            p.drawPath(list);
            p.setPen(Qt::NoPen);
            p.setBrush(kModra);
            p.drawEllipse(QPointF(10, 7), 1.4, 1.4);
            p.drawRect(QRectF(8.8, 9.5, 2.4, 6));
            break;
        }
        case TIkona::Posta:
            p.setPen(QPen(kObrys, 1.2));
            p.setBrush(kPapir);
            p.drawRect(QRectF(1.5, 4.5, 17, 11));
            p.setBrush(Qt::NoBrush);
            p.drawPolyline(QPolygonF{QPointF(1.5, 4.5), QPointF(10, 11), QPointF(18.5, 4.5)});
            break;
        case TIkona::UlozitKopii:
            p.setPen(QPen(kObrys, 1.2));
            p.setBrush(kModra);
            p.drawRoundedRect(QRectF(2.5, 2.5, 15, 15), 1.5, 1.5);
            p.setBrush(kPapir);
            p.drawRect(QRectF(5.5, 2.5, 9, 6));
            p.setBrush(QColor(0xdd, 0xe3, 0xea));
            p.drawRect(QRectF(5.5, 11.5, 9, 6));
            break;
        case TIkona::OtocitVlevo:
            ObloukSeSipkou(p, false, 250);
            break;
        case TIkona::OtocitVpravo:
            ObloukSeSipkou(p, true, 250);
            break;
        case TIkona::Otocit180:
            ObloukSeSipkou(p, true, 180);
            break;
    }
}

}  // namespace

QIcon Ikona(TIkona ikona) {
    QIcon vysledek;
    for (int meritko : {1, 2}) {
        QPixmap pix(20 * meritko, 20 * meritko);
        // Must be set before the painter starts; with it the drawing code keeps its 20 units while
        // the double pixmap has 40 by 40 pixels.
        pix.setDevicePixelRatio(meritko);
        // A new pixmap has undefined contents, so it has to be cleared before anything is painted.
        pix.fill(Qt::transparent);
        QPainter p(&pix);
        p.setRenderHint(QPainter::Antialiasing);
        Nakreslit(p, ikona);
        // Painting has to be finished before the pixmap is handed to the icon.
        p.end();
        vysledek.addPixmap(pix);
    }
    return vysledek;
}

}  // namespace vidimka
