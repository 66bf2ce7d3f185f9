// Vidimka's bindings in a temporary program folder and data folder: rotation
// through the rotation library of the build, the report module (the stand-in
// library of the build, recording its calls and rows in a log), new report
// templates, the viewer, mail and the home page through stub programs that record
// their arguments, compaction of a real SQLite file, and the system information
// window.
#include <dlfcn.h>
#include <signal.h>
#include <sys/resource.h>

#include <QApplication>
#include <QDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "apptest.h"
#include "ciselnik.h"
#include "editace_f.h"
#include "filtr_f.h"
#include "grafika.h"
#include "hlavni_f.h"
#include "hledat_f.h"
#include "napoveda_f.h"
#include "odpovidac.h"
#include "testsupport.h"
#include "tisk_f.h"

using namespace vidimka;
namespace fs = std::filesystem;
using Jadrko::TDruh;

namespace {

const fs::path kBin = fs::path(IE_BINARY_DIR) / "bin";

// A shared library without any of the suite's exports: Qt's core library.
fs::path KnihovnaQt() {
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(&qVersion), &info) || !info.dli_fname) qFatal("no path of Qt's library");
    return fs::canonical(info.dli_fname);
}

QString Cist(const fs::path& p) {
    QFile f(Q(p));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// A JPEG photograph of the size, made by ImageMagick.
void Jpeg(const fs::path& p, int w, int h) {
    fs::create_directories(p.parent_path());
    const auto r = testsupport::RunTool("convert -size " + std::to_string(w) + "x" + std::to_string(h) +
                                        " gradient:navy-orange -quality 85 " + testsupport::Quote("jpg:" + p.string()));
    QVERIFY2(r.exitCode == 0 && fs::is_regular_file(p), "ImageMagick convert failed");
}

// A photograph whose left half is red and right half blue.
void Pulena(const fs::path& p, int w, int h) {
    const auto r = testsupport::RunTool("convert -size " + std::to_string(w) + "x" + std::to_string(h) +
                                        " xc:red -fill blue -draw 'rectangle " + std::to_string(w / 2) + ",0 " +
                                        std::to_string(w - 1) + "," + std::to_string(h - 1) + "' -quality 90 " +
                                        testsupport::Quote("jpg:" + p.string()));
    QVERIFY2(r.exitCode == 0, "ImageMagick convert failed");
}

// The size of a picture and the colours (r red, b blue, ? neither) at the middle
// of its top left, top right, bottom left and bottom right quarters: "480x640 bbrr".
QString Popis(const fs::path& p) {
    QImage o(Q(p));
    if (o.isNull()) return QStringLiteral("unreadable");
    QString r = QStringLiteral("%1x%2 ").arg(o.width()).arg(o.height());
    for (const auto& [x, y] : {std::pair{1, 1}, {3, 1}, {1, 3}, {3, 3}}) {
        const QColor c = o.pixelColor(o.width() * x / 4, o.height() * y / 4);
        r += c.red() > 200 && c.blue() < 60 ? u'r' : c.blue() > 200 && c.red() < 60 ? u'b' : u'?';
    }
    return r;
}

// A program that writes its arguments, one a line, to <VAZBY_ZAZNAMY>/<name>,
// and ends with the code in VAZBY_KOD (0 when unset).
void Zastupce(const fs::path& p) {
    fs::create_directories(p.parent_path());
    const std::string skript =
        "#!/bin/sh\n"
        "z=\"$VAZBY_ZAZNAMY/$(basename \"$0\")\"\n"
        "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$z.tmp\" && mv \"$z.tmp\" \"$z\"\n"
        "exit ${VAZBY_KOD:-0}\n";
    testsupport::WriteFileBytes(p, std::vector<uint8_t>(skript.begin(), skript.end()));
    fs::permissions(p, fs::perms::owner_all);
}

// Sets an environment variable for the scope.
class TPromenna {
public:
    TPromenna(const char* nazev, const QByteArray& hodnota)
        : nazev_(nazev), puvodni_(qgetenv(nazev)), byla_(qEnvironmentVariableIsSet(nazev)) {
        qputenv(nazev, hodnota);
    }
    ~TPromenna() {
        if (byla_)
            qputenv(nazev_, puvodni_);
        else
            qunsetenv(nazev_);
    }

private:
    const char* nazev_;
    QByteArray puvodni_;
    bool byla_;
};

// Closes the next modal window when it shows, noting what it was.
class TZavreniOkna {
public:
    TZavreniOkna() {
        casovac_.setInterval(20);
        QObject::connect(&casovac_, &QTimer::timeout, [this] {
            auto* okno = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!okno) return;
            trida = QString::fromLatin1(okno->metaObject()->className());
            titulek = okno->windowTitle();
            if (auto* nahled = okno->findChild<QPrintPreviewWidget*>()) stranek = nahled->pageCount();
            maximalni = okno->windowState().testFlag(Qt::WindowMaximized);
            ++pocet;
            okno->reject();
        });
        casovac_.start();
    }
    QString trida, titulek;
    int stranek = -1;
    int pocet = 0;
    bool maximalni = false;

private:
    QTimer casovac_;
};

// The libraries of the build linked into the program folder, under their names there.
using TKnihovny = std::map<std::string, std::string>;
const TKnihovny kZadne;
const TKnihovny kProtis{{"libprotis.so", "libprotis.so"}};
const TKnihovny kObe{{"libprotis.so", "libprotis.so"}, {"libotocka.so", "libotocka.so"}};
// With the help page that the build puts beside the program.
const TKnihovny kNapoveda{{"libprotis.so", "libprotis.so"}, {"Vidimka.html", "Vidimka.html"}};

