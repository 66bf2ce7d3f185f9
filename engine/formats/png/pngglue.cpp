#include "formats/png/pngglue.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/iestream.h"
#include "core/iestreams.h"

namespace ie {

namespace {

void ErrorFn(png_structp png, png_const_charp message) {
    auto* glue = static_cast<TIEPngGlue*>(png_get_error_ptr(png));
    std::snprintf(glue->message, sizeof glue->message, "%s", message ? message : "");
    if (!glue->armed) {
        // A library call outside PngTry is a bug of the engine; jumping into a
        // dead frame would be worse than stopping here.
        std::fputs("libpng error outside the engine's guard\n", stderr);
        std::abort();
    }
    glue->armed = false;
    std::longjmp(glue->jump, 1);
}

// A chunk longer than the engine's budget is only a warning to the library,
// which then clears a buffer of the chunk's full declared length before it
// finds the file too short for it: a few hundred bytes declaring a chunk of
// gigabytes cost seconds and as much memory. A chunk that runs past the end
// of the stream ends the read at once.
void WarningFn(png_structp png, png_const_charp message) {
    auto* glue = static_cast<TIEPngGlue*>(png_get_error_ptr(png));
    if (!message || !std::strstr(message, "chunk data is too large") || !glue->stream) return;
    TStream& s = *glue->stream;
    if (s.HasKnownSize() && int64_t(glue->chunkLength) > s.Size() - s.Position())
        ErrorFn(png, "a chunk runs past the end of the file");
}

// Every requested byte must come: a cut stream is an error of the library,
// which ends the read.
void ReadFn(png_structp png, png_bytep data, size_t length) {
    auto* glue = static_cast<TIEPngGlue*>(png_get_io_ptr(png));
    int64_t got = -1;
    try {
        got = ReadFully(*glue->stream, data, int64_t(length));
    } catch (...) {
        got = -1;
    }
    if (got != int64_t(length)) png_error(png, "Read error");
    // The library reads each chunk's length and type as one piece of 8 bytes.
    if (length == 8) glue->chunkLength = png_get_uint_32(data);
}

// A short write only sets the abort flag; the writer stops at the next row.
void WriteFn(png_structp png, png_bytep data, size_t length) {
    auto* glue = static_cast<TIEPngGlue*>(png_get_io_ptr(png));
    int64_t put = -1;
    try {
        put = glue->stream->Write(data, int64_t(length));
    } catch (...) {
        put = -1;
    }
    if (put != int64_t(length) && glue->aborting) *glue->aborting = true;
}

void FlushFn(png_structp) {}

}  // namespace

bool PngTry(TIEPngGlue& glue, void (*fn)(TIEPngGlue&, void*), void* arg) {
    glue.message[0] = 0;
    if (setjmp(glue.jump) != 0) return false;
    glue.armed = true;
    fn(glue, arg);
    glue.armed = false;
    return true;
}

bool CreatePngReader(TIEPngGlue& glue) {
    glue.writer = false;
    // The creation itself reports failure by a null result; the guard is
    // armed all the same, for a library that raises instead.
    return PngTry(
               glue,
               [](TIEPngGlue& g, void*) {
                   g.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &g, ErrorFn, WarningFn);
                   if (!g.png) return;
                   g.info = png_create_info_struct(g.png);
                   png_set_read_fn(g.png, &g, ReadFn);
               },
               nullptr) &&
           glue.png && glue.info;
}

bool CreatePngWriter(TIEPngGlue& glue) {
    glue.writer = true;
    return PngTry(
               glue,
               [](TIEPngGlue& g, void*) {
                   g.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &g, ErrorFn, WarningFn);
                   if (!g.png) return;
                   g.info = png_create_info_struct(g.png);
                   png_set_write_fn(g.png, &g, WriteFn, FlushFn);
               },
               nullptr) &&
           glue.png && glue.info;
}

void DestroyPng(TIEPngGlue& glue) {
    if (!glue.png) return;
    if (glue.writer)
        png_destroy_write_struct(&glue.png, glue.info ? &glue.info : nullptr);
    else
        png_destroy_read_struct(&glue.png, glue.info ? &glue.info : nullptr, nullptr);
    glue.png = nullptr;
    glue.info = nullptr;
}

}  // namespace ie
