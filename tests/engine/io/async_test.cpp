// The asynchronous mode of the input/output object, with a codec added from
// outside that waits at a gate the test opens: entries return at once, progress
// and finish come from the worker, an entry called inside a worker runs there,
// and the object's end waits for its workers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/iebitmap.h"
#include "core/ieexcept.h"
#include "core/ieprogress.h"
#include "enginetest.h"
#include "io/ieimageio.h"
#include "io/ieiounit.h"
#include "io/ieregistry.h"

namespace {

using namespace ie;

constexpr TIEFileTypeId kSlowType = 9101;

// The gate every slow read waits at; the test opens it.
struct TGate {
    std::mutex lock;
    std::condition_variable changed;
    int tickets = 0;  // readers let through
    int waiting = 0;
    int passed = 0;
    bool throwInside = false;
    TImageIO* io = nullptr;  // for the re-entry check
    std::atomic<int> innerRanInline{-1};
    std::thread::id readerThread;

    void Reset() {
        std::lock_guard l(lock);
        tickets = 0;
        waiting = passed = 0;
        throwInside = false;
        io = nullptr;
        innerRanInline = -1;
    }
    void Open() { Release(1 << 20); }
    void Release(int n) {
        std::lock_guard l(lock);
        tickets += n;
        changed.notify_all();
    }
    bool WaitForPassed(int n) {
        std::unique_lock l(lock);
        return changed.wait_for(l, std::chrono::seconds(20), [&] { return passed >= n; });
    }
    bool WaitForWaiting(int n) {
        std::unique_lock l(lock);
        return changed.wait_for(l, std::chrono::seconds(20), [&] { return waiting >= n; });
    }
} gGate;

void SlowReader(TStream&, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TIEProgressRecord& progress) {
    if (paramsOnly) return;
    {
        std::unique_lock l(gGate.lock);
        ++gGate.waiting;
        gGate.readerThread = std::this_thread::get_id();
        gGate.changed.notify_all();
        gGate.changed.wait(l, [] { return gGate.tickets > 0; });
        --gGate.tickets;
    }
    if (gGate.throwInside) throw EReadError("the slow codec raised");
    if (gGate.io) {
        // An entry called from the worker runs on it and is done on return.
        static const uint8_t bytes[] = {'B', 'M'};
        bool finished = false;
        TIENotifyEvent saved = gGate.io->OnFinishWork;
        gGate.io->OnFinishWork = [&](TObject*) { finished = true; };
        gGate.io->ReadBuffer(bytes, 2, kSlowType + 1);
        gGate.innerRanInline = finished ? 1 : 0;
        gGate.io->OnFinishWork = saved;
    }
    progress.Fire(50);
    bitmap.AllocateImage(4, 3, ie24RGB);
    params.Width = 4;
    std::lock_guard l(gGate.lock);
    ++gGate.passed;
    gGate.changed.notify_all();
}

void QuickReader(TStream&, TIEBitmap&, TIOParamsVals&, bool, TIEProgressRecord&) {}

class AsyncTest : public testsupport::EngineTest {
protected:
    void SetUp() override {
        gGate.Reset();
        for (auto [type, ext, reader] : {std::tuple{kSlowType, "SLO", &SlowReader}, {kSlowType + 1, "QCK", &QuickReader}}) {
            auto row = std::make_unique<TIEFileFormatInfo>();
            row->TypeId = type;
            row->Description = ext;
            row->ExtensionList = ext;
            row->Reader = reader;
            RegisterFormat(std::move(row));
        }
        std::FILE* f = std::fopen(P("a.slo").c_str(), "wb");
        std::fputs("slow", f);
        std::fclose(f);
    }
    void TearDown() override { gGate.Open(); }
};

TEST_F(AsyncTest, EntryReturnsAtOnceThenProgressAndFinishFromTheWorker) {
    TIEBitmap bitmap;
    TImageIO io(&bitmap);
    io.SetAsynchronous(true);
    std::mutex lock;
    std::vector<int> progress;
    std::vector<std::thread::id> finishedOn;
    io.OnProgress = [&](TObject*, int per) {
        std::lock_guard l(lock);
        progress.push_back(per);
    };
    io.OnFinishWork = [&](TObject*) {
        std::lock_guard l(lock);
        finishedOn.push_back(std::this_thread::get_id());
    };
    io.ReadFile(P("a.slo").string());
    ASSERT_TRUE(gGate.WaitForWaiting(1));  // the read waits on its worker: the entry has returned
    EXPECT_TRUE(finishedOn.empty());
    EXPECT_FALSE(io.IsOnWorkerThread());
    gGate.Open();
    io.WaitForWorkers();
    EXPECT_FALSE(io.Aborting());
    EXPECT_EQ(bitmap.Width(), 4);
    EXPECT_EQ(progress, (std::vector<int>{50, 100}));
    ASSERT_EQ(finishedOn.size(), 1u);
    EXPECT_EQ(finishedOn[0], gGate.readerThread);
    EXPECT_NE(finishedOn[0], std::this_thread::get_id());
}

TEST_F(AsyncTest, OwnBitmapReadsOnTheCallersThread) {
    TImageIO io;
    io.SetAsynchronous(true);
    gGate.Open();
    io.ReadFile(P("a.slo").string());
    EXPECT_EQ(gGate.readerThread, std::this_thread::get_id());
    EXPECT_EQ(io.IEBitmap()->Width(), 4);
}

TEST_F(AsyncTest, AnEntryCalledOnAWorkerRunsThere) {
    TIEBitmap bitmap;
    TImageIO io(&bitmap);
    io.SetAsynchronous(true);
    gGate.io = &io;
    io.ReadFile(P("a.slo").string());
    gGate.Open();
    io.WaitForWorkers();
    EXPECT_EQ(gGate.innerRanInline.load(), 1);
}

TEST_F(AsyncTest, ExceptionOnAWorkerLeavesTheAbortingState) {
    TIEBitmap bitmap;
    TImageIO io(&bitmap);
    io.SetAsynchronous(true);
    gGate.throwInside = true;
    io.ReadFile(P("a.slo").string());
    gGate.Open();
    io.WaitForWorkers();
    EXPECT_TRUE(io.Aborting());
    EXPECT_FALSE(io.IsOnWorkerThread());
}

// Many objects with a worker each, all held at the gate at once.
TEST_F(AsyncTest, ManyWorkersAtOnce) {
    constexpr int kObjects = 6;
    std::vector<TIEBitmap> bitmaps(kObjects);
    std::vector<std::unique_ptr<TImageIO>> ios;
    std::atomic<int> finished{0};
    for (int i = 0; i < kObjects; ++i) {
        ios.push_back(std::make_unique<TImageIO>(&bitmaps[size_t(i)]));
        ios.back()->SetAsynchronous(true);
        ios.back()->OnFinishWork = [&](TObject*) { ++finished; };
        ios.back()->ReadFile(P("a.slo").string());
    }
    ASSERT_TRUE(gGate.WaitForWaiting(kObjects));
    EXPECT_EQ(finished.load(), 0);
    gGate.Open();
    ios.clear();  // each end waits for its worker
    EXPECT_EQ(finished.load(), kObjects);
    for (TIEBitmap& b : bitmaps) EXPECT_EQ(b.Width(), 4);
}

// The object's end waits for both of its workers. A caller must not run two
// entries on one object at once; the gate keeps them apart: the second starts
// once the first waits inside its codec, and passes once the first finished.
TEST_F(AsyncTest, DestructionWaitsForTwoWorkers) {
    std::atomic<int> finished{0};
    std::thread opener;
    {
        TIEBitmap bitmap;
        TImageIO io(&bitmap);
        io.SetAsynchronous(true);
        io.OnFinishWork = [&](TObject*) { ++finished; };
        io.ReadFile(P("a.slo").string());
        ASSERT_TRUE(gGate.WaitForWaiting(1));
        io.ReadFile(P("a.slo").string());
        ASSERT_TRUE(gGate.WaitForWaiting(2));
        opener = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            gGate.Release(1);
            while (finished.load() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            gGate.Release(1);
        });
    }
    EXPECT_EQ(finished.load(), 2);
    EXPECT_EQ(gGate.passed, 2);
    opener.join();
}

