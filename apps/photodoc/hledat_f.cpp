/*
 * Finds a text in one field of the main window's recordset and makes the matching card current. In
 * the dialog, Hledat and OdZacatku both end in HledatOd, which renews the history in the combo
 * box, stores the field, text and whole-value flag in the main window and then walks the rows
 * through HledatOdRadku. The stored field and flag also set up the next dialog, since the
 * constructor reads them back. The history is loaded from the INI file in the constructor, lives
 * in the combo box while the dialog is open and is written back in done().
 */
#include "hledat_f.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

#include "akce.h"
#include "databaze.h"
#include "hlavni_f.h"
#include "jadrko.h"
#include "rozsireni.h"

namespace vidimka {

namespace {

const QString kSekce = QStringLiteral("Seznam");
const QString kVolneMisto = QStringLiteral("none");

// Places count from 1, so Klic(1) gives "Polozka1".
QString Klic(int misto) {
    return QStringLiteral("Polozka%1").arg(misto);
}

// The hourglass and the grid held still for the walk, given back on every path.
class TCekani {
public:
    explicit TCekani(db::TRecordSet* ds) : ds_(ds) {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        ds_->DisableControls();
    }
    ~TCekani() {
        ds_->EnableControls();
        QGuiApplication::restoreOverrideCursor();
    }

private:
    db::TRecordSet* ds_;
};

}  // namespace

QStringList NacistHistoriiHledani(const QString& souborIni) {
    QSettings ini(souborIni, QSettings::IniFormat);
    ini.beginGroup(kSekce);
    QStringList seznam;
    for (int i = 1; i <= THledat::kDelkaHistorie; ++i) {
        const QString t = ini.value(Klic(i)).toString();
        // Missing, empty and free places are skipped, so the list has no gaps and may be shorter
        // than kDelkaHistorie.
        if (!t.isEmpty() && t != kVolneMisto) seznam << t;
    }
    return seznam;
}

void UlozitHistoriiHledani(const QString& souborIni, const QStringList& seznam) {
    QSettings ini(souborIni, QSettings::IniFormat);
    ini.beginGroup(kSekce);
    // The loop runs over the whole range of places, not just the list, so texts left from a longer
    // history are overwritten. With three texts, Polozka1 to Polozka3 receive them and Polozka4 to
    // Polozka20 receive "none".
    for (int i = 1; i <= THledat::kDelkaHistorie; ++i)
        ini.setValue(Klic(i), i <= seznam.size() ? seznam[i - 1] : kVolneMisto);
    ini.endGroup();
    ini.sync();
}

bool HledatOdRadku(THlavni& hlavni, const QString& pole, const QString& text, bool celeVyrazy, int prvniRadek) {
    db::TRecordSet* ds = hlavni.ADODataSet1;
    // Without rows there is no card to move to, so the result is false and the position is not
    // touched.
    if (!ds->Active() || ds->IsEmpty()) return false;
    const int sloupec = ds->FieldIndex(pole);
    if (sloupec < 0) throw db::EDatabaseError(QStringLiteral("Pole \"%1\" nebylo nalezeno.").arg(pole));
    // Created only after the checks above, so the early return and the unknown field never touch
    // the cursor or the controls. From here on the destructor undoes both, also when an exception
    // leaves the function.
    TCekani cekani(ds);
    // A card being typed is posted (or its refusal reported) before the walk.
    ds->CheckBrowseMode();
    const QString hledany = text.toLower();
    // A negative start is raised to 0. A start past the last row skips the loop: with 5 rows and
    // the last one current, HledatOdDalsiho passes 5, and the call ends in Last() and false.
    for (int radek = qMax(prvniRadek, 0); radek < ds->RecordCount(); ++radek) {
        const QString hodnota = ds->TextAt(radek, sloupec).toLower();
        // Both sides are in lower case by now. The text "nos" finds a field holding "Nos vlevo"
        // when containment is enough, but not when the whole value must match.
        if (celeVyrazy ? hodnota == hledany : hodnota.contains(hledany)) {
            // Record numbers start at 1 while radek starts at 0, so a match in row 0 sets record
            // 1.
            ds->SetRecNo(radek + 1);
            return true;
        }
    }
    ds->Last();
    return false;
}

bool HledatOdDalsiho(THlavni& hlavni, const QString& pole, const QString& text, bool celeVyrazy) {
    return HledatOdRadku(hlavni, pole, text, celeVyrazy, hlavni.ADODataSet1->CurrentRow() + 1);
}

// ---- The dialog ---------------------------------------------------------------

THledat::THledat(THlavni& hlavni) : QDialog(&hlavni), hlavni_(hlavni) {
    setObjectName(QStringLiteral("Hledat"));
    setWindowTitle(QStringLiteral("Hledat"));

    Cb_Retezec = new QComboBox(this);
    Cb_Retezec->setObjectName(QStringLiteral("Cb_Retezec"));
    Cb_Retezec->setEditable(true);
    Cb_Retezec->setInsertPolicy(QComboBox::NoInsert);
    Cb_Retezec->setMaxVisibleItems(10);
    Cb_Retezec->setMinimumWidth(260);
    Cb_Pole = new QComboBox(this);
    Cb_Pole->setObjectName(QStringLiteral("Cb_Pole"));
    Cb_Pole->setMaxVisibleItems(16);
    Celevyrazy = new QCheckBox(QStringLiteral("Pouze celé výrazy"), this);
    Celevyrazy->setObjectName(QStringLiteral("Celevyrazy"));

    Tl_HledatVyraz = new QPushButton(QStringLiteral("Hledat"), this);
    Tl_HledatVyraz->setObjectName(QStringLiteral("Tl_HledatVyraz"));
    Tl_HledatVyraz->setDefault(true);
    Tl_OdZacatku = new QPushButton(QStringLiteral("Od začátku"), this);
    Tl_OdZacatku->setObjectName(QStringLiteral("Tl_OdZacatku"));
    Tl_OdZacatku->setAutoDefault(false);
    Tl_Zpet = new QPushButton(QStringLiteral("Zpět"), this);
    Tl_Zpet->setObjectName(QStringLiteral("Tl_Zpet"));
    Tl_Zpet->setAutoDefault(false);
    Tl_Storno = new QPushButton(QStringLiteral("Storno"), this);
    Tl_Storno->setObjectName(QStringLiteral("Tl_Storno"));
    Tl_Storno->setAutoDefault(false);
    Tl_Napoveda = new QPushButton(QStringLiteral("Nápověda"), this);
    Tl_Napoveda->setObjectName(QStringLiteral("Tl_Napoveda"));
    Tl_Napoveda->setAutoDefault(false);

    auto* mrizka = new QGridLayout;
    mrizka->addWidget(new QLabel(QStringLiteral("Co hledat"), this), 0, 0);
    mrizka->addWidget(Cb_Retezec, 0, 1);
    mrizka->addWidget(new QLabel(QStringLiteral("Kde hledat"), this), 1, 0);
    mrizka->addWidget(Cb_Pole, 1, 1);
    mrizka->addWidget(Celevyrazy, 2, 1);
    auto* tlacitka = new QVBoxLayout;
    for (QPushButton* t : {Tl_HledatVyraz, Tl_OdZacatku, Tl_Zpet, Tl_Storno, Tl_Napoveda}) tlacitka->addWidget(t);
    tlacitka->addStretch(1);
    auto* vodorovne = new QHBoxLayout(this);
    vodorovne->addLayout(mrizka, 1);
    vodorovne->addLayout(tlacitka);
    // The size is fixed before the lists are filled, so long history texts or field names do not
    // widen the dialog.
    setFixedSize(sizeHint());

    // 1: the history, the fields, the card to go back to.
    Cb_Retezec->addItems(NacistHistoriiHledani(hlavni_.SouborIni));
    // Filling an empty combo box selects its first item; this takes the selection back, so the
    // dialog opens with an empty text.
    Cb_Retezec->setCurrentIndex(-1);
    Cb_Retezec->setEditText(QString());
    const db::TRecordSet* ds = hlavni_.ADODataSet1;
    for (int i = 0; i < ds->FieldCount(); ++i) {
        const QString nazev = ds->FieldDef(i).name;
        // A photograph field is left out of both lists. pole_ and Cb_Pole must grow together,
        // because HledatOd uses the index from the combo box to look up the field name in pole_.
        if (JePoleFotografie(nazev)) continue;
        pole_ << nazev;
        Cb_Pole->addItem(hlavni_.NazevPole(nazev));
    }
    // Without an earlier search the third field is proposed. A remembered field that is not in the
    // list gives -1, and the next line then falls back to index 2, or to 0 when there are fewer
    // than three fields.
    const int vybrane = hlavni_.HledatText.isEmpty() ? 2 : int(pole_.indexOf(hlavni_.HledatPole));
    Cb_Pole->setCurrentIndex(vybrane >= 0 && vybrane < Cb_Pole->count() ? vybrane : (Cb_Pole->count() > 2 ? 2 : 0));
    Celevyrazy->setChecked(hlavni_.HledatCeleVyrazy);
    // Filling the combo box above cannot enable the buttons, because the signals that do so are
    // connected only further down.
    Tl_HledatVyraz->setEnabled(false);
    Tl_OdZacatku->setEnabled(false);
    // Taken once, here, so Zpet returns to this card however many searches have moved the position
    // since.
    puvodni_ = ds->GetBookmark();

    // 2: any change of the text enables both searches.
    const auto povolit = [this] {
        Tl_HledatVyraz->setEnabled(true);
        Tl_OdZacatku->setEnabled(true);
    };
    connect(Cb_Retezec, &QComboBox::editTextChanged, this, povolit);
    connect(Cb_Retezec, &QComboBox::activated, this, povolit);
    connect(Tl_HledatVyraz, &QPushButton::clicked, this, [this] { app::RunGuarded([this] { Hledat(); }); });
    connect(Tl_OdZacatku, &QPushButton::clicked, this, [this] { app::RunGuarded([this] { OdZacatku(); }); });
    connect(Tl_Zpet, &QPushButton::clicked, this, [this] { app::RunGuarded([this] { Zpet(); }); });
    connect(Tl_Storno, &QPushButton::clicked, this, &QDialog::reject);
    connect(Tl_Napoveda, &QPushButton::clicked, this,
            [this] { app::RunGuarded([this] { hlavni_.ZobrazNapovedu(210); }); });
}

void THledat::showEvent(QShowEvent* udalost) {
    QDialog::showEvent(udalost);
    Cb_Retezec->setFocus();
}

QStringList THledat::Historie() const {
    QStringList s;
    for (int i = 0; i < Cb_Retezec->count(); ++i) s << Cb_Retezec->itemText(i);
    return s;
}

void THledat::Hledat() {
    HledatOd(false);
}

// The button goes off after the search and comes on again with the next change of the text. Until
// then Hledat carries on from the card found.
void THledat::OdZacatku() {
    HledatOd(true);
    Tl_OdZacatku->setEnabled(false);
}

void THledat::HledatOd(bool odZacatku) {
    const QString text = Cb_Retezec->currentText();
    if (text.isEmpty()) {
        Jadrko::ZpravaInfo(QStringLiteral("Není zadaný hledaný výraz ..."));
        return;
    }
    QStringList seznam = Historie();
    Jadrko::PridatDoSeznamu(seznam, text, kDelkaHistorie);
    {
        // Refilling the combo box changes its text, and without the blocker that would run povolit
        // and enable both search buttons.
        const QSignalBlocker blokovat(Cb_Retezec);
        Cb_Retezec->clear();
        Cb_Retezec->addItems(seznam);
        // If the list has no entry equal to the text, the index becomes -1 and the edit line is
        // emptied; the next line puts the typed text back.
        Cb_Retezec->setCurrentIndex(int(seznam.indexOf(text)));
        Cb_Retezec->setEditText(text);
    }
    const int i = Cb_Pole->currentIndex();
    if (i < 0 || i >= pole_.size()) return;
    const QString nazev = Cb_Pole->currentText();
    // Stored before the walk, so the search can be continued with these values even when this one
    // finds nothing.
    hlavni_.HledatPole = pole_[i];
    hlavni_.HledatText = text;
    hlavni_.HledatCeleVyrazy = Celevyrazy->isChecked();
    hlavni_.La_Hledat->setText(QStringLiteral("Výraz: ") + text + QStringLiteral(" v poli: ") + nazev);
    hlavni_.Akce_HledatDalsi->setEnabled(true);

    bool nalezeno;
    if (odZacatku) {
        // The first card is compared too, not only the ones after it.
        hlavni_.ADODataSet1->First();
        nalezeno = HledatOdRadku(hlavni_, pole_[i], text, hlavni_.HledatCeleVyrazy, 0);
    } else {
        nalezeno = HledatOdDalsiho(hlavni_, pole_[i], text, hlavni_.HledatCeleVyrazy);
    }
    if (!nalezeno)
        Jadrko::ZpravaInfo(QStringLiteral("Hledaný výraz: ") + text + QStringLiteral(" nebyl v poli ") + nazev +
                           QStringLiteral(" nalezen."));
}

void THledat::Zpet() {
    hlavni_.ADODataSet1->GotoBookmark(puvodni_);
}

// Storno, the Esc key and closing the window all pass through here, so the history is saved
// whichever way the dialog is left. An empty history writes nothing and leaves the INI file as it
// is.
void THledat::done(int vysledek) {
    const QStringList seznam = Historie();
    if (!seznam.isEmpty()) UlozitHistoriiHledani(hlavni_.SouborIni, seznam);
    QDialog::done(vysledek);
}

void ZobrazitHledani(THlavni& hlavni) {
    THledat hledat(hlavni);
    hledat.exec();
}

}  // namespace vidimka
