/*
 * Holds the layout of the program's SQLite tables and the means to create, check and convert a
 * database file. Tabulky is the shared source: creation, the check for foreign tables, conversion
 * and the field captions all read it. The code lists also carry a folded key, Klic, which
 * SlozitKlic builds as plain SQL; SpoustyTabulky wraps those steps in triggers, and PrevestSchema
 * runs them over rows already stored. Conversion is one transaction, so a failure undoes it whole.
 * A new file is not built from these statements but copied from an embedded resource.
 */
#include "databaze.h"

#include <QFile>
#include <QSaveFile>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include "db/spojeni.h"
#include "jadrko.h"

// Resources of a static library are registered by hand (outside any namespace).
static void ZaregistrovatZdroje() {
    Q_INIT_RESOURCE(vidimka);
}

namespace vidimka {

// PrikazTabulky swaps the name by cutting off "CREATE TABLE Hlavni", so the text must begin
// exactly so. SQLite does not enforce the length in VARCHAR(50), hence the CHECKs; a NULL passes
// them, so Diagnoza may be missing but not longer than 50.
const char* const kPrikazHlavni =
    "CREATE TABLE Hlavni ( "
    "Id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "Jmeno VARCHAR(50) NOT NULL CHECK (length(Jmeno) <= 50), "
    "Prijmeni VARCHAR(50) NOT NULL CHECK (length(Prijmeni) <= 50), "
    "RC VARCHAR(11) NOT NULL CHECK (length(RC) <= 11), "
    "RokNaroz VARCHAR(4) NOT NULL CHECK (length(RokNaroz) <= 4), "
    "ZdrPoj VARCHAR(3) NOT NULL CHECK (length(ZdrPoj) <= 3), "
    "Pohlavi VARCHAR(4) NOT NULL CHECK (length(Pohlavi) <= 4), "
    "Diagnoza VARCHAR(50) CHECK (length(Diagnoza) <= 50), "
    "Poznamka VARCHAR(255) CHECK (length(Poznamka) <= 255), "
    "Datum DATETIME CHECK (Datum IS NULL OR datetime(Datum) IS NOT NULL), "
    "Obr1 VARCHAR(40) CHECK (length(Obr1) <= 40), "
    "Obr2 VARCHAR(40) CHECK (length(Obr2) <= 40), "
    "Obr3 VARCHAR(40) CHECK (length(Obr3) <= 40), "
    "Obr4 VARCHAR(40) CHECK (length(Obr4) <= 40), "
    "Obr5 VARCHAR(40) CHECK (length(Obr5) <= 40), "
    "Obr6 VARCHAR(40) CHECK (length(Obr6) <= 40) );";

// Klic has no UNIQUE of its own: SpoustyTabulky adds a unique index, which lets several rows have
// a NULL key.
const char* const kPrikazCiselnikZdrPoj =
    "CREATE TABLE CiselnikZdrPoj ( "
    "Kod VARCHAR(3) NOT NULL UNIQUE CHECK (length(Kod) <= 3), "
    "Popis VARCHAR(80) NOT NULL CHECK (length(Popis) <= 80), "
    "Klic TEXT );";

const char* const kPrikazCiselnikDiagnoza =
    "CREATE TABLE CiselnikDiagnoza ( "
    "Popis VARCHAR(50) NOT NULL UNIQUE CHECK (length(Popis) <= 50), "
    "Klic TEXT );";

namespace {

// A code list's key: the column and the table.
struct TKlic {
    const char* tabulka;
    const char* sloupec;
};
constexpr TKlic kKlice[] = {{"CiselnikZdrPoj", "Kod"}, {"CiselnikDiagnoza", "Popis"}};

struct TTabulka {
    const char* nazev;
    const char* const* prikaz;
    // The columns that hold the user's data, in table order. Klic is left out on purpose: a file
    // without it is not foreign, and conversion adds it.
    QStringList sloupce;
};

// Hlavni must stay first and keep its column order, because NazevPoleDleJmena takes entry 0 and
// uses the positions as indexes into the captions.
const QList<TTabulka>& Tabulky() {
    static const QList<TTabulka> t = {{"Hlavni",
                                       &kPrikazHlavni,
                                       {"Id", "Jmeno", "Prijmeni", "RC", "RokNaroz", "ZdrPoj", "Pohlavi", "Diagnoza",
                                        "Poznamka", "Datum", "Obr1", "Obr2", "Obr3", "Obr4", "Obr5", "Obr6"}},
                                      {"CiselnikZdrPoj", &kPrikazCiselnikZdrPoj, {"Kod", "Popis"}},
                                      {"CiselnikDiagnoza", &kPrikazCiselnikDiagnoza, {"Popis"}}};
    return t;
}

// A quote inside the name is doubled, so a"b becomes "a""b" and still reads as one name.
QString Uvozovky(const QString& nazev) {
    return u'"' + QString(nazev).replace(u'"', QStringLiteral("\"\"")) + u'"';
}

// Runs the statements in order; the first error in *chyba.
bool Provest(const QSqlDatabase& db, const QStringList& prikazy, QSqlError* chyba) {
    // Statements before the failed one stay done, so a caller that needs all or nothing has to
    // hold a transaction.
    for (const QString& p : prikazy) {
        QSqlQuery q(db);
        if (!q.exec(p)) {
            if (chyba) *chyba = q.lastError();
            return false;
        }
    }
    return true;
}

// The tables of the file as it names them (system tables left out).
QStringList TabulkySouboru(const QSqlDatabase& db, QString* chyba = nullptr) {
    QStringList t;
    QSqlQuery q(db);
    // An underscore in LIKE matches any character, so it is escaped; otherwise a table called
    // "sqliteXdata" would be left out as well.
    if (!q.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' "
                               "ESCAPE '\\' ORDER BY name"))) {
        if (chyba) *chyba = q.lastError().text();
        return t;
    }
    while (q.next()) t << q.value(0).toString();
    return t;
}

