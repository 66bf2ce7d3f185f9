/*
 * Reads Windows metafiles, both WMF and EMF, and replays their records as drawing calls on an
 * IMetaCanvas. Load works out the frame and natural size, copies the bytes, and walks the records
 * once without a canvas, so that a malformed record throws before anything is drawn. Play and Draw
 * later walk the same bytes with a real canvas behind a cost budget. A Player holds the state of
 * one walk: the current drawing state, the object table and the stack of saved states. Coordinates
 * stay in logical units until Map turns them into target pixels.
 */
#include "metaplayer.h"

#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <unordered_map>

#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/ieexcept.h"
#include "core/iemask.h"
#include "core/ieprogress.h"
#include "core/iestream.h"
#include "core/iestreams.h"
#include "formats/bmp/bmpfilt.h"
#include "meta/ieparams.h"

namespace ie {

namespace {

// Shared by the whole process and empty until SetCanvasFactory is called. Being atomic, it can be
// set on one thread while another draws.
std::atomic<TMetafilePicture::TCanvasFactory> gCanvasFactory{nullptr};

// Pixels of the reference screen that a natural size is given in.
constexpr double kScreenDpi = 96;
// The first four bytes of a WMF that starts with the 22-byte placeable header, which gives the
// frame and its units per inch.
constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr uint32_t kEmfSignature = 0x464D4520;  // " EMF"
// A file can save states in a loop, and a saved state is a whole DcState, so the stack is bounded.
constexpr size_t kMaxSavedStates = 4096;
// Segments of a whole ellipse: finer than a pixel step for pictures of
// thousands of pixels, as ellipses are flattened before mapping.
constexpr int kEllipseSegments = 256;
// Straight pieces per cubic segment; the curve is cut in logical units, before Map.
constexpr int kBezierSegments = 32;

// Mapping modes (MM_*).
enum : int32_t { MM_TEXT = 1, MM_LOMETRIC, MM_HIMETRIC, MM_LOENGLISH, MM_HIENGLISH, MM_TWIPS, MM_ISOTROPIC,
                 MM_ANISOTROPIC };

// Throws EInvalidGraphic and never returns, so callers need no path after it.
[[noreturn]] void Refuse(bool enhanced, const std::string& why) {
    throw EInvalidGraphic(std::string(enhanced ? "EMF: " : "WMF: ") + why);
}

// The parameters of one record, bounds checked on every read.
struct Record {
    // For an EMF this is the start of the record, so parameters begin at offset 8, after type and
    // size. For a WMF, Walk has already stepped over the six header bytes, so parameters begin at
    // 0.
    const uint8_t* p;
    size_t size;
    bool enhanced;
    // Chooses the case in Wmf or Emf, and names the record in error messages.
    uint32_t type;

    // Throws unless the record holds at least this many bytes from p. Code that reads p directly
    // has to call this or NeedItems first.
    void Need(size_t bytes) const {
        if (bytes > size)
            Refuse(enhanced, "record " + std::to_string(type) + " of " + std::to_string(size) + " bytes needs " +
                                 std::to_string(bytes));
    }
    // The comma operator finishes the check before the load, so a short record throws instead of
    // being read past its end.
    int16_t S16(size_t at) const { return Need(at + 2), int16_t(LoadLE16(p + at)); }
    uint16_t U16(size_t at) const { return Need(at + 2), LoadLE16(p + at); }
    int32_t S32(size_t at) const { return Need(at + 4), int32_t(LoadLE32(p + at)); }
    uint32_t U32(size_t at) const { return Need(at + 4), LoadLE32(p + at); }
    // count items of itemSize bytes from at, in 64 bits so that no count wraps.
    void NeedItems(size_t at, uint64_t count, uint64_t itemSize) const {
        // The division comes first: it bounds count by the record size, so the product in the
        // second test cannot wrap. With size 100 and itemSize 4, a count above 25 stops at the
        // division; 20 items from offset 28 pass it but need 108 bytes and are refused by the sum.
        if (count > (uint64_t(size) + 1) / std::max<uint64_t>(itemSize, 1) || at + count * itemSize > size)
            Refuse(enhanced, "record " + std::to_string(type) + " of " + std::to_string(size) + " bytes cannot hold " +
                                 std::to_string(count) + " items of " + std::to_string(itemSize) + " bytes");
    }
};

// A pen in logical units as the file gives it; Pen() scales it to the target when something is
// drawn.
struct LogPen {
    int32_t Style = 0;  // PS_SOLID
    double Width = 0;   // logical units; 0 is one pixel
    uint32_t Color = 0;
};
// Style 1 paints nothing and style 2 uses Hatch; Brush() makes the distinction.
struct LogBrush {
    int32_t Style = 0;  // BS_SOLID
    uint32_t Color = 0xFFFFFF;
    int32_t Hatch = 0;
};
// Height is in logical units and its sign matters: a positive one is passed on as a cell height,
// and 0 stands for a default size. Escapement is in tenths of a degree.
struct LogFont {
    double Height = 0;
    double Escapement = 0;
    int32_t Weight = 400;
    bool Italic = false, Underline = false, StrikeOut = false;
    // Picks the code page that 8-bit text is converted from.
    int32_t Charset = 0;
    std::string Face;
};

// One slot of the object table. Only the member that kind names has a meaning.
struct GdiObject {
    // Other keeps a slot occupied for objects that are not played, so that later slot numbers
    // still match the file. Select ignores it.
    enum Kind { None, Pen, Brush, Font, Other } kind = None;
    LogPen pen;
    LogBrush brush;
    LogFont font;
};

// The brush argument counts only for brushes; for pens and fonts the caller fills in the member
// afterwards.
GdiObject Object(GdiObject::Kind kind, LogBrush brush = {}) {
    GdiObject o;
    o.kind = kind;
    o.brush = brush;
    return o;
}

// What saving and restoring covers. SaveDc copies it whole, so a field added here is saved and
// restored without further code.
struct DcState {
    int32_t MapMode = MM_TEXT;
    // Origins and extents of the window (W, logical units) and the viewport (V, device units). The
    // window extents are divisors in Scales, so the records that set them ignore zeros.
    double WOx = 0, WOy = 0, WEx = 1, WEy = 1, VOx = 0, VOy = 0, VEx = 1, VEy = 1;
    LogPen Pen;
    LogBrush Brush;
    LogFont Font;
    uint32_t TextColor = 0, BkColor = 0xFFFFFF;
    int32_t BkMode = 2;  // OPAQUE
    uint32_t TextAlign = 0;
    bool Winding = false;
    // The current position in logical units, so a change of mapping between two line records moves
    // the start of the next line too.
    double CurX = 0, CurY = 0;
};

// Keeps the three colour bytes and drops the top one, which in a COLORREF can carry flags rather
// than colour.
uint32_t Colorref(uint32_t v) {
    return v & 0xFFFFFF;
}

// Reads little-endian UTF-16 of a given length; the caller must have checked that 2 * chars bytes
// are there.
std::string Utf16ToUtf8(const uint8_t* p, size_t chars) {
    std::string out;
    for (size_t i = 0; i < chars; ++i) {
        uint32_t c = LoadLE16(p + 2 * i);
        // A surrogate pair becomes one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
        // = 0x1F600. The test on i + 1 keeps a high half at the very end from reading past the
        // text.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < chars) {
            const uint32_t low = LoadLE16(p + 2 * i + 2);
            if (low >= 0xDC00 && low < 0xE000) c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00), ++i;
        }
        // A half left without its partner has no UTF-8 form and becomes the replacement character.
        if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6)), out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12)), out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18)), out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The code page of a font's character set, for 8-bit text.
const char* CodePage(int32_t charset) {
    switch (charset) {
    case 238: return "CP1250";
    case 204: return "CP1251";
    case 161: return "CP1253";
    case 162: return "CP1254";
    case 177: return "CP1255";
    case 178: return "CP1256";
    case 186: return "CP1257";
    case 163: return "CP1258";
    case 222: return "CP874";
    case 128: return "CP932";
    case 129: return "CP949";
    case 134: return "CP936";
    case 136: return "CP950";
    default: return "CP1252";
    }
}

// Converts through iconv. The result is UTF-8 whatever the charset, as the canvas expects in
// TMetaText.
std::string EightBitToUtf8(const uint8_t* p, size_t count, int32_t charset) {
    std::string out;
    iconv_t cd = iconv_open("UTF-8", CodePage(charset));
    // Without a converter for the code page the ASCII characters are kept and the rest become
    // question marks, so the text does not vanish.
    if (cd == iconv_t(-1)) {
        for (size_t i = 0; i < count; ++i) out += p[i] < 0x80 ? char(p[i]) : '?';
        return out;
    }
    // iconv takes a pointer to non-const input and moves it, so it works on a copy.
    std::string in(reinterpret_cast<const char*>(p), count);
    char* src = in.data();
    size_t left = count;
    // Four output bytes per input byte, and a few more, are reserved in advance; what iconv leaves
    // free is cut off below by subtracting room.
    out.resize(count * 4 + 4);
    char* dst = out.data();
    size_t room = out.size();
    while (left > 0) {
        if (iconv(cd, &src, &left, &dst, &room) == size_t(-1)) {
            // A full output buffer ends the loop, since skipping input would not make room. On
            // other errors one byte is dropped, so the loop moves forward and ends.
            if (errno == E2BIG) break;
            // A byte the code page does not define is skipped.
            ++src, --left;
        }
    }
    iconv_close(cd);
    out.resize(out.size() - room);
    return out;
}

