// Vidimka's main window in a temporary data folder with a real SQLite file: the
// refresh, navigation, go to record, sorting, the cards and the photo slots with
// JPEG photographs made by ImageMagick, the actions on the selected photo, and the
// photographs folder kept in agreement with the cards when the database refuses a
// change, a write hits a file-size limit or a dialog is cancelled.
#include <signal.h>
#include <sys/resource.h>

#include <QAbstractProxyModel>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSqlQuery>
#include <QTimer>
#include <filesystem>
#include <map>
#include <memory>

#include "apptest.h"
#include "grafika.h"
#include "hlavni_f.h"
#include "odpovidac.h"
#include "testsupport.h"

using namespace vidimka;
namespace fs = std::filesystem;
using Jadrko::TDruh;

namespace {

// A JPEG photograph of the size, made by ImageMagick (the seed makes it differ).
void Jpeg(const fs::path& p, int w, int h, int seed = 1) {
    fs::create_directories(p.parent_path());
    // A small plasma enlarged: quick to make, and smooth like a photograph.
    const auto r =
        testsupport::RunTool("convert -seed " + std::to_string(seed) + " -size " + std::to_string(w / 10 + 1) + "x" +
                             std::to_string(h / 10 + 1) + " plasma:tan-sienna -resize " + std::to_string(w) + "x" +
                             std::to_string(h) + "! -quality 85 " + testsupport::Quote("jpg:" + p.string()));
    QVERIFY2(r.exitCode == 0 && fs::is_regular_file(p), "ImageMagick convert failed");
}

QString Identify(const fs::path& p) {
    const auto r = testsupport::RunTool("identify -format '%wx%h %m' " + testsupport::Quote(p) + " 2>/dev/null");
    return r.exitCode == 0 ? QString::fromStdString(r.output).trimmed() : QStringLiteral("identify failed");
}

std::vector<uint8_t> Obsah(const fs::path& p) {
    return fs::exists(p) ? testsupport::ReadFileBytes(p) : std::vector<uint8_t>{};
}

// A data folder with Vidimka started in it, every window recorded by the responder.
struct TProstredi {
    testsupport::TempDir d;
    Jadrko::TZaznamovyOdpovidac o;
    std::unique_ptr<THlavni> h;
    fs::path foto;
    fs::path zdroje;

    // sZorkou: the viewer's program stands next to Vidimka's.
    explicit TProstredi(bool sZorkou = false) {
        Jadrko::NastavTitulekAplikace("Fotografická dokumentace");
        h = std::make_unique<THlavni>(TNastaveni{Q(d / "data"), Q(d / "program")});
        fs::create_directories(d / "program");
        if (sZorkou) {
            testsupport::WriteFileBytes(d / "program" / "zorka", {'#', '!'});
            fs::permissions(d / "program" / "zorka", fs::perms::owner_all);
        }
        if (!h->FormCreate()) qFatal("the start-up failed");
        // The suite writes many cards; waiting for the disk at each adds nothing here.
        Sql("PRAGMA synchronous = OFF");
        foto = d / "data" / "Foto";
        zdroje = d / "zdroje";
        fs::create_directories(zdroje);
    }

    void Sql(const QString& prikaz, const QVariantList& hodnoty = {}) {
        QSqlQuery q(QSqlDatabase::database(h->NazevSpojeni, false));
        QVERIFY2(q.prepare(prikaz), qPrintable(prikaz));
        for (const QVariant& v : hodnoty) q.addBindValue(v);
        QVERIFY2(q.exec(), qPrintable(prikaz));
    }

    void Karta(const QString& jmeno, const QString& prijmeni, const QStringList& foto = {}) {
        QVariantList v{jmeno, prijmeni, "7103150011", "1971", "111", "muž", "Gonartróza"};
        for (int i = 0; i < 6; ++i) v << (i < foto.size() && !foto[i].isEmpty() ? QVariant(foto[i]) : QVariant());
        Sql("INSERT INTO Hlavni (Jmeno, Prijmeni, RC, RokNaroz, ZdrPoj, Pohlavi, Diagnoza, Obr1, Obr2, Obr3, Obr4, "
            "Obr5, Obr6) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            v);
    }

    void Karty(int pocet) {
        for (int i = 1; i <= pocet; ++i) Karta(QStringLiteral("Jméno%1").arg(i), QStringLiteral("Příjmení%1").arg(i));
        h->OtevritDotaz();
    }

    // Chooses the photo in the open dialog of the new-photo action.
    void NovyObr(const fs::path& zdroj, bool nahradit = false) {
        o.Vycistit();
        if (nahradit) o.ZaraditTlacitko(Jadrko::idYes);
        o.ZaraditSoubor(Q(zdroj));
        h->Akce_NovyObr->trigger();
    }

    // The photo fields of every card, as the database holds them.
    QStringList Pole() {
        QStringList p;
        QSqlQuery q("SELECT Obr1, Obr2, Obr3, Obr4, Obr5, Obr6 FROM Hlavni ORDER BY Id",
                    QSqlDatabase::database(h->NazevSpojeni, false));
        while (q.next())
            for (int i = 0; i < 6; ++i)
                if (!q.value(i).toString().isEmpty()) p << q.value(i).toString();
        return p;
    }

    // Empty when the cards and the photographs folder agree: every photo that a card
    // names is there with its thumbnail, and nothing else is in the folder.
    QString Nesoulad() {
        QStringList ocekavane;
        for (const QString& n : Pole()) ocekavane << n << QFileInfo(NazevNahledu(n)).fileName();
        QStringList soubory = QDir(Q(foto)).entryList(QDir::Files | QDir::Hidden);
        ocekavane.sort();
        soubory.sort();
        if (ocekavane == soubory) return {};
        return QStringLiteral("cards name [%1], folder holds [%2]").arg(ocekavane.join(", "), soubory.join(", "));
    }

    int Radku() {
        QSqlQuery q("SELECT COUNT(*) FROM Hlavni", QSqlDatabase::database(h->NazevSpojeni, false));
        return q.next() ? q.value(0).toInt() : -1;
    }

    QList<TDruh> Druhy() const {
        QList<TDruh> d;
        for (const auto& z : o.Zaznamy()) d << z.druh;
        return d;
    }
};

#define NESOULAD(p) QVERIFY2((p).Nesoulad().isEmpty(), qPrintable((p).Nesoulad()))

}  // namespace

class TestHlavni : public QObject {
    Q_OBJECT
private slots:
    // An empty table: only the new card, help and what needs no card.
    void prazdnaTabulka() {
        TProstredi p;
        THlavni& h = *p.h;
        QCOMPARE(h.La_Zaznam->text(), QStringLiteral("0 z 0"));
        QVERIFY(h.Akce_NovyZaznam->isEnabled());
        for (QAction* a : {h.Akce_Napoveda, h.Akce_OProgramu, h.Akce_Konec, h.Akce_CiselnikDiagnoza,
                           h.Akce_CiselnikZdrPoj, h.Akce_InfoUloziste})
            QVERIFY2(a->isEnabled(), qPrintable(a->objectName()));
        for (QAction* a : {h.Akce_ExportDatabaze, h.Akce_KopirovatText,   h.Akce_VypisZaznamu, h.Akce_Hledat,
                           h.Akce_HledatDalsi,    h.Akce_PrejitNaZaznam,  h.Akce_Filtr,        h.Akce_ZrusitFiltr,
                           h.Akce_EditZaznamu,    h.Akce_OdstranitZaznam, h.Akce_NaZacatek,    h.Akce_Vzad,
                           h.Akce_Vpred,          h.Akce_NaKonec,         h.Akce_NovyObr,      h.Akce_OdstranitObr,
                           h.Akce_Tisk,           h.Akce_Kopirovat,       h.Akce_Zorka,        h.Akce_OtocitVlevo,
                           h.Akce_NovaSestava})
            QVERIFY2(!a->isEnabled(), qPrintable(a->objectName()));
        QVERIFY(h.La_Nadpis->text().isEmpty());
    }

