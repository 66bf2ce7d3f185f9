// The real windows behind Jadrko's routines (used when no responder is installed).
#pragma once

#include "jadrko.h"

namespace Jadrko::okna {

TOdpoved Zobrazit(const TPozadavek& pozadavek);
QString TextOProgramu(const QString& nazevProgramu, const QString& sestaveni);
void TextoveOkno(const QString& titulek, const QString& text, int sirka, int vyska, bool zalamovat, int posuvniky,
                 bool pevnePismo, bool jenCteni);
void UvolnitOkna();
int PocetOken();

}  // namespace Jadrko::okna
