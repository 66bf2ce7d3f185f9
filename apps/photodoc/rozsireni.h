// What the main window reaches outside itself: its dialogs (record editor, filter,
// search, code lists, print), the exports and the bindings to the other programs
// (rotation, the viewer, reports, mail, compaction, system information). Each
// function lives with the dialog or binding it opens, so that the window itself
// needs none of their headers.
#pragma once

#include <QString>

namespace vidimka {

class THlavni;

// ---- Record editor (editace_f.cpp), filter (filtr_f.cpp), search (hledat_f.cpp) and
// ---- code lists (ciselnik*.cpp) ----

// Shows the record editor modally for the card that RezimEditace names (0 a new
// card, 1 the current one); the window sets RezimEditace before and resets it after.
void ZobrazitEditaci(THlavni& hlavni);
// Shows the filter dialog; true when it was confirmed (FiltrPole, FiltrOperator,
// FiltrHodnota, KlauzuleWhere, ParametryWhere and La_Filtr set). The window then
// reopens the main query.
bool ZobrazitFiltr(THlavni& hlavni);
// Shows the search dialog (it moves the current card itself).
void ZobrazitHledani(THlavni& hlavni);
// Moves to the next card whose field holds the text (the whole value when
// celeVyrazy); false, at the end, when there is none.
bool HledatOdDalsiho(THlavni& hlavni, const QString& pole, const QString& text, bool celeVyrazy);
void ZobrazitCiselnikDiagnoza(THlavni& hlavni);
void ZobrazitCiselnikZdrPoj(THlavni& hlavni);

// ---- Bindings to the rotation library, the viewer and the report module, mail,
// ---- compaction and system information (vazby.cpp, sestavy.cpp) ----

// The rotation actions (90 left, 270 right, 180 over) on the selected photo.
void OtocitObrazek(THlavni& hlavni, int uhel);
// The viewer with the selected photo.
void SpustitZorku(THlavni& hlavni);
// Mails the selected photo.
void OdeslatObrazek(THlavni& hlavni);
// A template item of the reports menu (its caption).
void SpusteniSestavy(THlavni& hlavni, const QString& nazev);
void NovaSestava(THlavni& hlavni);
void OpakovanyVystupSestav(THlavni& hlavni);
void ProvedDefragmentaci(THlavni& hlavni);
void SystemoveInformace(THlavni& hlavni);
void DomovskaStranka(THlavni& hlavni);

// ---- Print dialog (tisk.cpp) ----

// Prints the photograph (an existing file; the window has checked it) through the
// print dialog, which keeps TiskPapir, TiskOrientace and TiskTiskarna.
void TiskObrazku(THlavni& hlavni, const QString& cesta);

// ---- Exports of the record table (export1.cpp) ----

void ExportDatabaze(THlavni& hlavni);

}  // namespace vidimka
