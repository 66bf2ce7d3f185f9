// Stand-ins for the bindings to the rotation library, the viewer and the report
// module, for mail, compaction and the system information until they are written
// (see rozsireni.h).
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

void OtocitObrazek(THlavni&, int) {
    NeniKDispozici(QStringLiteral("Otáčení obrázků"));
}
void SpustitZorku(THlavni&) {
    NeniKDispozici(QStringLiteral("Prohlížeč Zorka"));
}
void OdeslatObrazek(THlavni&) {
    NeniKDispozici(QStringLiteral("Odeslání e-mailem"));
}
void SpusteniSestavy(THlavni&, const QString&) {
    NeniKDispozici(QStringLiteral("Tisk sestav"));
}
void NovaSestava(THlavni&) {
    NeniKDispozici(QStringLiteral("Založení nové sestavy"));
}
void OpakovanyVystupSestav(THlavni&) {
    NeniKDispozici(QStringLiteral("Opakovaný výstup sestav"));
}
void ProvedDefragmentaci(THlavni&) {
    NeniKDispozici(QStringLiteral("Defragmentace databáze"));
}
void SystemoveInformace(THlavni&) {
    NeniKDispozici(QStringLiteral("Okno systémových informací"));
}
void DomovskaStranka(THlavni&) {
    NeniKDispozici(QStringLiteral("Domovská stránka"));
}

}  // namespace vidimka
