// What every harness does first: a budget below libFuzzer's memory limit, so
// that a size bomb meets the reader guard before the allocator.
#pragma once

#include "core/ieglobals.h"

namespace iefuzz {

inline void LimitEngineBudget() {
    ie::TIEGlobals& g = ie::IEGlobals();
    g.MaxImagePixels = int64_t(1) << 24;
    g.MaxImageBytes = int64_t(1) << 27;
}

}  // namespace iefuzz
