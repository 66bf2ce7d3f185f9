// The engine's allocators for memory that may be large (pixel blocks, work
// rows), and the physical-memory query behind the bitmaps' memory threshold.
//
// Large allocations report failure by a null result, never by an exception, so
// that a bitmap can fall back to row blocks or a temporary file. Linux
// overcommits, so those fall-backs are tested through the allocation-failure
// hook IEGlobals().AllocationFailureHook: every allocation below asks it first.
//
// Everything handed out here is zero-filled unless the caller asks otherwise
// (a reader that writes every row itself): pixels and rows that no one has
// written yet never carry stale memory into a written file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ie {

// Every block of AllocLargeBlock is aligned to at least this much, enough for
// any word, float or vector the pixel code stores.
inline constexpr size_t IELargeBlockAlignment = 16;

// True when the test hook refuses an allocation of `bytes` (no hook: false).
bool AllocationRefused(int64_t bytes);

// Zeroed heap block of n bytes, or null (never raises); not zeroed when
// `zeroed` is false. Free with FreeMem.
void* TryGetMem(int64_t n, bool zeroed = true);
// Zeroed block of n bytes of "global" memory (the system allocator's large
// path), or null. Free with FreeMem.
void* GlobalAllocZeroed(int64_t n);
// The same block with its bytes left as the system gives them.
void* GlobalAllocUnfilled(int64_t n);
void FreeMem(void* p);

// While one lives on a thread, the large blocks that thread allocates (8 MiB
// and more) have their pages faulted in on another core as it begins to fill
// them: for a picture that one thread fills from its first row, as a reader
// does. Blocks made outside one are faulted by their writers, which for work
// split into bands means on every core at once.
class TIESerialFillScope {
public:
    TIESerialFillScope();
    ~TIESerialFillScope();
    TIESerialFillScope(const TIESerialFillScope&) = delete;
    TIESerialFillScope& operator=(const TIESerialFillScope&) = delete;
};

// While one lives on a thread, the serial fill scopes around it do not hold:
// for a reader that fills its picture in bands, each band faulting its own
// pages. With `gradual`, the blocks it allocates keep small pages too, so
// that the picture takes memory only as fast as it is filled, not 2 MiB at a
// time in every band at once (the JPEG 2000 reader hands the decoder's memory
// back as it goes).
class TIEBandFillScope {
public:
    explicit TIEBandFillScope(bool gradual = false);
    ~TIEBandFillScope();
    TIEBandFillScope(const TIEBandFillScope&) = delete;
    TIEBandFillScope& operator=(const TIEBandFillScope&) = delete;

private:
    int32_t saved_;
    bool savedGradual_;
};

// Zeroed block of n bytes aligned to IELargeBlockAlignment, or null: below
// 1 MB the heap is tried first (falling back to global memory), from 1 MB on
// global memory directly; not zeroed when `zeroed` is false.
// FreeLargeBlock(null) does nothing.
void* AllocLargeBlock(int64_t n, bool zeroed = true);
void FreeLargeBlock(void* p);
// 0 heap, 1 global memory: the allocator a large block came from.
int LargeBlockAllocator(const void* p);

// Total physical memory (or, when asked, the available memory) in bytes, as
// this process may use it (a cgroup memory limit counts); 0 when unknown. The
// total is learned once per process.
int64_t PhysicalMemorySize(bool available = false);

// The memory threshold of a new bitmap: the engine-wide value when it is not
// −1, else total physical memory ÷ 1.3 (truncated), else 32 MB.
int64_t DefaultMemoryThreshold();

}  // namespace ie
