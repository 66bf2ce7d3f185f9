// Thumbnails and the resampler: thumbnails of JPEG photographs made by ImageMagick
// and checked by it, the fitting of sizes, the filters, flat colours kept flat.
#include <QFile>
#include <QImage>
#include <filesystem>

#include "apptest.h"
#include "grafika.h"
#include "testsupport.h"

using namespace vidimka;
namespace fs = std::filesystem;

namespace {

// Width, height and format of a file as ImageMagick reads it.
QString Identify(const fs::path& p) {
    // The output is trimmed before it is compared. A failed run gives a text that matches no
    // expected size, so the comparison in the calling test fails and prints it.
    const auto r = testsupport::RunTool("identify -format '%wx%h %m' " + testsupport::Quote(p));
    return r.exitCode == 0 ? QString::fromStdString(r.output).trimmed() : QStringLiteral("identify failed");
}

}  // namespace

// Qt Test runs the private slots in order, and a slot with a _data partner once per row. The cases
// share no members, and those that write files make their own temporary directory. The class is
// declared in a .cpp file, so the .moc include at the end is needed.
class TestGrafika : public QObject {
    Q_OBJECT
private slots:
    void nazevNahledu() {
        QCOMPARE(NazevNahledu("/data/Foto/x.jpg"), QStringLiteral("/data/Foto/x_n.jpg"));
        // The suffix goes in four characters before the end, wherever the dot is: "a.jpeg" splits
        // into "a." and "jpeg".
        QCOMPARE(NazevNahledu("a.jpeg"), QStringLiteral("a._njpeg"));
    }

    void prizpusobRozmer_data() {
        QTest::addColumn<QSize>("zdroj");
        QTest::addColumn<QSize>("vysledek");
        QTest::newRow("4000x3000") << QSize(4000, 3000) << QSize(480, 360);
        // The longer side decides the scale: 480 / 4000 = 0.12, and 3000 * 0.12 = 360.
        QTest::newRow("3000x4000") << QSize(3000, 4000) << QSize(360, 480);
        QTest::newRow("1000x1000") << QSize(1000, 1000) << QSize(480, 480);
        // The scale of 0.1 gives a width of exactly 1, the smallest that needs no raising.
        QTest::newRow("10x4800") << QSize(10, 4800) << QSize(1, 480);
        QTest::newRow("4800x10") << QSize(4800, 10) << QSize(480, 1);
        QTest::newRow("1x100000") << QSize(1, 100000) << QSize(1, 480);  // would be 0 wide
        QTest::newRow("100000x1") << QSize(100000, 1) << QSize(480, 1);
    }
    void prizpusobRozmer() {
        QFETCH(QSize, zdroj);
        QFETCH(QSize, vysledek);
        QCOMPARE(PrizpusobRozmer(zdroj.width(), zdroj.height(), 480, 480), vysledek);
    }

    void filtry() {
        QCOMPARE(HodnotaFiltru(0, 0.5f), 1.0f);
        // Filter 0 counts its right edge and not its left one, so a sample exactly halfway between
        // two pixels has weight in one of them, not in both.
        QCOMPARE(HodnotaFiltru(0, -0.5f), 0.0f);
        QCOMPARE(HodnotaFiltru(5, 0.0f), 1.0f);
        QCOMPARE(HodnotaFiltru(5, 3.0f), 0.0f);
        // 8/9 and 1/6 have no exact float value, hence the tolerance.
        QVERIFY(qAbs(HodnotaFiltru(6, 0.0f) - 8.0f / 9.0f) < 1e-6f);
        QVERIFY(qAbs(HodnotaFiltru(4, 1.0f) - 1.0f / 6.0f) < 1e-6f);
        // QCOMPARE on floats is relative, so against 0 only an exact zero passes. A filter that
        // still had weight past its radius would lose part of it wherever sampling stops at that
        // radius.
        for (int f = 0; f < kPocetFiltru; ++f) QCOMPARE(HodnotaFiltru(f, PolomerFiltru(f) + 0.01f), 0.0f);
    }

