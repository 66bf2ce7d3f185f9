#include "tabulka.h"

#include <QAbstractTextDocumentLayout>
#include <QDateTime>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPrinter>
#include <QTextDocument>
#include <algorithm>
#include <cmath>
#include <numeric>

namespace protis {

namespace {

// Texts are made at run time rather than as static literals: a Qt object that
// outlived the call must not point into the module after it is unloaded.
QString T(const char* s) {
    return QString::fromUtf8(s);
}

bool BezPismen(const QString& text) {
    for (const QChar c : text)
        if (c.isLetter()) return false;
    return true;
}

// The fonts of the table at one size, measured on the printer, where the document
// is laid out.
struct TPismo {
    QFont obycejne, tucne;
    QFontMetricsF m, mt;
    TPismo(double bodu, const QPrinter& tiskarna)
        : obycejne(Velikost(bodu, false)), tucne(Velikost(bodu, true)), m(obycejne, &tiskarna), mt(tucne, &tiskarna) {}
    static QFont Velikost(double bodu, bool tucne) {
        QFont f = QTextDocument().defaultFont();
        f.setPointSizeF(bodu);
        f.setBold(tucne);
        return f;
    }
};

// The widest word and the widest line of every column, padding included, in the
// printer's pixels.
struct TMiry {
    QList<double> nejmene, nejvice;
};

TMiry Zmerit(const TTabulka& t, const TPismo& p, double navic) {
    TMiry miry;
    const auto bunka = [&](const QFontMetricsF& f, const QString& text, double& nejmene, double& nejvice) {
        for (const QString& s : Slova(text)) nejmene = std::max(nejmene, f.horizontalAdvance(s));
        for (const QString& r : text.split(u'\n')) nejvice = std::max(nejvice, f.horizontalAdvance(r));
    };
    for (qsizetype i = 0; i < t.titulky.size(); ++i) {
        double nejmene = 0, nejvice = 0;
        bunka(p.mt, t.titulky[i], nejmene, nejvice);
        for (const QStringList& r : t.radky) bunka(p.m, r.value(i), nejmene, nejvice);
        miry.nejmene << std::ceil(nejmene) + navic;
        miry.nejvice << std::ceil(std::max(nejmene, nejvice)) + navic;
    }
    return miry;
}

// The lines a cell's text takes in the width, broken at blanks as the layout does.
int Radku(const QFontMetricsF& f, const QString& text, double sirka) {
    int radku = 0;
    const double mezera = f.horizontalAdvance(u' ');
    for (const QString& odstavec : text.split(u'\n')) {
        ++radku;
        double radek = -1;
        for (const QString& slovo : Slova(odstavec)) {
            const double w = f.horizontalAdvance(slovo);
            if (radek < 0) {
                radek = w;
            } else if (radek + mezera + w <= sirka) {
                radek += mezera + w;
            } else {
                ++radku;
                radek = w;
            }
        }
    }
    return radku;
}

double Soucet(const QList<double>& l) {
    return std::accumulate(l.begin(), l.end(), 0.0);
}

QString Bunka(const QString& text) {
    QString b = text.toHtmlEscaped();
    // A text of figures is one word: its blanks (a date's before its time) do not
    // break.
    if (BezPismen(text)) b.replace(u' ', T("&nbsp;"));
    b.replace(u'\n', T("<br>"));
    return b;
}

}  // namespace

QStringList Slova(const QString& text) {
    if (BezPismen(text)) return text.split(u'\n', Qt::SkipEmptyParts);
    QStringList slova;
    QString slovo;
    for (const QChar c : text) {
        if (c.isSpace() && c != QChar(0xA0)) {
            if (!slovo.isEmpty()) slova << slovo;
            slovo.clear();
        } else {
            slovo += c;
        }
    }
    if (!slovo.isEmpty()) slova << slovo;
    return slova;
}

void NastavitStranku(QPrinter& tiskarna) {
    tiskarna.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF(10, 10, 10, 10),
                                       QPageLayout::Millimeter));
}