// Passes the drawing on until the pixels it costs pass a budget of many
// times the target's area, so that a small file of huge shapes drawn over and
// over cannot keep the program busy for hours; saved states and clips always
// pass, to keep them balanced.
class TBudgetCanvas : public IMetaCanvas {
public:
    // The budget is 64 times the target's area, but at least 100 million: a 1000 x 500 target
    // would give 32 million and gets the minimum, while 2000 x 1000 gets 128 million.
    TBudgetCanvas(IMetaCanvas& canvas, double width, double height)
        : canvas_(canvas), width_(width), height_(height), left_(std::max(64 * width * height, 1e8)) {}

    // Costs the number of points plus length times pen width. The length is capped at the target's
    // perimeter: on 1000 x 500 a two-point line of 50000 pixels with a pen of 2 costs 2 + 3000 * 2
    // = 6002.
    void Polyline(const std::vector<TMetaPoint>& points, const TMetaPen& pen) override {
        double length = 0;
        for (size_t i = 1; i < points.size(); ++i)
            length += std::hypot(points[i].x - points[i - 1].x, points[i].y - points[i - 1].y);
        if (Spend(double(points.size()) + std::min(length, 2 * (width_ + height_)) * pen.Width))
            canvas_.Polyline(points, pen);
    }
    void Polygons(const std::vector<std::vector<TMetaPoint>>& outlines, const TMetaPen& pen, const TMetaBrush& brush,
                  bool winding) override {
        // The box starts inside out, so outlines without points leave it that way and Area returns
        // 0 for it.
        double points = 0, l = 1e300, t = 1e300, r = -1e300, b = -1e300;
        for (const auto& o : outlines)
            for (const TMetaPoint& p : o)
                ++points, l = std::min(l, p.x), t = std::min(t, p.y), r = std::max(r, p.x), b = std::max(b, p.y);
        // Points are counted as well as area, so a shape of very many points outside the target
        // still uses up budget.
        if (Spend(points + Area(l, t, r, b))) canvas_.Polygons(outlines, pen, brush, winding);
    }
    void Text(const TMetaText& text) override {
        if (Spend(double(text.Utf8.size()) * text.Height * text.Height)) canvas_.Text(text);
    }
    void Bitmap(TIEBitmap& picture, double sx, double sy, double sw, double sh, TMetaPoint a, TMetaPoint b,
                TMetaPoint c) override {
        // The fourth corner of the parallelogram follows from the other three: a is where the
        // edges to b and c meet.
        const TMetaPoint d{b.x + c.x - a.x, b.y + c.y - a.y};
        const double area = Area(std::min({a.x, b.x, c.x, d.x}), std::min({a.y, b.y, c.y, d.y}),
                                 std::max({a.x, b.x, c.x, d.x}), std::max({a.y, b.y, c.y, d.y}));
        // The source's size is charged too, so a huge picture squeezed into a few pixels is not
        // free.
        if (Spend(area + double(picture.Width()) * picture.Height())) canvas_.Bitmap(picture, sx, sy, sw, sh, a, b, c);
    }
    void Save() override { canvas_.Save(); }
    void Restore() override { canvas_.Restore(); }
    void IntersectClip(TMetaPoint a, TMetaPoint b) override { canvas_.IntersectClip(a, b); }
    void ExcludeClip(TMetaPoint a, TMetaPoint b) override { canvas_.ExcludeClip(a, b); }
    void ResetClip() override { canvas_.ResetClip(); }

private:
    // The part of the box on the target.
    double Area(double l, double t, double r, double b) const {
        // Clips the box to the target before measuring, so only the overlap costs. One pixel is
        // added per side: an overlap of 10 x 10 counts as 121.
        const double w = std::min(r, width_) - std::max(l, 0.0), h = std::min(b, height_) - std::max(t, 0.0);
        return w > 0 && h > 0 ? (w + 1) * (h + 1) : 0;
    }
    bool Spend(double cost) {
        // Written as a negation so that NaN, for which comparisons are false, also becomes 0 and
        // cannot spoil left_.
        if (!(cost >= 0)) cost = 0;
        // The cost is taken even when the call is then refused, and nothing is ever paid back, so
        // once the budget is overdrawn the rest of the playback draws no more shapes, text or
        // pictures.
        left_ -= cost;
        return left_ >= 0;
    }

    IMetaCanvas& canvas_;
    double width_, height_, left_;
};

// One walk through the records of one metafile. With a null canvas it reads and checks the records
// and keeps its state, but draws nothing; with a canvas it draws. It keeps references to the bytes
// and the canvas, so both must outlive it.
class Player {
public:
    // The frame is in reference pixels for an EMF and in logical units for a WMF; tw and th are
    // the target's size in pixels.
    Player(const std::vector<uint8_t>& bytes, size_t first, bool enhanced, IMetaCanvas* canvas, double tw, double th,
           double frameLeft, double frameTop, double frameWidth, double frameHeight, int32_t objects)
        : bytes_(bytes), first_(first), enhanced_(enhanced), canvas_(canvas), slots_(size_t(std::max(objects, 0))) {
        // Device units (a WMF's window mapped onto its frame, an EMF's
        // reference pixels) onto the target.
        if (enhanced) {
            // With a frame 378 wide and a target of 756, fx_ is 2, so a point 100 reference pixels
            // right of the frame's left edge lands at 200. An empty frame falls back to a scale of
            // 1, which avoids a division by zero.
            fx_ = frameWidth > 0 ? tw / frameWidth : 1;
            fy_ = frameHeight > 0 ? th / frameHeight : 1;
            ox_ = frameLeft, oy_ = frameTop;
        } else {
            // A WMF's window maps onto the whole target, whatever the mode.
            dc_.MapMode = MM_ANISOTROPIC;
            // The viewport is the target itself, so fx_ and fy_ stay 1. With a frame from 100,
            // 2000 wide, on a target of 500 pixels, x = 1100 maps to (1100 - 100) * 500 / 2000 =
            // 250. Window records in the file later replace this origin and extent.
            dc_.WOx = frameLeft, dc_.WOy = frameTop;
            dc_.WEx = frameWidth != 0 ? frameWidth : 1, dc_.WEy = frameHeight != 0 ? frameHeight : 1;
            dc_.VEx = tw, dc_.VEy = th;
        }
    }

    // Walks the records, then undoes the saves still open, so that the canvas gets as many Restore
    // calls as Save calls when the walk ends normally.
    void Run() {
        Walk();
        // States a file saved and never restored are not left on the canvas.
        while (!saved_.empty()) {
            saved_.pop_back();
            if (canvas_) canvas_->Restore();
        }
    }

private:
    // Steps by the size each record states. It ends at the end record or when the bytes run out,
    // so a file without an end record is accepted if its last record is whole.
    void Walk() {
        size_t pos = first_;
        while (pos < bytes_.size()) {
            const size_t left = bytes_.size() - pos;
            Record r{bytes_.data() + pos, 0, enhanced_, 0};
            if (enhanced_) {
                if (left < 8) Refuse(true, "a record header is cut off at offset " + std::to_string(pos));
                r.type = LoadLE32(r.p);
                const uint32_t size = LoadLE32(r.p + 4);
                // The minimum size guarantees progress: a size of 0 would leave pos where it is
                // and loop forever. The bound by left keeps later checks against r.size within the
                // buffer.
                if (size < 8 || size % 4 != 0 || size > left)
                    Refuse(true, "record " + std::to_string(r.type) + " at offset " + std::to_string(pos) +
                                     " has a size of " + std::to_string(size) + " bytes, " + std::to_string(left) +
                                     " remain");
                r.size = size;
                // Anything after the end record is ignored.
                if (r.type == 14) return;  // EMR_EOF
                Emf(r);
            } else {
                if (left < 6) Refuse(false, "a record header is cut off at offset " + std::to_string(pos));
                // A WMF counts its record sizes in 16-bit words. Doubling in 64 bits keeps a
                // stated size of 0x80000000 words from wrapping to 0.
                const uint64_t size = uint64_t(LoadLE32(r.p)) * 2;
                r.type = LoadLE16(r.p + 4);
                if (size < 6 || size > left)
                    Refuse(false, "record " + std::to_string(r.type) + " at offset " + std::to_string(pos) +
                                      " has a size of " + std::to_string(size) + " bytes, " + std::to_string(left) +
                                      " remain");
                if (r.type == 0) return;  // META_EOF
                // The parameters follow the size and the function.
                Record params{r.p + 6, size_t(size) - 6, false, r.type};
                Wmf(params);
                // Set only now because Wmf works on params; pos must move by the full size, with
                // the six header bytes.
                r.size = size_t(size);
            }
            pos += r.size;
        }
    }

