/*
 * Answers the engine's requests for an open, save or parameters dialog: each TIODialogs method
 * builds a dialog on the stack, runs it modally and turns the outcome into a result structure.
 * Both file dialogs share Pripravit for their setup. The parameters dialog keeps edits in its page
 * widgets and writes them to the caller's parameters only through Prevzit, when OK is pressed.
 * Until then its preview encodes and decodes a small cut of the picture with a copy of the
 * parameters, so Cancel has nothing to undo.
 */
#include "iodialogs.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <memory>

#include "core/iebitmap.h"
#include "core/iestream.h"
#include "imageview.h"
#include "io/ieimageio.h"
#include "meta/ieparams.h"
#include "io/ieregistry.h"
#include "iopages/iopage.h"
#include "jadrko.h"
#include "nahledsouboru.h"

namespace app {

namespace {

constexpr int kVyrez = 200;   // side of the parameters dialog's previews

// Null when no window of the program is active; the dialog then has no parent.
QWidget* Vlastnik() {
    return QApplication::activeWindow();
}

void Pripravit(QFileDialog& d, const ie::TIEFileDialogRequest& r, bool ulozit) {
    // Qt's own widgets are required: the save dialog looks up the button box among its children to
    // add a button, which a native dialog would not offer.
    d.setOption(QFileDialog::DontUseNativeDialog);
    d.setOption(QFileDialog::DontConfirmOverwrite);  // asked in Czech on accept
    // Without the case flag, a filter such as *.jpg also lists files ending in .JPG.
    d.setFilter(d.filter() & ~QDir::CaseSensitive);
    d.setSizeGripEnabled(true);
    // The home folder is the fallback; InitialFolder replaces it below only if it names an
    // existing folder.
    d.setDirectory(QDir::homePath());
    if (!r.Title.empty())
        d.setWindowTitle(QString::fromStdString(r.Title));
    else
        d.setWindowTitle(ulozit ? QStringLiteral("Uložit obrázek jako") : QStringLiteral("Otevřít obrázek"));
    d.setAcceptMode(ulozit ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    d.setFileMode(ulozit ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    const QStringList filtry = TIODialogs::NameFilters(r.Filter);
    if (!filtry.isEmpty()) {
        d.setNameFilters(filtry);
        // FilterIndex counts from 1. With three filters, 0 or a negative value selects the first
        // and 9 selects the third.
        const int i = std::clamp(r.FilterIndex <= 0 ? 1 : r.FilterIndex, 1, int(filtry.size()));
        d.selectNameFilter(filtry[i - 1]);
    }
    const QString slozka = QString::fromStdString(r.InitialFolder);
    if (!slozka.isEmpty() && QFileInfo(slozka).isDir()) d.setDirectory(slozka);
    // Only the name part is used, so a path in FileName cannot change the folder chosen above.
    if (!r.FileName.empty()) d.selectFile(QFileInfo(QString::fromStdString(r.FileName)).fileName());
    if (!r.DefaultExtension.empty()) d.setDefaultSuffix(QString::fromStdString(r.DefaultExtension));
    Jadrko::PripravitSouborovyDialog(d, ulozit);
}

}  // namespace

// ---------------------------------------------------------------------------
// Filters

QStringList TIODialogs::NameFilters(const std::string& filter) {
    return Jadrko::NazvoveFiltry(QString::fromStdString(filter));
}

// Takes the first pattern in the last pair of parentheses, so parentheses in the description do no
// harm: "Bitmap (Windows) (*.bmp *.dib)" gives "bmp". A filter without parentheses, or one
// starting with *.*, gives an empty string, which callers read as no particular format.
QString TIODialogs::FilterExtension(const QString& nameFilter) {
    const qsizetype a = nameFilter.lastIndexOf(u'(');
    const qsizetype b = nameFilter.lastIndexOf(u')');
    if (a < 0 || b <= a) return {};
    const QString prvni = nameFilter.mid(a + 1, b - a - 1).section(u' ', 0, 0);
    if (!prvni.startsWith(QStringLiteral("*.")) || prvni == QStringLiteral("*.*")) return {};
    return prvni.mid(2).toLower();
}

// The lookup sees only the first extension, so two entries that begin with the same one give the
// same type.
ie::TIEFileTypeId TIODialogs::FilterType(const QString& nameFilter) {
    const QString pripona = FilterExtension(nameFilter);
    if (pripona.isEmpty()) return ie::ieftUnknown;
    const ie::TIEFileFormatInfo* radek = ie::FindFormatByExtension(pripona.toStdString());
    return radek ? radek->TypeId : ie::ieftUnknown;
}

// ---------------------------------------------------------------------------
// Pictures for the previews

QImage NahledSouboru(const QString& cesta, QSize velikost, QString* popis) {
    // The description is cleared before anything can fail, so a null image never comes with the
    // text of an earlier file.
    if (popis) popis->clear();
    if (cesta.isEmpty() || !QFileInfo(cesta).isFile()) return {};
    ie::TImageIO io;
    // A JPEG is decoded at the smallest scale that still fills the preview.
    io.Params().JPEG_ReadScale = 0;
    io.Params().Width = velikost.width();
    io.Params().Height = velikost.height();
    try {
        io.ReadFileAutoDetect(cesta.toStdString());
    } catch (const std::exception&) {
        return {};
    }
    // A read can fail by an exception or by leaving Aborting() set; both end as no preview.
    if (io.Aborting() || !io.IEBitmap()) return {};
    QImage obraz = ObrazekZBitmapy(*io.IEBitmap());
    if (obraz.isNull()) return {};
    if (popis) {
        // The file's own size, not that of the reduced decode.
        ie::TImageIO rozmery;
        int w = obraz.width(), h = obraz.height();
        try {
            rozmery.ReadFileParams(cesta.toStdString());
            if (!rozmery.Aborting() && rozmery.Params().Width > 0) {
                w = rozmery.Params().Width;
                h = rozmery.Params().Height;
            }
        } catch (const std::exception&) {
        }
        *popis = QString::number(w) + QStringLiteral(" x ") + QString::number(h) + QStringLiteral(" bodů");
    }
    // Pictures are only ever shrunk: 4000 x 3000 for a 200 x 200 preview becomes 200 x 150, while
    // a 16 x 16 icon keeps its size.
    if (obraz.width() > velikost.width() || obraz.height() > velikost.height())
        obraz = obraz.scaled(velikost, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return obraz;
}

// ---------------------------------------------------------------------------
// The open dialog

TOtevritObrazek::TOtevritObrazek(QWidget* vlastnik, const ie::TIEFileDialogRequest& request) : QFileDialog(vlastnik) {
    setObjectName(QStringLiteral("OtevritObrazek"));
    Pripravit(*this, request, false);
    // The preview column shared with the photo documentation's dialog, reading
    // through the engine.
    auto* nahled = new TNahledSouboru(*this, &NahledSouboru);
    Nahled = nahled->Nahled;
    Popis = nahled->Popis;
}

// ---------------------------------------------------------------------------
// The save dialog

TUlozitObrazek::TUlozitObrazek(QWidget* vlastnik, const ie::TIEFileDialogRequest& request,
                               std::function<bool(ie::TIEFileTypeId)> advanced)
    : QFileDialog(vlastnik), advanced_(std::move(advanced)) {
    setObjectName(QStringLiteral("UlozitObrazek"));
    Pripravit(*this, request, true);
    // A name typed without an extension gets the chosen format's.
    auto pripona = [this] {
        // A filter without an extension keeps the suffix set before: after JPEG has set "jpg",
        // switching to all files still completes a bare name with "jpg".
        if (!defaultSuffix().isEmpty() && TIODialogs::FilterExtension(selectedNameFilter()).isEmpty()) return;
        setDefaultSuffix(TIODialogs::FilterExtension(selectedNameFilter()));
    };
    // An extension supplied by the caller stays fixed whatever filter is chosen. Otherwise the
    // suffix is set once by hand, as filterSelected reports only later choices.
    if (request.DefaultExtension.empty()) {
        pripona();
        connect(this, &QFileDialog::filterSelected, this, pripona);
    }
    Rozsirene = new QPushButton(QStringLiteral("Rozšířené..."));
    Rozsirene->setObjectName(QStringLiteral("Rozsirene"));
    // Keeps Enter in the dialog from pressing this button instead of the accepting one.
    Rozsirene->setAutoDefault(false);
    if (auto* tlacitka = findChild<QDialogButtonBox*>()) tlacitka->addButton(Rozsirene, QDialogButtonBox::ActionRole);
    connect(Rozsirene, &QPushButton::clicked, this, [this] {
        // The format is read at the moment of the click, so it follows the filter currently
        // selected.
        const ie::TIEFileTypeId typ = TIODialogs::FilterType(selectedNameFilter());
        if (advanced_ && typ != ie::ieftUnknown) advanced_(typ);
    });
    auto povolit = [this] {
        const ie::TIEFileFormatInfo* radek = ie::FindFormatByType(TIODialogs::FilterType(selectedNameFilter()));
        // The button is enabled only for a known format that has at least one options page to
        // show; the all-files filter yields no format and disables it.
        Rozsirene->setEnabled(radek && iopages::MaStranku(radek->OptionPages));
    };
    povolit();
    connect(this, &QFileDialog::filterSelected, this, povolit);
}

void TUlozitObrazek::accept() {
    const QStringList vybrane = selectedFiles();
    // Only an existing regular file raises the question; a new name or a folder goes straight to
    // the base class. Any answer but yes returns without closing the dialog, so another name can
    // be typed.
    if (!vybrane.isEmpty() && QFileInfo(vybrane.first()).isFile()) {
        const QString otazka =
            QStringLiteral("Soubor ") + vybrane.first() + QStringLiteral(" již existuje.\nChcete jej nahradit?");
        if (Jadrko::Dotaz(QString(), otazka, 2) != Jadrko::idYes) return;
    }
    QFileDialog::accept();
}

// ---------------------------------------------------------------------------
// The parameters dialog

TParametryUlozeni::TParametryUlozeni(QWidget* vlastnik, const ie::TIEParamsDialogRequest& request)
    : QDialog(vlastnik), request_(request) {
    setObjectName(QStringLiteral("ParametryUlozeni"));
    setWindowTitle(QStringLiteral("Parametry uložení"));
    auto* stranky = new QTabWidget;
    // Without parameters no page is created, and stranky_ stays empty.
    if (request.Params) {
        for (const iopages::TPopisStranky& popis : iopages::Stranky()) {
            if (!(request.Pages & popis.Stranka)) continue;
            iopages::TStrankaParametru* stranka = popis.Vytvorit(*request.Params);
            // The tab widget becomes the page's parent and deletes it; stranky_ only borrows the
            // pointers.
            stranky->addTab(stranka, QString::fromUtf8(popis.Titulek));
            stranky_.push_back(stranka);
            connect(stranka, &iopages::TStrankaParametru::Zmeneno, this, [this] { ObnovitNahled(); });
        }
    }

    auto* nahledy = new QHBoxLayout;
    // The label is passed as a reference to the pointer, so the new widget lands directly in the
    // member given by the caller.
    auto vytvor = [&](const QString& titulek, QLabel*& label) {
        auto* box = new QGroupBox(titulek);
        auto* v = new QVBoxLayout(box);
        label = new QLabel;
        label->setFixedSize(kVyrez, kVyrez);
        label->setAlignment(Qt::AlignCenter);
        v->addWidget(label);
        nahledy->addWidget(box);
    };
    vytvor(QStringLiteral("Původní"), NahledPuvodni);
    vytvor(QStringLiteral("Výsledek"), NahledVysledek);
    NahledPuvodni->setObjectName(QStringLiteral("NahledPuvodni"));
    NahledVysledek->setObjectName(QStringLiteral("NahledVysledek"));
    Velikost = new QLabel;
    Velikost->setObjectName(QStringLiteral("Velikost"));

    auto* tlacitka = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    tlacitka->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    tlacitka->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Storno"));
    connect(tlacitka, &QDialogButtonBox::accepted, this, [this] {
        // The values must be stored before accept ends exec, because the caller reads the
        // parameters as soon as ParamsDialog returns.
        Prevzit();
        QDialog::accept();
    });
    connect(tlacitka, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* hlavni = new QVBoxLayout(this);
    hlavni->addWidget(stranky);
    hlavni->addLayout(nahledy);
    hlavni->addWidget(Velikost);
    hlavni->addWidget(tlacitka);

    // The middle of the picture, 1:1, as the preview's original.
    if (request.Source && request.Source->Width() > 0) {
        ie::TIEBitmap& zdroj = *request.Source;
        // At most 200 pixels per side, taken from the centre: a 1000 x 600 picture is cut from
        // (400, 200), and a 150 x 100 one is taken whole from (0, 0).
        const int w = std::min(kVyrez, zdroj.Width()), h = std::min(kVyrez, zdroj.Height());
        ie::TIEBitmap vyrez(w, h, zdroj.PixelFormat());
        // A different width means the cut could not be allocated; puvodni_ then stays null and
        // ObnovitNahled leaves at once.
        if (vyrez.Width() == w) {
            zdroj.CopyRectangleTo(vyrez, (zdroj.Width() - w) / 2, (zdroj.Height() - h) / 2, w, h, 0, 0);
            puvodni_ = ObrazekZBitmapy(vyrez);
            NahledPuvodni->setPixmap(QPixmap::fromImage(puvodni_));
        }
    }
    ObnovitNahled();
}

void TParametryUlozeni::Prevzit() {
    if (!request_.Params) return;
    for (const iopages::TStrankaParametru* stranka : stranky_) stranka->Prevzit(*request_.Params);
}

// Runs in full on every change a page reports, which stays affordable because at most 200 x 200
// pixels are encoded and decoded.
void TParametryUlozeni::ObnovitNahled() {
    if (puvodni_.isNull() || !request_.Params || !request_.Source) return;
    // The middle encoded with a copy of the parameters holding the controls' values.
    ie::TIEBitmap& zdroj = *request_.Source;
    const int w = puvodni_.width(), h = puvodni_.height();
    ie::TImageIO kodovani;
    ie::TIEBitmap* vyrez = kodovani.IEBitmap();
    if (!vyrez || !vyrez->AllocateImage(w, h, zdroj.PixelFormat())) return;
    // The cut is taken from the source again, not from puvodni_, which has already been converted
    // to 24 bits over white; the encoder must see the picture's own pixel format.
    zdroj.CopyRectangleTo(*vyrez, (zdroj.Width() - w) / 2, (zdroj.Height() - h) / 2, w, h, 0, 0);
    // The copy comes first and the pages write over it; in the reverse order Assign would discard
    // the values in the controls.
    kodovani.Params().Assign(*request_.Params);
    for (const iopages::TStrankaParametru* stranka : stranky_) stranka->Prevzit(kodovani.Params());
    const ie::TIEFileTypeId typ = request_.Params->FileType;
    ie::TMemoryStream data;
    try {
        kodovani.WriteStreamOfType(data, typ);
        if (kodovani.Aborting() || data.Size() == 0) {
            NahledVysledek->setText(QStringLiteral("Náhled není k dispozici"));
            Velikost->clear();
            return;
        }
        ie::TImageIO cteni;
        // Writing leaves the position at the end of the data, so the reader has to start from the
        // beginning again.
        data.SetPosition(0);
        cteni.ReadStreamOfType(data, typ);
        if (cteni.Aborting() || !cteni.IEBitmap()) return;
        NahledVysledek->setPixmap(QPixmap::fromImage(ObrazekZBitmapy(*cteni.IEBitmap())));
        // The byte count belongs to the cut alone, not to the whole picture as it will be saved.
        Velikost->setText(QStringLiteral("Výřez %1 x %2 bodů uložen do %3 bajtů").arg(w).arg(h).arg(data.Size()));
    } catch (const std::exception&) {
        NahledVysledek->setText(QStringLiteral("Náhled není k dispozici"));
    }
}

// ---------------------------------------------------------------------------
// The seam

ie::TIEFileDialogResult TIODialogs::OpenImageDialog(const ie::TIEFileDialogRequest& request) {
    TOtevritObrazek d(Vlastnik(), request);
    ie::TIEFileDialogResult vysledek;
    // Cancelling, or accepting with no file, returns the result as constructed, with Chosen not
    // set here.
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return vysledek;
    vysledek.Chosen = true;
    vysledek.FileName = d.selectedFiles().first().toStdString();
    return vysledek;
}

ie::TIEFileDialogResult TIODialogs::SaveImageDialog(const ie::TIEFileDialogRequest& request,
                                                    const std::function<bool(ie::TIEFileTypeId)>& advanced) {
    TUlozitObrazek d(Vlastnik(), request, advanced);
    ie::TIEFileDialogResult vysledek;
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return vysledek;
    vysledek.Chosen = true;
    vysledek.FileName = d.selectedFiles().first().toStdString();
    // Entries that share an extension (Windows and OS/2 bitmaps) differ only here.
    vysledek.FilterIndex = int32_t(d.nameFilters().indexOf(d.selectedNameFilter())) + 1;
    return vysledek;
}

ie::TIEParamsDialogOutcome TIODialogs::ParamsDialog(const ie::TIEParamsDialogRequest& request,
                                                    const std::function<void()>& beforeShow) {
    TParametryUlozeni d(Vlastnik(), request);
    // Checked before beforeShow, so that callback runs only when the dialog is really going to
    // appear.
    if (!d.MaStranky()) return ie::TIEParamsDialogOutcome::Refused;
    if (beforeShow) beforeShow();
    return d.exec() == QDialog::Accepted ? ie::TIEParamsDialogOutcome::Ok : ie::TIEParamsDialogOutcome::Cancelled;
}

}  // namespace app
