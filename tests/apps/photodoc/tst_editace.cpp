// The record editor over a real SQLite file: a new card with every field, the six
// checks with the focus on their control, the lists from the code lists, a card
// whose values lie outside the lists, moving between cards with unsaved changes
// (dropped, saved, refused by the database through a trigger), the keys, and the
// main window's actions opening the dialog modally.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include "apptest.h"
#include "ciselnik.h"
#include "editace_f.h"
#include "filtr_f.h"
#include "hledat_f.h"
#include "prostredi.h"

using namespace vidimka;
using prostredi::TKarta;
using prostredi::TProstredi;

namespace {

// Fills every field of a new card as a user would.
void Vyplnit(TEditace& e) {
    e.Ed_Jmeno->setText(QStringLiteral("Zdeňka"));
    e.Ed_Prijmeni->setText(QStringLiteral("O'Brien"));
    e.Ed_RC->setText(QStringLiteral("725101/1234"));
    e.Cb_RokNaroz->setCurrentIndex(e.Cb_RokNaroz->findText("1972"));
    e.Cb_ZdrPoj->setCurrentIndex(1);
    e.Cb_Pohlavi->setCurrentIndex(1);
    e.Cb_Diagnoza->setCurrentIndex(e.Cb_Diagnoza->findText(QStringLiteral("Koxartróza")));
    e.Me_Poznamka->setPlainText(QStringLiteral("Kontrola za\nměsíc"));
    e.Dt_Datum->setDate(QDate(2011, 11, 5));
}

bool MaFokus(QWidget* w) {
    QWidget* f = QApplication::focusWidget();
    return f && (f == w || w->isAncestorOf(f) || f->focusProxy() == w || w->focusProxy() == f);
}

}  // namespace

class TestEditace : public QObject {
    Q_OBJECT
private slots:
    void init() { Jadrko::NastavTitulekAplikace(QStringLiteral("Fotografická dokumentace")); }

    void novaKarta() {
        TProstredi p;
        p.Pojistovny();
        p.Prijmeni({"Novák", "Svoboda", "Dvořák"});
        p.h->RezimEditace = 0;
        TEditace e(*p.h);
        QCOMPARE(e.windowTitle(), QStringLiteral("Nový záznam"));
        QCOMPARE(e.La_Pocitadlo->text(), QStringLiteral("nový (4)"));
        QVERIFY(!e.Akce_Ok->isEnabled());
        QVERIFY(!e.Akce_Vpred->isVisible());
        QVERIFY(e.Ed_Jmeno->text().isEmpty());
        QCOMPARE(e.Cb_ZdrPoj->currentIndex(), -1);
        QCOMPARE(e.Cb_Pohlavi->currentIndex(), -1);
        QCOMPARE(e.Dt_Datum->date(), QDate::currentDate());
        // The lists: years from this one down to 1920, the code lists in their order.
        const int rok = QDate::currentDate().year();
        QCOMPARE(e.Cb_RokNaroz->count(), rok - 1920 + 1);
        QCOMPARE(e.Cb_RokNaroz->itemText(0), QString::number(rok));
        QCOMPARE(e.Cb_RokNaroz->itemText(e.Cb_RokNaroz->count() - 1), QStringLiteral("1920"));
        QCOMPARE(e.Cb_ZdrPoj->itemText(1), QStringLiteral("201 - Vojenská zdravotní pojišťovna"));
        QCOMPARE(e.Cb_Diagnoza->count(), 3);
        QCOMPARE(e.Cb_Pohlavi->itemText(1), QStringLiteral("žena"));
        // The limits of the fields.
        QCOMPARE(e.Ed_RC->maxLength(), 11);
        QCOMPARE(e.Cb_RokNaroz->lineEdit()->maxLength(), 4);
        QCOMPARE(e.Cb_Diagnoza->lineEdit()->maxLength(), 50);
        e.Me_Poznamka->setPlainText(QString(300, u'x'));
        QCOMPARE(e.Me_Poznamka->toPlainText().size(), 255);

        Vyplnit(e);
        QVERIFY(e.Akce_Ok->isEnabled());
        p.o.ZaraditTlacitko(Jadrko::idYes);
        e.Akce_Ok->trigger();
        QCOMPARE(p.o.Zaznamy().size(), 1);
        QCOMPARE(p.o.Zaznamy()[0].druh, Jadrko::TDruh::Dotaz);
        QCOMPARE(p.o.Zaznamy()[0].typ, 3);
        QCOMPARE(p.o.Zaznamy()[0].titulek, QStringLiteral("Máte připravený nový záznam"));
        QCOMPARE(p.o.Zaznamy()[0].text, QStringLiteral("Chcete tento nový záznam uložit?"));
        QCOMPARE(e.result(), int(QDialog::Accepted));
        // The new card is current and the database holds it as typed.
        QCOMPARE(p.h->ADODataSet1->RecNo(), 4);
        QCOMPARE(p.Aktualni(), QStringLiteral("O'Brien"));
        QSqlQuery q(p.Db());
        QVERIFY(
            q.exec("SELECT Jmeno, Prijmeni, RC, RokNaroz, ZdrPoj, Pohlavi, Diagnoza, Poznamka, Datum FROM Hlavni "
                   "WHERE Id = 4"));
        QVERIFY(q.next());
        QStringList ulozeno;
        for (int i = 0; i < 8; ++i) ulozeno << q.value(i).toString();
        QCOMPARE(ulozeno, (QStringList{"Zdeňka", "O'Brien", "725101/1234", "1972", "201", "žena", "Koxartróza",
                                       "Kontrola za\nměsíc"}));
        // The date with the time of day the dialog was opened at.
        const QDateTime datum = QDateTime::fromString(q.value(8).toString(), "yyyy-MM-dd HH:mm:ss");
        QCOMPARE(datum.date(), QDate(2011, 11, 5));
    }

