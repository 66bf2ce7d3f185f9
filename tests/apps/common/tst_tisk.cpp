// The print dialog as the viewer opens it: the layout buttons' arithmetic as a
// table, typing into the coupled fields, dragging the picture, the rulers, and
// printing into PDF files through QPrinter, rendered back by pdftoppm and measured.
#include <QComboBox>
#include <QDebug>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QPageLayout>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <filesystem>

#include "apptest.h"
#include "odpovidac.h"
#include "testsupport.h"
#include "tisk_f.h"
#include "tisktest.h"

using namespace app;
using namespace tisktest;
using Jadrko::TDruh;
namespace fs = std::filesystem;

namespace {

// A picture whose left half is red and right half blue, made by ImageMagick.
QImage Obrazek(const fs::path& slozka, int w, int h) {
    const fs::path p = slozka / "obrazek.png";
    const auto r = testsupport::RunTool("convert -size " + std::to_string(w / 2) + "x" + std::to_string(h) +
                                        " xc:red -size " + std::to_string(w - w / 2) + "x" + std::to_string(h) +
                                        " xc:blue +append " + testsupport::Quote("png:" + p.string()));
    if (r.exitCode != 0) qFatal("ImageMagick convert failed");
    QImage obraz(Q(p));
    if (obraz.size() != QSize(w, h)) qFatal("the fixture has the wrong size");
    return obraz;
}

// The viewer's dialog with a plain picture of the size, prepared as when shown.
struct TDialog {
    std::unique_ptr<TTisk> d;
    explicit TDialog(const QImage& obrazek, const QString& soubor = QStringLiteral("/fotky/obrazek.png")) {
        d = std::make_unique<TTisk>(nullptr);
        d->NastavObrazek(obrazek, soubor);
        if (!d->FormShow()) qFatal("no picture");
    }
    explicit TDialog(QSize velikost) : TDialog(Plny(velikost)) {}
    static QImage Plny(QSize velikost) {
        QImage i(velikost, QImage::Format_RGB32);
        i.fill(Qt::darkGreen);
        return i;
    }
    TTisk* operator->() { return d.get(); }
    void Papir(int papir, int orientace) {
        d->Papir->setCurrentIndex(papir);
        (orientace == 1 ? d->Orientace_NaSirku : d->Orientace_NaVysku)->click();
    }
    void Ukazat() {
        d->show();
        d->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(d.get()));
    }
    // Types into a field as a user does: focus, everything selected, the keys, and
    // (unless zustat) Tab to leave it.
    static void Napsat(TCiselnePole* pole, const QString& text, bool zustat = false) {
        pole->setFocus();
        pole->selectAll();
        QTest::keyClicks(pole, text);
        if (!zustat) QTest::keyClick(pole, Qt::Key_Tab);
    }
    QList<int> Pole() const {
        return {d->Text_Zvetseni->value(), d->Text_Vyska->value(), d->Text_Sirka->value(), d->Text_Zhora->value(),
                d->Text_Zleva->value()};
    }
};

}  // namespace

class TestTisk : public QObject {
    Q_OBJECT
private slots:
    void init() { QLocale::setDefault(QLocale(QLocale::Czech, QLocale::CzechRepublic)); }

    void otevreni() {
        TDialog d(QSize(1000, 500));
        QCOMPARE(d->windowTitle(), QStringLiteral("Tisk - obrazek.png"));
        QCOMPARE(d.Pole(), (QList<int>{100, 500, 1000, 0, 0}));
        QCOMPARE(d->PomerStran, 0.5);
        QCOMPARE(d->Label10->text(), QStringLiteral("bodů ( 17,64 cm)"));
        QCOMPARE(d->Label11->text(), QStringLiteral("bodů ( 35,27 cm)"));
        QCOMPARE(d->Papir->currentText(), QStringLiteral("A4 210 x 297 mm"));
        QVERIFY(d->Orientace_NaVysku->isChecked());
        QCOMPARE(d->Panel1->size(), QSize(244, 345));
        QCOMPARE(d->Image1->geometry(), QRect(0, 0, 410, 205));
        QCOMPARE(d->Tiskarna->itemText(d->Tiskarna->count() - 1), TTisk::PolozkaPdf());
        QCOMPARE(d->PocetKopii->value(), 1);
        QVERIFY(d->TL_Tisk->isEnabled());
        QCOMPARE(d->Tl_Napoveda, nullptr);
        QCOMPARE(d->NazevUlohy(), QStringLiteral("Zorka - obrazek.png"));

        // The paper and the orientation size the preview.
        const QSize papiry[][2] = {
            {{244, 345}, {345, 244}}, {{172, 244}, {244, 172}}, {{118, 177}, {177, 118}}, {{148, 207}, {207, 148}}};
        for (int p = 0; p < 4; ++p)
            for (int o = 0; o < 2; ++o) {
                d.Papir(p, o);
                QCOMPARE(d->Panel1->size(), papiry[p][o]);
            }
        d->NastavPapir(0, 7);  // no such paper: nothing changes
        QCOMPARE(d->Panel1->size(), papiry[3][1]);
    }

