// Zorka's main window driven through its actions: the command line, the open and
// save dialogs through the engine's dialog seam, the caption, the zoom rules, copy
// to the clipboard (read back by ImageMagick), print's guards, fitting the window,
// the help window. Fixtures are made by ImageMagick.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>

#include "akce.h"
#include "apptest.h"
#include "bytebuilder.h"
#include "clipboardqt.h"
#include "core/iebitmap.h"
#include "core/ieclipboard.h"
#include "core/iestartup.h"
#include "dngbuilder.h"
#include "hlavni_f.h"
#include "io/iedialogs.h"
#include "io/ieimageio.h"
#include "io/iemetafile.h"
#include "iodialogs.h"
#include "navod_f.h"
#include "odpovidac.h"
#include "qtmetafile.h"
#include "testsupport.h"
#include "tisk_f.h"

using namespace zorka;
namespace fs = std::filesystem;
using testsupport::Quote;
using testsupport::RunTool;

namespace {

const QString kDruhyRadek = QStringLiteral("Pravým tlačítkem myši vyvoláte lokální menu, klávesou F1 nápovědu.");

// The dialog seam answered from a queue; records what the program asked.
class TFrontaDialogu : public ie::IIODialogs {
public:
    TFrontaDialogu() { predchozi_ = ie::InstallIODialogs(this); }
    ~TFrontaDialogu() override { ie::InstallIODialogs(predchozi_); }

    ie::TIEFileDialogResult OpenImageDialog(const ie::TIEFileDialogRequest& r) override {
        otevreni.push_back(r);
        return Dalsi();
    }
    ie::TIEFileDialogResult SaveImageDialog(const ie::TIEFileDialogRequest& r,
                                            const std::function<bool(ie::TIEFileTypeId)>&) override {
        ulozeni.push_back(r);
        return Dalsi();
    }
    ie::TIEParamsDialogOutcome ParamsDialog(const ie::TIEParamsDialogRequest&, const std::function<void()>&) override {
        return ie::TIEParamsDialogOutcome::Cancelled;
    }

    // An empty name: the dialog was cancelled.
    void Zaradit(const QString& soubor) { fronta_.push_back(soubor); }

    std::vector<ie::TIEFileDialogRequest> otevreni, ulozeni;

private:
    ie::TIEFileDialogResult Dalsi() {
        ie::TIEFileDialogResult r;
        if (fronta_.empty()) return r;
        const QString s = fronta_.front();
        fronta_.erase(fronta_.begin());
        r.Chosen = !s.isEmpty();
        r.FileName = s.toStdString();
        return r;
    }
    std::vector<QString> fronta_;
    ie::IIODialogs* predchozi_ = nullptr;
};

// The program's own dialogs installed for the scope, as main() installs them.
class TSkutecneDialogy {
public:
    TSkutecneDialogy() { predchozi_ = ie::InstallIODialogs(&dialogy_); }
    ~TSkutecneDialogy() { ie::InstallIODialogs(predchozi_); }

private:
    app::TIODialogs dialogy_;
    ie::IIODialogs* predchozi_ = nullptr;
};

// Ends the open save dialog with the name as the user does: typed into its name
// field, over whatever the list had selected, then the accept. QFileDialog's
// selectFile would not do: it leaves the field alone while the field has the
// focus, as it has in a real window system's active dialog (not on the
// offscreen platform), and the dialog kept the name it had been opened with.
void NapsatJmenoAUlozit(QFileDialog& d, const QString& jmeno) {
    auto* pole = d.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* seznam = d.findChild<QListView*>(QStringLiteral("listView"));
    QVERIFY(pole && seznam);
    seznam->selectionModel()->clearSelection();
    pole->setText(jmeno);
    static_cast<QDialog&>(d).accept();
}

// ImageMagick's output format prefix ("BMP3:") ends the arguments when given.
fs::path Vyrobit(const fs::path& cil, std::string argumenty) {
    std::string predpona;
    if (argumenty.size() > 1 && argumenty.back() == ':') {
        const size_t mezera = argumenty.rfind(' ');
        predpona = argumenty.substr(mezera + 1);
        argumenty.resize(mezera);
    }
    const auto r = RunTool("convert " + argumenty + " " + predpona + Quote(cil));
    if (r.exitCode != 0) qFatal("convert failed for %s", cil.string().c_str());
    return cil;
}

}  // namespace

class TestZorka : public QObject {
    Q_OBJECT

    testsupport::TempDir tmp_;
    fs::path ruze_, seda_, bila_, sestnact_, alfa_;
    app::TClipboardQt schranka_;

private slots:
    void initTestCase() {
        ruze_ = Vyrobit(tmp_ / "ruže foto.jpg", "rose: -resize 210x140! -density 150 -units PixelsPerInch -quality 92");
        seda_ = Vyrobit(tmp_ / "seda.bmp",
                        "-size 40x30 gradient:black-white -type Palette -density 96 -units PixelsPerInch BMP3:");
        bila_ = Vyrobit(tmp_ / "bila.bmp", "-size 17x9 pattern:checkerboard -monochrome -type Bilevel BMP3:");
        sestnact_ = Vyrobit(tmp_ / "sestnact.bmp", "rose: -colors 16 -compress None BMP3:");
        alfa_ = Vyrobit(tmp_ / "alfa.bmp", "-size 20x10 xc:'rgba(255,0,0,0.5)' -define bmp:format=bmp4 BMP:");
        ie::InstallClipboard(&schranka_);
    }
    void cleanupTestCase() { ie::InstallClipboard(nullptr); }

    // ---- The command line ------------------------------------------------------

    void spojitParametry() {
        QCOMPARE(THlavni::SpojitParametry({}), QString());
        QCOMPARE(THlavni::SpojitParametry({"/a/b", "c.jpg"}), QStringLiteral("/a/b c.jpg"));
        QCOMPARE(THlavni::SpojitParametry({"  /a/b c.jpg\t", "\x01"}), QStringLiteral("/a/b c.jpg"));
        // A blank inside a parameter stays; the shell already made two blanks one.
        QCOMPARE(THlavni::SpojitParametry({"x  y"}), QStringLiteral("x  y"));
    }

    void prikazovaRadkaOtevreSoubor() {
        // The name has a blank: given unquoted, it arrives as two parameters.
        const QString cesta = Q(ruze_);
        THlavni h(cesta.split(u' '));
        Jadrko::TZaznamovyOdpovidac odpovidac;
        h.FormShow();
        QCOMPARE(h.AktualniSoubor, cesta);
        QCOMPARE(odpovidac.Zaznamy().size(), 0);
        QCOMPARE(h.ImageView1->IEBitmap()->Width(), 210);
        QCOMPARE(h.windowTitle(), QStringLiteral("ruže foto.jpg, 210 x 140 bodů, 16M barev, 150 DPI, 100 %"));
    }

    void prikazovaRadkaBezSouboru() {
        const QString cesta = Q(tmp_ / "neni tu.jpg");
        THlavni h({cesta});
        Jadrko::TZaznamovyOdpovidac odpovidac;
        h.FormShow();
        QCOMPARE(odpovidac.Texty(),
                 QStringList{QStringLiteral("Soubor ") + cesta + QStringLiteral(" nebyl nalezen.\n") + kDruhyRadek});
        QCOMPARE(h.windowTitle(), QStringLiteral("Zorka"));
        QVERIFY(h.AktualniSoubor.isEmpty());
        QVERIFY(h.ImageView1->IsEmpty());
    }

    // A read that fails inside the engine raises nothing; it must end like one that
    // raises: the message, "Zorka", no current file and an empty view.
    void poskozenySoubor_data() {
        QTest::addColumn<QString>("jmeno");
        QTest::addColumn<QByteArray>("obsah");
        QTest::newRow("garbage jpg") << "rozbity.jpg" << QByteArray("this is no picture at all", 25);
        QTest::newRow("cut jpg") << "useknuty.jpg" << QByteArray();
        QTest::newRow("no reader") << "obrazek.xyz" << QByteArray("data");
        QTest::newRow("empty bmp") << "prazdny.bmp" << QByteArray();
    }
    void poskozenySoubor() {
        QFETCH(QString, jmeno);
        QFETCH(QByteArray, obsah);
        const fs::path cil = tmp_ / jmeno.toStdString();
        if (jmeno == QStringLiteral("useknuty.jpg")) {
            auto bajty = testsupport::ReadFileBytes(ruze_);
            bajty.resize(300);
            testsupport::WriteFileBytes(cil, bajty);
        } else {
            testsupport::WriteFileBytes(cil, std::vector<uint8_t>(obsah.begin(), obsah.end()));
        }
        // First a good picture, then the bad one over it through the open dialog.
        THlavni h({Q(ruze_)});
        Jadrko::TZaznamovyOdpovidac odpovidac;
        TFrontaDialogu dialogy;
        h.FormShow();
        QVERIFY(!h.ImageView1->IsEmpty());
        dialogy.Zaradit(Q(cil));
        h.Akce_Otevrit->trigger();
        QCOMPARE(odpovidac.Texty(),
                 QStringList{QStringLiteral("Soubor ") + Q(cil) + QStringLiteral(" nelze otevřít.\n") + kDruhyRadek});
        QCOMPARE(h.windowTitle(), QStringLiteral("Zorka"));
        QVERIFY(h.AktualniSoubor.isEmpty());
        QVERIFY(h.ImageView1->IsEmpty());
    }

