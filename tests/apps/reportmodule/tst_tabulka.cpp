// The report module's table on the page: a report of long Czech names, birth
// numbers, dates and photo names is laid out on A4 landscape and the laid-out
// document is read back: every line of every cell ends at a blank or at the end of
// its text, each column is at least as wide as its widest word, and 501 cards take
// few pages. A small table keeps the usual size and is no wider than it needs.
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFontMetricsF>
#include <QPrinter>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextTable>

#include "tabulka.h"

using protis::TTabulka;

namespace {

const QStringList kTitulky{"Id",      "Jméno",    "Příjmení", "Rodné číslo", "Rok narození", "Pojišťovna",
                           "Pohlaví", "Diagnóza", "Poznámka", "Datum",       "Foto 1",       "Foto 2",
                           "Foto 3",  "Foto 4",   "Foto 5",   "Foto 6"};

// 501 cards as Vidimka lists them: every field as its text.
TTabulka Karty(int pocet) {
    const QStringList jmena{"Bohumila", "Kristýna Zdeňka", "Přemysl", "Anežka", "Jaroslav"};
    const QStringList prijmeni{"Nepomucká-Šťastná", "Dvořáková", "Zelenohorský", "Šimková", "Vondráčková-Hrubá"};
    const QStringList diagnozy{"Gonartróza", "Melanom kůže", "Zlomenina distálního radia", "Koxartróza"};
    TTabulka t;
    t.titulky = kTitulky;
    for (int i = 0; i < pocet; ++i) {
        QStringList r{QString::number(i + 1),
                      jmena[i % jmena.size()],
                      prijmeni[i % prijmeni.size()],
                      QStringLiteral("%1/%2").arg(850101 + i % 28, 6, 10, QChar(u'0')).arg(1234 + i),
                      QString::number(1930 + i % 80),
                      QStringLiteral("111"),
                      i % 2 ? QStringLiteral("žena") : QStringLiteral("muž"),
                      diagnozy[i % diagnozy.size()],
                      i % 3 ? QString() : QStringLiteral("Kontrola za šest týdnů, pacientka odmítá operační řešení"),
                      QStringLiteral("%1.12.2026 10:%2:00").arg(1 + i % 28).arg(i % 60, 2, 10, QChar(u'0'))};
        for (int f = 0; f < 6; ++f)
            r << (f < 1 + i % 3 ? QStringLiteral("snimek_%1_%2.jpg").arg(i + 1).arg(f + 1) : QString());
        t.radky << r;
    }
    return t;
}

QTextTable* Tabulka(QTextDocument& d) {
    for (QTextFrame* f : d.rootFrame()->childFrames())
        if (auto* t = qobject_cast<QTextTable*>(f)) return t;
    return nullptr;
}

// Where a cell's text breaks into lines other than at a blank: the pieces around
// each such break.
QStringList Zlomy(const QTextTableCell& bunka) {
    QStringList zlomy;
    for (QTextFrame::iterator it = bunka.begin(); !it.atEnd(); ++it) {
        const QTextBlock b = it.currentBlock();
        const QString text = b.text();
        QTextLayout* l = b.layout();
        for (int i = 0; i + 1 < l->lineCount(); ++i) {
            const QTextLine radek = l->lineAt(i);
            const int konec = radek.textStart() + radek.textLength();
            if (konec <= 0 || konec >= text.size() || text[konec - 1].isSpace()) continue;
            if (text[konec - 1] == QChar::LineSeparator) continue;
            zlomy << text.left(konec) + QStringLiteral(" / ") + text.mid(konec);
        }
    }
    return zlomy;
}

}  // namespace

class TestTabulka : public QObject {
    Q_OBJECT

    static void Tiskarna(QPrinter& p) {
        p.setOutputFormat(QPrinter::PdfFormat);
        protis::NastavitStranku(p);
    }

private slots:
    void slova() {
        QCOMPARE(protis::Slova("Kristýna  Zdeňka"), (QStringList{"Kristýna", "Zdeňka"}));
        QCOMPARE(protis::Slova("Nepomucká-Šťastná"), QStringList{"Nepomucká-Šťastná"});
        QCOMPARE(protis::Slova("850101/1234"), QStringList{"850101/1234"});
        // A date with its time is one piece; lines of a note stay apart.
        QCOMPARE(protis::Slova("13.12.2026 10:15:00"), QStringList{"13.12.2026 10:15:00"});
        QCOMPARE(protis::Slova("dva\nřádky"), (QStringList{"dva", "řádky"}));
        QCOMPARE(protis::Slova(""), QStringList());
    }

