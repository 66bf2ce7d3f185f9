/*
 * Joins a record set, a grid and a set of actions into one editing window, with the parts that
 * differ left to the subclasses. Buttons and keys call the Akce methods, which change the record
 * set; its signals come back to the two DataSource1 methods, which refresh the labels and the
 * enabled actions. A post runs the subclass's check through a hook set in the constructor. The
 * constructor does not open the table, so Otevrit has to run before the dialog has rows to show,
 * and reject settles a row being edited before it closes.
 */
#include "ciselnik.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "akce.h"
#include "hlavni_f.h"
#include "ikony.h"
#include "jadrko.h"
#include "tlacitka.h"

namespace vidimka {

TCiselnik::TCiselnik(THlavni& hlavni, const TPopis& popis) : QDialog(&hlavni), hlavni_(hlavni), popis_(popis) {
    // The first eight characters of the table's name are replaced by the fixed prefix, so
    // "CiselnikZdrPoj" gives "Ciselnik" + "ZdrPoj".
    setObjectName(QStringLiteral("Ciselnik") + popis.tabulka.mid(QStringLiteral("Ciselnik").size()));
    setWindowTitle(popis.titulek);
    resize(520, 420);

    ADODataSet1 = new db::TRecordSet(this);
    ADODataSet1->setObjectName(QStringLiteral("ADODataSet1"));
    ADODataSet1->SetConnectionName(hlavni.NazevSpojeni);
    ADODataSet1->SetTableName(popis.tabulka);
    // Kontrola is pure virtual here, so the hook may run only once the subclass is built. The
    // check has already shown its message, so a refusal leaves by EAbort, which carries no text of
    // its own.
    ADODataSet1->SetBeforePost([this] {
        if (!Kontrola()) throw app::EAbort();
    });

    Akce_NaZacatek = AkceOkna(this, "Akce_NaZacatek", QString(), QStringLiteral("Přechod na první položku"), {},
                              [this] { ADODataSet1->First(); });
    Akce_Vzad = AkceOkna(this, "Akce_Vzad", QString(), QStringLiteral("Přechod na předchozí položku"), {},
                         [this] { ADODataSet1->Prior(); });
    // A step past the last row ends in the Eof state; Last then goes back, so that a row stays
    // current.
    Akce_Vpred = AkceOkna(this, "Akce_Vpred", QString(), QStringLiteral("Přechod na následující položku"), {}, [this] {
        ADODataSet1->Next();
        if (ADODataSet1->Eof()) ADODataSet1->Last();
    });
    Akce_NaKonec = AkceOkna(this, "Akce_NaKonec", QString(), QStringLiteral("Přechod na poslední položku"), {},
                            [this] { ADODataSet1->Last(); });
    Akce_NaZacatek->setIcon(Ikona(TIkona::Prvni));
    Akce_Vzad->setIcon(Ikona(TIkona::Predchozi));
    Akce_Vpred->setIcon(Ikona(TIkona::Dalsi));
    Akce_NaKonec->setIcon(Ikona(TIkona::Posledni));
    Akce_Novy = AkceOkna(this, "Akce_Novy", QStringLiteral("Nový"), QStringLiteral("Nový záznam"),
                         QKeySequence(Qt::Key_Insert), [this] { AkceNovy(); });
    Akce_Edit = AkceOkna(this, "Akce_Edit", QStringLiteral("Oprava"), QStringLiteral("Oprava záznamu"), {},
                         [this] { AkceEdit(); });
    // Ctrl+Del is a shortcut of the window (below), so that it can say why a row
    // being typed cannot be deleted.
    Akce_Smazat = AkceOkna(this, "Akce_Smazat", QStringLiteral("Smazat"), QStringLiteral("Smazat záznam"), {},
                           [this] { AkceSmazat(); });
    Akce_Ulozit = AkceOkna(this, "Akce_Ulozit", QStringLiteral("Uložit"), QStringLiteral("Uložit změny"), {},
                           [this] { AkceUlozit(); });
    Akce_Storno = AkceOkna(this, "Akce_Storno", QStringLiteral("Storno"), QStringLiteral("Stornovat změny"), {},
                           [this] { AkceStorno(); });
    Akce_Vypis = AkceOkna(this, "Akce_Vypis", QStringLiteral("Výpis"), QStringLiteral("Výpis aktuálního záznamu"), {},
                          [this] { AkceVypis(); });
    Akce_Napoveda = AkceOkna(this, "Akce_Napoveda", QStringLiteral("Nápověda"), QStringLiteral("Kontextová nápověda"),
                             QKeySequence(Qt::Key_F1), [this] { hlavni_.ZobrazNapovedu(popis_.kontextNapovedy); });
    // Esc closes through the dialog's own key (reject), after a cell being edited
    // has taken it to give up its text.
    Akce_Zavrit = AkceOkna(this, "Akce_Zavrit", QStringLiteral("Zavřít"), QStringLiteral("Zavřít formulář"), {},
                           [this] { reject(); });
    // The shortcut is not tied to Akce_Smazat's enabled state, so AkceSmazat can run in any state
    // and has to do its own checks.
    auto* smazat = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Delete), this);
    connect(smazat, &QShortcut::activated, this, [this] { app::RunGuarded([this] { AkceSmazat(); }); });

    DBGrid1 = new db::TDBGrid(this);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    DBGrid1->SetRecordSet(ADODataSet1);
    // A read-only database lets the list be looked at only.
    DBGrid1->SetReadOnly(hlavni.JenProCteni);
    // The double click goes through the action and not straight to AkceEdit: a disabled action
    // ignores trigger, so nothing happens in a read-only database or while a row is being edited.
    connect(DBGrid1, &db::TDBGrid::DblClick, this, [this] { Akce_Edit->trigger(); });

    La_Pocitadlo = new QLabel(QStringLiteral("0 z 0"), this);
    La_Pocitadlo->setObjectName(QStringLiteral("La_Pocitadlo"));
    La_Rezim = new QLabel(this);
    La_Rezim->setObjectName(QStringLiteral("La_Rezim"));

    auto* horni = new QHBoxLayout;
    for (QAction* a : {Akce_NaZacatek, Akce_Vzad, Akce_Vpred, Akce_NaKonec}) horni->addWidget(RychleTlacitko(this, a));
    horni->addSpacing(8);
    horni->addWidget(La_Pocitadlo);
    horni->addStretch(1);
    horni->addWidget(La_Rezim);

    // The buttons leave the focus in the grid, where a cell may be being edited.
    auto* boky = new QVBoxLayout;
    const auto tlacitko = [this, boky](QAction* a) {
        QPushButton* t = TlacitkoAkce(this, a);
        t->setFocusPolicy(Qt::NoFocus);
        boky->addWidget(t);
    };
    for (QAction* a : {Akce_Novy, Akce_Edit, Akce_Smazat, Akce_Ulozit, Akce_Storno, Akce_Vypis}) tlacitko(a);
    boky->addStretch(1);
    tlacitko(Akce_Napoveda);
    tlacitko(Akce_Zavrit);

    auto* stred = new QHBoxLayout;
    stred->addWidget(DBGrid1, 1);
    stred->addLayout(boky);
    auto* svisle = new QVBoxLayout(this);
    svisle->addLayout(horni);
    svisle->addLayout(stred, 1);

    // A change of layout can change the number of rows, so it refreshes the counter and the moves
    // just as a change of data does.
    connect(ADODataSet1, &db::TRecordSet::DataChange, this, [this] { DataSource1DataChange(); });
    connect(ADODataSet1, &db::TRecordSet::LayoutChanged, this, [this] { DataSource1DataChange(); });
    connect(ADODataSet1, &db::TRecordSet::StateChange, this, [this] { DataSource1StateChange(); });
    // Both are called once by hand, since no signal has come yet and the actions would otherwise
    // start enabled over a closed table.
    DataSource1StateChange();
    DataSource1DataChange();
}

