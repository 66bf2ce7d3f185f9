// The image view, the file dialogs and the clipboard that stand in for the view
// pack: what the view draws, how it shrinks and scrolls, its attachment to the
// engine's objects, the dialogs' filters, preview and advanced button, the
// parameters dialog, the BMP file header put before a DIB. Ends with a paint of a
// 24 MP picture fitted to a window, timed by QBENCHMARK (never asserted).
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QThread>
#include <cstring>
#include <filesystem>
#include <vector>

#include "apptest.h"
#include "akce.h"
#include "clipboardqt.h"
#include "core/iebitmap.h"
#include "core/iestartup.h"
#include "imageview.h"
#include "io/iedialogs.h"
#include "io/ieimageio.h"
#include "io/ieregistry.h"
#include "iodialogs.h"
#include "iopages/iopage.h"
#include "jadrko.h"
#include "odpovidac.h"
#include "proc/ieproc.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using testsupport::Quote;
using testsupport::RunTool;

namespace {

QRgb Bod(const QImage& obraz, int x, int y) {
    return obraz.pixel(x, y) & 0xFFFFFF;
}

}  // namespace

class TestImageView : public QObject {
    Q_OBJECT

    testsupport::TempDir tmp_;
    fs::path ctyri_, ruze_;

private slots:
    void initTestCase() {
        // 4 x 2: red, green, blue, white over black, grey, yellow, cyan.
        ctyri_ = tmp_ / "ctyri.bmp";
        const auto r = RunTool(
            "convert -size 1x1 xc:red xc:lime xc:blue xc:white +append \\( xc:black xc:gray50 xc:yellow xc:cyan "
            "+append \\) -append -density 72 -units PixelsPerInch BMP3:" +
            Quote(ctyri_));
        QCOMPARE(r.exitCode, 0);
        ruze_ = tmp_ / "ruze.jpg";
        QCOMPARE(RunTool("convert rose: -resize 210x140! -quality 92 " + Quote(ruze_)).exitCode, 0);
    }

