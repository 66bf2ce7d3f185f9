// The filter and search dialogs over a real SQLite file: conditions that reach
// SQLite with bound values (a quote in a name, an injection attempt, LIKE's
// wildcards typed as text), the Czech case folding, dates compared by their day,
// refused numbers, the last filter preset, the search from the next card or from
// the first, whole values, going back, "Hledat další" and the history of 20 texts
// in the INI file.
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>

#include "apptest.h"
#include "filtr_f.h"
#include "hledat_f.h"
#include "prostredi.h"

using namespace vidimka;
using prostredi::TKarta;
using prostredi::TProstredi;

namespace {

// Chooses the column by its caption and the operator by its index as a user does.
void Zvolit(TFiltr& f, const QString& sloupec, int op) {
    const int i = f.ASloupec->findText(sloupec);
    QVERIFY2(i >= 0, qPrintable(sloupec));
    f.ASloupec->setCurrentIndex(i);
    emit f.ASloupec->activated(i);
    f.AOperator->setCurrentIndex(op);
    emit f.AOperator->activated(op);
}

// Filters the cards through the dialog and reopens the main query; false when the
// dialog refused the value.
bool Filtrovat(TProstredi& p, const QString& sloupec, int op, const QString& hodnota) {
    TFiltr f(*p.h);
    Zvolit(f, sloupec, op);
    if (f.ARetezecDatum->isVisibleTo(&f))
        f.ARetezecDatum->setDate(DatumFiltru(hodnota));
    else
        f.ARetezec->setText(hodnota);
    if (!f.Tl_Ok->isEnabled()) return false;
    f.Tl_Ok->click();
    if (f.result() != QDialog::Accepted) return false;
    p.h->OtevritDotaz();
    return true;
}

}  // namespace

class TestFiltr : public QObject {
    Q_OBJECT
private slots:
    void init() { Jadrko::NastavTitulekAplikace(QStringLiteral("Fotografická dokumentace")); }

    void podminky_data() {
        QTest::addColumn<QString>("pole");
        QTest::addColumn<int>("druh");
        QTest::addColumn<int>("op");
        QTest::addColumn<QString>("hodnota");
        QTest::addColumn<QString>("podminka");
        QTest::addColumn<QVariant>("parametr");
        const int text = int(TDruhPole::Text), datum = int(TDruhPole::Datum), cislo = int(TDruhPole::Cislo);
        QTest::newRow("obsahuje") << "Prijmeni" << text << 2 << "Nov" << "\"Prijmeni\" LIKE ? ESCAPE '\\'"
                                  << QVariant("%Nov%");
        QTest::newRow("nekončí") << "Prijmeni" << text << 7 << "50%_x" << "NOT coalesce(\"Prijmeni\", '') LIKE ? ESCAPE '\\'"
                                 << QVariant("%50\\%\\_x");
        QTest::newRow("datum") << "Datum" << datum << 2 << "5.11.2011" << "date(\"Datum\") > ?"
                               << QVariant("2011-11-05");
        QTest::newRow("číslo") << "Id" << cislo << 5 << "12" << "\"Id\" <= ?" << QVariant(qlonglong(12));
        QTest::newRow("desetinné") << "Id" << cislo << 0 << "1.5" << "\"Id\" = ?" << QVariant(1.5);
        for (const char* spatne : {"", ".", "1.2.3", "12a", "99999999999999999999"})
            QTest::newRow(qPrintable(QStringLiteral("číslo '%1'").arg(spatne)))
                << "Id" << cislo << 0 << spatne << QString() << QVariant();
        QTest::newRow("datum 31.2.") << "Datum" << datum << 0 << "31.2.2011" << QString() << QVariant();
        QTest::newRow("operátor navíc") << "Id" << cislo << 6 << "1" << QString() << QVariant();
    }
    void podminky() {
        QFETCH(QString, pole);
        QFETCH(int, druh);
        QFETCH(int, op);
        QFETCH(QString, hodnota);
        QFETCH(QString, podminka);
        QFETCH(QVariant, parametr);
        const auto p = SestavitPodminku(pole, hodnota, op, TDruhPole(druh));
        if (podminka.isEmpty()) {
            QVERIFY(!p);
            return;
        }
        QVERIFY(p);
        QCOMPARE(p->text, podminka);
        QCOMPARE(p->parametry, QVariantList{parametr});
    }

