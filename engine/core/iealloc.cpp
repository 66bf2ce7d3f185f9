#include "core/iealloc.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <new>
#include <utility>

#include "core/ieglobals.h"
#include "core/iethreadpool.h"
#include "system/iesys.h"

namespace ie {

namespace {

constexpr int64_t kLargeBlockHeapLimit = 1048576;

// The allocator's byte sits at the start of a header that keeps the caller's
// block aligned (a one-byte header would misalign every word).
constexpr size_t kLargeBlockHeader = IELargeBlockAlignment;
static_assert(alignof(std::max_align_t) >= IELargeBlockAlignment);

bool SizeUsable(int64_t n) { return n >= 0 && uint64_t(n) <= uint64_t(PTRDIFF_MAX) - 4096; }

// Faults a fresh block's pages in on other cores while the caller starts to
// fill it: the kernel's zeroing of the pages (and, for huge pages, finding
// them) then runs beside the decoder instead of inside its first write to
// each page, which took a tenth of a large JPEG's decoding time and most of
// the spread between runs. Only inside a TIESerialFillScope: a canvas that
// every core fills at once (a turn, a resampling) would wait for the cores
// that zero it, and lose them to the work. The system call writes no data,
// so it does not matter how far the caller has got; FreeMem waits for it, so
// that it never reaches memory the block no longer owns. Not available, or
// no thread to be had: the caller's writes fault the pages as before.
constexpr int kPrefaultSlots = 32;
constexpr size_t kHuge = size_t(2) << 20;

thread_local int32_t tSerialFills = 0;  // TIESerialFillScope depth of this thread
thread_local bool tGradualFill = false;  // within a gradual TIEBandFillScope

struct TPrefaults {
    std::mutex lock;
    void* blocks[kPrefaultSlots] = {};  // the C allocator's block of each running prefault
    std::thread threads[kPrefaultSlots];
    std::atomic<int32_t> count{0};
};

// Kept in static storage and never destroyed: blocks are freed from other
// static destructors too. Nothing of it lives on the heap, so a library that
// holds the engine leaves nothing behind when it is unloaded.
TPrefaults& Prefaults() {
    alignas(TPrefaults) static unsigned char storage[sizeof(TPrefaults)];
    static TPrefaults* prefaults = new (storage) TPrefaults;
    return *prefaults;
}

// The block is cut into up to four runs of at least 16 MiB, each faulted by a
// thread of its own, all starting at once: a writer that touches every page
// early (rows turned into columns) finds most of them ready, and one that
// goes from the top finds each run begun before it gets there. The threads
// are all made before any of them starts: a thread's stack is a mapping,
// which waits for the faulting under way.
void PrefaultAside(void* block, void* start, size_t length) {
#ifdef MADV_POPULATE_WRITE
    constexpr size_t kRun = size_t(16) << 20;
    const size_t runs = std::clamp<size_t>(length / kRun, 1, size_t(std::clamp(EngineWorkers(), 1, 4)));
    const size_t step = (length / runs + kHuge - 1) & ~(kHuge - 1);
    TPrefaults& p = Prefaults();
    std::lock_guard<std::mutex> hold(p.lock);
    auto gate = std::make_shared<std::atomic<bool>>(false);
    struct TOpen {
        std::atomic<bool>& gate;
        ~TOpen() {
            gate.store(true, std::memory_order_release);
            gate.notify_all();
        }
    } open{*gate};
    size_t at = 0;
    for (int i = 0; i < kPrefaultSlots && at < length; ++i) {
        if (p.blocks[i]) continue;
        void* const first = static_cast<uint8_t*>(start) + at;
        const size_t bytes = std::min(step, length - at);
        try {
            p.threads[i] = std::thread([first, bytes, gate] {
                gate->wait(false, std::memory_order_acquire);
                // A huge page a call: the call holds the process's map lock
                // while it faults, and a thread or a mapping that another
                // thread makes meanwhile waits for it.
                for (size_t done = 0; done < bytes; done += kHuge)
                    madvise(static_cast<uint8_t*>(first) + done, std::min(kHuge, bytes - done), MADV_POPULATE_WRITE);
            });
        } catch (const std::system_error&) {
            return;
        }
        p.blocks[i] = block;
        p.count.fetch_add(1, std::memory_order_release);
        at += bytes;
    }
#else
    (void)block, (void)start, (void)length;
#endif
}

void WaitForPrefault(void* block) {
    TPrefaults& p = Prefaults();
    if (p.count.load(std::memory_order_acquire) == 0) return;
    std::thread running[kPrefaultSlots];
    {
        std::lock_guard<std::mutex> hold(p.lock);
        for (int i = 0; i < kPrefaultSlots; ++i)
            if (p.blocks[i] == block) {
                running[i] = std::move(p.threads[i]);
                p.blocks[i] = nullptr;
                p.count.fetch_sub(1, std::memory_order_release);
            }
    }
    for (std::thread& t : running)
        if (t.joinable()) t.join();
}

// At the end of the process, or when a library that holds the engine is
// unloaded, no prefault may still run the library's code: the ones of blocks
// never freed are waited for.
struct TPrefaultsJoinedAtEnd {
    ~TPrefaultsJoinedAtEnd() {
        TPrefaults& p = Prefaults();
        std::lock_guard<std::mutex> hold(p.lock);
        for (int i = 0; i < kPrefaultSlots; ++i)
            if (p.threads[i].joinable()) p.threads[i].join();
    }
} gPrefaultsJoinedAtEnd;

}  // namespace

TIESerialFillScope::TIESerialFillScope() { ++tSerialFills; }
TIESerialFillScope::~TIESerialFillScope() { --tSerialFills; }
TIEBandFillScope::TIEBandFillScope(bool gradual) : saved_(tSerialFills), savedGradual_(tGradualFill) {
    tSerialFills = 0;
    tGradualFill = gradual;
}
TIEBandFillScope::~TIEBandFillScope() {
    tSerialFills = saved_;
    tGradualFill = savedGradual_;
}

bool AllocationRefused(int64_t bytes) {
    const auto& hook = IEGlobals().AllocationFailureHook;
    return hook && hook(bytes);
}

void* TryGetMem(int64_t n, bool zeroed) {
    if (!SizeUsable(n) || AllocationRefused(n)) return nullptr;
    void* p = std::malloc(size_t(n ? n : 1));
    if (p && zeroed) std::memset(p, 0, size_t(n));
    return p;
}

namespace {

void* GlobalAlloc(int64_t n, bool zeroed) {
    if (!SizeUsable(n) || AllocationRefused(n)) return nullptr;
    // calloc gets fresh zero pages from the system for large sizes: no memset
    // pass; a block served from freed heap memory it clears, which a caller
    // that writes every byte need not pay for.
    void* p = zeroed ? std::calloc(1, size_t(n ? n : 1)) : std::malloc(size_t(n ? n : 1));
    // A picture's block is written whole right after it is made: huge pages
    // save the fault of every 4 KiB page (a quarter of a large JPEG's decoding
    // time). Only a hint; the system may keep small pages.
    if (p && n >= int64_t(4 * kHuge)) {
        const uintptr_t start = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
        const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + uintptr_t(n)) & ~(kHuge - 1);
        if (end > start) {
            madvise(reinterpret_cast<void*>(start), end - start, tGradualFill ? MADV_NOHUGEPAGE : MADV_HUGEPAGE);
            if (tSerialFills > 0) PrefaultAside(p, reinterpret_cast<void*>(start), end - start);
        }
    }
    return p;
}

}  // namespace

void* GlobalAllocZeroed(int64_t n) { return GlobalAlloc(n, true); }
void* GlobalAllocUnfilled(int64_t n) { return GlobalAlloc(n, false); }

void FreeMem(void* p) {
    if (p) WaitForPrefault(p);
    std::free(p);
}

void* AllocLargeBlock(int64_t n, bool zeroed) {
    if (!SizeUsable(n)) return nullptr;
    const int64_t total = n + int64_t(kLargeBlockHeader);
    uint8_t allocator = 0;
    void* block = nullptr;
    if (n < kLargeBlockHeapLimit) block = TryGetMem(total, zeroed);
    if (!block) {
        allocator = 1;
        block = GlobalAlloc(total, zeroed);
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