    void bezObrazku() {
        // The viewer without a picture: told, and the dialog does not open.
        Jadrko::TZaznamovyOdpovidac o;
        TTisk d(nullptr);
        QCOMPARE(d.Zobrazit(), int(QDialog::Rejected));
        QVERIFY(o.Texty().contains("Příkaz nelze provést - není zpracován žádný obrázek."));
        QVERIFY(!d.isVisible());
        QVERIFY(!d.TL_Tisk->isEnabled() && !d.Tl_Optimalni->isEnabled() && !d.Tl_Cely->isEnabled());
    }

    void rozvrh_data() {
        QTest::addColumn<int>("papir");
        QTest::addColumn<int>("orientace");
        QTest::addColumn<QSize>("obrazek");
        QTest::addColumn<QList<int>>("okraje");  // top, left typed before the button
        QTest::addColumn<QString>("tlacitko");
        QTest::addColumn<QList<int>>("vysledek");  // scale, height, width, top, left
        QTest::addColumn<QRect>("nahled");         // the picture on the preview paper

        const QSize s1000x500(1000, 500);
        // [(842 x 100 - 5600) / 500] = 157 and [(595 x 100 - 5600) / 1000] = 54.
        QTest::newRow("Optimalní A4, okraje 28") << 0 << 0 << s1000x500 << QList<int>{28, 28} << "Tl_Optimalni"
                                                 << QList<int>{54, 270, 540, 28, 28} << QRect(11, 11, 221, 111);
        QTest::newRow("Optimalní: záporné okraje jsou 0, 59,5 je 60")
            << 0 << 0 << s1000x500 << QList<int>{-50, -80} << "Tl_Optimalni" << QList<int>{60, 300, 600, 0, 0}
            << QRect(0, 0, 246, 123);
        // [172 x 2.44] = 420: 42000 / 800 = 52.5 rounds to the even 52.
        QTest::newRow("Optimalní A5, 52,5 je 52") << 1 << 0 << QSize(800, 400) << QList<int>{0, 0} << "Tl_Optimalni"
                                                  << QList<int>{52, 208, 416, 0, 0} << QRect(0, 0, 170, 85);
        QTest::newRow("Optimalní nejvýš 100 %") << 0 << 0 << QSize(100, 50) << QList<int>{0, 0} << "Tl_Optimalni"
                                                << QList<int>{100, 50, 100, 0, 0} << QRect(0, 0, 41, 20);
        // Margins past the paper leave no room: the smallest scale, not 0 or less.
        QTest::newRow("Optimalní s okraji za papírem") << 0 << 0 << s1000x500 << QList<int>{1000, 0} << "Tl_Optimalni"
                                                       << QList<int>{1, 5, 10, 1000, 0} << QRect(0, 410, 4, 2);
        QTest::newRow("Optimalní foto 102 x 152") << 2 << 0 << s1000x500 << QList<int>{0, 0} << "Tl_Optimalni"
                                                  << QList<int>{29, 145, 290, 0, 0} << QRect(0, 0, 119, 59);
        // a = [59500 / 1000] = 60 < b = 168: the cap of 100 % stops it; centred across.
        QTest::newRow("Celý A4, strop 100 %") << 0 << 0 << s1000x500 << QList<int>{28, 28} << "Tl_Cely"
                                              << QList<int>{100, 500, 1000, 0, -202} << QRect(-83, 0, 410, 205);
        // a = 30 < b = 84: the height fills the paper, the sides are cut.
        QTest::newRow("Celý A4 na výšku") << 0 << 0 << QSize(2000, 1000) << QList<int>{0, 0} << "Tl_Cely"
                                          << QList<int>{84, 840, 1680, 0, -542} << QRect(-222, 0, 689, 344);
        QTest::newRow("Celý A4 na šířku") << 0 << 1 << QSize(2000, 1000) << QList<int>{0, 0} << "Tl_Cely"
                                          << QList<int>{60, 600, 1200, 0, -179} << QRect(-73, 0, 492, 246);
        // a = [297.5] = 298 (even) is not below b = [210.5] = 210: centred down.
        QTest::newRow("Celý, vysoký obrázek") << 0 << 0 << QSize(200, 400) << QList<int>{0, 0} << "Tl_Cely"
                                              << QList<int>{100, 400, 200, 221, 0} << QRect(0, 91, 82, 164);
        QTest::newRow("Centrovat") << 0 << 0 << s1000x500 << QList<int>{0, 0} << "Tl_Centrovat"
                                   << QList<int>{100, 500, 1000, 171, -202} << QRect(-83, 70, 410, 205);
        // A picture far larger than the paper is still centred.
        QTest::newRow("Centrovat velký obrázek")
            << 0 << 0 << QSize(4000, 3000) << QList<int>{0, 0} << "Tl_Centrovat"
            << QList<int>{100, 3000, 4000, -1079, -1702} << QRect(-698, -442, 1639, 1230);
        QTest::newRow("Okraj") << 0 << 0 << s1000x500 << QList<int>{-5, 7} << "Tl_Okraj"
                               << QList<int>{100, 500, 1000, 28, 28} << QRect(11, 11, 410, 205);
        QTest::newRow("Bez okraje") << 0 << 0 << s1000x500 << QList<int>{-5, 7} << "Tl_BezOkraje"
                                    << QList<int>{100, 500, 1000, 0, 0} << QRect(0, 0, 410, 205);
    }

