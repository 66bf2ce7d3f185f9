// Start and end of the input/output unit, run once per process by the engine
// start-up and shut-down (registered at the input/output rank).
#pragma once

namespace ie {

// Installs the LZW codecs as the engine's procedure values and builds the
// format registry.
void InitIOUnit();
// Frees the format registry.
void DoneIOUnit();

}  // namespace ie