    // ---- The open and save dialogs ---------------------------------------------

    void otevritDialogem() {
        THlavni h({Q(seda_)});
        Jadrko::TZaznamovyOdpovidac odpovidac;
        TFrontaDialogu dialogy;
        h.FormShow();
        h.AkceZvetseni[10]->trigger();  // 250 %
        dialogy.Zaradit(Q(ruze_));
        h.Akce_Otevrit->trigger();
        QCOMPARE(dialogy.otevreni.size(), size_t(1));
        const ie::TIEFileDialogRequest& r = dialogy.otevreni[0];
        QCOMPARE(QString::fromStdString(r.InitialFolder), Q(tmp_.path()));
        QCOMPARE(QString::fromStdString(r.FileName), QStringLiteral("seda.bmp"));
        QCOMPARE(r.FilterIndex, 1);
        QVERIFY(QString::fromStdString(r.Filter).contains(QStringLiteral("*.jpg")));
        QCOMPARE(h.AktualniSoubor, Q(ruze_));
        QCOMPARE(h.ImageView1->Zoom(), 100.0);
        QCOMPARE(h.windowTitle(), QStringLiteral("ruže foto.jpg, 210 x 140 bodů, 16M barev, 150 DPI, 100 %"));
        QCOMPARE(odpovidac.Zaznamy().size(), 0);
    }

    // PCX and TGA pictures open from the command line and the open dialog, and
    // are saved as PCX, DCX and TGA; ImageMagick reads what was saved.
    void pcxATga() {
        const fs::path pcx =
            Vyrobit(tmp_ / "kvet.pcx", "rose: -colors 16 -type Palette -density 96 -units PixelsPerInch");
        const fs::path tga = Vyrobit(tmp_ / "kvet.tga", "rose: -orient TopLeft -compress RLE");
        THlavni h({Q(pcx)});
        Jadrko::TZaznamovyOdpovidac odpovidac;
        TFrontaDialogu dialogy;
        h.FormShow();
        QCOMPARE(h.windowTitle(), QStringLiteral("kvet.pcx, 70 x 46 bodů, 256 barev, 96 DPI, 100 %"));
        dialogy.Zaradit(Q(tga));
        h.Akce_Otevrit->trigger();
        const QString filtr = QString::fromStdString(dialogy.otevreni.at(0).Filter);
        QVERIFY(filtr.contains(QStringLiteral("*.pcx")) && filtr.contains(QStringLiteral("*.tga")) &&
                filtr.contains(QStringLiteral("*.dcx")));
        QCOMPARE(h.AktualniSoubor, Q(tga));
        QCOMPARE(h.windowTitle(), QStringLiteral("kvet.tga, 70 x 46 bodů, 16M barev, 300 DPI, 100 %"));
        for (const char* jmeno : {"ulozeny.pcx", "ulozeny.dcx", "ulozeny.tga"}) {
            const fs::path cil = tmp_ / jmeno;
            dialogy.Zaradit(Q(cil));
            h.Akce_Ulozit->trigger();
            const auto id = RunTool("identify -format '%wx%h %m\\n' " + Quote(cil));
            QCOMPARE(QString::fromStdString(id.output).section(u'\n', 0, 0),
                     QStringLiteral("70x46 ") + QString::fromLatin1(jmeno).section(u'.', 1).toUpper());
        }
        const QString filtrUlozeni = QString::fromStdString(dialogy.ulozeni.at(0).Filter);
        QVERIFY(filtrUlozeni.contains(QStringLiteral("PaintBrush (PCX)|*.pcx")));
        QVERIFY(filtrUlozeni.contains(QStringLiteral("Targa Bitmap (TGA)|*.tga")));
        QVERIFY(filtrUlozeni.contains(QStringLiteral("Multipage PCX (DCX)|*.dcx")));
        QCOMPARE(RunTool("compare -metric AE " + Quote(tga) + " " + Quote(tmp_ / "ulozeny.tga") + " null: 2>&1").output,
                 std::string("0"));
        QCOMPARE(odpovidac.Zaznamy().size(), 0);
    }

    // A DICOM picture (made by dcmtk from a JPEG) opens from the command line and
    // the open dialog, which offers DICOM files.
    void dicom() {
        const fs::path jpeg = Vyrobit(tmp_ / "kvet-zdroj.jpg", "rose: -quality 95");
        const fs::path dcm = tmp_ / "kvet.dcm";
        QCOMPARE(RunTool("img2dcm " + Quote(jpeg) + " " + Quote(dcm)).exitCode, 0);
        THlavni h({Q(dcm)});
        Jadrko::TZaznamovyOdpovidac odpovidac;
        TFrontaDialogu dialogy;
        h.FormShow();
        QVERIFY(h.windowTitle().startsWith(QStringLiteral("kvet.dcm, 70 x 46 bodů, 16M barev, ")));
        dialogy.Zaradit(Q(dcm));
        h.Akce_Otevrit->trigger();
        const QString filtr = QString::fromStdString(dialogy.otevreni.at(0).Filter);
        QVERIFY(filtr.contains(QStringLiteral("*.dcm")));
        QCOMPARE(h.AktualniSoubor, Q(dcm));
        QCOMPARE(odpovidac.Zaznamy().size(), 0);
    }

    // A layered PSD (made by ImageMagick) opens as its merged picture from the
    // command line and the open dialog, which offers PSD files.
    void psd() {
        const fs::path psd =
            Vyrobit(tmp_ / "kvet.psd", "rose: \\( rose: \\) \\( rose: -crop 20x10+0+0 -repage +5+5 \\) -depth 8");
        THlavni h({Q(psd)});
        Jadrko::TZaznamovyOdpovidac odpovidac;
        TFrontaDialogu dialogy;
        h.FormShow();
        QVERIFY(h.windowTitle().startsWith(QStringLiteral("kvet.psd, 70 x 46 bodů, 16M barev, ")));
        dialogy.Zaradit(Q(psd));
        h.Akce_Otevrit->trigger();
        const QString filtr = QString::fromStdString(dialogy.otevreni.at(0).Filter);
        QVERIFY(filtr.contains(QStringLiteral("*.psd")));
        QCOMPARE(h.AktualniSoubor, Q(psd));
        QCOMPARE(odpovidac.Zaznamy().size(), 0);
    }

    // A camera file (the test helper's DNG, under a camera extension) opens
    // from the command line and the open dialog, which offers camera RAW
    // files; interpolation takes one pixel off each side.
    void kameraRaw() {
        const fs::path nef = tmp_ / "kamera.nef";
        testsupport::WriteFileBytes(nef, testsupport::MakeDng({}));
        THlavni h({Q(nef)});
        Jadrko::TZaznamovyOdpovidac odpovidac;
        TFrontaDialogu dialogy;
        h.FormShow();
        QVERIFY2(h.windowTitle().startsWith(QStringLiteral("kamera.nef, 30 x 30 bodů, 16M barev, ")),
                 qPrintable(h.windowTitle()));
        dialogy.Zaradit(Q(nef));
        h.Akce_Otevrit->trigger();
        const QString filtr = QString::fromStdString(dialogy.otevreni.at(0).Filter);
        QVERIFY(filtr.contains(QStringLiteral("*.nef")) && filtr.contains(QStringLiteral("*.crw")));
        QCOMPARE(h.AktualniSoubor, Q(nef));
        QCOMPARE(h.ImageView1->IEBitmap()->Width(), 30);
        QCOMPARE(odpovidac.Zaznamy().size(), 0);
    }

