// What every reader and writer receives for progress and failure.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "core/iedefs.h"
#include "core/ienumeric.h"

namespace ie {

using TIEProgressEvent = std::function<void(TObject* Sender, int per)>;

// Made on the stack by every load or save entry and passed by reference to the
// codec. Codecs signal failure by setting the abort flag; they stop when it is set.
struct TIEProgressRecord {
    explicit TIEProgressRecord(bool& abortFlag) : Aborting(&abortFlag) {}

    TIEProgressEvent OnProgress;  // fired only when assigned
    TObject* Sender = nullptr;
    int32_t Counter = 0;  // codec working values
    int32_t Total = 0;
    double Step = 0;   // percent per row (100 / rows)
    double Step2 = 0;  // second working step
    bool* Aborting;    // never null

    // Atomic, so that another thread (an input/output object waiting for its
    // workers with abort) may set the flag while the codec polls it.
    bool Aborted() const { return std::atomic_ref<bool>(*Aborting).load(std::memory_order_relaxed); }
    void Abort() { std::atomic_ref<bool>(*Aborting).store(true, std::memory_order_relaxed); }

    // Fires the event with a whole percentage.
    void Fire(int per) const {
        if (OnProgress) OnProgress(Sender, per);
    }
    // Fires trunc(row × Step): the usual per-row report.
    void FireRow(int64_t row) const {
        if (OnProgress) OnProgress(Sender, Trunc(double(row) * Step));
    }
};

}  // namespace ie
