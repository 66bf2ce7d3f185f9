/*
 * Shows one card of the main window's record set in a modal dialog, either to edit the current
 * record or to enter a new one. The constructor builds the controls, loads the two code lists, and
 * only then fills or empties the form, because the fill selects items from those lists. A change
 * of a control enables Akce_Ok, and that enabled state serves as the mark of unsaved changes when
 * the user closes, confirms or moves to another record; plneni_ holds the mark back while the code
 * itself writes the controls. Saving runs Zkontrolovat first, then ulozitzmeny writes the fields
 * through the record set and either posts or cancels them. The navigation buttons trigger the main
 * window's own actions and read the form again afterwards.
 */
#include "editace_f.h"

#include <QAction>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSqlError>
#include <QSqlQuery>
#include <QVBoxLayout>

#include "akce.h"
#include "db/recordset.h"
#include "db/spojeni.h"
#include "hlavni_f.h"
#include "ikony.h"
#include "jadrko.h"
#include "rozsireni.h"
#include "tlacitka.h"

namespace vidimka {

namespace {

// AkceOk and Navigovat add the cause on a line of its own below this text.
const QString kChybaUlozeni = QStringLiteral(
    "Při ukládání záznamu došlo k chybě. Některé položky záznamu jsou pravděpodobně nesprávně zadané. "
    "Proces byl přerušen.");
// Shared by AkceOk in edit mode and by Navigovat, so that both ask about unsaved changes in the
// same words.
const QString kTitulekZmeny = QStringLiteral("V záznamu byly provedeny změny");
const QString kOtazkaZmeny = QStringLiteral("Chcete tyto změny uložit?");

// Reads a list's rows as display texts. With sKodem the first two columns are joined, so code 123
// with text Abc gives "123 - Abc"; naplnit and ulozitzmeny take the code back from the first three
// characters, so it has to stay at the start. A failed query throws instead of returning an empty
// list.
QStringList RadkySql(const QString& spojeni, const QString& prikaz, bool sKodem) {
    QSqlQuery q(QSqlDatabase::database(spojeni, false));
    // Has to be set before exec to take effect; the rows are read once from first to last, so
    // nothing needs to be kept for going back.
    q.setForwardOnly(true);
    if (!q.exec(prikaz))
        throw db::EDatabaseError(QStringLiteral("Chyba databáze: ") + db::PricinaChyby(q.lastError()),
                                 db::TextChyby(q.lastError()));
    QStringList radky;
    while (q.next())
        radky << (sKodem ? q.value(0).toString() + QStringLiteral(" - ") + q.value(1).toString()
                         : q.value(0).toString());
    return radky;
}

}  // namespace

// The mode is read once from RezimEditace: 0 means a new card, and any other value counts as 1,
// editing the current one. The caller therefore sets it before the window is created.
TEditace::TEditace(THlavni& hlavni) : QDialog(&hlavni), hlavni_(hlavni), rezim_(hlavni.RezimEditace == 0 ? 0 : 1) {
    VytvoritOkno();
    NaplnPojistovny();
    NaplnDiagnozy();
    if (rezim_ == 1) {
        setWindowTitle(QStringLiteral("Editace aktuálního záznamu"));
        naplnit();
    } else {
        setWindowTitle(QStringLiteral("Nový záznam"));
        // A new card has no neighbours to move to, so Navigovat is offered only in edit mode.
        for (QAction* a : {Akce_NaZacatek, Akce_Vzad, Akce_Vpred, Akce_NaKonec}) a->setVisible(false);
        // The count the set would have with this card: with 12 records the label reads "nový
        // (13)".
        La_Pocitadlo->setText(QStringLiteral("nový (%1)").arg(hlavni_.ADODataSet1->RecordCount() + 1));
        vyprazdnit();
    }
    // Unlike naplnit, vyprazdnit does not touch OK, so a new card depends on this line to start
    // without unsaved changes.
    Akce_Ok->setEnabled(false);
}

TEditace::~TEditace() {
    // The controls go after this part of the window: a list that tells of its text
    // as it is taken down must not reach the window's handlers.
    for (QObject* o : findChildren<QObject*>()) QObject::disconnect(o, nullptr, this, nullptr);
}

// Builds the whole window and connects the change signals before any data is loaded. Whatever
// fills a control later must therefore block its signals or set plneni_, or the fill would count
// as the user's change.
void TEditace::VytvoritOkno() {
    setObjectName(QStringLiteral("Editace"));
    const db::TRecordSet* ds = hlavni_.ADODataSet1;

    // The four moves go through Navigovat rather than straight to the main window's actions, so
    // that unsaved changes are settled before the record set leaves the card.
    Akce_NaZacatek = AkceOkna(this, "Akce_NaZacatek", QString(), QStringLiteral("Přechod na první položku"), {},
                              [this] { Navigovat(hlavni_.Akce_NaZacatek); });
    Akce_Vzad = AkceOkna(this, "Akce_Vzad", QString(), QStringLiteral("Přechod na předchozí položku"), {},
                         [this] { Navigovat(hlavni_.Akce_Vzad); });
    Akce_Vpred = AkceOkna(this, "Akce_Vpred", QString(), QStringLiteral("Přechod na následující položku"), {},
                          [this] { Navigovat(hlavni_.Akce_Vpred); });
    Akce_NaKonec = AkceOkna(this, "Akce_NaKonec", QString(), QStringLiteral("Přechod na poslední položku"), {},
                            [this] { Navigovat(hlavni_.Akce_NaKonec); });
    Akce_NaZacatek->setIcon(Ikona(TIkona::Prvni));
    Akce_Vzad->setIcon(Ikona(TIkona::Predchozi));
    Akce_Vpred->setIcon(Ikona(TIkona::Dalsi));
    Akce_NaKonec->setIcon(Ikona(TIkona::Posledni));
    // Esc reaches OK through the keys the window sees first (eventFilter).
    Akce_Ok = AkceOkna(this, "Akce_Ok", QStringLiteral("Ok"), QStringLiteral("Potvrdit a zapsat změny"), {},
                       [this] { AkceOk(); });
    // Calls done directly and not reject, which would turn to OK when there are changes; this is
    // the way out that asks nothing and drops them.
    Akce_Storno = AkceOkna(this, "Akce_Storno", QStringLiteral("Storno"), QStringLiteral("Stornovat změny"), {},
                           [this] { done(QDialog::Rejected); });
    Akce_Napoveda = AkceOkna(this, "Akce_Napoveda", QStringLiteral("Nápověda"), QStringLiteral("Kontextová nápověda"),
                             QKeySequence(Qt::Key_F1), [this] { hlavni_.ZobrazNapovedu(rezim_ == 0 ? 120 : 130); });

    Ed_Jmeno = new QLineEdit(this);
    Ed_Jmeno->setObjectName(QStringLiteral("Ed_Jmeno"));
    Ed_Jmeno->setMaxLength(50);
    Ed_Prijmeni = new QLineEdit(this);
    Ed_Prijmeni->setObjectName(QStringLiteral("Ed_Prijmeni"));
    Ed_Prijmeni->setMaxLength(50);
    Ed_RC = new QLineEdit(this);
    Ed_RC->setObjectName(QStringLiteral("Ed_RC"));
    Ed_RC->setMaxLength(11);

    Cb_RokNaroz = new QComboBox(this);
    Cb_RokNaroz->setObjectName(QStringLiteral("Cb_RokNaroz"));
    Cb_RokNaroz->setEditable(true);
    Cb_RokNaroz->setInsertPolicy(QComboBox::NoInsert);
    Cb_RokNaroz->lineEdit()->setMaxLength(4);
    // Limits typing to at most four digits but lets an unfinished or empty year through; whether
    // the year is acceptable is decided in Zkontrolovat.
    Cb_RokNaroz->lineEdit()->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,4}")), Cb_RokNaroz));
    Cb_RokNaroz->setMaxVisibleItems(16);
    // Newest year first. A year missing from the list can still be typed, and Zkontrolovat
    // measures it against kNejstarsiRok, not against the end of this list.
    for (int rok = QDate::currentDate().year(); rok >= kPrvniRok; --rok) Cb_RokNaroz->addItem(QString::number(rok));

