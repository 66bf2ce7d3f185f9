// Opening an SQLite file through Qt SQL for the programs: the file must exist (it
// is never created here), and the Czech collation and functions are registered on
// every connection.
#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

namespace db {

// Opens the file under the connection name, for reading only when asked; throws
// app::EChyba whose text names the cause when the file is missing or no file, its
// path is longer than SQLite accepts, another program holds it locked, or it
// cannot be opened or is not an SQLite database.
QSqlDatabase OtevritSqlite(const QString& cesta, const QString& nazevSpojeni, bool jenCteni = false);
// Closes and removes the connection (every QSqlDatabase copy of it must be gone).
void ZavritSpojeni(const QString& nazevSpojeni);

// Why SQLite refused a statement or a file, in Czech words: the cause of its
// result code, or of the system error its text names, otherwise that the database
// reported an error the program does not know. Never SQLite's own words, which
// TextChyby gives for a message's details.
QString PricinaChyby(const QSqlError& chyba);
QString TextChyby(const QSqlError& chyba);

}  // namespace db
