/*
 * Installs itself as the responder while it lives, logs every request and answers from the queue
 * or by kind; nested instances must end in reverse order to restore predchozi_ properly.
 */
#include "odpovidac.h"

namespace Jadrko {

TZaznamovyOdpovidac::TZaznamovyOdpovidac() {
    predchozi_ = NastavOdpovidac(this);
}

TZaznamovyOdpovidac::~TZaznamovyOdpovidac() {
    NastavOdpovidac(predchozi_);
}

TOdpoved TZaznamovyOdpovidac::Odpovez(const TPozadavek& pozadavek) {
    zaznamy_.append(pozadavek);
    // Queued answers go out in order, whatever kind of window asks.
    if (!fronta_.isEmpty()) return fronta_.dequeue();
    switch (pozadavek.druh) {
        case TDruh::Dotaz:
            return {idNo, {}, 1};
        case TDruh::Vstup:
        case TDruh::Otevrit:
        case TDruh::Ulozit:
        case TDruh::Tisk:
            return {idCancel, {}, pozadavek.indexFiltru};
        default:
            return {idOk, {}, 1};
    }
}

QStringList TZaznamovyOdpovidac::Texty() const {
    QStringList t;
    for (const auto& z : zaznamy_) t << z.text;
    return t;
}

}  // namespace Jadrko