    // Each check in its order, with its message and the focus on its control.
    void kontroly_data() {
        QTest::addColumn<int>("prazdne");
        QTest::addColumn<QString>("zprava");
        QTest::newRow("jméno") << 0 << "Záznam nelze uložit! Není zadáno jméno.";
        QTest::newRow("příjmení") << 1 << "Záznam nelze uložit! Není zadáno příjmení.";
        QTest::newRow("rodné číslo") << 2 << "Záznam nelze uložit! Není zadáno rodné číslo.";
        QTest::newRow("rok") << 3 << "Záznam nelze uložit! Není zadán rok narození.";
        QTest::newRow("pojišťovna") << 4 << "Záznam nelze uložit! Není zadána zdravotní pojišťovna.";
        QTest::newRow("pohlaví") << 5 << "Záznam nelze uložit! Není vybráno pohlaví.";
    }
    void kontroly() {
        QFETCH(int, prazdne);
        QFETCH(QString, zprava);
        TProstredi p;
        p.Pojistovny();
        p.h->OtevritDotaz();
        p.h->RezimEditace = 0;
        TEditace e(*p.h);
        e.show();
        e.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&e));
        QVERIFY(MaFokus(e.Ed_Jmeno));
        Vyplnit(e);
        QWidget* ovladace[] = {e.Ed_Jmeno, e.Ed_Prijmeni, e.Ed_RC, e.Cb_RokNaroz, e.Cb_ZdrPoj, e.Cb_Pohlavi};
        if (auto* edit = qobject_cast<QLineEdit*>(ovladace[prazdne])) {
            edit->setText(QStringLiteral("  "));
        } else {
            auto* seznam = static_cast<QComboBox*>(ovladace[prazdne]);
            seznam->setCurrentIndex(-1);
            if (seznam->isEditable()) seznam->setEditText(QString());
        }
        e.Ed_Jmeno->setFocus();
        e.Akce_Ok->trigger();
        QCOMPARE(p.o.Texty(), QStringList{zprava});
        QCOMPARE(p.o.Zaznamy()[0].druh, Jadrko::TDruh::Info);
        QVERIFY(MaFokus(ovladace[prazdne]));
        QVERIFY(e.isVisible());
        QCOMPARE(p.h->ADODataSet1->RecordCount(), 0);
    }

    // A card with values outside the lists: no insurer selected (OK refuses it), a
    // year and a diagnosis of its own kept as they are when the card is saved.
    void upravaKarty() {
        TProstredi p;
        p.Pojistovny();
        TKarta k;
        k.prijmeni = QStringLiteral("Starý");
        k.rok = QStringLiteral("1905");
        k.zdrPoj = QStringLiteral("999");
        k.diagnoza = QStringLiteral("Vlastní popis");
        k.poznamka = QStringLiteral("Poznámka");
        k.datum = QStringLiteral("2011-11-05 14:30:00");
        p.Karta(k);
        p.Prijmeni({"Druhý"});
        p.h->RezimEditace = 1;
        TEditace e(*p.h);
        QCOMPARE(e.windowTitle(), QStringLiteral("Editace aktuálního záznamu"));
        QCOMPARE(e.La_Pocitadlo->text(), QStringLiteral("1 z 2"));
        QVERIFY(!e.Akce_Ok->isEnabled());
        QVERIFY(!e.Akce_NaZacatek->isEnabled());
        QVERIFY(e.Akce_Vpred->isEnabled());
        QCOMPARE(e.Ed_Prijmeni->text(), QStringLiteral("Starý"));
        // A code the list does not hold stays the card's (the code lists' changes
        // do not change the cards).
        QCOMPARE(e.Cb_ZdrPoj->currentText(), QStringLiteral("999 (není v číselníku)"));
        QCOMPARE(e.Cb_RokNaroz->currentText(), QStringLiteral("1905"));
        QCOMPARE(e.Cb_Diagnoza->currentText(), QStringLiteral("Vlastní popis"));
        QCOMPARE(e.Cb_Pohlavi->currentText(), QStringLiteral("muž"));
        QCOMPARE(e.Dt_Datum->date(), QDate(2011, 11, 5));

        e.Me_Poznamka->setPlainText(QStringLiteral("Nová poznámka"));
        p.o.ZaraditTlacitko(Jadrko::idYes);
        e.Akce_Ok->trigger();
        QCOMPARE(p.o.Zaznamy().size(), 1);
        QCOMPARE(p.o.Zaznamy()[0].titulek, QStringLiteral("V záznamu byly provedeny změny"));
        QCOMPARE(e.result(), int(QDialog::Accepted));
        QSqlQuery q(p.Db());
        QVERIFY(q.exec("SELECT RokNaroz, ZdrPoj, Diagnoza, Poznamka, Datum FROM Hlavni WHERE Id = 1"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("1905"));
        QCOMPARE(q.value(1).toString(), QStringLiteral("999"));
        QCOMPARE(q.value(2).toString(), QStringLiteral("Vlastní popis"));
        QCOMPARE(q.value(3).toString(), QStringLiteral("Nová poznámka"));
        QCOMPARE(q.value(4).toString(), QStringLiteral("2011-11-05 14:30:00"));
    }

    // A card written at a time the local clock skips (the spring change to
    // summer time, as an imported card may hold) keeps its date and time
    // through an edit: read as local time it was no date at all, and the
    // save put today's in its place.
    void kartaVMezereLetnihoCasu() {
        const TCasovaZona zona("Europe/Prague");
        TProstredi p;
        p.Pojistovny();
        TKarta k;
        k.prijmeni = QStringLiteral("Jarní");
        k.datum = QStringLiteral("2025-03-30 02:30:00");
        p.Karta(k);
        p.h->OtevritDotaz();
        p.h->RezimEditace = 1;
        TEditace e(*p.h);
        QCOMPARE(e.Dt_Datum->date(), QDate(2025, 3, 30));
        e.Me_Poznamka->setPlainText(QStringLiteral("Změna"));
        p.o.ZaraditTlacitko(Jadrko::idYes);
        e.Akce_Ok->trigger();
        QCOMPARE(e.result(), int(QDialog::Accepted));
        QSqlQuery q(p.Db());
        QVERIFY(q.exec("SELECT Poznamka, Datum FROM Hlavni WHERE Id = 1"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("Změna"));
        QCOMPARE(q.value(1).toString(), QStringLiteral("2025-03-30 02:30:00"));
    }

    void navigace() {
        TProstredi p;
        p.Pojistovny();
        p.Prijmeni({"První", "Druhý", "Třetí"});
        p.h->RezimEditace = 1;
        TEditace e(*p.h);

        // Without changes the move asks nothing.
        e.Akce_NaKonec->trigger();
        QVERIFY(p.o.Zaznamy().isEmpty());
        QCOMPARE(e.Ed_Prijmeni->text(), QStringLiteral("Třetí"));
        QCOMPARE(e.La_Pocitadlo->text(), QStringLiteral("3 z 3"));
        QVERIFY(!e.Akce_Vpred->isEnabled());
        QVERIFY(e.Akce_Vzad->isEnabled());
        e.Akce_NaZacatek->trigger();

        // No: the changes are dropped and the next card shows.
        e.Ed_Jmeno->setText(QStringLiteral("Změněno"));
        p.o.ZaraditTlacitko(Jadrko::idNo);
        e.Akce_Vpred->trigger();
        QCOMPARE(p.o.Zaznamy().size(), 1);
        QCOMPARE(p.o.Zaznamy()[0].typ, 3);
        QCOMPARE(e.Ed_Prijmeni->text(), QStringLiteral("Druhý"));
        QCOMPARE(e.Ed_Jmeno->text(), QStringLiteral("Jan"));
        QVERIFY(!e.Akce_Ok->isEnabled());
        QCOMPARE(p.Hodnota("SELECT count(*) FROM Hlavni WHERE Jmeno = 'Změněno'").toInt(), 0);

        // Cancel stays with the changes.
        p.o.Vycistit();
        e.Ed_Jmeno->setText(QStringLiteral("Karel"));
        p.o.ZaraditZruseni();
        e.Akce_Vzad->trigger();
        QCOMPARE(e.Ed_Prijmeni->text(), QStringLiteral("Druhý"));
        QCOMPARE(e.Ed_Jmeno->text(), QStringLiteral("Karel"));
        QVERIFY(e.Akce_Ok->isEnabled());

        // Yes saves and moves on.
        p.o.ZaraditTlacitko(Jadrko::idYes);
        e.Akce_Vzad->trigger();
        QCOMPARE(e.Ed_Prijmeni->text(), QStringLiteral("První"));
        QCOMPARE(p.Hodnota("SELECT Jmeno FROM Hlavni WHERE Prijmeni = 'Druhý'").toString(), QStringLiteral("Karel"));

        // Yes with a field that fails its check: the message, and the card stays.
        p.o.Vycistit();
        e.Ed_RC->clear();
        p.o.ZaraditTlacitko(Jadrko::idYes);
        e.Akce_Vpred->trigger();
        QCOMPARE(p.o.Texty().last(), QStringLiteral("Záznam nelze uložit! Není zadáno rodné číslo."));
        QCOMPARE(e.Ed_Prijmeni->text(), QStringLiteral("První"));
        QCOMPARE(p.h->ADODataSet1->RecNo(), 1);
    }

    // The database refuses the save while moving on: the failure is reported, the
    // card stays current, and what was typed stays on view.
    void odmitnuteUlozeniPriNavigaci() {
        TProstredi p;
        p.Pojistovny();
        p.Prijmeni({"První", "Druhý"});
        QVERIFY(
            p.Sql("CREATE TRIGGER odmitnout BEFORE UPDATE ON Hlavni "
                  "BEGIN SELECT RAISE(ABORT, 'zápis odmítnut'); END"));
        p.h->RezimEditace = 1;
        TEditace e(*p.h);
        e.Ed_Jmeno->setText(QStringLiteral("Neuloženo"));
        p.o.ZaraditTlacitko(Jadrko::idYes);
        e.Akce_Vpred->trigger();
        QCOMPARE(p.o.Texty().size(), 2);
        QCOMPARE(p.o.Texty()[1], QStringLiteral("Při ukládání záznamu došlo k chybě. Některé položky záznamu jsou "
                                                "pravděpodobně nesprávně zadané. Proces byl přerušen.\n"
                                                "Chyba databáze: zápis odmítnut"));
        QCOMPARE(p.h->ADODataSet1->RecNo(), 1);
        QCOMPARE(p.h->ADODataSet1->State(), db::dsBrowse);
        QCOMPARE(e.Ed_Prijmeni->text(), QStringLiteral("První"));
        QCOMPARE(e.Ed_Jmeno->text(), QStringLiteral("Neuloženo"));
        QVERIFY(e.Akce_Ok->isEnabled());
        QCOMPARE(p.Aktualni("Jmeno"), QStringLiteral("Jan"));

        // OK reports it the same way and keeps the dialog.
        p.o.Vycistit();
        p.o.ZaraditTlacitko(Jadrko::idYes);
        e.Akce_Ok->trigger();
        QCOMPARE(p.o.Texty().size(), 2);
        QVERIFY(p.o.Texty()[1].startsWith(QStringLiteral("Při ukládání záznamu došlo k chybě.")));
        QVERIFY(e.result() != QDialog::Accepted);
        QCOMPARE(e.Ed_Jmeno->text(), QStringLiteral("Neuloženo"));
    }

    // The year of birth is a year from 1850 to this one; the list stays editable
    // for the years before its first.
    void rokNarozeni_data() {
        QTest::addColumn<QString>("psano");
        QTest::addColumn<QString>("rok");
        QTest::addColumn<bool>("ulozeno");
        const QString letos = QString::number(QDate::currentDate().year());
        QTest::newRow("letters") << "ab0x"
                                 << "0" << false;
        QTest::newRow("before 1850") << "1849"
                                     << "1849" << false;
        QTest::newRow("1850") << "1850"
                              << "1850" << true;
        QTest::newRow("this year") << letos << letos << true;
        QTest::newRow("next year") << QString::number(letos.toInt() + 1) << QString::number(letos.toInt() + 1) << false;
    }
    void rokNarozeni() {
        QFETCH(QString, psano);
        QFETCH(QString, rok);
        QFETCH(bool, ulozeno);
        TProstredi p;
        p.Pojistovny();
        p.h->RezimEditace = 0;
        TEditace e(*p.h);
        e.show();
        e.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&e));
        Vyplnit(e);
        e.Cb_RokNaroz->setFocus();
        e.Cb_RokNaroz->setEditText(QString());
        QTest::keyClicks(e.Cb_RokNaroz->lineEdit(), psano);
        QCOMPARE(e.Cb_RokNaroz->currentText(), rok);
        p.o.ZaraditTlacitko(Jadrko::idYes);
        e.Akce_Ok->trigger();
        if (ulozeno) {
            QCOMPARE(e.result(), int(QDialog::Accepted));
            QCOMPARE(p.Hodnota("SELECT RokNaroz FROM Hlavni").toString(), rok);
            return;
        }
        QCOMPARE(p.o.Texty(), QStringList{QStringLiteral("Záznam nelze uložit! Rok narození musí být letopočet od "
                                                         "1850 do %1.")
                                              .arg(QDate::currentDate().year())});
        QVERIFY(MaFokus(e.Cb_RokNaroz));
        QCOMPARE(p.Hodnota("SELECT count(*) FROM Hlavni").toInt(), 0);
    }

    // A save that fails says why after the sentence about the fields: the card gone,
    // the database held by another program, the card changed by another copy (which
    // is then shown as that copy saved it, and keeps what it saved).
    void pricinaNeulozeni_data() {
        QTest::addColumn<QString>("pripad");
        QTest::addColumn<QString>("pricina");
        QTest::newRow("deleted") << "deleted"
                                 << "Záznam mezitím z databáze zmizel; změny nelze uložit.";
        QTest::newRow("locked") << "locked"
                                << "Chyba databáze: Databázi právě používá jiný program.";
        QTest::newRow("disk full") << "full"
                                   << "Chyba databáze: Na disku nebo v databázi došlo místo.";
        QTest::newRow("changed") << "changed"
                                 << "Záznam mezitím změnil někdo jiný (například jiná spuštěná kopie programu), "
                                    "změny proto nebyly uloženy. Záznam byl znovu načten.";
    }
    void pricinaNeulozeni() {
        QFETCH(QString, pripad);
        QFETCH(QString, pricina);
        TProstredi p;
        p.Pojistovny();
        TKarta k;
        k.zdrPoj = QStringLiteral("201");
        k.poznamka = QStringLiteral("stará");
        p.Karta(k);
        p.h->OtevritDotaz();
        p.h->RezimEditace = 1;
        TEditace e(*p.h);
        e.Ed_Jmeno->setText(QStringLiteral("Jana"));
        if (pripad == "full") {
            // The file may not grow, as on a full disk, and its pages are full.
            QVERIFY(p.Sql("PRAGMA max_page_count = " + p.Hodnota("PRAGMA page_count").toString()));
            for (int i = 0; i < 10000 && p.Sql("INSERT INTO Hlavni (Jmeno, Prijmeni, RC, RokNaroz, ZdrPoj, Pohlavi) "
                                               "VALUES ('x', 'y', 'z', '1950', '111', 'muž')");
                 ++i) {
            }
            e.Me_Poznamka->setPlainText(QString(250, u'ž'));
        }
        {
            // The other copy of the program, on its own connection.
            QSqlDatabase jina = QSqlDatabase::addDatabase("QSQLITE", "jina");
            jina.setDatabaseName(p.h->SouborDatabaze);
            QVERIFY(jina.open());
            QSqlQuery q(jina);
            if (pripad == "deleted") QVERIFY(q.exec("DELETE FROM Hlavni"));
            if (pripad == "changed") QVERIFY(q.exec("UPDATE Hlavni SET Poznamka = 'nová'"));
            if (pripad == "locked") QVERIFY(q.exec("BEGIN EXCLUSIVE") && q.exec("UPDATE Hlavni SET RC = RC"));
            p.o.ZaraditTlacitko(Jadrko::idYes);
            e.Akce_Ok->trigger();
            if (pripad == "locked") QVERIFY(q.exec("ROLLBACK"));
        }
        QSqlDatabase::removeDatabase("jina");
        QCOMPARE(p.o.Texty().size(), 2);
        QCOMPARE(p.o.Texty()[1], QStringLiteral("Při ukládání záznamu došlo k chybě. Některé položky záznamu jsou "
                                                "pravděpodobně nesprávně zadané. Proces byl přerušen.\n") +
                                     pricina);
        // SQLite's own words only behind the box's details button.
        if (pripad == "locked") QCOMPARE(p.o.Zaznamy()[1].podrobnosti, QStringLiteral("database is locked"));
        if (pripad == "full") QCOMPARE(p.o.Zaznamy()[1].podrobnosti, QStringLiteral("database or disk is full"));
        QVERIFY(e.result() != QDialog::Accepted);
        if (pripad == "changed") {
            // The other copy's note stays; the dialog shows the card as it now is.
            QCOMPARE(p.Hodnota("SELECT Jmeno || '|' || Poznamka FROM Hlavni").toString(), QStringLiteral("Jan|nová"));
            QCOMPARE(e.Me_Poznamka->toPlainText(), QStringLiteral("nová"));
            QCOMPARE(e.Ed_Jmeno->text(), QStringLiteral("Jan"));
            QVERIFY(!e.Akce_Ok->isEnabled());
            // Changed again and saved: only the name is written.
            p.o.Vycistit();
            e.Ed_Jmeno->setText(QStringLiteral("Jana"));
            p.o.ZaraditTlacitko(Jadrko::idYes);
            e.Akce_Ok->trigger();
            QCOMPARE(e.result(), int(QDialog::Accepted));
            QCOMPARE(p.Hodnota("SELECT Jmeno || '|' || Poznamka FROM Hlavni").toString(), QStringLiteral("Jana|nová"));
        }
    }

    void klavesy() {
        TProstredi p;
        p.Pojistovny();
        p.Prijmeni({"První"});
        p.h->RezimEditace = 1;
        TEditace e(*p.h);
        e.show();
        e.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&e));
        QVERIFY(MaFokus(e.Ed_Jmeno));
        // Enter moves on; in the note it is a new line.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY(MaFokus(e.Ed_Prijmeni));
        e.Me_Poznamka->setFocus();
        QTest::keyClicks(e.Me_Poznamka, "a");
        QTest::keyClick(e.Me_Poznamka, Qt::Key_Return);
        QTest::keyClicks(e.Me_Poznamka, "b");
        QCOMPARE(e.Me_Poznamka->toPlainText(), QStringLiteral("a\nb"));
        QVERIFY(e.Akce_Ok->isEnabled());
        // Esc with changes asks as OK does; Cancel keeps the dialog.
        p.o.ZaraditZruseni();
        QTest::keyClick(e.Me_Poznamka, Qt::Key_Escape);
        QCOMPARE(p.o.Zaznamy().size(), 1);
        QCOMPARE(p.o.Zaznamy()[0].typ, 3);
        QVERIFY(e.isVisible());
        // Ctrl+Enter runs OK.
        p.o.Vycistit();
        p.o.ZaraditTlacitko(Jadrko::idYes);
        QTest::keyClick(e.Ed_RC, Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(p.o.Zaznamy().size(), 1);
        QVERIFY(!e.isVisible());
        QCOMPARE(p.Aktualni("Poznamka"), QStringLiteral("a\nb"));
        // Esc without changes just closes.
        p.o.Vycistit();
        TEditace e2(*p.h);
        e2.show();
        e2.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&e2));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(!e2.isVisible());
        QVERIFY(p.o.Zaznamy().isEmpty());
        // "Dnes" sets today and counts as a change.
        TEditace e3(*p.h);
        e3.Tl_Dnes->click();
        QCOMPARE(e3.Dt_Datum->date(), QDate::currentDate());
        QVERIFY(e3.Akce_Ok->isEnabled());
    }

    // The main window's actions open the editor modally in its mode and reset it.
    void akceHlavnihoOkna() {
        TProstredi p;
        p.Pojistovny();
        p.Prijmeni({"První"});
        int rezim = -1;
        QString titulek;
        const auto zavrit = [&] {
            QTimer::singleShot(0, [&] {
                auto* e = qobject_cast<TEditace*>(QApplication::activeModalWidget());
                if (!e) return;
                rezim = p.h->RezimEditace;
                titulek = e->windowTitle();
                e->Akce_Storno->trigger();
            });
        };
        zavrit();
        p.h->Akce_EditZaznamu->trigger();
        QCOMPARE(rezim, 1);
        QCOMPARE(titulek, QStringLiteral("Editace aktuálního záznamu"));
        QCOMPARE(p.h->RezimEditace, 2);
        zavrit();
        p.h->Akce_NovyZaznam->trigger();
        QCOMPARE(rezim, 0);
        QCOMPARE(titulek, QStringLiteral("Nový záznam"));
        QCOMPARE(p.h->RezimEditace, 2);
        QVERIFY(p.o.Zaznamy().isEmpty());
    }

    // A new card has no neighbours to move to: the navigation buttons hide with
    // their actions, and an edited card shows them.
    void navigaceJenPriUprave() {
        TProstredi p;
        p.Pojistovny();
        p.Prijmeni({"Svobodová", "Dvořák"});
        for (int rezim : {0, 1}) {
            p.h->RezimEditace = rezim;
            TEditace e(*p.h);
            e.show();
            QVERIFY(QTest::qWaitForWindowExposed(&e));
            int viditelnych = 0;
            for (QAction* a : {e.Akce_NaZacatek, e.Akce_Vzad, e.Akce_Vpred, e.Akce_NaKonec})
                for (QToolButton* t : e.findChildren<QToolButton*>())
                    if (t->defaultAction() == a && t->isVisible()) ++viditelnych;
            QCOMPARE(viditelnych, rezim == 0 ? 0 : 4);
        }
    }

    // Every control of the dialogs lies wholly inside its window; the windows are
    // written to the folder that VIDIMKA_SNIMKY names when it is set, for a look.
    void vzhled() {
        TProstredi p;
        p.Pojistovny();
        TKarta k;
        k.poznamka = QStringLiteral("Kontrola za měsíc");
        k.datum = QStringLiteral("2011-11-05 14:30:00");
        p.Karta(k);
        p.Prijmeni({"Svobodová"});
        p.h->RezimEditace = 1;
        TEditace e(*p.h);
        TFiltr f(*p.h);
        f.ASloupec->setCurrentIndex(2);
        emit f.ASloupec->activated(2);
        THledat s(*p.h);
        TCiselnikZdrPoj c(*p.h);
        c.Otevrit();
        const QList<QDialog*> okna{&e, &f, &s, &c};
        for (QDialog* okno : okna) {
            okno->show();
            QVERIFY(QTest::qWaitForWindowExposed(okno));
            for (QWidget* w : okno->findChildren<QWidget*>()) {
                if (!w->isVisible() || w->window() != okno) continue;
                const QRect r(w->mapTo(okno, QPoint(0, 0)), w->size());
                QVERIFY2(okno->rect().contains(r), qPrintable(okno->objectName() + ": " + w->objectName()));
            }
            const QImage snimek = okno->grab().toImage();
            if (const QByteArray slozka = qgetenv("VIDIMKA_SNIMKY"); !slozka.isEmpty())
                snimek.save(QString(slozka) + u'/' + okno->objectName() + QStringLiteral(".png"));
            okno->hide();
        }
    }
};

APP_TEST_MAIN(TestEditace)
#include "tst_editace.moc"
