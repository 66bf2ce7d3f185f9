/*
 * Sets up and tears down the input/output side of the process and offers two small services, an
 * extension lookup and a debug log. InitIOUnit installs the codec hooks and then builds the format
 * registry; DoneIOUnit frees it. FormatTypeOfExtension searches that registry, so lookups belong
 * between the two calls.
 */
#include "io/ieiounit.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/ieexcept.h"
#include "core/ieglobals.h"
#include "core/iebitmap.h"
#include "formats/bmp/iedibimport.h"
#include "formats/gif/gifcodec.h"
#include "formats/jpeg/jpegfilt.h"
#include "formats/tiff/tiflzw.h"
#include "inet/ieinet.h"
#include "io/ieregistry.h"
#include "meta/ieannot.h"
#include "meta/ieicc.h"
#include "proc/iefill.h"

namespace ie {

namespace {

bool ReadAnnotationDIB(const uint8_t* dib, int64_t length, TIEBitmap& image) {
    return PackedDIBToBitmap(dib, length, image) != 0;
}

// Embedded images of annotation marks are stored at 200 DPI.
std::vector<uint8_t> WriteAnnotationDIB(TIEBitmap& image) {
    return CopyBitmaptoDIBEx(image, 0, 0, 0, 0, 200, 200);
}

}  // namespace

void InitIOUnit() {
    InstallTiffLzwCodec();
    InstallGifCodec();
    InstallExifThumbnailEncoder();
    SetImagingDIBCodec(&ReadAnnotationDIB, &WriteAnnotationDIB);
    BuildFormatRegistry();
    StartColorProfiles();
}

void DoneIOUnit() {
    EndColorProfiles();
    FreeFormatRegistry();
    ieinet::Shutdown();
}

TIEFileTypeId FormatTypeOfExtension(const std::string& extension) {
    std::string lower = extension;
    // The cast matters: std::tolower is undefined for negative values, which bytes above 127 are
    // where char is signed.
    for (char& c : lower) c = char(std::tolower(uint8_t(c)));
    const TIEFileFormatInfo* row = FindFormatByExtension(lower);
    return row ? row->TypeId : ieftUnknown;
}

void WriteDebugLog(const std::string& message) {
    const std::string name = IEGlobals().DebugLogName;
    if (name.empty()) return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[64];
    // A result of 0 leaves the buffer's contents undefined, so it is made an empty string.
    if (std::strftime(stamp, sizeof stamp, "%x %X", &local) == 0) stamp[0] = 0;
    std::FILE* f = std::fopen(name.c_str(), "a");
    if (!f) throw EInOutError("cannot open the debug log " + name + ": " + std::strerror(errno));
    const bool ok = std::fprintf(f, "%s : %s\n", stamp, message.c_str()) >= 0 && std::fflush(f) == 0;
    // Closed even after a failed write, so the handle is released; buffered data can also fail
    // here.
    const bool closed = std::fclose(f) == 0;
    if (!ok || !closed) throw EInOutError("cannot write the debug log " + name);
}

}  // namespace ie