TEST_F(AsyncTest, WaitWithAbortSetsTheAbortingState) {
    TIEBitmap bitmap;
    TImageIO io(&bitmap);
    io.SetAsynchronous(true);
    io.ReadFile(P("a.slo").string());
    ASSERT_TRUE(gGate.WaitForWaiting(1));
    std::thread opener([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        gGate.Open();
    });
    io.WaitForWorkers(true);
    opener.join();
    EXPECT_TRUE(io.Aborting());
}

TEST_F(AsyncTest, UnitServices) {
    EXPECT_EQ(FormatTypeOfExtension("SLO"), kSlowType);
    EXPECT_EQ(FormatTypeOfExtension(".Jpg"), ieftJPEG);
    EXPECT_EQ(FormatTypeOfExtension("nic"), ieftUnknown);
    WriteDebugLog("nothing without a name");
    IEGlobals().DebugLogName = P("ladeni.log").string();
    WriteDebugLog("první");
    WriteDebugLog("druhá");
    const std::vector<uint8_t> log = testsupport::ReadFileBytes(P("ladeni.log"));
    const std::string text(log.begin(), log.end());
    EXPECT_NE(text.find(" : první\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" : druhá\n"), std::string::npos) << text;
    IEGlobals().DebugLogName = P("chybi") / "ladeni.log";
    EXPECT_THROW(WriteDebugLog("x"), EInOutError);
}

}  // namespace
