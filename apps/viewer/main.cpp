// Zorka, the image viewer: one picture per running copy, named by the command line
// or chosen in the open dialog.
#include <QStringList>
#include <cstdio>
#include <cstring>

#include "akce.h"
#include "clipboardqt.h"
#include "core/ieclipboard.h"
#include "core/ieexcept.h"
#include "core/iestartup.h"
#include "hlavni_f.h"
#include "io/iedialogs.h"
#include "ieversion.h"
#include "io/iemetafile.h"
#include "iodialogs.h"
#include "jadrko.h"
#include "qtmetafile.h"

namespace {

const char kPouziti[] =
    "Použití: zorka [--] [SOUBOR]\n"
    "Ukáže obrázek ze SOUBORU; bez něj nabídne dialog Otevřít.\n"
    "Všechny parametry dohromady (oddělené mezerou) tvoří jméno souboru.\n"
    "\n"
    "  --help     vypíše tento text\n"
    "  --version  vypíše verzi programu\n"
    "  --         konec voleb: to, co následuje, je jméno souboru\n";

}  // namespace

int main(int argc, char** argv) {
    // Answered before Qt starts, so that they need no display.
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kPouziti, stdout);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("Zorka %s\n", IE_VERSION);
        return 0;
    }
    ie::EngineStartup();
    int vysledek = 0;
    {
        app::TAplikace aplikace(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Zorka"));
        QCoreApplication::setOrganizationName(QStringLiteral("Tarkol"));
        QCoreApplication::setApplicationVersion(QStringLiteral(IE_VERSION));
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

        // Every parameter after the program's name (and after Qt's own options) is
        // part of the one path, unless the first is an option: "--" ends the
        // options, any other is refused rather than opened as a file.
        QStringList parametry = QCoreApplication::arguments();
        if (!parametry.isEmpty()) parametry.removeFirst();
        if (!parametry.isEmpty() && parametry.first() == QStringLiteral("--")) {
            parametry.removeFirst();
        } else if (!parametry.isEmpty() && parametry.first().size() > 1 && parametry.first().startsWith(u'-')) {
            std::fprintf(stderr, "zorka: neznámá volba %s\n%s", parametry.first().toLocal8Bit().constData(), kPouziti);
            vysledek = 2;
        }
        if (vysledek == 0) {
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