    void navigace() {
        TProstredi p;
        THlavni& h = *p.h;
        p.Karty(20);
        QCOMPARE(h.La_Zaznam->text(), QStringLiteral("1 z 20"));
        QVERIFY(!h.Akce_Vzad->isEnabled() && !h.Akce_NaZacatek->isEnabled());
        QVERIFY(h.Akce_Vpred->isEnabled() && h.Akce_NaKonec->isEnabled());
        QCOMPARE(h.La_Nadpis->text(), QStringLiteral("Jméno1  Příjmení1  7103150011  1971  111  muž  Gonartróza"));
        h.Akce_Vpred->trigger();
        QCOMPARE(h.La_Zaznam->text(), QStringLiteral("2 z 20"));
        h.Akce_Vzad->trigger();
        h.Akce_Vzad->trigger();  // disabled at the first card; nothing moves
        QCOMPARE(h.ADODataSet1->RecNo(), 1);
        h.Akce_NaKonec->trigger();
        QCOMPARE(h.La_Zaznam->text(), QStringLiteral("20 z 20"));
        QVERIFY(!h.Akce_Vpred->isEnabled() && !h.Akce_NaKonec->isEnabled());
        // Next at the last card, as the toolbar of a filtered list may still offer it.
        h.Akce_Vpred->setEnabled(true);
        h.Akce_Vpred->trigger();
        QCOMPARE(h.ADODataSet1->RecNo(), 20);
        QCOMPARE(h.ADODataSet1->AsString("Jmeno"), QStringLiteral("Jméno20"));
        h.Akce_NaZacatek->trigger();
        QCOMPARE(h.ADODataSet1->RecNo(), 1);
        // The grid follows the card.
        h.Akce_NaKonec->trigger();
        QCOMPARE(h.DBGrid1->currentIndex().row(), 19);
    }

    void prejitNaZaznam_data() {
        QTest::addColumn<int>("tlacitko");
        QTest::addColumn<QString>("odpoved");
        QTest::addColumn<int>("zaznam");
        QTest::addColumn<QString>("zprava");
        QTest::newRow("1x2") << Jadrko::idOk << "1x2" << 12 << "";
        QTest::newRow("20") << Jadrko::idOk << "20" << 20 << "";
        QTest::newRow("current") << Jadrko::idOk << "3" << 3 << "";
        QTest::newRow("empty") << Jadrko::idOk << "" << 3 << "Nebyla zadaná žádná hodnota.";
        QTest::newRow("letters") << Jadrko::idOk << "abc" << 3 << "Byl zadán neplatný výraz.";
        QTest::newRow("0") << Jadrko::idOk << "0" << 3 << "Zadali jste hodnotu mimo povolený rozsah";
        QTest::newRow("21") << Jadrko::idOk << "21" << 3 << "Zadali jste hodnotu mimo povolený rozsah";
        QTest::newRow("huge") << Jadrko::idOk << "99999999999999999999999" << 3
                              << "Zadali jste hodnotu mimo povolený rozsah";
        QTest::newRow("cancel") << Jadrko::idCancel << "5" << 3 << "";
    }
    void prejitNaZaznam() {
        QFETCH(int, tlacitko);
        QFETCH(QString, odpoved);
        QFETCH(int, zaznam);
        QFETCH(QString, zprava);
        TProstredi p;
        p.Karty(20);
        p.h->ADODataSet1->SetRecNo(3);
        p.o.Zaradit({tlacitko, odpoved, 1});
        // Through its shortcut, with the grid focused.
        p.h->show();
        p.h->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(p.h.get()));
        p.h->DBGrid1->setFocus();
        QTest::keyClick(p.h->DBGrid1, Qt::Key_G, Qt::ControlModifier);
        QVERIFY(p.o.Zaznamy().size() >= 1);
        const auto& vstup = p.o.Zaznamy()[0];
        QCOMPARE(vstup.druh, TDruh::Vstup);
        QCOMPARE(vstup.titulek, QStringLiteral("Přejít na záznam ..."));
        QCOMPARE(vstup.text, QStringLiteral("Zadejte pořadí záznamu od 1 do 20  :"));
        QCOMPARE(vstup.hodnota, QStringLiteral("3"));
        QCOMPARE(p.h->ADODataSet1->RecNo(), zaznam);
        if (zprava.isEmpty()) {
            QCOMPARE(p.o.Zaznamy().size(), 1);
        } else {
            QCOMPARE(p.o.Zaznamy().size(), 2);
            QCOMPARE(p.o.Zaznamy()[1].druh, TDruh::Info);
            QCOMPARE(p.o.Zaznamy()[1].text, zprava);
        }
    }

    void trideni() {
        TProstredi p;
        THlavni& h = *p.h;
        for (const char* jmeno : {"Šimek", "Čermák", "Adam", "Chalupa", "Hruška", "cibulka"}) p.Karta("X", jmeno);
        h.OtevritDotaz();
        const int sloupec = 2;  // Příjmení
        QCOMPARE(h.DBGrid1->Columns()[sloupec].field, QStringLiteral("Prijmeni"));
        h.DBGrid1->horizontalHeader()->sectionClicked(sloupec);
        QCOMPARE(h.KlauzuleOrderBy, QStringLiteral("ORDER BY \"Prijmeni\" COLLATE CZECH_CI"));
        QCOMPARE(h.La_Trideni->text(), QStringLiteral("Setřídění: podle Příjmení"));
        QStringList poradi;
        for (int r = 0; r < h.ADODataSet1->RecordCount(); ++r) poradi << h.ADODataSet1->TextAt(r, 2);
        QCOMPARE(poradi, (QStringList{"Adam", "cibulka", "Čermák", "Hruška", "Chalupa", "Šimek"}));
        h.DBGrid1->horizontalHeader()->sectionClicked(0);  // Id
        QVERIFY(h.KlauzuleOrderBy.isEmpty());
        QCOMPARE(h.La_Trideni->text(), QStringLiteral("Setřídění: výchozí"));
        QCOMPARE(h.ADODataSet1->TextAt(0, 2), QStringLiteral("Šimek"));
    }

