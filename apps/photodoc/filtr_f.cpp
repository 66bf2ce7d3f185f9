/*
 * Lets the user build one condition from a column, an operator and a value, and stores it in the
 * main window as a WHERE clause with its parameters. The free functions classify fields, list
 * operators and turn the choice into SQL; the dialog feeds them from its controls. What links them
 * is the operator's index: its position in Operatory is what SestavitPodminku interprets and what
 * the main window remembers. The constructor restores the last filter from there, Potvrdit
 * replaces it, and ZobrazitFiltr reports whether the dialog was confirmed.
 */
#include "filtr_f.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include "akce.h"
#include "databaze.h"
#include "hlavni_f.h"
#include "jadrko.h"
#include "rozsireni.h"

namespace vidimka {

namespace {

// A field name cannot be bound as a parameter, so it enters the SQL as a quoted identifier. Quotes
// inside it are doubled, which keeps the name from ending early.
QString Identifikator(const QString& pole) {
    QString s = pole;
    s.replace(u'"', QStringLiteral("\"\""));
    return u'"' + s + u'"';
}

// A typed value is a text to look for, never a pattern: LIKE's wildcards in it are
// escaped.
QString BezZastupnychZnaku(const QString& hodnota) {
    QString s;
    s.reserve(hodnota.size());
    for (QChar c : hodnota) {
        // The backslash is the escape character named in the LIKE clause, so it must be escaped as
        // well: 50%_a becomes 50\%\_a.
        if (c == u'\\' || c == u'%' || c == u'_') s += u'\\';
        s += c;
    }
    return s;
}

// A number as the filter's edit accepts it: digits with at most one decimal point.
std::optional<QVariant> Cislo(const QString& text) {
    if (text.isEmpty() || text.count(u'.') > 1) return std::nullopt;
    bool cislice = false;
    for (QChar c : text) {
        if (c >= u'0' && c <= u'9')
            cislice = true;
        else if (c != u'.')
            return std::nullopt;
    }
    // Catches a lone point, which passes the character loop without holding a digit.
    if (!cislice) return std::nullopt;
    bool ok = false;
    if (text.contains(u'.')) {
        // Read in the C locale, because the point is the decimal separator here whatever the
        // user's language.
        const double d = QLocale::c().toDouble(text, &ok);
        return ok ? std::optional<QVariant>(d) : std::nullopt;
    }
    // Whole numbers stay integers: 15 is bound as an integer, 1.5 as a double. A number too long
    // for 64 bits sets ok to false and counts as invalid.
    const qlonglong n = text.toLongLong(&ok);
    return ok ? std::optional<QVariant>(n) : std::nullopt;
}

// Same order as the number and date list in Operatory: index 4, "je větší nebo rovno", is >=.
// Change both together.
const char* const kSqlOperatory[] = {"=", "<>", ">", "<", ">=", "<="};

}  // namespace

TDruhPole DruhPole(db::TFieldType typ) {
    switch (typ) {
        case db::ftInteger:
        case db::ftAutoInc:
            return TDruhPole::Cislo;
        case db::ftDateTime:
            return TDruhPole::Datum;
        case db::ftWideString:
            return TDruhPole::Text;
        // Other types, floating-point fields among them, have no operators. Such a column can be
        // picked, but OK stays disabled for it.
        default:
            return TDruhPole::Jiny;
    }
}

// The position in the list is the operator's meaning, so entries may not be reordered on their
// own. In the text list an even index is the plain test and the following odd one its negation;
// SestavitPodminku relies on that.
QStringList Operatory(TDruhPole druh) {
    switch (druh) {
        case TDruhPole::Cislo:
        case TDruhPole::Datum:
            return {QStringLiteral("rovná se"),    QStringLiteral("nerovná se"),
                    QStringLiteral("je větší"),    QStringLiteral("je menší"),
                    QStringLiteral("je větší nebo rovno"), QStringLiteral("je menší nebo rovno")};
        case TDruhPole::Text:
            return {QStringLiteral("rovná se"),   QStringLiteral("nerovná se"), QStringLiteral("obsahuje"),
                    QStringLiteral("neobsahuje"), QStringLiteral("začíná na"),  QStringLiteral("nezačíná na"),
                    QStringLiteral("končí na"),   QStringLiteral("nekončí na")};
        default:
            return {};
    }
}

// The same form that DatumFiltru tries first, so a date stored in FiltrHodnota can be read back
// when the dialog opens again.
QString TextDataFiltru(const QDate& datum) {
    return datum.toString(QStringLiteral("d.M.yyyy"));
}

// Accepts 5.3.2024 and 2024-03-05. Anything else gives an invalid QDate, which callers must test.
QDate DatumFiltru(const QString& text) {
    const QString t = text.trimmed();
    QDate d = QDate::fromString(t, QStringLiteral("d.M.yyyy"));
    if (!d.isValid()) d = QDate::fromString(t, Qt::ISODate);
    return d;
}

// Returns the condition with a ? where the value belongs and the value beside it; the typed value
// itself never enters the SQL text. No result means an operator out of range for the kind, a value
// that cannot be read, or a kind without operators.
std::optional<TPodminka> SestavitPodminku(const QString& pole, const QString& hodnota, int op, TDruhPole druh) {
    const QString f = Identifikator(pole);
    switch (druh) {
        case TDruhPole::Cislo: {
            if (op < 0 || op > 5) return std::nullopt;
            const auto n = Cislo(hodnota);
            if (!n) return std::nullopt;
            // Field Rok, operator 4 and the text 1950 give "Rok" >= ? with the integer 1950.
            return TPodminka{f + u' ' + QLatin1String(kSqlOperatory[op]) + QStringLiteral(" ?"), {*n}};
        }
        case TDruhPole::Datum: {
            // The cards keep the time of day they were saved with; the filter asks
            // about the day.
            if (op < 0 || op > 5) return std::nullopt;
            const QDate d = DatumFiltru(hodnota);
            if (!d.isValid()) return std::nullopt;
            // The day is bound as ISO text, such as 2024-03-05, whose alphabetical order is also
            // the order of the days, so the greater and less operators work on it.
            return TPodminka{QStringLiteral("date(") + f + QStringLiteral(") ") + QLatin1String(kSqlOperatory[op]) +
                                 QStringLiteral(" ?"),
                             {d.toString(Qt::ISODate)}};
        }
        case TDruhPole::Text: {
            if (op < 0 || op > 7) return std::nullopt;
            // The negated comparisons count an empty field as an empty text, so a
            // card without a diagnosis "does not contain" any.
            const QString bezNull = QStringLiteral("coalesce(") + f + QStringLiteral(", '')");
            // Equality compares by the CZECH_CI collation and knows no wildcards, so the value is
            // bound as typed, without the escaping that LIKE needs below.
            if (op == 0) return TPodminka{f + QStringLiteral(" = ? COLLATE CZECH_CI"), {hodnota}};
            if (op == 1) return TPodminka{bezNull + QStringLiteral(" <> ? COLLATE CZECH_CI"), {hodnota}};
            const QString v = BezZastupnychZnaku(hodnota);
            QString vzor;
            // A test and its negation share one pattern: for "nov" it is %nov% for contains, nov%
            // for begins with and %nov for ends with.
            switch (op) {
                case 2:
                case 3:
                    vzor = u'%' + v + u'%';
                    break;
                case 4:
                case 5:
                    vzor = v + u'%';
                    break;
                default:
                    vzor = u'%' + v;
            }
            // Only indexes 2 to 7 get here, and the odd ones among them are the negated operators.
            const bool negace = op % 2 == 1;
            // NOT applies to the whole LIKE comparison that follows it. Operator 3 on field Jmeno
            // gives NOT coalesce("Jmeno", '') LIKE ? with the escape clause. The doubled backslash
            // is a single one in the SQL.
            return TPodminka{(negace ? QStringLiteral("NOT ") + bezNull : f) + QStringLiteral(" LIKE ? ESCAPE '\\'"),
                             {vzor}};
        }
        default:
            return std::nullopt;
    }
}

// ---- The dialog ---------------------------------------------------------------

TFiltr::TFiltr(THlavni& hlavni) : QDialog(&hlavni), hlavni_(hlavni) {
    setObjectName(QStringLiteral("Filtr"));
    setWindowTitle(QStringLiteral("Filtr"));

    auto* skupina = new QGroupBox(QStringLiteral("Filtrovat podle podmínky:"), this);
    auto* mrizka = new QGridLayout(skupina);
    ASloupec = new QComboBox(skupina);
    ASloupec->setObjectName(QStringLiteral("ASloupec"));
    AOperator = new QComboBox(skupina);
    AOperator->setObjectName(QStringLiteral("AOperator"));
    La_ARetezec = new QLabel(skupina);
    La_ARetezec->setObjectName(QStringLiteral("La_ARetezec"));
    ARetezec = new QLineEdit(skupina);
    ARetezec->setObjectName(QStringLiteral("ARetezec"));
    ARetezecDatum = new QDateEdit(skupina);
    ARetezecDatum->setObjectName(QStringLiteral("ARetezecDatum"));
    ARetezecDatum->setCalendarPopup(true);
    ARetezecDatum->setDisplayFormat(QStringLiteral("d.M.yyyy"));
    ARetezecDatum->setDate(QDate::currentDate());
    mrizka->addWidget(new QLabel(QStringLiteral("Sloupec"), skupina), 0, 0);
    mrizka->addWidget(ASloupec, 1, 0);
    mrizka->addWidget(new QLabel(QStringLiteral("Operátor"), skupina), 0, 1);
    mrizka->addWidget(AOperator, 1, 1);
    mrizka->addWidget(La_ARetezec, 0, 2);
    mrizka->addWidget(ARetezec, 1, 2);
    // Shares its grid cell with the text edit; ZobrazitHodnotu shows one of the two and hides the
    // other.
    mrizka->addWidget(ARetezecDatum, 1, 2);
    mrizka->setColumnMinimumWidth(0, 150);
    mrizka->setColumnMinimumWidth(1, 150);
    mrizka->setColumnMinimumWidth(2, 180);

    Tl_Ok = new QPushButton(QStringLiteral("OK"), this);
    Tl_Ok->setObjectName(QStringLiteral("Tl_Ok"));
    Tl_Ok->setDefault(true);
    Tl_Vychozi = new QPushButton(QStringLiteral("Výchozí"), this);
    Tl_Vychozi->setObjectName(QStringLiteral("Tl_Vychozi"));
    Tl_Storno = new QPushButton(QStringLiteral("Storno"), this);
    Tl_Storno->setObjectName(QStringLiteral("Tl_Storno"));
    Tl_Napoveda = new QPushButton(QStringLiteral("Nápověda"), this);
    Tl_Napoveda->setObjectName(QStringLiteral("Tl_Napoveda"));
    auto* tlacitka = new QHBoxLayout;
    tlacitka->addWidget(Tl_Vychozi);
    tlacitka->addStretch(1);
    tlacitka->addWidget(Tl_Ok);
    tlacitka->addWidget(Tl_Storno);
    tlacitka->addWidget(Tl_Napoveda);
    auto* svisle = new QVBoxLayout(this);
    svisle->addWidget(skupina);
    svisle->addLayout(tlacitka);
    // Taken before anything is hidden below, so the fixed size has room for the value controls
    // even when the dialog opens without them.
    setFixedSize(sizeHint());

    // 1: the column list and the last filter.
    const db::TRecordSet* ds = hlavni_.ADODataSet1;
    for (int i = 0; i < ds->FieldCount(); ++i) {
        const db::TFieldDef& def = ds->FieldDef(i);
        // Photograph fields are skipped before any of the three lists grows. pole_, druhy_ and the
        // items of ASloupec must stay in step, since the combo's index is used for each of them.
        if (JePoleFotografie(def.name)) continue;
        pole_ << def.name;
        druhy_ << DruhPole(def.type);
        // The user sees the display name; pole_ keeps the database name that goes into the SQL and
        // into FiltrPole.
        ASloupec->addItem(hlavni_.NazevPole(def.name));
    }
    // Adding the first item to an empty combo box selects it, so the selection is taken back here.
    ASloupec->setCurrentIndex(-1);
    // -1 both when no filter was set and when the remembered field is not among the offered
    // columns; the dialog then opens empty.
    const int sloupec = hlavni_.FiltrPole.isEmpty() ? -1 : int(pole_.indexOf(hlavni_.FiltrPole));
    if (sloupec >= 0) {
        ASloupec->setCurrentIndex(sloupec);
        const TDruhPole druh = druhy_[sloupec];
        ZobrazitHodnotu(druh);
        // The operators have to be filled in before the remembered index can be checked against
        // their count and selected.
        AOperator->addItems(Operatory(druh));
        if (druh == TDruhPole::Datum) {
            const QDate d = DatumFiltru(hlavni_.FiltrHodnota);
            if (d.isValid()) ARetezecDatum->setDate(d);
        } else {
            ARetezec->setText(hlavni_.FiltrHodnota);
        }
        if (hlavni_.FiltrOperator >= 0 && hlavni_.FiltrOperator < AOperator->count())
            AOperator->setCurrentIndex(hlavni_.FiltrOperator);
        else
            AOperator->setCurrentIndex(-1);
    } else {
        La_ARetezec->hide();
        ARetezec->hide();
        ARetezecDatum->hide();
    }
    // Opening with the old filter shown is not yet a change; OK waits for one. The signals are
    // connected afterwards, so restoring the values above could not enable it.
    Tl_Ok->setEnabled(false);

    // activated comes from the user's choice and not from setCurrentIndex, so VyberSloupce and
    // Vychozi can set the boxes without calling themselves. textChanged and dateChanged also
    // follow changes made by code.
    connect(ASloupec, &QComboBox::activated, this, [this] { VyberSloupce(); });
    connect(AOperator, &QComboBox::activated, this, [this] { PovolitOk(); });
    connect(ARetezec, &QLineEdit::textChanged, this, [this] { PovolitOk(); });
    connect(ARetezecDatum, &QDateEdit::dateChanged, this, [this] { PovolitOk(); });
    ARetezec->installEventFilter(this);
    ARetezecDatum->installEventFilter(this);
    connect(Tl_Ok, &QPushButton::clicked, this, [this] { app::RunGuarded([this] { Potvrdit(); }); });
    connect(Tl_Vychozi, &QPushButton::clicked, this, [this] { Vychozi(); });
    connect(Tl_Storno, &QPushButton::clicked, this, &QDialog::reject);
    connect(Tl_Napoveda, &QPushButton::clicked, this,
            [this] { app::RunGuarded([this] { hlavni_.ZobrazNapovedu(220); }); });
}

// Without a selected column the kind is Jiny, so callers need no separate test for it.
TDruhPole TFiltr::DruhSloupce() const {
    const int i = ASloupec->currentIndex();
    return i >= 0 && i < druhy_.size() ? druhy_[i] : TDruhPole::Jiny;
}

QString TFiltr::PoleSloupce() const {
    const int i = ASloupec->currentIndex();
    return i >= 0 && i < pole_.size() ? pole_[i] : QString();
}

// Makes the label and the matching value control visible. Their contents stay, so a typed text
// survives a change to a date column and back.
void TFiltr::ZobrazitHodnotu(TDruhPole druh) {
    const bool datum = druh == TDruhPole::Datum;
    ARetezec->setVisible(!datum);
    ARetezecDatum->setVisible(datum);
    La_ARetezec->setVisible(true);
    La_ARetezec->setText(datum                     ? QStringLiteral("Parametr - datum")
                         : druh == TDruhPole::Cislo ? QStringLiteral("Parametr - číslo")
                                                    : QStringLiteral("Parametr - text"));
}

void TFiltr::VyberSloupce() {
    if (ASloupec->currentIndex() < 0) return;
    const TDruhPole druh = DruhSloupce();
    const QStringList nove = Operatory(druh);
    // Read before clear() below, which would lose the selection.
    int op = AOperator->currentIndex();
    ZobrazitHodnotu(druh);
    QStringList stare;
    for (int i = 0; i < AOperator->count(); ++i) stare << AOperator->itemText(i);
    // Numbers and dates have the same list, so "je větší" stays chosen when changing between them.
    // Between a number and a text the same index would mean something else, and the choice returns
    // to the first operator.
    if (stare != nove) {
        AOperator->clear();
        AOperator->addItems(nove);
        op = -1;
    }
    // An empty operator list leaves nothing selected, and PovolitOk then keeps OK disabled.
    AOperator->setCurrentIndex(op >= 0 ? op : (nove.isEmpty() ? -1 : 0));
    PovolitOk();
}

void TFiltr::PovolitOk() {
    bool ok = ASloupec->currentIndex() >= 0 && AOperator->currentIndex() >= 0;
    // The date control always holds a date, so the column and operator suffice there; other kinds
    // need a text. Whether that text is a valid number is decided in Potvrdit.
    if (DruhSloupce() != TDruhPole::Datum) ok = ok && !ARetezec->text().isEmpty();
    Tl_Ok->setEnabled(ok);
}

bool TFiltr::eventFilter(QObject* objekt, QEvent* udalost) {
    if (objekt == ARetezec && udalost->type() == QEvent::KeyPress && DruhSloupce() == TDruhPole::Cislo) {
        // A number takes digits and a decimal point; keys that move or delete pass.
        const auto* k = static_cast<QKeyEvent*>(udalost);
        const QString t = k->text();
        // Arrows and function keys have no text, and Delete or Backspace none that is printable.
        // Key combinations with Ctrl or Alt pass too, so text can arrive by pasting; Cislo judges
        // the whole value on confirmation.
        if (!t.isEmpty() && t[0].isPrint() && !(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            for (QChar c : t) {
                if (!(c >= u'0' && c <= u'9') && c != u'.') {
                    QApplication::beep();
                    // Returning true swallows the key before the edit sees it.
                    return true;
                }
            }
        }
    }
    // dateChanged stays silent when the user wants the date already shown, so a press on the
    // control also enables OK. The event then goes on to the control.
    if (objekt == ARetezecDatum && udalost->type() == QEvent::MouseButtonPress) PovolitOk();
    return QDialog::eventFilter(objekt, udalost);
}

void TFiltr::Vychozi() {
    // The column is cleared first, so the change signals from the edits below find no column and
    // cannot enable OK.
    ASloupec->setCurrentIndex(-1);
    AOperator->clear();
    ARetezec->clear();
    ARetezecDatum->setDate(QDate::currentDate());
    ARetezec->hide();
    ARetezecDatum->hide();
    La_ARetezec->hide();
    Tl_Ok->setEnabled(false);
}

void TFiltr::Potvrdit() {
    const TDruhPole druh = DruhSloupce();
    const QString pole = PoleSloupce();
    const int op = AOperator->currentIndex();
    // A date is turned into text because FiltrHodnota holds values of every kind as text.
    const QString hodnota = druh == TDruhPole::Datum ? TextDataFiltru(ARetezecDatum->date()) : ARetezec->text();
    if (pole.isEmpty() || op < 0 || hodnota.isEmpty()) {
        hlavni_.FiltrPole.clear();
        hlavni_.FiltrHodnota.clear();
        hlavni_.FiltrOperator = -1;
        hlavni_.KlauzuleWhere.clear();
        hlavni_.ParametryWhere.clear();
        hlavni_.La_Filtr->clear();
        accept();
        return;
    }
    const std::optional<TPodminka> podminka = SestavitPodminku(pole, hodnota, op, druh);
    // For example 1.2.3 in a number column. The dialog stays open and the main window keeps its
    // previous filter, as nothing has been stored yet.
    if (!podminka) {
        Jadrko::ZpravaInfo(QStringLiteral("Byl zadán neplatný výraz."));
        ARetezec->setFocus();
        return;
    }
    hlavni_.FiltrPole = pole;
    hlavni_.FiltrOperator = op;
    hlavni_.FiltrHodnota = hodnota;
    // The leading space lets the clause be appended directly to a query. Its ? belongs to
    // ParametryWhere, so the two must be replaced together.
    hlavni_.KlauzuleWhere = QStringLiteral(" WHERE ") + podminka->text;
    hlavni_.ParametryWhere = podminka->parametry;
    // The label shows the typed value and the column's display name, not the LIKE pattern or the
    // database name.
    hlavni_.La_Filtr->setText(QStringLiteral("Výraz: ") + hodnota + QStringLiteral(" v poli: ") +
                              ASloupec->currentText());
    accept();
}

// Runs the dialog modally and returns true after a confirmed choice; Storno and Esc give false and
// leave the stored filter alone. The clause is ready in the main window when this returns.
bool ZobrazitFiltr(THlavni& hlavni) {
    TFiltr filtr(hlavni);
    return filtr.exec() == QDialog::Accepted;
}

}  // namespace vidimka