    // --- coordinates -----------------------------------------------------------
    void Scales(double& sx, double& sy) const {
        // Gives the device units per logical unit for the current mapping mode. In the fixed modes
        // y is negative because their logical y runs upwards. With MM_LOMETRIC, 254 units are 25.4
        // mm and so 96 pixels.
        double mm = kScreenDpi / 25.4;  // pixels per millimetre of the reference device
        switch (dc_.MapMode) {
        case MM_LOMETRIC: sx = mm / 10, sy = -mm / 10; return;
        case MM_HIMETRIC: sx = mm / 100, sy = -mm / 100; return;
        case MM_LOENGLISH: sx = kScreenDpi / 100, sy = -kScreenDpi / 100; return;
        case MM_HIENGLISH: sx = kScreenDpi / 1000, sy = -kScreenDpi / 1000; return;
        case MM_TWIPS: sx = kScreenDpi / 1440, sy = -kScreenDpi / 1440; return;
        case MM_ISOTROPIC:
        case MM_ANISOTROPIC: {
            sx = dc_.VEx / dc_.WEx, sy = dc_.VEy / dc_.WEy;
            if (dc_.MapMode == MM_ISOTROPIC) {
                // Isotropic takes the smaller scale for both axes but keeps each sign: 2 and -3
                // become 2 and -2.
                const double s = std::min(std::abs(sx), std::abs(sy));
                sx = std::copysign(s, sx), sy = std::copysign(s, sy);
            }
            return;
        }
        // MM_TEXT: one logical unit is one device unit, with y downward.
        default: sx = 1, sy = 1;
        }
    }
    // Logical to device units through window and viewport, then device units to target pixels
    // through the frame. The mapping is looked up anew at each call, so a point is mapped with the
    // state of the moment it is drawn.
    TMetaPoint Map(double x, double y) const {
        double sx, sy;
        Scales(sx, sy);
        const double dx = (x - dc_.WOx) * sx + dc_.VOx, dy = (y - dc_.WOy) * sy + dc_.VOy;
        // Far beyond the target nothing is seen; the clamp keeps the rasteriser's numbers in range.
        static constexpr double kFar = 1 << 24;
        // Infinities and NaN become 0, since clamp alone would let a NaN through.
        const auto fit = [](double v) { return std::isfinite(v) ? std::clamp(v, -kFar, kFar) : 0.0; };
        return {fit((dx - ox_) * fx_), fit((dy - oy_) * fy_)};
    }
    // The size of one horizontal logical unit in target pixels, without its sign; pen widths use
    // it.
    double ScaleX() const {
        double sx, sy;
        Scales(sx, sy);
        return std::abs(sx * fx_);
    }
    // The vertical counterpart, used for text heights.
    double ScaleY() const {
        double sx, sy;
        Scales(sx, sy);
        return std::abs(sy * fy_);
    }

    TMetaPen Pen() const {
        TMetaPen pen;
        // Only the low four bits hold the line style; an extended pen keeps other flags above
        // them.
        const int32_t style = dc_.Pen.Style & 0xF;
        pen.Visible = style != 5;  // PS_NULL
        // Styles past 4 that are not the null pen are drawn solid.
        pen.Style = style <= 4 ? style : 0;
        pen.Color = dc_.Pen.Color;
        const double width = dc_.Pen.Width * ScaleX();
        // A width of 0 means one pixel, and a thin pen on a small target would round away, so the
        // result is never below 1.
        pen.Width = std::isfinite(width) ? std::clamp(width, 1.0, 65536.0) : 1.0;
        return pen;
    }
    TMetaBrush Brush() const {
        TMetaBrush brush;
        brush.Visible = dc_.Brush.Style != 1;  // BS_NULL
        brush.Color = dc_.Brush.Color;
        // A hatch of -1 means a plain fill; a hatched brush is held to the six patterns 0 to 5.
        brush.Hatch = dc_.Brush.Style == 2 ? std::clamp(dc_.Brush.Hatch, 0, 5) : -1;
        return brush;
    }

    // --- drawing -------------------------------------------------------------------
    void Line(const std::vector<TMetaPoint>& pts) {
        // One point makes no line, and a null pen draws none.
        if (canvas_ && pts.size() >= 2 && Pen().Visible) canvas_->Polyline(pts, Pen());
    }
    // Fills and outlines a set of closed shapes with the current brush and pen. They go to the
    // canvas in one call, because the winding rule works across the outlines: that is how an inner
    // one can become a hole.
    void Fill(std::vector<std::vector<TMetaPoint>> outlines, bool withPen = true) {
        if (!canvas_) return;
        TMetaPen pen = Pen();
        if (!withPen) pen.Visible = false;
        if (pen.Visible || Brush().Visible) canvas_->Polygons(outlines, pen, Brush(), dc_.Winding);
    }
    // Maps whole lists; shapes are built in logical units and pass through here last.
    std::vector<TMetaPoint> MapAll(const std::vector<std::pair<double, double>>& logical) const {
        std::vector<TMetaPoint> out;
        out.reserve(logical.size());
        for (const auto& [x, y] : logical) out.push_back(Map(x, y));
        return out;
    }
    // Points along the ellipse in the box from angle a0 to a1 (radians,
    // counter-clockwise as seen, y downward).
    void ArcPoints(double l, double t, double r, double b, double a0, double a1,
                   std::vector<std::pair<double, double>>& out) const {
        const double cx = (l + r) / 2, cy = (t + b) / 2, rx = std::abs(r - l) / 2, ry = std::abs(b - t) / 2;
        // Pieces in proportion to the angle, so a quarter takes about 64 of the 256, and at least
        // 2 for a sliver.
        const int n = std::max(2, int(std::ceil(kEllipseSegments * (a1 - a0) / (2 * std::numbers::pi))));
        for (int i = 0; i <= n; ++i) {
            const double a = a0 + (a1 - a0) * i / n;
            // Minus for y, since angles turn counter-clockwise while y grows downward. Both ends
            // are included, so n pieces give n + 1 points.
            out.emplace_back(cx + rx * std::cos(a), cy - ry * std::sin(a));
        }
    }
    // Arc draws only the line; Chord closes the ends directly, and Pie closes them through the
    // centre.
    enum class ArcKind { Arc, Chord, Pie };
    void ArcShape(ArcKind kind, double l, double t, double r, double b, double xs, double ys, double xe, double ye) {
        const double cx = (l + r) / 2, cy = (t + b) / 2;
        const double a0 = std::atan2(cy - ys, xs - cx);
        // Both angles lie between -pi and pi, so the end may come out below the start and is moved
        // up a turn: from a start of 3 and an end of -1 the arc runs to about 5.28. Equal angles
        // give a whole ellipse.
        double a1 = std::atan2(cy - ye, xe - cx);
        while (a1 <= a0) a1 += 2 * std::numbers::pi;
        std::vector<std::pair<double, double>> pts;
        ArcPoints(l, t, r, b, a0, a1, pts);
        if (kind == ArcKind::Arc) {
            Line(MapAll(pts));
            return;
        }
        // The centre as the last point makes the closing edges run along the two radii.
        if (kind == ArcKind::Pie) pts.emplace_back(cx, cy);
        Fill({MapAll(pts)});
    }
    void Ellipse(double l, double t, double r, double b) {
        std::vector<std::pair<double, double>> pts;
        ArcPoints(l, t, r, b, 0, 2 * std::numbers::pi, pts);
        Fill({MapAll(pts)});
    }
    void Rectangle(double l, double t, double r, double b) {
        Fill({MapAll({{l, t}, {r, t}, {r, b}, {l, b}})});
    }
    // Builds the outline from four quarter ellipses; the straight sides come from joining the end
    // of one to the start of the next.
    void RoundRect(double l, double t, double r, double b, double w, double h) {
        // The corners are placed inward from the edges, so the box must first have left below
        // right and top below bottom.
        if (l > r) std::swap(l, r);
        if (t > b) std::swap(t, b);
        // A corner can be at most as large as the box: w = 50 on a box 30 wide becomes 30, and the
        // two quarters then meet in the middle.
        w = std::min(std::abs(w), r - l), h = std::min(std::abs(h), b - t);
        std::vector<std::pair<double, double>> pts;
        const double pi = std::numbers::pi;
        // The order goes counter-clockwise from the right: top right, top left, bottom left,
        // bottom right. Another order would make the outline cross itself.
        ArcPoints(r - w, t, r, t + h, 0, pi / 2, pts);
        ArcPoints(l, t, l + w, t + h, pi / 2, pi, pts);
        ArcPoints(l, b - h, l + w, b, pi, 3 * pi / 2, pts);
        ArcPoints(r - w, b - h, r, b, 3 * pi / 2, 2 * pi, pts);
        Fill({MapAll(pts)});
    }
    // The first point is the start, and each further three are two control points and an end,
    // which is the start of the next curve. Seven points make two curves; points left over after
    // the last full group are dropped.
    void Bezier(std::vector<std::pair<double, double>> ctrl, bool moves) {
        std::vector<std::pair<double, double>> pts;
        if (ctrl.empty()) return;
        pts.push_back(ctrl[0]);
        for (size_t i = 1; i + 2 < ctrl.size(); i += 3) {
            const auto [x0, y0] = ctrl[i - 1];
            const auto [x1, y1] = ctrl[i];
            const auto [x2, y2] = ctrl[i + 1];
            const auto [x3, y3] = ctrl[i + 2];
            for (int s = 1; s <= kBezierSegments; ++s) {
                const double t = double(s) / kBezierSegments, u = 1 - t;
                // The Bernstein form of the cubic. It starts at s = 1, as t = 0 would repeat the
                // end of the curve before; at t = 1 only the end point remains.
                pts.emplace_back(u * u * u * x0 + 3 * u * u * t * x1 + 3 * u * t * t * x2 + t * t * t * x3,
                                 u * u * u * y0 + 3 * u * u * t * y1 + 3 * u * t * t * y2 + t * t * t * y3);
            }
        }
        Line(MapAll(pts));
        // The current position moves to the end of the last complete curve, and only for the
        // records that draw from it.
        if (moves) dc_.CurX = pts.back().first, dc_.CurY = pts.back().second;
    }
    // The rectangle is in logical units and may be null; it serves for the opaque background and
    // for clipping, as the options say.
    void Text(double x, double y, std::string utf8, uint32_t options, const double* rect) {
        if (dc_.TextAlign & 1) x = dc_.CurX, y = dc_.CurY;  // TA_UPDATECP
        if (!canvas_) return;
        if (rect && (options & 2)) {  // ETO_OPAQUE
            TMetaBrush fill{true, dc_.BkColor, -1};
            TMetaPen none;
            none.Visible = false;
            // Comes before the test for empty text, because a record without characters may be
            // there just to fill a rectangle.
            canvas_->Polygons({MapAll({{rect[0], rect[1]}, {rect[2], rect[1]}, {rect[2], rect[3]}, {rect[0], rect[3]}})},
                              none, fill, false);
        }
        if (utf8.empty()) return;
        TMetaText t;
        t.Utf8 = std::move(utf8);
        t.Reference = Map(x, y);
        // A font height of 0 means 12 logical units here. The clamp that follows holds the result
        // between 1 and 4096 pixels.
        t.Height = dc_.Font.Height == 0 ? 12 * ScaleY() : std::abs(dc_.Font.Height) * ScaleY();
        t.Height = std::isfinite(t.Height) ? std::clamp(t.Height, 1.0, 4096.0) : 12.0;
        // Tells the canvas how to read the height, whose sign was lost in abs: cell height when
        // positive, character height otherwise.
        t.CellHeight = dc_.Font.Height > 0;
        t.Weight = dc_.Font.Weight;
        t.Italic = dc_.Font.Italic, t.Underline = dc_.Font.Underline, t.StrikeOut = dc_.Font.StrikeOut;
        t.Face = dc_.Font.Face;
        // From tenths of a degree to degrees: 900 becomes 90.
        t.Angle = dc_.Font.Escapement / 10;
        t.Align = dc_.TextAlign;
        t.Color = dc_.TextColor;
        t.Opaque = dc_.BkMode == 2;
        t.Background = dc_.BkColor;
        // The clip is wrapped in a Save and Restore of its own, so it covers this text only.
        const bool clipped = rect && (options & 4);  // ETO_CLIPPED
        if (clipped) {
            canvas_->Save();
            canvas_->IntersectClip(Map(rect[0], rect[1]), Map(rect[2], rect[3]));
        }
        canvas_->Text(t);
        if (clipped) canvas_->Restore();
    }