    Cb_ZdrPoj = new QComboBox(this);
    Cb_ZdrPoj->setObjectName(QStringLiteral("Cb_ZdrPoj"));
    Cb_ZdrPoj->setMaxVisibleItems(16);
    Cb_ZdrPoj->setMinimumWidth(260);

    Cb_Pohlavi = new QComboBox(this);
    Cb_Pohlavi->setObjectName(QStringLiteral("Cb_Pohlavi"));
    Cb_Pohlavi->addItems({QStringLiteral("muž"), QStringLiteral("žena")});

    // A diagnosis is one of the code list or a text of its own, as long as its field allows.
    Cb_Diagnoza = new QComboBox(this);
    Cb_Diagnoza->setObjectName(QStringLiteral("Cb_Diagnoza"));
    Cb_Diagnoza->setEditable(true);
    Cb_Diagnoza->setInsertPolicy(QComboBox::NoInsert);
    Cb_Diagnoza->setMaxVisibleItems(16);
    // The length limit comes from the field's definition, capped at 255. A size of 40 gives 40 and
    // a size of 1000 gives 255; a missing field or a size of 0 also gives 255.
    const int diagnoza = ds->FieldIndex(QStringLiteral("Diagnoza"));
    const int delkaDiagnozy = diagnoza >= 0 ? ds->FieldDef(diagnoza).size : 0;
    Cb_Diagnoza->lineEdit()->setMaxLength(delkaDiagnozy > 0 ? qMin(delkaDiagnozy, 255) : 255);

