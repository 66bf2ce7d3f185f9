/*
 * Runs the viewer's window around one path, AktualniSoubor: opening sets it, a failed read clears
 * it, and saving, menu zoom, printing and the caption test it before they act. The constructor
 * makes the actions before the menu that lists them and before FormCreate, which adds the
 * remaining shortcuts. On the first showing, FormShow takes the picture from the command line or
 * calls Akce_OtevritExecute; both read through NacistSoubor, which hands a failed read to
 * Neuspech. Pixels, zoom and file parameters stay in ImageView1, and Titulek builds the caption
 * from them whenever the view reports a change.
 */
#include "hlavni_f.h"

#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <exception>
#include <new>

#include "akce.h"
#include "io/ieimageio.h"
#include "jadrko.h"
#include "navod_f.h"
#include "proc/ieproc.h"
#include "tisk_f.h"

namespace zorka {

namespace {

// Second line of the messages from Neuspech, which leaves the window empty: it tells the user
// where the commands are.
const QString kDruhyRadek = QStringLiteral("Pravým tlačítkem myši vyvoláte lokální menu, klávesou F1 nápovědu.");

// One zoom action. The percentage has no field of its own: Akce_N000Execute reads it from the last
// three characters of jmeno, while titulek is only shown.
struct TZvetseni {
    const char* jmeno;
    const char* titulek;
};
// The order counts: VytvoritMenu sets entry 0 apart from the rest, and FormCreate gives shortcuts
// to entries 0 and 6 (100 %) by index. An entry inserted before the seventh moves that shortcut to
// another zoom. The length must match AkceZvetseni in the class.
constexpr std::array<TZvetseni, 14> kZvetseni{{
    {"Akce_N000", "Podle formuláře"},
    {"Akce_N010", "10 %"},
    {"Akce_N025", "25 %"},
    {"Akce_N050", "50 %"},
    {"Akce_N075", "75 %"},
    {"Akce_N085", "85 %"},
    {"Akce_N100", "100 %"},
    {"Akce_N115", "115 %"},
    {"Akce_N125", "125 %"},
    {"Akce_N150", "150 %"},
    {"Akce_N200", "200 %"},
    {"Akce_N250", "250 %"},
    {"Akce_N300", "300 %"},
    {"Akce_N400", "400 %"},
}};

// A relative path is resolved against the working directory, so a picture named just "foto.jpg" on
// the command line still gives the dialogs a full folder. No current file gives an empty folder.
QString Slozka(const QString& cesta) {
    return cesta.isEmpty() ? QString() : QFileInfo(cesta).absolutePath();
}

QString JmenoSouboru(const QString& cesta) {
    return cesta.isEmpty() ? QString() : QFileInfo(cesta).fileName();
}

}  // namespace

// The view and the menu are children of the window, which deletes them. FormCreate comes last
// because it dereferences the actions; the command line is only stored here and read in FormShow.
THlavni::THlavni(const QStringList& parametry, QWidget* parent) : QWidget(parent), parametry_(parametry) {
    setObjectName(QStringLiteral("Hlavni"));
    setWindowTitle(QStringLiteral("Zorka"));
    setAutoFillBackground(true);
    QPalette paleta = palette();
    paleta.setColor(QPalette::Window, Qt::white);
    setPalette(paleta);

    ImageView1 = new app::TImageView(this);
    ImageView1->setObjectName(QStringLiteral("ImageView1"));
    // The window may be as small as the user likes, down to a picture of one row.
    ImageView1->setMinimumSize(1, 1);
    ImageView1->SetBackground(0xFFFFFF);
    ImageView1->SetZoomFilter(ie::rfFastLinear);
    ImageView1->SetMouseInteract(app::miScroll);
    ImageView1->SetBackgroundStyle(app::iebsChessboard);
    // Keeps the caption's zoom in step with the view. It may be called with no picture loaded,
    // since Titulek then answers with the program's name alone.
    ImageView1->OnViewChange = [this] { ImageView1ViewChange(); };
    auto* rozlozeni = new QVBoxLayout(this);
    rozlozeni->setContentsMargins(0, 0, 0, 0);
    rozlozeni->addWidget(ImageView1);

    VytvoritAkce();
    VytvoritMenu();
    ImageView1->setContextMenuPolicy(Qt::CustomContextMenu);
    // The signal gives the position within the view, while a popup menu wants screen coordinates.
    connect(ImageView1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& kde) { PopupMenu1->popup(ImageView1->mapToGlobal(kde)); });
    // Replaceable from outside; the zoom handlers test it before the call, so an empty function
    // just means silence.
    Pipnuti = [] { QApplication::beep(); };