TRozvrzeni Rozvrhnout(const TTabulka& tabulka, const QPrinter& tiskarna) {
    TRozvrzeni r;
    const qsizetype sloupcu = tabulka.titulky.size();
    if (sloupcu == 0) return r;
    const double dpi = tiskarna.logicalDpiX();
    const double bod = dpi / 72;
    // The layout takes padding and borders in pixels of a 96 DPI screen and scales
    // them to the printer.
    const double pixel = dpi / 96;
    r.odsazeni = int(std::lround(kOdsazeniBodu * 96 / 72));
    // A cell's padding on both sides and a point to spare for the layout's rounding.
    const double navic = 2 * r.odsazeni * pixel + bod;
    // The columns share what the borders leave: the table's two and two of every
    // cell; and half a percent is spared.
    const double sirka = tiskarna.width();
    const double okraje = (2 * double(sloupcu) + 2) * pixel;
    const double dostupna = sirka * 0.995 - okraje;

    // Each size from the usual one down to the floor at which the widest words of
    // all columns fit side by side: the columns get their widest words, and the
    // room beyond goes to the columns whose lines are longer than their words, in
    // proportion to what they lack. Of these the size is taken at which the table
    // is shortest, a larger one where it is as short (within a twentieth), so that a
    // column of long notes does not make every row many lines high for the sake of a
    // larger type.
    struct TVarianta {
        double bodu = 0, vyska = 0, tabulka = 100;
        QList<double> sirky;
    };
    QList<TVarianta> varianty;
    for (double bodu = kBodu; bodu >= kNejmeneBodu - 1e-9; bodu -= 0.25) {
        const TPismo pismo(bodu, tiskarna);
        const TMiry miry = Zmerit(tabulka, pismo, navic);
        const double nejmene = Soucet(miry.nejmene), nejvice = Soucet(miry.nejvice);
        const bool posledni = bodu - 0.25 < kNejmeneBodu - 1e-9;
        if (nejmene > dostupna && !(posledni && varianty.isEmpty())) continue;
        TVarianta v;
        v.bodu = bodu;
        if (nejvice <= dostupna) {
            // Every cell on one line: the table as wide as its contents.
            v.sirky = miry.nejvice;
            v.tabulka = 100 * (nejvice + okraje) / sirka;
        } else if (nejmene <= dostupna) {
            const double zbyva = dostupna - nejmene, chybi = nejvice - nejmene;
            for (qsizetype i = 0; i < sloupcu; ++i)
                v.sirky << miry.nejmene[i] + (miry.nejvice[i] - miry.nejmene[i]) * zbyva / chybi;
            v.tabulka = 100 * (dostupna + okraje) / sirka;
        } else {
            // Words wider than the page at the smallest size: the layout must break them.
            for (const double w : miry.nejmene) v.sirky << w * dostupna / nejmene;
            v.tabulka = 100 * (dostupna + okraje) / sirka;
        }
        const double radek = pismo.m.lineSpacing(), mimo = 2 * r.odsazeni * pixel + pixel;
        const auto vyska = [&](const QFontMetricsF& f, const QStringList& texty) {
            int radku = 1;
            for (qsizetype i = 0; i < sloupcu; ++i)
                radku = std::max(radku, Radku(f, texty.value(i), v.sirky[i] - navic));
            return radku * radek + mimo;
        };
        v.vyska = vyska(pismo.mt, tabulka.titulky);
        for (const QStringList& t : tabulka.radky) v.vyska += vyska(pismo.m, t);
        varianty << v;
        // Every cell is on one line already; smaller type shortens nothing worth it.
        if (nejvice <= dostupna) break;
    }
    double nejnizsi = varianty.first().vyska;
    for (const TVarianta& v : varianty) nejnizsi = std::min(nejnizsi, v.vyska);
    const TVarianta* zvolena = &varianty.first();
    for (const TVarianta& v : varianty)
        if (v.vyska <= nejnizsi * 1.05) {
            zvolena = &v;
            break;
        }
    r.bodu = zvolena->bodu;
    r.tabulka = zvolena->tabulka;
    const double soucet = Soucet(zvolena->sirky);
    for (const double w : zvolena->sirky) r.sloupce << 100 * w / soucet;
    return r;
}

QString Html(const QString& predloha, const QString& nazev, const TTabulka& tabulka, const TRozvrzeni& rozvrzeni) {
    QString html = T("<html><head><meta charset=\"utf-8\"><title>") + nazev.toHtmlEscaped() +
                   T("</title></head><body><h2>") + nazev.toHtmlEscaped() + T("</h2>");
    html += T("<p>Předloha: ") + QFileInfo(predloha).fileName().toHtmlEscaped() + T(" &nbsp; Vytvořeno: ") +
            QDateTime::currentDateTime().toString(T("d.M.yyyy H:mm")) + T(" &nbsp; Počet záznamů: ") +
            QString::number(tabulka.radky.size()) + T("</p>");
    html += T("<table border=\"1\" cellspacing=\"0\" cellpadding=\"") + QString::number(rozvrzeni.odsazeni) +
            T("\" width=\"") + QString::number(rozvrzeni.tabulka, 'f', 3) + T("%\" style=\"font-size: ") +
            QString::number(rozvrzeni.bodu, 'f', 1) + T("pt\"><thead><tr>");
    for (qsizetype i = 0; i < tabulka.titulky.size(); ++i) {
        html += T("<th align=\"left\"");
        if (i < rozvrzeni.sloupce.size())
            html += T(" width=\"") + QString::number(rozvrzeni.sloupce[i], 'f', 3) + T("%\"");
        html += u'>' + Bunka(tabulka.titulky[i]) + T("</th>");
    }
    html += T("</tr></thead>");
    for (const QStringList& radek : tabulka.radky) {
        html += T("<tr>");
        for (qsizetype i = 0; i < tabulka.titulky.size(); ++i) html += T("<td>") + Bunka(radek.value(i)) + T("</td>");
        html += T("</tr>");
    }
    html += T("</table></body></html>");
    return html;
}

void PripravitDokument(QTextDocument& dokument, QPrinter& tiskarna, const QString& html) {
    QFont pismo = dokument.defaultFont();
    pismo.setPointSizeF(kBodu);
    dokument.setDefaultFont(pismo);
    dokument.setDocumentMargin(0);
    dokument.setHtml(html);
    // Laid out in the printer's pixels on its pages, as the widths were measured.
    dokument.documentLayout()->setPaintDevice(&tiskarna);
    dokument.setPageSize(QSizeF(tiskarna.width(), tiskarna.height()));
}

}  // namespace protis