    Me_Poznamka = new QPlainTextEdit(this);
    Me_Poznamka->setObjectName(QStringLiteral("Me_Poznamka"));
    Me_Poznamka->setTabChangesFocus(true);
    Me_Poznamka->setFixedHeight(90);

    Dt_Datum = new QDateEdit(this);
    Dt_Datum->setObjectName(QStringLiteral("Dt_Datum"));
    Dt_Datum->setCalendarPopup(true);
    Dt_Datum->setDisplayFormat(QStringLiteral("d.M.yyyy"));
    Tl_Dnes = new QPushButton(QStringLiteral("Dnes"), this);
    Tl_Dnes->setObjectName(QStringLiteral("Tl_Dnes"));
    // Keeps the dialog from taking this button as its default one, which Enter would press.
    Tl_Dnes->setAutoDefault(false);
    Tl_Dnes->setFocusPolicy(Qt::ClickFocus);  // not on the Tab key's way

    La_Pocitadlo = new QLabel(this);
    La_Pocitadlo->setObjectName(QStringLiteral("La_Pocitadlo"));

    auto* formular = new QFormLayout;
    const auto radek = [&](const char* pole, QWidget* w) { formular->addRow(hlavni_.NazevPole(pole) + u':', w); };
    radek("Jmeno", Ed_Jmeno);
    radek("Prijmeni", Ed_Prijmeni);
    radek("RC", Ed_RC);
    radek("RokNaroz", Cb_RokNaroz);
    radek("ZdrPoj", Cb_ZdrPoj);
    radek("Pohlavi", Cb_Pohlavi);
    radek("Diagnoza", Cb_Diagnoza);
    radek("Poznamka", Me_Poznamka);
    auto* datum = new QHBoxLayout;
    datum->addWidget(Dt_Datum, 1);
    datum->addWidget(Tl_Dnes);
    formular->addRow(hlavni_.NazevPole(QStringLiteral("Datum")) + u':', datum);

