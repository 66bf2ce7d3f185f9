#include "core/iealloc.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/ieglobals.h"
#include "system/iesys.h"

namespace ie {

namespace {

constexpr int64_t kLargeBlockHeapLimit = 1048576;

// The allocator's byte sits at the start of a header that keeps the caller's
// block aligned (a one-byte header would misalign every word).
constexpr size_t kLargeBlockHeader = IELargeBlockAlignment;
static_assert(alignof(std::max_align_t) >= IELargeBlockAlignment);

bool SizeUsable(int64_t n) { return n >= 0 && uint64_t(n) <= uint64_t(PTRDIFF_MAX) - 4096; }

}  // namespace

bool AllocationRefused(int64_t bytes) {
    const auto& hook = IEGlobals().AllocationFailureHook;
    return hook && hook(bytes);
}

void* TryGetMem(int64_t n) {
    if (!SizeUsable(n) || AllocationRefused(n)) return nullptr;
    void* p = std::malloc(size_t(n ? n : 1));
    if (p) std::memset(p, 0, size_t(n));
    return p;
}

void* GlobalAllocZeroed(int64_t n) {
    if (!SizeUsable(n) || AllocationRefused(n)) return nullptr;
    // calloc gets fresh zero pages from the system for large sizes: no memset pass.
    void* p = std::calloc(1, size_t(n ? n : 1));
    // A picture's block is written whole right after it is made: huge pages
    // save the fault of every 4 KiB page (a quarter of a large JPEG's decoding
    // time). Only a hint; the system may keep small pages.
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    if (p && n >= int64_t(4 * kHuge)) {
        const uintptr_t start = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
        const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + uintptr_t(n)) & ~(kHuge - 1);
        if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    }
    return p;
}

void FreeMem(void* p) { std::free(p); }

void* AllocLargeBlock(int64_t n) {
    if (!SizeUsable(n)) return nullptr;
    const int64_t total = n + int64_t(kLargeBlockHeader);
    uint8_t allocator = 0;
    void* block = nullptr;
    if (n < kLargeBlockHeapLimit) block = TryGetMem(total);
    if (!block) {
        allocator = 1;
        block = GlobalAllocZeroed(total);
    }
    if (!block) return nullptr;
    auto* bytes = static_cast<uint8_t*>(block);
    bytes[0] = allocator;
    return bytes + kLargeBlockHeader;
}

void FreeLargeBlock(void* p) {
    if (!p) return;
    // Both kinds come from the C allocator here; the byte is kept for LargeBlockAllocator.
    FreeMem(static_cast<uint8_t*>(p) - kLargeBlockHeader);
}

int LargeBlockAllocator(const void* p) { return static_cast<const uint8_t*>(p)[-int(kLargeBlockHeader)]; }

int64_t PhysicalMemorySize(bool available) {
    if (available) return iesys::PhysicalMemory(true);
    // Every new bitmap asks; reading /proc and the cgroup files once is enough.
    static std::atomic<int64_t> total{-1};
    int64_t t = total.load(std::memory_order_relaxed);
    if (t < 0) {
        t = iesys::PhysicalMemory(false);
        total.store(t, std::memory_order_relaxed);
    }
    return t;
}

int64_t DefaultMemoryThreshold() {
    int64_t global = IEGlobals().MemoryThreshold;
    if (global != -1) return global;
    int64_t physical = PhysicalMemorySize(false);
    if (physical <= 0) return 33554432;
    return int64_t(static_cast<long double>(physical) / 1.3L);
}

}  // namespace ie
