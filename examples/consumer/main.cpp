// A program built on the installed image engine: loads a picture, turns it
// and saves it as JPEG at a quality.
//   turn INPUT OUTPUT.jpg [DEGREES [QUALITY]]
#include <cstdio>
#include <cstdlib>

#include <core/iebitmap.h>
#include <core/iestartup.h>
#include <io/ieimageio.h>
#include <proc/ieproc.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: turn INPUT OUTPUT.jpg [DEGREES [QUALITY]]\n");
        return 2;
    }
    ie::TIEEngineScope engine;  // the engine runs while this lives

    ie::TIEBitmap picture;
    ie::TImageIO io(&picture);  // reads into and writes from our bitmap
    io.ReadFile(argv[1]);       // the format by the extension
    if (io.Aborting()) {
        std::fprintf(stderr, "turn: %s cannot be read\n", argv[1]);
        return 1;
    }

    // Counter-clockwise for positive angles; quarter turns stay exact.
    auto proc = ie::TImageProc::CreateForBitmap(&picture);
    proc->Rotate(argc > 3 ? std::atof(argv[3]) : 90);

    io.Params().JPEG_Quality = argc > 4 ? std::atoi(argv[4]) : 90;
    io.WriteFile(argv[2]);  // into a new file that replaces the old one when whole
    if (io.Aborting()) {
        std::fprintf(stderr, "turn: %s cannot be written\n", argv[2]);
        return 1;
    }
    std::printf("%s: %d x %d\n", argv[2], picture.Width(), picture.Height());
    return 0;
}