    // Metafiles open through the player that Zorka installs: an EMF that fig2dev
    // wrote from the command line, a WMF made here through the open dialog,
    // which offers both kinds.
    void metasoubory() {
        ie::InstallMetafileRenderer(&ie::QtMetafileRenderer());
        const fs::path fig = tmp_ / "ramecek.fig", emf = tmp_ / "ramecek.emf", wmf = tmp_ / "obdelnik.wmf";
        const std::string obrazek =
            "#FIG 3.2\nLandscape\nCenter\nInches\nLetter\n100.00\nSingle\n-2\n1200 2\n"
            "2 2 0 1 0 4 50 -1 20 0.000 0 0 -1 0 0 5\n\t 1200 1200 3600 1200 3600 2400 1200 2400 1200 1200\n";
        testsupport::WriteFileBytes(fig, std::vector<uint8_t>(obrazek.begin(), obrazek.end()));
        QCOMPARE(RunTool("fig2dev -L emf " + Quote(fig) + " " + Quote(emf)).exitCode, 0);
        // Placeable, 200 x 100 units at 192 per inch; a red rectangle.
        testsupport::ByteBuilder b;
        b.u32(0x9AC6CDD7).u16(0).u16(0).u16(0).u16(200).u16(100).u16(192).u32(0).u16(0);
        b.u16(1).u16(9).u16(0x300).u32(0).u16(2).u32(0).u16(0);
        b.u32(7).u16(0x02FC).u16(0).u32(0xFF).u16(0);  // solid red brush
        b.u32(4).u16(0x012D).u16(0);
        b.u32(7).u16(0x041B).u16(80).u16(180).u16(20).u16(20);
        b.u32(3).u16(0);
        b.put32(28, uint32_t((b.size() - 22) / 2));
        testsupport::WriteFileBytes(wmf, b.b);

        THlavni h({Q(emf)});
        Jadrko::TZaznamovyOdpovidac odpovidac;
        TFrontaDialogu dialogy;
        h.FormShow();
        QVERIFY2(h.windowTitle().startsWith(QStringLiteral("ramecek.emf, ")), qPrintable(h.windowTitle()));
        QVERIFY(!h.ImageView1->IsEmpty());
        dialogy.Zaradit(Q(wmf));
        h.Akce_Otevrit->trigger();
        const QString filtr = QString::fromStdString(dialogy.otevreni.at(0).Filter);
        QVERIFY(filtr.contains(QStringLiteral("*.wmf")));
        QVERIFY(filtr.contains(QStringLiteral("*.emf")));
        QCOMPARE(h.AktualniSoubor, Q(wmf));
        QVERIFY2(h.windowTitle().startsWith(QStringLiteral("obdelnik.wmf, 100 x 50 bodů")), qPrintable(h.windowTitle()));
        const ie::TRGB uvnitr = *h.ImageView1->IEBitmap()->PixelRGBPointer(40, 25);
        QCOMPARE(int(uvnitr.r), 255);
        QCOMPARE(int(uvnitr.g), 0);
        QCOMPARE(odpovidac.Zaznamy().size(), 0);
        ie::InstallMetafileRenderer(nullptr);
    }

    void zrusenyDialogNicNemeni() {
        THlavni h({Q(ruze_)});
        Jadrko::TZaznamovyOdpovidac odpovidac;
        TFrontaDialogu dialogy;
        h.FormShow();
        const QString titulek = h.windowTitle();
        dialogy.Zaradit(QString());
        h.Akce_Otevrit->trigger();
        QCOMPARE(h.AktualniSoubor, Q(ruze_));
        QCOMPARE(h.windowTitle(), titulek);
        QCOMPARE(h.ImageView1->IEBitmap()->Width(), 210);
        // Zoom, save and print still work on the picture.
        h.AkceZvetseni[3]->trigger();  // 50 %
        QCOMPARE(h.ImageView1->Zoom(), 50.0);
        QVERIFY(h.windowTitle().endsWith(QStringLiteral(", 50 %")));
        dialogy.Zaradit(QString());
        h.Akce_Ulozit->trigger();
        QCOMPARE(dialogy.ulozeni.size(), size_t(1));
        QCOMPARE(odpovidac.Zaznamy().size(), 0);
    }

    void bezObrazkuZacinaDialogem() {
        THlavni h;
        Jadrko::TZaznamovyOdpovidac odpovidac;
        TFrontaDialogu dialogy;
        dialogy.Zaradit(QString());
        h.FormShow();
        QCOMPARE(dialogy.otevreni.size(), size_t(1));
        QCOMPARE(h.windowTitle(), QStringLiteral("Zorka"));
        // Without a file: the zoom presets, save and fitting do nothing.
        h.AkceZvetseni[10]->trigger();
        QCOMPARE(h.ImageView1->Zoom(), 100.0);
        h.Akce_Ulozit->trigger();
        QCOMPARE(dialogy.ulozeni.size(), size_t(0));
        QCOMPARE(h.windowTitle(), QStringLiteral("Zorka"));
    }

    void ulozitJako() {
        THlavni h({Q(ruze_)});
        Jadrko::TZaznamovyOdpovidac odpovidac;
        TFrontaDialogu dialogy;
        h.FormShow();
        const fs::path cil = tmp_ / "kopie.bmp";
        dialogy.Zaradit(Q(cil));
        h.Akce_Ulozit->trigger();
        const ie::TIEFileDialogRequest& r = dialogy.ulozeni.at(0);
        QCOMPARE(r.FilterIndex, 0);
        QVERIFY(QString::fromStdString(r.Filter).startsWith(QStringLiteral("JPEG Bitmap (JPG)|*.jpg|")));
        QCOMPARE(QString::fromStdString(r.FileName), QStringLiteral("ruže foto.jpg"));
        const auto id = RunTool("identify -format '%wx%h %m' " + Quote(cil));
        QCOMPARE(QString::fromStdString(id.output).trimmed(), QStringLiteral("210x140 BMP3"));
        // The current file and caption stay.
        QCOMPARE(h.AktualniSoubor, Q(ruze_));
        QVERIFY(h.windowTitle().startsWith(QStringLiteral("ruže foto.jpg,")));
        QCOMPARE(odpovidac.Zaznamy().size(), 0);

        // A format no writer takes is reported, and nothing is written.
        const fs::path nic = tmp_ / "kopie.xyz";
        dialogy.Zaradit(Q(nic));
        h.Akce_Ulozit->trigger();
        QCOMPARE(odpovidac.Texty(), QStringList{QStringLiteral("Soubor ") + Q(nic) + QStringLiteral(" nelze uložit.")});
        QVERIFY(!fs::exists(nic));
    }

    // An HD Photo file of JxrEncApp opens from the open dialog, which offers
    // the format, with its pixels; the picture is saved under an HD Photo name
    // and JxrDecApp decodes what was saved at the picture's size.
    void hdPhotoOtevritAUlozit() {
        const fs::path bmp = Vyrobit(tmp_ / "zdroj.bmp", "rose: -resize 70x46! -type truecolor BMP3:");
        const fs::path wdp = tmp_ / "ruze.wdp";
        QCOMPARE(RunTool("JxrEncApp -i " + Quote(bmp) + " -o " + Quote(wdp) + " -q 1.0 >/dev/null").exitCode, 0);
        THlavni h({Q(seda_)});
        Jadrko::TZaznamovyOdpovidac odpovidac;
        TFrontaDialogu dialogy;
        h.FormShow();
        dialogy.Zaradit(Q(wdp));
        h.Akce_Otevrit->trigger();
        QCOMPARE(h.AktualniSoubor, Q(wdp));
        QCOMPARE(odpovidac.Zaznamy().size(), 0);
        QVERIFY(h.windowTitle().startsWith(QStringLiteral("ruze.wdp, 70 x 46 bodů, ")));
        const QString otevreni = QString::fromStdString(dialogy.otevreni.at(0).Filter);
        QVERIFY(otevreni.contains(QStringLiteral("|Microsoft HD Photo (WDP)|*.wdp;*.hdp;*.jxr")));
        const auto pixely = [](const fs::path& f) { return RunTool("convert " + Quote(f) + " -depth 8 rgb:- | md5sum").output; };
        const fs::path ukazka = tmp_ / "ukazka.bmp";
        h.ImageView1->IO().WriteFile(ukazka.string());
        QVERIFY(!h.ImageView1->IO().Aborting());
        QCOMPARE(pixely(ukazka), pixely(bmp));

        const fs::path cil = tmp_ / "kopie.wdp";
        dialogy.Zaradit(Q(cil));
        h.Akce_Ulozit->trigger();
        QCOMPARE(odpovidac.Zaznamy().size(), 0);
        QCOMPARE(RunTool("JxrDecApp -i " + Quote(cil) + " -o " + Quote(tmp_ / "zpet.bmp") + " >/dev/null").exitCode, 0);
        QCOMPARE(QString::fromStdString(RunTool("identify -format '%w %h' " + Quote(tmp_ / "zpet.bmp")).output),
                 QStringLiteral("70 46"));
    }

