// LibRaw loaded on its first use (librawcalls.cpp).
#pragma once

#include <memory>

#include "system/ielazylib.h"

class LibRaw;

namespace ie {

// A new decoder, LibRaw loaded first. Raises std::runtime_error naming the
// library when it cannot be loaded, std::bad_alloc without memory.
std::unique_ptr<LibRaw> NewLibRaw();

}  // namespace ie
