// The engine's start and end, once per process however many modules start it.
// Each subsystem registers a start and an end routine at its fixed rank, so the
// core never includes the subsystems above it: a static TIEEngineUnit in the
// source file that defines the subsystem's main entry points (the engine is a
// static library, and the linker drops files that nothing refers to). EngineStartup runs the start routines in rank
// order on the first start only; EngineShutdown runs the end routines of the
// started units in reverse order on the last shut-down.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace ie {

// Ranks of the engine's units, in start order.
enum TIEUnitRank : int32_t {
    ieurDrawing = 1,         // drawing wrapper of the image view platform
    ieurDefinitions = 2,     // engine definitions (grey weights)
    ieurCore = 3,            // the core's globals
    ieurJpeg2000 = 4,        // JPEG 2000 library
    ieurVectorLayer = 5,     // vector-object layer of the image view platform
    ieurInputOutput = 6,     // format registry, LZW procedures, network library, clipboard format
    ieurProcessing = 7,      // processing unit
    ieurImageView = 8,       // image view unit
    ieurCcitt = 9,           // CCITT decoding tables
    ieurTextControl = 10,    // text control of the image view platform
    ieurPresetDialogs = 11,  // preset dialogs of the image view platform
};

// Registers a unit for as long as the object lives. Units of one rank start in
// the order they registered. Routines must not call EngineStartup or
// EngineShutdown themselves.
class TIEEngineUnit {
public:
    TIEEngineUnit(int32_t rank, std::string name, std::function<void()> start, std::function<void()> end);
    ~TIEEngineUnit();
    TIEEngineUnit(const TIEEngineUnit&) = delete;
    TIEEngineUnit& operator=(const TIEEngineUnit&) = delete;

    int32_t Rank() const { return rank_; }
    const std::string& Name() const { return name_; }

private:
    friend struct TIEStartupState;
    int32_t rank_;
    uint64_t sequence_ = 0;
    std::string name_;
    std::function<void()> start_;
    std::function<void()> end_;
};

// Starts the engine when it is not started yet, then counts one more user. A
// start routine that raises ends the units already started (in reverse order),
// leaves the engine unstarted and passes the exception on.
void EngineStartup();
// Counts one user less; the last one ends the started units in reverse order.
// Nothing when the engine is not started. When end routines raise, all of them
// still run and the first exception is passed on.
void EngineShutdown();
// Start-ups not yet matched by a shut-down.
int32_t EngineStartupCount();

// Starts the engine for the life of the object.
class TIEEngineScope {
public:
    TIEEngineScope() { EngineStartup(); }
    ~TIEEngineScope() {
        try {
            EngineShutdown();
        } catch (...) {
        }
    }
    TIEEngineScope(const TIEEngineScope&) = delete;
    TIEEngineScope& operator=(const TIEEngineScope&) = delete;
};

// The operating system's version code: 0..8 name older systems, 9 any other.
// Here it is always 9, the code of the newest systems, so the NT-family flag
// (code > 2) holds.
uint8_t OSVersionCode();

// Physical processor cores available to this process (hardware threads of one
// core count once); 1 when that cannot be learned. Learned once, safe from any
// thread.
int32_t ProcessorCoreCount();

}  // namespace ie
