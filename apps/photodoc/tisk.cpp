// The print action's dialog: the shared print dialog in Vidimka's variant, which
// keeps paper, orientation and printer in the main window between uses.
#include "hlavni_f.h"
#include "rozsireni.h"
#include "tisk_f.h"

namespace vidimka {

void TiskObrazku(THlavni& hlavni, const QString& cesta) {
    app::TNastaveniTisku pamet{hlavni.TiskPapir, hlavni.TiskOrientace, hlavni.TiskTiskarna};
    {
        app::TTisk tisk(&hlavni, &pamet, [&hlavni] { hlavni.ZobrazNapovedu(400); });
        tisk.SouborObrazku = cesta;
        tisk.Zobrazit();
    }
    hlavni.TiskPapir = pamet.papir;
    hlavni.TiskOrientace = pamet.orientace;
    hlavni.TiskTiskarna = pamet.tiskarna;
}

}  // namespace vidimka