    void dlouhaTabulka() {
        QPrinter p(QPrinter::HighResolution);
        Tiskarna(p);
        const TTabulka t = Karty(501);
        const protis::TRozvrzeni r = protis::Rozvrhnout(t, p);
        QCOMPARE(r.sloupce.size(), kTitulky.size());
        QVERIFY2(r.bodu >= protis::kNejmeneBodu && r.bodu <= protis::kBodu, qPrintable(QString::number(r.bodu)));
        QTextDocument d;
        protis::PripravitDokument(d, p, protis::Html("/x/Přehled.fr3", "Přehled karet", t, r));
        QTextTable* tabulka = Tabulka(d);
        QVERIFY(tabulka);
        QCOMPARE(tabulka->rows(), 502);
        QCOMPARE(tabulka->columns(), kTitulky.size());
        QCOMPARE(tabulka->format().headerRowCount(), 1);

        // No line of any cell breaks inside a word, a birth number or a date.
        QStringList zlomy;
        for (int radek = 0; radek < tabulka->rows(); ++radek)
            for (int s = 0; s < tabulka->columns(); ++s) zlomy << Zlomy(tabulka->cellAt(radek, s));
        QVERIFY2(zlomy.isEmpty(), qPrintable(zlomy.mid(0, 10).join(QStringLiteral(" | "))));

        // The cells have the size the widths were measured at, and every column
        // holds its widest word: the birth numbers, dates and photo names whole.
        const QTextCharFormat pismo = tabulka->cellAt(1, 1).firstCursorPosition().charFormat();
        QCOMPARE(pismo.fontPointSize(), r.bodu);
        QAbstractTextDocumentLayout* l = d.documentLayout();
        QFont f = d.defaultFont();
        f.setPointSizeF(r.bodu);
        const QFontMetricsF m(f, &p);
        const auto sirka = [&](int s) {
            const QTextTableCell b = tabulka->cellAt(1, s);
            return l->blockBoundingRect(b.firstCursorPosition().block()).width();
        };
        for (const auto& [sloupec, vzor] :
             {std::pair{3, QStringLiteral("850127/1734")}, std::pair{9, QStringLiteral("28.12.2026\u00a010:59:00")},
              std::pair{10, QStringLiteral("snimek_501_1.jpg")}, std::pair{2, QStringLiteral("Vondráčková-Hrubá")}})
            QVERIFY2(sirka(sloupec) >= m.horizontalAdvance(vzor), qPrintable(vzor));

        // 501 cards on about half the pages that columns of broken words took.
        QVERIFY2(d.pageCount() <= 18, qPrintable(QString::number(d.pageCount())));
        // The page is used across: the table spans the text width.
        QVERIFY(r.tabulka > 95);
    }

    // Few short columns keep the usual size, each cell on one line, and the table
    // no wider than its contents.
    void kratkaTabulka() {
        QPrinter p(QPrinter::HighResolution);
        Tiskarna(p);
        TTabulka t;
        t.titulky = QStringList{"Kód", "Popis"};
        t.radky = {{"111", "Všeobecná zdravotní pojišťovna"}, {"201", "Vojenská zdravotní pojišťovna"}};
        const protis::TRozvrzeni r = protis::Rozvrhnout(t, p);
        QCOMPARE(r.bodu, protis::kBodu);
        QVERIFY2(r.tabulka < 50, qPrintable(QString::number(r.tabulka)));
        QTextDocument d;
        protis::PripravitDokument(d, p, protis::Html("a.fr3", "Pojišťovny", t, r));
        QTextTable* tabulka = Tabulka(d);
        QVERIFY(tabulka);
        for (int radek = 0; radek < 3; ++radek)
            for (int s = 0; s < 2; ++s) {
                const QTextBlock b = tabulka->cellAt(radek, s).firstCursorPosition().block();
                QCOMPARE(b.layout()->lineCount(), 1);
            }
        QCOMPARE(d.pageCount(), 1);
    }
};

QTEST_MAIN(TestTabulka)
#include "tst_tabulka.moc"
