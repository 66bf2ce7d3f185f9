// Stand-in for the exports of the record table until they are written (see
// rozsireni.h).
#include "akce.h"
#include "jadrko.h"
#include "rozsireni.h"

namespace vidimka {

void ExportDatabaze(THlavni&) {
    Jadrko::ZpravaInfo(QStringLiteral("Export databáze zatím není k dispozici."));
    throw app::EAbort();
}

}  // namespace vidimka
