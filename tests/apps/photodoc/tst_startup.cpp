// Vidimka's start-up in a temporary data folder: the folders, the database file and
// its tables (seen by a second connection), a second start reusing them, the grid's
// columns, the reports menu, the window's place from the INI file, and each fatal
// path with its message (the unwritable folders as an unprivileged user).
#include <QAction>
#include <QFile>
#include <QFontMetrics>
#include <QMenu>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <filesystem>
#include <memory>

#include "apptest.h"
#include "databaze.h"
#include "db/spojeni.h"
#include "hlavni_f.h"
#include "odpovidac.h"
#include "testsupport.h"

using namespace vidimka;
namespace fs = std::filesystem;

namespace {

// Lists the file's table names in name order, so that callers can compare them with a fixed list.
// Names starting with "sqlite_" are left out; without that, the sqlite_sequence table that SQLite
// keeps for AUTOINCREMENT would show up beside Hlavni. A file that cannot be opened gives an empty
// list, which fails the caller's comparison.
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
    // The block above has ended by now, so the handle and its query are gone. Qt wants no user of
    // a connection left when its name is removed, and the name must be free for the next call.
    QSqlDatabase::removeDatabase("kontrola");
    return t;
}

// Runs the statements in order on a connection of its own and closes it before returning, so a
// following THlavni or shell finds the file free. QVERIFY2 returns only from this helper: after a
// failed statement the test is marked as failed, but its body still runs on.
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

