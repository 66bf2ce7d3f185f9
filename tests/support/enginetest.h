// The fixture of engine tests that read and write through the input/output
// object: the engine started for the test (registry, codec procedures, colour
// profiles), its globals at their defaults before and after, and a temporary
// folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/ieglobals.h"
#include "core/iestartup.h"
#include "testsupport.h"

namespace testsupport {

// Start and end are in the constructor and destructor, so that members of a
// derived fixture live inside the started engine, and a fixture's own SetUp
// and TearDown need not call these.
class EngineTest : public ::testing::Test {
protected:
    EngineTest() {
        ie::ResetIEGlobals();
        ie::EngineStartup();
    }
    ~EngineTest() override {
        try {
            ie::EngineShutdown();
        } catch (...) {
            ADD_FAILURE() << "the engine's end raised";
        }
        ie::ResetIEGlobals();
    }

    std::filesystem::path P(const std::string& name) const { return dir / name; }
    std::string Q(const std::string& name) const { return Quote(dir / name); }

    TempDir dir;
};

}  // namespace testsupport