    // A JP2 file of opj_compress opens at its size, and the picture is saved as
    // a code stream that opj_decompress reads with the same pixels.
    void j2kOtevritAUlozit() {
        const fs::path ppm = Vyrobit(tmp_ / "zdroj.ppm", "rose: -resize 70x46! -depth 8");
        const fs::path jp2 = tmp_ / "ruze.jp2";
        QCOMPARE(RunTool("opj_compress -i " + Quote(ppm) + " -o " + Quote(jp2) + " >/dev/null").exitCode, 0);
        THlavni h({Q(jp2)});
        Jadrko::TZaznamovyOdpovidac odpovidac;
        TFrontaDialogu dialogy;
        h.FormShow();
        QCOMPARE(odpovidac.Zaznamy().size(), 0);
        QCOMPARE(h.ImageView1->IEBitmap()->Width(), 70);
        QVERIFY(h.windowTitle().startsWith(QStringLiteral("ruze.jp2, 70 x 46 bodů, ")));
        dialogy.Zaradit(QString());
        h.Akce_Otevrit->trigger();
        const QString otevreni = QString::fromStdString(dialogy.otevreni.at(0).Filter);
        QVERIFY(otevreni.contains(QStringLiteral("|JPEG2000 (JP2)|*.jp2|")));
        QVERIFY(otevreni.contains(QStringLiteral("|JPEG2000 Code Stream (J2K)|*.j2k;*.jpc;*.j2c")));

        const fs::path cil = tmp_ / "kopie.j2k";
        dialogy.Zaradit(Q(cil));
        h.Akce_Ulozit->trigger();
        const QString ulozeni = QString::fromStdString(dialogy.ulozeni.at(0).Filter);
        QVERIFY(ulozeni.contains(QStringLiteral("|JPEG2000 (JP2)|*.jp2|JPEG2000 Code Stream (J2K)|*.j2k")));
        QCOMPARE(odpovidac.Zaznamy().size(), 0);
        const fs::path zpet = tmp_ / "zpet.ppm";
        QCOMPARE(RunTool("opj_decompress -quiet -i " + Quote(cil) + " -o " + Quote(zpet)).exitCode, 0);
        const auto pixely = [](const fs::path& f) { return RunTool("convert " + Quote(f) + " -depth 8 rgb:- | md5sum").output; };
        QCOMPARE(pixely(zpet), pixely(ppm));
    }

    // Icons, cursors, PNM and WBMP files made by ImageMagick and netpbm open
    // from the open dialog, which offers them; the picture is saved under
    // those names, and the tools read what was saved.
    void ikonyAPnm() {
        const fs::path ico = Vyrobit(tmp_ / "ikona.ico", "rose: -resize 64x64! -define icon:auto-resize=48,16 ICO:");
        const fs::path pgm = Vyrobit(tmp_ / "seda.pgm", "rose: -colorspace gray -compress none PGM:");
        const fs::path pbm = tmp_ / "cb.pbm";
        QCOMPARE(RunTool("convert -size 30x20 pattern:checkerboard -monochrome " + Quote(pbm)).exitCode, 0);
        const fs::path wbmp = tmp_ / "cb.wbmp";
        QCOMPARE(RunTool("pbmtowbmp " + Quote(pbm) + " > " + Quote(wbmp)).exitCode, 0);
        THlavni h({Q(ico)});
        Jadrko::TZaznamovyOdpovidac odpovidac;
        TFrontaDialogu dialogy;
        h.FormShow();
        QCOMPARE(odpovidac.Zaznamy().size(), 0);
        QVERIFY(h.windowTitle().startsWith(QStringLiteral("ikona.ico, 48 x 48 bodů, ")));
        for (const fs::path& f : {pgm, wbmp}) {
            dialogy.Zaradit(Q(f));
            h.Akce_Otevrit->trigger();
            QCOMPARE(h.AktualniSoubor, Q(f));
        }
        QCOMPARE(h.ImageView1->IEBitmap()->Width(), 30);
        const QString otevreni = QString::fromStdString(dialogy.otevreni.at(0).Filter);
        for (const char* pripona : {"*.ico", "*.cur", "*.pgm", "*.pbm", "*.ppm", "*.wbmp"})
            QVERIFY2(otevreni.contains(QString::fromLatin1(pripona)), pripona);
        QCOMPARE(odpovidac.Zaznamy().size(), 0);

        dialogy.Zaradit(Q(pgm));
        h.Akce_Otevrit->trigger();
        const auto pixely = [](const fs::path& f) {
            return RunTool("convert " + Quote(f) + " -depth 8 gray:- | md5sum").output;
        };
        for (const char* jmeno : {"ulozena.pgm", "ulozena.wbmp", "ulozena.ico"}) {
            const fs::path cil = tmp_ / jmeno;
            dialogy.Zaradit(Q(cil));
            h.Akce_Ulozit->trigger();
            QVERIFY2(fs::exists(cil), jmeno);
        }
        QCOMPARE(odpovidac.Zaznamy().size(), 0);
        QCOMPARE(pixely(tmp_ / "ulozena.pgm"), pixely(pgm));
        QCOMPARE(QString::fromStdString(RunTool("wbmptopbm " + Quote(tmp_ / "ulozena.wbmp") + " | pamfile").output)
                     .contains(QStringLiteral("70 by 46")),
                 true);
        QCOMPARE(RunTool("winicontopam " + Quote(tmp_ / "ulozena.ico") + " >/dev/null").exitCode, 0);
        const ie::TIOParamsVals& p = h.ImageView1->IO().Params();
        QCOMPARE(p.FileType, ie::ieftICO);
    }

    // PostScript and PDF, which the engine writes only: the picture saved
    // under those names through the save dialog; Ghostscript renders the
    // documents, qpdf checks the PDF and pdfimages finds the picture in it.
    void ulozitPsAPdf() {
        const fs::path png = Vyrobit(tmp_ / "obr.png", "rose: -depth 8");
        THlavni h({Q(png)});
        Jadrko::TZaznamovyOdpovidac odpovidac;
        TFrontaDialogu dialogy;
        h.FormShow();
        for (const char* jmeno : {"dokument.ps", "dokument.eps", "dokument.pdf"}) {
            const fs::path cil = tmp_ / jmeno;
            dialogy.Zaradit(Q(cil));
            h.Akce_Ulozit->trigger();
            QVERIFY2(fs::exists(cil), jmeno);
            QCOMPARE(RunTool("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=bbox " + Quote(cil) + " 2>/dev/null").exitCode,
                     0);
        }
        QCOMPARE(odpovidac.Zaznamy().size(), 0);
        const fs::path pdf = tmp_ / "dokument.pdf";
        QCOMPARE(RunTool("qpdf --check " + Quote(pdf) + " >/dev/null").exitCode, 0);
        QVERIFY(QString::fromStdString(RunTool("pdfimages -list " + Quote(pdf)).output)
                    .contains(QRegularExpression(QStringLiteral("image +70 +46 +rgb +3 +8 +image"))));
        QCOMPARE(h.ImageView1->IO().Params().FileType, ie::ieftPDF);
    }

    // TIFF pages written by libtiff's tools open with the pixels tifftopnm reads:
    // LZW with the predictor in tiles, and a Group 4 bilevel page; the open
    // dialog offers the format.
    void tiffOtevrit_data() {
        QTest::addColumn<QString>("tiffcp");  // tiffcp's arguments
        QTest::addColumn<QString>("titulek");
        QTest::newRow("LZW tiles") << "-c lzw:2 -t -w 16 -l 16" << "ruze.tif, 70 x 46 bodů, 16M barev, 72 DPI, 100 %";
        QTest::newRow("G4") << "-c g4" << "ruze.tif, 70 x 46 bodů, 2 barev, 72 DPI, 100 %";
    }
    void tiffOtevrit() {
        QFETCH(QString, tiffcp);
        QFETCH(QString, titulek);
        const bool bilevel = tiffcp.contains(QStringLiteral("g4"));
        const fs::path zdroj = Vyrobit(tmp_ / "zdroj.tif", std::string("rose: -resize 70x46! -density 72 -units PixelsPerInch ") +
                                                                (bilevel ? "-monochrome -depth 1 " : "") + "-compress none");
        const fs::path tif = tmp_ / "ruze.tif";
        QCOMPARE(RunTool("tiffcp " + tiffcp.toStdString() + " " + Quote(zdroj) + " " + Quote(tif)).exitCode, 0);
        THlavni h({Q(tif)});
        Jadrko::TZaznamovyOdpovidac odpovidac;
        TFrontaDialogu dialogy;
        h.FormShow();
        QCOMPARE(odpovidac.Zaznamy().size(), 0);
        QCOMPARE(h.windowTitle(), titulek);
        ie::TIEBitmap* b = h.ImageView1->IEBitmap();
        const std::string ppm = RunTool("tifftopnm " + Quote(tif) + " 2>/dev/null | pnmtoplainpnm").output;
        std::istringstream vstup(ppm);
        std::string magie;
        int w = 0, hh = 0, maximum = 1;
        vstup >> magie >> w >> hh;
        if (magie != "P1") vstup >> maximum;
        QCOMPARE(w, b->Width());
        QCOMPARE(hh, b->Height());
        for (int y = 0; y < hh; ++y)
            for (int x = 0; x < w; ++x) {
                if (magie == "P1") {
                    char c = 0;
                    vstup >> c;  // plain bilevel digits need no separator
                    const int v = c - '0';
                    const bool bila = b->RowPointer(y)[x >> 3] & (0x80 >> (x & 7));
                    QCOMPARE(bila, v == 0);
                } else {
                    int r = 0, g = 0, m = 0;
                    vstup >> r >> g >> m;
                    const ie::TRGB p = b->GetPixelRGB(x, y);
                    const std::array<int, 3> nase{p.r, p.g, p.b}, jejich{r, g, m};
                    QCOMPARE(nase, jejich);
                }
            }
        dialogy.Zaradit(QString());
        h.Akce_Otevrit->trigger();
        QVERIFY(QString::fromStdString(dialogy.otevreni.at(0).Filter).contains(QStringLiteral("*.tif;*.tiff")));
    }

