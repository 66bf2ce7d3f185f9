// The pages of the save-parameters dialog. Each format's page is built by one
// small builder in its own file (bmppage.cpp, jpegpage.cpp, ...) and listed once
// in the table of iopages.cpp under its option-page bit, the bit that the
// format's registry row names in TIEFileFormatInfo::OptionPages. The dialog asks
// the table for the pages a format wants and knows nothing of any page itself.
#pragma once

#include <QWidget>
#include <span>

#include "io/ieregistry.h"

namespace ie {
class TIOParamsVals;
}

namespace app::iopages {

// One format's controls. Built from the parameters as they stand; writes the
// controls back into parameters only when asked (on OK, or into a copy for the
// preview), so that a cancelled dialog has changed nothing.
class TStrankaParametru : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    // Writes the controls' values into the parameters.
    virtual void Prevzit(ie::TIOParamsVals& p) const = 0;

signals:
    // A control changed: the dialog encodes its preview again.
    void Zmeneno();
};

// A page's builder: a new page (the caller owns it) with its controls set from p.
using TVytvoritStranku = TStrankaParametru* (*)(const ie::TIOParamsVals& p);

struct TPopisStranky {
    ie::TIOOptionPages Stranka;  // the option-page bit
    const char* Titulek;         // the tab's caption
    TVytvoritStranku Vytvorit;
};

// Every page the dialog can show, in the order of its tabs.
std::span<const TPopisStranky> Stranky();
// True when at least one of the given option-page bits has a page.
bool MaStranku(ie::TIOOptionPages stranky);

}  // namespace app::iopages
