/*
 * Holds a profile's bytes, resetting texts and Applied whenever new bytes load.
 */
#include "io/ieicc.h"

namespace ie {

void TIEICC::LoadFromBuffer(const uint8_t* data, int64_t length) {
    Clear();
    if (data && length > 0) raw_.assign(data, data + length);
}

void TIEICC::CopyFrom(const TIEICC& other) {
    // LoadFromBuffer clears first, so copying from itself would lose the profile.
    if (&other == this) return;
    LoadFromBuffer(other.Raw(), other.RawLength());
    Description = other.Description;
    Copyright = other.Copyright;
}

void TIEICC::Clear() {
    raw_.clear();
    Description.clear();
    Copyright.clear();
    Applied = 0;
}

}  // namespace ie
