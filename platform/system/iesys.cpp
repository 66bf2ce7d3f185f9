#include "system/iesys.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace iesys {

namespace {

// A cgroup v1 "no limit" is a page-rounded 2^63−1; anything this large means none.
constexpr int64_t kNoLimit = int64_t(1) << 62;

// Reads the first number of a one-line file; -1 when missing, "max" or not a number.
int64_t ReadNumberFile(const std::string& path) {
    std::ifstream f(path);
    std::string word;
    if (!(f >> word) || word == "max") return -1;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(word.c_str(), &end, 10);
    if (errno != 0 || end == word.c_str() || v < 0) return -1;
    return int64_t(v);
}

int64_t MemInfoField(const char* field) {
    std::ifstream f("/proc/meminfo");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(f, line)) {
        if (line.compare(0, key.size(), key) != 0) continue;
        std::istringstream in(line.substr(key.size()));
        int64_t kb = 0;
        if (in >> kb && kb > 0) return kb * 1024;
        return -1;
    }
    return -1;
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
    for (;;) {
        std::string dir = root + (path == "/" ? "" : path);
        if (IsDirectory(dir)) {
            int64_t limit = ReadNumberFile(dir + "/" + limitFile);
            if (limit >= 0 && limit < kNoLimit) {
                if (out.limit < 0 || limit < out.limit) out.limit = limit;
                int64_t usage = ReadNumberFile(dir + "/" + usageFile);
                if (usage >= 0) {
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
    std::ifstream f(procCgroupFile);
    std::string line;
    while (std::getline(f, line)) {
        // "hierarchy-id:controller-list:path"
        auto c1 = line.find(':');
        auto c2 = c1 == std::string::npos ? c1 : line.find(':', c1 + 1);
        if (c2 == std::string::npos) continue;
        std::string controllers = line.substr(c1 + 1, c2 - c1 - 1);
        std::string path = line.substr(c2 + 1);
        if (path.empty() || path[0] != '/') continue;
        if (line.compare(0, c1, "0") == 0 && controllers.empty()) {
            // v2: mounted at /sys/fs/cgroup, or under it as "unified" on hybrid systems.
            std::string root = IsDirectory(cgroupRoot + "/unified") ? cgroupRoot + "/unified" : cgroupRoot;
            WalkLevels(root, path, "memory.max", "memory.current", mem);
        } else {
            std::istringstream list(controllers);
            std::string c;
            while (std::getline(list, c, ',')) {
                if (c == "memory") {
                    WalkLevels(cgroupRoot + "/memory", path, "memory.limit_in_bytes", "memory.usage_in_bytes", mem);
                }
            }
        }
    }
    return mem;
}

}  // namespace

int64_t CgroupMemoryLimit(bool available, const std::string& procCgroupFile, const std::string& cgroupRoot) {
    CgroupMemory cg = ReadCgroupMemory(procCgroupFile, cgroupRoot);
    return available ? cg.headroom : cg.limit;
}

int64_t PhysicalMemory(bool available) {
    int64_t result = -1;
    if (available) {
        result = MemInfoField("MemAvailable");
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

std::string RandomTempName(const std::string& folder, const std::string& prefix) {
    thread_local std::mt19937 engine{std::random_device{}()};
    std::uniform_int_distribution<uint32_t> dist(0, 2147483646u);
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", unsigned(dist(engine)));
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
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

void KeepFreedHeap(int64_t bytes) {
#ifdef M_TRIM_THRESHOLD
    mallopt(M_TRIM_THRESHOLD, int(std::min<int64_t>(bytes, INT32_MAX)));
#else
    (void)bytes;
#endif
}

}  // namespace iesys
