// Pixel storage: allocators and their failure hook, the fall-backs from one
// block to row blocks to a temporary file, the file store and its windows, and
// temporary files that leave nothing behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "bitmap_pattern.h"
#include "core/iealloc.h"
#include "core/iebitmap.h"
#include "core/ieexcept.h"
#include "core/iefilebuffer.h"
#include "core/ieglobals.h"
#include "system/iesys.h"
#include "testsupport.h"

using namespace ie;
using namespace bitmaptest;

namespace {

// Gives each test clean global settings and a private temporary folder, so a hook, threshold or
// folder set in one test cannot leak into the next.
class StorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset comes before the folder is assigned, so that the folder set here is the one
        // the test runs with.
        ResetIEGlobals();
        IEGlobals().TempFolder = temp.path().string();
    }
    // Runs after the locals of the test body are destroyed, so their bitmaps and stores have let
    // go of their files, and before the member `temp` goes, so the folder can still be counted.
    void TearDown() override {
        ResetIEGlobals();
        EXPECT_EQ(FilesIn(temp.path()), 0u) << "a temporary file was left behind";
    }
    // Replaces the current hook with one that refuses a request of `bytes` or more:
    // RefuseFrom(100) refuses 100 and lets 99 through, and 0 refuses every size. The limit is
    // captured by value because the hook outlives this call.
    void RefuseFrom(int64_t bytes) {
        IEGlobals().AllocationFailureHook = [bytes](int64_t n) { return n >= bytes; };
    }
    testsupport::TempDir temp;
};

}  // namespace

TEST_F(StorageTest, LargeBlocksAreAlignedZeroedAndSplitAtOneMegabyte) {
    // 48 MB and 64 MB: blocks whose pages another thread faults in while they
    // are read, written and freed at once.
    for (int64_t n : {int64_t(1), int64_t(1048575), int64_t(1048576), int64_t(3) << 20, int64_t(48) << 20,
                      int64_t(64) << 20}) {
        auto* p = static_cast<uint8_t*>(AllocLargeBlock(n));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % IELargeBlockAlignment, 0u) << n;
        EXPECT_EQ(p[0], 0);
        EXPECT_EQ(p[n - 1], 0);
        EXPECT_EQ(p[n / 2], 0);
        // For n = 1 the indexes n - 1, n / 2 and n / 3 are all 0, so this write has to follow the
        // zero checks.
        p[n / 3] = 7;
        EXPECT_EQ(p[n / 3], 7);
        // The boundary belongs to the upper side: 1048575 bytes report allocator 0, 1048576 report
        // 1. The question is asked before the block is freed, while the pointer still identifies
        // it.
        EXPECT_EQ(LargeBlockAllocator(p), n < 1048576 ? 0 : 1) << n;
        FreeLargeBlock(p);
    }
    // A heap failure below 1 MB falls back to global memory.
    int calls = 0;
    // Refuses the first request and grants the second, so the 100 bytes can only come from the
    // second allocator. The hook holds a reference to the local `calls`; RefuseFrom(0) replaces it
    // before that local goes away.
    IEGlobals().AllocationFailureHook = [&calls](int64_t) { return ++calls == 1; };
    void* p = AllocLargeBlock(100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(LargeBlockAllocator(p), 1);
    FreeLargeBlock(p);
    // Refused everywhere: null, no exception.
    RefuseFrom(0);
    EXPECT_EQ(AllocLargeBlock(100), nullptr);
    EXPECT_EQ(TryGetMem(100), nullptr);
    // Freeing null has to be harmless, since a refused allocation returns just that.
    FreeLargeBlock(nullptr);
}

TEST_F(StorageTest, EveryAllocatorGivesA64ByteAlignedBlock) {
    for (uint8_t allocator : {0, 1, 2}) {
        TIEBitmap b;
        // The allocator is chosen before AllocateImage so that the pixels are obtained through it.
        // The width of 33 gives 99 bytes of pixels per row, so rows need padding as well.
        b.SetAllocator(allocator);
        ASSERT_TRUE(b.AllocateImage(33, 17, ie24RGB));
        ASSERT_NE(b.Pixels(), nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b.Pixels()) % 64, 0u) << int(allocator);
        WritePattern(b);
        EXPECT_TRUE(HasPattern(b, 33, 17));
    }
}

