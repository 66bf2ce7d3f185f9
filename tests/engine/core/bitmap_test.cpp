// The image buffer: the pattern survives every copy and re-shaping in every
// storage location, and the edge cases that callers rely on.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "bitmap_pattern.h"
#include "core/iealloc.h"
#include "core/iebitmap.h"
#include "core/iedib.h"
#include "core/ieglobals.h"
#include "core/ietbitmap.h"
#include "core/ieutils.h"
#include "testsupport.h"

using namespace ie;
using namespace bitmaptest;

namespace {

class BitmapTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetIEGlobals();
        IEGlobals().TempFolder = temp.path().string();
    }
    void TearDown() override {
        ResetIEGlobals();
        EXPECT_EQ(FilesIn(temp.path()), 0u) << "a temporary file was left behind";
    }
    testsupport::TempDir temp;
};

enum class Place { OneBlock, RowBlocks, TempFile, VclBitmap };

const char* Name(Place p) {
    switch (p) {
        case Place::OneBlock: return "one block";
        case Place::RowBlocks: return "row blocks";
        case Place::TempFile: return "temporary file";
        case Place::VclBitmap: return "TBitmap";
    }
    return "";
}

bool VclCanHold(TIEBitmapPixelFormat f) { return f == ie1g || f == ie8p || f == ie8g || f == ie24RGB || f == RGBA32; }

// Puts every new bitmap of the test in the given place: the threshold equals the
// image size, so the location rules keep whatever is asked; row blocks come
// from refusing the one block.
void ArrangeStorage(Place place, int32_t width, int32_t height, TIEBitmapPixelFormat f) {
    const int64_t size = RowLengthInBytes(width, IEBitsPerPixel[f], 32) * height;
    IEGlobals().MemoryThreshold = size;
    if (place == Place::RowBlocks) IEGlobals().AllocationFailureHook = [size](int64_t bytes) { return bytes >= size; };
}

TIEBitmapLocation LocationOf(Place p) {
    return p == Place::TempFile ? TempFileLocation : p == Place::VclBitmap ? ieTBitmap : MemoryLocation;
}

::testing::AssertionResult IsIn(TIEBitmap& b, Place p) {
    bool ok = false;
    switch (p) {
        case Place::OneBlock: ok = b.Location() == MemoryLocation && b.Pixels() != nullptr; break;
        case Place::RowBlocks: ok = b.Location() == MemoryLocation && b.RowBlockCount() == 4; break;
        case Place::TempFile: ok = b.Location() == TempFileLocation && b.FileBuffer().IsOpen(); break;
        case Place::VclBitmap: ok = b.Location() == ieTBitmap && b.VclBitmap() != nullptr; break;
    }
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "location " << int(b.Location()) << ", not in " << Name(p);
}

void MakePatterned(TIEBitmap& b, Place p, int32_t w, int32_t h, TIEBitmapPixelFormat f) {
    b.SetLocation(LocationOf(p));
    ASSERT_TRUE(b.AllocateImage(w, h, f));
    ASSERT_TRUE(IsIn(b, p));
    WritePattern(b);
    if (f == ie8p)
        for (int i = 0; i < 256; ++i) b.SetPaletteEntry(i, MakeRGB(uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)));
}

void ExpectPalette(TIEBitmap& b) {
    ASSERT_EQ(b.PaletteCount(), 256);
    for (int i = 0; i < 256; i += 51) EXPECT_EQ(b.GetPaletteEntry(i), MakeRGB(uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)));
}

}  // namespace