// Whether the section with the anchor is in view in the help window: the block that
// carries the anchor lies inside the view's visible part.
bool VidetKotvu(TNapoveda& n, const QString& kotva) {
    QTextBrowser* b = n.Prohlizec;
    for (QTextBlock blok = b->document()->begin(); blok.isValid(); blok = blok.next())
        for (auto it = blok.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().anchorNames().contains(kotva))
                return b->viewport()->rect().contains(b->cursorRect(QTextCursor(blok)).center());
    return false;
}

fs::path Nahled(const fs::path& foto) {
    return NazevNahledu(Q(foto)).toStdString();
}

// Vidimka started with a program folder and a data folder of its own, the stub
// programs first on the path, every window recorded by the responder.
struct TProstredi {
    testsupport::TempDir d;
    fs::path program = d / "program";
    fs::path data = d / "data";
    fs::path foto = d / "data" / "Foto";
    fs::path sestavy = d / "data" / "Ses";
    fs::path zaznamy = d / "zaznamy";
    fs::path protisLog = d / "protis.log";
    TPromenna cesta{"PATH", QFile::encodeName(Q(d / "bin")) + ":" + qgetenv("PATH")};
    TPromenna adresarZaznamu{"VAZBY_ZAZNAMY", QFile::encodeName(Q(d / "zaznamy"))};
    TPromenna protis{"PROTIS_ZAZNAM", QFile::encodeName(Q(d / "protis.log"))};
    TPromenna runtime{"XDG_RUNTIME_DIR", QFile::encodeName(Q(d / "runtime"))};
    Jadrko::TZaznamovyOdpovidac o;
    std::unique_ptr<THlavni> h;

    explicit TProstredi(const TKnihovny& knihovny = kProtis, bool sZorkou = false) {
        fs::create_directories(program);
        fs::create_directories(zaznamy);
        fs::create_directories(d / "runtime");
        fs::permissions(d / "runtime", fs::perms::owner_all);
        for (const char* n : {"xdg-email", "xdg-open"}) Zastupce(d / "bin" / n);
        if (sZorkou) Zastupce(program / "zorka");
        for (const auto& [nazev, zdroj] : knihovny) {
            if (!fs::exists(kBin / zdroj)) qFatal("%s is not built", zdroj.c_str());
            fs::create_symlink(kBin / zdroj, program / nazev);
        }
        Jadrko::NastavTitulekAplikace("Fotografická dokumentace");
        h = std::make_unique<THlavni>(TNastaveni{Q(data), Q(program)});
        if (!h->FormCreate()) qFatal("the start-up failed");
        // Many cards are written; waiting for the disk at each adds nothing here.
        Sql("PRAGMA synchronous = OFF");
    }

    QSqlDatabase Spojeni() const { return QSqlDatabase::database(h->NazevSpojeni, false); }

    void Sql(const QString& prikaz, const QVariantList& hodnoty = {}) {
        QSqlQuery q(Spojeni());
        QVERIFY2(q.prepare(prikaz), qPrintable(prikaz));
        for (const QVariant& v : hodnoty) q.addBindValue(v);
        QVERIFY2(q.exec(), qPrintable(prikaz));
    }

    qint64 Hodnota(const QString& dotaz) {
        QSqlQuery q(dotaz, Spojeni());
        return q.next() ? q.value(0).toLongLong() : -1;
    }

    void Karta(const QString& jmeno, const QString& prijmeni, const QString& obr1 = {}) {
        Sql("INSERT INTO Hlavni (Jmeno, Prijmeni, RC, RokNaroz, ZdrPoj, Pohlavi, Diagnoza, Obr1) "
            "VALUES (?, ?, '7103150011', '1971', '111', 'muž', 'Gonartróza', ?)",
            {jmeno, prijmeni, obr1.isEmpty() ? QVariant() : QVariant(obr1)});
    }

    // One card whose first slot holds a photograph with its thumbnail.
    fs::path KartaSFotkou(const QString& nazev = QStringLiteral("kůže.jpg"), int w = 640, int v = 480) {
        const fs::path cesta = foto / nazev.toStdString();
        Jpeg(cesta, w, v);
        VytvorNahled(Q(cesta), NazevNahledu(Q(cesta)), 480, 480);
        Karta("Jana", "Nováková", nazev);
        h->OtevritDotaz();
        return cesta;
    }

    QString Zaznam(const char* program) { return Cist(zaznamy / program); }

    QStringList ProtisLog() {
        QStringList r = Cist(protisLog).split('\n');
        if (!r.isEmpty() && r.last().isEmpty()) r.removeLast();
        return r;
    }
};

const QByteArray kPrazdnaSestava =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<TfrxReport Version=\"4.11.4\" DotMatrixReport=\"False\" IniFile=\"\" PreviewOptions.Buttons=\"1535\" "
    "PreviewOptions.Zoom=\"1\" PrintOptions.Printer=\"P\xC5\x99"
    "edvolen\xC3\xA1\" PrintOptions.PrintOnSheet=\"0\" "
    "ReportOptions.CreateDate=\"40852,8312053241\" ReportOptions.Description.Text=\"\" "
    "ReportOptions.LastChange=\"40852,8314176042\" ScriptLanguage=\"PascalScript\" "
    "ScriptText.Text=\"&#13;&#10;begin&#13;&#10;&#13;&#10;end.\" "
    "PropData=\"044C65667403900003546F7002080844617461736574730100095661726961626C65730100055374796C650100\">\r\n"
    "  <TfrxDataPage Name=\"Data\" Height=\"1000\" Left=\"0\" Top=\"0\" Width=\"1000\"/>\r\n"
    "  <TfrxReportPage Name=\"Page1\" PaperWidth=\"210\" PaperHeight=\"297\" PaperSize=\"9\" LeftMargin=\"10\" "
    "RightMargin=\"10\" TopMargin=\"10\" BottomMargin=\"10\" ColumnWidth=\"0\" ColumnPositions.Text=\"\" "
    "HGuides.Text=\"\" VGuides.Text=\"\"/>\r\n"
    "</TfrxReport>\r\n";

}  // namespace

