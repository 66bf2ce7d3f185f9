// The grid over a record set: a table model that shows chosen fields of the stored
// rows (and the row being appended), and a table view that keeps its current row
// and the record set's current row together, with an indicator of the current row
// in its vertical header.
#pragma once

#include <QAbstractTableModel>
#include <QPointer>
#include <QTableView>

#include "recordset.h"

namespace db {

struct TColumn {
    QString field;
    QString title;
    int width = 64;
};

class TRecordSetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TRecordSetModel(QObject* parent = nullptr);
    void SetRecordSet(TRecordSet* set);
    TRecordSet* RecordSet() const { return set_; }
    void SetColumns(const QList<TColumn>& columns);
    const QList<TColumn>& Columns() const { return columns_; }
    int FieldOfColumn(int column) const;
    // Editable: typing into a cell puts the row in edit state (the row being appended
    // stays in insert state) and sets the field; the automatic number stays read-only.
    void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
    bool ReadOnly() const { return readOnly_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

private:
    void Reset();
    bool readOnly_ = true;
    QPointer<TRecordSet> set_;
    QList<TColumn> columns_;
    QList<int> fields_;
};

class TDBGrid : public QTableView {
    Q_OBJECT
public:
    explicit TDBGrid(QWidget* parent = nullptr);
    void SetRecordSet(TRecordSet* set);
    TRecordSet* RecordSet() const { return model_->RecordSet(); }
    TRecordSetModel* Model() const { return model_; }
    // The columns and their widths; a column is never narrower than its title.
    // Widths the user or the program set later are kept while the rows change.
    void SetColumns(const QList<TColumn>& columns);
    const QList<TColumn>& Columns() const { return model_->Columns(); }
    // Read-only by default; an editable grid starts a cell editor on a key or a double click.
    void SetReadOnly(bool readOnly);
    // Hands the text of an open cell editor to the record set (before a post that
    // was asked for without leaving the cell), or drops it.
    void CommitEditor();
    void CancelEditor();

signals:
    void TitleClick(int column);
    void DblClick();

protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void FollowRecordSet();
    void ApplyWidths();
    QWidget* OpenEditor() const;
    TRecordSetModel* model_;
    bool syncing_ = false;
    // The columns' widths as shown before the rows were loaded again (a reopened
    // query, an appended row): the header forgets them when its model resets.
    QList<int> shownWidths_;
};

}  // namespace db
