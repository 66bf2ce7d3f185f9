// Rotation: exact turns of every format, the sizes of every road, geometry
// against ImageMagick, and the bicubic sampler's edge behaviour.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/iebitmap.h"
#include "core/ieglobals.h"
#include "core/ieturnedrows.h"
#include "proc/ieproc.h"
#include "proc/ierotate.h"
#include "codeckit.h"
#include "proc_support.h"

using namespace ie;
using namespace proctest;
using testsupport::Quote;
using testsupport::ReadPnmFile;
using testsupport::RunTool;
using testsupport::TempDir;
using testsupport::WritePnmFile;

namespace {

class RotateTest : public ::testing::Test {
protected:
    void TearDown() override { ResetIEGlobals(); }
};

std::unique_ptr<TIEBitmap> Copy(TIEBitmap& b) {
    auto c = std::make_unique<TIEBitmap>();
    EXPECT_TRUE(c->Assign(&b));
    return c;
}

void Rotate(TIEBitmap& b, double angle, bool antialias, TRotateSampling sampling = rsBicubic, TColor bg = 0) {
    auto proc = TImageProc::CreateForBitmap(&b);
    proc->Rotate(angle, antialias, sampling, bg);
}

const TIEBitmapPixelFormat kAllFormats[] = {ie1g,    ie8p,    ie8g,     Grey16,   ie24RGB,
                                            ie32f,   ieCMYK,  ieRGB48,  ieCIELab, RGBA32};

}  // namespace

// Whole multiples of 90 move every pixel (and alpha value) unchanged, on every
// format and through both the nearest and the shear road.
TEST_F(RotateTest, QuarterTurnsAreExactOnEveryFormatWithAlpha) {
    const struct {
        double angle;
        int quarterTurns;
    } cases[] = {{90, 1}, {-90, 3}, {180, 2}, {270, 3}, {450, 1}, {-270, 1}, {-180, 2}, {360, 0}, {720.0 * 1e6 + 90, 1}};
    for (TIEBitmapPixelFormat f : kAllFormats)
        for (bool antialias : {false, true})
            for (const auto& c : cases) {
                SCOPED_TRACE(::testing::Message() << "format " << int(f) << " angle " << c.angle << " antialias "
                                                  << antialias);
                auto b = PatternPicture(13, 6, f, true);
                auto original = Copy(*b);
                Rotate(*b, c.angle, antialias);
                EXPECT_TRUE(IsExactTurn(*original, *b, c.quarterTurns));
                ASSERT_TRUE(b->AlphaChannelPresent());
                EXPECT_TRUE(IsExactTurn(*original->AlphaChannel(), *b->AlphaChannel(), c.quarterTurns));
                if (f == ie8p) {
                    for (int i = 0; i < 256; ++i) EXPECT_EQ(b->GetPaletteEntry(i), original->GetPaletteEntry(i));
                }
            }
}

// Pictures held in a temporary file turn band by band; bands, tiles and odd
// sizes must not show in the result.
TEST_F(RotateTest, QuarterTurnsAcrossTilesAndFileBands) {
    for (TIEBitmapPixelFormat f : {ie1g, ie24RGB, ieRGB48})
        for (bool inFile : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "format " << int(f) << " in file " << inFile);
            IEGlobals().MemoryThreshold = inFile ? 0 : -1;
            TIEBitmap b(301, 263, f);
            ASSERT_EQ(b.Location(), inFile ? TempFileLocation : MemoryLocation);
            for (int32_t y = 0; y < b.Height(); ++y) {
                uint8_t* row = b.RowPointer(y);
                for (int32_t i = 0; i < b.RowLength(); ++i) row[i] = uint8_t(i * 13 + y * 7 + (i * y) % 11);
            }
            auto original = Copy(b);
            for (int q : {1, 2, 3}) {
                auto t = Copy(*original);
                RotateShear(*t, false, nullptr, nullptr, TRGB{}, q * 90.0);
                EXPECT_TRUE(IsExactTurn(*original, *t, q)) << q;
            }
            TIEBitmap left, right;
            QuarterTurnLeft(b, left);
            QuarterTurnRight(b, right);
            EXPECT_TRUE(IsExactTurn(*original, left, 1));
            EXPECT_TRUE(IsExactTurn(*original, right, 3));
        }
}

