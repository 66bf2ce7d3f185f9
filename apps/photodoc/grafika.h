// Thumbnails of the photographs and the two-pass filtered resampler that makes them.
// Pictures in the resampler are 24-bit images (QImage::Format_BGR888: bytes B, G, R).
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

namespace vidimka {

// The filters by index: 0 box, 1 triangle, 2 Hermite, 3 bell, 4 cubic B-spline,
// 5 Lanczos 3, 6 Mitchell (B = C = 1/3).
constexpr int kPocetFiltru = 7;
constexpr int kFiltrLanczos3 = 5;
float HodnotaFiltru(int filtr, float x);
float PolomerFiltru(int filtr);

// The photograph's path with "_n" before its last four characters (a.jpg -> a_n.jpg).
QString NazevNahledu(const QString& cesta);

// The size that fits the source into the box keeping its proportions (divisions
// truncate), never below 1 in either direction.
QSize PrizpusobRozmer(int sirka, int vyska, int sirkaBoxu, int vyskaBoxu);

// Resamples the source into the target, whose size is set beforehand; both are
// converted to 24 bits. Nothing happens when either is empty. A radius of 0 or
// less takes the filter's own.
void ResampleTwoPass(int filtr, const QImage& zdroj, QImage& cil, float polomer);
// Resizes the picture in place (to 24 bits) with the filter.
void StretchBitmap(int sirka, int vyska, int filtr, QImage& obraz, float polomer);

// Makes the thumbnail of a JPEG photograph: shrunk with Lanczos 3 to fit the box
// when it is larger, re-encoded otherwise, written as JPEG of quality 70 through a
// temporary file. EXIF orientation is not applied. Throws app::EChyba when the photo
// cannot be read as JPEG or the thumbnail cannot be written.
void VytvorNahled(const QString& foto, const QString& nahled, int sirkaBoxu, int vyskaBoxu);
// The thumbnail's picture as VytvorNahled makes it, without writing it.
QImage ObrazNahledu(const QString& foto, int sirkaBoxu, int vyskaBoxu);

}  // namespace vidimka