    auto* horni = new QHBoxLayout;
    for (QAction* a : {Akce_NaZacatek, Akce_Vzad, Akce_Vpred, Akce_NaKonec}) horni->addWidget(RychleTlacitko(this, a));
    horni->addSpacing(8);
    horni->addWidget(La_Pocitadlo);
    horni->addStretch(1);

    auto* dolni = new QHBoxLayout;
    dolni->addStretch(1);
    for (QAction* a : {Akce_Ok, Akce_Storno, Akce_Napoveda}) dolni->addWidget(TlacitkoAkce(this, a));

    auto* svisle = new QVBoxLayout(this);
    svisle->addLayout(horni);
    svisle->addLayout(formular);
    svisle->addLayout(dolni);
    // Takes the layout's size but at least 440 in width: a hint of 400 by 500 becomes 440 by 500.
    // The size is fixed before the lists are loaded, so a long item cannot widen the window.
    setFixedSize(sizeHint().expandedTo(QSize(440, 0)));

    // Every change of a control is an unsaved change.
    for (QLineEdit* e : {Ed_Jmeno, Ed_Prijmeni, Ed_RC}) connect(e, &QLineEdit::textChanged, this, [this] { Zmena(); });
    // Both signals are needed: a choice in a list without an edit line shows only as a change of
    // index, while typed text may change no index. A choice that raises both does no harm, as
    // Zmena only enables OK.
    for (QComboBox* c : {Cb_RokNaroz, Cb_ZdrPoj, Cb_Pohlavi, Cb_Diagnoza}) {
        connect(c, &QComboBox::currentIndexChanged, this, [this] { Zmena(); });
        connect(c, &QComboBox::editTextChanged, this, [this] { Zmena(); });
    }
    connect(Me_Poznamka, &QPlainTextEdit::textChanged, this, [this] {
        // The note's field holds 255 characters; what is typed or pasted past them is cut.
        if (Me_Poznamka->toPlainText().size() > kDelkaPoznamky) {
            // Without the blocker, setPlainText would enter this handler again. It also puts the
            // cursor at the start, so the position is remembered first and restored within the
            // shortened text: with a limit of 255, a cursor at 260 ends at 255.
            const QSignalBlocker blokovat(Me_Poznamka);
            QTextCursor kurzor = Me_Poznamka->textCursor();
            const int pozice = qMin(kurzor.position(), kDelkaPoznamky);
            Me_Poznamka->setPlainText(Me_Poznamka->toPlainText().left(kDelkaPoznamky));
            kurzor = Me_Poznamka->textCursor();
            kurzor.setPosition(pozice);
            Me_Poznamka->setTextCursor(kurzor);
        }
        Zmena();
    });
    connect(Dt_Datum, &QDateEdit::dateChanged, this, [this] { Zmena(); });
    // Zmena is called here as well because dateChanged is not sent when the date already is
    // today's. Only the date is replaced; the time in cas_ stays.
    connect(Tl_Dnes, &QPushButton::clicked, this, [this] {
        Dt_Datum->setDate(QDate::currentDate());
        Dt_Datum->setFocus();
        Zmena();
    });

    // The window sees the keys before its controls.
    for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);
}

// The rows are read before the list is cleared, so a failed query throws with the list untouched.
// Signals are blocked because loading the items is no change by the user.
void TEditace::NaplnPojistovny() {
    const QStringList radky =
        RadkySql(hlavni_.NazevSpojeni, QStringLiteral("SELECT Kod, Popis FROM CiselnikZdrPoj"), true);
    const QSignalBlocker blokovat(Cb_ZdrPoj);
    Cb_ZdrPoj->clear();
    Cb_ZdrPoj->addItems(radky);
    // Adding items to an empty list without an edit line selects the first one; no insurer may
    // look chosen until the card or the user gives one.
    Cb_ZdrPoj->setCurrentIndex(-1);
}