    // Client area 426 x 286 at the top left corner of the screen.
    resize(426, 286);
    move(0, 0);
    FormCreate();
}

THlavni::~THlavni() = default;

// Makes every action with its handler, but not every shortcut: those given as empty here are
// either added by FormCreate or left out. Must run before VytvoritMenu and FormCreate, which use
// the pointers set here.
void THlavni::VytvoritAkce() {
    using app::VytvorAkci;
    Akce_Otevrit = VytvorAkci(this, QStringLiteral("Akce_Otevrit"), QStringLiteral("Otevřít"), {},
                              QKeySequence(Qt::CTRL | Qt::Key_O), [this] { Akce_OtevritExecute(); });
    Akce_Ulozit = VytvorAkci(this, QStringLiteral("Akce_Ulozit"), QStringLiteral("Uložit jako ..."), {}, {},
                             [this] { Akce_UlozitExecute(); });
    Akce_Kopirovat = VytvorAkci(this, QStringLiteral("Akce_Kopirovat"), QStringLiteral("Kopírovat do schránky"), {},
                                QKeySequence(Qt::CTRL | Qt::Key_C), [this] { Akce_KopirovatExecute(); });
    Akce_Vlastnosti = VytvorAkci(this, QStringLiteral("Akce_Vlastnosti"), QStringLiteral("Vlastnosti souboru"), {}, {},
                                 [this] { Akce_VlastnostiExecute(); });
    Akce_PrizpusobFormular =
        VytvorAkci(this, QStringLiteral("Akce_PrizpusobFormular"), QStringLiteral("Přizpůsobit formulář"), {}, {},
                   [this] { Akce_PrizpusobFormularExecute(); });
    Akce_Zmensit = VytvorAkci(this, QStringLiteral("Akce_Zmensit"), QStringLiteral("Zmenšit"), {}, {},
                              [this] { Akce_ZmensitExecute(); });
    Akce_Zvetsit = VytvorAkci(this, QStringLiteral("Akce_Zvetsit"), QStringLiteral("Zvětšit"), {}, {},
                              [this] { Akce_ZvetsitExecute(); });
    Akce_Tisk = VytvorAkci(this, QStringLiteral("Akce_Tisk"), QStringLiteral("Tisk"), {},
                           QKeySequence(Qt::CTRL | Qt::Key_P), [this] { Akce_TiskExecute(); });
    Akce_Napoveda = VytvorAkci(this, QStringLiteral("Akce_Napoveda"), QStringLiteral("Nápověda"), {},
                               QKeySequence(Qt::Key_F1), [this] { Akce_NapovedaExecute(); });
    Akce_OProgramu = VytvorAkci(this, QStringLiteral("Akce_OProgramu"), QStringLiteral("O programu Zorka"), {}, {},
                                [this] { Akce_OProgramuExecute(); });
    Akce_Konec = VytvorAkci(this, QStringLiteral("Akce_Konec"), QStringLiteral("Konec"), {}, {},
                            [this] { Akce_KonecExecute(); });
    for (size_t i = 0; i < kZvetseni.size(); ++i) {
        // Made without a handler, because the handler needs the action's own pointer, which exists
        // only after this call.
        QAction* a =
            VytvorAkci(this, QString::fromLatin1(kZvetseni[i].jmeno), QString::fromUtf8(kZvetseni[i].titulek), {});
        // The action passes itself, so that one handler can serve all the zooms and tell them
        // apart by object name.
        app::PripojAkci(a, [this, a] { Akce_N000Execute(a); });
        AkceZvetseni[i] = a;
    }
    // Shortcuts work wherever the focus is in the window, also with the menu closed.
    addActions({Akce_Otevrit, Akce_Ulozit, Akce_Kopirovat, Akce_Vlastnosti, Akce_PrizpusobFormular, Akce_Zmensit,
                Akce_Zvetsit, Akce_Tisk, Akce_Napoveda, Akce_OProgramu, Akce_Konec});
    for (QAction* a : AkceZvetseni) addAction(a);
}

