// Start and end of the input/output unit, run once per process by the engine
// start-up and shut-down (registered at the input/output rank), and the unit's
// small services.
#pragma once

#include <string>

#include "meta/iefiletype.h"

namespace ie {

// In this order: the LZW codecs as the engine's procedure values, the TIFF page
// decoder and writer, the format registry, the internet layer, colour management (flags,
// the CMYK profile path).
void InitIOUnit();
// In this order: the CMYK and sRGB profiles, the format registry, the internet
// layer.
void DoneIOUnit();

// The type of the registry row that lists the extension (with or without its
// dot, any letter case); ieftUnknown when none does.
TIEFileTypeId FormatTypeOfExtension(const std::string& extension);

// Appends "date time : message" to the file named by the globals' DebugLogName,
// and flushes it; nothing when no name is set. Raises EInOutError when the
// line cannot be written.
void WriteDebugLog(const std::string& message);

}  // namespace ie
