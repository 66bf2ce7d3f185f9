// Colour and maths routines, CMYK pixel formulas and their profile seam, bit
// and row primitives.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/iecolorutils.h"
#include "core/ieglobals.h"

using namespace ie;

// Pins scalar colour arithmetic, CMYK conversion with and without an installed profile path, and
// the bit and byte row copies. Scalar results are held against fixed numbers, while the bit rows
// are held against a slow loop that moves one bit at a time. The CMYK tests share process-wide
// state: the engine globals, the installed path pointer, and the counter and switch read by two
// fake converters. Each of them therefore sets that state before its first conversion, and the one
// that installs the fakes takes them out again at its end.
TEST(ColorMaths, CeilFloorAndClamp) {
    // Values beyond 32 bits stop at the nearest limit, so 1e12 gives INT32_MAX. The pair around
    // zero shows the direction of each function: -0.0001 has ceiling 0 and floor -1.
    struct Case { double x; int32_t ceil, floor; } cases[] = {
        {2.0, 2, 2}, {-2.5, -2, -3}, {2.5, 3, 2}, {-2.0, -2, -2}, {0.0001, 1, 0}, {-0.0001, 0, -1},
        {1e12, INT32_MAX, INT32_MAX}, {-1e12, INT32_MIN, INT32_MIN},
    };
    for (auto c : cases) {
        EXPECT_EQ(CeilToInt(c.x), c.ceil) << c.x;
        EXPECT_EQ(FloorToInt(c.x), c.floor) << c.x;
    }
    EXPECT_EQ(ClampInt(5, 5, 10), 5);
    EXPECT_EQ(ClampInt(-3, 0, 10), 0);
    EXPECT_EQ(ClampInt(10, 0, 10), 10);
    EXPECT_EQ(ClampInt(11, 0, 10), 10);
    EXPECT_EQ(ClampToByte(-1), 0);
    EXPECT_EQ(ClampToByte(256), 255);
    // The first argument lands in the lowest byte.
    EXPECT_EQ(PackFourBytes(1, 2, 3, 4), 0x04030201u);
    // The top byte is dropped rather than carried over, so 0xAA leaves no trace in the result.
    EXPECT_EQ(SwapRedBlueInColor(0xAA112233u), 0x00332211u);
    EXPECT_TRUE(SameRGB(0x01123456u, 0xFF123456u));
    EXPECT_FALSE(SameRGB(0x123456u, 0x123457u));
}

TEST(ColorValues, LuminanceSystemColoursAndPaletteLookup) {
    ResetIEGlobals();
    EXPECT_EQ(RGBLuminance(MakeRGB(255, 255, 255)), 255);
    EXPECT_EQ(RGBLuminance(PackRGB(MakeRGB(100, 0, 0))), 21);
    EXPECT_EQ(ColorToRGBTriple(MakeColor(255, 10, 0)), MakeRGB(255, 10, 0));
    // The set high bit marks a system colour, with its index in the low byte, instead of a literal
    // colour.
    EXPECT_EQ(ColorToRGBTriple(0x8000000Fu), MakeRGB(240, 240, 240));  // button face
    EXPECT_EQ(ColorToRGBTriple(0x80000005u), MakeRGB(255, 255, 255));  // window

    const TRGB pal[] = {MakeRGB(0, 0, 0), MakeRGB(10, 10, 10), MakeRGB(20, 0, 0), MakeRGB(0, 20, 0)};
    EXPECT_EQ(NearestPaletteEntry(pal, 4, MakeRGB(9, 9, 9)), 1);
    // Summed channel differences to the four entries are 20, 10, 20 and 20, which makes index 1
    // the nearest by that measure.
    EXPECT_EQ(NearestPaletteEntry(pal, 4, MakeRGB(10, 10, 0)), 1);  // 10 from 1 and from 2 and 3: first wins
    EXPECT_EQ(NearestPaletteEntry(pal, 4, MakeRGB(15, 0, 0)), 2);
    // An empty palette gives -1, so the result must be tested before it is used as an index.
    EXPECT_EQ(NearestPaletteEntry(pal, 0, MakeRGB(15, 0, 0)), -1);
}

