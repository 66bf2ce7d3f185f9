/*
 * Clears or copies a maker's note as a whole, so its four parts stay in step.
 */
#include "io/ietagshandler.h"

namespace ie {

void TIETagsHandler::Clear() {
    RawData.clear();
    DeviceInfo = TIEEXIFMakerNoteDeviceInfo{};
    EntryStream.Clear();
    Entries.clear();
}

void TIETagsHandler::CopyFrom(const TIETagsHandler& other) {
    // Copying onto itself would otherwise empty the entry stream first.
    if (&other == this) return;
    RawData = other.RawData;
    DeviceInfo = other.DeviceInfo;
    EntryStream.Clear();
    EntryStream.Bytes() = other.EntryStream.Bytes();
    Entries = other.Entries;
}

}  // namespace ie
