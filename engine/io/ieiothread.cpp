#include "io/ieiothread.h"

#include <system_error>

#include "io/ieimageio.h"

namespace ie {

TIEIOThread::~TIEIOThread() {
    if (thread_.joinable()) thread_.join();
}

bool TIEIOThread::Start() {
    try {
        thread_ = std::thread([this] { Run(); });
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void TIEIOThread::Run() {
    {
        std::lock_guard lock(owner_.workersLock_);
        id_ = std::this_thread::get_id();
    }
    try {
        work_();
    } catch (...) {
        // The work's own failure: the caller sees the aborting state and its reason.
        owner_.FailWithCurrentException();
    }
    std::lock_guard lock(owner_.workersLock_);
    running_ = false;
    id_ = std::thread::id();
    // The last one out wakes whoever waits; the thread itself is joined by
    // the object, which owns it.
    bool any = false;
    for (const auto& w : owner_.workers_) any |= w->running_;
    if (!any) owner_.workersDone_.notify_all();
}

}  // namespace ie