    void kresliObrazek() {
        app::TImageView v;
        v.resize(40, 20);
        v.show();
        QVERIFY(QTest::qWaitForWindowExposed(&v));
        v.SetBackgroundStyle(app::iebsChessboard);
        // Empty: the plain background colour.
        QCOMPARE(Bod(v.Frame(), 0, 0), QRgb(0xFFFFFF));
        QCOMPARE(Bod(v.Frame(), 13, 0), QRgb(0xFFFFFF));
        v.IO().ReadFile(ctyri_.string());
        QVERIFY(!v.IO().Aborting());
        QCOMPARE(v.DpiX(), 72);
        const QImage& f = v.Frame();
        QCOMPARE(f.size(), QSize(40, 20));
        // Centred at 100 %: (18, 9) is the picture's top left pixel.
        QCOMPARE(v.ImageRect(), QRect(18, 9, 4, 2));
        const QRgb ocekavane[2][4] = {{0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF},
                                      {0x000000, 0x7F7F7F, 0xFFFF00, 0x00FFFF}};
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) QCOMPARE(Bod(f, 18 + x, 9 + y), ocekavane[y][x]);
        // The chessboard around it: both tones.
        QVERIFY(Bod(f, 0, 0) != Bod(f, 12, 0));
        QCOMPARE(Bod(f, 0, 0), Bod(f, 12, 12));
        // At 200 % each pixel covers 2 x 2.
        v.SetZoom(200);
        QCOMPARE(v.ImageRect(), QRect(16, 8, 8, 4));
        QCOMPARE(Bod(v.Frame(), 17, 9), QRgb(0xFF0000));
        QCOMPARE(Bod(v.Frame(), 23, 11), QRgb(0x00FFFF));
        // Bitmap(): the picture 1:1.
        const QImage b = v.Bitmap();
        QCOMPARE(b.size(), QSize(4, 2));
        QCOMPARE(Bod(b, 2, 1), QRgb(0xFFFF00));
        v.Clear();
        QVERIFY(v.IsEmpty());
        QVERIFY(v.Bitmap().isNull());
        QCOMPARE(Bod(v.Frame(), 20, 10), QRgb(0xFFFFFF));
    }

    void zmenseniAPosun() {
        app::TImageView v;
        int zmen = 0;
        v.OnViewChange = [&] { ++zmen; };
        v.resize(100, 100);
        v.show();
        QVERIFY(QTest::qWaitForWindowExposed(&v));
        v.IO().ReadFile(ruze_.string());
        QVERIFY(zmen > 0);
        QCOMPARE(v.Zoom(), 100.0);
        QVERIFY(v.horizontalScrollBar()->maximum() > 0);
        // Fitting: shrink only, the longer side fills the window.
        v.SetAutoShrink(true);
        QCOMPARE(v.horizontalScrollBar()->maximum(), 0);
        QVERIFY(qAbs(v.Zoom() - 100.0 * 100 / 210) < 1e-9);
        QCOMPARE(v.ImageRect().width(), 100);
        v.resize(300, 300);
        QTRY_COMPARE(v.Zoom(), 100.0);
        // Dragging scrolls a picture larger than the window.
        v.SetAutoShrink(false);
        v.resize(100, 100);
        v.SetZoom(400);
        QTRY_VERIFY(v.horizontalScrollBar()->maximum() > 0);
        const int x = v.ViewX(), y = v.ViewY();
        const int predtim = zmen;
        QTest::mousePress(v.viewport(), Qt::LeftButton, {}, QPoint(50, 50));
        QMouseEvent pohyb(QEvent::MouseMove, QPointF(30, 40), v.viewport()->mapToGlobal(QPointF(30, 40)), Qt::NoButton,
                          Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(v.viewport(), &pohyb);
        QTest::mouseRelease(v.viewport(), Qt::LeftButton, {}, QPoint(30, 40));
        QCOMPARE(v.ViewX(), x + 20);
        QCOMPARE(v.ViewY(), y + 10);
        QVERIFY(zmen > predtim);
    }

    void pripojeneObjekty() {
        auto v = std::make_unique<app::TImageView>();
        QCOMPARE(v->IO().IEBitmap(), v->IEBitmap());
        QCOMPARE(v->Proc().WorkBitmap(), v->IEBitmap());
        // Someone else's object attached to the view outlives it on a bitmap of its own.
        ie::TImageIO cizi;
        cizi.SetAttachedView(v.get());
        v->IO().ReadFile(ctyri_.string());
        QCOMPARE(cizi.IEBitmap()->Width(), 4);
        v.reset();
        QVERIFY(cizi.AttachedView() == nullptr);
        QCOMPARE(cizi.IEBitmap()->Width(), 0);
        cizi.ReadFile(ctyri_.string());
        QCOMPARE(cizi.IEBitmap()->Width(), 4);
    }

    void hlavickaBmp() {
        // A 1-bit DIB: two colour entries before the rows.
        std::vector<uint8_t> dib(40 + 8 + 4 * 2, 0);
        dib[0] = 40;
        dib[4] = 3;
        dib[8] = 2;
        dib[12] = 1;
        dib[14] = 1;
        const QByteArray bmp = app::TClipboardQt::DibToBmpFile(dib);
        QCOMPARE(bmp.size(), int(14 + dib.size()));
        QCOMPARE(bmp.left(2), QByteArray("BM"));
        QCOMPARE(quint8(bmp[10]), quint8(14 + 40 + 8));
        QVERIFY(app::TClipboardQt::DibToBmpFile(std::vector<uint8_t>(10, 0)).isEmpty());
        dib[0] = 200;  // a header longer than the block
        QVERIFY(app::TClipboardQt::DibToBmpFile(dib).isEmpty());
    }

    void filtry() {
        const QStringList f = app::TIODialogs::NameFilters(ie::SaveDialogFilter());
        QCOMPARE(f.first(), QStringLiteral("JPEG Bitmap (JPG) (*.jpg)"));
        QCOMPARE(app::TIODialogs::FilterType(f.first()), ie::ieftJPEG);
        QCOMPARE(app::TIODialogs::FilterExtension(QStringLiteral("Windows Bitmap (BMP) (*.bmp)")),
                 QStringLiteral("bmp"));
        QCOMPARE(app::TIODialogs::FilterType(QStringLiteral("Windows Bitmap (BMP) (*.bmp)")), ie::ieftBMP);
        QCOMPARE(app::TIODialogs::FilterType(QStringLiteral("Vše (*.*)")), ie::ieftUnknown);
        QCOMPARE(app::TIODialogs::NameFilters("A|*.a;*.b|B|*.c"), (QStringList{"A (*.a *.b)", "B (*.c)"}));
    }

    void nahledOtevreni() {
        ie::TIEFileDialogRequest r;
        r.InitialFolder = tmp_.path().string();
        r.FileName = "ruze.jpg";
        r.Filter = ie::OpenDialogFilter();
        r.FilterIndex = 1;
        app::TOtevritObrazek d(nullptr, r);
        QVERIFY(d.testOption(QFileDialog::DontUseNativeDialog));
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QTRY_VERIFY(!d.Nahled->pixmap().isNull());
        QCOMPARE(d.Popis->text(), QStringLiteral("210 x 140 bodů"));
        QVERIFY(d.Nahled->pixmap().width() <= d.Nahled->width());
        // A file the engine cannot read shows no picture.
        const fs::path spatny = tmp_ / "spatny.jpg";
        testsupport::WriteFileBytes(spatny, {1, 2, 3});
        QVERIFY(app::NahledSouboru(Q(spatny), QSize(100, 100)).isNull());
    }

    void ulozeniAParametry() {
        ie::TImageIO io;
        io.ReadFile(ruze_.string());
        ie::TIEFileDialogRequest r;
        r.InitialFolder = tmp_.path().string();
        r.FileName = "ruze.jpg";
        r.Filter = ie::SaveDialogFilter();
        std::vector<ie::TIEFileTypeId> rozsirene;
        app::TUlozitObrazek d(nullptr, r, [&](ie::TIEFileTypeId typ) {
            rozsirene.push_back(typ);
            return true;
        });
        QCOMPARE(d.nameFilters(), app::TIODialogs::NameFilters(ie::SaveDialogFilter()));
        QCOMPARE(d.selectedNameFilter(), d.nameFilters().first());
        QCOMPARE(d.defaultSuffix(), QStringLiteral("jpg"));
        d.Rozsirene->click();
        QCOMPARE(rozsirene, std::vector<ie::TIEFileTypeId>{ie::ieftJPEG});
        const QString bmp = QStringLiteral("Windows Bitmap (BMP) (*.bmp)");
        QVERIFY(d.nameFilters().contains(bmp));
        d.selectNameFilter(bmp);
        emit d.filterSelected(bmp);
        QCOMPARE(d.defaultSuffix(), QStringLiteral("bmp"));

        // The JPEG page writes its values into the parameters and previews the result.
        ie::TIEParamsDialogRequest p;
        p.Pages = ie::ioppJPEG;
        p.Params = &io.Params();
        p.Source = io.IEBitmap();
        io.Params().FileType = ie::ieftJPEG;
        // The quality the read JPEG had, as its reader estimated it.
        const int32_t kvalitaSouboru = io.Params().JPEG_Quality;
        app::TParametryUlozeni pd(nullptr, p);
        QVERIFY(pd.MaStranky());
        QVERIFY(!pd.NahledVysledek->pixmap().isNull());
        const QString predtim = pd.Velikost->text();
        auto* kvalita = pd.findChild<QSpinBox*>(QStringLiteral("JpegKvalita"));
        QVERIFY(kvalita);
        kvalita->setValue(10);
        QVERIFY(pd.Velikost->text() != predtim);
        QCOMPARE(io.Params().JPEG_Quality, kvalitaSouboru);  // not before OK
        pd.Prevzit();
        QCOMPARE(io.Params().JPEG_Quality, 10);
        ie::TIEParamsDialogRequest zadna;
        zadna.Pages = 0;
        zadna.Params = &io.Params();
        QVERIFY(!app::TParametryUlozeni(nullptr, zadna).MaStranky());
    }

    // The GIF page: the number of colours and interlacing reach the parameters on
    // OK, and the preview is encoded again as a control changes.
    void strankaGif() {
        ie::TImageIO io;
        io.ReadFile(ruze_.string());
        ie::TIEParamsDialogRequest p;
        p.Pages = ie::ioppGIF;
        p.Params = &io.Params();
        p.Source = io.IEBitmap();
        io.Params().FileType = ie::ieftGIF;
        app::TParametryUlozeni pd(nullptr, p);
        QVERIFY(pd.MaStranky());
        auto* barvy = pd.findChild<QComboBox*>(QStringLiteral("GifBarvy"));
        auto* prokladani = pd.findChild<QCheckBox*>(QStringLiteral("GifProkladani"));
        QVERIFY(barvy && prokladani);
        QCOMPARE(barvy->currentText(), QStringLiteral("256 barev (8 bitů)"));
        QVERIFY(!prokladani->isChecked());
        const QString predtim = pd.Velikost->text();
        barvy->setCurrentIndex(1);
        QVERIFY(pd.Velikost->text() != predtim);
        prokladani->setChecked(true);
        QCOMPARE(io.Params().BitsPerSample, 8);  // not before OK
        pd.Prevzit();
        QCOMPARE(io.Params().BitsPerSample, 2);
        QCOMPARE(io.Params().SamplesPerPixel, 1);
        QVERIFY(io.Params().GIF_Interlaced);
    }

    // The JPEG 2000 page: colour space, rate and progression reach the
    // parameters on OK; a smaller rate gives a smaller preview file.
    void strankaJ2000() {
        ie::TImageIO io;
        io.ReadFile(ruze_.string());
        ie::TIEParamsDialogRequest p;
        p.Pages = ie::ioppJPEG2000;
        p.Params = &io.Params();
        p.Source = io.IEBitmap();
        io.Params().FileType = ie::ieftJP2;
        app::TParametryUlozeni pd(nullptr, p);
        QVERIFY(pd.MaStranky());
        auto* barvy = pd.findChild<QComboBox*>(QStringLiteral("J2000Barvy"));
        auto* pomer = pd.findChild<QDoubleSpinBox*>(QStringLiteral("J2000Pomer"));
        auto* poradi = pd.findChild<QComboBox*>(QStringLiteral("J2000Poradi"));
        QVERIFY(barvy && pomer && poradi);
        QCOMPARE(barvy->currentText(), QStringLiteral("RGB"));
        QCOMPARE(pomer->value(), 1.0);
        QCOMPARE(poradi->currentIndex(), 0);
        const QString predtim = pd.Velikost->text();
        pomer->setValue(0.05);
        QVERIFY(pd.Velikost->text() != predtim);
        barvy->setCurrentIndex(0);
        poradi->setCurrentIndex(1);
        QCOMPARE(io.Params().J2000_Rate, 1.0);  // not before OK
        pd.Prevzit();
        QCOMPARE(io.Params().J2000_Rate, 0.05);
        QCOMPARE(io.Params().J2000_ColorSpace, uint8_t(0));
        QCOMPARE(io.Params().J2000_ProgressionOrder, uint8_t(1));
    }

    // Every format the save dialog offers with options has its page for the
    // advanced button: a codec that lands with option pages but no page file fails here.
    void stranky() {
        const QStringList filtry = app::TIODialogs::NameFilters(ie::SaveDialogFilter());
        QVERIFY(!filtry.isEmpty());
        for (const QString& f : filtry) {
            const ie::TIEFileFormatInfo* radek = ie::FindFormatByType(app::TIODialogs::FilterType(f));
            QVERIFY2(radek, qPrintable(f));
            if (radek->OptionPages != 0) QVERIFY2(app::iopages::MaStranku(radek->OptionPages), qPrintable(f));
        }
        // Two pages asked for at once show as two tabs in the table's order.
        ie::TImageIO io;
        io.ReadFile(ruze_.string());
        ie::TIEParamsDialogRequest obe;
        obe.Pages = ie::ioppBMP | ie::ioppJPEG;
        obe.Params = &io.Params();
        app::TParametryUlozeni d(nullptr, obe);
        auto* zalozky = d.findChild<QTabWidget*>();
        QVERIFY(zalozky);
        QCOMPARE(zalozky->count(), 2);
        QCOMPARE(zalozky->tabText(0), QStringLiteral("JPEG"));
        QCOMPARE(zalozky->tabText(1), QStringLiteral("BMP"));
    }

    // The PNG page: its controls start from the parameters, write them back on
    // OK only, and the preview is a PNG encoding of the picture.
    void strankaPng() {
        ie::TImageIO io;
        io.ReadFile(ruze_.string());
        ie::TIOParamsVals& p = io.Params();
        p.FileType = ie::ieftPNG;
        p.BitsPerSample = 8;
        p.SamplesPerPixel = 1;
        p.PNG_Filter = 2;
        p.PNG_CompressionLevel = 7;
        ie::TIEParamsDialogRequest r;
        r.Pages = ie::ioppPNG;
        r.Params = &p;
        r.Source = io.IEBitmap();
        app::TParametryUlozeni pd(nullptr, r);
        QVERIFY(pd.MaStranky());
        auto* hloubka = pd.findChild<QComboBox*>(QStringLiteral("PngHloubka"));
        auto* filtr = pd.findChild<QComboBox*>(QStringLiteral("PngFiltr"));
        auto* komprese = pd.findChild<QSpinBox*>(QStringLiteral("PngKomprese"));
        auto* prokladani = pd.findChild<QCheckBox*>(QStringLiteral("PngProkladani"));
        QVERIFY(hloubka && filtr && komprese && prokladani);
        QCOMPARE(hloubka->currentText(), QStringLiteral("256 barev (8 bitů)"));
        QCOMPARE(filtr->currentText(), QStringLiteral("Paeth"));
        QCOMPARE(komprese->value(), 7);
        QVERIFY(!prokladani->isChecked());
        QVERIFY(!pd.NahledVysledek->pixmap().isNull());
        const QString predtim = pd.Velikost->text();
        hloubka->setCurrentIndex(0);
        QVERIFY(pd.Velikost->text() != predtim);  // a 1-bit file is smaller
        komprese->setValue(0);
        prokladani->setChecked(true);
        QCOMPARE(p.BitsPerSample, 8);
        pd.Prevzit();
        QCOMPARE(p.BitsPerSample, 1);
        QCOMPARE(p.SamplesPerPixel, 1);
        QCOMPARE(p.PNG_CompressionLevel, 0);
        QVERIFY(p.PNG_Interlaced);
        hloubka->setCurrentIndex(3);
        pd.Prevzit();
        QCOMPARE(p.BitsPerSample, 8);
        QCOMPARE(p.SamplesPerPixel, 3);
    }

    // The PCX and TGA pages show the parameters as they stand and write the
    // chosen depth, compression and texts back on OK.
    void strankyPcxTga() {
        ie::TImageIO io;
        io.ReadFile(ruze_.string());
        ie::TIOParamsVals& p = io.Params();
        p.PCX_Compression = 1;
        p.TGA_Compressed = true;
        p.TGA_ImageName = "stary";

        ie::TIEParamsDialogRequest pcx;
        pcx.Pages = ie::ioppPCX;
        pcx.Params = &p;
        pcx.Source = io.IEBitmap();
        p.FileType = ie::ieftPCX;
        app::TParametryUlozeni dp(nullptr, pcx);
        QVERIFY(dp.MaStranky());
        auto* hloubka = dp.findChild<QComboBox*>(QStringLiteral("PcxHloubka"));
        auto* rle = dp.findChild<QCheckBox*>(QStringLiteral("PcxRle"));
        QVERIFY(hloubka && rle);
        QCOMPARE(hloubka->currentText(), QStringLiteral("16M barev (24 bitů)"));
        QVERIFY(rle->isChecked());
        hloubka->setCurrentIndex(1);
        rle->setChecked(false);
        QCOMPARE(p.PCX_Compression, 1);  // not before OK
        dp.Prevzit();
        QCOMPARE(p.BitsPerSample, 4);
        QCOMPARE(p.SamplesPerPixel, 1);
        QCOMPARE(p.PCX_Compression, 0);

        ie::TIEParamsDialogRequest tga;
        tga.Pages = ie::ioppTGA;
        tga.Params = &p;
        tga.Source = io.IEBitmap();
        p.FileType = ie::ieftTGA;
        app::TParametryUlozeni dt(nullptr, tga);
        QVERIFY(dt.MaStranky());
        auto* th = dt.findChild<QComboBox*>(QStringLiteral("TgaHloubka"));
        auto* trle = dt.findChild<QCheckBox*>(QStringLiteral("TgaRle"));
        auto* nazev = dt.findChild<QLineEdit*>(QStringLiteral("TgaNazev"));
        auto* autor = dt.findChild<QLineEdit*>(QStringLiteral("TgaAutor"));
        QVERIFY(th && trle && nazev && autor);
        QCOMPARE(th->currentText(), QStringLiteral("16 barev (4 bity)"));
        QCOMPARE(nazev->text(), QStringLiteral("stary"));
        th->setCurrentText(QStringLiteral("256 odstínů šedé (8 bitů)"));
        trle->setChecked(false);
        nazev->setText(QStringLiteral("Růže"));
        autor->setText(QStringLiteral("Zorka"));
        dt.Prevzit();
        QCOMPARE(p.BitsPerSample, 8);
        QCOMPARE(p.SamplesPerPixel, 1);
        QVERIFY(p.TGA_Grey);
        QVERIFY(!p.TGA_Compressed);
        QCOMPARE(QString::fromStdString(p.TGA_ImageName), QStringLiteral("Růže"));
        QCOMPARE(QString::fromStdString(p.TGA_Author), QStringLiteral("Zorka"));
    }

    // The TIFF page shows the parameters as they stand, writes the chosen
    // compression, depth, quality and texts back on OK, and its preview is a
    // TIFF of that layout.
    void strankaTiff() {
        ie::TImageIO io;
        io.ReadFile(ruze_.string());
        ie::TIOParamsVals& p = io.Params();
        p.FileType = ie::ieftTIFF;
        p.BitsPerSample = 8;
        p.SamplesPerPixel = 3;
        p.TIFF_PhotometricInterpretation = 2;
        p.TIFF_Compression = 5;
        p.TIFF_PageName = "prvni";
        ie::TIEParamsDialogRequest r;
        r.Pages = ie::ioppTIFF;
        r.Params = &p;
        r.Source = io.IEBitmap();
        app::TParametryUlozeni d(nullptr, r);
        QVERIFY(d.MaStranky());
        auto* komprese = d.findChild<QComboBox*>(QStringLiteral("TiffKomprese"));
        auto* hloubka = d.findChild<QComboBox*>(QStringLiteral("TiffHloubka"));
        auto* kvalita = d.findChild<QSpinBox*>(QStringLiteral("TiffKvalita"));
        auto* stranka = d.findChild<QLineEdit*>(QStringLiteral("TiffStranka"));
        auto* popis = d.findChild<QLineEdit*>(QStringLiteral("TiffPopis"));
        QVERIFY(komprese && hloubka && kvalita && stranka && popis);
        QCOMPARE(komprese->currentText(), QStringLiteral("LZW"));
        QCOMPARE(hloubka->currentText(), QStringLiteral("16M barev (24 bitů)"));
        QCOMPARE(stranka->text(), QStringLiteral("prvni"));
        QVERIFY(!d.NahledVysledek->pixmap().isNull());
        const QString predtim = d.Velikost->text();
        hloubka->setCurrentText(QStringLiteral("Černobílý (1 bit)"));
        komprese->setCurrentText(QStringLiteral("CCITT Group 4"));
        QVERIFY(d.Velikost->text() != predtim);  // a fax page is smaller
        kvalita->setValue(55);
        popis->setText(QStringLiteral("Růže"));
        QCOMPARE(p.TIFF_Compression, 5);  // not before OK
        d.Prevzit();
        QCOMPARE(p.TIFF_Compression, 4);
        QCOMPARE(p.BitsPerSample, 1);
        QCOMPARE(p.SamplesPerPixel, 1);
        QCOMPARE(p.TIFF_JPEGQuality, 55);
        QCOMPARE(QString::fromStdString(p.TIFF_ImageDescription), QStringLiteral("Růže"));
        hloubka->setCurrentText(QStringLiteral("CMYK (32 bitů)"));
        d.Prevzit();
        QCOMPARE(p.SamplesPerPixel, 4);
        QCOMPARE(p.TIFF_PhotometricInterpretation, 5);
    }

    // Asynchronous mode with the view attached: the read returns at once, and
    // the progress, the new picture and the finish reach the view on its own
    // thread through posted notices.
    void asynchronniCteni() {
        const fs::path velka = tmp_ / "velka.jpg";
        QCOMPARE(RunTool("convert rose: -resize 3000x2000! -quality 92 " + Quote(velka)).exitCode, 0);
        app::TImageView v;
        v.resize(400, 300);
        v.show();
        QVERIFY(QTest::qWaitForWindowExposed(&v));
        QThread* vlakno = QThread::currentThread();
        std::vector<int> prubeh;
        int konce = 0, ciziVlakno = 0;
        v.OnProgress = [&](int procenta) {
            prubeh.push_back(procenta);
            if (QThread::currentThread() != vlakno) ++ciziVlakno;
        };
        v.OnFinishWork = [&] {
            ++konce;
            if (QThread::currentThread() != vlakno) ++ciziVlakno;
        };
        {
            ie::TImageIO io;
            io.SetAttachedView(&v);
            io.SetAsynchronous(true);
            io.OnProgress = [](ie::TObject*, int) {};
            io.OnFinishWork = [](ie::TObject*) {};
            io.ReadFile(velka.string());
            QCOMPARE(konce, 0);  // nothing is delivered before the view's thread runs its events
            QTRY_COMPARE_WITH_TIMEOUT(konce, 1, 30000);
            io.WaitForWorkers();
        }
        QCOMPARE(ciziVlakno, 0);
        QVERIFY(!prubeh.empty());
        QCOMPARE(prubeh.back(), 100);
        QCOMPARE(v.IEBitmap()->Width(), 3000);
        QCOMPARE(v.IEBitmap()->Height(), 2000);
    }

    // A 6000 x 4000 photo fitted into a 1280 x 800 window: one frame drawn anew.
    void vykresleni24MP() {
        app::TImageView v;
        v.resize(1280, 800);
        v.show();
        QVERIFY(QTest::qWaitForWindowExposed(&v));
        v.SetZoomFilter(ie::rfFastLinear);
        v.SetBackgroundStyle(app::iebsChessboard);
        ie::TIEBitmap* b = v.IEBitmap();
        QVERIFY(b->AllocateImage(6000, 4000, ie::ie24RGB));
        std::vector<uint8_t> vzor(6000 * 3 * 16);
        for (size_t i = 0; i < vzor.size(); ++i) vzor[i] = uint8_t((i % 18000) ^ (i / 18000 * 16));
        for (int y = 0; y < 4000; ++y) std::memcpy(b->RowPointer(y), &vzor[size_t(y % 16) * 18000], 18000);
        v.SetAutoShrink(true);
        v.Update();
        QVERIFY(v.Zoom() < 22);
        QCOMPARE(v.Frame().size(), QSize(1280, 800));
        QCOMPARE(v.ImageRect().width(), 1200);
        QBENCHMARK {
            v.RenderFrame();
        }
    }
};

int main(int argc, char** argv) {
    ie::EngineStartup();
    int vysledek = 0;
    {
        app::TAplikace aplikace(argc, argv);
        QCoreApplication::setApplicationName("Zorka");
        TestImageView test;
        vysledek = QTest::qExec(&test, argc, argv);
    }
    ie::EngineShutdown();
    return vysledek;
}

#include "tst_imageview.moc"
