// Plain routines behind the processing object's fill and clipboard operations,
// and the whole-picture operations that other parts of the engine call:
// mirroring (upright by EXIF orientation), channel reordering (DICOM pixel
// order) and levels matched to a reference picture (camera RAW).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/iedefs.h"
#include "core/iehistmatch.h"
#include "core/ieprogress.h"

namespace ie {

class TIEBitmap;
class TIEMask;

// Fills columns x1 .. x2 - 1 of rows y1 .. y2 - 1 (clipped to the bitmap) with
// a packed B, G, R colour (blue in bits 0..7): ie1g sets the bits when the
// red byte is not 0 and clears them otherwise; ie8g takes the weighted grey;
// ie24RGB the bytes; other formats go through TIEBitmap::FillRectangle with
// the colour as a TColor (without progress).
void FillRectWithColor(TIEBitmap& bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour,
                       TObject* Sender, const TIEProgressEvent& OnProgress);

// The packed device-independent bitmap (40-byte header, colour table, rows
// bottom row first, 32-bit aligned with zeroed padding, four spare zero bytes
// at the end) of the rectangle x1, y1 .. x2, y2 (x2 and y2 exclusive; 0 means
// the width or height), clipped to the bitmap. ie1g gives 1 bit, ie8p and
// ie8g 8 bits, ie24RGB 24 bits; other formats are converted to ie24RGB first.
// DPI become pixels per metre. Empty (none) when the bitmap or the clipped
// rectangle has no pixels, or no memory can be had.
std::vector<uint8_t> CopyBitmaptoDIBEx(TIEBitmap& bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t dpiX,
                                       int32_t dpiY);

// The packed DIB of the mask's bounding box: the selected pixels over the
// background value (TIEBitmap::FillAll). Empty when the mask selects nothing.
std::vector<uint8_t> MaskedSelectionToDIB(TIEBitmap& bitmap, TIEMask& mask, TColor background, int32_t dpiX,
                                          int32_t dpiY);

enum TMirrorAxis : uint8_t {
    maLeftRight = 0,  // every row reversed
    maTopBottom = 1,  // the order of the rows reversed
};
// Mirrors the picture (every format) and its alpha channel in place.
void MirrorBitmap(TIEBitmap& bitmap, TMirrorAxis axis);

// Rearranges the colour channels of ie24RGB and ieRGB48 pixels (other formats
// stay): the first three characters of the pattern (any case) name where the
// new blue, green and red come from: 'B', 'G', 'R' a channel, '0' the value 0.
// A missing or other character keeps that channel as it is. "RGB" exchanges
// red and blue.
void ReorderChannels(TIEBitmap& bitmap, const std::string& pattern, TObject* Sender,
                     const TIEProgressEvent& OnProgress);


}  // namespace ie
