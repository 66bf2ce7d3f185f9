/*
 * Keeps the rows of one SQLite table in memory and writes changes back through bound statements.
 * Opening runs Query into local lists and hands them to Take, so a refused query leaves the set as
 * it was. Edit and Append fill buffer_, SetValue changes it and marks the field in modified_, and
 * Post writes the marked fields, reads the row back and returns to browsing. Navigation calls
 * CheckBrowseMode first, because current_ must not move while buffer_ holds unsaved values.
 * Changes are announced through Notify, which holds the signals back while controls are disabled.
 */
#include "recordset.h"

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include "spojeni.h"

namespace db {

namespace {

// The cause of a refused statement in words, SQLite's own text kept for the
// details: the user sees why a save failed (a full disk, a file that cannot be
// written, a database that another program holds) rather than a guess at the
// fields.
EDatabaseError ChybaSql(const QSqlError& e) {
    const QString t = TextChyby(e);
    // Captures the column after the table name: "UNIQUE constraint failed: t.kod" gives "kod".
    // When the constraint spans several columns ("t.a, t.b"), only the first one is named to the
    // user.
    static const QRegularExpression unikatni(QStringLiteral("UNIQUE constraint failed: [^.]+\\.(\\w+)"));
    if (auto m = unikatni.match(t); m.hasMatch())
        return EDatabaseError(
            QStringLiteral("Hodnota pole \"%1\" už je v tabulce zapsaná; hodnoty tohoto pole se nesmějí opakovat.")
                .arg(m.captured(1)),
            t);
    static const QRegularExpression prazdne(QStringLiteral("NOT NULL constraint failed: [^.]+\\.(\\w+)"));
    if (auto m = prazdne.match(t); m.hasMatch())
        return EDatabaseError(QStringLiteral("Pole \"%1\" musí být vyplněné.").arg(m.captured(1)), t);
    return EDatabaseError(QStringLiteral("Chyba databáze: ") + PricinaChyby(e), t);
}

// Counts a surrogate pair as one character, so a text of one emoji outside the basic plane has
// length 1 here although QString::size gives 2. A lone surrogate also counts as one.
qsizetype DelkaZnaku(const QString& s) {
    qsizetype n = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) ++i;
        ++n;
    }
    return n;
}

}  // namespace

