// Processor facts for the engine's worker threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ie::sys {

// Distinct physical cores (not hardware threads) among the processors this
// process may run on; 0 when the affinity cannot be learned.
int32_t PhysicalCoreCount();

// Distinct (package, core) pairs of the given processors under a sysfs cpu
// folder (normally /sys/devices/system/cpu). A processor whose topology cannot
// be read counts as a core of its own.
int32_t CountDistinctCores(const std::string& cpuRoot, const std::vector<int>& cpus);

}  // namespace ie::sys