    // The DIB of a record: the header and palette (bmiSize bytes) and the
    // bits; a WMF's follow each other, an EMF's lie at offsets of their own.
    std::unique_ptr<TIEBitmap> Dib(const Record& r, size_t bmi, uint64_t bmiSize, size_t bits, uint64_t bitsSize) const {
        // Both ranges come from the file and are checked before the bytes are touched, in the walk
        // without a canvas as well.
        r.NeedItems(bmi, bmiSize, 1);
        r.NeedItems(bits, bitsSize, 1);
        if (bmiSize < 12) Refuse(enhanced_, "bitmap header of " + std::to_string(bmiSize) + " bytes");
        // The BMP reader checks the rest when the picture is drawn.
        if (!canvas_) return nullptr;
        std::vector<uint8_t> dib(r.p + bmi, r.p + bmi + bmiSize);
        const uint32_t headerSize = LoadLE32(dib.data());
        // Colour count and bit depth are read up to byte 36, hence the two size tests. With no
        // separate bits the pixels are still in this block, so nothing may be cut from it.
        if (bitsSize > 0 && headerSize >= 40 && bmiSize >= 36) {
            // The pixels must follow the header and palette, as in a bare DIB.
            const uint32_t bitCount = LoadLE16(dib.data() + 14);
            const uint32_t compression = LoadLE32(dib.data() + 16);
            uint64_t colors = LoadLE32(dib.data() + 32);
            // A count of 0 in a picture with a palette means a full one: 256 colours at 8 bits.
            if (colors == 0 && bitCount <= 8) colors = uint64_t(1) << bitCount;
            // A plain 40-byte header with compression 3 is followed by three colour masks, 12
            // bytes. For 8 bits and a full palette this gives 40 + 4 * 256 = 1064, and bytes
            // beyond that would push the pixels out of place.
            const uint64_t used = headerSize + (compression == 3 && headerSize == 40 ? 12 : 0) + 4 * colors;
            if (used < dib.size()) dib.resize(size_t(used));
        }
        dib.insert(dib.end(), r.p + bits, r.p + bits + bitsSize);
        TIEMemStream stream(dib.data(), int64_t(dib.size()));
        auto picture = std::make_unique<TIEBitmap>();
        TIOParamsVals params;
        bool aborted = false;
        TIEProgressRecord progress(aborted);
        std::unique_ptr<TIEMask> mask;
        DecodeBmpStream(stream, picture.get(), int64_t(dib.size()), params, progress, mask,
                        {.withoutFileHeader = true, .ignoreAlpha = true});
        // A picture that did not decode gives null rather than an exception from here, and the
        // callers leave it out or treat it as no picture.
        if (aborted || picture->Width() < 1 || picture->Height() < 1) return nullptr;
        // The canvas gets 24-bit pictures, whatever the depth in the file.
        if (picture->PixelFormat() != ie24RGB && !picture->ConvertPixelFormat(ie24RGB)) return nullptr;
        return picture;
    }
    // A blit: the picture's part onto the logical rectangle; without a
    // picture the raster operation fills the rectangle.
    void Blit(const Record& r, uint32_t rop, std::unique_ptr<TIEBitmap> picture, double sx, double sy, double sw,
              double sh, bool fromBottom, double x, double y, double w, double h) {
        if (!canvas_) return;
        constexpr uint32_t kSrcCopy = 0x00CC0020, kPatCopy = 0x00F00021, kBlackness = 0x00000042,
                           kWhiteness = 0x00FF0062;
        if (!picture) {
            TMetaBrush fill = Brush();
            if (rop == kBlackness) fill = {true, 0, -1};
            if (rop == kWhiteness) fill = {true, 0xFFFFFF, -1};
            // Without a source only three operations have an effect here: the current brush, black
            // or white. Others draw nothing.
            if (rop != kPatCopy && rop != kBlackness && rop != kWhiteness) return;
            TMetaPen none;
            none.Visible = false;
            canvas_->Polygons({MapAll({{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}})}, none, fill, false);
            return;
        }
        // Raster operations that would combine the source with what is already on the canvas are
        // left out; only a plain copy is drawn.
        if (rop != kSrcCopy) return;
        // Some records count the source's y from the bottom row. In a picture 100 high, sy = 10
        // and sh = 30 become 100 - 10 - 30 = 60 from the top.
        if (fromBottom) sy = picture->Height() - sy - sh;
        // Three mapped corners rather than a box, so negative widths and heights reach the canvas
        // as mirrored pictures.
        canvas_->Bitmap(*picture, sx, sy, sw, sh, Map(x, y), Map(x + w, y), Map(x, y + h));
    }

    // --- objects ---------------------------------------------------------------------
    void Select(const GdiObject& o) {
        // The object is copied into the state, so deleting it or refilling its slot later does not
        // change what is selected.
        if (o.kind == GdiObject::Pen) dc_.Pen = o.pen;
        if (o.kind == GdiObject::Brush) dc_.Brush = o.brush;
        if (o.kind == GdiObject::Font) dc_.Font = o.font;
    }
    // The objects Windows supplies, which an EMF picks by number without creating them. Brush
    // values are style, colour, hatch; pen values are style, width, colour. Brush style 1 and pen
    // style 5 are the ones that Brush() and Pen() make invisible.
    void SelectStock(uint32_t index) {
        switch (index) {
        case 0: dc_.Brush = {0, 0xFFFFFF, 0}; break;
        case 1: dc_.Brush = {0, 0xC0C0C0, 0}; break;
        case 2: dc_.Brush = {0, 0x808080, 0}; break;
        case 3: dc_.Brush = {0, 0x404040, 0}; break;
        case 4: dc_.Brush = {0, 0, 0}; break;
        case 5: dc_.Brush = {1, 0, 0}; break;
        case 6: dc_.Pen = {0, 0, 0xFFFFFF}; break;
        case 7: dc_.Pen = {0, 0, 0}; break;
        case 8: dc_.Pen = {5, 0, 0}; break;
        case 18: dc_.Brush = {0, 0xFFFFFF, 0}; break;  // DC_BRUSH
        case 19: dc_.Pen = {0, 0, 0}; break;           // DC_PEN
        default:
            if (index >= 10 && index <= 17) dc_.Font = LogFont();
        }
    }
    // WMF: the lowest free slot; EMF: the slot the record names.
    void Create(GdiObject o) {
        // Slots below the hint are taken, so that a file of many objects is not
        // searched from the start each time.
        for (; freeHint_ < slots_; ++freeHint_)
            if (!objects_.contains(freeHint_)) {
                // The hint moves past the slot just filled, which keeps all slots below it taken.
                // When the table is full the object is dropped.
                objects_[freeHint_++] = std::move(o);
                return;
            }
    }
    void Put(uint32_t index, GdiObject o) {
        // Slot numbers beyond the header's count are ignored, so the map cannot outgrow the
        // declared table.
        if (index < slots_) objects_[index] = std::move(o);
    }