TEST(ColorValues, HSLKnownValuesAndRoundTrip) {
    double h, s, l;
    RGBToHSL(MakeRGB(255, 0, 0), h, s, l);
    EXPECT_DOUBLE_EQ(h, 0);
    EXPECT_DOUBLE_EQ(s, 1);
    EXPECT_DOUBLE_EQ(l, 0.5);
    EXPECT_EQ(HSLToRGB(0, 1, 0.5), MakeRGB(255, 0, 0));
    RGBToHSL(MakeRGB(0, 0, 255), h, s, l);
    // Hue runs from 0 to 1 for a full turn, which puts blue at four sixths.
    EXPECT_DOUBLE_EQ(h, 4.0 / 6);
    RGBToHSL(MakeRGB(255, 0, 128), h, s, l);
    // The raw hue is (0 - 128) / 255 / 6, about -0.084; one added turn makes it about 0.916.
    EXPECT_GT(h, 0.9);  // negative raw hue wrapped
    EXPECT_EQ(HSLToRGB(0.5, 0, 0.5), MakeRGB(128, 128, 128));
    EXPECT_EQ(HSLToRGB(-0.5, 2, 0.5), HSLToRGB(0.5, 1, 0.5)) << "hue wraps once, saturation is limited";
    // The steps 15, 17 and 51 all divide 255, so both ends of each channel are reached, in 1728
    // colours that include greys, where hue is undefined.
    for (int r = 0; r < 256; r += 15)
        for (int g = 0; g < 256; g += 17)
            for (int b = 0; b < 256; b += 51) {
                RGBToHSL(MakeRGB(r, g, b), h, s, l);
                EXPECT_EQ(HSLToRGB(h, s, l), MakeRGB(r, g, b));
            }
}

namespace {
// Counts calls, not pixels, and goes up even when the fake then refuses.
int gPathCalls = 0;
// When false, both fakes return false and leave the output unwritten, so a caller that ignored the
// result would keep stale pixels.
bool gPathAnswers = true;
// The input is ignored: the fixed colour (1, 2, 3) is one the formulas do not give for the inputs
// used below, so it proves which way was taken.
bool FakeCMYKToRGB(const TCMYK*, TRGB* out, int64_t n) {
    ++gPathCalls;
    if (!gPathAnswers) return false;
    for (int64_t i = 0; i < n; ++i) out[i] = MakeRGB(1, 2, 3);
    return true;
}
bool FakeRGBToCMYK(const TRGB*, TCMYK* out, int64_t n) {
    ++gPathCalls;
    if (!gPathAnswers) return false;
    for (int64_t i = 0; i < n; ++i) out[i] = TCMYK{9, 8, 7, 6};
    return true;
}
// Static lifetime keeps the object valid for as long as the pointer handed to SetCMYKProfilePath
// may be held.
const TIECMYKProfilePath kFakePath{FakeCMYKToRGB, FakeRGBToCMYK};
}  // namespace

TEST(CMYKPixels, FormulasWithoutAProfile) {
    ResetIEGlobals();
    SetCMYKProfilePath(nullptr);
    TRGB rgb;
    CMYKToRGBPixel(TCMYK{255, 255, 255, 255}, rgb);
    EXPECT_EQ(rgb, MakeRGB(255, 255, 255)) << "no ink is white";
    CMYKToRGBPixel(TCMYK{255, 255, 255, 0}, rgb);
    EXPECT_EQ(rgb, MakeRGB(0, 0, 0)) << "full black ink is black";
    // Channels are stored inverted and scaled by K: 100 * 128 / 255 = 50.2, 200 gives 100.4 and 50
    // gives 25.1, each cut to a whole number.
    CMYKToRGBPixel(TCMYK{100, 200, 50, 128}, rgb);
    EXPECT_EQ(rgb, MakeRGB(50, 100, 25));
    // K is the largest channel but at least 1, which keeps the division by K defined for black.
    EXPECT_EQ(RGBToCMYKPixel(MakeRGB(0, 0, 0)), (TCMYK{0, 0, 0, 1}));
    EXPECT_EQ(RGBToCMYKPixel(MakeRGB(255, 255, 255)), (TCMYK{255, 255, 255, 255}));
    // K is 100; 50 * 255 / 100 = 127.5 is cut to 127.
    EXPECT_EQ(RGBToCMYKPixel(MakeRGB(100, 50, 0)), (TCMYK{255, 127, 0, 100}));
}