// Every any-angle road gives the same bytes for a picture held in a
// temporary file as for one in memory.
TEST_F(RotateTest, AnyAngleRoadsInFileLocation) {
    const struct {
        TIEBitmapPixelFormat format;
        bool antialias;
        TRotateSampling sampling;
    } roads[] = {{ie24RGB, true, rsBicubic}, {ie24RGB, true, rsBilinear}, {ie24RGB, true, rsShear},
                 {ie24RGB, false, rsBicubic}, {ie1g, true, rsShear},     {ie8g, false, rsShear}};
    for (const auto& road : roads) {
        SCOPED_TRACE(::testing::Message() << int(road.format) << " " << int(road.sampling) << " " << road.antialias);
        auto memory = PatternPicture(47, 38, road.format, true);
        IEGlobals().MemoryThreshold = 0;
        auto file = PatternPicture(47, 38, road.format, true);
        IEGlobals().MemoryThreshold = -1;
        ASSERT_EQ(file->Location(), TempFileLocation);
        Rotate(*memory, 21, road.antialias, road.sampling, MakeColor(9, 99, 199));
        Rotate(*file, 21, road.antialias, road.sampling, MakeColor(9, 99, 199));
        EXPECT_TRUE(IsExactTurn(*memory, *file, 0));
        EXPECT_TRUE(IsExactTurn(*memory->AlphaChannel(), *file->AlphaChannel(), 0));
    }
}

// ImageMagick turns clockwise for positive angles; our positive angles turn
// counter-clockwise. Both must agree pixel for pixel.
TEST_F(RotateTest, QuarterTurnsMatchImageMagick) {
    TempDir dir;
    for (TIEBitmapPixelFormat f : {ie1g, ie8g, ie24RGB})
        for (double angle : {90.0, -90.0, 180.0}) {
            SCOPED_TRACE(::testing::Message() << "format " << int(f) << " angle " << angle);
            auto b = PatternPicture(37, 23, f, false);
            WritePnmFile(*b, dir / "in.pnm");
            const int magickAngle = int(-angle);
            ASSERT_EQ(RunTool("convert " + Quote(dir / "in.pnm") + " -rotate " + std::to_string(magickAngle) + " " +
                              Quote(dir / "out.pnm"))
                          .exitCode,
                      0);
            auto theirs = ReadPnmFile(dir / "out.pnm");
            ASSERT_TRUE(theirs);
            Rotate(*b, angle, true);
            WritePnmFile(*b, dir / "ours.pnm");
            EXPECT_EQ(testsupport::ReadFileBytes(dir / "ours.pnm"), [&] {
                WritePnmFile(*theirs, dir / "theirs.pnm");
                return testsupport::ReadFileBytes(dir / "theirs.pnm");
            }());
        }
}

// Sizes of 30 degrees on 100 x 100 through each road.
TEST_F(RotateTest, OutputSizesOfEachRoad) {
    const struct {
        bool antialias;
        TRotateSampling sampling;
        int32_t w, h;
    } cases[] = {{true, rsBicubic, 137, 137},
                 {true, rsBilinear, 137, 137},
                 {true, rsShear, 138, 137},
                 {false, rsBicubic, 137, 137}};
    for (const auto& c : cases) {
        TIEBitmap b(100, 100, ie24RGB);
        Rotate(b, 30, c.antialias, c.sampling);
        EXPECT_EQ(b.Width(), c.w) << int(c.sampling);
        EXPECT_EQ(b.Height(), c.h) << int(c.sampling);
        EXPECT_EQ(b.PixelFormat(), ie24RGB);
    }
}

