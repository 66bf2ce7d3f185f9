/*
 * Keeps one process-wide clipboard backend in an atomic pointer and opens it with retries; when
 * every try fails, the calling thread has slept for at least 200 ms.
 */
#include "core/ieclipboard.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace ie {

namespace {
std::atomic<IClipboard*> gClipboard{nullptr};
}

IClipboard* InstallClipboard(IClipboard* clipboard) { return gClipboard.exchange(clipboard); }

IClipboard* InstalledClipboard() { return gClipboard.load(); }

bool OpenClipboardRetrying() {
    IClipboard* clipboard = gClipboard.load();
    if (clipboard == nullptr) return false;
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (clipboard->Open()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace ie
