// Vidimka's print dialog, opened as the main window opens it: the photograph loaded
// from its file (a JPEG made by ImageMagick), paper, orientation and printer kept in
// the main window, the job named after the application, help, the horizontal
// position first, and photos that are missing or unreadable.
#include <QComboBox>
#include <QLabel>
#include <QLocale>
#include <QPrinterInfo>
#include <QPushButton>
#include <QRadioButton>
#include <filesystem>
#include <memory>

#include "apptest.h"
#include "hlavni_f.h"
#include "rozsireni.h"
#include "testsupport.h"
#include "tisk_f.h"
#include "tisktest.h"

using namespace vidimka;
using namespace tisktest;
using Jadrko::TDruh;
namespace fs = std::filesystem;

namespace {

struct TProstredi {
    testsupport::TempDir d;
    TTiskovyOdpovidac o;
    std::unique_ptr<THlavni> h;

    TProstredi() {
        Jadrko::NastavTitulekAplikace("Fotografická dokumentace");
        h = std::make_unique<THlavni>(TNastaveni{Q(d / "data"), Q(d / "program")});
        fs::create_directories(d / "program");
        if (!h->FormCreate()) qFatal("the start-up failed");
    }

    // A JPEG photograph, grey with a black square in its top left quarter.
    QString Foto(const std::string& nazev, int w, int h) {
        const fs::path p = d / "data" / "Foto" / nazev;
        const auto r = testsupport::RunTool("convert -size " + std::to_string(w) + "x" + std::to_string(h) +
                                            " xc:gray50 -fill black -draw 'rectangle 0,0 " + std::to_string(w / 2 - 1) +
                                            "," + std::to_string(h / 2 - 1) + "' -quality 90 " +
                                            testsupport::Quote("jpg:" + p.string()));
        if (r.exitCode != 0) qFatal("ImageMagick convert failed");
        return Q(p);
    }

    // Runs the print action's dialog for the photo; akce acts on the open dialog
    // and closes it. False when no dialog opened.
    bool Tisk(const QString& cesta, const std::function<void(app::TTisk&)>& akce) {
        TPriModalnimOkne okno([&akce](QWidget* w) {
            auto* tisk = qobject_cast<app::TTisk*>(w);
            if (!tisk) qFatal("another modal window opened");
            akce(*tisk);
            tisk->TL_Storno->click();
        });
        TiskObrazku(*h, cesta);
        return okno.Probehlo();
    }
};

const QString kBezTiskarny =
    QStringLiteral("V systému není nainstalována žádná tiskárna. Obrázek lze vytisknout jen do souboru PDF.");

}  // namespace

class TestTiskVidimka : public QObject {
    Q_OBJECT
private slots:
    void init() { QLocale::setDefault(QLocale(QLocale::Czech, QLocale::CzechRepublic)); }

    void volbyMeziPouzitim() {
        TProstredi p;
        const QString foto = p.Foto("koleno.jpg", 300, 200);
        // A remembered printer beyond the list: the first entry.
        p.h->TiskTiskarna = 7;
        const bool otevreno = p.Tisk(foto, [&](app::TTisk& t) {
            QCOMPARE(t.windowTitle(), QStringLiteral("Tisk - koleno.jpg"));
            QCOMPARE(t.Tiskarna->currentIndex(), 0);
            QCOMPARE(t.Papir->currentIndex(), 0);
            QVERIFY(t.Orientace_NaVysku->isChecked());
            QCOMPARE(t.Text_Vyska->value(), 200);
            QCOMPARE(t.Text_Sirka->value(), 300);
            QCOMPARE(t.Text_Zvetseni->value(), 100);
            QVERIFY(t.Tl_Napoveda && t.Tl_Napoveda->isVisible());
            t.Papir->setCurrentIndex(1);
            t.Orientace_NaSirku->click();
            QCOMPARE(t.Panel1->size(), QSize(244, 172));
        });
        QVERIFY(otevreno);
        if (QPrinterInfo::availablePrinterNames().isEmpty()) QCOMPARE(p.o.Texty(), QStringList{kBezTiskarny});
        QCOMPARE(p.h->TiskPapir, 1);
        QCOMPARE(p.h->TiskOrientace, 1);
        QCOMPARE(p.h->TiskTiskarna, 0);

        // The next use opens with A5 landscape.
        QVERIFY(p.Tisk(foto, [](app::TTisk& t) {
            QCOMPARE(t.Papir->currentText(), QStringLiteral("A5 148 x 210 mm"));
            QVERIFY(t.Orientace_NaSirku->isChecked());
            QCOMPARE(t.Panel1->size(), QSize(244, 172));
        }));
    }

