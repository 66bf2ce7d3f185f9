// The format registry: the one process-wide, ordered list of the image file
// formats the engine knows. It maps file-name extensions to a type id, gives
// each format its display name and the option pages of the save-parameters
// dialog, and says whether the format can be read and written. The built-in
// rows are made from the codec descriptors (io/iecodeclist.h); the input/output
// object reads and writes them through the descriptors' entries, and the rows
// carry placeholder entries that only state the capability. A row added from outside carries the entries that do
// the work.
//
// Built by the input/output start and freed by its end; read without locks from
// any thread. Adding or removing rows while another thread reads is not supported.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "formats/iecodec.h"
#include "meta/iefiletype.h"

namespace ie {

class TStream;
class TIEBitmap;
class TIOParamsVals;
struct TIEProgressRecord;

// Reads an image from the stream (at the image's start) into the bitmap and the
// parameters; with paramsOnly the bitmap stays untouched.
using TIEReadProc = void (*)(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                             TIEProgressRecord& progress);
// Writes the bitmap with the parameters to the stream.
using TIEWriteProc = void (*)(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params,
                              TIEProgressRecord& progress);
// Content test, called with the stream at the image's start.
using TIEDetectProc = bool (*)(TStream& stream, TIEFileTypeId fileType);

// One registry row.
class TIEFileFormatInfo {
public:
    TIEFileTypeId TypeId = ieftUnknown;
    std::string Description;    // display name
    std::string ExtensionList;  // without dots, ";"-separated; upper case in the built-in rows
    bool BuiltIn = false;       // read and written by the input/output object itself
    TIOOptionPages OptionPages = 0;
    TIEReadProc Reader = nullptr;
    TIEWriteProc Writer = nullptr;
    TIEDetectProc Detector = nullptr;
};

// The shared entries of the built-in rows: reading and writing do nothing and
// detection answers false; the real work is the input/output object's.
void PlaceholderRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                     TIEProgressRecord& progress);
void PlaceholderWrite(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIEProgressRecord& progress);
bool PlaceholderDetect(TStream& stream, TIEFileTypeId fileType);

// Creates the registry with the built-in rows, in their fixed order. A registry
// that exists already is freed first.
void BuildFormatRegistry();
// Frees every row and the registry.
void FreeFormatRegistry();
bool FormatRegistryBuilt();

// Appends the row (the registry takes it over) and returns its position; -1
// when there is no registry or no row.
int32_t RegisterFormat(std::unique_ptr<TIEFileFormatInfo> row);
// Removes and frees the first row of that type; nothing when there is none.
void UnregisterFormat(TIEFileTypeId fileType);

// The rows in registry order, for the dialogs' filter lists.
int32_t FormatRegistryCount();
TIEFileFormatInfo* FormatRegistryRow(int32_t index);  // null out of range

// The first row of that type, or null.
TIEFileFormatInfo* FindFormatByType(TIEFileTypeId fileType);
// The first row that lists the extension (case-insensitive, one leading dot
// allowed), or null. Each row is searched in its own extension list.
TIEFileFormatInfo* FindFormatByExtension(std::string_view extension);
// The number of extensions of the type's row (0 without a row). An empty item
// ends the list.
int32_t CountFormatExtensions(TIEFileTypeId fileType);
// The extension at a 0-based position of the type's row, as stored; empty past
// the end or without a row.
std::string GetFormatExtension(TIEFileTypeId fileType, int32_t index);

// Lets the GIF row read and write only while the GIF LZW codecs are installed.
// The open and save dialogs call it before they build their filters.
void UpdateGifFormatRow();

// Display text of the format and variant of a read image: the row's
// description and first extension, then a word for the variant.
std::string DescribeFileFormat(const TIOParamsVals& params);

}  // namespace ie
