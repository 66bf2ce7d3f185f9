// The PNG page: the colour depth the file is written with, interlacing, the
// row filter and the compression level.
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QSpinBox>
#include <algorithm>

#include "meta/ieparams.h"
#include "iopage.h"

namespace app::iopages {

namespace {

// Bits per sample and samples per pixel of the depths in the list's order.
constexpr int kHloubky[4][2] = {{1, 1}, {8, 1}, {16, 1}, {8, 3}};

// Presents PNG depth, row filter, compression level and interlacing as controls. The constructor
// picks the closest list entries for the incoming parameters, and Prevzit turns the depth index
// back into bits and samples through kHloubky, whose rows must follow the order of the items. A
// depth without its own entry is thus replaced by the one shown as soon as Prevzit runs.
class TStrankaPng final : public TStrankaParametru {
public:
    explicit TStrankaPng(const ie::TIOParamsVals& p) {
        auto* f = new QFormLayout(this);
        hloubka_ = new QComboBox;
        hloubka_->setObjectName(QStringLiteral("PngHloubka"));
        hloubka_->addItems({QStringLiteral("2 barvy (1 bit)"), QStringLiteral("256 barev (8 bitů)"),
                            QStringLiteral("65536 odstínů šedi (16 bitů)"), QStringLiteral("16M barev (24 bitů)")});
        int i = 3;
        // With one sample, 1 bit selects item 0, 16 bits item 2 and any other depth item 1, so 4 x
        // 1 becomes 8 x 1. Any other sample count keeps item 3, so 16 x 3 is written as 8 x 3.
        if (p.SamplesPerPixel == 1) i = p.BitsPerSample == 1 ? 0 : p.BitsPerSample == 16 ? 2 : 1;
        hloubka_->setCurrentIndex(i);
        f->addRow(QStringLiteral("Barevná hloubka:"), hloubka_);
        filtr_ = new QComboBox;
        filtr_->setObjectName(QStringLiteral("PngFiltr"));
        filtr_->addItems({QStringLiteral("Žádný"), QStringLiteral("Sub"), QStringLiteral("Paeth")});
        // The index is the stored filter number; numbers above 2 select Paeth.
        filtr_->setCurrentIndex(std::min<int>(p.PNG_Filter, 2));
        f->addRow(QStringLiteral("Filtr řádků:"), filtr_);
        komprese_ = new QSpinBox;
        komprese_->setObjectName(QStringLiteral("PngKomprese"));
        komprese_->setRange(0, 9);
        komprese_->setValue(std::clamp(p.PNG_CompressionLevel, 0, 9));
        f->addRow(QStringLiteral("Komprese (0 - 9):"), komprese_);
        prokladani_ = new QCheckBox(QStringLiteral("Prokládaný (Adam7)"));
        prokladani_->setObjectName(QStringLiteral("PngProkladani"));
        prokladani_->setChecked(p.PNG_Interlaced);
        f->addRow(prokladani_);

        connect(hloubka_, &QComboBox::currentIndexChanged, this, &TStrankaParametru::Zmeneno);
        connect(filtr_, &QComboBox::currentIndexChanged, this, &TStrankaParametru::Zmeneno);
        connect(komprese_, &QSpinBox::valueChanged, this, &TStrankaParametru::Zmeneno);
        connect(prokladani_, &QCheckBox::toggled, this, &TStrankaParametru::Zmeneno);
    }

    void Prevzit(ie::TIOParamsVals& p) const override {
        // The clamp guards the table lookup: with no selection the index is -1, which would read
        // before the first row.
        const int i = std::clamp(hloubka_->currentIndex(), 0, 3);
        p.BitsPerSample = kHloubky[i][0];
        p.SamplesPerPixel = kHloubky[i][1];
        p.PNG_Filter = uint8_t(std::clamp(filtr_->currentIndex(), 0, 2));
        p.PNG_CompressionLevel = komprese_->value();
        p.PNG_Interlaced = prokladani_->isChecked();
    }

private:
    QComboBox* hloubka_;
    QComboBox* filtr_;
    QSpinBox* komprese_;
    QCheckBox* prokladani_;
};

}  // namespace

// Has external linkage, unlike the class, because the table in iopages.cpp takes its address; the
// signature must match the declaration there and TVytvoritStranku.
TStrankaParametru* StrankaPng(const ie::TIOParamsVals& p) {
    return new TStrankaPng(p);
}

}  // namespace app::iopages
