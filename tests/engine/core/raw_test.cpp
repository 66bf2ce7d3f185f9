// The raw serialisation: its byte layout, round trips over every format and
// storage location, and malformed or truncated data that must be refused
// without touching the bitmap (run under the sanitizers by test.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "bitmap_pattern.h"
#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/ieexcept.h"
#include "core/ieglobals.h"
#include "core/ierender.h"
#include "core/iestream.h"
#include "core/iestreams.h"
#include "testsupport.h"

using namespace ie;
using namespace bitmaptest;

namespace {

// Checks WriteRaw, ReadRaw and RawSize against each other and against fixed bytes. The fixture
// gives each test fresh globals and its own temporary folder, then checks that the folder is empty
// again. Serialise produces the byte vectors that the tests compare, relabel, patch or cut before
// reading them back. Where a picture is stored depends partly on the global MemoryThreshold at the
// time of allocation, so tests set it before creating pixels.
class RawTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetIEGlobals();
        IEGlobals().TempFolder = temp.path().string();
    }
    void TearDown() override {
        // The test body's bitmaps are already destroyed here, so a file still in the folder was
        // not removed by its owner.
        ResetIEGlobals();
        EXPECT_EQ(FilesIn(temp.path()), 0u) << "a temporary file was left behind";
    }
    testsupport::TempDir temp;
};

// Each use also checks that RawSize predicts exactly what the stream receives, which callers rely
// on to size a block.
std::vector<uint8_t> Serialise(TIEBitmap& b) {
    TMemoryStream s;
    EXPECT_TRUE(b.WriteRaw(s));
    EXPECT_EQ(int64_t(s.Bytes().size()), b.RawSize());
    return s.Bytes();
}

TEST_F(RawTest, ByteLayout) {
    TIEBitmap b(1, 1, ie24RGB);
    // The three channel values differ, so the row bytes 0x10, 0x20, 0x30 pin the B, G, R order.
    // The fourth byte pads the row to 32 bits.
    b.SetPixelRGB(0, 0, MakeRGB(0x30, 0x20, 0x10));
    b.SetGreyDisplayMin(1.0);
    b.SetRedOffset(1);
    // A negative offset shows the two's complement form, four 0xFF bytes.
    b.SetGreenOffset(-1);
    b.SetExtraOffset(7);
    b.SetDisplayAdjust(true);
    b.SetDisplayContrast(10);
    // PaletteUsed is a field of its own: it is written as 16 although the palette count is 0.
    b.SetPaletteUsed(16);
    const std::vector<uint8_t> want = {
        'T',  'I',  'E',  'B', 'I',  'T',  'M',  'A',  'P', 'R', 'A', 'W',              // magic
        0,    0,    0,    0,                                                            // version
        0,    0,    0,    0,                                                            // palette count
        1,    0,    0,    0,   1,    0,    0,    0,                                     // width, height
        5,    0,                                                                        // ie24RGB, not full
        16,   0,    0,    0,                                                            // PaletteUsed
        0,    0,    0,    0,   0,    0,    0xF0, 0x3F, 0,   0,   0,   0,   0, 0, 0, 0,  // grey display range
        1,    0,    0,    0,   0xFF, 0xFF, 0xFF, 0xFF, 0,   0,   0,   0,   7, 0, 0, 0,  // offsets
        1,    10,   0,    0,   0,                                                       // adjust, contrast
        32,   0,    0,    0,                                                            // row alignment
        0x10, 0x20, 0x30, 0,                                                            // the row, padded
        0,                                                                              // no alpha
    };
    EXPECT_EQ(Serialise(b), want);

    TIEBitmap p(3, 2, ie8p);
    // 76 bytes without palette and pixels, plus 256 × 3 for the palette, plus two rows of 3 bytes
    // padded to 4: 76 + 768 + 8 = 852.
    EXPECT_EQ(p.RawSize(), 852);
    TIEBitmap a(2, 2, ie24RGB);
    a.EnsureAlphaChannel();
    // Two rows of 6 bytes padded to 8 give 76 + 16 = 92. The alpha channel adds two rows padded to
    // 4 and one more byte: 92 + 9 = 101.
    EXPECT_EQ(a.RawSize(), 101);
    EXPECT_EQ(Serialise(a).size(), 101u);
}

