// The record set, its grid and the Czech rules over a real SQLite file.
#include <QDateTime>
#include <QFileInfo>
#include <QHeaderView>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>

#include "apptest.h"
#include "db/czech.h"
#include "db/dbgrid.h"
#include "db/recordset.h"
#include "db/spojeni.h"
#include "testsupport.h"

using namespace db;

namespace {

// Qt finds a connection by its name, so the helpers, the record sets and cleanup() all reach the
// same open database through this one string.
const char* kSpojeni = "test";

// Runs one statement past the record set and returns the first column of its first row. A failed
// statement or an empty result comes back as text starting "chyba: ", so a comparison fails and
// shows the reason; toInt() on it gives 0. An UPDATE needs a RETURNING clause here, otherwise
// next() finds no row and it counts as an error.
QVariant Jedna(const QString& sql, const QVariantList& parametry = {}) {
    QSqlQuery q(QSqlDatabase::database(kSpojeni));
    q.prepare(sql);
    for (const auto& p : parametry) q.addBindValue(p);
    if (!q.exec() || !q.next()) return QVariant(QStringLiteral("chyba: ") + q.lastError().text());
    return q.value(0);
}

}  // namespace

// Qt Test calls init() and cleanup() around each test slot and each data row, so every case starts
// with empty tables and with Ids counted from 1. The tests lean on that when they ask for "Id = 1"
// or "Id = 3".
class TestRecordSet : public QObject {
    Q_OBJECT
    std::unique_ptr<testsupport::TempDir> dir_;
    // Set up by init() but left closed: a test inserts its rows first and opens the set
    // afterwards.
    std::unique_ptr<TRecordSet> rs_;

    // Inserts go straight through SQL, so a set that is already open does not show them until it
    // is requeried or reopened. QVERIFY2 returns only from this helper: a failed insert marks the
    // test as failed, but the caller runs on.
    void Vlozit(const QStringList& jmena) {
        QSqlQuery q(QSqlDatabase::database(kSpojeni));
        for (const QString& j : jmena) {
            q.prepare("INSERT INTO Karty (Jmeno) VALUES (?)");
            q.addBindValue(j);
            QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        }
    }

private slots:
    void init() {
        dir_ = std::make_unique<testsupport::TempDir>();
        const auto soubor = dir_->path() / "data.db";
        testsupport::WriteFileBytes(soubor, {});  // an empty file is an empty SQLite database
        // The tables below name the collation CZECH_CI, which SQLite does not have built in, so
        // they must be created over a connection opened this way.
        QSqlDatabase d = OtevritSqlite(QString::fromStdString(soubor.string()), kSpojeni);
        QSqlQuery q(d);
        // SQLite does not enforce the length in VARCHAR(10) or the type DATETIME; the CHECK
        // clauses do it in the database itself, beside whatever the record set refuses.
        QVERIFY(
            q.exec("CREATE TABLE Karty (Id INTEGER PRIMARY KEY AUTOINCREMENT, "
                   "Jmeno VARCHAR(10) NOT NULL COLLATE CZECH_CI CHECK (length(Jmeno) <= 10), "
                   "Datum DATETIME CHECK (Datum IS NULL OR datetime(Datum) IS NOT NULL), Pocet INT)"));
        // No Id column here, and UNIQUE follows the column's collation, so two codes that differ
        // only in case collide.
        QVERIFY(q.exec("CREATE TABLE Kody (Kod VARCHAR(3) NOT NULL UNIQUE COLLATE CZECH_CI, Popis VARCHAR(80))"));
        rs_ = std::make_unique<TRecordSet>();
        rs_->SetConnectionName(kSpojeni);
        rs_->SetTableName("Karty");
    }
    // The order matters: the record set goes before the connection it reads through, and the
    // connection before the directory, as an open database file cannot be deleted on every
    // platform.
    void cleanup() {
        rs_.reset();
        ZavritSpojeni(kSpojeni);
        dir_.reset();
    }

