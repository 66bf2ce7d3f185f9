// The engine's streams: the buffered read window against plain reads, the file
// stream's modes and error texts, and the shared write and copy routines.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "core/ieclipboard.h"
#include "core/ieexcept.h"
#include "core/iestreams.h"
#include "core/iezlib.h"
#include "testsupport.h"

using namespace ie;
using testsupport::TempDir;

namespace {

// A source over `data` that claims `declaredSize` bytes (it may hold fewer),
// hands out at most `piece` bytes a call and counts its reads.
class ScriptSource : public TStream {
public:
    // The declared size is independent of the data, so a test can build a source that promises
    // more than it delivers.
    ScriptSource(std::vector<uint8_t> data, int64_t declaredSize, int64_t piece)
        : data_(std::move(data)), declared_(declaredSize), piece_(piece) {}
    int64_t Read(void* buffer, int64_t count) override {
        ++reads;
        // The smallest of the request, the piece size and what is left. After a seek past the data
        // the last term is negative, which the next line turns into a read of nothing.
        int64_t n = std::min({count, piece_, int64_t(data_.size()) - pos_});
        if (n <= 0) return 0;
        std::memcpy(buffer, data_.data() + pos_, size_t(n));
        pos_ += n;
        return n;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    // Does not clamp, and measures soEnd from the declared size, so the position can lie beyond
    // the bytes that exist.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        pos_ = (origin == soBeginning ? 0 : origin == soCurrent ? pos_ : declared_) + offset;
        return pos_;
    }
    int64_t Size() override { return declared_; }
    // Counts calls, including those that deliver nothing; a test compares it before and after to
    // see whether the source was touched.
    int reads = 0;

private:
    std::vector<uint8_t> data_;
    int64_t declared_, piece_, pos_ = 0;
};

// Plain reads of the bytes that exist, with the window's rules: positions kept
// within [origin, declared size], reads past the real end deliver nothing.
struct PlainModel {
    const std::vector<uint8_t>& data;
    int64_t declared, origin, pos;
    bool end = false;
    int64_t Read(uint8_t* out, int64_t count) {
        end = false;
        // The request is first cut to the declared size and then to the bytes that exist, and
        // either cut sets `end`. With 6,000 bytes held of 10,000 declared, 40 bytes at 5,990
        // deliver 10; at 7,000 they deliver none.
        if (count > declared - pos) end = true, count = declared - pos;
        // Also protects the clamp below, which needs its upper bound not to be less than 0.
        if (count < 1) return 0;
        int64_t n = std::clamp<int64_t>(int64_t(data.size()) - pos, 0, count);
        if (n < count) end = true;
        if (n > 0) std::memcpy(out, data.data() + pos, size_t(n));
        pos += n;
        return n;
    }
    int64_t Seek(int64_t offset, TSeekOrigin o) {
        end = false;
        int64_t t = (o == soBeginning ? origin : o == soCurrent ? pos : declared) + offset;
        if (t < origin) t = origin;
        // Landing exactly on the declared size already counts as the end, before any read has
        // failed.
        if (t >= declared) t = declared, end = true;
        pos = t;
        return pos - origin;
    }
};

std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> v(n);
    // The second term shifts the sequence by one for each 256 bytes. Without it the pattern would
    // repeat there, and a read off by a whole 256 would go unnoticed: byte 0 is 0, byte 256 is 1.
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + (i >> 8));
    return v;
}

}  // namespace

