/*
 * Lets the user place a picture on a drawn sheet and prints it. The fields hold points, the
 * preview works in pixels of 2.44 points, and the labels show centimetres. The fields decide:
 * their changes move or resize Image1, a finished drag writes back into the margins, and
 * ObdelnikTisku reads only them. The program writes through Nastavit, whose flag keeps the linked
 * size fields from driving one another in circles. FormShow must succeed before exec();
 * TL_TiskClick then passes through the system's print dialog and paints.
 */
#include "tisk_f.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "akce.h"
#include "jadrko.h"

namespace app {

namespace {

// The preview's scale: one preview pixel is 2.44 points, and a point is shown as
// 0.035273 cm. Both are the dialog's own constants, not 2.54 / 72, so that the
// rulers and labels read as users of the dialog know them.
constexpr double kBoduNaPixel = 2.44;
constexpr double kCmNaBod = 0.035273;
// 28 points show as 0.99 cm in the labels, so about a centimetre.
constexpr int kOkraj = 28;         // the "Okraj" margin, and the smallest printed side
constexpr int kMaxOkraj = 1000;    // margins typed or stepped
constexpr int kMaxRozmer = 10000;  // printed height and width
constexpr int kMaxKopii = 999;
// Limits the work of each repaint; printing uses the full picture in obrazek_.
constexpr int kMaxNahledu = 1024;  // side of the picture kept for the preview
constexpr int kVychoziMeritko = 100;

// The pixel sizes are the paper in points divided by 2.44: A4 is 244 x 345, and 244 * 2.44 gives
// 595 points, 345 * 2.44 gives 842. The millimetres serve the printer.
struct TPapir {
    const char16_t* nazev;
    int sirka;  // preview pixels, portrait
    int vyska;
    double sirkaMm;
    double vyskaMm;
};

// The order is fixed by its users: the row number is the index in the Papir box, the value kept in
// the settings and the case in VelikostPapiru. A new paper belongs at the end.
constexpr TPapir kPapiry[] = {
    {u"A4 210 x 297 mm", 244, 345, 210, 297},
    {u"A5 148 x 210 mm", 172, 244, 148, 210},
    {u"Foto 102 x 152 mm", 118, 177, 102, 152},
    {u"Foto 127 x 178 mm", 148, 207, 127, 178},
};
constexpr int kPocetPapiru = int(std::size(kPapiry));

// Rounded to the nearest whole number, halves to even; saturated so that no value
// the dialog computes can leave int.
int Zaokrouhlit(double x) {
    // NaN fails both comparisons below and would reach the cast, which is undefined for it, as it
    // is for values outside int. Otherwise 2.5 gives 2 and 3.5 gives 4.
    if (std::isnan(x)) return 0;
    const double r = std::nearbyint(x);
    if (r >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (r <= double(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return int(r);
}

QString Cislo(double x) {
    return QLocale().toString(x, 'f', 2);
}

// Only the unit and the centimetres, since the number of points stands in the field beside it: 28
// gives 0.99 cm, with the decimal sign of the default locale.
QString TextBodu(int body) {
    return QStringLiteral("bodů ( %1 cm)").arg(Cislo(body * kCmNaBod));
}

// A4 and A5 go out as standard sizes. The photo papers are given in millimetres with an exact
// match, so that Qt does not swap them for a standard size close by.
QPageSize VelikostPapiru(int papir) {
    switch (papir) {
        case 0:
            return QPageSize(QPageSize::A4);
        case 1:
            return QPageSize(QPageSize::A5);
        default: {
            const TPapir& p = kPapiry[std::clamp(papir, 0, kPocetPapiru - 1)];
            return QPageSize(QSizeF(p.sirkaMm, p.vyskaMm), QPageSize::Millimeter, QString::fromUtf16(p.nazev),
                             QPageSize::ExactMatch);
        }
    }
}

}  // namespace

// ---- The number field ---------------------------------------------------------

TCiselnePole::TCiselnePole(int minimum, int maximum, int minSipek, int maxSipek, QWidget* parent)
    : QSpinBox(parent), minSipek_(minSipek), maxSipek_(maxSipek) {
    // The range here limits what can be typed, while minSipek_ and maxSipek_ limit the arrows. The
    // scale, for instance, accepts 0 to 999 from the keyboard, but its arrows run from 1 to 100.
    setRange(minimum, maximum);
    // A number out of range becomes the nearest limit instead of falling back to the previous
    // value.
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    setAlignment(Qt::AlignRight);
    // A click on an arrow first gives the field the focus, so that arrow changes
    // follow the rules of a field being edited.
    setFocusPolicy(Qt::StrongFocus);
}

// Goes together with setMaximum: raising only the maximum would leave the arrows stopping at the
// old limit.
void TCiselnePole::NastavRozsahSipek(int minimum, int maximum) {
    minSipek_ = minimum;
    maxSipek_ = maximum;
}

// The arrow limits are widened to take in the current value, so a step never jumps. With 250 typed
// where the arrows end at 100, a step up stays at 250 and a step down gives 249. Likewise 5 under
// an arrow minimum of 28 can go up to 6 but not down.
void TCiselnePole::stepBy(int kroky) {
    const int cil =
        std::clamp(value() + kroky * singleStep(), std::min(minSipek_, value()), std::max(maxSipek_, value()));
    if (cil != value()) setValue(cil);
    selectAll();
}

// Agrees with stepBy: at 250 with an arrow limit of 100, only the down arrow is active.
QAbstractSpinBox::StepEnabled TCiselnePole::stepEnabled() const {
    if (isReadOnly() || !isEnabled()) return StepNone;
    StepEnabled s = StepNone;
    if (value() < std::min(maxSipek_, maximum())) s |= StepUpEnabled;
    if (value() > std::max(minSipek_, minimum())) s |= StepDownEnabled;
    return s;
}

// Qt calls this when editing ends on text that is not yet a valid number. In the field for copies,
// whose minimum is 1, an emptied field becomes 1.
void TCiselnePole::fixup(QString& vstup) const {
    // An emptied field means 0 (or the nearest value the field allows).
    if (vstup.trimmed().isEmpty() || vstup.trimmed() == QStringLiteral("-"))
        vstup = locale().toString(std::clamp(0, minimum(), maximum()));
    else
        QSpinBox::fixup(vstup);
}

// ---- The paper area with its rulers ----------------------------------------------

class TTisk::TPlocha : public QWidget {
public:
    explicit TPlocha(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("Plocha"));
        // The coordinates in paintEvent are absolute and belong to this size. VytvoritOkno puts
        // the paper at 32, 40, the same offsets from which the ruler ticks are counted; move one
        // and the other must follow.
        setFixedSize(393, 401);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // The grey area that holds the paper, then the corner box and both rulers.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(128, 128, 128));
        // A QRect made of two points includes both, so the grey area spans 377 pixels each way.
        p.drawRect(QRect(QPoint(8, 16), QPoint(384, 392)));
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(Qt::white);
        // Takes the right and bottom edges as exclusive. A frame drawn with a pen covers one pixel
        // more than its rectangle, hence the extra 1 taken off: 8 to 25 paints the columns 8 to
        // 24.
        const auto ramecek = [&p](int x1, int y1, int x2, int y2) {
            p.drawRect(QRect(x1, y1, x2 - x1 - 1, y2 - y1 - 1));
        };
        ramecek(8, 16, 25, 32);
        ramecek(32, 16, 377, 32);
        ramecek(8, 40, 24, 385);
        // One tick a centimetre: 11.5 preview pixels.
        for (int i = 1; i <= 29; ++i) {
            // 11.5 * 2.44 * 0.035273 is 0.99 cm. Each tick is computed from i, so rounding does
            // not add up: the first lies at 12 + 32 = 44 and the last at 334 + 32 = 366, still
            // inside the ruler.
            const int x = Zaokrouhlit(i * 11.5) + 32;
            p.drawLine(x, 28, x, 31);
            const int y = Zaokrouhlit(i * 11.5) + 40;
            p.drawLine(20, y, 23, y);
        }
        QFont pismo = font();
        pismo.setPixelSize(10);
        p.setFont(pismo);
        const auto text = [&p](int x, int y, const QString& t) {
            p.drawText(QRect(x, y, 40, 14), Qt::AlignLeft | Qt::AlignTop, t);
        };
        text(9, 17, QStringLiteral("cm"));
        // Each number starts a few pixels before its tick: the fifth tick is at 58 + 32 = 90 and
        // its "5" begins at 87.
        const int vodorovne[] = {87, 141, 198, 256, 314};
        const int svisle[][2] = {{13, 93}, {9, 150}, {9, 207}, {9, 265}, {9, 323}};
        for (int i = 0; i < 5; ++i) {
            const QString cislo = QString::number((i + 1) * 5);
            text(vodorovne[i], 17, cislo);
            text(svisle[i][0], svisle[i][1], cislo);
        }
    }
};

// ---- The picture on the paper ----------------------------------------------------

class TTisk::TObrazek : public QWidget {
public:
    explicit TObrazek(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("Image1"));
        // Without tracking, moves would arrive only with a button held, and the pointer's position
        // could not be shown.
        setMouseTracking(true);
    }
    // Only swaps the picture. The widget's size comes from the height and width fields, through
    // ZmenaVysky and ZmenaSirky.
    void Nastav(const QImage& nahled) {
        nahled_ = nahled;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (nahled_.isNull() || width() <= 0 || height() <= 0) return;
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // Stretched to the whole widget, whose size stands for the printed size. What reaches
        // beyond the paper is cut off by Panel1, the parent.
        p.drawImage(rect(), nahled_);
    }

private:
    QImage nahled_;
};

// ---- The dialog ------------------------------------------------------------------

TTisk::TTisk(QWidget* vlastnik) : QDialog(vlastnik) {
    FormCreate();
}

// The settings are not copied: the destructor writes into them, so they must outlive the dialog.
// Null is allowed, and then nothing is remembered.
TTisk::TTisk(QWidget* vlastnik, TNastaveniTisku* nastaveni, std::function<void()> napoveda)
    : QDialog(vlastnik), nastaveni_(nastaveni), napoveda_(std::move(napoveda)) {
    FormCreate();
}

TTisk::~TTisk() {
    // Hiding the dialog takes the focus from a field, whose end of editing must not
    // reach this half-destroyed window.
    for (QObject* o : std::initializer_list<QObject*>{Text_Zhora, Text_Zleva, Text_Zvetseni, Text_Vyska, Text_Sirka,
                                                      PocetKopii, Papir, OrientacePapiru})
        o->disconnect(this);
    // The two widgets are destroyed later by the base class, when the members that eventFilter
    // reads no longer exist.
    Image1->removeEventFilter(this);
    Panel1->removeEventFilter(this);
    // Stored however the dialog was left, after a cancel as well. The printer is kept as a
    // position in the list, not by name.
    if (nastaveni_) {
        nastaveni_->papir = Papir->currentIndex();
        nastaveni_->orientace = OrientacePapiru->checkedId();
        nastaveni_->tiskarna = Tiskarna->currentIndex();
    }
}

QString TTisk::PolozkaPdf() {
    return QStringLiteral("Soubor PDF");
}

// The signals are connected last, so that filling the boxes and restoring the settings runs no
// handler. For the same reason NastavPapir is called here by hand.
void TTisk::FormCreate() {
    VytvoritOkno();

    const QStringList tiskarny = QPrinterInfo::availablePrinterNames();
    // The printers go in first, because TL_TiskClick knows the PDF entry by its being the last.
    // With no printer installed it has index 0.
    Tiskarna->addItems(tiskarny);
    // Without a printer the system's print dialog can still write a PDF file; the
    // entry lets the user choose that here too.
    Tiskarna->addItem(PolozkaPdf());
    for (const TPapir& p : kPapiry) Papir->addItem(QString::fromUtf16(p.nazev));
    Papir->setCurrentIndex(0);
    Orientace_NaVysku->setChecked(true);

    if (nastaveni_) {
        // Stored numbers are checked against today's lists: an unknown paper leaves A4 selected,
        // and a printer position past the end falls back to the first entry.
        if (nastaveni_->papir >= 0 && nastaveni_->papir < kPocetPapiru) Papir->setCurrentIndex(nastaveni_->papir);
        if (nastaveni_->orientace == 1) Orientace_NaSirku->setChecked(true);
        const int t = nastaveni_->tiskarna;
        Tiskarna->setCurrentIndex(t >= 0 && t < Tiskarna->count() ? t : 0);
    } else {
        // The default printer's name may be missing from the list, which gives -1 and so the first
        // entry.
        const int vychozi = tiskarny.indexOf(QPrinterInfo::defaultPrinterName());
        Tiskarna->setCurrentIndex(vychozi >= 0 ? vychozi : 0);
    }
    Image1->move(0, 0);
    NastavPapir(OrientacePapiru->checkedId(), Papir->currentIndex());
    La_PosunKurzoru1->hide();
    La_PosunKurzoru2->hide();
    // Everything that works on the picture stays off until FormShow has one.
    Povolit(false);
    PripojitUdalosti();
}

// Only builds the widgets and lays them out; values come from FormCreate and connections from
// PripojitUdalosti.
void TTisk::VytvoritOkno() {
    setObjectName(QStringLiteral("Tisk"));
    setWindowTitle(QStringLiteral("Tisk"));

    plocha_ = new TPlocha(this);
    Panel1 = new QWidget(plocha_);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setAutoFillBackground(true);
    QPalette bila = Panel1->palette();
    bila.setColor(QPalette::Window, Qt::white);
    Panel1->setPalette(bila);
    Panel1->move(32, 40);
    Panel1->setMouseTracking(true);
    Image1 = new TObrazek(Panel1);

    La_PoziceKurzoru1 = new QLabel(QStringLiteral("Pozice v cm:"), this);
    La_PoziceKurzoru2 = new QLabel(Pozice(0, 0), this);
    La_PosunKurzoru1 = new QLabel(QStringLiteral("Posun v cm:"), this);
    La_PosunKurzoru2 = new QLabel(Pozice(0, 0), this);
    La_PoziceKurzoru2->setObjectName(QStringLiteral("La_PoziceKurzoru2"));
    La_PosunKurzoru2->setObjectName(QStringLiteral("La_PosunKurzoru2"));
    QPalette modra = La_PosunKurzoru2->palette();
    modra.setColor(QPalette::WindowText, Qt::blue);
    La_PosunKurzoru2->setPalette(modra);
    La_PosunKurzoru1->setPalette(modra);
    // The labels keep their room while hidden, so the window does not jump.
    for (QLabel* l : {La_PosunKurzoru1, La_PosunKurzoru2}) {
        QSizePolicy sp = l->sizePolicy();
        sp.setRetainSizeWhenHidden(true);
        l->setSizePolicy(sp);
    }
    for (QLabel* l : {La_PoziceKurzoru2, La_PosunKurzoru2}) l->setMinimumWidth(90);

    auto* levy = new QVBoxLayout;
    levy->setContentsMargins(0, 0, 0, 0);
    levy->addWidget(plocha_);
    auto* pozice = new QGridLayout;
    pozice->setContentsMargins(8, 0, 0, 0);
    pozice->addWidget(La_PoziceKurzoru1, 0, 0);
    pozice->addWidget(La_PoziceKurzoru2, 0, 1);
    pozice->addWidget(La_PosunKurzoru1, 0, 2);
    pozice->addWidget(La_PosunKurzoru2, 0, 3);
    pozice->setColumnStretch(4, 1);
    levy->addLayout(pozice);
    levy->addStretch(1);

    // The first pair of limits is for typing, the second for the arrows.
    const auto pole = [this](const char* jmeno, int min, int max, int minSipek, int maxSipek) {
        auto* p = new TCiselnePole(min, max, minSipek, maxSipek, this);
        p->setObjectName(QString::fromLatin1(jmeno));
        p->setMinimumWidth(80);
        return p;
    };
    const auto popisek = [this](const QString& text, QWidget* pro) {
        auto* l = new QLabel(text, this);
        l->setBuddy(pro);
        return l;
    };
    // A row of a group: the caption (with its shortcut to the field), the field and its unit.
    const auto radekSkupiny = [&popisek](QGridLayout* mrizka, int r, const QString& text, QWidget* pole,
                                         QLabel* jednotka) {
        mrizka->addWidget(popisek(text, pole), r, 0);
        mrizka->addWidget(pole, r, 1);
        mrizka->addWidget(jednotka, r, 2);
        mrizka->setColumnStretch(2, 1);
    };
    // The group's buttons in one row under its fields.
    const auto tlacitkaSkupiny = [](QGridLayout* mrizka, int r, std::initializer_list<QPushButton*> tlacitka) {
        auto* vedle = new QHBoxLayout;
        for (QPushButton* t : tlacitka) vedle->addWidget(t);
        mrizka->addLayout(vedle, r, 0, 1, 3);
    };
    const auto tlacitko = [this](const char* jmeno, const QString& text) {
        auto* t = new QPushButton(text, this);
        t->setObjectName(QString::fromLatin1(jmeno));
        // Enter in a field must not print or change the layout.
        t->setAutoDefault(false);
        return t;
    };

    // Position (margins).
    Text_Zhora = pole("Text_Zhora", -kMaxOkraj, kMaxOkraj, -kMaxOkraj, kMaxOkraj);
    // Negative margins are allowed in both fields: the picture then begins outside the paper,
    // which Centrovat and Cely rely on.
    Text_Zleva = pole("Text_Zleva", -kMaxOkraj, kMaxOkraj, -kMaxOkraj, kMaxOkraj);
    Label7 = new QLabel(TextBodu(0), this);
    Label8 = new QLabel(TextBodu(0), this);
    Tl_Okraj = tlacitko("Tl_Okraj", QStringLiteral("Okraj"));
    Tl_BezOkraje = tlacitko("Tl_BezOkraje", QStringLiteral("Bez okraje"));
    Tl_Centrovat = tlacitko("Tl_Centrovat", QStringLiteral("Centrovat"));
    auto* poloha = new QGroupBox(QStringLiteral("Poloha (okraj)"), this);
    auto* gPoloha = new QGridLayout(poloha);
    radekSkupiny(gPoloha, 0, QStringLiteral("&Nahoře"), Text_Zhora, Label7);
    radekSkupiny(gPoloha, 1, QStringLiteral("&Vlevo"), Text_Zleva, Label8);
    tlacitkaSkupiny(gPoloha, 2, {Tl_Okraj, Tl_BezOkraje, Tl_Centrovat});

    // Printed size.
    Text_Zvetseni = pole("Text_Zvetseni", 0, 999, 1, 100);
    // Typing starts from 0, although the smallest printed side is 28: on the way to 150 the field
    // holds 1 and 15, which a higher minimum would hinder. DokoncitVysku raises a value that
    // remains too small.
    Text_Vyska = pole("Text_Vyska", 0, kMaxRozmer, kOkraj, kMaxRozmer);
    Text_Sirka = pole("Text_Sirka", 0, kMaxRozmer, kOkraj, kMaxRozmer);
    Label10 = new QLabel(TextBodu(0), this);
    Label11 = new QLabel(TextBodu(0), this);
    Tl_Optimalni = tlacitko("Tl_Optimalni", QStringLiteral("Optimalní"));
    Tl_Cely = tlacitko("Tl_Cely", QStringLiteral("Celý"));
    Tl_Vychozi = tlacitko("Tl_Vychozi", QStringLiteral("Výchozí"));
    auto* velikost = new QGroupBox(QStringLiteral("Velikost tisku"), this);
    velikost->setObjectName(QStringLiteral("VelikostTisku"));
    auto* gVelikost = new QGridLayout(velikost);
    radekSkupiny(gVelikost, 0, QStringLiteral("&Měřítko"), Text_Zvetseni, new QLabel(QStringLiteral("%"), this));
    radekSkupiny(gVelikost, 1, QStringLiteral("Výš&ka"), Text_Vyska, Label10);
    radekSkupiny(gVelikost, 2, QStringLiteral("&Šířka"), Text_Sirka, Label11);
    tlacitkaSkupiny(gVelikost, 3, {Tl_Optimalni, Tl_Cely, Tl_Vychozi});

    // Printer, paper, orientation, copies.
    Tiskarna = new QComboBox(this);
    Tiskarna->setObjectName(QStringLiteral("Tiskarna"));
    Tiskarna->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    Tiskarna->setMinimumContentsLength(24);
    auto* tiskarna = new QGroupBox(QStringLiteral("Tiskárna"), this);
    (new QVBoxLayout(tiskarna))->addWidget(Tiskarna);

    Papir = new QComboBox(this);
    Papir->setObjectName(QStringLiteral("Papir"));
    auto* papir = new QGroupBox(QStringLiteral("Papír"), this);
    (new QVBoxLayout(papir))->addWidget(Papir);

    Orientace_NaVysku = new QRadioButton(QStringLiteral("Na výšku"), this);
    Orientace_NaSirku = new QRadioButton(QStringLiteral("Na šířku"), this);
    OrientacePapiru = new QButtonGroup(this);
    OrientacePapiru->setObjectName(QStringLiteral("OrientacePapiru"));
    // The ids have a meaning elsewhere: 1 is landscape for NastavPapir, for the stored settings
    // and for the printer.
    OrientacePapiru->addButton(Orientace_NaVysku, 0);
    OrientacePapiru->addButton(Orientace_NaSirku, 1);
    auto* orientace = new QGroupBox(QStringLiteral("Orientace"), this);
    auto* hOrientace = new QHBoxLayout(orientace);
    hOrientace->addWidget(Orientace_NaVysku);
    hOrientace->addWidget(Orientace_NaSirku);

    PocetKopii = pole("PocetKopii", 1, kMaxKopii, 1, kMaxKopii);
    PocetKopii->setValue(1);
    auto* kopie = new QGroupBox(QStringLiteral("Počet kopií"), this);
    (new QVBoxLayout(kopie))->addWidget(PocetKopii);

    TL_Tisk = tlacitko("TL_Tisk", QStringLiteral("Tisk"));
    TL_Storno = tlacitko("TL_Storno", QStringLiteral("Storno"));
    auto* tlacitka = new QHBoxLayout;
    // The button exists only in this variant, so PripojitUdalosti tests the pointer before
    // connecting it.
    if (JeVarianta()) {
        Tl_Napoveda = tlacitko("Tl_Napoveda", QStringLiteral("Nápověda"));
        tlacitka->addWidget(Tl_Napoveda);
    }
    tlacitka->addStretch(1);
    tlacitka->addWidget(TL_Tisk);
    tlacitka->addWidget(TL_Storno);

    auto* pravy = new QVBoxLayout;
    pravy->setContentsMargins(0, 10, 0, 0);
    pravy->addWidget(poloha);
    pravy->addWidget(velikost);
    pravy->addWidget(tiskarna);
    auto* radek = new QHBoxLayout;
    radek->addWidget(papir, 3);
    radek->addWidget(kopie, 1);
    pravy->addLayout(radek);
    pravy->addWidget(orientace);
    pravy->addStretch(1);
    pravy->addLayout(tlacitka);

    auto* hlavni = new QHBoxLayout(this);
    hlavni->setContentsMargins(0, 0, 10, 10);
    hlavni->addLayout(levy);
    hlavni->addLayout(pravy);
    // Holds the window at the size its layout asks for, so the user cannot resize it.
    hlavni->setSizeConstraint(QLayout::SetFixedSize);

    // Tab order as the groups read, top to bottom.
    setTabOrder(Text_Zhora, Text_Zleva);
    setTabOrder(Text_Zleva, Tl_Okraj);
    setTabOrder(Tl_Okraj, Tl_BezOkraje);
    setTabOrder(Tl_BezOkraje, Tl_Centrovat);
    setTabOrder(Tl_Centrovat, Text_Zvetseni);
    setTabOrder(Text_Zvetseni, Text_Vyska);
    setTabOrder(Text_Vyska, Text_Sirka);
    setTabOrder(Text_Sirka, Tl_Optimalni);
    setTabOrder(Tl_Optimalni, Tl_Cely);
    setTabOrder(Tl_Cely, Tl_Vychozi);
    setTabOrder(Tl_Vychozi, Tiskarna);
    setTabOrder(Tiskarna, Papir);
    setTabOrder(Papir, PocetKopii);
    setTabOrder(PocetKopii, Orientace_NaVysku);
    setTabOrder(Orientace_NaVysku, Orientace_NaSirku);
    setTabOrder(Orientace_NaSirku, TL_Tisk);
    setTabOrder(TL_Tisk, TL_Storno);

    setMouseTracking(true);
}

// Two stages for the size fields: valueChanged comes with each number typed and keeps the preview
// and the other fields up to date, while editingFinished comes on Enter or when the focus leaves,
// and only then is the field itself corrected.
void TTisk::PripojitUdalosti() {
    connect(Text_Zhora, &QSpinBox::valueChanged, this, &TTisk::ZmenaZhora);
    connect(Text_Zleva, &QSpinBox::valueChanged, this, &TTisk::ZmenaZleva);
    connect(Text_Vyska, &QSpinBox::valueChanged, this, &TTisk::ZmenaVysky);
    connect(Text_Sirka, &QSpinBox::valueChanged, this, &TTisk::ZmenaSirky);
    connect(Text_Zvetseni, &QSpinBox::valueChanged, this, &TTisk::ZmenaZvetseni);
    connect(Text_Vyska, &QSpinBox::editingFinished, this, &TTisk::DokoncitVysku);
    connect(Text_Sirka, &QSpinBox::editingFinished, this, &TTisk::DokoncitSirku);
    connect(Text_Zvetseni, &QSpinBox::editingFinished, this, &TTisk::DokoncitZvetseni);

    const auto klik = [this](QPushButton* t, std::function<void()> f) {
        // TL_TiskClick reports failure by throwing, and Qt does not support an exception leaving a
        // slot, so the clicks run inside RunGuarded.
        connect(t, &QPushButton::clicked, this, [f = std::move(f)] { RunGuarded(f); });
    };
    klik(Tl_Centrovat, [this] { Centrovat(); });
    klik(Tl_Okraj, [this] { Okraj(kOkraj); });
    klik(Tl_BezOkraje, [this] { Okraj(0); });
    klik(Tl_Optimalni, [this] { Optimalni(); });
    klik(Tl_Cely, [this] { Cely(); });
    klik(Tl_Vychozi, [this] { Vychozi(); });
    klik(TL_Tisk, [this] { TL_TiskClick(); });
    connect(TL_Storno, &QPushButton::clicked, this, &QDialog::reject);
    if (Tl_Napoveda)
        klik(Tl_Napoveda, [this] {
            if (napoveda_) napoveda_();
        });

    // Another paper or orientation changes only the sheet. The picture keeps its margins and size
    // in points until a button fits it anew.
    connect(Papir, &QComboBox::currentIndexChanged, this,
            [this](int papir) { NastavPapir(OrientacePapiru->checkedId(), papir); });
    connect(OrientacePapiru, &QButtonGroup::idClicked, this,
            [this](int orientace) { NastavPapir(orientace, Papir->currentIndex()); });

    // The filters see the mouse events of both widgets before the widgets do, which is how this
    // window follows the pointer and the dragging.
    Image1->installEventFilter(this);
    Panel1->installEventFilter(this);
}

// Printer, paper, orientation, copies and Storno are left out: they make sense without a picture
// too.
void TTisk::Povolit(bool obrazek) {
    for (QWidget* w :
         std::initializer_list<QWidget*>{Text_Zhora, Text_Zleva, Tl_Okraj, Tl_BezOkraje, Tl_Centrovat, Text_Zvetseni,
                                         Text_Vyska, Text_Sirka, Tl_Optimalni, Tl_Cely, Tl_Vychozi, TL_Tisk})
        w->setEnabled(obrazek);
}

// Has to be called before Zobrazit, or FormShow refuses to open. In the variant FormShow replaces
// this picture with the one read from SouborObrazku.
void TTisk::NastavObrazek(const QImage& obrazek, const QString& aktualniSoubor) {
    obrazek_ = obrazek;
    aktualniSoubor_ = aktualniSoubor;
}

int TTisk::Zobrazit() {
    if (QPrinterInfo::availablePrinterNames().isEmpty())
        Jadrko::ZpravaInfo(
            QStringLiteral("V systému není nainstalována žádná tiskárna. Obrázek lze vytisknout jen do souboru PDF."));
    // When there is no picture, FormShow has already told the user why, and the window never
    // appears.
    if (!FormShow()) return QDialog::Rejected;
    return exec();
}

// Obtains the picture, from the file in the variant and from NastavObrazek otherwise, and then
// sets limits, fields and preview for it. Returns false before changing any field when there is
// nothing to print.
bool TTisk::FormShow() {
    QString soubor = aktualniSoubor_;
    if (JeVarianta()) {
        soubor = SouborObrazku;
        if (!QFileInfo(SouborObrazku).isFile()) {
            Jadrko::ZpravaInfo(QStringLiteral("Soubor :  ") + SouborObrazku + QStringLiteral(" není dostupný."));
            return false;
        }
        QImageReader ctecka(SouborObrazku);
        // As the thumbnails show it: the photograph's own pixels, not turned by
        // its EXIF orientation.
        ctecka.setAutoTransform(false);
        // Photographs of today's cameras pass Qt's default limit (the thumbnails
        // raise it alike).
        if (QImageReader::allocationLimit() < 1024) QImageReader::setAllocationLimit(1024);
        QImage obrazek;
        if (!ctecka.read(&obrazek) || obrazek.isNull()) {
            Jadrko::ZpravaInfo(QStringLiteral("Soubor \"%1\" nelze načíst jako obrázek: %2")
                                   .arg(SouborObrazku, Jadrko::PricinaCteniObrazku(ctecka)),
                               ctecka.errorString());
            return false;
        }
        obrazek_ = obrazek;
    } else if (obrazek_.isNull()) {
        Jadrko::ZpravaInfo(QStringLiteral("Příkaz nelze provést - není zpracován žádný obrázek."));
        return false;
    }

    setWindowTitle(QStringLiteral("Tisk - ") + QFileInfo(soubor).fileName());
    NastavNahledObrazku(obrazek_);
    // Height over width, so 4000 x 3000 gives 0.75: a height is the width times it, a width is the
    // height divided by it. The checks above ensure that the width is not 0.
    PomerStran = double(obrazek_.height()) / double(obrazek_.width());
    // A picture larger than the usual limit keeps its size at 100 %, and margins
    // that centre it stay within reach.
    const int max = MaxRozmer();
    // The limits come before the values: setValue would otherwise cut a side of 12000 down to the
    // old maximum of 10000.
    for (TCiselnePole* p : {Text_Vyska, Text_Sirka}) {
        p->setMaximum(max);
        p->NastavRozsahSipek(kOkraj, max);
    }
    for (TCiselnePole* p : {Text_Zhora, Text_Zleva}) {
        p->setRange(-std::max(kMaxOkraj, max), std::max(kMaxOkraj, max));
    }
    // Nastavit switches the links between the fields off, so all three are written one by one. At
    // 100 % one pixel of the picture is one point.
    Nastavit(Text_Zvetseni, kVychoziMeritko);
    Nastavit(Text_Vyska, obrazek_.height());
    Nastavit(Text_Sirka, obrazek_.width());
    Povolit(true);
    // A photograph larger than the paper at one pixel a point (a camera's 24
    // million pixels are 211 x 141 cm) would print as its top left corner: the
    // photo documentation's dialog opens with it fitted to the paper instead, as
    // "Optimalní" fits it, a percent smaller where that one's rounding would leave
    // an edge off the paper.
    const int sirkaPapiru = Zaokrouhlit(Panel1->width() * kBoduNaPixel);
    const int vyskaPapiru = Zaokrouhlit(Panel1->height() * kBoduNaPixel);
    if (JeVarianta() && (obrazek_.width() > sirkaPapiru || obrazek_.height() > vyskaPapiru)) {
        Optimalni();
        // With 6000 x 4000 on upright A4, Optimalni gets 595 * 100 / 6000 = 9.9, rounded to 10 %,
        // and the width of 600 exceeds the paper's 595. One step down to 9 % gives 540 x 360,
        // which fits.
        for (int meritko = Text_Zvetseni->value();
             meritko > 1 && (Text_Sirka->value() > sirkaPapiru || Text_Vyska->value() > vyskaPapiru);) {
            Nastavit(Text_Zvetseni, --meritko);
            VelikostPodleMeritka(meritko);
        }
    }
    return true;
}

// 10000 for usual pictures, also when there is none; a picture 12000 wide raises it to 12000.
int TTisk::MaxRozmer() const {
    return std::max({kMaxRozmer, obrazek_.width(), obrazek_.height()});
}

// Only reduces: 4096 x 2048 becomes 1024 x 512, and a small picture stays as it is. The cast holds
// because VytvoritOkno always makes Image1 a TObrazek.
void TTisk::NastavNahledObrazku(const QImage& obrazek) {
    QImage nahled = obrazek;
    if (nahled.width() > kMaxNahledu || nahled.height() > kMaxNahledu)
        nahled = nahled.scaled(kMaxNahledu, kMaxNahledu, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    static_cast<TObrazek*>(Image1)->Nastav(nahled);
}

// An index outside the table, such as the -1 of a box without a selection, leaves the sheet as it
// was. Landscape swaps the sides, so A4 becomes 345 x 244.
void TTisk::NastavPapir(int orientace, int papir) {
    if (papir < 0 || papir >= kPocetPapiru) return;
    int w = kPapiry[papir].sirka;
    int h = kPapiry[papir].vyska;
    if (orientace == 1) std::swap(w, h);
    Panel1->setFixedSize(w, h);
}

// ---- Fields ------------------------------------------------------------------------

void TTisk::Nastavit(TCiselnePole* pole, int hodnota) {
    // setValue calls the handlers before it returns, so they see the flag. The earlier state is
    // restored, not simply cleared, because a handler may itself call Nastavit while an outer call
    // is still running. A field that already holds the value emits nothing.
    const bool predtim = programove_;
    programove_ = true;
    pole->setValue(hodnota);
    programove_ = predtim;
}

void TTisk::UmistitObrazek() {
    // 28 points land on pixel 11, since 28 / 2.44 is 11.5 at one decimal but 11.48 before
    // rounding. Both margins are read each time, whichever of them changed.
    Image1->move(Zaokrouhlit(Text_Zleva->value() / kBoduNaPixel), Zaokrouhlit(Text_Zhora->value() / kBoduNaPixel));
}

void TTisk::ZmenaZhora(int hodnota) {
    Label7->setText(TextBodu(hodnota));
    UmistitObrazek();
}

void TTisk::ZmenaZleva(int hodnota) {
    Label8->setText(TextBodu(hodnota));
    UmistitObrazek();
}

// A value the user is typing drives the other fields as soon as it is a number; the
// field itself is corrected to the allowed value only when it is left, so that
// values of several digits can be typed.
void TTisk::ZmenaVysky(int hodnota) {
    // Take a picture 4000 wide and 3000 high and a typed height of 20. The rest follows 28: width
    // 28 / 0.75 = 37, scale 0.93 rounded to 1 %. The field keeps 20 until it is left, when the
    // flag set here lets DokoncitVysku write 28.
    const bool uzivatel = !programove_;
    if (uzivatel) opravitVysku_ = hodnota < kOkraj;
    const int vyska = uzivatel ? std::max(hodnota, kOkraj) : hodnota;
    Label10->setText(TextBodu(vyska));
    if (uzivatel && !obrazek_.isNull()) {
        Nastavit(Text_Sirka, Zaokrouhlit(vyska / PomerStran));
        Nastavit(Text_Zvetseni, Zaokrouhlit(vyska * 100.0 / obrazek_.height()));
    }
    // Sets only the height. The width is set by ZmenaSirky, which runs when Text_Sirka is written
    // above.
    Image1->resize(Image1->width(), std::max(0, Zaokrouhlit(vyska / kBoduNaPixel)));
}

void TTisk::ZmenaSirky(int hodnota) {
    const bool uzivatel = !programove_;
    if (uzivatel) opravitSirku_ = hodnota < kOkraj;
    const int sirka = uzivatel ? std::max(hodnota, kOkraj) : hodnota;
    Label11->setText(TextBodu(sirka));
    if (uzivatel && !obrazek_.isNull()) {
        // With the same picture a typed width of 2000 gives a height of 1500 and a scale of 50 %.
        // These writes go through Nastavit, so ZmenaVysky only updates its label and the preview
        // and does not write the width back.
        Nastavit(Text_Vyska, Zaokrouhlit(sirka * PomerStran));
        Nastavit(Text_Zvetseni, Zaokrouhlit(sirka * 100.0 / obrazek_.width()));
    }
    Image1->resize(std::max(0, Zaokrouhlit(sirka / kBoduNaPixel)), Image1->height());
}

void TTisk::ZmenaZvetseni(int hodnota) {
    // A scale set by the program must not recompute the size. A height of 1000 out of 3000 gives
    // 33 %, and taking the size from that would turn the typed 1000 into 990.
    if (programove_) return;
    // A typed 250 prints as 100 % at once, while the number in the field waits for
    // DokoncitZvetseni.
    opravitZvetseni_ = hodnota < 1 || hodnota > kVychoziMeritko;
    VelikostPodleMeritka(std::clamp(hodnota, 1, kVychoziMeritko));
}

// Starts from the picture's own size and not from the fields, so repeated changes do not pile up
// rounding. The results may fall below 28, which is allowed here: 200 pixels at 5 % give 10
// points.
void TTisk::VelikostPodleMeritka(int meritko) {
    Nastavit(Text_Vyska, Zaokrouhlit(obrazek_.height() * meritko * 0.01));
    Nastavit(Text_Sirka, Zaokrouhlit(obrazek_.width() * meritko * 0.01));
}

// Only a value the user typed is corrected: a small height that a small scale gave
// stays when the focus merely passes through the field. The other fields already
// follow the corrected value.
void TTisk::DokoncitVysku() {
    // Reading the flag also clears it, so one typed value is corrected once and a later pass of
    // the focus changes nothing.
    if (std::exchange(opravitVysku_, false)) Nastavit(Text_Vyska, std::max(Text_Vyska->value(), kOkraj));
}

void TTisk::DokoncitSirku() {
    if (std::exchange(opravitSirku_, false)) Nastavit(Text_Sirka, std::max(Text_Sirka->value(), kOkraj));
}

void TTisk::DokoncitZvetseni() {
    // A typed 0 becomes 1 and a typed 250 becomes 100.
    if (std::exchange(opravitZvetseni_, false))
        Nastavit(Text_Zvetseni, std::clamp(Text_Zvetseni->value(), 1, kVychoziMeritko));
}

// ---- Buttons -----------------------------------------------------------------------

void TTisk::Centrovat() {
    // A picture larger than the paper gets a negative margin, the same part cut off on both sides:
    // a height of 1000 on A4 gives (841.8 - 1000) / 2 = -79.
    Nastavit(Text_Zhora, Zaokrouhlit((Panel1->height() * kBoduNaPixel - Text_Vyska->value()) / 2));
    Nastavit(Text_Zleva, Zaokrouhlit((Panel1->width() * kBoduNaPixel - Text_Sirka->value()) / 2));
}

void TTisk::Okraj(int okraj) {
    Nastavit(Text_Zhora, okraj);
    Nastavit(Text_Zleva, okraj);
}

// Chooses the largest whole percentage that fits between the current margins, as far as rounding
// allows, and never enlarges above 100 %.
void TTisk::Optimalni() {
    if (obrazek_.isNull()) return;
    // A negative margin would count as additional room below and yield too large a scale.
    if (Text_Zhora->value() < 0) Nastavit(Text_Zhora, 0);
    if (Text_Zleva->value() < 0) Nastavit(Text_Zleva, 0);
    const int vyskaPapiru = Zaokrouhlit(Panel1->height() * kBoduNaPixel);
    const int sirkaPapiru = Zaokrouhlit(Panel1->width() * kBoduNaPixel);
    // The margin is kept on both sides, hence 200 against the paper's 100. On A4 with a margin of
    // 28 and a picture 3000 high: (84200 - 5600) / 3000 = 26 %.
    const int podleVysky = Zaokrouhlit((vyskaPapiru * 100.0 - Text_Zhora->value() * 200.0) / obrazek_.height());
    const int podleSirky = Zaokrouhlit((sirkaPapiru * 100.0 - Text_Zleva->value() * 200.0) / obrazek_.width());
    // Margins wider than the paper leave no room: the smallest scale, never 0 or less.
    const int meritko = std::clamp(std::min(podleVysky, podleSirky), 1, kVychoziMeritko);
    Nastavit(Text_Zvetseni, meritko);
    VelikostPodleMeritka(meritko);
}

// Fills the paper, where Optimalni fits inside it: the side with less to spare covers the sheet
// and the other one runs over equally at both edges.
void TTisk::Cely() {
    if (obrazek_.isNull()) return;
    Okraj(0);
    const double sirkaPapiru = Panel1->width() * kBoduNaPixel;
    const double vyskaPapiru = Panel1->height() * kBoduNaPixel;
    const int a = Zaokrouhlit(Zaokrouhlit(sirkaPapiru) * 100.0 / obrazek_.width());
    const int b = Zaokrouhlit(Zaokrouhlit(vyskaPapiru) * 100.0 / obrazek_.height());
    // The larger scale wins. A picture 4000 wide and 3000 high on A4 gives a = 15 and b = 28, so
    // it prints as 1120 x 840 and the left margin is (595.36 - 1120) / 2 = -262. The cap of 100
    // leaves a small picture smaller than the sheet.
    const int meritko = std::clamp(a < b ? b : a, 1, kVychoziMeritko);
    Nastavit(Text_Zvetseni, meritko);
    VelikostPodleMeritka(meritko);
    if (a < b)
        Nastavit(Text_Zleva, Zaokrouhlit((sirkaPapiru - Text_Sirka->value()) / 2));
    else
        Nastavit(Text_Zhora, Zaokrouhlit((vyskaPapiru - Text_Vyska->value()) / 2));
}

void TTisk::Vychozi() {
    Okraj(0);
    Nastavit(Text_Zvetseni, kVychoziMeritko);
    Nastavit(Text_Vyska, obrazek_.height());
    Nastavit(Text_Sirka, obrazek_.width());
    // Margins that were already 0 emit no change, so UmistitObrazek may not have run; this puts
    // the picture in the corner in that case too.
    Image1->move(0, 0);
}

// ---- The pointer and dragging ------------------------------------------------------

QString TTisk::Pozice(double x, double y) const {
    // Takes preview pixels: 100 of them are 100 * 2.44 * 0.035273 = 8.61 cm. The variant shows the
    // horizontal value first, the other form the vertical one.
    const double cmX = x * kBoduNaPixel * kCmNaBod;
    const double cmY = y * kBoduNaPixel * kCmNaBod;
    return JeVarianta() ? Cislo(cmX) + u':' + Cislo(cmY) : Cislo(cmY) + u':' + Cislo(cmX);
}

// Dragging runs over three events: the press notes where it began, moves shift only the preview,
// and the release writes the margins. Returning true keeps the event from the widget itself.
bool TTisk::eventFilter(QObject* objekt, QEvent* udalost) {
    if (objekt == Image1 && Image1->isEnabled() && !obrazek_.isNull()) {
        switch (udalost->type()) {
            case QEvent::MouseButtonPress: {
                auto* m = static_cast<QMouseEvent*>(udalost);
                // Measured on the paper, not on the picture: the picture moves under the pointer,
                // so its own coordinates would shift with every step and the drag would jitter.
                const QPoint p = Image1->mapToParent(m->position().toPoint());
                PocatekX = p.x();
                PocatekY = p.y();
                pocatekObrazku_ = Image1->pos();
                tazeni_ = true;
                Image1->setCursor(Qt::SizeAllCursor);
                La_PosunKurzoru2->setText(Pozice(0, 0));
                La_PosunKurzoru1->show();
                La_PosunKurzoru2->show();
                return true;
            }
            case QEvent::MouseMove: {
                auto* m = static_cast<QMouseEvent*>(udalost);
                const QPoint p = Image1->mapToParent(m->position().toPoint());
                La_PoziceKurzoru2->setText(Pozice(p.x(), p.y()));
                if (tazeni_) {
                    const QPoint posun(p.x() - PocatekX, p.y() - PocatekY);
                    La_PosunKurzoru2->setText(Pozice(posun.x(), posun.y()));
                    // Always the starting place plus the whole distance, so nothing accumulates
                    // however many moves arrive.
                    Image1->move(pocatekObrazku_ + posun);
                }
                return true;
            }
            case QEvent::MouseButtonRelease: {
                // A release without a noted press must not touch the margins.
                if (!tazeni_) return true;
                auto* m = static_cast<QMouseEvent*>(udalost);
                const QPoint p = Image1->mapToParent(m->position().toPoint());
                Image1->move(pocatekObrazku_ + QPoint(p.x() - PocatekX, p.y() - PocatekY));
                tazeni_ = false;
                Image1->unsetCursor();
                // Copied before the fields are written: the change of Text_Zhora runs
                // UmistitObrazek, which moves the picture by the old left margin, so pos() would
                // then give the wrong x.
                const QPoint kam = Image1->pos();
                // A pixel is more than two points, so the rounded margin leads back to the same
                // pixel: 11 gives 27 points, and 27 / 2.44 gives 11 again.
                Nastavit(Text_Zhora, Zaokrouhlit(kam.y() * kBoduNaPixel));
                Nastavit(Text_Zleva, Zaokrouhlit(kam.x() * kBoduNaPixel));
                La_PosunKurzoru1->hide();
                La_PosunKurzoru2->hide();
                return true;
            }
            default:
                break;
        }
    } else if (objekt == Panel1) {
        // Covers the bare paper around the picture, whose own moves are handled above.
        if (udalost->type() == QEvent::MouseMove) {
            const QPoint p = static_cast<QMouseEvent*>(udalost)->position().toPoint();
            La_PoziceKurzoru2->setText(Pozice(p.x(), p.y()));
        } else if (udalost->type() == QEvent::Leave) {
            La_PoziceKurzoru2->setText(Pozice(0, 0));
        }
    }
    return QDialog::eventFilter(objekt, udalost);
}

// ---- Printing ----------------------------------------------------------------------

QString TTisk::NazevUlohy() const {
    if (JeVarianta()) return Jadrko::TitulekAplikace() + QStringLiteral(" - ") + QFileInfo(SouborObrazku).fileName();
    return QStringLiteral("Zorka - ") + QFileInfo(aktualniSoubor_).fileName();
}

// From points to the printer's pixels, with a factor for each direction since the resolutions may
// differ. At 600 dpi the factor is 8.33: a margin of 28 gives 233 and a width of 595 gives 4958.
QRect TTisk::ObdelnikTisku(double pixeluNaBodX, double pixeluNaBodY) const {
    const int horni = Zaokrouhlit(Text_Zhora->value() * pixeluNaBodY);
    const int levy = Zaokrouhlit(Text_Zleva->value() * pixeluNaBodX);
    // The far edge is rounded, not the width, and the left edge is taken off again in the result.
    const int pravy = Zaokrouhlit(Text_Sirka->value() * pixeluNaBodX + levy);
    const int dolni = Zaokrouhlit(Text_Vyska->value() * pixeluNaBodY + horni);
    return QRect(levy, horni, pravy - levy, dolni - horni);
}

void TTisk::TL_TiskClick() {
    if (obrazek_.isNull()) return;
    QPrinter tiskarna(QPrinter::HighResolution);
    // Margins are measured from the paper's edge, as the preview shows them.
    tiskarna.setFullPage(true);
    tiskarna.setDocName(NazevUlohy());

    // The choices of this dialog become the system print dialog's starting point.
    bool pristup = true;
    if (Tiskarna->currentIndex() == Tiskarna->count() - 1) {  // PolozkaPdf()
        QString adresar = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        // Falls back to the home folder when the system names no documents folder or the named one
        // does not exist.
        if (adresar.isEmpty() || !QFileInfo(adresar).isDir()) adresar = QDir::homePath();
        QString nazev = QFileInfo(JeVarianta() ? SouborObrazku : aktualniSoubor_).completeBaseName();
        if (nazev.isEmpty()) nazev = QStringLiteral("tisk");
        tiskarna.setOutputFormat(QPrinter::PdfFormat);
        tiskarna.setOutputFileName(QDir(adresar).filePath(nazev + QStringLiteral(".pdf")));
    } else {
        tiskarna.setPrinterName(Tiskarna->currentText());
        // The name is compared as well, since a printer that is valid but not the chosen one must
        // not pass.
        pristup = tiskarna.isValid() && tiskarna.printerName() == Tiskarna->currentText();
    }
    // An unreachable printer does not end the attempt: the system's dialog still opens, where
    // another can be chosen, but without the copies and paper set here.
    if (!pristup) {
        Jadrko::ZpravaInfoTitulek(QStringLiteral("Zpráva"), QStringLiteral("Chyba přístupu k tiskárně ..."));
    } else {
        tiskarna.setCopyCount(PocetKopii->value());
        tiskarna.setPageOrientation(OrientacePapiru->checkedId() == 1 ? QPageLayout::Landscape : QPageLayout::Portrait);
        tiskarna.setPageSize(VelikostPapiru(Papir->currentIndex()));
    }

    // Nothing here closes this window, so after a cancel, and after a print too, the user can go
    // on with the same layout.
    if (!Jadrko::DialogTisku(tiskarna)) return;

    // Computed only now, because the system's dialog may have switched to a printer of another
    // resolution.
    const QRect obdelnik = ObdelnikTisku(tiskarna.logicalDpiX() / 72.0, tiskarna.logicalDpiY() / 72.0);
    // Asked of the printer and not of the Tiskarna box, since the dialog may have changed between
    // paper and PDF.
    const bool pdf = tiskarna.outputFormat() == QPrinter::PdfFormat;
    const QString cil = pdf ? tiskarna.outputFileName() : tiskarna.printerName();
    // A PDF file is written under a passing name beside its own and takes that
    // name only when it is whole: the writer does not tell a full disk, which
    // left a cut file (over an older one of the name).
    QString docasny;
    if (pdf) {
        const QFileInfo f(cil);
        // "foto.pdf" is first written as ".foto.pdf.tisk". The same folder means the same file
        // system, so the later rename needs no copying.
        docasny = f.dir().filePath(QStringLiteral(".") + f.fileName() + QStringLiteral(".tisk"));
        tiskarna.setOutputFileName(docasny);
    }
    // A print that fails leaves no passing file.
    const auto chyba = [&](const QString& zprava) {
        if (pdf) QFile::remove(docasny);
        return EChyba(zprava.arg(cil));
    };
    QPainter malir;
    if (!malir.begin(&tiskarna)) throw chyba(QStringLiteral("Tisk nelze zahájit (%1)."));
    malir.setRenderHint(QPainter::SmoothPixmapTransform);
    // A printer that cannot make copies itself (a PDF file) gets one page a copy.
    const int stran = tiskarna.supportsMultipleCopies() ? 1 : std::max(1, tiskarna.copyCount());
    bool ok = true;
    for (int i = 0; i < stran && ok; ++i) {
        // A new page only between copies; one after the last would add a blank sheet.
        if (i > 0) ok = tiskarna.newPage();
        if (ok) malir.drawImage(obdelnik, obrazek_);
    }
    // end() stands first so that it runs even after a failed page; the other way round it would be
    // skipped. It also finishes the PDF file, which the check below needs.
    ok = malir.end() && ok;
    if (!ok || tiskarna.printerState() == QPrinter::Error) throw chyba(QStringLiteral("Tisk se nezdařil (%1)."));
    if (pdf) {
        // A whole PDF file ends with its end-of-file mark.
        QFile soubor(docasny);
        QByteArray konec;
        // A file of 16 bytes or fewer, or one that cannot be opened, leaves konec empty and so
        // counts as failed.
        if (soubor.open(QIODevice::ReadOnly) && soubor.size() > 16) {
            soubor.seek(soubor.size() - 16);
            konec = soubor.read(16);
        }
        soubor.close();
        // The plain rename replaces an older PDF of that name, where QFile::rename would refuse.
        // If it fails, chyba removes the passing file and the older one stays.
        if (!konec.contains("%%EOF") ||
            ::rename(QFile::encodeName(docasny).constData(), QFile::encodeName(cil).constData()) != 0)
            throw chyba(QStringLiteral("Tisk se nezdařil (%1)."));
    }
}

}  // namespace app
