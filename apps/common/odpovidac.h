// A responder for tests: it records every window that Jadrko would show and answers
// from a queue. With the queue empty it answers as a user pressing Enter would: OK,
// the default (second) button of a question, a cancelled input box, file dialog or
// print dialog.
#pragma once

#include <QList>
#include <QQueue>

#include "jadrko.h"

namespace Jadrko {

class TZaznamovyOdpovidac : public IOdpovidac {
public:
    TZaznamovyOdpovidac();            // installs itself
    ~TZaznamovyOdpovidac() override;  // puts back the previous responder
    TZaznamovyOdpovidac(const TZaznamovyOdpovidac&) = delete;
    TZaznamovyOdpovidac& operator=(const TZaznamovyOdpovidac&) = delete;

    TOdpoved Odpovez(const TPozadavek& pozadavek) override;

    void Zaradit(const TOdpoved& odpoved) { fronta_.enqueue(odpoved); }
    void ZaraditTlacitko(int tlacitko) { Zaradit({tlacitko, {}, 1}); }
    void ZaraditText(const QString& text) { Zaradit({idOk, text, 1}); }
    void ZaraditSoubor(const QString& soubor, int indexFiltru = 1) { Zaradit({idOk, soubor, indexFiltru}); }
    void ZaraditZruseni() { Zaradit({idCancel, {}, 1}); }

    const QList<TPozadavek>& Zaznamy() const { return zaznamy_; }
    QStringList Texty() const;  // the texts of the records, in order
    int ZbyvaOdpovedi() const { return int(fronta_.size()); }
    void Vycistit() {
        zaznamy_.clear();
        fronta_.clear();
    }

private:
    QList<TPozadavek> zaznamy_;
    QQueue<TOdpoved> fronta_;
    IOdpovidac* predchozi_ = nullptr;
};

}  // namespace Jadrko