    // The state stack and the canvas are saved together and must stay equally deep. A save past
    // the limit is skipped on both.
    void SaveDc() {
        if (saved_.size() >= kMaxSavedStates) return;
        saved_.push_back(dc_);
        if (canvas_) canvas_->Save();
    }
    // With three states saved, -1 gives keep = 2 and brings back the latest, while 1 gives keep =
    // 0 and brings back the first. An n of 0, or one beyond the stack, is ignored.
    void RestoreDc(int32_t n) {
        // Negative: that many back; positive: the n-th state saved.
        int64_t keep = n < 0 ? int64_t(saved_.size()) + n : int64_t(n) - 1;
        if (keep < 0 || keep >= int64_t(saved_.size())) return;
        dc_ = saved_[size_t(keep)];
        // The states above the chosen one go as well, with one canvas Restore for each, as the
        // canvas only knows single steps.
        while (int64_t(saved_.size()) > keep) {
            saved_.pop_back();
            if (canvas_) canvas_->Restore();
        }
    }
    // The corners are mapped now, so a later change of mapping does not move the clip. They may
    // arrive in either order, depending on the signs of the scales.
    void Clip(bool intersect, double l, double t, double r, double b) {
        if (!canvas_) return;
        if (intersect)
            canvas_->IntersectClip(Map(l, t), Map(r, b));
        else
            canvas_->ExcludeClip(Map(l, t), Map(r, b));
    }

    // --- WMF ---------------------------------------------------------------------------
    std::vector<std::pair<double, double>> WmfPoints(const Record& r, size_t at, uint64_t count) const {
        // Checked before the reserve, so the count in a damaged record cannot ask for memory the
        // record could not fill.
        r.NeedItems(at, count, 4);
        std::vector<std::pair<double, double>> pts;
        pts.reserve(size_t(count));
        for (uint64_t i = 0; i < count; ++i) pts.emplace_back(r.S16(at + 4 * i), r.S16(at + 4 * i + 2));
        return pts;
    }
    // Plays one WMF record; the offsets count from the first parameter. A WMF stores its
    // parameters last to first, so y comes before x and a box reads bottom, right, top, left.
    // Point lists are the exception, with x first.
    void Wmf(const Record& r) {
        switch (r.type) {
        case 0x0201: dc_.BkColor = Colorref(r.U32(0)); break;
        case 0x0102: dc_.BkMode = r.U16(0); break;
        case 0x0103: r.U16(0); break;  // the window always maps onto the frame
        case 0x0106: dc_.Winding = r.U16(0) == 2; break;
        case 0x0209: dc_.TextColor = Colorref(r.U32(0)); break;
        case 0x012E: dc_.TextAlign = r.U16(0); break;
        case 0x020B: dc_.WOy = r.S16(0), dc_.WOx = r.S16(2); break;
        case 0x020C:
            // A zero extent is ignored, since Scales divides by it.
            if (r.S16(0) != 0 && r.S16(2) != 0) dc_.WEy = r.S16(0), dc_.WEx = r.S16(2);
            break;
        case 0x020F: dc_.WOy += r.S16(0), dc_.WOx += r.S16(2); break;
        case 0x0410: {
            const int16_t yd = r.S16(0), yn = r.S16(2), xd = r.S16(4), xn = r.S16(6);
            // Multiplies the extent by numerator over denominator: 1000 with 1 over 2 becomes 500.
            // Zeros are refused on both sides, as either would lead to a division by zero here or
            // in Scales.
            if (yd != 0 && xd != 0 && yn != 0 && xn != 0) dc_.WEy = dc_.WEy * yn / yd, dc_.WEx = dc_.WEx * xn / xd;
            break;
        }
        case 0x020D: case 0x020E: case 0x0211: case 0x0412:
            // The frame, not the metafile, decides where a WMF lands on the target.
            r.U16(0);
            break;
        case 0x0213: {
            const double y = r.S16(0), x = r.S16(2);
            Line(MapAll({{dc_.CurX, dc_.CurY}, {x, y}}));
            dc_.CurX = x, dc_.CurY = y;
            break;
        }
        case 0x0214: dc_.CurY = r.S16(0), dc_.CurX = r.S16(2); break;
        case 0x0415: Clip(false, r.S16(6), r.S16(4), r.S16(2), r.S16(0)); break;
        case 0x0416: Clip(true, r.S16(6), r.S16(4), r.S16(2), r.S16(0)); break;
        case 0x012C: if (canvas_) canvas_->ResetClip(); break;
        case 0x0817: case 0x081A: case 0x0830:
            // Offsets 14 down to 8 hold the box, 6 and 4 the start point, and 2 and 0 the end
            // point.
            ArcShape(r.type == 0x0817 ? ArcKind::Arc : r.type == 0x081A ? ArcKind::Pie : ArcKind::Chord, r.S16(14),
                     r.S16(12), r.S16(10), r.S16(8), r.S16(6), r.S16(4), r.S16(2), r.S16(0));
            break;
        case 0x0418: Ellipse(r.S16(6), r.S16(4), r.S16(2), r.S16(0)); break;
        case 0x041B: Rectangle(r.S16(6), r.S16(4), r.S16(2), r.S16(0)); break;
        case 0x061C: RoundRect(r.S16(10), r.S16(8), r.S16(6), r.S16(4), r.S16(2), r.S16(0)); break;
        case 0x001E: SaveDc(); break;
        case 0x0127: RestoreDc(r.S16(0)); break;
        case 0x041F: {
            const uint32_t color = Colorref(r.U32(0));
            const double y = r.S16(4), x = r.S16(6);
            TMetaPen none;
            none.Visible = false;
            if (canvas_) {
                const TMetaPoint a = Map(x, y);
                // A pixel is played as a square one target pixel wide, set after mapping, so it
                // stays one pixel at any scale.
                canvas_->Polygons({{a, {a.x + 1, a.y}, {a.x + 1, a.y + 1}, {a.x, a.y + 1}}}, none, {true, color, -1},
                                  false);
            }
            break;
        }
        case 0x0521: {
            const uint16_t count = r.U16(0);
            r.NeedItems(2, count, 1);
            // The string is padded to an even length and the position follows it: for 5 characters
            // it starts at 2 + 6 = 8.
            const size_t after = 2 + ((count + 1u) & ~1u);
            const double y = r.S16(after), x = r.S16(after + 2);
            Text(x, y, EightBitToUtf8(r.p + 2, count, dc_.Font.Charset), 0, nullptr);
            break;
        }
        case 0x0A32: {
            const double y = r.S16(0), x = r.S16(2);
            const uint16_t count = r.U16(4), options = r.U16(6);
            size_t at = 8;
            double rect[4];
            // The rectangle is stored only when the opaque or the clipping option is set, and then
            // the text starts 8 bytes later.
            const bool withRect = (options & 6) != 0;
            if (withRect) {
                rect[0] = r.S16(8), rect[1] = r.S16(10), rect[2] = r.S16(12), rect[3] = r.S16(14);
                at = 16;
            }
            r.NeedItems(at, count, 1);
            Text(x, y, EightBitToUtf8(r.p + at, count, dc_.Font.Charset), options, withRect ? rect : nullptr);
            break;
        }
        case 0x0324: case 0x0325: {
            const uint16_t count = r.U16(0);
            const auto pts = WmfPoints(r, 2, count);
            if (r.type == 0x0325)
                Line(MapAll(pts));
            else if (!pts.empty())
                Fill({MapAll(pts)});
            break;
        }
        case 0x0538: {
            const uint16_t polys = r.U16(0);
            // Checks the table of point counts; WmfPoints then checks each outline, so the total
            // needs no check of its own.
            r.NeedItems(2, polys, 2);
            size_t at = 2 + 2 * size_t(polys);
            std::vector<std::vector<TMetaPoint>> outlines;
            for (uint16_t i = 0; i < polys; ++i) {
                const uint16_t n = r.U16(2 + 2 * i);
                outlines.push_back(MapAll(WmfPoints(r, at, n)));
                at += 4 * size_t(n);
            }
            if (!outlines.empty()) Fill(std::move(outlines));
            break;
        }
        case 0x012D: {
            const uint16_t index = r.U16(0);
            // A number with no object behind it leaves the selection as it was.
            if (const auto o = objects_.find(index); o != objects_.end()) Select(o->second);
            break;
        }
        case 0x01F0: {
            const uint16_t index = r.U16(0);
            // Lowering the hint keeps its promise that nothing below it is free, and the next
            // Create reuses the lowest gap, as the file's slot numbers expect.
            if (objects_.erase(index)) freeHint_ = std::min<size_t>(freeHint_, index);
            break;
        }
        case 0x02FA: {
            GdiObject o = Object(GdiObject::Pen);
            // The width is a point of which only x is used; its y lies at offset 4, and so the
            // colour starts at 6.
            o.pen = {r.U16(0), double(r.S16(2)), Colorref(r.U32(6))};
            Create(o);
            break;
        }
        case 0x02FC: {
            GdiObject o = Object(GdiObject::Brush);
            o.brush = {r.U16(0), Colorref(r.U32(2)), r.U16(6)};
            Create(o);
            break;
        }
        case 0x02FB: {
            GdiObject o = Object(GdiObject::Font);
            LogFont& f = o.font;
            f.Height = r.S16(0);
            f.Escapement = r.S16(4);
            f.Weight = r.S16(8);
            // Covers the single bytes read directly through p below.
            r.Need(18);
            f.Italic = r.p[10] != 0, f.Underline = r.p[11] != 0, f.StrikeOut = r.p[12] != 0, f.Charset = r.p[13];
            // The name ends at a zero, at 32 bytes or at the end of the record, whichever comes
            // first.
            for (size_t i = 18; i < r.size && i < 18 + 32 && r.p[i] != 0; ++i) f.Face += char(r.p[i]);
            // The name is converted with charset 0, and so as CP1252, not with the charset that
            // the font's text uses.
            f.Face = EightBitToUtf8(reinterpret_cast<const uint8_t*>(f.Face.data()), f.Face.size(), 0);
            Create(o);
            break;
        }
        case 0x00F7: case 0x01F9: case 0x0142: case 0x06FF:
            // Palettes, pattern brushes and regions still take a slot; a pattern
            // brush paints in a grey of its own.
            Create(Object(r.type == 0x01F9 || r.type == 0x0142 ? GdiObject::Brush : GdiObject::Other,
                          {0, 0x808080, 0}));
            break;
        case 0x061D: {
            const uint32_t rop = r.U32(0);
            Blit(r, rop, nullptr, 0, 0, 0, 0, false, r.S16(10), r.S16(8), r.S16(6), r.S16(4));
            break;
        }
        case 0x0F43: {
            const uint32_t rop = r.U32(0);
            // At least one byte has to follow the 22 bytes of parameters, or r.size - 22 would
            // wrap round.
            r.Need(23);
            // Header, palette and pixels form one block in a WMF, so it is all passed as the
            // header part, with an empty range at the record's end for the bits.
            auto pic = Dib(r, 22, r.size - 22, r.size, 0);
            Blit(r, rop, std::move(pic), r.S16(12), r.S16(10), r.S16(8), r.S16(6), true, r.S16(20), r.S16(18),
                 r.S16(16), r.S16(14));
            break;
        }
        case 0x0B41: {
            const uint32_t rop = r.U32(0);
            if (r.size <= 22) {  // no bitmap: a reserved word before the destination
                Blit(r, rop, nullptr, 0, 0, 0, 0, false, r.S16(20), r.S16(18), r.S16(16), r.S16(14));
                break;
            }
            auto pic = Dib(r, 20, r.size - 20, r.size, 0);
            Blit(r, rop, std::move(pic), r.S16(10), r.S16(8), r.S16(6), r.S16(4), false, r.S16(18), r.S16(16),
                 r.S16(14), r.S16(12));
            break;
        }
        case 0x0940: {
            const uint32_t rop = r.U32(0);
            if (r.size <= 18) {
                Blit(r, rop, nullptr, 0, 0, 0, 0, false, r.S16(16), r.S16(14), r.S16(12), r.S16(10));
                break;
            }
            auto pic = Dib(r, 16, r.size - 16, r.size, 0);
            // This record has one size for source and destination: it copies without stretching in
            // logical units.
            const double w = r.S16(10), h = r.S16(8);
            Blit(r, rop, std::move(pic), r.S16(6), r.S16(4), w, h, false, r.S16(14), r.S16(12), w, h);
            break;
        }
        default: break;  // escapes and records that draw nothing we keep
        }
    }

