// Vidimka's database: the names of its files, the empty database it writes when
// the file is missing, its three tables and the display names of the card fields.
//
// The tables follow the Jet statements mapped to SQLite: the automatic number is
// INTEGER PRIMARY KEY AUTOINCREMENT, texts keep their declared length (VARCHAR(n),
// which the record set reads as the field's limit) and a CHECK enforces it, dates
// are ISO text ("yyyy-MM-dd HH:mm:ss"). The columns keep SQLite's built-in
// collation, so that any SQLite tool can check, read and edit the file; the program
// applies the Czech order where it sorts and compares. The code lists' keys refuse
// the same word in other letter case, as Jet's did, whoever writes the file: each
// row keeps its key folded in the column Klic under a unique index, and triggers
// fill it after every write of the text and refuse a key that another row has. The
// folding is lower() with the Latin letters beyond ASCII (Latin-1 and Latin
// Extended-A) replaced by their lower case, so that the program's lower(), which
// folds every letter, and SQLite's own, which folds ASCII, give the same key for
// Latin text.
#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

namespace vidimka {

inline const QString kNazevProgramu = QStringLiteral("Vidimka");
inline const QString kSouborDatabaze = QStringLiteral("Vidimka.db");
inline const QString kSouborIni = QStringLiteral("Vidimka.ini");
inline const QString kSouborZamku = QStringLiteral("Vidimka.lock");
inline const QString kAdresarFoto = QStringLiteral("Foto");
inline const QString kAdresarSestav = QStringLiteral("Ses");
inline const QString kProgramZorka = QStringLiteral("zorka");
// The passing name of a photo being added, with its thumbnail; with the random part
// longer than a photo field (40 characters), so that no card can name it.
inline const QString kPredponaPridavani = QStringLiteral(".vidimka-pridavani-");

extern const char* const kPrikazHlavni;
extern const char* const kPrikazCiselnikZdrPoj;
extern const char* const kPrikazCiselnikDiagnoza;
// The statement that creates the table under another name (for rebuilding it).
QString PrikazTabulky(const QString& tabulka, const QString& jmeno);
// The statements that give the rows (an SQL condition) of a code list their key,
// folded from the column (an SQL expression) as above; the check, when given,
// runs just before the key is finished.
QStringList SlozitKlic(const QString& tabulka, const QString& sloupec, const QString& radky, const QString& kontrola);
// The unique index of the folded key and the triggers that fill and check it;
// created with the table (IF NOT EXISTS). Empty for Hlavni.
QStringList SpoustyTabulky(const QString& tabulka);
// Creates the table with its triggers in one transaction; false on any error.
bool ZalozitTabulku(const QSqlDatabase& db, const QString& tabulka);

// The tables of the file that are not the program's, or the program's tables that
// lack its columns ("Hlavni (chybí Obr6)"); empty for a file of the program's.
QStringList CiziTabulky(const QSqlDatabase& db);

// The file made by an earlier version names the collation CZECH_CI in its
// columns, which other SQLite tools do not have, or has code lists without the
// folded key. Rebuilds tables of the collation with the current statements (rows,
// keys and the automatic number kept), gives the code lists their key column,
// filled for every row, replaces the earlier triggers and adds what is missing,
// in one transaction; before a rebuild the file is copied beside itself (zaloha).
// Returns Selhal with the cause in Czech in *chyba (SQLite's own words in
// *podrobnosti) when anything fails; the file is then as it was.
enum class TPrevod { Nic, Prevedeno, Selhal };
TPrevod PrevestSchema(const QSqlDatabase& db, const QString& soubor, const QString& zaloha, QString* chyba,
                      QString* podrobnosti = nullptr);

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
// The display name of a card field by its name (any letter case): a file whose
// columns another program put in another order keeps its labels on the right
// columns. "none" for a column the cards do not have.
QString NazevPoleDleJmena(const QString& pole);

// The photo fields Obr1 to Obr6 (by the start of the name, in any letter case):
// the grid, the filter and the search leave them out.
inline bool JePoleFotografie(const QString& pole) {
    return pole.startsWith(QLatin1String("Obr"), Qt::CaseInsensitive);
}

}  // namespace vidimka