    void rozvrh() {
        QFETCH(int, papir);
        QFETCH(int, orientace);
        QFETCH(QSize, obrazek);
        QFETCH(QList<int>, okraje);
        QFETCH(QString, tlacitko);
        QFETCH(QList<int>, vysledek);
        QFETCH(QRect, nahled);
        TDialog d(obrazek);
        d.Papir(papir, orientace);
        d->Text_Zhora->setValue(okraje[0]);
        d->Text_Zleva->setValue(okraje[1]);
        d->findChild<QPushButton*>(tlacitko)->click();
        QCOMPARE(d.Pole(), vysledek);
        QCOMPARE(d->Image1->geometry(), nahled);

        // "Výchozí" puts everything back.
        d->Tl_Vychozi->click();
        QCOMPARE(d.Pole(), (QList<int>{100, obrazek.height(), obrazek.width(), 0, 0}));
        QCOMPARE(d->Image1->pos(), QPoint(0, 0));
    }

    void psaniDoPoli() {
        TDialog d(QSize(1000, 500));
        d.Ukazat();

        // The scale drives height and width while it is typed.
        d.Napsat(d->Text_Zvetseni, "50", true);
        QCOMPARE(d.Pole(), (QList<int>{50, 250, 500, 0, 0}));
        QCOMPARE(d->Label10->text(), QStringLiteral("bodů ( 8,82 cm)"));
        QCOMPARE(d->Image1->size(), QSize(205, 102));
        QTest::keyClick(d->Text_Zvetseni, Qt::Key_Tab);
        QCOMPARE(d.Pole(), (QList<int>{50, 250, 500, 0, 0}));

        // Height: 10 is below the smallest side of 28, which the others follow at
        // once and the field takes when it is left.
        d.Napsat(d->Text_Vyska, "10", true);
        QCOMPARE(d->Text_Vyska->text(), QStringLiteral("10"));
        QCOMPARE(d->Text_Sirka->value(), 56);
        QCOMPARE(d->Text_Zvetseni->value(), 6);  // [2800 / 500] = [5.6]
        QTest::keyClick(d->Text_Vyska, Qt::Key_Tab);
        QCOMPARE(d.Pole(), (QList<int>{6, 28, 56, 0, 0}));
        QCOMPARE(d->Label10->text(), QStringLiteral("bodů ( 0,99 cm)"));

        // Width of several digits, typed one key at a time.
        d.Napsat(d->Text_Sirka, "300");
        QCOMPARE(d.Pole(), (QList<int>{30, 150, 300, 0, 0}));
        QCOMPARE(d->Label11->text(), QStringLiteral("bodů ( 10,58 cm)"));

        // The scale: above 100 becomes 100 when left, 0 becomes 1.
        d.Napsat(d->Text_Zvetseni, "150");
        QCOMPARE(d.Pole(), (QList<int>{100, 500, 1000, 0, 0}));
        d.Napsat(d->Text_Zvetseni, "0");
        QCOMPARE(d.Pole(), (QList<int>{1, 5, 10, 0, 0}));
        // The arrows stay within 1 to 100 and count as the user's change.
        d->Text_Zvetseni->setFocus();
        QTest::keyClick(d->Text_Zvetseni, Qt::Key_Down);
        QCOMPARE(d.Pole(), (QList<int>{1, 5, 10, 0, 0}));
        QTest::keyClick(d->Text_Zvetseni, Qt::Key_Up);
        QCOMPARE(d.Pole(), (QList<int>{2, 10, 20, 0, 0}));
        d.Napsat(d->Text_Zvetseni, "100");
        QTest::keyClick(d->Text_Zvetseni, Qt::Key_Up);
        QCOMPARE(d->Text_Zvetseni->value(), 100);
        // The arrows of the height do not go below 28.
        d.Napsat(d->Text_Vyska, "29", true);
        QTest::keyClick(d->Text_Vyska, Qt::Key_Down);
        QTest::keyClick(d->Text_Vyska, Qt::Key_Down);
        QCOMPARE(d.Pole(), (QList<int>{6, 28, 56, 0, 0}));

        // Margins take a sign; letters are swallowed; an emptied field is 0.
        d.Napsat(d->Text_Zhora, "-5x");
        QCOMPARE(d->Text_Zhora->value(), -5);
        QCOMPARE(d->Label7->text(), QStringLiteral("bodů ( -0,18 cm)"));
        d.Napsat(d->Text_Zleva, "100");
        QCOMPARE(d->Image1->pos(), QPoint(41, -2));
        d->Text_Zhora->setFocus();
        d->Text_Zhora->selectAll();
        QTest::keyClick(d->Text_Zhora, Qt::Key_Backspace);
        QTest::keyClick(d->Text_Zhora, Qt::Key_Tab);
        QCOMPARE(d->Text_Zhora->text(), QStringLiteral("0"));
        QCOMPARE(d->Label7->text(), QStringLiteral("bodů ( 0,00 cm)"));
        // Copies: at least 1, digits only.
        d.Napsat(d->PocetKopii, "0");
        QCOMPARE(d->PocetKopii->value(), 1);
        d.Napsat(d->PocetKopii, "-3");
        QCOMPARE(d->PocetKopii->value(), 3);
        // Enter in a field prints nothing and closes nothing.
        TTiskovyOdpovidac o;
        d.Napsat(d->Text_Sirka, "200", true);
        QTest::keyClick(d->Text_Sirka, Qt::Key_Return);
        QVERIFY(d->isVisible());
        QCOMPARE(o.Zaznamy().size(), 0);
        QCOMPARE(d.Pole(), (QList<int>{20, 100, 200, 0, 100}));
    }

