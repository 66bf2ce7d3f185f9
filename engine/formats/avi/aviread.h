// AVI files read by ourselves: the RIFF structure, the first video stream, its
// frames from the index (idx1) or, without a usable one, from a walk of the
// movie list. Uncompressed and bit-field frames go through the BMP reader as
// bare DIBs, RLE8 and RLE4 frames through its run-length decoders (a frame
// that is not a key frame is drawn over the frames before it, back to the
// last key frame), MJPEG frames through the JPEG reader. Other codecs are
// refused when the file is opened.
//
// Nothing here raises on bad data: Open and ReadFrame return false and the
// reason is kept by the reader guard (LastReaderError).
#pragma once

#include <cstdint>
#include <vector>

#include "core/iedefs.h"

namespace ie {

class TStream;
class TIEBitmap;
class TIOParamsVals;
struct TIEProgressRecord;

class TAviReader {
public:
    // Reads and checks the structure of the AVI at the start of the stream,
    // which must outlive the reader.
    bool Open(TStream& stream);

    int32_t FrameCount() const { return int32_t(frames_.size()); }
    // Milliseconds a frame shows: trunc(1000 × scale / rate); 0 for a rate of 0.
    int32_t FrameDuration() const;
    // The bits of a frame as a DIB (24 for MJPEG).
    int32_t BitCount() const { return bitCount_; }

    // Decodes frame index (0 .. FrameCount() − 1) into target, an ie24RGB or
    // (for 1-bit frames) ie1g bitmap; params get what the frame's reader
    // fills. On failure target may hold a part of the frame.
    bool ReadFrame(int32_t index, TIEBitmap& target, TIOParamsVals& params, TIEProgressRecord& progress);

private:
    enum class Coding { Dib, Rle8, Rle4, Jpeg };
    struct Frame {
        int64_t Offset;  // of the data, after the chunk header
        uint32_t Size;
        bool Key;
    };

    bool ReadHeaderList(int64_t start, int64_t end);
    bool ReadStreamList(int64_t start, int64_t end);
    bool TakeVideoFormat();
    bool ReadIndex(int64_t start, int64_t size);
    void ScanMovie(int64_t start, int64_t end);
    bool IsFrameId(uint32_t id) const;
    bool ReadFrameBytes(const Frame& frame, std::vector<uint8_t>& bytes);

    TStream* stream_ = nullptr;
    int64_t size_ = 0;
    int32_t streamNumber_ = 0;   // strl lists seen so far
    int32_t videoStream_ = -1;   // the number of the first video stream
    std::vector<uint8_t> format_;  // its strf: BITMAPINFOHEADER, masks, palette
    std::vector<Frame> frames_;
    int64_t movieStart_ = -1;    // the "movi" type of the movie list
    int64_t movieEnd_ = -1;
    uint32_t rate_ = 0, scale_ = 0;  // frames per second as rate / scale
    Coding coding_ = Coding::Dib;
    int32_t width_ = 0, height_ = 0;  // height as stored: negative for top-down rows
    int32_t bitCount_ = 0;
    int32_t paletteCount_ = 0;
    TRGB palette_[256] = {};
};

}  // namespace ie
