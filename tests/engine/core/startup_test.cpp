// Engine start-up and shut-down with recording units, the core globals, the
// processor count and the thread pool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <numbers>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/ieglobals.h"
#include "core/iestartup.h"
#include "core/iethreadpool.h"
#include "system/cpu.h"
#include "testsupport.h"

using namespace ie;

namespace {
// A unit that writes "+name" when started and "-name" when ended.
struct Recorder {
    std::vector<std::string> log;
    std::unique_ptr<TIEEngineUnit> Unit(int32_t rank, const std::string& name, bool failStart = false) {
        return std::make_unique<TIEEngineUnit>(
            rank, name,
            [this, name, failStart] {
                if (failStart) throw std::runtime_error("cannot start " + name);
                log.push_back("+" + name);
            },
            [this, name] { log.push_back("-" + name); });
    }
};
}  // namespace

TEST(EngineStartup, CountsUsersAndRunsUnitsInRankOrder) {
    ResetIEGlobals();
    Recorder r;
    IEGlobals().DefaultDpiX = 0;
    int32_t dpiSeenAtJpeg2000 = -1;
    TIEEngineUnit probe(ieurJpeg2000, "probe", [&] { dpiSeenAtJpeg2000 = IEGlobals().DefaultDpiX; }, nullptr);
    auto ccitt = r.Unit(ieurCcitt, "ccitt");
    auto jp2 = r.Unit(ieurJpeg2000, "jp2");
    auto io = r.Unit(ieurInputOutput, "io");
    auto jp2b = r.Unit(ieurJpeg2000, "jp2b");

    EngineShutdown();  // never started: nothing
    EXPECT_EQ(EngineStartupCount(), 0);
    EXPECT_TRUE(r.log.empty());

    EngineStartup();
    EngineStartup();
    EXPECT_EQ(EngineStartupCount(), 2);
    EXPECT_EQ(r.log, (std::vector<std::string>{"+jp2", "+jp2b", "+io", "+ccitt"}));
    EXPECT_EQ(dpiSeenAtJpeg2000, 300);  // the core (rank 3) ran before rank 4

    EngineShutdown();
    EXPECT_EQ(EngineStartupCount(), 1);
    EXPECT_EQ(r.log.size(), 4u);  // still started
    EngineShutdown();
    EXPECT_EQ(EngineStartupCount(), 0);
    EXPECT_EQ(r.log, (std::vector<std::string>{"+jp2", "+jp2b", "+io", "+ccitt", "-ccitt", "-io", "-jp2b", "-jp2"}));
    EngineShutdown();
    EXPECT_EQ(r.log.size(), 8u);

    // A second life of the engine runs every start routine again.
    r.log.clear();
    {
        TIEEngineScope scope;
        EXPECT_EQ(r.log.size(), 4u);
    }
    EXPECT_EQ(r.log.size(), 8u);
    EXPECT_EQ(EngineStartupCount(), 0);
}

TEST(EngineStartup, FailedStartEndsTheStartedUnitsAndRethrows) {
    Recorder r;
    auto jp2 = r.Unit(ieurJpeg2000, "jp2");
    auto io = r.Unit(ieurInputOutput, "io");
    auto ccitt = r.Unit(ieurCcitt, "ccitt");
    {
        auto broken = r.Unit(ieurProcessing, "proc", true);
        EXPECT_THROW(EngineStartup(), std::runtime_error);
        EXPECT_EQ(EngineStartupCount(), 0);
        EXPECT_EQ(r.log, (std::vector<std::string>{"+jp2", "+io", "-io", "-jp2"}));
        EngineShutdown();  // not started: nothing more ends
        EXPECT_EQ(r.log.size(), 4u);
    }
    // With the broken unit gone the engine starts cleanly.
    r.log.clear();
    EngineStartup();
    EXPECT_EQ(r.log, (std::vector<std::string>{"+jp2", "+io", "+ccitt"}));
    EngineShutdown();

    // Ends that raise do not stop the others; the first failure comes out.
    r.log.clear();
    TIEEngineUnit badEnd(ieurImageView, "view", nullptr, [] { throw std::runtime_error("view end"); });
    EngineStartup();
    EXPECT_THROW(EngineShutdown(), std::runtime_error);
    EXPECT_EQ(r.log, (std::vector<std::string>{"+jp2", "+io", "+ccitt", "-ccitt", "-io", "-jp2"}));
    EXPECT_EQ(EngineStartupCount(), 0);

    // Start-up from a start routine is refused instead of recursing.
    TIEEngineUnit recursive(ieurTextControl, "text", [] { EngineStartup(); }, nullptr);
    EXPECT_THROW(EngineStartup(), std::logic_error);
    EXPECT_EQ(EngineStartupCount(), 0);
}