TEST_F(RawTest, RawSizeIs64Bit) {
    // Only the size is computed: the wrapped block is never read.
    static uint8_t dummy;
    TIEBitmap b;
    ASSERT_TRUE(b.WrapMemory(&dummy, 50000, 50000, ie24RGB, false, true));
    // The rows come to 7.5 billion bytes, past 32 bits, so the product must be formed in 64 bits.
    // 150000 divides by 4, so there is no padding.
    EXPECT_EQ(b.RawSize(), 76 + int64_t(150000) * 50000);
}

enum class Place { Memory, TempFile, VclBitmap };

void Prepare(TIEBitmap& b, Place p) {
    // Only the TBitmap location is requested on the object. The other two follow from
    // MemoryThreshold when pixels are allocated: 0 gives a temporary file, −1 memory.
    if (p == Place::VclBitmap) b.SetLocation(ieTBitmap);
}

// Combines ten formats, three source and three target locations and two variants. Five formats
// cannot live in a TBitmap and skip the pairs involving one, which leaves 5 × 9 × 2 + 5 × 4 × 2 =
// 130 round trips.
TEST_F(RawTest, RoundTripsOverFormatsAndLocations) {
    const TIEBitmapPixelFormat formats[] = {ie1g,  ie8p,   ie8g,    Grey16,   ie24RGB,
                                            ie32f, ieCMYK, ieRGB48, ieCIELab, RGBA32};
    const Place places[] = {Place::Memory, Place::TempFile, Place::VclBitmap};
    for (TIEBitmapPixelFormat f : formats)
        for (Place from : places)
            for (Place to : places)
                for (int variant = 0; variant < 2; ++variant) {
                    const bool vclOk = f == ie1g || f == ie8p || f == ie8g || f == ie24RGB || f == RGBA32;
                    if ((from == Place::VclBitmap || to == Place::VclBitmap) && !vclOk) continue;
                    // The two variants cover two choices at once: alpha travels through a stream,
                    // no alpha through a memory block.
                    const bool alpha = variant == 0, viaBlock = variant == 1;
                    SCOPED_TRACE(::testing::Message()
                                 << "format " << int(f) << " from " << int(from) << " to " << int(to)
                                 << (alpha ? " with alpha" : "") << (viaBlock ? " via block" : ""));
                    IEGlobals().MemoryThreshold = from == Place::TempFile ? 0 : -1;
                    TIEBitmap src;
                    Prepare(src, from);
                    // Alignment 8 where the picture's rows allow it: a TBitmap keeps
                    // 32-bit rows, so its rows are written at the stored length.
                    ASSERT_TRUE(src.SetRowAlignment(alpha ? 8 : 32));
                    ASSERT_TRUE(src.AllocateImage(7, 5, f));
                    WritePattern(src, 1);
                    if (f == ie8p)
                        for (int i = 0; i < 256; ++i) src.SetPaletteEntry(i, MakeRGB(uint8_t(i), 3, uint8_t(255 - i)));
                    if (alpha) {
                        WritePattern(*src.EnsureAlphaChannel(), 2);
                        src.AlphaChannel()->SetFull(true);
                    }
                    src.SetFull(true);
                    // 0.75 is exact in binary, so the later comparison needs no tolerance.
                    src.SetGreyDisplayMax(0.75);
                    src.SetBlueOffset(-3);
                    src.SetDisplayContrast(-20);
                    src.SetPaletteUsed(33);

                    // The source already has its storage, so this change affects only the target,
                    // including what ReadRaw allocates for it.
                    IEGlobals().MemoryThreshold = to == Place::TempFile ? 0 : -1;
                    TIEBitmap dst;
                    Prepare(dst, to);
                    if (to != Place::VclBitmap) {
                        // The target starts with another size, format and an alpha channel, so
                        // anything ReadRaw fails to replace shows up below.
                        ASSERT_TRUE(dst.AllocateImage(3, 3, ie8g));
                        dst.EnsureAlphaChannel();  // dropped when the data has none
                    }
                    dst.SetBilevelMethod(0);
                    if (viaBlock) {
                        std::vector<uint8_t> block(size_t(src.RawSize()));
                        ASSERT_TRUE(src.WriteRaw(block.data(), int64_t(block.size())));
                        ASSERT_TRUE(dst.ReadRaw(block.data(), int64_t(block.size())));
                    } else {
                        TMemoryStream s;
                        ASSERT_TRUE(src.WriteRaw(s));
                        // Writing leaves the position at the end, so reading needs a rewind.
                        s.SetPosition(0);
                        ASSERT_TRUE(dst.ReadRaw(s));
                        // ReadRaw must consume exactly its own bytes, so that data following it in
                        // a stream stays readable.
                        EXPECT_EQ(s.Position(), s.Size());
                    }

                    EXPECT_EQ(dst.PixelFormat(), f);
                    EXPECT_TRUE(HasPattern(dst, 7, 5, 1));
                    // The location belongs to the target and is not taken from the data, whereas
                    // the row alignment checked below is.
                    EXPECT_EQ(dst.Location(), to == Place::Memory     ? MemoryLocation
                                              : to == Place::TempFile ? TempFileLocation
                                                                      : ieTBitmap);
                    EXPECT_EQ(dst.RowAlignment(), alpha ? 8 : 32);
                    EXPECT_TRUE(dst.Full());
                    EXPECT_EQ(dst.GreyDisplayMax(), 0.75);
                    EXPECT_EQ(dst.BlueOffset(), -3);
                    EXPECT_EQ(dst.DisplayContrast(), -20);
                    EXPECT_EQ(dst.PaletteUsed(), 33);
                    EXPECT_EQ(dst.BilevelMethod(), 0) << "not part of the form";
                    if (f == ie8p) {
                        EXPECT_EQ(dst.PaletteCount(), 256);
                        EXPECT_EQ(dst.GetPaletteEntry(200), MakeRGB(200, 3, 55));
                    }
                    ASSERT_EQ(dst.AlphaChannelPresent(), alpha);
                    if (alpha) {
                        EXPECT_TRUE(HasPattern(*dst.AlphaChannel(), 7, 5, 2));
                        EXPECT_TRUE(dst.AlphaChannel()->Full());
                    }
                }
}

