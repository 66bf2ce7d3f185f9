// The actions and buttons that Vidimka's windows build alike: an action of the
// window, the flat glyph buttons of the panels and the push buttons beside a grid
// or a form, each following its action.
#pragma once

#include <QKeySequence>
#include <QString>
#include <functional>

class QAction;
class QPushButton;
class QToolButton;
class QWidget;

namespace vidimka {

// An action of the window with its handler under the action guard, added to the
// window so that its shortcut works wherever the focus is in it.
QAction* AkceOkna(QWidget* okno, const char* jmeno, const QString& titulek, const QString& napoveda,
                  const QKeySequence& zkratka, std::function<void()> obsluha);

// A flat button of the action's glyph, with the action's short caption beside it
// when sPopiskem, shown while the action is. It takes no focus: the grid or the
// form keeps it.
QToolButton* RychleTlacitko(QWidget* rodic, QAction* akce, bool sPopiskem = false);

// A push button that follows its action: caption, hint, enabled state and
// visibility. Named "Tl_" + the action's name without "Akce_".
QPushButton* TlacitkoAkce(QWidget* rodic, QAction* akce);

}  // namespace vidimka
