// Czech text rules for SQLite: the collation CZECH_CI (Czech alphabetical order,
// "ch" after "h", č ř š ž as letters of their own, other accents deciding only
// between otherwise equal words, letter case ignored, so a unique key of this
// collation refuses "Novák" beside "novák") and the functions lower(), upper()
// and like() replaced by versions that fold every letter, not only ASCII ("čer"
// LIKE "%Čer%").
//
// Indexes store the collation's order: changing it changes the meaning of existing
// unique keys, so it must stay as it is.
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
