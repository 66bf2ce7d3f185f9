/*
 * Counts the physical cores open to this process: the affinity mask gives the processor numbers,
 * and sysfs gives the package and core of each, with hardware threads of one core falling together
 * in a set. Nothing is cached, so each call reads the mask and sysfs again.
 */
#include "system/cpu.h"

#include <sched.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <utility>

#include "system/iesys.h"

namespace ie::sys {

namespace {

bool ReadNumber(const std::string& path, long& value) {
    std::string text;
    if (!iesys::ReadSmallFile(path, text, 64)) return false;
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return end != text.c_str();
}

// The processors of the affinity mask; the mask is grown for machines with more
// processors than the default set holds.
std::vector<int> AffinityCpus() {
    // The kernel answers EINVAL when the mask is smaller than its own, so the size doubles (1024,
    // 2048, up to 65536); any other error ends the search.
    for (int n = CPU_SETSIZE; n <= 65536; n *= 2) {
        cpu_set_t* set = CPU_ALLOC(n);
        if (set == nullptr) return {};
        const size_t size = CPU_ALLOC_SIZE(n);
        CPU_ZERO_S(size, set);
        if (sched_getaffinity(0, size, set) == 0) {
            std::vector<int> cpus;
            for (int i = 0; i < n; ++i)
                if (CPU_ISSET_S(i, size, set)) cpus.push_back(i);
            CPU_FREE(set);
            return cpus;
        }
        CPU_FREE(set);
        if (errno != EINVAL) break;
    }
    return {};
}

}  // namespace

int32_t CountDistinctCores(const std::string& cpuRoot, const std::vector<int>& cpus) {
    std::set<std::pair<long, long>> cores;
    int32_t unknown = 0;
    for (int cpu : cpus) {
        const std::string topology = cpuRoot + "/cpu" + std::to_string(cpu) + "/topology/";
        long package, core;
        if (ReadNumber(topology + "physical_package_id", package) && ReadNumber(topology + "core_id", core))
            cores.emplace(package, core);
        else
            ++unknown;
    }
    // Processors 0 and 1 on core (0, 0), 2 on (0, 1) and 3 unreadable give 2 + 1 = 3.
    return int32_t(cores.size()) + unknown;
}

int32_t PhysicalCoreCount() {
    auto cpus = AffinityCpus();
    if (cpus.empty()) return 0;
    return CountDistinctCores("/sys/devices/system/cpu", cpus);
}

}  // namespace ie::sys
