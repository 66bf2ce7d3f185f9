// TNavod: Zorka's built-in help, a tree of sixteen topics with the chosen topic's
// text beside it. The texts are part of the program; there is no help file.
#pragma once

#include <QDialog>

class QPlainTextEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace zorka {

class TNavod : public QDialog {
    Q_OBJECT
public:
    explicit TNavod(QWidget* vlastnik = nullptr);

    // The body of topic 1 to 16; the empty text for any other number.
    static QString ZobrazTema(int cislo);
    // The topic number of a tree node: its position in the fully expanded tree + 1.
    int CisloTematu(QTreeWidgetItem* uzel) const;

    QTreeWidget* TreeView1 = nullptr;
    QPlainTextEdit* TextNapovedy = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The selected node's text in the text field.
    void ZobrazVybrane();
};

}  // namespace zorka
