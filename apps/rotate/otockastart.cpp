// The engine starts when the library is loaded into a process and ends when it
// is unloaded. The engine's units register their start routines from static
// objects, which are made by the initialisation table in link order; this file
// is linked after the engine (see CMakeLists.txt), so its entry comes last and
// the start finds every unit registered. At unloading, the finalisation table
// runs backwards: the engine ends before its static objects are destroyed.
#include "core/iestartup.h"

namespace {

__attribute__((constructor)) void OtockaLoaded() {
    try {
        ie::EngineStartup();
    } catch (...) {
        // The exports see an engine that did not start and turn nothing.
    }
}

__attribute__((destructor)) void OtockaUnloaded() {
    try {
        ie::EngineShutdown();
    } catch (...) {
    }
}

}  // namespace
