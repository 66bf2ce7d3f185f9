// otockaturn: loads the rotation library by its absolute path, as the photo
// program does, turns one file and prints the library's result (1 or 0). The
// tests run it as an unprivileged user; the benchmark times it.
//   otockaturn LIBRARY PATH ANGLE
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "otocka.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: otockaturn LIBRARY PATH ANGLE\n");
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "otockaturn: %s\n", dlerror());
        return 2;
    }
    auto turn = reinterpret_cast<TOtocitObraz>(dlsym(library, "OtocitObraz"));
    if (!turn) {
        std::fprintf(stderr, "otockaturn: %s\n", dlerror());
        return 2;
    }
    std::printf("%d\n", int(turn(argv[2], int32_t(std::atoi(argv[3])))));
    dlclose(library);
    return 0;
}
