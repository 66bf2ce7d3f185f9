/*
 * Supplies the diagnosis list's own table, caption, check, listing line and column layout to the
 * shared editor, and a function that runs it.
 */
#include <QHeaderView>

#include "ciselnik.h"
#include "jadrko.h"
#include "rozsireni.h"

namespace vidimka {

TCiselnikDiagnoza::TCiselnikDiagnoza(THlavni& hlavni)
    : TCiselnik(hlavni, {QStringLiteral("CiselnikDiagnoza"), QStringLiteral("Číselník diagnóz"), 140}) {}

bool TCiselnikDiagnoza::Kontrola() {
    // Blanks alone fill nothing.
    if (Text(QStringLiteral("Popis")).trimmed().isEmpty()) {
        Jadrko::ZpravaInfo(QStringLiteral("Kolonka Popis musí být vyplněná!"));
        return false;
    }
    return true;
}

QString TCiselnikDiagnoza::RadekVypisu(int radek) const {
    return ADODataSet1->TextAt(radek, ADODataSet1->FieldIndex(QStringLiteral("Popis")));
}

void TCiselnikDiagnoza::NastavitSloupce() {
    // One column, as wide as the grid.
    DBGrid1->horizontalHeader()->setStretchLastSection(true);
}

// The table is opened before the dialog runs, so if opening throws, no empty window appears.
void ZobrazitCiselnikDiagnoza(THlavni& hlavni) {
    TCiselnikDiagnoza ciselnik(hlavni);
    ciselnik.Otevrit();
    ciselnik.exec();
}

}  // namespace vidimka
