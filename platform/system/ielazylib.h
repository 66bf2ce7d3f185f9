// Shared libraries loaded on their first call. A codec library that most runs
// never call (JPEG 2000, HD Photo) would otherwise be mapped and relocated at
// every start of every program on the engine, which for a small picture costs
// more than reading it.
//
// A library's calls are defined in one file of ours, with the names and types
// its header declares, each of them forwarding to the library's own function,
// found on the first call (IE_LAZY_CALL); the program is not linked with the
// library, and the callers are unchanged. Those definitions must be hidden
// (not exported), else the library, once loaded, would find them in place of
// its own functions.
#pragma once

#include <atomic>
#include <mutex>

namespace iesys {

class TLazyLibrary {
public:
    // `soname`: the name to load; `what`: the library's purpose, for messages.
    constexpr TLazyLibrary(const char* soname, const char* what) : soname_(soname), what_(what) {}
    // The address of `symbol`, the library loaded first. Raises
    // std::runtime_error naming the library when it cannot be loaded or
    // lacks the symbol.
    void* Symbol(const char* symbol);

private:
    const char* soname_;
    const char* what_;
    std::atomic<void*> handle_{nullptr};
    std::mutex lock_;
};

}  // namespace iesys

// Defines `name` (declared by the library's header) as a call of the
// library's own function of that name: IE_LAZY_CALL(library, OPJ_BOOL,
// opj_decode, (opj_codec_t* c, opj_stream_t* s, opj_image_t* i), (c, s, i)).
#define IE_LAZY_CALL(library, result, name, parameters, arguments)                              \
    extern "C" result name parameters {                                                         \
        static const auto call = reinterpret_cast<decltype(&::name)>((library).Symbol(#name));  \
        return call arguments;                                                                  \
    }