TEST(EngineStartup, CoreGlobals) {
    ResetIEGlobals();
    auto& g = IEGlobals();
    g.GreyWeights[0] = 1;
    g.MemoryThreshold = 5;
    g.FileFallbackAllowed = g.RowBlocksAllowed = false;
    g.DefaultDpiY = 72;
    g.ProcessorCount.store(77);
    g.CosineRamp.fill(-1);
    {
        TIEEngineScope engine;
        EXPECT_EQ(std::vector<int32_t>(g.GreyWeights, g.GreyWeights + 4), (std::vector<int32_t>{21, 71, 8, 0}));
        EXPECT_EQ(g.MemoryThreshold, -1);
        EXPECT_TRUE(g.FileFallbackAllowed && g.RowBlocksAllowed);
        EXPECT_EQ(g.DefaultDpiX, 300);
        EXPECT_EQ(g.DefaultDpiY, 300);
        EXPECT_EQ(g.ProcessorCount.load(), -1);
        EXPECT_EQ(g.OSVersion, 9);
        EXPECT_TRUE(g.IsNT);
        auto& ramp = g.CosineRamp;
        EXPECT_EQ(ramp[0], 0);
        EXPECT_EQ(ramp[1], 0);
        EXPECT_EQ(ramp[127], 64);
        EXPECT_EQ(ramp[128], 64);
        EXPECT_EQ(ramp[255], 128);
        for (int i = 1; i < 256; ++i) EXPECT_GE(ramp[i], ramp[i - 1]) << i;
        for (int i = 0; i < 256; ++i)
            EXPECT_EQ(ramp[i], std::lround(64.0 - 64.0 * std::cos(i * std::numbers::pi / 255.0))) << i;
    }
    ResetIEGlobals();
    EXPECT_EQ(g.ProcessorCount.load(), -1);
}

TEST(ProcessorCount, CountsCoresNotHardwareThreads) {
    testsupport::TempDir dir;
    // cpu0..3: two cores with two threads each on package 0; cpu4: package 1;
    // cpu5 has no topology files.
    struct Cpu { int id; long package, core; } cpus[] = {{0, 0, 0}, {1, 0, 1}, {2, 0, 0}, {3, 0, 1}, {4, 1, 0}};
    for (auto c : cpus) {
        auto t = dir / ("cpu" + std::to_string(c.id)) / "topology";
        std::filesystem::create_directories(t);
        std::ofstream(t / "physical_package_id") << c.package << "\n";
        std::ofstream(t / "core_id") << c.core << "\n";
    }
    std::filesystem::create_directories(dir / "cpu5");
    const std::string root = dir.path().string();
    EXPECT_EQ(sys::CountDistinctCores(root, {0, 1, 2, 3}), 2);
    EXPECT_EQ(sys::CountDistinctCores(root, {0, 2}), 1);  // affinity limited to one core's threads
    EXPECT_EQ(sys::CountDistinctCores(root, {0, 1, 2, 3, 4}), 3);
    EXPECT_EQ(sys::CountDistinctCores(root, {0, 5}), 2);
    EXPECT_EQ(sys::CountDistinctCores(root, {}), 0);

    // The real machine: at least one, never more than the threads we may use,
    // and the same answer for every thread that asks first.
    ResetIEGlobals();
    std::atomic<int32_t> answers[8];
    std::vector<std::thread> threads;
    for (auto& a : answers) threads.emplace_back([&a] { a = ProcessorCoreCount(); });
    for (auto& t : threads) t.join();
    int32_t n = answers[0];
    EXPECT_GE(n, 1);
    EXPECT_LE(n, int32_t(std::thread::hardware_concurrency()));
    for (auto& a : answers) EXPECT_EQ(a.load(), n);
    EXPECT_EQ(IEGlobals().ProcessorCount.load(), n);
}

TEST(ThreadPool, RunsTasksAndJoinsInOrder) {
    TIEThreadPool pool;
    pool.WaitAll();  // empty: nothing
    std::vector<int> results(6, 0);
    for (int i = 0; i < 6; ++i)
        pool.Start([&results, i] {
            std::this_thread::sleep_for(std::chrono::milliseconds(5 * (6 - i)));
            results[size_t(i)] = i + 1;
        });
    EXPECT_EQ(pool.Count(), 6);
    pool.WaitAll();
    EXPECT_EQ(pool.Count(), 0);
    EXPECT_EQ(results, (std::vector<int>{1, 2, 3, 4, 5, 6}));

    // The pool is usable again; a task's exception comes out after all joined.
    std::atomic<int> finished{0};
    pool.Start([] { throw std::runtime_error("row failed"); });
    pool.Start([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++finished;
    });
    EXPECT_THROW(pool.WaitAll(), std::runtime_error);
    EXPECT_EQ(finished.load(), 1);
    EXPECT_EQ(pool.Count(), 0);

    {
        TIEThreadPool scoped;
        scoped.Start([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ++finished;
        });
    }  // the destructor joins
    EXPECT_EQ(finished.load(), 2);
}