class TestVazby : public QObject {
    Q_OBJECT
private slots:
    // ---- Reports ----

    // A report over the sorted list: the module gets the template, the name, the
    // null pointer and 1, walks every card in the list's order and shows the
    // preview; the list is back on its card with its controls enabled.
    void sestava() {
        TProstredi p;
        THlavni& h = *p.h;
        for (const char* prijmeni : {"Šimek", "Adam", "Čermák"}) p.Karta("Jan", prijmeni);
        p.Sql("UPDATE Hlavni SET Poznamka = 'dva' || char(9) || 'řádky' || char(10) || 'x' WHERE Prijmeni = 'Adam'");
        h.KlauzuleOrderBy = "ORDER BY Prijmeni";
        h.OtevritDotaz();
        h.ADODataSet1->SetRecNo(2);
        testsupport::WriteFileBytes(p.sestavy / "Přehled karet.fr3", {'x'});
        h.VytvorMenuSestav();
        QAction* polozka = h.HMenu_Sestavy->actions().last();
        QCOMPARE(polozka->text(), QStringLiteral("Přehled karet"));

        TZavreniOkna zavreni;
        polozka->trigger();
        QCOMPARE(p.o.Zaznamy().size(), 0);
        QCOMPARE(zavreni.pocet, 1);
        QCOMPARE(zavreni.trida, QStringLiteral("QPrintPreviewDialog"));
        QCOMPARE(zavreni.titulek, QStringLiteral("Náhled sestavy: Přehled karet"));
        QVERIFY(zavreni.stranek >= 1);
        QVERIFY(zavreni.maximalni);

        const QStringList log = p.ProtisLog();
        QCOMPARE(log.size(), 6);
        QCOMPARE(log[0], "SestavaStandard\t" + Q(p.sestavy / "Přehled karet.fr3") + "\tPřehled karet\tnull\t1");
        QCOMPARE(log[1].split('\t').mid(0, 4), (QStringList{"pole", "Id", "Jmeno", "Prijmeni"}));
        QCOMPARE(log[1].split('\t').size(), 17);
        QCOMPARE(log[2].split('\t').mid(0, 4), (QStringList{"titulky", "Id", "Jméno", "Příjmení"}));
        QCOMPARE(log[2].split('\t').last(), QStringLiteral("Foto 6"));
        QStringList prijmeni;
        for (int i = 3; i < 6; ++i) {
            QCOMPARE(log[i].split('\t').size(), 17);
            prijmeni << log[i].split('\t')[3];
        }
        QCOMPARE(prijmeni, (QStringList{"Adam", "Čermák", "Šimek"}));
        QCOMPARE(log[3].split('\t')[9], QStringLiteral("dva\\třádky\\nx"));

        QCOMPARE(h.ADODataSet1->RecNo(), 2);
        QCOMPARE(h.ADODataSet1->AsString("Prijmeni"), QStringLiteral("Čermák"));
        QVERIFY(!h.ADODataSet1->ControlsDisabled());
        QCOMPARE(h.La_Zaznam->text(), QStringLiteral("2 z 3"));

        // The repeated output shows the last report again.
        h.Akce_OpakovanyVystupSestav->trigger();
        QCOMPARE(zavreni.pocet, 2);
        QCOMPARE(zavreni.titulek, QStringLiteral("Náhled sestavy: Přehled karet"));
        QCOMPARE(p.ProtisLog().last(), QStringLiteral("OpakovanyVystupSestav"));
        QCOMPARE(p.o.Zaznamy().size(), 0);
    }

    // A template saved with ".FR3" is listed and runs.
    void sestavaPriponaVelkymi() {
        TProstredi p;
        p.Karta("Jan", "Adam");
        p.h->OtevritDotaz();
        testsupport::WriteFileBytes(p.sestavy / "Adresy.FR3", {'x'});
        p.h->VytvorMenuSestav();
        TZavreniOkna zavreni;
        p.h->HMenu_Sestavy->actions().last()->trigger();
        QCOMPARE(zavreni.pocet, 1);
        QVERIFY(p.ProtisLog().value(0).startsWith("SestavaStandard\t" + Q(p.sestavy / "Adresy.FR3") + "\t"));
    }

