// The metafile player drawing with QPainter (Qt's offscreen platform), through
// the input/output object as the programs use it: WMF and EMF files put
// together here with known shapes, an EMF that fig2dev wrote, hostile record
// sizes and counts, and every cut of a file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "bytebuilder.h"
#include "codeckit.h"
#include "core/iebitmap.h"
#include "core/ieexcept.h"
#include "core/ieguard.h"
#include "core/iestream.h"
#include "enginetest.h"
#include "io/ieimageio.h"
#include "io/iemetafile.h"
#include "metaplayer.h"
#include "qtmetafile.h"
#include "testsupport.h"

using namespace ie;
using namespace testsupport;

namespace {

// A placeable WMF: the frame in logical units and their units per inch.
struct WmfBuilder {
    ByteBuilder b;
    explicit WmfBuilder(int16_t l, int16_t t, int16_t r, int16_t bo, uint16_t inch, uint16_t objects = 8) {
        b.u32(0x9AC6CDD7).u16(0).u16(uint16_t(l)).u16(uint16_t(t)).u16(uint16_t(r)).u16(uint16_t(bo)).u16(inch).u32(0);
        uint16_t sum = 0;
        for (size_t i = 0; i < 20; i += 2) sum ^= LoadLE16(&b.b[i]);
        b.u16(sum);
        b.u16(1).u16(9).u16(0x300).u32(0).u16(objects).u32(0).u16(0);
    }
    // A record of 16-bit parameters, in the order they are stored.
    WmfBuilder& rec(uint16_t fn, std::initializer_list<int> params) {
        b.u32(uint32_t(3 + params.size())).u16(fn);
        for (int p : params) b.u16(uint16_t(p));
        return *this;
    }
    WmfBuilder& bytes(uint16_t fn, const std::vector<uint8_t>& params) {
        b.u32(uint32_t(3 + (params.size() + 1) / 2)).u16(fn).raw(params);
        if (params.size() & 1) b.u8(0);
        return *this;
    }
    std::vector<uint8_t> done() {
        rec(0, {});
        b.put32(22 + 6, uint32_t((b.size() - 22) / 2));
        return b.b;
    }
};

// An EMF of 96 × 48 reference pixels at 96 DPI (its frame in 0.01 mm).
struct EmfBuilder {
    ByteBuilder b;
    uint32_t records = 1;
    EmfBuilder() {
        b.u32(1).u32(88).u32(0).u32(0).u32(95).u32(47).u32(0).u32(0).u32(2540).u32(1270);
        b.u32(0x464D4520).u32(0x10000).u32(0).u32(0).u16(8).u16(0).u32(0).u32(0).u32(0);
        b.u32(960).u32(960).u32(254).u32(254);
    }
    EmfBuilder& rec(uint32_t type, std::initializer_list<int> params) {
        b.u32(type).u32(uint32_t(8 + 4 * params.size()));
        for (int p : params) b.u32(uint32_t(p));
        ++records;
        return *this;
    }
    EmfBuilder& bytes(uint32_t type, const std::vector<uint8_t>& params) {
        b.u32(type).u32(uint32_t(8 + params.size())).raw(params);
        ++records;
        return *this;
    }
    std::vector<uint8_t> done() {
        rec(14, {0, 16, 20});
        b.put32(48, uint32_t(b.size()));
        b.put32(52, records);
        return b.b;
    }
};

std::vector<uint8_t> ExtTextOutW(int x, int y, const char16_t* text) {
    const size_t n = std::char_traits<char16_t>::length(text);
    ByteBuilder p;
    p.zeros(16).u32(1).u32(0).u32(0);                      // bounds, graphics mode, scales
    const uint32_t offString = 76, offDx = uint32_t(76 + ((2 * n + 3) & ~size_t(3)));
    p.u32(uint32_t(x)).u32(uint32_t(y)).u32(uint32_t(n)).u32(offString).u32(0).zeros(16).u32(offDx);
    for (size_t i = 0; i < n; ++i) p.u16(uint16_t(text[i]));
    while (p.size() + 8 < offDx) p.u8(0);
    for (size_t i = 0; i < n; ++i) p.u32(10);
    return p.b;
}

// EXTCREATEFONTINDIRECTW: slot, height, weight, face.
std::vector<uint8_t> Font(int slot, int height) {
    ByteBuilder p;
    p.u32(uint32_t(slot)).u32(uint32_t(height)).u32(0).u32(0).u32(0).u32(700).u8(0).u8(0).u8(0).u8(0).u32(0);
    for (char16_t c : std::u16string_view(u"DejaVu Sans")) p.u16(uint16_t(c));
    p.zeros(64 - 2 * 11);
    return p.b;
}

// A 2 × 2 24-bit DIB, bottom-up: its top row red, green; bottom blue, white.
std::vector<uint8_t> Dib2x2() {
    ByteBuilder d;
    d.u32(40).u32(2).u32(2).u16(1).u16(24).u32(0).u32(16).zeros(16);
    d.raw({255, 0, 0, 255, 255, 255, 0, 0}).raw({0, 0, 255, 0, 255, 0, 0, 0});
    return d.b;
}

class Metafiles : public EngineTest {
protected:
    Metafiles() { InstallMetafileRenderer(&QtMetafileRenderer()); }
    ~Metafiles() override { InstallMetafileRenderer(nullptr); }

