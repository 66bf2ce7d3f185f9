/*
 * Shows a record set in a table view and keeps the current row of both in step. The model listens
 * to the record set's signals and reads values on demand; typed values go back through setData.
 * When the record set moves, FollowRecordSet moves the selection; when the user moves,
 * currentChanged moves the record set. The flag syncing_ keeps either direction from setting off
 * the other. Calls that may throw, such as a move that posts a row, run under app::RunGuarded.
 */
#include "dbgrid.h"

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <algorithm>

namespace db {

TRecordSetModel::TRecordSetModel(QObject* parent) : QAbstractTableModel(parent) {}

void TRecordSetModel::SetRecordSet(TRecordSet* set) {
    // Cuts the old record set's links to this model, so that its signals no longer cause resets or
    // repaints here.
    if (set_) disconnect(set_, nullptr, this, nullptr);
    set_ = set;
    if (set_) {
        connect(set_, &TRecordSet::LayoutChanged, this, &TRecordSetModel::Reset);
        connect(set_, &TRecordSet::StateChange, this,
                [this] { emit headerDataChanged(Qt::Vertical, 0, rowCount() - 1); });
        // The row may lie outside what the model shows, so it is checked before an index is made
        // from it.
        connect(set_, &TRecordSet::RecordChanged, this, [this](int row) {
            if (row >= 0 && row < rowCount() && columnCount() > 0)
                emit dataChanged(index(row, 0), index(row, columnCount() - 1));
        });
        connect(set_, &TRecordSet::DataChange, this, [this] {
            // The row being typed shows its values as they change.
            if (set_ && set_->State() == dsInsert && rowCount() > 0 && columnCount() > 0)
                emit dataChanged(index(rowCount() - 1, 0), index(rowCount() - 1, columnCount() - 1));
            // So does the current row, edited or just cancelled.
            if (set_ && set_->CurrentRow() >= 0 && set_->CurrentRow() < rowCount() &&
                columnCount() > 0)
                emit dataChanged(index(set_->CurrentRow(), 0), index(set_->CurrentRow(), columnCount() - 1));
            // The marks of the current row are header data, so a move to another row has to
            // repaint the header as well.
            if (rowCount() > 0) emit headerDataChanged(Qt::Vertical, 0, rowCount() - 1);
        });
    }
    Reset();
}

void TRecordSetModel::SetColumns(const QList<TColumn>& columns) {
    beginResetModel();
    columns_ = columns;
    fields_.clear();
    // fields_ runs parallel to columns_. A column whose field is not found, or any column without
    // a record set, holds a negative index; it then shows nothing and cannot be edited.
    for (const TColumn& c : columns_) fields_ << (set_ ? set_->FieldIndex(c.field) : -1);
    endResetModel();
}

// Looks the field indexes up again, because a new layout may have put the same field names in
// other places.
void TRecordSetModel::Reset() {
    beginResetModel();
    fields_.clear();
    for (const TColumn& c : columns_) fields_ << (set_ ? set_->FieldIndex(c.field) : -1);
    endResetModel();
}

int TRecordSetModel::FieldOfColumn(int column) const {
    return column >= 0 && column < fields_.size() ? fields_[column] : -1;
}

int TRecordSetModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || !set_ || !set_->Active()) return 0;
    // The row being appended comes after the stored ones: with 5 records, rows 0 to 4 are stored
    // and row 5 is the new one.
    return set_->RecordCount() + (set_->State() == dsInsert ? 1 : 0);
}

int TRecordSetModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(columns_.size());
}

QVariant TRecordSetModel::data(const QModelIndex& index, int role) const {
    if (!set_ || !index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return QVariant();
    const int field = FieldOfColumn(index.column());
    if (field < 0) return QVariant();
    // The row being appended or edited is read with AsString, which gives the values typed so far;
    // other rows come from TextAt by row number.
    if (set_->State() == dsInsert && index.row() == set_->RecordCount()) return set_->AsString(field);
    if (set_->State() == dsEdit && index.row() == set_->CurrentRow()) return set_->AsString(field);
    return set_->TextAt(index.row(), field);
}

QVariant TRecordSetModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return QVariant();
    if (orientation == Qt::Horizontal)
        return section >= 0 && section < columns_.size() ? columns_[section].title : QVariant();
    if (!set_) return QString();
    // While a row is being appended it alone carries a mark; the stored rows have none, whatever
    // CurrentRow says.
    if (set_->State() == dsInsert) return section == set_->RecordCount() ? QStringLiteral("*") : QString();
    if (section == set_->CurrentRow()) return set_->State() == dsEdit ? QStringLiteral("I") : QStringLiteral("▶");
    return QString();
}

Qt::ItemFlags TRecordSetModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (readOnly_ || !set_ || !index.isValid()) return f;
    const int field = FieldOfColumn(index.column());
    if (field >= 0 && set_->FieldDef(field).type != ftAutoInc) f |= Qt::ItemIsEditable;
    return f;
}