// Places the same action objects that the window holds, so a menu item and its shortcut run one
// handler. Akce_Zmensit and Akce_Zvetsit are not listed: they are reached by keys alone.
void THlavni::VytvoritMenu() {
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    PopupMenu1->addAction(Akce_Otevrit);
    PopupMenu1->addAction(Akce_Ulozit);
    PopupMenu1->addSeparator();
    PopupMenu1->addAction(Akce_Kopirovat);
    PopupMenu1->addAction(Akce_Vlastnosti);
    Menu_Zvetseni = PopupMenu1->addMenu(QStringLiteral("Zvětšení obrázku"));
    Menu_Zvetseni->setObjectName(QStringLiteral("Menu_Zvetseni"));
    Menu_Zvetseni->addAction(AkceZvetseni[0]);
    Menu_Zvetseni->addSeparator();
    for (size_t i = 1; i < AkceZvetseni.size(); ++i) Menu_Zvetseni->addAction(AkceZvetseni[i]);
    PopupMenu1->addAction(Akce_PrizpusobFormular);
    PopupMenu1->addAction(Akce_Tisk);
    PopupMenu1->addSeparator();
    PopupMenu1->addAction(Akce_Napoveda);
    PopupMenu1->addAction(Akce_OProgramu);
    PopupMenu1->addSeparator();
    PopupMenu1->addAction(Akce_Konec);
}

void THlavni::FormCreate() {
    Akce_Ulozit->setShortcut(QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_S));
    // The keypad's minus and plus; the main keyboard's too, for keyboards without
    // a keypad (the help promises Ctrl++ and Ctrl+-).
    Akce_Zmensit->setShortcuts({QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_Minus)),
                                QKeySequence(Qt::CTRL | Qt::Key_Minus)});
    // setShortcuts replaces the action's whole list, so both keys must go in one call; a second
    // call would drop the first key.
    Akce_Zvetsit->setShortcuts({QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_Plus)),
                                QKeySequence(Qt::CTRL | Qt::Key_Plus)});
    AkceZvetseni[0]->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
    // Index 6 is Akce_N100, the actual size.
    AkceZvetseni[6]->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_0));
}

void THlavni::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A window gets a show event each time it reappears, for example after being hidden; without
    // the flag the command line would be opened again over the picture chosen since.
    if (!prvniZobrazeni_) return;
    prvniZobrazeni_ = false;
    // After the window is on the screen, so that the open dialog has its owner.
    QTimer::singleShot(0, this, [this] { app::RunGuarded([this] { FormShow(); }); });
}

// Rebuilds a path that the shell split at its blanks: "my" and "photo.jpg" become "my photo.jpg "
// and, trimmed, "my photo.jpg". Parameters holding nothing but blanks give an empty string,
// because the two ends stop when they meet.
QString THlavni::SpojitParametry(const QStringList& parametry) {
    QString cesta;
    for (const QString& p : parametry) cesta += p + u' ';
    qsizetype zacatek = 0, konec = cesta.size();
    while (zacatek < konec && cesta[zacatek].unicode() <= 32) ++zacatek;
    while (konec > zacatek && cesta[konec - 1].unicode() <= 32) --konec;
    return cesta.mid(zacatek, konec - zacatek);
}

