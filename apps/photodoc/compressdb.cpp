#include "compressdb.h"

#include <QSqlQuery>

#include "db/spojeni.h"

namespace vidimka {

bool CompressDatabase(const QString& cesta) {
    const QString spojeni = QStringLiteral("Vidimka-defragmentace");
    bool ok = false;
    try {
        // Through the programs' own opening: the indexes of the Czech-collated
        // columns can only be rebuilt on a connection that knows the collation.
        QSqlDatabase d = db::OtevritSqlite(cesta, spojeni);
        QSqlQuery q(d);
        ok = q.exec(QStringLiteral("VACUUM"));
    } catch (...) {
        ok = false;
    }
    db::ZavritSpojeni(spojeni);
    return ok;
}

}  // namespace vidimka
