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
#include <memory>
#include <string>
#include <type_traits>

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
    decltype(jpeg_error_mgr::msg_parm) failParm{};  // the values its message names
    const char* ownText = nullptr;  // the engine's own limit that ended it, else null
    int32_t lastWarning = 0;        // message code of the last warning
};

// Fills the manager from the fixed template and attaches nothing yet.
jpeg_error_mgr* InitJpegErrorManager(TIEJpegErrorManager& err, bool* flag);

// The text of the error that ended the last failed JpegTry.
std::string JpegFailureText(const TIEJpegErrorManager& err);
// The same with the values the library named filled in, for a read's reason
// (the exception's text keeps its placeholders).
std::string JpegFailureReason(const TIEJpegErrorManager& err);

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
    bool endedEarly = false;  // the data ran out before the end of the image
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

// The most scans a decompressor reads (see TIEGlobals::JpegMaxScans).
int32_t JpegScanLimit();

// The one owner of a library object (a decompressor or a compressor): the
// object, its error manager, its scan counter and its stream manager, at a
// fixed address, created and destroyed once. Every call into the library goes
// through Try, whose callable may capture the caller's values by reference
// but must own nothing that needs a destructor (an error jumps past it).
template <typename Info>
class TIEJpegSession {
public:
    static constexpr bool kDecompressor = std::is_same_v<Info, jpeg_decompress_struct>;
    using TStreamManager = std::conditional_t<kDecompressor, TIEJpegSource, TIEJpegDestination>;

    // flag: the abort flag that the error exit sets, or none.
    explicit TIEJpegSession(bool* flag) : s_(std::make_unique<TState>()) {
        s_->info.err = InitJpegErrorManager(s_->err, flag);
    }
    ~TIEJpegSession() { Destroy(); }
    TIEJpegSession(const TIEJpegSession&) = delete;
    TIEJpegSession& operator=(const TIEJpegSession&) = delete;

    Info* C() { return &s_->info; }
    TIEJpegErrorManager& Err() { return s_->err; }
    bool Alive() const { return s_->alive; }

    // Creates the library object with the engine's memory limit and, for a
    // decompressor, the scan counter.
    bool Create() {
        s_->alive = true;  // the library's destroy copes with a half-made object
        return Try([this] {
            if constexpr (kDecompressor) {
                jpeg_create_decompress(&s_->info);
                s_->info.mem->max_memory_to_use = JpegMemoryLimit();
            } else {
                jpeg_create_compress(&s_->info);
            }
        }) && (AttachScans(), true);
    }
    void Destroy() {
        if (!s_->alive) return;
        if constexpr (kDecompressor)
            jpeg_destroy_decompress(&s_->info);
        else
            jpeg_destroy_compress(&s_->info);
        s_->alive = false;
    }

    // The stream manager, made on first use and kept for the object's life.
    TStreamManager& StreamManager() {
        if (!s_->io) s_->io = std::make_unique<TStreamManager>();
        return *s_->io;
    }
    void AttachStream(TStream* stream, bool* flag) {
        if constexpr (kDecompressor)
            AttachJpegSource(&s_->info, StreamManager(), stream, flag);
        else
            AttachJpegDestination(&s_->info, StreamManager(), *stream, flag);
    }

    // Runs fn() with the error exit armed; false when the library raised an
    // error (the object must then be destroyed before anything else).
    template <typename Fn>
    bool Try(Fn&& fn) {
        using TFn = std::remove_reference_t<Fn>;
        return JpegTry(s_->err, [](void* p) { (*static_cast<TFn*>(p))(); }, const_cast<void*>(static_cast<const void*>(&fn)));
    }

private:
    void AttachScans() {
        if constexpr (kDecompressor) AttachJpegScanMonitor(&s_->info, s_->monitor, JpegScanLimit());
    }

    struct TState {
        Info info;
        TIEJpegErrorManager err;
        TIEJpegScanMonitor monitor;
        std::unique_ptr<TStreamManager> io;
        bool alive = false;
    };
    std::unique_ptr<TState> s_;
};

using TIEJpegDecompressSession = TIEJpegSession<jpeg_decompress_struct>;
using TIEJpegCompressSession = TIEJpegSession<jpeg_compress_struct>;

}  // namespace ie
