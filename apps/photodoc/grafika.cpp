/*
 * Shrinks JPEG photographs into thumbnails with a filter applied separately to each axis.
 * VytvorNahled takes its picture from ObrazNahledu, which decodes the photo and, when it exceeds
 * the box, gets a size from PrizpusobRozmer and the pixels from StretchBitmap. The resampler turns
 * each axis into a table of source indexes and integer weights, which Secist applies along the
 * rows first and then along the columns. Files that cannot be read or written end in app::EChyba,
 * failed allocations of the resampler's pictures in std::bad_alloc.
 */
#include "grafika.h"

#include <QGuiApplication>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>
#include <algorithm>
#include <cmath>
#include <vector>

#include "akce.h"
#include "jadrko.h"

namespace vidimka {

namespace {

constexpr float kPi = 3.14159265358979f;

float Sinc(float t) {
    // The quotient is undefined at 0, where its limit is 1; Lanczos gets here whenever a target
    // pixel falls exactly on a source pixel.
    if (t == 0.0f) return 1.0f;
    t *= kPi;
    return std::sin(t) / t;
}

struct TPrispevek {
    int index;
    int vaha;  // in 1/256
};

// Mirrors an index from outside the picture back into it, as often as it takes
// (a narrow picture with a wide filter reaches past both edges).
int Zrcadlit(long long j, int n) {
    // For n = 4, -1 becomes 1 and 4 becomes 3: the first pixel is not repeated, the last one is.
    // For n = 1, -1 becomes 1 and then 0. The loop needs n of at least 1, which ResampleTwoPass
    // ensures by returning early on empty pictures.
    for (;;) {
        if (j < 0)
            j = -j;
        else if (j >= n)
            j = 2LL * n - 1 - j;
        else
            return int(j);
    }
}

// For each target index, the source indexes and their weights.
std::vector<std::vector<TPrispevek>> Prispevky(int cilova, int zdrojova, float meritko, int filtr, float polomer) {
    std::vector<std::vector<TPrispevek>> seznam(static_cast<size_t>(cilova));
    const bool zmensovani = meritko < 1.0f;
    // A shrink stretches the filter over the source so that no pixels are skipped: radius 3 at
    // scale 0.5 reaches 6 source pixels to each side.
    const float sirka = zmensovani ? polomer / meritko : polomer;
    for (int i = 0; i < cilova; ++i) {
        const float stred = float(i) / meritko;
        const long long vlevo = (long long)std::floor(stred - sirka);
        const long long vpravo = (long long)std::ceil(stred + sirka);
        auto& s = seznam[size_t(i)];
        s.reserve(size_t(vpravo - vlevo + 1));
        for (long long j = vlevo; j <= vpravo; ++j) {
            const float x = stred - float(j);
            // Multiplying by the scale keeps the weights of a stretched filter adding up to about
            // 256. The triangle at scale 0.5, centred on a source pixel, gives 128 there and 64
            // for each neighbour.
            const float v =
                zmensovani ? HodnotaFiltru(filtr, x * meritko) * meritko * 256.0f : HodnotaFiltru(filtr, x) * 256.0f;
            const int vaha = int(std::nearbyint(v));
            if (vaha != 0) s.push_back({Zrcadlit(j, zdrojova), vaha});
        }
        // A shrink so strong that every weight rounds to 0 would make the pixel
        // black: take the nearest source pixel instead.
        if (s.empty()) s.push_back({Zrcadlit((long long)std::lround(stred), zdrojova), 256});
    }
    return seznam;
}

// Divides by the actual sum of the weights, since rounding can move it away from 256; a flat area
// so keeps its exact value. The shift serves only weights that cancel out to 0. Lanczos and
// Mitchell have negative weights, so a result can leave 0 to 255 and must be clamped.
uint8_t Secist(const std::vector<TPrispevek>& s, const int32_t* kanal) {
    int32_t suma = 0, vahy = 0;
    for (const TPrispevek& p : s) {
        suma += p.vaha * kanal[p.index];
        vahy += p.vaha;
    }
    long long v = vahy != 0 ? suma / vahy : (long long)(uint32_t(suma) >> 8);
    return uint8_t(std::clamp(v, 0LL, 255LL));
}

// Puts the first and last pixels of both sides on each other: 5 to 3 pixels gives 2/4 = 0.5, so
// targets 0, 1, 2 lie on sources 0, 2, 4. With a single pixel on either side this would give 0 or
// divide by 0, and Prispevky divides by the result, hence the plain ratio.
float Meritko(int cil, int zdroj) {
    if (zdroj == 1 || cil == 1) return float(cil) / float(zdroj);
    return float(cil - 1) / float(zdroj - 1);
}

}  // namespace

// The distance from the centre beyond which each filter is 0, in the order of the cases in
// HodnotaFiltru. An unknown index gets 1.
float PolomerFiltru(int filtr) {
    static const float polomery[kPocetFiltru] = {0.5f, 1.0f, 1.0f, 1.5f, 2.0f, 3.0f, 2.0f};
    return filtr >= 0 && filtr < kPocetFiltru ? polomery[filtr] : 1.0f;
}

float HodnotaFiltru(int filtr, float x) {
    const float a = std::fabs(x);
    switch (filtr) {
        case 0:  // box
            // Open at one end, so a point midway between two source pixels takes just one of them.
            return (x > -0.5f && x <= 0.5f) ? 1.0f : 0.0f;
        case 1:  // triangle
            return a < 1.0f ? 1.0f - a : 0.0f;
        case 2:  // Hermite
            return a < 1.0f ? (2.0f * a - 3.0f) * a * a + 1.0f : 0.0f;
        case 3:  // bell
            if (a < 0.5f) return 0.75f - a * a;
            if (a < 1.5f) return 0.5f * (a - 1.5f) * (a - 1.5f);
            return 0.0f;
        case 4:  // cubic B-spline
            if (a < 1.0f) return 0.5f * a * a * a - a * a + 2.0f / 3.0f;
            if (a < 2.0f) return (2.0f - a) * (2.0f - a) * (2.0f - a) / 6.0f;
            return 0.0f;
        case 5:  // Lanczos 3
            return a < 3.0f ? Sinc(a) * Sinc(a / 3.0f) : 0.0f;
        case 6:  // Mitchell, B = C = 1/3
            if (a < 1.0f) return (7.0f * a * a * a - 12.0f * a * a + 16.0f / 3.0f) / 6.0f;
            if (a < 2.0f) return (-7.0f / 3.0f * a * a * a + 12.0f * a * a - 20.0f * a + 32.0f / 3.0f) / 6.0f;
            return 0.0f;
        default:
            // An unknown filter yields no weights, and Prispevky then falls back to the nearest
            // source pixel.
            return 0.0f;
    }
}

// Counts characters and does not look for the dot; a shorter name gets the suffix at its end.
// THlavni::VUzivani reverses the same counts, so the two must change together.
QString NazevNahledu(const QString& cesta) {
    if (cesta.size() < 4) return cesta + QStringLiteral("_n");
    return cesta.left(cesta.size() - 4) + QStringLiteral("_n") + cesta.right(4);
}

QSize PrizpusobRozmer(int sirka, int vyska, int sirkaBoxu, int vyskaBoxu) {
    if (sirka <= 0 || vyska <= 0 || sirkaBoxu <= 0 || vyskaBoxu <= 0)
        return {std::max(sirkaBoxu, 1), std::max(vyskaBoxu, 1)};
    long long w, h;
    // The longer side fills the box first; if the other then sticks out, that one decides. 4000 x
    // 3000 into 200 x 100 gives 200 x 150, then 133 x 100. Small sizes are enlarged too, so
    // callers compare with the box beforehand.
    if (vyska < sirka) {
        w = sirkaBoxu;
        h = (long long)vyska * sirkaBoxu / sirka;
        if (h > vyskaBoxu) {
            h = vyskaBoxu;
            w = (long long)sirka * vyskaBoxu / vyska;
        }
    } else {
        h = vyskaBoxu;
        w = (long long)sirka * vyskaBoxu / vyska;
        if (w > sirkaBoxu) {
            w = sirkaBoxu;
            h = (long long)vyska * sirkaBoxu / sirka;
        }
    }
    // Truncation can bring a very narrow picture to 0, which would make an empty image.
    return {int(std::max(w, 1LL)), int(std::max(h, 1LL))};
}

void ResampleTwoPass(int filtr, const QImage& zdrojVstup, QImage& cil, float polomer) {
    if (zdrojVstup.isNull() || cil.isNull() || zdrojVstup.width() == 0 || zdrojVstup.height() == 0 ||
        cil.width() == 0 || cil.height() == 0)
        return;
    if (polomer <= 0.0f) polomer = PolomerFiltru(filtr);
    const QImage zdroj = zdrojVstup.convertToFormat(QImage::Format_BGR888);
    if (cil.format() != QImage::Format_BGR888) cil = cil.convertToFormat(QImage::Format_BGR888);
    const int sw = zdroj.width(), sh = zdroj.height(), dw = cil.width(), dh = cil.height();

    // Already has the target's width but still the source's height, as only the rows are resampled
    // in the first pass.
    QImage prace(dw, sh, QImage::Format_BGR888);
    // Qt reports a failed allocation as a null image; a failed source conversion also ends here,
    // since its size of 0 makes the work picture null.
    if (prace.isNull() || cil.isNull()) throw std::bad_alloc();

    std::vector<int32_t> b, g, r;
    // First pass: each source row into the work picture's row of the target width.
    {
        const auto seznam = Prispevky(dw, sw, Meritko(dw, sw), filtr, polomer);
        b.resize(size_t(sw));
        g.resize(size_t(sw));
        r.resize(size_t(sw));
        for (int y = 0; y < sh; ++y) {
            const uchar* z = zdroj.constScanLine(y);
            for (int x = 0; x < sw; ++x) {
                b[size_t(x)] = z[3 * x];
                g[size_t(x)] = z[3 * x + 1];
                r[size_t(x)] = z[3 * x + 2];
            }
            uchar* p = prace.scanLine(y);
            for (int i = 0; i < dw; ++i) {
                const auto& s = seznam[size_t(i)];
                p[3 * i] = Secist(s, b.data());
                p[3 * i + 1] = Secist(s, g.data());
                p[3 * i + 2] = Secist(s, r.data());
            }
        }
    }
    // Second pass: each column of the work picture into the target's column.
    {
        const auto seznam = Prispevky(dh, sh, Meritko(dh, sh), filtr, polomer);
        // The channel buffers now hold one column, so they take the source's height instead of its
        // width.
        b.assign(size_t(sh), 0);
        g.assign(size_t(sh), 0);
        r.assign(size_t(sh), 0);
        // Rows are reached by their stride, which a one-row picture has as well.
        const qsizetype krokPrace = prace.bytesPerLine();
        const qsizetype krokCile = cil.bytesPerLine();
        const uchar* zp = prace.constBits();
        uchar* zc = cil.bits();
        for (int x = 0; x < dw; ++x) {
            const uchar* p = zp + 3 * x;
            for (int y = 0; y < sh; ++y, p += krokPrace) {
                b[size_t(y)] = p[0];
                g[size_t(y)] = p[1];
                r[size_t(y)] = p[2];
            }
            uchar* c = zc + 3 * x;
            for (int y = 0; y < dh; ++y, c += krokCile) {
                const auto& s = seznam[size_t(y)];
                c[0] = Secist(s, b.data());
                c[1] = Secist(s, g.data());
                c[2] = Secist(s, r.data());
            }
        }
    }
}

void StretchBitmap(int sirka, int vyska, int filtr, QImage& obraz, float polomer) {
    QImage zdroj = obraz.convertToFormat(QImage::Format_BGR888);
    // A size of 0 or less gives a null image, which the resampler leaves alone, so the picture
    // ends up empty without an exception.
    QImage novy(std::max(sirka, 0), std::max(vyska, 0), QImage::Format_BGR888);
    if (sirka > 0 && vyska > 0 && novy.isNull()) throw std::bad_alloc();
    ResampleTwoPass(filtr, zdroj, novy, polomer);
    obraz = novy;
}

namespace {
// Shows the wait cursor for the lifetime of the object, also when an exception leaves the scope.
// Without a GUI application it does nothing, and the flag keeps the destructor from removing a
// cursor that was not set here.
class TKurzorCekani {
public:
    TKurzorCekani() {
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
            aktivni_ = true;
        }
    }
    ~TKurzorCekani() {
        if (aktivni_) QGuiApplication::restoreOverrideCursor();
    }

private:
    bool aktivni_ = false;
};
}  // namespace

