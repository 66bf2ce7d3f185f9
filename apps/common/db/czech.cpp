/*
 * Orders and matches Czech text and hands both abilities to SQLite as callbacks. Ordering turns
 * each text into a key with two levels, ranks of letters and ranks of accents, and compares the
 * second level only when the first is equal. Matching for LIKE uses no keys: it compares
 * lower-case code points, so accents count there in full. RegistrovatCestinu ties the callbacks to
 * one connection, so it has to run on each connection whose queries use them.
 */
#include "czech.h"

#include <sqlite3.h>

#include <QSqlDriver>
#include <QVariant>
#include <vector>

#include "akce.h"

namespace db {

namespace {

// Ranks of the primary level; each class sorts before the next.
constexpr uint32_t kMezera = 1;
// The bases lie far enough apart for the classes not to overlap: the highest code point, 0x10FFFF,
// gives 0x1100FF here, still below the digits at 0x200000.
constexpr uint32_t kZnak = 0x100;        // + code point: punctuation and symbols
constexpr uint32_t kCislice = 0x200000;  // + digit value
constexpr uint32_t kLatinka = 0x300000;  // + rank of the Czech alphabet
constexpr uint32_t kPismeno = 0x400000;  // + code point: letters of other scripts

// The step of 4 leaves room for a letter of its own between two neighbours: c is 0x300008, č is
// 0x30000A and d is 0x30000C.
constexpr uint32_t RadLatinky(char32_t pismeno) {
    return kLatinka + 4 * uint32_t(pismeno - U'a');
}

// Both lists have the same length, one entry for each sorted character; "ch" counts as one.
struct TKlic {
    std::vector<uint32_t> primarni;
    std::vector<uint32_t> sekundarni;
};

char32_t Maly(char32_t c) {
    return QChar::toLower(c);
}

// The base letter and the first combining mark of a character's canonical
// decomposition (0 when it has none).
void Rozlozit(char32_t c, char32_t& zaklad, char32_t& znamenko) {
    zaklad = c;
    znamenko = 0;
    // Each round goes on with the first character of the decomposition, so č ends as c with
    // U+030C. A later round that yields a mark replaces the one found before, which leaves the
    // mark closest to the base letter.
    for (int hloubka = 0; hloubka < 4; ++hloubka) {
        if (QChar::decompositionTag(zaklad) != QChar::Canonical) return;
        const QString d = QChar::decomposition(zaklad);
        const auto ucs = d.toUcs4();
        if (ucs.isEmpty()) return;
        zaklad = ucs[0];
        if (ucs.size() > 1) znamenko = ucs[1];
    }
}

TKlic Klic(QStringView text) {
    TKlic k;
    const QList<uint> ucs = text.toUcs4();
    k.primarni.reserve(size_t(ucs.size()));
    k.sekundarni.reserve(size_t(ucs.size()));
    for (qsizetype i = 0; i < ucs.size(); ++i) {
        const char32_t c = Maly(ucs[i]);
        // The pair becomes one entry between h (0x30001C) and i (0x300020), so "chata" sorts after
        // "cihla". Lower-casing both characters makes "Ch" and "CH" count too.
        if (c == U'c' && i + 1 < ucs.size() && Maly(ucs[i + 1]) == U'h') {
            k.primarni.push_back(RadLatinky(U'h') + 2);
            k.sekundarni.push_back(0);
            ++i;
            continue;
        }
        char32_t zaklad, znamenko;
        Rozlozit(c, zaklad, znamenko);
        zaklad = Maly(zaklad);
        uint32_t p;
        uint32_t s = 0;
        if (zaklad >= U'a' && zaklad <= U'z') {
            p = RadLatinky(zaklad);
            // č ř š ž are letters of the alphabet, after c r s z; other marks only
            // break ties between otherwise equal words.
            if (znamenko == 0x030C && (zaklad == U'c' || zaklad == U'r' || zaklad == U's' || zaklad == U'z'))
                p += 2;
            else
                s = znamenko;
        } else if (QChar::isDigit(c)) {
            p = kCislice + uint32_t(QChar::digitValue(c));
        } else if (QChar::isSpace(c)) {
            // One rank for every kind of space, so a no-break space compares equal to a plain one.
            p = kMezera;
        } else if (QChar::isLetter(c)) {
            p = kPismeno + uint32_t(zaklad);
            s = znamenko;
        } else {
            p = kZnak + uint32_t(c);
        }
        k.primarni.push_back(p);
        k.sekundarni.push_back(s);
    }
    return k;
}

// The first difference decides; without one, the shorter list comes first, as "kos" before "kosa".
int Porovnat(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// ---- SQLite callbacks (no C++ exception may leave them) ----

int PorovnaniSqlite(void*, int delkaA, const void* a, int delkaB, const void* b) {
    try {
        // SQLite gives the lengths in bytes, QStringView wants UTF-16 units.
        return PorovnatCesky(QStringView(static_cast<const char16_t*>(a), delkaA / 2),
                             QStringView(static_cast<const char16_t*>(b), delkaB / 2));
    } catch (...) {
        return 0;
    }
}

QStringView TextArgumentu(sqlite3_value* v) {
    // The text has to be fetched before its length: this call converts the value to UTF-16, and
    // the byte count then refers to that form. The view points into SQLite's own memory, so
    // callers copy what they need while the callback runs.
    const void* t = sqlite3_value_text16(v);
    const int n = sqlite3_value_bytes16(v);
    return QStringView(static_cast<const char16_t*>(t), n / 2);
}

void VratitText(sqlite3_context* ctx, const QString& s) {
    // SQLITE_TRANSIENT makes SQLite copy the text, since s may be gone once the callback returns.
    sqlite3_result_text16(ctx, s.utf16(), int(s.size() * 2), SQLITE_TRANSIENT);
}

void FunkceLower(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    try {
        VratitText(ctx, TextArgumentu(argv[0]).toString().toLower());
    } catch (...) {
        sqlite3_result_error_nomem(ctx);
    }
}

void FunkceUpper(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    try {
        VratitText(ctx, TextArgumentu(argv[0]).toString().toUpper());
    } catch (...) {
        sqlite3_result_error_nomem(ctx);
    }
}

// like(pattern, text [, escape]): SQLite calls it for "text LIKE pattern".
void FunkceLike(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    try {
        char32_t escape = 0;
        if (argc == 3) {
            if (sqlite3_value_type(argv[2]) == SQLITE_NULL) return sqlite3_result_null(ctx);
            const QList<uint> e = TextArgumentu(argv[2]).toUcs4();
            // Counted in code points, so a character outside the basic plane is one, although it
            // takes two UTF-16 units.
            if (e.size() != 1) return sqlite3_result_error(ctx, "ESCAPE expression must be a single character", -1);
            escape = e[0];
        }
        const QString vzor = TextArgumentu(argv[0]).toString();
        const QString text = TextArgumentu(argv[1]).toString();
        sqlite3_result_int(ctx, PodobneJako(vzor, text, escape) ? 1 : 0);
    } catch (...) {
        sqlite3_result_error_nomem(ctx);
    }
}

}  // namespace

// Accents are looked at only after the whole primary level: "rada" precedes "ráda" because their
// letters are equal and 0 is below U+0301, yet "ráda" precedes "radar" because the shorter primary
// list already decides.
int PorovnatCesky(QStringView a, QStringView b) {
    const TKlic ka = Klic(a);
    const TKlic kb = Klic(b);
    if (int r = Porovnat(ka.primarni, kb.primarni)) return r;
    return Porovnat(ka.sekundarni, kb.sekundarni);
}

bool PodobneJako(QStringView vzor, QStringView text, char32_t escape) {
    enum Typ : uint8_t { Znak, Jeden, Cokoli };
    struct TPrvek {
        Typ typ;
        char32_t znak;
    };
    std::vector<TPrvek> p;
    const QList<uint> v = vzor.toUcs4();
    for (qsizetype i = 0; i < v.size(); ++i) {
        const char32_t c = v[i];
        // Tested before % and _, so the character after an escape is taken literally, wildcard or
        // not.
        if (escape && c == escape) {
            // An escape at the end matches nothing, as in SQLite.
            if (i + 1 >= v.size()) return false;
            p.push_back({Znak, Maly(v[++i])});
        } else if (c == U'%') {
            // A run of % means the same as one, so only the first is kept.
            if (p.empty() || p.back().typ != Cokoli) p.push_back({Cokoli, 0});
        } else if (c == U'_') {
            p.push_back({Jeden, 0});
        } else {
            p.push_back({Znak, Maly(c)});
        }
    }
    QList<uint> t = text.toUcs4();
    for (auto& c : t) c = Maly(c);
    // Greedy match with one backtrack point: the last % seen.
    size_t ip = 0, it = 0;
    // SIZE_MAX stands for no % seen yet. On a mismatch the last % swallows one more character and
    // matching resumes behind it. With "%ab" and "aab", b fails against the second a, so % takes
    // the first a and "ab" then matches the rest. Earlier % need no retry, since their parts were
    // matched as early as possible.
    size_t hvezdaP = SIZE_MAX, hvezdaT = 0;
    const size_t nt = size_t(t.size());
    while (it < nt) {
        if (ip < p.size() && p[ip].typ == Cokoli) {
            hvezdaP = ip++;
            hvezdaT = it;
        } else if (ip < p.size() && (p[ip].typ == Jeden || p[ip].znak == t[qsizetype(it)])) {
            ++ip;
            ++it;
        } else if (hvezdaP != SIZE_MAX) {
            ip = hvezdaP + 1;
            it = ++hvezdaT;
        } else {
            return false;
        }
    }
    while (ip < p.size() && p[ip].typ == Cokoli) ++ip;
    // The text is used up; it matches if nothing but % was left in the pattern.
    return ip == p.size();
}

void RegistrovatCestinu(const QSqlDatabase& db) {
    QVariant h = db.driver() ? db.driver()->handle() : QVariant();
    // The type name has to be checked before the cast below, which reads the variant's content as
    // a sqlite3 pointer.
    if (!h.isValid() || qstrcmp(h.typeName(), "sqlite3*") != 0)
        throw app::EChyba(QStringLiteral("Připojení k databázi nemá ovladač SQLite."));
    sqlite3* s = *static_cast<sqlite3* const*>(h.constData());
    if (!s) throw app::EChyba(QStringLiteral("Připojení k databázi není otevřené."));
    const int text = SQLITE_UTF16 | SQLITE_DETERMINISTIC;
    // The first failure skips the remaining registrations and is reported at the end; those
    // already made stay on the connection.
    int rc = sqlite3_create_collation_v2(s, kCzechCollation, SQLITE_UTF16, nullptr, PorovnaniSqlite, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function_v2(s, "lower", 1, text, nullptr, FunkceLower, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function_v2(s, "upper", 1, text, nullptr, FunkceUpper, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function_v2(s, "like", 2, text, nullptr, FunkceLike, nullptr, nullptr, nullptr);
    // SQLite tells functions apart by name and argument count, so the form with ESCAPE needs its
    // own registration.
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function_v2(s, "like", 3, text, nullptr, FunkceLike, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throw app::EChyba(QStringLiteral("Nelze zaregistrovat české řazení: ") + QString::fromUtf8(sqlite3_errstr(rc)));
}

}  // namespace db
