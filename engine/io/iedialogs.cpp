#include "io/iedialogs.h"

#include <algorithm>
#include <atomic>

#include "core/ietext.h"
#include "io/ieformatentries.h"
#include "io/iemetafile.h"
#include "io/ieregistry.h"

namespace ie {

namespace {

std::atomic<IIODialogs*> gDialogs{nullptr};

// The row's extensions as "*.jpg;*.jpeg" (an empty item ends the list).
std::string Patterns(const TIEFileFormatInfo& row) {
    std::string out;
    size_t at = 0;
    const std::string& list = row.ExtensionList;
    while (at < list.size()) {
        const size_t end = std::min(list.find(';', at), list.size());
        if (end == at) break;
        if (!out.empty()) out += ';';
        out += "*." + LowerText(list.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

std::string FirstExtension(const TIEFileFormatInfo& row) {
    return row.ExtensionList.substr(0, row.ExtensionList.find(';'));
}

// A built-in row's reader and writer are placeholders: what counts is whether
// the input/output object has an entry for the type, and whether what that entry
// stands on is there: GIF frames need the frame decoder, metafiles a renderer,
// and layers and vector objects go only into a view that takes them, which a
// list for any caller cannot promise. A row added from outside carries its own
// entries.
bool Reads(const TIEFileFormatInfo& row) {
    if (!row.BuiltIn) return row.Reader != nullptr;
    const TIEFormatEntry* entry = FindFormatEntry(row.TypeId);
    if (!entry || !entry->Read) return false;
    switch (row.TypeId) {
        case ieftGIF:
            return InstalledGifFrameDecoder() != nullptr;
        case ieftWMF:
        case ieftEMF:
            return InstalledMetafileRenderer() != nullptr;
        case ieftVectorObjects:
        case ieftLayers:
        case ieftLayersAndObjects:
            return false;
        default:
            return true;
    }
}

bool Writes(TIEFileTypeId type) {
    const TIEFileFormatInfo* row = FindFormatByType(type);
    if (!row) return false;
    if (!row->BuiltIn) return row->Writer != nullptr;
    const TIEFormatEntry* entry = FindFormatEntry(type);
    return entry && entry->Write;
}

}  // namespace

IIODialogs* InstallIODialogs(IIODialogs* dialogs) {
    return gDialogs.exchange(dialogs);
}

IIODialogs* InstalledIODialogs() {
    return gDialogs.load();
}

std::string SaveDialogFilter() {
    UpdateGifFormatRow();
    // The fixed order of the list; a format is offered only when the engine
    // can write it, so the dialog never promises a file it cannot make.
    static const struct {
        const char* Entry;
        TIEFileTypeId Type;
    } kFormats[] = {
        {"JPEG Bitmap (JPG)|*.jpg", ieftJPEG},
        {"CompuServe Bitmap (GIF)|*.gif", ieftGIF},
        {"TIFF Bitmap (TIF)|*.tif", ieftTIFF},
        {"PaintBrush (PCX)|*.pcx", ieftPCX},
        {"Portable Network Graphics (PNG)|*.png", ieftPNG},
        {"Windows Bitmap (BMP)|*.bmp", ieftBMP},
        {"OS/2 Bitmap (BMP)|*.bmp", ieftBMP},
        {"Targa Bitmap (TGA)|*.tga", ieftTGA},
        {"Portable PixMap (PXM)|*.pxm", ieftPNM},
        {"Portable PixMap (PPM)|*.ppm", ieftPNM},
        {"Portable GrayMap (PGM)|*.pgm", ieftPNM},
        {"Portable BitMap (PBM)|*.pbm", ieftPNM},
        {"JPEG2000 (JP2)|*.jp2", ieftJP2},
        {"JPEG2000 Code Stream (J2K)|*.j2k", ieftJ2K},
        {"Multipage PCX (DCX)|*.dcx", ieftDCX},
    };
    std::string filter;
    for (const auto& f : kFormats) {
        if (!Writes(f.Type)) continue;
        if (!filter.empty()) filter += '|';
        filter += f.Entry;
    }
    return filter;
}

std::string OpenDialogFilter() {
    UpdateGifFormatRow();
    std::string all, entries;
    for (int32_t i = 0; i < FormatRegistryCount(); ++i) {
        const TIEFileFormatInfo* row = FormatRegistryRow(i);
        if (!row || !Reads(*row)) continue;
        const std::string patterns = Patterns(*row);
        if (patterns.empty()) continue;
        if (!all.empty()) all += ';';
        all += patterns;
        entries += "|" + row->Description + " (" + FirstExtension(*row) + ")|" + patterns;
    }
    // The first entry is the dialog's own text, in the programs' language.
    return "Všechny obrázky|" + all + entries;
}

}  // namespace ie
