/*
 * Loads a shared library when its first symbol is asked for and looks every symbol up in it; the
 * handle is stored only after a successful load and is never closed, so addresses handed out stay
 * valid.
 */
#include "system/ielazylib.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace iesys {

void* TLazyLibrary::Symbol(const char* symbol) {
    void* handle = handle_.load(std::memory_order_acquire);
    if (!handle) {
        std::lock_guard<std::mutex> hold(lock_);
        // Another thread may have finished loading while this one waited; the lock already orders
        // this read.
        handle = handle_.load(std::memory_order_relaxed);
        if (!handle) {
            // Local: its symbols serve its own calls and ours through Symbol only.
            handle = ::dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
            if (!handle) {
                const char* why = ::dlerror();
                throw std::runtime_error(std::string("the ") + what_ + " library (" + soname_ +
                                         ") could not be loaded" + (why ? ": " + std::string(why) : ""));
            }
            handle_.store(handle, std::memory_order_release);
        }
    }
    void* address = ::dlsym(handle, symbol);
    if (!address)
        throw std::runtime_error(std::string("the ") + what_ + " library (" + soname_ + ") lacks " + symbol);
    return address;
}

}  // namespace iesys