void TEditace::NaplnDiagnozy() {
    const QStringList radky =
        RadkySql(hlavni_.NazevSpojeni, QStringLiteral("SELECT Popis FROM CiselnikDiagnoza"), false);
    const QSignalBlocker blokovat(Cb_Diagnoza);
    Cb_Diagnoza->clear();
    Cb_Diagnoza->addItems(radky);
    Cb_Diagnoza->setCurrentIndex(-1);
    // The edit line is emptied on its own, since an index that already is -1 changes nothing and
    // would leave earlier text standing.
    Cb_Diagnoza->setEditText(QString());
}

// Selects the item equal to the text, or none. A year of 1985 found in the list is selected; one
// outside it gives index -1 and is written to the edit line. Cb_Pohlavi has no edit line, so an
// unknown value there stays unselected and Zkontrolovat asks for a choice.
void TEditace::VybratText(QComboBox* seznam, const QString& text) {
    const int i = text.isEmpty() ? -1 : seznam->findText(text, Qt::MatchExactly);
    seznam->setCurrentIndex(i);
    // A year or a diagnosis outside the lists stays as the card has it: saving the
    // card must not empty it.
    if (i < 0 && seznam->isEditable()) seznam->setEditText(text);
}

// Copies the current record into the controls. Runs when the window opens for editing, after each
// move, and after a save refused because the record had changed meanwhile; whatever the controls
// held before is overwritten.
void TEditace::naplnit() {
    const db::TRecordSet* ds = hlavni_.ADODataSet1;
    // From here to the end Zmena ignores the signals that the assignments below set off.
    plneni_ = true;
    Ed_Jmeno->setText(ds->AsString(QStringLiteral("Jmeno")));
    Ed_Prijmeni->setText(ds->AsString(QStringLiteral("Prijmeni")));
    Ed_RC->setText(ds->AsString(QStringLiteral("RC")));
    VybratText(Cb_RokNaroz, ds->AsString(QStringLiteral("RokNaroz")));
    VybratText(Cb_Pohlavi, ds->AsString(QStringLiteral("Pohlavi")));
    VybratText(Cb_Diagnoza, ds->AsString(QStringLiteral("Diagnoza")));
    const QString kod = ds->AsString(QStringLiteral("ZdrPoj"));
    // The item an earlier card's code got when the list did not hold it.
    for (int i = Cb_ZdrPoj->count() - 1; i >= 0; --i)
        if (Cb_ZdrPoj->itemData(i).toBool()) Cb_ZdrPoj->removeItem(i);
    int pojistovna = -1;
    for (int i = 0; !kod.isEmpty() && i < Cb_ZdrPoj->count(); ++i) {
        // List items begin with the code, so "123 - Abc" matches a card that holds 123, in any
        // letter case. An empty code skips the loop and leaves no insurer selected.
        if (QString::compare(Cb_ZdrPoj->itemText(i).left(3), kod, Qt::CaseInsensitive) == 0) {
            pojistovna = i;
            break;
        }
    }
    // A code the list no longer holds (deleted or recoded there) stays the
    // card's: changes of the code lists do not change what the cards hold, and
    // the card can be saved without choosing another insurer.
    if (pojistovna < 0 && kod.size() == 3) {
        // The text again starts with the code, so saving takes the same three characters back. The
        // value true marks the item as belonging to this card only, and the next fill removes it.
        // A code of another length could not be read back that way and is left unselected.
        Cb_ZdrPoj->addItem(kod + QStringLiteral(" (není v číselníku)"), true);
        pojistovna = Cb_ZdrPoj->count() - 1;
    }
    Cb_ZdrPoj->setCurrentIndex(pojistovna);
    Me_Poznamka->setPlainText(ds->AsString(QStringLiteral("Poznamka")));
    const QVariant datum = ds->Value(QStringLiteral("Datum"));
    // A date that is missing or cannot be read is replaced by the present moment, without marking
    // the card as changed.
    const QDateTime kdy = datum.metaType().id() == QMetaType::QDateTime && datum.toDateTime().isValid()
                              ? datum.toDateTime()
                              : QDateTime::currentDateTime();
    Dt_Datum->setDate(kdy.date());
    // Dt_Datum edits only the day, so the time is kept aside and joined again on saving: a card of
    // 5 March 14:20 moved to 7 March is saved as 7 March 14:20.
    cas_ = kdy.time();
    // The main window's actions know whether there is a record in that direction; their state is
    // copied on each fill, since it may differ after a move.
    Akce_NaZacatek->setEnabled(hlavni_.Akce_NaZacatek->isEnabled());
    Akce_Vzad->setEnabled(hlavni_.Akce_Vzad->isEnabled());
    Akce_Vpred->setEnabled(hlavni_.Akce_Vpred->isEnabled());
    Akce_NaKonec->setEnabled(hlavni_.Akce_NaKonec->isEnabled());
    NastavitPocitadlo();
    // The controls now equal the record, so nothing is left to save.
    Akce_Ok->setEnabled(false);
    plneni_ = false;
}

