// The JPEG page: quality, chroma subsampling, smoothing, progressive writing and
// optimised Huffman tables.
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QSpinBox>
#include <algorithm>

#include "meta/ieparams.h"
#include "iopage.h"

namespace app::iopages {

namespace {

// Edits the JPEG encoder settings with two spin boxes, a list and two check boxes. The constructor
// limits the incoming numbers to what the controls accept, and each control's change signal is
// passed on as Zmeneno, so that the dialog can react. Prevzit copies the controls into the JPEG
// fields and, unlike the pages with a colour depth list, leaves the bits per sample and samples
// per pixel as they were.
class TStrankaJpeg final : public TStrankaParametru {
public:
    explicit TStrankaJpeg(const ie::TIOParamsVals& p) {
        auto* f = new QFormLayout(this);
        kvalita_ = new QSpinBox;
        kvalita_->setObjectName(QStringLiteral("JpegKvalita"));
        // The range has to be set before the value: a new spin box ends at 99, so a quality of 100
        // would be cut to 99.
        kvalita_->setRange(1, 100);
        kvalita_->setValue(std::clamp(p.JPEG_Quality, 1, 100));
        f->addRow(QStringLiteral("Kvalita (1 - 100):"), kvalita_);
        podvzorkovani_ = new QComboBox;
        podvzorkovani_->setObjectName(QStringLiteral("JpegPodvzorkovani"));
        podvzorkovani_->addItems(
            {QStringLiteral("2 x 1"), QStringLiteral("2 x 2"), QStringLiteral("1 x 1 (bez podvzorkování)")});
        // The item index is the stored number: 0 is 2 x 1, 1 is 2 x 2 and 2 is no subsampling.
        // Larger numbers select the last item.
        podvzorkovani_->setCurrentIndex(std::min<int>(p.JPEG_ChromaSampling, 2));
        f->addRow(QStringLiteral("Podvzorkování barev:"), podvzorkovani_);
        vyhlazeni_ = new QSpinBox;
        vyhlazeni_->setObjectName(QStringLiteral("JpegVyhlazeni"));
        vyhlazeni_->setRange(0, 100);
        vyhlazeni_->setValue(std::clamp(p.JPEG_Smoothing, 0, 100));
        f->addRow(QStringLiteral("Vyhlazení (0 - 100):"), vyhlazeni_);
        progresivni_ = new QCheckBox(QStringLiteral("Progresivní"));
        progresivni_->setObjectName(QStringLiteral("JpegProgresivni"));
        progresivni_->setChecked(p.JPEG_Progressive);
        f->addRow(progresivni_);
        optimalni_ = new QCheckBox(QStringLiteral("Optimalizované Huffmanovy tabulky"));
        optimalni_->setObjectName(QStringLiteral("JpegOptimalni"));
        optimalni_->setChecked(p.JPEG_OptimalHuffman);
        f->addRow(optimalni_);

        // Spin boxes report while the user types, so entering 85 over a selected value emits
        // Zmeneno for 8 and again for 85.
        connect(kvalita_, &QSpinBox::valueChanged, this, &TStrankaParametru::Zmeneno);
        connect(vyhlazeni_, &QSpinBox::valueChanged, this, &TStrankaParametru::Zmeneno);
        connect(podvzorkovani_, &QComboBox::currentIndexChanged, this, &TStrankaParametru::Zmeneno);
        connect(progresivni_, &QCheckBox::toggled, this, &TStrankaParametru::Zmeneno);
        connect(optimalni_, &QCheckBox::toggled, this, &TStrankaParametru::Zmeneno);
    }

    void Prevzit(ie::TIOParamsVals& p) const override {
        p.JPEG_Quality = kvalita_->value();
        p.JPEG_ChromaSampling = uint8_t(podvzorkovani_->currentIndex());
        p.JPEG_Smoothing = vyhlazeni_->value();
        p.JPEG_Progressive = progresivni_->isChecked();
        p.JPEG_OptimalHuffman = optimalni_->isChecked();
    }

private:
    // The layout makes the controls children of the page, which deletes them with itself.
    QSpinBox* kvalita_;
    QComboBox* podvzorkovani_;
    QSpinBox* vyhlazeni_;
    QCheckBox* progresivni_;
    QCheckBox* optimalni_;
};

}  // namespace

TStrankaParametru* StrankaJpeg(const ie::TIOParamsVals& p) {
    return new TStrankaJpeg(p);
}

}  // namespace app::iopages