QImage ObrazNahledu(const QString& foto, int sirkaBoxu, int vyskaBoxu) {
    TKurzorCekani kurzor;
    QImageReader ctecka(foto, "jpeg");
    // With both detections off only the JPEG decoder is tried, so another format under a .jpg name
    // is refused.
    ctecka.setDecideFormatFromContent(false);
    ctecka.setAutoDetectImageFormat(false);
    ctecka.setAutoTransform(false);
    // Photographs of today's cameras pass Qt's default limit of 128 MB; a header
    // that claims more than this is refused before anything is allocated.
    QImageReader::setAllocationLimit(1024);
    // A photograph whose pixels would pass even that is decoded already reduced
    // (the JPEG decoder's own scaling) to twice the box, then resampled as any other.
    const QSize plna = ctecka.size();
    // Counted in 64 bits at 4 bytes a pixel: 20000 x 15000 needs 1.2 billion bytes, over the limit
    // of 1073741824, and is decoded reduced.
    if (plna.isValid() && int64_t(plna.width()) * plna.height() * 4 > (int64_t(1024) << 20))
        ctecka.setScaledSize(PrizpusobRozmer(plna.width(), plna.height(), 2 * sirkaBoxu, 2 * vyskaBoxu));
    QImage obraz;
    // The message must hold the path exactly as passed: THlavni::AkceNovyObr replaces its
    // temporary path in it with the user's file.
    if (!ctecka.read(&obraz) || obraz.isNull())
        throw app::EChyba(QStringLiteral("Soubor \"%1\" nelze načíst jako obrázek JPEG: %2")
                              .arg(foto, Jadrko::PricinaCteniObrazku(ctecka)),
                          ctecka.errorString());
    obraz = obraz.convertToFormat(QImage::Format_BGR888);
    if (obraz.width() > sirkaBoxu || obraz.height() > vyskaBoxu) {
        const QSize s = PrizpusobRozmer(obraz.width(), obraz.height(), sirkaBoxu, vyskaBoxu);
        StretchBitmap(s.width(), s.height(), kFiltrLanczos3, obraz, 0.0f);
    }
    return obraz;
}