QStringList SloupceTabulky(const QSqlDatabase& db, const QString& tabulka) {
    QStringList s;
    QSqlQuery q(db);
    // Field 1 of each table_info row is the column's name. A failed query gives an empty list.
    if (q.exec(QStringLiteral("PRAGMA table_info(") + Uvozovky(tabulka) + u')'))
        while (q.next()) s << q.value(1).toString();
    return s;
}

// The name is compared exactly, so it must be spelt as the file has it, as TabulkySouboru returns
// it. A null text means that no such table was found.
QString PrikazVSouboru(const QSqlDatabase& db, const QString& tabulka) {
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?"));
    q.addBindValue(tabulka);
    return q.exec() && q.next() ? q.value(0).toString() : QString();
}

}  // namespace

// Gives the statement that creates a known table under another name: "Hlavni" with "Hlavni_prevod"
// gives CREATE TABLE "Hlavni_prevod" and the same columns. An unknown table gives a null text,
// which ZalozitTabulku takes as a refusal.
QString PrikazTabulky(const QString& tabulka, const QString& jmeno) {
    for (const TTabulka& t : Tabulky()) {
        if (QString::compare(tabulka, QLatin1String(t.nazev), Qt::CaseInsensitive) != 0) continue;
        QString p = QString::fromUtf8(*t.prikaz);
        const QString zacatek = QStringLiteral("CREATE TABLE ") + QLatin1String(t.nazev);
        if (jmeno == QLatin1String(t.nazev)) return p;
        return QStringLiteral("CREATE TABLE ") + Uvozovky(jmeno) + p.mid(zacatek.size());
    }
    return QString();
}

