// The two code-list editors over a real SQLite file: the labels and actions by
// state, the checks before a row is posted, a key that is already there, typing
// into the grid, deleting only in browse state, the listing, and closing with a
// row in edit state.
#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QSqlError>
#include <QTimer>
#include <QUrl>

#include "apptest.h"
#include "ciselnik.h"
#include "prostredi.h"

using namespace vidimka;
using prostredi::TProstredi;

namespace {

// Types a value into a cell of the row being edited or appended.
void Bunka(TCiselnik& c, int sloupec, const QString& text) {
    // The row index is worked out afresh on each call, because the row being typed moves with the
    // dataset's state. While inserting, the new row sits after the posted ones, so its index
    // equals RecordCount(): 0 in an empty table, 3 when three rows are posted. In edit state it is
    // the current row.
    auto* model = c.DBGrid1->Model();
    const int radek = c.ADODataSet1->State() == db::dsInsert ? c.ADODataSet1->RecordCount()
                                                             : c.ADODataSet1->CurrentRow();
    // Calling setData() directly skips the view's own check of the flags, so the flag is tested
    // first. A failed QVERIFY here returns only from this helper; the calling test is marked
    // failed but runs on.
    QVERIFY(model->flags(model->index(radek, sloupec)) & Qt::ItemIsEditable);
    QVERIFY(model->setData(model->index(radek, sloupec), text));
}

// Reads the table through SQL and not through the dialog's dataset, so a row still being typed
// does not appear until it has been posted.
QStringList Kody(TProstredi& p) {
    QStringList k;
    QSqlQuery q("SELECT Kod FROM CiselnikZdrPoj ORDER BY rowid", p.Db());
    while (q.next()) k << q.value(0).toString();
    return k;
}

}  // namespace