// A bright dot off the centre lands where a counter-clockwise turn about the
// centre puts it, on every any-angle road; the background fills the corners.
TEST_F(RotateTest, AnyAngleRoadsTurnCounterClockwiseAboutTheCentre) {
    const double angle = 30;
    const struct {
        bool antialias;
        TRotateSampling sampling;
    } roads[] = {{true, rsBicubic}, {true, rsBilinear}, {true, rsShear}, {false, rsBicubic}};
    for (const auto& road : roads) {
        SCOPED_TRACE(::testing::Message() << int(road.sampling) << " antialias " << road.antialias);
        TIEBitmap b(61, 41, ie24RGB);
        // An odd grey: the shear's weighted pairs round half up, so a flat area
        // keeps its value (rounding the half to even would lift it by one).
        for (int32_t y = 0; y < b.Height(); ++y) std::memset(b.RowPointer(y), 41, size_t(b.RowLength()));
        const int32_t x0 = 50, y0 = 8;  // 20 right of and 12 above the centre
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) std::memset(b.RowPointer(y0 + dy) + (x0 + dx) * 3, 250, 3);
        Rotate(b, angle, road.antialias, road.sampling, MakeColor(0, 0, 200));
        const double t = angle * M_PI / 180, dx = x0 - 30.0, dy = y0 - 20.0;
        const double ex = dx * std::cos(t) + dy * std::sin(t) + (b.Width() - 1) / 2.0;
        const double ey = -dx * std::sin(t) + dy * std::cos(t) + (b.Height() - 1) / 2.0;
        // The dot's centre: the mean position of its bright pixels, weighted
        // (above the shear road's overshoot along the picture's edges).
        double sx = 0, sy = 0, sw = 0;
        for (int32_t y = 0; y < b.Height(); ++y)
            for (int32_t x = 0; x < b.Width(); ++x) {
                const int v = b.RowPointer(y)[x * 3 + 1] - 41;
                if (v > 100) sx += v * x, sy += v * y, sw += v;
            }
        ASSERT_GT(sw, 0);
        // The shear road's canvas has spare columns on the right, and its
        // picture sits up to two pixels left of the canvas centre.
        const double slack = road.sampling == rsShear && road.antialias ? 2.0 : 0.75;
        EXPECT_NEAR(sx / sw, ex, slack);
        EXPECT_NEAR(sy / sw, ey, slack);
        const uint8_t* corner = b.RowPointer(0);
        EXPECT_EQ(corner[0], 200);  // blue of the background
        EXPECT_EQ(corner[2], 0);
        // Inside, a flat picture stays flat.
        const uint8_t* mid = b.RowPointer(b.Height() / 2) + (b.Width() / 2 - 15) * 3;
        EXPECT_EQ(mid[0], 41);
        EXPECT_EQ(mid[2], 41);
    }
}

// The bicubic rotation of a smooth picture against ImageMagick's interpolated
// distortion (a Catmull-Rom cubic, where ours is the sharper cubic with
// a = -1): the two differ by the kernels only, so a small error bound holds.
TEST_F(RotateTest, BicubicAgreesWithImageMagickWithinAnErrorBound) {
    TempDir dir;
    TIEBitmap b(101, 101, ie24RGB);
    for (int32_t y = 0; y < 101; ++y)
        for (int32_t x = 0; x < 101; ++x) {
            uint8_t* p = b.RowPointer(y) + x * 3;
            p[0] = uint8_t(128 + 100 * std::sin(x / 6.0) * std::cos(y / 8.0));
            p[1] = uint8_t(128 + 90 * std::cos((x + y) / 9.0));
            p[2] = uint8_t(x * 2 + y / 2);
        }
    WritePnmFile(b, dir / "in.ppm");
    ASSERT_EQ(RunTool("convert " + Quote(dir / "in.ppm") +
                      " -virtual-pixel black -filter point -interpolate catrom -distort SRT -30 " +
                      Quote(dir / "out.ppm"))
                  .exitCode,
              0);
    auto theirs = ReadPnmFile(dir / "out.ppm");
    ASSERT_TRUE(theirs);
    ASSERT_EQ(theirs->Width(), 101);
    Rotate(b, 30, true, rsBicubic);
    ASSERT_EQ(b.Width(), 139);
    // Same centre: ours is 19 pixels larger on each side.
    const int32_t off = (b.Width() - 101) / 2;
    double sum = 0;
    int worst = 0, n = 0;
    for (int32_t y = 25; y < 76; ++y)
        for (int32_t x = 25; x < 76; ++x)
            for (int c = 0; c < 3; ++c) {
                const int d = std::abs(int(b.RowPointer(y + off)[(x + off) * 3 + c]) - theirs->RowPointer(y)[x * 3 + c]);
                sum += d;
                worst = std::max(worst, d);
                ++n;
            }
    EXPECT_LT(sum / n, 1.0);
    EXPECT_LE(worst, 4);
}