    // Every filter, shrinking and enlarging, edges of one row or column included.
    void plochaBarvaZustavaPlocha() {
        // Rows of a BGR888 image are padded to four bytes, so widths such as 7, 5 and 1 also catch
        // code that takes a row to be width * 3 bytes long.
        const QList<QPair<QSize, QSize>> velikosti = {
            {{64, 48}, {20, 15}}, {{20, 15}, {64, 48}}, {{10, 4800}, {1, 480}}, {{7, 1}, {3, 1}},
            {{1, 1}, {5, 4}},     {{300, 2}, {1, 1}},   {{5, 5}, {5, 5}}};
        for (int f = 0; f < kPocetFiltru; ++f) {
            for (const auto& [z, c] : velikosti) {
                QImage zdroj(z, QImage::Format_BGR888);
                // Three different channel values make swapped channels show.
                zdroj.fill(QColor(200, 17, 90));
                QImage cil(c, QImage::Format_BGR888);
                // The resampler takes the target size from this image. Black makes a pixel it
                // never wrote fail the comparison.
                cil.fill(Qt::black);
                ResampleTwoPass(f, zdroj, cil, 0.0f);
                // Equality is exact: the weights of each target pixel must add up to one, even at
                // an edge where part of the filter falls outside the source.
                for (int y = 0; y < cil.height(); ++y)
                    for (int x = 0; x < cil.width(); ++x)
                        QVERIFY2(cil.pixel(x, y) == qRgb(200, 17, 90),
                                 qPrintable(QString("filter %1, %2x%3 -> %4x%5, pixel %6,%7")
                                                .arg(f)
                                                .arg(z.width())
                                                .arg(z.height())
                                                .arg(c.width())
                                                .arg(c.height())
                                                .arg(x)
                                                .arg(y)));
            }
        }
    }

    void prazdneRozmeryNicNedelaji() {
        QImage zdroj(4, 4, QImage::Format_BGR888);
        zdroj.fill(Qt::white);
        QImage cil;
        // A null target has no pixels to fill; the call must return and leave it null.
        ResampleTwoPass(5, zdroj, cil, 0.0f);
        QVERIFY(cil.isNull());
    }

