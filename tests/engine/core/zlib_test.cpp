// The compression streams and the whole-block inflate, checked against zlib-flate
// (qpdf) as the outside reader and writer of zlib data.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "core/ieexcept.h"
#include "core/iezlib.h"
#include "testsupport.h"

using namespace ie;
using namespace testsupport;

namespace {

// Compressible but not trivial: runs of text with random bytes between them.
std::vector<uint8_t> SampleData(size_t n, unsigned seed = 7) {
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    const char* text = "Zorka opens the photograph; ";
    // Works in blocks of 512 bytes: the first of every three is random, the other two repeat the
    // 28-character text.
    for (size_t i = 0; i < n; ++i) v[i] = (i / 512) % 3 == 0 ? uint8_t(rng()) : uint8_t(text[i % 28]);
    return v;
}

// Packs data in memory as one complete zlib stream. The inner scope destroys the compressor before
// the bytes are taken, so nothing can be written to the target afterwards.
std::vector<uint8_t> Deflate(const std::vector<uint8_t>& data, TZCompressionLevel level = zcDefault) {
    TMemoryStream out;
    {
        TZCompressionStream z(out, level);
        z.WriteBuffer(data.data(), int64_t(data.size()));
        z.Finish();
    }
    return out.Bytes();
}

// Pipes the bytes through the outside tool by way of files in a temporary directory; the mode
// picks packing or unpacking. The exit code is tested with EXPECT because ASSERT cannot be used in
// a function that returns a value.
std::vector<uint8_t> ZlibFlate(const std::vector<uint8_t>& in, const char* mode) {
    TempDir dir;
    WriteFileBytes(dir / "in", in);
    auto r = RunTool("zlib-flate " + std::string(mode) + " < " + Quote(dir / "in") + " > " + Quote(dir / "out"));
    EXPECT_EQ(r.exitCode, 0) << "zlib-flate (package qpdf) is needed";
    return ReadFileBytes(dir / "out");
}

// Passes only if f throws an E whose text matches exactly. An exception of another type is not
// caught here and fails the test through the framework.
template <typename E>
void ExpectThrowText(const std::function<void()>& f, const std::string& text) {
    try {
        f();
        ADD_FAILURE() << "no exception, expected: " << text;
    } catch (const E& e) {
        EXPECT_EQ(std::string(e.what()), text);
    }
}

}  // namespace

TEST(ZStreams, RoundTripAtEveryLevelThroughAnOutsideInflater) {
    const auto data = SampleData(300000);  // several 64 KB blocks each way
    for (auto level : {zcNone, zcFastest, zcDefault, zcMax}) {
        SCOPED_TRACE(int(level));
        auto packed = Deflate(data, level);
        EXPECT_EQ(ZlibFlate(packed, "-uncompress"), data);

        // Inside a larger stream: a prefix before and a trailer after the zlib data.
        TMemoryStream src;
        src.WriteBuffer("HEAD", 4);
        src.WriteBuffer(packed.data(), int64_t(packed.size()));
        src.WriteBuffer("TAIL", 4);
        // The decompressor starts where the source stands, so the source must be placed behind the
        // 4 bytes of HEAD first.
        src.SetPosition(4);
        TZDecompressionStream z(src);
        std::vector<uint8_t> back;
        std::vector<uint8_t> chunk(7777);  // odd reads across block borders
        int64_t n;
        while ((n = z.Read(chunk.data(), int64_t(chunk.size()))) > 0) back.insert(back.end(), chunk.begin(), chunk.begin() + n);
        EXPECT_EQ(back, data);
        // Input is taken in blocks, so the last one can reach into TAIL; what was not used has to
        // be given back by moving the source.
        EXPECT_EQ(src.Position(), 4 + int64_t(packed.size())) << "source must stand right after the zlib data";
        // After the end a further read gives 0; it must neither fail nor go on into TAIL.
        EXPECT_EQ(z.Read(chunk.data(), 10), 0);
    }
}

TEST(ZStreams, ReadsWhatAnOutsideDeflaterWrote) {
    const auto data = SampleData(150001, 3);
    auto packed = ZlibFlate(data, "-compress");
    std::vector<uint8_t> back;
    // An estimate of 0 leaves the output size to be found while inflating, and the limit is
    // exactly the size expected.
    InflateWholeBuffer(packed.data(), int64_t(packed.size()), back, 0, int64_t(data.size()));
    EXPECT_EQ(back, data);
}