    // A GIF animation opens on its first frame at the size of its screen, and the
    // picture is saved as a GIF that gifsicle and giftopnm read.
    void gifOtevritAUlozit() {
        const fs::path gif = Vyrobit(tmp_ / "animace.gif",
                                     "-delay 10 -size 64x48 xc:red \\( -size 20x20 xc:blue -repage +5+5 \\) "
                                     "\\( -size 10x10 xc:green -repage +30+20 \\)");
        THlavni h({Q(gif)});
        Jadrko::TZaznamovyOdpovidac odpovidac;
        TFrontaDialogu dialogy;
        h.FormShow();
        QCOMPARE(odpovidac.Zaznamy().size(), 0);
        QCOMPARE(h.ImageView1->IEBitmap()->Width(), 64);
        QVERIFY(h.windowTitle().startsWith(QStringLiteral("animace.gif, 64 x 48 bodů, ")));
        dialogy.Zaradit(QString());
        h.Akce_Otevrit->trigger();
        QVERIFY(QString::fromStdString(dialogy.otevreni.at(0).Filter).contains(QStringLiteral("|CompuServe Bitmap (GIF)|*.gif")));

        const fs::path cil = tmp_ / "kopie.gif";
        dialogy.Zaradit(Q(cil));
        h.Akce_Ulozit->trigger();
        QVERIFY(QString::fromStdString(dialogy.ulozeni.at(0).Filter).contains(QStringLiteral("|CompuServe Bitmap (GIF)|*.gif|")));
        QCOMPARE(odpovidac.Zaznamy().size(), 0);
        const auto info = RunTool("gifsicle --info " + Quote(cil));
        QCOMPARE(info.exitCode, 0);
        QVERIFY(QString::fromStdString(info.output).contains(QStringLiteral("1 image")));
        const auto pixely = [](const fs::path& f, const std::string& volby) {
            return RunTool("giftopnm " + volby + Quote(f) + " | ppmtoppm | md5sum").output;
        };
        QCOMPARE(pixely(cil, ""), pixely(gif, "--image=1 "));
    }

    // Save as -> Windows Bitmap -> Rozšířené... -> "2 barvy (1 bit)" -> OK, then the
    // save dialog's Storno, in the real dialogs: the parameters are those read (the
    // caption keeps "16M barev") and the next plain save as BMP writes 24 bits. The
    // same steps ended with a name write the 1-bit file, so the page did take effect,
    // and after that save too the parameters are those read.
    void zruseneUlozeniVratiParametry() {
        THlavni h({Q(ruze_)});
        Jadrko::TZaznamovyOdpovidac odpovidac;
        TSkutecneDialogy skutecne;
        h.FormShow();
        const QString titulek = h.windowTitle();
        QVERIFY(titulek.contains(QStringLiteral(" 16M barev, ")));
        const ie::TIOParamsVals& p = h.ImageView1->IO().Params();
        const auto stav = [&p] {
            return std::vector<int>{p.BitsPerSample, p.SamplesPerPixel, int(p.FileType), p.BMP_Compression};
        };
        const std::vector<int> precteno = stav();

        // Runs the advanced page with one bit in the open save dialog, then ends the
        // dialog with the given name or, when it is empty, with Storno.
        const auto ulozitJednobitove = [&](const QString& jmeno) {
            bool stranka = false, dialog = false;
            TPriModalnimOkne ulozeni([&](QWidget* w) {
                auto* d = qobject_cast<app::TUlozitObrazek*>(w);
                if (!d) return;
                dialog = true;
                const QString bmp = QStringLiteral("Windows Bitmap (BMP) (*.bmp)");
                d->selectNameFilter(bmp);
                emit d->filterSelected(bmp);
                TPriModalnimOkne parametry([&](QWidget* w2) {
                    auto* pd = qobject_cast<app::TParametryUlozeni*>(w2);
                    auto* bity = pd ? pd->findChild<QComboBox*>(QStringLiteral("BmpHloubka")) : nullptr;
                    if (!bity) return;
                    stranka = bity->currentText() == QStringLiteral("16M barev (24 bitů)");
                    bity->setCurrentIndex(0);
                    pd->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
                });
                d->Rozsirene->click();
                if (jmeno.isEmpty()) {
                    d->reject();
                } else {
                    NapsatJmenoAUlozit(*d, jmeno);
                }
            });
            h.Akce_Ulozit->trigger();
            QVERIFY(dialog);
            QVERIFY(stranka);
        };
        const auto hloubka = [](const fs::path& f) {
            return QString::fromStdString(RunTool("identify -format '%z %k' " + Quote(f)).output).trimmed();
        };

        ulozitJednobitove(QString());
        QCOMPARE(stav(), precteno);
        QCOMPARE(h.windowTitle(), titulek);
        h.AkceZvetseni[3]->trigger();  // the caption rebuilt from the parameters
        QVERIFY(h.windowTitle().contains(QStringLiteral(" 16M barev, ")));
        const fs::path plne = tmp_ / "po zruseni.bmp";
        {
            TFrontaDialogu dialogy;
            dialogy.Zaradit(Q(plne));
            h.Akce_Ulozit->trigger();
        }
        QCOMPARE(hloubka(plne).section(u' ', 0, 0), QStringLiteral("8"));

        const fs::path jednobitove = tmp_ / "jednobitove.bmp";
        ulozitJednobitove(Q(jednobitove));
        QCOMPARE(hloubka(jednobitove), QStringLiteral("1 2"));
        QCOMPARE(odpovidac.Zaznamy().size(), 0);
        // The page served that save only.
        QCOMPARE(p.BitsPerSample, precteno[0]);
        QCOMPARE(p.SamplesPerPixel, precteno[1]);
        QVERIFY(h.windowTitle().contains(QStringLiteral(" 16M barev, ")));
        const fs::path potom = tmp_ / "po ulozeni.bmp";
        {
            TFrontaDialogu dialogy;
            dialogy.Zaradit(Q(potom));
            h.Akce_Ulozit->trigger();
        }
        QCOMPARE(hloubka(potom).section(u' ', 0, 0), QStringLiteral("8"));
    }

    // Runs one save through the real save dialog: the type chosen by its entry's
    // text, optionally its advanced page handled by the page function (which ends it),
    // then the name. Returns false when a dialog did not come.
    static bool UlozitDialogem(THlavni& h, const QString& filtr, const QString& jmeno,
                               const std::function<void(app::TParametryUlozeni&)>& stranka = {}) {
        bool dialog = false, strankaByla = !stranka;
        TPriModalnimOkne ulozeni([&](QWidget* w) {
            auto* d = qobject_cast<app::TUlozitObrazek*>(w);
            if (!d) return;
            dialog = true;
            d->selectNameFilter(filtr);
            emit d->filterSelected(filtr);
            if (stranka) {
                TPriModalnimOkne parametry([&](QWidget* w2) {
                    if (auto* pd = qobject_cast<app::TParametryUlozeni*>(w2)) {
                        strankaByla = true;
                        stranka(*pd);
                    }
                });
                d->Rozsirene->click();
            }
            NapsatJmenoAUlozit(*d, jmeno);
        });
        h.Akce_Ulozit->trigger();
        return dialog && strankaByla;
    }

