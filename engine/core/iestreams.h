// The engine's own stream classes and the routines every reader and writer
// shares: the file stream, the buffered read window that readers wrap around
// their input, the read-only stream over a caller's block, the write that turns a
// short count into the abort flag, the bounded copy and the text-line writer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/iestream.h"

namespace ie {

// Open modes of TIEWideFileStream: fmCreate, or an access code ORed with a
// sharing code.
inline constexpr uint16_t fmCreate = 0xFFFF;
inline constexpr uint16_t fmOpenRead = 0x0000;
inline constexpr uint16_t fmOpenWrite = 0x0001;
inline constexpr uint16_t fmOpenReadWrite = 0x0002;
inline constexpr uint16_t fmShareCompat = 0x0000;
inline constexpr uint16_t fmShareExclusive = 0x0010;
inline constexpr uint16_t fmShareDenyWrite = 0x0020;
inline constexpr uint16_t fmShareDenyRead = 0x0030;
inline constexpr uint16_t fmShareDenyNone = 0x0040;

// The name as an absolute, normalised path, for the messages of files that
// cannot be opened or created; the name itself when the path cannot be had.
std::string FullPath(const std::string& name);

// A stream over an operating-system file descriptor, which it does not own.
// Failed reads and writes give short counts, never exceptions; a failed seek
// gives -1.
class THandleStream : public TStream {
public:
    explicit THandleStream(int handle) : handle_(handle) {}
    THandleStream(const THandleStream&) = delete;
    THandleStream& operator=(const THandleStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override;
    // Raises EStreamError with the system's message when the file cannot be resized.
    void SetSize(int64_t newSize) override;

    int Handle() const { return handle_; }
    // The system's error code of the first write that fell short (ENOSPC,
    // EFBIG, EIO, ...; EIO when the system gave none), 0 while every write
    // went through.
    int WriteError() const { return writeError_; }

protected:
    int handle_;
    int writeError_ = 0;
};

// A file stream by UTF-8 name. fmCreate creates the file anew (truncating an
// existing one) for reading and writing, unshared; any other mode opens an
// existing file with access = mode & 3 (0 read, 1 write, 2 both) and sharing =
// (mode & 0xF0) >> 4 (0 and 1 none, 2 deny write, 3 deny read, 4 deny none).
// Sharing is kept between cooperating openers with advisory locks: "none" takes
// an exclusive lock, "deny write" a shared one; "deny read" and "deny none" take
// none, as Linux cannot refuse readers alone.
// Raises EFCreateError "Cannot create file \"<full path>\". <system message>" or
// EFOpenError "Cannot open file \"...\". ..." and then has opened nothing.
class TIEWideFileStream : public THandleStream {
public:
    // Only a regular file (or a link to one) is opened, unless devices is
    // set: a pipe would hold a read or a write up for as long as its other
    // end pleases. Anything else raises EFOpenError (EFCreateError for
    // fmCreate) saying it is not a regular file.
    TIEWideFileStream(const std::string& fileName, uint16_t mode, bool devices = false);
    ~TIEWideFileStream() override;

    const std::string& FileName() const { return fileName_; }

private:
    std::string fileName_;
};

// A read-only window over another stream that turns many small reads into one
// source read per block. Position 0 is the source's position at construction
// when relative, else the source's start. Reads past the end deliver what there
// is and set EndReached(); readers test it to stop.
class TIEBufferedReadStream : public TStream {
public:
    TIEBufferedReadStream(TStream& source, bool relative, int32_t bufferSize);

    int64_t Read(void* buffer, int64_t count) override;
    // Raises ie::Exception "TIEBufferedReadStream cannot write!".
    int64_t Write(const void* buffer, int64_t count) override;
    // Clamps the target to [origin, source size]; reaching the end sets EndReached().
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return sourceSize_ - origin_; }

    // Replaces the buffer by one of n bytes (at least 1).
    void SetBufferSize(int32_t n);
    int32_t BufferSize() const { return bufferSize_; }
    bool EndReached() const { return endReached_; }
    void SetEndReached(bool v) { endReached_ = v; }
    TStream& Source() { return source_; }

private:
    void Refill();
    int64_t ReadSource(uint8_t* to, int64_t count);

    TStream& source_;
    std::unique_ptr<uint8_t[]> buffer_;
    int32_t bufferSize_ = 0;
    int32_t bufferValid_ = 0;     // bytes of the block that the source delivered
    int32_t bufferPosition_ = 0;  // index of the byte at sourcePosition_
    int64_t sourcePosition_ = 0;
    int64_t sourceSize_ = 0;
    int64_t origin_ = 0;
    bool endReached_ = false;
};

// Reads a caller's block, which must outlive the stream. Writing and resizing
// are silently refused.
class TIEMemStream : public TStream {
public:
    TIEMemStream(const void* memory, int64_t size)
        : memory_(static_cast<const uint8_t*>(memory)), size_(size < 0 ? 0 : size) {}

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return size_; }
    void SetSize(int64_t) override {}

    const uint8_t* Memory() const { return memory_; }

private:
    const uint8_t* memory_;
    int64_t size_;
    int64_t position_ = 0;
};

// Reads until count bytes are in or the stream has no more (a pipe or a
// decompressor may deliver less per call); returns the count read.
int64_t ReadFully(TStream& stream, void* buffer, int64_t count);

// The descriptor of the regular file behind a stream whose positions are the
// file's own offsets (a file stream, or a read window over a whole file), for
// reads at an offset from several threads at once (pread moves no shared
// position); -1 for any other stream.
int PositionalHandle(TStream* stream);

// Reads length bytes at the file offset start with pread; what the file no
// longer delivers is zeros.
void ReadAtHandle(int handle, int64_t start, uint8_t* to, int64_t length);
// The same for count rows of rowBytes each that lie one after another in the
// file from start, each to its own place.
void ReadRowsAtHandle(int handle, int64_t start, uint8_t* const* rows, int32_t count, int64_t rowBytes);

// Writes count bytes; a short write sets *aborting. Never clears the flag and
// raises nothing of its own.
void WriteStreamOrAbort(TStream& stream, bool* aborting, const void* data, int64_t count);

// Copies count bytes from source's position (0: the whole source from its
// start), at most what the source has left. Raises EReadError / EWriteError when
// a piece cannot be moved completely. Returns the count copied.
int64_t CopyStreamBytes(TStream& destination, TStream& source, int64_t count);

// The text's bytes and CR LF. Raises EWriteError on a short write.
void WriteTextLine(TStream& stream, const std::string& text);

}  // namespace ie