TCiselnik::~TCiselnik() {
    // The subclass part is already destroyed here, so a post started from Close must not reach the
    // pure virtual Kontrola. The hook is therefore dropped first.
    ADODataSet1->SetBeforePost({});
    ADODataSet1->Close();
}

// A throw from Open leaves before the columns are touched. The columns come from the table's own
// fields, so Kod, Popis and Klic give two columns, each 64 wide until the subclass sets its
// widths.
void TCiselnik::Otevrit() {
    ADODataSet1->Open();
    QList<db::TColumn> sloupce;
    // The folded key is the database's own, filled by its triggers.
    for (const db::TFieldDef& f : ADODataSet1->FieldDefs())
        if (f.name.compare(QLatin1String("Klic"), Qt::CaseInsensitive) != 0) sloupce.append({f.name, f.name, 64});
    // The columns must exist before NastavitSloupce, as a subclass may set widths by column
    // number.
    DBGrid1->SetColumns(sloupce);
    NastavitSloupce();
}

void TCiselnik::showEvent(QShowEvent* udalost) {
    QDialog::showEvent(udalost);
    // Widths that depend on the grid's size are known once it is laid out.
    if (!sloupceNastaveny_ && ADODataSet1->Active()) {
        // Done on the first show with an open table; a later show leaves the widths as the user
        // has set them.
        sloupceNastaveny_ = true;
        NastavitSloupce();
    }
    DBGrid1->setFocus();
}

