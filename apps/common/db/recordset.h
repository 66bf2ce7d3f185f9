// TRecordSet: the programs' stand-in for the data-access components' data set. It
// holds the rows of one table (filtered and sorted by the clauses it is given) in
// memory, has a current row, navigates, edits, appends, posts, cancels and deletes
// through bound parameters, tells its state and changes by signals (what a data
// source told its controls), takes bookmarks by row id and can have its controls
// disabled while code walks it.
//
// Rows are identified by SQLite's rowid (for a table whose key is an INTEGER
// PRIMARY KEY, the key itself), so bookmarks stay valid across a requery.
#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>
#include <set>

class QSqlQuery;

#include "akce.h"

namespace db {

enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

// Field kinds by the declared column type: INTEGER PRIMARY KEY is the automatic
// number, any other type with "INT" an integer, VARCHAR(n)/CHAR(n)/TEXT a text
// (n its length limit), a type with "DATE" or "TIME" a date and time stored as ISO
// text ("yyyy-MM-dd HH:mm:ss"), REAL/FLOAT/DOUBLE a number.
enum TFieldType { ftUnknown, ftAutoInc, ftInteger, ftWideString, ftDateTime, ftFloat };

struct TFieldDef {
    QString name;
    TFieldType type = ftUnknown;
    int size = 0;  // text length limit in characters, 0 = none
    bool required = false;
};

// Errors of the database (a refused statement, a failed constraint); the message is Czech.
class EDatabaseError : public app::EChyba {
public:
    using app::EChyba::EChyba;
};

// A post of an edited row found the row no longer as it was read: someone else
// (another copy of the program, another program) changed it meanwhile. The stored
// row has been read again; the edit buffer keeps only the changes made to it.
class EZmenenoMezitim : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
};

struct TBookmark {
    qint64 rowid = 0;
    bool valid = false;
};

// Converts between the values of the fields and what SQLite stores.
QString DatumNaText(const QDateTime& t);  // "yyyy-MM-dd HH:mm:ss"
QDateTime TextNaDatum(const QString& s);  // invalid when the text is no such date
// The display text of a value: dates "d.M.yyyy" with " H:mm:ss" when the time is not midnight.
QString TextHodnoty(TFieldType type, const QVariant& v);

class TRecordSet : public QObject {
    Q_OBJECT
public:
    explicit TRecordSet(QObject* parent = nullptr);
    ~TRecordSet() override;

    // The connection by its QSqlDatabase name, the table, and the text that follows
    // "SELECT * FROM table" (" WHERE ... ORDER BY ...") with its bound parameters.
    void SetConnectionName(const QString& name) { connection_ = name; }
    QString ConnectionName() const { return connection_; }
    void SetTableName(const QString& table) { table_ = table; }
    QString TableName() const { return table_; }
    void SetClauses(const QString& clauses, const QVariantList& params = {});
    QString Clauses() const { return clauses_; }
    QVariantList Parameters() const { return params_; }
    QString CommandText() const;
    // The command text with each bound value written in place of its placeholder as an
    // SQL literal (texts quoted, quotes doubled), for showing to a person; never run.
    QString CommandTextWithValues() const;

    void Open();  // throws EDatabaseError; the set stays closed then
    // Opens the set again with other clauses, at its first row. When the database
    // refuses the new query, the set keeps its clauses, rows and current row.
    void Reopen(const QString& clauses, const QVariantList& params = {});
    void Close();
    void Requery();  // reopens on the same row when it is still there, else the first
    bool Active() const { return state_ != dsInactive; }
    TDataSetState State() const { return state_; }
    bool Modified() const { return !modified_.empty(); }

    // Fields
    int FieldCount() const { return int(defs_.size()); }
    const QList<TFieldDef>& FieldDefs() const { return defs_; }
    int FieldIndex(const QString& name) const;  // -1 when there is none (any letter case)
    const TFieldDef& FieldDef(int index) const { return defs_.at(index); }
    QVariant Value(int field) const;  // the current row (or the edit buffer); null without one
    QVariant Value(const QString& field) const;
    QString AsString(int field) const;
    QString AsString(const QString& field) const;
    bool IsNull(const QString& field) const { return Value(field).isNull(); }
    // In dsEdit or dsInsert only. In dsEdit a value equal to the stored one is no
    // change: a post writes only the fields that differ from the row as it was read.
    void SetValue(const QString& field, const QVariant& value);
    QVariant ValueAt(int row, int field) const;  // any stored row, 0-based
    QString TextAt(int row, int field) const;