TEST(CMYKPixels, ProfilePathIsUsedWhenOnAndFormulasTakeOverWhenItFails) {
    ResetIEGlobals();
    SetCMYKProfilePath(&kFakePath);
    TRGB rgb;
    gPathCalls = 0;
    gPathAnswers = true;
    CMYKToRGBPixel(TCMYK{255, 255, 255, 255}, rgb);
    EXPECT_EQ(rgb, MakeRGB(1, 2, 3));
    EXPECT_EQ(RGBToCMYKPixel(MakeRGB(0, 0, 0)), (TCMYK{9, 8, 7, 6}));
    std::vector<TCMYK> row(5, TCMYK{255, 255, 255, 255});
    std::vector<TRGB> out(5);
    CMYKToRGBRow(row.data(), out.data(), 5);
    // Two single pixels and one row of five make three calls; a row converted pixel by pixel would
    // make seven.
    EXPECT_EQ(gPathCalls, 3) << "a row is one call";

    gPathAnswers = false;  // no profile could be prepared
    CMYKToRGBPixel(TCMYK{255, 255, 255, 255}, rgb);
    // rgb held (1, 2, 3) from the earlier call, so white shows that the formula really wrote it
    // after the refusal.
    EXPECT_EQ(rgb, MakeRGB(255, 255, 255));
    EXPECT_EQ(RGBToCMYKPixel(MakeRGB(0, 0, 0)), (TCMYK{0, 0, 0, 1}));

    gPathAnswers = true;
    IEGlobals().CMYKProfileConversion = false;
    // Cleared after the switch is turned off, so a zero below proves the path was not even asked.
    gPathCalls = 0;
    CMYKToRGBPixel(TCMYK{255, 255, 255, 0}, rgb);
    EXPECT_EQ(rgb, MakeRGB(0, 0, 0));
    EXPECT_EQ(gPathCalls, 0);
    SetCMYKProfilePath(nullptr);
    ResetIEGlobals();
}

namespace {
// The reference: one bit at a time, read and written by the 1-bit row rule.
void ReferenceCopy(std::vector<uint8_t>& dst, const std::vector<uint8_t>& src, int dstOff, int n, int srcOff) {
    for (int i = 0; i < n; ++i) {
        // The leftmost pixel is the highest bit: position 10 is byte 1, shifted right by 5.
        bool bit = (src[(srcOff + i) / 8] >> (7 - (srcOff + i) % 8)) & 1;
        uint8_t& d = dst[(dstOff + i) / 8];
        int sh = 7 - (dstOff + i) % 8;
        // The target bit is cleared before it is set, which leaves its seven neighbours as they
        // were.
        d = uint8_t((d & ~(1 << sh)) | (int(bit) << sh));
    }
}
}  // namespace

TEST(BitRows, CopiesMatchTheBitByBitReferenceAtEveryOffsetAndLength) {
    std::mt19937 rng(42);
    // Eight bytes are enough for the longest run, 15 + 40 = 55 bits.
    std::vector<uint8_t> src(8), dst0(8);
    for (int srcOff = 0; srcOff <= 15; ++srcOff)
        for (int dstOff = 0; dstOff <= 15; ++dstOff)
            for (int n = 1; n <= 40; ++n) {
                for (auto& b : src) b = uint8_t(rng());
                // Random old contents reveal a copy that disturbs bits before or after the run.
                for (auto& b : dst0) b = uint8_t(rng());
                auto want = dst0;
                ReferenceCopy(want, src, dstOff, n, srcOff);
                auto shifted = dst0;
                CopyBitsShifted(shifted.data(), src.data(), dstOff, int64_t(src.size()), n, srcOff);
                auto run = dst0;
                // This call takes no source length, so the run must already lie inside the source.
                CopyBitRun(run.data(), src.data(), dstOff, n, srcOff);
                ASSERT_EQ(shifted, want) << "src " << srcOff << " dst " << dstOff << " n " << n;
                ASSERT_EQ(run, want) << "src " << srcOff << " dst " << dstOff << " n " << n;
            }
}