    // New photo, the tabs, replacement, the photo actions, deletion of the photo and
    // of the card: the main paths.
    void fotografie() {
        TProstredi p;
        THlavni& h = *p.h;
        p.Karty(2);
        Jpeg(p.zdroje / "koleno.jpg", 1600, 1200, 1);
        Jpeg(p.zdroje / "ruka.JPG", 600, 900, 2);
        Jpeg(p.zdroje / "malá.jpg", 300, 200, 3);

        p.NovyObr(p.zdroje / "koleno.jpg");
        QCOMPARE(p.o.Zaznamy().size(), 1);
        QCOMPARE(p.o.Zaznamy()[0].druh, TDruh::Otevrit);
        QCOMPARE(p.o.Zaznamy()[0].filtr, QStringLiteral("JPEG Image File (*.jpg)|*.jpg"));
        QCOMPARE(h.ADODataSet1->AsString("Obr1"), QStringLiteral("koleno.jpg"));
        QCOMPARE(Obsah(p.foto / "koleno.jpg"), Obsah(p.zdroje / "koleno.jpg"));
        QCOMPARE(Identify(p.foto / "koleno_n.jpg"), QStringLiteral("480x360 JPEG"));
        QCOMPARE(h.La_Nahled_1->text(), QStringLiteral("koleno.jpg"));
        QCOMPARE(h.Nahled_1->pixmap().size(), QSize(480, 360));
        QVERIFY(h.Akce_OdstranitObr->isEnabled() && h.Akce_Tisk->isEnabled());
        QVERIFY(!h.Akce_Zorka->isEnabled());  // no viewer next to the program
        NESOULAD(p);

        // The right preview of the third set: the tab stays after the post.
        h.TabControl1->setCurrentIndex(2);
        QTest::mouseClick(h.Nahled_2, Qt::LeftButton);
        QCOMPARE(h.VybranyNahled, 2);
        QVERIFY(!h.Akce_OdstranitObr->isEnabled());
        QVERIFY(h.Ramecek_2->styleSheet().contains("red") && h.Ramecek_1->styleSheet().contains("silver"));
        p.NovyObr(p.zdroje / "ruka.JPG");
        QCOMPARE(h.TabControl1->currentIndex(), 2);
        QCOMPARE(h.ADODataSet1->AsString("Obr6"), QStringLiteral("ruka.JPG"));
        QCOMPARE(Identify(p.foto / "ruka_n.JPG"), QStringLiteral("320x480 JPEG"));
        QCOMPARE(h.Nahled_2->pixmap().size(), QSize(320, 480));
        QVERIFY(h.Nahled_1->pixmap().isNull());
        QCOMPARE(h.CestaVybranehoObrazku(), Q(p.foto / "ruka.JPG"));
        NESOULAD(p);

        // Another card turns the tabs back to the first set.
        h.Akce_Vpred->trigger();
        QCOMPARE(h.TabControl1->currentIndex(), 0);
        QVERIFY(h.La_Nahled_1->text().isEmpty() && h.Nahled_1->pixmap().isNull());
        QVERIFY(!h.Akce_OdstranitObr->isEnabled());
        QVERIFY(h.Akce_NovyObr->isEnabled());
        h.Akce_Vzad->trigger();
        QCOMPARE(h.La_Nahled_1->text(), QStringLiteral("koleno.jpg"));

        // Replacing the left photo of the first set (the right one stays selected).
        h.VyberNahled(1);
        p.NovyObr(p.zdroje / "malá.jpg", true);
        QCOMPARE(p.o.Zaznamy()[0].druh, TDruh::Dotaz);
        QCOMPARE(p.o.Zaznamy()[0].typ, 2);
        QCOMPARE(p.o.Zaznamy()[0].titulek, QStringLiteral("Pozor"));
        QCOMPARE(p.o.Zaznamy()[0].text, QStringLiteral("K vybranému obrázku je připojen soubor fotografie \"") +
                                            Q(p.foto / "koleno.jpg") +
                                            "\"! Chcete tento soubor nahradit jiným (původní soubor bude smazán)?");
        QCOMPARE(h.ADODataSet1->AsString("Obr1"), QStringLiteral("malá.jpg"));
        QVERIFY(!fs::exists(p.foto / "koleno.jpg") && !fs::exists(p.foto / "koleno_n.jpg"));
        QCOMPARE(Identify(p.foto / "malá_n.jpg"), QStringLiteral("300x200 JPEG"));  // small photos keep their size
        NESOULAD(p);

        // Deleting the photo: asked, then the slot and the files go.
        p.o.Vycistit();
        p.o.ZaraditTlacitko(Jadrko::idYes);
        h.Akce_OdstranitObr->trigger();
        QCOMPARE(p.o.Texty(), QStringList{"Opravdu chcete obrázek \"" + Q(p.foto / "malá.jpg") + "\" smazat?"});
        QVERIFY(h.ADODataSet1->IsNull("Obr1"));
        QVERIFY(h.Nahled_1->pixmap().isNull() && h.La_Nahled_1->text().isEmpty());
        NESOULAD(p);

        // Deleting the card takes its remaining photo; answering No first keeps all.
        p.o.Vycistit();
        h.Akce_OdstranitZaznam->trigger();
        QCOMPARE(p.o.Zaznamy().size(), 1);
        QCOMPARE(p.o.Zaznamy()[0].titulek, QStringLiteral("Varování"));
        QCOMPARE(p.o.Zaznamy()[0].text, QStringLiteral("Opravdu chcete odstranit záznam \"Jméno1  Příjmení1\" ?\n"
                                                       "Pokud jsou k záznamu připojeny fotografie, budou rozvněž "
                                                       "smazány!"));
        QCOMPARE(p.Radku(), 2);
        p.o.ZaraditTlacitko(Jadrko::idYes);
        h.Akce_OdstranitZaznam->trigger();
        QCOMPARE(p.Radku(), 1);
        QVERIFY(!fs::exists(p.foto / "ruka.JPG") && !fs::exists(p.foto / "ruka_n.JPG"));
        QCOMPARE(h.La_Zaznam->text(), QStringLiteral("1 z 1"));
        NESOULAD(p);

        // The last card gone: the previews do not keep showing its photos.
        p.NovyObr(p.zdroje / "koleno.jpg");
        QVERIFY(!h.Nahled_1->pixmap().isNull());
        p.o.Vycistit();
        p.o.ZaraditTlacitko(Jadrko::idYes);
        h.Akce_OdstranitZaznam->trigger();
        QCOMPARE(h.La_Zaznam->text(), QStringLiteral("0 z 0"));
        QVERIFY(h.Nahled_1->pixmap().isNull() && h.La_Nahled_1->text().isEmpty());
        QVERIFY(!h.Akce_NovyObr->isEnabled() && !h.Akce_OdstranitObr->isEnabled());
        NESOULAD(p);
    }

    // Names the photographs folder cannot take: nothing is copied.
    void odmitnuteNazvy_data() {
        QTest::addColumn<QString>("nazev");
        QTest::addColumn<QString>("zprava");
        const QString n41 = QString(37, u'a') + ".jpg";
        const auto existuje = [](const QString& nazev) {
            return "Soubor s tímto názvem \"" + nazev + "\" na cílovém místě již existuje. Prosím přejmenujte soubor.";
        };
        QTest::newRow("41 characters") << n41
                                       << "Název vybraného souboru \"" + n41 +
                                              "\" přesahuje povolenou délku max. 40 znaků. Prosím přejmenujte soubor.";
        QTest::newRow("exists") << "koleno.jpg" << existuje("koleno.jpg");
        QTest::newRow("is a thumbnail") << "koleno_n.jpg" << existuje("koleno_n.jpg");
        // Its thumbnail would overwrite the other card's photo.
        QTest::newRow("thumbnail taken") << "loket.jpg"
                                         << "Náhled souboru \"loket.jpg\" by se jmenoval \"loket_n.jpg\", a soubor s "
                                            "tímto názvem na cílovém místě již existuje. Prosím přejmenujte soubor.";
        // A photograph no card names is not overwritten; a name a card holds
        // is taken also while its file is missing.
        QTest::newRow("file no card names") << "sirotek.jpg" << existuje("sirotek.jpg");
        QTest::newRow("named, file missing") << "chybi.jpg" << existuje("chybi.jpg");
        QTest::newRow("too short") << "abc"
                                   << "Název vybraného souboru \"abc\" je příliš krátký. Prosím přejmenujte "
                                      "soubor.";
    }
    void odmitnuteNazvy() {
        QFETCH(QString, nazev);
        QFETCH(QString, zprava);
        TProstredi p;
        Jpeg(p.foto / "koleno.jpg", 100, 80, 1);
        Jpeg(p.foto / "koleno_n.jpg", 100, 80, 1);
        Jpeg(p.foto / "loket_n.jpg", 100, 80, 2);
        Jpeg(p.foto / "loket_n_n.jpg", 100, 80, 2);
        Jpeg(p.foto / "sirotek.jpg", 100, 80, 3);
        const auto sirotek = Obsah(p.foto / "sirotek.jpg");
        p.Karta("A", "Jiný", {"koleno.jpg", "loket_n.jpg", "chybi.jpg"});
        p.Karta("B", "Pacient");
        p.h->OtevritDotaz();
        p.h->Akce_NaKonec->trigger();
        const auto puvodni = Obsah(p.foto / "loket_n.jpg");
        const auto slozka = [&] { return QDir(Q(p.foto)).entryList(QDir::Files | QDir::Hidden); };
        const QStringList predtim = slozka();
        Jpeg(p.zdroje / nazev.toStdString(), 200, 150, 7);
        p.NovyObr(p.zdroje / nazev.toStdString());
        QCOMPARE(p.o.Texty().mid(1), QStringList{zprava});
        QCOMPARE(p.o.Zaznamy()[1].titulek, QStringLiteral("Pozor"));
        QVERIFY(p.h->ADODataSet1->IsNull("Obr1"));
        QCOMPARE(Obsah(p.foto / "loket_n.jpg"), puvodni);
        QCOMPARE(Obsah(p.foto / "sirotek.jpg"), sirotek);
        QCOMPARE(slozka(), predtim);
    }