void TEditace::NastavitPocitadlo() {
    const db::TRecordSet* ds = hlavni_.ADODataSet1;
    // A negative position is shown as 0, so a set without a current record reads "0 z 0" when it
    // is empty.
    La_Pocitadlo->setText(QStringLiteral("%1 z %2").arg(qMax(ds->RecNo(), 0)).arg(ds->RecordCount()));
}

// Prepares the form for a new card: no choice in the lists, empty texts, and the present date and
// time. The state of OK is left to the constructor.
void TEditace::vyprazdnit() {
    plneni_ = true;
    for (QLineEdit* e : {Ed_Jmeno, Ed_Prijmeni, Ed_RC}) e->clear();
    for (QComboBox* c : {Cb_RokNaroz, Cb_ZdrPoj, Cb_Pohlavi, Cb_Diagnoza}) {
        c->setCurrentIndex(-1);
        if (c->isEditable()) c->setEditText(QString());
    }
    Me_Poznamka->clear();
    const QDateTime ted = QDateTime::currentDateTime();
    Dt_Datum->setDate(ted.date());
    cas_ = ted.time();
    plneni_ = false;
}

// Enabling OK is the whole record of a change; eventFilter, reject and Navigovat read it from
// there. Putting the old value back by hand does not disable it again.
void TEditace::Zmena() {
    if (!plneni_) Akce_Ok->setEnabled(true);
}

void TEditace::showEvent(QShowEvent* udalost) {
    QDialog::showEvent(udalost);
    Ed_Jmeno->setFocus();
}

// Installed on the window's controls, so it decides about Enter and Esc before they do. Returning
// true ends the key here, false passes it on to the control.
bool TEditace::eventFilter(QObject* objekt, QEvent* udalost) {
    if (udalost->type() != QEvent::KeyPress) return QDialog::eventFilter(objekt, udalost);
    auto* w = qobject_cast<QWidget*>(objekt);
    // Only keys of this window: a list's open drop-down handles its own.
    if (!w || w->window() != this) return QDialog::eventFilter(objekt, udalost);
    const auto* k = static_cast<QKeyEvent*>(udalost);
    const bool enter = k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter;
    // The key is consumed even when OK is disabled, so that Ctrl+Enter never reaches the control
    // as an ordinary Enter.
    if (enter && (k->modifiers() & Qt::ControlModifier)) {
        if (Akce_Ok->isEnabled()) Akce_Ok->trigger();
        return true;
    }
    if (enter && k->modifiers() == Qt::NoModifier) {
        // In the note Enter breaks the line. Elsewhere it moves to the next control as Tab does,
        // instead of pressing a button.
        if (w == Me_Poznamka || Me_Poznamka->isAncestorOf(w)) return false;
        focusNextChild();
        return true;
    }
    if (k->key() == Qt::Key_Escape && k->modifiers() == Qt::NoModifier) {
        reject();
        return true;
    }
    return QDialog::eventFilter(objekt, udalost);
}