    // Whatever is typed is a value: it finds what it says and nothing else.
    void textoveFiltry_data() {
        QTest::addColumn<QString>("sloupec");
        QTest::addColumn<int>("op");
        QTest::addColumn<QString>("hodnota");
        QTest::addColumn<QStringList>("ocekavane");
        QTest::newRow("O'Brien") << "Příjmení" << 0 << "o'brien" << QStringList{"O'Brien"};
        QTest::newRow("čer") << "Příjmení" << 2 << "čer" << QStringList{"Čermák"};
        QTest::newRow("ČERMÁK rovná se") << "Příjmení" << 0 << "ČERMÁK" << QStringList{"Čermák"};
        QTest::newRow("injekce rovná se") << "Příjmení" << 0 << "x' OR '1'='1" << QStringList{};
        QTest::newRow("injekce obsahuje") << "Příjmení" << 2 << "x' OR '1'='1" << QStringList{};
        QTest::newRow("začíná na") << "Příjmení" << 4 << "NOV" << QStringList{"Novák", "Nováková"};
        QTest::newRow("končí na") << "Příjmení" << 6 << "OVÁ" << QStringList{"Nováková"};
        QTest::newRow("procento je znak") << "Příjmení" << 2 << "0%" << QStringList{"Sleva 50%"};
        QTest::newRow("podtržítko je znak") << "Příjmení" << 2 << "_" << QStringList{};
        QTest::newRow("nerovná se") << "Příjmení" << 1 << "novák"
                                    << QStringList{"O'Brien", "Čermák", "Nováková", "Sleva 50%"};
        // A card without a diagnosis does not contain one.
        QTest::newRow("neobsahuje") << "Diagnóza" << 3 << "ARTR" << QStringList{"Čermák", "Sleva 50%"};
    }
    void textoveFiltry() {
        QFETCH(QString, sloupec);
        QFETCH(int, op);
        QFETCH(QString, hodnota);
        QFETCH(QStringList, ocekavane);
        TProstredi p;
        for (const char* prijmeni : {"O'Brien", "Čermák", "Novák", "Nováková", "Sleva 50%"}) {
            TKarta k;
            k.prijmeni = QString::fromUtf8(prijmeni);
            if (k.prijmeni == QStringLiteral("Čermák")) k.diagnoza = QVariant();
            if (k.prijmeni.startsWith(QLatin1String("Sleva"))) k.diagnoza = QStringLiteral("Zlomenina");
            p.Karta(k);
        }
        p.h->OtevritDotaz();
        QVERIFY(Filtrovat(p, sloupec, op, hodnota));
        QVERIFY2(p.o.Zaznamy().isEmpty(), qPrintable(p.o.Texty().join('\n')));
        QCOMPARE(p.Seznam(), ocekavane);
        QVERIFY(p.h->Akce_ZrusitFiltr->isEnabled());
        QCOMPARE(p.h->La_Filtr->text(), QStringLiteral("Výraz: ") + hodnota + QStringLiteral(" v poli: ") + sloupec);
    }

