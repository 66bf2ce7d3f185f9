// The PSD codec: the content test, the reader of the merged image, the image
// resources the engine keeps and the layers, and the writer of the merged
// image with a layer list. Every number in the file is big-endian.
//
// Reading never raises for bad data: it records why through the reader guard
// and sets the progress record's abort flag. Writing records its reason with
// SetWriterError and sets the abort flag; stream errors pass to the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/ielayer.h"

namespace ie {

class TIEBitmap;
class TIOParamsVals;
class TStream;
struct TIEProgressRecord;

using TIELayerList = std::vector<std::unique_ptr<TIELayer>>;

// The 26-byte header at the stream's position: "8BPS", version 1, 1 to 24
// channels, 1 to 16 bits per channel, colour mode below 10. The position is
// restored.
bool ProbePsdStream(TStream& stream);

// Reads the merged image into target (null: only the parameters and, when
// asked, the layers) and the image resources into params. The layers are read
// into layers (when not null) with loadLayers, or when the file holds at most
// one; with loadLayers and layers found the merged image is not read. With
// the parameters' load-EXIF-thumbnail switch, a thumbnail resource becomes the
// target instead of the merged image. blendModes (when not null) receives
// the blend-mode key of every layer read, in list order ("" for a mask
// layer): the engine's layers have no blend mode of their own.
void DecodePsdStream(TStream& stream, TIEBitmap* target, TIOParamsVals& params, TIELayerList* layers,
                     bool loadLayers, TIEProgressRecord& progress, std::vector<std::string>* blendModes = nullptr);

// Writes the merged image with the layers (mask layers go with the layer
// before them as its user mask; the list may be empty). The layers are not
// changed: their pixels are written through copies in the merged image's mode.
void EncodePsdStream(TStream& stream, TIOParamsVals& params, TIEProgressRecord& progress,
                     const std::vector<TIELayer*>& layers, TIEBitmap& merged);

// PackBits: the row coded as the writer codes it (runs of 4 to 128 equal
// bytes, literal packets of at most 128 bytes).
std::vector<uint8_t> PackBitsEncode(const uint8_t* row, int64_t length);
// Decodes at most inLength bytes into out (outLength bytes). Header −128 is
// skipped; a run or literal that passes the row's end is cut at it. Returns
// the bytes written.
int64_t PackBitsDecode(const uint8_t* in, int64_t inLength, uint8_t* out, int64_t outLength);

}  // namespace ie
