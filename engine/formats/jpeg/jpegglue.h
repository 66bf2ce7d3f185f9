// The engine's side of libjpeg: the error manager, the stream source and
// destination managers, the scan counter, and the one way in which the engine
// calls the library. Only the JPEG codec files include this header.
//
// No C++ exception may cross the library's frames. Every library call that
// can fail runs inside JpegTry: the error manager's error exit jumps back
// there, JpegTry returns false, and the caller destroys the library state and
// only then raises or sets its abort flag. The callbacks that the library
// calls (fill, skip, empty, term, progress) catch everything of their own and
// turn it into a library error. Frames that a jump may skip (the small
// functions handed to JpegTry and the callbacks) own nothing that needs a
// destructor.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// The library's header needs FILE and size_t declared before it.
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

namespace ie {

class TStream;

// libjpeg's code for "Application transferred too few scanlines": the one
// error on which the error exit returns to the library instead of raising.
inline constexpr int32_t kJpegTooLittleData = 67;

// The text of a library message code, every placeholder written as "?";
// "Corrupted" for a code the table does not hold.
const std::string& JpegMessageText(int32_t code);

struct TIEJpegErrorManager {
    jpeg_error_mgr pub;    // first: the library sees only this
    bool* flag = nullptr;  // set by the error exit; the caller's abort flag or none
    std::jmp_buf jump;
    bool armed = false;             // a JpegTry is running
    int32_t failCode = 0;           // message code of the error that ended the call
    const char* ownText = nullptr;  // the engine's own limit that ended it, else null
    int32_t lastWarning = 0;        // message code of the last warning
};

// Fills the manager from the fixed template and attaches nothing yet.
jpeg_error_mgr* InitJpegErrorManager(TIEJpegErrorManager& err, bool* flag);

// The text of the error that ended the last failed JpegTry.
std::string JpegFailureText(const TIEJpegErrorManager& err);

// Runs fn(arg) with the error exit armed. False when the library raised an
// error: its state must then be destroyed (or aborted) before anything else.
bool JpegTry(TIEJpegErrorManager& err, void (*fn)(void*), void* arg);

// Raises a library error from inside a callback (jumps; never returns).
[[noreturn]] void JpegRaise(j_common_ptr cinfo, int32_t code, const char* ownText = nullptr);

inline constexpr size_t kJpegIOBufferSize = 65536;

// The stream source: reads the stream in blocks of 64 KiB; at the end of the
// data it supplies an end-of-image marker (and, when nothing at all could be
// read, sets the flag), so truncated data decodes to full size.
struct TIEJpegSource {
    jpeg_source_mgr pub;
    TStream* stream = nullptr;
    bool startOfFile = false;
    bool* flag = nullptr;
    // The direct interface's caller may replace the fill routine; it then
    // hands its bytes through SetBuffer.
    void* user = nullptr;
    JOCTET buffer[kJpegIOBufferSize];
};

// Attaches the source over a stream (the same source may be attached again
// over another stream). Without a stream the source has no data of its own.
void AttachJpegSource(j_decompress_ptr cinfo, TIEJpegSource& source, TStream* stream, bool* flag);

// The stream destination: writes 64 KiB blocks; a short write sets the flag.
struct TIEJpegDestination {
    jpeg_destination_mgr pub;
    TStream* stream = nullptr;
    bool* flag = nullptr;
    JOCTET buffer[kJpegIOBufferSize];
};

void AttachJpegDestination(j_compress_ptr cinfo, TIEJpegDestination& destination, TStream& stream, bool* flag);

// Counts the scans a decompressor reads and raises once there are more than
// the limit: a progressive file of thousands of tiny scans would otherwise
// keep the library busy for minutes.
struct TIEJpegScanMonitor {
    jpeg_progress_mgr pub;
    int32_t maxScans = 0;
};

void AttachJpegScanMonitor(j_decompress_ptr cinfo, TIEJpegScanMonitor& monitor, int32_t maxScans);

// The most working memory the library may take for one image (see
// TIEGlobals::JpegMaxMemory).
long JpegMemoryLimit();

}  // namespace ie