    // Cards keep the time they were saved at; a date filter asks about the day.
    void datumSCasem_data() {
        QTest::addColumn<int>("op");
        QTest::addColumn<QStringList>("ocekavane");
        QTest::newRow("rovná se") << 0 << QStringList{"Odpoledne"};
        QTest::newRow("nerovná se") << 1 << QStringList{"Den předtím", "Den potom"};
        QTest::newRow("je větší") << 2 << QStringList{"Den potom"};
        QTest::newRow("je menší") << 3 << QStringList{"Den předtím"};
        QTest::newRow("je větší nebo rovno") << 4 << QStringList{"Odpoledne", "Den potom"};
        QTest::newRow("je menší nebo rovno") << 5 << QStringList{"Den předtím", "Odpoledne"};
    }
    void datumSCasem() {
        QFETCH(int, op);
        QFETCH(QStringList, ocekavane);
        TProstredi p;
        const std::pair<const char*, const char*> karty[] = {{"Den předtím", "2011-11-04 23:59:59"},
                                                             {"Odpoledne", "2011-11-05 14:30:00"},
                                                             {"Den potom", "2011-11-06 00:00:00"},
                                                             {"Bez data", nullptr}};
        for (const auto& [prijmeni, datum] : karty) {
            TKarta k;
            k.prijmeni = QString::fromUtf8(prijmeni);
            k.datum = datum ? QVariant(QString::fromLatin1(datum)) : QVariant();
            p.Karta(k);
        }
        p.h->OtevritDotaz();
        QVERIFY(Filtrovat(p, "Datum", op, "5.11.2011"));
        QCOMPARE(p.Seznam(), ocekavane);
        QCOMPARE(p.h->FiltrHodnota, QStringLiteral("5.11.2011"));
    }

    void cisla() {
        TProstredi p;
        p.Prijmeni({"A", "B", "C"});
        QVERIFY(Filtrovat(p, "Id", 5, "2"));
        QCOMPARE(p.Seznam(), (QStringList{"A", "B"}));
        const QString klauzule = p.h->KlauzuleWhere;

        // The edit takes digits and a point only.
        TFiltr f(*p.h);
        QCOMPARE(f.La_ARetezec->text(), QStringLiteral("Parametr - číslo"));
        f.ARetezec->clear();
        QTest::keyClicks(f.ARetezec, "1a'2.5 ");
        QCOMPARE(f.ARetezec->text(), QStringLiteral("12.5"));
        // A pasted value that is no number is refused at OK, and the filter stays.
        f.ARetezec->setText("1.2.3");
        f.Tl_Ok->click();
        QCOMPARE(p.o.Texty(), QStringList{"Byl zadán neplatný výraz."});
        QVERIFY(f.result() != QDialog::Accepted);
        QCOMPARE(p.h->KlauzuleWhere, klauzule);
        QCOMPARE(p.h->FiltrHodnota, QStringLiteral("2"));
    }

    // Cancelling the filter keeps what it was; the next dialog opens with it.
    void posledniFiltr() {
        TProstredi p;
        p.Prijmeni({"Novák", "Svoboda"});
        QVERIFY(Filtrovat(p, "Datum", 4, "1.2.2010"));
        p.h->Akce_ZrusitFiltr->trigger();
        QVERIFY(p.h->KlauzuleWhere.isEmpty());
        QCOMPARE(p.Seznam().size(), 2);
        {
            TFiltr f(*p.h);
            QCOMPARE(f.ASloupec->currentText(), QStringLiteral("Datum"));
            QCOMPARE(f.AOperator->currentText(), QStringLiteral("je větší nebo rovno"));
            QCOMPARE(f.ARetezecDatum->date(), QDate(2010, 2, 1));
            QCOMPARE(f.La_ARetezec->text(), QStringLiteral("Parametr - datum"));
            QVERIFY(!f.ARetezec->isVisibleTo(&f));
            QVERIFY(!f.Tl_Ok->isEnabled());
        }
        QVERIFY(Filtrovat(p, "Příjmení", 2, "nov"));
        TFiltr f(*p.h);
        QCOMPARE(f.ASloupec->currentText(), QStringLiteral("Příjmení"));
        QCOMPARE(f.AOperator->currentText(), QStringLiteral("obsahuje"));
        QCOMPARE(f.ARetezec->text(), QStringLiteral("nov"));
        QCOMPARE(f.La_ARetezec->text(), QStringLiteral("Parametr - text"));
        // "Výchozí" clears the dialog, not the filter.
        f.Tl_Vychozi->click();
        QCOMPARE(f.ASloupec->currentIndex(), -1);
        QVERIFY(!f.Tl_Ok->isEnabled());
        f.Tl_Storno->click();
        QCOMPARE(p.h->FiltrPole, QStringLiteral("Prijmeni"));
        QVERIFY(!p.h->KlauzuleWhere.isEmpty());
        // The columns offered: all fields but the photographs.
        QCOMPARE(f.ASloupec->count(), 10);
    }

