#include "io/iedialogs.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "core/ietext.h"
#include "io/iecodeclist.h"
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
// the input/output object has an entry for the type, and whether what that
// entry stands on is there now (the descriptor's ReadsNow and WritesNow). A
// row added from outside carries its own entries.
bool Reads(const TIEFileFormatInfo& row) {
    if (!row.BuiltIn) return row.Reader != nullptr;
    const TIECodecDescriptor* entry = FindCodec(row.TypeId);
    return entry && entry->Read && (!entry->ReadsNow || entry->ReadsNow());
}

bool Writes(TIEFileTypeId type) {
    const TIEFileFormatInfo* row = FindFormatByType(type);
    if (!row) return false;
    if (!row->BuiltIn) return row->Writer != nullptr;
    const TIECodecDescriptor* entry = FindCodec(type);
    return entry && entry->Write && (!entry->WritesNow || entry->WritesNow());
}

}  // namespace

IIODialogs* InstallIODialogs(IIODialogs* dialogs) {
    return gDialogs.exchange(dialogs);
}

IIODialogs* InstalledIODialogs() {
    return gDialogs.load();
}

namespace {

// The entries the save dialog offers, in its order: a format only when the
// engine can write it, so the dialog never promises a file it cannot make.
std::vector<const TIESaveFilterEntry*> OfferedSaveEntries() {
    UpdateGifFormatRow();
    struct TOffered {
        const TIESaveFilterEntry* Entry;
        TIEFileTypeId Type;
    };
    std::vector<TOffered> offered;
    for (const TIECodecDescriptor* d : CodecDescriptors())
        for (const TIESaveFilterEntry& f : d->SaveFilters) offered.push_back({&f, d->Type});
    std::stable_sort(offered.begin(), offered.end(),
                     [](const TOffered& a, const TOffered& b) { return a.Entry->Rank < b.Entry->Rank; });
    std::vector<const TIESaveFilterEntry*> entries;
    for (const TOffered& f : offered)
        if (Writes(f.Type)) entries.push_back(f.Entry);
    return entries;
}

// "*.bmp" of "OS/2 Bitmap (BMP)|*.bmp" as ".bmp".
std::string EntryExtension(const TIESaveFilterEntry& entry) {
    const std::string text = entry.Entry;
    const size_t star = text.find("|*.");
    return star == std::string::npos ? std::string{} : LowerText(text.substr(star + 2));
}

}  // namespace

std::string SaveDialogFilter() {
    std::string filter;
    for (const TIESaveFilterEntry* f : OfferedSaveEntries()) {
        if (!filter.empty()) filter += '|';
        filter += f->Entry;
    }
    return filter;
}

const TIESaveFilterEntry* SaveDialogEntry(int32_t filterIndex, const std::string& fileName) {
    const size_t dot = fileName.find_last_of("./");
    if (dot == std::string::npos || fileName[dot] != '.') return nullptr;
    const std::string extension = LowerText(fileName.substr(dot));
    const std::vector<const TIESaveFilterEntry*> entries = OfferedSaveEntries();
    if (filterIndex >= 1 && size_t(filterIndex) <= entries.size() &&
        EntryExtension(*entries[size_t(filterIndex) - 1]) == extension)
        return entries[size_t(filterIndex) - 1];
    for (const TIESaveFilterEntry* f : entries)
        if (EntryExtension(*f) == extension) return f;
    return nullptr;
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
