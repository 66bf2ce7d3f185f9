// The engine's file dialogs on Qt: the image open dialog with a preview of the
// chosen picture, the save dialog with the engine's list of formats in its order
// and an "Rozšířené..." button that opens the parameters dialog of the chosen
// format, and that parameters dialog (JPEG quality and the like) with a preview of
// the result. Programs install one object with ie::InstallIODialogs; the dialogs
// are Qt's own (not the desktop's), so that their name filters ignore letter case
// and the preview can sit beside the file list.
#pragma once

#include <QDialog>
#include <QFileDialog>
#include <QImage>
#include <QStringList>
#include <vector>

#include "io/iedialogs.h"

class QLabel;

namespace ie {
class TIEBitmap;
}

namespace app {

namespace iopages {
class TStrankaParametru;
}

class TIODialogs : public ie::IIODialogs {
public:
    ie::TIEFileDialogResult OpenImageDialog(const ie::TIEFileDialogRequest& request) override;
    ie::TIEFileDialogResult SaveImageDialog(const ie::TIEFileDialogRequest& request,
                                            const std::function<bool(ie::TIEFileTypeId)>& advanced) override;
    ie::TIEParamsDialogOutcome ParamsDialog(const ie::TIEParamsDialogRequest& request,
                                            const std::function<void()>& beforeShow) override;

    // "name|*.a;*.b|name|*.c" -> Qt's name filters "name (*.a *.b)".
    static QStringList NameFilters(const std::string& filter);
    // The format a name filter stands for: the registry row of its first pattern's
    // extension; ieftUnknown when there is none.
    static ie::TIEFileTypeId FilterType(const QString& nameFilter);
    // The first pattern's extension of a name filter ("jpg"); empty for "*" or "*.*".
    static QString FilterExtension(const QString& nameFilter);
};

// The picture of a file as the open dialog's preview shows it: read through the
// engine (a JPEG at a reduced scale), fitted into the size; a null QImage when the
// file cannot be read. *popis receives "W x H bodů" of the file.
QImage NahledSouboru(const QString& cesta, QSize velikost, QString* popis = nullptr);

// The open dialog with its preview; public for the tests.
class TOtevritObrazek : public QFileDialog {
    Q_OBJECT
public:
    TOtevritObrazek(QWidget* vlastnik, const ie::TIEFileDialogRequest& request);
    QLabel* Nahled = nullptr;
    QLabel* Popis = nullptr;
};

// The save dialog with its advanced button; it asks before replacing a file.
class TUlozitObrazek : public QFileDialog {
    Q_OBJECT
public:
    TUlozitObrazek(QWidget* vlastnik, const ie::TIEFileDialogRequest& request,
                   std::function<bool(ie::TIEFileTypeId)> advanced);
    QPushButton* Rozsirene = nullptr;

protected:
    void accept() override;

private:
    std::function<bool(ie::TIEFileTypeId)> advanced_;
};

// The parameters dialog: one tab per page asked for that has a builder in the
// table of iopages/ (the format pages live there, one file each).
class TParametryUlozeni : public QDialog {
    Q_OBJECT
public:
    TParametryUlozeni(QWidget* vlastnik, const ie::TIEParamsDialogRequest& request);
    // True when at least one of the pages asked for is offered.
    bool MaStranky() const { return !stranky_.empty(); }
    // Writes the controls of every page into the parameters.
    void Prevzit();
    // Encodes the middle of the source with the controls' values, decodes it and
    // shows it beside the original, with the size of the encoded middle.
    void ObnovitNahled();

    QLabel* NahledPuvodni = nullptr;
    QLabel* NahledVysledek = nullptr;
    QLabel* Velikost = nullptr;

private:
    ie::TIEParamsDialogRequest request_;
    std::vector<iopages::TStrankaParametru*> stranky_;
    QImage puvodni_;
};

}  // namespace app
