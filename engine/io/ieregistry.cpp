#include "io/ieregistry.h"

#include <vector>

#include "core/ieglobals.h"
#include "core/iestartup.h"
#include "core/ietext.h"
#include "io/ieiounit.h"
#include "io/ieparams.h"

namespace ie {

namespace {

std::unique_ptr<std::vector<std::unique_ptr<TIEFileFormatInfo>>> gRegistry;

// The input/output unit registers with the engine start-up here, beside the
// registry it builds: every program that looks formats up links this file, so
// the registration cannot be dropped from the static library.
TIEEngineUnit gIOUnit(ieurInputOutput, "input/output", InitIOUnit, DoneIOUnit);

struct BuiltInRow {
    TIEFileTypeId type;
    const char* description;
    const char* extensions;
    TIOOptionPages pages;
    bool reads;
    bool writes;
};

// The fixed order of the built-in rows: dialogs list the formats in it, and
// an extension that two rows listed would go to the earlier one.
constexpr BuiltInRow kBuiltInRows[] = {
    {ieftTIFF, "TIFF Bitmap", "TIF;TIFF;FAX;G3N;G3F;XIF", ioppTIFF, true, true},
    {ieftGIF, "CompuServe Bitmap", "GIF", ioppGIF, true, true},
    {ieftJPEG, "JPEG Bitmap", "JPG;JPEG;JPE;JIF", ioppJPEG, true, true},
    {ieftPCX, "PaintBrush", "PCX", ioppPCX, true, true},
    {ieftBMP, "Windows Bitmap", "BMP;DIB;RLE", ioppBMP, true, true},
    {ieftRawPixels, "Raw Bitmap", "", 0, true, true},
    {ieftICO, "Windows Icon", "ICO", 0, true, true},
    {ieftCUR, "Windows Cursor", "CUR", 0, true, false},
    {ieftPNG, "Portable Network Graphics", "PNG", ioppPNG, true, true},
    {ieftDICOM, "DICOM Bitmap", "DCM;DIC;DICOM;V2", 0, true, false},
    {ieftWMF, "Windows Metafile", "WMF", 0, true, false},
    {ieftEMF, "Enhanced Windows Metafile", "EMF", 0, true, false},
    {ieftTGA, "Targa Bitmap", "TGA;TARGA;VDA;ICB;VST;PIX", ioppTGA, true, true},
    {ieftPNM, "Portable Pixmap, GrayMap, BitMap", "PXM;PPM;PGM;PBM", 0, true, true},
    {ieftWBMP, "Wireless Bitmap", "WBMP", 0, true, true},
    {ieftJP2, "JPEG2000", "JP2", ioppJPEG2000, true, true},
    {ieftJ2K, "JPEG2000 Code Stream", "J2K;JPC;J2C", ioppJPEG2000, true, true},
    {ieftPS, "PostScript Level 2", "PS;EPS", 0, false, true},
    {ieftPDF, "Adobe PDF", "PDF", 0, false, true},
    {ieftDCX, "Multipage PCX", "DCX", 0, true, true},
    {ieftRAW, "Camera RAW", "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR;SR2", 0, true, false},
    {ieftPSD, "Photoshop PSD", "PSD", 0, true, true},
    {ieftVectorObjects, "Vectorial objects", "IEV", 0, true, true},
    {ieftLayers, "Layers", "LYR", 0, true, true},
    {ieftLayersAndObjects, "Layers and objects", "ALL", 0, true, true},
    // HD Photo is always available here: its layer is built over a library that
    // is part of every installation.
    {ieftHDPhoto, "Microsoft HD Photo", "WDP;HDP", 0, true, true},
};

// The extension at a 0-based position of an extension list: items are taken
// from the left up to each ";", and an empty rest ends the walk, so an empty
// item in the middle ends the list.
std::string ExtensionAt(std::string_view list, int32_t index) {
    if (index < 0) return {};
    std::string_view rest = list;
    for (int32_t i = 0;; ++i) {
        if (rest.empty()) return {};
        const size_t semi = rest.find(';');
        const std::string_view item = rest.substr(0, semi);
        rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
        if (i == index) return std::string(item);
    }
}

}  // namespace

void PlaceholderRead(TStream&, TIEBitmap&, TIOParamsVals&, bool, TIEProgressRecord&) {}
void PlaceholderWrite(TStream&, TIEBitmap&, TIOParamsVals&, TIEProgressRecord&) {}
bool PlaceholderDetect(TStream&, TIEFileTypeId) { return false; }

void BuildFormatRegistry() {
    gRegistry = std::make_unique<std::vector<std::unique_ptr<TIEFileFormatInfo>>>();
    for (const BuiltInRow& r : kBuiltInRows) {
        auto row = std::make_unique<TIEFileFormatInfo>();
        row->TypeId = r.type;
        row->Description = r.description;
        row->ExtensionList = r.extensions;
        row->BuiltIn = true;
        row->OptionPages = r.pages;
        row->Reader = r.reads ? &PlaceholderRead : nullptr;
        row->Writer = r.writes ? &PlaceholderWrite : nullptr;
        row->Detector = &PlaceholderDetect;
        RegisterFormat(std::move(row));
    }
}

void FreeFormatRegistry() { gRegistry.reset(); }

bool FormatRegistryBuilt() { return gRegistry != nullptr; }

int32_t RegisterFormat(std::unique_ptr<TIEFileFormatInfo> row) {
    if (!gRegistry || !row) return -1;
    gRegistry->push_back(std::move(row));
    return int32_t(gRegistry->size()) - 1;
}

void UnregisterFormat(TIEFileTypeId fileType) {
    if (!gRegistry) return;
    for (auto it = gRegistry->begin(); it != gRegistry->end(); ++it) {
        if ((*it)->TypeId == fileType) {
            gRegistry->erase(it);
            return;
        }
    }
}

int32_t FormatRegistryCount() { return gRegistry ? int32_t(gRegistry->size()) : 0; }

TIEFileFormatInfo* FormatRegistryRow(int32_t index) {
    if (!gRegistry || index < 0 || index >= int32_t(gRegistry->size())) return nullptr;
    return (*gRegistry)[size_t(index)].get();
}

TIEFileFormatInfo* FindFormatByType(TIEFileTypeId fileType) {
    if (!gRegistry) return nullptr;
    for (const auto& row : *gRegistry)
        if (row->TypeId == fileType) return row.get();
    return nullptr;
}

TIEFileFormatInfo* FindFormatByExtension(std::string_view extension) {
    if (!gRegistry) return nullptr;
    std::string wanted = LowerText(std::string(extension));
    if (!wanted.empty() && wanted[0] == '.') wanted.erase(0, 1);
    if (wanted.empty()) return nullptr;
    for (const auto& row : *gRegistry) {
        // The row's own list: two rows of one type may list different extensions.
        for (int32_t i = 0;; ++i) {
            const std::string ext = ExtensionAt(row->ExtensionList, i);
            if (ext.empty()) break;
            if (LowerText(ext) == wanted) return row.get();
        }
    }
    return nullptr;
}

int32_t CountFormatExtensions(TIEFileTypeId fileType) {
    const TIEFileFormatInfo* row = FindFormatByType(fileType);
    if (!row) return 0;
    int32_t n = 0;
    while (!ExtensionAt(row->ExtensionList, n).empty()) ++n;
    return n;
}

std::string GetFormatExtension(TIEFileTypeId fileType, int32_t index) {
    const TIEFileFormatInfo* row = FindFormatByType(fileType);
    return row ? ExtensionAt(row->ExtensionList, index) : std::string{};
}

void UpdateGifFormatRow() {
    TIEFileFormatInfo* row = FindFormatByType(ieftGIF);
    if (!row) return;
    row->Reader = IEGlobals().GifLzwDecode ? &PlaceholderRead : nullptr;
    row->Writer = IEGlobals().GifLzwEncode ? &PlaceholderWrite : nullptr;
}

std::string DescribeFileFormat(const TIOParamsVals& params) {
    std::string text;
    if (const TIEFileFormatInfo* row = FindFormatByType(params.FileType)) {
        text = row->Description + " (" + UpperText(ExtensionAt(row->ExtensionList, 0)) + ")";
    }
    auto pick = [](int code, std::initializer_list<const char*> words) -> const char* {
        return code >= 0 && size_t(code) < words.size() ? words.begin()[code] : "";
    };
    switch (params.FileType) {
        case ieftTIFF:
            text += pick(params.TIFF_Compression,
                         {" Uncompressed", " Huffman", " Group 3 Fax", " Group 3 Fax 2D", " Group 4 Fax", " LZW",
                          " Jpeg v.5", " Jpeg", " PackBits RLE", " ZIP", " Deflate"});
            break;
        case ieftGIF:
            if (params.GIF_Interlaced) text += " Interlaced";
            break;
        case ieftJPEG:
            text += pick(params.JPEG_ColorSpace, {"", " Gray level", " YCbCr", " CMYK", " YCbCrK"});
            break;
        case ieftPCX:
            if (params.PCX_Compression == 0) text += " Uncompressed";
            break;
        case ieftBMP:
            text += pick(params.BMP_Version, {" ver.1", " ver.3", " OS/2 v.1", " OS/2 v.2"});
            break;
        case ieftPNG:
            if (params.PNG_Interlaced) text += " Interlaced";
            break;
        case ieftTGA:
            text += params.TGA_Compressed ? " Compressed" : " Uncompressed";
            break;
        case ieftJP2:
        case ieftJ2K:
            text += pick(params.J2000_ColorSpace, {" Gray level", " RGB", " YCbCr"});
            break;
        case ieftRAW:
            text += " (" + params.RAW_Camera + ")";
            break;
        default:
            break;
    }
    return text;
}

}  // namespace ie
