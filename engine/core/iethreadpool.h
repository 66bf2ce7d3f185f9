// Worker threads that one owner starts and joins before it goes on, and the
// row bands that processing splits among them. The owner alone touches the pool.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace ie {

class TIEThreadPool {
public:
    TIEThreadPool() = default;
    // Joins whatever still runs; a task's exception is dropped here.
    ~TIEThreadPool();
    TIEThreadPool(const TIEThreadPool&) = delete;
    TIEThreadPool& operator=(const TIEThreadPool&) = delete;

    // Runs the task on a new thread at once. Raises std::system_error when no
    // thread can be made; the pool is unchanged then.
    void Start(std::function<void()> task);
    // Joins the threads in the order they started and empties the pool; then
    // passes on the first exception that a task let escape.
    void WaitAll();
    int32_t Count() const { return int32_t(workers_.size()); }

private:
    struct Worker {
        std::thread thread;
        std::exception_ptr failure;
    };
    std::vector<std::unique_ptr<Worker>> workers_;
};

// The workers that band-split operations use: IEGlobals().Workers when it is
// above 0, else the environment's IE_WORKERS when it is a count above 0, else
// one per physical core. 1 keeps every operation on the caller's thread.
int32_t EngineWorkers();

// Runs body(first, last, band, bands) over the items [0, count) cut into
// `bands` runs of consecutive items, each run on its own worker; the caller's
// thread takes band 0 (so only band 0 may report progress). The number of bands
// is the engine's workers, fewer when a band would be under
// IEGlobals().MinBandBytes of work (itemBytes is one item's share, e.g. a target row's bytes) or when
// `splittable` is false; one band calls body on the caller's thread alone.
// The workers are threads started on first need and kept for later calls.
// Bands must touch disjoint output, so the result is the same for any count.
// A band's exception reaches the caller after every band has ended; a worker
// that cannot be started leaves its band to the caller's thread.
void ParallelBands(int32_t count, int64_t itemBytes, bool splittable,
                   const std::function<void(int32_t first, int32_t last, int32_t band, int32_t bands)>& body);
// The bands ParallelBands would cut (for callers that size per-band buffers).
int32_t BandCount(int32_t count, int64_t itemBytes, bool splittable);

}  // namespace ie
