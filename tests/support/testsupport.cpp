/*
 * Gives tests scratch folders, shell commands, whole-file access and control over disk space.
 * Failures come back in different ways: the folder and file helpers throw, while the command and
 * disk helpers report through their return values. OnSmallDisk forks, lets the child mount the
 * small file system and run the callback, and carries the text back through a pipe.
 */
#include "testsupport.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace testsupport {

TempDir::TempDir() {
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (int i = 0; i < 100; ++i) {
        // create_directory returns false when the name is already taken, so the loop draws another
        // number and never adopts a folder it did not make.
        auto p = base / ("ietest-" + std::to_string(rd()));
        if (std::filesystem::create_directory(p)) {
            path_ = p;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

ToolResult RunTool(const std::string& commandLine) {
    ToolResult r;
    FILE* p = popen(commandLine.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    int status = pclose(p);
    // A shell ended by a signal has no exit status and gives -1, the same as a failed popen.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string Quote(const std::filesystem::path& p) {
    std::string s = "'";
    for (char c : p.string()) {
        // A single quote cannot be escaped inside single quotes, so a'b becomes 'a'\''b'.
        if (c == '\'')
            s += "'\\''";
        else
            s += c;
    }
    return s + "'";
}

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + p.string());
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void WriteFileBytes(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + p.string());
}

std::string OnSmallDisk(const std::filesystem::path& folder, int64_t bytes, const std::function<std::string()>& fn) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return "child: no pipe";
    // Empties the stdio buffers so that the child does not inherit pending output and print it
    // again.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return "child: no fork";
    if (child == 0) {
        ::close(pipeEnds[0]);
        std::string result;
        const std::string size = "size=" + std::to_string(bytes);
        if (::unshare(CLONE_NEWNS) != 0)
            result = std::string("child: no mount namespace: ") + std::strerror(errno);
        else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                 ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()) != 0)
            result = std::string("child: no tmpfs: ") + std::strerror(errno);
        else
            result = fn();
        size_t done = 0;
        while (done < result.size()) {
            const ssize_t n = ::write(pipeEnds[1], result.data() + done, result.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    std::string result;
    char block[4096];
    // Reads to the end before waiting: a child with more text than the pipe holds would otherwise
    // block forever.
    for (ssize_t n; (n = ::read(pipeEnds[0], block, sizeof block)) > 0;) result.append(block, size_t(n));
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status)) result = "child: ended by signal " + std::to_string(WTERMSIG(status)) + " " + result;
    return result;
}

bool LeaveFree(const std::filesystem::path& filler, int64_t bytes) {
    const int fd = ::open(filler.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    struct statvfs vfs;
    struct stat st;
    bool ok = ::fstatvfs(fd, &vfs) == 0 && ::fstat(fd, &st) == 0;
    if (ok) {
        const int64_t block = int64_t(vfs.f_frsize);
        const int64_t free = int64_t(vfs.f_bavail) * block;
        // With 4096-byte blocks, a filler of 8192, 40960 free and 10000 wanted, 39152 rounds down
        // to 36864, leaving 12288.
        const int64_t size = (int64_t(st.st_size) + free - bytes) / block * block;
        // Truncating first returns the old blocks; fallocate then reserves real ones, where a
        // longer ftruncate would leave a hole. It rejects a zero length, hence the size test.
        ok = size >= 0 && ::ftruncate(fd, 0) == 0 && (size == 0 || ::fallocate(fd, 0, 0, off_t(size)) == 0);
    }
    ::close(fd);
    return ok;
}

}  // namespace testsupport