    void ceskeRazeni() {
        const QStringList jmena = {"Žák",     "cihla", "Čáp",  "chata", "Hora", "Ibis", "Řepa",
                                   "Ruzicka", "Šimon", "Sova", "Zeman", "Adam", "ábel"};
        Vlozit(jmena);
        rs_->SetClauses("ORDER BY Jmeno");
        rs_->Open();
        QStringList poradi;
        for (rs_->First(); !rs_->Eof(); rs_->Next()) poradi << rs_->AsString("Jmeno");
        // Č, Ř, Š and Ž are letters of their own after C, R, S and Z, and "ch" sorts as one letter
        // after H, so "chata" stands between "Hora" and "Ibis". Á counts as A at first: "ábel"
        // precedes "Adam" because b comes before d.
        QCOMPARE(poradi, (QStringList{"ábel", "Adam", "cihla", "Čáp", "Hora", "chata", "Ibis", "Ruzicka", "Řepa",
                                      "Sova", "Šimon", "Zeman", "Žák"}));
        QCOMPARE(PorovnatCesky(u"Novák", u"NOVÁK"), 0);
        // An accent on a vowel decides only when the words are otherwise equal. In the last pair
        // the fourth letters are á and o; á is taken as a, so "Nováková" comes first although the
        // code of á is higher.
        QVERIFY(PorovnatCesky(u"Novak", u"Novák") < 0);
        QVERIFY(PorovnatCesky(u"Novák", u"Nováková") < 0);
        QVERIFY(PorovnatCesky(u"Nováková", u"Novotná") < 0);
    }

    void ceskePorovnaniBezVelikostiPismen() {
        Vlozit({"Čermák", "Dvořák", "ŘEHOŘ", "a%b", "ab"});
        // SQLite's own LIKE ignores case only for ASCII letters; matching "Čermák" with "čer"
        // needs the Czech version on this connection.
        QCOMPARE(Jedna("SELECT count(*) FROM Karty WHERE Jmeno LIKE ?", {"%čer%"}).toInt(), 1);
        QCOMPARE(Jedna("SELECT count(*) FROM Karty WHERE Jmeno LIKE ?", {"řeh_ř"}).toInt(), 1);
        // Of the five rows only "Dvořák" ends in "řák", which leaves four.
        QCOMPARE(Jedna("SELECT count(*) FROM Karty WHERE NOT Jmeno LIKE ?", {"%ŘÁK"}).toInt(), 4);
        // After C++ unescaping the pattern is a\%%: a literal percent sign, then a wildcard. It
        // matches "a%b" but not "ab".
        QCOMPARE(Jedna("SELECT count(*) FROM Karty WHERE Jmeno LIKE ? ESCAPE '\\'", {"a\\%%"}).toInt(), 1);
        // The plain = takes its case-blindness from the column's CZECH_CI collation, not from
        // LIKE.
        QCOMPARE(Jedna("SELECT count(*) FROM Karty WHERE Jmeno = ?", {"čermák"}).toInt(), 1);
        QCOMPARE(Jedna("SELECT lower(?)", {"ČŘŽ Ab"}).toString(), QStringLiteral("čřž ab"));
        QCOMPARE(Jedna("SELECT upper(?)", {"žluť"}).toString(), QStringLiteral("ŽLUŤ"));
        // Several wildcards force the matcher to try more than one position for each "a"; the
        // second pattern must still fail after all of them, since "banana" has no x.
        QVERIFY(PodobneJako(u"%a%a%", u"banana"));
        QVERIFY(!PodobneJako(u"%a%x", u"banana"));
    }

    void unikatniKlicBezVelikostiPismen() {
        TRecordSet kody;
        kody.SetConnectionName(kSpojeni);
        kody.SetTableName("Kody");
        kody.Open();
        kody.Append();
        kody.SetValue("Kod", "čep");
        kody.SetValue("Popis", "první");
        kody.Post();
        kody.Append();
        kody.SetValue("Kod", "ČEP");
        try {
            // "ČEP" equals the stored "čep" under CZECH_CI, so the unique key refuses it.
            kody.Post();
            QFAIL("a duplicate key was posted");
        } catch (const EDatabaseError& e) {
            QVERIFY2(e.Zprava().contains("Kod"), e.what());
        }
        // A refused Post keeps the insert open with the typed values, so correcting the code and
        // posting again is enough; no second Append is needed.
        QCOMPARE(kody.State(), dsInsert);
        QCOMPARE(kody.AsString("Kod"), QStringLiteral("ČEP"));
        kody.SetValue("Kod", "čap");
        kody.Post();
        QCOMPARE(kody.RecordCount(), 2);
        QVERIFY(kody.GetBookmark().valid);  // a table without an Id is marked by its rowid
    }

