#include "formats/jpeg/jpegglue.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <cstring>
#include <limits>
#include <vector>

#include "core/iealloc.h"
#include "core/ieglobals.h"
#include "core/ienumeric.h"
#include "core/iestream.h"

namespace ie {

static_assert(JERR_TOO_LITTLE_DATA == kJpegTooLittleData, "libjpeg's message list is not that of library version 62");

// ---------------------------------------------------------------------------
// Message texts

namespace {

// The library's own message list, in code order. Its two version entries
// come from a header the library does not install; release 6b's texts stand
// in for them.
#define JVERSION "6b  27-Mar-1998"
#define JCOPYRIGHT_SHORT "Copyright (C) 1998, Thomas G. Lane"
#define JMESSAGE(code, string) string,
const char* const kLibraryMessages[] = {
#include <jerror.h>
};
#undef JMESSAGE
#undef JVERSION
#undef JCOPYRIGHT_SHORT

// Every printf conversion becomes a single "?"; nothing is ever formatted
// into the texts.
std::string WithPlaceholders(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        const char* q = p + 1;
        if (*q == '%') {
            out += '%';
            p = q;
            continue;
        }
        while (*q && std::strchr("-+ #0123456789.l", *q)) ++q;
        if (*q) {
            out += '?';
            p = q;
        } else {
            out += '%';
        }
    }
    return out;
}

const std::vector<std::string>& MessageTable() {
    static const std::vector<std::string> table = [] {
        std::vector<std::string> t;
        for (const char* m : kLibraryMessages) t.push_back(WithPlaceholders(m));
        return t;
    }();
    return table;
}

}  // namespace

const std::string& JpegMessageText(int32_t code) {
    static const std::string corrupted = "Corrupted";
    const auto& table = MessageTable();
    return code >= 0 && size_t(code) < table.size() ? table[size_t(code)] : corrupted;
}

// ---------------------------------------------------------------------------
// Error manager

namespace {

TIEJpegErrorManager* Manager(j_common_ptr cinfo) {
    return reinterpret_cast<TIEJpegErrorManager*>(cinfo->err);
}

void ErrorExit(j_common_ptr cinfo) {
    TIEJpegErrorManager* err = Manager(cinfo);
    if (err->flag) *err->flag = true;
    if (cinfo->err->msg_code == kJpegTooLittleData) return;
    err->failCode = cinfo->err->msg_code;
    err->failParm = cinfo->err->msg_parm;
    if (!err->armed) {
        // A library call outside JpegTry is a bug of the engine; jumping into a
        // dead frame would be worse than stopping here.
        std::fputs("libjpeg error outside the engine's guard\n", stderr);
        std::abort();
    }
    err->armed = false;
    std::longjmp(err->jump, 1);
}

void EmitMessage(j_common_ptr cinfo, int msgLevel) {
    if (msgLevel == -1) {
        ++cinfo->err->num_warnings;
        Manager(cinfo)->lastWarning = cinfo->err->msg_code;
    }
}

void OutputMessage(j_common_ptr) {}

void FormatMessage(j_common_ptr, char* buffer) {
    if (buffer) buffer[0] = 0;
}

void ResetErrorManager(j_common_ptr cinfo) {
    cinfo->err->num_warnings = 0;
    cinfo->err->msg_code = 0;
}

}  // namespace

jpeg_error_mgr* InitJpegErrorManager(TIEJpegErrorManager& err, bool* flag) {
    // The library's defaults for the fields it reads itself (trace level,
    // message tables), then the five routines replaced.
    jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.emit_message = EmitMessage;
    err.pub.output_message = OutputMessage;
    err.pub.format_message = FormatMessage;
    err.pub.reset_error_mgr = ResetErrorManager;
    err.flag = flag;
    err.armed = false;
    err.failCode = 0;
    err.ownText = nullptr;
    err.lastWarning = 0;
    return &err.pub;
}

std::string JpegFailureText(const TIEJpegErrorManager& err) {
    return err.ownText ? std::string(err.ownText) : JpegMessageText(err.failCode);
}

std::string JpegFailureReason(const TIEJpegErrorManager& err) {
    if (err.ownText) return err.ownText;
    // The reason names its values ("Maximum supported image dimension is
    // 65500 pixels"), as the library's own formatter would: a text with a
    // string conversion takes the string, any other the eight numbers.
    const int32_t code = err.failCode;
    if (code <= 0 || size_t(code) >= std::size(kLibraryMessages)) return JpegMessageText(code);
    const char* format = kLibraryMessages[code];
    char text[JMSG_LENGTH_MAX];
    const auto& p = err.failParm;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    if (std::strstr(format, "%s")) {
        char s[JMSG_STR_PARM_MAX + 1] = {};
        std::memcpy(s, p.s, JMSG_STR_PARM_MAX);
        std::snprintf(text, sizeof text, format, s);
    } else {
        std::snprintf(text, sizeof text, format, p.i[0], p.i[1], p.i[2], p.i[3], p.i[4], p.i[5], p.i[6], p.i[7]);
    }
#pragma GCC diagnostic pop
    return text;
}

bool JpegTry(TIEJpegErrorManager& err, void (*fn)(void*), void* arg) {
    err.failCode = 0;
    err.ownText = nullptr;
    if (setjmp(err.jump) != 0) return false;
    err.armed = true;
    fn(arg);
    err.armed = false;
    return true;
}

void JpegRaise(j_common_ptr cinfo, int32_t code, const char* ownText) {
    cinfo->err->msg_code = code;
    Manager(cinfo)->ownText = ownText;
    (*cinfo->err->error_exit)(cinfo);
    // The error exit returns only for "too few scanlines", which no callback raises.
    std::abort();
}