void VytvorNahled(const QString& foto, const QString& nahled, int sirkaBoxu, int vyskaBoxu) {
    // Made before the output is opened, so an unreadable photo leaves an existing thumbnail
    // untouched.
    const QImage obraz = ObrazNahledu(foto, sirkaBoxu, vyskaBoxu);
    TKurzorCekani kurzor;
    QSaveFile soubor(nahled);
    if (!soubor.open(QIODevice::WriteOnly))
        throw app::EChyba(QStringLiteral("Náhled \"%1\" nelze zapsat: %2").arg(nahled, Jadrko::PricinaSouboru(soubor)),
                          soubor.errorString());
    QImageWriter zapisovac(&soubor, "jpeg");
    zapisovac.setQuality(70);
    if (!zapisovac.write(obraz)) {
        soubor.cancelWriting();
        throw app::EChyba(
            QStringLiteral("Náhled \"%1\" nelze zapsat: %2").arg(nahled, Jadrko::PricinaZapisuObrazku(zapisovac)),
            zapisovac.errorString());
    }
    // Only here does the temporary file take the thumbnail's name; until then the old thumbnail
    // stays in place.
    if (!soubor.commit())
        throw app::EChyba(QStringLiteral("Náhled \"%1\" nelze zapsat: %2").arg(nahled, Jadrko::PricinaSouboru(soubor)),
                          soubor.errorString());
}

}  // namespace vidimka