// Formats × locations × the operations that move or re-lay pixels, at an odd
// width so that row padding differs between alignments.
TEST_F(BitmapTest, PatternSurvivesTransfersInEveryLocation) {
    const int32_t w = 13, h = 7;
    for (int fi = 1; fi < IEPixelFormatCount; ++fi) {
        const auto f = TIEBitmapPixelFormat(fi);
        for (Place place : {Place::OneBlock, Place::RowBlocks, Place::TempFile, Place::VclBitmap}) {
            if (place == Place::VclBitmap && !VclCanHold(f)) continue;
            SCOPED_TRACE(std::string("format ") + std::to_string(fi) + ", " + Name(place));
            ResetIEGlobals();
            IEGlobals().TempFolder = temp.path().string();
            ArrangeStorage(place, w, h, f);

            {  // Assign into a bitmap in the same place
                TIEBitmap src, dst;
                MakePatterned(src, place, w, h, f);
                src.SetFull(true);
                dst.SetLocation(LocationOf(place));
                ASSERT_TRUE(dst.Assign(&src));
                EXPECT_TRUE(IsIn(dst, place));
                EXPECT_EQ(dst.PixelFormat(), f);
                EXPECT_TRUE(dst.Full());
                EXPECT_TRUE(HasPattern(dst, w, h));
                EXPECT_TRUE(HasPattern(src, w, h));
                if (f == ie8p) ExpectPalette(dst);
            }
            {  // SetLocation away and back
                TIEBitmap b;
                MakePatterned(b, place, w, h, f);
                const TIEBitmapLocation away =
                    place == Place::TempFile ? MemoryLocation
                    : place == Place::OneBlock && VclCanHold(f) ? ieTBitmap
                                                                  : TempFileLocation;
                ASSERT_TRUE(b.SetLocation(away));
                EXPECT_EQ(b.Location(), away);
                EXPECT_TRUE(HasPattern(b, w, h));
                ASSERT_TRUE(b.SetLocation(LocationOf(place)));
                EXPECT_TRUE(IsIn(b, place));
                EXPECT_TRUE(HasPattern(b, w, h));
                if (f == ie8p) ExpectPalette(b);
            }
            {  // MoveContentTo
                TIEBitmap src, dst;
                MakePatterned(src, place, w, h, f);
                src.MoveContentTo(&dst);
                EXPECT_TRUE(IsIn(dst, place));
                EXPECT_TRUE(HasPattern(dst, w, h));
                EXPECT_TRUE(src.HasNoPixels());
                EXPECT_EQ(src.Location(), LocationOf(place));
                if (f == ie8p) ExpectPalette(dst);
            }
            {  // SetRowAlignment(8): packed rows, except that a TBitmap keeps its 32-bit rows
                TIEBitmap b;
                MakePatterned(b, place, w, h, f);
                ASSERT_TRUE(b.SetRowAlignment(8));
                const int64_t expected = RowLengthInBytes(w, IEBitsPerPixel[f], place == Place::VclBitmap ? 32 : 8);
                EXPECT_EQ(b.RowLength(), expected);
                EXPECT_TRUE(HasPattern(b, w, h));
                if (f == ie8p) ExpectPalette(b);
            }
        }
    }
}

TEST_F(BitmapTest, AllocateImageRefusesWhatDoesNotFit) {
    TIEBitmap b;
    EXPECT_FALSE(b.AllocateImage(0, 10, ie24RGB));
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(b.Height(), 0);
    EXPECT_FALSE(b.AllocateImage(10, 10, NoPixelFormat));
    EXPECT_FALSE(b.AllocateImage(10, 10, TIEBitmapPixelFormat(77)));
    // A row longer than 2 GB (a width from a file header) must not wrap around.
    EXPECT_FALSE(b.AllocateImage(std::numeric_limits<int32_t>::max(), 2, ie24RGB));
    EXPECT_TRUE(b.HasNoPixels());
    EXPECT_EQ(b.PixelFormat(), ie24RGB);  // the format value stays
}

TEST_F(BitmapTest, NewPixelsAndPaletteAreZero) {
    // A freed pattern must not show through the next allocation.
    for (int round = 0; round < 2; ++round) {
        TIEBitmap b(37, 9, ie8p);
        ASSERT_EQ(b.PaletteCount(), 256);
        for (int i = 0; i < 256; ++i) ASSERT_EQ(b.GetPaletteEntry(i), (TRGB{0, 0, 0}));
        for (int32_t y = 0; y < b.Height(); ++y)
            for (int32_t i = 0; i < b.RowLength(); ++i) ASSERT_EQ(b.RowPointer(y)[i], 0) << y << "," << i;
        WritePattern(b);
        std::memset(b.PaletteData(), 0xAB, 768);
    }
}

