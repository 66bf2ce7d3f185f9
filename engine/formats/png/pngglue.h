// The engine's side of libpng: the error and warning callbacks, the stream
// read and write callbacks, and the one way in which the engine calls the
// library. Only the PNG codec files include this header.
//
// No C++ exception may cross the library's frames. Every library call that
// can fail runs inside PngTry: the error callback jumps back there, PngTry
// returns false, and the caller destroys the library state and only then
// raises or sets its abort flag. The stream callbacks catch everything of
// their own and turn it into a library error. Functions handed to PngTry and
// the callbacks own nothing that needs a destructor, since a jump skips them.
#pragma once

#include <png.h>

#include <csetjmp>
#include <cstdint>

namespace ie {

class TStream;

struct TIEPngGlue {
    png_structp png = nullptr;
    png_infop info = nullptr;
    bool writer = false;
    std::jmp_buf jump;
    bool armed = false;  // a PngTry is running
    // The library's text of the error that ended the last failed PngTry.
    char message[160] = {};
    TStream* stream = nullptr;
    // Reader: the length field of the last chunk header read.
    png_uint_32 chunkLength = 0;
    // Writer: a short write sets it.
    bool* aborting = nullptr;
};

// Runs fn(glue, arg) with the error callback armed. False when the library
// raised an error: the state must then be destroyed before anything else.
bool PngTry(TIEPngGlue& glue, void (*fn)(TIEPngGlue&, void*), void* arg);

// Create the read or write structure (with the installed library's version
// text, the engine's callbacks and the stream callbacks over glue.stream) and
// its info structure. False when the library cannot make them; the glue then
// holds nothing to destroy.
bool CreatePngReader(TIEPngGlue& glue);
bool CreatePngWriter(TIEPngGlue& glue);
// Destroys whatever the glue holds; safe to call twice.
void DestroyPng(TIEPngGlue& glue);

}  // namespace ie