QString TCiselnik::Text(const QString& pole) const {
    return ADODataSet1->AsString(pole);
}

// Row 1 of 5 shows "1 z 5" with the moves back disabled and the moves forward enabled; on row 5 it
// is the other way round.
void TCiselnik::DataSource1DataChange() {
    const int cislo = ADODataSet1->RecNo();
    const int pocet = ADODataSet1->RecordCount();
    // A negative position, as when there is no current row, is shown as 0.
    La_Pocitadlo->setText(QStringLiteral("%1 z %2").arg(qMax(cislo, 0)).arg(pocet));
    Akce_NaZacatek->setEnabled(cislo > 1);
    Akce_Vzad->setEnabled(cislo > 1);
    // The count is tested too, because a position of -1 would pass as less than 0 rows.
    Akce_NaKonec->setEnabled(cislo < pocet && pocet > 0);
    Akce_Vpred->setEnabled(cislo < pocet && pocet > 0);
    // The same rule for these two actions stands in DataSource1StateChange, because the number of
    // rows can change while the state stays the same, and the state while the rows stay.
    const bool prohlizeni = ADODataSet1->State() == db::dsBrowse && !hlavni_.JenProCteni;
    Akce_Edit->setEnabled(pocet > 0 && prohlizeni);
    Akce_Smazat->setEnabled(pocet > 0 && prohlizeni);
}

// Browsing offers new, edit and delete, the last two when there are rows; edit and insert offer
// save and cancel; any other state, such as a closed table, offers none of the five and clears the
// label.
void TCiselnik::DataSource1StateChange() {
    const db::TDataSetState stav = ADODataSet1->State();
    switch (stav) {
        case db::dsBrowse:
            La_Rezim->setText(QStringLiteral("[Prohlížení]"));
            break;
        case db::dsEdit:
            La_Rezim->setText(QStringLiteral("[Editace]"));
            break;
        case db::dsInsert:
            La_Rezim->setText(QStringLiteral("[Vkládání]"));
            break;
        default:
            La_Rezim->clear();
    }
    // A read-only database counts as not browsing, which turns off new, edit and delete together.
    const bool prohlizeni = stav == db::dsBrowse && !hlavni_.JenProCteni;
    const bool upravy = stav == db::dsEdit || stav == db::dsInsert;
    const bool radky = ADODataSet1->RecordCount() > 0;
    Akce_Novy->setEnabled(prohlizeni);
    Akce_Edit->setEnabled(prohlizeni && radky);
    Akce_Smazat->setEnabled(prohlizeni && radky);
    Akce_Ulozit->setEnabled(upravy);
    Akce_Storno->setEnabled(upravy);
}