// An unfilled picture (a reader's) gets zeroes where its reader did not
// write: the rows from the one it stopped at, and every row's padding bytes,
// whatever the memory held before (a freed pattern, in the heap and in row
// blocks); a second clearing leaves the rows written since.
TEST_F(BitmapTest, UnfilledPixelsAreZeroedWhereTheReaderDidNotWrite) {
    for (const bool rowBlocks : {false, true}) {
        SCOPED_TRACE(rowBlocks ? "row blocks" : "one block");
        ResetIEGlobals();
        if (rowBlocks) IEGlobals().AllocationFailureHook = [](int64_t bytes) { return bytes > 40 * 9 * 3; };
        for (int round = 0; round < 2; ++round) {
            TIEBitmap b;
            ASSERT_TRUE(b.AllocateImageUnfilled(37, 9, ie24RGB));
            ASSERT_EQ(b.RowBlockCount() > 0, rowBlocks);
            ASSERT_GT(b.RowLength(), 37 * 3);
            for (int32_t y = 0; y < 4; ++y) std::memset(b.RowPointer(y), 0x5A, 37 * 3);
            b.ClearRowsFrom(4);
            for (int32_t y = 0; y < b.Height(); ++y)
                for (int32_t i = 0; i < b.RowLength(); ++i)
                    ASSERT_EQ(b.RowPointer(y)[i], y < 4 && i < 37 * 3 ? 0x5A : 0) << y << "," << i;
            std::memset(b.RowPointer(8), 0x5A, 37 * 3);
            b.ClearRowsFrom(4);
            EXPECT_EQ(b.RowPointer(8)[0], 0x5A);
            for (int32_t y = 0; y < b.Height(); ++y) std::memset(b.RowPointer(y), 0xAB, size_t(b.RowLength()));
        }
    }
    ResetIEGlobals();
}

TEST_F(BitmapTest, UnchangedAllocationKeepsPixels) {
    TIEBitmap b(5, 4, ie24RGB);
    WritePattern(b);
    EXPECT_TRUE(b.AllocateImage(5, 4, ie24RGB));
    EXPECT_TRUE(HasPattern(b, 5, 4));
    b.SetChanged(true);
    EXPECT_TRUE(b.AllocateImage(5, 4, ie24RGB));
    EXPECT_FALSE(HasPattern(b, 5, 4));
}

TEST_F(BitmapTest, ThresholdDecidesLocationAtTheBoundary) {
    const int32_t w = 10, h = 10;
    const int64_t size = RowLengthInBytes(w, 24, 32) * h;
    struct Case {
        int64_t threshold;
        TIEBitmapLocation asked, expected;
    } cases[] = {
        {size, MemoryLocation, MemoryLocation},         {size, TempFileLocation, TempFileLocation},
        {size - 1, MemoryLocation, TempFileLocation},   {size + 1, TempFileLocation, MemoryLocation},
        {size - 1, TempFileLocation, TempFileLocation}, {size + 1, MemoryLocation, MemoryLocation},
    };
    for (const auto& c : cases) {
        IEGlobals().MemoryThreshold = c.threshold;
        TIEBitmap b;
        EXPECT_EQ(b.MemoryThreshold(), c.threshold);
        b.SetLocation(c.asked);
        ASSERT_TRUE(b.AllocateImage(w, h, ie24RGB));
        EXPECT_EQ(b.Location(), c.expected) << "threshold " << c.threshold << " asked " << int(c.asked);
    }
    ResetIEGlobals();
    TIEBitmap b;
    const int64_t physical = PhysicalMemorySize();
    ASSERT_GT(physical, 0);
    EXPECT_EQ(b.MemoryThreshold(), int64_t(static_cast<long double>(physical) / 1.3L));
}

TEST_F(BitmapTest, RowOrderAndTopDownWraps) {
    const int32_t w = 3, h = 5;
    TIEBitmap b(w, h, ie8g);
    ASSERT_NE(b.Pixels(), nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.Pixels()) % 64, 0u);
    EXPECT_EQ(b.RowPointer(0), b.Pixels() + b.RowLength() * (h - 1));  // bottom-up block

    std::vector<uint8_t> block(size_t(4 * h));
    for (bool topDown : {false, true}) {
        ASSERT_TRUE(b.WrapMemory(block.data(), w, h, ie8g, topDown, true));
        uint8_t* first = topDown ? block.data() : block.data() + 4 * (h - 1);
        EXPECT_EQ(b.RowPointer(0), first);
        EXPECT_EQ(b.LockRow(0), first);  // the same row as RowPointer
        b.UnlockRow(0);
    }
    // Releasing a top-down wrap must not turn the next own allocation upside down.
    b.ReleasePixels();
    EXPECT_FALSE(b.RowsTopDown());
    ASSERT_TRUE(b.AllocateImage(w, h, ie8g));
    EXPECT_EQ(b.RowPointer(0), b.Pixels() + b.RowLength() * (h - 1));
}