// Next to a sharp edge the bicubic sum undershoots below 0; the sample is then
// black, not the magnitude (which showed as bright specks along dark sides).
TEST_F(RotateTest, BicubicUndershootStaysDark) {
    TIEBitmap bicubic(41, 41, ie24RGB);
    for (int32_t y = 0; y < 41; ++y) std::memset(bicubic.RowPointer(y) + 20 * 3, 255, 3);
    auto bilinear = Copy(bicubic);
    Rotate(bicubic, 3, true, rsBicubic);
    Rotate(*bilinear, 3, true, rsBilinear);
    ASSERT_EQ(bicubic.Width(), bilinear->Width());
    // Where the two nearest columns are dark, every tap of the bright column
    // has a negative weight: the sum is at most 0.
    int specks = 0, dark = 0;
    for (int32_t y = 12; y < bicubic.Height() - 12; ++y)
        for (int32_t x = 0; x < bicubic.Width(); ++x)
            if (bilinear->RowPointer(y)[x * 3] == 0) {
                ++dark;
                specks += bicubic.RowPointer(y)[x * 3] > 1;
            }
    EXPECT_GT(dark, 100);
    EXPECT_EQ(specks, 0);
}

// Angles that are not finite do nothing at all; huge ones turn like their
// remainder.
TEST_F(RotateTest, NonFiniteAndHugeAngles) {
    auto b = PatternPicture(9, 7, ie24RGB, false);
    auto original = Copy(*b);
    TImageProc proc(true);
    proc.AttachBitmap(b.get());
    int finishes = 0;
    proc.OnFinishWork = [&](TObject*) { ++finishes; };
    for (double angle : {NAN, INFINITY, -INFINITY}) proc.Rotate(angle);
    EXPECT_EQ(finishes, 0);
    EXPECT_EQ(proc.UndoCount(), 0);
    EXPECT_TRUE(IsExactTurn(*original, *b, 0));
    proc.Rotate(360);  // a turn by nothing, but an operation all the same
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(proc.UndoCount(), 1);
    EXPECT_TRUE(IsExactTurn(*original, *b, 0));
    proc.Rotate(1e300);  // 1e300 = 280 (mod 360)
    EXPECT_EQ(finishes, 2);
    auto reference = Copy(*original);
    Rotate(*reference, std::fmod(1e300, 360.0), true);
    EXPECT_EQ(b->Width(), reference->Width());
    EXPECT_EQ(b->Height(), reference->Height());
}

// No storage for the turned picture: the exception reaches the caller after
// the undo entry was saved, and the picture keeps its pixels and alpha.
TEST_F(RotateTest, AllocationFailureLeavesThePicture) {
    for (TRotateSampling sampling : {rsBicubic, rsShear}) {
        auto b = PatternPicture(40, 30, ie24RGB, true);
        auto original = Copy(*b);
        TImageProc proc(true);
        proc.AttachBitmap(b.get());
        IEGlobals().FileFallbackAllowed = false;
        IEGlobals().RowBlocksAllowed = false;
        IEGlobals().AllocationFailureHook = [](int64_t bytes) { return bytes >= 40 * 30 * 3; };
        EXPECT_THROW(proc.Rotate(30, true, sampling), std::bad_alloc);
        ResetIEGlobals();
        EXPECT_EQ(proc.UndoCount(), 1);
        EXPECT_TRUE(IsExactTurn(*original, *b, 0));
        ASSERT_TRUE(b->AlphaChannelPresent());
        EXPECT_TRUE(IsExactTurn(*original->AlphaChannel(), *b->AlphaChannel(), 0));
    }
}