// Each test builds its own TProstredi first and the dialog on its p.h afterwards, so the dialog is
// destroyed before the environment it uses. Messages do not stop a test: p.o records them, and an
// answer to a question has to be queued in p.o before the action that asks it.
class TestCiselniky : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs init() before every test function and before every data row.
    void init() { Jadrko::NastavTitulekAplikace(QStringLiteral("Fotografická dokumentace")); }

    void prazdnaTabulka() {
        TProstredi p;
        TCiselnikZdrPoj c(*p.h);
        c.Otevrit();
        QCOMPARE(c.windowTitle(), QStringLiteral("Číselník zdravotních pojišťoven"));
        QCOMPARE(c.La_Pocitadlo->text(), QStringLiteral("0 z 0"));
        QCOMPARE(c.La_Rezim->text(), QStringLiteral("[Prohlížení]"));
        QVERIFY(c.Akce_Novy->isEnabled());
        // All six actions need a row or a pending change, and an empty table has neither. The
        // object name goes into the failure text because the loop checks them all on one line.
        for (QAction* a : {c.Akce_Edit, c.Akce_Smazat, c.Akce_Ulozit, c.Akce_Storno, c.Akce_NaZacatek, c.Akce_Vpred})
            QVERIFY2(!a->isEnabled(), qPrintable(a->objectName()));
    }

    void novaPojistovna() {
        TProstredi p;
        TCiselnikZdrPoj c(*p.h);
        c.Otevrit();
        c.Akce_Novy->trigger();
        QCOMPARE(c.La_Rezim->text(), QStringLiteral("[Vkládání]"));
        QVERIFY(!c.Akce_Novy->isEnabled());
        QVERIFY(!c.Akce_Edit->isEnabled());
        QVERIFY(!c.Akce_Smazat->isEnabled());
        QVERIFY(c.Akce_Ulozit->isEnabled());
        QVERIFY(c.Akce_Storno->isEnabled());
        // Two characters, so the length check refuses the save while the description is already
        // good.
        Bunka(c, 0, "12");
        Bunka(c, 1, "Oborová zdravotní pojišťovna");
        c.Akce_Ulozit->trigger();
        QCOMPARE(p.o.Texty(), QStringList{"Kolonka Kod musí obsahovat výraz v délce 3 znaků!"});
        // The refused save must leave the row in insert state: the next Bunka() call relies on
        // that to find the same new row.
        QCOMPARE(c.ADODataSet1->State(), db::dsInsert);
        QCOMPARE(c.La_Rezim->text(), QStringLiteral("[Vkládání]"));
        // Only the code is typed again; the description from the first attempt is still in the
        // row.
        Bunka(c, 0, "207");
        // The record is emptied so that the check after the second save sees only what that save
        // reported.
        p.o.Vycistit();
        c.Akce_Ulozit->trigger();
        QVERIFY(p.o.Zaznamy().isEmpty());
        QCOMPARE(c.La_Rezim->text(), QStringLiteral("[Prohlížení]"));
        QCOMPARE(c.La_Pocitadlo->text(), QStringLiteral("1 z 1"));
        QVERIFY(c.Akce_Edit->isEnabled());
        QCOMPARE(Kody(p), QStringList{"207"});
        // Storno drops a new row.
        c.Akce_Novy->trigger();
        Bunka(c, 0, "111");
        c.Akce_Storno->trigger();
        // The abandoned row is gone from the dataset as well as missing from the table.
        QCOMPARE(c.ADODataSet1->RecordCount(), 1);
        QCOMPARE(Kody(p), QStringList{"207"});
    }

    // Each row gives the editor to use (true for insurers), the values to type and the one message
    // expected. In the rows for diagnoses kod plays no part, as that grid has no such column.
    void kontroly_data() {
        QTest::addColumn<bool>("pojistovny");
        QTest::addColumn<QString>("kod");
        QTest::addColumn<QString>("popis");
        QTest::addColumn<QString>("zprava");
        QTest::newRow("bez kódu") << true << "" << "Popis" << "Kolonka Kod musí být vyplněná!";
        // Together with the two-character code in novaPojistovna() this shows that the length must
        // be exactly three, not at least or at most three.
        QTest::newRow("kód 4 znaky") << true << "1234" << "Popis" << "Kolonka Kod musí obsahovat výraz v délce 3 znaků!";
        QTest::newRow("bez popisu") << true << "123" << "" << "Kolonka Popis musí být vyplněná!";
        QTest::newRow("diagnóza bez popisu") << false << "" << "" << "Kolonka Popis musí být vyplněná!";
        // Three spaces have the right length, yet the message is the one for an empty field. The
        // check for blanks must therefore ignore spaces and come before the check of the length.
        QTest::newRow("mezery za kód") << true << "   "
                                       << "Popis"
                                       << "Kolonka Kod musí být vyplněná!";
        QTest::newRow("mezery za popis") << true << "123"
                                         << "  "
                                         << "Kolonka Popis musí být vyplněná!";
        QTest::newRow("diagnóza z mezer") << false << ""
                                          << "   "
                                          << "Kolonka Popis musí být vyplněná!";
        // A character outside the basic plane takes two of the card's three.
        QTest::newRow("kód mimo základní rovinu") << true
                                                  << QString::fromUtf8(
                                                         "\xF0\x9D\x9F\x8F"
                                                         "11")
                                                  << "Popis"
                                                  << "Kolonka Kod musí obsahovat výraz v délce 3 znaků!";
    }
    void kontroly() {
        QFETCH(bool, pojistovny);
        QFETCH(QString, kod);
        QFETCH(QString, popis);
        QFETCH(QString, zprava);
        TProstredi p;
        // Held through the base class, so that both editors go through the same steps below.
        std::unique_ptr<TCiselnik> c;
        if (pojistovny)
            c = std::make_unique<TCiselnikZdrPoj>(*p.h);
        else
            c = std::make_unique<TCiselnikDiagnoza>(*p.h);
        c->Otevrit();
        c->Akce_Novy->trigger();
        // The description is column 1 beside the insurer's code, but column 0 in the diagnoses,
        // where it is the only column shown.
        const int sloupecPopisu = pojistovny ? 1 : 0;
        // An empty value is not typed at all, so the save meets the cell as the append left it.
        if (pojistovny && !kod.isEmpty()) Bunka(*c, 0, kod);
        if (!popis.isEmpty()) Bunka(*c, sloupecPopisu, popis);
        c->Akce_Ulozit->trigger();
        // Exactly one message: an empty code is also not three characters long, but the checks
        // stop at the first failure.
        QCOMPARE(p.o.Texty(), QStringList{zprava});
        // A failed check is reported as Info; a key already in the table comes as Chyba, see
        // duplicitniKlic().
        QCOMPARE(p.o.Zaznamy()[0].druh, Jadrko::TDruh::Info);
        QCOMPARE(c->ADODataSet1->State(), db::dsInsert);
    }

    // A key that is there already, in any letter case: a clear message, and the row
    // stays as typed.
    void duplicitniKlic() {
        TProstredi p;
        // Fills both code lists, the insurers and the diagnoses, with three rows each.
        p.Pojistovny();
        {
            // This dialog goes out of scope with its row still unposted, before the second editor
            // opens on the same database.
            TCiselnikZdrPoj c(*p.h);
            c.Otevrit();
            c.Akce_Novy->trigger();
            Bunka(c, 0, "111");
            Bunka(c, 1, "Jiná");
            c.Akce_Ulozit->trigger();
            QCOMPARE(p.o.Zaznamy().size(), 1);
            // The code has three characters and the description is filled, so the field checks
            // pass and what stops the row is the key 111 already in the table.
            QCOMPARE(p.o.Zaznamy()[0].druh, Jadrko::TDruh::Chyba);
            QCOMPARE(p.o.Zaznamy()[0].text,
                     QStringLiteral("Hodnota pole \"Kod\" už je v tabulce zapsaná; hodnoty tohoto pole se nesmějí "
                                    "opakovat."));
            QCOMPARE(c.ADODataSet1->State(), db::dsInsert);
            QCOMPARE(c.ADODataSet1->AsString("Popis"), QStringLiteral("Jiná"));
        }
        p.o.Vycistit();
        TCiselnikDiagnoza c(*p.h);
        c.Otevrit();
        QCOMPARE(c.windowTitle(), QStringLiteral("Číselník diagnóz"));
        c.Akce_Novy->trigger();
        // The table holds "Gonartróza". The capitals include Ó, so this matches only if letters
        // outside ASCII are folded too.
        Bunka(c, 0, QStringLiteral("GONARTRÓZA"));
        c.Akce_Ulozit->trigger();
        QCOMPARE(p.o.Zaznamy().size(), 1);
        QVERIFY(p.o.Zaznamy()[0].text.contains(QStringLiteral("\"Popis\" už je v tabulce zapsaná")));
        QCOMPARE(p.Hodnota("SELECT count(*) FROM CiselnikDiagnoza").toInt(), 3);
    }

    // A diagnosis typed in the program keeps its folded key, which the grid does not
    // show; a plain SQLite connection without the program's functions (whose lower()
    // folds only ASCII) cannot add the same words in capitals, nor turn another row
    // into them, while other words go in.
    void klicProKazdehoKlienta() {
        TProstredi p;
        {
            // The dialog is closed before the second connection writes to the same file.
            TCiselnikDiagnoza c(*p.h);
            c.Otevrit();
            QCOMPARE(c.DBGrid1->Model()->columnCount(), 1);
            QCOMPARE(c.DBGrid1->Model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
                     QStringLiteral("Popis"));
            c.Akce_Novy->trigger();
            Bunka(c, 0, QStringLiteral("Melanom kůže"));
            c.Akce_Ulozit->trigger();
            QVERIFY2(p.o.Zaznamy().isEmpty(), qPrintable(p.o.Texty().join('\n')));
        }
        // The grid was given only Popis; the key was filled in beside it, with the accented
        // letters kept and the case folded.
        QCOMPARE(p.Hodnota("SELECT Klic FROM CiselnikDiagnoza").toString(), QStringLiteral("melanom kůže"));
        // The program opens its file by a file: address.
        const QString soubor = QUrl(p.Db().databaseName()).toLocalFile();
        // SQLite creates a missing file when it opens one, so a wrong path would give an empty
        // database and a misleading failure further down.
        QVERIFY(QFileInfo(soubor).isFile());
        {
            // A connection name of its own keeps this one apart from the program's connection. The
            // query and the handle live in this block because removeDatabase() must be called only
            // after both are gone.
            QSqlDatabase cizi = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("cizi"));
            cizi.setDatabaseName(soubor);
            QVERIFY(cizi.open());
            QSqlQuery q(cizi);
            // Proves the premise of the test: on this connection lower() leaves Ů and Ž as they
            // are, so the refusals below cannot come from the program's own folding.
            QVERIFY(q.exec("SELECT lower('ŮŽ') = 'ŮŽ'"));
            QVERIFY(q.next() && q.value(0).toBool());  // SQLite's own lower()
            // Only Popis is given, as a client that knows nothing of the key column would do.
            QVERIFY(!q.exec("INSERT INTO CiselnikDiagnoza (Popis) VALUES ('MELANOM KŮŽE')"));
            QVERIFY2(q.lastError().text().contains("UNIQUE constraint failed: CiselnikDiagnoza.Popis"),
                     qPrintable(q.lastError().text()));
            QVERIFY(q.exec("INSERT INTO CiselnikDiagnoza (Popis) VALUES ('Névus')"));
            // The same words in yet another mix of cases, this time through UPDATE, which must be
            // guarded separately from INSERT.
            QVERIFY(!q.exec("UPDATE CiselnikDiagnoza SET Popis = 'Melanom KŮŽE' WHERE Popis = 'Névus'"));
            QVERIFY(q.exec("SELECT group_concat(Popis || '=' || Klic, ',') FROM CiselnikDiagnoza"));
            QVERIFY(q.next());
            // The refused statements left no trace, and the row added from outside has its folded
            // key although the INSERT did not name it.
            QCOMPARE(q.value(0).toString(), QStringLiteral("Melanom kůže=melanom kůže,Névus=névus"));
            cizi.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("cizi"));
    }

    // Typing into the grid puts the row in edit state; leaving the row posts it.
    void upravyVMrizce() {
        TProstredi p;
        p.Pojistovny();
        TCiselnikZdrPoj c(*p.h);
        c.Otevrit();
        c.show();
        c.activateWindow();
        // Without an active window focusWidget() may be null, and the keystrokes below are sent to
        // whatever it returns.
        QVERIFY(QTest::qWaitForWindowActive(&c));
        QCOMPARE(c.La_Pocitadlo->text(), QStringLiteral("1 z 3"));
        QCOMPARE(c.DBGrid1->columnWidth(0), 30);
        // Row 0, column 1: the description of insurer 111, which is checked in the table after the
        // row is left.
        c.DBGrid1->setCurrentIndex(c.DBGrid1->Model()->index(0, 1));
        // The first key opens the cell's editor, which takes the focus and the rest.
        QTest::keyClicks(c.DBGrid1, "V");
        // The focus widget is asked for again, since the editor did not exist before the first
        // key.
        QTest::keyClicks(QApplication::focusWidget(), "ZP");
        QCOMPARE(c.La_Rezim->text(), QStringLiteral("[Prohlížení]"));  // the cell is still being typed
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_COMPARE(c.La_Rezim->text(), QStringLiteral("[Editace]"));  // the editor hands its text over queued
        QVERIFY(c.Akce_Ulozit->isEnabled());
        // The action is disabled in edit state, but the key pressed in the grid below still gets
        // an answer, so the user learns the reason.
        QVERIFY(!c.Akce_Smazat->isEnabled());
        // Ctrl+Del says why the row cannot go.
        QTest::keyClick(c.DBGrid1, Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(p.o.Texty(), QStringList{"Odstranění záznamu v režimu Editace není možné."});
        // Down to the next row: the edit is posted.
        QTest::keyClick(c.DBGrid1, Qt::Key_Down);
        QCOMPARE(c.La_Rezim->text(), QStringLiteral("[Prohlížení]"));
        QCOMPARE(c.La_Pocitadlo->text(), QStringLiteral("2 z 3"));
        // The whole text is "VZP": the first key replaced the old description instead of adding to
        // it.
        QCOMPARE(p.Hodnota("SELECT Popis FROM CiselnikZdrPoj WHERE Kod = '111'").toString(), QStringLiteral("VZP"));
        // A double click runs Oprava.
        QTest::mouseDClick(c.DBGrid1->viewport(), Qt::LeftButton, {},
                           c.DBGrid1->visualRect(c.DBGrid1->Model()->index(1, 1)).center());
        QCOMPARE(c.ADODataSet1->State(), db::dsEdit);
        c.Akce_Storno->trigger();
        // Storno ends the edit in the dataset, and this closes a cell editor that may still be
        // open in the grid. The state is checked after both, so closing the editor must not start
        // a new edit.
        c.DBGrid1->CancelEditor();
        QCOMPARE(c.ADODataSet1->State(), db::dsBrowse);
        p.o.Vycistit();
        // In browse state there is nothing to save, so closing must ask no question.
        c.close();
        QVERIFY(p.o.Zaznamy().isEmpty());
    }

    void mazani() {
        TProstredi p;
        p.Pojistovny();
        TCiselnikZdrPoj c(*p.h);
        c.Otevrit();
        c.Akce_Novy->trigger();
        // Called directly, because the action is disabled while inserting and trigger() on a
        // disabled action does nothing.
        c.AkceSmazat();
        QCOMPARE(p.o.Texty(), QStringList{"Odstranění záznamu v režimu Vkládání není možné."});
        c.Akce_Storno->trigger();
        c.Akce_NaKonec->trigger();
        QCOMPARE(c.La_Pocitadlo->text(), QStringLiteral("3 z 3"));
        // Moving forward from the last row stays there and must not run past the end.
        c.Akce_Vpred->trigger();
        QCOMPARE(c.La_Pocitadlo->text(), QStringLiteral("3 z 3"));
        // No keeps the row; Yes deletes it.
        p.o.Vycistit();
        // No answer has been queued for this question, and the row must survive it.
        c.Akce_Smazat->trigger();
        QCOMPARE(p.o.Zaznamy().size(), 1);
        QCOMPARE(p.o.Zaznamy()[0].titulek, QStringLiteral("Varování"));
        QCOMPARE(p.o.Zaznamy()[0].typ, 2);
        // The question names the row by its description, not by its code.
        QCOMPARE(p.o.Zaznamy()[0].text,
                 QStringLiteral("Opravdu chcete odstranit záznam \"Zdravotní pojišťovna ministerstva vnitra\" ?"));
        QCOMPARE(Kody(p).size(), 3);
        // Queued before the trigger, because the question is asked and answered inside that call.
        p.o.ZaraditTlacitko(Jadrko::idYes);
        c.Akce_Smazat->trigger();
        QCOMPARE(Kody(p), (QStringList{"111", "201"}));
        // The deleted row was the last of three, so the new last row becomes the current one.
        QCOMPARE(c.La_Pocitadlo->text(), QStringLiteral("2 z 2"));
    }

    void vypis() {
        TProstredi p;
        p.Pojistovny();
        TCiselnikZdrPoj c(*p.h);
        c.Otevrit();
        // Moves to the second row first, so that the counter checked after the listing shows that
        // the position was kept while all rows were listed.
        c.Akce_Vpred->trigger();
        c.Akce_Vypis->trigger();
        QCOMPARE(p.o.Zaznamy().size(), 1);
        const Jadrko::TPozadavek& z = p.o.Zaznamy()[0];
        QCOMPARE(z.druh, Jadrko::TDruh::TextoveOkno);
        QCOMPARE(z.titulek, QStringLiteral("Číselník zdravotních pojišťoven"));
        // One line for each row, code and description parted by a space, with a line break after
        // the last one too.
        QCOMPARE(z.text, QStringLiteral("111 Všeobecná zdravotní pojišťovna\n201 Vojenská zdravotní pojišťovna\n"
                                        "211 Zdravotní pojišťovna ministerstva vnitra\n"));
        QCOMPARE(c.La_Pocitadlo->text(), QStringLiteral("2 z 3"));
        TCiselnikDiagnoza d(*p.h);
        d.Otevrit();
        // The diagnoses list only the description; their hidden key must not show up here.
        // TextVypisu() gives the text without opening a window.
        QCOMPARE(d.TextVypisu(), QStringLiteral("Gonartróza\nKoxartróza\nZlomenina\n"));
    }

    // Closing with a row in edit state asks; Cancel keeps the dialog and the
    // changes, a refused save too, No drops them.
    void zavreniPriUpravach() {
        TProstredi p;
        p.Pojistovny();
        TCiselnikZdrPoj c(*p.h);
        c.Otevrit();
        c.show();
        c.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&c));
        c.Akce_Edit->trigger();
        Bunka(c, 1, "Změněno");
        // The first of three attempts to close, each with another answer: Cancel, then Yes with a
        // bad code, then No. The row stays in edit state from one to the next.
        p.o.ZaraditZruseni();
        QTest::keyClick(c.DBGrid1, Qt::Key_Escape);
        QCOMPARE(p.o.Zaznamy().size(), 1);
        QCOMPARE(p.o.Zaznamy()[0].titulek, QStringLiteral("Pozor!"));
        QCOMPARE(p.o.Zaznamy()[0].typ, 3);
        QCOMPARE(p.o.Zaznamy()[0].text, QStringLiteral("Formulář je v režimu editace. Pokud byly hodnoty záznamu "
                                                       "změněny, požadujete jejich uložení?"));
        QVERIFY(c.isVisible());
        QCOMPARE(c.ADODataSet1->AsString("Popis"), QStringLiteral("Změněno"));

        p.o.Vycistit();
        // Adds a bad code to the description already changed, so that the save asked for by Yes
        // fails its check.
        Bunka(c, 0, "1");
        p.o.ZaraditTlacitko(Jadrko::idYes);
        c.Akce_Zavrit->trigger();
        // The last text is the one looked at, because the question about saving is recorded before
        // the message of the check.
        QCOMPARE(p.o.Texty().last(), QStringLiteral("Kolonka Kod musí obsahovat výraz v délce 3 znaků!"));
        QVERIFY(c.isVisible());
        QCOMPARE(c.ADODataSet1->State(), db::dsEdit);

        p.o.Vycistit();
        p.o.ZaraditTlacitko(Jadrko::idNo);
        c.Akce_Zavrit->trigger();
        QVERIFY(!c.isVisible());
        // Neither the code "1" nor the changed description has reached the table.
        QCOMPARE(Kody(p), (QStringList{"111", "201", "211"}));
        QCOMPARE(p.Hodnota("SELECT count(*) FROM CiselnikZdrPoj WHERE Popis = 'Změněno'").toInt(), 0);
    }

    // The main window's tools menu opens both, modal.
    void akceHlavnihoOkna() {
        TProstredi p;
        QStringList titulky;
        for (QAction* a : {p.h->Akce_CiselnikDiagnoza, p.h->Akce_CiselnikZdrPoj}) {
            // The timer is set before the trigger, because trigger() does not return until the
            // modal dialog closes. It fires inside the dialog's own event loop, reads the title
            // and the counter and closes the dialog, so the captured references are still alive.
            QTimer::singleShot(0, [&] {
                auto* c = qobject_cast<TCiselnik*>(QApplication::activeModalWidget());
                // With no such dialog open nothing is added to titulky, and the comparison after
                // the loop fails.
                if (!c) return;
                titulky << c->windowTitle() + u' ' + c->La_Pocitadlo->text();
                c->Akce_Zavrit->trigger();
            });
            a->trigger();
        }
        // The order is that of the actions in the loop, and both lists are empty because this test
        // adds no rows.
        QCOMPARE(titulky, (QStringList{"Číselník diagnóz 0 z 0", "Číselník zdravotních pojišťoven 0 z 0"}));
        QVERIFY(p.o.Zaznamy().isEmpty());
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so its moc output
// has to be included below.
APP_TEST_MAIN(TestCiselniky)
#include "tst_ciselniky.moc"
