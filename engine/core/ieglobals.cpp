#include "core/ieglobals.h"

namespace ie {

// Made on first use, so a static object of another unit may read it safely.
TIEGlobals& IEGlobals() {
    static TIEGlobals globals;
    return globals;
}

TIEInstalledProcs& IEInstalledProcs() {
    static TIEInstalledProcs procs;
    return procs;
}

void ResetIEGlobals() {
    TIEGlobals fresh;
    const TIEInstalledProcs& installed = IEInstalledProcs();
    fresh.TiffLzwDecode = installed.TiffLzwDecode;
    fresh.TiffLzwEncode = installed.TiffLzwEncode;
    fresh.GifLzwDecode = installed.GifLzwDecode;
    fresh.GifLzwEncode = installed.GifLzwEncode;
    IEGlobals() = fresh;
}

}  // namespace ie