    void tazeniObrazku() {
        TDialog d(QSize(1000, 500));
        d.Ukazat();
        QWidget* obr = d->Image1;
        QTest::mouseMove(obr, QPoint(10, 10));
        QCOMPARE(d->La_PoziceKurzoru2->text(), QStringLiteral("0,86:0,86"));
        QTest::mousePress(obr, Qt::LeftButton, {}, QPoint(10, 10));
        QVERIFY(d->La_PosunKurzoru2->isVisible());
        QCOMPARE(d->La_PosunKurzoru2->text(), QStringLiteral("0,00:0,00"));
        QCOMPARE(obr->cursor().shape(), Qt::SizeAllCursor);
        // 41 pixels right, 20 down: the distance vertical first, in centimetres.
        QTest::mouseMove(obr, QPoint(51, 30));
        QCOMPARE(d->La_PosunKurzoru2->text(), QStringLiteral("1,72:3,53"));
        QTest::mouseRelease(obr, Qt::LeftButton, {}, QPoint(10, 10));
        // [20 x 2.44] = 49 and [41 x 2.44] = 100 points; the picture then sits at
        // [49 / 2.44], [100 / 2.44].
        QCOMPARE(d->Text_Zhora->value(), 49);
        QCOMPARE(d->Text_Zleva->value(), 100);
        QCOMPARE(obr->pos(), QPoint(41, 20));
        QVERIFY(!d->La_PosunKurzoru2->isVisible());
        QCOMPARE(obr->cursor().shape(), Qt::ArrowCursor);

        // Over the empty paper: the pointer's place on it.
        QTest::mouseMove(d->Panel1, QPoint(20, 300));
        QCOMPARE(d->La_PoziceKurzoru2->text(), QStringLiteral("25,82:1,72"));
    }

