#include "io/iedialogs.h"

#include <algorithm>
#include <atomic>

namespace ie {

namespace {

std::atomic<IIODialogs*> gDialogs{nullptr};

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// The row's extensions as "*.jpg;*.jpeg" (an empty item ends the list).
std::string Patterns(const TIEFileFormatInfo& row) {
    std::string out;
    size_t at = 0;
    const std::string& list = row.ExtensionList;
    while (at < list.size()) {
        const size_t end = std::min(list.find(';', at), list.size());
        if (end == at) break;
        if (!out.empty()) out += ';';
        out += "*." + Lower(list.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

std::string FirstExtension(const TIEFileFormatInfo& row) {
    return row.ExtensionList.substr(0, row.ExtensionList.find(';'));
}

bool Reads(const TIEFileFormatInfo& row) {
    return row.Reader != nullptr;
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
    std::string filter = "JPEG Bitmap (JPG)|*.jpg";
    const TIEFileFormatInfo* gif = FindFormatByType(ieftGIF);
    if (gif && gif->Writer) filter += "|CompuServe Bitmap (GIF)|*.gif";
    filter +=
        "|TIFF Bitmap (TIF)|*.tif"
        "|PaintBrush (PCX)|*.pcx"
        "|Portable Network Graphics (PNG)|*.png"
        "|Windows Bitmap (BMP)|*.bmp"
        "|OS/2 Bitmap (BMP)|*.bmp"
        "|Targa Bitmap (TGA)|*.tga"
        "|Portable PixMap (PXM)|*.pxm"
        "|Portable PixMap (PPM)|*.ppm"
        "|Portable GrayMap (PGM)|*.pgm"
        "|Portable BitMap (PBM)|*.pbm"
        "|JPEG2000 (JP2)|*.jp2"
        "|JPEG2000 Code Stream (J2K)|*.j2k"
        "|Multipage PCX (DCX)|*.dcx";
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
    return "All graphics|" + all + entries;
}

}  // namespace ie