TEST_F(StorageTest, OneBlockFallsBackToRowBlocks) {
    // 1,000 rows: the one block is refused, four blocks of 250 rows are not.
    const int32_t rowLength = 12;
    // Ten one-byte pixels are padded to 12 bytes a row, so the whole picture takes 12,000 bytes
    // and is refused, while a quarter of it, 250 rows or 3,000 bytes, passes.
    RefuseFrom(rowLength * 1000);
    TIEBitmap b(10, 1000, ie8g);
    ASSERT_EQ(b.Location(), MemoryLocation);
    // There is no single pixel pointer once the rows are split; code that walks the picture has to
    // go through RowPointer.
    ASSERT_EQ(b.Pixels(), nullptr);
    ASSERT_EQ(b.RowBlockCount(), 4);
    EXPECT_EQ(b.RowsPerBlock(), 250);
    EXPECT_EQ(b.RowPointer(0), b.RowBlock(0));
    EXPECT_EQ(b.RowPointer(250), b.RowBlock(1));
    // Row 999 is 3 * 250 + 249, hence the last row of the fourth block.
    EXPECT_EQ(b.RowPointer(999), b.RowBlock(3) + 249 * rowLength);
    WritePattern(b);
    EXPECT_TRUE(HasPattern(b, 10, 1000));

    // Blocks of 10 MB and more are worth splitting further: 4 refused, 8 taken.
    RefuseFrom(int64_t(20) << 20);
    TIEBitmap big(100000, 1000, ie8g);
    ASSERT_EQ(big.Location(), MemoryLocation);
    EXPECT_EQ(big.RowBlockCount(), 8);
    EXPECT_EQ(big.RowPointer(125), big.RowBlock(1));
}

TEST_F(StorageTest, RowBlocksFallBackToTheFileThenFail) {
    // Splitting into 8 blocks of under 10 MB is not tried: the file comes next.
    RefuseFrom(100);
    TIEBitmap b(10, 1000, ie8g);
    ASSERT_EQ(b.Location(), TempFileLocation);
    EXPECT_TRUE(b.FileBuffer().IsOpen());
    EXPECT_EQ(b.RowBlockCount(), 0);
    WritePattern(b);
    EXPECT_TRUE(HasPattern(b, 10, 1000));

    // With the file forbidden the last resort is gone: the call returns false and the bitmap is
    // left without pixels.
    IEGlobals().FileFallbackAllowed = false;
    TIEBitmap none;
    EXPECT_FALSE(none.AllocateImage(10, 1000, ie8g));
    EXPECT_TRUE(none.HasNoPixels());

    IEGlobals().FileFallbackAllowed = true;
    // The file is allowed again but its folder does not exist. The failure has to look the same to
    // the caller, with the dimensions back at 0.
    IEGlobals().TempFolder = (temp.path() / "missing").string();
    EXPECT_FALSE(none.AllocateImage(10, 1000, ie8g));
    EXPECT_EQ(none.Width(), 0);
}

