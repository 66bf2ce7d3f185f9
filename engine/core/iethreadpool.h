// Worker threads that one owner starts and joins before it goes on (the
// resampler's horizontal pass). The owner alone touches the pool.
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

}  // namespace ie
