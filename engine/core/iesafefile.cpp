#include "core/iesafefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/ieexcept.h"
#include "system/iesys.h"

namespace ie {

namespace {

[[noreturn]] void RaiseCreate(const std::string& name, int err) {
    throw EFCreateError("Cannot create file \"" + FullPath(name) + "\". " + std::generic_category().message(err));
}

// Whether another open file holds a lock on the named file, which the writer
// of a temporary file keeps as long as the file has a name: a temporary file
// that nobody holds was left by a writer that was killed (or lost its
// machine) between giving it a name and renaming it.
bool Abandoned(const std::string& name) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    // A file system that keeps no locks cannot tell: the file stays.
    const bool abandoned = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fcntl(fd, F_OFD_GETLK, &probe) == 0 &&
                           probe.l_type == F_UNLCK;
    ::close(fd);
    return abandoned;
}

}  // namespace

// A short hidden name beside the target: it fits in the folder whatever the
// length of the target's own name, and a folder listing does not show it.
// The first is the target's own (a hash of its name), so that a file a killed
// write left is found and taken away by the next write of the same target;
// while a writer holds that name, the others draw random ones.
std::string TIESafeFileStream::SiblingName(const std::string& target, int attempt) {
    const std::filesystem::path path(target);
    uint64_t bits = 0xCBF29CE484222325ull;  // FNV-1a
    if (attempt == 0)
        for (const char c : path.filename().string()) bits = (bits ^ uint8_t(c)) * 0x100000001B3ull;
    else
        bits = iesys::RandomBits();
    char name[32];
    std::snprintf(name, sizeof name, ".ie%08X%08X.tmp", unsigned(bits >> 32), unsigned(bits & 0xFFFFFFFFu));
    const std::filesystem::path folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    return (folder / name).string();
}

namespace {

// Takes the lock that tells that the temporary file is in use (see Abandoned).
void HoldTemporary(int fd) {
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    (void)::fcntl(fd, F_OFD_SETLK, &whole);
}

// Names a temporary file beside the target: the target's own name first,
// taken from a writer that left it behind, else a random one. `make` creates
// the name (0 or errno); EEXIST draws another.
template <typename F>
int NameTemporary(const std::string& target, std::string& temporary, F&& make) {
    int err = EEXIST;
    for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
        temporary = TIESafeFileStream::SiblingName(target, attempt);
        err = make(temporary);
        if (err == EEXIST && attempt == 0 && Abandoned(temporary) && ::unlink(temporary.c_str()) == 0)
            err = make(temporary);
    }
    if (err != 0) temporary.clear();
    return err;
}

// Follows a chain of links to the file it names, whether or not that file
// exists yet: a dangling link gets its target created.
std::filesystem::path ResolveLinks(std::filesystem::path p) {
    std::error_code ec;
    for (int depth = 0; depth < 40 && std::filesystem::is_symlink(p, ec); ++depth) {
        const std::filesystem::path to = std::filesystem::read_symlink(p, ec);
        if (ec) break;
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
    return p;
}

// The extended attributes (access lists among them) of one open file onto
// another; an attribute the system refuses to set is passed over.
void CopyAttributes(int from, int to) {
    const ssize_t size = ::flistxattr(from, nullptr, 0);
    if (size <= 0) return;
    std::vector<char> names(static_cast<size_t>(size));
    const ssize_t got = ::flistxattr(from, names.data(), names.size());
    if (got <= 0) return;
    for (size_t i = 0; i < size_t(got);) {
        const char* name = names.data() + i;
        i += std::char_traits<char>::length(name) + 1;
        const ssize_t length = ::fgetxattr(from, name, nullptr, 0);
        if (length < 0) continue;
        std::vector<char> value(static_cast<size_t>(length));
        if (::fgetxattr(from, name, value.data(), value.size()) != length) continue;
        ::fsetxattr(to, name, value.data(), value.size(), 0);
    }
}

// Allocates the blocks of [0, size) of an open file without changing its
// bytes or its length; 0 or the error (ENOSPC, EDQUOT, ...). Where the file
// system cannot allocate ahead, the part beyond the old end is written with
// zeros instead (and taken away again when that fails). A file system that
// copies on write (btrfs) may still need room for the overwrite itself.
int ReserveSpace(int fd, off_t size) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return errno;
    int r;
    do {
        r = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size);
    } while (r != 0 && errno == EINTR);
    if (r == 0) return 0;
    const int err = errno;
    if (err != EOPNOTSUPP && err != ENOSYS) {
        // Blocks it got before it gave up go again with the old length.
        (void)::ftruncate(fd, st.st_size);
        return err;
    }
    if (size <= st.st_size) return 0;
    const int zeroed = ::posix_fallocate(fd, st.st_size, size - st.st_size);
    if (zeroed != 0) (void)::ftruncate(fd, st.st_size);
    return zeroed;
}