// A slot ending in _data fills the rows for the test of the same name, which then runs once for
// each row. The tests share only the title set in init(); each one builds its own temporary
// folder, so none depends on what another left behind.
class TestStartup : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and each data row. The message checks in
    // chybyTabulek compare the recorded title with this text.
    void init() { Jadrko::NastavTitulekAplikace("Fotografická dokumentace"); }

    // Goes through two starts on one data folder, with a row added between them. The first start
    // must make everything without a message; the second must find the row and the window size and
    // leave the database file untouched.
    void prvniADruhyStart() {
        testsupport::TempDir d;
        const fs::path data = d / "data" / "vidimka";  // created on the first start
        {
            // The recorder has to exist before FormCreate, because the checks read the start's
            // messages from it. Declared ahead of the form, it is also destroyed after it.
            Jadrko::TZaznamovyOdpovidac o;
            THlavni h({Q(data), Q(d.path())});
            // The empty database is written whole from the resources before the tables exist.
            QCOMPARE(PrazdnaDatabaze().size(), 4096);
            QVERIFY(h.FormCreate());
            QVERIFY2(o.Zaznamy().isEmpty(), qPrintable(o.Texty().join('\n')));
            QVERIFY(fs::is_directory(data / "Foto"));
            QVERIFY(fs::is_directory(data / "Ses"));
            // The photo folder is kept with a trailing slash, so it must be compared with the
            // slash added.
            QCOMPARE(h.AdresarFoto, Q(data / "Foto") + "/");
            // The program folder, the second value given to THlavni, holds no file "zorka" here;
            // zorkaVedleProgramu tests the opposite case.
            QVERIFY(!h.ZorkaNalezena);
            QCOMPARE(h.ADODataSet1->CommandText(), QStringLiteral("SELECT * FROM Hlavni"));
            QCOMPARE(h.La_Trideni->text(), QStringLiteral("Setřídění: výchozí"));
            QVERIFY(!h.Akce_ZrusitFiltr->isEnabled());
            QCOMPARE(h.VybranyNahled, 1);
            QCOMPARE(h.RezimEditace, 2);
            // Ten columns, the photographs hidden.
            const auto& sloupce = h.DBGrid1->Columns();
            // Hlavni has sixteen columns. Id to Datum make the ten shown here, and Obr1 to Obr6
            // are the hidden photographs.
            QCOMPARE(sloupce.size(), 10);
            QStringList titulky;
            for (const auto& s : sloupce) {
                titulky << s.title;
                // No title is cut short (the grid's use of its width is tst_hlavni's).
                QVERIFY2(s.width > QFontMetrics(h.DBGrid1->font()).horizontalAdvance(s.title), qPrintable(s.title));
            }
            QCOMPARE(titulky, (QStringList{"Id", "Jméno", "Příjmení", "Rodné číslo", "Rok narození", "Pojišťovna",
                                           "Pohlaví", "Diagnóza", "Poznámka", "Datum"}));
            // A hidden column still has a caption, so Obr3 gives "Foto 3". A name that is no
            // column gives the word "none" and not an empty string.
            QCOMPARE(h.NazevPole("Obr3"), QStringLiteral("Foto 3"));
            QCOMPARE(h.NazevPole("xyz"), QStringLiteral("none"));
            // The first close writes the INI file.
            QVERIFY(!fs::exists(data / "Vidimka.ini"));
            // The size set here differs on purpose from anything read from an INI file, as none
            // exists yet. The values 1100 and 800 are then looked for in the file and again in the
            // second start's window.
            h.move(33, 44);
            h.resize(1100, 800);
            h.show();
            h.close();
        }
        // Read only after the form's block has ended, so this looks at what the first start left
        // on disk and not at the state of a live connection.
        QCOMPARE(Tabulky(data / "Vidimka.db"), (QStringList{"CiselnikDiagnoza", "CiselnikZdrPoj", "Hlavni"}));
        {
            QSettings ini(Q(data / "Vidimka.ini"), QSettings::IniFormat);
            QCOMPARE(ini.value("Formular/Sirka").toInt(), 1100);
            QCOMPARE(ini.value("Formular/Vyska").toInt(), 800);
            QCOMPARE(ini.value("Formular/Maximalizovany").toString(), QStringLiteral("0"));
        }
        // This row is the mark of reuse: a second start that made a new database would show no
        // records.
        Sql(data / "Vidimka.db", {"INSERT INTO Hlavni (Jmeno, Prijmeni, RC, RokNaroz, ZdrPoj, Pohlavi) "
                                  "VALUES ('Jan', 'Čermák', '1', '1950', '111', 'muž')"});
        // Taken after the insert and before the second start. The comparison at the end of the
        // test then proves that a start with nothing to create does not write to the file.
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

    // Starts with an INI file that holds only the maximised flag and a width. The window must open
    // maximised, and closing it must keep 1200 as the normal width and write no left position.
    void geometrieZIni() {
        testsupport::TempDir d;
        {
            // The block matters: QSettings writes its values out at the latest when it is
            // destroyed, and the form must find them in the file.
            QSettings ini(Q(d / "Vidimka.ini"), QSettings::IniFormat);
            ini.setValue("Formular/Maximalizovany", 1);
            ini.setValue("Formular/Sirka", 1200);
        }
        Jadrko::TZaznamovyOdpovidac o;
        THlavni h({Q(d.path()), Q(d.path())});
        QVERIFY(h.FormCreate());
        // The window is shown through the form's own Zobrazit, after which it has to be maximised
        // as the INI file asks; the first test uses a plain show() instead.
        h.Zobrazit();
        QVERIFY(h.isMaximized());
        h.close();
        QSettings ini(Q(d / "Vidimka.ini"), QSettings::IniFormat);
        QCOMPARE(ini.value("Formular/Maximalizovany").toString(), QStringLiteral("1"));
        QCOMPARE(ini.value("Formular/Sirka").toInt(), 1200);  // a maximised window keeps the normal size
        QVERIFY(!ini.contains("Formular/Zleva"));
    }

    // Puts an executable "zorka" into the program folder while the data folder is a different one,
    // so that finding it can only be due to the program folder.
    void zorkaVedleProgramu() {
        testsupport::TempDir d;
        testsupport::WriteFileBytes(d / "zorka", {'#', '!'});
        // A newly written file normally has no execute permission, so it is given here explicitly.
        fs::permissions(d / "zorka", fs::perms::owner_all);
        Jadrko::TZaznamovyOdpovidac o;
        THlavni h({Q(d / "data"), Q(d.path())});
        QVERIFY(h.FormCreate());
        QVERIFY(h.ZorkaNalezena);
    }

    // Checks how the files in Ses become menu entries. The extension counts in either letter case
    // (a&b.FR3 is taken), other files such as poznamka.txt are left out, and the reports follow
    // two fixed entries and a separator.
    void menuSestav() {
        testsupport::TempDir d;
        fs::create_directories(d / "Ses");
        for (const char* n : {"Přehled karet.fr3", "a&b.FR3", "poznamka.txt", "Adresy.fr3"})
            testsupport::WriteFileBytes(d / "Ses" / n, {'x'});
        Jadrko::TZaznamovyOdpovidac o;
        THlavni h({Q(d.path()), Q(d.path())});
        QVERIFY(h.FormCreate());
        QStringList polozky;
        // A separator has no text of its own, so it is written as "-" to make its position part of
        // the comparison.
        for (QAction* a : h.HMenu_Sestavy->actions()) polozky << (a->isSeparator() ? QStringLiteral("-") : a->text());
        // The order ignores letter case: by plain character codes "Adresy" would come before
        // "a&b", since 'A' is 65 and 'a' is 97. The ampersand is doubled because a menu takes a
        // single one as the mark of a shortcut letter.
        QCOMPARE(polozky, (QStringList{"Založení nové sestavy", "Opakovaný výstup sestav", "-", "a&&b", "Adresy",
                                       "Přehled karet"}));
        QStringList vybrane;
        connect(&h, &THlavni::SestavaVybrana, this, [&](const QString& n) { vybrane << n; });
        // Entries 0 and 1 are the fixed ones and 2 is the separator, so 3 is the first report.
        h.HMenu_Sestavy->actions()[3]->trigger();
        // The signal carries the report's name with its single ampersand and without the
        // extension, not the text shown in the menu.
        QCOMPARE(vybrane, QStringList{"a&b"});
    }

    // Two of the three tables are there and CiselnikDiagnoza is not. The start must add it without
    // a message and keep the other two.
    void chybejiciTabulkaSeZalozi() {
        testsupport::TempDir d;
        // SQLite takes a file of zero length for an empty database, so the statements below can
        // build on it.
        testsupport::WriteFileBytes(d / "Vidimka.db", {});
        Sql(d / "Vidimka.db", {QString::fromUtf8(kPrikazHlavni), QString::fromUtf8(kPrikazCiselnikZdrPoj)});
        Jadrko::TZaznamovyOdpovidac o;
        THlavni h({Q(d.path()), Q(d.path())});
        QVERIFY(h.FormCreate());
        QVERIFY(o.Zaznamy().isEmpty());
        QCOMPARE(Tabulky(d / "Vidimka.db"), (QStringList{"CiselnikDiagnoza", "CiselnikZdrPoj", "Hlavni"}));
    }

    // Each row blocks one table. The kind of message differs: a warning for Hlavni, an information
    // for the two code lists. It travels as a plain int and is compared as one.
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
    // Only the name given by the row is blocked. The other two tables are missing as well but can
    // be created, so exactly one message is expected, and FormCreate must return false.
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
        // The size is checked first, since the lines below index the first record.
        QCOMPARE(o.Zaznamy().size(), 1);
        QCOMPARE(int(o.Zaznamy()[0].druh), druh);
        QCOMPARE(o.Zaznamy()[0].titulek, QStringLiteral("Fotografická dokumentace"));
        QCOMPARE(o.Zaznamy()[0].text, zprava);
    }

    // A database made by the earlier form of the tables, whose columns named the
    // program's own collation: it is rebuilt on the first start after a backup
    // beside it, keeps its rows, keys and automatic number, and the stock sqlite3
    // shell then checks, reads and edits it.
    void prevodStareDatabaze() {
        testsupport::TempDir d;
        const fs::path soubor = d / "Vidimka.db";
        testsupport::WriteFileBytes(soubor, {});
        // The third row is inserted and deleted again on purpose: Hlavni keeps the Ids 1 and 2,
        // while SQLite's record of the highest number used stays at 3. A conversion that copied
        // only the rows would lose that number.
        Sql(soubor,
            {"CREATE TABLE Hlavni ( Id INTEGER PRIMARY KEY AUTOINCREMENT, "
             "Jmeno VARCHAR(50) NOT NULL COLLATE CZECH_CI CHECK (length(Jmeno) <= 50), "
             "Prijmeni VARCHAR(50) NOT NULL COLLATE CZECH_CI CHECK (length(Prijmeni) <= 50), "
             "RC VARCHAR(11) NOT NULL COLLATE CZECH_CI CHECK (length(RC) <= 11), "
             "RokNaroz VARCHAR(4) NOT NULL COLLATE CZECH_CI CHECK (length(RokNaroz) <= 4), "
             "ZdrPoj VARCHAR(3) NOT NULL COLLATE CZECH_CI CHECK (length(ZdrPoj) <= 3), "
             "Pohlavi VARCHAR(4) NOT NULL COLLATE CZECH_CI CHECK (length(Pohlavi) <= 4), "
             "Diagnoza VARCHAR(50) COLLATE CZECH_CI CHECK (length(Diagnoza) <= 50), "
             "Poznamka VARCHAR(255) COLLATE CZECH_CI CHECK (length(Poznamka) <= 255), "
             "Datum DATETIME CHECK (Datum IS NULL OR datetime(Datum) IS NOT NULL), "
             "Obr1 VARCHAR(40) CHECK (length(Obr1) <= 40), Obr2 VARCHAR(40) CHECK (length(Obr2) <= 40), "
             "Obr3 VARCHAR(40) CHECK (length(Obr3) <= 40), Obr4 VARCHAR(40) CHECK (length(Obr4) <= 40), "
             "Obr5 VARCHAR(40) CHECK (length(Obr5) <= 40), Obr6 VARCHAR(40) CHECK (length(Obr6) <= 40) );",
             "CREATE TABLE CiselnikZdrPoj ( Kod VARCHAR(3) NOT NULL UNIQUE COLLATE CZECH_CI CHECK (length(Kod) <= 3), "
             "Popis VARCHAR(80) NOT NULL COLLATE CZECH_CI CHECK (length(Popis) <= 80) );",
             "CREATE TABLE CiselnikDiagnoza ( Popis VARCHAR(50) NOT NULL UNIQUE COLLATE CZECH_CI "
             "CHECK (length(Popis) <= 50) );",
             "INSERT INTO Hlavni (Jmeno, Prijmeni, RC, RokNaroz, ZdrPoj, Pohlavi, Diagnoza, Datum, Obr1) VALUES "
             "('Jan', 'Šimek', '1', '1950', '111', 'muž', 'Čéška', '2011-11-05 10:00:00', 'a.jpg'), "
             "('Eva', 'Čermák', '2', '1960', '201', 'žena', NULL, NULL, NULL), "
             "('Ola', 'Adam', '3', '1970', '111', 'žena', NULL, NULL, NULL)",
             "DELETE FROM Hlavni WHERE Id = 3",
             "INSERT INTO CiselnikZdrPoj VALUES ('111', 'Všeobecná'), ('201', 'Vojenská')",
             "INSERT INTO CiselnikDiagnoza VALUES ('Čéška'), ('Gonartróza')"});
        // The bytes are taken before the program touches the file, as the backup is later compared
        // with them one by one.
        const auto puvodni = testsupport::ReadFileBytes(soubor);
        {
            Jadrko::TZaznamovyOdpovidac o;
            THlavni h({Q(d.path()), Q(d.path())});
            QVERIFY(h.FormCreate());
            QVERIFY2(o.Zaznamy().isEmpty(), qPrintable(o.Texty().join('\n')));
            QCOMPARE(h.ADODataSet1->RecordCount(), 2);
            QCOMPARE(h.ADODataSet1->AsString("Diagnoza"), QStringLiteral("Čéška"));
            // The code lists still refuse a key in other letter case, Czech letters too.
            QSqlQuery q(QSqlDatabase::database(h.NazevSpojeni, false));
            QVERIFY(!q.exec("INSERT INTO CiselnikDiagnoza (Popis) VALUES ('ČÉŠKA')"));
            QVERIFY2(q.lastError().text().contains("UNIQUE constraint failed: CiselnikDiagnoza.Popis"),
                     qPrintable(q.lastError().text()));
            // The change would give the second insurer the code of the first, so updates are held
            // to the same rule as inserts.
            QVERIFY(!q.exec("UPDATE CiselnikZdrPoj SET Kod = '111' WHERE Kod = '201'"));
            // Only letter case is folded, not accents: "Ceska" is a different word from "Čéška"
            // and must be accepted.
            QVERIFY(q.exec("INSERT INTO CiselnikDiagnoza (Popis) VALUES ('Ceska')"));
        }
        // The backup must hold the file from before the conversion, so the row "Ceska" added since
        // then makes no difference to it.
        QCOMPARE(testsupport::ReadFileBytes(d / "Vidimka.db.zaloha"), puvodni);

        // Runs SQL in the sqlite3 tool on the same file. Error output is merged in, so that
        // constraint messages can be searched for, and a non-zero exit code adds " [failed]", so
        // that an equality check cannot pass on a failed command. The SQL is wrapped in a path
        // only to go through the same Quote as the file name.
        const auto shell = [&](const std::string& sql) {
            const auto r = testsupport::RunTool("sqlite3 -batch " + testsupport::Quote(soubor) + " " +
                                                testsupport::Quote(fs::path(sql)) + " 2>&1");
            return QString::fromStdString(r.output).trimmed() + (r.exitCode == 0 ? "" : " [failed]");
        };
        QCOMPARE(shell("PRAGMA integrity_check"), QStringLiteral("ok"));
        // The shell does not know the program's collation, so a table that still named it could
        // not be worked with there.
        QVERIFY(!shell(".schema").contains("CZECH_CI"));
        // The new row must get Id 4 and not 3: the number used by the deleted row is not given out
        // again, which shows that the automatic number survived the conversion. The inner ORDER BY
        // gives the rows to group_concat in a fixed order.
        QCOMPARE(shell("INSERT INTO Hlavni (Jmeno, Prijmeni, RC, RokNaroz, ZdrPoj, Pohlavi) "
                       "VALUES ('Petr', 'Beneš', '4', '1980', '111', 'muž'); "
                       "INSERT INTO CiselnikDiagnoza (Popis) VALUES ('Zlomenina'); "
                       "SELECT group_concat(Id || Prijmeni, ',') FROM (SELECT Id, Prijmeni FROM Hlavni ORDER BY Id);"),
                 QStringLiteral("1Šimek,2Čermák,4Beneš"));
        QVERIFY(shell("INSERT INTO CiselnikDiagnoza (Popis) VALUES ('ZLOMENINA')")
                    .contains("UNIQUE constraint failed: CiselnikDiagnoza.Popis"));
        // Czech letters too, which the shell's own lower() leaves as they are.
        QVERIFY(shell("INSERT INTO CiselnikDiagnoza (Popis) VALUES ('ČÉŠKA')")
                    .contains("UNIQUE constraint failed: CiselnikDiagnoza.Popis"));
        // Checked again because the shell has since written to the tables and been refused twice.
        QCOMPARE(shell("PRAGMA integrity_check"), QStringLiteral("ok"));

        // Converted once: the next start finds nothing to do and writes no backup.
        fs::remove(d / "Vidimka.db.zaloha");
        {
            Jadrko::TZaznamovyOdpovidac o;
            THlavni h({Q(d.path()), Q(d.path())});
            QVERIFY(h.FormCreate());
            QVERIFY(o.Zaznamy().isEmpty());
            // The two rows kept by the conversion and the one the shell added.
            QCOMPARE(h.ADODataSet1->RecordCount(), 3);
        }
        QVERIFY(!fs::exists(d / "Vidimka.db.zaloha"));
    }

    // A database of the previous form: code lists without the folded key, whose
    // triggers compared lower(), which the stock sqlite3 shell folds only in ASCII;
    // so the shell could write "ČÉŠKA" beside "Čéška". The first start gives every
    // row its key and keeps both rows (the later one without a key); from then on
    // the shell, the program and a plain connection all refuse a further copy in
    // any letter case, and the shell can still add other words.
    void prevodBezSlozenehoKlice() {
        // The file is built in three steps: the tables and old triggers by Sql, the clashing rows
        // by the shell, and then the program's start. The shell has to write the rows, because the
        // case depends on how its own lower() works.
        testsupport::TempDir d;
        const fs::path soubor = d / "Vidimka.db";
        testsupport::WriteFileBytes(soubor, {});
        // Hlavni is created by the program's present statement; only the code lists have the
        // earlier form, without the column Klic.
        QStringList prikazy{QString::fromUtf8(kPrikazHlavni),
                            "CREATE TABLE CiselnikZdrPoj ( Kod VARCHAR(3) NOT NULL UNIQUE CHECK (length(Kod) <= 3), "
                            "Popis VARCHAR(80) NOT NULL CHECK (length(Popis) <= 80) );",
                            "CREATE TABLE CiselnikDiagnoza ( Popis VARCHAR(50) NOT NULL UNIQUE "
                            "CHECK (length(Popis) <= 50) );"};
        // Makes an insert trigger and an update trigger for each code list, four in all, with
        // names such as CiselnikZdrPoj_Kod_jedinecny_vlozeni.
        for (const auto& [t, c] : {std::pair{"CiselnikZdrPoj", "Kod"}, std::pair{"CiselnikDiagnoza", "Popis"}}) {
            // Both triggers end with this text. It repeats the wording of SQLite's own UNIQUE
            // error, so a refusal reads the same whichever of the two raised it.
            const QString chyba =
                QStringLiteral("SELECT RAISE(ABORT, 'UNIQUE constraint failed: %1.%2'); END;").arg(t, c);
            prikazy << QStringLiteral(
                           "CREATE TRIGGER %1_%2_jedinecny_vlozeni BEFORE INSERT ON %1 WHEN EXISTS "
                           "(SELECT 1 FROM %1 WHERE lower(%2) = lower(NEW.%2)) BEGIN ")
                               .arg(t, c) +
                           chyba;
            // The rowid condition leaves the changed row itself out of the search. Without it a
            // row could not be rewritten in other letter case, as it would clash with its own old
            // value.
            prikazy << QStringLiteral(
                           "CREATE TRIGGER %1_%2_jedinecny_zmena BEFORE UPDATE OF %2 ON %1 WHEN EXISTS "
                           "(SELECT 1 FROM %1 WHERE lower(%2) = lower(NEW.%2) AND rowid <> NEW.rowid) "
                           "BEGIN ")
                               .arg(t, c) +
                           chyba;
        }
        prikazy << "INSERT INTO CiselnikZdrPoj (Kod, Popis) VALUES ('111', 'Všeobecná')";
        Sql(soubor, prikazy);
        const auto shell = [&](const std::string& sql) {
            const auto r = testsupport::RunTool("sqlite3 -batch " + testsupport::Quote(soubor) + " " +
                                                testsupport::Quote(fs::path(sql)) + " 2>&1");
            return QString::fromStdString(r.output).trimmed() + (r.exitCode == 0 ? "" : " [failed]");
        };
        // All three rows get in: the shell's lower() turns "ČÉŠKA" into "ČÉŠka" and leaves "Čéška"
        // as it is, so the old trigger sees two different words.
        QCOMPARE(shell("INSERT INTO CiselnikDiagnoza (Popis) VALUES ('Čéška'), ('Gonartróza'), ('ČÉŠKA');"
                       "SELECT count(*) FROM CiselnikDiagnoza"),
                 QStringLiteral("3"));
        {
            Jadrko::TZaznamovyOdpovidac o;
            THlavni h({Q(d.path()), Q(d.path())});
            QVERIFY(h.FormCreate());
            QVERIFY2(o.Zaznamy().isEmpty(), qPrintable(o.Texty().join('\n')));
        }
        // No table was rebuilt: no backup.
        QVERIFY(!fs::exists(d / "Vidimka.db.zaloha"));
        QCOMPARE(shell("PRAGMA integrity_check"), QStringLiteral("ok"));
        // The rows are read in the order they were written, which shows that the earlier of two
        // equal words gets the key. ifnull is needed because joining a text with NULL gives NULL,
        // and group_concat would silently drop the row without a key.
        QCOMPARE(shell("SELECT group_concat(Popis || '=' || ifnull(Klic, '-'), ',') FROM "
                       "(SELECT * FROM CiselnikDiagnoza ORDER BY rowid)"),
                 QStringLiteral("Čéška=čéška,Gonartróza=gonartróza,ČÉŠKA=-"));
        // A code made of digits has no letter case, so its key equals the code.
        QCOMPARE(shell("SELECT Klic FROM CiselnikZdrPoj"), QStringLiteral("111"));
        // The old triggers all have "jedinecny" in their names, so none of them may be left in the
        // schema.
        QVERIFY(!shell(".schema").contains("jedinecny"));
        // None of the three is spelled like a stored Popis, so a plain UNIQUE on that column would
        // let them in. They fold to "čéška" and "gonartróza", keys that are already taken.
        for (const char* kopie : {"ČéŠka", "GONARTRÓZA", "gonartróza"})
            QVERIFY2(shell(std::string("INSERT INTO CiselnikDiagnoza (Popis) VALUES ('") + kopie + "')")
                         .contains("UNIQUE constraint failed: CiselnikDiagnoza.Popis"),
                     kopie);
        // A key written by hand is the text's own all the same.
        QVERIFY(shell("INSERT INTO CiselnikDiagnoza (Popis, Klic) VALUES ('GONARTRÓZA', 'x')")
                    .contains("UNIQUE constraint failed: CiselnikDiagnoza.Popis"));
        // The key 'x' given by hand must not survive, and the change of the text must bring a new
        // key. The result "žlučník kámen" also shows that Czech capitals are folded when the
        // statement comes from the shell.
        QCOMPARE(shell("INSERT INTO CiselnikDiagnoza (Popis, Klic) VALUES ('ŽLUČNÍK', 'x'); "
                       "UPDATE CiselnikDiagnoza SET Popis = 'Žlučník kámen' WHERE Popis = 'ŽLUČNÍK'; "
                       "SELECT Klic FROM CiselnikDiagnoza WHERE Popis = 'Žlučník kámen'"),
                 QStringLiteral("žlučník kámen"));
        // A change of text can clash as well as a new row: the folded key "gonartróza" belongs to
        // another row.
        QVERIFY(shell("UPDATE CiselnikDiagnoza SET Popis = 'GONARTRÓZA' WHERE Popis = 'Žlučník kámen'")
                    .contains("UNIQUE constraint failed: CiselnikDiagnoza.Popis"));
        // Three rows from before the start and the one added above. The refused statements left
        // nothing behind.
        QCOMPARE(shell("SELECT count(*) FROM CiselnikDiagnoza"), QStringLiteral("4"));

        // Converted once: the next start changes nothing.
        {
            Jadrko::TZaznamovyOdpovidac o;
            THlavni h({Q(d.path()), Q(d.path())});
            QVERIFY(h.FormCreate());
            QVERIFY(o.Zaznamy().isEmpty());
        }
        QCOMPARE(shell("SELECT count(*) FROM CiselnikDiagnoza"), QStringLiteral("4"));
        // A second start must not add the triggers again, so the list still has exactly two.
        QCOMPARE(shell(".schema CiselnikDiagnoza").count("CREATE TRIGGER"), 2);
    }

    // An SQLite file of another program under the database's name is refused and
    // left byte for byte as it was.
    void ciziDatabaze_data() {
        // The second column is the text expected in the message's brackets. An unknown table is
        // given by name alone; a table with a known name is followed by the columns it lacks. With
        // Id, Jmeno and Prijmeni present, the other thirteen of the sixteen are listed.
        QTest::addColumn<QStringList>("prikazy");
        QTest::addColumn<QString>("tabulky");
        QTest::newRow("other tables") << QStringList{"CREATE TABLE Pacienti (Jmeno TEXT)",
                                                     "INSERT INTO Pacienti VALUES ('Jan')"}
                                      << "Pacienti";
        QTest::newRow("other form of Hlavni")
            << QStringList{"CREATE TABLE Hlavni (Id INTEGER PRIMARY KEY, Jmeno TEXT, Prijmeni TEXT)"}
            << "Hlavni (chybí RC, RokNaroz, ZdrPoj, Pohlavi, Diagnoza, Poznamka, Datum, Obr1, Obr2, Obr3, Obr4, Obr5, "
               "Obr6)";
    }
    void ciziDatabaze() {
        QFETCH(QStringList, prikazy);
        QFETCH(QString, tabulky);
        testsupport::TempDir d;
        const fs::path soubor = d / "Vidimka.db";
        testsupport::WriteFileBytes(soubor, {});
        Sql(soubor, prikazy);
        // The bytes and the time are taken after Sql has closed its connection and before the
        // start, so a later difference can only come from the program.
        const auto puvodni = testsupport::ReadFileBytes(soubor);
        const auto cas = fs::last_write_time(soubor);
        // The recorder stands outside the block, because its messages are read after the form is
        // gone. The file is compared then too, which covers the closing of the form as well as its
        // start.
        Jadrko::TZaznamovyOdpovidac o;
        {
            THlavni h({Q(d.path()), Q(d.path())});
            QVERIFY(!h.FormCreate());
        }
        // Comparing the whole list also proves that there is exactly one message, so reading the
        // first record below is within range.
        QCOMPARE(o.Texty(), QStringList{"Soubor \"" + Q(soubor) +
                                        "\" není databáze tohoto programu: obsahuje tabulky, které program nezná (" +
                                        tabulky + "). Soubor zůstane beze změny.\nAplikace bude ukončena."});
        QCOMPARE(o.Zaznamy()[0].druh, Jadrko::TDruh::Varovani);
        QCOMPARE(testsupport::ReadFileBytes(soubor), puvodni);
        QCOMPARE(fs::last_write_time(soubor), cas);
        QVERIFY(!fs::exists(d / "Vidimka.db.zaloha"));
    }

    // A second copy on a folder that one copy has open says so; it ends, or opens
    // the database only for reading, as the user answers.
    void druhaKopie() {
        testsupport::TempDir d;
        Jadrko::TZaznamovyOdpovidac o;
        // Held by a pointer so that the first copy can be ended in the middle of the test while
        // the recorder lives on.
        auto prvni = std::make_unique<THlavni>(TNastaveni{Q(d.path()), Q(d.path())});
        QVERIFY(prvni->FormCreate());
        QVERIFY(!prvni->JenProCteni);
        QVERIFY(prvni->Akce_NovyZaznam->isEnabled());
        {
            o.Vycistit();
            // The answer has to be queued before FormCreate, which asks the question while it
            // runs.
            o.ZaraditTlacitko(Jadrko::idNo);
            THlavni h({Q(d.path()), Q(d.path())});
            QVERIFY(!h.FormCreate());
            QCOMPARE(o.Zaznamy().size(), 1);
            QCOMPARE(o.Zaznamy()[0].druh, Jadrko::TDruh::Dotaz);
            // Both copies live in this process, so the process number in the message is the test's
            // own. Only the beginning of the text is compared.
            QVERIFY2(o.Zaznamy()[0].text.startsWith("Složku dat \"" + Q(d.path()) +
                                                    "/\" už používá jiná spuštěná "
                                                    "kopie programu (proces " +
                                                    QString::number(QCoreApplication::applicationPid())),
                     qPrintable(o.Zaznamy()[0].text));
        }
        {
            // The earlier question is cleared first, so that the count of one below belongs to
            // this start alone.
            o.Vycistit();
            o.ZaraditTlacitko(Jadrko::idYes);
            THlavni h({Q(d.path()), Q(d.path())});
            QVERIFY(h.FormCreate());
            QCOMPARE(o.Zaznamy().size(), 1);
            QVERIFY(h.JenProCteni);
            // The same action "new record" was enabled in the first copy, so it is the read-only
            // mode that turns it off.
            for (QAction* a : {h.Akce_NovyZaznam, h.Akce_Defragmentace})
                QVERIFY2(!a->isEnabled(), qPrintable(a->objectName()));
        }
        // The lock goes with the copy that held it.
        prvni.reset();
        o.Vycistit();
        THlavni h({Q(d.path()), Q(d.path())});
        QVERIFY(h.FormCreate());
        // No question this time: with the first copy gone, the folder counts as free and the
        // database opens for writing.
        QVERIFY(o.Zaznamy().isEmpty());
        QVERIFY(!h.JenProCteni);
    }

    // Two copies started at the same moment: the second one's question is its
    // first window, with no window of its own to stand on. It comes to the front,
    // above any other program's window, and is the active window; "Ne" ends it.
    void druhaKopieOtazkaNavrchu() {
        testsupport::TempDir d;
        Jadrko::TZaznamovyOdpovidac o;
        // This copy must stay alive until the probe has finished, because the probe's question
        // depends on the folder being in use.
        THlavni prvni({Q(d.path()), Q(d.path())});
        QVERIFY(prvni.FormCreate());
        // The second copy is a separate process, since its question has to be the first window of
        // its program. The echo adds the probe's exit code as the last line, and the error output
        // is dropped to keep the comparison exact.
        const auto r =
            testsupport::RunTool("env -u LSAN_OPTIONS ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen " +
                                 testsupport::Quote(STARTPROBE) + " --okna --data " + testsupport::Quote(d.path()) +
                                 " 2>/dev/null; echo \"konec $?\"");
        // The probe ends with 3, the same code as the refused starts in adresareBezPrava, so
        // answering "Ne" counts as a start that did not take place.
        QCOMPARE(QString::fromStdString(r.output).split('\n', Qt::SkipEmptyParts),
                 (QStringList{"okno|1|1|0", "konec 3"}));
    }

    // The data folder and the database cannot be written by the user (run as
    // "nobody"): the program says once that the database is read-only, opens it so
    // and leaves off the actions that would write.
    void databazeJenProCteni() {
        testsupport::TempDir d;
        // The mode 0755: the owner may do everything, others may read and enter but not write. It
        // is used for the folders and for the copied probe, which needs the execute permission.
        const auto r = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                       fs::perms::others_exec;
        fs::permissions(d.path(), r);
        const fs::path data = d / "data";
        fs::create_directories(data / "Foto");
        fs::create_directories(data / "Ses");
        {
            // A normal start under the current user makes the database. The block then destroys
            // the form before the file is filled and its permissions are changed.
            Jadrko::TZaznamovyOdpovidac o;
            THlavni h({Q(data), Q(d.path())});
            QVERIFY(h.FormCreate());
        }
        Sql(data / "Vidimka.db", {"INSERT INTO Hlavni (Jmeno, Prijmeni, RC, RokNaroz, ZdrPoj, Pohlavi) "
                                  "VALUES ('Jan', 'Čermák', '1', '1950', '111', 'muž')"});
        // Removed so that the child does not meet a lock file from the start above; the test is
        // about permissions, not about a second copy.
        fs::remove(data / "Vidimka.lock");
        // This pass also gives the database file 0755. The call after it must therefore come
        // second, to set the file to 0644.
        for (const auto& e : fs::recursive_directory_iterator(data)) fs::permissions(e.path(), r);
        fs::permissions(data / "Vidimka.db", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                                 fs::perms::others_read);
        const fs::path sonda = d / "startprobe";
        fs::copy_file(STARTPROBE, sonda);
        fs::permissions(sonda, r);
        // setpriv can change the user only with root's rights, so the test depends on being run as
        // root. The echo passes on the probe's exit code, not that of the whole command.
        const auto vysledek = testsupport::RunTool(
            "env -u LSAN_OPTIONS ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen "
            "setpriv --reuid=nobody --regid=nogroup --clear-groups " +
            testsupport::Quote(sonda) + " --data " + testsupport::Quote(data) + " 2>/dev/null; echo \"konec $?\"");
        const QStringList radky = QString::fromStdString(vysledek.output).split('\n', Qt::SkipEmptyParts);
        // The first line is the message and the last one the exit code. More than two lines means
        // that at least one action was listed between them.
        QVERIFY(radky.size() > 2);
        // The probe writes a line break inside a message as a backslash and an "n", so each
        // message takes one line and the output can be split by lines.
        QCOMPARE(radky[0], QStringLiteral("%1|Fotografická dokumentace|Databáze \"%2/Vidimka.db\" je jen pro čtení: do "
                                          "souboru nelze zapisovat.\\nProgram ji otevře jen pro čtení; karty, "
                                          "fotografie a číselníky nelze měnit.")
                               .arg(int(Jadrko::TDruh::Info))
                               .arg(Q(data)));
        QCOMPARE(radky.last(), QStringLiteral("konec 0"));
        // Drops the first and the last line: of 12 lines, the 10 from index 1 are kept.
        const QStringList akce = radky.mid(1, radky.size() - 2);
        for (const char* vypnuta :
             {"Akce_NovyZaznam", "Akce_EditZaznamu", "Akce_OdstranitZaznam", "Akce_NovyObr", "Akce_Defragmentace"})
            QVERIFY2(akce.contains(QStringLiteral("akce|%1|0").arg(vypnuta)), vypnuta);
        // These actions must stay enabled, so a read-only start that simply turned everything off
        // would fail here.
        for (const char* zapnuta : {"Akce_Hledat", "Akce_ExportDatabaze", "Akce_Filtr", "Akce_VypisZaznamu"})
            QVERIFY2(akce.contains(QStringLiteral("akce|%1|1").arg(zapnuta)), zapnuta);
    }

    // A start that cannot connect says so and why; a file that was there is left
    // as it was for whoever repairs it, and one that the start wrote is removed.
    void selhalePripojeni_data() {
        // The first column picks the setup in the test; the second is the cause expected in the
        // message's second line.
        QTest::addColumn<QString>("pripad");
        QTest::addColumn<QString>("pricina");
        QTest::newRow("partial write") << "cut"
                                       << "Soubor databáze je poškozený.";
        QTest::newRow("not a database") << "text"
                                        << "Soubor není databáze SQLite.";
        QTest::newRow("not a file") << "folder"
                                    << "není soubor, ale adresář.";
        QTest::newRow("locked") << "locked"
                                << "Databázi právě používá a drží zamčenou jiný program.";
        QTest::newRow("path too long") << "long"
                                       << "Cesta k souboru je delší než 512 bajtů";
    }
    void selhalePripojeni() {
        QFETCH(QString, pripad);
        QFETCH(QString, pricina);
        testsupport::TempDir d;
        fs::path data = d.path();
        // The path is fixed before the "long" case extends the data folder, so in that case it no
        // longer names the program's database; the last check there builds the path again.
        const fs::path soubor = data / "Vidimka.db";
        // Holds the bytes the file must still have at the end. It stays empty for "folder" and
        // "long", which are checked in another way.
        QByteArray obsah;
        // The first 100 of the 4096 bytes are just SQLite's file header: the file is recognised as
        // a database, but the rest of its first page is missing.
        if (pripad == "cut") obsah = PrazdnaDatabaze().left(100);
        // The file is large enough for a database but does not begin with SQLite's header text.
        if (pripad == "text") obsah = QByteArray(8192, 'x');
        if (pripad == "locked") {
            testsupport::WriteFileBytes(soubor, {});
            Sql(soubor, {QString::fromUtf8(kPrikazHlavni)});
        }
        // For "locked" the content is still empty here, so the database just prepared is not
        // overwritten; its bytes are read further down.
        if (!obsah.isEmpty()) testsupport::WriteFileBytes(soubor, std::vector<uint8_t>(obsah.begin(), obsah.end()));
        if (pripad == "folder") fs::create_directory(soubor);
        if (pripad == "long") {
            // Three nested names of 200 characters add 3 × 201 = 603 to the path, past the limit
            // of 512, while each single name stays within the 255 that file systems commonly
            // allow.
            for (int i = 0; i < 3; ++i) data /= std::string(200, char('a' + i));
            fs::create_directories(data);
        }
        // Another program holds the file locked while the program starts.
        QSqlDatabase drzi;
        if (pripad == "locked") {
            drzi = QSqlDatabase::addDatabase("QSQLITE", "drzi");
            drzi.setDatabaseName(Q(soubor));
            QVERIFY(drzi.open());
            QSqlQuery q(drzi);
            // BEGIN EXCLUSIVE takes the lock at once and the open transaction holds it during the
            // whole start. The insert is never committed, so the row does not stay in the file.
            QVERIFY(q.exec("BEGIN EXCLUSIVE") && q.exec("INSERT INTO Hlavni (Jmeno, Prijmeni, RC, RokNaroz, ZdrPoj, "
                                                        "Pohlavi) VALUES ('a', 'b', 'c', '1950', '111', 'muž')"));
            const auto bajty = testsupport::ReadFileBytes(soubor);
            obsah = QByteArray(reinterpret_cast<const char*>(bajty.data()), qsizetype(bajty.size()));
        }
        {
            Jadrko::TZaznamovyOdpovidac o;
            THlavni h({Q(data), Q(d.path())});
            QVERIFY(!h.FormCreate());
            QCOMPARE(o.Zaznamy().size(), 1);
            QCOMPARE(int(o.Zaznamy()[0].druh), int(Jadrko::TDruh::Varovani));
            const QStringList radky = o.Zaznamy()[0].text.split('\n');
            // The text has two lines: a fixed sentence and then the cause, which differs from row
            // to row.
            QCOMPARE(radky.size(), 2);
            QCOMPARE(radky[0], QStringLiteral("Selhalo připojení k databázi. Aplikace bude ukončena."));
            // Czech to the end; SQLite's own words only behind the details button.
            QVERIFY2(radky[1].endsWith(pricina) || (pripad == "long" && radky[1].contains(pricina)),
                     qPrintable(radky[1]));
            // In these three cases the details must be filled. For "folder" and "long" the test
            // makes no demand on them.
            if (pripad == "cut" || pripad == "text" || pripad == "locked")
                QVERIFY2(!o.Zaznamy()[0].podrobnosti.isEmpty(), qPrintable(radky[1]));
        }
        // Only the "locked" case opened this connection; otherwise the handle is still the empty
        // one and not valid. The transaction is rolled back first, and the handle is emptied
        // before its name is removed, because it would still count as a user of the connection.
        if (drzi.isValid()) {
            QSqlQuery(drzi).exec("ROLLBACK");
            drzi.close();
            drzi = QSqlDatabase();
            QSqlDatabase::removeDatabase("drzi");
        }
        // Compared only after the form is gone and the lock released. The folder must still be a
        // folder, the path that is too long must have no new file, and the other three files must
        // keep their bytes.
        if (pripad == "folder")
            QVERIFY(fs::is_directory(soubor));
        else if (pripad == "long")
            QVERIFY(!fs::exists(data / "Vidimka.db"));
        else
            QCOMPARE(testsupport::ReadFileBytes(soubor), std::vector<uint8_t>(obsah.begin(), obsah.end()));
    }

    // The folders cannot be written by the user: as root nothing is refused, so the
    // start-up runs as "nobody" in a child process.
    void adresareBezPrava_data() {
        // The two flags say which folders exist beforehand. Each row lets the start get one step
        // further: it fails at Foto, then at Ses, then at the database file.
        QTest::addColumn<bool>("sFoto");
        QTest::addColumn<bool>("sSes");
        QTest::addColumn<QString>("zprava");
        const QString konec = "\\nAplikace bude ukončena.";
        QTest::newRow("Foto") << false << false
                              << "Nebyl nalezen adresář pro ukládání fotografií a pokus o jeho založení selhal." +
                                     konec;
        QTest::newRow("Ses") << true << false
                             << "Nebyl nalezen adresář pro předlohy sestav a pokus o jeho založení selhal." + konec;
        // The %1 stands for the data folder, which is known only inside the test and is filled in
        // there.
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
        // Created by the test's own user, so "nobody" can enter it but cannot create anything
        // inside.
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
        // Exactly one message and the exit code. A start that went on after the first failure
        // would print more.
        QCOMPARE(radky.size(), 2);
        // Only the database row has a place for the path; calling arg() on a text without one
        // would make Qt print a warning. The number goes into the first part before the two are
        // joined, so it cannot land in the message's own %1.
        QCOMPARE(radky[0], QStringLiteral("%1|Fotografická dokumentace|").arg(int(Jadrko::TDruh::Varovani)) +
                               (zprava.contains("%1") ? zprava.arg(Q(data)) : zprava));
        QCOMPARE(radky[1], QStringLiteral("konec 3"));
        QVERIFY(!fs::exists(data / "Vidimka.db"));
        if (!sFoto) QVERIFY(!fs::exists(data / "Foto"));
        // Nothing half-written is left in the folder either.
        int soubory = 0;
        // Counts whatever lies directly in the folder, lock or INI files included. The expected
        // number is that of the folders made beforehand: 0, 1 and 2 for the three rows.
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(data)) ++soubory;
        QCOMPARE(soubory, int(sFoto) + int(sSes));
    }
};

// The test class with Q_OBJECT is defined in this source file and not in a header, so the code
// generated by moc is included below, after the class is known.
APP_TEST_MAIN(TestStartup)
#include "tst_startup.moc"
