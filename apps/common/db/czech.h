// Czech text rules for SQLite: the collation CZECH_CI (Czech alphabetical order,
// "ch" after "h", č ř š ž as letters of their own, other accents deciding only
// between otherwise equal words, letter case ignored: "Novák" equals "novák") and
// the functions lower(), upper() and like() replaced by versions that fold every
// letter, not only ASCII ("čer" LIKE "%Čer%").
//
// Queries name the collation where they sort and compare ("ORDER BY x COLLATE
// CZECH_CI"). A file's tables should not: other SQLite tools do not have it, and an
// index in its order could be checked and written only by these programs.
#pragma once

#include <QSqlDatabase>
#include <QStringView>

namespace db {

constexpr const char* kCzechCollation = "CZECH_CI";

// Negative, zero or positive, as the collation orders the two texts.
int PorovnatCesky(QStringView a, QStringView b);
// SQL LIKE with % and _ (and an optional escape character), letter case ignored for
// every letter.
bool PodobneJako(QStringView vzor, QStringView text, char32_t escape = 0);

// Registers the collation and the functions on an open QSQLITE connection. Throws
// app::EChyba when the connection has no SQLite handle or registration fails.
void RegistrovatCestinu(const QSqlDatabase& db);

}  // namespace db
