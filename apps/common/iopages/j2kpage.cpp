// The JPEG 2000 page: the colour space written, the rate (the coded size as a
// fraction of the raw one; 1 keeps every bit) and the progression order.
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <algorithm>

#include "meta/ieparams.h"
#include "iopage.h"

namespace app::iopages {

namespace {

// Offers the JPEG 2000 colour space, rate and progression order as three controls. The constructor
// brings the incoming parameters into the ranges the controls can show, and Prevzit stores what
// the controls then hold. The two lists are stored as plain indices, so their item order must
// match the numbers used in the parameters.
class TStrankaJ2000 final : public TStrankaParametru {
public:
    explicit TStrankaJ2000(const ie::TIOParamsVals& p) {
        auto* f = new QFormLayout(this);
        barvy_ = new QComboBox;
        barvy_->setObjectName(QStringLiteral("J2000Barvy"));
        barvy_->addItems({QStringLiteral("Stupně šedi"), QStringLiteral("RGB"), QStringLiteral("YCbCr")});
        barvy_->setCurrentIndex(std::min<int>(p.J2000_ColorSpace, 2));
        f->addRow(QStringLiteral("Barevný prostor:"), barvy_);
        pomer_ = new QDoubleSpinBox;
        pomer_->setObjectName(QStringLiteral("J2000Pomer"));
        // Must come before the range and the value: the spin box rounds both to its decimals, and
        // with the default two the minimum 0.001 would become 0.
        pomer_->setDecimals(3);
        pomer_->setRange(0.001, 1.0);
        pomer_->setSingleStep(0.01);
        // The value is also rounded to three decimals, so a rate of 0.0754 shows as 0.075 and
        // Prevzit stores 0.075 even if the user touches nothing.
        pomer_->setValue(std::clamp(p.J2000_Rate, 0.001, 1.0));
        f->addRow(QStringLiteral("Velikost oproti nekomprimovanému (1 = bezeztrátově):"), pomer_);
        poradi_ = new QComboBox;
        poradi_->setObjectName(QStringLiteral("J2000Poradi"));
        poradi_->addItems({QStringLiteral("Vrstva, rozlišení, složka, oblast (LRCP)"),
                           QStringLiteral("Rozlišení, vrstva, složka, oblast (RLCP)")});
        // An order above 1 has no item here; it selects the second one, and Prevzit then stores 1.
        poradi_->setCurrentIndex(std::min<int>(p.J2000_ProgressionOrder, 1));
        f->addRow(QStringLiteral("Pořadí v datech:"), poradi_);

        connect(barvy_, &QComboBox::currentIndexChanged, this, &TStrankaParametru::Zmeneno);
        connect(pomer_, &QDoubleSpinBox::valueChanged, this, &TStrankaParametru::Zmeneno);
        connect(poradi_, &QComboBox::currentIndexChanged, this, &TStrankaParametru::Zmeneno);
    }

    void Prevzit(ie::TIOParamsVals& p) const override {
        p.J2000_ColorSpace = uint8_t(barvy_->currentIndex());
        p.J2000_Rate = pomer_->value();
        p.J2000_ProgressionOrder = uint8_t(poradi_->currentIndex());
    }

private:
    QComboBox* barvy_;
    QDoubleSpinBox* pomer_;
    QComboBox* poradi_;
};

}  // namespace

TStrankaParametru* StrankaJ2000(const ie::TIOParamsVals& p) {
    return new TStrankaJ2000(p);
}

}  // namespace app::iopages