TEST(ZStreams, CompressionStreamWithoutWritesLeavesValidEmptyStreamAfterDestruction) {
    TMemoryStream out;
    { TZCompressionStream z(out); }
    // Even without data a zlib stream has a header and a checksum, so the destructor has to write
    // something here.
    ASSERT_GT(out.Size(), 0);
    EXPECT_TRUE(ZlibFlate(out.Bytes(), "-uncompress").empty());
    // Old contents are put in on purpose: the output must be replaced, not appended to.
    std::vector<uint8_t> back{1, 2, 3};
    EXPECT_EQ(InflateWholeBuffer(out.Memory(), out.Size(), back, 0, 0), 0);
    EXPECT_TRUE(back.empty());
}

TEST(ZStreams, TwoStreamsSharingOneTargetEachKeepTheirPlace) {
    // The compression stream moves the target back to where it left it, so a
    // caller that reads the target between writes does not corrupt the data.
    const auto data = SampleData(200000, 11);
    TMemoryStream out;
    {
        TZCompressionStream z(out, zcFastest);
        for (size_t i = 0; i < data.size(); i += 50000) {
            z.WriteBuffer(data.data() + i, 50000);
            out.SetPosition(0);  // someone else looks at the target
        }
        z.Finish();
    }
    EXPECT_EQ(ZlibFlate(out.Bytes(), "-uncompress"), data);
}

TEST(ZStreams, SeekRulesAndInvalidOperations) {
    const auto data = SampleData(100000, 5);
    auto packed = Deflate(data);
    TMemoryStream src;
    src.WriteBuffer("PREFIX", 6);
    src.WriteBuffer(packed.data(), int64_t(packed.size()));
    src.SetPosition(6);
    TZDecompressionStream z(src);

    uint8_t buf[100];
    z.ReadBuffer(buf, 100);
    EXPECT_EQ(z.Seek(0, soCurrent), 100) << "seek to the current place reads nothing";
    EXPECT_EQ(z.Position(), 100);
    EXPECT_EQ(z.Seek(100, soBeginning), 100);
    // A relative seek adds to the bytes already read: 100 + 900 = 1000. Packed data cannot be
    // jumped over, so moving forward means inflating what lies between.
    EXPECT_EQ(z.Seek(900, soCurrent), 1000);
    EXPECT_EQ(z.Seek(5000, soBeginning), 5000);
    z.ReadBuffer(buf, 10);
    EXPECT_EQ(std::memcmp(buf, data.data() + 5000, 10), 0);
    // Backward moves are refused, except the one to the very start further down, which can begin
    // inflating anew.
    ExpectThrowText<EZDecompressionError>([&] { z.Seek(10, soBeginning); }, "Invalid ZStream operation!");
    ExpectThrowText<EZDecompressionError>([&] { z.Seek(-1, soCurrent); }, "Invalid ZStream operation!");
    ExpectThrowText<EZDecompressionError>([&] { z.Seek(-5, soEnd); }, "Invalid ZStream operation!");
    ExpectThrowText<EZDecompressionError>([&] { z.Write(buf, 1); }, "Invalid ZStream operation!");
    // Only offset 0 is accepted from the end. The size is not stored in zlib data, so reaching the
    // end takes inflating all the rest.
    EXPECT_EQ(z.Seek(0, soEnd), int64_t(data.size()));
    EXPECT_EQ(z.Size(), int64_t(data.size()));

    // Back to the start means the start of the zlib data, not of the source.
    EXPECT_EQ(z.Seek(0, soBeginning), 0);
    z.ReadBuffer(buf, 100);
    EXPECT_EQ(std::memcmp(buf, data.data(), 100), 0);
    // One byte past the end cannot be reached by reading, so the seek raises instead of stopping
    // short.
    EXPECT_THROW(z.Seek(int64_t(data.size()) + 1, soBeginning), EReadError);

    TMemoryStream out;
    TZCompressionStream c(out);
    c.WriteBuffer(data.data(), 1234);
    EXPECT_EQ(c.Seek(77, soBeginning), 1234) << "seek only reports the bytes taken in";
    ExpectThrowText<EZCompressionError>([&] { c.Read(buf, 1); }, "Invalid ZStream operation!");
}

