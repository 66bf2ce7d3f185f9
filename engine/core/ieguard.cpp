/*
 * Each check tests numbers taken from a file and, when they do not hold, ends in Fail, which
 * stores the text for the calling thread and yields false. CheckCount turns a count into bytes and
 * hands over to CheckRange. A negative stream size switches off the comparisons with the stream,
 * while the budgets from IEGlobals() still apply. A passing check leaves the stored text alone, so
 * it is telling only after a failure that follows a clear.
 */
#include "core/ieguard.h"

#include <algorithm>
#include <cstring>

#include "core/ieglobals.h"
#include "core/ienumeric.h"

namespace ie {

namespace {
// A plain buffer, not a string: a thread-local object with a destructor keeps
// a shared library that carries the engine (the rotation library) loaded until
// the thread ends, so that unloading it would not unload it.
thread_local char tLastError[512];
thread_local char tLastWriterError[512];

// Cuts the text to leave room for the terminator: of 600 bytes the first 511 stay.
void Keep(char (&buffer)[512], const std::string& text) {
    const size_t length = std::min(text.size(), sizeof buffer - 1);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = 0;
}
}  // namespace

void SetWriterError(const char* format, const std::string& message) {
    Keep(tLastWriterError, std::string(format ? format : "?") + ": " + message);
}
std::string LastWriterError() {
    return tLastWriterError;
}
void ClearWriterError() {
    tLastWriterError[0] = 0;
}

std::string LastReaderError() {
    return tLastError;
}
void ClearReaderError() {
    tLastError[0] = 0;
}

// The pointer is kept, not the characters, so the format name must outlive the guard.
TIEReaderGuard::TIEReaderGuard(const char* format, int64_t streamSize)
    : format_(format ? format : "?"), streamSize_(streamSize) {}

bool TIEReaderGuard::Fail(const std::string& message) {
    Keep(tLastError, std::string(format_) + ": " + message);
    return false;
}

bool TIEReaderGuard::CheckImage(int64_t width, int64_t height, int32_t bitsPerPixel, double minBytesPerPixel) {
    if (width < 1 || height < 1)
        return Fail("image size " + std::to_string(width) + " x " + std::to_string(height) + " is empty or negative");
    if (width > INT32_MAX || height > INT32_MAX)
        return Fail("image size " + std::to_string(width) + " x " + std::to_string(height) + " exceeds 32 bits");
    const TIEGlobals& g = IEGlobals();
    int64_t pixels;
    // Both sides are at most 2^31 - 1 here, so the product stays below 2^62.
    if (!CheckedMul(width, height, pixels) || pixels > g.MaxImagePixels)
        return Fail("image of " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels exceeds the budget of " + std::to_string(g.MaxImagePixels) + " pixels");
    int64_t bits;
    // The division drops a remainder, so 9 pixels at 1 bit count as 1 byte; row padding is not
    // counted.
    if (bitsPerPixel < 0 || !CheckedMul(pixels, bitsPerPixel, bits) || bits / 8 > g.MaxImageBytes)
        return Fail("image of " + std::to_string(width) + " x " + std::to_string(height) + " at " +
                    std::to_string(bitsPerPixel) + " bits exceeds the budget of " + std::to_string(g.MaxImageBytes) +
                    " bytes");
    // The minimum may be a fraction, hence the double: 1000 x 1000 pixels at 0.125 bytes need
    // 125000 bytes.
    if (minBytesPerPixel > 0 && streamSize_ >= 0) {
        double need = double(pixels) * minBytesPerPixel;
        if (need > double(streamSize_))
            return Fail("image of " + std::to_string(width) + " x " + std::to_string(height) + " needs at least " +
                        std::to_string(int64_t(need)) + " bytes, the stream holds " + std::to_string(streamSize_));
    }
    return true;
}

bool TIEReaderGuard::CheckRange(const char* field, int64_t offset, int64_t length) {
    int64_t end;
    // An empty range at the very end passes: offset 100 with length 0 in a stream of 100 bytes.
    if (offset < 0 || length < 0 || !CheckedAdd(offset, length, end) || (streamSize_ >= 0 && end > streamSize_))
        return Fail(std::string(field) + " at offset " + std::to_string(offset) + " with length " +
                    std::to_string(length) + " lies outside the stream of " + std::to_string(streamSize_) + " bytes");
    return true;
}

bool TIEReaderGuard::CheckCount(const char* field, int64_t count, int64_t itemSize, int64_t offset) {
    int64_t bytes;
    // Ten items of 12 bytes at offset 8 become 120 bytes, which CheckRange then follows to byte
    // 128.
    if (count < 0 || !CheckedMul(count, itemSize, bytes))
        return Fail(std::string(field) + " count " + std::to_string(count) + " is invalid");
    return CheckRange(field, offset, bytes);
}

bool TIEReaderGuard::CheckValue(const char* field, int64_t value, int64_t lo, int64_t hi) {
    if (value < lo || value > hi)
        return Fail(std::string(field) + " is " + std::to_string(value) + ", expected " + std::to_string(lo) + ".." +
                    std::to_string(hi));
    return true;
}

}  // namespace ie