    // Navigation. RecNo counts from 1 and is -1 without a current stored row.
    int RecordCount() const { return int(rows_.size()); }
    bool IsEmpty() const { return rows_.isEmpty(); }
    int RecNo() const;
    void SetRecNo(int recNo);
    int CurrentRow() const { return current_; }  // 0-based, -1 without one
    bool Eof() const { return eof_; }
    bool Bof() const { return bof_; }
    void First();
    void Last();
    void Next();
    void Prior();
    void MoveBy(int distance);

    // Editing. Moving to another row posts a modified row first (and cancels an
    // unmodified one), as the data set did.
    void Edit();
    void Append();
    // Throws EDatabaseError; the row stays in its state and keeps its values. An
    // edited row is written only while the database still holds it as it was read
    // (every field compared); otherwise EZmenenoMezitim, after the stored row has been
    // read again, or an error when the row is gone.
    void Post();
    void Cancel();
    void Delete();
    void CheckBrowseMode();
    // Runs before every post; throwing app::EAbort cancels the post without a message.
    void SetBeforePost(std::function<void()> handler) { beforePost_ = std::move(handler); }

    TBookmark GetBookmark() const;
    bool GotoBookmark(const TBookmark& bookmark);
    bool BookmarkValid(const TBookmark& bookmark) const;
    // The row id of the current row (or 0).
    qint64 CurrentRowId() const;

    void DisableControls() { ++disabled_; }
    void EnableControls();
    bool ControlsDisabled() const { return disabled_ > 0; }

signals:
    // The rows themselves changed: opened, closed, reloaded, a row added or removed.
    void LayoutChanged();
    // One stored row's values changed (a post of an edit).
    void RecordChanged(int row);
    // The current row moved or its values changed (a data source's data change).
    void DataChange();
    // The state changed (inactive, browse, edit, insert).
    void StateChange();

private:
    struct TRow {
        qint64 rowid = 0;
        QList<QVariant> values;
        QList<QVariant> stored;  // the values as SQLite gave them, for the check before a write
    };

    QList<TFieldDef> ReadDefs() const;
    TRow ReadRow(const QSqlQuery& q) const;
    TRow ReadRow(const QSqlQuery& q, const QList<TFieldDef>& defs) const;
    // Runs the query with the clauses; throws EDatabaseError and changes nothing
    // when the database refuses it.
    void Query(const QString& clauses, const QVariantList& params, QList<TFieldDef>& defs, QList<TRow>& rows) const;
    // The fields and rows of a query become the set's, at its first row.
    void Take(QList<TFieldDef>&& defs, QList<TRow>&& rows);
    std::optional<TRow> FetchRow(qint64 rowid) const;
    QVariant ToStorage(const TFieldDef& def, const QVariant& v) const;
    QVariant FromStorage(const TFieldDef& def, const QVariant& v) const;
    void CheckValue(const TFieldDef& def, const QVariant& v) const;
    void MoveTo(int row, bool bof, bool eof);
    void SetState(TDataSetState s);
    void Notify(bool layout, bool data, bool state);
    int RequireField(const QString& name) const;
    QString Quote(const QString& identifier) const;

    QString connection_;
    QString table_;
    QString clauses_;
    QVariantList params_;
    TDataSetState state_ = dsInactive;
    QList<TFieldDef> defs_;
    QList<TRow> rows_;
    int current_ = -1;
    int beforeInsert_ = -1;  // the current row when Append started
    bool eof_ = true;
    bool bof_ = true;
    TRow buffer_;
    std::set<int> modified_;
    std::function<void()> beforePost_;
    int disabled_ = 0;
    bool pendingLayout_ = false, pendingData_ = false, pendingState_ = false;
};

// Holds the record set still for a walk over its rows (an export, a report): its
// controls disabled and its current row remembered, both given back on every
// path out, the row when it is still there.
class TProchazeni {
public:
    explicit TProchazeni(TRecordSet& set) : set_(set), zalozka_(set.GetBookmark()) { set_.DisableControls(); }
    ~TProchazeni() {
        try {
            set_.GotoBookmark(zalozka_);
        } catch (...) {
            // A walk moves in browse mode only; going back has nothing to post.
        }
        set_.EnableControls();
    }
    TProchazeni(const TProchazeni&) = delete;
    TProchazeni& operator=(const TProchazeni&) = delete;

private:
    TRecordSet& set_;
    TBookmark zalozka_;
};

}  // namespace db