// Qt also calls this when the window is closed by its title bar. With unsaved changes it takes the
// path of OK, with its checks and its question, so the window may stay open; without them it
// closes at once.
void TEditace::reject() {
    if (Akce_Ok->isEnabled())
        Akce_Ok->trigger();
    else
        done(QDialog::Rejected);
}

// Checks the fields in the order of the form and stops at the first that fails, with a message and
// the focus moved there. Diagnosis and note may stay empty. Both ways of saving, AkceOk and
// Navigovat, have to pass through here before ulozitzmeny, which checks nothing itself.
bool TEditace::Zkontrolovat() {
    const auto chyba = [](QWidget* w, const QString& text) {
        Jadrko::ZpravaInfo(QStringLiteral("Záznam nelze uložit! ") + text);
        w->setFocus();
        return false;
    };
    if (Ed_Jmeno->text().trimmed().isEmpty()) return chyba(Ed_Jmeno, QStringLiteral("Není zadáno jméno."));
    if (Ed_Prijmeni->text().trimmed().isEmpty()) return chyba(Ed_Prijmeni, QStringLiteral("Není zadáno příjmení."));
    if (Ed_RC->text().trimmed().isEmpty()) return chyba(Ed_RC, QStringLiteral("Není zadáno rodné číslo."));
    if (Cb_RokNaroz->currentText().trimmed().isEmpty())
        return chyba(Cb_RokNaroz, QStringLiteral("Není zadán rok narození."));
    bool cislo = false;
    const QString rokText = Cb_RokNaroz->currentText().trimmed();
    const int rok = rokText.toInt(&cislo);
    const int letos = QDate::currentDate().year();
    // All four conditions are needed: 985 is a number but has three digits, and a four-digit year
    // may still lie before kNejstarsiRok or after the current year.
    if (!cislo || rokText.size() != 4 || rok < kNejstarsiRok || rok > letos)
        return chyba(Cb_RokNaroz,
                     QStringLiteral("Rok narození musí být letopočet od %1 do %2.").arg(kNejstarsiRok).arg(letos));
    // The item naplnit adds for a code missing from the list has an index too, so such a card
    // passes.
    if (Cb_ZdrPoj->currentIndex() < 0) return chyba(Cb_ZdrPoj, QStringLiteral("Není zadána zdravotní pojišťovna."));
    if (Cb_Pohlavi->currentIndex() < 0) return chyba(Cb_Pohlavi, QStringLiteral("Není vybráno pohlaví."));
    return true;
}

// Yes saves and closes only when the save succeeded, No closes without saving, and any other
// answer returns to the form with the changes in place. An incomplete card is refused before the
// question is asked.
void TEditace::AkceOk() {
    if (!Zkontrolovat()) return;
    const int odpoved = rezim_ == 0 ? Jadrko::Dotaz(QStringLiteral("Máte připravený nový záznam"),
                                                    QStringLiteral("Chcete tento nový záznam uložit?"), 3)
                                    : Jadrko::Dotaz(kTitulekZmeny, kOtazkaZmeny, 3);
    if (odpoved == Jadrko::idYes) {
        QString pricina, podrobnosti;
        if (ulozitzmeny(&pricina, &podrobnosti))
            done(QDialog::Accepted);
        else
            Jadrko::ZpravaInfo(kChybaUlozeni + u'\n' + pricina, podrobnosti);
    } else if (odpoved == Jadrko::idNo) {
        done(QDialog::Rejected);
    }
}

