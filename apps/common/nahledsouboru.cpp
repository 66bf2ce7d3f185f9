#include "nahledsouboru.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace app {

QImage NahledPresQt(const QString& cesta, QSize velikost, QString* popis) {
    if (popis) popis->clear();
    if (cesta.isEmpty() || !QFileInfo(cesta).isFile()) return {};
    QImageReader ctecka(cesta);
    ctecka.setAutoTransform(true);
    const QSize puvodni = ctecka.size();
    // Decoded at the size of the field where the format can (JPEG does), so a large
    // photograph shows at once.
    if (puvodni.isValid() && (puvodni.width() > velikost.width() || puvodni.height() > velikost.height()))
        ctecka.setScaledSize(puvodni.scaled(velikost, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    QImage obraz;
    if (!ctecka.read(&obraz) || obraz.isNull()) return {};
    if (popis && puvodni.isValid())
        *popis = QString::number(puvodni.width()) + QStringLiteral(" x ") + QString::number(puvodni.height()) +
                 QStringLiteral(" bodů");
    if (obraz.width() > velikost.width() || obraz.height() > velikost.height())
        obraz = obraz.scaled(velikost, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return obraz;
}

TNahledSouboru::TNahledSouboru(QFileDialog& dialog, TCteniNahledu cteni)
    : QGroupBox(QStringLiteral("Náhled")), cteni_(std::move(cteni)) {
    setObjectName(QStringLiteral("NahledSouboru"));
    auto* svisle = new QVBoxLayout(this);
    Nahled = new QLabel;
    Nahled->setObjectName(QStringLiteral("Nahled"));
    Nahled->setFixedSize(kStrana, kStrana);
    Nahled->setAlignment(Qt::AlignCenter);
    Nahled->setFrameShape(QFrame::StyledPanel);
    Nahled->setStyleSheet(QStringLiteral("background: white;"));
    Popis = new QLabel;
    Popis->setObjectName(QStringLiteral("Popis"));
    Popis->setAlignment(Qt::AlignCenter);
    svisle->addWidget(Nahled);
    svisle->addWidget(Popis);
    svisle->addStretch(1);
    // Qt's own dialog lays itself out in a grid: the preview takes a column of its own.
    if (auto* mrizka = qobject_cast<QGridLayout*>(dialog.layout()))
        mrizka->addWidget(this, 0, mrizka->columnCount(), mrizka->rowCount(), 1);
    else
        setParent(&dialog);
    dialog.resize(dialog.width() + kStrana + 40, std::max(dialog.height(), kStrana + 160));

    // The preview follows the selection once the user stops on a file.
    auto* zpozdeni = new QTimer(this);
    zpozdeni->setSingleShot(true);
    zpozdeni->setInterval(120);
    connect(&dialog, &QFileDialog::currentChanged, zpozdeni, qOverload<>(&QTimer::start));
    // A name typed or chosen without moving the list's cursor shows in the name field.
    if (auto* nazev = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        connect(nazev, &QLineEdit::textChanged, zpozdeni, qOverload<>(&QTimer::start));
    connect(zpozdeni, &QTimer::timeout, this, [this, &dialog] {
        // The dialog may name its folder beside a typed name: the file counts.
        const QStringList vybrane = dialog.selectedFiles();
        QString cesta = vybrane.isEmpty() ? QString() : vybrane.first();
        for (const QString& v : vybrane)
            if (QFileInfo(v).isFile()) {
                cesta = v;
                break;
            }
        Ukazat(cesta);
    });
    // The file offered when the dialog opens is shown at once.
    zpozdeni->start();
}

void TNahledSouboru::Ukazat(const QString& cesta) {
    QString popis;
    const QImage obraz = cteni_ ? cteni_(cesta, Nahled->size() - QSize(4, 4), &popis) : QImage();
    if (obraz.isNull()) {
        Nahled->setPixmap({});
        Nahled->setText(QFileInfo(cesta).isFile() ? QStringLiteral("Náhled není k dispozici") : QString());
        Popis->clear();
        return;
    }
    Nahled->setPixmap(QPixmap::fromImage(obraz));
    Popis->setText(popis);
}

}  // namespace app
