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
    int32_t LastPercent = -1;  // what Report last fired
    // A writer may free its source's pixels once it holds them in a form of
    // its own: the source is a copy made for it, or its caller is done with
    // the picture (TImageIO::SetPictureSpentByWrite).
    bool SourceSpendable = false;

    // Atomic, so that another thread (an input/output object waiting for its
    // workers with abort) may set the flag while the codec polls it.
    bool Aborted() const { return std::atomic_ref<bool>(*Aborting).load(std::memory_order_relaxed); }
    void Abort() { std::atomic_ref<bool>(*Aborting).store(true, std::memory_order_relaxed); }

    // Fires the event with a whole percentage.
    void Fire(int per) const {
        if (OnProgress) OnProgress(Sender, per);
    }

    // The reporting helper of the row loops: starts a pass of `rows` rows...
    void BeginRows(int64_t rows) {
        Step = rows > 0 ? 100.0 / double(rows) : 0;
        LastPercent = -1;
    }
    // ...fires a percentage only when it differs from the last one fired (a
    // tall picture would otherwise send the same figure hundreds of times)...
    void Report(int32_t per) {
        if (per == LastPercent) return;
        LastPercent = per;
        Fire(per);
    }
    // ...and reports trunc(row × Step), telling the loop whether to go on.
    void FireRow(int64_t row) { Report(Trunc(double(row) * Step)); }
    bool ReportRow(int64_t row) {
        Report(Trunc(double(row) * Step));
        return !Aborted();
    }
};

}  // namespace ie