namespace {

// The Latin letters beyond ASCII whose lower case is one character in either
// folding, in groups of a dozen: SQLite's parser takes only so many nested calls
// in one expression, and a file whose triggers some SQLite cannot parse would not
// open there at all.
const QList<QList<std::pair<QChar, QChar>>>& SkupinyPismen() {
    static const QList<QList<std::pair<QChar, QChar>>> skupiny = [] {
        QList<QList<std::pair<QChar, QChar>>> s;
        for (char16_t c = 0xC0; c <= 0x17F; ++c) {
            const QChar velke(c);
            const QChar male = velke.toLower();
            // Passes over characters with no lower case of their own, and those whose full lower
            // case is longer than one character, such as U+0130, which a one-for-one replace could
            // not match.
            if (male == velke || QString(velke).toLower() != QString(male)) continue;
            if (s.isEmpty() || s.last().size() == 12) s.append(QList<std::pair<QChar, QChar>>());
            s.last().append({velke, male});
        }
        return s;
    }();
    return skupiny;
}

// Each pair wraps the expression once more: Klic with Á and Č gives replace(replace(Klic, 'Á',
// 'á'), 'Č', 'č'). The depth grows with the group, which is why groups are kept short.
QString Nahradit(const QString& vyraz, const QList<std::pair<QChar, QChar>>& skupina) {
    QString v = vyraz;
    for (const auto& [velke, male] : skupina)
        v = QStringLiteral("replace(") + v + QStringLiteral(", '") + velke + QStringLiteral("', '") + male +
            QStringLiteral("')");
    return v;
}

}  // namespace

// Returns the steps in the order they must run. The first writes the mark and the text with ASCII
// and the first group folded, each later one folds one more group, then comes the optional check,
// and the last takes the mark off. "Žlutá" starts as the mark and "Žlutá", turns to "žlutá" at the
// step whose group holds Ž, and ends without the mark.
QStringList SlozitKlic(const QString& tabulka, const QString& sloupec, const QString& radky, const QString& kontrola) {
    const QString t = Uvozovky(tabulka);
    const auto& skupiny = SkupinyPismen();
    // The key in the making carries char(1) before it, so that it never meets a
    // finished key under the unique index.
    QStringList kroky{QStringLiteral("UPDATE %1 SET Klic = char(1) || %2 WHERE %3")
                          .arg(t, Nahradit(QStringLiteral("lower(") + sloupec + u')', skupiny.value(0)), radky)};
    // The mark also tells which rows are still in work, so the later steps leave finished keys
    // alone.
    const QString rozpracovany = QStringLiteral("substr(Klic, 1, 1) = char(1)");
    // Group 0 was used up in the first statement.
    for (qsizetype i = 1; i < skupiny.size(); ++i)
        kroky << QStringLiteral("UPDATE %1 SET Klic = %2 WHERE %3")
                     .arg(t, Nahradit(QStringLiteral("Klic"), skupiny[i]), rozpracovany);
    // It has to stand before the mark is removed: after that the unique index would refuse a
    // duplicate first, with a message about Klic.
    if (!kontrola.isEmpty()) kroky << kontrola;
    kroky << QStringLiteral("UPDATE %1 SET Klic = substr(Klic, 2) WHERE %2").arg(t, rozpracovany);
    return kroky;
}