    // --- EMF -------------------------------------------------------------------------
    std::vector<std::pair<double, double>> EmfPoints(const Record& r, size_t at, uint64_t count, bool small) const {
        // Points are two 16-bit or two 32-bit numbers, with x first in both forms.
        const size_t item = small ? 4 : 8;
        r.NeedItems(at, count, item);
        std::vector<std::pair<double, double>> pts;
        pts.reserve(size_t(count));
        for (uint64_t i = 0; i < count; ++i) {
            if (small)
                pts.emplace_back(r.S16(at + 4 * i), r.S16(at + 4 * i + 2));
            else
                pts.emplace_back(r.S32(at + 8 * i), r.S32(at + 8 * i + 4));
        }
        return pts;
    }
    // Bytes 8 to 24 hold the bounding box, which is not used; the count follows at 24 and the
    // points at 28.
    void EmfPoly(const Record& r, bool small) {
        const uint32_t count = r.U32(24);
        auto pts = EmfPoints(r, 28, count, small);
        // 85 becomes 2, 86 becomes 3, and so on to 89, which becomes 6.
        const uint32_t kind = small ? r.type - 83 : r.type;  // the 16-bit records follow the same order
        switch (kind) {
        case 2: Bezier(pts, false); break;                  // POLYBEZIER
        case 3: if (!pts.empty()) Fill({MapAll(pts)}); break;  // POLYGON
        case 4: Line(MapAll(pts)); break;                  // POLYLINE
        case 5:                                            // POLYBEZIERTO
            // These records continue from the current position, which becomes the first point. The
            // list is then never empty, so taking its last point is valid even for a count of 0.
            pts.insert(pts.begin(), {dc_.CurX, dc_.CurY});
            Bezier(pts, true);
            break;
        case 6:                                            // POLYLINETO
            pts.insert(pts.begin(), {dc_.CurX, dc_.CurY});
            Line(MapAll(pts));
            dc_.CurX = pts.back().first, dc_.CurY = pts.back().second;
            break;
        }
    }
    // Holds the number of outlines, the total of points, a count per outline, and then the points
    // of the outlines one after another.
    void EmfPolyPoly(const Record& r, bool small, bool polygon) {
        const uint32_t polys = r.U32(24), total = r.U32(28);
        r.NeedItems(32, polys, 4);
        const size_t at = 32 + 4 * size_t(polys);
        const auto pts = EmfPoints(r, at, total, small);
        uint64_t used = 0;
        std::vector<std::vector<TMetaPoint>> outlines;
        for (uint32_t i = 0; i < polys; ++i) {
            const uint32_t n = r.U32(32 + 4 * size_t(i));
            // Compared with what remains, so that the sum cannot wrap: with 10 points in total and
            // 7 used, a count of 4 is refused.
            if (n > total - used) Refuse(true, "outline counts exceed the " + std::to_string(total) + " points");
            std::vector<std::pair<double, double>> one(pts.begin() + std::ptrdiff_t(used),
                                                       pts.begin() + std::ptrdiff_t(used + n));
            used += n;
            if (polygon)
                outlines.push_back(MapAll(one));
            else
                Line(MapAll(one));
        }
        // Polygons go out together for the winding rule, while the polylines were drawn one by one
        // above.
        if (polygon && !outlines.empty()) Fill(std::move(outlines));
    }
    // Plays one EMF record; the offsets count from the record's start, so the parameters begin at
    // 8. Unlike in a WMF, x comes before y and a box reads left, top, right, bottom.
    void Emf(const Record& r) {
        switch (r.type) {
        case 1: break;  // the header, read by Load
        case 2: case 3: case 4: case 5: case 6: EmfPoly(r, false); break;
        case 85: case 86: case 87: case 88: case 89: EmfPoly(r, true); break;
        case 7: EmfPolyPoly(r, false, false); break;
        case 8: EmfPolyPoly(r, false, true); break;
        case 90: EmfPolyPoly(r, true, false); break;
        case 91: EmfPolyPoly(r, true, true); break;
        case 9:
            if (r.S32(8) != 0 && r.S32(12) != 0) dc_.WEx = r.S32(8), dc_.WEy = r.S32(12);
            break;
        case 10: dc_.WOx = r.S32(8), dc_.WOy = r.S32(12); break;
        case 11:
            // A zero viewport extent would squash the drawing to nothing, so it is ignored like a
            // zero window extent.
            if (r.S32(8) != 0 && r.S32(12) != 0) dc_.VEx = r.S32(8), dc_.VEy = r.S32(12);
            break;
        case 12: dc_.VOx = r.S32(8), dc_.VOy = r.S32(12); break;
        case 17: {
            const uint32_t mode = r.U32(8);
            // An unknown mode leaves the current one in force.
            if (mode >= MM_TEXT && mode <= MM_ANISOTROPIC) dc_.MapMode = int32_t(mode);
            break;
        }
        case 18: dc_.BkMode = int32_t(r.U32(8)); break;
        case 19: dc_.Winding = r.U32(8) == 2; break;
        case 22: dc_.TextAlign = r.U32(8); break;
        case 24: dc_.TextColor = Colorref(r.U32(8)); break;
        case 25: dc_.BkColor = Colorref(r.U32(8)); break;
        case 27: dc_.CurX = r.S32(8), dc_.CurY = r.S32(12); break;
        case 29: Clip(false, r.S32(8), r.S32(12), r.S32(16), r.S32(20)); break;
        case 30: Clip(true, r.S32(8), r.S32(12), r.S32(16), r.S32(20)); break;
        case 33: SaveDc(); break;
        case 34: RestoreDc(r.S32(8)); break;
        case 37: {
            const uint32_t index = r.U32(8);
            // The top bit marks a stock object; other numbers refer to the file's own table.
            if (index & 0x80000000u)
                SelectStock(index & 0x7FFFFFFFu);
            else if (const auto o = objects_.find(index); o != objects_.end())
                Select(o->second);
            break;
        }
        case 38: {
            GdiObject o = Object(GdiObject::Pen);
            o.pen = {int32_t(r.U32(12)), double(r.S32(16)), Colorref(r.U32(24))};
            Put(r.U32(8), o);
            break;
        }
        case 95: {  // EXTCREATEPEN
            GdiObject o = Object(GdiObject::Pen);
            // An extended pen has its style at 28, after the place and size of an optional bitmap,
            // and its width as an unsigned number.
            o.pen = {int32_t(r.U32(28)), double(r.U32(32)), Colorref(r.U32(40))};
            if (o.pen.Width > 1e6) o.pen.Width = 1e6;
            Put(r.U32(8), o);
            break;
        }
        case 39: {
            GdiObject o = Object(GdiObject::Brush);
            o.brush = {int32_t(r.U32(12)), Colorref(r.U32(16)), int32_t(r.U32(20))};
            Put(r.U32(8), o);
            break;
        }
        case 93: case 94:  // CREATEMONOBRUSH, CREATEDIBPATTERNBRUSHPT
            // The pattern itself is not played: the brush is a mid grey, as for the pattern
            // brushes of a WMF.
            Put(r.U32(8), Object(GdiObject::Brush, {0, 0x808080, 0}));
            break;
        case 49:  // CREATEPALETTE
            Put(r.U32(8), Object(GdiObject::Other));
            break;
        case 40: {
            const uint32_t index = r.U32(8);
            objects_.erase(index);
            break;
        }
        case 82: {  // EXTCREATEFONTINDIRECTW
            GdiObject o = Object(GdiObject::Font);
            LogFont& f = o.font;
            f.Height = r.S32(12);
            f.Escapement = r.S32(20);
            f.Weight = r.S32(28);
            // The face name takes 64 bytes from offset 40, so 104 bytes cover both the flags and
            // the 32 characters searched below.
            r.Need(12 + 28 + 64);
            f.Italic = r.p[32] != 0, f.Underline = r.p[33] != 0, f.StrikeOut = r.p[34] != 0, f.Charset = r.p[35];
            size_t n = 0;
            while (n < 32 && LoadLE16(r.p + 40 + 2 * n) != 0) ++n;
            f.Face = Utf16ToUtf8(r.p + 40, n);
            Put(r.U32(8), o);
            break;
        }
        case 42: Ellipse(r.S32(8), r.S32(12), r.S32(16), r.S32(20)); break;
        case 43: Rectangle(r.S32(8), r.S32(12), r.S32(16), r.S32(20)); break;
        case 44: RoundRect(r.S32(8), r.S32(12), r.S32(16), r.S32(20), r.S32(24), r.S32(28)); break;
        case 45: case 46: case 47:
            // Offsets 8 to 20 hold the box, 24 and 28 the start point, and 32 and 36 the end
            // point.
            ArcShape(r.type == 45 ? ArcKind::Arc : r.type == 46 ? ArcKind::Chord : ArcKind::Pie, r.S32(8), r.S32(12),
                     r.S32(16), r.S32(20), r.S32(24), r.S32(28), r.S32(32), r.S32(36));
            break;
        case 54: {
            const double x = r.S32(8), y = r.S32(12);
            Line(MapAll({{dc_.CurX, dc_.CurY}, {x, y}}));
            dc_.CurX = x, dc_.CurY = y;
            break;
        }
        case 15: {  // SETPIXELV
            const TMetaPoint a = Map(r.S32(8), r.S32(12));
            TMetaPen none;
            none.Visible = false;
            if (canvas_)
                canvas_->Polygons({{a, {a.x + 1, a.y}, {a.x + 1, a.y + 1}, {a.x, a.y + 1}}}, none,
                                  {true, Colorref(r.U32(16)), -1}, false);
            break;
        }
        case 75: {  // EXTSELECTCLIPRGN: only the reset (no region, RGN_COPY) is played
            if (r.U32(8) == 0 && r.U32(12) == 5 && canvas_) canvas_->ResetClip();
            break;
        }
        case 83: case 84: {  // EXTTEXTOUTA, EXTTEXTOUTW
            const double x = r.S32(36), y = r.S32(40);
            const uint32_t count = r.U32(44), offset = r.U32(48), options = r.U32(52);
            // The rectangle is stored in this record whatever the options say, so it is always
            // read but passed on only when an option uses it.
            double rect[4] = {double(r.S32(56)), double(r.S32(60)), double(r.S32(64)), double(r.S32(68))};
            const bool wide = r.type == 84;
            // The text lies at an offset the file chooses, counted from the record's start, so the
            // whole run is checked before the conversion reads it.
            r.NeedItems(offset, count, wide ? 2 : 1);
            Text(x, y, wide ? Utf16ToUtf8(r.p + offset, count) : EightBitToUtf8(r.p + offset, count, dc_.Font.Charset),
                 options, (options & 6) ? rect : nullptr);
            break;
        }
        case 76: case 77: {  // BITBLT, STRETCHBLT
            const double x = r.S32(24), y = r.S32(28), w = r.S32(32), h = r.S32(36);
            const uint32_t rop = r.U32(40);
            const double sx = r.S32(44), sy = r.S32(48);
            const uint32_t offBmi = r.U32(84), cbBmi = r.U32(88), offBits = r.U32(92), cbBits = r.U32(96);
            // Type 76 has no source size of its own and takes the destination's; type 77 states
            // one at 100 and 104.
            double sw = w, sh = h;
            if (r.type == 77) sw = r.S32(100), sh = r.S32(104);
            std::unique_ptr<TIEBitmap> pic;
            // No bitmap header means an operation without a source, which Blit plays as a fill.
            // The check inside keeps a picture that failed to decode from being taken for that.
            if (cbBmi != 0) {
                pic = Dib(r, offBmi, cbBmi, offBits, cbBits);
                if (!pic) break;  // a picture the BMP reader refuses is not drawn
            }
            Blit(r, rop, std::move(pic), sx, sy, sw, sh, false, x, y, w, h);
            break;
        }
        case 81: {  // STRETCHDIBITS
            const double x = r.S32(24), y = r.S32(28), sx = r.S32(32), sy = r.S32(36), sw = r.S32(40), sh = r.S32(44);
            const uint32_t offBmi = r.U32(48), cbBmi = r.U32(52), offBits = r.U32(56), cbBits = r.U32(60);
            const uint32_t rop = r.U32(68);
            const double w = r.S32(72), h = r.S32(76);
            if (cbBmi == 0) break;
            auto pic = Dib(r, offBmi, cbBmi, offBits, cbBits);
            // The source's y counts from the bottom here, hence the true.
            if (pic) Blit(r, rop, std::move(pic), sx, sy, sw, sh, true, x, y, w, h);
            break;
        }
        default: break;  // paths, world transforms, comments and what draws nothing we keep
        }
    }

