// HD Photo files read and written through the imaging layer
// (platform/hdphoto): the reader and writer objects over an engine stream,
// the codec procedures, the frame count, and the check of the container that
// runs before anything reaches the library.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "meta/iefiletype.h"

namespace iehdphoto {
class THdpDecoder;
class THdpEncoder;
}  // namespace iehdphoto

namespace ie {

struct TIECodecDescriptor;
class TIEBitmap;
class TIEReaderGuard;
class TIOParamsVals;
class TStream;
struct TIEProgressRecord;

// Always true here: the library is linked in, so the registry row exists.
bool IsWicAvailable();

// What the container's first directory says, after it passed the check.
struct THdPhotoContainer {
    int64_t Width = 0, Height = 0;
    int64_t ImageOffset = 0, ImageBytes = 0;
};

// Checks the container at the stream's position (kept) before the library
// sees it: the header, the first directory and every entry's value within
// the stream, the sub-directories the library walks (EXIF, GPS, interop:
// within the stream, each once), the image (and alpha) data within the
// stream and starting with the codestream signature, and the size against
// the guard. False, through the guard, at the first fault.
bool CheckHdPhotoContainer(TStream& stream, TIEReaderGuard& guard, THdPhotoContainer* info = nullptr);

class TIEWICReader {
public:
    TIEWICReader();
    ~TIEWICReader();
    // Factory present and the component available.
    bool Ready() const;
    // Remembers the stream and its position and opens the container there:
    // HD Photo, whose container must have passed the check, or TIFF, GIF,
    // JPEG, BMP, ICO and PNG, which go to the engine's own codecs (false when
    // the content is not that container's).
    bool Open(TStream& stream, TIEFileTypeId fileType);
    int32_t FrameCount() const;
    // Reads frame index into target (or, without target, only the
    // parameters), as the native switch of params (none: on) chooses the
    // pixel format; sets the abort flag on failure. True on success.
    bool ReadFrame(int32_t index, TIEBitmap* target, TIEProgressRecord& progress, TIOParamsVals* params,
                   TIEReaderGuard& guard);
    int32_t Width() const;
    int32_t Height() const;
    void Close();

private:
    bool ReadCodecFrame(int32_t index, TIEBitmap* target, TIEProgressRecord& progress, TIOParamsVals* params);

    struct TAdapter;
    std::unique_ptr<TAdapter> adapter_;
    std::unique_ptr<iehdphoto::THdpDecoder> decoder_;
    const TIECodecDescriptor* codec_ = nullptr;  // another container's
    int32_t width_ = 0, height_ = 0;             // of its frame read last
    TStream* stream_ = nullptr;
    int64_t start_ = 0;
};

class TIEWICWriter {
public:
    TIEWICWriter();
    ~TIEWICWriter();
    // Creates the encoder for the container of fileType at the stream's
    // position: HD Photo, or TIFF, GIF, JPEG, BMP and PNG, which go to the
    // engine's own codecs.
    bool Open(TStream& stream, TIEFileTypeId fileType);
    // Writes source as the frame, with the resolution and the HD Photo group
    // of params when given. False (with the writer error set) on failure.
    bool WriteFrame(TIEBitmap& source, TIOParamsVals* params, TIEProgressRecord& progress);
    // Finishes the container; false when it or any write failed.
    bool Close();

private:
    struct TAdapter;
    std::unique_ptr<TAdapter> adapter_;
    std::unique_ptr<iehdphoto::THdpEncoder> encoder_;
    const TIECodecDescriptor* codec_ = nullptr;  // another container's
    TStream* stream_ = nullptr;
    bool failed_ = false;
    bool wrote_ = false;
};

// The codec procedures. The parameters-only read fills the parameters
// without decoding pixels.
void DecodeHdPhotoStream(TStream& stream, TIEBitmap* target, TIOParamsVals& params, bool paramsOnly,
                         TIEProgressRecord& progress);
// Writes source (ie1g, ie8g, Grey16, ie24RGB, ieCMYK or ieRGB48), then puts
// the parameters' EXIF tags into the written file; a failed write sets the
// abort flag and adds nothing.
void EncodeHdPhotoStream(TStream& stream, TIEBitmap& source, TIOParamsVals& params, TIEProgressRecord& progress);
// Frames of the HD Photo at the stream's position; 0 when it cannot be read.
int32_t CountHdPhotoFrames(TStream& stream);
int32_t CountHdPhotoFrames(const std::string& fileName);

}  // namespace ie