    void prumerZustava() {
        // A horizontal ramp keeps its mean through a shrink.
        QImage zdroj(256, 8, QImage::Format_BGR888);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 256; ++x) zdroj.setPixel(x, y, qRgb(x, x, x));
        QImage cil(64, 8, QImage::Format_BGR888);
        ResampleTwoPass(5, zdroj, cil, 0.0f);
        double suma = 0;
        // All rows of the ramp are equal, so one row is enough. The source mean is (0 + 255) / 2 =
        // 127.5.
        for (int x = 0; x < 64; ++x) suma += qRed(cil.pixel(x, 3));
        QVERIFY2(qAbs(suma / 64 - 127.5) < 2.0, qPrintable(QString::number(suma / 64)));
        // A mirrored or greyed ramp would keep the mean too, so the ends are checked. The four
        // source pixels at each end average 1.5 and 253.5.
        QVERIFY(qRed(cil.pixel(0, 0)) < 10 && qRed(cil.pixel(63, 0)) > 245);
    }

    void nahledyFotografii_data() {
        QTest::addColumn<QSize>("foto");
        QTest::addColumn<QString>("nahled");
        QTest::newRow("4000x3000") << QSize(4000, 3000) << "480x360 JPEG";
        QTest::newRow("3000x4000") << QSize(3000, 4000) << "360x480 JPEG";
        // A photograph within both limits is not enlarged; filling the box would give 480x360.
        QTest::newRow("400x300 kept") << QSize(400, 300) << "400x300 JPEG";
        QTest::newRow("1000x1000") << QSize(1000, 1000) << "480x480 JPEG";
        QTest::newRow("10x4800") << QSize(10, 4800) << "1x480 JPEG";
    }
    void nahledyFotografii() {
        QFETCH(QSize, foto);
        QFETCH(QString, nahled);
        testsupport::TempDir d;
        const fs::path f = d / "foto.jpg";
        const auto r = testsupport::RunTool(QString("convert -size %1x%2 gradient:navy-gold -quality 90 %3 2>&1")
                                                .arg(foto.width())
                                                .arg(foto.height())
                                                .arg(QString::fromStdString(testsupport::Quote(f)))
                                                .toStdString());
        QVERIFY2(r.exitCode == 0, r.output.c_str());
        const QString n = NazevNahledu(Q(f));
        // If this text were left in place, identify would fail on it.
        testsupport::WriteFileBytes(n.toStdString(), {'o', 'l', 'd'});  // replaced
        VytvorNahled(Q(f), n, 480, 480);
        QCOMPARE(Identify(n.toStdString()), nahled);
        // The source was saved at quality 90, so 70 shows that the thumbnail was encoded anew,
        // even where the size is kept.
        const auto q = testsupport::RunTool("identify -format '%Q' " + testsupport::Quote(n.toStdString()));
        QCOMPARE(QString::fromStdString(q.output).trimmed(), QStringLiteral("70"));
    }

    void nahledBezOtoceniExif() {
        // Thumbnails ignore the orientation tag: the picture is shrunk as stored.
        testsupport::TempDir d;
        const fs::path f = d / "otoceny.jpg";
        auto r = testsupport::RunTool("convert -size 600x400 xc:gray " + testsupport::Quote(f) +
                                      " 2>&1 && exiftool -q -n -Orientation=6 -overwrite_original " +
                                      testsupport::Quote(f) + " 2>&1");
        QVERIFY2(r.exitCode == 0, r.output.c_str());
        // Without this check the test would pass for nothing if the tag had not been written.
        QCOMPARE(QString::fromStdString(
                     testsupport::RunTool("identify -format '%[orientation]' " + testsupport::Quote(f)).output),
                 QStringLiteral("RightTop"));
        VytvorNahled(Q(f), Q(d / "otoceny_n.jpg"), 480, 480);
        // 600x400 scales by 0.8 to 480x320; a turned picture would come out as 320x480.
        QCOMPARE(Identify(d / "otoceny_n.jpg"), QStringLiteral("480x320 JPEG"));
    }

    // A photograph whose pixels would pass the reader's memory limit (272
    // megapixels) still gets its thumbnail: it is decoded already reduced.
    void nahledObrovskeFotografie() {
        testsupport::TempDir d;
        const fs::path f = d / "obr.jpg";
        const auto r = testsupport::RunTool("pgmmake 0.5 17000 16000 | cjpeg -grayscale -quality 50 > " +
                                            testsupport::Quote(f) + " 2>&1");
        QVERIFY2(r.exitCode == 0, r.output.c_str());
        VytvorNahled(Q(f), Q(d / "obr_n.jpg"), 480, 480);
        // 16000 * 480 / 17000 is 451.76, and the fraction is dropped, not rounded.
        QCOMPARE(Identify(d / "obr_n.jpg"), QStringLiteral("480x451 JPEG"));
    }

    void chybnaFotografie() {
        testsupport::TempDir d;
        // The shell joins the quoted path and ".png", so convert picks PNG by the extension. The
        // rename then gives PNG data a .jpg name.
        auto r = testsupport::RunTool("convert -size 50x50 xc:red " + testsupport::Quote(d / "png.jpg") + ".png 2>&1");
        QVERIFY2(r.exitCode == 0, r.output.c_str());
        fs::rename(d.path() / "png.jpg.png", d / "png.jpg");
        testsupport::WriteFileBytes(d / "stary_n.jpg", {'o', 'l', 'd'});
        // The data decides, not the name: a PNG called .jpg is refused, and no thumbnail appears.
        QVERIFY_THROWS_EXCEPTION(app::EChyba, VytvorNahled(Q(d / "png.jpg"), Q(d / "png_n.jpg"), 480, 480));
        QVERIFY(!fs::exists(d / "png_n.jpg"));
        QVERIFY_THROWS_EXCEPTION(app::EChyba, VytvorNahled(Q(d / "chybi.jpg"), Q(d / "chybi_n.jpg"), 480, 480));
        // A thumbnail that cannot be written leaves no partial file.
        r = testsupport::RunTool("convert -size 50x50 xc:blue " + testsupport::Quote(d / "ok.jpg") + " 2>&1");
        QVERIFY(r.exitCode == 0);
        QVERIFY_THROWS_EXCEPTION(app::EChyba, VytvorNahled(Q(d / "ok.jpg"), Q(d / "nic" / "ok_n.jpg"), 480, 480));
        // The missing target directory must not be created along the way either.
        QVERIFY(!fs::exists(d / "nic"));
    }
};

APP_TEST_MAIN(TestGrafika)
#include "tst_grafika.moc"
