// Stand-in for the print dialog until it is written (see rozsireni.h).
#include "akce.h"
#include "jadrko.h"
#include "rozsireni.h"

namespace vidimka {

void TiskObrazku(THlavni&, const QString&) {
    Jadrko::ZpravaInfo(QStringLiteral("Tisk obrázku zatím není k dispozici."));
    throw app::EAbort();
}

}  // namespace vidimka
