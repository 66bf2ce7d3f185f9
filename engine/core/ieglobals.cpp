#include "core/ieglobals.h"

namespace ie {

// Made on first use, so a static object of another unit may read it safely.
TIEGlobals& IEGlobals() {
    static TIEGlobals globals;
    return globals;
}

void ResetIEGlobals() { IEGlobals() = TIEGlobals{}; }

}  // namespace ie