// A 1-pixel picture turned by a hair keeps a pixel on every road.
TEST_F(RotateTest, TinyPicturesStayPictures) {
    for (TIEBitmapPixelFormat f : {ie24RGB, ie1g})
        for (TRotateSampling sampling : {rsBicubic, rsShear}) {
            TIEBitmap b(1, 1, f);
            Rotate(b, 0.001, true, sampling);
            EXPECT_GE(b.Width(), 1) << int(f) << " " << int(sampling);
            EXPECT_GE(b.Height(), 1);
        }
}

// The 1-bit nearest road and its byte twin on the alpha channel give the same
// shape; uncovered corners are the background bit, transparent in the alpha.
TEST_F(RotateTest, BilevelAnyAngleWithAlpha) {
    auto b = PatternPicture(20, 11, ie1g, true);
    Rotate(*b, 10, true, rsBicubic, MakeColor(255, 255, 255));
    ASSERT_TRUE(b->AlphaChannelPresent());
    EXPECT_EQ(b->AlphaChannel()->Width(), b->Width());
    EXPECT_EQ(b->AlphaChannel()->Height(), b->Height());
    EXPECT_TRUE(GetBit(b->RowPointer(0), 0));  // white corner
    EXPECT_EQ(b->AlphaChannel()->RowPointer(0)[0], 0);
}

// Without antialiasing any format turns by nearest neighbour and keeps its
// format and palette; the corners get the background as each format reads it
// (ie1g: black), the alpha channel 0.
TEST_F(RotateTest, NearestRoadKeepsFormatAndFillsCorners) {
    const TColor background = MakeColor(250, 128, 3);
    for (TIEBitmapPixelFormat f : kAllFormats) {
        SCOPED_TRACE(int(f));
        auto b = PatternPicture(12, 9, f, true);
        auto original = Copy(*b);
        Rotate(*b, 10, false, rsBicubic, background);
        EXPECT_EQ(b->PixelFormat(), f);
        EXPECT_EQ(b->Width(), 13);  // |cos| 12 + |sin| 9 = 13.38
        EXPECT_EQ(b->Height(), 11);
        TIEBitmap filled(1, 1, f);
        filled.FillAll(f == ie1g ? 0.0 : double(background));
        const int32_t n = std::max(1, PixelBytes(*b));
        EXPECT_EQ(std::memcmp(b->RowPointer(0), filled.RowPointer(0), size_t(n)) == 0 ||
                      (f == ie1g && !GetBit(b->RowPointer(0), 0)),
                  true);
        ASSERT_TRUE(b->AlphaChannelPresent());
        EXPECT_EQ(b->AlphaChannel()->RowPointer(0)[0], 0);
        if (f == ie8p) {
            EXPECT_EQ(b->GetPaletteEntry(77), original->GetPaletteEntry(77));
        }
    }
}

// The vector build of the bicubic row gives the plain build's bytes.
TEST_F(RotateTest, VectorKernelsGiveThePlainBytes) {
    auto plain = PatternPicture(53, 31, ie24RGB, false);
    auto fast = Copy(*plain);
    IEGlobals().VectorKernelsAllowed = false;
    Rotate(*plain, 33.3, true, rsBicubic);
    IEGlobals().VectorKernelsAllowed = true;
    Rotate(*fast, 33.3, true, rsBicubic);
    ASSERT_EQ(plain->Width(), fast->Width());
    for (int32_t y = 0; y < plain->Height(); ++y)
        ASSERT_EQ(std::memcmp(plain->RowPointer(y), fast->RowPointer(y), size_t(plain->Width()) * 3), 0) << y;
}

