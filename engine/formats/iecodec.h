// The codec descriptor: everything the input/output layer knows of one file
// format, declared once in the format's own folder. The registry rows, content
// detection, the dialogs' filters, frame counts and ieconv's --set fields are
// all read from the ordered descriptor list (io/iecodeclist.h), and from
// nothing else.
//
// A codec folder (formats/<name>/) holds the codec, its glue to the
// input/output object (the read and write entries below), a header that
// declares its descriptor(s), and its readers' fuzz targets (fuzz.cmake) with
// the script that makes their seeds (fuzz-seeds.sh). Adding a format is: the
// folder, one line of the descriptor list, and, when the format has a
// save-parameters page, the page's file in the programs' dialog layer.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include "core/iedefs.h"
#include "meta/iefiletype.h"

namespace ie {

class IViewHost;
class TIEBitmap;
class TIOParamsVals;
class TStream;
struct TIEProgressRecord;

// What a codec's glue may ask of the input/output object that runs it.
class TIECodecHost {
public:
    // The image view the working bitmap belongs to, or null.
    virtual IViewHost* AttachedView() const = 0;
    // The colour the view shows behind the picture.
    virtual TColor Background() const = 0;
    virtual void SetBackground(TColor color) = 0;
    // DPI below 2 becomes the default (and square pixels with AutoAdjustDPI).
    virtual void FixMissingDpi() = 0;
    // True while the running read is a stream read with StreamHeaders on;
    // file reads and parameters-only reads never carry a stream header.
    virtual bool ReadsStreamHeader() const = 0;

protected:
    ~TIECodecHost() = default;
};

// The codec call of a read. The stream stands at the image's start (after a
// stream header). target is the working bitmap, alpha channel already
// dropped; in a parameters-only read it may be null and must not change.
using TIEEntryReadProc = void (*)(TIECodecHost& host, TStream& stream, TIEBitmap* target, TIOParamsVals& params,
                                  TIEProgressRecord& progress, bool paramsOnly);
// The codec call of a write, at the stream's position. source is the working
// bitmap, or a private ie24RGB copy of it when WriteFormats exclude its pixel
// format.
using TIEEntryWriteProc = void (*)(TIECodecHost& host, TStream& stream, TIEBitmap& source, TIOParamsVals& params,
                                   TIEProgressRecord& progress);

// What a format's entries do beyond the common pattern; a set.
using TIEEntryFlags = uint32_t;
// After a read: DPI below 2 becomes the default, and pixels are made square
// when AutoAdjustDPI is on.
inline constexpr TIEEntryFlags ieefFixDpi = 1;
// After a read, the attached image view takes the DPI (file and stream reads).
inline constexpr TIEEntryFlags ieefDpiToView = 2;
// Only the file read passes the DPI to the view.
inline constexpr TIEEntryFlags ieefDpiToViewFileOnly = 4;
// The file read sets the aborting state before it opens the file, so a file
// that cannot be opened leaves it set (the other formats open first and leave
// it as it was).
inline constexpr TIEEntryFlags ieefAbortUntilOpen = 8;
// The file read goes through an 8 KiB buffered window.
inline constexpr TIEEntryFlags ieefBufferedFileRead = 16;
// The read itself looks for the stream header and takes it when it is there,
// whatever StreamHeaders says (StreamTag then serves the writes).
inline constexpr TIEEntryFlags ieefOptionalStreamHeader = 32;
// The read itself takes the stream header, in the forms its format knows,
// when the host's ReadsStreamHeader() says so (StreamTag then serves the
// writes).
inline constexpr TIEEntryFlags ieefOwnStreamHeader = 64;

// The set of pixel formats a writer takes as they are: bit (1 << format).
inline constexpr uint32_t IEFormatBit(int format) {
    return uint32_t(1) << format;
}
inline constexpr uint32_t IEAllPixelFormats = 0xFFFFFFFF;

// Pages of the save-parameters dialog, a set.
using TIOOptionPages = uint16_t;
inline constexpr TIOOptionPages ioppJPEG = 4;
inline constexpr TIOOptionPages ioppTIFF = 8;
inline constexpr TIOOptionPages ioppGIF = 16;
inline constexpr TIOOptionPages ioppBMP = 32;
inline constexpr TIOOptionPages ioppPCX = 64;
inline constexpr TIOOptionPages ioppPNG = 128;
inline constexpr TIOOptionPages ioppTGA = 256;
inline constexpr TIOOptionPages ioppJPEG2000 = 512;

// A content test: called with the stream at the image's start and the number
// of bytes that remain from there; the caller restores the position. A test
// that raises has not recognised its format.
using TIEContentTest = bool (*)(TStream& stream, int64_t size);

// One step of content detection. Steps of all descriptors run in the order of
// their numbers (the fixed order that decides between formats whose
// signatures overlap); the first test that answers true gives the
// descriptor's type.
struct TIEDetectStep {
    int32_t Step = 0;
    TIEContentTest Test = nullptr;
};

// The number of pages or frames of the image at the stream's start; 0 when it
// cannot be told. May raise on a stream error.
using TIEPageCountProc = int32_t (*)(TStream& stream);

// A parameter that ieconv's --set can change: a number (Set) or a text such
// as a name or a comment (SetText, UTF-8; a list field becomes that one item).
// A number field takes values from Min to Max (a byte field 0 to 255), so that
// none is cut to another without a word.
struct TIEParamField {
    const char* Name = nullptr;
    void (*Set)(TIOParamsVals& params, int32_t value) = nullptr;
    void (*SetText)(TIOParamsVals& params, const std::string& text) = nullptr;
    int32_t Min = INT32_MIN, Max = INT32_MAX;
};

// One entry of the save dialog's list ("name (EXT)|*.ext"); the list shows
// the entries of every writable format in the order of their ranks. Choose,
// where given, sets what the entry's name promises in the parameters of the
// write (the grey of PGM, the OS/2 header of an OS/2 bitmap) once the user
// has chosen it.
struct TIESaveFilterEntry {
    int32_t Rank = 0;
    const char* Entry = nullptr;
    void (*Choose)(TIOParamsVals& params) = nullptr;
};

// What the format's description adds after "name (EXT)" for the picture the
// parameters were read from (" Interlaced", " Group 4 Fax").
using TIEDescribeProc = std::string (*)(const TIOParamsVals& params);

// Whether what an entry stands on is there now (a decoder or renderer that a
// program installs, a view that takes layers); a format is offered in the
// file dialogs only then.
using TIEAvailableProc = bool (*)();

// The word of a code in a list of words, empty outside it: for descriptions.
inline const char* IECodeWord(int64_t code, std::initializer_list<const char*> words) {
    return code >= 0 && uint64_t(code) < words.size() ? words.begin()[code] : "";
}

struct TIECodecDescriptor {
    TIEFileTypeId Type = ieftUnknown;
    // The registry row: display name and ";"-separated extensions without
    // dots, upper case. A null description means no registry row (AVI).
    const char* Description = nullptr;
    const char* Extensions = "";
    // What the registry row offers, also while the codec is not built: the
    // format list users see.
    bool ListsRead = false;
    bool ListsWrite = false;
    TIOOptionPages OptionPages = 0;

    // The entries; null where the codec has no reader or writer (yet). A read
    // of a format without a read entry ends in the aborting state.
    TIEEntryReadProc Read = nullptr;
    TIEEntryWriteProc Write = nullptr;
    TIEEntryFlags Flags = 0;
    uint32_t WriteFormats = IEAllPixelFormats;
    // Tag of the 12-byte stream header (io/iedetect.h) that the stream read
    // requires and the stream write puts in front when StreamHeaders is on;
    // null for formats that never carry one.
    const char* StreamTag = nullptr;

    std::span<const TIEDetectStep> Detect{};
    std::span<const TIESaveFilterEntry> SaveFilters{};
    TIEPageCountProc PageCount = nullptr;
    std::span<const TIEParamField> Fields{};
    // Extensions (lower case, with the dot) that a write by extension takes
    // for this type besides the registry row's.
    std::span<const char* const> ExtraWriteExtensions{};
    // Null: the description says nothing more.
    TIEDescribeProc Describe = nullptr;
    // Null: the entry stands on nothing that may be missing.
    TIEAvailableProc ReadsNow = nullptr;
    TIEAvailableProc WritesNow = nullptr;
};

}  // namespace ie