    // ---- Faults: the database refuses, a write fails, a dialog is cancelled ----

    void odstraneniKartyOdmitnuto() {
        TProstredi p;
        p.Karty(1);
        Jpeg(p.zdroje / "a.jpg", 200, 100);
        p.NovyObr(p.zdroje / "a.jpg");
        p.Sql("CREATE TRIGGER nemazat BEFORE DELETE ON Hlavni BEGIN SELECT RAISE(ABORT, 'karta je chráněná'); END");
        p.o.Vycistit();
        p.o.ZaraditTlacitko(Jadrko::idYes);
        p.h->Akce_OdstranitZaznam->trigger();
        QCOMPARE(p.Druhy(), (QList<TDruh>{TDruh::Dotaz, TDruh::Chyba}));
        QVERIFY2(p.o.Zaznamy()[1].text.contains("karta je chráněná"), qPrintable(p.o.Zaznamy()[1].text));
        QCOMPARE(p.Radku(), 1);
        QCOMPARE(p.Pole(), QStringList{"a.jpg"});
        NESOULAD(p);
        QCOMPARE(p.h->ADODataSet1->RecordCount(), 1);
    }

    void odstraneniObrazkuOdmitnuto() {
        TProstredi p;
        p.Karty(1);
        Jpeg(p.zdroje / "a.jpg", 200, 100);
        p.NovyObr(p.zdroje / "a.jpg");
        p.Sql("CREATE TRIGGER nemenit BEFORE UPDATE ON Hlavni BEGIN SELECT RAISE(ABORT, 'karta je chráněná'); END");
        p.o.Vycistit();
        p.o.ZaraditTlacitko(Jadrko::idYes);
        p.h->Akce_OdstranitObr->trigger();
        QCOMPARE(p.Druhy(), (QList<TDruh>{TDruh::Dotaz, TDruh::Chyba}));
        QCOMPARE(p.Pole(), QStringList{"a.jpg"});
        QCOMPARE(p.h->ADODataSet1->State(), db::dsBrowse);
        QCOMPARE(p.h->ADODataSet1->AsString("Obr1"), QStringLiteral("a.jpg"));
        QVERIFY(!p.h->Nahled_1->pixmap().isNull());
        NESOULAD(p);
    }

    // A new photo whose card cannot be written, whose thumbnail cannot be made, or
    // whose copy hits the file-size limit: nothing stays in the folder, and a later
    // try with a good file under the same name works.
    void novyObrazekSelhal_data() {
        QTest::addColumn<QString>("zpusob");
        QTest::newRow("post refused") << "post";
        QTest::newRow("not a JPEG") << "jpeg";
        QTest::newRow("file-size limit") << "limit";
    }
    void novyObrazekSelhal() {
        QFETCH(QString, zpusob);
        TProstredi p;
        p.Karty(1);
        const fs::path zdroj = p.zdroje / "snimek.jpg";
        Jpeg(zdroj, 1200, 900, 4);
        if (zpusob == "jpeg") testsupport::WriteFileBytes(zdroj, {'n', 'o', 't', ' ', 'j', 'p', 'g'});
        if (zpusob == "post")
            p.Sql("CREATE TRIGGER nemenit BEFORE UPDATE ON Hlavni BEGIN SELECT RAISE(ABORT, 'zamčeno'); END");
        {
            std::unique_ptr<TLimitVelikosti> limit;
            if (zpusob == "limit") limit = std::make_unique<TLimitVelikosti>(fs::file_size(zdroj) / 2);
            p.NovyObr(zdroj);
        }
        QCOMPARE(p.o.Zaznamy().size(), 2);
        if (zpusob == "limit") {
            QCOMPARE(p.o.Zaznamy()[1].druh, TDruh::Varovani);
            QCOMPARE(p.o.Zaznamy()[1].titulek, QStringLiteral("Chyba"));
            QCOMPARE(p.o.Zaznamy()[1].text, "Chyba při kopírování souboru \"" + Q(zdroj) + "\".");
        } else {
            QCOMPARE(p.o.Zaznamy()[1].druh, TDruh::Chyba);
        }
        // A file that is no JPEG is named as the user chose it, not as the copy read.
        if (zpusob == "jpeg")
            QVERIFY2(p.o.Zaznamy()[1].text.startsWith("Soubor \"" + Q(zdroj) + "\" nelze načíst jako obrázek JPEG"),
                     qPrintable(p.o.Zaznamy()[1].text));
        QVERIFY(p.Pole().isEmpty());
        QCOMPARE(p.h->ADODataSet1->State(), db::dsBrowse);
        NESOULAD(p);

        p.Sql("DROP TRIGGER IF EXISTS nemenit");
        Jpeg(zdroj, 1200, 900, 4);
        p.NovyObr(zdroj);
        QCOMPARE(p.o.Zaznamy().size(), 1);
        QCOMPARE(p.Pole(), QStringList{"snimek.jpg"});
        NESOULAD(p);
    }

    // An add that fails between the copy and the save of the card (here the card is
    // gone meanwhile) leaves nothing; one that was killed there left the photo and
    // its thumbnail under their names with no card naming them, and files under the
    // passing name: the next start removes the passing files. The photo left under
    // its name is a photograph like any other that no card names: a new add of that
    // name asks for another one instead of overwriting it.
    void pridaniPrerusene() {
        TProstredi p;
        p.Karty(2);
        const fs::path koleno = p.zdroje / "koleno.jpg";
        Jpeg(koleno, 900, 600, 3);
        p.Sql("DELETE FROM Hlavni WHERE Id = 1");
        p.NovyObr(koleno);
        QCOMPARE(p.Druhy(), (QList<TDruh>{TDruh::Otevrit, TDruh::Chyba}));
        QVERIFY2(p.o.Zaznamy()[1].text.contains("zmizel"), qPrintable(p.o.Zaznamy()[1].text));
        NESOULAD(p);
        p.h->OtevritDotaz();
        p.NovyObr(koleno);
        QCOMPARE(p.Druhy(), QList<TDruh>{TDruh::Otevrit});
        QCOMPARE(p.Pole(), QStringList{"koleno.jpg"});
        NESOULAD(p);

        // What a kill left behind.
        fs::copy_file(koleno, p.foto / "loket.jpg");
        fs::copy_file(p.foto / "koleno_n.jpg", p.foto / "loket_n.jpg");
        const std::string pruchozi = ".vidimka-pridavani-abcdefghij0123456789";
        testsupport::WriteFileBytes(p.foto / (pruchozi + ".jpg"), {'x'});
        testsupport::WriteFileBytes(p.foto / (pruchozi + "_n.jpg"), {'x'});
        p.h.reset();
        p.h = std::make_unique<THlavni>(TNastaveni{Q(p.d / "data"), Q(p.d / "program")});
        QVERIFY(p.h->FormCreate());
        QVERIFY(!fs::exists(p.foto / (pruchozi + ".jpg")) && !fs::exists(p.foto / (pruchozi + "_n.jpg")));
        QVERIFY(fs::exists(p.foto / "loket.jpg"));
        const auto zbyly = Obsah(p.foto / "loket.jpg");
        const fs::path loket = p.zdroje / "loket.jpg";
        Jpeg(loket, 300, 600, 9);
        p.h->VyberNahled(2);
        p.NovyObr(loket);
        QCOMPARE(p.Druhy(), (QList<TDruh>{TDruh::Otevrit, TDruh::Info}));
        QCOMPARE(p.Pole(), QStringList{"koleno.jpg"});
        QCOMPARE(Obsah(p.foto / "loket.jpg"), zbyly);
        // Under another name it goes in.
        const fs::path loket2 = p.zdroje / "loket2.jpg";
        fs::copy_file(loket, loket2);
        p.NovyObr(loket2);
        QCOMPARE(p.Druhy(), QList<TDruh>{TDruh::Otevrit});
        QCOMPARE(p.Pole(), (QStringList{"koleno.jpg", "loket2.jpg"}));
        QCOMPARE(Identify(p.foto / "loket2_n.jpg"), QStringLiteral("240x480 JPEG"));
    }

