// The PCX page: the colour depth the file is written with, and RLE compression.
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <algorithm>

#include "iopage.h"
#include "meta/ieparams.h"

namespace app::iopages {

namespace {

// Bits per sample and samples per pixel of the depths in the list's order.
constexpr int kHloubky[4][2] = {{1, 1}, {4, 1}, {8, 1}, {8, 3}};

// Maps a PCX file's colour depth and RLE switch to a list and a check box. The constructor reduces
// bits and samples to one list index, and Prevzit expands the index again through kHloubky. The
// items and the rows of kHloubky must therefore stay in the same order.
class TStrankaPcx final : public TStrankaParametru {
public:
    explicit TStrankaPcx(const ie::TIOParamsVals& p) {
        auto* f = new QFormLayout(this);
        hloubka_ = new QComboBox;
        hloubka_->setObjectName(QStringLiteral("PcxHloubka"));
        hloubka_->addItems({QStringLiteral("2 barvy (1 bit)"), QStringLiteral("16 barev (4 bity)"),
                            QStringLiteral("256 barev (8 bitů)"), QStringLiteral("16M barev (24 bitů)")});
        // Total bits per pixel, with a fourth sample not counted: 8 bits x 4 samples gives 24 and
        // selects the last item, while 4 x 1 gives 4 and selects the second. One bit per sample
        // counts as two colours whatever the sample count.
        const int bity = p.BitsPerSample == 1 ? 1 : p.BitsPerSample * std::min(p.SamplesPerPixel, 3);
        hloubka_->setCurrentIndex(bity == 1 ? 0 : bity <= 4 ? 1 : bity <= 8 ? 2 : 3);
        f->addRow(QStringLiteral("Barevná hloubka:"), hloubka_);
        rle_ = new QCheckBox(QStringLiteral("Komprese RLE"));
        rle_->setObjectName(QStringLiteral("PcxRle"));
        rle_->setChecked(p.PCX_Compression != 0);
        f->addRow(rle_);

        connect(hloubka_, &QComboBox::currentIndexChanged, this, &TStrankaParametru::Zmeneno);
        connect(rle_, &QCheckBox::toggled, this, &TStrankaParametru::Zmeneno);
    }

    void Prevzit(ie::TIOParamsVals& p) const override {
        // Keeps the index inside kHloubky even when nothing is selected (-1).
        const int i = std::clamp(hloubka_->currentIndex(), 0, 3);
        p.BitsPerSample = kHloubky[i][0];
        p.SamplesPerPixel = kHloubky[i][1];
        // Any nonzero compression value ticked the box, but it is written back as 1.
        p.PCX_Compression = rle_->isChecked() ? 1 : 0;
    }

private:
    QComboBox* hloubka_;
    QCheckBox* rle_;
};

}  // namespace

TStrankaParametru* StrankaPcx(const ie::TIOParamsVals& p) {
    return new TStrankaPcx(p);
}

}  // namespace app::iopages
