// Runs Vidimka's start-up in the data folder given by --data with every window
// recorded instead of shown, and prints what would have been shown, one line each
// ("kind|caption|text", line breaks as \n), then, when the program would run,
// "akce|name|0 or 1" for each action of the main window that is on or off. Exit code
// 0 when the program would run, 3 when the start-up ended it. The start-up suite
// runs it as an unprivileged user.
#include <QAction>
#include <QCommandLineParser>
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
    p.addOption(data);
    p.process(aplikace);
    int vysledek = 3;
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
