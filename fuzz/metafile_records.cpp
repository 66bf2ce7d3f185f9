// The metafile player's record walk without Qt: a file is loaded (every record
// checked) and played onto a canvas that draws nothing but checks that what
// reaches it is finite and within the player's bounds.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/iebitmap.h"
#include "core/ieexcept.h"
#include "core/iestartup.h"
#include "core/iestreams.h"
#include "fuzzsupport.h"
#include "metaplayer.h"

using namespace ie;

namespace {

// Aborts on NaN as well as on either infinity, but sets no limit on how large a finite coordinate
// may be.
void Check(TMetaPoint p) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) std::abort();
}

class TCheckingCanvas : public IMetaCanvas {
public:
    void Polyline(const std::vector<TMetaPoint>& points, const TMetaPen& pen) override {
        for (const TMetaPoint& p : points) Check(p);
        // In the negated form a NaN would abort too, whereas a plain "less than 1" test would let
        // it through.
        if (!(pen.Width >= 1)) std::abort();
    }
    void Polygons(const std::vector<std::vector<TMetaPoint>>& outlines, const TMetaPen&, const TMetaBrush& brush,
                  bool) override {
        for (const auto& o : outlines)
            for (const TMetaPoint& p : o) Check(p);
        // Both ends are allowed: -1 and 5 pass, -2 and 6 abort.
        if (brush.Hatch < -1 || brush.Hatch > 5) std::abort();
    }
    void Text(const TMetaText& t) override {
        Check(t.Reference);
        if (!(t.Height >= 1 && t.Height <= 4096)) std::abort();
    }
    void Bitmap(TIEBitmap& picture, double, double, double, double, TMetaPoint a, TMetaPoint b,
                TMetaPoint c) override {
        Check(a), Check(b), Check(c);
        if (picture.PixelFormat() != ie24RGB) std::abort();
    }
    void Save() override { ++depth_; }
    void Restore() override {
        // Restores may not outnumber the saves before them: Save, Restore, Restore takes the depth
        // 1, 0, -1 and aborts. Saves still open when playing ends go unnoticed.
        if (--depth_ < 0) std::abort();
    }
    void IntersectClip(TMetaPoint a, TMetaPoint b) override { Check(a), Check(b); }
    void ExcludeClip(TMetaPoint a, TMetaPoint b) override { Check(a), Check(b); }
    void ResetClip() override {}

private:
    int depth_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    EngineStartup();
    iefuzz::LimitEngineBudget();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TIEMemStream stream(data, int64_t(size));
    std::unique_ptr<TMetafilePicture> picture;
    // Only loading may refuse the input; an exception that escapes Play further down ends the run
    // as a finding.
    try {
        picture = TMetafilePicture::Load(stream);
    } catch (const EInvalidGraphic&) {
        return 0;
    }
    // A new canvas for each input starts the save depth at 0. Each side of the playing size is
    // clamped by itself, so a 2000 by 0 picture plays at 512 by 1.
    TCheckingCanvas canvas;
    // Checked once, the records play without a refusal.
    picture->Play(canvas, std::clamp(picture->Width(), 1, 512), std::clamp(picture->Height(), 1, 512));
    return 0;
}
