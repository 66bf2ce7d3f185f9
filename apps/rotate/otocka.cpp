#include "otocka.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/iebitmap.h"
#include "core/iedefs.h"
#include "core/iestartup.h"
#include "meta/iefiletype.h"
#include "io/ieimageio.h"
#include "proc/ieproc.h"

namespace {

constexpr char kBuildText[] = "2011-11-06";

// The system's button-face colour: it fills the corners that a turn by an
// angle other than a quarter turn uncovers.
constexpr ie::TColor kButtonFace = ie::MakeColor(240, 240, 240);

// The photo program's files start their JPEG data within this many bytes; the
// library looks no further than that, although the engine's reader would.
constexpr int kJpegStartOffsets = 100;

// Only a regular file is a photograph: a pipe would hold the read up, and a
// device cannot be replaced by a new file.
bool HasJpegStart(const std::string& fileName) {
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    uint8_t head[kJpegStartOffsets + 2];
    size_t got = 0;
    while (got < sizeof head) {
        const ssize_t n = ::read(fd, head + got, sizeof head - got);
        if (n <= 0) break;
        got += size_t(n);
    }
    ::close(fd);
    for (size_t i = 0; i + 2 < got; ++i)
        if (head[i] == 0xFF && head[i + 1] == 0xD8 && head[i + 2] == 0xFF) return true;
    return false;
}

int32_t TurnPhoto(const std::string& fileName, int32_t angle) {
    // Started when the library was loaded; a start that failed leaves nothing to turn with.
    if (ie::EngineStartupCount() == 0) return 0;
    if (!HasJpegStart(fileName)) return 0;

    // The picture with its own input/output and processing objects, in place of
    // a hidden image view: nothing else would use the view.
    ie::TIEBitmap picture;
    ie::TImageIO io(&picture);
    std::unique_ptr<ie::TImageProc> proc = ie::TImageProc::CreateForBitmap(&picture);
    proc->SetBackground(kButtonFace);

    io.ReadFormatFile(ie::ieftJPEG, fileName);
    if (io.Aborting() || picture.Width() == 0 || picture.Height() == 0) return 0;

    proc->Rotate(double(angle), true, ie::rsBicubic, ie::ieDefaultBackground);
    proc->SaveUndo(ie::ieuImage);

    // The photo program shows the stored pixels as they are and the user turns
    // them until they look right there. Once turned, the pixels are what the
    // user wants to see: an EXIF orientation kept from the camera would make
    // every viewer that honours it turn the photograph a second time.
    if (angle % 360 != 0 && io.Params().EXIF_Orientation() > 1) io.Params().SetEXIFOrientation(1);

    // The write goes to a temporary file beside the photograph, flushed to the
    // disk and renamed over it only when the whole picture was written: a full
    // disk or a refused write leaves the photograph as it was.
    io.WriteFormatFile(ie::ieftJPEG, fileName);
    return io.Aborting() ? 0 : 1;
}

}  // namespace

extern "C" OTOCKA_API int32_t OtocitObraz(const char* path, int32_t angle) {
    if (!path) return 0;
    try {
        return TurnPhoto(std::string(path), angle);
    } catch (...) {
        return 0;
    }
}

extern "C" OTOCKA_API const char* OznaceniVerzeDLL(void) {
    return kBuildText;
}
