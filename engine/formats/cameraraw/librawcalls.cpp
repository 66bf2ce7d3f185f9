// LibRaw's calls that the camera RAW reader makes, each forwarding to the
// library, which is loaded on the first of them (system/ielazylib.h): most
// runs read no camera RAW file, and LibRaw with its OpenMP runtime would
// otherwise be mapped and relocated at every start of every program.
//
// LibRaw is C++: its non-virtual members are found by their mangled names and
// called with the object as their first argument, as the platform's C++ calls
// them; virtual ones go through the object's own table, which the library's
// constructor sets. This file holds the data source's first non-inline
// virtual (jpeg_src), so the source's table and type information are made
// here, not taken from the library. All of it hidden, so that the library,
// once loaded, never finds these in place of its own.
#include "formats/cameraraw/librawcalls.h"

#include <dlfcn.h>

#include <new>

#pragma GCC visibility push(hidden)
#include <libraw/libraw.h>

namespace {

iesys::TLazyLibrary gLibRaw(IE_LIBRAW_SONAME, "camera RAW");

template <typename F>
F Call(const char* mangled) {
    return reinterpret_cast<F>(gLibRaw.Symbol(mangled));
}

}  // namespace

int LibRaw::unpack() {
    static const auto call = Call<int (*)(LibRaw*)>("_ZN6LibRaw6unpackEv");
    return call(this);
}

int LibRaw::dcraw_process() {
    static const auto call = Call<int (*)(LibRaw*)>("_ZN6LibRaw13dcraw_processEv");
    return call(this);
}

void LibRaw::recycle() {
    static const auto call = Call<void (*)(LibRaw*)>("_ZN6LibRaw7recycleEv");
    call(this);
}

const char* LibRaw::strerror(int code) {
    static const auto call = Call<const char* (*)(int)>("_ZN6LibRaw8strerrorEi");
    return call(code);
}

int LibRaw_abstract_datastream::jpeg_src(void* data) {
    static const auto call = Call<int (*)(LibRaw_abstract_datastream*, void*)>("_ZN26LibRaw_abstract_datastream8jpeg_srcEPv");
    return call(this, data);
}

#pragma GCC visibility pop

namespace ie {

std::unique_ptr<LibRaw> NewLibRaw() {
    // The complete-object constructor, LibRaw(unsigned flags).
    static const auto construct = Call<void (*)(void*, unsigned)>("_ZN6LibRawC1Ej");
    // LibRaw's OpenMP runtime keeps idle worker threads and memory that only
    // its own data refers to. A library that carries the engine (the rotation
    // library) is loaded and unloaded at will; unloading the runtime with it
    // would pull the code from under those threads and strand that memory, so
    // the runtime stays once it is loaded.
    static const bool runtimeKept [[maybe_unused]] =
        dlopen("libgomp.so.1", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
    void* memory = ::operator new(sizeof(LibRaw));
    try {
        construct(memory, LIBRAW_OPTIONS_NONE);
    } catch (...) {
        ::operator delete(memory);
        throw;
    }
    // Its destructor is virtual: the library's own frees the object.
    return std::unique_ptr<LibRaw>(static_cast<LibRaw*>(memory));
}

}  // namespace ie