    // The GIF page's 256 colours confirmed and saved: the GIF has its palette, and
    // neither the caption nor any later save of another type keeps the page's one
    // sample per pixel. A PNG named in the same dialog after the GIF page is full
    // colour too, and PPM stays PPM (P6). ImageMagick counts the colours written.
    void stranaGifNeprosakuje() {
        THlavni h({Q(ruze_)});
        Jadrko::TZaznamovyOdpovidac odpovidac;
        TSkutecneDialogy skutecne;
        h.FormShow();
        const QString titulek = h.windowTitle();
        QVERIFY(titulek.contains(QStringLiteral(" 16M barev, ")));
        const auto gifStranka = [](app::TParametryUlozeni& pd) {
            auto* barvy = pd.findChild<QComboBox*>(QStringLiteral("GifBarvy"));
            QVERIFY(barvy);
            barvy->setCurrentIndex(7);
            pd.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        };
        const QString gif = QStringLiteral("CompuServe Bitmap (GIF) (*.gif)");
        const auto barev = [](const fs::path& f) {
            return QString::fromStdString(RunTool("identify -format '%k' " + Quote(f)).output).trimmed().toInt();
        };
        const int zdroj = barev(ruze_);
        QVERIFY(zdroj > 256);

        const fs::path kopieGif = tmp_ / "stranka.gif";
        QVERIFY(UlozitDialogem(h, gif, Q(kopieGif), gifStranka));
        QVERIFY(barev(kopieGif) <= 256);
        QCOMPARE(h.windowTitle(), titulek);

        // The page confirmed, then the name of another type in the same dialog.
        const fs::path vTemzeDialogu = tmp_ / "stejny dialog.png";
        QVERIFY(UlozitDialogem(h, gif, Q(vTemzeDialogu), gifStranka));
        QCOMPARE(barev(vTemzeDialogu), zdroj);
        QCOMPARE(h.windowTitle(), titulek);

        // Later saves of the same window, through the dialog of each type.
        const std::vector<std::pair<QString, std::string>> typy = {
            {QStringLiteral("Portable Network Graphics (PNG) (*.png)"), "pozdeji.png"},
            {QStringLiteral("TIFF Bitmap (TIF) (*.tif)"), "pozdeji.tif"},
            {QStringLiteral("Windows Bitmap (BMP) (*.bmp)"), "pozdeji.bmp"},
            {QStringLiteral("PaintBrush (PCX) (*.pcx)"), "pozdeji.pcx"},
            {QStringLiteral("Targa Bitmap (TGA) (*.tga)"), "pozdeji.tga"},
            {QStringLiteral("Portable PixMap (PPM) (*.ppm)"), "pozdeji.ppm"},
        };
        for (const auto& [filtr, jmeno] : typy) {
            const fs::path cil = tmp_ / jmeno;
            QVERIFY2(UlozitDialogem(h, filtr, Q(cil)), qPrintable(filtr));
            QVERIFY2(barev(cil) > 256, jmeno.c_str());
        }
        const std::vector<uint8_t> ppm = testsupport::ReadFileBytes(tmp_ / "pozdeji.ppm");
        QCOMPARE(std::string(ppm.begin(), ppm.begin() + 2), std::string("P6"));
        // The PPM holds the picture's own pixels: netpbm reads them as the view has them.
        const auto pnm = RunTool("pamfile " + Quote(tmp_ / "pozdeji.ppm"));
        QVERIFY2(QString::fromStdString(pnm.output).contains(QStringLiteral("210 by 140")), pnm.output.c_str());
        QCOMPARE(h.windowTitle(), titulek);
        QCOMPARE(odpovidac.Zaznamy().size(), 0);
    }

    // Each save type writes what its name says, whatever the picture was read as:
    // PGM a P5 file, PBM a P4 file, the OS/2 bitmap the 12-byte OS/2 header and the
    // Windows bitmap (of a picture read from an OS/2 bitmap) the 40-byte one.
    void typUlozeniPodleNazvu_data() {
        QTest::addColumn<QString>("filtr");
        QTest::addColumn<QString>("jmeno");
        QTest::addColumn<QString>("zdroj");  // empty: the colour JPEG
        QTest::addColumn<QString>("file");   // what file(1) tells of the copy
        QTest::newRow("PGM") << "Portable GrayMap (PGM) (*.pgm)"
                             << "sede.pgm"
                             << ""
                             << "Netpbm image data, size = 210 x 140, rawbits, greymap";
        QTest::newRow("PBM") << "Portable BitMap (PBM) (*.pbm)"
                             << "cernobile.pbm"
                             << ""
                             << "Netpbm image data, size = 210 x 140, rawbits, bitmap";
        QTest::newRow("PPM") << "Portable PixMap (PPM) (*.ppm)"
                             << "barevne.ppm"
                             << ""
                             << "Netpbm image data, size = 210 x 140, rawbits, pixmap";
        QTest::newRow("OS/2") << "OS/2 Bitmap (BMP) (*.bmp)"
                              << "os2.bmp"
                              << ""
                              << "PC bitmap, OS/2 1.x format, 210 x 140";
        QTest::newRow("Windows from OS/2") << "Windows Bitmap (BMP) (*.bmp)"
                                           << "windows.bmp"
                                           << "os2zdroj.bmp"
                                           << "PC bitmap, Windows 3.x format, 70 x 46 x 24";
    }
    void typUlozeniPodleNazvu() {
        QFETCH(QString, filtr);
        QFETCH(QString, jmeno);
        QFETCH(QString, zdroj);
        QFETCH(QString, file);
        const fs::path vstup =
            zdroj.isEmpty() ? ruze_ : Vyrobit(tmp_ / zdroj.toStdString(), "rose: -type truecolor BMP2:");
        THlavni h({Q(vstup)});
        Jadrko::TZaznamovyOdpovidac odpovidac;
        TSkutecneDialogy skutecne;
        h.FormShow();
        const QString titulek = h.windowTitle();
        const fs::path cil = tmp_ / jmeno.toStdString();
        QVERIFY(UlozitDialogem(h, filtr, Q(cil)));
        QCOMPARE(odpovidac.Zaznamy().size(), 0);
        const auto popis = RunTool("file -b " + Quote(cil));
        QVERIFY2(QString::fromStdString(popis.output).startsWith(file), popis.output.c_str());
        // ImageMagick reads what was written at the picture's size.
        const auto id = RunTool("identify -format '%wx%h' " + Quote(cil));
        QCOMPARE(id.exitCode, 0);
        QCOMPARE(h.windowTitle(), titulek);
    }

    // The picture saved as PSD from the view: one merged picture that ImageMagick
    // reads with the view's pixels.
    void ulozitPsd() {
        const fs::path png = Vyrobit(tmp_ / "psdzdroj.png", "rose: -resize 64x40! -type truecolor");
        THlavni h({Q(png)});
        Jadrko::TZaznamovyOdpovidac odpovidac;
        TFrontaDialogu dialogy;
        h.FormShow();
        const fs::path cil = tmp_ / "kopie.psd";
        dialogy.Zaradit(Q(cil));
        h.Akce_Ulozit->trigger();
        QCOMPARE(odpovidac.Texty(), QStringList());
        const auto pixely = [](const fs::path& f) {
            return RunTool("convert " + Quote(f.string() + "[0]") + " -depth 8 rgb:- | md5sum").output;
        };
        QCOMPARE(
            QString::fromStdString(RunTool("identify -format '%wx%h %m\\n' " + Quote(cil)).output).section(u'\n', 0, 0),
            QStringLiteral("64x40 PSD"));
        QCOMPARE(pixely(cil), pixely(png));
    }

    // A save that fails is told in Czech to its end, from the engine's reason: a
    // file the system's size limit cannot hold (the old file kept whole), a folder
    // that does not exist. The engine's own words stay behind the details button.
    void neulozeno_data() {
        QTest::addColumn<QString>("cil");  // under the test's folder
        QTest::addColumn<int>("limit");    // RLIMIT_FSIZE for the save, 0: none
        QTest::addColumn<QString>("pricina");
        QTest::newRow("size limit") << "velky.bmp" << 4096 << "Soubor by byl větší, než systém dovoluje.";
        QTest::newRow("no folder") << "neni/kopie.bmp" << 0 << "Soubor nebo složka neexistuje.";
    }
    void neulozeno() {
        QFETCH(QString, cil);
        QFETCH(int, limit);
        QFETCH(QString, pricina);
        THlavni h({Q(ruze_)});
        Jadrko::TZaznamovyOdpovidac odpovidac;
        TFrontaDialogu dialogy;
        h.FormShow();
        const fs::path soubor = tmp_ / cil.toStdString();
        const bool stary = fs::exists(soubor.parent_path());
        if (stary) testsupport::WriteFileBytes(soubor, {'s', 't', 'a', 'r', 'y'});
        dialogy.Zaradit(Q(soubor));
        {
            std::optional<TLimitVelikosti> omezeni;
            if (limit) omezeni.emplace(limit);
            h.Akce_Ulozit->trigger();
        }
        QCOMPARE(odpovidac.Zaznamy().size(), 1);
        const Jadrko::TPozadavek& z = odpovidac.Zaznamy()[0];
        QCOMPARE(z.text, QStringLiteral("Soubor ") + Q(soubor) + QStringLiteral(" nelze uložit: ") + pricina);
        QVERIFY(!z.podrobnosti.isEmpty());
        if (stary) QCOMPARE(testsupport::ReadFileBytes(soubor), (std::vector<uint8_t>{'s', 't', 'a', 'r', 'y'}));
        QVERIFY(!fs::exists(tmp_ / "neni"));
    }