    void plocha() {
        // The rulers and the paper where they belong; the screenshot is kept when
        // TISK_SNIMEK names a file, for a look at the whole dialog.
        testsupport::TempDir t;
        TDialog d(Obrazek(t.path(), 400, 300));
        d.Ukazat();
        d->Tl_Optimalni->click();
        const QImage snimek = d->grab().toImage();
        if (qEnvironmentVariableIsSet("TISK_SNIMEK")) snimek.save(qEnvironmentVariable("TISK_SNIMEK"));
        const QPoint plocha = d->findChild<QWidget*>("Plocha")->mapTo(d.d.get(), QPoint(0, 0));
        const auto bod = [&](int x, int y) { return snimek.pixel(plocha + QPoint(x, y)); };
        QCOMPARE(bod(10, 390), qRgb(128, 128, 128));  // the grey area
        QCOMPARE(bod(380, 390), qRgb(128, 128, 128));
        QCOMPARE(bod(30, 20), qRgb(128, 128, 128));   // between the corner box and the ruler
        QCOMPARE(bod(8, 16), qRgb(0, 0, 0));          // the corner box's outline
        QCOMPARE(bod(100, 30), qRgb(255, 255, 255));  // the tick of 6 cm: [6 x 11.5] + 32 = 101
        QCOMPARE(bod(101, 30), qRgb(0, 0, 0));
        QCOMPARE(bod(102, 30), qRgb(255, 255, 255));
        QCOMPARE(bod(32 + 200, 40 + 60), qRgb(255, 255, 255));  // the paper, right of the picture
        QVERIFY(Blizko(bod(32 + 20, 40 + 40), Qt::red));
        QVERIFY(Blizko(bod(32 + 140, 40 + 40), Qt::blue));
    }

    void tiskDoPdf() {
        testsupport::TempDir t;
        TDialog d(Obrazek(t.path(), 400, 200));
        TTiskovyOdpovidac o;
        o.pdf = Q(t.path() / "a4.pdf");
        d->Text_Zhora->setValue(100);
        d->Text_Zleva->setValue(50);
        d->TL_Tisk->click();
        QVERIFY(o.Texty().size() == 1 && o.Zaznamy()[0].druh == TDruh::Tisk);
        QCOMPARE(o.kopii, 1);
        QCOMPARE(o.orientace, QPageLayout::Portrait);
        QCOMPARE(o.papir, QStringLiteral("A4"));
        QVERIFY(o.plnaStrana);
        QCOMPARE(PdfInfo(t.path() / "a4.pdf", "Title"), QStringLiteral("Zorka - obrazek.png"));
        QCOMPARE(PdfInfo(t.path() / "a4.pdf", "Pages"), QStringLiteral("1"));
        QCOMPARE(PdfInfo(t.path() / "a4.pdf", "Page size"), "595 x 842 pts (A4)");
        // At 72 dpi a pixel is a point: the picture from (50, 100), 400 x 200, red
        // on the left, blue on the right.
        const QImage s = Stranka(t.path() / "a4.pdf");
        QCOMPARE(s.size(), QSize(595, 842));
        QVERIFY(Kolem(Kresba(s), QRect(50, 100, 400, 200)));
        QVERIFY(Blizko(s.pixel(60, 110), Qt::red));
        QVERIFY(Blizko(s.pixel(440, 290), Qt::blue));

        // A5 landscape, centred, two copies: written into the printer before the
        // system's print dialog, and one page a copy in a file.
        o.Vycistit();
        o.pdf = Q(t.path() / "a5.pdf");
        d.Papir(1, 1);
        d->Tl_Centrovat->click();
        QCOMPARE(d.Pole(), (QList<int>{100, 200, 400, 110, 98}));
        d->PocetKopii->setValue(2);
        d->TL_Tisk->click();
        QCOMPARE(o.kopii, 2);
        QCOMPARE(o.orientace, QPageLayout::Landscape);
        QCOMPARE(o.papir, QStringLiteral("A5"));
        QCOMPARE(PdfInfo(t.path() / "a5.pdf", "Pages"), QStringLiteral("2"));
        QCOMPARE(PdfInfo(t.path() / "a5.pdf", "Page size"), "595 x 420 pts (A5)");
        for (int n = 1; n <= 2; ++n) {
            const QImage a5 = Stranka(t.path() / "a5.pdf", n);
            QCOMPARE(a5.size(), QSize(595, 420));
            QVERIFY(Kolem(Kresba(a5), QRect(98, 110, 400, 200)));
        }

        // A photo paper and a scaled picture: [28 x 2.44]... the rectangle in device
        // pixels is rounded as a whole, then the page is measured.
        o.Vycistit();
        o.pdf = Q(t.path() / "foto.pdf");
        d.Papir(2, 0);
        d->PocetKopii->setValue(1);
        d->Tl_Okraj->click();
        d->Tl_Optimalni->click();
        QCOMPARE(d.Pole(), (QList<int>{58, 116, 232, 28, 28}));
        d->TL_Tisk->click();
        QCOMPARE(PdfInfo(t.path() / "foto.pdf", "Page size"), "289 x 431 pts");
        QVERIFY(Kolem(Kresba(Stranka(t.path() / "foto.pdf")), QRect(28, 28, 232, 116)));

        // Cancelled: no file. A file that cannot be written: the error box.
        o.Vycistit();
        o.pdf.clear();
        d->TL_Tisk->click();
        QCOMPARE(o.Zaznamy().size(), 1);
        o.pdf = Q(t.path() / "chybi" / "x.pdf");
        d->TL_Tisk->click();
        QCOMPARE(o.Zaznamy().size(), 3);
        QCOMPARE(o.Zaznamy()[2].druh, TDruh::Chyba);
        QCOMPARE(o.Zaznamy()[2].text, "Tisk nelze zahájit (" + o.pdf + ").");
        QVERIFY(!fs::exists(t.path() / "chybi"));

        // A disk that cannot hold the file (here a file-size limit): the error box,
        // and the older file of that name stays as it was, with nothing beside it.
        o.Vycistit();
        o.pdf = Q(t.path() / "a4.pdf");
        const auto puvodni = testsupport::ReadFileBytes(t.path() / "a4.pdf");
        const auto slozka = [&] { return QDir(Q(t.path())).entryList(QDir::Files | QDir::Hidden); };
        const QStringList predtim = slozka();
        {
            TLimitVelikosti limit(1000);
            d->TL_Tisk->click();
        }
        QCOMPARE(o.Zaznamy().size(), 2);
        QCOMPARE(o.Zaznamy()[1].druh, TDruh::Chyba);
        QCOMPARE(o.Zaznamy()[1].text, "Tisk se nezdařil (" + o.pdf + ").");
        QCOMPARE(testsupport::ReadFileBytes(t.path() / "a4.pdf"), puvodni);
        QCOMPARE(slozka(), predtim);
    }