TEST_F(BitmapTest, FileWindowsWriteBackAsAccessSays) {
    IEGlobals().MemoryThreshold = 0;
    TIEBitmap b(16, 10, ie8g);
    ASSERT_EQ(b.Location(), TempFileLocation);
    std::memset(b.RowPointer(3), 7, 16);
    b.RowPointer(4);  // releases row 3: written to the file
    EXPECT_EQ(b.RowPointer(3)[0], 7);

    b.SetAccess(iebaRead);
    std::memset(b.RowPointer(3), 9, 16);
    b.RowPointer(4);
    b.SetAccess(iebaReadWrite);
    EXPECT_EQ(b.RowPointer(3)[0], 7) << "a read-only window was written back";

    // Several rows held at once; unlocking a row that is not locked changes nothing.
    uint8_t* r1 = b.LockRow(1);
    uint8_t* r2 = b.LockRow(2);
    std::memset(r1, 1, 16);
    std::memset(r2, 2, 16);
    const int32_t windows = b.FileBuffer().WindowCount();
    b.UnlockRow(5);
    EXPECT_EQ(b.FileBuffer().WindowCount(), windows);
    b.UnlockRow(1);
    b.UnlockRow(2);
    EXPECT_EQ(b.RowPointer(1)[15], 1);
    EXPECT_EQ(b.RowPointer(2)[0], 2);
}

TEST_F(BitmapTest, SetRowAlignmentAcceptsOnlyMultiplesOfEight) {
    TIEBitmap b(5, 3, ie24RGB);
    WritePattern(b);
    for (int32_t bits : {0, -8, 12, 1}) {
        EXPECT_FALSE(b.SetRowAlignment(bits)) << bits;
        EXPECT_EQ(b.RowAlignment(), 32);
    }
    EXPECT_TRUE(b.SetRowAlignment(64));
    EXPECT_EQ(b.RowLength(), 16);
    EXPECT_TRUE(HasPattern(b, 5, 3));
    // A new bitmap (which asks for the temporary-file location) keeps the setting too.
    TIEBitmap fresh;
    EXPECT_TRUE(fresh.SetRowAlignment(8));
    ASSERT_TRUE(fresh.AllocateImage(5, 3, ie24RGB));
    EXPECT_EQ(fresh.RowLength(), 15);
}

TEST_F(BitmapTest, SelfTransfersKeepThePicture) {
    TIEBitmap b(9, 4, ie24RGB);
    WritePattern(b);
    b.EnsureAlphaChannel()->RowPointer(0)[0] = 17;
    EXPECT_TRUE(b.Assign(&b));
    EXPECT_TRUE(b.CopyImageFrom(&b));
    b.MoveContentTo(&b);
    EXPECT_TRUE(HasPattern(b, 9, 4));
    // Neither may a bitmap and its own alpha channel destroy each other.
    b.MoveContentTo(b.AlphaChannel());
    EXPECT_TRUE(HasPattern(b, 9, 4));
    EXPECT_EQ(b.GetAlphaValue(0, 0), 17);
    EXPECT_TRUE(b.Assign(b.AlphaChannel()));
    EXPECT_EQ(b.PixelFormat(), ie8g);
    EXPECT_EQ(b.RowPointer(0)[0], 17);
}

