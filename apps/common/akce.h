// The action guard and the application object of the Qt programs.
//
// Every action slot runs under RunGuarded: an exception that escapes it is shown in
// the application's error box and the program goes on. EAbort is the silent one.
// TAplikace is the programs' QApplication: it guards event delivery as a backstop
// and frees the windows that Jadrko keeps for the application until the program
// ends.
#pragma once

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QKeySequence>
#include <QString>
#include <QTranslator>
#include <exception>
#include <functional>
#include <string>

namespace app {

// Raised to end an operation without a message (a refused post, a cancelled step).
class EAbort : public std::exception {
public:
    const char* what() const noexcept override { return "Operation aborted"; }
};

// A user-facing error with a UTF-8 message (the programs' own errors, data-access
// errors) in Czech; what a library said in its own words, where it said anything,
// rides along as the details that the message box keeps behind a button.
class EChyba : public std::exception {
public:
    explicit EChyba(const QString& zprava, const QString& podrobnosti = QString())
        : zprava_(zprava.toStdString()), podrobnosti_(podrobnosti) {}
    const char* what() const noexcept override { return zprava_.c_str(); }
    QString Zprava() const { return QString::fromStdString(zprava_); }
    QString Podrobnosti() const { return podrobnosti_; }

private:
    std::string zprava_;
    QString podrobnosti_;
};

// Runs f; an escaping exception is shown in an error box, EAbort (and whatever the
// silent test accepts) is swallowed. Returns false when an exception escaped.
bool RunGuarded(const std::function<void()>& f);

// Lets a program name further silent exceptions (Zorka: the engine's ie::EAbort)
// without this layer depending on them.
void SetSilentExceptionTest(std::function<bool(const std::exception&)> test);

// Connects an action's trigger to a handler that runs under the guard.
void PripojAkci(QAction* akce, const std::function<void()>& handler);

// Creates an action with the object name, caption, hint (tool tip and status tip)
// and shortcut used by the forms, its handler under the guard.
QAction* VytvorAkci(QObject* vlastnik, const QString& jmeno, const QString& titulek, const QString& napoveda,
                    const QKeySequence& zkratka = {}, const std::function<void()>& handler = {});

// The program's icon ("zorka", "vidimka") in every size it is drawn in; a null
// icon for a name that has none.
QIcon IkonaProgramu(const QString& program);
// Gives every window of the program its icon and names the desktop entry
// (<program>.desktop) that the desktop shows the windows under.
void NastavitIkonuProgramu(const QString& program);

// Also sets the programs' language: Czech numbers, dates and calendars, and Qt's
// own windows (file and print dialogs, the edit fields' menus) in Czech through
// Qt's translation, whatever the desktop's language is.
class TAplikace : public QApplication {
public:
    TAplikace(int& argc, char** argv);
    ~TAplikace() override;
    bool notify(QObject* receiver, QEvent* event) override;

private:
    QTranslator preklad_;
};

}  // namespace app