    // The add-photo dialog shows the chosen photo beside its list, as the viewer's
    // open dialog does; the responder is told that the dialog is one with a preview.
    void nahledVDialogu() {
        TProstredi p;
        THlavni& h = *p.h;
        p.Karty(1);
        Jpeg(p.zdroje / "koleno.jpg", 900, 600, 3);
        testsupport::WriteFileBytes(p.zdroje / "rozbity.jpg", {'x', 'y'});
        p.o.Vycistit();
        h.Akce_NovyObr->trigger();
        QCOMPARE(p.o.Zaznamy().size(), 1);
        QVERIFY(p.o.Zaznamy()[0].nahled);

        Jadrko::IOdpovidac* zaznam = Jadrko::NastavOdpovidac(nullptr);
        QSize obraz;
        QString popis, rozbity;
        TPriModalnimOkne okno([&](QWidget* w) {
            auto* d = qobject_cast<QFileDialog*>(w);
            if (!d) return;
            struct TZavrit {
                QFileDialog* d;
                ~TZavrit() { d->reject(); }
            } zavrit{d};
            auto* nahled = d->findChild<QLabel*>(QStringLiteral("Nahled"));
            auto* text = d->findChild<QLabel*>(QStringLiteral("Popis"));
            auto* model = d->findChild<QFileSystemModel*>();
            if (!nahled || !text || !model) return;
            d->setDirectory(Q(p.zdroje));
            // Chosen in the list once the folder is read, as a click chooses it.
            QTRY_VERIFY(model->index(Q(p.zdroje / "koleno.jpg")).isValid());
            QAbstractItemView* seznam = nullptr;
            for (auto* v : d->findChildren<QAbstractItemView*>())
                if (v->isVisible() && v->model() && v->objectName().endsWith("View")) seznam = v;
            QVERIFY(seznam);
            QModelIndex i = model->index(Q(p.zdroje / "koleno.jpg"));
            if (d->proxyModel()) i = d->proxyModel()->mapFromSource(i);
            seznam->setCurrentIndex(i);
            QTRY_VERIFY(!nahled->pixmap().isNull());
            obraz = nahled->pixmap().size();
            popis = text->text();
            // A name typed into the name field.
            auto* jmeno = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            QVERIFY(jmeno);
            jmeno->clear();
            QTest::keyClicks(jmeno, QStringLiteral("rozbity.jpg"));
            QTRY_COMPARE(nahled->text(), QStringLiteral("Náhled není k dispozici"));
            QVERIFY(nahled->pixmap().isNull());
            rozbity = nahled->text();
        });
        h.Akce_NovyObr->trigger();
        Jadrko::NastavOdpovidac(zaznam);
        QVERIFY(okno.Probehlo());
        QCOMPARE(obraz, QSize(216, 144));
        QCOMPARE(popis, QStringLiteral("900 x 600 bodů"));
        QCOMPARE(rozbity, QStringLiteral("Náhled není k dispozici"));
        QVERIFY(p.Pole().isEmpty());
    }

    // The previews: a lost or spoilt thumbnail is made again when its photo is
    // shown; a missing photo says so instead of showing a white field.
    void nahledy() {
        TProstredi p;
        THlavni& h = *p.h;
        p.Karty(1);
        Jpeg(p.zdroje / "a.jpg", 900, 600, 3);
        p.NovyObr(p.zdroje / "a.jpg");
        QCOMPARE(h.Nahled_1->pixmap().size(), QSize(480, 320));
        for (bool zkazit : {false, true}) {
            if (zkazit)
                testsupport::WriteFileBytes(p.foto / "a_n.jpg", {'x'});
            else
                fs::remove(p.foto / "a_n.jpg");
            h.NactiNahledy();
            QCOMPARE(Identify(p.foto / "a_n.jpg"), QStringLiteral("480x320 JPEG"));
            QCOMPARE(h.Nahled_1->pixmap().size(), QSize(480, 320));
        }
        fs::remove(p.foto / "a.jpg");
        h.NactiNahledy();
        QVERIFY(h.Nahled_1->pixmap().isNull());
        QCOMPARE(h.Nahled_1->text(), QStringLiteral("soubor chybí"));
        p.o.Vycistit();
        h.Akce_Kopirovat->trigger();
        QCOMPARE(p.o.Texty(), QStringList{"Vybraný náhled neobsahuje obrázek."});
        // The other slot is empty and says nothing.
        QVERIFY(h.Nahled_2->text().isEmpty() && h.Nahled_2->pixmap().isNull());
    }