    // ---- The caption -------------------------------------------------------------

    void textBarev() {
        const std::map<int, QString> tabulka{{1, "2"},    {2, "4"},   {3, "8"},   {4, "16"},      {5, "32"},
                                             {6, "64"},   {7, "128"}, {8, "256"}, {16, "65.536"}, {24, "16M"},
                                             {32, "32M"}, {0, "--"},  {48, "--"}, {12, "--"}};
        for (const auto& [bity, text] : tabulka) QCOMPARE(THlavni::TextBarev(bity), text);
    }

    // Each format the engine reads and writes: opened from the command line (the
    // caption from its parameters) and saved through the save dialog as the same
    // format, which ImageMagick then reads.
    void otevritAUlozitFormat_data() {
        QTest::addColumn<QString>("vyroba");   // ImageMagick's arguments, the file last
        QTest::addColumn<QString>("soubor");
        QTest::addColumn<QString>("titulek");
        QTest::addColumn<QString>("kopie");
        QTest::addColumn<QString>("identify");  // of the copy: "%wx%h %m"
        QTest::newRow("PNG") << "rose: -resize 30x20! -density 72 -units PixelsPerInch"
                             << "obr.png"
                             << "obr.png, 30 x 20 bodů, 16M barev, 72 DPI, 100 %"
                             << "kopie.png"
                             << "30x20 PNG";
        QTest::newRow("TIFF") << "rose: -density 72 -units PixelsPerInch -compress lzw"
                              << "obr.tif"
                              << "obr.tif, 70 x 46 bodů, 16M barev, 72 DPI, 100 %"
                              << "kopie.tif"
                              << "70x46 TIFF";
        QTest::newRow("PNG grey 16-bit") << "-size 12x8 gradient: -colorspace gray -depth 16"
                                         << "sedy16.png"
                                         << "sedy16.png, 12 x 8 bodů, 65.536 barev, 300 DPI, 100 %"
                                         << "kopie16.png"
                                         << "12x8 PNG";
    }
    void otevritAUlozitFormat() {
        QFETCH(QString, vyroba);
        QFETCH(QString, soubor);
        QFETCH(QString, titulek);
        QFETCH(QString, kopie);
        QFETCH(QString, identify);
        const fs::path zdroj = Vyrobit(tmp_ / soubor.toStdString(), vyroba.toStdString());
        THlavni h({Q(zdroj)});
        Jadrko::TZaznamovyOdpovidac odpovidac;
        TFrontaDialogu dialogy;
        h.FormShow();
        QCOMPARE(h.windowTitle(), titulek);
        const fs::path cil = tmp_ / kopie.toStdString();
        dialogy.Zaradit(Q(cil));
        h.Akce_Ulozit->trigger();
        QCOMPARE(odpovidac.Zaznamy().size(), 0);
        const auto id = RunTool("identify -format '%wx%h %m' " + Quote(cil));
        QCOMPARE(QString::fromStdString(id.output).trimmed(), identify);
    }

    void titulekFormatu_data() {
        QTest::addColumn<QString>("soubor");
        QTest::addColumn<QString>("titulek");
        QTest::newRow("8-bit grey") << "seda.bmp"
                                    << "seda.bmp, 40 x 30 bodů, 256 barev, 96 DPI, 100 %";
        QTest::newRow("1-bit") << "bila.bmp"
                               << "bila.bmp, 17 x 9 bodů, 2 barev, 300 DPI, 100 %";
        QTest::newRow("4-bit") << "sestnact.bmp"
                               << "sestnact.bmp, 70 x 46 bodů, 16 barev, 300 DPI, 100 %";
        QTest::newRow("32-bit") << "alfa.bmp"
                                << "alfa.bmp, 20 x 10 bodů, 32M barev, 300 DPI, 100 %";
    }
    void titulekFormatu() {
        QFETCH(QString, soubor);
        QFETCH(QString, titulek);
        THlavni h({Q(tmp_ / soubor.toStdString())});
        Jadrko::TZaznamovyOdpovidac odpovidac;
        h.FormShow();
        QCOMPARE(h.windowTitle(), titulek);
    }

    // ---- Zoom --------------------------------------------------------------------

    void zoomKroky_data() {
        QTest::addColumn<bool>("zvetsit");
        QTest::addColumn<double>("pred");
        QTest::addColumn<double>("po");
        QTest::addColumn<int>("pipnuti");
        QTest::newRow("out 100") << false << 100.0 << 80.0 << 0;
        QTest::newRow("out 12") << false << 12.0 << 10.0 << 0;  // 9.6 rounds to 10
        QTest::newRow("out 11") << false << 11.0 << 10.0 << 1;  // 8.8 rounds to 9
        QTest::newRow("out 10") << false << 10.0 << 10.0 << 1;
        // A picture fitted below the floor is not enlarged to it.
        QTest::newRow("out 1.43") << false << 1.43 << 1.43 << 1;
        QTest::newRow("in 100") << true << 100.0 << 120.0 << 0;
        QTest::newRow("in 833") << true << 833.0 << 1000.0 << 0;  // 999.6
        QTest::newRow("in 834") << true << 834.0 << 1000.0 << 1;  // 1000.8 rounds to 1001
        QTest::newRow("in 1000") << true << 1000.0 << 1000.0 << 1;
        QTest::newRow("in 62.5") << true << 62.5 << 75.0 << 0;
    }
    void zoomKroky() {
        QFETCH(bool, zvetsit);
        QFETCH(double, pred);
        QFETCH(double, po);
        QFETCH(int, pipnuti);
        THlavni h({Q(ruze_)});
        Jadrko::TZaznamovyOdpovidac odpovidac;
        h.FormShow();
        int pipnulo = 0;
        h.Pipnuti = [&] { ++pipnulo; };
        h.ImageView1->SetZoom(pred);
        (zvetsit ? h.Akce_Zvetsit : h.Akce_Zmensit)->trigger();
        QCOMPARE(h.ImageView1->Zoom(), po);
        QCOMPARE(pipnulo, pipnuti);
    }