void THlavni::FormShow() {
    if (parametry_.isEmpty()) {
        Akce_OtevritExecute();
        return;
    }
    // Set before the file is checked or read, since Neuspech takes the path for its message from
    // here.
    AktualniSoubor = SpojitParametry(parametry_);
    // A folder fails this test too and is reported as not found, before the codec sees it.
    if (!QFileInfo(AktualniSoubor).isFile()) {
        Neuspech(QStringLiteral(" nebyl nalezen."));
        return;
    }
    if (NacistSoubor(AktualniSoubor)) ImageView1ViewChange();
}

// Expects AktualniSoubor to hold the same path already: the message of a failure and the caption
// after a success both use the member, not the parameter. On success the caller refreshes the
// caption.
bool THlavni::NacistSoubor(const QString& cesta) {
    ie::TImageIO& io = ImageView1->IO();
    bool chyba = false;
    try {
        io.ReadFile(cesta.toStdString());
        // A read that fails inside the codec raises nothing: it sets the aborting
        // state, and what it left in the view is no picture to show.
        chyba = io.Aborting() || ImageView1->IsEmpty();
    } catch (const std::exception&) {
        chyba = true;
    }
    if (chyba) Neuspech(QStringLiteral(" nelze otevřít."));
    return !chyba;
}

// Puts the window back to its state without a picture, then tells the reason. duvod follows the
// path directly, so it must begin with its own blank.
void THlavni::Neuspech(const QString& duvod) {
    // Copied first, because the member is emptied before the message is put together. The window
    // is thus already reset when the message is shown.
    const QString cesta = AktualniSoubor;
    AktualniSoubor.clear();
    ImageView1->Clear();
    setWindowTitle(QStringLiteral("Zorka"));
    Jadrko::ZpravaInfo(QStringLiteral("Soubor ") + cesta + duvod + QStringLiteral("\n") + kDruhyRadek);
}

// Takes the bits of all samples together: a picture of 3 samples by 8 bits comes as 24 and shows
// "16M", a grey one of 8 bits shows "256". Depths not listed, such as 48, show "--".
QString THlavni::TextBarev(int bituNaPixel) {
    switch (bituNaPixel) {
        case 1:
            return QStringLiteral("2");
        case 2:
            return QStringLiteral("4");
        case 3:
            return QStringLiteral("8");
        case 4:
            return QStringLiteral("16");
        case 5:
            return QStringLiteral("32");
        case 6:
            return QStringLiteral("64");
        case 7:
            return QStringLiteral("128");
        case 8:
            return QStringLiteral("256");
        case 16:
            return QStringLiteral("65.536");
        case 24:
            return QStringLiteral("16M");
        case 32:
            return QStringLiteral("32M");
        default:
            return QStringLiteral("--");
    }
}

QString THlavni::Titulek() {
    if (AktualniSoubor.isEmpty()) return QStringLiteral("Zorka");
    const ie::TIOParamsVals& p = ImageView1->IO().Params();
    // A picture fitted to the window can have a fractional zoom; only the caption rounds it, and
    // the view keeps the exact value.
    const int zoom = int(std::nearbyint(ImageView1->Zoom()));
    return JmenoSouboru(AktualniSoubor) + QStringLiteral(", ") + QString::number(p.Width) + QStringLiteral(" x ") +
           QString::number(p.Height) + QStringLiteral(" bodů, ") + TextBarev(p.BitsPerSample * p.SamplesPerPixel) +
           QStringLiteral(" barev, ") + QString::number(p.DpiX()) + QStringLiteral(" DPI, ") + QString::number(zoom) +
           QStringLiteral(" %");
}

void THlavni::ImageView1ViewChange() {
    setWindowTitle(Titulek());
}

// ---------------------------------------------------------------------------
// Actions

