// The two plain pixel holders: the resamplers' scratch rows and the bottom-up DIB buffer.
#include <gtest/gtest.h>

#include "core/iedib.h"
#include "core/ieglobals.h"
#include "core/ieworkbitmap.h"

using namespace ie;

namespace {

// Checks two pixel buffers that store rows bottom-up and pad each to 4 bytes: when they allocate,
// reuse, refuse and free their memory. The tests write single bytes through row pointers and look
// for them after reallocating or copying. One test installs a global hook that makes allocations
// fail, so the fixture resets the engine's globals after each test.
struct WorkBitmapTest : ::testing::Test {
    void TearDown() override { ResetIEGlobals(); }
};

TEST_F(WorkBitmapTest, RowsBottomUpAndReallocationOnlyOnChange) {
    TIEWorkBitmap w(5, 24, 3);
    ASSERT_NE(w.Bits(), nullptr);
    EXPECT_EQ(w.RowLength(), 16);
    EXPECT_EQ(w.RowPointer(2), w.Bits());
    // Row 0 is the top of the picture and lies last in memory, two rows of 16 bytes in.
    EXPECT_EQ(w.RowPointer(0), w.Bits() + 32);
    w.RowPointer(1)[0] = 7;
    uint8_t* block = w.Bits();
    // Allocate takes width, height, bits, while the constructor takes width, bits, height. The
    // same shape keeps the block and its pixels.
    EXPECT_TRUE(w.Allocate(5, 3, 24));
    EXPECT_EQ(w.Bits(), block);
    EXPECT_EQ(w.RowPointer(1)[0], 7);
    EXPECT_TRUE(w.Allocate(5, 4, 8));
    EXPECT_EQ(w.RowLength(), 8);
    EXPECT_EQ(w.RowPointer(1)[0], 0);
    w.Free();
    EXPECT_EQ(w.Bits(), nullptr);
    EXPECT_EQ(w.Width() + w.Height() + w.RowLength() + w.BitsPerPixel(), 0);
}

TEST_F(WorkBitmapTest, RefusedSizesAndExhaustion) {
    TIEWorkBitmap w;
    EXPECT_FALSE(w.Allocate(0, 3, 24));
    EXPECT_FALSE(w.Allocate(3, -1, 24));
    EXPECT_FALSE(w.Allocate(INT32_MAX, INT32_MAX, 24));
    EXPECT_EQ(w.Bits(), nullptr);
    // Returning true makes the allocation fail, so the refusal is tested without using up memory.
    IEGlobals().AllocationFailureHook = [](int64_t) { return true; };
    EXPECT_FALSE(w.Allocate(10, 10, 24));
    EXPECT_EQ(w.Width(), 0);
    EXPECT_THROW(TIEWorkBitmap(10, 24, 10), std::bad_alloc);
    TIEWorkBitmap none(0, 24, 10);  // nothing asked, nothing raised
    EXPECT_EQ(none.Bits(), nullptr);
}

TEST_F(WorkBitmapTest, DibTakesOneOr24BitsOnly) {
    TIEDibbitmap dib;
    EXPECT_FALSE(dib.AllocateImage(4, 4, ie8g));
    EXPECT_FALSE(dib.AllocateImage(4, 4, 8));
    EXPECT_FALSE(dib.AllocateImage(0, 4, 24));
    ASSERT_TRUE(dib.AllocateImage(9, 2, 1));
    EXPECT_EQ(dib.PixelFormat(), ie1g);
    EXPECT_EQ(dib.RowLength(), 4);
    ASSERT_TRUE(dib.AllocateImage(5, 2, 24));
    EXPECT_EQ(dib.PixelFormat(), ie24RGB);
    EXPECT_EQ(dib.RowLength(), 16);
    EXPECT_EQ(dib.RowPointer(1), dib.Bits());  // bottom row first
    // Byte 14 is the last one used by 5 pixels of 3 bytes, so finding it in the copy shows the row
    // was copied to its end.
    dib.RowPointer(0)[14] = 9;
    TIEDibbitmap copy;
    ASSERT_TRUE(copy.Assign(&dib));
    EXPECT_EQ(copy.RowPointer(0)[14], 9);
    EXPECT_EQ(copy.PaletteCount(), 0);
    dib.FreeImage();
    EXPECT_EQ(dib.Width(), 0);
    EXPECT_EQ(dib.Bits(), nullptr);
}

}  // namespace
