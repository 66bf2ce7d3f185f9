/*
 * Supplies the insurers list's own table, caption, checks, listing line and column widths to the
 * shared editor, and a function that runs it.
 */
#include <QHeaderView>

#include "ciselnik.h"
#include "jadrko.h"
#include "rozsireni.h"

namespace vidimka {

TCiselnikZdrPoj::TCiselnikZdrPoj(THlavni& hlavni)
    : TCiselnik(hlavni, {QStringLiteral("CiselnikZdrPoj"), QStringLiteral("Číselník zdravotních pojišťoven"), 150}) {}

// The checks stop at the first failure, so the user gets one message at a time.
bool TCiselnikZdrPoj::Kontrola() {
    const QString kod = Text(QStringLiteral("Kod"));
    // Blanks alone fill nothing.
    if (kod.trimmed().isEmpty()) {
        Jadrko::ZpravaInfo(QStringLiteral("Kolonka Kod musí být vyplněná!"));
        return false;
    }
    // Three characters as the cards keep them: a character outside the basic
    // plane takes two there, and the card's code would be cut.
    if (kod.size() != 3) {
        Jadrko::ZpravaInfo(QStringLiteral("Kolonka Kod musí obsahovat výraz v délce 3 znaků!"));
        return false;
    }
    if (Text(QStringLiteral("Popis")).trimmed().isEmpty()) {
        Jadrko::ZpravaInfo(QStringLiteral("Kolonka Popis musí být vyplněná!"));
        return false;
    }
    return true;
}

QString TCiselnikZdrPoj::RadekVypisu(int radek) const {
    const int kod = ADODataSet1->FieldIndex(QStringLiteral("Kod"));
    const int popis = ADODataSet1->FieldIndex(QStringLiteral("Popis"));
    return ADODataSet1->TextAt(radek, kod) + u' ' + ADODataSet1->TextAt(radek, popis);
}

void TCiselnikZdrPoj::NastavitSloupce() {
    // Before the columns are set there is nothing to size.
    if (DBGrid1->Model()->columnCount() < 2) return;
    DBGrid1->setColumnWidth(0, 30);
    // A viewport 480 wide gives the description 430 beside the code's 30 and leaves 20 spare; one
    // narrower than 110 still gives it 60.
    DBGrid1->setColumnWidth(1, qMax(DBGrid1->viewport()->width() - 50, 60));
}

// Opening comes first, so if it throws, the dialog is not shown.
void ZobrazitCiselnikZdrPoj(THlavni& hlavni) {
    TCiselnikZdrPoj ciselnik(hlavni);
    ciselnik.Otevrit();
    ciselnik.exec();
}

}  // namespace vidimka
