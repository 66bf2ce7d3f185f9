#include "otocka.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "core/iebitmap.h"
#include "core/iedefs.h"
#include "core/ieresample.h"
#include "core/iestartup.h"
#include "io/ieimageio.h"
#include "meta/iefiletype.h"
#include "proc/ieproc.h"

namespace {

constexpr char kBuildText[] = "2011-11-06";

// The system's button-face colour: it fills the corners that a turn by an
// angle other than a quarter turn uncovers.
constexpr ie::TColor kButtonFace = ie::MakeColor(240, 240, 240);

// The photo program's files start their JPEG data within this many bytes; the
// library looks no further than that, although the engine's reader would.
constexpr int kJpegStartOffsets = 100;

// The photograph's file, open and locked for one turn. Only a regular file
// is a photograph: a pipe would hold the read up, and a device cannot be
// replaced by a new file. The lock is exclusive and not waited for: a second
// turn of the same photograph while one runs fails, and one that comes later
// reads what the first wrote (a lock on a file that has since been replaced
// by the first turn's counts as failed).
class TLockedPhoto {
public:
    explicit TLockedPhoto(const std::string& fileName) {
        // Open for writing, as the lock needs: a photo this user may not
        // write ends here.
        fd_ = ::open(fileName.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) return;
        struct stat opened, named;
        // A lock of the open file itself, apart from the engine's sharing
        // locks on its own reads and writes of the file.
        struct flock whole = {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (::fstat(fd_, &opened) != 0 || !S_ISREG(opened.st_mode) || ::fcntl(fd_, F_OFD_SETLK, &whole) != 0 ||
            ::stat(fileName.c_str(), &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~TLockedPhoto() {
        if (fd_ >= 0) ::close(fd_);
    }
    TLockedPhoto(const TLockedPhoto&) = delete;
    TLockedPhoto& operator=(const TLockedPhoto&) = delete;

    bool Locked() const { return fd_ >= 0; }

    bool HasJpegStart() const {
        uint8_t head[kJpegStartOffsets + 2];
        size_t got = 0;
        while (got < sizeof head) {
            const ssize_t n = ::pread(fd_, head + got, sizeof head - got, off_t(got));
            if (n <= 0) break;
            got += size_t(n);
        }
        for (size_t i = 0; i + 2 < got; ++i)
            if (head[i] == 0xFF && head[i + 1] == 0xD8 && head[i + 2] == 0xFF) return true;
        return false;
    }

private:
    int fd_ = -1;
};

// The EXIF thumbnail made again from the turned picture, in the box of the
// thumbnail it replaces laid the way the picture now lies (a 160 x 120
// thumbnail of a photo turned upright becomes 120 x 160). A thumbnail that
// cannot be made goes: the old one would show the photo unturned.
void RebuildThumbnail(ie::TIEBitmap& picture, ie::TIEBitmap& thumbnail) {
    const int32_t longSide = std::max(thumbnail.Width(), thumbnail.Height());
    const int32_t shortSide = std::min(thumbnail.Width(), thumbnail.Height());
    const int32_t pw = picture.Width(), ph = picture.Height();
    const int32_t boxW = pw >= ph ? longSide : shortSide, boxH = pw >= ph ? shortSide : longSide;
    const double scale = std::min({double(boxW) / pw, double(boxH) / ph, 1.0});
    const int32_t tw = std::max(1, int32_t(std::lround(pw * scale))), th = std::max(1, int32_t(std::lround(ph * scale)));
    const ie::TIEProgressEvent noProgress;
    ie::TIEBitmap made;
    if (picture.PixelFormat() == ie::ie24RGB) {
        if (made.AllocateImage(tw, th, ie::ie24RGB)) ie::FastLinearResample(picture, made, nullptr, noProgress);
    } else {
        // Other formats (CMYK) are first picked down to a few pixels per
        // thumbnail pixel, which the averaging then smooths.
        ie::TIEBitmap picked;
        if (picked.AllocateImage(std::min(pw, tw * 4), std::min(ph, th * 4), picture.PixelFormat())) {
            ie::StretchNearest(picture, picked, nullptr, noProgress);
            if (picked.SetPixelFormat(ie::ie24RGB) && made.AllocateImage(tw, th, ie::ie24RGB))
                ie::FastLinearResample(picked, made, nullptr, noProgress);
        }
    }
    if (made.Width() == tw && made.Height() == th && made.PixelFormat() == ie::ie24RGB)
        thumbnail.Assign(&made);
    else
        thumbnail.ReleasePixels();
}

int32_t TurnPhoto(const std::string& fileName, int32_t angle) {
    // Started when the library was loaded; a start that failed leaves nothing to turn with.
    if (ie::EngineStartupCount() == 0) return 0;
    const TLockedPhoto photo(fileName);
    if (!photo.Locked() || !photo.HasJpegStart()) return 0;

    // The picture with its own input/output and processing objects, in place of
    // a hidden image view: nothing else would use the view.
    ie::TIEBitmap picture;
    ie::TImageIO io(&picture);
    std::unique_ptr<ie::TImageProc> proc = ie::TImageProc::CreateForBitmap(&picture);
    proc->SetBackground(kButtonFace);

    // A quarter turn moves pixels without touching them: a CMYK or YCCK photo
    // stays in its own colour space instead of going through RGB and back.
    io.Params().NativePixelFormat = angle % 90 == 0;
    // A quarter turn one way or the other is made while the photo is decoded:
    // the rows go straight into the turned picture, which is then the only
    // picture in memory.
    const int32_t quarterTurns = angle % 90 == 0 ? ((angle / 90) % 4 + 4) % 4 : 0;
    if (quarterTurns == 1 || quarterTurns == 3) io.Params().JPEG_TurnOnRead = quarterTurns;
    io.ReadFormatFile(ie::ieftJPEG, fileName);
    if (io.Aborting() || picture.Width() == 0 || picture.Height() == 0) return 0;
    // A cut or damaged photo reads with what the library made up in place of
    // the missing data: written back, the made-up part would replace the
    // photo's own for good.
    if (io.Params().JPEG_WarningCount > 0) return 0;

    // No undo copy: nothing of this turn reaches a user who could undo it.
    if (io.Params().JPEG_TurnOnRead == 0) proc->Rotate(double(angle), true, ie::rsBicubic, ie::ieDefaultBackground);
    // A quarter turn swaps the rows and columns, and with them a resolution
    // that differs across from down.
    if (quarterTurns % 2 == 1 && io.Params().DpiX() != io.Params().DpiY()) {
        ie::TIOParamsVals& p = io.Params();
        const double x = p.EXIF_XResolution > 0 ? p.EXIF_XResolution : p.DpiX();
        const double y = p.EXIF_YResolution > 0 ? p.EXIF_YResolution : p.DpiY();
        p.SetDpiXExact(y);
        p.SetDpiYExact(x);
    }
    // The EXIF picture size describes the pixels as they are now.
    if (io.Params().EXIF_PixelXDimension() > 0 || io.Params().EXIF_PixelYDimension() > 0) {
        io.Params().SetEXIFPixelXDimension(picture.Width());
        io.Params().SetEXIFPixelYDimension(picture.Height());
    }

    if (ie::TIEBitmap* thumbnail = io.Params().EXIF_Bitmap();
        thumbnail && angle % 360 != 0 && !thumbnail->HasNoPixels() && thumbnail->Width() > 0)
        RebuildThumbnail(picture, *thumbnail);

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