    void systemovyTiskovyDialog() {
        // No responder: the system's own print dialog opens on this dialog's choice
        // of a PDF file (in the home folder when there is no documents folder), and
        // accepting it as it stands prints there.
        testsupport::TempDir t;
        const QByteArray domov = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(Q(t.path())));
        TDialog d(Obrazek(t.path(), 400, 200), Q(t.path() / "fotky" / "kolínko.png"));
        d->Tiskarna->setCurrentIndex(d->Tiskarna->count() - 1);
        d->PocetKopii->setValue(2);
        QString titulek;
        {
            TPriModalnimOkne okno([&titulek](QWidget* w) {
                titulek = w->windowTitle();
                static_cast<QDialog*>(w)->accept();
            });
            d->TL_Tisk->click();
            QVERIFY(okno.Probehlo());
        }
        qputenv("HOME", domov);
        QCOMPARE(titulek, QStringLiteral("Tisk"));
        const fs::path pdf = t.path() / "kolínko.pdf";
        QVERIFY(fs::is_regular_file(pdf));
        QCOMPARE(PdfInfo(pdf, "Pages"), QStringLiteral("2"));
        QCOMPARE(PdfInfo(pdf, "Title"), QStringLiteral("Zorka - kolínko.png"));
        QVERIFY(Kolem(Kresba(Stranka(pdf)), QRect(0, 0, 400, 200)));
    }

    void obdelnikTisku() {
        // Device pixels per point as a printer reports them (600 dpi: 8.333...):
        // corners rounded, right and bottom from the rounded left and top.
        TDialog d(QSize(1000, 500));
        d->Text_Zhora->setValue(13);
        d->Text_Zleva->setValue(-7);
        d->Text_Vyska->setValue(101);  // the width follows: 202
        QCOMPARE(d->ObdelnikTisku(600 / 72.0, 600 / 72.0), QRect(QPoint(-58, 108), QPoint(1624, 949)));
        QCOMPARE(d->ObdelnikTisku(1.0, 1.0), QRect(-7, 13, 202, 101));
    }
};

APP_TEST_MAIN(TestTisk)
#include "tst_tisk.moc"