    void zoomPredvolby() {
        THlavni h({Q(ruze_)});
        Jadrko::TZaznamovyOdpovidac odpovidac;
        h.resize(150, 100);
        h.show();
        QVERIFY(QTest::qWaitForWindowExposed(&h));
        h.FormShow();
        const int ocekavane[14] = {0, 10, 25, 50, 75, 85, 100, 115, 125, 150, 200, 250, 300, 400};
        for (int i = 1; i < 14; ++i) {
            h.AkceZvetseni[size_t(i)]->trigger();
            QCOMPARE(h.ImageView1->Zoom(), double(ocekavane[i]));
            QVERIFY(h.windowTitle().endsWith(QStringLiteral(", %1 %").arg(ocekavane[i])));
        }
        // "Podle formuláře": a picture larger than the window shrinks to it.
        h.AkceZvetseni[0]->trigger();
        QVERIFY(h.ImageView1->AutoShrink());
        const QSize okno = h.ImageView1->viewport()->size();
        const QRect obraz = h.ImageView1->ImageRect();
        QVERIFY(obraz.width() <= okno.width() && obraz.height() <= okno.height());
        QVERIFY(obraz.width() == okno.width() || obraz.height() == okno.height());
        QVERIFY(h.ImageView1->Zoom() < 100);
        // Zooming out leaves fitting.
        const double fit = h.ImageView1->Zoom();
        h.Akce_Zmensit->trigger();
        QVERIFY(!h.ImageView1->AutoShrink());
        QCOMPARE(h.ImageView1->Zoom(), std::nearbyint(fit * 0.8));
        // The shortcut texts of the menu.
        QCOMPARE(h.AkceZvetseni[0]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_0));
        QCOMPARE(h.AkceZvetseni[6]->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_0));
        QCOMPARE(h.Akce_Ulozit->shortcut(), QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_S));
    }

    void menu() {
        THlavni h;
        QStringList polozky;
        for (QAction* a : h.PopupMenu1->actions()) polozky << (a->isSeparator() ? QStringLiteral("-") : a->text());
        QCOMPARE(polozky, (QStringList{"Otevřít", "Uložit jako ...", "-", "Kopírovat do schránky", "Vlastnosti souboru",
                                       "Zvětšení obrázku", "Přizpůsobit formulář", "Tisk", "-", "Nápověda",
                                       "O programu Zorka", "-", "Konec"}));
        QStringList zvetseni;
        for (QAction* a : h.Menu_Zvetseni->actions()) zvetseni << (a->isSeparator() ? QStringLiteral("-") : a->text());
        QCOMPARE(zvetseni, (QStringList{"Podle formuláře", "-", "10 %", "25 %", "50 %", "75 %", "85 %", "100 %",
                                        "115 %", "125 %", "150 %", "200 %", "250 %", "300 %", "400 %"}));
    }

    // ---- Fitting the window ---------------------------------------------------------

    void prizpusobitFormular() {
        THlavni h({Q(ruze_)});
        Jadrko::TZaznamovyOdpovidac odpovidac;
        h.show();
        QVERIFY(QTest::qWaitForWindowExposed(&h));
        h.FormShow();
        h.AkceZvetseni[9]->trigger();  // 150 %
        h.Akce_PrizpusobFormular->trigger();
        QCOMPARE(h.size(), QSize(315 + 2, 210 + 2));
        // Wider than the screen: the screen less 30.
        const fs::path siroky = Vyrobit(tmp_ / "siroky.bmp", "-size 5000x20 xc:navy BMP3:");
        THlavni s({Q(siroky)});
        s.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s));
        s.FormShow();
        s.Akce_PrizpusobFormular->trigger();
        QCOMPARE(s.width(), s.screen()->geometry().width() - 30);
        QCOMPARE(s.height(), 22);
    }

    // ---- Copy ------------------------------------------------------------------------

    void kopirovat() {
        THlavni h({Q(seda_)});
        Jadrko::TZaznamovyOdpovidac odpovidac;
        h.FormShow();
        QGuiApplication::clipboard()->clear();
        h.Akce_Kopirovat->trigger();
        QCOMPARE(odpovidac.Zaznamy().size(), 0);
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        QVERIFY(data && data->hasFormat("image/bmp"));
        const QByteArray bmp = data->data("image/bmp");
        // File header, then the 40-byte DIB header of the 40 x 30 picture as read
        // (24 bits: palettes are expanded on reading), 96 DPI as pixels per metre.
        QCOMPARE(bmp.left(2), QByteArray("BM"));
        const auto le32 = [&](int at) {
            return quint32(quint8(bmp[at])) | quint32(quint8(bmp[at + 1])) << 8 | quint32(quint8(bmp[at + 2])) << 16 |
                   quint32(quint8(bmp[at + 3])) << 24;
        };
        QCOMPARE(le32(2), quint32(bmp.size()));
        QCOMPARE(le32(10), quint32(14 + 40));
        QCOMPARE(le32(14), 40u);
        QCOMPARE(le32(18), 40u);
        QCOMPARE(le32(22), 30u);
        QCOMPARE(quint8(bmp[28]), quint8(24));
        QCOMPARE(le32(38), 3779u);  // 96 * 39.3700787
        QCOMPARE(bmp.size(), 14 + 40 + 120 * 30 + 4);
        // What another program pastes: ImageMagick reads the same pixels as the file's.
        const fs::path vlozeny = tmp_ / "vlozeny.bmp";
        testsupport::WriteFileBytes(vlozeny, std::vector<uint8_t>(bmp.begin(), bmp.end()));
        const auto rozdil = RunTool("compare -metric AE " + Quote(vlozeny) + " " + Quote(seda_) + " null: 2>&1");
        QCOMPARE(QString::fromStdString(rozdil.output).trimmed(), QStringLiteral("0"));
        // The private format holds the raw serialisation.
        QVERIFY(data->hasFormat("application/x-iebitmap-raw-format"));
        QVERIFY(data->data("application/x-iebitmap-raw-format").startsWith("TIEBITMAPRAW"));
        QVERIFY(data->hasImage());
    }

    // ---- Print, help, about, properties ----------------------------------------------

    void tiskBezSouboru() {
        THlavni h;
        Jadrko::TZaznamovyOdpovidac odpovidac;
        h.Akce_Tisk->trigger();
        QCOMPARE(odpovidac.Texty(), QStringList{QStringLiteral("Příkaz nelze provést - není vybrán žádný soubor.")});
    }

    void tiskOtevreDialog() {
        THlavni h({Q(ruze_)});
        Jadrko::TZaznamovyOdpovidac odpovidac;
        h.FormShow();
        QString titulek;
        QSize velikost;
        QTimer::singleShot(0, &h, [&] {
            if (auto* t = qobject_cast<app::TTisk*>(QApplication::activeModalWidget())) {
                titulek = t->windowTitle();
                velikost = t->Obrazek().size();
                t->reject();
            }
        });
        h.Akce_Tisk->trigger();
        QCOMPARE(titulek, QStringLiteral("Tisk - ruže foto.jpg"));
        QCOMPARE(velikost, QSize(210, 140));
    }

    void oProgramuAVlastnosti() {
        THlavni h({Q(ruze_)});
        Jadrko::TZaznamovyOdpovidac odpovidac;
        h.FormShow();
        h.Akce_OProgramu->trigger();
        h.Akce_Vlastnosti->trigger();
        QCOMPARE(odpovidac.Zaznamy().size(), 2);
        QCOMPARE(odpovidac.Zaznamy()[0].druh, Jadrko::TDruh::OProgramu);
        QVERIFY(odpovidac.Zaznamy()[0].text.contains(QStringLiteral("2010-12-20")));
        QCOMPARE(odpovidac.Zaznamy()[1].druh, Jadrko::TDruh::Vlastnosti);
        QCOMPARE(odpovidac.Zaznamy()[1].hodnota, Q(ruze_));
    }

    void napoveda() {
        TNavod n;
        n.show();
        QVERIFY(QTest::qWaitForWindowExposed(&n));
        QCOMPARE(n.windowTitle(), QStringLiteral("Nápověda k programu Zorka"));
        QCOMPARE(n.TextNapovedy->toPlainText(), TNavod::ZobrazTema(1));
        int uzlu = 0;
        QTreeWidgetItem* podleFormulare = nullptr;
        for (QTreeWidgetItemIterator it(n.TreeView1); *it; ++it) {
            ++uzlu;
            QVERIFY(!(*it)->childCount() || (*it)->isExpanded());
            if ((*it)->text(0) == QStringLiteral("Podle formuláře")) podleFormulare = *it;
        }
        QCOMPARE(uzlu, 16);
        QVERIFY(podleFormulare);
        QCOMPARE(podleFormulare->parent()->text(0), QStringLiteral("Zvětšení obrázku"));
        QCOMPARE(podleFormulare->parent()->parent()->text(0), QStringLiteral("Přehled funkcí"));
        // The keys the overview names are those the window's actions answer to.
        THlavni h;
        const auto polozka = [&](int i) { return n.TreeView1->topLevelItem(2)->child(i)->text(0); };
        QCOMPARE(polozka(0), QStringLiteral("Otevřít soubor   ") + h.Akce_Otevrit->shortcut().toString());
        QCOMPARE(polozka(0), QStringLiteral("Otevřít soubor   Ctrl+O"));
        QCOMPARE(polozka(1), QStringLiteral("Uložit jako ...   ") + h.Akce_Ulozit->shortcut().toString());
        QCOMPARE(polozka(1), QStringLiteral("Uložit jako ...   Ctrl+Shift+S"));
        QCOMPARE(polozka(2), QStringLiteral("Kopírovat do schránky   ") + h.Akce_Kopirovat->shortcut().toString());
        n.TreeView1->setCurrentItem(podleFormulare);
        QCOMPARE(n.TextNapovedy->toPlainText(), TNavod::ZobrazTema(9));
        for (int i = 1; i <= 16; ++i) QVERIFY(!TNavod::ZobrazTema(i).isEmpty());
        QVERIFY(TNavod::ZobrazTema(0).isEmpty());
        QVERIFY(TNavod::ZobrazTema(17).isEmpty());
    }
};

int main(int argc, char** argv) {
    ie::EngineStartup();
    int vysledek = 0;
    {
        app::TAplikace aplikace(argc, argv);
        QCoreApplication::setApplicationName("Zorka");
        QCoreApplication::setApplicationVersion("1.3.0.0");
        Jadrko::NastavTitulekAplikace(QStringLiteral("Zorka"));
        TestZorka test;
        vysledek = QTest::qExec(&test, argc, argv);
    }
    ie::EngineShutdown();
    return vysledek;
}

#include "tst_zorka.moc"