void THlavni::Akce_OtevritExecute() {
    ie::TImageIO& io = ImageView1->IO();
    const std::string zvoleny = io.ShowOpenDialog(Slozka(AktualniSoubor).toStdString(),
                                                  JmenoSouboru(AktualniSoubor).toStdString(), {}, {}, {}, 1, false);
    // A cancelled dialog changes nothing: the picture on view stays the current one.
    if (zvoleny.empty()) return;
    const QString cesta = QString::fromStdString(zvoleny);
    // A name that is not an existing file is dropped silently, before anything changes, so the
    // picture on view stays.
    if (!QFileInfo(cesta).isFile()) return;
    // From here the former picture is given up: if the read fails, Neuspech clears the path and
    // the view instead of going back to it.
    AktualniSoubor = cesta;
    ImageView1->SetZoom(100);
    if (NacistSoubor(cesta)) ImageView1ViewChange();
}

void THlavni::Akce_UlozitExecute() {
    if (AktualniSoubor.isEmpty()) return;
    ie::TImageIO& io = ImageView1->IO();
    // What the dialog's advanced pages and the chosen type set (the colour depth
    // among them) serves this one save. Afterwards the parameters are those read
    // again, so that the caption and the next save see the picture as it is; only
    // the file and type that a write records stay.
    ie::TIOParamsVals precteno;
    // Taken before the dialog opens, because the dialog may already change the parameters, even
    // when it is then cancelled.
    precteno.Assign(io.Params());
    bool zapsano = false;
    // Set up before the dialog so that it runs on every way out: cancel, exception, failed write
    // and success. It refers to precteno and zapsano, which are declared above it and therefore
    // outlive it.
    const auto vratit = qScopeGuard([&] {
        ie::TIOParamsVals& p = io.Params();
        // Both values are copied out first, as Assign overwrites them along with the rest. They
        // are put back only after a successful write; otherwise the parameters return entirely to
        // those read.
        const std::string soubor = p.FileName;
        const ie::TIEFileTypeId typ = p.FileType;
        p.Assign(precteno);
        if (zapsano) {
            p.FileName = soubor;
            p.FileType = typ;
        }
        ImageView1ViewChange();
    });
    const std::string zvoleny = io.ShowSaveDialog(Slozka(AktualniSoubor).toStdString(),
                                                  JmenoSouboru(AktualniSoubor).toStdString(), {}, {}, {}, 0, false);
    if (zvoleny.empty()) return;
    const QString nelze = QStringLiteral("Soubor ") + QString::fromStdString(zvoleny) + QStringLiteral(" nelze uložit");
    try {
        io.WriteFile(zvoleny);
    } catch (const std::exception& e) {
        // A full disk, a folder without the right to write: the cause in Czech, the
        // engine's own words behind the details button.
        const QString text = QString::fromUtf8(e.what());
        const QString pricina = Jadrko::PricinaZTextu(text);
        // An unrecognised cause gives an empty text, and the sentence then ends with a full stop
        // instead of a colon and the cause.
        Jadrko::ZpravaInfo(nelze + (pricina.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + pricina), text);
        return;
    }
    // The write raises nothing when the format cannot be written, the encoder
    // fails or the disk takes fewer bytes: say so instead of leaving the user to
    // believe it was saved, with the engine's reason in Czech where it is the
    // system's, and its own words behind the details button.
    if (io.Aborting()) {
        const QString proc = QString::fromStdString(io.LastError());
        const QString pricina = Jadrko::PricinaZTextu(proc);
        Jadrko::ZpravaInfo(nelze + (pricina.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + pricina), proc);
    } else {
        // The only place that confirms the save. AktualniSoubor is left alone, so the caption goes
        // on naming the opened file, not the copy.
        zapsano = true;
    }
}

void THlavni::Akce_KopirovatExecute() {
    if (ImageView1->IsEmpty()) return;
    if (!ImageView1->Proc().PutOnClipboard(true))
        Jadrko::ZpravaInfo(QStringLiteral("Obrázek nelze zkopírovat do schránky."));
}

void THlavni::Akce_VlastnostiExecute() {
    Jadrko::VlastnostiSouboru(AktualniSoubor, 0);
}

