// The one reader guard. Before a reader allocates, it checks the declared image
// against the engine's budget, and every offset, count and length it takes from
// the file against the stream's size. The guard keeps a message naming the
// format, the field and the numbers; LastReaderError() returns the latest one
// on this thread (ieconv prints it; tests check it).
#pragma once

#include <cstdint>
#include <string>

namespace ie {

class TIEReaderGuard {
public:
    // streamSize: bytes the reader can still reach (size − start), or -1 when unknown.
    TIEReaderGuard(const char* format, int64_t streamSize);

    // At least 1×1, within the pixel and byte budget, and no more than the
    // stream could hold at minBytesPerPixel (pass 0 when compression makes any
    // ratio possible).
    bool CheckImage(int64_t width, int64_t height, int32_t bitsPerPixel, double minBytesPerPixel = 0);
    // [offset, offset + length) lies inside the stream.
    bool CheckRange(const char* field, int64_t offset, int64_t length);
    // count items of itemSize bytes fit in the bytes that remain from offset.
    bool CheckCount(const char* field, int64_t count, int64_t itemSize, int64_t offset);
    // A value lies in [lo, hi].
    bool CheckValue(const char* field, int64_t value, int64_t lo, int64_t hi);

    int64_t StreamSize() const { return streamSize_; }

    // Records a failure message of the reader's own.
    bool Fail(const std::string& message);

private:
    const char* format_;
    int64_t streamSize_;
};

// The latest message (at most 511 bytes) of this thread.
std::string LastReaderError();
void ClearReaderError();

// A writer's reason for giving up ("TIFF: ..."), kept apart from the
// readers' so that a write never leaves a message a later read would report.
void SetWriterError(const char* format, const std::string& message);
// The latest one (at most 511 bytes) of this thread.
std::string LastWriterError();
void ClearWriterError();

}  // namespace ie