    void navigace() {
        rs_->Open();
        QVERIFY(rs_->IsEmpty());
        // An empty set has no current row: RecNo is -1, both ends are reported at once, moving
        // does nothing and a value reads as null instead of throwing.
        QCOMPARE(rs_->RecNo(), -1);
        QVERIFY(rs_->Eof() && rs_->Bof());
        rs_->Next();
        QVERIFY(rs_->Value("Jmeno").isNull());
        rs_->Close();
        Vlozit({"a", "b", "c", "d", "e"});
        rs_->Open();
        QCOMPARE(rs_->RecNo(), 1);
        QVERIFY(rs_->Bof() && !rs_->Eof());
        // RecNo counts from 1, so four steps lead from row 1 to row 5. Standing on the last row is
        // not yet Eof; only the next attempt to move sets it. A loop that tests Eof before each
        // row depends on this.
        for (int i = 0; i < 4; ++i) rs_->Next();
        QCOMPARE(rs_->RecNo(), 5);
        QVERIFY(!rs_->Eof());
        rs_->Next();
        QVERIFY(rs_->Eof());
        QCOMPARE(rs_->RecNo(), 5);  // past the end stays on the last row
        // The position stayed on row 5 at Eof, so one step back gives row 4, "d".
        rs_->Prior();
        QCOMPARE(rs_->AsString("Jmeno"), QStringLiteral("d"));
        rs_->First();
        rs_->Prior();
        QVERIFY(rs_->Bof());
        QCOMPARE(rs_->RecNo(), 1);
        rs_->SetRecNo(3);
        QCOMPARE(rs_->AsString("Jmeno"), QStringLiteral("c"));
        // From row 3 a move by 10 stops at row 5 and sets Eof, just as stepping over the end does.
        rs_->MoveBy(10);
        QVERIFY(rs_->Eof());
        QCOMPARE(rs_->RecNo(), 5);
        rs_->Close();
        // The leading space must not be doubled in the command text. The bound "b" leaves e, d and
        // c, in descending order.
        rs_->SetClauses(" WHERE Jmeno > ? ORDER BY Jmeno DESC", {"b"});
        QCOMPARE(rs_->CommandText(), QStringLiteral("SELECT * FROM Karty WHERE Jmeno > ? ORDER BY Jmeno DESC"));
        rs_->Open();
        QCOMPARE(rs_->RecordCount(), 3);
        QCOMPARE(rs_->AsString("Jmeno"), QStringLiteral("e"));
    }

    void upravyAStavy() {
        Vlozit({"Jan", "Eva"});
        rs_->Open();
        QList<int> stavy;
        // The handler stores the state as it is when the signal arrives, so the list also proves
        // that SetValue sends no StateChange: two edits give exactly four entries.
        connect(rs_.get(), &TRecordSet::StateChange, this, [&] { stavy << rs_->State(); });
        rs_->Edit();
        rs_->SetValue("Jmeno", "Jana");
        QCOMPARE(rs_->AsString("Jmeno"), QStringLiteral("Jana"));
        rs_->Cancel();
        QCOMPARE(rs_->AsString("Jmeno"), QStringLiteral("Jan"));
        rs_->Edit();
        rs_->SetValue("Jmeno", "Jana");
        rs_->SetValue("Datum", QDateTime(QDate(2011, 11, 5), QTime(10, 15)));
        rs_->Post();
        QCOMPARE(stavy, (QList<int>{dsEdit, dsBrowse, dsEdit, dsBrowse}));
        // The date is stored as ISO text, while AsString shows the same value in the Czech form.
        QCOMPARE(Jedna("SELECT Jmeno || '|' || Datum FROM Karty WHERE Id = 1").toString(),
                 QStringLiteral("Jana|2011-11-05 10:15:00"));
        QCOMPARE(rs_->AsString("Datum"), QStringLiteral("5.11.2011 10:15:00"));

        rs_->Append();
        QCOMPARE(rs_->State(), dsInsert);
        // The row being appended has no number until it is posted; then it becomes current as row
        // 3 and carries the Id the database gave it.
        QCOMPARE(rs_->RecNo(), -1);
        rs_->SetValue("Jmeno", "Petr");
        // A date without a time is shown without one, unlike the date and time posted above.
        rs_->SetValue("Datum", QDate(2012, 1, 2));
        rs_->SetValue("Pocet", "42");
        rs_->Post();
        QCOMPARE(rs_->RecordCount(), 3);
        QCOMPARE(rs_->RecNo(), 3);
        QCOMPARE(rs_->Value("Id").toLongLong(), 3LL);
        QCOMPARE(rs_->AsString("Datum"), QStringLiteral("2.1.2012"));
        // The value was set as the text "42"; typeof shows that it reached the table as an
        // integer.
        QCOMPARE(Jedna("SELECT typeof(Pocet) || Pocet FROM Karty WHERE Id = 3").toString(),
                 QStringLiteral("integer42"));

        // Leaving a modified row posts it.
        rs_->First();
        rs_->Edit();
        rs_->SetValue("Jmeno", "Jenda");
        rs_->Last();
        QCOMPARE(rs_->State(), dsBrowse);
        QCOMPARE(Jedna("SELECT Jmeno FROM Karty WHERE Id = 1").toString(), QStringLiteral("Jenda"));
    }