// Runs the same random seeks and reads on the buffered stream and on the model, and compares
// result, bytes, end flag and position after each step.
TEST(BufferedReadStream, MatchesPlainReadsOverRandomScripts) {
    const std::vector<uint8_t> full = Pattern(10000);
    struct Source { int64_t held, declared, piece; } sources[] = {
        {10000, 10000, 1 << 30},  // an ordinary source
        {6000, 10000, 3},         // delivers less than its size, in small pieces
    };
    // A fixed seed repeats the same script on every run, so a failing step number can be
    // reproduced.
    std::mt19937 rng(12345);
    for (auto src : sources)
        for (int32_t bufferSize : {1, 7, 4096})
            for (int64_t start : {int64_t(0), int64_t(100)})
                for (bool relative : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "held " << src.held << " buffer " << bufferSize << " start "
                                                    << start << " relative " << relative);
                    std::vector<uint8_t> held(full.begin(), full.begin() + src.held);
                    ScriptSource source(held, src.declared, src.piece);
                    // The source is positioned before the stream is built, because the stream
                    // starts from where the source stands.
                    source.Seek(start, soBeginning);
                    TIEBufferedReadStream s(source, relative, bufferSize);
                    // A relative stream counts from `start`, any other from source byte 0; both
                    // begin reading at `start`.
                    PlainModel m{held, src.declared, relative ? start : 0, start};
                    std::vector<uint8_t> a(20000), b(20000);
                    for (int step = 0; step < 400; ++step) {
                        // Of ten values, 0 to 2 seek, 3 to 5 read one byte, 6 to 8 read up to 39
                        // and 9 reads up to 8,999, so reads fall both inside a buffer and far
                        // beyond it.
                        int op = int(rng() % 10);
                        if (op < 3) {
                            auto origin = TSeekOrigin(rng() % 3);
                            // Offsets run from -1000 to 10999, and for soEnd from -11000 to 999,
                            // so seeks overshoot both ends. Those from the current position stay
                            // within 200 bytes and often remain inside the buffer.
                            int64_t offset = int64_t(rng() % 12000) - 1000;
                            if (origin == soEnd) offset -= 10000;
                            if (origin == soCurrent) offset = int64_t(rng() % 400) - 200;
                            ASSERT_EQ(s.Seek(offset, origin), m.Seek(offset, origin)) << step;
                        } else {
                            int64_t count = op < 6 ? 1 : op < 9 ? int64_t(rng() % 40) : int64_t(rng() % 9000);
                            int64_t got = s.Read(a.data(), count);
                            ASSERT_EQ(got, m.Read(b.data(), count)) << step;
                            ASSERT_EQ(0, std::memcmp(a.data(), b.data(), size_t(got))) << step;
                        }
                        ASSERT_EQ(s.EndReached(), m.end) << step;
                        ASSERT_EQ(s.Position(), m.pos - m.origin) << step;
                    }
                    EXPECT_EQ(s.Size(), src.declared - (relative ? start : 0));
                }
}

TEST(BufferedReadStream, WindowEdges) {
    ScriptSource source(Pattern(1000), 1000, 1 << 30);
    // Window position 0 is source byte 100 from here on, which leaves 900 of the 1,000 bytes.
    source.Seek(100, soBeginning);
    TIEBufferedReadStream s(source, true, 64);
    EXPECT_EQ(s.Position(), 0);
    EXPECT_EQ(s.Size(), 900);
    uint8_t b[16];
    ASSERT_EQ(s.Read(b, 1), 1);
    EXPECT_EQ(b[0], Pattern(1000)[100]);
    EXPECT_EQ(s.Seek(-50, soBeginning), 0);  // clamped at the window's origin, not at source byte 0

    // A seek back inside the current block does not touch the source.
    s.Seek(10, soBeginning);
    s.Read(b, 4);
    // The count is taken once the block is loaded, so any further read of the source would change
    // it.
    int reads = source.reads;
    EXPECT_EQ(s.Seek(2, soBeginning), 2);
    ASSERT_EQ(s.Read(b, 4), 4);
    EXPECT_EQ(source.reads, reads);
    EXPECT_EQ(b[0], Pattern(1000)[102]);

    s.Seek(896, soBeginning);
    // Only four bytes remain between 896 and 900; the short read itself raises the end flag,
    // without a second read.
    EXPECT_EQ(s.Read(b, 10), 4);
    EXPECT_TRUE(s.EndReached());
    EXPECT_EQ(s.Read(b, 1), 0);
    EXPECT_TRUE(s.EndReached());
    // Any seek that lands before the end clears the flag again, while one past the end is clamped
    // to 900 and sets it.
    EXPECT_EQ(s.Seek(-4, soEnd), 896);  // 4 bytes before the end
    EXPECT_FALSE(s.EndReached());
    EXPECT_EQ(s.Seek(4, soEnd), 900);
    EXPECT_TRUE(s.EndReached());

    s.SetBufferSize(0);  // taken as 1: must still deliver
    EXPECT_EQ(s.BufferSize(), 1);
    s.Seek(0, soBeginning);
    // Sixteen bytes through a one-byte buffer still arrive in a single call.
    EXPECT_EQ(s.Read(b, 16), 16);
    // The window is for reading only, and a write is an error here rather than a count of 0.
    EXPECT_THROW(s.Write(b, 1), ie::Exception);
}