TEST(BitRows, ShiftsInPlaceAndStaysInsideTheSourceBytes) {
    std::mt19937 rng(5);
    std::vector<uint8_t> row(8);
    for (int shift = 1; shift <= 12; ++shift) {
        for (auto& b : row) b = uint8_t(rng());
        // Left and right within one buffer, as a mirrored 1-bit row is.
        auto want = row;
        // The reference reads from a separate copy, because writing bit by bit into its own source
        // would let it read bits it had already changed.
        ReferenceCopy(want, std::vector<uint8_t>(row), 0, 50, shift);
        auto got = row;
        CopyBitsShifted(got.data(), got.data(), 0, 8, 50, shift);
        EXPECT_EQ(got, want) << "left by " << shift;
        want = row;
        ReferenceCopy(want, std::vector<uint8_t>(row), shift, 50, 0);
        got = row;
        // Moving right within one buffer overwrites bytes that are still to be read, unless the
        // copy allows for the overlap.
        CopyBitsShifted(got.data(), got.data(), shift, 8, 50, 0);
        EXPECT_EQ(got, want) << "right by " << shift;
    }
    // A run reaching past the source bytes is cut at their end; the byte after
    // them is never read (it is not part of the source at all here).
    const uint8_t src[2] = {0xFF, 0xFF};
    std::vector<uint8_t> dst(4, 0);
    // From offset 4 the two source bytes hold 12 bits, so 12 of the 30 asked for are copied: FF
    // F0.
    CopyBitsShifted(dst.data(), src, 0, 2, 30, 4);
    EXPECT_EQ(dst, (std::vector<uint8_t>{0xFF, 0xF0, 0, 0}));
    // A negative target offset and a zero count both leave the target unchanged.
    CopyBitsShifted(dst.data(), src, -1, 2, 8, 0);
    CopyBitsShifted(dst.data(), src, 0, 2, 0, 0);
    EXPECT_EQ(dst, (std::vector<uint8_t>{0xFF, 0xF0, 0, 0}));
    EXPECT_TRUE(GetPixelBit(dst.data(), 11));
    EXPECT_FALSE(GetPixelBit(dst.data(), 12));
    PutPixelBit(dst.data(), 12, true);
    PutPixelBit(dst.data(), 0, false);
    EXPECT_EQ(dst[0], 0x7F);
    EXPECT_EQ(dst[1], 0xF8);
}

TEST(ByteRows, SwapsAndInversions) {
    uint8_t tri[6] = {1, 2, 3, 4, 5, 6};
    SwapRedBlueRow(tri, 2);
    EXPECT_EQ(std::vector<uint8_t>(tri, tri + 6), (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));
    uint8_t out[6];
    CopySwapRedBlue(out, tri, 2);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    uint8_t w[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // Whole 16-bit words change places, and the two bytes inside each word keep their order.
    SwapRedBlueRow48(w, 2);
    EXPECT_EQ(std::vector<uint8_t>(w, w + 12), (std::vector<uint8_t>{5, 6, 3, 4, 1, 2, 11, 12, 9, 10, 7, 8}));
    // The count is in bytes, so w[2] stays 3.
    InvertBytes(w, 2);
    EXPECT_EQ(w[0], 0xFA);
    EXPECT_EQ(w[2], 3);
}

// Rows of every length around the vector steps, copied and in place: each
// pixel reversed, and not a byte touched past the row on either side.
TEST(ByteRows, CopySwapRedBlueAtEveryLengthStaysInsideTheRow) {
    for (int64_t n : {0, 1, 4, 5, 6, 7, 10, 11, 16, 31, 100}) {
        SCOPED_TRACE(n);
        // Sixteen guard bytes lie on each side of the row.
        std::vector<uint8_t> src(size_t(3 * n) + 32), dst(size_t(3 * n) + 32, 0xEE);
        for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 7 + 1);
        CopySwapRedBlue(dst.data() + 16, src.data() + 16, n);
        std::vector<uint8_t> inPlace = src;
        CopySwapRedBlue(inPlace.data() + 16, inPlace.data() + 16, n);
        for (size_t i = 0; i < dst.size(); ++i) {
            const bool inside = i >= 16 && i < size_t(16 + 3 * n);
            // Mirrors the position within its pixel: byte 16 takes source byte 18, 17 takes 17,
            // and 18 takes 16.
            const uint8_t want = inside ? src[16 + (i - 16) / 3 * 3 + 2 - (i - 16) % 3] : 0xEE;
            ASSERT_EQ(dst[i], want) << "byte " << i;
            ASSERT_EQ(inPlace[i], inside ? want : src[i]) << "in place, byte " << i;
        }
    }
}
