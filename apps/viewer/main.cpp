// Zorka, the image viewer: one picture per running copy, named by the command line
// or chosen in the open dialog.
#include <QStringList>

#include "akce.h"
#include "clipboardqt.h"
#include "core/ieclipboard.h"
#include "core/ieexcept.h"
#include "core/iestartup.h"
#include "hlavni_f.h"
#include "io/iedialogs.h"
#include "io/iemetafile.h"
#include "iodialogs.h"
#include "jadrko.h"
#include "qtmetafile.h"

int main(int argc, char** argv) {
    ie::EngineStartup();
    int vysledek = 0;
    {
        app::TAplikace aplikace(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Zorka"));
        QCoreApplication::setOrganizationName(QStringLiteral("Tarkol"));
        QCoreApplication::setApplicationVersion(QStringLiteral("1.3.0.0"));
        Jadrko::NastavTitulekAplikace(QStringLiteral("Zorka"));
        app::NastavitIkonuProgramu(QStringLiteral("zorka"));
        // The engine's silent exception ends an operation without a message, as
        // the programs' own does.
        app::SetSilentExceptionTest([](const std::exception& e) { return dynamic_cast<const ie::EAbort*>(&e); });

        app::TClipboardQt schranka;
        ie::InstallClipboard(&schranka);
        app::TIODialogs dialogy;
        ie::InstallIODialogs(&dialogy);
        ie::InstallMetafileRenderer(&ie::QtMetafileRenderer());

        // Every parameter after the program's name is part of the one path.
        QStringList parametry = QCoreApplication::arguments();
        if (!parametry.isEmpty()) parametry.removeFirst();
        {
            zorka::THlavni hlavni(parametry);
            hlavni.show();
            vysledek = aplikace.exec();
        }
        ie::InstallMetafileRenderer(nullptr);
        ie::InstallIODialogs(nullptr);
        ie::InstallClipboard(nullptr);
    }
    ie::EngineShutdown();
    return vysledek;
}
