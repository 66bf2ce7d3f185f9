/*
 * Builds a window's actions and the buttons that stand for them. An action is created and added to
 * its window first, then given to a button builder, which takes over its state and listens to its
 * changed signal. A click on either kind of button triggers the action, so the work stays in the
 * action's one handler.
 */
#include "tlacitka.h"

#include <QAction>
#include <QPushButton>
#include <QToolButton>

#include "akce.h"

namespace vidimka {

QAction* AkceOkna(QWidget* okno, const char* jmeno, const QString& titulek, const QString& napoveda,
                  const QKeySequence& zkratka, std::function<void()> obsluha) {
    QAction* a = app::VytvorAkci(okno, QString::fromLatin1(jmeno), titulek, napoveda, zkratka, std::move(obsluha));
    okno->addAction(a);
    return a;
}

QToolButton* RychleTlacitko(QWidget* rodic, QAction* akce, bool sPopiskem) {
    auto* t = new QToolButton(rodic);
    t->setDefaultAction(akce);
    t->setToolButtonStyle(sPopiskem ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
    t->setAutoRaise(true);
    t->setIconSize(QSize(20, 20));
    t->setFocusPolicy(Qt::NoFocus);
    // The button takes its action's caption, glyph and enabled state, but not
    // whether the action is shown.
    t->setVisible(akce->isVisible());
    QObject::connect(akce, &QAction::changed, t, [t, akce] { t->setVisible(akce->isVisible()); });
    return t;
}

QPushButton* TlacitkoAkce(QWidget* rodic, QAction* akce) {
    auto* t = new QPushButton(akce->text(), rodic);
    // Drops the five characters of "Akce_": "Akce_Tisk" gives "Tl_Tisk".
    t->setObjectName(QStringLiteral("Tl_") + akce->objectName().mid(5));
    t->setToolTip(akce->toolTip());
    t->setAutoDefault(false);
    const auto obnovit = [t, akce] {
        t->setEnabled(akce->isEnabled());
        t->setVisible(akce->isVisible());
    };
    // Called once by hand, because the signal reports only later changes.
    obnovit();
    QObject::connect(akce, &QAction::changed, t, obnovit);
    QObject::connect(t, &QPushButton::clicked, akce, &QAction::trigger);
    return t;
}

}  // namespace vidimka