TEST(InflateWholeBuffer, AnyEstimateGivesTheExactOutput) {
    const auto data = SampleData(70000, 9);
    auto packed = Deflate(data, zcMax);
    // The estimate is only a hint for the first allocation: 0 and 1 force the output to grow, and
    // 10,000,000 lies far above both the data and the limit, yet must not show in the result.
    for (int64_t estimate : {int64_t(0), int64_t(1), int64_t(1000), int64_t(data.size()), int64_t(10'000'000)}) {
        std::vector<uint8_t> out;
        EXPECT_EQ(InflateWholeBuffer(packed.data(), int64_t(packed.size()), out, estimate, int64_t(data.size())),
                  int64_t(data.size()))
            << estimate;
        EXPECT_EQ(out, data);
    }
}

TEST(InflateWholeBuffer, NoLimitAtAll) {
    // The largest limit there is (its one byte of look-ahead overflowed before).
    const auto data = SampleData(5000, 3);
    auto packed = Deflate(data);
    std::vector<uint8_t> out;
    // With INT64_MAX as the limit, adding even one to it would overflow, so the look-ahead must be
    // worked out without that sum.
    EXPECT_EQ(InflateWholeBuffer(packed.data(), int64_t(packed.size()), out, 0, INT64_MAX), int64_t(data.size()));
    EXPECT_EQ(out, data);
}

TEST(InflateWholeBuffer, BadInputRaisesWithZlibTextAndFreesTheOutput) {
    const auto data = SampleData(70000, 13);
    auto packed = Deflate(data);
    std::vector<uint8_t> out;
    // Half the input ends before the stream does, which zlib reports as a buffer error. The limit
    // of 1 << 20 is far above 70000, so it cannot be the cause.
    ExpectThrowText<EZDecompressionError>(
        [&] { InflateWholeBuffer(packed.data(), int64_t(packed.size()) / 2, out, 0, 1 << 20); }, "buffer error");
    // Whatever was inflated before the failure must be dropped, so a caller never takes part of
    // the data for the whole.
    EXPECT_TRUE(out.empty());
    auto bad = packed;
    bad[0] = 0x12;  // not a zlib header
    ExpectThrowText<EZDecompressionError>(
        [&] { InflateWholeBuffer(bad.data(), int64_t(bad.size()), out, 0, 1 << 20); }, "data error");
    // A header asking for a preset dictionary (FDICT set, check bits valid).
    const uint8_t needsDict[] = {0x78, 0xBB, 0x00, 0x00, 0x00, 0x01, 0x4B, 0x04, 0x00};
    // For a preset dictionary zlib returns Z_NEED_DICT, a positive code, so a test for negative
    // codes alone would let it through.
    ExpectThrowText<EZDecompressionError>([&] { InflateWholeBuffer(needsDict, sizeof needsDict, out, 0, 1 << 20); },
                                          "data error");
    uint8_t none = 0;
    // The pointer is valid but the length is 0: empty input counts as cut short, not as empty
    // data.
    ExpectThrowText<EZDecompressionError>([&] { InflateWholeBuffer(&none, 0, out, 0, 1 << 20); }, "buffer error");
}

TEST(InflateWholeBuffer, BombFailsAtItsCap) {
    // 256 MB of zeros deflate to about a quarter of a megabyte.
    TMemoryStream packed;
    {
        TZCompressionStream z(packed, zcMax);
        std::vector<uint8_t> zeros(1 << 20);
        for (int i = 0; i < 256; ++i) z.WriteBuffer(zeros.data(), int64_t(zeros.size()));
        z.Finish();
    }
    // Makes sure the packed input is small, so that the failure below comes from the size of the
    // output.
    ASSERT_LT(packed.Size(), 1 << 20);
    std::vector<uint8_t> out;
    // The cap of 4 << 20 is the 4194304 of the message, a 64th of what the stream would give.
    ExpectThrowText<EZDecompressionError>(
        [&] { InflateWholeBuffer(packed.Memory(), packed.Size(), out, 0, 4 << 20); },
        "Inflated data exceed the expected 4194304 bytes");
    EXPECT_TRUE(out.empty());
    // An empty vector can still hold its memory; a capacity of 0 shows that the block itself was
    // released.
    EXPECT_EQ(out.capacity(), 0u);

    // At the limit exactly it passes; one byte less fails.
    const auto data = SampleData(5000, 1);
    auto small = Deflate(data);
    EXPECT_EQ(InflateWholeBuffer(small.data(), int64_t(small.size()), out, 5000, 5000), 5000);
    // The estimate of 5000 is above the limit of 4999 here and must not raise it.
    EXPECT_THROW(InflateWholeBuffer(small.data(), int64_t(small.size()), out, 5000, 4999), EZDecompressionError);
}
