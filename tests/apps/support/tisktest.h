// Printing in the programs' tests: a responder that answers the system's print
// dialog with a PDF file, and the PDF rendered back by poppler and measured.
#pragma once

#include <QDebug>
#include <QImage>
#include <QPageLayout>
#include <QPrinter>
#include <algorithm>
#include <filesystem>

#include "apptest.h"
#include "odpovidac.h"
#include "testsupport.h"

namespace tisktest {

// Answers the system's print dialog: prints into the PDF file (or cancels when
// none is set) and notes how the printer was set up when the dialog opened.
class TTiskovyOdpovidac : public Jadrko::TZaznamovyOdpovidac {
public:
    QString pdf;
    int kopii = 0;
    QPageLayout::Orientation orientace = QPageLayout::Portrait;
    QString papir;
    QString nazevUlohy;
    bool plnaStrana = false;

    Jadrko::TOdpoved Odpovez(const Jadrko::TPozadavek& p) override {
        const Jadrko::TOdpoved o = TZaznamovyOdpovidac::Odpovez(p);
        if (p.druh != Jadrko::TDruh::Tisk || !p.tiskarna) return o;
        kopii = p.tiskarna->copyCount();
        orientace = p.tiskarna->pageLayout().orientation();
        papir = p.tiskarna->pageLayout().pageSize().name();
        nazevUlohy = p.tiskarna->docName();
        plnaStrana = p.tiskarna->fullPage();
        if (pdf.isEmpty()) return {Jadrko::idCancel, {}, 1};
        return {Jadrko::idOk, pdf, 1};
    }
};

// The bounding box of the pixels that are not white.
inline QRect Kresba(const QImage& stranka) {
    int x0 = stranka.width(), y0 = stranka.height(), x1 = -1, y1 = -1;
    for (int y = 0; y < stranka.height(); ++y)
        for (int x = 0; x < stranka.width(); ++x)
            if (const QRgb b = stranka.pixel(x, y); std::min({qRed(b), qGreen(b), qBlue(b)}) < 240) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
    return x1 < 0 ? QRect() : QRect(QPoint(x0, y0), QPoint(x1, y1));
}

// Page n of the PDF at 72 dots per inch, so that one pixel is one point.
inline QImage Stranka(const std::filesystem::path& pdf, int n = 1) {
    const std::filesystem::path png = pdf.parent_path() / ("stranka" + std::to_string(n));
    const auto r =
        testsupport::RunTool("pdftoppm -r 72 -png -singlefile -f " + std::to_string(n) + " -l " + std::to_string(n) +
                             " " + testsupport::Quote(pdf) + " " + testsupport::Quote(png));
    if (r.exitCode != 0) return QImage();
    return QImage(Q(png.string() + ".png"));
}

inline QString PdfInfo(const std::filesystem::path& pdf, const std::string& pole) {
    const auto r = testsupport::RunTool("pdfinfo " + testsupport::Quote(pdf) + " | grep '^" + pole + ":'");
    return QString::fromStdString(r.output).section(u':', 1).trimmed();
}

// Poppler lets an image cover every pixel its edge touches: edges agree within a pixel.
inline bool Kolem(const QRect& kresba, const QRect& ocekavana) {
    const bool ok = std::abs(kresba.left() - ocekavana.left()) <= 1 && std::abs(kresba.top() - ocekavana.top()) <= 1 &&
                    std::abs(kresba.right() - ocekavana.right()) <= 1 &&
                    std::abs(kresba.bottom() - ocekavana.bottom()) <= 1;
    if (!ok) qWarning() << "drawn" << kresba << "expected" << ocekavana;
    return ok;
}

inline bool Blizko(QRgb barva, QColor ocekavana) {
    return std::abs(qRed(barva) - ocekavana.red()) < 40 && std::abs(qGreen(barva) - ocekavana.green()) < 40 &&
           std::abs(qBlue(barva) - ocekavana.blue()) < 40;
}

}  // namespace tisktest