// A table with no key, such as Hlavni, gives an empty list. For a code list the order is the
// index, then the trigger for inserts, then the one for updates; IF NOT EXISTS lets the list be
// run again over a file that has them.
QStringList SpoustyTabulky(const QString& tabulka) {
    QStringList s;
    for (const TKlic& k : kKlice) {
        const QString t = QLatin1String(k.tabulka), c = QLatin1String(k.sloupec);
        if (QString::compare(tabulka, t, Qt::CaseInsensitive) != 0) continue;
        s << QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS %1_Klic ON %1 (Klic)").arg(t);
        // After the row is written, so that a client that names no key, or a wrong
        // one, gets the key of the text it wrote. Before the key is finished, a key
        // that another row has is refused with SQLite's own message for a unique
        // key of the column, so that callers read one form.
        const QString kontrola =
            QStringLiteral(
                "SELECT RAISE(ABORT, 'UNIQUE constraint failed: %1.%2') WHERE EXISTS (SELECT 1 FROM %1 "
                "WHERE rowid <> NEW.rowid AND Klic = (SELECT substr(Klic, 2) FROM %1 WHERE rowid = "
                "NEW.rowid))")
                .arg(t, c);
        // The same body serves both triggers, as NEW means the row just written in either. It
        // works on that one row through its rowid.
        const QString telo = QStringLiteral("BEGIN ") +
                             SlozitKlic(t, QStringLiteral("NEW.") + c, QStringLiteral("rowid = NEW.rowid"), kontrola)
                                 .join(QStringLiteral("; ")) +
                             QStringLiteral("; END");
        s << QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1_%2_klic_vlozeni AFTER INSERT ON %1 ").arg(t, c) + telo;
        // Of the text only: the trigger's own writes of the key do not run it again.
        s << QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1_%2_klic_zmena AFTER UPDATE OF %2 ON %1 ").arg(t, c) + telo;
    }
    return s;
}

// The table and its triggers are made in one transaction, so that a failure cannot leave a code
// list whose keys nobody fills. An unknown name is refused before anything is begun.
bool ZalozitTabulku(const QSqlDatabase& db, const QString& tabulka) {
    const QString prikaz = PrikazTabulky(tabulka, tabulka);
    if (prikaz.isEmpty()) return false;
    // A copy of QSqlDatabase stands for the same connection; it is needed because transaction,
    // commit and rollback are not const.
    QSqlDatabase spojeni = db;
    if (!spojeni.transaction()) return false;
    // A failed commit falls through to the rollback just like a failed statement.
    if (Provest(db, QStringList{prikaz} + SpoustyTabulky(tabulka), nullptr) && spojeni.commit()) return true;
    spojeni.rollback();
    return false;
}

// Lists what does not fit the program: unknown tables by name, known ones with the columns they
// lack, as in "Hlavni (chybí Obr5, Obr6)". Names are compared without regard to case. Extra
// columns are not reported, nor are known tables that the file does not have.
QStringList CiziTabulky(const QSqlDatabase& db) {
    QStringList cizi;
    for (const QString& t : TabulkySouboru(db)) {
        const TTabulka* nase = nullptr;
        for (const TTabulka& n : Tabulky())
            if (QString::compare(t, QLatin1String(n.nazev), Qt::CaseInsensitive) == 0) nase = &n;
        if (!nase) {
            cizi << t;
            continue;
        }
        QSet<QString> ma;
        for (const QString& s : SloupceTabulky(db, t)) ma.insert(s.toLower());
        QStringList chybi;
        for (const QString& s : nase->sloupce)
            if (!ma.contains(s.toLower())) chybi << s;
        if (!chybi.isEmpty()) cizi << t + QStringLiteral(" (chybí ") + chybi.join(QStringLiteral(", ")) + u')';
    }
    return cizi;
}