TEST(MemStream, ReadsCallersBlockAndRefusesWrites) {
    uint8_t block[6] = {1, 2, 3, 4, 5, 6};
    TIEMemStream s(block, 6);
    uint8_t out[10] = {};
    // The block belongs to the caller: writing reports 0 bytes, and SetSize leaves the size at 6,
    // both without an exception.
    EXPECT_EQ(s.Write(out, 10), 0);
    s.SetSize(100);
    EXPECT_EQ(s.Size(), 6);
    EXPECT_EQ(block[0], 1);
    EXPECT_EQ(s.Seek(-2, soEnd), 4);
    EXPECT_EQ(s.Read(out, 10), 2);
    EXPECT_EQ(out[1], 6);
    // A seek before the start is clamped to 0, but one past the end is accepted as given, and the
    // read from there delivers nothing.
    EXPECT_EQ(s.Seek(-100, soCurrent), 0);
    EXPECT_EQ(s.Seek(50, soBeginning), 50);
    EXPECT_EQ(s.Read(out, 1), 0);
}

TEST(WideFileStream, ModesAndSharing) {
    TempDir dir;
    const std::string name = (dir / "a.bin").string();
    {
        TIEWideFileStream f(name, fmCreate);
        f.WriteBuffer("hello", 5);
        EXPECT_EQ(f.Size(), 5);
        // Created unshared: nobody else may open it meanwhile.
        EXPECT_THROW(TIEWideFileStream(name, fmOpenRead | fmShareDenyWrite), EFOpenError);
        TIEWideFileStream other(name, fmOpenRead | fmShareDenyNone);  // asks for no lock
    }
    {
        TIEWideFileStream r(name, fmOpenRead | fmShareDenyWrite);
        TIEWideFileStream r2(name, fmOpenRead | fmShareDenyWrite);  // readers share
        EXPECT_THROW(TIEWideFileStream(name, fmOpenReadWrite | fmShareExclusive), EFOpenError);
        char buf[8] = {};
        EXPECT_EQ(r.Read(buf, 8), 5);  // short count at the end, no exception
        EXPECT_EQ(r.Write("x", 1), 0);  // opened for reading: nothing written, no exception
        EXPECT_EQ(std::string(buf), "hello");
        // Creating must fail while readers hold the file, and must not have emptied it first: the
        // "hello" is still there when the next block appends to it.
        EXPECT_THROW(TIEWideFileStream(name, fmCreate), EFCreateError);
    }
    {
        TIEWideFileStream w(name, fmOpenWrite | fmShareExclusive);
        w.Seek(0, soEnd);
        w.WriteBuffer("!", 1);
    }
    EXPECT_EQ(testsupport::ReadFileBytes(name), (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', '!'}));
    {
        TIEWideFileStream c(name, fmCreate);  // created anew: truncated
        EXPECT_EQ(c.Size(), 0);
    }

    // Invalid access (3) or sharing (5) codes fail like a missing file and leave it alone.
    testsupport::WriteFileBytes(name, {1, 2, 3});
    // The low digit is the access code, the next one the sharing code: 3 has bad access, 0x50 bad
    // sharing, and 0x43 bad access beside a valid sharing code.
    for (uint16_t mode : {uint16_t(3), uint16_t(0x50), uint16_t(0x43)}) {
        try {
            TIEWideFileStream f(name, mode);
            ADD_FAILURE() << "mode " << mode << " opened";
        } catch (const EFOpenError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + name + "\". Invalid argument");
        }
    }
    EXPECT_EQ(testsupport::ReadFileBytes(name).size(), 3u);

    // A folder is not a file.
    EXPECT_THROW(TIEWideFileStream(dir.path().string(), fmOpenRead), EFOpenError);
}

TEST(WideFileStream, ErrorTextsNameTheFullPathAndTheSystemReason) {
    TempDir dir;
    auto cwd = std::filesystem::current_path();
    // Relative names are resolved against this folder, so the messages can be compared with full
    // paths.
    std::filesystem::current_path(dir.path());
    struct Case { std::string name; uint16_t mode; std::string text; } cases[] = {
        {"missing/x.jpg", fmCreate,
         "Cannot create file \"" + (dir / "missing/x.jpg").string() + "\". No such file or directory"},
        {"nothing.jpg", fmOpenRead, "Cannot open file \"" + (dir / "nothing.jpg").string() + "\". No such file or directory"},
        {"./sub/../nothing.jpg", fmOpenRead | fmShareDenyWrite,
         "Cannot open file \"" + (dir / "nothing.jpg").string() + "\". No such file or directory"},
    };
    for (const auto& c : cases) {
        try {
            TIEWideFileStream f(c.name, c.mode);
            ADD_FAILURE() << c.name;
        } catch (const EStreamError& e) {
            EXPECT_EQ(std::string(e.what()), c.text);
            EXPECT_EQ(c.mode == fmCreate, dynamic_cast<const EFCreateError*>(&e) != nullptr);
        }
    }
    // A failed create must not leave the missing parent folder behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    // Restored before `dir` is destroyed, so the process is not left standing in a removed folder.
    std::filesystem::current_path(cwd);
}

TEST(WideFileStream, FullDeviceGivesShortWritesAndTheAbortFlag) {
    // A Linux device that fails every write for lack of space. The stream reports this as 0 bytes
    // written, and WriteStreamOrAbort turns that into the flag.
    TIEWideFileStream f("/dev/full", fmOpenWrite | fmShareDenyNone, true);
    std::vector<uint8_t> data(1000, 7);
    EXPECT_EQ(f.Write(data.data(), 1000), 0);
    bool aborting = false;
    WriteStreamOrAbort(f, &aborting, data.data(), 1000);
    EXPECT_TRUE(aborting);
}

namespace {
// Accepts `room` bytes in all, then writes short.
class TightStream : public TMemoryStream {
public:
    explicit TightStream(int64_t room) : room_(room) {}
    int64_t Write(const void* buffer, int64_t count) override {
        // Passes on no more than is left, so `room_` stops at 0 and the caller sees a count
        // smaller than it asked for.
        int64_t n = std::min(count, room_);
        room_ -= n;
        return TMemoryStream::Write(buffer, n);
    }
    // Public so that a test can make room again after a short write.
    int64_t room_;
};
}  // namespace

TEST(WriteStreamOrAbort, ShortWriteSetsTheFlagForGood) {
    TightStream s(10);
    bool aborting = false;
    WriteStreamOrAbort(s, &aborting, "12345678", 8);
    EXPECT_FALSE(aborting);
    // The first write took 8 of the 10 bytes, so only 2 fit here.
    WriteStreamOrAbort(s, &aborting, "12345678", 8);
    EXPECT_TRUE(aborting);
    s.room_ = 100;
    WriteStreamOrAbort(s, &aborting, "12345678", 8);
    EXPECT_TRUE(aborting);  // a later good write never clears it
    // 8 + 2 + 8 bytes: the routine keeps writing even when the flag is already set, so a caller
    // who wants to stop has to look at the flag.
    EXPECT_EQ(s.Size(), 18);
}

TEST(CopyStreamBytes, CountsAndFailures) {
    TMemoryStream src(Pattern(1000));
    TMemoryStream dst;
    src.SetPosition(700);
    EXPECT_EQ(CopyStreamBytes(dst, src, 0), 1000);  // whole source from its start
    EXPECT_EQ(dst.Bytes(), Pattern(1000));

    TMemoryStream dst2;
    src.SetPosition(700);
    // Unlike a count of 0, a given count starts at the current position. From 700 only 300 bytes
    // are left, and the request is cut to that without an error.
    EXPECT_EQ(CopyStreamBytes(dst2, src, 1000), 300);
    EXPECT_EQ(dst2.Size(), 300);
    EXPECT_EQ(dst2.Bytes()[0], Pattern(1000)[700]);
    // A negative count copies nothing and does not mean the whole source.
    EXPECT_EQ(CopyStreamBytes(dst2, src, -5), 0);

    // Larger than one buffer: moved in pieces.
    TMemoryStream big(Pattern(500000)), bigCopy;
    EXPECT_EQ(CopyStreamBytes(bigCopy, big, 0), 500000);
    EXPECT_EQ(bigCopy.Bytes(), big.Bytes());

    ScriptSource shortSource(Pattern(100), 1000, 1 << 30);
    TMemoryStream dst3;
    // The declared size covers the 500 bytes, so the request is not cut; running dry after 100 is
    // therefore a read error and not a short count.
    EXPECT_THROW(CopyStreamBytes(dst3, shortSource, 500), EReadError);
    TightStream tight(50);
    // The copy above left the source at its end, and without this there would be nothing to write
    // and no failure.
    src.SetPosition(0);
    EXPECT_THROW(CopyStreamBytes(tight, src, 100), EWriteError);
}

TEST(CopyStreamBytes, TrustsTheCountOfADecompressionStream) {
    const auto data = Pattern(5000);
    TMemoryStream packed;
    {
        TZCompressionStream z(packed);
        z.WriteBuffer(data.data(), 5000);
        // The compressor has to be finished before the packed bytes are read, or the end of the
        // data would still be missing.
        z.Finish();
    }
    packed.SetPosition(0);
    TZDecompressionStream unz(packed);
    uint8_t head[100];
    // Moves 100 bytes into the unpacked data, so the copy must continue there and yield bytes 100
    // to 3099.
    unz.ReadBuffer(head, 100);
    TMemoryStream out;
    EXPECT_EQ(CopyStreamBytes(out, unz, 3000), 3000);
    EXPECT_EQ(out.Bytes(), std::vector<uint8_t>(data.begin() + 100, data.begin() + 3100));
}

TEST(WriteTextLine, EndsWithCrLf) {
    TMemoryStream s;
    WriteTextLine(s, "%!PS-Adobe-3.0");
    // An empty text still gives a line end of its own.
    WriteTextLine(s, "");
    std::string text(s.Bytes().begin(), s.Bytes().end());
    EXPECT_EQ(text, "%!PS-Adobe-3.0\r\n\r\n");
    // The text and its line end need 8 bytes and only 3 fit; here a short write throws instead of
    // setting a flag.
    TightStream tight(3);
    EXPECT_THROW(WriteTextLine(tight, "abcdef"), EWriteError);
}

namespace {
class FakeClipboard : public IClipboard {
public:
    int busyTries = 0;  // fails this many opens first
    int opens = 0;
    uint32_t RegisterFormat(const std::string&) override { return 0xC000; }
    // Counts the failed attempts too: with `busyTries` at 3 the first three calls fail and the
    // fourth succeeds.
    bool Open() override { return ++opens > busyTries; }
    bool Empty() override { return true; }
    bool SetData(uint32_t, std::vector<uint8_t>) override { return true; }
    bool Close() override { return true; }
};
}  // namespace

TEST(Clipboard, OpensWithRetriesAndFailsWithoutBackend) {
    // Removes any backend, so opening has to fail without one to ask.
    InstallClipboard(nullptr);
    EXPECT_FALSE(OpenClipboardRetrying());
    FakeClipboard clip;
    clip.busyTries = 3;
    // Installing returns the backend that was there before, which is none at this point.
    EXPECT_EQ(InstallClipboard(&clip), nullptr);
    EXPECT_TRUE(OpenClipboardRetrying());
    EXPECT_EQ(clip.opens, 4);
    // The count is compared with `busyTries` on each open, so it has to start again from 0 for the
    // second run.
    clip.opens = 0;
    clip.busyTries = 1000;  // held by someone else all along
    EXPECT_FALSE(OpenClipboardRetrying());
    // The retries are bounded: after ten failed opens the call gives up.
    EXPECT_EQ(clip.opens, 10);
    // The installed pointer refers to a local, so it is taken out before `clip` is destroyed.
    EXPECT_EQ(InstallClipboard(nullptr), &clip);
}