// Every road split among workers gives the single thread's bytes, alpha
// included, whatever the number of bands (odd sizes leave uneven bands).
TEST_F(RotateTest, EveryRoadGivesTheSameBytesOnAnyNumberOfWorkers) {
    struct TRoad {
        TIEBitmapPixelFormat format;
        double angle;
        bool antialias;
        TRotateSampling sampling;
    };
    const TRoad roads[] = {
        {ie24RGB, 90, true, rsBicubic},   {ie24RGB, 180, true, rsBicubic},  {ie24RGB, -90, true, rsBicubic},
        {ie1g, 270, true, rsShear},       {ie8p, 90, false, rsShear},       {RGBA32, 180, false, rsShear},
        {ieRGB48, 270, false, rsShear},   {ie24RGB, 30, true, rsBicubic},   {ie24RGB, -17.5, true, rsBilinear},
        {ie24RGB, 30, true, rsShear},     {ie24RGB, -140, false, rsShear},  {ie1g, 33, true, rsShear},
        {ie8g, 33, false, rsShear},       {ieCMYK, 33, false, rsShear},     {ie1g, 12, false, rsShear},
    };
    IEGlobals().MinBandBytes = 1;
    for (const TRoad& road : roads) {
        SCOPED_TRACE(::testing::Message() << "format " << int(road.format) << " angle " << road.angle << " antialias "
                                          << road.antialias << " sampling " << int(road.sampling));
        auto original = PatternPicture(67, 41, road.format, road.format != ie1g);
        IEGlobals().Workers = 1;
        auto single = Copy(*original);
        Rotate(*single, road.angle, road.antialias, road.sampling, 0x336699);
        for (int32_t workers : {2, 3, 8}) {
            IEGlobals().Workers = workers;
            auto split = Copy(*original);
            Rotate(*split, road.angle, road.antialias, road.sampling, 0x336699);
            ASSERT_EQ(split->Width(), single->Width());
            ASSERT_EQ(split->Height(), single->Height());
            const size_t bytes = size_t(single->RowLength());
            for (int32_t y = 0; y < single->Height(); ++y)
                ASSERT_EQ(std::memcmp(split->RowPointer(y), single->RowPointer(y), bytes), 0)
                    << "workers " << workers << " row " << y;
            ASSERT_EQ(split->AlphaChannelPresent(), single->AlphaChannelPresent());
            if (single->AlphaChannelPresent())
                for (int32_t y = 0; y < single->Height(); ++y)
                    ASSERT_EQ(std::memcmp(split->AlphaChannel()->RowPointer(y), single->AlphaChannel()->RowPointer(y),
                                          size_t(single->Width())),
                              0)
                        << "alpha, workers " << workers << " row " << y;
        }
    }
}

// Rows written through the turned-row writer give the exact quarter turn of
// the picture they make up, on one worker and on several (bands then go into
// the canvas beside the writing); a read stopped early leaves the rows
// written and zeros elsewhere.
TEST_F(RotateTest, TurnedRowWriterGivesTheExactQuarterTurn) {
    struct TSize {
        int32_t w, h, rows;  // rows written before the stop
    };
    const TSize sizes[] = {{1, 1, 1}, {17, 5, 5}, {33, 40, 40}, {5, 33, 33}, {29, 37, 21}, {7, 300, 300}, {9, 257, 200}};
    const int32_t workers = IEGlobals().Workers;
    for (TIEBitmapPixelFormat f : {ie8g, Grey16, ie24RGB, ieCMYK, ieRGB48}) {
        for (const TSize& s : sizes) {
            for (int32_t turns : {1, 3})
            for (int32_t threads : {1, 4}) {
                IEGlobals().Workers = threads;
                SCOPED_TRACE(::testing::Message() << "format " << int(f) << " " << s.w << "x" << s.h << " written "
                                                  << s.rows << " turns " << turns << " workers " << threads);
                auto picture = PatternPicture(s.w, s.h, f, false);
                for (int32_t y = s.rows; y < s.h; ++y) std::memset(picture->RowPointer(y), 0, size_t(picture->RowLength()));
                TIEBitmap expected, canvas(s.h, s.w, f);
                turns == 1 ? QuarterTurnLeft(*picture, expected) : QuarterTurnRight(*picture, expected);
                {
                    TIETurnedRowWriter writer(canvas, s.w, s.h, turns);
                    for (int32_t y = 0; y < s.rows; ++y) {
                        std::memcpy(writer.Row(y), picture->RowPointer(y), size_t(s.w) * size_t(PixelBytes(*picture)));
                        writer.Written(y);
                    }
                    writer.Flush();
                }
                IEGlobals().Workers = workers;
                for (int32_t y = 0; y < s.w; ++y)
                    ASSERT_EQ(std::memcmp(canvas.RowPointer(y), expected.RowPointer(y), size_t(expected.RowLength())), 0)
                        << "row " << y;
            }
        }
    }
}
