#include "io/ieiounit.h"

#include "core/ieglobals.h"
#include "formats/gif/gifcodec.h"
#include "formats/tiff/tiffdecode.h"
#include "formats/tiff/tiffencode.h"
#include "formats/tiff/tiflzw.h"
#include "meta/ieicc.h"
#include "io/ieregistry.h"
#include "inet/ieinet.h"

namespace ie {

void InitIOUnit() {
    InstallTiffLzwCodec();
    InstallTiffPixelDecoder();
    InstallTiffPixelWriter();
    InstallGifCodec();
    BuildFormatRegistry();
    StartColorProfiles();
    ieinet::Startup();
}

void DoneIOUnit() {
    EndColorProfiles();
    FreeFormatRegistry();
    ieinet::Shutdown();
}

}  // namespace ie
