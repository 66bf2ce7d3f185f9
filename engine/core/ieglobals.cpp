#include "core/ieglobals.h"

namespace ie {

namespace {
TIEGlobals gGlobals;
}

TIEGlobals& IEGlobals() { return gGlobals; }

void ResetIEGlobals() { gGlobals = TIEGlobals{}; }

}  // namespace ie
