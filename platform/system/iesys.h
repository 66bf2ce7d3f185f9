// Operating-system facts and services the engine needs: physical memory (as the
// process may use it, so a container's memory limit counts), the temporary
// folder and private temporary files that vanish when closed.
#pragma once

#include <cstdint>
#include <string>

namespace iesys {

// Physical memory in bytes: the total, or what is available now. A cgroup (v2
// or v1) memory limit of this process, of its cgroup or of an ancestor lowers
// both. 0 when nothing can be learned.
int64_t PhysicalMemory(bool available);

// The cgroup memory limit of the process described by procCgroupFile (the
// format of /proc/self/cgroup) under the cgroup mount cgroupRoot: the smallest
// limit of its cgroup and the ancestors (v2 memory.max, v1
// memory.limit_in_bytes), or, when available, the smallest room left under
// such a limit; -1 when no limit is set.
int64_t CgroupMemoryLimit(bool available, const std::string& procCgroupFile = "/proc/self/cgroup",
                          const std::string& cgroupRoot = "/sys/fs/cgroup");

// The text of a small system file (/proc, /sys): at most limit bytes; false
// when it cannot be opened or read. Read without the C++ streams, whose
// locale machinery would cost every program's start more than the reading.
bool ReadSmallFile(const std::string& path, std::string& text, size_t limit = size_t(1) << 16);

// The temporary folder, ending with '/': `setting` when not empty, else
// $TMPDIR when set and not empty, else /tmp.
std::string TempFolder(const std::string& setting);

// Creates a new file folder + prefix + "-" + 8 upper-case hex digits + ".tmp"
// exclusively (mode 0600; a name that exists already is never opened, another
// is drawn) and removes its name at once, so the file vanishes when the
// descriptor is closed or the process ends, and no name is ever deleted later
// that another process might have taken. Returns the descriptor (read/write,
// close-on-exec) or -1 with errno set; `name` receives the name the file had.
int CreateTemporaryFile(const std::string& folder, const std::string& prefix, std::string& name);

// 64 random bits from the system's generator (for names and identifiers,
// not keys). Nothing is kept per thread: every thread the engine or a codec
// library starts would otherwise carry a generator's state.
uint64_t RandomBits();

// folder + prefix + "-" + 8 upper-case hex digits of a random number in
// 0..2,147,483,646 + ".tmp". The folder should end with '/'.
std::string RandomTempName(const std::string& folder, const std::string& prefix);

// Lets the C allocator keep up to `bytes` of freed memory at the top of its
// heap instead of handing it back to the system at once. Codec libraries free
// and allocate their working memory for every strip or tile; given back each
// time, it costs a system call, the zeroing of fresh pages when it returns and
// a flush of every other core's address cache (the engine's workers run on
// them). The process's setting: what the allocator keeps serves every later
// allocation.
void KeepFreedHeap(int64_t bytes);

// While one lives, the C allocator gives blocks of `bytes` and more that its
// heap has no room for mappings of their own, which go back to the system
// when freed, instead of growing the heap, which keeps what is freed in its
// middle until the end. For a library that takes and gives back many such
// blocks while it holds much else (the JPEG 2000 encoder's buffer for each
// job of its wavelet transform). The process's setting: scopes on several
// threads share it, the first one's size holds, and the last one out puts
// back the allocator's own threshold (128 KiB).
class TOwnMappingsScope {
public:
    explicit TOwnMappingsScope(int64_t bytes);
    ~TOwnMappingsScope();
    TOwnMappingsScope(const TOwnMappingsScope&) = delete;
    TOwnMappingsScope& operator=(const TOwnMappingsScope&) = delete;
};

}  // namespace iesys
