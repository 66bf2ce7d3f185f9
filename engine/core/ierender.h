// Scaled drawing of a TIEBitmap into a 24-bit buffer: the types its callers
// pass (options, clip, the index maps a view keeps between paints), the
// arguments of the per-format row renderers, and the per-pixel blend kernel.
// The drawing operations themselves are methods of TIEBitmap (iebitmap.h),
// implemented in ierender.cpp; the blend kernel is ieblend.cpp.
#pragma once

#include <cstdint>
#include <vector>

#include "core/iedefs.h"

namespace ie {

// A clip rectangle of the destination, corners included.
struct TIEClipRect {
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// Index maps and the destination's row table, owned by a caller that paints
// the same picture again and again (a view): hand the same object to every
// DrawScaled and the maps are built once per scale and scroll position.
//
// XMap[X] is the source column of destination column X, YMap[Y] the source row
// of destination row Y (indexed by destination coordinates). DrawScaled records
// what it built them from and builds them anew whenever that changes, so a
// kept object never draws with stale maps. Maps a caller fills in itself
// (Built false) are used when they cover the drawn range and every entry there
// lies inside the source, else replaced. The row table is taken from the
// destination on every call (a kept table would point into freed rows after
// the destination changed); it lives here only so that its storage is reused.
struct TIEDrawMaps {
    std::vector<int32_t> XMap, YMap;
    std::vector<uint8_t*> RowTable;

    // Set by DrawScaled on the maps it built.
    bool Built = false;
    int32_t KeyDestX = 0, KeyDestY = 0, KeySourceX = 0, KeySourceY = 0, KeySourceWidth = 0, KeySourceHeight = 0;
    double KeyRatioX = 0, KeyRatioY = 0;

    void Clear() { *this = TIEDrawMaps{}; }
};

struct TIEDrawOptions {
    // 0 plain copy; 1..42 the blend modes of BlendPixel (ie24RGB, RGBA32 and
    // ieRGB48 sources; other formats always copy).
    int32_t BlendMode = 0;
    // rfNone draws by the index maps; another filter resamples an ie1g or
    // ie24RGB source rectangle to the destination size first.
    TResampleFilter Filter = rfNone;
    // 0..255, 255 opaque.
    int32_t Opacity = 255;
    // When consecutive destination rows show the same source row, the previous
    // destination row's drawn columns are copied instead of rendered again.
    bool RepeatRows = false;
    // Honour the source's alpha channel.
    bool UseAlpha = true;
    bool HasClip = false;
    TIEClipRect Clip;
    // Null: maps and row table are built for the call and freed.
    TIEDrawMaps* Maps = nullptr;
};

// What DrawScaled hands every row renderer.
struct TIERowRenderArgs {
    uint8_t* const* Rows = nullptr;  // destination row table, indexed by destination row
    int32_t FirstRow = 0, LastRow = -1, FirstColumn = 0, LastColumn = -1;
    // Indexed by destination column / row; null on the 1:1 path, where the
    // source of destination (X, Y) is (X + OffsetX, Y + OffsetY) limited to
    // the source.
    const int32_t* XMap = nullptr;
    const int32_t* YMap = nullptr;
    int32_t OffsetX = 0, OffsetY = 0;
    // 14-bit fixed-point steps (16384 = 1:1).
    int32_t StepX = 16384, StepY = 16384;
    bool RepeatRows = false;
    int32_t BlendMode = 0;
    // The alpha renderers: each destination channel moves toward the rendered
    // value by min(Opacity, source alpha) with partial alpha, else by Opacity.
    int32_t Opacity = 255;
    bool PartialAlpha = false;
};

// Combines one source pixel (after the display adjustment) into the
// destination pixel by the blend mode; destRow (the destination row) decides
// modes 41 and 42. A mode outside 0..42 leaves the destination unchanged.
void BlendPixel(uint8_t sourceB, uint8_t sourceG, uint8_t sourceR, TRGB* dest, int32_t mode, int32_t destRow);

// The same, chosen once per call, for the renderers' inner loops.
using TIEBlendFunction = void (*)(TRGB source, TRGB* dest, int32_t destRow);
TIEBlendFunction BlendFunctionOf(int32_t mode);

}  // namespace ie