    // What the system information shows as the current SQL: the values in place.
    void aktualniSql() {
        TProstredi p;
        p.Prijmeni({"O'Brien"});
        QVERIFY(Filtrovat(p, "Příjmení", 0, "O'Brien"));
        QCOMPARE(p.h->ADODataSet1->CommandTextWithValues(),
                 QStringLiteral("SELECT * FROM Hlavni WHERE \"Prijmeni\" = 'O''Brien' COLLATE CZECH_CI"));
        QCOMPARE(p.Seznam(), QStringList{"O'Brien"});
    }

    // ---- Search ----

    void hledani() {
        TProstredi p;
        p.Prijmeni({"Čermák", "Novák", "Svoboda", "Nováková", "Dvořák"});
        QCOMPARE(p.Aktualni(), QStringLiteral("Čermák"));
        THledat s(*p.h);
        QCOMPARE(s.Cb_Pole->currentText(), QStringLiteral("Příjmení"));
        QVERIFY(!s.Tl_HledatVyraz->isEnabled());
        QVERIFY(!s.Tl_OdZacatku->isEnabled());
        s.Cb_Retezec->setEditText("NOV");
        QVERIFY(s.Tl_HledatVyraz->isEnabled());
        QVERIFY(s.Tl_OdZacatku->isEnabled());
        s.Tl_HledatVyraz->click();
        QCOMPARE(p.Aktualni(), QStringLiteral("Novák"));
        QCOMPARE(p.h->HledatPole, QStringLiteral("Prijmeni"));
        QCOMPARE(p.h->HledatText, QStringLiteral("NOV"));
        QCOMPARE(p.h->La_Hledat->text(), QStringLiteral("Výraz: NOV v poli: Příjmení"));
        s.Tl_HledatVyraz->click();
        QCOMPARE(p.Aktualni(), QStringLiteral("Nováková"));
        QVERIFY(p.o.Zaznamy().isEmpty());
        // Nothing after it: the message, and the last card stands current.
        s.Tl_HledatVyraz->click();
        QCOMPARE(p.o.Texty(), QStringList{"Hledaný výraz: NOV nebyl v poli Příjmení nalezen."});
        QCOMPARE(p.Aktualni(), QStringLiteral("Dvořák"));
        // "Zpět" goes to the card of the dialog's start.
        s.Tl_Zpet->click();
        QCOMPARE(p.Aktualni(), QStringLiteral("Čermák"));

        // A text that only the current card holds is not found from it, but
        // "Od začátku" looks at the first card too.
        p.o.Vycistit();
        s.Cb_Retezec->setEditText(QString::fromUtf8("čer"));
        s.Tl_HledatVyraz->click();
        QCOMPARE(p.o.Texty(), QStringList{"Hledaný výraz: čer nebyl v poli Příjmení nalezen."});
        p.o.Vycistit();
        s.Tl_OdZacatku->click();
        QVERIFY(p.o.Zaznamy().isEmpty());
        QCOMPARE(p.Aktualni(), QStringLiteral("Čermák"));
        QVERIFY(!s.Tl_OdZacatku->isEnabled());

        // Whole values only.
        s.Celevyrazy->setChecked(true);
        s.Cb_Retezec->setEditText("novák");
        s.Tl_HledatVyraz->click();
        QCOMPARE(p.Aktualni(), QStringLiteral("Novák"));
        s.Tl_HledatVyraz->click();
        QCOMPARE(p.Aktualni(), QStringLiteral("Dvořák"));  // Nováková is not the whole value

        // Enter in the text searches (the default button).
        s.show();
        s.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&s));
        s.Celevyrazy->setChecked(false);
        s.Tl_Zpet->click();
        s.Cb_Retezec->lineEdit()->selectAll();
        QTest::keyClicks(s.Cb_Retezec->lineEdit(), "svob");
        QTest::keyClick(s.Cb_Retezec->lineEdit(), Qt::Key_Return);
        QCOMPARE(p.Aktualni(), QStringLiteral("Svoboda"));
        QVERIFY(s.isVisible());
        QCOMPARE(s.Historie().first(), QStringLiteral("svob"));

        // An empty text is refused.
        p.o.Vycistit();
        s.Cb_Retezec->setEditText(QString());
        s.Tl_HledatVyraz->click();
        QCOMPARE(p.o.Texty(), QStringList{"Není zadaný hledaný výraz ..."});
    }

    // F3 repeats the last search from the card after the current one.
    void hledatDalsi() {
        TProstredi p;
        p.Prijmeni({"Čermák", "Novák", "Svoboda", "Nováková"});
        {
            THledat s(*p.h);
            s.Cb_Retezec->setEditText("nov");
            s.Tl_HledatVyraz->click();
            s.Tl_Storno->click();
        }
        QCOMPARE(p.Aktualni(), QStringLiteral("Novák"));
        QVERIFY(p.h->Akce_HledatDalsi->isEnabled());
        p.h->Akce_HledatDalsi->trigger();
        QCOMPARE(p.Aktualni(), QStringLiteral("Nováková"));
        p.h->Akce_HledatDalsi->trigger();
        QCOMPARE(p.o.Texty(), QStringList{"Hledaný výraz: nov nebyl v poli Příjmení nalezen."});
        // The next dialog opens on the field of the last search.
        p.h->HledatPole = QStringLiteral("Diagnoza");
        THledat s(*p.h);
        QCOMPARE(s.Cb_Pole->currentText(), QStringLiteral("Diagnóza"));
    }

    // 25 searches keep the 20 most recent, all of which come back.
    void historie() {
        TProstredi p;
        p.Prijmeni({"Novák"});
        {
            THledat s(*p.h);
            for (int i = 1; i <= 25; ++i) {
                s.Cb_Retezec->setEditText(QStringLiteral("hledání %1").arg(i));
                s.Tl_HledatVyraz->click();
            }
            // Searching an older text again moves it to the top.
            s.Cb_Retezec->setEditText("hledání 10");
            s.Tl_HledatVyraz->click();
            s.Tl_Storno->click();
        }
        QStringList ocekavane{"hledání 10"};
        for (int i = 25; i >= 6; --i)
            if (i != 10) ocekavane << QStringLiteral("hledání %1").arg(i);
        {
            QSettings ini(p.h->SouborIni, QSettings::IniFormat);
            QCOMPARE(ini.value("Seznam/Polozka1").toString(), QStringLiteral("hledání 10"));
            QCOMPARE(ini.value("Seznam/Polozka20").toString(), QStringLiteral("hledání 6"));
            QVERIFY(!ini.contains("Seznam/Polozka21"));
        }
        QCOMPARE(NacistHistoriiHledani(p.h->SouborIni), ocekavane);
        THledat s(*p.h);
        QCOMPARE(s.Historie(), ocekavane);
        QCOMPARE(s.Cb_Pole->currentText(), QStringLiteral("Příjmení"));
        // A short history fills the other places with "none".
        UlozitHistoriiHledani(p.h->SouborIni, {"a", "b"});
        QSettings ini(p.h->SouborIni, QSettings::IniFormat);
        QCOMPARE(ini.value("Seznam/Polozka3").toString(), QStringLiteral("none"));
        QCOMPARE(NacistHistoriiHledani(p.h->SouborIni), (QStringList{"a", "b"}));
    }
};

APP_TEST_MAIN(TestFiltr)
#include "tst_filtr.moc"
