// The filter dialog TFiltr: one field of the cards, one comparison chosen by the
// field's kind and one value give the condition of the main query. The value never
// becomes SQL text: the condition holds ? placeholders and the value goes to
// SQLite as a bound parameter (THlavni::ParametryWhere), so a quote in a name or a
// typed piece of SQL is just a text to look for. Texts compare in the Czech
// folding of the database (every letter without case), dates by their day.
#pragma once

#include <QDate>
#include <QDialog>
#include <QStringList>
#include <QVariantList>
#include <optional>

#include "db/recordset.h"

class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vidimka {

class THlavni;

// The kinds of fields that the filter knows; the fields of table Hlavni are all of
// the first three.
enum class TDruhPole { Cislo, Datum, Text, Jiny };

TDruhPole DruhPole(db::TFieldType typ);

// The operator captions of a kind, by index (NaplnOperatory); empty for other kinds.
QStringList Operatory(TDruhPole druh);

// The filter's date as it is kept in FiltrHodnota and shown ("d.M.yyyy"), and back.
QString TextDataFiltru(const QDate& datum);
QDate DatumFiltru(const QString& text);

struct TPodminka {
    QString text;            // the condition with ? placeholders, without " WHERE "
    QVariantList parametry;  // the values of the placeholders in order
};

// The condition of the field (a field name of the record set), the operator index
// and the value for the field's kind. Nothing when the operator does not exist for
// the kind, when a number is no number, or a date no date.
std::optional<TPodminka> SestavitPodminku(const QString& pole, const QString& hodnota, int op, TDruhPole druh);

class TFiltr : public QDialog {
    Q_OBJECT
public:
    explicit TFiltr(THlavni& hlavni);

    // OK: sets the main window's filter (or clears it when something is missing)
    // and closes; a value that is no number or date is refused and the dialog stays.
    void Potvrdit();
    // "Výchozí": column, operator and value cleared; the filter stays until OK.
    void Vychozi();

    QComboBox* ASloupec;
    QComboBox* AOperator;
    QLineEdit* ARetezec;
    QDateEdit* ARetezecDatum;
    QLabel* La_ARetezec;
    QPushButton* Tl_Ok;
    QPushButton* Tl_Vychozi;
    QPushButton* Tl_Storno;
    QPushButton* Tl_Napoveda;

protected:
    bool eventFilter(QObject* objekt, QEvent* udalost) override;

private:
    TDruhPole DruhSloupce() const;
    QString PoleSloupce() const;
    void ZobrazitHodnotu(TDruhPole druh);
    void VyberSloupce();
    void PovolitOk();

    THlavni& hlavni_;
    QStringList pole_;  // the field names of the column list, in its order
    QList<TDruhPole> druhy_;
};

}  // namespace vidimka
