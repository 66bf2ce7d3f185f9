// Start and end of the input/output unit, run once per process by the engine
// start-up and shut-down (registered at the input/output rank).
#pragma once

namespace ie {

// Installs the LZW codecs as the engine's procedure values, builds the format
// registry, starts colour management (flags, the CMYK profile path) and the
// internet layer.
void InitIOUnit();
// Frees the CMYK and sRGB profiles and the format registry; ends the internet
// layer.
void DoneIOUnit();

}  // namespace ie