TEST_F(BitmapTest, AlphaChannelRules) {
    TIEBitmap b(6, 5, ie24RGB);
    EXPECT_FALSE(b.AlphaChannelPresent());
    EXPECT_EQ(b.GetAlphaValue(2, 3), 255);  // created on demand, opaque
    ASSERT_TRUE(b.AlphaChannelPresent());
    TIEBitmap& alpha = *b.AlphaChannel();
    EXPECT_TRUE(alpha.IsAlphaChannel());
    EXPECT_EQ(alpha.PixelFormat(), ie8g);
    EXPECT_EQ(alpha.EnsureAlphaChannel(), nullptr);
    EXPECT_TRUE(alpha.Full());

    b.SetFull(true);
    b.SetAlphaValue(2, 3, 254);
    EXPECT_FALSE(alpha.Full());
    EXPECT_FALSE(b.Full());
    EXPECT_EQ(b.GetAlphaValue(2, 3), 254);
    alpha.UpdateAlphaFull();
    EXPECT_FALSE(alpha.Full());
    b.SetAlphaValue(2, 3, 255);
    alpha.UpdateAlphaFull();
    EXPECT_TRUE(alpha.Full());
    b.SetAlphaValue(1, 1, 40);

    // CopyImageFrom keeps this bitmap's alpha channel; Assign takes the source's (or none).
    TIEBitmap plain(6, 5, ie24RGB);
    WritePattern(plain);
    ASSERT_TRUE(b.CopyImageFrom(&plain));
    ASSERT_TRUE(b.AlphaChannelPresent());
    EXPECT_EQ(b.GetAlphaValue(1, 1), 40);
    TIEBitmap copy;
    ASSERT_TRUE(copy.Assign(&b));
    ASSERT_TRUE(copy.AlphaChannelPresent());
    EXPECT_EQ(copy.GetAlphaValue(1, 1), 40);
    ASSERT_TRUE(copy.Assign(&plain));
    EXPECT_FALSE(copy.AlphaChannelPresent());

    // A channel that does not match the image is refused.
    EXPECT_FALSE(b.AttachAlphaChannel(TIEBitmap::CreateSized(5, 5, ie8g)));
    EXPECT_FALSE(b.AttachAlphaChannel(TIEBitmap::CreateSized(6, 5, ie24RGB)));
    EXPECT_EQ(b.GetAlphaValue(1, 1), 40);
    auto own = TIEBitmap::CreateSized(6, 5, ie8g);
    own->RowPointer(1)[1] = 9;
    EXPECT_TRUE(b.AttachAlphaChannel(std::move(own)));
    EXPECT_TRUE(b.AlphaChannel()->IsAlphaChannel());
    EXPECT_EQ(b.GetAlphaValue(1, 1), 9);

    // CopyImageFrom of another size re-makes the kept channel at the new size.
    TIEBitmap small(2, 2, ie24RGB);
    ASSERT_TRUE(b.CopyImageFrom(&small));
    ASSERT_TRUE(b.AlphaChannelPresent());
    EXPECT_EQ(b.AlphaChannel()->Width(), 2);
    EXPECT_EQ(b.AlphaChannel()->Height(), 2);
}

TEST_F(BitmapTest, DropAlphaChannelMergesOverTheBackground) {
    struct Case {
        uint8_t pixel, background, alpha, result;
    } cases[] = {
        {200, 100, 128, 150}, {0, 255, 255, 0}, {0, 255, 0, 255}, {255, 0, 255, 254}, {10, 20, 128, 15},
    };
    for (const auto& c : cases) {
        TIEBitmap b(1, 1, ie24RGB);
        std::memset(b.RowPointer(0), c.pixel, 3);
        b.SetAlphaValue(0, 0, c.alpha);
        b.DropAlphaChannel(true, MakeColor(c.background, c.background, c.background));
        EXPECT_FALSE(b.AlphaChannelPresent());
        EXPECT_EQ(b.RowPointer(0)[1], c.result) << int(c.pixel) << " over " << int(c.background) << " at " << int(c.alpha);
    }
    TIEBitmap grey(1, 1, ie8g);
    grey.RowPointer(0)[0] = 90;
    grey.SetAlphaValue(0, 0, 0);
    grey.DropAlphaChannel(true, 0);
    EXPECT_FALSE(grey.AlphaChannelPresent());
    EXPECT_EQ(grey.RowPointer(0)[0], 90);
}

TEST_F(BitmapTest, TBitmapLocationFormats) {
    TIEBitmap b;
    b.SetLocation(ieTBitmap);
    EXPECT_FALSE(b.AllocateImage(4, 4, ie32f));
    EXPECT_EQ(b.Width(), 0);
    ASSERT_TRUE(b.AllocateImage(4, 4, Grey16));
    EXPECT_EQ(b.PixelFormat(), ie8g);
    EXPECT_EQ(b.RowLength(), 4);
    ASSERT_NE(b.VclBitmap(), nullptr);
    TPaletteEntry e[256];
    ASSERT_EQ(b.VclBitmap()->GetPaletteEntries(0, 256, e), 256);
    EXPECT_EQ(e[77], (TPaletteEntry{77, 77, 77, 0}));

    // A memory image whose format a TBitmap cannot hold stays where it is.
    TIEBitmap lab(3, 3, ieCIELab);
    WritePattern(lab);
    EXPECT_FALSE(lab.SetLocation(ieTBitmap));
    EXPECT_EQ(lab.Location(), MemoryLocation);
    EXPECT_TRUE(HasPattern(lab, 3, 3));
    EXPECT_EQ(lab.GetAsTBitmap(), nullptr);

    // Changes made on the TBitmap are seen by the getters.
    TIEBitmap rgb(3, 2, ie24RGB);
    TBitmap* vcl = rgb.GetAsTBitmap();
    ASSERT_NE(vcl, nullptr);
    vcl->SetSize(8, 6);
    EXPECT_EQ(rgb.Width(), 8);
    EXPECT_EQ(rgb.Height(), 6);
    EXPECT_EQ(rgb.RowPointer(5), vcl->ScanLine(5));
    vcl->SetPixelFormat(pf32bit);
    EXPECT_EQ(rgb.PixelFormat(), RGBA32);
}

