// TTisk: the print dialog of both programs. It shows the picture on a scaled
// preview of the chosen paper with centimetre rulers; the user sets the top and left
// margin, the printed height and width or a scale, the paper, the orientation and the
// copies, and the picture is printed stretched to that rectangle through QPrinter
// after the system's print dialog (Jadrko::DialogTisku).
//
// Units are points (1/72 inch); one preview pixel stands for 2.44 points. At scale
// 100 one picture pixel is printed as one point.
//
// The viewer (Zorka) hands over the picture it shows, converted from its engine
// bitmap to a QImage, and the path of the file:
//
//     app::TTisk tisk(this);
//     tisk.NastavObrazek(obrazek, AktualniSoubor);  // QImage, full path
//     tisk.Zobrazit();                               // modal; prints from inside
//
// Vidimka's variant names the job after the application, offers help, loads the
// photograph itself and keeps paper, orientation and printer between uses:
//
//     app::TNastaveniTisku pamet{TiskPapir, TiskOrientace, TiskTiskarna};
//     {
//         app::TTisk tisk(this, &pamet, [this] { ZobrazNapovedu(400); });
//         tisk.SouborObrazku = cesta;
//         tisk.Zobrazit();
//     }  // the destructor writes the choices back into pamet
//
// Zobrazit tells the user when no printer is installed (printing to a PDF file is
// still offered) and opens nothing when there is no picture to print.
#pragma once

#include <QDialog>
#include <QImage>
#include <QSpinBox>
#include <functional>

class QButtonGroup;
class QComboBox;
class QLabel;
class QPrinter;
class QPushButton;
class QRadioButton;

namespace app {

// Paper, orientation and printer-list index of the last use (Vidimka's main window).
struct TNastaveniTisku {
    int papir = 0;
    int orientace = 0;
    int tiskarna = 0;
};

// A number field with its arrows. The field accepts what may be typed; the arrows
// stay inside their own, narrower range. An empty field becomes the nearest
// allowed value when it is left.
class TCiselnePole : public QSpinBox {
    Q_OBJECT
public:
    TCiselnePole(int minimum, int maximum, int minSipek, int maxSipek, QWidget* parent);
    void NastavRozsahSipek(int minimum, int maximum);
    void stepBy(int kroky) override;

protected:
    StepEnabled stepEnabled() const override;
    void fixup(QString& vstup) const override;

private:
    int minSipek_;
    int maxSipek_;
};

class TTisk : public QDialog {
    Q_OBJECT
public:
    // The viewer's dialog.
    explicit TTisk(QWidget* vlastnik);
    // Vidimka's variant. *nastaveni is read now and written when the dialog goes;
    // napoveda runs for the help button.
    TTisk(QWidget* vlastnik, TNastaveniTisku* nastaveni, std::function<void()> napoveda);
    ~TTisk() override;

    // The viewer: the picture on view and the path of its file (for the caption
    // and the job's name).
    void NastavObrazek(const QImage& obrazek, const QString& aktualniSoubor);
    // Vidimka: the full path of the photograph, loaded when the dialog is shown.
    QString SouborObrazku;

    // Tells about a missing printer, prepares the dialog (FormShow) and runs it
    // modally. Rejected at once when there is no picture.
    int Zobrazit();
    // Takes the picture and sets caption, scale and size. False, after telling the
    // user, when there is no picture (a photo missing or unreadable): the dialog
    // must then not be shown, as nothing could be laid out or printed.
    bool FormShow();

    // Preview size of the paper (index 0 to 3) in preview pixels, portrait or
    // landscape (1); an index outside the list changes nothing.
    void NastavPapir(int orientace, int papir);
    // The print button: the system's print dialog, then the job.
    void TL_TiskClick();

    // Printer-list entry that writes a PDF file instead of printing.
    static QString PolozkaPdf();
    // The job's name: "Zorka - " or the application title + " - ", and the file name.
    QString NazevUlohy() const;
    // The rectangle of the picture on the printer's page in its device pixels.
    QRect ObdelnikTisku(double pixeluNaBodX, double pixeluNaBodY) const;

    // Fields of the picture.
    double PomerStran = 1.0;  // height / width
    int PocatekX = 0;         // where a drag of the preview picture began (panel)
    int PocatekY = 0;

    // ---- Controls (public for the programs' tests) ----
    TCiselnePole* Text_Zhora;
    TCiselnePole* Text_Zleva;
    TCiselnePole* Text_Zvetseni;
    TCiselnePole* Text_Vyska;
    TCiselnePole* Text_Sirka;
    TCiselnePole* PocetKopii;
    QLabel* Label7;
    QLabel* Label8;
    QLabel* Label10;
    QLabel* Label11;
    QPushButton* Tl_Okraj;
    QPushButton* Tl_BezOkraje;
    QPushButton* Tl_Centrovat;
    QPushButton* Tl_Optimalni;
    QPushButton* Tl_Cely;
    QPushButton* Tl_Vychozi;
    QComboBox* Tiskarna;
    QComboBox* Papir;
    QRadioButton* Orientace_NaVysku;
    QRadioButton* Orientace_NaSirku;
    QButtonGroup* OrientacePapiru;
    QWidget* Panel1;  // the paper
    QWidget* Image1;  // the picture on it
    QLabel* La_PoziceKurzoru1;
    QLabel* La_PoziceKurzoru2;
    QLabel* La_PosunKurzoru1;
    QLabel* La_PosunKurzoru2;
    QPushButton* TL_Tisk;
    QPushButton* TL_Storno;
    QPushButton* Tl_Napoveda = nullptr;  // Vidimka only

    bool JeVarianta() const { return nastaveni_ != nullptr; }
    const QImage& Obrazek() const { return obrazek_; }

protected:
    bool eventFilter(QObject* objekt, QEvent* udalost) override;

private:
    class TPlocha;
    class TObrazek;

    void FormCreate();
    void VytvoritOkno();
    void PripojitUdalosti();
    void Povolit(bool obrazek);

    // Sets a field without its change counting as the user's.
    void Nastavit(TCiselnePole* pole, int hodnota);
    void ZmenaZhora(int hodnota);
    void ZmenaZleva(int hodnota);
    void ZmenaVysky(int hodnota);
    void ZmenaSirky(int hodnota);
    void ZmenaZvetseni(int hodnota);
    void DokoncitVysku();
    void DokoncitSirku();
    void DokoncitZvetseni();
    void VelikostPodleMeritka(int meritko);
    void UmistitObrazek();

    void Centrovat();
    void Okraj(int okraj);
    void Optimalni();
    void Cely();
    void Vychozi();

    // "%3.2f:%3.2f" of two distances in preview pixels as centimetres on paper, in
    // the variant's order (the viewer vertical first, Vidimka horizontal first).
    QString Pozice(double x, double y) const;
    void NastavNahledObrazku(const QImage& obrazek);
    int MaxRozmer() const;

    TNastaveniTisku* nastaveni_ = nullptr;
    std::function<void()> napoveda_;
    QString aktualniSoubor_;
    QImage obrazek_;
    bool programove_ = false;
    // A typed value outside the field's limits, corrected when the field is left.
    bool opravitVysku_ = false;
    bool opravitSirku_ = false;
    bool opravitZvetseni_ = false;
    bool tazeni_ = false;
    QPoint pocatekObrazku_;
    TPlocha* plocha_ = nullptr;
};

}  // namespace app
