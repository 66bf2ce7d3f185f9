#include "core/iesafefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

#include "core/ieexcept.h"

namespace ie {

namespace {

[[noreturn]] void RaiseCreate(const std::string& name, int err) {
    throw EFCreateError("Cannot create file \"" + FullPath(name) + "\". " + std::generic_category().message(err));
}

std::string SiblingName(const std::string& target) {
    thread_local std::mt19937 engine{std::random_device{}()};
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", unsigned(engine()));
    const std::filesystem::path p(target);
    // A hidden name, so that a folder listing does not show the half-written file.
    return (p.parent_path() / ("." + p.filename().string() + "." + hex + ".tmp")).string();
}

}  // namespace

TIESafeFileStream::TIESafeFileStream(const std::string& fileName) : THandleStream(-1), fileName_(fileName) {
    if (fileName.empty()) RaiseCreate(fileName, ENOENT);
    // A link is kept as a link: its destination gets the new bytes.
    std::error_code ec;
    std::filesystem::path target(fileName);
    if (std::filesystem::is_symlink(target, ec)) {
        auto resolved = std::filesystem::weakly_canonical(target, ec);
        if (!ec) target = resolved;
    }
    target_ = target.string();

    struct stat st;
    const bool exists = ::stat(target_.c_str(), &st) == 0;
    mode_t mode = 0;
    if (exists) {
        if (S_ISDIR(st.st_mode)) RaiseCreate(fileName, EISDIR);
        if (!S_ISREG(st.st_mode)) {
            // A device or a pipe cannot be replaced; it takes the bytes as they come.
            handle_ = ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (handle_ < 0) RaiseCreate(fileName, errno);
            return;
        }
        // Replacing by rename would get round a file's write protection.
        if (::access(target_.c_str(), W_OK) != 0) RaiseCreate(fileName, errno);
        mode = st.st_mode & 07777;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary_ = SiblingName(target_);
        // 0666 under the umask: the permissions of any new file.
        handle_ = ::open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (handle_ >= 0) break;
        if (errno != EEXIST) RaiseCreate(fileName, errno);
    }
    if (handle_ < 0) RaiseCreate(fileName, EEXIST);
    // A replaced file keeps its permissions.
    if (exists) ::fchmod(handle_, mode);
}

TIESafeFileStream::~TIESafeFileStream() {
    if (handle_ >= 0) ::close(handle_);
    if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

void TIESafeFileStream::Commit() {
    if (committed_) return;
    committed_ = true;
    if (temporary_.empty()) return;
    int err = 0;
    if (::fsync(handle_) != 0) err = errno;
    if (::close(handle_) != 0 && err == 0) err = errno;
    handle_ = -1;
    if (err == 0 && ::rename(temporary_.c_str(), target_.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(temporary_.c_str());
        RaiseCreate(fileName_, err);
    }
}

}  // namespace ie