    // Refusals before the module is called, and a module that does not load.
    void sestavaOdmitnuta_data() {
        QTest::addColumn<QString>("pripad");
        QTest::addColumn<int>("druh");
        QTest::addColumn<QString>("zprava");
        QTest::newRow("empty table") << "prazdna" << int(TDruh::Zprava)
                                     << "Sestavu nelze spustit, databáze neobsahuje žádný záznam.";
        QTest::newRow("closed") << "zavrena" << int(TDruh::Zprava) << "Sestavu nelze spustit, databáze není aktivní.";
        QTest::newRow("no template") << "predloha" << int(TDruh::Zprava)
                                     << "Nebyla nalezena předloha sestavy (soubor \"%1Chybí.fr3\").";
        QTest::newRow("no module") << "modul" << int(TDruh::Chyba) << "Nelze načíst DLL!";
    }
    void sestavaOdmitnuta() {
        QFETCH(QString, pripad);
        QFETCH(int, druh);
        QFETCH(QString, zprava);
        TProstredi p(pripad == "modul" ? kZadne : kProtis);
        THlavni& h = *p.h;
        if (pripad != "prazdna") {
            for (int i = 0; i < 3; ++i) p.Karta("Jan", QStringLiteral("Novák%1").arg(i));
            h.OtevritDotaz();
            h.ADODataSet1->SetRecNo(3);
        }
        if (pripad != "predloha") testsupport::WriteFileBytes(p.sestavy / "Chybí.fr3", {'x'});
        h.VytvorMenuSestav();
        if (pripad == "predloha") {
            // Listed at start, removed since.
            testsupport::WriteFileBytes(p.sestavy / "Chybí.fr3", {'x'});
            h.VytvorMenuSestav();
            fs::remove(p.sestavy / "Chybí.fr3");
        }
        if (pripad == "zavrena") h.ADODataSet1->Close();
        p.o.Vycistit();
        emit h.HMenu_Sestavy->actions().last()->triggered();
        QCOMPARE(p.o.Zaznamy().size(), 1);
        QCOMPARE(int(p.o.Zaznamy()[0].druh), druh);
        QCOMPARE(p.o.Zaznamy()[0].text, zprava.contains("%1") ? zprava.arg(h.AdresarSestav) : zprava);
        QVERIFY(p.ProtisLog().isEmpty());
        if (pripad == "modul") {
            QCOMPARE(h.ADODataSet1->RecNo(), 3);
            QVERIFY(!h.ADODataSet1->ControlsDisabled());
            p.o.Vycistit();
            emit h.Akce_OpakovanyVystupSestav->triggered();
            QCOMPARE(p.o.Texty(), QStringList{"Nelze načíst DLL!"});
        }
    }

    // A library in the module's place without its exports gives an orderly error.
    void sestavaBezExportu() {
        TProstredi p(kProtis);
        p.Karta("Jan", "Adam");
        p.h->OtevritDotaz();
        testsupport::WriteFileBytes(p.sestavy / "A.fr3", {'x'});
        p.h->VytvorMenuSestav();
        // libprotis.so replaced by a library that has none of them.
        fs::remove(p.program / "libprotis.so");
        fs::create_symlink(KnihovnaQt(), p.program / "libprotis.so");
        p.o.Vycistit();
        p.h->HMenu_Sestavy->actions().last()->trigger();
        QCOMPARE(p.o.Texty(), QStringList{"Knihovna \"" + p.h->AdresarProgramu +
                                          "libprotis.so\" neobsahuje funkci SestavaStandard."});
        QVERIFY(!p.h->ADODataSet1->ControlsDisabled());
    }

