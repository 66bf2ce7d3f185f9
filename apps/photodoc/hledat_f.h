// The search dialog THledat: moves the main window's current card to the next card
// whose field holds a text (contained, or the whole value), keeps the last 20
// search texts in the INI file (section Seznam) and can go back to the card it
// started on. HledatOdDalsiho is also what "Hledat další" (F3) runs.
#pragma once

#include <QDialog>
#include <QStringList>

#include "db/recordset.h"

class QCheckBox;
class QComboBox;
class QPushButton;

namespace vidimka {

class THlavni;

// The history in the INI file: places 1 to 20, the most recent first; "none" marks
// a free place.
QStringList NacistHistoriiHledani(const QString& souborIni);
void UlozitHistoriiHledani(const QString& souborIni, const QStringList& seznam);

// Moves to the first card from the given row (0-based) on whose field the text
// (without letter case) is contained, or is the whole value. Without a match the
// last card becomes current and the result is false.
bool HledatOdRadku(THlavni& hlavni, const QString& pole, const QString& text, bool celeVyrazy, int prvniRadek);

class THledat : public QDialog {
    Q_OBJECT
public:
    static constexpr int kDelkaHistorie = 20;

    explicit THledat(THlavni& hlavni);

    // "Hledat": from the card after the current one.
    void Hledat();
    // "Od začátku": from the first card, which is looked at too.
    void OdZacatku();
    // "Zpět": the card that was current when the dialog opened.
    void Zpet();
    QStringList Historie() const;

    QComboBox* Cb_Retezec;
    QComboBox* Cb_Pole;
    QCheckBox* Celevyrazy;
    QPushButton* Tl_HledatVyraz;
    QPushButton* Tl_OdZacatku;
    QPushButton* Tl_Zpet;
    QPushButton* Tl_Storno;
    QPushButton* Tl_Napoveda;

    void done(int vysledek) override;

protected:
    void showEvent(QShowEvent* udalost) override;

private:
    void HledatOd(bool odZacatku);

    THlavni& hlavni_;
    QStringList pole_;  // the field names of the field list, in its order
    db::TBookmark puvodni_;
};

}  // namespace vidimka