    // Borrowed from the TMetafilePicture; records point straight into it, so it must not change
    // during a walk.
    const std::vector<uint8_t>& bytes_;
    size_t first_;
    bool enhanced_;
    // Null during the check made by Load, so drawing code has to test it before use.
    IMetaCanvas* canvas_;
    // The table holds as many slots as the header states; only the used ones are kept.
    size_t slots_;
    // Keyed by slot number. A large table declared in the header costs nothing until objects are
    // created.
    std::unordered_map<size_t, GdiObject> objects_;
    size_t freeHint_ = 0;
    // As deep as the canvas's own stack, because both are pushed and popped together.
    std::vector<DcState> saved_;
    DcState dc_;
    // From device units to target pixels: subtract ox_ and oy_, then multiply by fx_ and fy_. For
    // a WMF they keep these defaults and change nothing.
    double fx_ = 1, fy_ = 1, ox_ = 0, oy_ = 0;
};

}  // namespace

// Replaces the factory for later calls of Draw; a null one makes Draw do nothing.
void TMetafilePicture::SetCanvasFactory(TCanvasFactory factory) {
    gCanvasFactory.store(factory);
}

// Reads a metafile from the stream's current position, which need not be its start, and leaves the
// stream just after it. Throws EInvalidGraphic when the data is not a metafile or a record is
// malformed; the stream's position is then not put back.
std::unique_ptr<TMetafilePicture> TMetafilePicture::Load(TStream& stream) {
    const int64_t start = stream.Position();
    const int64_t available = std::max<int64_t>(stream.Size() - start, 0);
    uint8_t head[88] = {};
    // 88 bytes cover the part of the EMF header used here, and more than the 40 of both WMF
    // headers. A shorter file gives a smaller count, which the tests below compare with what they
    // read.
    const int64_t got = ReadFully(stream, head, std::min<int64_t>(sizeof head, available));
    std::unique_ptr<TMetafilePicture> m(new TMetafilePicture());
    int64_t length = 0;
    // The type alone is not enough, as a plain WMF also begins with a 1; the signature at 40
    // decides.
    if (got >= 88 && LoadLE32(head) == 1 && LoadLE32(head + 40) == kEmfSignature) {
        m->enhanced_ = true;
        const uint32_t headerSize = LoadLE32(head + 4);
        const uint32_t nBytes = LoadLE32(head + 48);
        if (headerSize < 88 || headerSize > nBytes) Refuse(true, "header of " + std::to_string(headerSize) + " bytes");
        // A file cut short keeps the records it holds; each must fit.
        length = std::min<int64_t>(nBytes, available);
        // The EMF header is itself a record, so the walk starts with it and Emf passes over it.
        m->firstRecord_ = 0;
        m->objectCount_ = LoadLE16(head + 56);
        const int32_t bl = int32_t(LoadLE32(head + 8)), bt = int32_t(LoadLE32(head + 12));
        const int32_t br = int32_t(LoadLE32(head + 16)), bb = int32_t(LoadLE32(head + 20));
        const int32_t fl = int32_t(LoadLE32(head + 24)), ft = int32_t(LoadLE32(head + 28));
        const int32_t fr = int32_t(LoadLE32(head + 32)), fb = int32_t(LoadLE32(head + 36));
        const int32_t devX = int32_t(LoadLE32(head + 72)), devY = int32_t(LoadLE32(head + 76));
        const int32_t mmX = int32_t(LoadLE32(head + 80)), mmY = int32_t(LoadLE32(head + 84));
        // Reference pixels per 0.01 mm, else the reference screen's.
        const double px = devX > 0 && mmX > 0 ? double(devX) / (mmX * 100.0) : kScreenDpi / 2540;
        const double py = devY > 0 && mmY > 0 ? double(devY) / (mmY * 100.0) : kScreenDpi / 2540;
        double w, h;
        // The frame is in units of 0.01 mm. With a reference device of 1920 pixels on 508 mm, a
        // frame of 10000 spans about 378 device pixels, and the natural width is 10000 * 96 /
        // 2540, also 378. The two differ when the reference device is not at 96 dpi.
        if (int64_t(fr) - fl > 0 && int64_t(fb) - ft > 0) {
            m->frameLeft_ = fl * px, m->frameTop_ = ft * py;
            m->frameWidth_ = (double(fr) - fl) * px, m->frameHeight_ = (double(fb) - ft) * py;
            w = (double(fr) - fl) * kScreenDpi / 2540, h = (double(fb) - ft) * kScreenDpi / 2540;
        } else {
            m->frameLeft_ = bl, m->frameTop_ = bt;
            // The bounds include their last pixel, hence the 1: 0 to 99 is 100 wide.
            m->frameWidth_ = double(br) - bl + 1, m->frameHeight_ = double(bb) - bt + 1;
            w = m->frameWidth_, h = m->frameHeight_;
        }
        // Clamped as a double first, because converting a value beyond the range of int32_t is
        // undefined.
        m->width_ = int32_t(std::clamp(std::nearbyint(w), 0.0, double(INT32_MAX)));
        m->height_ = int32_t(std::clamp(std::nearbyint(h), 0.0, double(INT32_MAX)));
    } else {
        size_t header = 0;
        double inch = 0;
        bool placeable = false;
        int16_t bbox[4] = {};
        if (got >= 4 && LoadLE32(head) == kPlaceableKey) {
            // The placeable header is 22 bytes and the ordinary one that follows is 18.
            if (got < 22 + 18) Refuse(false, "placeable header without a metafile header");
            placeable = true;
            for (int i = 0; i < 4; ++i) bbox[i] = int16_t(LoadLE16(head + 6 + 2 * i));
            inch = LoadLE16(head + 14);
            header = 22;
        }
        if (got < int64_t(header) + 18) throw EInvalidGraphic("not a metafile");
        const uint8_t* h = head + header;
        const uint16_t type = LoadLE16(h), headerWords = LoadLE16(h + 2);
        // Types 1 and 2 with a header of nine words are all that tells a WMF from other data, so
        // both are required.
        if ((type != 1 && type != 2) || headerWords != 9) throw EInvalidGraphic("not a metafile");
        m->objectCount_ = LoadLE16(h + 10);
        const int64_t words = LoadLE32(h + 6);
        // The size in the header counts words from the ordinary header on, so the placeable part
        // is added. At least that header is kept, and never more than the stream holds.
        length = std::min<int64_t>(int64_t(header) + std::max<int64_t>(words * 2, 18), available);
        m->firstRecord_ = header + 18;
        if (placeable) {
            m->frameLeft_ = bbox[0], m->frameTop_ = bbox[1];
            m->frameWidth_ = double(bbox[2]) - bbox[0], m->frameHeight_ = double(bbox[3]) - bbox[1];
            // A missing resolution is taken as 1440 units per inch, which avoids dividing by zero.
            // A box 2880 wide is then 2880 * 96 / 1440 = 192 pixels.
            if (inch <= 0) inch = 1440;
            m->width_ = int32_t(std::nearbyint(std::abs(m->frameWidth_) * kScreenDpi / inch));
            m->height_ = int32_t(std::nearbyint(std::abs(m->frameHeight_) * kScreenDpi / inch));
        }
    }
    m->bytes_.resize(size_t(length));
    // The head was read only for a look; the copy starts again at the first byte, so that offsets
    // in bytes_ match those in the header.
    stream.Seek(start, soBeginning);
    if (ReadFully(stream, m->bytes_.data(), length) != length)
        Refuse(m->enhanced_, "the stream ended before " + std::to_string(length) + " bytes");
    if (!m->enhanced_ && m->frameWidth_ == 0) {
        // Without the placeable header the first window set is the frame.
        size_t pos = m->firstRecord_;
        bool org = false, ext = false;
        while (pos + 6 <= m->bytes_.size() && !(org && ext)) {
            const uint64_t size = uint64_t(LoadLE32(&m->bytes_[pos])) * 2;
            const uint16_t fn = LoadLE16(&m->bytes_[pos + 4]);
            // A bad size just ends this search; CheckRecords meets the same record later and
            // throws.
            if (size < 6 || size > m->bytes_.size() - pos || fn == 0) break;
            // The parameters are y and then x, two bytes each after the six of the record header,
            // so 10 bytes are the least for reading both.
            if (fn == 0x020B && size >= 10 && !org)
                m->frameTop_ = int16_t(LoadLE16(&m->bytes_[pos + 6])),
                m->frameLeft_ = int16_t(LoadLE16(&m->bytes_[pos + 8])), org = true;
            if (fn == 0x020C && size >= 10 && !ext)
                m->frameHeight_ = int16_t(LoadLE16(&m->bytes_[pos + 6])),
                m->frameWidth_ = int16_t(LoadLE16(&m->bytes_[pos + 8])), ext = true;
            pos += size_t(size);
        }
        // Without units per inch one logical unit counts as one pixel. An extent may be negative
        // for a flipped axis; the frame keeps the sign and the size drops it.
        m->width_ = int32_t(std::abs(m->frameWidth_));
        m->height_ = int32_t(std::abs(m->frameHeight_));
    }
    // Has to come after the frame is settled, as the Player is built from it. An exception here
    // destroys the half-made picture.
    m->CheckRecords();
    stream.Seek(start + length, soBeginning);
    return m;
}

