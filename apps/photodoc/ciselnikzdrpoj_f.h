// The code list of health insurers (table CiselnikZdrPoj): a three-character code
// and a description per row.
#pragma once

#include "ciselnik.h"

namespace vidimka {

class TCiselnikZdrPoj : public TCiselnik {
    Q_OBJECT
public:
    explicit TCiselnikZdrPoj(THlavni& hlavni);

protected:
    bool Kontrola() override;
    QString RadekVypisu(int radek) const override;
    void NastavitSloupce() override;
};

}  // namespace vidimka
