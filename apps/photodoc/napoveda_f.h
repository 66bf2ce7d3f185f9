// Vidimka's help window: the help page (Vidimka.html beside the program) in an HTML
// view of the program's own, which follows the page's anchors and links and goes
// back and forward through them. Each window's help opens it at that window's
// section ("kontext-" and its number); without a desktop, an opener handed the
// page would drop the section and show the page's top.
#pragma once

#include <QDialog>
#include <QString>
#include <QUrl>

class QTextBrowser;
class QToolButton;

namespace vidimka {

class TNapoveda : public QDialog {
    Q_OBJECT
public:
    // The page at the path; a link that leaves the page goes to the desktop's opener.
    TNapoveda(QWidget* vlastnik, const QString& stranka);

    // Shows the section with the anchor (empty: the page's top), as a new step of
    // the window's history.
    void Ukazat(const QString& kotva);
    // The anchor of the section on view (empty at the page's top).
    QString Kotva() const;
    QString Stranka() const { return stranka_; }

    QTextBrowser* Prohlizec;
    QToolButton* Tl_Zpet;
    QToolButton* Tl_Vpred;
    QToolButton* Tl_Obsah;

private:
    void Odkaz(const QUrl& adresa);

    QString stranka_;
};

}  // namespace vidimka
