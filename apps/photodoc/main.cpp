// Vidimka, the photo documentation database of a medical practice.
#include <QCommandLineParser>
#include <QDir>

#include "akce.h"
#include "hlavni_f.h"
#include "ieversion.h"
#include "jadrko.h"

int main(int argc, char** argv) {
    app::TAplikace aplikace(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Vidimka"));
    QCoreApplication::setOrganizationName(QStringLiteral("Tarkol"));
    QCoreApplication::setApplicationVersion(QStringLiteral(IE_VERSION));
    Jadrko::NastavTitulekAplikace(QStringLiteral("Fotografická dokumentace"));
    app::NastavitIkonuProgramu(QStringLiteral("vidimka"));

    QCommandLineParser prikazy;
    prikazy.setApplicationDescription(QStringLiteral("Fotografická dokumentace"));
    prikazy.addHelpOption();
    prikazy.addVersionOption();
    QCommandLineOption data(QStringLiteral("data"),
                            QStringLiteral("Adresář databáze, souboru INI, fotografií a předloh sestav "
                                           "(výchozí: adresář programu)."),
                            QStringLiteral("DIR"));
    prikazy.addOption(data);
    // Needs the application object and the version set above. For --help, --version or an unknown
    // option it ends the program itself, so the main window is built only for a command line that
    // parsed.
    prikazy.process(aplikace);

    vidimka::TNastaveni nastaveni;
    // A relative directory is resolved against the current working directory. Without the option,
    // adresarDat keeps the value TNastaveni gave it.
    if (prikazy.isSet(data)) nastaveni.adresarDat = QDir(prikazy.value(data)).absolutePath();

    vidimka::THlavni hlavni(nastaveni);
    // A false result ends the program with code 1, before the window is shown or the event loop
    // starts.
    if (!hlavni.FormCreate()) return 1;
    hlavni.Zobrazit();
    return aplikace.exec();
}