// Sizes the window to the picture at its present zoom plus 2 pixels each way: 800 x 600 at 50 %
// gives 402 x 302.
void THlavni::Akce_PrizpusobFormularExecute() {
    const ie::TIOParamsVals& p = ImageView1->IO().Params();
    const double zoom = ImageView1->Zoom();
    int sirka = int(std::nearbyint(p.Width * zoom / 100.0)) + 2;
    int vyska = int(std::nearbyint(p.Height * zoom / 100.0)) + 2;
    // Falls back to the primary screen; with neither at hand the size is not limited.
    if (const QScreen* obrazovka = screen() ? screen() : QGuiApplication::primaryScreen()) {
        const QSize s = obrazovka->geometry().size();
        // Each side is limited by itself. On a 1920 x 1080 screen a picture of 4000 x 500 at 100 %
        // gives 1890 x 502: the width is cut to 30 below the screen's, the height stays.
        if (sirka > s.width()) sirka = s.width() - 30;
        if (vyska > s.height()) vyska = s.height() - 30;
    }
    resize(sirka, vyska);
}

// Fixed zooms from the menu and the keys pass through here, so that fitting to the window,
// switched on by Akce_N000, ends before the new value is set.
void THlavni::NastavZoom(double zoom) {
    ImageView1->SetAutoShrink(false);
    ImageView1->SetZoom(zoom);
}

void THlavni::Akce_ZmensitExecute() {
    const double nyni = ImageView1->Zoom();
    // Rounding to whole per cents keeps the steps readable: 100, 80, 64, 51, 41 and so on. From 11
    // the result is 9, which is under the floor, so the zoom becomes 10 with a beep. A picture
    // fitted at 6 % stays at 6.
    double zoom = std::nearbyint(nyni * 0.8);
    if (zoom < 10) {
        // The floor of 10 % never enlarges a picture fitted to the window below it.
        zoom = std::min(10.0, nyni);
        if (Pipnuti) Pipnuti();
    }
    NastavZoom(zoom);
}

void THlavni::Akce_ZvetsitExecute() {
    double zoom = std::nearbyint(ImageView1->Zoom() * 1.2);
    // The beep sounds when a step would pass the limit, not on reaching it: 900 gives 1080, is cut
    // to 1000 and beeps.
    if (zoom > 1000) {
        zoom = 1000;
        if (Pipnuti) Pipnuti();
    }
    NastavZoom(zoom);
}

void THlavni::Akce_N000Execute(QAction* odesilatel) {
    if (AktualniSoubor.isEmpty() || !odesilatel) return;
    // "Akce_N085" gives "085", read as decimal 85. Text that is no number also gives 0 and would
    // choose fitting, so a new action's name must end in three digits.
    const int procent = odesilatel->objectName().right(3).toInt();
    if (procent == 0) {
        ImageView1->SetAutoShrink(true);
        ImageView1->Update();
    } else {
        NastavZoom(procent);
    }
}

void THlavni::Akce_TiskExecute() {
    if (AktualniSoubor.isEmpty()) {
        Jadrko::ZpravaInfo(QStringLiteral("Příkaz nelze provést - není vybrán žádný soubor."));
        return;
    }
    if (ImageView1->IsEmpty()) {
        Jadrko::ZpravaInfo(QStringLiteral("Příkaz nelze provést - není zpracován žádný obrázek."));
        return;
    }
    // A missing printer is told by the dialog itself, which can still print to a
    // PDF file.
    const QImage obrazek = ImageView1->Bitmap();
    // The view can hold a picture and still yield no bitmap; the print dialog is not opened
    // without one.
    if (obrazek.isNull()) {
        Jadrko::ZpravaInfo(QStringLiteral("Příkaz nelze provést - není zpracován žádný obrázek."));
        return;
    }
    app::TTisk tisk(this);
    tisk.NastavObrazek(obrazek, AktualniSoubor);
    tisk.Zobrazit();
}

void THlavni::Akce_NapovedaExecute() {
    TNavod navod(this);
    navod.exec();
}

void THlavni::Akce_OProgramuExecute() {
    Jadrko::OProgramu(QStringLiteral("Zorka"), QStringLiteral("2010-12-20"));
}

void THlavni::Akce_KonecExecute() {
    close();
}

}  // namespace zorka
