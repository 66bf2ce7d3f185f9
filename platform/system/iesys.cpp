/*
 * Answers how much memory the process may use, and supplies temporary files, random bits and
 * settings of the C allocator. PhysicalMemory takes the machine's figure from sysconf or
 * /proc/meminfo and lowers it to the cgroup cap, found by walking from the process's cgroup up to
 * the mount root; all these files are read through ReadSmallFile. Inside, -1 means unknown or
 * unlimited, and only PhysicalMemory turns it into 0. The allocator settings apply to the whole
 * process, and the mapping scopes share a count under a lock.
 */
#include "system/iesys.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string_view>

namespace iesys {

namespace {

// A cgroup v1 "no limit" is a page-rounded 2^63−1; anything this large means none.
constexpr int64_t kNoLimit = int64_t(1) << 62;

// The decimal number at the start of text (after blanks); -1 when there is
// none or it is negative or too large.
int64_t LeadingNumber(const char* text) {
    while (*text == ' ' || *text == '\t' || *text == '\n') ++text;
    char* end = nullptr;
    // strtoll sets errno on overflow but never clears it, so an old value would make a good number
    // look bad. The word "max" leaves end at text and gives -1.
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || v < 0) return -1;
    return int64_t(v);
}

// The first number of a one-line file; -1 when missing, "max" or not a number.
int64_t ReadNumberFile(const std::string& path) {
    std::string text;
    if (!ReadSmallFile(path, text, 64)) return -1;
    return LeadingNumber(text.c_str());
}

// The lines of text, without their line breaks.
template <typename F>
void ForEachLine(std::string_view text, char separator, F each) {
    // A separator at the very end yields no extra empty piece, but two in a row yield an empty one
    // between them.
    while (!text.empty()) {
        const size_t end = text.find(separator);
        each(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

int64_t MemInfoField(const char* field) {
    std::string text;
    if (!ReadSmallFile("/proc/meminfo", text)) return -1;
    const std::string key = std::string(field) + ":";
    int64_t result = -1;
    bool found = false;
    ForEachLine(text, '\n', [&](std::string_view line) {
        if (found || line.substr(0, key.size()) != key) return;
        found = true;
        const int64_t kb = LeadingNumber(std::string(line.substr(key.size())).c_str());
        // The file counts in kB: "MemTotal: 2048 kB" gives 2,097,152. A value of 0 is treated as
        // not learned.
        if (kb > 0) result = kb * 1024;
    });
    return result;
}

bool IsDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct CgroupMemory {
    int64_t limit = -1;      // smallest limit on the way to the root, -1: none
    int64_t headroom = -1;   // smallest (limit − usage) of a limited level, -1: none
};

// Walks from the process's cgroup up to the mount root; every level's limit counts.
void WalkLevels(const std::string& root, std::string path, const char* limitFile, const char* usageFile,
                CgroupMemory& out) {
    if (!IsDirectory(root)) return;
    // For "/a/b" the levels are root/a/b, root/a and root itself. A level whose folder does not
    // exist under this root is skipped, and the climb goes on.
    for (;;) {
        std::string dir = root + (path == "/" ? "" : path);
        if (IsDirectory(dir)) {
            int64_t limit = ReadNumberFile(dir + "/" + limitFile);
            if (limit >= 0 && limit < kNoLimit) {
                if (out.limit < 0 || limit < out.limit) out.limit = limit;
                int64_t usage = ReadNumberFile(dir + "/" + usageFile);
                if (usage >= 0) {
                    // Usage may exceed the limit; the room is then 0, as a negative value would
                    // read as no limit. The two minima can come from different levels: a child
                    // with limit 100 and usage 30 under a parent with limit 200 and usage 180
                    // gives limit 100 and headroom 20.
                    int64_t room = usage < limit ? limit - usage : 0;
                    if (out.headroom < 0 || room < out.headroom) out.headroom = room;
                }
            }
        }
        if (path.empty() || path == "/") break;
        auto slash = path.find_last_of('/');
        path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }
}

CgroupMemory ReadCgroupMemory(const std::string& procCgroupFile, const std::string& cgroupRoot) {
    CgroupMemory mem;
    std::string text;
    if (!ReadSmallFile(procCgroupFile, text)) return mem;
    ForEachLine(text, '\n', [&](std::string_view line) {
        // "hierarchy-id:controller-list:path"
        auto c1 = line.find(':');
        // Only the first two colons divide the line, so a cgroup path may contain colons itself.
        auto c2 = c1 == std::string_view::npos ? c1 : line.find(':', c1 + 1);
        if (c2 == std::string_view::npos) return;
        const std::string_view controllers = line.substr(c1 + 1, c2 - c1 - 1);
        const std::string path(line.substr(c2 + 1));
        if (path.empty() || path[0] != '/') return;
        if (line.substr(0, c1) == "0" && controllers.empty()) {
            // v2: mounted at /sys/fs/cgroup, or under it as "unified" on hybrid systems.
            std::string root = IsDirectory(cgroupRoot + "/unified") ? cgroupRoot + "/unified" : cgroupRoot;
            WalkLevels(root, path, "memory.max", "memory.current", mem);
        } else {
            ForEachLine(controllers, ',', [&](std::string_view c) {
                if (c == "memory")
                    WalkLevels(cgroupRoot + "/memory", path, "memory.limit_in_bytes", "memory.usage_in_bytes", mem);
            });
        }
    });
    return mem;
}

}  // namespace

bool ReadSmallFile(const std::string& path, std::string& text, size_t limit) {
    text.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char block[4096];
    bool ok = true;
    // Reads until end of file or the limit rather than asking for the size, which /proc files
    // report as 0. A longer file is cut at the limit and still counts as success; after a read
    // error, text keeps what had arrived.
    while (text.size() < limit) {
        const ssize_t n = ::read(fd, block, std::min(sizeof block, limit - text.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        text.append(block, size_t(n));
    }
    ::close(fd);
    return ok;
}

int64_t CgroupMemoryLimit(bool available, const std::string& procCgroupFile, const std::string& cgroupRoot) {
    CgroupMemory cg = ReadCgroupMemory(procCgroupFile, cgroupRoot);
    return available ? cg.headroom : cg.limit;
}

int64_t PhysicalMemory(bool available) {
    int64_t result = -1;
    if (available) {
        result = MemInfoField("MemAvailable");
        // Kernels without MemAvailable leave only the count of free pages, which is lower because
        // it omits reclaimable cache.
        if (result < 0) {
            long pages = ::sysconf(_SC_AVPHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
            if (pages > 0 && size > 0) result = int64_t(pages) * size;
        }
    } else {
        long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
        if (pages > 0 && size > 0) result = int64_t(pages) * size;
        if (result < 0) result = MemInfoField("MemTotal");
    }
    const int64_t cap = CgroupMemoryLimit(available, "/proc/self/cgroup", "/sys/fs/cgroup");
    // The cap can only lower the figure, or stand in for an unknown one: 16 GiB of memory under a
    // 2 GiB limit gives 2 GiB.
    if (cap >= 0 && (result < 0 || cap < result)) result = cap;
    return result < 0 ? 0 : result;
}

std::string TempFolder(const std::string& setting) {
    std::string folder = setting;
    if (folder.empty()) {
        const char* env = std::getenv("TMPDIR");
        folder = env && *env ? env : "/tmp";
    }
    if (folder.back() != '/') folder += '/';
    return folder;
}

uint64_t RandomBits() {
    uint64_t bits = 0;
    // A signal can interrupt getrandom, hence the few attempts; after them two 32-bit draws form
    // the upper and lower halves.
    for (int attempt = 0; attempt < 4; ++attempt)
        if (getrandom(&bits, sizeof bits, 0) == ssize_t(sizeof bits)) return bits;
    std::random_device device;
    return uint64_t(device()) << 32 | device();
}

std::string RandomTempName(const std::string& folder, const std::string& prefix) {
    char hex[9];
    // The remainder is at most 7FFFFFFE, so eight digits and the terminator fill the buffer
    // exactly.
    std::snprintf(hex, sizeof hex, "%08X", unsigned(RandomBits() % 2147483647u));
    return folder + prefix + "-" + hex + ".tmp";
}

int CreateTemporaryFile(const std::string& folder, const std::string& prefix, std::string& name) {
    // Clashes are rare (31 random bits); a folder full of our names is not worth more tries.
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = RandomTempName(folder, prefix);
        int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // Nameless from here on: the file lives exactly as long as the descriptor.
            ::unlink(name.c_str());
            return fd;
        }
        // Only a name clash is worth another draw; a missing folder or a lack of rights would fail
        // the same way each time.
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

namespace {
// Guards the count together with the mallopt call it decides on, so one thread's last exit cannot
// cross another's first entry.
std::mutex gMappingsLock;
int gMappingsScopes = 0;
}  // namespace

TOwnMappingsScope::TOwnMappingsScope(int64_t bytes) {
    std::lock_guard<std::mutex> hold(gMappingsLock);
#ifdef M_MMAP_THRESHOLD
    // Only the scope that finds the count at 0 sets the size; one opened inside it with another
    // size changes nothing. mallopt takes an int, hence the upper bound of the clamp.
    if (gMappingsScopes == 0) mallopt(M_MMAP_THRESHOLD, int(std::clamp<int64_t>(bytes, 4096, INT32_MAX)));
#else
    (void)bytes;
#endif
    ++gMappingsScopes;
}

TOwnMappingsScope::~TOwnMappingsScope() {
    std::lock_guard<std::mutex> hold(gMappingsLock);
#ifdef M_MMAP_THRESHOLD
    if (--gMappingsScopes == 0) mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#else
    --gMappingsScopes;
#endif
}

void KeepFreedHeap(int64_t bytes) {
#ifdef M_TRIM_THRESHOLD
    // A request of 3 GiB becomes 2,147,483,647, the most an int holds. In glibc, setting this
    // threshold also stops the automatic adjustment of the mapping threshold.
    mallopt(M_TRIM_THRESHOLD, int(std::min<int64_t>(bytes, INT32_MAX)));
#else
    (void)bytes;
#endif
}

}  // namespace iesys