TEST_F(StorageTest, OperationsReportWhenNoStorageCanBeHad) {
    const int32_t w = 20, h = 20;
    // One operation to run once storage is refused. Each receives both bitmaps, and the checks
    // afterwards look at `target` alone.
    struct Case {
        const char* name;
        std::function<bool(TIEBitmap& source, TIEBitmap& target)> op;
        bool pictureKept;  // false: the bitmap operated on is left empty
    } cases[] = {
        {"Assign", [](TIEBitmap& s, TIEBitmap& t) { return t.Assign(&s); }, false},
        {"CopyImageFrom", [](TIEBitmap& s, TIEBitmap& t) { return t.CopyImageFrom(&s); }, false},
        {"ConvertPixelFormat", [](TIEBitmap&, TIEBitmap& t) { return t.ConvertPixelFormat(ie8g); }, false},
        {"SetRowAlignment", [](TIEBitmap&, TIEBitmap& t) { return t.SetRowAlignment(8); }, true},
        {"SetLocation", [](TIEBitmap&, TIEBitmap& t) { return t.SetLocation(TempFileLocation); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The refusal installed by the previous round is still active here and would stop the two
        // pictures from being allocated.
        IEGlobals().AllocationFailureHook = nullptr;
        TIEBitmap source(w, h, ie24RGB), target(w, h, ie24RGB);
        WritePattern(source);
        // A different pattern from the source's, so that a kept target cannot be confused with one
        // that received the source's pixels.
        WritePattern(target, 1);
        // Both ways out, memory and file, are closed only after the pictures exist; what fails is
        // then the operation and not its preparation.
        IEGlobals().FileFallbackAllowed = false;
        RefuseFrom(0);
        EXPECT_FALSE(c.op(source, target));
        // Where the picture is kept, the settings must be kept too: the alignment still reads 32
        // and not the requested 8, and the location is still memory.
        if (c.pictureKept) {
            EXPECT_TRUE(HasPattern(target, w, h, 1));
            EXPECT_EQ(target.Location(), MemoryLocation);
            EXPECT_EQ(target.RowAlignment(), 32);
        } else {
            EXPECT_TRUE(target.HasNoPixels());
            EXPECT_EQ(target.RowPointer(0), nullptr);
        }
        IEGlobals().FileFallbackAllowed = true;
    }
}

TEST_F(StorageTest, LargeImageThroughFileWindowsLeavesNoFile) {
    // A row is 1501 * 3 = 4503 bytes, padded to 4504, so the picture takes 4,504,000 bytes against
    // a threshold of 1,048,576 and goes to a file without any allocation being refused.
    IEGlobals().MemoryThreshold = int64_t(1) << 20;
    const int32_t w = 1501, h = 1000;  // 4.5 MB: several 1 MB pieces and a short one
    TIEBitmap a(w, h, ie24RGB);
    ASSERT_EQ(a.Location(), TempFileLocation);
    const std::string name = a.FileBuffer().FileName();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(name.rfind((temp.path() / "IMG-").string(), 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
    // The store is open and has a name, yet the folder has no such entry. An open file can live
    // without one, and its space is released when it is closed.
    EXPECT_FALSE(std::filesystem::exists(name));
    EXPECT_EQ(FilesIn(temp.path()), 0u);

    WritePattern(a);
    TIEBitmap b;
    ASSERT_TRUE(b.Assign(&a));  // store to store
    ASSERT_EQ(b.Location(), TempFileLocation);
    EXPECT_NE(b.FileBuffer().FileName(), name);
    EXPECT_TRUE(HasPattern(b, w, h));
    // The source is checked again after the copy, since both pictures were reached through windows
    // and neither may disturb the other.
    EXPECT_TRUE(HasPattern(a, w, h));
    // Alignment 8 drops the padding byte, so a row shrinks from 4504 to 4503 bytes and every row
    // but the first moves within the file.
    ASSERT_TRUE(b.SetRowAlignment(8));
    EXPECT_EQ(b.Location(), TempFileLocation);
    EXPECT_TRUE(HasPattern(b, w, h));
}

TEST_F(StorageTest, FileBufferWindows) {
    // A store kept on disk and one kept in memory have to obey the same window rules.
    for (bool onDisk : {true, false}) {
        SCOPED_TRACE(onDisk ? "file" : "memory");
        TIEFileBuffer fb;
        ASSERT_TRUE(fb.OpenStore("T", onDisk, 10));
        uint8_t* w = fb.MapWindow(iebaWrite, 10, 0);
        for (int i = 0; i < 10; ++i) w[i] = uint8_t(i + 1);
        // Unmapping a write window hands its bytes to the store; the windows mapped below read
        // them from there.
        fb.UnmapWindow(w);

        // Past the end the window reads as zeros, never as stale memory.
        uint8_t* tail = fb.MapWindow(iebaRead, 20, 5);
        EXPECT_EQ(tail[0], 6);
        EXPECT_EQ(tail[4], 10);
        for (int i = 5; i < 20; ++i) EXPECT_EQ(tail[i], 0) << i;
        fb.UnmapWindow(tail);

        uint8_t* ro = fb.MapWindow(iebaRead, 10, 0);
        ro[0] = 99;
        uint8_t unknown[4];
        fb.UnmapWindow(unknown);  // not ours: ignored
        fb.UnmapWindow(nullptr);
        // Neither of the two calls above may release `ro`, so one window is still counted.
        EXPECT_EQ(fb.WindowCount(), 1);
        fb.UnmapWindow(ro);  // read-only: not written back
        uint8_t* again = fb.MapWindow(iebaRead, 1, 0);
        // Still 1: the 99 went into the read window's own bytes and was dropped with it.
        EXPECT_EQ(again[0], 1);
        // Releases `again` as well, so that pointer must not be used after this.
        fb.UnmapAll();
        EXPECT_EQ(fb.WindowCount(), 0);
        fb.CloseStore();
        EXPECT_FALSE(fb.IsOpen());
    }
}

TEST_F(StorageTest, TemporaryFilesAreExclusiveAndNameless) {
    std::set<std::string> names;
    TIEFileBuffer stores[3];
    // All three stores stay open together under the same prefix. Each gets its own first byte, 10,
    // 11 or 12, so two stores sharing one file would show up when they are read back.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(stores[i].OpenStore("IMG", true, 4));
        names.insert(stores[i].FileName());
        uint8_t* w = stores[i].MapWindow(iebaWrite, 1, 0);
        w[0] = uint8_t(i + 10);
        stores[i].UnmapWindow(w);
    }
    EXPECT_EQ(names.size(), 3u);
    EXPECT_EQ(FilesIn(temp.path()), 0u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(stores[i].MapWindow(iebaRead, 1, 0)[0], i + 10);

    const std::string missing = (temp.path() / "missing").string();
    // The stream reports a missing folder by throwing, whereas OpenStore further down turns the
    // same condition into false.
    try {
        TIETemporaryFileStream s(missing, "IMG");
        ADD_FAILURE() << "created a file in a missing folder";
    } catch (const EInOutError& e) {
        // Only the beginning of the text is compared, because the part of the file name after the
        // dash differs from run to run.
        EXPECT_EQ(std::string(e.what()).rfind("Unable to create " + missing + "/IMG-", 0), 0u) << e.what();
    }
    IEGlobals().TempFolder = missing;
    TIEFileBuffer fb;
    EXPECT_FALSE(fb.OpenStore("IMG", true, 4));
    EXPECT_FALSE(fb.IsOpen());
    // A bitmap that asks for a file it cannot have stays in memory.
    IEGlobals().MemoryThreshold = 0;
    TIEBitmap b(4, 4, ie8g);
    EXPECT_EQ(b.Location(), MemoryLocation);
    EXPECT_EQ(b.Width(), 4);
}

TEST_F(StorageTest, TemporaryFolderSetting) {
    const char* saved = std::getenv("TMPDIR");
    // The text is copied at once, because the pointer from getenv may no longer be valid after
    // setenv or unsetenv.
    const std::string savedValue = saved ? saved : "";
    IEGlobals().TempFolder = "/some/where";
    // The setting wins over the environment, and a closing slash is added where it lacks one. The
    // value from TMPDIR below already ends in a slash and gets no second one.
    EXPECT_EQ(IETempFolder(), "/some/where/");
    IEGlobals().TempFolder.clear();
    setenv("TMPDIR", "/from/env/", 1);
    EXPECT_EQ(IETempFolder(), "/from/env/");
    unsetenv("TMPDIR");
    EXPECT_EQ(IETempFolder(), "/tmp/");
    if (saved) setenv("TMPDIR", savedValue.c_str(), 1);
    const std::string name = TempFileName("ABC", "/nowhere");
    EXPECT_EQ(name.size(), std::string("/nowhere/ABC-12345678.tmp").size()) << name;
    // "/nowhere/ABC-" is 13 characters long, so the search starts at the first digit of the
    // number. The first character that is not an upper-case hexadecimal digit must be the dot,
    // four from the end.
    EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF", 13), name.size() - 4) << name;
}

TEST_F(StorageTest, PhysicalMemory) {
    const int64_t total = PhysicalMemorySize(false), available = PhysicalMemorySize(true);
    EXPECT_GT(total, 0);
    EXPECT_GT(available, 0);
    EXPECT_LE(available, total);
    IEGlobals().MemoryThreshold = 12345;
    // A threshold that has been set is returned as it is, whatever the machine's memory.
    EXPECT_EQ(DefaultMemoryThreshold(), 12345);
}

TEST_F(StorageTest, CgroupMemoryLimits) {
    // Fake cgroup trees: the smallest limit on the way to the root counts, and
    // the room left under it is what is available.
    testsupport::TempDir tree;
    // Writes one file of the fake tree and creates its parent folders first, so the calls can name
    // nested files in any order.
    auto put = [&](const std::string& rel, const std::string& text) {
        std::filesystem::create_directories((tree.path() / rel).parent_path());
        testsupport::WriteFileBytes(tree.path() / rel, std::vector<uint8_t>(text.begin(), text.end()));
    };
    const std::string proc = (tree.path() / "cgroup").string(), root = (tree.path() / "fs").string();

    // Places the process in /a/b of the version 2 hierarchy, so the walk visits b and then a.
    put("cgroup", "0::/a/b\n");
    put("fs/a/memory.max", "1000000\n");
    put("fs/a/memory.current", "400000\n");
    put("fs/a/b/memory.max", "max\n");
    put("fs/a/b/memory.current", "300000\n");
    EXPECT_EQ(iesys::CgroupMemoryLimit(false, proc, root), 1000000);
    // "max" on b sets no limit, so a decides: 1,000,000 - 400,000 = 600,000. The 300,000 used in b
    // does not enter the sum.
    EXPECT_EQ(iesys::CgroupMemoryLimit(true, proc, root), 600000);

    // v1 memory controller beside an unlimited v2 root; the v1 "no limit" value is ignored.
    put("cgroup", "4:cpu,memory:/x\n0::/\n");
    put("fs/memory/x/memory.limit_in_bytes", "9223372036854771712\n");
    put("fs/memory/x/memory.usage_in_bytes", "7\n");
    put("fs/memory/memory.limit_in_bytes", "500000\n");
    put("fs/memory/memory.usage_in_bytes", "100000\n");
    EXPECT_EQ(iesys::CgroupMemoryLimit(false, proc, root), 500000);
    EXPECT_EQ(iesys::CgroupMemoryLimit(true, proc, root), 400000);

    put("cgroup", "0::/\n");
    // The version 1 files are still in the tree, but the process no longer lists a memory
    // controller, so they must not count. No limit at all is reported as -1.
    EXPECT_EQ(iesys::CgroupMemoryLimit(false, proc, root), -1);
}
