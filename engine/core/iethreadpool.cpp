#include "core/iethreadpool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <list>
#include <mutex>
#include <new>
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

namespace {

// One call's bands: taken one by one from `next` by the caller and by any
// worker that picks the call up, so that a call never waits for a worker that
// is busy elsewhere (a band that splits its own work into bands included):
// what no worker has taken, the caller does itself.
struct TBatch {
    const std::function<void(int32_t, int32_t, int32_t, int32_t)>* body;
    int32_t count, bands;
    std::atomic<int32_t> next{1};  // band 0 is the caller's
    std::mutex lock;
    std::condition_variable allDone;
    int32_t done = 0;
    std::exception_ptr failure;

    int32_t Edge(int32_t k) const { return int32_t(int64_t(count) * k / bands); }
    void Run(int32_t k) {
        std::exception_ptr failed;
        try {
            (*body)(Edge(k), Edge(k + 1), k, bands);
        } catch (...) {
            failed = std::current_exception();
        }
        std::lock_guard<std::mutex> hold(lock);
        if (failed && !failure) failure = failed;
        if (++done == bands) allDone.notify_all();
    }
    // Bands from `next` until none is left. Once none is, the body is not
    // touched again: the caller may have returned.
    void Help() {
        for (int32_t k; (k = next.fetch_add(1)) < bands;) Run(k);
    }
};

// The engine's workers, started when a call first needs them and kept for
// the next calls; each waits for calls to help with.
struct TWorkers {
    std::mutex lock;
    std::condition_variable wake;
    std::list<std::shared_ptr<TBatch>> calls;  // one entry per helper wanted
    std::vector<std::thread> threads;
    bool stopping = false;

    void Serve() {
        for (;;) {
            std::shared_ptr<TBatch> batch;
            {
                std::unique_lock<std::mutex> hold(lock);
                wake.wait(hold, [this] { return stopping || !calls.empty(); });
                if (stopping) return;
                batch = std::move(calls.front());
                calls.pop_front();
            }
            batch->Help();
        }
    }

    // Asks up to `helpers` workers to join the call, starting threads up to
    // that many; a thread that cannot be started leaves its share to the
    // caller.
    void Ask(const std::shared_ptr<TBatch>& batch, int32_t helpers) {
        std::lock_guard<std::mutex> hold(lock);
        if (stopping) return;
        while (int32_t(threads.size()) < helpers) {
            try {
                threads.emplace_back([this] { Serve(); });
            } catch (const std::system_error&) {
                break;
            }
        }
        for (int32_t i = 0; i < std::min<int32_t>(helpers, int32_t(threads.size())); ++i) calls.push_back(batch);
        wake.notify_all();
    }

    void Stop() {
        {
            std::lock_guard<std::mutex> hold(lock);
            stopping = true;
            calls.clear();
        }
        wake.notify_all();
        for (std::thread& t : threads)
            if (t.joinable()) t.join();
        // The object itself is never destroyed: what it holds is given back
        // here, or a library unloaded with the engine in it would leave it
        // behind (the calls are a list, as an empty deque keeps memory).
        std::lock_guard<std::mutex> hold(lock);
        std::vector<std::thread>().swap(threads);
        std::list<std::shared_ptr<TBatch>>().swap(calls);
    }
};

// Kept in static storage and never destroyed, as other static destructors may
// still split work; the workers themselves are joined at the end of the
// process, or when a library that holds the engine is unloaded, so that none
// runs its code after that (later calls run on the caller's thread).
TWorkers& Workers() {
    alignas(TWorkers) static unsigned char storage[sizeof(TWorkers)];
    static TWorkers* workers = new (storage) TWorkers;
    return *workers;
}

struct TWorkersJoinedAtEnd {
    ~TWorkersJoinedAtEnd() { Workers().Stop(); }
} gWorkersJoinedAtEnd;

// IE_WORKERS from the environment: 0 when unset or not a count.
int32_t WorkersFromEnvironment() {
    const char* text = std::getenv("IE_WORKERS");
    if (!text || !*text) return 0;
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    return *end == 0 && n > 0 && n <= 1024 ? int32_t(n) : 0;
}

}  // namespace

int32_t EngineWorkers() {
    const int32_t configured = IEGlobals().Workers;
    if (configured > 0) return configured;
    const int32_t fromEnvironment = WorkersFromEnvironment();
    return fromEnvironment > 0 ? fromEnvironment : ProcessorCoreCount();
}

int32_t BandCount(int32_t count, int64_t itemBytes, bool splittable) {
    if (!splittable || count < 2) return 1;
    const int64_t work = int64_t(count) * std::max<int64_t>(itemBytes, 1);
    // Waking a worker costs microseconds: a band of less work gains nothing from its own.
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
    auto batch = std::make_shared<TBatch>();
    batch->body = &body;
    batch->count = count;
    batch->bands = bands;
    Workers().Ask(batch, bands - 1);
    batch->Run(0);
    batch->Help();
    std::unique_lock<std::mutex> hold(batch->lock);
    batch->allDone.wait(hold, [&] { return batch->done == batch->bands; });
    if (batch->failure) std::rethrow_exception(batch->failure);
}

}  // namespace ie