    // The metafile drawn at width × height (-1: by the other side or natural).
    TImageIO& Draw(const std::vector<uint8_t>& bytes, int32_t width = -1, int32_t height = -1) {
        TMemoryStream s(bytes);
        io_.ImportMetafile(s, width, false, height);
        return io_;
    }
    uint32_t Rgb(int x, int y) {
        const TRGB p = *io_.IEBitmap()->PixelRGBPointer(x, y);
        return uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b;
    }
    // Pixels of the box that are not white.
    int Inked(int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += Rgb(x, y) != 0xFFFFFF;
        return n;
    }
    TImageIO io_;
};

// Logical units of 200 × 100 at 192 per inch: 100 × 50 pixels, half a unit each.
std::vector<uint8_t> ShapesWmf() {
    WmfBuilder w(0, 0, 200, 100, 192);
    w.rec(0x020B, {0, 0}).rec(0x020C, {100, 200});
    w.rec(0x02FA, {0, 0, 0, 0, 0});                // pen 0: solid, width 0, black
    w.rec(0x02FC, {0, 0x00FF, 0x0000, 0});         // brush 1: solid red (0x000000FF)
    w.rec(0x012D, {0}).rec(0x012D, {1});
    w.rec(0x041B, {80, 100, 20, 20});              // rectangle 20,20 – 100,80
    w.rec(0x02FA, {0, 2, 0, 0x0000, 0x00FF});      // pen 2: width 2, blue (0x00FF0000)
    w.rec(0x012D, {2});
    w.rec(0x0214, {20, 120}).rec(0x0213, {20, 180});  // line 120,20 – 180,20
    ByteBuilder font;
    font.u16(uint16_t(-40)).u16(0).u16(0).u16(0).u16(700).u8(0).u8(0).u8(0).u8(238).zeros(4).raw("DejaVu Sans").u8(0);
    w.bytes(0x02FB, font.b).rec(0x012D, {3});
    w.rec(0x0209, {0x8000, 0}).rec(0x0102, {1});   // green text, transparent
    w.bytes(0x0521, ByteBuilder().u16(2).raw("\xC8u").u16(50).u16(120).b);  // "Ču" at 120,50 (CP1250)
    return w.done();
}

TEST_F(Metafiles, WmfShapesLandOnTheirPixels) {
    TImageIO& io = Draw(ShapesWmf());
    ASSERT_FALSE(io.Aborting()) << LastReaderError();
    ASSERT_EQ(io.IEBitmap()->Width(), 100);
    ASSERT_EQ(io.IEBitmap()->Height(), 50);
    EXPECT_EQ(io.Params().FileType, ieftWMF);
    EXPECT_EQ(Rgb(30, 25), 0xFF0000u);   // inside the rectangle
    EXPECT_EQ(Rgb(10, 10), 0x000000u);   // its outline
    EXPECT_EQ(Rgb(5, 5), 0xFFFFFFu);     // outside
    EXPECT_EQ(Rgb(55, 25), 0xFFFFFFu);
    EXPECT_EQ(Rgb(61, 10), 0x0000FFu);   // the line's ends
    EXPECT_EQ(Rgb(89, 10), 0x0000FFu);
    EXPECT_EQ(Rgb(94, 10), 0xFFFFFFu);
    EXPECT_EQ(Rgb(75, 5), 0xFFFFFFu);
    EXPECT_GT(Inked(58, 22, 100, 50), 20);  // the text
    EXPECT_EQ(Inked(0, 42, 50, 50), 0);

    // Twice the size: the same shapes at twice the coordinates.
    Draw(ShapesWmf(), 200, 100);
    ASSERT_EQ(io.IEBitmap()->Width(), 200);
    EXPECT_EQ(Rgb(60, 50), 0xFF0000u);
    EXPECT_EQ(Rgb(150, 20), 0x0000FFu);
    EXPECT_EQ(Rgb(110, 50), 0xFFFFFFu);
}

std::vector<uint8_t> ShapesEmf() {
    EmfBuilder e;
    e.rec(39, {1, 0, 0x00FF00, 0});                  // brush 1: solid green
    e.rec(37, {1}).rec(37, {int(0x80000008)});       // it, and the null pen
    e.rec(43, {10, 10, 40, 30});                     // rectangle
    e.rec(38, {2, 0, 0, 0, 0x0000FF});               // pen 2: red
    e.rec(37, {2});
    e.rec(27, {50, 5}).rec(54, {90, 5});             // line
    e.bytes(82, Font(3, -16)).rec(37, {3});
    e.rec(24, {0}).rec(18, {1}).rec(22, {0});        // black text, transparent, top-left
    e.bytes(84, ExtTextOutW(50, 12, u"Ok"));
    // A window of 1000 × 1000 units on the viewport of the whole picture: a
    // yellow square of 100 units in the bottom-left corner.
    e.rec(33, {});
    e.rec(17, {8}).rec(9, {1000, 1000}).rec(11, {96, 48});
    e.rec(39, {4, 0, 0x00FFFF, 0}).rec(37, {4});
    e.rec(43, {0, 900, 100, 1000});
    e.rec(34, {-1});
    // Clipped to 60,30 – 70,40: a blue fill of 55,25 – 80,45 shows only there.
    e.rec(30, {60, 30, 70, 40});
    e.rec(39, {5, 0, 0xFF0000, 0}).rec(37, {5});
    e.rec(43, {55, 25, 80, 45});
    e.rec(29, {0, 0, 0, 0});
    // A bitmap of 2 × 2 stretched onto 80,30 – 96,46 (without the clip, which restore would remove).
    ByteBuilder blit;
    const std::vector<uint8_t> dib = Dib2x2();
    blit.zeros(16).u32(80).u32(30).u32(0).u32(0).u32(2).u32(2).u32(80).u32(40).u32(120).u32(16).u32(0).u32(0x00CC0020);
    blit.u32(16).u32(16).raw(dib);
    e.rec(75, {0, 5});                               // the clip reset
    e.bytes(81, blit.b);
    return e.done();
}

TEST_F(Metafiles, EmfShapesTransformsClipAndBitmapLandOnTheirPixels) {
    TImageIO& io = Draw(ShapesEmf());
    ASSERT_FALSE(io.Aborting()) << LastReaderError();
    ASSERT_EQ(io.IEBitmap()->Width(), 96);
    ASSERT_EQ(io.IEBitmap()->Height(), 48);
    EXPECT_EQ(io.Params().FileType, ieftEMF);
    EXPECT_EQ(Rgb(20, 20), 0x00FF00u);
    EXPECT_EQ(Rgb(5, 20), 0xFFFFFFu);
    EXPECT_EQ(Rgb(45, 20), 0xFFFFFFu);
    EXPECT_EQ(Rgb(51, 5), 0xFF0000u);
    EXPECT_EQ(Rgb(89, 5), 0xFF0000u);
    EXPECT_EQ(Rgb(93, 5), 0xFFFFFFu);
    EXPECT_GT(Inked(48, 10, 80, 30), 10);             // the text
    EXPECT_EQ(Rgb(4, 46), 0xFFFF00u);                 // the window's square
    EXPECT_EQ(Rgb(12, 40), 0xFFFFFFu);
    EXPECT_EQ(Rgb(65, 35), 0x0000FFu);                // the clip
    EXPECT_EQ(Rgb(57, 27), 0xFFFFFFu);
    EXPECT_EQ(Rgb(75, 42), 0xFFFFFFu);
    EXPECT_EQ(Rgb(84, 34), 0xFF0000u);                // the bitmap's quarters
    EXPECT_EQ(Rgb(92, 34), 0x00FF00u);
    EXPECT_EQ(Rgb(84, 43), 0x0000FFu);
    EXPECT_EQ(Rgb(92, 43), 0xFFFFFFu);
}

// fig2dev's EMF of a red box over a blue line: the box's inside and outside.
TEST_F(Metafiles, AnEmfOfFig2devShowsItsBox) {
    {
        const std::string fig =
            "#FIG 3.2\nLandscape\nCenter\nInches\nLetter\n100.00\nSingle\n-2\n1200 2\n"
            "2 2 0 1 0 4 50 -1 20 0.000 0 0 -1 0 0 5\n\t 1200 1200 3600 1200 3600 2400 1200 2400 1200 1200\n"
            "2 1 0 1 1 7 50 -1 -1 0.000 0 0 -1 0 0 2\n\t 600 3000 4200 3000\n";
        WriteFileBytes(P("box.fig"), std::vector<uint8_t>(fig.begin(), fig.end()));
    }
    Tool("fig2dev -L emf " + Q("box.fig") + " " + Q("box.emf"));
    TImageIO reader;
    reader.ReadFile(P("box.emf").string());
    ASSERT_FALSE(reader.Aborting()) << LastReaderError();
    TIEBitmap& b = *reader.IEBitmap();
    // The frame is 78.75 × 40.65 mm: 298 × 154 pixels at 96 DPI.
    ASSERT_EQ(b.Width(), 298);
    ASSERT_EQ(b.Height(), 154);
    const auto rgb = [&](int x, int y) {
        const TRGB p = *b.PixelRGBPointer(x, y);
        return uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b;
    };
    EXPECT_EQ(rgb(150, 53), 0xFF0000u);
    EXPECT_EQ(rgb(60, 90), 0xFF0000u);
    EXPECT_EQ(rgb(240, 12), 0xFF0000u);
    // Left of the box, and between it and the line: undrawn, hence transparent.
    EXPECT_EQ(b.GetAlphaValue(20, 50), 0);
    EXPECT_EQ(b.GetAlphaValue(150, 125), 0);
    EXPECT_EQ(b.GetAlphaValue(150, 53), 255);
    int blue = 0;
    for (int y = 140; y < 154; ++y) blue += rgb(150, y) == 0x0000FFu;
    EXPECT_GT(blue, 0);
}

TEST_F(Metafiles, RecordsThatDoNotFitAreRefusedBeforeDrawing) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    const auto wmf = [](auto add) {
        WmfBuilder w(0, 0, 100, 100, 96);
        add(w);
        return w.done();
    };
    const auto emf = [](auto add) {
        EmfBuilder e;
        add(e);
        return e.done();
    };
    std::vector<uint8_t> pastEnd = ShapesWmf();
    StoreLE32(&pastEnd[22 + 18], 0x7FFFFFFF);  // the first record's size in words
    std::vector<uint8_t> emfPastEnd = ShapesEmf();
    StoreLE32(&emfPastEnd[88 + 4], 0xFFFFFFF0u);
    const Case cases[] = {
        {"WMF record of no size", wmf([](WmfBuilder& w) { w.b.u32(0).u16(0x0213); }), "size of 0"},
        {"WMF record past the end", pastEnd, "remain"},
        {"WMF polyline longer than its record", wmf([](WmfBuilder& w) { w.rec(0x0325, {4000, 1, 1, 2, 2}); }),
         "cannot hold"},
        {"WMF poly-polygon counts past the record",
         wmf([](WmfBuilder& w) { w.rec(0x0538, {2, 1, 30000, 5, 5}); }), "cannot hold"},
        {"WMF text longer than its record", wmf([](WmfBuilder& w) { w.rec(0x0521, {900, 0x4141}); }),
         "cannot hold"},
        {"WMF rectangle of too few values", wmf([](WmfBuilder& w) { w.rec(0x041B, {1, 2}); }), "needs"},
        {"EMF record size not in words", emf([](EmfBuilder& e) { e.b.u32(43).u32(22).zeros(14); }), "size of 22"},
        {"EMF record past the end", emfPastEnd, "remain"},
        {"EMF polygon count past the record",
         emf([](EmfBuilder& e) { e.rec(86, {0, 0, 0, 0, 0x40000000, 0}); }), "cannot hold"},
        {"EMF poly-polygon counts beyond the points",
         emf([](EmfBuilder& e) { e.rec(91, {0, 0, 0, 0, 2, 3, 2, 5, 0, 0, 0, 0}); }), "exceed"},
        {"EMF text offset past the record",
         emf([](EmfBuilder& e) {
             std::vector<uint8_t> t = ExtTextOutW(1, 1, u"Hi");
             StoreLE32(&t[48 - 8], 0x7FFFFFF0u);
             e.bytes(84, t);
         }),
         "cannot hold"},
        {"EMF bitmap bits past the record",
         emf([](EmfBuilder& e) {
             e.rec(81, {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 80, 40, 120, 0x10000000, 0, 0x00CC0020, 10, 10});
         }),
         "cannot hold"},
        {"EMF header longer than the file", [] {
             EmfBuilder e;
             std::vector<uint8_t> b = e.done();
             StoreLE32(&b[4], 5000);
             return b;
         }(), "header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMemoryStream s(c.bytes);
        try {
            QtMetafileRenderer().Load(s);
            ADD_FAILURE() << "loaded";
        } catch (const EInvalidGraphic& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
        // By extension the refusal is an aborted read with the reason.
        const bool enhanced = std::string(c.name).starts_with("EMF");
        const auto file = P(enhanced ? "bad.emf" : "bad.wmf");
        WriteFileBytes(file, c.bytes);
        TImageIO reader;
        ClearReaderError();
        reader.ReadFile(file.string());
        EXPECT_TRUE(reader.Aborting());
        EXPECT_NE(LastReaderError().find(c.reason), std::string::npos) << LastReaderError();
    }
}

// A small file that fills its whole picture over and over stops being drawn
// once it has cost many times the picture (the floor is 10^8 pixels): the
// mark after 12,000 fills is not drawn, the one after 100 is.
TEST_F(Metafiles, OverdrawBeyondTheBudgetIsNotDrawn) {
    for (int fills : {100, 12000}) {
        EmfBuilder e;
        e.rec(39, {1, 0, 0x00FF00, 0}).rec(37, {1}).rec(37, {int(0x80000008)});
        for (int i = 0; i < fills; ++i) e.rec(43, {0, 0, 96, 48});
        e.rec(39, {2, 0, 0x0000FF, 0}).rec(37, {2}).rec(43, {40, 20, 60, 30});
        TImageIO& io = Draw(e.done(), 960, 480);
        ASSERT_FALSE(io.Aborting()) << LastReaderError();
        EXPECT_EQ(Rgb(500, 250), fills == 100 ? 0xFF0000u : 0x00FF00u) << fills;
    }
}

TEST_F(Metafiles, EveryCutEndsCleanly) {
    for (const std::vector<uint8_t>& whole : {ShapesWmf(), ShapesEmf()}) {
        for (size_t length : CutLengths(whole.size(), 6)) {
            SCOPED_TRACE(length);
            TMemoryStream s(std::vector<uint8_t>(whole.begin(), whole.begin() + std::ptrdiff_t(length)));
            std::unique_ptr<IMetafile> m;
            try {
                m = QtMetafileRenderer().Load(s);
            } catch (const EInvalidGraphic&) {
                continue;
            }
            if (m->Width() > 0 && m->Height() > 0) {
                TIEBitmap b(m->Width(), m->Height(), ie24RGB);
                m->Draw(b);
            }
        }
    }
}

}  // namespace
