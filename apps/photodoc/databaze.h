// Vidimka's database: the names of its files, the empty database it writes when
// the file is missing, its three tables and the display names of the card fields.
//
// The tables are the Jet database's tables mapped to SQLite: the automatic
// number is INTEGER PRIMARY KEY AUTOINCREMENT, texts keep their declared length
// (VARCHAR(n), which the record set reads as the field's limit) and a CHECK enforces
// it, dates are ISO text ("yyyy-MM-dd HH:mm:ss"), and the person's texts and the
// code lists compare in the Czech collation, without letter case, so the code
// lists' unique keys refuse the same word in other letter case.
#pragma once

#include <QSqlDatabase>
#include <QString>

namespace vidimka {

inline const QString kNazevProgramu = QStringLiteral("Vidimka");
inline const QString kSouborDatabaze = QStringLiteral("Vidimka.db");
inline const QString kSouborIni = QStringLiteral("Vidimka.ini");
inline const QString kAdresarFoto = QStringLiteral("Foto");
inline const QString kAdresarSestav = QStringLiteral("Ses");
inline const QString kProgramZorka = QStringLiteral("zorka");

extern const char* const kPrikazHlavni;
extern const char* const kPrikazCiselnikZdrPoj;
extern const char* const kPrikazCiselnikDiagnoza;

// The empty database of the program's resources, byte for byte.
QByteArray PrazdnaDatabaze();
// Writes the empty database to the path through a temporary file in its folder,
// renamed into place only when the whole file was written. False on any error; no
// partial file is then left under the database's name.
bool VytvorDatabazi(const QString& cesta);

// Whether the connection has the table (any letter case); system tables do not count.
bool ExistujeTabulka(const QSqlDatabase& db, const QString& tabulka);
// Runs one DDL statement; false when it raises any error.
bool ProvestPrikaz(const QSqlDatabase& db, const QString& prikaz);

// Display names of the 16 card fields by position ("none" outside 0 to 15).
QString NazevPoleDleIndexu(int pozice);

// The photo fields Obr1 to Obr6 (by the start of the name, in any letter case):
// the grid, the filter and the search leave them out.
inline bool JePoleFotografie(const QString& pole) {
    return pole.startsWith(QLatin1String("Obr"), Qt::CaseInsensitive);
}

}  // namespace vidimka
