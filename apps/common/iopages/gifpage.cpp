// The GIF page: the number of colours of the palette, and interlaced rows.
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <algorithm>

#include "meta/ieparams.h"
#include "iopage.h"

namespace app::iopages {

namespace {

// Lets the user choose a GIF's palette depth and row interlacing through a list and a check box.
// The constructor fills both from the parameters, and Prevzit later writes them into whichever
// parameters object it is handed. List index and bit depth differ by one in both directions, so
// the order of the items is part of the conversion.
class TStrankaGif final : public TStrankaParametru {
public:
    explicit TStrankaGif(const ie::TIOParamsVals& p) {
        auto* f = new QFormLayout(this);
        barvy_ = new QComboBox;
        barvy_->setObjectName(QStringLiteral("GifBarvy"));
        // Item i: i + 1 bits.
        barvy_->addItems({QStringLiteral("2 barvy (1 bit)"), QStringLiteral("4 barvy (2 bity)"),
                          QStringLiteral("8 barev (3 bity)"), QStringLiteral("16 barev (4 bity)"),
                          QStringLiteral("32 barev (5 bitů)"), QStringLiteral("64 barev (6 bitů)"),
                          QStringLiteral("128 barev (7 bitů)"), QStringLiteral("256 barev (8 bitů)")});
        // The writer takes the bits per sample into 1..8 the same way.
        barvy_->setCurrentIndex(std::clamp(p.BitsPerSample, 1, 8) - 1);
        f->addRow(QStringLiteral("Počet barev:"), barvy_);
        prokladani_ = new QCheckBox(QStringLiteral("Prokládaný obrázek"));
        prokladani_->setObjectName(QStringLiteral("GifProkladani"));
        prokladani_->setChecked(p.GIF_Interlaced);
        f->addRow(prokladani_);

        // Connected after the starting values are set, so filling the controls emits no Zmeneno.
        connect(barvy_, &QComboBox::currentIndexChanged, this, &TStrankaParametru::Zmeneno);
        connect(prokladani_, &QCheckBox::toggled, this, &TStrankaParametru::Zmeneno);
    }

    void Prevzit(ie::TIOParamsVals& p) const override {
        // Index 7 gives 8 bits; an empty selection (-1) is clamped to 0 and gives 1 bit.
        p.BitsPerSample = std::clamp(barvy_->currentIndex(), 0, 7) + 1;
        // A palette image has one sample per pixel, so a count of 3 left from a true-colour image
        // is replaced.
        p.SamplesPerPixel = 1;
        p.GIF_Interlaced = prokladani_->isChecked();
    }

private:
    QComboBox* barvy_;
    QCheckBox* prokladani_;
};

}  // namespace

TStrankaParametru* StrankaGif(const ie::TIOParamsVals& p) {
    return new TStrankaGif(p);
}

}  // namespace app::iopages