    // A card's time is the wall clock it was written with, in no time zone:
    // one that the local clock skips (the spring change of summer time) reads
    // and writes as it stands.
    void casVMezereLetnihoCasu() {
        // In Prague the clock jumps from 2:00 to 3:00 on 30 March 2025, so 2:30 does not exist
        // there as local time. Handled as local time, it would be shifted or become invalid.
        const TCasovaZona zona("Europe/Prague");
        Vlozit({"Jan"});
        QCOMPARE(Jedna("UPDATE Karty SET Datum = '2025-03-30 02:30:00' RETURNING Id").toInt(), 1);
        rs_->Open();
        const QDateTime t = rs_->Value("Datum").toDateTime();
        QVERIFY(t.isValid());
        QCOMPARE(t.date(), QDate(2025, 3, 30));
        QCOMPARE(t.time(), QTime(2, 30));
        QCOMPARE(rs_->AsString("Datum"), QStringLiteral("30.3.2025 2:30:00"));
        rs_->Edit();
        rs_->SetValue("Jmeno", "Jana");
        // The value goes back exactly as it was read. The name changes too, so that Post has
        // something to write.
        rs_->SetValue("Datum", t);
        rs_->Post();
        QCOMPARE(Jedna("SELECT Datum FROM Karty").toString(), QStringLiteral("2025-03-30 02:30:00"));
    }

    void odmitnutyZapis_data() {
        QTest::addColumn<QString>("pole");
        QTest::addColumn<QVariant>("hodnota");
        QTest::addColumn<QString>("zprava");
        // Eleven characters against a limit of ten.
        QTest::newRow("too long") << "Jmeno" << QVariant("12345678901") << "10 znaků";
        QTest::newRow("required") << "Jmeno" << QVariant() << "vyplněné";
        QTest::newRow("no date") << "Datum" << QVariant("31.2.2011") << "datum";
        QTest::newRow("no number") << "Pocet" << QVariant("x1") << "číslo";
    }
    void odmitnutyZapis() {
        QFETCH(QString, pole);
        QFETCH(QVariant, hodnota);
        QFETCH(QString, zprava);
        Vlozit({"Jan"});
        rs_->Open();
        rs_->Edit();
        try {
            // Depending on the rule, the refusal may come from SetValue or from Post; the test
            // accepts either, as long as the message fits and the edit stays open.
            rs_->SetValue(pole, hodnota);
            rs_->Post();
            QFAIL("posted");
        } catch (const EDatabaseError& e) {
            QVERIFY2(e.Zprava().contains(zprava), e.what());
        }
        QCOMPARE(rs_->State(), dsEdit);
        rs_->Cancel();
        // Datum is still NULL and coalesce turns it into "-", so "Jan-" means that neither column
        // was written.
        QCOMPARE(Jedna("SELECT Jmeno || coalesce(Datum, '-') FROM Karty").toString(), QStringLiteral("Jan-"));
    }

