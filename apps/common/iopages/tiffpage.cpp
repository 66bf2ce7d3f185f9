// The TIFF page: compression, colour depth, JPEG quality and the three texts
// the writer puts in the page's tags.
#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QSpinBox>
#include <algorithm>

#include "iopage.h"
#include "meta/ieparams.h"

namespace app::iopages {

namespace {

// Bits per sample, samples per pixel and photometric interpretation of the
// depths in the list's order.
struct THloubka {
    const char* text;
    int bity, vzorky, fotometrie;
};
// The row number is also the index in the depth list, so the constructor and Prevzit both rely on
// this order. Rows can be added or moved only together with kBarevne24.
constexpr THloubka kHloubky[] = {
    {"Černobílý (1 bit)", 1, 1, 1},
    {"16 barev (4 bity)", 4, 1, 3},
    {"256 barev (8 bitů)", 8, 1, 3},
    {"256 odstínů šedé (8 bitů)", 8, 1, 1},
    {"65.536 odstínů šedé (16 bitů)", 16, 1, 1},
    {"16M barev (24 bitů)", 8, 3, 2},
    {"CMYK (32 bitů)", 8, 4, 5},
};
// Index of the 24-bit row in kHloubky, the choice when the parameters fit no row.
constexpr int kBarevne24 = 5;

// In the order of the parameters' compression codes 0 to 10.
constexpr const char* kKomprese[] = {
    "Bez komprese", "CCITT 1D (Huffman)", "CCITT Group 3", "CCITT Group 3 2D", "CCITT Group 4", "LZW",
    "JPEG (starý)", "JPEG",               "PackBits",      "ZIP",              "Deflate",
};

// The constructor turns the parameters into list positions and field texts, and Prevzit turns them
// back. Nothing is written to the parameters in between, and the page keeps no copy of them.
class TStrankaTiff final : public TStrankaParametru {
public:
    explicit TStrankaTiff(const ie::TIOParamsVals& p) {
        auto* f = new QFormLayout(this);
        komprese_ = new QComboBox;
        komprese_->setObjectName(QStringLiteral("TiffKomprese"));
        for (const char* k : kKomprese) komprese_->addItem(QString::fromUtf8(k));
        // A code above 10 shows as the last entry; the cast to int gives clamp one common type.
        komprese_->setCurrentIndex(std::clamp(int(p.TIFF_Compression), 0, 10));
        f->addRow(QStringLiteral("Komprese:"), komprese_);

        hloubka_ = new QComboBox;
        hloubka_->setObjectName(QStringLiteral("TiffHloubka"));
        int vybrana = kBarevne24;
        for (int i = 0; i < int(std::size(kHloubky)); ++i) {
            const THloubka& h = kHloubky[i];
            hloubka_->addItem(QString::fromUtf8(h.text));
            // Photometric values 0 and 1 both count as grey, which separates the two 8-bit rows
            // with one sample.
            const bool sede = p.TIFF_PhotometricInterpretation <= 1;
            // One-sample rows compare the bits, and the 8-bit and 16-bit ones also the grey flag:
            // 8 bits with value 3 gives row 2, with value 0 or 1 row 3. Three samples need 8 bits
            // each, and four need value 5 as well. Four samples with value 2 match nothing and
            // leave row 5 selected.
            const bool shoda = h.vzorky == 1 ? p.SamplesPerPixel == 1 && p.BitsPerSample == h.bity &&
                                                   (h.bity == 1 || h.bity == 4 || sede == (h.fotometrie == 1))
                                             : p.SamplesPerPixel == h.vzorky && p.BitsPerSample == 8 &&
                                                   (h.vzorky == 3 || p.TIFF_PhotometricInterpretation == 5);
            if (shoda) vybrana = i;
        }
        hloubka_->setCurrentIndex(vybrana);
        f->addRow(QStringLiteral("Barevná hloubka:"), hloubka_);

        kvalita_ = new QSpinBox;
        kvalita_->setObjectName(QStringLiteral("TiffKvalita"));
        kvalita_->setRange(1, 100);
        kvalita_->setValue(std::clamp(p.TIFF_JPEGQuality, 1, 100));
        f->addRow(QStringLiteral("Kvalita JPEG:"), kvalita_);

        dokument_ = new QLineEdit(QString::fromStdString(p.TIFF_DocumentName));
        dokument_->setObjectName(QStringLiteral("TiffDokument"));
        f->addRow(QStringLiteral("Název dokumentu:"), dokument_);
        popis_ = new QLineEdit(QString::fromStdString(p.TIFF_ImageDescription));
        popis_->setObjectName(QStringLiteral("TiffPopis"));
        f->addRow(QStringLiteral("Popis obrázku:"), popis_);
        stranka_ = new QLineEdit(QString::fromStdString(p.TIFF_PageName));
        stranka_->setObjectName(QStringLiteral("TiffStranka"));
        f->addRow(QStringLiteral("Název stránky:"), stranka_);

        // Connected only after the controls are filled, so setting the initial values does not
        // announce a change.
        connect(komprese_, &QComboBox::currentIndexChanged, this, &TStrankaParametru::Zmeneno);
        connect(hloubka_, &QComboBox::currentIndexChanged, this, &TStrankaParametru::Zmeneno);
        connect(kvalita_, &QSpinBox::valueChanged, this, &TStrankaParametru::Zmeneno);
    }

    // Overwrites only the fields this page shows. The depth row sets three of them together: row 6
    // gives 8 bits, 4 samples and value 5. A grey picture that came in with photometric value 0
    // therefore leaves with 1.
    void Prevzit(ie::TIOParamsVals& p) const override {
        // An empty selection has index -1, which the clamp turns into the first row.
        const THloubka& h = kHloubky[std::clamp(hloubka_->currentIndex(), 0, int(std::size(kHloubky)) - 1)];
        p.BitsPerSample = h.bity;
        p.SamplesPerPixel = h.vzorky;
        p.TIFF_PhotometricInterpretation = uint8_t(h.fotometrie);
        p.TIFF_Compression = uint8_t(std::clamp(komprese_->currentIndex(), 0, 10));
        p.TIFF_JPEGQuality = kvalita_->value();
        p.TIFF_DocumentName = dokument_->text().toStdString();
        p.TIFF_ImageDescription = popis_->text().toStdString();
        p.TIFF_PageName = stranka_->text().toStdString();
    }

private:
    // The controls belong to the page through Qt's parent links, set when the layout takes them
    // in, so no destructor is needed.
    QComboBox* komprese_;
    QComboBox* hloubka_;
    QSpinBox* kvalita_;
    QLineEdit* dokument_;
    QLineEdit* popis_;
    QLineEdit* stranka_;
};

}  // namespace

// The page is made without a parent, so it belongs to the caller until a parent widget takes it.
TStrankaParametru* StrankaTiff(const ie::TIOParamsVals& p) {
    return new TStrankaTiff(p);
}

}  // namespace app::iopages
