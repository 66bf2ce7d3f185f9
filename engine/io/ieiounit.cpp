#include "io/ieiounit.h"

#include "core/ieglobals.h"
#include "formats/tiff/tiflzw.h"
#include "meta/ieicc.h"
#include "io/ieregistry.h"

namespace ie {

void InitIOUnit() {
    // The GIF LZW codec is installed here once it exists; until then its
    // procedure values stay null, and the dialogs' UpdateGifFormatRow takes
    // reading and writing off the GIF row.
    InstallTiffLzwCodec();
    BuildFormatRegistry();
    StartColorProfiles();
}

void DoneIOUnit() {
    EndColorProfiles();
    FreeFormatRegistry();
}

}  // namespace ie