// ---------------------------------------------------------------------------
// Source manager

namespace {

TIEJpegSource* Source(j_decompress_ptr cinfo) {
    return reinterpret_cast<TIEJpegSource*>(cinfo->src);
}

void InitSource(j_decompress_ptr cinfo) {
    Source(cinfo)->startOfFile = true;
}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
    TIEJpegSource* src = Source(cinfo);
    int64_t n = 0;
    bool failed = false;
    try {
        if (src->stream) n = src->stream->Read(src->buffer, int64_t(kJpegIOBufferSize));
    } catch (...) {
        failed = true;
    }
    if (failed) JpegRaise(reinterpret_cast<j_common_ptr>(cinfo), JERR_FILE_READ);
    if (n <= 0) {
        if (src->startOfFile && src->flag) *src->flag = true;
        // The end of the data: an end-of-image marker lets the library finish
        // the picture from what it has. The library never asks beyond the end
        // of a whole image, so this is a cut file: one warning, as the
        // library's own source gives.
        if (!src->startOfFile) {
            src->endedEarly = true;
            WARNMS(cinfo, JWRN_JPEG_EOF);
        }
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        n = 2;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = size_t(n);
    src->startOfFile = false;
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    TIEJpegSource* src = Source(cinfo);
    while (count > long(src->pub.bytes_in_buffer)) {
        count -= long(src->pub.bytes_in_buffer);
        (*src->pub.fill_input_buffer)(cinfo);
    }
    src->pub.next_input_byte += size_t(count);
    src->pub.bytes_in_buffer -= size_t(count);
}

void TermSource(j_decompress_ptr) {}

}  // namespace

void AttachJpegSource(j_decompress_ptr cinfo, TIEJpegSource& source, TStream* stream, bool* flag) {
    source.pub.init_source = InitSource;
    source.pub.fill_input_buffer = FillInputBuffer;
    source.pub.skip_input_data = SkipInputData;
    source.pub.resync_to_restart = jpeg_resync_to_restart;
    source.pub.term_source = TermSource;
    source.pub.next_input_byte = nullptr;
    source.pub.bytes_in_buffer = 0;
    source.stream = stream;
    source.flag = flag;
    source.startOfFile = true;
    source.endedEarly = false;
    cinfo->src = &source.pub;
}

// ---------------------------------------------------------------------------
// Destination manager

namespace {

TIEJpegDestination* Destination(j_compress_ptr cinfo) {
    return reinterpret_cast<TIEJpegDestination*>(cinfo->dest);
}

void InitDestination(j_compress_ptr cinfo) {
    TIEJpegDestination* dst = Destination(cinfo);
    dst->pub.next_output_byte = dst->buffer;
    dst->pub.free_in_buffer = kJpegIOBufferSize;
}

// A short write (or a stream that raises) sets the flag; the library goes on
// into the same buffer and the writer stops at the next row.
void WriteBlock(TIEJpegDestination* dst, size_t count) {
    int64_t written = 0;
    try {
        written = dst->stream->Write(dst->buffer, int64_t(count));
    } catch (...) {
        written = -1;
    }
    if (written != int64_t(count) && dst->flag) *dst->flag = true;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
    TIEJpegDestination* dst = Destination(cinfo);
    WriteBlock(dst, kJpegIOBufferSize);
    dst->pub.next_output_byte = dst->buffer;
    dst->pub.free_in_buffer = kJpegIOBufferSize;
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    TIEJpegDestination* dst = Destination(cinfo);
    const size_t used = kJpegIOBufferSize - dst->pub.free_in_buffer;
    if (used > 0) WriteBlock(dst, used);
}

}  // namespace

void AttachJpegDestination(j_compress_ptr cinfo, TIEJpegDestination& destination, TStream& stream, bool* flag) {
    destination.pub.init_destination = InitDestination;
    destination.pub.empty_output_buffer = EmptyOutputBuffer;
    destination.pub.term_destination = TermDestination;
    destination.stream = &stream;
    destination.flag = flag;
    cinfo->dest = &destination.pub;
}

// ---------------------------------------------------------------------------
// Scan counter and memory limit

namespace {

void MonitorScans(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    auto* monitor = reinterpret_cast<TIEJpegScanMonitor*>(cinfo->progress);
    if (monitor->maxScans > 0 && d->input_scan_number > monitor->maxScans)
        JpegRaise(cinfo, JERR_NOTIMPL, "Too many scans in the JPEG image");
}

}  // namespace

void AttachJpegScanMonitor(j_decompress_ptr cinfo, TIEJpegScanMonitor& monitor, int32_t maxScans) {
    monitor.pub.progress_monitor = MonitorScans;
    monitor.maxScans = maxScans;
    cinfo->progress = &monitor.pub;
}

long JpegMemoryLimit() {
    const TIEGlobals& g = IEGlobals();
    int64_t cap = g.JpegMaxMemory;
    if (cap <= 0) {
        int64_t twice = 0;
        if (!CheckedMul(std::max<int64_t>(g.MaxImageBytes, 0), 2, twice) || !CheckedAdd(twice, 16 << 20, cap))
            cap = std::numeric_limits<int64_t>::max();
        cap = std::min(cap, std::max<int64_t>(DefaultMemoryThreshold(), 16 << 20));
    }
    return long(std::min<int64_t>(cap, std::numeric_limits<long>::max()));
}

int32_t JpegScanLimit() {
    return IEGlobals().JpegMaxScans;
}

}  // namespace ie
