#include "spojeni.h"

#include <sqlite3.h>

#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>

#include "akce.h"
#include "czech.h"
#include "jadrko.h"

namespace db {

namespace {

// SQLite's file layer refuses a full path longer than this many bytes.
constexpr qsizetype kMaxDelkaCesty = 512;

// Why SQLite refused the file, in words; its own text goes to the details.
QString Pricina(const QString& cesta, const QSqlError& e) {
    bool ok = false;
    const int kod = e.nativeErrorCode().toInt(&ok) & 0xff;
    if (QFile::encodeName(QFileInfo(cesta).absoluteFilePath()).size() >= kMaxDelkaCesty)
        return QStringLiteral("Cesta k souboru je delší než %1 bajtů, které knihovna SQLite dovoluje.")
            .arg(kMaxDelkaCesty);
    if (ok && (kod == SQLITE_BUSY || kod == SQLITE_LOCKED))
        return QStringLiteral("Databázi právě používá a drží zamčenou jiný program.");
    if (ok && kod == SQLITE_NOTADB) return QStringLiteral("Soubor není databáze SQLite.");
    if (ok && kod == SQLITE_CANTOPEN) return QStringLiteral("Soubor nelze otevřít.");
    return PricinaChyby(e);
}

}  // namespace

QSqlDatabase OtevritSqlite(const QString& cesta, const QString& nazevSpojeni, bool jenCteni) {
    const QFileInfo soubor(cesta);
    if (!soubor.exists()) throw app::EChyba(QStringLiteral("Soubor databáze \"%1\" neexistuje.").arg(cesta));
    if (!soubor.isFile())
        throw app::EChyba(
            QStringLiteral("\"%1\" není soubor, ale %2.")
                .arg(cesta, soubor.isDir() ? QStringLiteral("adresář") : QStringLiteral("zvláštní soubor")));
    QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), nazevSpojeni);
    // mode=rw: a file that vanished meanwhile is an error, not a new empty database.
    QUrl url = QUrl::fromLocalFile(soubor.absoluteFilePath());
    url.setQuery(jenCteni ? QStringLiteral("mode=ro") : QStringLiteral("mode=rw"));
    d.setDatabaseName(url.toString(QUrl::FullyEncoded));
    d.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=5000"));
    if (!d.open()) {
        const QString e = Pricina(cesta, d.lastError());
        const QString podrobnosti = TextChyby(d.lastError());
        d = QSqlDatabase();
        QSqlDatabase::removeDatabase(nazevSpojeni);
        throw app::EChyba(QStringLiteral("Databázi \"%1\" nelze otevřít: %2").arg(cesta, e), podrobnosti);
    }
    try {
        // Before any statement: checking the file compares index keys in it.
        RegistrovatCestinu(d);
        // SQLite reads the file only at the first statement: a file that is no
        // database, or a cut one, shows here rather than at the first write.
        QSqlQuery q(d);
        if (!q.exec(QStringLiteral("PRAGMA quick_check(1)")))
            throw app::EChyba(
                QStringLiteral("Databázi \"%1\" nelze číst: %2").arg(cesta, Pricina(cesta, q.lastError())),
                TextChyby(q.lastError()));
        if (!q.next() || q.value(0).toString() != QLatin1String("ok"))
            throw app::EChyba(
                QStringLiteral("Soubor \"%1\" není neporušená databáze: %2")
                    .arg(cesta, q.lastError().isValid() ? Pricina(cesta, q.lastError())
                                                        : QStringLiteral("Soubor databáze je poškozený.")),
                q.lastError().isValid() ? TextChyby(q.lastError()) : q.value(0).toString());
        q.finish();
        if (!q.exec(QStringLiteral("PRAGMA foreign_keys = ON")))
            throw app::EChyba(
                QStringLiteral("Databázi \"%1\" nelze nastavit: %2").arg(cesta, PricinaChyby(q.lastError())),
                TextChyby(q.lastError()));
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

QString TextChyby(const QSqlError& chyba) {
    return chyba.databaseText().isEmpty() ? chyba.text() : chyba.databaseText();
}

QString PricinaChyby(const QSqlError& chyba) {
    bool ok = false;
    const int kod = chyba.nativeErrorCode().toInt(&ok);
    // A rule of the database (a trigger's RAISE) speaks in the words its author
    // gave it.
    if (ok && kod == SQLITE_CONSTRAINT_TRIGGER) return TextChyby(chyba);
    QString pricina = ok ? Jadrko::PricinaSqlite(kod) : QString();
    // An I/O error whose text names the system's cause says more than the code.
    const QString podleTextu = Jadrko::PricinaZTextu(TextChyby(chyba));
    if (pricina.isEmpty() || (!podleTextu.isEmpty() && ok && (kod & 0xff) == SQLITE_IOERR)) pricina = podleTextu;
    if (pricina.isEmpty()) pricina = QStringLiteral("Databáze ohlásila chybu, kterou program nezná.");
    return pricina;
}

}  // namespace db
