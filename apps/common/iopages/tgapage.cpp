// The TGA page: the colour depth the file is written with (256 grey levels
// among them), RLE compression, and the image name and author that the file's
// extension area carries.
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <algorithm>

#include "iopage.h"
#include "meta/ieparams.h"

namespace app::iopages {

namespace {

// Bits per sample, samples per pixel and the grey flag of the depths in the list's order.
constexpr int kHloubky[5][3] = {{1, 1, 0}, {4, 1, 0}, {8, 1, 0}, {8, 1, 1}, {8, 3, 0}};
// The extension area holds 40 characters of each text.
constexpr int kDelkaTextu = 40;

class TStrankaTga final : public TStrankaParametru {
public:
    explicit TStrankaTga(const ie::TIOParamsVals& p) {
        auto* f = new QFormLayout(this);
        hloubka_ = new QComboBox;
        hloubka_->setObjectName(QStringLiteral("TgaHloubka"));
        hloubka_->addItems({QStringLiteral("2 barvy (1 bit)"), QStringLiteral("16 barev (4 bity)"),
                            QStringLiteral("256 barev (8 bitů)"), QStringLiteral("256 odstínů šedé (8 bitů)"),
                            QStringLiteral("16M barev (24 bitů)")});
        int i = 4;
        if (p.SamplesPerPixel == 1) i = p.BitsPerSample <= 1 ? 0 : p.BitsPerSample <= 4 ? 1 : p.TGA_Grey ? 3 : 2;
        hloubka_->setCurrentIndex(i);
        f->addRow(QStringLiteral("Barevná hloubka:"), hloubka_);
        rle_ = new QCheckBox(QStringLiteral("Komprese RLE (256 barev a 16M barev)"));
        rle_->setObjectName(QStringLiteral("TgaRle"));
        rle_->setChecked(p.TGA_Compressed);
        f->addRow(rle_);
        nazev_ = new QLineEdit(QString::fromStdString(p.TGA_ImageName));
        nazev_->setObjectName(QStringLiteral("TgaNazev"));
        nazev_->setMaxLength(kDelkaTextu);
        f->addRow(QStringLiteral("Název obrázku:"), nazev_);
        autor_ = new QLineEdit(QString::fromStdString(p.TGA_Author));
        autor_->setObjectName(QStringLiteral("TgaAutor"));
        autor_->setMaxLength(kDelkaTextu);
        f->addRow(QStringLiteral("Autor:"), autor_);

        connect(hloubka_, &QComboBox::currentIndexChanged, this, &TStrankaParametru::Zmeneno);
        connect(rle_, &QCheckBox::toggled, this, &TStrankaParametru::Zmeneno);
    }

    void Prevzit(ie::TIOParamsVals& p) const override {
        const int i = std::clamp(hloubka_->currentIndex(), 0, 4);
        p.BitsPerSample = kHloubky[i][0];
        p.SamplesPerPixel = kHloubky[i][1];
        p.TGA_Grey = kHloubky[i][2] != 0;
        p.TGA_Compressed = rle_->isChecked();
        p.TGA_ImageName = nazev_->text().toStdString();
        p.TGA_Author = autor_->text().toStdString();
    }

private:
    QComboBox* hloubka_;
    QCheckBox* rle_;
    QLineEdit* nazev_;
    QLineEdit* autor_;
};

}  // namespace

TStrankaParametru* StrankaTga(const ie::TIOParamsVals& p) {
    return new TStrankaTga(p);
}

}  // namespace app::iopages
