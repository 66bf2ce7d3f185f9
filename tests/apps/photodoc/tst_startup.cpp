// Vidimka's start-up in a temporary data folder: the folders, the database file and
// its tables (seen by a second connection), a second start reusing them, the grid's
// columns, the reports menu, the window's place from the INI file, and each fatal
// path with its message (the unwritable folders as an unprivileged user).
#include <QAction>
#include <QFile>
#include <QMenu>
#include <QSettings>
#include <QSqlQuery>
#include <filesystem>

#include "apptest.h"
#include "databaze.h"
#include "db/spojeni.h"
#include "hlavni_f.h"
#include "odpovidac.h"
#include "testsupport.h"

using namespace vidimka;
namespace fs = std::filesystem;

namespace {

QStringList Tabulky(const fs::path& soubor) {
    QStringList t;
    {
        // A plain second connection, without the program's collation.
        QSqlDatabase d = QSqlDatabase::addDatabase("QSQLITE", "kontrola");
        d.setDatabaseName(Q(soubor));
        if (d.open()) {
            QSqlQuery q(
                "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name", d);
            while (q.next()) t << q.value(0).toString();
        }
        d.close();
    }
    QSqlDatabase::removeDatabase("kontrola");
    return t;
}

void Sql(const fs::path& soubor, const QStringList& prikazy) {
    {
        // With the program's collation, which the tables name.
        QSqlDatabase d = db::OtevritSqlite(Q(soubor), "priprava");
        for (const QString& p : prikazy) {
            QSqlQuery q(d);
            QVERIFY2(q.exec(p), qPrintable(p));
        }
        d.close();
    }
    QSqlDatabase::removeDatabase("priprava");
}

}  // namespace

