// The GIF format's descriptor, the seam of its frame decoder, and the
// installation of the codec at the engine's start.
#pragma once

#include <cstdint>
#include <memory>

#include "formats/iecodec.h"

namespace ie {

class TIEMask;

extern const TIECodecDescriptor kGifCodec;

// The GIF codec's frame decoder: decodes the frame of params' GIF image index
// into target (or only the parameters), counts every frame, and hands back a
// transparency mask when the frame has one. The codec installs its own
// (DecodeGifStream); while there is none, GIF reads abort.
using TGifFrameDecoder = void (*)(TStream& stream, TIEBitmap* target, int32_t& frameCount, bool ignoreTransparency,
                                  std::unique_ptr<TIEMask>& mask, bool paramsOnly, TIEProgressRecord& progress,
                                  TIOParamsVals& params);
// Null removes it. Returns the previous one.
TGifFrameDecoder InstallGifFrameDecoder(TGifFrameDecoder decoder);
TGifFrameDecoder InstalledGifFrameDecoder();

// Installs the GIF LZW procedures (InstallGifLzwCodec) and DecodeGifStream as
// the frame decoder. Run by the input/output unit's start.
void InstallGifCodec();

}  // namespace ie
