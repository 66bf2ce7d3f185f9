#include "core/iethreadpool.h"

#include <algorithm>
#include <system_error>

#include "core/ieglobals.h"
#include "core/iestartup.h"

namespace ie {

TIEThreadPool::~TIEThreadPool() {
    try {
        WaitAll();
    } catch (...) {
    }
}

void TIEThreadPool::Start(std::function<void()> task) {
    auto worker = std::make_unique<Worker>();
    Worker* w = worker.get();
    workers_.reserve(workers_.size() + 1);
    w->thread = std::thread([w, task = std::move(task)] {
        try {
            task();
        } catch (...) {
            w->failure = std::current_exception();
        }
    });
    workers_.push_back(std::move(worker));
}

void TIEThreadPool::WaitAll() {
    std::exception_ptr first;
    for (auto& w : workers_) {
        if (w->thread.joinable()) w->thread.join();
        if (w->failure && !first) first = w->failure;
    }
    workers_.clear();
    if (first) std::rethrow_exception(first);
}

int32_t EngineWorkers() {
    const int32_t configured = IEGlobals().Workers;
    return configured > 0 ? configured : ProcessorCoreCount();
}

int32_t BandCount(int32_t count, int64_t itemBytes, bool splittable) {
    if (!splittable || count < 2) return 1;
    const int64_t work = int64_t(count) * std::max<int64_t>(itemBytes, 1);
    // Starting a thread costs tens of microseconds: a band of less work gains nothing from its own.
    const int64_t byWork = std::max<int64_t>(1, work / std::max<int64_t>(IEGlobals().MinBandBytes, 1));
    return int32_t(std::min<int64_t>({EngineWorkers(), count, byWork}));
}

void ParallelBands(int32_t count, int64_t itemBytes, bool splittable,
                   const std::function<void(int32_t first, int32_t last, int32_t band, int32_t bands)>& body) {
    if (count <= 0) return;
    const int32_t bands = BandCount(count, itemBytes, splittable);
    if (bands == 1) {
        body(0, count, 0, 1);
        return;
    }
    // Band k is [k * count / bands, (k + 1) * count / bands): sizes differ by one at most.
    const auto edge = [count, bands](int32_t k) { return int32_t(int64_t(count) * k / bands); };
    TIEThreadPool pool;
    int32_t started = 1;
    try {
        for (; started < bands; ++started) {
            const int32_t k = started;
            pool.Start([&body, &edge, k, bands] { body(edge(k), edge(k + 1), k, bands); });
        }
    } catch (const std::system_error&) {
        // No more threads to be had: the caller's thread does the bands left.
    }
    std::exception_ptr failure;
    try {
        body(edge(0), edge(1), 0, bands);
        for (int32_t k = started; k < bands; ++k) body(edge(k), edge(k + 1), k, bands);
    } catch (...) {
        failure = std::current_exception();
    }
    pool.WaitAll();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace ie
