#include "core/iethreadpool.h"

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

}  // namespace ie