    // Two record sets on one file, each on its own connection, as two copies of a
    // program have them. B saves a count; A, which read the row before, changes only
    // the name: A's save must not put back the count it read.
    void ztracenaZmena() {
        Vlozit({"Jan"});
        QVERIFY(Jedna("UPDATE Karty SET Pocet = 1, Datum = '2011-11-05' RETURNING Id").toInt() == 1);
        const auto soubor = dir_->path() / "data.db";
        OtevritSqlite(QString::fromStdString(soubor.string()), "druhe");
        {
            // The inner block destroys b before its connection "druhe" is closed below.
            TRecordSet b;
            b.SetConnectionName("druhe");
            b.SetTableName("Karty");
            // Both sets read the row now, with Pocet 1; everything that follows depends on A
            // holding this older copy.
            rs_->Open();
            b.Open();

            // A value set to what the row holds is no change and writes nothing.
            rs_->Edit();
            rs_->SetValue("Pocet", 1);
            rs_->SetValue("Datum", QDate(2011, 11, 5));
            QVERIFY(!rs_->Modified());
            rs_->Cancel();

            b.Edit();
            b.SetValue("Pocet", 7);
            b.Post();

            rs_->Edit();
            rs_->SetValue("Jmeno", "Jana");
            try {
                // A still holds count 1 while the file has 7. Post has to notice this and write
                // nothing, not even the name.
                rs_->Post();
                QFAIL("a stale row overwrote another's save");
            } catch (const EZmenenoMezitim& e) {
                QVERIFY2(e.Zprava().contains("mezitím změnil"), e.what());
            }
            // The database keeps B's save; A's row is read again and its own change kept.
            QCOMPARE(Jedna("SELECT Jmeno || '|' || Pocet FROM Karty").toString(), QStringLiteral("Jan|7"));
            QCOMPARE(rs_->State(), dsEdit);
            QCOMPARE(rs_->AsString("Jmeno"), QStringLiteral("Jana"));
            QCOMPARE(rs_->AsString("Pocet"), QStringLiteral("7"));
            QCOMPARE(rs_->TextAt(0, rs_->FieldIndex("Pocet")), QStringLiteral("7"));
            // Saved again, knowingly, it writes only the name.
            rs_->Post();
            QCOMPARE(Jedna("SELECT Jmeno || '|' || Pocet || '|' || Datum FROM Karty").toString(),
                     QStringLiteral("Jana|7|2011-11-05"));

            // A row that B deleted meanwhile.
            b.Delete();
            rs_->Edit();
            rs_->SetValue("Pocet", 8);
            try {
                rs_->Post();
                QFAIL("a deleted row was posted");
            } catch (const EDatabaseError& e) {
                QVERIFY2(e.Zprava().contains("zmizel"), e.what());
            }
            rs_->Cancel();
        }
        ZavritSpojeni("druhe");
    }

