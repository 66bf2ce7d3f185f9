// Vidimka's bindings to the suite's other programs, which it reaches only at run
// time and only in its own folder: the rotation library and the report module are
// loaded by absolute path for each use and unloaded afterwards, the viewer is
// started as a program of its own. Mail goes to the desktop's mail program.
// The actions themselves are declared in rozsireni.h.
#pragma once

#include <QString>
#include <QStringList>

#include "akce.h"

namespace vidimka {

class THlavni;

inline const QString kKnihovnaOtocka = QStringLiteral("libotocka.so");
inline const QString kKnihovnaProtis = QStringLiteral("libprotis.so");
// The maker's page is the "O programu" section of the program's own help.
inline const QString kKotvaOProgramu = QStringLiteral("o-programu");

// The report module could not be loaded for a report.
class EDLLLoadError : public app::EChyba {
public:
    using app::EChyba::EChyba;
};

// Turns the photograph at the path through the rotation library in the program's
// folder (90 left, 270 right, 180 over). True when the library turned and wrote
// it. Raises app::EChyba when the library does not load or lacks the export.
bool OtoceniObrazku(const THlavni& hlavni, const QString& cesta, int uhel);

// The build texts of the report module and of the rotation library; empty, after
// an information box, when the library does not load or lacks the export.
QString VerzeModuluSestav(const THlavni& hlavni);
QString VerzeModuluOtaceni(const THlavni& hlavni);

// Opens a new message of the desktop's mail program (xdg-email) with the subject,
// the text and the files attached, for the user to address and send. True when
// the mail program took it.
bool OdeslatPostou(const QString& predmet, const QString& poznamka, const QStringList& soubory);

}  // namespace vidimka
