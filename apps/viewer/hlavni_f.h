// Zorka's only window THlavni: an image view filling the window, every command an
// action reached from the view's right-click menu or a shortcut, and the picture's
// facts in the caption. The window keeps no settings.
#pragma once

#include <QAction>
#include <QMenu>
#include <QStringList>
#include <QWidget>
#include <array>
#include <functional>

#include "imageview.h"

namespace zorka {

class THlavni : public QWidget {
    Q_OBJECT
public:
    // parametry: the command line's parameters after the program name.
    explicit THlavni(const QStringList& parametry = {}, QWidget* parent = nullptr);
    ~THlavni() override;

    // The full path of the picture on view; empty: none.
    QString AktualniSoubor;
    app::TImageView* ImageView1 = nullptr;

    // ---- Actions and the right-click menu ----------------------------------------
    QAction* Akce_Otevrit = nullptr;
    QAction* Akce_Ulozit = nullptr;
    QAction* Akce_Kopirovat = nullptr;
    QAction* Akce_Vlastnosti = nullptr;
    QAction* Akce_PrizpusobFormular = nullptr;
    QAction* Akce_Zmensit = nullptr;
    QAction* Akce_Zvetsit = nullptr;
    QAction* Akce_Tisk = nullptr;
    QAction* Akce_Napoveda = nullptr;
    QAction* Akce_OProgramu = nullptr;
    QAction* Akce_Konec = nullptr;
    // Akce_N000 (fit to the window), then Akce_N010 ... Akce_N400.
    std::array<QAction*, 14> AkceZvetseni{};
    QMenu* PopupMenu1 = nullptr;
    QMenu* Menu_Zvetseni = nullptr;

    // ---- Handlers ------------------------------------------------------------------
    // The shortcuts set when the window is created.
    void FormCreate();
    // The command line (when the window is first shown): the picture it names, or
    // the open dialog when it names none.
    void FormShow();
    // Rebuilds the caption.
    void ImageView1ViewChange();

    void Akce_OtevritExecute();
    void Akce_UlozitExecute();
    void Akce_KopirovatExecute();
    void Akce_VlastnostiExecute();
    void Akce_PrizpusobFormularExecute();
    void Akce_ZmensitExecute();
    void Akce_ZvetsitExecute();
    void Akce_TiskExecute();
    void Akce_NapovedaExecute();
    void Akce_OProgramuExecute();
    void Akce_KonecExecute();
    // Shared by the zoom actions: the last three characters of the action's name
    // are the zoom in per cent, 000 fitting the picture to the window.
    void Akce_N000Execute(QAction* odesilatel);

    // ---- Texts -----------------------------------------------------------------------
    // "name, W x H bodů, colours barev, DPI DPI, zoom %" of the picture on view;
    // "Zorka" when there is none.
    QString Titulek();
    // The colour count shown for a number of bits per pixel.
    static QString TextBarev(int bituNaPixel);
    // The parameters joined into one path: each followed by one blank, the whole
    // trimmed of blanks and control characters at both ends.
    static QString SpojitParametry(const QStringList& parametry);

    // The system's asterisk sound of the zoom limits; tests count it.
    std::function<void()> Pipnuti;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void VytvoritAkce();
    void VytvoritMenu();
    // Reads the file into the view. On any failure (an exception or a read that
    // sets the aborting state) the message "Soubor ... nelze otevřít.", the caption
    // "Zorka", no current file and an empty view. True when the picture was read.
    bool NacistSoubor(const QString& cesta);
    void Neuspech(const QString& duvod);
    void NastavZoom(double zoom);

    QStringList parametry_;
    bool prvniZobrazeni_ = true;
};

}  // namespace zorka
