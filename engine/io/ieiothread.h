// The worker thread of the input/output object's asynchronous mode: one per
// load or save, running the work of the entry that started it on its own thread.
#pragma once

#include <functional>
#include <thread>

namespace ie {

class TImageIO;

class TIEIOThread {
public:
    // Joins (a worker is always joined by its object, never left to free itself).
    ~TIEIOThread();
    TIEIOThread(const TIEIOThread&) = delete;
    TIEIOThread& operator=(const TIEIOThread&) = delete;

private:
    friend class TImageIO;
    TIEIOThread(TImageIO& owner, std::function<void()> work) : owner_(owner), work_(std::move(work)) {}
    // Starts the thread; false (and nothing started) when the system has none to give.
    bool Start();
    void Run();

    TImageIO& owner_;
    std::function<void()> work_;
    std::thread thread_;
    // Both under the object's worker lock.
    std::thread::id id_;
    bool running_ = true;
};

}  // namespace ie
