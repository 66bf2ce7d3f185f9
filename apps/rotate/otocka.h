// The two exports of libotocka.so, the library that turns a JPEG photograph file
// in place. The photo program loads the library by its absolute path for each
// turn, looks the exports up by name and unloads it afterwards.
#pragma once

#include <stdint.h>

#define OTOCKA_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// Reads the JPEG photograph at path (UTF-8; the JPEG data may begin up to 99
// bytes into the file, whatever the name's extension), turns it by angle degrees
// (positive turns counter-clockwise; quarter turns are exact, other angles are
// resampled bicubically on a larger canvas whose uncovered corners take the
// button-face grey) and writes it back to the same path as JPEG with the
// parameters and markers it had. 1 when the photograph was read, turned and
// written; 0 otherwise, and the file is then byte for byte as it was. The path
// stays the caller's. One call at a time.
OTOCKA_API int32_t OtocitObraz(const char* path, int32_t angle);

// The library's build text, "2011-11-06": the same pointer on every call, valid
// while the library is loaded (the caller copies it before unloading).
OTOCKA_API const char* OznaceniVerzeDLL(void);

typedef int32_t (*TOtocitObraz)(const char* path, int32_t angle);
typedef const char* (*TOznaceniVerzeDLL)(void);

#ifdef __cplusplus
}
#endif