bool WriteAll(int fd, const uint8_t* data, size_t count, off_t at) {
    while (count > 0) {
        const ssize_t n = ::pwrite(fd, data, count, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n, count -= size_t(n), at += n;
    }
    return true;
}

}  // namespace

TIESafeFileStream::TIESafeFileStream(const std::string& fileName) : THandleStream(-1), fileName_(fileName) {
    if (fileName.empty()) RaiseCreate(fileName, ENOENT);
    // A link is kept as a link: its destination gets the new bytes.
    const std::filesystem::path target = ResolveLinks(fileName);
    target_ = target.string();

    struct stat st;
    const bool exists = ::stat(target_.c_str(), &st) == 0;
    if (exists) {
        if (S_ISDIR(st.st_mode)) RaiseCreate(fileName, EISDIR);
        // Only a file holds a picture: a pipe would hold the write up until
        // someone reads it, and a device takes what no one can read back.
        if (!S_ISREG(st.st_mode))
            throw EFCreateError("Cannot create file \"" + FullPath(fileName) + "\". It is not a regular file.");
        // Replacing by rename would get round a file's write protection; a
        // file without any write bit is protected from root as well.
        if (::access(target_.c_str(), W_OK) != 0) RaiseCreate(fileName, errno);
        if ((st.st_mode & 0222) == 0) RaiseCreate(fileName, EACCES);
        original_ = ::open(target_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        // A file with other names too is rewritten in place, so that every name keeps it.
        inPlace_ = st.st_nlink > 1;
        // Only a file with bytes in it has anything to lose to a crash just
        // after the rename: the new bytes must be on the disk before they
        // take its place. A new (or empty) file is left to the system's own
        // writing, as any program writes a file.
        durable_ = st.st_size > 0;
    }
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    // Unnamed until the commit: a write killed before that leaves nothing behind.
    handle_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (handle_ < 0) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != ENOENT && errno != EINVAL) RaiseCreate(fileName, errno);
        if (errno == ENOENT && !std::filesystem::is_directory(folder)) RaiseCreate(fileName, ENOENT);
        const int err = NameTemporary(target_, temporary_, [this](const std::string& name) {
            // 0666 under the umask: the permissions of any new file.
            handle_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            return handle_ >= 0 ? 0 : errno;
        });
        if (err != 0) RaiseCreate(fileName, err);
    } else {
        unnamed_ = true;
    }
    HoldTemporary(handle_);
    if (exists && !inPlace_) {
        // The replacing file is the same file to everyone who used the old
        // one: owner, group, permissions and extended attributes. Who may not
        // give the file away keeps at least its group.
        if (::fchown(handle_, st.st_uid, st.st_gid) != 0) (void)::fchown(handle_, uid_t(-1), st.st_gid);
        ::fchmod(handle_, st.st_mode & 07777);
        if (original_ >= 0) CopyAttributes(original_, handle_);
    }
}

TIESafeFileStream::~TIESafeFileStream() {
    if (handle_ >= 0) ::close(handle_);
    if (original_ >= 0) ::close(original_);
    if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

namespace {
constexpr size_t kWriteBlock = size_t(1) << 20;
// A piece this large is written as it comes: gathering it would only copy it.
constexpr size_t kDirectPiece = size_t(64) << 10;
}

void TIESafeFileStream::Flush() {
    if (pending_.empty()) return;
    Put(pending_.data(), int64_t(pending_.size()));
    pending_.clear();
}

void TIESafeFileStream::Put(const uint8_t* bytes, int64_t count) {
    const int64_t n = THandleStream::Write(bytes, count);
    // THandleStream::Write noted the error of a block that fell short.
    if (n < count && writeError_ == 0) writeError_ = EIO;
    written_ += n > 0 ? n : 0;
    if (durable_ && written_ >= int64_t(kWriteBlock) && handle_ >= 0) {
        // Only a start: the call does not wait, and its failure leaves the
        // flush of the commit to write these bytes as before.
        (void)::sync_file_range(handle_, 0, 0, SYNC_FILE_RANGE_WRITE);
        written_ = 0;
    }
}

int64_t TIESafeFileStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    if (handle_ < 0 || committed_ || writeError_ != 0) return 0;
    const auto* from = static_cast<const uint8_t*>(buffer);
    int64_t left = count;
    while (left > 0) {
        if (uint64_t(left) >= kDirectPiece) {
            // A large piece goes straight to the file, after what was gathered before it.
            Flush();
            Put(from, left);
            break;
        }
        if (pending_.capacity() < kWriteBlock) pending_.reserve(kWriteBlock);
        const size_t room = kWriteBlock - pending_.size();
        const size_t piece = size_t(std::min<int64_t>(left, int64_t(room)));
        pending_.insert(pending_.end(), from, from + piece);
        from += piece, left -= int64_t(piece);
        if (pending_.size() == kWriteBlock) Flush();
    }
    // Once a block fell short the file is never committed: the writer
    // learns it at its next write.
    return writeError_ != 0 ? 0 : count;
}

