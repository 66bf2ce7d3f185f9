// Our own player of Windows metafiles (WMF, with or without the placeable
// header) and enhanced metafiles (EMF), in place of the platform's. It walks
// the records with the device context's state (objects, pens, brushes,
// fonts, colours, modes, the window and viewport, saved states) and hands
// what is drawn, in the target's pixels, to a canvas. The walk needs no
// graphics library: the canvas over QPainter is in qtmetafile.h.
//
// Load checks the whole file before anything is drawn: every record's size
// against the file and every count and offset inside a record against the
// record; a file that fails is refused with EInvalidGraphic and the reason.
//
// Played: lines, poly-lines, polygons and poly-polygons (also of 16-bit
// points and Bézier curves), rectangles, rounded rectangles, ellipses, arcs,
// chords and pies, pixels, text (TextOut, ExtTextOut in 8-bit code pages and
// UTF-16), DIBs (SRCCOPY blits; pattern and colour fills of rectangles),
// clipping rectangles, the window and viewport, save and restore. Left out:
// paths, regions other than clearing the clip, world transforms other than
// the identity, raster operations other than copying, pattern brushes (drawn
// as solid fills of their colour).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/iemetafile.h"

namespace ie {

class TIEBitmap;

struct TMetaPoint {
    double x, y;
};

struct TMetaPen {
    bool Visible = true;
    uint32_t Color = 0;  // 0x00BBGGRR
    double Width = 1;    // target pixels
    int32_t Style = 0;   // PS_SOLID .. PS_DASHDOTDOT (1..4)
};

struct TMetaBrush {
    bool Visible = true;
    uint32_t Color = 0xFFFFFF;
    int32_t Hatch = -1;  // -1 solid, else HS_HORIZONTAL .. HS_DIAGCROSS (0..5)
};

struct TMetaText {
    std::string Utf8;
    TMetaPoint Reference;
    double Height = 12;     // target pixels; the em when CellHeight is false
    bool CellHeight = false;
    int32_t Weight = 400;
    bool Italic = false, Underline = false, StrikeOut = false;
    std::string Face;
    double Angle = 0;       // degrees, counter-clockwise
    uint32_t Align = 0;     // TA_* bits
    uint32_t Color = 0;
    bool Opaque = false;    // fill the text's box with Background
    uint32_t Background = 0xFFFFFF;
};

// Where the player draws; coordinates are the target's pixels.
class IMetaCanvas {
public:
    virtual ~IMetaCanvas() = default;
    virtual void Polyline(const std::vector<TMetaPoint>& points, const TMetaPen& pen) = 0;
    // One or more closed outlines filled together; winding or alternate fill.
    virtual void Polygons(const std::vector<std::vector<TMetaPoint>>& outlines, const TMetaPen& pen,
                          const TMetaBrush& brush, bool winding) = 0;
    virtual void Text(const TMetaText& text) = 0;
    // The part (sx, sy, sw, sh) of the picture stretched onto the quadrilateral
    // given by three corners: top-left, top-right, bottom-left.
    virtual void Bitmap(TIEBitmap& picture, double sx, double sy, double sw, double sh, TMetaPoint topLeft,
                        TMetaPoint topRight, TMetaPoint bottomLeft) = 0;
    virtual void Save() = 0;
    virtual void Restore() = 0;
    virtual void IntersectClip(TMetaPoint a, TMetaPoint b) = 0;
    virtual void ExcludeClip(TMetaPoint a, TMetaPoint b) = 0;
    virtual void ResetClip() = 0;
};

// A metafile read and checked, ready to draw.
class TMetafilePicture : public IMetafile {
public:
    // Reads the metafile at the stream's position (the stream's end bounds
    // it). Raises EInvalidGraphic when it is not a metafile or a record does
    // not fit.
    static std::unique_ptr<TMetafilePicture> Load(TStream& stream);

    int32_t Width() const override { return width_; }
    int32_t Height() const override { return height_; }
    bool Enhanced() const override { return enhanced_; }
    // Draws with the canvas that DrawingCanvas makes (qtmetafile.h); the walk
    // alone (Play) needs none.
    void Draw(TIEBitmap& target) override;

    // Plays the records onto a canvas of targetWidth × targetHeight pixels.
    void Play(IMetaCanvas& canvas, double targetWidth, double targetHeight) const;

    // The records played by Draw go to a canvas made by this factory; without
    // one Draw draws nothing.
    using TCanvasFactory = std::unique_ptr<IMetaCanvas> (*)(TIEBitmap& target);
    static void SetCanvasFactory(TCanvasFactory factory);

private:
    TMetafilePicture() = default;
    void CheckRecords() const;

    std::vector<uint8_t> bytes_;
    bool enhanced_ = false;
    size_t firstRecord_ = 0;
    int32_t width_ = 0, height_ = 0;
    // The picture's frame in the units that the records' mapping gives when
    // no window or viewport is set (logical units of a WMF, the reference
    // device's pixels of an EMF).
    double frameLeft_ = 0, frameTop_ = 0, frameWidth_ = 0, frameHeight_ = 0;
    int32_t objectCount_ = 0;
};

// An IMetafileRenderer of this player.
class TMetafilePlayerRenderer : public IMetafileRenderer {
public:
    std::unique_ptr<IMetafile> Load(TStream& stream) override;
};

}  // namespace ie