    // The five-line template, and the extension the file gets.
    void novaSestava_data() {
        QTest::addColumn<QString>("zadano");
        QTest::addColumn<QString>("ulozeno");
        QTest::newRow("offered") << "NovaSestava.fr3"
                                 << "NovaSestava.fr3";
        QTest::newRow("no extension") << "Kontrola"
                                      << "Kontrola.fr3";
        QTest::newRow(".txt") << "Kontrola.txt"
                              << "Kontrola.fr3";
        QTest::newRow(".FR3") << "Kontrola.FR3"
                              << "Kontrola.FR3";
        QTest::newRow("dots") << "Kontrola 1.2.txt"
                              << "Kontrola 1.2.fr3";
    }
    void novaSestava() {
        QFETCH(QString, zadano);
        QFETCH(QString, ulozeno);
        TProstredi p;
        p.Karta("Jan", "Adam");
        p.h->OtevritDotaz();
        p.o.ZaraditSoubor(p.h->AdresarSestav + zadano);
        p.h->Akce_NovaSestava->trigger();
        QCOMPARE(p.o.Zaznamy().size(), 1);
        const auto& dialog = p.o.Zaznamy()[0];
        QCOMPARE(dialog.druh, TDruh::Ulozit);
        QCOMPARE(dialog.titulek, QStringLiteral("Nový soubor sestavy Fast Report ..."));
        QCOMPARE(dialog.filtr, QStringLiteral("Předloha sestav Fast Report (*.fr3)|*.fr3"));
        QCOMPARE(dialog.hodnota, p.h->AdresarSestav + "NovaSestava.fr3");
        QVERIFY(fs::is_regular_file(p.sestavy / ulozeno.toStdString()));
        const std::vector<uint8_t> obsah = testsupport::ReadFileBytes(p.sestavy / ulozeno.toStdString());
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(obsah.data()), qsizetype(obsah.size())), kPrazdnaSestava);
        QCOMPARE(QDir(Q(p.sestavy)).entryList(QDir::Files), QStringList{ulozeno});
        QCOMPARE(p.h->HMenu_Sestavy->actions().last()->text(), ulozeno.chopped(4));
    }

    // An existing template is overwritten only when the user says so; cancelling
    // the dialog writes nothing.
    void novaSestavaExistujici() {
        TProstredi p;
        testsupport::WriteFileBytes(p.sestavy / "Stará.fr3", {'x'});
        const QString cesta = Q(p.sestavy / "Stará.fr3");
        p.o.ZaraditSoubor(cesta);
        p.o.ZaraditTlacitko(Jadrko::idNo);
        p.h->Akce_NovaSestava->setEnabled(true);
        p.h->Akce_NovaSestava->trigger();
        QCOMPARE(p.o.Zaznamy().size(), 2);
        QCOMPARE(p.o.Zaznamy()[1].druh, TDruh::Dotaz);
        QCOMPARE(p.o.Zaznamy()[1].typ, 1);
        QCOMPARE(p.o.Zaznamy()[1].titulek, QStringLiteral("Fotografická dokumentace"));
        QCOMPARE(p.o.Zaznamy()[1].text, "Soubor \"" + cesta + "\" již existuje. Chcete ho přepsat?");
        QCOMPARE(testsupport::ReadFileBytes(p.sestavy / "Stará.fr3"), std::vector<uint8_t>{'x'});

        p.o.Vycistit();
        p.o.ZaraditSoubor(cesta);
        p.o.ZaraditTlacitko(Jadrko::idYes);
        p.h->Akce_NovaSestava->trigger();
        QCOMPARE(testsupport::ReadFileBytes(p.sestavy / "Stará.fr3").size(), size_t(kPrazdnaSestava.size()));

        p.o.Vycistit();
        p.o.ZaraditZruseni();
        p.h->Akce_NovaSestava->trigger();
        QCOMPARE(p.o.Zaznamy().size(), 1);
        QCOMPARE(QDir(Q(p.sestavy)).entryList(QDir::Files), QStringList{"Stará.fr3"});
    }

    // ---- The viewer, mail and the home page ----

    // The viewer gets the photo's path as its only argument; a missing photo is
    // reported and starts nothing.
    void zorka() {
        TProstredi p(kZadne, true);
        THlavni& h = *p.h;
        const fs::path foto = p.KartaSFotkou("snímek s mezerou.jpg");
        QVERIFY(h.ZorkaNalezena);
        QVERIFY(h.Akce_Zorka->isEnabled());
        h.Akce_Zorka->trigger();
        QTRY_COMPARE(p.Zaznam("zorka"), Q(foto) + "\n");
        QVERIFY(p.o.Zaznamy().isEmpty());

        fs::remove(p.zaznamy / "zorka");
        fs::remove(foto);
        h.Akce_Zorka->trigger();
        QCOMPARE(p.o.Texty(), QStringList{"Soubor obrázku \"" + Q(foto) + "\" nebyl nalezen."});
        QTest::qWait(200);
        QVERIFY(!fs::exists(p.zaznamy / "zorka"));
    }

    void posta_data() {
        QTest::addColumn<int>("kod");
        QTest::addColumn<QStringList>("zpravy");
        QTest::newRow("taken") << 0 << QStringList{};
        QTest::newRow("no mail program") << 3
                                         << QStringList{
                                                "Došlo k selhání při odeslání obrázku výchozím poštovní klientem."};
    }
    void posta() {
        QFETCH(int, kod);
        QFETCH(QStringList, zpravy);
        TProstredi p;
        const fs::path foto = p.KartaSFotkou();
        TPromenna navrat("VAZBY_KOD", QByteArray::number(kod));
        p.h->Akce_Odeslat->trigger();
        QCOMPARE(p.o.Texty(), zpravy);
        QCOMPARE(p.Zaznam("xdg-email").split('\n'),
                 (QStringList{"--utf8", "--subject", "Obrazky, fotografie", "--body", "Odeslání obrázku kůže.jpg",
                              "--attach", Q(foto), ""}));
    }

    void postaBezFotky() {
        TProstredi p;
        const fs::path foto = p.KartaSFotkou();
        fs::remove(foto);
        p.h->Akce_Odeslat->trigger();
        QCOMPARE(p.o.Texty(), QStringList{"Soubor obrázku \"" + Q(foto) + "\" nebyl nalezen."});
        QVERIFY(!fs::exists(p.zaznamy / "xdg-email"));
    }

    // The maker's page is the about section of the program's own help; without
    // the help file the action says so and opens nothing.
    void domovskaStranka() {
        {
            TProstredi p;
            p.h->Akce_DomovskaStranka->trigger();
            QCOMPARE(p.o.Texty(),
                     QStringList{"Nebyl nalezen soubor nápovědy " + p.h->AdresarProgramu + "Vidimka.html."});
            QVERIFY(!p.h->Napoveda());
        }
        TProstredi p(kNapoveda);
        p.h->Akce_DomovskaStranka->trigger();
        QVERIFY(p.h->Napoveda() && p.h->Napoveda()->isVisible());
        QCOMPARE(p.h->Napoveda()->Kotva(), QStringLiteral("o-programu"));
        QVERIFY(p.o.Zaznamy().isEmpty());
        QVERIFY(!fs::exists(p.zaznamy / "xdg-open"));
    }

    // Every window's help opens the help page that the build put beside the
    // program in the program's help window, with the window's section in view: the
    // main window at the page's top, each dialog at "kontext-" and its number. No
    // opener is asked.
    void napovedaKazdehoOkna() {
        TProstredi p(kNapoveda);
        p.KartaSFotkou();
        THlavni& h = *p.h;
        h.show();
        QStringList kotvy;
        const auto otevreno = [&](const std::function<void()>& napoveda) {
            napoveda();
            TNapoveda* n = h.Napoveda();
            QVERIFY(n && n->isVisible());
            QCOMPARE(n->Stranka(), h.AdresarProgramu + "Vidimka.html");
            const QString kotva = n->Kotva();
            kotvy << kotva;
            QVERIFY2(VidetKotvu(*n, kotva.isEmpty() ? QStringLiteral("kontext-0") : kotva), qPrintable(kotva));
        };
        otevreno([&] { h.Akce_Napoveda->trigger(); });
        for (int rezim : {0, 1}) {
            h.RezimEditace = rezim;
            TEditace e(h);
            otevreno([&] { e.Akce_Napoveda->trigger(); });
        }
        {
            TCiselnikDiagnoza c(h);
            otevreno([&] { c.Akce_Napoveda->trigger(); });
        }
        {
            TCiselnikZdrPoj c(h);
            otevreno([&] { c.Akce_Napoveda->trigger(); });
        }
        {
            THledat s(h);
            otevreno([&] { s.Tl_Napoveda->click(); });
        }
        {
            TFiltr f(h);
            otevreno([&] { f.Tl_Napoveda->click(); });
        }
        // From a modal dialog the help window is that dialog's, so that it can be used.
        {
            QString kotva;
            bool vlastnikTisk = false;
            TPriModalnimOkne tisk([&](QWidget* w) {
                if (auto* t = qobject_cast<app::TTisk*>(w)) {
                    t->Tl_Napoveda->click();
                    if (TNapoveda* n = h.Napoveda()) {
                        kotva = n->Kotva();
                        vlastnikTisk = n->parentWidget() == t && n->isVisible() && VidetKotvu(*n, kotva);
                    }
                    t->reject();
                }
            });
            h.Akce_Tisk->trigger();
            QVERIFY(vlastnikTisk);
            kotvy << kotva;
        }
        QCOMPARE(kotvy, (QStringList{"", "kontext-120", "kontext-130", "kontext-140", "kontext-150", "kontext-210",
                                     "kontext-220", "kontext-400"}));
        QVERIFY(!fs::exists(p.zaznamy / "xdg-open"));

        const QString stranka = Cist(kBin / "Vidimka.html");
        QCOMPARE(stranka, Cist(fs::path(IE_SOURCE_DIR) / "apps" / "photodoc" / "Vidimka.html"));
        QVERIFY(stranka.contains("<html lang=\"cs\">"));
        kotvy << QStringLiteral("o-programu");
        for (const QString& k : kotvy)
            if (!k.isEmpty()) QVERIFY2(stranka.contains("id=\"" + k + "\""), qPrintable(k));
        // The page's own links lead to its sections too.
        static const QRegularExpression odkaz(QStringLiteral("href=\"#([^\"]+)\""));
        int odkazu = 0;
        for (auto it = odkaz.globalMatch(stranka); it.hasNext(); ++odkazu) {
            const QString k = it.next().captured(1);
            QVERIFY2(stranka.contains("id=\"" + k + "\""), qPrintable(k));
        }
        QVERIFY(odkazu > 10);
    }

    // F1 in the new card's window, pressed as a user does, shows its section; the
    // page's links are followed in the window, back and forward through them.
    void napovedaKlavesouAOdkazy() {
        TProstredi p(kNapoveda);
        THlavni& h = *p.h;
        h.show();
        QString kotva;
        bool videt = false;
        {
            TPriModalnimOkne okno([&](QWidget* w) {
                w->activateWindow();
                // The key goes to whatever has the focus, active or not yet.
                (void)QTest::qWaitForWindowActive(w);
                QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w, Qt::Key_F1);
                if (TNapoveda* n = h.Napoveda()) {
                    kotva = n->Kotva();
                    videt = n->isVisible() && n->parentWidget() == w && VidetKotvu(*n, kotva);
                }
                qobject_cast<QDialog*>(w)->reject();
            });
            h.Akce_NovyZaznam->trigger();
            QVERIFY(okno.Probehlo());
        }
        QCOMPARE(kotva, QStringLiteral("kontext-120"));
        QVERIFY(videt);

        h.Akce_Napoveda->trigger();
        TNapoveda* n = h.Napoveda();
        QVERIFY(n);
        QCOMPARE(n->Kotva(), QString());
        QVERIFY(!n->Tl_Zpet->isEnabled());
        emit n->Prohlizec->anchorClicked(QUrl(QStringLiteral("#kontext-220")));
        QCOMPARE(n->Kotva(), QStringLiteral("kontext-220"));
        QVERIFY(VidetKotvu(*n, QStringLiteral("kontext-220")));
        emit n->Prohlizec->anchorClicked(QUrl(QStringLiteral("#kontext-140")));
        QVERIFY(n->Tl_Zpet->isEnabled());
        n->Tl_Zpet->click();
        QCOMPARE(n->Kotva(), QStringLiteral("kontext-220"));
        QVERIFY(VidetKotvu(*n, QStringLiteral("kontext-220")));
        QVERIFY(n->Tl_Vpred->isEnabled());
        n->Tl_Vpred->click();
        QCOMPARE(n->Kotva(), QStringLiteral("kontext-140"));
        n->Tl_Obsah->click();
        QCOMPARE(n->Kotva(), QString());
        // A link that leaves the page goes to the desktop; a failure there is told.
        TPromenna kod("VAZBY_KOD", "3");
        emit n->Prohlizec->anchorClicked(QUrl(QStringLiteral("https://example.invalid/stranka")));
        QTRY_COMPARE(p.o.Texty(), QStringList{"Odkaz \"https://example.invalid/stranka\" se nepodařilo otevřít. "
                                              "Možná v počítači chybí program, který ho umí zobrazit."});
        QCOMPARE(p.Zaznam("xdg-open"), QStringLiteral("https://example.invalid/stranka\n"));
        QCOMPARE(n->Kotva(), QString());
    }

    // The explorer's folder goes to the desktop's opener; when the opener fails (no
    // file manager), the user is told, without the window waiting for it.
    void pruzkumnik_data() {
        QTest::addColumn<int>("kod");
        QTest::addColumn<QStringList>("zpravy");
        QTest::newRow("opened") << 0 << QStringList{};
        QTest::newRow("no file manager") << 3 << QStringList{"__ZPRAVA__"};
    }
    void pruzkumnik() {
        QFETCH(int, kod);
        QFETCH(QStringList, zpravy);
        TProstredi p;
        TPromenna navrat("VAZBY_KOD", QByteArray::number(kod));
        p.h->Akce_Pruzkumnik->trigger();
        QTRY_VERIFY(fs::exists(p.zaznamy / "xdg-open"));
        QCOMPARE(p.Zaznam("xdg-open"), Q(p.foto) + "\n");
        const QString zprava =
            "Složku \"" + Q(p.foto) + "\" se nepodařilo otevřít. Možná v počítači není nainstalovaný správce souborů.";
        zpravy.replaceInStrings("__ZPRAVA__", zprava);
        if (kod == 0) {
            QTest::qWait(300);
            QCOMPARE(p.o.Texty(), zpravy);
        } else {
            QTRY_COMPARE(p.o.Texty(), zpravy);
        }
    }

    // ---- Compaction ----

    // The file loses its free pages, and the list comes back on the same card.
    void defragmentace() {
        TProstredi p;
        THlavni& h = *p.h;
        for (int i = 0; i < 400; ++i) p.Karta(QStringLiteral("Jméno%1").arg(i), QString(40, u'x'));
        p.Sql("DELETE FROM Hlavni WHERE Id > 5");
        h.OtevritDotaz();
        h.ADODataSet1->SetRecNo(3);
        QVERIFY(p.Hodnota("PRAGMA freelist_count") > 0);
        const auto velikost = fs::file_size(p.data / "Vidimka.db");
        QVERIFY(h.Akce_Defragmentace->isEnabled());
        h.Akce_Defragmentace->trigger();
        QCOMPARE(p.o.Texty(), QStringList{"Defragmentace databáze \"Vidimka.db\" byla úspěšně provedena."});
        QCOMPARE(p.o.Zaznamy()[0].druh, TDruh::Info);
        QCOMPARE(p.Hodnota("PRAGMA freelist_count"), 0);
        QVERIFY(fs::file_size(p.data / "Vidimka.db") < velikost);
        QVERIFY(h.ADODataSet1->Active());
        QCOMPARE(h.La_Zaznam->text(), QStringLiteral("3 z 5"));
        QCOMPARE(h.ADODataSet1->AsString("Jmeno"), QStringLiteral("Jméno2"));
        // The reopened connection writes, with the collation of the code lists.
        p.Sql("INSERT INTO CiselnikZdrPoj (Kod, Popis) VALUES ('111', 'Všeobecná')");
        QCOMPARE(p.Hodnota("SELECT COUNT(*) FROM CiselnikZdrPoj WHERE Kod = '111'"), 1);
    }

    // A compaction that cannot write leaves the file as it was, says so, and the
    // list still comes back on its card.
    void defragmentaceSelhala() {
        TProstredi p;
        THlavni& h = *p.h;
        for (int i = 0; i < 200; ++i) p.Karta(QStringLiteral("Jméno%1").arg(i), QString(40, u'x'));
        p.Sql("DELETE FROM Hlavni WHERE Id > 4");
        h.OtevritDotaz();
        h.ADODataSet1->SetRecNo(4);
        const std::vector<uint8_t> pred = testsupport::ReadFileBytes(p.data / "Vidimka.db");
        {
            TLimitVelikosti limit(4096);
            h.Akce_Defragmentace->trigger();
        }
        QCOMPARE(p.o.Texty(), QStringList{"Neočekávaná chyba při defragmentaci databáze. Ukončete tento program."});
        QCOMPARE(p.o.Zaznamy()[0].druh, TDruh::Chyba);
        QVERIFY(testsupport::ReadFileBytes(p.data / "Vidimka.db") == pred);
        QCOMPARE(h.La_Zaznam->text(), QStringLiteral("4 z 4"));
    }

    // ---- System information ----

    void systemoveInformace() {
        TProstredi p;
        THlavni& h = *p.h;
        h.KlauzuleWhere = " WHERE Prijmeni = ?";
        h.ParametryWhere = {"O'Neill"};
        h.KlauzuleOrderBy = "ORDER BY Prijmeni";
        h.OtevritDotaz();
        h.Akce_Informace->trigger();
        // The rotation library is not in the program folder.
        QCOMPARE(p.o.Zaznamy().size(), 2);
        QCOMPARE(p.o.Zaznamy()[0].druh, TDruh::Info);
        QCOMPARE(p.o.Zaznamy()[0].text, QStringLiteral("Nelze načíst DLL!"));
        const auto& okno = p.o.Zaznamy()[1];
        QCOMPARE(okno.druh, TDruh::TextoveOkno);
        QCOMPARE(okno.titulek, QStringLiteral("Systémové informace"));
        QCOMPARE(okno.typ, 0);
        const QStringList r = okno.text.split('\n');
        QCOMPARE(r.size(), 20);
        QVERIFY(r[0].startsWith("Jméno uživatele: "));
        QVERIFY(r[4].contains(QRegularExpression("^Aktuální rozlišení monitoru: \\d+ x \\d+ pixelů$")));
        QVERIFY(r[6].contains(QRegularExpression("^Obsazení paměti: \\d+  %$")));
        // Real figures of the machine, not zeros.
        QVERIFY(r[7].contains(QRegularExpression("^Celková fyzická paměť: [1-9][\\d\\x{a0}]*  KB$")));
        QVERIFY(r[8].contains(QRegularExpression("^Volná fyzická paměť: [1-9][\\d\\x{a0}]*  KB$")));
        QVERIFY(r[12].startsWith("Volné místo ve swapovacím souboru: "));
        QCOMPARE(r[13], QString());
        QCOMPARE(r.mid(14, 3),
                 (QStringList{"Kód sestavení programu Vidimka: 2011-11-10", "Kód sestavení modulu Protis: 2011-11-08",
                              "Kód sestavení modulu Otocka: "}));
        QVERIFY(r[17].startsWith("Verze MDAC :  3."));
        QVERIFY(r[17].contains(" (detail: 3."));
        QCOMPARE(r[18], QString());
        QCOMPARE(r[19],
                 QStringLiteral("Aktuální SQL: SELECT * FROM Hlavni WHERE Prijmeni = 'O''Neill' ORDER BY Prijmeni"));
    }

    // Both libraries missing: the report module's message comes first; a library
    // without the export has its own message.
    void systemoveInformaceBezKnihoven() {
        {
            TProstredi p(kZadne);
            p.h->Akce_Informace->trigger();
            QCOMPARE(p.o.Texty().mid(0, 2), (QStringList{"Nelze načíst DLL!", "Nelze načíst DLL!"}));
            QVERIFY(p.o.Texty()[2].contains("\nKód sestavení modulu Protis: \nKód sestavení modulu Otocka: \n"));
        }
        {
            TProstredi p(kProtis);
            fs::create_symlink(KnihovnaQt(), p.program / "libotocka.so");
            p.h->Akce_Informace->trigger();
            QCOMPARE(p.o.Texty()[0], QStringLiteral("Knihovna neobsahuje požadovanou proceduru!"));
            QVERIFY(p.o.Texty()[1].contains("\nKód sestavení modulu Otocka: \n"));
        }
    }

    // ---- Rotation ----

    // Without the library, or with one that lacks the export, the error reaches the
    // user and photo and thumbnail stay as they were; a missing photo is reported.
    void otoceniBezKnihovny_data() {
        QTest::addColumn<bool>("jinaKnihovna");
        QTest::addColumn<QString>("zprava");
        QTest::newRow("no library") << false << "Nelze načíst DLL!";
        QTest::newRow("no export") << true << "Nelze nalézt funkci OtočitObraz!";
    }
    void otoceniBezKnihovny() {
        QFETCH(bool, jinaKnihovna);
        QFETCH(QString, zprava);
        TProstredi p(kZadne);
        if (jinaKnihovna) fs::create_symlink(KnihovnaQt(), p.program / "libotocka.so");
        const fs::path foto = p.KartaSFotkou();
        const auto fotoPred = testsupport::ReadFileBytes(foto);
        const auto nahledPred = testsupport::ReadFileBytes(Nahled(foto));
        QVERIFY(p.h->Akce_OtocitVlevo->isEnabled());
        p.h->Akce_OtocitVlevo->trigger();
        QCOMPARE(p.o.Texty(), QStringList{zprava});
        QCOMPARE(p.o.Zaznamy()[0].druh, TDruh::Chyba);
        QVERIFY(testsupport::ReadFileBytes(foto) == fotoPred);
        QVERIFY(testsupport::ReadFileBytes(Nahled(foto)) == nahledPred);
    }

    // The real rotation library turns the photo in place; the thumbnail is made
    // again from it and shown.
    void otoceni_data() {
        QTest::addColumn<QString>("akce");
        QTest::addColumn<QString>("foto");
        QTest::addColumn<QString>("nahled");
        // Before: 640x480, red left, blue right.
        QTest::newRow("left") << "Akce_OtocitVlevo"
                              << "480x640 bbrr"
                              << "360x480 bbrr";
        QTest::newRow("right") << "Akce_OtocitVpravo"
                               << "480x640 rrbb"
                               << "360x480 rrbb";
        QTest::newRow("over") << "Akce_Otocit180"
                              << "640x480 brbr"
                              << "480x360 brbr";
    }
    void otoceni() {
        QFETCH(QString, akce);
        QFETCH(QString, foto);
        QFETCH(QString, nahled);
        TProstredi p(kObe);
        const fs::path cesta = p.KartaSFotkou();
        Pulena(cesta, 640, 480);
        VytvorNahled(Q(cesta), Q(Nahled(cesta)), 480, 480);
        QCOMPARE(Popis(cesta), QStringLiteral("640x480 rbrb"));
        p.h->findChild<QAction*>(akce)->trigger();
        QVERIFY2(p.o.Texty().isEmpty(), qPrintable(p.o.Texty().join('|')));
        QCOMPARE(Popis(cesta), foto);
        QCOMPARE(Popis(Nahled(cesta)), nahled);
        QCOMPARE(p.h->Nahled_1->pixmap().size(), QImage(Q(Nahled(cesta))).size());
    }

    // A photo that the library cannot turn (not a JPEG file) stays as it was with
    // its thumbnail, and the user is told.
    void otoceniNeuspesne() {
        TProstredi p(kObe);
        const fs::path cesta = p.KartaSFotkou();
        QVERIFY(testsupport::RunTool("convert -size 64x48 xc:green " + testsupport::Quote("png:" + cesta.string()))
                    .exitCode == 0);
        const auto fotoPred = testsupport::ReadFileBytes(cesta);
        const auto nahledPred = testsupport::ReadFileBytes(Nahled(cesta));
        p.h->Akce_OtocitVpravo->trigger();
        QCOMPARE(p.o.Texty(), QStringList{"Obrázek \"" + Q(cesta) + "\" se nepodařilo otočit."});
        QVERIFY(testsupport::ReadFileBytes(cesta) == fotoPred);
        QVERIFY(testsupport::ReadFileBytes(Nahled(cesta)) == nahledPred);
    }

    void verzeOtocky() {
        TProstredi p(kObe);
        p.h->Akce_Informace->trigger();
        QCOMPARE(p.o.Zaznamy().size(), 1);
        QVERIFY(
            p.o.Texty()[0].contains("\nKód sestavení modulu Protis: 2011-11-08\n"
                                    "Kód sestavení modulu Otocka: 2011-11-06\n"));
    }

    void otoceniChybiOriginal() {
        TProstredi p(kZadne);
        const fs::path foto = p.KartaSFotkou();
        fs::remove(foto);
        p.h->Akce_Otocit180->trigger();
        QCOMPARE(p.o.Zaznamy().size(), 1);
        QCOMPARE(p.o.Zaznamy()[0].titulek, QStringLiteral("Upozornění"));
        QCOMPARE(p.o.Zaznamy()[0].text,
                 "Originál obrázku \"" + Q(foto) + "\" potřebný pro požadované úpravy nebyl nalezen.");
    }
};

APP_TEST_MAIN(TestVazby)
#include "tst_vazby.moc"
