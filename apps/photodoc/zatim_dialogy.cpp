// Stand-ins for the record editor, the filter and search dialogs and the code-list
// editors until they are written (see rozsireni.h).
#include "akce.h"
#include "jadrko.h"
#include "rozsireni.h"

namespace vidimka {

namespace {
[[noreturn]] void NeniKDispozici(const QString& co) {
    Jadrko::ZpravaInfo(co + QStringLiteral(" zatím není k dispozici."));
    throw app::EAbort();
}
}  // namespace

void ZobrazitEditaci(THlavni&) {
    NeniKDispozici(QStringLiteral("Editace záznamu"));
}
bool ZobrazitFiltr(THlavni&) {
    NeniKDispozici(QStringLiteral("Filtr záznamů"));
}
void ZobrazitHledani(THlavni&) {
    NeniKDispozici(QStringLiteral("Hledání"));
}
bool HledatOdDalsiho(THlavni&, const QString&, const QString&, bool) {
    NeniKDispozici(QStringLiteral("Hledání"));
}
void ZobrazitCiselnikDiagnoza(THlavni&) {
    NeniKDispozici(QStringLiteral("Číselník diagnóz"));
}
void ZobrazitCiselnikZdrPoj(THlavni&) {
    NeniKDispozici(QStringLiteral("Číselník pojišťoven"));
}

}  // namespace vidimka