TEST_F(RawTest, EmptyBitmapRoundTrips) {
    TIEBitmap empty, dst(4, 4, ie24RGB);
    dst.EnsureAlphaChannel();
    const auto bytes = Serialise(empty);
    // 75 bytes of fixed fields and the byte that says there is no alpha channel.
    EXPECT_EQ(bytes.size(), 76u);
    ASSERT_TRUE(dst.ReadRaw(bytes.data(), int64_t(bytes.size())));
    EXPECT_TRUE(dst.HasNoPixels());
    EXPECT_FALSE(dst.AlphaChannelPresent());
}

// A stream that takes only `limit` bytes.
class ShortStream : public TMemoryStream {
public:
    explicit ShortStream(int64_t limit) : limit_(limit) {}
    int64_t Write(const void* buffer, int64_t count) override {
        // Accepts what still fits: with limit 10 and position 8, a write of 4 stores 2 and returns
        // 2. A position at or past the limit gives 0.
        const int64_t n = std::clamp<int64_t>(limit_ - Position(), 0, count);
        return TMemoryStream::Write(buffer, n);
    }
    // A writer that reserves space up front meets this exception. WriteRaw must still return false
    // for a short stream and true for one of exactly the right size.
    void SetSize(int64_t) override { throw EStreamError("full"); }

private:
    int64_t limit_;
};

TEST_F(RawTest, ShortWritesFail) {
    TIEBitmap b(5, 4, ie8p);
    b.EnsureAlphaChannel();
    const int64_t size = b.RawSize();
    // Stops the writer at every possible byte, so a short write in any field, row or the alpha
    // part must be noticed.
    for (int64_t limit = 0; limit < size; ++limit) {
        ShortStream s(limit);
        EXPECT_FALSE(b.WriteRaw(s)) << "limit " << limit;
    }
    ShortStream exact(size);
    EXPECT_TRUE(b.WriteRaw(exact));
    // The first byte of the form is 'T', so a surviving 0xAA shows that the size was checked
    // before writing began.
    std::vector<uint8_t> block(size_t(size), 0xAA);
    EXPECT_FALSE(b.WriteRaw(block.data(), size - 1));
    EXPECT_EQ(block[0], 0xAA) << "nothing written into a block that is too small";
    EXPECT_FALSE(b.WriteRaw(nullptr, size));
    TIEMemStream readOnly(block.data(), size);
    EXPECT_FALSE(b.WriteRaw(readOnly));
}