bool TRecordSetModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (readOnly_ || !set_ || !index.isValid() || role != Qt::EditRole) return false;
    const int field = FieldOfColumn(index.column());
    if (field < 0 || set_->FieldDef(field).type == ftAutoInc) return false;
    // Settled before the record set is touched, since moving or editing below can change its
    // state.
    const bool insertRow = set_->State() == dsInsert && index.row() == set_->RecordCount();
    // A cell left as it was changes nothing, so the row stays in browse state.
    if (data(index, Qt::EditRole).toString() == value.toString()) return false;
    const QString name = set_->FieldDef(field).name;
    // An emptied cell is stored as null, not as an empty text.
    const QVariant v = value.toString().isEmpty() ? QVariant() : value;
    // The order matters: move to the row first, then open it for editing, then set the value.
    // Record numbers start at 1, so row 4 is record 5. A row already in edit state is not opened
    // again. When one of the steps throws, the guard reports it as its rules say and false goes
    // back to the view.
    return app::RunGuarded([&] {
        if (!insertRow) {
            if (index.row() != set_->CurrentRow()) set_->SetRecNo(index.row() + 1);
            if (set_->State() == dsBrowse) set_->Edit();
        }
        set_->SetValue(name, v);
    });
}

TDBGrid::TDBGrid(QWidget* parent) : QTableView(parent), model_(new TRecordSetModel(this)) {
    // Set before the connections below: slots run in the order they were connected, so the view
    // and its headers have dealt with a reset before ApplyWidths puts the widths back.
    setModel(model_);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAlternatingRowColors(false);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    verticalHeader()->setMinimumWidth(14);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setStretchLastSection(false);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int c) { emit TitleClick(c); });
    // The widths have to be read before the reset, while the header still has them.
    connect(model_, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        shownWidths_.clear();
        for (int i = 0; i < horizontalHeader()->count(); ++i) shownWidths_ << columnWidth(i);
    });
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        ApplyWidths();
        // A reset also drops the view's current index, so it is taken from the record set again.
        FollowRecordSet();
    });
}

void TDBGrid::SetRecordSet(TRecordSet* set) {
    model_->SetRecordSet(set);
    if (set) connect(set, &TRecordSet::DataChange, this, &TDBGrid::FollowRecordSet);
    FollowRecordSet();
}

// Both halves are needed: the model's flag decides whether a cell accepts a value, the triggers
// decide which user actions open an editor.
void TDBGrid::SetReadOnly(bool readOnly) {
    model_->SetReadOnly(readOnly);
    setEditTriggers(readOnly ? QAbstractItemView::NoEditTriggers
                             : QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                   QAbstractItemView::AnyKeyPressed);
}

// The editor is recognised as the focused widget inside the viewport; an editor without the focus
// gives nullptr, and CommitEditor and CancelEditor then do nothing.
QWidget* TDBGrid::OpenEditor() const {
    if (state() != QAbstractItemView::EditingState) return nullptr;
    QWidget* w = QApplication::focusWidget();
    return w && viewport()->isAncestorOf(w) ? w : nullptr;
}

void TDBGrid::CommitEditor() {
    if (QWidget* w = OpenEditor()) {
        // Must precede the closing: this passes the text to the model's setData, and closing alone
        // would lose it.
        commitData(w);
        closeEditor(w, QAbstractItemDelegate::NoHint);
    }
}

void TDBGrid::CancelEditor() {
    if (QWidget* w = OpenEditor()) closeEditor(w, QAbstractItemDelegate::RevertModelCache);
}

void TDBGrid::SetColumns(const QList<TColumn>& columns) {
    model_->SetColumns(columns);
    // The reset in SetColumns has just recorded the old columns' widths. With the same number of
    // columns ApplyWidths would take them for the new ones, so they are dropped and the widths are
    // set afresh.
    shownWidths_.clear();
    ApplyWidths();
}

void TDBGrid::ApplyWidths() {
    const auto& cols = model_->Columns();
    // Recorded widths count only when there is one for each column. Otherwise the larger of the
    // wanted width and the title's size applies: 64 wanted and 90 for the title give 90.
    const bool shown = shownWidths_.size() == cols.size();
    for (int i = 0; i < cols.size(); ++i)
        setColumnWidth(i, shown ? shownWidths_[i] : std::max(cols[i].width, horizontalHeader()->sectionSizeHint(i)));
}

void TDBGrid::FollowRecordSet() {
    TRecordSet* set = model_->RecordSet();
    // Skipped while this class itself is moving a row and while the record set has its controls
    // disabled.
    if (!set || syncing_ || set->ControlsDisabled()) return;
    syncing_ = true;
    int row = set->State() == dsInsert ? set->RecordCount() : set->CurrentRow();
    if (row >= 0 && row < model_->rowCount() && model_->columnCount() > 0) {
        // Keeps the user's column, so that only the row changes.
        const int col = currentIndex().isValid() ? currentIndex().column() : 0;
        const QModelIndex i = model_->index(row, col);
        selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        scrollTo(i);
    } else {
        selectionModel()->clearSelection();
    }
    syncing_ = false;
}

void TDBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous);
    TRecordSet* set = model_->RecordSet();
    // Nothing to do for a change made by FollowRecordSet or for a move within the row, such as to
    // another column.
    if (syncing_ || !set || !current.isValid() || current.row() == set->CurrentRow()) return;
    // The row being appended is where the record set already stands, and it has no record number
    // to move to.
    if (set->State() == dsInsert && current.row() == set->RecordCount()) return;
    // Holds back FollowRecordSet while the record set signals the move. The guard catches what
    // SetRecNo throws, so the flag is cleared afterwards, and the call at the end returns the
    // selection to the old row if the record set stayed there.
    syncing_ = true;
    // Leaving a modified row posts it; a refused post is shown and the row stays.
    app::RunGuarded([&] { set->SetRecNo(current.row() + 1); });
    syncing_ = false;
    FollowRecordSet();
}

void TDBGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    QTableView::mouseDoubleClickEvent(event);
    // A double click on the empty area beside or below the cells raises no signal.
    if (indexAt(event->position().toPoint()).isValid()) emit DblClick();
}

}  // namespace db