// Writes the form to the record set and returns whether it was posted. On an exception the started
// edit is cancelled, so the set is not left half edited, and the cause goes to the given pointers,
// which may be null.
bool TEditace::ulozitzmeny(QString* pricina, QString* podrobnosti) {
    db::TRecordSet* ds = hlavni_.ADODataSet1;
    try {
        // Append or Edit has to open the record before the values are set, and Post ends it. They
        // stand inside the try so that a failure at any step reaches Cancel.
        if (rezim_ == 0)
            ds->Append();
        else
            ds->Edit();
        ds->SetValue(QStringLiteral("Jmeno"), Ed_Jmeno->text());
        ds->SetValue(QStringLiteral("Prijmeni"), Ed_Prijmeni->text());
        ds->SetValue(QStringLiteral("RC"), Ed_RC->text());
        ds->SetValue(QStringLiteral("RokNaroz"), Cb_RokNaroz->currentText());
        const QString pojistovna = Cb_ZdrPoj->currentText();
        // Only the code is stored: both "123 - Abc" and "123 (není v číselníku)" give 123. With
        // nothing selected the text is empty and so is the value.
        ds->SetValue(QStringLiteral("ZdrPoj"), pojistovna.size() < 4 ? QString() : pojistovna.left(3));
        ds->SetValue(QStringLiteral("Pohlavi"), Cb_Pohlavi->currentText());
        ds->SetValue(QStringLiteral("Diagnoza"), Cb_Diagnoza->currentText());
        ds->SetValue(QStringLiteral("Poznamka"), Me_Poznamka->toPlainText());
        // The wall clock as chosen, in no time zone (see TextNaDatum).
        ds->SetValue(QStringLiteral("Datum"), QDateTime(Dt_Datum->date(), cas_, Qt::UTC));
        ds->Post();
    } catch (const db::EZmenenoMezitim& e) {
        // What the other copy saved is shown; the changes made here are typed again.
        ds->Cancel();
        if (pricina) *pricina = e.Zprava();
        // The fill also disables OK, so the window counts as unchanged until something is typed
        // again. A new card has no record to read back, and its typed values stay.
        if (rezim_ == 1) naplnit();
        return false;
    } catch (const app::EChyba& e) {
        ds->Cancel();
        if (pricina) *pricina = e.Zprava();
        if (podrobnosti) *podrobnosti = e.Podrobnosti();
        return false;
    } catch (const std::exception& e) {
        ds->Cancel();
        const QString text = QString::fromUtf8(e.what());
        // When no Czech cause is found for the text, the user gets a general sentence, and the
        // original wording goes to the details.
        const QString cesky = Jadrko::PricinaZTextu(text);
        if (pricina) *pricina = cesky.isEmpty() ? QStringLiteral("Neočekávaná chyba.") : cesky;
        if (podrobnosti) *podrobnosti = text;
        return false;
    }
    // The form now matches what was posted, so closing the window asks no further question.
    Akce_Ok->setEnabled(false);
    return true;
}

// Settles unsaved changes and then moves. After No nothing is written: the changes vanish when
// naplnit overwrites the controls. Any answer other than Yes or No cancels the move.
void TEditace::Navigovat(QAction* akceHlavni) {
    if (Akce_Ok->isEnabled()) {
        const int odpoved = Jadrko::Dotaz(kTitulekZmeny, kOtazkaZmeny, 3);
        if (odpoved != Jadrko::idYes && odpoved != Jadrko::idNo) return;
        // A save here is checked and reported as OK's is: the changes stay on view
        // and the card stays current until they are saved or dropped.
        if (odpoved == Jadrko::idYes) {
            if (!Zkontrolovat()) return;
            QString pricina, podrobnosti;
            if (!ulozitzmeny(&pricina, &podrobnosti)) {
                Jadrko::ZpravaInfo(kChybaUlozeni + u'\n' + pricina, podrobnosti);
                return;
            }
        }
    }
    // The main window's action moves the shared record set first; naplnit must follow it, as it
    // reads whichever record is then current.
    akceHlavni->trigger();
    naplnit();
}

// Returns only when the window is closed, and does not report whether the card was saved. A code
// list that cannot be read throws from the constructor, so the caller gets the exception and no
// window appears.
void ZobrazitEditaci(THlavni& hlavni) {
    TEditace editace(hlavni);
    editace.exec();
}

}  // namespace vidimka
