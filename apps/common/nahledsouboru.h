// The preview that an open dialog of the programs shows beside its file list: the
// chosen file's picture fitted into a white field, its size in points under it,
// and "Náhled není k dispozici" for a file that cannot be shown. Where the picture
// comes from is the dialog's affair (the engine in the viewer, Qt's readers in the
// photo documentation).
#pragma once

#include <QGroupBox>
#include <QImage>
#include <QSize>
#include <QString>
#include <functional>

class QFileDialog;
class QLabel;

namespace app {

// The picture of the file fitted into the size, with "W x H bodů" of the file in
// *popis; a null QImage when it cannot be read.
using TCteniNahledu = std::function<QImage(const QString& cesta, QSize velikost, QString* popis)>;

// The picture through Qt's image readers (a JPEG decoded at a reduced scale).
QImage NahledPresQt(const QString& cesta, QSize velikost, QString* popis);

class TNahledSouboru : public QGroupBox {
    Q_OBJECT
public:
    static constexpr int kStrana = 220;  // side of the picture's field

    // Takes a column of the dialog (Qt's own dialog, not the desktop's) and follows
    // the file chosen in it.
    TNahledSouboru(QFileDialog& dialog, TCteniNahledu cteni);

    void Ukazat(const QString& cesta);

    QLabel* Nahled;
    QLabel* Popis;

private:
    TCteniNahledu cteni_;
};

}  // namespace app
