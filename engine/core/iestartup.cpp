#include "core/iestartup.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "core/ieglobals.h"
#include "system/cpu.h"
#include "system/iesys.h"

namespace ie {

// The registered units, the use count and the lock that serialises start-up and
// shut-down. Made on first use, so registrations from static objects of any
// unit find it ready.
struct TIEStartupState {
    std::recursive_mutex lock;  // recursive: a routine that calls back in meets the running check, not a deadlock
    std::vector<TIEEngineUnit*> units;
    std::vector<TIEEngineUnit*> started;  // in start order
    int32_t count = 0;
    uint64_t nextSequence = 0;
    bool running = false;  // start or end routines are under way

    static TIEStartupState& Get() {
        static TIEStartupState state;
        return state;
    }

    // Ends the started units in reverse order; returns the first failure.
    std::exception_ptr EndStarted() {
        std::exception_ptr first;
        while (!started.empty()) {
            TIEEngineUnit* unit = started.back();
            started.pop_back();
            try {
                if (unit->end_) unit->end_();
            } catch (...) {
                if (!first) first = std::current_exception();
            }
        }
        return first;
    }

    // Runs the start routines in rank order. A routine that raises ends the units
    // started before it, so a later start-up begins from a clean process; their
    // own failures are secondary to the one passed on.
    void StartAll() {
        std::vector<TIEEngineUnit*> order = units;
        std::sort(order.begin(), order.end(), [](const TIEEngineUnit* a, const TIEEngineUnit* b) {
            return a->rank_ != b->rank_ ? a->rank_ < b->rank_ : a->sequence_ < b->sequence_;
        });
        running = true;
        for (TIEEngineUnit* unit : order) {
            try {
                if (unit->start_) unit->start_();
            } catch (...) {
                EndStarted();
                running = false;
                throw;
            }
            started.push_back(unit);
        }
        running = false;
    }

    void Register(TIEEngineUnit* unit) {
        std::lock_guard<std::recursive_mutex> guard(lock);
        unit->sequence_ = nextSequence++;
        units.push_back(unit);
    }

    void Unregister(TIEEngineUnit* unit) {
        std::lock_guard<std::recursive_mutex> guard(lock);
        std::erase(units, unit);
        // Its routines go with it: a unit that disappears while the engine runs
        // is not ended later.
        std::erase(started, unit);
    }
};

TIEEngineUnit::TIEEngineUnit(int32_t rank, std::string name, std::function<void()> start, std::function<void()> end)
    : rank_(rank), name_(std::move(name)), start_(std::move(start)), end_(std::move(end)) {
    TIEStartupState::Get().Register(this);
}

TIEEngineUnit::~TIEEngineUnit() { TIEStartupState::Get().Unregister(this); }

void EngineStartup() {
    auto& s = TIEStartupState::Get();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (s.running) throw std::logic_error("EngineStartup called while the engine starts or ends");
    if (s.count == 0) s.StartAll();
    ++s.count;
}

void EngineShutdown() {
    auto& s = TIEStartupState::Get();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (s.count == 0) return;
    if (s.running) throw std::logic_error("EngineShutdown called while the engine starts or ends");
    if (--s.count > 0) return;
    s.running = true;
    std::exception_ptr failure = s.EndStarted();
    s.running = false;
    if (failure) std::rethrow_exception(failure);
}

int32_t EngineStartupCount() {
    auto& s = TIEStartupState::Get();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    return s.count;
}

uint8_t OSVersionCode() { return 9; }

int32_t ProcessorCoreCount() {
    auto& cache = IEGlobals().ProcessorCount;
    int32_t count = cache.load();
    if (count != -1) return count;
    count = std::max<int32_t>(sys::PhysicalCoreCount(), 1);
    cache.store(count);
    return count;
}

std::array<int32_t, 256> MakeCosineRamp() {
    // 64 - 64 cos(i pi / 255), rounded (no entry falls on a half), written
    // out so that no start of the engine computes it.
    static constexpr std::array<int32_t, 256> kRamp = {
        0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   1,   1,   1,   1,   1,   1,   1,   2,   2,   2,   2,
        2,   3,   3,   3,   3,   4,   4,   4,   4,   5,   5,   5,   6,   6,   6,   7,   7,   7,   8,   8,   8,   9,
        9,   10,  10,  10,  11,  11,  12,  12,  13,  13,  14,  14,  15,  15,  16,  16,  17,  17,  18,  18,  19,  19,
        20,  21,  21,  22,  22,  23,  24,  24,  25,  25,  26,  27,  27,  28,  29,  29,  30,  31,  31,  32,  33,  33,
        34,  35,  35,  36,  37,  38,  38,  39,  40,  41,  41,  42,  43,  43,  44,  45,  46,  46,  47,  48,  49,  50,
        50,  51,  52,  53,  53,  54,  55,  56,  57,  57,  58,  59,  60,  60,  61,  62,  63,  64,  64,  65,  66,  67,
        68,  68,  69,  70,  71,  71,  72,  73,  74,  75,  75,  76,  77,  78,  78,  79,  80,  81,  82,  82,  83,  84,
        85,  85,  86,  87,  87,  88,  89,  90,  90,  91,  92,  93,  93,  94,  95,  95,  96,  97,  97,  98,  99,  99,
        100, 101, 101, 102, 103, 103, 104, 104, 105, 106, 106, 107, 107, 108, 109, 109, 110, 110, 111, 111, 112, 112,
        113, 113, 114, 114, 115, 115, 116, 116, 117, 117, 118, 118, 118, 119, 119, 120, 120, 120, 121, 121, 121, 122,
        122, 122, 123, 123, 123, 124, 124, 124, 124, 125, 125, 125, 125, 126, 126, 126, 126, 126, 127, 127, 127, 127,
        127, 127, 127, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128,
    };
    return kRamp;
}

namespace {

void StartDefinitions() {
    auto& w = IEGlobals().GreyWeights;
    w[0] = 21, w[1] = 71, w[2] = 8, w[3] = 0;
}

void StartCore() {
    auto& g = IEGlobals();
    g.ProcessorCount.store(-1);
    g.OSVersion = OSVersionCode();
    g.IsNT = g.OSVersion > 2;
    g.MemoryThreshold = -1;
    g.FileFallbackAllowed = true;
    g.RowBlocksAllowed = true;
    g.CosineRamp = MakeCosineRamp();
    // The image view's start sets these where a view pack starts; none does
    // here, so the core does.
    g.DefaultDpiX = 300;
    g.DefaultDpiY = 300;
    // A JPEG TIFF page of 16-row strips gave back and took again the JPEG
    // library's memory at every strip: most of the page's reading time.
    iesys::KeepFreedHeap(int64_t(16) << 20);
}

// In the same file as EngineStartup, so they are linked whenever it is.
TIEEngineUnit gDefinitionsUnit(ieurDefinitions, "definitions", StartDefinitions, nullptr);
TIEEngineUnit gCoreUnit(ieurCore, "core", StartCore, nullptr);

}  // namespace

}  // namespace ie
