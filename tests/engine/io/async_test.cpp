// The asynchronous mode of the input/output object, with a codec added from
// outside that waits at a gate the test opens: entries return at once, progress
// and finish come from the worker, an entry called inside a worker runs there,
// and the object's end waits for its workers. Every entry that does work of its
// own before its read or write runs that work on the worker too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/iebitmap.h"
#include "core/ieexcept.h"
#include "core/ieprogress.h"
#include "core/iestreams.h"
#include "enginetest.h"
#include "io/ieimageio.h"
#include "io/ieiounit.h"
#include "io/ieregistry.h"
#include "loopserver.h"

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

// The entries whose own first step (content detection, a download, a stream
// over a buffer, an AVI opened, the program source text) comes before the read
// or write: each returns while its finish handler is held on the worker, the
// progress reaches 100 before the finish, which fires once, and the result is
// what the synchronous call gives.
TEST_F(AsyncTest, EveryEntryRunsItsWorkOnTheWorker) {
    using testsupport::Quote;
    namespace fs = std::filesystem;
    fs::create_directory(P("www"));
    ASSERT_EQ(testsupport::RunTool("convert rose: -resize 70x46! " + Quote(P("www") / "ruze.png")).exitCode, 0);
    fs::copy_file(P("www") / "ruze.png", P("ruze.pbm"));  // a PNG under another format's name
    const std::vector<uint8_t> png = testsupport::ReadFileBytes(P("www") / "ruze.png");
    testsupport::LoopServer server("http " + Quote(P("www")));
    ASSERT_GT(server.Port(), 0);
    // Two 11 x 7 frames made by ImageMagick in a RIFF AVI (the fuzz target's seed).
    const fs::path repository = fs::path(IE_TEST_DATA).parent_path().parent_path();
    const std::string avi = (repository / "fuzz" / "corpus" / "avi_reader" / "seed-rgb.avi").string();
    const auto isPng = [](const std::vector<uint8_t>& b) { return b.size() > 8 && b[1] == 'P' && b[2] == 'N'; };
    TMemoryStream written;

    struct Case {
        const char* name;
        bool writes;  // starts from the rose, else from an empty bitmap
        std::function<void(TImageIO&)> entry;
        std::function<void(TImageIO&, TIEBitmap&)> check;
    };
    const Case cases[] = {
        {"file by extension, content detected", false, [&](TImageIO& io) { io.ReadFile(P("ruze.pbm").string()); },
         [](TImageIO& io, TIEBitmap& b) {
             EXPECT_EQ(b.Width(), 70);
             EXPECT_EQ(io.Params().FileType, ieftPNG);
         }},
        {"buffer", false, [&](TImageIO& io) { io.ReadBuffer(png.data(), int64_t(png.size())); },
         [](TImageIO&, TIEBitmap& b) { EXPECT_EQ(b.Height(), 46); }},
        {"URL", false,
         [&](TImageIO& io) { io.ReadFile("http://127.0.0.1:" + std::to_string(server.Port()) + "/ruze.png"); },
         [](TImageIO&, TIEBitmap& b) { EXPECT_EQ(b.Width(), 70); }},
        {"AVI file", false, [&](TImageIO& io) { io.ReadFile(avi); },
         [](TImageIO& io, TIEBitmap& b) {
             EXPECT_EQ(b.Width(), 11);
             EXPECT_EQ(io.Params().FileType, ieftAVI);
         }},
        {"AVI frame", false,
         [&](TImageIO& io) {
             ASSERT_EQ(io.OpenAVI(avi), 2);
             io.ReadAVIFrame(1);
         },
         [](TImageIO& io, TIEBitmap& b) {
             EXPECT_EQ(b.Height(), 7);
             io.CloseAVI();
         }},
        {"file write", true, [&](TImageIO& io) { io.WriteFile(P("zapis.png").string()); },
         [&](TImageIO&, TIEBitmap&) {
             EXPECT_TRUE(isPng(testsupport::ReadFileBytes(P("zapis.png"))));
             EXPECT_EQ(testsupport::RunTool("identify -format %wx%h " + Quote(P("zapis.png"))).output, "70x46");
         }},
        {"stream write", true, [&](TImageIO& io) { io.WriteStreamOfType(written, ieftPNG); },
         [&](TImageIO&, TIEBitmap&) { EXPECT_TRUE(isPng(written.Bytes())); }},
        {"source text", true, [&](TImageIO& io) { io.WriteSourceText(P("ruze.c").string(), ieftPNG, 1); },
         [&](TImageIO&, TIEBitmap&) {
             const std::vector<uint8_t> text = testsupport::ReadFileBytes(P("ruze.c"));
             EXPECT_EQ(std::string(text.begin(), text.end()).rfind("\\\\ Size=", 0), 0u);
         }},
    };
    const std::thread::id caller = std::this_thread::get_id();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gGate.Reset();
        TIEBitmap bitmap;
        TImageIO io(&bitmap);
        if (c.writes) {
            io.ReadFile((P("www") / "ruze.png").string());
            ASSERT_EQ(bitmap.Width(), 70);
        }
        io.SetAsynchronous(true);
        std::mutex lock;
        std::vector<int> progress;
        int finishes = 0, progressAtFinish = -1;
        std::thread::id finishedOn;
        io.OnProgress = [&](TObject*, int per) {
            std::lock_guard l(lock);
            progress.push_back(per);
        };
        io.OnFinishWork = [&](TObject*) {
            {
                std::lock_guard l(lock);
                ++finishes;
                finishedOn = std::this_thread::get_id();
                progressAtFinish = progress.empty() ? -1 : progress.back();
            }
            if (finishedOn == caller) return;  // ran inline: nothing to hold
            std::unique_lock l(gGate.lock);
            ++gGate.waiting;
            gGate.changed.notify_all();
            gGate.changed.wait_for(l, std::chrono::seconds(20), [] { return gGate.tickets > 0; });
        };
        c.entry(io);
        ASSERT_TRUE(gGate.WaitForWaiting(1)) << "no finish on a worker";
        {
            std::lock_guard l(lock);
            EXPECT_NE(finishedOn, caller);
        }
        gGate.Open();
        io.WaitForWorkers();
        EXPECT_FALSE(io.Aborting()) << io.LastError();
        EXPECT_EQ(finishes, 1);
        EXPECT_EQ(progressAtFinish, 100);
        c.check(io, bitmap);
    }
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
