// The code list of diagnoses (table CiselnikDiagnoza): one description per row.
#pragma once

#include "ciselnik.h"

namespace vidimka {

class TCiselnikDiagnoza : public TCiselnik {
    Q_OBJECT
public:
    explicit TCiselnikDiagnoza(THlavni& hlavni);

protected:
    bool Kontrola() override;
    QString RadekVypisu(int radek) const override;
    void NastavitSloupce() override;
};

}  // namespace vidimka
