// Runs Vidimka's start-up in the data folder given by --data with every window
// recorded instead of shown, and prints what would have been shown, one line each
// ("kind|caption|text", line breaks as \n), then, when the program would run,
// "akce|name|0 or 1" for each action of the main window that is on or off. Exit code
// 0 when the program would run, 3 when the start-up ended it. The start-up suite
// runs it as an unprivileged user. With --okna the windows are the real ones: the
// first message box is answered with its last button ("Ne" of a question) once it
// has come up, and "okno|active|on top|owned" tells whether it was the active
// window, stayed on top and had an owner (1 or 0 each).
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>

#include "akce.h"
#include "hlavni_f.h"
#include "jadrko.h"
#include "odpovidac.h"

int main(int argc, char** argv) {
    app::TAplikace aplikace(argc, argv);
    Jadrko::NastavTitulekAplikace(QStringLiteral("Fotografická dokumentace"));
    QCommandLineParser p;
    QCommandLineOption data(QStringLiteral("data"), QString(), QStringLiteral("DIR"));
    QCommandLineOption okna(QStringLiteral("okna"));
    p.addOption(data);
    p.addOption(okna);
    p.process(aplikace);
    int vysledek = 3;
    if (p.isSet(okna)) {
        QTimer hlidka;
        hlidka.setInterval(20);
        int pokusu = 0;
        QObject::connect(&hlidka, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // The box has the time of a few rounds of the loop to come to the front.
            if (!box || (QApplication::activeWindow() != box && ++pokusu < 50)) return;
            hlidka.stop();
            std::printf("okno|%d|%d|%d\n", QApplication::activeWindow() == box ? 1 : 0,
                        box->windowFlags().testFlag(Qt::WindowStaysOnTopHint) ? 1 : 0, box->parentWidget() ? 1 : 0);
            std::fflush(stdout);
            if (QAbstractButton* ne = box->escapeButton())
                ne->click();
            else
                box->reject();
        });
        hlidka.start();
        vidimka::THlavni hlavni({p.value(data), {}});
        if (hlavni.FormCreate()) vysledek = 0;
        return vysledek;
    }
    {
        Jadrko::TZaznamovyOdpovidac odpovidac;
        QStringList akce;
        {
            vidimka::THlavni hlavni({p.value(data), {}});
            if (hlavni.FormCreate()) {
                vysledek = 0;
                for (const QAction* a : hlavni.findChildren<QAction*>(QString(), Qt::FindDirectChildrenOnly))
                    if (a->objectName().startsWith(QLatin1String("Akce_")))
                        akce << QStringLiteral("akce|%1|%2").arg(a->objectName()).arg(a->isEnabled() ? 1 : 0);
                akce.sort();
            }
        }
        for (const auto& z : odpovidac.Zaznamy()) {
            QString t = z.text;
            t.replace(u'\n', QStringLiteral("\\n"));
            std::printf("%d|%s|%s\n", int(z.druh), z.titulek.toUtf8().constData(), t.toUtf8().constData());
        }
        for (const QString& a : akce) std::printf("%s\n", a.toUtf8().constData());
    }
    return vysledek;
}
