// The GIF codec: GIF87a and GIF89a files, one frame read by its index with its
// palette, transparency and frame parameters; one-frame GIF89a files written;
// a frame removed from a file. The LZW data goes through the procedures of
// the parameters' GIF group, else the engine's installed ones (giflzw.h).
//
// Neither reader nor writer raises for bad data: a failure sets the progress
// record's abort flag, and the reader's reason is kept by the reader guard
// (LastReaderError).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ie {

class TStream;
class TIEBitmap;
class TIEMask;
class TIOParamsVals;
struct TIEProgressRecord;

// Reads frame params.GIF_ImageIndex into target (ie1g for a black-and-white
// frame, else ie8p with params.NativePixelFormat, else ie24RGB) and the GIF
// group, counting every frame up to the trailer into frameCount and the image
// count. A frame with a transparent colour hands back an 8-bit mask (0 where
// transparent) in mask, unless ignoreTransparency is set or no pixel is
// transparent; otherwise mask is reset. With paramsOnly (or a null target)
// the pixels are not decoded. Has the shape of TGifFrameDecoder (gifcodec.h).
void DecodeGifStream(TStream& stream, TIEBitmap* target, int32_t& frameCount, bool ignoreTransparency,
                     std::unique_ptr<TIEMask>& mask, bool paramsOnly, TIEProgressRecord& progress,
                     TIOParamsVals& params);

// Writes source as a complete one-frame GIF at the stream's position: bits
// per pixel from params.BitsPerSample (taken into 1..8), a global colour table
// made by the quantizer (an alpha channel reserves the last entry for the
// pixels that are not opaque), a graphic control extension, the frame at
// params' position, the comments and the trailer. Sides above 65,535 pixels
// abort before anything is written. Sets params.GIF_Transparent when the
// source has an alpha channel.
void EncodeGifStream(TStream& stream, TIEBitmap& source, TIOParamsVals& params, TIEProgressRecord& progress);

// Copies the GIF file without frame n (and that frame's graphic control
// extension), as a GIF89a file, and returns the number of frames kept; n = -1
// keeps every frame. With save the copy replaces the file in one piece (the
// old file stays when writing fails); without it the file is only read. 0
// for a file that does not begin with "GIF". Raises the file errors when the
// file cannot be opened or written.
int32_t RemoveGifFrame(const std::string& fileName, int32_t n, bool save);

// The frames of the GIF at the stream's position, counted as RemoveGifFrame
// counts them; 0 when it does not begin with "GIF".
int32_t CountGifFrames(TStream& stream);

// Where the parts of a GIF lie, from the stream's position: the header with
// its global colour table, and for each frame that DecodeGifStream counts the
// bytes from the end of the frame before (or of the header) to the end of its
// image data. The header, a frame's bytes and nothing after them make a
// one-frame GIF of that frame.
struct TGifLayout {
    int64_t HeaderLength = 0;
    struct TSpan {
        int64_t Begin = 0, End = 0;
        // The frame's place and size on the logical screen.
        int32_t X = 0, Y = 0, Width = 0, Height = 0;
    };
    std::vector<TSpan> Frames;
};
// False when the stream does not begin with a GIF header.
bool ScanGifLayout(TStream& stream, TGifLayout& layout);

}  // namespace ie