    // The position of the card is shown whole, with room for seven digits.
    void pocitadlo() {
        TProstredi p;
        THlavni& h = *p.h;
        p.Sql(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20006) "
            "INSERT INTO Hlavni (Jmeno, Prijmeni, RC, RokNaroz, ZdrPoj, Pohlavi) "
            "SELECT 'J', 'P' || i, '1', '1950', '111', 'muž' FROM n");
        h.OtevritDotaz();
        h.Akce_NaKonec->trigger();
        h.resize(THlavni::kMinimalniSirka, THlavni::kMinimalniVyska);
        h.show();
        QVERIFY(QTest::qWaitForWindowExposed(&h));
        QCOMPARE(h.La_Zaznam->text(), QStringLiteral("20006 z 20006"));
        const QFontMetrics m(h.La_Zaznam->font());
        QVERIFY(h.La_Zaznam->width() >= m.horizontalAdvance(QStringLiteral("9999999 z 9999999")));
    }

    // A file whose card columns another program put in another order (the
    // surname before the first name) keeps every label on its own column: the
    // grid's titles, the field names the dialogs show and the record's text.
    void sloupceVJinemPoradi() {
        TProstredi p;
        THlavni& h = *p.h;
        p.Karta("Jan", "Novák");
        const QString sloupce =
            "Id, Prijmeni, Jmeno, RC, RokNaroz, ZdrPoj, Pohlavi, Diagnoza, Poznamka, Datum, Obr1, "
            "Obr2, Obr3, Obr4, Obr5, Obr6";
        p.Sql(
            "CREATE TABLE H2 (Id INTEGER PRIMARY KEY AUTOINCREMENT, Prijmeni VARCHAR(50) NOT NULL, Jmeno VARCHAR(50) "
            "NOT NULL, RC VARCHAR(11) NOT NULL, RokNaroz VARCHAR(4) NOT NULL, ZdrPoj VARCHAR(3) NOT NULL, Pohlavi "
            "VARCHAR(4) NOT NULL, Diagnoza VARCHAR(50), Poznamka VARCHAR(255), Datum DATETIME, Obr1 VARCHAR(40), "
            "Obr2 VARCHAR(40), Obr3 VARCHAR(40), Obr4 VARCHAR(40), Obr5 VARCHAR(40), Obr6 VARCHAR(40))");
        p.Sql("INSERT INTO H2 (" + sloupce + ") SELECT " + sloupce + " FROM Hlavni");
        p.Sql("DROP TABLE Hlavni");
        p.Sql("ALTER TABLE H2 RENAME TO Hlavni");
        h.OtevritDotaz();
        h.VytvorSloupceMrizky();
        QStringList tituly;
        for (int i = 0; i < h.DBGrid1->Columns().size(); ++i) {
            const QString pole = h.DBGrid1->Columns()[i].field;
            const QString titul = h.DBGrid1->Model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
            if (pole == "Jmeno" || pole == "Prijmeni") tituly << pole + "=" + titul;
        }
        QCOMPARE(tituly, (QStringList{"Prijmeni=Příjmení", "Jmeno=Jméno"}));
        QCOMPARE(h.NazevPole("Jmeno"), QStringLiteral("Jméno"));
        QCOMPARE(h.NazevPole("Prijmeni"), QStringLiteral("Příjmení"));
        const QStringList radky = h.TextZaznamu().split(u'\n');
        QVERIFY2(radky.size() > 2 && radky[1].startsWith("Příjmení") && radky[1].endsWith(":    Novák") &&
                     radky[2].startsWith("Jméno") && radky[2].endsWith(":    Jan"),
                 qPrintable(h.TextZaznamu()));
    }

    // The sort names its column quoted; a sort that the database refuses leaves
    // the list as it was.
    void trideniSelhalo() {
        TProstredi p;
        THlavni& h = *p.h;
        for (const char* jmeno : {"Šimek", "Adam", "Čermák"}) p.Karta("X", jmeno);
        p.Sql("ALTER TABLE Hlavni RENAME COLUMN Poznamka TO \"Pozn ámka\"");
        h.OtevritDotaz();
        h.VytvorSloupceMrizky();
        const int poznamka = 8;
        QCOMPARE(h.DBGrid1->Columns()[poznamka].field, QStringLiteral("Pozn ámka"));
        h.DBGrid1->horizontalHeader()->sectionClicked(2);
        h.ADODataSet1->SetRecNo(2);
        p.o.Vycistit();
        h.DBGrid1->horizontalHeader()->sectionClicked(poznamka);
        QVERIFY2(p.o.Zaznamy().isEmpty(), qPrintable(p.o.Texty().join('\n')));
        QCOMPARE(h.KlauzuleOrderBy, QStringLiteral("ORDER BY \"Pozn ámka\" COLLATE CZECH_CI"));
        h.DBGrid1->horizontalHeader()->sectionClicked(2);
        h.ADODataSet1->SetRecNo(2);
        // Another program holds the database: the sort cannot read it.
        QSqlDatabase jiny = QSqlDatabase::addDatabase("QSQLITE", "jiny");
        jiny.setDatabaseName(h.SouborDatabaze);
        QVERIFY(jiny.open());
        QSqlQuery q(jiny);
        QVERIFY(q.exec("BEGIN EXCLUSIVE") && q.exec("UPDATE Hlavni SET RC = RC"));
        h.DBGrid1->horizontalHeader()->sectionClicked(poznamka);
        QVERIFY(q.exec("ROLLBACK"));
        q = QSqlQuery();
        jiny.close();
        jiny = QSqlDatabase();
        QSqlDatabase::removeDatabase("jiny");
        QCOMPARE(p.Druhy(), QList<TDruh>{TDruh::Chyba});
        QCOMPARE(p.o.Zaznamy()[0].text, QStringLiteral("Chyba databáze: Databázi právě používá jiný program."));
        QCOMPARE(p.o.Zaznamy()[0].podrobnosti, QStringLiteral("database is locked"));
        QVERIFY(h.ADODataSet1->Active());
        QCOMPARE(h.KlauzuleOrderBy, QStringLiteral("ORDER BY \"Prijmeni\" COLLATE CZECH_CI"));
        QCOMPARE(h.La_Trideni->text(), QStringLiteral("Setřídění: podle Příjmení"));
        QCOMPARE(h.La_Zaznam->text(), QStringLiteral("2 z 3"));
        QCOMPARE(h.ADODataSet1->AsString("Prijmeni"), QStringLiteral("Čermák"));
    }

    // Replacing a photo: a cancelled dialog, a refused name, a failed copy, thumbnail
    // or post all leave the old photo with its card, byte for byte.
    void nahrazeniSelhalo_data() {
        QTest::addColumn<QString>("zpusob");
        QTest::newRow("dialog cancelled") << "storno";
        QTest::newRow("name too long") << "dlouhy";
        QTest::newRow("post refused") << "post";
        QTest::newRow("not a JPEG") << "jpeg";
        QTest::newRow("file-size limit") << "limit";
        QTest::newRow("same name, not a JPEG") << "stejny-jpeg";
        QTest::newRow("same name, file-size limit") << "stejny-limit";
    }
    void nahrazeniSelhalo() {
        QFETCH(QString, zpusob);
        TProstredi p;
        p.Karty(1);
        Jpeg(p.zdroje / "stary.jpg", 800, 600, 5);
        p.NovyObr(p.zdroje / "stary.jpg");
        const auto fotka = Obsah(p.foto / "stary.jpg");
        const auto nahled = Obsah(p.foto / "stary_n.jpg");

        const bool stejny = zpusob.startsWith("stejny");
        const fs::path zdroj = stejny               ? p.zdroje / "jinde" / "stary.jpg"
                               : zpusob == "dlouhy" ? p.zdroje / (std::string(41, 'x') + ".jpg")
                                                    : p.zdroje / "novy.jpg";
        Jpeg(zdroj, 1000, 700, 6);
        if (zpusob.endsWith("jpeg")) testsupport::WriteFileBytes(zdroj, {'x'});
        if (zpusob == "post")
            p.Sql("CREATE TRIGGER nemenit BEFORE UPDATE ON Hlavni BEGIN SELECT RAISE(ABORT, 'zamčeno'); END");
        p.o.Vycistit();
        {
            std::unique_ptr<TLimitVelikosti> limit;
            if (zpusob.endsWith("limit")) limit = std::make_unique<TLimitVelikosti>(fs::file_size(zdroj) / 2);
            p.o.ZaraditTlacitko(Jadrko::idYes);
            if (zpusob == "storno")
                p.o.ZaraditZruseni();
            else
                p.o.ZaraditSoubor(Q(zdroj));
            p.h->Akce_NovyObr->trigger();
        }
        QCOMPARE(p.o.Zaznamy().size(), zpusob == "storno" ? 2 : 3);
        QCOMPARE(p.Pole(), QStringList{"stary.jpg"});
        QCOMPARE(Obsah(p.foto / "stary.jpg"), fotka);
        QCOMPARE(Obsah(p.foto / "stary_n.jpg"), nahled);
        QCOMPARE(p.h->La_Nahled_1->text(), QStringLiteral("stary.jpg"));
        QVERIFY(!p.h->Nahled_1->pixmap().isNull());
        NESOULAD(p);
    }

    // The same name from another folder replaces the photo and its thumbnail.
    void nahrazeniStejnymNazvem() {
        TProstredi p;
        p.Karty(1);
        Jpeg(p.zdroje / "rtg.jpg", 800, 600, 5);
        p.NovyObr(p.zdroje / "rtg.jpg");
        const auto prava = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
        fs::permissions(p.foto / "rtg.jpg", prava);
        Jpeg(p.zdroje / "nove" / "rtg.jpg", 600, 900, 6);
        p.NovyObr(p.zdroje / "nove" / "rtg.jpg", true);
        QCOMPARE(p.o.Zaznamy().size(), 2);
        QCOMPARE(Obsah(p.foto / "rtg.jpg"), Obsah(p.zdroje / "nove" / "rtg.jpg"));
        QCOMPARE(Identify(p.foto / "rtg_n.jpg"), QStringLiteral("320x480 JPEG"));
        QCOMPARE(p.h->Nahled_1->pixmap().size(), QSize(320, 480));
        QCOMPARE(fs::status(p.foto / "rtg.jpg").permissions(), prava);  // the old photo's, not a temporary's
        NESOULAD(p);
        // The card's photo went missing from the folder: the same name brings it back,
        // with a new file's usual rights.
        fs::remove(p.foto / "rtg.jpg");
        fs::remove(p.foto / "rtg_n.jpg");
        p.NovyObr(p.zdroje / "rtg.jpg", true);
        QCOMPARE(Obsah(p.foto / "rtg.jpg"), Obsah(p.zdroje / "rtg.jpg"));
        QCOMPARE(fs::status(p.foto / "rtg.jpg").permissions(), fs::status(p.foto / "rtg_n.jpg").permissions());
        QCOMPARE(p.h->Nahled_1->pixmap().size(), QSize(480, 360));
        NESOULAD(p);
    }

    // Actions run to their end without letting queued events in between.
    void bezVnorenychUdalosti() {
        TProstredi p;
        p.Karty(3);
        Jpeg(p.zdroje / "a.jpg", 900, 600);
        int spusteno = 0;
        QTimer::singleShot(0, this, [&] { ++spusteno; });
        p.NovyObr(p.zdroje / "a.jpg");
        p.h->Akce_NaKonec->trigger();
        p.h->Akce_NaZacatek->trigger();
        p.h->ObnovStav();
        p.o.ZaraditTlacitko(Jadrko::idYes);
        p.h->Akce_OdstranitZaznam->trigger();
        QCOMPARE(spusteno, 0);
        QCoreApplication::processEvents();
        QCOMPARE(spusteno, 1);
        NESOULAD(p);
    }

    // ---- Actions on the selected photo and on the card's text ----

    void akceNaObrazku() {
        TProstredi p(true);
        THlavni& h = *p.h;
        p.Karty(1);
        QVERIFY(!h.Akce_Zorka->isEnabled());
        Jpeg(p.zdroje / "kůže.jpg", 640, 480, 8);
        p.NovyObr(p.zdroje / "kůže.jpg");
        const QString cesta = Q(p.foto / "kůže.jpg");
        QVERIFY(h.Akce_Zorka->isEnabled());  // a photo, and the viewer next to the program

        p.o.Vycistit();
        h.Akce_VlastnostiSouboru->trigger();
        QCOMPARE(p.o.Zaznamy().size(), 1);
        QCOMPARE(p.o.Zaznamy()[0].druh, TDruh::Vlastnosti);
        QCOMPARE(p.o.Zaznamy()[0].typ, 0);
        QCOMPARE(p.o.Zaznamy()[0].hodnota, cesta);

        p.o.Vycistit();
        h.Akce_InfoUloziste->trigger();
        QCOMPARE(p.o.Zaznamy()[0].typ, 1);
        QCOMPARE(p.o.Zaznamy()[0].hodnota, Q(p.foto));
        // The real window names the folder.
        {
            Jadrko::IOdpovidac* zaznam = Jadrko::NastavOdpovidac(nullptr);
            QString titulek, nazev;
            TPriModalnimOkne okno([&](QWidget* w) {
                titulek = w->windowTitle();
                const auto popisky = w->findChildren<QLabel*>();
                for (int i = 0; i + 1 < popisky.size(); ++i)
                    if (popisky[i]->text() == QStringLiteral("Název:")) nazev = popisky[i + 1]->text();
                w->close();
            });
            h.Akce_InfoUloziste->trigger();
            Jadrko::NastavOdpovidac(zaznam);
            QCOMPARE(titulek, QStringLiteral("Vlastnosti – Foto"));
            QCOMPARE(nazev, QStringLiteral("Foto"));
        }

        // The print dialog opens with the photo.
        QString tisk;
        {
            TPriModalnimOkne okno([&tisk](QWidget* w) {
                tisk = w->windowTitle();
                w->close();
            });
            h.Akce_Tisk->trigger();
        }
        QCOMPARE(tisk, QStringLiteral("Tisk - kůže.jpg"));

        // The picture of the preview goes to the clipboard, the card's text as text.
        h.Akce_Kopirovat->trigger();
        QCOMPARE(QGuiApplication::clipboard()->image().size(), QSize(480, 360));
        h.Akce_KopirovatText->trigger();
        const QStringList radky = QGuiApplication::clipboard()->text().split('\n');
        QCOMPARE(radky.size(), 17);
        QCOMPARE(radky[0], QStringLiteral("Id             :    1"));
        QCOMPARE(radky[2], QStringLiteral("Příjmení       :    Příjmení1"));
        QCOMPARE(radky[10], QStringLiteral("Foto 1         :    kůže.jpg"));
        // Ctrl+C in the grid copies the card, not only the cell.
        QGuiApplication::clipboard()->clear();
        h.show();
        h.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&h));
        h.DBGrid1->setFocus();
        QTest::keyClick(h.DBGrid1, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), h.TextZaznamu());
        p.o.Vycistit();
        h.Akce_VypisZaznamu->trigger();
        QCOMPARE(p.o.Zaznamy()[0].druh, TDruh::TextoveOkno);
        QCOMPARE(p.o.Zaznamy()[0].titulek, QStringLiteral("Karta 1"));
        QCOMPARE(p.o.Zaznamy()[0].text, QGuiApplication::clipboard()->text());

        // A photo that went missing is reported by the actions that need it.
        fs::remove(p.foto / "kůže.jpg");
        for (QAction* a : {h.Akce_Tisk, h.Akce_VlastnostiSouboru, h.Akce_ZkopirovatSouborObrazku}) {
            p.o.Vycistit();
            a->trigger();
            QCOMPARE(p.o.Texty(), QStringList{"Soubor obrázku \"" + cesta + "\" nebyl nalezen."});
        }
        // The empty slot: a preview without picture.
        h.VyberNahled(2);
        QVERIFY(!h.Akce_Kopirovat->isEnabled());
        p.o.Vycistit();
        h.Akce_Kopirovat->setEnabled(true);
        h.Akce_Kopirovat->trigger();
        QCOMPARE(p.o.Texty(), QStringList{"Vybraný náhled neobsahuje obrázek."});
        QCOMPARE(p.o.Zaznamy()[0].druh, TDruh::Zprava);
    }

    void zkopirovatSoubor_data() {
        QTest::addColumn<QString>("zadano");
        QTest::addColumn<QString>("vysledek");
        QTest::addColumn<bool>("existuje");
        QTest::addColumn<int>("odpoved");
        QTest::addColumn<bool>("zkopirovano");
        QTest::newRow("no extension") << "kopie"
                                      << "kopie.jpg" << false << 0 << true;
        QTest::newRow("other extension") << "kopie.png"
                                         << "kopie.jpg" << false << 0 << true;
        QTest::newRow("upper case kept") << "KOPIE.JPG"
                                         << "KOPIE.JPG" << false << 0 << true;
        QTest::newRow("exists, no") << "kopie.jpg"
                                    << "kopie.jpg" << true << int(Jadrko::idNo) << false;
        QTest::newRow("exists, yes") << "kopie.jpg"
                                     << "kopie.jpg" << true << int(Jadrko::idYes) << true;
    }
    void zkopirovatSoubor() {
        QFETCH(QString, zadano);
        QFETCH(QString, vysledek);
        QFETCH(bool, existuje);
        QFETCH(int, odpoved);
        QFETCH(bool, zkopirovano);
        TProstredi p;
        p.Karty(1);
        Jpeg(p.zdroje / "ucho.jpg", 300, 300);
        p.NovyObr(p.zdroje / "ucho.jpg");
        const fs::path cil = p.d / "export";
        fs::create_directories(cil);
        if (existuje) testsupport::WriteFileBytes(cil / vysledek.toStdString(), {'s', 't', 'a', 'r', 'y'});
        p.o.Vycistit();
        p.o.ZaraditSoubor(Q(cil) + "/" + zadano);
        if (existuje) p.o.ZaraditTlacitko(odpoved);
        p.h->Akce_ZkopirovatSouborObrazku->trigger();
        const auto& dialog = p.o.Zaznamy()[0];
        QCOMPARE(dialog.druh, TDruh::Ulozit);
        QCOMPARE(dialog.titulek, QStringLiteral("Uložit obrázek ..."));
        QCOMPARE(dialog.filtr, QStringLiteral("Obrázek JPG (*.jpg)|*.jpg"));
        QVERIFY(dialog.hodnota.endsWith("ucho.jpg"));
        const fs::path soubor = cil / vysledek.toStdString();
        if (existuje) {
            QCOMPARE(p.o.Zaznamy().size(), 2);
            QCOMPARE(p.o.Zaznamy()[1].typ, 1);
            QCOMPARE(p.o.Zaznamy()[1].text, "Soubor \"" + Q(soubor) + "\" již existuje. Chcete ho přepsat?");
        } else {
            QCOMPARE(p.o.Zaznamy().size(), 1);
        }
        QCOMPARE(Obsah(soubor) == Obsah(p.foto / "ucho.jpg"), zkopirovano);
        int souboru = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(cil)) ++souboru;
        QCOMPARE(souboru, 1);
    }

    void zkopirovatSouborSelhal() {
        TProstredi p;
        p.Karty(1);
        Jpeg(p.zdroje / "ucho.jpg", 300, 300);
        p.NovyObr(p.zdroje / "ucho.jpg");
        // Onto the photo itself.
        p.o.Vycistit();
        p.o.ZaraditSoubor(Q(p.foto / "ucho.jpg"));
        p.o.ZaraditTlacitko(Jadrko::idYes);
        p.h->Akce_ZkopirovatSouborObrazku->trigger();
        QCOMPARE(p.o.Zaznamy().size(), 3);
        QCOMPARE(p.o.Zaznamy()[2].druh, TDruh::Varovani);
        QCOMPARE(p.o.Zaznamy()[2].titulek, QStringLiteral("Chyba"));
        QCOMPARE(p.o.Zaznamy()[2].text, "Chyba při kopírování souboru \"" + Q(p.foto / "ucho.jpg") + "\".");
        QCOMPARE(Obsah(p.foto / "ucho.jpg"), Obsah(p.zdroje / "ucho.jpg"));
    }

    void napoveda() {
        TProstredi p;
        p.o.Vycistit();
        p.h->Akce_Napoveda->trigger();
        QCOMPARE(p.o.Texty(), QStringList{"Nebyl nalezen soubor nápovědy " + p.h->AdresarProgramu + "Vidimka.html."});
    }

    void zrusitFiltr() {
        TProstredi p;
        THlavni& h = *p.h;
        p.Karty(3);
        h.KlauzuleWhere = " WHERE Id > ?";
        h.ParametryWhere = {1};
        h.La_Filtr->setText("Výraz: 1 v poli: Id");
        h.OtevritDotaz();
        QCOMPARE(h.La_Zaznam->text(), QStringLiteral("1 z 2"));
        QVERIFY(h.Akce_ZrusitFiltr->isEnabled());
        h.Akce_ZrusitFiltr->trigger();
        QCOMPARE(h.La_Zaznam->text(), QStringLiteral("1 z 3"));
        QVERIFY(h.La_Filtr->text().isEmpty());
        QVERIFY(!h.Akce_ZrusitFiltr->isEnabled());
    }

    // The window with a card and its photographs; written to the file that
    // VIDIMKA_SNIMEK names when it is set, for a look at it.
    void vzhled() {
        TProstredi p;
        THlavni& h = *p.h;
        const QStringList jmena = {"Jana Nováková",   "Petr Dvořák",  "Marie Svobodová", "Jiří Černý",
                                   "Eva Procházková", "Tomáš Kučera", "Lucie Veselá",    "Martin Horák"};
        for (const QString& j : jmena) {
            const QStringList c = j.split(' ');
            p.Karta(c[0], c[1]);
        }
        h.OtevritDotaz();
        h.ADODataSet1->SetRecNo(2);
        Jpeg(p.zdroje / "koleno_pred_operaci.jpg", 1600, 1200, 11);
        Jpeg(p.zdroje / "koleno_bocni.jpg", 1200, 1600, 12);
        p.NovyObr(p.zdroje / "koleno_pred_operaci.jpg");
        h.VyberNahled(2);
        p.NovyObr(p.zdroje / "koleno_bocni.jpg");
        h.resize(THlavni::kMinimalniSirka, THlavni::kMinimalniVyska);
        h.show();
        QVERIFY(QTest::qWaitForWindowExposed(&h));
        const QImage snimek = h.grab().toImage();
        QCOMPARE(snimek.size(), QSize(THlavni::kMinimalniSirka, THlavni::kMinimalniVyska));
        // Both previews lie wholly inside the window.
        for (QWidget* w : {static_cast<QWidget*>(h.Ramecek_1), static_cast<QWidget*>(h.Ramecek_2)}) {
            const QRect r(w->mapTo(&h, QPoint(0, 0)), w->size());
            QVERIFY2(h.rect().contains(r), qPrintable(w->objectName()));
        }
        QVERIFY(h.DBGrid1->height() >= 80);
        if (const QByteArray soubor = qgetenv("VIDIMKA_SNIMEK"); !soubor.isEmpty()) snimek.save(QString(soubor));
    }

    // The grid in a wide window: the columns share its whole width, and the date
    // with its time shows whole, as does every title. In a narrow one the columns
    // keep their widths and the grid scrolls.
    void mrizkaVyuzijeSirku() {
        TProstredi p;
        THlavni& h = *p.h;
        p.Karty(30);
        p.Sql("UPDATE Hlavni SET Datum = '2026-12-28 23:59:58', Poznamka = 'Kontrola za šest týdnů'");
        h.OtevritDotaz();
        const auto soucet = [&h] {
            int s = 0;
            for (int i = 0; i < h.DBGrid1->Model()->columnCount(); ++i) s += h.DBGrid1->columnWidth(i);
            return s;
        };
        const int datum = h.DBGrid1->Model()->columnCount() - 1;
        QCOMPARE(h.DBGrid1->Model()->headerData(datum, Qt::Horizontal, Qt::DisplayRole).toString(),
                 QStringLiteral("Datum"));
        const QString text = h.DBGrid1->Model()->index(0, datum).data().toString();
        QCOMPARE(text, QStringLiteral("28.12.2026 23:59:58"));
        const QFontMetrics m(h.DBGrid1->font());
        const auto cely = [&](int sloupec, const QString& t) {
            const int sirka = h.DBGrid1->columnWidth(sloupec) - 8;
            return m.elidedText(t, Qt::ElideRight, sirka) == t;
        };
        for (const QSize velikost : {QSize(1800, 1000), QSize(THlavni::kMinimalniSirka, THlavni::kMinimalniVyska)}) {
            h.resize(velikost);
            h.show();
            QVERIFY(QTest::qWaitForWindowExposed(&h));
            QTRY_VERIFY(h.DBGrid1->viewport()->width() > 0);
            QVERIFY2(cely(datum, text), qPrintable(QString::number(h.DBGrid1->columnWidth(datum))));
            for (int i = 0; i < h.DBGrid1->Model()->columnCount(); ++i)
                QVERIFY2(cely(i, h.DBGrid1->Model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString()),
                         qPrintable(QString::number(i)));
            if (velikost.width() == 1800) {
                QTRY_COMPARE(soucet(), h.DBGrid1->viewport()->width());
                QVERIFY(!h.DBGrid1->horizontalScrollBar()->isVisible());
                // The long texts got the room, the fixed ones kept theirs.
                QVERIFY(h.DBGrid1->columnWidth(datum - 1) > 2 * h.DBGrid1->columnWidth(0));
            } else {
                QVERIFY(soucet() >= h.DBGrid1->viewport()->width());
            }
        }
    }
};

APP_TEST_MAIN(TestHlavni)
#include "tst_hlavni.moc"