QString DatumNaText(const QDateTime& t) {
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QDateTime TextNaDatum(const QString& s) {
    // The stored time is a wall clock in no time zone: read as local time, one
    // that the local clock skips (the spring change to summer time) was no
    // time at all. Coordinated time carries it as it stands.
    const QDate den = QDate::fromString(s.left(10), QStringLiteral("yyyy-MM-dd"));
    if (!den.isValid()) return {};
    if (s.size() == 10) return QDateTime(den, QTime(0, 0), Qt::UTC);
    // A valid date has used up ten characters and a length of exactly ten has returned above, so
    // index 10 exists here.
    if (s[10] != u' ' && s[10] != u'T') return {};
    // The first format that fits the whole rest wins: "2024-05-01T08:30" fails the first two and
    // is read by the third as 08:30:00.
    for (const char* f : {"HH:mm:ss", "HH:mm:ss.zzz", "HH:mm"}) {
        const QTime cas = QTime::fromString(s.mid(11), QLatin1String(f));
        if (cas.isValid()) return QDateTime(den, cas, Qt::UTC);
    }
    return {};
}

QString TextHodnoty(TFieldType type, const QVariant& v) {
    if (v.isNull()) return QString();
    // A date field may also carry plain text, when FromStorage could not read the stored value as
    // a date; such text is shown unchanged.
    if (type == ftDateTime && v.metaType().id() == QMetaType::QDateTime) {
        const QDateTime t = v.toDateTime();
        // Midnight stands for a date without a time: 2024-03-05 00:00:00 shows as "5.3.2024",
        // 14:05:09 on that day as "5.3.2024 14:05:09".
        if (t.time() == QTime(0, 0)) return t.toString(QStringLiteral("d.M.yyyy"));
        return t.toString(QStringLiteral("d.M.yyyy H:mm:ss"));
    }
    return v.toString();
}

TRecordSet::TRecordSet(QObject* parent) : QObject(parent) {}

TRecordSet::~TRecordSet() = default;

void TRecordSet::SetClauses(const QString& clauses, const QVariantList& params) {
    clauses_ = clauses;
    params_ = params;
}

// The readable form of the command. Query builds its own statement, with the table name quoted and
// rowid as an extra first column.
QString TRecordSet::CommandText() const {
    QString s = QStringLiteral("SELECT * FROM ") + table_;
    if (!clauses_.trimmed().isEmpty()) s += (clauses_.startsWith(u' ') ? QString() : QStringLiteral(" ")) + clauses_;
    return s;
}

QString TRecordSet::CommandTextWithValues() const {
    const QString sql = CommandText();
    QString r;
    r.reserve(sql.size());
    qsizetype dalsi = 0;
    QChar uvozovka;  // inside a quoted literal or identifier: its quote
    for (qsizetype i = 0; i < sql.size(); ++i) {
        const QChar c = sql[i];
        // A doubled quote inside a literal needs no case of its own: the first one ends the
        // literal and the second starts it again, so a question mark in 'a''?' is still copied as
        // text.
        if (!uvozovka.isNull()) {
            if (c == uvozovka) uvozovka = QChar();
            r += c;
        } else if (c == u'\'' || c == u'"') {
            uvozovka = c;
            // Placeholders take the parameters in order; one beyond the end of the list stays a
            // question mark.
            r += c;
        } else if (c == u'?' && dalsi < params_.size()) {
            const QVariant& v = params_[dalsi++];
            switch (v.metaType().id()) {
                case QMetaType::Int:
                case QMetaType::UInt:
                case QMetaType::LongLong:
                case QMetaType::ULongLong:
                case QMetaType::Double:
                    r += v.toString();
                    break;
                default:
                    if (v.isNull())
                        r += QStringLiteral("NULL");
                    else
                        r += u'\'' + v.toString().replace(u'\'', QStringLiteral("''")) + u'\'';
            }
        } else {
            r += c;
        }
    }
    return r;
}

// Doubles inner quotes so that the name stays one identifier: a"b becomes "a""b". Names cannot be
// bound as parameters, so each one put into an executed statement passes through here.
QString TRecordSet::Quote(const QString& identifier) const {
    QString s = identifier;
    s.replace(u'"', QStringLiteral("\"\""));
    return u'"' + s + u'"';
}

QList<TFieldDef> TRecordSet::ReadDefs() const {
    QSqlDatabase d = QSqlDatabase::database(connection_, false);
    QSqlQuery q(d);
    // The result columns used below are 1 name, 2 declared type, 3 not-null flag and 5 position in
    // the primary key, 0 when the column is not part of it.
    if (!q.exec(QStringLiteral("PRAGMA table_info(") + Quote(table_) + u')')) throw ChybaSql(q.lastError());
    QList<TFieldDef> defs;
    static const QRegularExpression delka(QStringLiteral("\\(\\s*(\\d+)\\s*\\)"));
    while (q.next()) {
        TFieldDef f;
        f.name = q.value(1).toString();
        const QString typ = q.value(2).toString().toUpper();
        f.required = q.value(3).toInt() != 0;
        const bool klic = q.value(5).toInt() != 0;
        // Only the exact type INTEGER makes a key column the automatic number; a BIGINT key falls
        // to the next test and is a plain integer that SetValue accepts.
        if (klic && typ == QLatin1String("INTEGER")) {
            f.type = ftAutoInc;
        } else if (typ.contains(QLatin1String("INT"))) {
            f.type = ftInteger;
        } else if (typ.contains(QLatin1String("CHAR")) || typ.contains(QLatin1String("TEXT")) ||
                   typ.contains(QLatin1String("CLOB"))) {
            f.type = ftWideString;
            // The length comes from the declaration: VARCHAR(40) gives 40, while TEXT has no
            // parentheses and keeps 0, no limit.
            if (auto m = delka.match(typ); m.hasMatch()) f.size = m.captured(1).toInt();
        } else if (typ.contains(QLatin1String("DATE")) || typ.contains(QLatin1String("TIME"))) {
            f.type = ftDateTime;
        } else if (typ.contains(QLatin1String("REAL")) || typ.contains(QLatin1String("FLOA")) ||
                   typ.contains(QLatin1String("DOUB"))) {
            f.type = ftFloat;
        }
        // A type that fits no test, such as BLOB or NUMERIC, stays ftUnknown, and its values pass
        // through both conversions unchanged.
        defs << f;
    }
    if (defs.isEmpty()) throw EDatabaseError(QStringLiteral("Tabulka \"%1\" v databázi není.").arg(table_));
    return defs;
}

// Turns a value as SQLite gave it into the field's kind. Every null becomes the same invalid
// QVariant, so nulls of different origin compare alike in SetValue.
QVariant TRecordSet::FromStorage(const TFieldDef& def, const QVariant& v) const {
    if (v.isNull()) return QVariant();
    switch (def.type) {
        case ftAutoInc:
        case ftInteger:
            return v.toLongLong();
        case ftDateTime: {
            QDateTime t = TextNaDatum(v.toString());
            // Text that is no readable date is kept as text, so that it can still be shown instead
            // of appearing empty.
            return t.isValid() ? QVariant(t) : QVariant(v.toString());
        }
        case ftFloat:
            return v.toDouble();
        case ftWideString:
            return v.toString();
        default:
            return v;
    }
}

// The reverse of FromStorage, used by SetValue to check and normalise input and by Post to bind
// it. It throws for a date or whole number that cannot be read.
QVariant TRecordSet::ToStorage(const TFieldDef& def, const QVariant& v) const {
    if (v.isNull() || !v.isValid()) return QVariant();
    if (def.type == ftDateTime) {
        if (v.metaType().id() == QMetaType::QDateTime) return DatumNaText(v.toDateTime());
        if (v.metaType().id() == QMetaType::QDate) return DatumNaText(QDateTime(v.toDate(), QTime(0, 0), Qt::UTC));
        const QDateTime t = TextNaDatum(v.toString());
        if (!t.isValid())
            throw EDatabaseError(
                QStringLiteral("Hodnota \"%1\" pole \"%2\" není platné datum.").arg(v.toString(), def.name));
        // Dates given as text are rewritten in the one stored form: "2024-05-01T08:30" becomes
        // "2024-05-01 08:30:00".
        return DatumNaText(t);
    }
    if (def.type == ftInteger || def.type == ftAutoInc) {
        bool ok = false;
        const qlonglong n = v.toLongLong(&ok);
        if (!ok)
            throw EDatabaseError(
                QStringLiteral("Hodnota \"%1\" pole \"%2\" není celé číslo.").arg(v.toString(), def.name));
        return n;
    }
    if (def.type == ftFloat) return v.toDouble();
    if (def.type == ftWideString) return v.toString();
    return v;
}

void TRecordSet::CheckValue(const TFieldDef& def, const QVariant& v) const {
    // The database assigns the automatic number, so it may be null in a new row even if the column
    // is declared NOT NULL.
    if (def.type == ftAutoInc) return;
    if (v.isNull()) {
        if (def.required) throw EDatabaseError(QStringLiteral("Pole \"%1\" musí být vyplněné.").arg(def.name));
        return;
    }
    if (def.type == ftWideString && def.size > 0 && DelkaZnaku(v.toString()) > def.size)
        throw EDatabaseError(
            QStringLiteral("Text pole \"%1\" je delší než povolených %2 znaků.").arg(def.name).arg(def.size));
}

TRecordSet::TRow TRecordSet::ReadRow(const QSqlQuery& q) const {
    return ReadRow(q, defs_);
}

// Expects rowid in column 0 and the fields from column 1 in the order of the definitions. These
// come as a parameter because Query reads rows before its new definitions belong to the set. Each
// value is kept twice, converted for use and raw for the comparison in Post.
TRecordSet::TRow TRecordSet::ReadRow(const QSqlQuery& q, const QList<TFieldDef>& defs_) const {
    TRow r;
    r.rowid = q.value(0).toLongLong();
    r.values.reserve(defs_.size());
    r.stored.reserve(defs_.size());
    for (int i = 0; i < defs_.size(); ++i) {
        const QVariant v = q.value(i + 1);
        r.values << FromStorage(defs_[i], v);
        r.stored << v;
    }
    return r;
}

// Reads one row afresh by its id, with the definitions the set already has; an empty result means
// that the row is no longer in the table.
std::optional<TRecordSet::TRow> TRecordSet::FetchRow(qint64 rowid) const {
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    q.prepare(QStringLiteral("SELECT rowid, * FROM ") + Quote(table_) + QStringLiteral(" WHERE rowid = ?"));
    q.addBindValue(rowid);
    if (!q.exec()) throw ChybaSql(q.lastError());
    if (!q.next()) return std::nullopt;
    return ReadRow(q);
}

void TRecordSet::Query(const QString& clauses, const QVariantList& params, QList<TFieldDef>& defs,
                       QList<TRow>& rows) const {
    QSqlDatabase d = QSqlDatabase::database(connection_, false);
    // The lookup above is told not to open the connection, so a closed one is reported here.
    if (!d.isOpen()) throw EDatabaseError(QStringLiteral("Databáze není připojená."));
    defs = ReadDefs();
    QSqlQuery q(d);
    // The rows are read once, in order, straight into memory, so the driver need not keep earlier
    // ones for going back.
    q.setForwardOnly(true);
    QString sql = QStringLiteral("SELECT rowid, * FROM ") + Quote(table_);
    if (!clauses.trimmed().isEmpty()) sql += u' ' + clauses;
    if (!q.prepare(sql)) throw ChybaSql(q.lastError());
    for (const QVariant& p : params) q.addBindValue(p);
    if (!q.exec()) throw ChybaSql(q.lastError());
    rows.clear();
    while (q.next()) rows << ReadRow(q, defs);
    // next() returns false both at the end and on a failure; without this check a read that broke
    // off would pass for a complete, shorter result.
    if (q.lastError().isValid()) throw ChybaSql(q.lastError());
}

void TRecordSet::Open() {
    // An open set is not read again; Requery closes it first for that purpose.
    if (Active()) return;
    QList<TFieldDef> defs;
    QList<TRow> rows;
    Query(clauses_, params_, defs, rows);
    Take(std::move(defs), std::move(rows));
}

void TRecordSet::Reopen(const QString& clauses, const QVariantList& params) {
    if (!Active()) {
        SetClauses(clauses, params);
        Open();
        return;
    }
    // Comes before the query so that a pending edit is saved in time to appear in the new rows. If
    // the post fails, it throws here and nothing has changed.
    CheckBrowseMode();
    QList<TFieldDef> defs;
    QList<TRow> rows;
    Query(clauses, params, defs, rows);
    // Stored only after the query succeeded, so that a later Requery never runs clauses the
    // database has refused.
    SetClauses(clauses, params);
    Take(std::move(defs), std::move(rows));
}

void TRecordSet::Take(QList<TFieldDef>&& defs, QList<TRow>&& rows) {
    defs_ = std::move(defs);
    rows_ = std::move(rows);
    current_ = rows_.isEmpty() ? -1 : 0;
    bof_ = true;
    // An empty set is at both ends at once, with row -1, so a loop that runs until Eof does not
    // start.
    eof_ = rows_.isEmpty();
    modified_.clear();
    buffer_ = {};
    state_ = dsBrowse;
    Notify(true, true, true);
}

// Drops an unposted edit without saving it; a caller that wants it kept has to call
// CheckBrowseMode first, as Requery does.
void TRecordSet::Close() {
    if (!Active()) return;
    rows_.clear();
    defs_.clear();
    modified_.clear();
    buffer_ = {};
    current_ = -1;
    bof_ = eof_ = true;
    state_ = dsInactive;
    Notify(true, true, true);
}

void TRecordSet::Requery() {
    // Taken before the pending post. During an insert the bookmark is invalid, so the set then
    // reopens on its first row.
    const TBookmark b = GetBookmark();
    if (Active()) {
        // Must precede DisableControls: a failed post throws from here, and the disable count
        // would otherwise stay raised.
        CheckBrowseMode();
        DisableControls();
        Close();
        // Lets the controls hear of the closing on its own, unless an outer caller has disabled
        // them; the opening and the return to the row then form a second, single announcement.
        EnableControls();
    }
    DisableControls();
    try {
        Open();
        if (b.valid) GotoBookmark(b);
    } catch (...) {
        // If opening fails the set stays closed, but the count has to be given back or the
        // controls would remain silent.
        EnableControls();
        throw;
    }
    EnableControls();
}

int TRecordSet::FieldIndex(const QString& name) const {
    for (int i = 0; i < defs_.size(); ++i)
        if (QString::compare(defs_[i].name, name, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

int TRecordSet::RequireField(const QString& name) const {
    const int i = FieldIndex(name);
    if (i < 0) throw EDatabaseError(QStringLiteral("Pole \"%1\" nebylo nalezeno.").arg(name));
    return i;
}

QVariant TRecordSet::Value(int field) const {
    if (field < 0 || field >= defs_.size()) return QVariant();
    // The buffer goes first because current_ still points at a stored row during an edit, and also
    // during an insert into a set with rows.
    if (state_ == dsEdit || state_ == dsInsert) return buffer_.values.value(field);
    if (current_ < 0) return QVariant();
    return rows_[current_].values.value(field);
}

QVariant TRecordSet::Value(const QString& field) const {
    return Value(RequireField(field));
}

QString TRecordSet::AsString(int field) const {
    if (field < 0 || field >= defs_.size()) return QString();
    return TextHodnoty(defs_[field].type, Value(field));
}

QString TRecordSet::AsString(const QString& field) const {
    return AsString(RequireField(field));
}

void TRecordSet::SetValue(const QString& field, const QVariant& value) {
    if (state_ != dsEdit && state_ != dsInsert)
        throw EDatabaseError(QStringLiteral("Záznam není v režimu úprav ani vkládání."));
    const int i = RequireField(field);
    if (defs_[i].type == ftAutoInc) throw EDatabaseError(QStringLiteral("Pole \"%1\" nelze měnit.").arg(defs_[i].name));
    // Stored values keep their field's kind, so the grid and the post see one form.
    QVariant v = value.isNull() || !value.isValid() ? QVariant() : FromStorage(defs_[i], ToStorage(defs_[i], value));
    buffer_.values[i] = v;
    // Setting a field back to its old value takes the mark away, so an edit undone by hand counts
    // as unmodified and CheckBrowseMode cancels it. In an insert every assigned field is marked,
    // even one set to null.
    if (state_ == dsEdit && current_ >= 0 && current_ < rows_.size() && rows_[current_].values.value(i) == v)
        modified_.erase(i);
    else
        modified_.insert(i);
    Notify(false, true, false);
}

// Reads the stored rows only; the values of an unposted edit or insert are not seen here.
QVariant TRecordSet::ValueAt(int row, int field) const {
    if (row < 0 || row >= rows_.size() || field < 0 || field >= defs_.size()) return QVariant();
    return rows_[row].values.value(field);
}

QString TRecordSet::TextAt(int row, int field) const {
    if (field < 0 || field >= defs_.size()) return QString();
    return TextHodnoty(defs_[field].type, ValueAt(row, field));
}

int TRecordSet::RecNo() const {
    if (!Active() || state_ == dsInsert || current_ < 0) return -1;
    return current_ + 1;
}

// The flags are set even when the row stays the same, but only a real move is announced. The
// caller ends any edit and keeps the row within range.
void TRecordSet::MoveTo(int row, bool bof, bool eof) {
    const bool moved = row != current_;
    current_ = row;
    bof_ = bof;
    eof_ = eof;
    if (moved) Notify(false, true, false);
}

void TRecordSet::SetRecNo(int recNo) {
    if (!Active() || rows_.isEmpty()) return;
    CheckBrowseMode();
    // Numbers outside the range go to the nearest end: with 5 rows, 9 gives index 4 and 0 gives
    // index 0.
    const int row = qBound(1, recNo, int(rows_.size())) - 1;
    MoveTo(row, false, false);
}

void TRecordSet::First() {
    if (!Active()) return;
    CheckBrowseMode();
    MoveTo(rows_.isEmpty() ? -1 : 0, true, rows_.isEmpty());
}

void TRecordSet::Last() {
    if (!Active()) return;
    CheckBrowseMode();
    // On an empty set the size less one is -1, which is just the mark for no current row.
    MoveTo(int(rows_.size()) - 1, rows_.isEmpty(), true);
}

void TRecordSet::Next() {
    if (!Active()) return;
    CheckBrowseMode();
    // Eof becomes true only on a step past the last row, not on reaching it, so a loop of "until
    // Eof, use the row, Next" still handles the last one.
    if (current_ + 1 < rows_.size())
        MoveTo(current_ + 1, false, false);
    else
        eof_ = true;  // stays on the last row
}

void TRecordSet::Prior() {
    if (!Active()) return;
    CheckBrowseMode();
    if (current_ > 0)
        MoveTo(current_ - 1, false, false);
    else
        bof_ = true;
}

void TRecordSet::MoveBy(int distance) {
    if (!Active() || rows_.isEmpty()) return;
    CheckBrowseMode();
    // Computed in 64 bits so that a huge distance cannot overflow, and after CheckBrowseMode,
    // which may itself change current_. With 10 rows, index 7 and distance 5 the target 12 ends on
    // index 9 with Eof set; distance -7 lands on index 0 with Bof still false.
    const qint64 cil = qint64(current_) + distance;
    if (cil < 0)
        MoveTo(0, true, false);
    else if (cil >= rows_.size())
        MoveTo(int(rows_.size()) - 1, false, true);
    else
        MoveTo(int(cil), false, false);
}

void TRecordSet::SetState(TDataSetState s) {
    if (s == state_) return;
    state_ = s;
    Notify(false, false, true);
}

void TRecordSet::Edit() {
    if (state_ == dsEdit || state_ == dsInsert) return;
    if (!Active()) throw EDatabaseError(QStringLiteral("Databáze není otevřená."));
    if (current_ < 0) throw EDatabaseError(QStringLiteral("Není vybrán žádný záznam."));
    // The copy carries the row id as well, which Post uses to address the row; the stored row
    // stays untouched until the post succeeds.
    buffer_ = rows_[current_];
    modified_.clear();
    SetState(dsEdit);
}

void TRecordSet::Append() {
    if (!Active()) throw EDatabaseError(QStringLiteral("Databáze není otevřená."));
    CheckBrowseMode();
    buffer_ = {};
    // One null for each field, since SetValue and Post index the list directly.
    buffer_.values = QList<QVariant>(defs_.size());
    modified_.clear();
    // current_ itself does not move during an insert; Cancel goes back to this remembered row.
    beforeInsert_ = current_;
    eof_ = true;
    bof_ = false;
    state_ = dsInsert;
    Notify(true, true, true);
}

void TRecordSet::Post() {
    if (state_ != dsEdit && state_ != dsInsert) return;
    // Runs before the checks and before modified_ is read, so values the handler sets are checked
    // and saved too. If it throws, the row stays in its state.
    if (beforePost_) beforePost_();
    // An insert checks all fields, as a required one may never have been set; an edit checks only
    // what it changed, so old data that breaks a rule does not block other fields.
    for (int i = 0; i < defs_.size(); ++i)
        if (state_ == dsInsert || modified_.count(i)) CheckValue(defs_[i], buffer_.values[i]);

    QSqlQuery q(QSqlDatabase::database(connection_, false));
    QStringList sloupce;
    QVariantList hodnoty;
    // Column names and values are added together, so the placeholders and the bound values below
    // keep the same order.
    for (int i : modified_) {
        if (defs_[i].type == ftAutoInc) continue;
        sloupce << Quote(defs_[i].name);
        hodnoty << ToStorage(defs_[i], buffer_.values[i]);
    }
    // An edit that changed nothing runs no statement and is only read again below by this id.
    qint64 rowid = buffer_.rowid;
    if (state_ == dsInsert) {
        QString sql = QStringLiteral("INSERT INTO ") + Quote(table_);
        // SQLite does not accept an empty column list, so a row without any set field needs its
        // own form.
        if (sloupce.isEmpty()) {
            sql += QStringLiteral(" DEFAULT VALUES");
        } else {
            QStringList otazniky;
            for (qsizetype i = 0; i < sloupce.size(); ++i) otazniky << QStringLiteral("?");
            sql +=
                QStringLiteral(" (") + sloupce.join(u',') + QStringLiteral(") VALUES (") + otazniky.join(u',') + u')';
        }
        if (!q.prepare(sql)) throw ChybaSql(q.lastError());
        for (const QVariant& v : hodnoty) q.addBindValue(v);
        if (!q.exec()) throw ChybaSql(q.lastError());
        rowid = q.lastInsertId().toLongLong();
    } else if (!sloupce.isEmpty()) {
        // Only while the row is still as it was read: a change that another copy of
        // the program saved meanwhile is not overwritten with what this one read
        // before it. Compared byte for byte, whatever collation a column declares.
        const TRow& precteny = rows_[current_];
        // For the columns a and b this gives SET "a" = ?, "b" = ? WHERE rowid = ?: the separator
        // closes every column but the last, and the text after the join closes that one.
        QString sql = QStringLiteral("UPDATE ") + Quote(table_) + QStringLiteral(" SET ") +
                      sloupce.join(QStringLiteral(" = ?, ")) + QStringLiteral(" = ? WHERE rowid = ?");
        // A row that could not be read back after its insert has no raw values to compare with; it
        // is then matched by rowid alone. The comparison uses IS because = is never true for a
        // null, and a row with an empty field would always look changed.
        const bool porovnat = precteny.stored.size() == defs_.size();
        if (porovnat)
            for (const TFieldDef& f : defs_)
                sql += QStringLiteral(" AND ") + Quote(f.name) + QStringLiteral(" IS ? COLLATE BINARY");
        if (!q.prepare(sql)) throw ChybaSql(q.lastError());
        for (const QVariant& v : hodnoty) q.addBindValue(v);
        // The order of binding follows the text of the statement: new values, row id, then the
        // values as they were read.
        q.addBindValue(rowid);
        if (porovnat)
            for (const QVariant& v : precteny.stored) q.addBindValue(v);
        if (!q.exec()) throw ChybaSql(q.lastError());
        // No row matched, so it was either changed or removed; reading it again tells which.
        if (q.numRowsAffected() != 1) {
            q.finish();
            std::optional<TRow> ted = FetchRow(rowid);
            if (!ted) throw EDatabaseError(QStringLiteral("Záznam mezitím z databáze zmizel; změny nelze uložit."));
            rows_[current_] = *ted;
            // Untouched fields take the fresh values and changed ones stay. If a = 1 and b = 2
            // were read, the user set b to 5 and someone else saved a = 9, the buffer now holds 9
            // and 5. The set stays in dsEdit, and a second Post compares with the fresh row.
            for (int i = 0; i < defs_.size(); ++i)
                if (!modified_.count(i)) buffer_.values[i] = ted->values.value(i);
            buffer_.stored = ted->stored;
            // Only flags are kept while controls are disabled, not row numbers, so a change of one
            // row is held over as a change of the layout.
            if (disabled_ > 0)
                pendingLayout_ = true;
            else
                emit RecordChanged(current_);
            Notify(false, true, false);
            throw EZmenenoMezitim(
                QStringLiteral("Záznam mezitím změnil někdo jiný (například jiná spuštěná kopie programu), "
                               "změny proto nebyly uloženy. Záznam byl znovu načten."));
        }
    }

    // What the database holds now (its defaults, the new key) becomes the row.
    std::optional<TRow> ulozeny = FetchRow(rowid);
    // If the row is already gone again, the values just written stand in for it, without raw
    // values.
    TRow row = ulozeny ? *ulozeny : buffer_;
    row.rowid = rowid;
    modified_.clear();
    buffer_ = {};
    if (state_ == dsInsert) {
        // A new row goes to the end whatever the clauses say about order or filter; only a new
        // query puts it in its place or leaves it out.
        rows_.append(row);
        current_ = int(rows_.size()) - 1;
        bof_ = eof_ = false;
        state_ = dsBrowse;
        Notify(true, true, true);
    } else {
        rows_[current_] = row;
        state_ = dsBrowse;
        if (disabled_ > 0)
            pendingLayout_ = true;
        else
            emit RecordChanged(current_);
        Notify(false, true, true);
    }
}

void TRecordSet::Cancel() {
    if (state_ == dsInsert) {
        buffer_ = {};
        modified_.clear();
        // Inserting into an empty set remembered -1, which passes this test and gives no current
        // row again.
        current_ = beforeInsert_ < rows_.size() ? beforeInsert_ : int(rows_.size()) - 1;
        eof_ = rows_.isEmpty();
        state_ = dsBrowse;
        Notify(true, true, true);
    } else if (state_ == dsEdit) {
        buffer_ = {};
        modified_.clear();
        state_ = dsBrowse;
        Notify(false, true, true);
    }
}

// Leaves the edit or insert before something else happens to the current row. An insert in which
// nothing was set simply disappears. Post may throw, so callers run this before they change the
// position.
void TRecordSet::CheckBrowseMode() {
    if (state_ != dsEdit && state_ != dsInsert) return;
    if (Modified())
        Post();
    else
        Cancel();
}

void TRecordSet::Delete() {
    if (!Active()) throw EDatabaseError(QStringLiteral("Databáze není otevřená."));
    // Deleting a row that was never saved only abandons the insert; the row that was current
    // before it stays.
    if (state_ == dsInsert) {
        Cancel();
        return;
    }
    if (state_ == dsEdit) Cancel();
    if (current_ < 0) throw EDatabaseError(QStringLiteral("Není vybrán žádný záznam."));
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    q.prepare(QStringLiteral("DELETE FROM ") + Quote(table_) + QStringLiteral(" WHERE rowid = ?"));
    q.addBindValue(rows_[current_].rowid);
    if (!q.exec()) throw ChybaSql(q.lastError());
    rows_.removeAt(current_);
    // The next row moves up into the freed index. Removing the last of three rows goes from index
    // 2 to 1, and removing the only row gives -1.
    if (current_ >= rows_.size()) current_ = int(rows_.size()) - 1;
    bof_ = current_ <= 0;
    eof_ = rows_.isEmpty();
    Notify(true, true, false);
}

TBookmark TRecordSet::GetBookmark() const {
    if (!Active() || current_ < 0 || state_ == dsInsert) return {};
    return {rows_[current_].rowid, true};
}

bool TRecordSet::BookmarkValid(const TBookmark& b) const {
    if (!b.valid) return false;
    for (const TRow& r : rows_)
        if (r.rowid == b.rowid) return true;
    return false;
}

bool TRecordSet::GotoBookmark(const TBookmark& b) {
    if (!b.valid || !Active()) return false;
    for (int i = 0; i < rows_.size(); ++i) {
        if (rows_[i].rowid == b.rowid) {
            // Called only once the row is found, so an unusable bookmark leaves a pending edit
            // alone. The index stays good, since a post puts a new row at the end and a cancel
            // removes none.
            CheckBrowseMode();
            MoveTo(i, false, false);
            return true;
        }
    }
    return false;
}

// During an insert this is still the id of the row that was current before it, not of the new one.
qint64 TRecordSet::CurrentRowId() const {
    if (current_ < 0 || current_ >= rows_.size()) return 0;
    return rows_[current_].rowid;
}

void TRecordSet::EnableControls() {
    if (disabled_ == 0) return;
    // Calls nest, and only the outermost one announces anything; a call without a matching disable
    // has already returned above.
    if (--disabled_ > 0) return;
    const bool layout = pendingLayout_, state = pendingState_;
    // Copied and cleared before the signals go out, so that a slot which disables and enables the
    // controls again does not announce the same changes twice.
    pendingLayout_ = pendingData_ = pendingState_ = false;
    if (layout) emit LayoutChanged();
    if (state) emit StateChange();
    // Sent at the end of every outermost pair, even when nothing was reported in between.
    emit DataChange();
}

void TRecordSet::Notify(bool layout, bool data, bool state) {
    if (disabled_ > 0) {
        // Repeated changes merge into one flag, so a walk over a thousand rows ends in a single
        // DataChange.
        pendingLayout_ |= layout;
        pendingData_ |= data;
        pendingState_ |= state;
        return;
    }
    // Layout goes first and data last, so that slots showing the current row run after those that
    // take up the new rows and state.
    if (layout) emit LayoutChanged();
    if (state) emit StateChange();
    if (data) emit DataChange();
}

}  // namespace db