class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void init() { Jadrko::NastavTitulekAplikace("Fotografická dokumentace"); }

    void prvniADruhyStart() {
        testsupport::TempDir d;
        const fs::path data = d / "data" / "vidimka";  // created on the first start
        {
            Jadrko::TZaznamovyOdpovidac o;
            THlavni h({Q(data), Q(d.path())});
            // The empty database is written whole from the resources before the tables exist.
            QCOMPARE(PrazdnaDatabaze().size(), 4096);
            QVERIFY(h.FormCreate());
            QVERIFY2(o.Zaznamy().isEmpty(), qPrintable(o.Texty().join('\n')));
            QVERIFY(fs::is_directory(data / "Foto"));
            QVERIFY(fs::is_directory(data / "Ses"));
            QCOMPARE(h.AdresarFoto, Q(data / "Foto") + "/");
            QVERIFY(!h.ZorkaNalezena);
            QCOMPARE(h.ADODataSet1->CommandText(), QStringLiteral("SELECT * FROM Hlavni"));
            QCOMPARE(h.La_Trideni->text(), QStringLiteral("Setřídění: výchozí"));
            QVERIFY(!h.Akce_ZrusitFiltr->isEnabled());
            QCOMPARE(h.VybranyNahled, 1);
            QCOMPARE(h.RezimEditace, 2);
            // Ten columns, the photographs hidden.
            const auto& sloupce = h.DBGrid1->Columns();
            QCOMPARE(sloupce.size(), 10);
            QStringList titulky;
            QList<int> sirky;
            for (const auto& s : sloupce) {
                titulky << s.title;
                sirky << s.width;
            }
            QCOMPARE(titulky, (QStringList{"Id", "Jméno", "Příjmení", "Rodné číslo", "Rok narození", "Pojišťovna",
                                           "Pohlaví", "Diagnóza", "Poznámka", "Datum"}));
            QCOMPARE(sirky, (QList<int>{60, 120, 120, 120, 60, 60, 60, 120, 120, 120}));
            QCOMPARE(h.NazevPole("Obr3"), QStringLiteral("Foto 3"));
            QCOMPARE(h.NazevPole("xyz"), QStringLiteral("none"));
            // The first close writes the INI file.
            QVERIFY(!fs::exists(data / "Vidimka.ini"));
            h.move(33, 44);
            h.resize(1100, 800);
            h.show();
            h.close();
        }
        QCOMPARE(Tabulky(data / "Vidimka.db"), (QStringList{"CiselnikDiagnoza", "CiselnikZdrPoj", "Hlavni"}));
        {
            QSettings ini(Q(data / "Vidimka.ini"), QSettings::IniFormat);
            QCOMPARE(ini.value("Formular/Sirka").toInt(), 1100);
            QCOMPARE(ini.value("Formular/Vyska").toInt(), 800);
            QCOMPARE(ini.value("Formular/Maximalizovany").toString(), QStringLiteral("0"));
        }
        Sql(data / "Vidimka.db", {"INSERT INTO Hlavni (Jmeno, Prijmeni, RC, RokNaroz, ZdrPoj, Pohlavi) "
                                  "VALUES ('Jan', 'Čermák', '1', '1950', '111', 'muž')"});
        const auto zmeneno = fs::last_write_time(data / "Vidimka.db");
        {
            Jadrko::TZaznamovyOdpovidac o;
            THlavni h({Q(data), Q(d.path())});
            QVERIFY(h.FormCreate());
            QVERIFY(o.Zaznamy().isEmpty());
            QCOMPARE(h.width(), 1100);  // the place and size of the last close
            QCOMPARE(h.height(), 800);
            QCOMPARE(h.ADODataSet1->RecordCount(), 1);  // the same database, not a new one
            QCOMPARE(h.ADODataSet1->AsString("Prijmeni"), QStringLiteral("Čermák"));
            QCOMPARE(h.DBGrid1->model()->rowCount(), 1);
        }
        QCOMPARE(fs::last_write_time(data / "Vidimka.db"), zmeneno);
    }

    void geometrieZIni() {
        testsupport::TempDir d;
        {
            QSettings ini(Q(d / "Vidimka.ini"), QSettings::IniFormat);
            ini.setValue("Formular/Maximalizovany", 1);
            ini.setValue("Formular/Sirka", 1200);
        }
        Jadrko::TZaznamovyOdpovidac o;
        THlavni h({Q(d.path()), Q(d.path())});
        QVERIFY(h.FormCreate());
        h.Zobrazit();
        QVERIFY(h.isMaximized());
        h.close();
        QSettings ini(Q(d / "Vidimka.ini"), QSettings::IniFormat);
        QCOMPARE(ini.value("Formular/Maximalizovany").toString(), QStringLiteral("1"));
        QCOMPARE(ini.value("Formular/Sirka").toInt(), 1200);  // a maximised window keeps the normal size
        QVERIFY(!ini.contains("Formular/Zleva"));
    }

    void zorkaVedleProgramu() {
        testsupport::TempDir d;
        testsupport::WriteFileBytes(d / "zorka", {'#', '!'});
        fs::permissions(d / "zorka", fs::perms::owner_all);
        Jadrko::TZaznamovyOdpovidac o;
        THlavni h({Q(d / "data"), Q(d.path())});
        QVERIFY(h.FormCreate());
        QVERIFY(h.ZorkaNalezena);
    }

    void menuSestav() {
        testsupport::TempDir d;
        fs::create_directories(d / "Ses");
        for (const char* n : {"Přehled karet.fr3", "a&b.FR3", "poznamka.txt", "Adresy.fr3"})
            testsupport::WriteFileBytes(d / "Ses" / n, {'x'});
        Jadrko::TZaznamovyOdpovidac o;
        THlavni h({Q(d.path()), Q(d.path())});
        QVERIFY(h.FormCreate());
        QStringList polozky;
        for (QAction* a : h.HMenu_Sestavy->actions()) polozky << (a->isSeparator() ? QStringLiteral("-") : a->text());
        QCOMPARE(polozky, (QStringList{"Založení nové sestavy", "Opakovaný výstup sestav", "-", "a&&b", "Adresy",
                                       "Přehled karet"}));
        QStringList vybrane;
        connect(&h, &THlavni::SestavaVybrana, this, [&](const QString& n) { vybrane << n; });
        h.HMenu_Sestavy->actions()[3]->trigger();
        QCOMPARE(vybrane, QStringList{"a&b"});
    }

    void chybejiciTabulkaSeZalozi() {
        testsupport::TempDir d;
        testsupport::WriteFileBytes(d / "Vidimka.db", {});
        Sql(d / "Vidimka.db", {QString::fromUtf8(kPrikazHlavni), QString::fromUtf8(kPrikazCiselnikZdrPoj)});
        Jadrko::TZaznamovyOdpovidac o;
        THlavni h({Q(d.path()), Q(d.path())});
        QVERIFY(h.FormCreate());
        QVERIFY(o.Zaznamy().isEmpty());
        QCOMPARE(Tabulky(d / "Vidimka.db"), (QStringList{"CiselnikDiagnoza", "CiselnikZdrPoj", "Hlavni"}));
    }

    void chybyTabulek_data() {
        QTest::addColumn<QString>("blokuje");
        QTest::addColumn<int>("druh");
        QTest::addColumn<QString>("zprava");
        QTest::newRow("Hlavni") << "Hlavni" << int(Jadrko::TDruh::Varovani)
                                << "Tabulka databáze \"Hlavni\" nebyla nalezena a pokus jejího založení selhal.";
        QTest::newRow("CiselnikZdrPoj") << "CiselnikZdrPoj" << int(Jadrko::TDruh::Info)
                                        << "Tabulka \"CiselnikZdrPoj\" neexistuje a pokus o její vytvoření selhal. "
                                           "Spuštění aplikace bude přerušeno.";
        QTest::newRow("CiselnikDiagnoza") << "CiselnikDiagnoza" << int(Jadrko::TDruh::Info)
                                          << "Tabulka \"CiselnikDiagnoza\" neexistuje a pokus o její vytvoření selhal. "
                                             "Spuštění aplikace bude přerušeno.";
    }
    void chybyTabulek() {
        QFETCH(QString, blokuje);
        QFETCH(int, druh);
        QFETCH(QString, zprava);
        testsupport::TempDir d;
        testsupport::WriteFileBytes(d / "Vidimka.db", {});
        // A view of the table's name: no table, and creating one fails.
        Sql(d / "Vidimka.db", {"CREATE VIEW " + blokuje + " AS SELECT 1 AS x"});
        Jadrko::TZaznamovyOdpovidac o;
        THlavni h({Q(d.path()), Q(d.path())});
        QVERIFY(!h.FormCreate());
        QCOMPARE(o.Zaznamy().size(), 1);
        QCOMPARE(int(o.Zaznamy()[0].druh), druh);
        QCOMPARE(o.Zaznamy()[0].titulek, QStringLiteral("Fotografická dokumentace"));
        QCOMPARE(o.Zaznamy()[0].text, zprava);
    }

    void poskozenaDatabaze_data() {
        QTest::addColumn<QByteArray>("obsah");
        QTest::newRow("partial write") << PrazdnaDatabaze().left(100);
        QTest::newRow("not a database") << QByteArray(8192, 'x');
    }
    void poskozenaDatabaze() {
        QFETCH(QByteArray, obsah);
        testsupport::TempDir d;
        testsupport::WriteFileBytes(d / "Vidimka.db", std::vector<uint8_t>(obsah.begin(), obsah.end()));
        Jadrko::TZaznamovyOdpovidac o;
        THlavni h({Q(d.path()), Q(d.path())});
        QVERIFY(!h.FormCreate());
        QCOMPARE(o.Texty(), QStringList{"Selhalo připojení k databázi. Aplikace bude ukončena."});
        QCOMPARE(int(o.Zaznamy()[0].druh), int(Jadrko::TDruh::Varovani));
        // The file is left as it was for whoever repairs it.
        QCOMPARE(testsupport::ReadFileBytes(d / "Vidimka.db").size(), size_t(obsah.size()));
    }

    // The folders cannot be written by the user: as root nothing is refused, so the
    // start-up runs as "nobody" in a child process.
    void adresareBezPrava_data() {
        QTest::addColumn<bool>("sFoto");
        QTest::addColumn<bool>("sSes");
        QTest::addColumn<QString>("zprava");
        const QString konec = "\\nAplikace bude ukončena.";
        QTest::newRow("Foto") << false << false
                              << "Nebyl nalezen adresář pro ukládání fotografií a pokus o jeho založení selhal." +
                                     konec;
        QTest::newRow("Ses") << true << false
                             << "Nebyl nalezen adresář pro předlohy sestav a pokus o jeho založení selhal." + konec;
        QTest::newRow("database") << true << true
                                  << "Nebyl nalezen soubor databáze \"%1/Vidimka.db\" a pokus o jeho nové založení "
                                     "selhal." +
                                         konec;
    }
    void adresareBezPrava() {
        QFETCH(bool, sFoto);
        QFETCH(bool, sSes);
        QFETCH(QString, zprava);
        testsupport::TempDir d;
        fs::permissions(d.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
        const fs::path data = d / "data";
        fs::create_directory(data);
        if (sFoto) fs::create_directory(data / "Foto");
        if (sSes) fs::create_directory(data / "Ses");
        // The probe is copied where "nobody" can run it (the build folder may be private).
        const fs::path sonda = d / "startprobe";
        fs::copy_file(STARTPROBE, sonda);
        fs::permissions(sonda, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
        // Leaks are checked in this process; the child only switches the user.
        const std::string prikaz =
            "env -u LSAN_OPTIONS ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen "
            "setpriv --reuid=nobody --regid=nogroup --clear-groups " +
            testsupport::Quote(sonda) + " --data " + testsupport::Quote(data) + " 2>/dev/null; echo \"konec $?\"";
        const auto r = testsupport::RunTool(prikaz);
        const QStringList radky = QString::fromStdString(r.output).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(radky.size(), 2);
        QCOMPARE(radky[0], QStringLiteral("%1|Fotografická dokumentace|").arg(int(Jadrko::TDruh::Varovani)) +
                               (zprava.contains("%1") ? zprava.arg(Q(data)) : zprava));
        QCOMPARE(radky[1], QStringLiteral("konec 3"));
        QVERIFY(!fs::exists(data / "Vidimka.db"));
        if (!sFoto) QVERIFY(!fs::exists(data / "Foto"));
        // Nothing half-written is left in the folder either.
        int soubory = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(data)) ++soubory;
        QCOMPARE(soubory, int(sFoto) + int(sSes));
    }
};

APP_TEST_MAIN(TestStartup)
#include "tst_startup.moc"