TEST_F(BitmapTest, AssignTBitmapByDepth) {
    // One row of 3 pixels in each depth, and what the engine must read from it.
    TPaletteEntry colours[4] = {{10, 20, 30, 0}, {40, 50, 60, 0}, {70, 80, 90, 0}, {1, 2, 3, 0}};
    struct Case {
        TPixelFormat depth;
        std::vector<uint8_t> row;
        bool colourTable;
        TIEBitmapPixelFormat format;
        std::vector<uint8_t> pixels;
    } cases[] = {
        {pf1bit, {0xA0}, false, ie1g, {0xA0}},
        {pf1bit, {0xA0}, true, ie8p, {1, 0, 1}},
        {pf4bit, {0x21, 0x30}, true, ie8p, {2, 1, 3}},
        {pf8bit, {3, 1, 2}, true, ie8p, {3, 1, 2}},
        // 5-5-5 and 5-6-5 words, little-endian: R = 31, G = 0 or 1, B = 1,
        // widened by repeating their bits (31 is 255)
        {pf15bit, {0x01, 0x7C, 0, 0, 0, 0}, false, ie24RGB, {8, 0, 255, 0, 0, 0, 0, 0, 0}},
        {pf16bit, {0x21, 0xF8, 0, 0, 0, 0}, false, ie24RGB, {8, 4, 255, 0, 0, 0, 0, 0, 0}},
        {pf24bit, {1, 2, 3, 4, 5, 6, 7, 8, 9}, false, ie24RGB, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {pf32bit, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, false, RGBA32, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(int(c.depth));
        TBitmap vcl;
        vcl.SetPixelFormat(c.depth);
        vcl.SetSize(3, 1);
        if (c.colourTable) vcl.SetPaletteEntries(0, 4, colours);
        std::memcpy(vcl.ScanLine(0), c.row.data(), c.row.size());
        TIEBitmap b;
        ASSERT_TRUE(b.Assign(&vcl));
        EXPECT_EQ(b.PixelFormat(), c.format);
        EXPECT_EQ(std::vector<uint8_t>(b.RowPointer(0), b.RowPointer(0) + c.pixels.size()), c.pixels);
        if (c.format == ie8p) {
            EXPECT_EQ(b.GetPaletteEntry(1), MakeRGB(40, 50, 60));
        }
    }
    TBitmap device;
    device.SetSize(2, 2);
    TIEBitmap b;
    EXPECT_FALSE(b.AssignTBitmap(&device));
}

TEST_F(BitmapTest, WrapTBitmapReadsEveryDepthSafely) {
    // A 16-bit TBitmap has no engine format: wrapping turns it into 24 bits
    // instead of reading 16-bit rows as 24-bit ones.
    TBitmap vcl;
    vcl.SetPixelFormat(pf16bit);
    vcl.SetSize(5, 2);
    vcl.ScanLine(1)[8] = 0x1F;  // pixel 4 of the bottom row: blue 31
    TIEBitmap b;
    b.WrapTBitmap(&vcl, true);
    EXPECT_EQ(b.Location(), ieTBitmap);
    EXPECT_EQ(b.PixelFormat(), ie24RGB);
    EXPECT_EQ(b.RowLength(), vcl.RowLength());
    EXPECT_EQ(vcl.PixelFormat(), pf24bit);
    EXPECT_EQ(b.RowPointer(1)[12], 255);
    b.ReleasePixels();
    EXPECT_EQ(vcl.Width(), 5);  // the caller's bitmap is never freed or emptied
}

TEST_F(BitmapTest, CopyFromDib) {
    TIEDibbitmap dib;
    ASSERT_TRUE(dib.AllocateImage(9, 3, ie24RGB));
    dib.RowPointer(0)[0] = 200;
    dib.RowPointer(2)[26] = 100;
    TIEBitmap b;
    ASSERT_TRUE(b.CopyFromDib(&dib));
    EXPECT_EQ(b.PixelFormat(), ie24RGB);
    EXPECT_EQ(b.RowPointer(0)[0], 200);
    EXPECT_EQ(b.RowPointer(2)[26], 100);
    EXPECT_FALSE(b.CopyFromDib(nullptr));
}
