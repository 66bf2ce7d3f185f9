/*
 * Implements file, buffered and fixed-memory streams over the abstract stream, plus helpers for
 * copying and for reading at a given file offset. Opening a file by its mode yields a descriptor,
 * which the handle stream's loops then drive through system calls. The buffered reader sits on
 * another stream, keeps one block of it and its own position, and seeks the source again before
 * each load. The positional helpers take a raw descriptor and leave its file position alone, so
 * they do not disturb a stream reading from the same handle.
 */
#include "core/iestreams.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/ieexcept.h"

namespace ie {

namespace {

// One system call moves at most this much, so a count never exceeds ssize_t.
constexpr int64_t MaxIoPiece = int64_t(1) << 30;

std::string SystemMessage(int err) { return std::generic_category().message(err); }

}  // namespace

// Works on the text of the path without resolving links, so "/a/b/../c" becomes "/a/c". If the
// current directory cannot be had, the name comes back as given, so building an error message does
// not fail here.
std::string FullPath(const std::string& name) {
    std::error_code ec;
    auto full = std::filesystem::absolute(std::filesystem::path(name), ec);
    return ec ? name : full.lexically_normal().string();
}

// ---------------------------------------------------------------------------
// THandleStream

int64_t THandleStream::Read(void* buffer, int64_t count) {
    // Loops because one read call may return less than asked. End of file and a read error both
    // stop the loop, and the caller gets the bytes moved so far.
    int64_t total = 0;
    auto* to = static_cast<uint8_t*>(buffer);
    while (total < count) {
        ssize_t n = ::read(handle_, to + total, size_t(std::min(count - total, MaxIoPiece)));
        // A signal arrived before any byte was moved. Without the retry it would look like the end
        // of the file.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += n;
    }
    return total;
}

int64_t THandleStream::Write(const void* buffer, int64_t count) {
    int64_t total = 0;
    auto* from = static_cast<const uint8_t*>(buffer);
    while (total < count) {
        ssize_t n = ::write(handle_, from + total, size_t(std::min(count - total, MaxIoPiece)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Keeps the first failure only, since later ones tend to follow from it. A write that
            // moves nothing without an error sets no errno, so it is recorded as EIO.
            if (writeError_ == 0) writeError_ = n < 0 && errno != 0 ? errno : EIO;
            break;
        }
        total += n;
    }
    return total;
}

int64_t THandleStream::Seek(int64_t offset, TSeekOrigin origin) {
    int whence = origin == soCurrent ? SEEK_CUR : origin == soEnd ? SEEK_END : SEEK_SET;
    // A handle that cannot seek, such as a pipe, gives -1 here, and callers receive that as the
    // position.
    return int64_t(::lseek(handle_, off_t(offset), whence));
}

int64_t THandleStream::Size() {
    struct stat st;
    // Takes a regular file's size without moving its position. Other handles fall back to seeking
    // to the end and back.
    if (::fstat(handle_, &st) == 0 && S_ISREG(st.st_mode)) return int64_t(st.st_size);
    return TStream::Size();
}

void THandleStream::SetSize(int64_t newSize) {
    if (newSize < 0 || ::ftruncate(handle_, off_t(newSize)) != 0)
        throw EStreamError("Cannot resize the file. " + SystemMessage(newSize < 0 ? EINVAL : errno));
    // ftruncate leaves the file position where it was. At position 500 with a new size of 200, the
    // next write would leave a gap of zeros from 200 to 500, so the position moves back to 200.
    if (Position() > newSize) Seek(newSize, soBeginning);
}

// ---------------------------------------------------------------------------
// TIEWideFileStream

namespace {

// err of a name that is no regular file.
constexpr int kNotRegularFile = -1;

// Opens per the mode; returns the descriptor or -1 with err set (0 for a sharing
// conflict, which has no errno of its own).
int OpenByMode(const std::string& name, uint16_t mode, bool devices, int& err) {
    // Not blocking, so that opening a pipe returns at once and can be refused.
    int flags = O_CLOEXEC | O_NONBLOCK;
    int lock = 0;
    if (mode == fmCreate) {
        // No O_TRUNC here: a file another opener holds locked must stay whole.
        flags |= O_RDWR | O_CREAT;
        lock = LOCK_EX;
    } else {
        // The low two bits give the access and the next four the sharing. Mode 0x20 has access 0
        // and sharing 2: read only, with a shared lock. Mode 0x12 has access 2 and sharing 1: read
        // and write, with an exclusive lock. Sharing 3 and 4 take no lock.
        const int access = mode & 3;
        const int sharing = (mode & 0xF0) >> 4;
        if (access == 3 || sharing > 4) {
            err = EINVAL;
            return -1;
        }
        flags |= access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR;
        lock = sharing <= 1 ? LOCK_EX : sharing == 2 ? LOCK_SH : 0;
    }
    int fd = ::open(name.c_str(), flags, 0666);
    if (fd < 0) {
        err = errno;
        // A pipe opened for writing with no reader at its other end.
        struct stat named;
        if (err == ENXIO && !devices && ::stat(name.c_str(), &named) == 0 && !S_ISREG(named.st_mode))
            err = kNotRegularFile;
        return -1;
    }
    // Checks the opened descriptor, not the name, so the answer holds for the very file in hand
    // even if the name is replaced meanwhile.
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        // errno is saved before close, which may overwrite it. The later failure paths keep the
        // same order.
        err = errno;
        ::close(fd);
        return -1;
    }
    // Directories are refused even when devices are allowed.
    if (S_ISDIR(st.st_mode) || (!S_ISREG(st.st_mode) && !devices)) {
        err = S_ISDIR(st.st_mode) ? EISDIR : kNotRegularFile;
        ::close(fd);
        return -1;
    }
    // Back to blocking mode. Otherwise a device with no data ready would fail with EAGAIN, which
    // the read loop takes for the end.
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        err = errno;
        ::close(fd);
        return -1;
    }
    // Devices and pipes are not shared files: locking them means nothing.
    if (lock != 0 && S_ISREG(st.st_mode) && ::flock(fd, lock | LOCK_NB) != 0) {
        // The lock was asked for without waiting, so a conflict shows as EWOULDBLOCK. It becomes
        // 0, which the constructor words as a file in use.
        err = errno == EWOULDBLOCK ? 0 : errno;
        ::close(fd);
        return -1;
    }
    // Emptied only now that the lock is held. On a conflict the function has already returned and
    // the other opener's bytes are untouched.
    if (mode == fmCreate && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
        err = errno;
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

TIEWideFileStream::TIEWideFileStream(const std::string& fileName, uint16_t mode, bool devices)
    : THandleStream(-1), fileName_(fileName) {
    // The handle is still -1 when this constructor throws, so no descriptor is left open, although
    // the destructor does not run for a half-built object.
    int err = 0;
    handle_ = OpenByMode(fileName, mode, devices, err);
    if (handle_ >= 0) return;
    const std::string why = err == 0                  ? "The file is in use by another process."
                            : err == kNotRegularFile ? "It is not a regular file."
                                                     : SystemMessage(err);
    if (mode == fmCreate) throw EFCreateError("Cannot create file \"" + FullPath(fileName) + "\". " + why);
    throw EFOpenError("Cannot open file \"" + FullPath(fileName) + "\". " + why);
}

TIEWideFileStream::~TIEWideFileStream() {
    if (handle_ >= 0) ::close(handle_);
}

// ---------------------------------------------------------------------------
// TIEBufferedReadStream

TIEBufferedReadStream::TIEBufferedReadStream(TStream& source, bool relative, int32_t bufferSize)
    : source_(source) {
    // The source is held by reference and must outlive this stream. A source that cannot tell its
    // position returns a negative number, which counts as 0.
    sourcePosition_ = std::max<int64_t>(source.Position(), 0);
    // Positions are kept in the source's own terms, and origin_ is taken off only in what Seek
    // returns. For a 1000-byte source standing at 300, a relative window has origin 300, and
    // seeking to its end returns 700.
    origin_ = relative ? sourcePosition_ : 0;
    // A relative window that starts past the end is empty, not negative.
    sourceSize_ = std::max(source.Size(), origin_);
    SetBufferSize(bufferSize);
}

// sourcePosition_ stays as it is, so changing the size in the middle of reading drops only the
// loaded block and no bytes are skipped.
void TIEBufferedReadStream::SetBufferSize(int32_t n) {
    // A buffer of 0 bytes could never deliver anything, and reads would loop.
    bufferSize_ = std::max(n, 1);
    buffer_.reset(new uint8_t[size_t(bufferSize_)]);
    // The block is loaded by the next read, at the current position.
    bufferValid_ = 0;
    bufferPosition_ = 0;
}

int64_t TIEBufferedReadStream::ReadSource(uint8_t* to, int64_t count) {
    // A source that cannot go where asked would hand us bytes of another place.
    if (source_.Seek(sourcePosition_, soBeginning) != sourcePosition_) return 0;
    return ReadFully(source_, to, count);
}

// Loads the block that starts at sourcePosition_. From then on the block's first byte lies at
// sourcePosition_ - bufferPosition_, which Seek relies on, so the two must advance together.
void TIEBufferedReadStream::Refill() {
    int64_t want = std::min<int64_t>(bufferSize_, sourceSize_ - sourcePosition_);
    bufferValid_ = want > 0 ? int32_t(ReadSource(buffer_.get(), want)) : 0;
    bufferPosition_ = 0;
}

int64_t TIEBufferedReadStream::Read(void* buffer, int64_t count) {
    endReached_ = false;
    const int64_t left = sourceSize_ - sourcePosition_;
    // Asking for 20 bytes at position 990 of 1000 gives 10 and sets endReached_. Asking for
    // exactly the 10 that are left does not set it.
    if (count > left) {
        endReached_ = true;
        count = left;
    }
    auto* to = static_cast<uint8_t*>(buffer);
    // A short path for byte-by-byte readers, without the loop and the memcpy.
    if (count == 1) {
        if (bufferPosition_ >= bufferValid_) {
            Refill();
            if (bufferValid_ == 0) {
                endReached_ = true;
                return 0;
            }
        }
        *to = buffer_[size_t(bufferPosition_)];
        ++bufferPosition_;
        ++sourcePosition_;
        return 1;
    }
    if (count < 1) return 0;

    int64_t total = 0;
    while (count > 0) {
        if (bufferPosition_ >= bufferValid_) {
            // With a block size of 100, 30 bytes left in the block and 250 wanted, the 30 are
            // copied first. The remaining 220 then skip the block, which is marked empty because
            // the position has moved beyond it.
            if (count >= bufferSize_) {
                // A read of a block or more goes straight to the caller.
                int64_t n = ReadSource(to + total, count);
                sourcePosition_ += n;
                total += n;
                bufferValid_ = bufferPosition_ = 0;
                if (n < count) endReached_ = true;
                return total;
            }
            Refill();
            if (bufferValid_ == 0) {
                // The source ended before its recorded size.
                endReached_ = true;
                return total;
            }
        }
        int64_t n = std::min<int64_t>(count, bufferValid_ - bufferPosition_);
        std::memcpy(to + total, buffer_.get() + bufferPosition_, size_t(n));
        bufferPosition_ += int32_t(n);
        sourcePosition_ += n;
        total += n;
        count -= n;
    }
    return total;
}

int64_t TIEBufferedReadStream::Write(const void*, int64_t) {
    throw Exception("TIEBufferedReadStream cannot write!");
}

int64_t TIEBufferedReadStream::Seek(int64_t offset, TSeekOrigin origin) {
    endReached_ = false;
    int64_t base = origin == soBeginning ? origin_ : origin == soCurrent ? sourcePosition_ : sourceSize_;
    int64_t target;
    // A sum that overflows goes to the end its sign points to. Unlike the memory streams, this one
    // never seeks past its end.
    if (__builtin_add_overflow(base, offset, &target)) target = offset < 0 ? origin_ : sourceSize_;
    if (target < origin_) target = origin_;
    if (target >= sourceSize_) {
        target = sourceSize_;
        endReached_ = true;
    }
    // With sourcePosition_ 150, bufferPosition_ 50 and 80 valid bytes, the block covers 100 to
    // 179. A seek to 120 keeps it and sets bufferPosition_ to 20, while a seek to 180 drops it.
    // The source itself is not moved until the next load.
    const int64_t blockStart = sourcePosition_ - bufferPosition_;
    if (target - blockStart >= 0 && target - blockStart < bufferValid_) {
        bufferPosition_ = int32_t(target - blockStart);
    } else {
        bufferValid_ = 0;
        bufferPosition_ = 0;
    }
    sourcePosition_ = target;
    return sourcePosition_ - origin_;
}

// ---------------------------------------------------------------------------
// TIEMemStream

int64_t TIEMemStream::Read(void* buffer, int64_t count) {
    // Seek lets the position stand past the end, so this test also keeps the length below from
    // going negative.
    if (count <= 0 || position_ >= size_) return 0;
    int64_t n = std::min(count, size_ - position_);
    std::memcpy(buffer, memory_ + position_, size_t(n));
    position_ += n;
    return n;
}

int64_t TIEMemStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t base = origin == soCurrent ? position_ : origin == soEnd ? size_ : 0;
    int64_t target;
    if (__builtin_add_overflow(base, offset, &target)) target = offset < 0 ? 0 : INT64_MAX;
    position_ = std::max<int64_t>(target, 0);
    return position_;
}

// ---------------------------------------------------------------------------
// Shared routines

int64_t ReadFully(TStream& stream, void* buffer, int64_t count) {
    // Repeats short reads until the count is met or the stream gives nothing more. A short result
    // is returned, not raised as ReadBuffer does.
    int64_t got = 0;
    auto* to = static_cast<uint8_t*>(buffer);
    while (got < count) {
        const int64_t n = stream.Read(to + got, count - got);
        if (n <= 0) break;
        got += n;
    }
    return got;
}

int PositionalHandle(TStream* stream) {
    THandleStream* file = dynamic_cast<THandleStream*>(stream);
    if (!file) {
        // A read window that starts at the file's start.
        auto* window = dynamic_cast<TIEBufferedReadStream*>(stream);
        if (window) file = dynamic_cast<THandleStream*>(&window->Source());
        // Callers use the handle with offsets of the stream they passed. A window whose size
        // differs from the file's may start further in, and its offsets would then point at other
        // bytes.
        if (!file || window->Size() != file->Size()) return -1;
    }
    struct stat st;
    if (::fstat(file->Handle(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return file->Handle();
}

// As TIFFDirectory::ReadAt reads, with pread.
void ReadAtHandle(int handle, int64_t start, uint8_t* to, int64_t length) {
    int64_t got = 0;
    while (got < length) {
        const ssize_t n = ::pread(handle, to + got, size_t(std::min<int64_t>(length - got, int64_t(1) << 30)),
                                  off_t(start + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += n;
    }
    // What could not be read becomes zeros, so the caller's buffer is fully defined: if the file
    // ends after 30 of 100 bytes, the last 70 are zero.
    if (got < length) std::memset(to + got, 0, size_t(length - got));
}

void ReadRowsAtHandle(int handle, int64_t start, uint8_t* const* rows, int32_t count, int64_t rowBytes) {
    // Rows lie back to back in the file but anywhere in memory, so one call fills up to 64 of
    // them. With start 1000 and rows of 100 bytes, the second batch begins at 1000 + 64 * 100 =
    // 7400.
    constexpr int32_t kRowsACall = 64;  // well under the system's IOV_MAX
    for (int32_t first = 0; first < count; first += kRowsACall) {
        const int32_t n = std::min(kRowsACall, count - first);
        iovec pieces[kRowsACall];
        for (int32_t i = 0; i < n; ++i) pieces[i] = {rows[first + i], size_t(rowBytes)};
        int64_t at = start + int64_t(first) * rowBytes;
        int32_t next = 0;  // the first piece not yet filled
        while (next < n) {
            const ssize_t got = ::preadv(handle, pieces + next, n - next, off_t(at));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            at += got;
            // A call may stop inside a row. With rows of 100 bytes and 250 received, two pieces
            // are finished and the third moves on by 50 with 50 left, so the next call resumes
            // exactly there.
            for (size_t left = size_t(got); left > 0 && next < n;) {
                const size_t part = std::min(left, pieces[next].iov_len);
                pieces[next].iov_base = static_cast<uint8_t*>(pieces[next].iov_base) + part;
                pieces[next].iov_len -= part;
                left -= part;
                if (pieces[next].iov_len == 0) ++next;
            }
        }
        // The data ended or failed inside this batch. The unfilled rest of it and all later rows
        // are zeroed without further reads.
        if (next < n) {
            for (int32_t i = next; i < n; ++i) std::memset(pieces[i].iov_base, 0, pieces[i].iov_len);
            for (int32_t i = first + n; i < count; ++i) std::memset(rows[i], 0, size_t(rowBytes));
            return;
        }
    }
}

void WriteStreamOrAbort(TStream& stream, bool* aborting, const void* data, int64_t count) {
    if (count <= 0) return;
    // The flag is set and never cleared, so a run of writes can share it and be checked once at
    // the end. The short count itself raises nothing here.
    if (stream.Write(data, count) < count) *aborting = true;
}

int64_t CopyStreamBytes(TStream& destination, TStream& source, int64_t count) {
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    // Clips the count to what the source still holds: 500 asked with 200 left copies 200. Where
    // the size means nothing the count stands, and ReadBuffer raises if the source falls short.
    if (source.HasKnownSize()) count = std::min(count, source.Size() - source.Position());
    count = std::max<int64_t>(count, 0);

    // Caps the memory used however large the copy is. A smaller copy gets a buffer of just its own
    // size.
    constexpr int64_t maxBuffer = 196607;
    std::vector<uint8_t> buffer(size_t(std::min(count, maxBuffer)));
    for (int64_t left = count; left > 0;) {
        int64_t n = std::min(left, int64_t(buffer.size()));
        source.ReadBuffer(buffer.data(), n);
        destination.WriteBuffer(buffer.data(), n);
        left -= n;
    }
    return count;
}

void WriteTextLine(TStream& stream, const std::string& text) {
    // An empty text writes just the line end. Either write raises when it falls short, so a line
    // may be left without its ending.
    stream.WriteBuffer(text.data(), int64_t(text.size()));
    stream.WriteBuffer("\r\n", 2);
}

}  // namespace ie
