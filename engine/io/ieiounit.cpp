#include "io/ieiounit.h"

#include "core/ieglobals.h"
#include "meta/ieicc.h"
#include "io/ieregistry.h"

namespace ie {

void InitIOUnit() {
    // The LZW codecs are installed here once they exist; until then the
    // procedure values stay null, and the dialogs' UpdateGifFormatRow takes
    // reading and writing off the GIF row.
    BuildFormatRegistry();
    StartColorProfiles();
}

void DoneIOUnit() {
    EndColorProfiles();
    FreeFormatRegistry();
}

}  // namespace ie
