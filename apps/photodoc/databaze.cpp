#include "databaze.h"

#include <QFile>
#include <QSaveFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

// Resources of a static library are registered by hand (outside any namespace).
static void ZaregistrovatZdroje() {
    Q_INIT_RESOURCE(vidimka);
}

namespace vidimka {

const char* const kPrikazHlavni =
    "CREATE TABLE Hlavni ( "
    "Id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "Jmeno VARCHAR(50) NOT NULL COLLATE CZECH_CI CHECK (length(Jmeno) <= 50), "
    "Prijmeni VARCHAR(50) NOT NULL COLLATE CZECH_CI CHECK (length(Prijmeni) <= 50), "
    "RC VARCHAR(11) NOT NULL COLLATE CZECH_CI CHECK (length(RC) <= 11), "
    "RokNaroz VARCHAR(4) NOT NULL COLLATE CZECH_CI CHECK (length(RokNaroz) <= 4), "
    "ZdrPoj VARCHAR(3) NOT NULL COLLATE CZECH_CI CHECK (length(ZdrPoj) <= 3), "
    "Pohlavi VARCHAR(4) NOT NULL COLLATE CZECH_CI CHECK (length(Pohlavi) <= 4), "
    "Diagnoza VARCHAR(50) COLLATE CZECH_CI CHECK (length(Diagnoza) <= 50), "
    "Poznamka VARCHAR(255) COLLATE CZECH_CI CHECK (length(Poznamka) <= 255), "
    "Datum DATETIME CHECK (Datum IS NULL OR datetime(Datum) IS NOT NULL), "
    "Obr1 VARCHAR(40) CHECK (length(Obr1) <= 40), "
    "Obr2 VARCHAR(40) CHECK (length(Obr2) <= 40), "
    "Obr3 VARCHAR(40) CHECK (length(Obr3) <= 40), "
    "Obr4 VARCHAR(40) CHECK (length(Obr4) <= 40), "
    "Obr5 VARCHAR(40) CHECK (length(Obr5) <= 40), "
    "Obr6 VARCHAR(40) CHECK (length(Obr6) <= 40) );";

const char* const kPrikazCiselnikZdrPoj =
    "CREATE TABLE CiselnikZdrPoj ( "
    "Kod VARCHAR(3) NOT NULL UNIQUE COLLATE CZECH_CI CHECK (length(Kod) <= 3), "
    "Popis VARCHAR(80) NOT NULL COLLATE CZECH_CI CHECK (length(Popis) <= 80) );";

const char* const kPrikazCiselnikDiagnoza =
    "CREATE TABLE CiselnikDiagnoza ( "
    "Popis VARCHAR(50) NOT NULL UNIQUE COLLATE CZECH_CI CHECK (length(Popis) <= 50) );";

QByteArray PrazdnaDatabaze() {
    ZaregistrovatZdroje();
    QFile f(QStringLiteral(":/vidimka/DATABAZE"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

bool VytvorDatabazi(const QString& cesta) {
    const QByteArray data = PrazdnaDatabaze();
    if (data.isEmpty()) return false;
    QSaveFile f(cesta);
    if (!f.open(QIODevice::WriteOnly)) return false;
    if (f.write(data) != data.size()) {
        f.cancelWriting();
        return false;
    }
    return f.commit();
}

bool ExistujeTabulka(const QSqlDatabase& db, const QString& tabulka) {
    for (const QString& t : db.tables(QSql::Tables))
        if (!t.startsWith(QLatin1String("sqlite_")) && QString::compare(t, tabulka, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool ProvestPrikaz(const QSqlDatabase& db, const QString& prikaz) {
    QSqlQuery q(db);
    return q.exec(prikaz);
}

QString NazevPoleDleIndexu(int pozice) {
    static const QStringList nazvy = {
        QStringLiteral("Id"),          QStringLiteral("Jméno"),        QStringLiteral("Příjmení"),
        QStringLiteral("Rodné číslo"), QStringLiteral("Rok narození"), QStringLiteral("Pojišťovna"),
        QStringLiteral("Pohlaví"),     QStringLiteral("Diagnóza"),     QStringLiteral("Poznámka"),
        QStringLiteral("Datum"),       QStringLiteral("Foto 1"),       QStringLiteral("Foto 2"),
        QStringLiteral("Foto 3"),      QStringLiteral("Foto 4"),       QStringLiteral("Foto 5"),
        QStringLiteral("Foto 6")};
    if (pozice < 0 || pozice >= nazvy.size()) return QStringLiteral("none");
    return nazvy[pozice];
}

}  // namespace vidimka
