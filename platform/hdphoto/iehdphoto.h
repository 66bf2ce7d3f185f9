// HD Photo decoding and encoding in the shape of the imaging component's
// decoder and encoder objects, backed by jxrlib: a container opened on a
// stream of the caller's, its frames, size, resolution and pixel format, and
// pixels copied in the file's own layout; an encoder that takes one frame of
// a given layout with the property bag's options (lossless, image quality,
// frequency order, tile slices).
//
// jxrlib's headers define macros with common names (min, max, ERR, ...), so
// they stay inside iehdphoto.cpp; nothing of them shows here. Nothing here
// raises: failures are results, and the reason is LastError().
//
// jxrlib is fragile on damaged input: the caller validates the container
// (its directory and the ranges of its image data) before handing it over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace iehdphoto {

// Where the container lives. Positions count from the container's start.
// None of the operations may raise: they run inside jxrlib's frames.
class THdpStream {
public:
    virtual ~THdpStream() = default;
    // Up to n bytes; the number read. The library reads ahead in whole
    // packets and takes a short read at the end as the end of the data.
    virtual size_t Read(void* buffer, size_t n) = 0;
    virtual bool Write(const void* buffer, size_t n) = 0;
    virtual bool SetPos(uint64_t position) = 0;
    virtual uint64_t GetPos() = 0;
    virtual bool AtEnd() = 0;
};

// Pixel layouts the layer hands over or takes as they are. Rows are packed
// (1-bit rows most significant bit first, 1 = white); 16-bit samples are in
// machine order.
enum class THdpPixelFormat : uint8_t {
    Unknown = 0,
    BlackWhite,  // 1 bit
    Gray8,
    Gray16,
    BGR24,
    RGB24,
    BGRX32,  // B, G, R and a padding byte
    BGRA32,  // B, G, R and alpha (also an alpha plane of its own, decoded into place)
    RGB48,
    RGBA64,  // R, G, B, A 16-bit samples
    CMYK32,  // C, M, Y, K ink bytes (0 = no ink)
};

int BitsPerPixel(THdpPixelFormat format);

// Always true: the library is linked in.
bool IsHdPhotoAvailable();

class THdpDecoder {
public:
    THdpDecoder();
    ~THdpDecoder();
    THdpDecoder(const THdpDecoder&) = delete;
    THdpDecoder& operator=(const THdpDecoder&) = delete;

    // Reads the container and the first frame's header from the stream (which
    // must outlive the decoder).
    bool Open(THdpStream& stream);
    uint32_t FrameCount() const;
    bool SelectFrame(uint32_t index);
    // Of the selected frame, valid after Open.
    int32_t Width() const;
    int32_t Height() const;
    double ResolutionX() const;
    double ResolutionY() const;
    // The frame's own layout; Unknown for those outside the enumeration.
    THdpPixelFormat NativeFormat() const;
    // What Decode hands over: the native layout, or for an Unknown one RGB24
    // by the library's own converter; Unknown when it has none.
    THdpPixelFormat CopyFormat() const;
    // Bytes Decode takes for the frame at the given stride (which must hold
    // a row of CopyFormat), with what the library writes before converting.
    // 0 when the frame cannot be copied.
    uint64_t BufferSize(size_t stride) const;
    // Decodes the whole frame, top row first, rows at stride; the rows stay
    // the decoder's until Close. Null on failure. The library cannot be
    // trusted with damaged image data (it reads and writes where the data
    // points), so it decodes in a child process of its own into memory
    // shared with this one: a crash there is a failed decode here.
    const uint8_t* Decode(size_t stride);
    void Close();
    const std::string& LastError() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
};

// The property bag of the encoder.
struct THdpEncoderOptions {
    double ImageQuality = -1;  // 0..1; below 0: the library's default
    bool Lossless = false;     // overrides the quality
    uint16_t HorizontalTileSlices = 0;
    uint16_t VerticalTileSlices = 0;
    bool FrequencyOrder = true;
};

class THdpEncoder {
public:
    THdpEncoder();
    ~THdpEncoder();
    THdpEncoder(const THdpEncoder&) = delete;
    THdpEncoder& operator=(const THdpEncoder&) = delete;

    // Starts one frame of the layout (BlackWhite, Gray8, Gray16, BGR24,
    // RGB48 or CMYK32) into the stream, which must outlive the encoder.
    bool Begin(THdpStream& stream, THdpPixelFormat format, int32_t width, int32_t height, double resolutionX,
               double resolutionY, const THdpEncoderOptions& options);
    // The next count rows, top first, at stride. Every call but the last
    // takes a multiple of 16 rows; last marks the frame's final rows.
    bool WriteRows(const uint8_t* rows, int32_t count, size_t stride, bool last);
    // Finishes the container (its directory is written last). False when any
    // step failed.
    bool Commit();
    const std::string& LastError() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
};

}  // namespace iehdphoto