    void tiskAPoziceAnapoveda() {
        TProstredi p;
        const QString foto = p.Foto("loket.jpg", 300, 200);
        p.o.pdf = Q(p.d / "loket.pdf");
        QVERIFY(p.Tisk(foto, [&](app::TTisk& t) {
            // Help with context 400: here the help file is missing.
            p.o.Vycistit();
            t.Tl_Napoveda->click();
            QCOMPARE(p.o.Texty(),
                     QStringList{"Nebyl nalezen soubor nápovědy " + p.h->AdresarProgramu + "Vidimka.html."});
            // Over the paper the horizontal position comes first.
            QTest::mouseMove(t.Panel1, QPoint(200, 20));
            QCOMPARE(t.La_PoziceKurzoru2->text(), QStringLiteral("17,21:1,72"));
            QTest::mouseMove(t.Image1, QPoint(10, 20));
            QCOMPARE(t.La_PoziceKurzoru2->text(), QStringLiteral("0,86:1,72"));
            QTest::mousePress(t.Image1, Qt::LeftButton, {}, QPoint(10, 10));
            QTest::mouseMove(t.Image1, QPoint(51, 30));
            QCOMPARE(t.La_PosunKurzoru2->text(), QStringLiteral("3,53:1,72"));
            QTest::mouseRelease(t.Image1, Qt::LeftButton, {}, QPoint(10, 10));
            QCOMPARE(t.Text_Zleva->value(), 100);
            QCOMPARE(t.Text_Zhora->value(), 49);
            t.TL_Tisk->click();
        }));
        QCOMPARE(p.o.nazevUlohy, QStringLiteral("Fotografická dokumentace - loket.jpg"));
        const fs::path pdf = p.d / "loket.pdf";
        QCOMPARE(PdfInfo(pdf, "Title"), QStringLiteral("Fotografická dokumentace - loket.jpg"));
        // The photograph at (100, 49), 300 x 200 points, its dark quarter top left.
        const QImage s = Stranka(pdf);
        QVERIFY(Kolem(Kresba(s), QRect(100, 49, 300, 200)));
        QVERIFY(Blizko(s.pixel(110, 60), Qt::black));
        QVERIFY(Blizko(s.pixel(390, 240), QColor(128, 128, 128)));
        QVERIFY(Blizko(s.pixel(390, 60), QColor(128, 128, 128)));
    }

    // A photograph larger than the paper at 100 % (a camera's, here 6000 x 4000
    // pixels) opens fitted to it and prints whole; one that fits opens at 100 %.
    void meritkoPodlePapiru_data() {
        QTest::addColumn<int>("sirka");
        QTest::addColumn<int>("vyska");
        QTest::addColumn<int>("papir");
        QTest::addColumn<int>("meritko");
        // A4 portrait is 595 x 842 points: min(842 * 100 / 4000, 595 * 100 / 6000) = 9.9,
        // which "Optimalní" rounds to 10, 600 points wide; the page takes 9.
        QTest::newRow("camera photo, A4") << 6000 << 4000 << 0 << 9;
        // Photo paper 102 x 152 mm (288 x 432 points): min(432 * 100 / 300, 288 * 100 / 400) = 72.
        QTest::newRow("small photo, small paper") << 400 << 300 << 2 << 72;
        QTest::newRow("small photo, A4") << 400 << 300 << 0 << 100;
        QTest::newRow("exactly the paper") << 595 << 842 << 0 << 100;
    }
    void meritkoPodlePapiru() {
        QFETCH(int, sirka);
        QFETCH(int, vyska);
        QFETCH(int, papir);
        QFETCH(int, meritko);
        TProstredi p;
        p.h->TiskPapir = papir;
        const QString foto = p.Foto("snimek.jpg", sirka, vyska);
        p.o.pdf = Q(p.d / "snimek.pdf");
        QVERIFY(p.Tisk(foto, [&](app::TTisk& t) {
            QCOMPARE(t.Text_Zvetseni->value(), meritko);
            QCOMPARE(t.Text_Sirka->value(), qRound(sirka * meritko / 100.0));
            QCOMPARE(t.Text_Vyska->value(), qRound(vyska * meritko / 100.0));
            QCOMPARE(t.Text_Zhora->value(), 0);
            QCOMPARE(t.Text_Zleva->value(), 0);
            if (meritko < 100) t.TL_Tisk->click();
        }));
        if (meritko < 100) {
            // The whole photo on the page: its dark quarter top left, grey to its
            // bottom right corner.
            const QImage s = Stranka(p.d / "snimek.pdf");
            const QRect r(0, 0, qRound(sirka * meritko / 100.0), qRound(vyska * meritko / 100.0));
            QVERIFY(Kolem(Kresba(s), r));
            QVERIFY(Blizko(s.pixel(r.width() / 4, r.height() / 4), Qt::black));
            QVERIFY(Blizko(s.pixel(r.width() * 3 / 4, r.height() * 3 / 4), QColor(128, 128, 128)));
        }
    }

    void chybejiciANecitelnyObrazek() {
        // A photo gone since the action checked it: the message, and no dialog with
        // an empty page whose size buttons would divide by zero.
        TProstredi p;
        p.h->TiskPapir = 2;
        const QString chybi = Q(p.d / "data" / "Foto" / "chybi.jpg");
        QVERIFY(!p.Tisk(chybi, [](app::TTisk&) {}));
        QVERIFY(p.o.Texty().contains("Soubor :  " + chybi + " není dostupný."));
        QCOMPARE(p.h->TiskPapir, 2);

        // A file that is no picture: likewise.
        p.o.Vycistit();
        const fs::path spatny = p.d / "data" / "Foto" / "spatny.jpg";
        testsupport::WriteFileBytes(spatny, {'n', 'e', 'n', 'i', ' ', 'J', 'P', 'E', 'G'});
        QVERIFY(!p.Tisk(Q(spatny), [](app::TTisk&) {}));
        QCOMPARE(p.o.Zaznamy().last().druh, TDruh::Info);
        QCOMPARE(p.o.Texty().last(),
                 "Soubor \"" + Q(spatny) + "\" nelze načíst jako obrázek: Formát souboru program nezná.");
    }
};

APP_TEST_MAIN(TestTiskVidimka)
#include "tst_tisk_vidimka.moc"