TEST_F(RawTest, ShortIe8pPaletteIsPadded) {
    // An ie8g serialisation relabelled ie8p: 8-bit rows with no palette at all.
    TIEBitmap g(3, 2, ie8g);
    WritePattern(g);
    auto bytes = Serialise(g);
    ASSERT_EQ(bytes[28], ie8g);
    // The format byte follows 12 bytes of magic, 4 of version, 4 of palette count and 8 of size,
    // hence offset 28. The palette count stays 0.
    bytes[28] = ie8p;
    TIEBitmap p;
    ASSERT_TRUE(p.ReadRaw(bytes.data(), int64_t(bytes.size())));
    EXPECT_EQ(p.PixelFormat(), ie8p);
    EXPECT_EQ(p.PaletteCount(), 256);
    // Missing entries are filled with black up to 256, so any 8-bit index has an entry.
    EXPECT_EQ(p.GetPaletteEntry(255), MakeRGB(0, 0, 0));
    EXPECT_TRUE(HasPattern(p, 3, 2));
}

TEST_F(RawTest, MalformedDataIsRefusedAndTheBitmapKept) {
    // 5 × 3 ie8p with its 256-entry palette and an alpha channel: the fields
    // after the palette start at 788.
    TIEBitmap src(5, 3, ie8p);
    WritePattern(src, 4);
    src.EnsureAlphaChannel();
    const std::vector<uint8_t> good = Serialise(src);
    // The palette follows the 20 bytes of magic, version and count, so width is at 20 + 768 = 788.
    // The rows are 5 bytes padded to 8, three of them, and the alpha flag comes right after.
    const size_t w = 788, h = 792, fmt = 796, align = 839, rows = 843, alphaFlag = rows + 3 * 8;
    ASSERT_EQ(good.size(), alphaFlag + 1 + 3 * 8 + 1);

    struct Patch {
        const char* what;
        size_t offset;
        int64_t value;
        int width;  // bytes written little-endian
    };
    // From the rows on, 50 bytes remain. Width 20 needs 3 × 20 = 60 and fails on the pixels. Width
    // 9 needs 3 × 12 = 36, which fits, but the alpha rows then need 36 more.
    const Patch patches[] = {
        {"magic", 11, 'X', 1},
        {"negative version", 12, -1, 4},
        {"negative palette count", 16, -1, 4},
        {"palette count above 256", 16, 257, 4},
        {"negative width", w, -1, 4},
        {"negative height", h, INT32_MIN, 4},
        {"huge width", w, INT32_MAX, 4},
        {"huge height", h, 0x40000000, 4},
        {"width beyond the data", w, 20, 4},
        {"alpha rows beyond the data", w, 9, 4},
        {"format above 10", fmt, 11, 1},
        {"format 255", fmt, 255, 1},
        {"alignment 0", align, 0, 4},
        {"alignment 12", align, 12, 4},
        {"negative alignment", align, -8, 4},
        {"huge alignment", align, 0x7FFFFFF8, 4},
    };
    std::vector<std::pair<std::string, std::vector<uint8_t>>> inputs;
    for (const Patch& p : patches) {
        auto bytes = good;
        // Going through uint64_t keeps the shift well defined for negative values: −1 becomes four
        // 0xFF bytes.
        for (int i = 0; i < p.width; ++i) bytes[p.offset + i] = uint8_t(uint64_t(p.value) >> (8 * i));
        inputs.emplace_back(p.what, bytes);
    }
    // Adds every proper prefix of the good data, from no bytes at all to just the last one
    // missing.
    for (size_t cut = 0; cut < good.size(); ++cut)
        inputs.emplace_back("cut at " + std::to_string(cut), std::vector<uint8_t>(good.begin(), good.begin() + cut));

    // Nothing large may be allocated on the strength of a header.
    int64_t largest = 0;
    // The hook sees the size of a requested allocation. Returning false lets it go ahead, so this
    // only records the largest.
    IEGlobals().AllocationFailureHook = [&largest](int64_t bytes) {
        largest = std::max(largest, bytes);
        return false;
    };
    for (const auto& [what, bytes] : inputs) {
        SCOPED_TRACE(what);
        // A fresh target for each input, with pixels, alpha and an offset that a partly applied
        // read would change.
        TIEBitmap dst(4, 4, ie24RGB);
        WritePattern(dst, 7);
        dst.SetAlphaValue(1, 1, 9);
        dst.SetRedOffset(5);
        TMemoryStream s(bytes);
        EXPECT_FALSE(dst.ReadRaw(s));
        // Stream and block must both refuse the same bytes, and the checks below cover the target
        // after both attempts.
        EXPECT_FALSE(dst.ReadRaw(bytes.data(), int64_t(bytes.size())));
        EXPECT_TRUE(HasPattern(dst, 4, 4, 7));
        EXPECT_EQ(dst.PixelFormat(), ie24RGB);
        EXPECT_EQ(dst.GetAlphaValue(1, 1), 9);
        EXPECT_EQ(dst.RedOffset(), 5);
    }
    // The patched height 0x40000000 with rows of 8 bytes would ask for 8 GB, so sizes have to be
    // checked against the data before allocating.
    EXPECT_LT(largest, 1 << 20);
    // The hook refers to a local variable and must not outlive this test.
    IEGlobals().AllocationFailureHook = nullptr;

    TIEBitmap dst;
    EXPECT_FALSE(dst.ReadRaw(nullptr, 100));
    // The unpatched bytes load, so the refusals above come from the patches and cuts.
    EXPECT_TRUE(dst.ReadRaw(good.data(), int64_t(good.size())));
    EXPECT_TRUE(HasPattern(dst, 5, 3, 4));
}