// The bands cover every item once, in runs of sizes that differ by one at
// most; band 0 runs on the caller's thread; the workers setting, the minimum
// work and an unsplittable picture decide the count; a band's failure comes
// out after every band has ended.
TEST(ThreadPool, ParallelBandsCoverEveryItemOnce) {
    struct TCase {
        int32_t workers, count;
        int64_t itemBytes, minBand;
        bool splittable;
        int32_t bands;
    };
    const TCase cases[] = {
        {4, 10, 1, 1, true, 4},     {3, 7, 1, 1, true, 3},       {8, 3, 1, 1, true, 3},
        {1, 100, 1000, 1, true, 1}, {5, 100, 1000, 1, false, 1}, {6, 100, 10, 500, true, 2},
        {6, 100, 10, 5000, true, 1}, {2, 1, 1, 1, true, 1},      {4, 0, 1, 1, true, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "workers " << c.workers << " count " << c.count);
        ResetIEGlobals();
        IEGlobals().Workers = c.workers;
        IEGlobals().MinBandBytes = c.minBand;
        EXPECT_EQ(BandCount(c.count, c.itemBytes, c.splittable), c.bands);
        std::vector<std::atomic<int>> hits(size_t(c.count));
        std::mutex lock;
        std::vector<std::pair<int32_t, int32_t>> runs;
        const auto caller = std::this_thread::get_id();
        ParallelBands(c.count, c.itemBytes, c.splittable, [&](int32_t first, int32_t last, int32_t band, int32_t bands) {
            EXPECT_EQ(bands, c.bands);
            if (band == 0) EXPECT_EQ(std::this_thread::get_id(), caller);
            for (int32_t i = first; i < last; ++i) ++hits[size_t(i)];
            std::lock_guard<std::mutex> hold(lock);
            runs.emplace_back(first, last);
        });
        for (int32_t i = 0; i < c.count; ++i) EXPECT_EQ(hits[size_t(i)].load(), 1) << i;
        if (c.count == 0) continue;
        ASSERT_EQ(int32_t(runs.size()), c.bands);
        int32_t least = INT32_MAX, most = 0;
        for (const auto& [first, last] : runs) least = std::min(least, last - first), most = std::max(most, last - first);
        EXPECT_LE(most - least, 1);
    }
    ResetIEGlobals();
    IEGlobals().Workers = 4;
    IEGlobals().MinBandBytes = 1;
    std::atomic<int> ended{0};
    EXPECT_THROW(ParallelBands(8, 1, true,
                               [&](int32_t, int32_t, int32_t band, int32_t) {
                                   if (band == 2) throw std::runtime_error("band failed");
                                   std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                   ++ended;
                               }),
                 std::runtime_error);
    EXPECT_EQ(ended.load(), 3);
    ResetIEGlobals();
}

// IE_WORKERS sets the workers unless the program does. The threads that run
// a call's bands live on after it, and a second call starts no new ones
// (every band waits for all four to start, so that four threads must run
// them at once).
TEST(ThreadPool, WorkersComeFromTheEnvironmentAndAreKept) {
    ResetIEGlobals();
    const int32_t cores = EngineWorkers();
    for (const auto& [text, expected] : std::vector<std::pair<const char*, int32_t>>{
             {"3", 3}, {"1", 1}, {"0", cores}, {"-2", cores}, {"4x", cores}, {"", cores}}) {
        setenv("IE_WORKERS", text, 1);
        EXPECT_EQ(EngineWorkers(), expected) << text;
    }
    setenv("IE_WORKERS", "3", 1);
    IEGlobals().Workers = 5;
    EXPECT_EQ(EngineWorkers(), 5);
    unsetenv("IE_WORKERS");

    IEGlobals().Workers = 4;
    IEGlobals().MinBandBytes = 1;
    const auto threads = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator());
    };
    std::ptrdiff_t after[2] = {};
    for (auto& count : after) {
        std::atomic<int> started{0};
        std::mutex lock;
        std::set<pid_t> ids;
        ParallelBands(4, 1, true, [&](int32_t, int32_t, int32_t band, int32_t) {
            ++started;
            while (started.load() < 4) std::this_thread::yield();
            std::lock_guard<std::mutex> hold(lock);
            if (band != 0) ids.insert(gettid());
        });
        EXPECT_EQ(ids.size(), 3u);
        for (const pid_t id : ids) EXPECT_TRUE(std::filesystem::exists("/proc/self/task/" + std::to_string(id))) << id;
        count = threads();
    }
    EXPECT_EQ(after[0], after[1]);
    ResetIEGlobals();
}