    // A refused write names its cause in Czech to the end: a full disk, a read-only
    // database; SQLite's own words are only the details.
    void pricinaOdmitnuti_data() {
        QTest::addColumn<QString>("pripad");
        QTest::addColumn<QString>("pricina");
        QTest::addColumn<QString>("podrobnosti");
        QTest::newRow("disk full") << "full"
                                   << "Chyba databáze: Na disku nebo v databázi došlo místo."
                                   << "database or disk is full";
        QTest::newRow("read-only") << "ro"
                                   << "Chyba databáze: Databázi nelze zapisovat, je jen pro čtení."
                                   << "attempt to write a readonly database";
    }
    // Both cases end in the same Append and Post; only the way the database is made to refuse
    // differs.
    void pricinaOdmitnuti() {
        QFETCH(QString, pripad);
        QFETCH(QString, pricina);
        QFETCH(QString, podrobnosti);
        Vlozit({"Jan"});
        const auto soubor = QString::fromStdString((dir_->path() / "data.db").string());
        TRecordSet r;
        r.SetTableName("Karty");
        if (pripad == "ro") {
            // A second connection to the same file, opened for reading only; the row was inserted
            // over the writable one beforehand.
            OtevritSqlite(soubor, "cteni", true);
            r.SetConnectionName("cteni");
        } else {
            r.SetConnectionName(kSpojeni);
        }
        r.Open();
        if (pripad == "full") {
            // The file may not grow: what SQLite reports when the disk is full. The
            // table's pages are filled first.
            QSqlQuery q(QSqlDatabase::database(kSpojeni));
            // The limit is set to the present size and holds only for this connection, so the
            // record set in this case must use the same one.
            QVERIFY(q.exec("PRAGMA max_page_count = " + Jedna("PRAGMA page_count").toString()));
            // Rows still fit into the free space of existing pages, so they are added until one is
            // refused. The 10000 is only a stop for the loop; the check after it proves that an
            // error ended it.
            for (int i = 0; i < 10000 && q.exec("INSERT INTO Karty (Jmeno) VALUES ('xxxxxxxxxx')"); ++i) {
            }
            QVERIFY(q.lastError().isValid());
        }
        r.Append();
        // Ten characters are just within the column's limit, so the length rule cannot be what
        // refuses the row.
        r.SetValue("Jmeno", QString(10, u'y'));
        try {
            r.Post();
            QFAIL("posted");
        } catch (const EDatabaseError& e) {
            // Compared whole, not with contains(): SQLite's English text must not slip into the
            // message, only into the details.
            QCOMPARE(e.Zprava(), pricina);
            QCOMPARE(e.Podrobnosti(), podrobnosti);
        }
        r.Cancel();
        // r outlives the closing of "cteni" on the next line, so it must let go of the connection
        // first.
        r.Close();
        if (pripad == "ro") ZavritSpojeni("cteni");
    }

    void predZapisemLzePrerusit() {
        Vlozit({"Jan"});
        rs_->Open();
        // The hook runs inside Post before anything is written and already sees the edited values.
        // An exception from it leaves Post, and the edit stays open for correction.
        rs_->SetBeforePost([this] {
            if (rs_->AsString("Jmeno").isEmpty()) throw app::EAbort();
        });
        rs_->Edit();
        rs_->SetValue("Jmeno", "");
        QVERIFY_THROWS_EXCEPTION(app::EAbort, rs_->Post());
        QCOMPARE(rs_->State(), dsEdit);
        rs_->SetValue("Jmeno", "Jiří");
        rs_->Post();
        QCOMPARE(Jedna("SELECT Jmeno FROM Karty").toString(), QStringLiteral("Jiří"));
    }

    void mazaniAZalozky() {
        Vlozit({"a", "b", "c", "d"});
        rs_->Open();
        rs_->SetRecNo(2);
        const TBookmark b = rs_->GetBookmark();
        rs_->SetRecNo(3);
        const TBookmark c = rs_->GetBookmark();
        // The row after the deleted one becomes current: "c" goes and "d" takes over position 3.
        rs_->Delete();
        QCOMPARE(rs_->RecordCount(), 3);
        QCOMPARE(rs_->AsString("Jmeno"), QStringLiteral("d"));
        QCOMPARE(Jedna("SELECT count(*) FROM Karty").toInt(), 3);
        // A bookmark of a deleted row fails with false and does not land on the neighbour that
        // took its place.
        QVERIFY(!rs_->GotoBookmark(c));
        Vlozit({"e"});
        rs_->Requery();
        QCOMPARE(rs_->RecordCount(), 4);
        QCOMPARE(rs_->AsString("Jmeno"), QStringLiteral("d"));  // the same row after the requery
        QVERIFY(rs_->GotoBookmark(b));
        QCOMPARE(rs_->AsString("Jmeno"), QStringLiteral("b"));
        rs_->Last();
        rs_->Delete();
        QCOMPARE(rs_->AsString("Jmeno"), QStringLiteral("d"));  // after the last row, the new last
    }