// Works in two parts: first it only reads the file and gathers what has to change, then it makes
// the changes under one write lock. Errors come back in the two texts, either of which may be a
// null pointer, and the file's content is then rolled back.
TPrevod PrevestSchema(const QSqlDatabase& db, const QString& soubor, const QString& zaloha, QString* chyba,
                      QString* podrobnosti) {
    QStringList prestavet, spousty, bezKlice, stare;
    const auto objekt = [&db](const QString& nazev) {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type IN ('trigger', 'index') AND name = ?"));
        q.addBindValue(nazev);
        return q.exec() && q.next();
    };
    for (const QString& t : TabulkySouboru(db)) {
        // The collation named in the stored statement cannot be altered in place, so such a table
        // is built anew from the program's own statement.
        if (PrikazVSouboru(db, t).contains(QLatin1String("CZECH_CI"), Qt::CaseInsensitive)) prestavet << t;
        spousty << SpoustyTabulky(t);
        for (const TKlic& k : kKlice) {
            if (QString::compare(t, QLatin1String(k.tabulka), Qt::CaseInsensitive) != 0) continue;
            bool ma = false;
            for (const QString& s : SloupceTabulky(db, t))
                ma = ma || s.compare(QLatin1String("Klic"), Qt::CaseInsensitive) == 0;
            if (!ma) bezKlice << t;
            // The earlier triggers compared lower() of the key, which only the
            // program folds beyond ASCII.
            for (const char* druh : {"vlozeni", "zmena"}) {
                const QString nazev = QStringLiteral("%1_%2_jedinecny_%3")
                                          .arg(QLatin1String(k.tabulka), QLatin1String(k.sloupec), QLatin1String(druh));
                if (objekt(nazev)) stare << nazev;
            }
        }
    }
    // Keys, triggers and indexes already there are left as they are; only missing
    // ones make a change.
    QStringList chybejici;
    for (const QString& s : spousty)
        if (!objekt(s.section(u' ', 5, 5))) chybejici << s;
    if (prestavet.isEmpty() && bezKlice.isEmpty() && stare.isEmpty() && chybejici.isEmpty()) return TPrevod::Nic;

    QSqlDatabase spojeni = db;
    const auto sdelit = [&](const QString& text, const QString& jejich) {
        if (chyba) *chyba = text;
        if (podrobnosti) *podrobnosti = jejich;
        return TPrevod::Selhal;
    };
    // For failures after BEGIN: the transaction is undone before the texts are filled.
    const auto selhal = [&](const QSqlError& e) {
        spojeni.rollback();
        return sdelit(db::PricinaChyby(e), db::TextChyby(e));
    };
    // Held from before the copy to the end: nobody writes between the two.
    {
        QSqlQuery q(db);
        // A failure here has begun nothing, so it is reported without a rollback.
        if (!q.exec(QStringLiteral("BEGIN IMMEDIATE")))
            return sdelit(db::PricinaChyby(q.lastError()), db::TextChyby(q.lastError()));
    }
    // The copy is made just when tables are rebuilt, as that is where whole tables are dropped;
    // adding a key column leaves the data in place.
    if (!prestavet.isEmpty() && !Jadrko::KopirovatSoubor(soubor, zaloha)) {
        spojeni.rollback();
        return sdelit(QStringLiteral("Záložní kopii \"%1\" nelze zapsat.").arg(zaloha), QString());
    }
    QSqlError text;
    QStringList naplnit;
    for (const QString& t : prestavet) {
        // The automatic number goes on from where it was, also past deleted cards.
        QVariant posledni;
        {
            // The query lives in its own block so that it is finished before the DROP TABLE below,
            // which SQLite refuses while a statement is still reading.
            QSqlQuery q(db);
            q.prepare(QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = ?"));
            q.addBindValue(t);
            if (q.exec() && q.next()) posledni = q.value(0);
        }
        const QString nova = t + QStringLiteral("_prevod");
        QStringList sloupce;
        for (const TTabulka& n : Tabulky())
            if (QString::compare(t, QLatin1String(n.nazev), Qt::CaseInsensitive) == 0)
                for (const QString& s : n.sloupce) sloupce << Uvozovky(s);
        const QString seznam = sloupce.join(QStringLiteral(", "));
        // Fill the new table, drop the old one, then take over its name. The columns are listed by
        // name, so their order in the old file does not matter, and a row that breaks a CHECK of
        // the new table stops the whole conversion.
        QStringList prikazy{
            PrikazTabulky(t, nova),
            QStringLiteral("INSERT INTO %1 (%2) SELECT %2 FROM %3").arg(Uvozovky(nova), seznam, Uvozovky(t)),
            QStringLiteral("DROP TABLE ") + Uvozovky(t),
            QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(Uvozovky(nova), Uvozovky(t))};
        // With cards up to 7 left and 9 the last number given out, the copy alone would count on
        // from 7; max(7, 9) makes the next card 10.
        if (!posledni.isNull())
            prikazy << QStringLiteral("UPDATE sqlite_sequence SET seq = max(seq, %1) WHERE name = '%2'")
                           .arg(posledni.toLongLong())
                           .arg(QString(t).replace(u'\'', QStringLiteral("''")));
        if (!Provest(db, prikazy, &text)) return selhal(text);
        naplnit << t;
    }
    QStringList prikazy;
    for (const QString& t : bezKlice) {
        // A rebuilt table already has Klic from its statement, and adding the column twice would
        // fail.
        if (prestavet.contains(t)) continue;
        prikazy << QStringLiteral("ALTER TABLE %1 ADD COLUMN Klic TEXT").arg(Uvozovky(t));
        naplnit << t;
    }
    for (const QString& nazev : stare) prikazy << QStringLiteral("DROP TRIGGER ") + Uvozovky(nazev);
    // The key of every row, folded by the program. A file that other tools wrote may
    // hold the same word twice already: the later rows keep no key, so that nothing
    // is lost, and the first one's key refuses any further copy.
    for (const QString& t : naplnit)
        for (const TKlic& k : kKlice) {
            if (QString::compare(t, QLatin1String(k.tabulka), Qt::CaseInsensitive) != 0) continue;
            // The condition "1" takes in all rows. The check is left empty because RAISE is
            // allowed in triggers only.
            prikazy << SlozitKlic(t, QLatin1String(k.sloupec), QStringLiteral("1"), QString());
            // If rows 3 and 8 fold to the same key, row 3 keeps it and row 8 gets NULL.
            prikazy << QStringLiteral(
                           "UPDATE %1 SET Klic = NULL WHERE EXISTS (SELECT 1 FROM %1 AS d WHERE "
                           "d.Klic = %1.Klic AND d.rowid < %1.rowid)")
                           .arg(Uvozovky(t));
        }
    // The keys must be finished and the duplicates cleared before the next step creates the unique
    // index, which would fail on two equal keys.
    if (!Provest(db, prikazy, &text)) return selhal(text);
    // A rebuilt table lost its triggers with the old one.
    if (!Provest(db, spousty, &text)) return selhal(text);
    if (!spojeni.commit()) return selhal(spojeni.lastError());
    return TPrevod::Prevedeno;
}

// An unreadable resource gives an empty array, which VytvorDatabazi treats as failure.
QByteArray PrazdnaDatabaze() {
    ZaregistrovatZdroje();
    QFile f(QStringLiteral(":/vidimka/DATABAZE"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

bool VytvorDatabazi(const QString& cesta) {
    const QByteArray data = PrazdnaDatabaze();
    if (data.isEmpty()) return false;
    // QSaveFile writes beside the target and puts the result in its place at commit, so a failed
    // write leaves a file already at that path untouched.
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

// The error text goes with the query; the caller learns just whether it worked.
bool ProvestPrikaz(const QSqlDatabase& db, const QString& prikaz) {
    QSqlQuery q(db);
    return q.exec(prikaz);
}

// Positions follow the columns of Hlavni from 0, so 7 is "Diagnóza" and 10 "Foto 1". A position
// out of range gives "none".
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

// The column's place in Hlavni picks the caption: "obr1" is found at 10 and gives "Foto 1". An
// unknown column gives "none".
QString NazevPoleDleJmena(const QString& pole) {
    const QStringList& sloupce = Tabulky()[0].sloupce;
    for (int i = 0; i < sloupce.size(); ++i)
        if (QString::compare(sloupce[i], pole, Qt::CaseInsensitive) == 0) return NazevPoleDleIndexu(i);
    return QStringLiteral("none");
}

}  // namespace vidimka