int64_t TIESafeFileStream::Read(void* buffer, int64_t count) {
    Flush();
    return THandleStream::Read(buffer, count);
}

int64_t TIESafeFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    // Asking where the stream stands (a writer noting an offset) keeps the
    // block gathering.
    if (origin == soCurrent && offset == 0) return THandleStream::Seek(0, soCurrent) + int64_t(pending_.size());
    Flush();
    return THandleStream::Seek(offset, origin);
}

int64_t TIESafeFileStream::Size() {
    Flush();
    return THandleStream::Size();
}

void TIESafeFileStream::SetSize(int64_t newSize) {
    Flush();
    THandleStream::SetSize(newSize);
}

void TIESafeFileStream::Commit() {
    if (committed_) return;
    Flush();
    committed_ = true;
    if (!unnamed_ && temporary_.empty()) return;
    // A write that fell short (a full disk, a file-size limit) left the new
    // file incomplete, whether or not the writer noticed: it never replaces
    // the old one.
    int err = writeError_;
    if (err != 0) {
        ::close(handle_);
        handle_ = -1;
        if (!temporary_.empty()) ::unlink(temporary_.c_str());
        temporary_.clear();
        RaiseCreate(fileName_, err);
    }
    if (inPlace_) {
        // The new bytes are complete in the unnamed file; only now is the
        // shared file overwritten.
        err = CopyInto();
        ::close(handle_);
        handle_ = -1;
        if (!temporary_.empty()) ::unlink(temporary_.c_str());
        temporary_.clear();
        if (err != 0) RaiseCreate(fileName_, err);
        return;
    }
    if (durable_ && ::fsync(handle_) != 0) err = errno;
    if (err == 0 && unnamed_) {
        // The name is given just before the rename.
        const std::string self = "/proc/self/fd/" + std::to_string(handle_);
        err = NameTemporary(target_, temporary_, [&self](const std::string& name) {
            return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
        });
    }
    // Renamed while its lock still tells that it is in use; closed after
    // that: the bytes are on the disk already where the target had any to lose.
    if (err == 0 && ::rename(temporary_.c_str(), target_.c_str()) != 0) err = errno;
    // Renamed, the name may be another writer's next.
    if (err == 0) temporary_.clear();
    if (::close(handle_) != 0 && err == 0) err = errno;
    handle_ = -1;
    if (err != 0) {
        if (!temporary_.empty()) ::unlink(temporary_.c_str());
        temporary_.clear();
        RaiseCreate(fileName_, err);
    }
    temporary_.clear();
}

int TIESafeFileStream::CopyInto() {
    const off_t size = ::lseek(handle_, 0, SEEK_END);
    if (size < 0) return errno;
    const int out = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
    if (out < 0) return errno;
    // Every block of the new length is had before the first old byte is
    // overwritten: a disk that cannot hold the new content refuses it here,
    // with the old content whole, instead of cutting it short half-way.
    int err = ReserveSpace(out, size);
    if (err != 0) {
        ::close(out);
        return err;
    }
    std::vector<uint8_t> block(1 << 20);
    for (off_t at = 0; at < size && err == 0;) {
        const ssize_t n = ::pread(handle_, block.data(), block.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            break;
        }
        if (!WriteAll(out, block.data(), size_t(n), at)) err = errno ? errno : EIO;
        at += n;
    }
    if (err == 0 && ::ftruncate(out, size) != 0) err = errno;
    if (err == 0 && ::fsync(out) != 0) err = errno;
    if (::close(out) != 0 && err == 0) err = errno;
    return err;
}

}  // namespace ie
