/*
 * Holds the format rows in one ordered vector and answers lookups by type, extension and index.
 * BuildFormatRegistry has to run first: without a registry, registration returns -1 and row
 * lookups give null. Searches start at the front and new rows go to the back, so a row sharing a
 * type or extension with an earlier one is found by search only after the earlier one is removed.
 */
#include "io/ieregistry.h"

#include <vector>

#include "core/ieglobals.h"
#include "core/iestartup.h"
#include "core/ietext.h"
#include "io/iecodeclist.h"
#include "io/ieiounit.h"
#include "meta/ieparams.h"

namespace ie {

namespace {

// Each row has its own allocation, so a row pointer handed out stays valid while the vector grows;
// it dangles once that row is unregistered or the registry is freed or rebuilt.
std::unique_ptr<std::vector<std::unique_ptr<TIEFileFormatInfo>>> gRegistry;

// The input/output unit registers with the engine start-up here, beside the
// registry it builds: every program that looks formats up links this file, so
// the registration cannot be dropped from the static library.
TIEEngineUnit gIOUnit(ieurInputOutput, "input/output", InitIOUnit, DoneIOUnit);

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
        // With "JPG;;JPE", index 0 gives "JPG" and index 1 an empty string, where the loops that
        // count and search stop; index 2 asked for directly still gives "JPE".
        if (i == index) return std::string(item);
    }
}

}  // namespace

void PlaceholderRead(TStream&, TIEBitmap&, TIOParamsVals&, bool, TIEProgressRecord&) {}
void PlaceholderWrite(TStream&, TIEBitmap&, TIOParamsVals&, TIEProgressRecord&) {}
bool PlaceholderDetect(TStream&, TIEFileTypeId) { return false; }

void BuildFormatRegistry() {
    // The empty registry must exist before the loop, because RegisterFormat refuses rows without
    // one.
    gRegistry = std::make_unique<std::vector<std::unique_ptr<TIEFileFormatInfo>>>();
    for (const TIECodecDescriptor* d : CodecDescriptors()) {
        if (!d->Description) continue;
        auto row = std::make_unique<TIEFileFormatInfo>();
        row->TypeId = d->Type;
        row->Description = d->Description;
        row->ExtensionList = d->Extensions;
        row->BuiltIn = true;
        row->OptionPages = d->OptionPages;
        // A null entry is what marks the format as not readable or not writable; the placeholder
        // itself is not meant to do the work.
        row->Reader = d->ListsRead ? &PlaceholderRead : nullptr;
        row->Writer = d->ListsWrite ? &PlaceholderWrite : nullptr;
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
            // Later rows move down by one, so positions returned earlier by RegisterFormat no
            // longer match them.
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
    // ".TIF" is searched as "tif", but "..tif" keeps its second dot.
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

// This overwrites the entries BuildFormatRegistry took from the descriptor, so it has to run again
// after a rebuild or a change of the LZW globals.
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
    // The codec is looked up separately from the row, so a type without a row can still get its
    // variant text. Nothing is inserted between the two parts; any separator must come from
    // Describe.
    if (const TIECodecDescriptor* codec = FindCodec(params.FileType); codec && codec->Describe)
        text += codec->Describe(params);
    return text;
}

}  // namespace ie
