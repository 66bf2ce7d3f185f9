#include "spojeni.h"

#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>

#include "akce.h"
#include "czech.h"

namespace db {

QSqlDatabase OtevritSqlite(const QString& cesta, const QString& nazevSpojeni) {
    if (!QFileInfo(cesta).isFile()) throw app::EChyba(QStringLiteral("Soubor databáze \"%1\" neexistuje.").arg(cesta));
    QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), nazevSpojeni);
    // mode=rw: a file that vanished meanwhile is an error, not a new empty database.
    QUrl url = QUrl::fromLocalFile(QFileInfo(cesta).absoluteFilePath());
    url.setQuery(QStringLiteral("mode=rw"));
    d.setDatabaseName(url.toString(QUrl::FullyEncoded));
    d.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=5000"));
    if (!d.open()) {
        const QString e = d.lastError().text();
        d = QSqlDatabase();
        QSqlDatabase::removeDatabase(nazevSpojeni);
        throw app::EChyba(QStringLiteral("Databázi \"%1\" nelze otevřít: %2").arg(cesta, e));
    }
    try {
        // Before any statement: checking the file compares index keys in it.
        RegistrovatCestinu(d);
        // SQLite reads the file only at the first statement: a file that is no
        // database, or a cut one, shows here rather than at the first write.
        QSqlQuery q(d);
        if (!q.exec(QStringLiteral("PRAGMA quick_check(1)")) || !q.next() ||
            q.value(0).toString() != QLatin1String("ok"))
            throw app::EChyba(
                QStringLiteral("Soubor \"%1\" není neporušená databáze: %2").arg(cesta, q.lastError().text()));
        q.finish();
        if (!q.exec(QStringLiteral("PRAGMA foreign_keys = ON")))
            throw app::EChyba(QStringLiteral("Databázi \"%1\" nelze nastavit: %2").arg(cesta, q.lastError().text()));
    } catch (...) {
        d.close();
        d = QSqlDatabase();
        QSqlDatabase::removeDatabase(nazevSpojeni);
        throw;
    }
    return d;
}

void ZavritSpojeni(const QString& nazevSpojeni) {
    {
        QSqlDatabase d = QSqlDatabase::database(nazevSpojeni, false);
        if (d.isValid()) d.close();
    }
    QSqlDatabase::removeDatabase(nazevSpojeni);
}

}  // namespace db