TEST_F(RawTest, DisplayFieldsAtTheirLimitsDrawAndConvert) {
    // The display fields travel in the form as any program wrote them; drawing
    // and converting such a picture must give plain black or white, not
    // overflow (the sanitizer build caught K x (v + offset) past 64 bits and
    // v - Low past 32 bits).
    TIEBitmap src(2, 1, ie24RGB);
    src.SetPixelRGB(0, 0, MakeRGB(200, 200, 200));
    src.SetPixelRGB(1, 0, MakeRGB(100, 100, 100));
    src.SetDisplayAdjust(true);
    src.SetDisplayContrast(INT32_MAX);
    // With such offsets red ends at 255 and green at 0 for both pixels. Blue keeps its offset and
    // depends on the pixel alone.
    src.SetRedOffset(INT32_MAX);
    src.SetGreenOffset(INT32_MIN);
    // The values reach the drawn bitmap through the form, as they would from stored data.
    const std::vector<uint8_t> adjusted = Serialise(src);
    TIEBitmap b;
    ASSERT_TRUE(b.ReadRaw(adjusted.data(), int64_t(adjusted.size())));
    TIEBitmap view(2, 1, ie24RGB);
    b.DrawScaled(view, 0, 0, 2, 1, 0, 0, 2, 1);
    EXPECT_EQ(view.GetPixelRGB(0, 0), MakeRGB(255, 0, 255));  // blue: (200 - 128) x k
    EXPECT_EQ(view.GetPixelRGB(1, 0), MakeRGB(255, 0, 0));    // blue: (100 - 128) x k

    TIEBitmap grey(2, 1, Grey16);
    grey.SetPixel16(0, 0, 0);
    grey.SetPixel16(1, 0, 65535);
    // Both ends lie outside the 32-bit range. Taken as it stands, the low end would put sample 0
    // at 1e10 / 2e10 × 255 = 127; the expected 27 comes from a low end limited to −2^31.
    grey.SetGreyDisplayMin(-1e10);
    grey.SetGreyDisplayMax(1e10);
    const std::vector<uint8_t> ranged = Serialise(grey);
    ASSERT_TRUE(b.ReadRaw(ranged.data(), int64_t(ranged.size())));
    b.DrawScaled(view, 0, 0, 2, 1, 0, 0, 2, 1);
    // (v + 2^31) / 2e10 x 255 truncates to 27 for both samples.
    EXPECT_EQ(view.GetPixelRGB(0, 0), MakeRGB(27, 27, 27));
    EXPECT_EQ(view.GetPixelRGB(1, 0), MakeRGB(27, 27, 27));
    // The conversion to 24 bits stretches by the target's range.
    TIEBitmap converted(2, 1, ie24RGB);
    // The range has to be on the target before ConvertFrom runs, because the result is computed
    // from it.
    converted.SetGreyDisplayMin(-1e10);
    converted.SetGreyDisplayMax(1e10);
    ASSERT_TRUE(converted.ConvertFrom(&b));
    EXPECT_EQ(converted.GetPixelRGB(1, 0), MakeRGB(27, 27, 27));
}

}  // namespace