    void zakazaneOvladaciPrvky() {
        Vlozit({"a", "b", "c"});
        rs_->Open();
        QSignalSpy zmeny(rs_.get(), &TRecordSet::DataChange);
        rs_->DisableControls();
        // The calls nest: two disables need two enables. The whole walk sends nothing, and the
        // last enable sends a single DataChange for all of it.
        rs_->DisableControls();
        for (rs_->First(); !rs_->Eof(); rs_->Next()) {
        }
        rs_->EnableControls();
        QCOMPARE(zmeny.count(), 0);
        rs_->EnableControls();
        QCOMPARE(zmeny.count(), 1);
        rs_->Next();
        QCOMPARE(zmeny.count(), 1);  // already at the end: nothing moved
        rs_->First();
        QCOMPARE(zmeny.count(), 2);
    }

    void mrizka() {
        Vlozit({"a", "b", "c"});
        rs_->Open();
        TDBGrid grid;
        grid.SetRecordSet(rs_.get());
        grid.SetColumns({{"Id", "Číslo", 60}, {"Jmeno", "Jméno", 120}});
        grid.resize(400, 300);
        grid.show();
        // Row rectangles and clicks need a laid-out, visible window, so the test waits for it
        // first.
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        QCOMPARE(grid.model()->rowCount(), 3);
        QCOMPARE(grid.model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Jméno"));
        QCOMPARE(grid.columnWidth(0), 60);
        // The row header marks the current row; here it is the first, as the set has just been
        // opened.
        QCOMPARE(grid.model()->headerData(0, Qt::Vertical).toString(), QStringLiteral("▶"));
        // A click on a row moves the record set, a move of the record set moves the grid.
        const QRect r = grid.visualRect(grid.model()->index(2, 1));
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, r.center());
        QCOMPARE(rs_->RecNo(), 3);
        rs_->First();
        QCOMPARE(grid.currentIndex().row(), 0);
        QSignalSpy titulky(&grid, &TDBGrid::TitleClick);
        // The header click has to land inside column 1, so the point is taken a little to the
        // right of that column's left edge.
        const int x = grid.horizontalHeader()->sectionViewportPosition(1) + 5;
        QTest::mouseClick(grid.horizontalHeader()->viewport(), Qt::LeftButton, {}, QPoint(x, 5));
        QCOMPARE(titulky.count(), 1);
        QCOMPARE(titulky.at(0).at(0).toInt(), 1);
        // The row being appended shows at the end.
        rs_->Append();
        rs_->SetValue("Jmeno", "nový");
        // The unposted row is counted as a fourth one, at index 3, and disappears again with
        // Cancel.
        QCOMPARE(grid.model()->rowCount(), 4);
        QCOMPARE(grid.model()->index(3, 1).data().toString(), QStringLiteral("nový"));
        QCOMPARE(grid.model()->headerData(3, Qt::Vertical).toString(), QStringLiteral("*"));
        rs_->Cancel();
        QCOMPARE(grid.model()->rowCount(), 3);
        rs_->Close();
        QCOMPARE(grid.model()->rowCount(), 0);
    }

    // A column is never narrower than its title, and widths set later survive a
    // reload of the rows (an appended row, a reopened query).
    void mrizkaSirkySloupcu() {
        Vlozit({"a"});
        rs_->Open();
        TDBGrid grid;
        grid.SetRecordSet(rs_.get());
        grid.SetColumns({{"Id", "Rok narození", 20}, {"Jmeno", "Jméno", 120}});
        // The requested 20 pixels are too few for the title, so the column is widened beyond the
        // bare text width.
        QVERIFY(grid.columnWidth(0) > grid.fontMetrics().horizontalAdvance("Rok narození"));
        QCOMPARE(grid.columnWidth(1), 120);
        grid.setColumnWidth(1, 200);
        // An append and a close with reopening both reload the grid's model; neither may bring
        // back the 120 from SetColumns.
        rs_->Append();
        QCOMPARE(grid.columnWidth(1), 200);
        rs_->Cancel();
        rs_->Close();
        rs_->Open();
        QCOMPARE(grid.columnWidth(1), 200);
        // A new set of columns does start afresh: Jmeno is now column 0 and gets its 90, not the
        // 200 set by hand.
        grid.SetColumns({{"Jmeno", "Jméno", 90}});
        QCOMPARE(grid.columnWidth(0), 90);
    }
};

// The class with Q_OBJECT lives in a .cpp file, so its moc output is included at the end, where
// the class is already defined.
APP_TEST_MAIN(TestRecordSet)
#include "tst_recordset.moc"