// A complete playback without a canvas: it goes through the same cases as the drawing one, so the
// bounds checks do not have to be written twice. An empty size is raised to 1 for the target.
void TMetafilePicture::CheckRecords() const {
    Player(bytes_, firstRecord_, enhanced_, nullptr, std::max(width_, 1), std::max(height_, 1), frameLeft_, frameTop_,
           frameWidth_, frameHeight_, objectCount_)
        .Run();
}

// Draws onto the canvas, stretched to the given size in pixels. Each call has a new Player and a
// new budget, so playing twice gives the same result and leaves the picture unchanged.
void TMetafilePicture::Play(IMetaCanvas& canvas, double targetWidth, double targetHeight) const {
    TBudgetCanvas budget(canvas, targetWidth, targetHeight);
    Player(bytes_, firstRecord_, enhanced_, &budget, targetWidth, targetHeight, frameLeft_, frameTop_, frameWidth_,
           frameHeight_, objectCount_)
        .Run();
}

void TMetafilePicture::Draw(TIEBitmap& target) {
    // Loaded once into a local, so that the pointer tested is the one called even if another
    // thread changes it in between.
    const TCanvasFactory factory = gCanvasFactory.load();
    if (!factory || target.Width() < 1 || target.Height() < 1) return;
    std::unique_ptr<IMetaCanvas> canvas = factory(target);
    // The target's whole area is used; the picture's proportions are the caller's concern.
    if (canvas) Play(*canvas, target.Width(), target.Height());
}

// Hands the loader out under the general IMetafile interface; exceptions from it pass through.
std::unique_ptr<IMetafile> TMetafilePlayerRenderer::Load(TStream& stream) {
    return TMetafilePicture::Load(stream);
}

}  // namespace ie