void TCiselnik::AkceNovy() {
    DBGrid1->setFocus();
    ADODataSet1->Append();
}

void TCiselnik::AkceEdit() {
    if (ADODataSet1->IsEmpty()) return;
    DBGrid1->setFocus();
    ADODataSet1->Edit();
}

void TCiselnik::AkceSmazat() {
    if (hlavni_.JenProCteni) return;
    // The open cell is handed over before the state is read, so that text still being typed counts
    // as an edit and is not lost behind the question.
    DBGrid1->CommitEditor();
    if (ADODataSet1->State() == db::dsEdit) {
        Jadrko::ZpravaInfo(QStringLiteral("Odstranění záznamu v režimu Editace není možné."));
        return;
    }
    if (ADODataSet1->State() == db::dsInsert) {
        Jadrko::ZpravaInfo(QStringLiteral("Odstranění záznamu v režimu Vkládání není možné."));
        return;
    }
    // The shortcut also works over a closed or empty table, where there is no row to ask about.
    if (!ADODataSet1->Active() || ADODataSet1->IsEmpty()) return;
    // The question names the row by its Popis, so a code list table needs that column. Any answer
    // but yes keeps the row.
    if (Jadrko::Dotaz(QStringLiteral("Varování"),
                      QStringLiteral("Opravdu chcete odstranit záznam \"") + Text(QStringLiteral("Popis")) +
                          QStringLiteral("\" ?"),
                      2) == Jadrko::idYes)
        ADODataSet1->Delete();
}

void TCiselnik::AkceUlozit() {
    // Without this the text in the open cell would be missing from the posted row. Post then runs
    // Kontrola, and a refusal leaves this method as an exception, which reject catches with
    // RunGuarded.
    DBGrid1->CommitEditor();
    ADODataSet1->Post();
}

void TCiselnik::AkceStorno() {
    // The cell gives up its text first, so that it cannot write it back into a row already
    // dropped.
    DBGrid1->CancelEditor();
    ADODataSet1->Cancel();
}

// Rows are read by index from 0, without moving the current row. An empty table gives an empty
// text.
QString TCiselnik::TextVypisu() const {
    QString text;
    for (int i = 0; i < ADODataSet1->RecordCount(); ++i) text += RadekVypisu(i) + u'\n';
    return text;
}

void TCiselnik::AkceVypis() {
    Jadrko::TextoveOkno(windowTitle(), TextVypisu(), 600, 540, false, 0, true, false);
}

void TCiselnik::reject() {
    DBGrid1->CommitEditor();
    // Read after the cell is handed over, since that can be what puts the row into the edit state.
    const db::TDataSetState stav = ADODataSet1->State();
    if (stav == db::dsEdit || stav == db::dsInsert) {
        const int odpoved = Jadrko::Dotaz(QStringLiteral("Pozor!"),
                                          QStringLiteral("Formulář je v režimu editace. Pokud byly hodnoty záznamu "
                                                         "změněny, požadujete jejich uložení?"),
                                          3);
        // Any other answer, such as cancelling the question, leaves the row and the dialog as they
        // were.
        if (odpoved != Jadrko::idYes && odpoved != Jadrko::idNo) return;
        if (odpoved == Jadrko::idYes) {
            // A row that fails its checks or that the database refuses keeps the
            // dialog open with what was typed.
            app::RunGuarded([this] { AkceUlozit(); });
            // RunGuarded gives no result here, so the state tells it: a row that was stored is
            // back in browsing, and one still in edit or insert was refused.
            if (ADODataSet1->State() != db::dsBrowse) return;
        } else {
            AkceStorno();
        }
    }
    // Reached with no row pending: it was stored, dropped, or never there.
    ADODataSet1->Close();
    QDialog::reject();
}

}  // namespace vidimka
