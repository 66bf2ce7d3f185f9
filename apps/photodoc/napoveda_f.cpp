/*
 * Shows a local help page in a window with its own back, forward and contents buttons. Clicked
 * links arrive in Odkaz, which sends targets within the page to Ukazat and the rest to the
 * desktop's opener. Ukazat changes the browser's source, and the browser's own history then drives
 * Tl_Zpet and Tl_Vpred. stranka_ is stored as an absolute path because Odkaz compares link targets
 * with it.
 */
#include "napoveda_f.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>

#include "jadrko.h"

namespace vidimka {

TNapoveda::TNapoveda(QWidget* vlastnik, const QString& stranka)
    : QDialog(vlastnik), stranka_(QFileInfo(stranka).absoluteFilePath()) {
    setObjectName(QStringLiteral("Napoveda"));
    setWindowTitle(QStringLiteral("Nápověda – ") + Jadrko::TitulekAplikace());
    // A window of its own beside the one that asked, which stays usable.
    setModal(false);
    setWindowFlag(Qt::WindowMinMaxButtonsHint);
    // Closing destroys the object, so it has to be created with new, and a plain pointer kept to
    // it is invalid after the close.
    setAttribute(Qt::WA_DeleteOnClose);

    const auto tlacitko = [this](const char* jmeno, const QString& text, const QString& napoveda) {
        auto* t = new QToolButton(this);
        t->setObjectName(QLatin1String(jmeno));
        t->setText(text);
        t->setToolTip(napoveda);
        t->setAutoRaise(true);
        t->setToolButtonStyle(Qt::ToolButtonTextOnly);
        return t;
    };
    Tl_Zpet = tlacitko("Tl_Zpet", QStringLiteral("◀ Zpět"), QStringLiteral("Předchozí zobrazené místo nápovědy"));
    Tl_Vpred = tlacitko("Tl_Vpred", QStringLiteral("Vpřed ▶"), QStringLiteral("Následující zobrazené místo nápovědy"));
    Tl_Obsah = tlacitko("Tl_Obsah", QStringLiteral("Obsah"), QStringLiteral("Začátek nápovědy s obsahem"));
    Tl_Zpet->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Left));
    Tl_Vpred->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Right));

    Prohlizec = new QTextBrowser(this);
    Prohlizec->setObjectName(QStringLiteral("Prohlizec"));
    // Links are followed here: anchors of the page in the view, anything else by
    // the desktop, which the view could not show.
    Prohlizec->setOpenLinks(false);
    Prohlizec->setOpenExternalLinks(false);
    connect(Prohlizec, &QTextBrowser::anchorClicked, this, [this](const QUrl& u) { Odkaz(u); });
    connect(Prohlizec, &QTextBrowser::backwardAvailable, Tl_Zpet, &QWidget::setEnabled);
    connect(Prohlizec, &QTextBrowser::forwardAvailable, Tl_Vpred, &QWidget::setEnabled);
    connect(Tl_Zpet, &QToolButton::clicked, Prohlizec, &QTextBrowser::backward);
    connect(Tl_Vpred, &QToolButton::clicked, Prohlizec, &QTextBrowser::forward);
    connect(Tl_Obsah, &QToolButton::clicked, this, [this] { Ukazat(QString()); });
    // Both buttons start disabled, as there is no history yet; from then on the browser's two
    // signals connected above switch them.
    Tl_Zpet->setEnabled(false);
    Tl_Vpred->setEnabled(false);

    auto* lista = new QHBoxLayout;
    lista->setSpacing(2);
    lista->addWidget(Tl_Zpet);
    lista->addWidget(Tl_Vpred);
    lista->addWidget(Tl_Obsah);
    lista->addStretch(1);
    auto* svisle = new QVBoxLayout(this);
    svisle->setContentsMargins(4, 4, 4, 4);
    svisle->addLayout(lista);
    svisle->addWidget(Prohlizec, 1);
    resize(820, 640);

    // Loaded last, when the signals are connected, so the buttons also follow what this first page
    // reports.
    Prohlizec->setSource(QUrl::fromLocalFile(stranka_));
}

void TNapoveda::Ukazat(const QString& kotva) {
    QUrl adresa = QUrl::fromLocalFile(stranka_);
    if (!kotva.isEmpty()) adresa.setFragment(kotva);
    // The same place again is no new step, but is brought back into view.
    if (Prohlizec->source() == adresa) {
        if (kotva.isEmpty())
            Prohlizec->moveCursor(QTextCursor::Start);
        else
            Prohlizec->scrollToAnchor(kotva);
        return;
    }
    Prohlizec->setSource(adresa);
    // With an anchor the browser scrolls to the section itself; for the bare page the cursor is
    // put at its start.
    if (kotva.isEmpty()) Prohlizec->moveCursor(QTextCursor::Start);
}

QString TNapoveda::Kotva() const {
    return Prohlizec->source().fragment();
}

void TNapoveda::Odkaz(const QUrl& adresa) {
    // Links may be relative. "#kontext-210" resolved against the page on view gives the page's own
    // address with that fragment, so it passes the test below and stays in this window.
    const QUrl cil = Prohlizec->source().resolved(adresa);
    if (cil.isLocalFile() && QFileInfo(cil.toLocalFile()).absoluteFilePath() == stranka_) {
        Ukazat(cil.fragment());
        return;
    }
    const QString text = cil.isLocalFile() ? cil.toLocalFile() : cil.toString();
    // The callback holds its own copy of the text, so it does not depend on Odkaz still running
    // when it is called.
    Jadrko::OtevritVProstredi(text, [text] {
        Jadrko::ZpravaInfo(QStringLiteral("Odkaz \"") + text +
                           QStringLiteral("\" se nepodařilo otevřít. Možná v počítači chybí program, který ho umí "
                                          "zobrazit."));
    });
}

}  // namespace vidimka
