// The load and save frame: its failure table driven through registry rows added
// from outside (readers and writers that succeed, abort, raise or write short)
// and through the BMP entries, the square-pixel correction, the source-text
// export, content detection and the view attachment.
#include <gtest/gtest.h>

#include <array>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/ieexcept.h"
#include "core/ieglobals.h"
#include "core/iestartup.h"
#include "core/iestreams.h"
#include "core/ietbitmap.h"
#include "core/ieviewhost.h"
#include "io/iedetect.h"
#include "io/iecodeclist.h"
#include "io/ieimageio.h"
#include "io/ieregistry.h"
#include "bytebuilder.h"
#include "enginetest.h"
#include "testsupport.h"

using namespace ie;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

// Types of the rows added from outside.
constexpr TIEFileTypeId kOkType = 100, kAbortType = 101, kThrowType = 102, kShortType = 103, kNoWriterType = 104;

void OkReader(TStream&, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TIEProgressRecord&) {
    if (paramsOnly) return;
    bitmap.AllocateImage(3, 2, ie24RGB);
    params.Width = 3;
    params.Height = 2;
}
void AbortReader(TStream&, TIEBitmap&, TIOParamsVals&, bool, TIEProgressRecord& progress) {
    progress.Abort();
}
void ThrowReader(TStream&, TIEBitmap&, TIOParamsVals&, bool, TIEProgressRecord&) {
    throw EReadError("reader raised");
}
void OkWriter(TStream& stream, TIEBitmap&, TIOParamsVals&, TIEProgressRecord& progress) {
    WriteStreamOrAbort(stream, progress.Aborting, "OK", 2);
}
// What a codec does when the stream took fewer bytes than it gave.
void ShortWriter(TStream& stream, TIEBitmap&, TIOParamsVals&, TIEProgressRecord& progress) {
    WriteStreamOrAbort(stream, progress.Aborting, "PART", 4);
    progress.Abort();
}
void ThrowWriter(TStream& stream, TIEBitmap&, TIOParamsVals&, TIEProgressRecord&) {
    stream.WriteBuffer("XX", 2);
    throw EWriteError("writer raised");
}

void AddRow(TIEFileTypeId type, const char* extension, TIEReadProc reader, TIEWriteProc writer) {
    auto row = std::make_unique<TIEFileFormatInfo>();
    row->TypeId = type;
    row->Description = extension;
    row->ExtensionList = extension;
    row->Reader = reader;
    row->Writer = writer;
    RegisterFormat(std::move(row));
}

class ImageIOTest : public testsupport::EngineTest {
protected:
    void SetUp() override {
        AddRow(kOkType, "FOK", &OkReader, &OkWriter);
        AddRow(kAbortType, "FAB", &AbortReader, &ShortWriter);
        AddRow(kThrowType, "FTH", &ThrowReader, &ThrowWriter);
        AddRow(kNoWriterType, "FNW", &OkReader, nullptr);
        io.OnFinishWork = [this](TObject* sender) {
            EXPECT_EQ(sender, &io);
            ++finishes;
            EXPECT_EQ(lastProgress, 100) << "the finish reports 100 first";
        };
        io.OnProgress = [this](TObject*, int per) { lastProgress = per; };
        WriteFileBytes(dir / "some.fok", {1, 2, 3});
        WriteFileBytes(dir / "some.fab", {1, 2, 3});
        WriteFileBytes(dir / "some.fth", {1, 2, 3});
        WriteFileBytes(dir / "some.ps", {1, 2, 3});
        WriteFileBytes(dir / "junk.bmp", {'B', 'M', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
        io.IEBitmap()->AllocateImage(4, 3, ie24RGB);
    }
    void TearDown() override {
        for (TIEFileTypeId t : {kOkType, kAbortType, kThrowType, kShortType, kNoWriterType}) UnregisterFormat(t);
    }
    std::string Path(const std::string& name) const { return (dir / name).string(); }

    TImageIO io;
    int finishes = 0;
    int lastProgress = -1;
};

struct FailureCase {
    const char* name;
    bool abortingBefore;  // the state the call starts from
    std::function<void(TImageIO&, const TempDir&)> call;
    bool aborting;  // afterwards
    int finishes;
    const std::type_info* raises;  // null: nothing
};

}  // namespace

TEST_F(ImageIOTest, FailureTableHoldsForEveryEntry) {
    static std::vector<uint8_t> unknownBytes(64, 0x55);
    static TMemoryStream sink;
    auto p = [](const TempDir& d, const char* n) { return (d / n).string(); };
    const FailureCase cases[] = {
        {"read: empty name", false, [](TImageIO& io, const TempDir&) { io.ReadFile(""); }, true, 1, nullptr},
        {"read: no row for the extension", false,
         [&](TImageIO& io, const TempDir& d) { io.ReadFile(p(d, "some.zzz")); }, true, 1, nullptr},
        {"read: row without a reader (.ps)", false,
         [&](TImageIO& io, const TempDir& d) { io.ReadFile(p(d, "some.ps")); }, true, 1, nullptr},
        {"read: file cannot be opened", false,
         [&](TImageIO& io, const TempDir& d) { io.ReadFile(p(d, "missing.bmp")); }, false, 0, &typeid(EFOpenError)},
        {"read: .avi cannot be opened here", false,
         [&](TImageIO& io, const TempDir& d) { io.ReadFile(p(d, "clip.avi")); }, true, 0, nullptr},
        {"read: outside reader succeeds", true, [&](TImageIO& io, const TempDir& d) { io.ReadFile(p(d, "some.fok")); },
         false, 1, nullptr},
        {"read: outside reader aborts", false, [&](TImageIO& io, const TempDir& d) { io.ReadFile(p(d, "some.fab")); },
         true, 1, nullptr},
        {"read by extension: outside reader raises, caught", false,
         [&](TImageIO& io, const TempDir& d) { io.ReadFile(p(d, "some.fth")); }, true, 1, nullptr},
        {"read of a type: outside reader raises, passed on", false,
         [&](TImageIO& io, const TempDir& d) { io.ReadFileOfType(p(d, "some.fth"), kThrowType); }, true, 1,
         &typeid(EReadError)},
        {"read of a type without a row", false,
         [&](TImageIO& io, const TempDir& d) { io.ReadFileOfType(p(d, "some.fok"), 99); }, true, 0, nullptr},
        {"stream of unrecognised content", false,
         [](TImageIO& io, const TempDir&) {
             TIEMemStream s(unknownBytes.data(), int64_t(unknownBytes.size()));
             io.ReadStream(s);
         },
         true, 0, nullptr},
        {"stream read of a type without a row", false,
         [](TImageIO& io, const TempDir&) {
             TIEMemStream s(unknownBytes.data(), int64_t(unknownBytes.size()));
             io.ReadStreamOfType(s, 99);
         },
         true, 0, nullptr},
        {"stream read: bad BMP data", false,
         [](TImageIO& io, const TempDir&) {
             TIEMemStream s(unknownBytes.data(), int64_t(unknownBytes.size()));
             io.ReadStreamOfType(s, ieftBMP);
         },
         true, 1, nullptr},
        {"buffer read: null buffer", false, [](TImageIO& io, const TempDir&) { io.ReadBuffer(nullptr, 5); }, true, 0,
         nullptr},
        {"buffer read: length 0", false,
         [](TImageIO& io, const TempDir&) { io.ReadBuffer(unknownBytes.data(), 0, ieftBMP); }, true, 0, nullptr},
        {"file read: bad BMP data", false, [&](TImageIO& io, const TempDir& d) { io.ReadFile(p(d, "junk.bmp")); }, true,
         1, nullptr},
        {"parameters of a file that cannot be opened", false,
         [&](TImageIO& io, const TempDir& d) { io.ReadFileParamsOfType(p(d, "missing.bmp"), ieftBMP); }, true, 1,
         nullptr},
        {"parameters of a type nothing reads", false,
         [&](TImageIO& io, const TempDir& d) { io.ReadFileParamsOfType(p(d, "some.fok"), ieftPS); }, true, 1, nullptr},
        {"write: empty name", true, [](TImageIO& io, const TempDir&) { io.WriteFile(""); }, true, 0, nullptr},
        {"write: empty name keeps a false state", false, [](TImageIO& io, const TempDir&) { io.WriteFile(""); }, false,
         0, nullptr},
        {"write: unknown extension", false, [&](TImageIO& io, const TempDir& d) { io.WriteFile(p(d, "out.zzz")); },
         true, 0, nullptr},
        // An extension of the TIFF row that only the registry knows.
        {"write: .xif is a TIFF", false, [&](TImageIO& io, const TempDir& d) { io.WriteFile(p(d, "out.xif")); },
         false, 1, nullptr},
        {"write: outside row without a writer", false,
         [&](TImageIO& io, const TempDir& d) { io.WriteFile(p(d, "out.fnw")); }, true, 0, nullptr},
        {"write: outside writer succeeds", true, [&](TImageIO& io, const TempDir& d) { io.WriteFile(p(d, "out.fok")); },
         false, 1, nullptr},
        {"write: outside writer writes short", false,
         [&](TImageIO& io, const TempDir& d) { io.WriteFile(p(d, "out.fab")); }, true, 1, nullptr},
        {"write: outside writer raises", false, [&](TImageIO& io, const TempDir& d) { io.WriteFile(p(d, "out.fth")); },
         true, 1, &typeid(EWriteError)},
        {"write: file cannot be created", false,
         [&](TImageIO& io, const TempDir& d) { io.WriteFile(p(d, "no/such/folder/out.bmp")); }, true, 1,
         &typeid(EFCreateError)},
        {"write: BMP of an empty image", false,
         [&](TImageIO& io, const TempDir& d) {
             io.IEBitmap()->ReleasePixels();
             io.WriteFile(p(d, "out.bmp"));
         },
         true, 1, nullptr},
        {"stream write: type without a row or writer", false,
         [](TImageIO& io, const TempDir&) { io.WriteStreamOfType(sink, 99); }, true, 0, nullptr},
        {"stream write: outside writer succeeds", true,
         [](TImageIO& io, const TempDir&) { io.WriteStreamOfType(sink, kOkType); }, false, 1, nullptr},
        {"stream write: outside writer raises", false,
         [](TImageIO& io, const TempDir&) { io.WriteStreamOfType(sink, kThrowType); }, true, 1, &typeid(EWriteError)},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        finishes = 0;
        lastProgress = -1;
        io.SetAborting(c.abortingBefore);
        const std::type_info* raised = nullptr;
        try {
            c.call(io, dir);
        } catch (const std::exception& e) {
            raised = &typeid(e);
        }
        EXPECT_EQ(io.Aborting(), c.aborting);
        EXPECT_EQ(finishes, c.finishes);
        EXPECT_EQ(raised ? raised->name() : "nothing", c.raises ? c.raises->name() : "nothing");
        io.IEBitmap()->AllocateImage(4, 3, ie24RGB);
    }
    // No failed write left a file behind.
    for (const char* name : {"out.zzz", "out.pix", "out.fnw", "out.fab", "out.fth", "out.bmp"})
        EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
    EXPECT_EQ(ReadFileBytes(dir / "out.fok"), (std::vector<uint8_t>{'O', 'K'}));
    EXPECT_EQ(ReadFileBytes(dir / "out.xif").at(0), 'I');
}

TEST_F(ImageIOTest, NoWorkingBitmapReadsNothingAndFailsTheChecks) {
    io.AttachBitmap(nullptr);
    io.SetAborting(false);
    io.ReadFile(Path("some.fok"));
    EXPECT_FALSE(io.Aborting());
    EXPECT_EQ(finishes, 0);

    // A failed bitmap check runs the finish work with the state as it was set.
    std::vector<uint8_t> bmp(64, 0);
    bmp[0] = 'B', bmp[1] = 'M';
    io.SetAborting(true);
    io.ReadBuffer(bmp.data(), int64_t(bmp.size()), ieftBMP);
    EXPECT_FALSE(io.Aborting());
    EXPECT_EQ(finishes, 1);
    io.WriteFile(Path("none.bmp"));
    EXPECT_TRUE(io.Aborting());
    EXPECT_EQ(finishes, 2);
    EXPECT_FALSE(std::filesystem::exists(dir / "none.bmp"));
}

TEST_F(ImageIOTest, PlatformBitmapIsTheOneHoldingThePixels) {
    // Pixels in memory: no platform bitmap, and the defaults keep the size.
    EXPECT_EQ(io.GetVCLBitmap(), nullptr);
    io.Params().Width = 11;
    io.Params().SetDefaults();
    EXPECT_EQ(io.Params().Width, 11);

    // Pixels in the caller's class-library bitmap: that one, and its size
    // becomes the defaults', also after a read has resized it.
    TBitmap platform;
    platform.SetPixelFormat(pf24bit);
    platform.SetSize(7, 5);
    TIEBitmap wrapped;
    wrapped.WrapTBitmap(&platform, false);
    TImageIO onPlatform(&wrapped);
    EXPECT_EQ(onPlatform.GetVCLBitmap(), &platform);
    onPlatform.Params().SetDefaults();
    EXPECT_EQ(onPlatform.Params().Width, 7);
    EXPECT_EQ(onPlatform.Params().Height, 5);
    TImageIO source;
    source.IEBitmap()->AllocateImage(9, 4, ie24RGB);
    TMemoryStream bmp;
    source.WriteStreamOfType(bmp, ieftBMP);
    bmp.SetPosition(0);
    onPlatform.ReadStream(bmp);
    ASSERT_FALSE(onPlatform.Aborting()) << onPlatform.LastError();
    ASSERT_EQ(onPlatform.GetVCLBitmap(), &platform);
    EXPECT_EQ(platform.Width(), 9);
    onPlatform.Params().Width = 1;
    onPlatform.Params().SetDefaults();
    EXPECT_EQ(onPlatform.Params().Width, 9);
    EXPECT_EQ(onPlatform.Params().Height, 4);
}

TEST_F(ImageIOTest, FailedWriteKeepsTheOldFile) {
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    WriteFileBytes(dir / "keep.bmp", old);
    WriteFileBytes(dir / "keep.fab", old);
    io.IEBitmap()->ReleasePixels();
    io.WriteFile(Path("keep.bmp"));
    EXPECT_TRUE(io.Aborting());
    io.WriteFile(Path("keep.fab"));
    EXPECT_TRUE(io.Aborting());
    EXPECT_EQ(ReadFileBytes(dir / "keep.bmp"), old);
    EXPECT_EQ(ReadFileBytes(dir / "keep.fab"), old);
    // Nothing else is left in the folder: no half-written temporary files.
    int files = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 7);
}

// Only a regular file (or a link to one) is read or written: a pipe is
// refused at once with the reason, where opening it would wait for a writer
// or a reader for ever. Should the refusal not come, the guard opens the other
// end of the pipe after 20 s, so that the test fails instead of hanging.
TEST_F(ImageIOTest, PipesAreRefusedWithAReason) {
    TempDir dir;
    const std::filesystem::path fifo = dir.path() / "roura.jpg", link = dir.path() / "odkaz.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink(fifo, link);
    const struct {
        const char* name;
        std::filesystem::path path;
        bool write;
        int otherEnd;  // how the guard opens the pipe to let a hung open go
    } cases[] = {{"read", fifo, false, O_WRONLY}, {"write", fifo, true, O_RDONLY}, {"read through a link", link, false, O_WRONLY}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string message = "no exception";
        auto done = std::async(std::launch::async, [&] {
            TImageIO io;
            io.IEBitmap()->AllocateImage(8, 8, ie24RGB);
            try {
                if (c.write)
                    io.WriteFormatFile(ieftJPEG, c.path.string());
                else
                    io.ReadFormatFile(ieftJPEG, c.path.string());
            } catch (const EStreamError& e) {
                message = e.what();
            }
        });
        if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the open waited for the other end of the pipe";
            const int other = ::open(fifo.c_str(), c.otherEnd | O_CLOEXEC);
            done.wait();
            if (other >= 0) ::close(other);
            continue;
        }
        EXPECT_NE(message.find("It is not a regular file."), std::string::npos) << message;
        EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    }
}

TEST_F(ImageIOTest, ReadsAndWritesByExtensionInAnyCase) {
    io.IEBitmap()->AllocateImage(5, 4, ie24RGB);
    io.IEBitmap()->RowPointer(1)[3] = 200;
    io.WriteFile(Path("Pic.BMP"));
    ASSERT_FALSE(io.Aborting());
    EXPECT_EQ(io.Params().FileType, ieftBMP);
    EXPECT_EQ(io.Params().FileName, Path("Pic.BMP"));

    TImageIO reader;
    reader.ReadFile(Path("Pic.BMP"));
    ASSERT_FALSE(reader.Aborting());
    EXPECT_EQ(reader.IEBitmap()->Width(), 5);
    EXPECT_EQ(reader.IEBitmap()->RowPointer(1)[3], 200);
    EXPECT_EQ(reader.Params().FileType, ieftBMP);
    EXPECT_EQ(reader.Params().FileName, Path("Pic.BMP"));

    // Detection ignores the extension; the parameters-only read leaves the bitmap alone.
    std::filesystem::copy_file(dir / "Pic.BMP", dir / "pic.data");
    TImageIO detecting;
    detecting.ReadFileAutoDetect(Path("pic.data"));
    EXPECT_FALSE(detecting.Aborting());
    EXPECT_EQ(detecting.IEBitmap()->Height(), 4);
    TImageIO params;
    params.ReadFileParams(Path("Pic.BMP"));
    EXPECT_FALSE(params.Aborting());
    EXPECT_EQ(params.Params().Width, 5);
    EXPECT_EQ(params.Params().FileType, ieftBMP);
    EXPECT_EQ(params.IEBitmap()->Width(), 0);
    // A BMP named as another format is read as what its bytes are, as the
    // read of the picture takes it.
    std::filesystem::copy_file(dir / "Pic.BMP", dir / "pic.gif");
    params.ReadFileParams(Path("pic.gif"));
    EXPECT_FALSE(params.Aborting());
    EXPECT_EQ(params.Params().FileType, ieftBMP);
    // Bytes of no known format under an extension are refused.
    WriteFileBytes(dir / "text.gif", {'t', 'e', 'x', 't', ' ', 'o', 'n', 'l', 'y', ' ', 'h', 'e', 'r', 'e', '!'});
    params.ReadFileParams(Path("text.gif"));
    EXPECT_TRUE(params.Aborting());
    EXPECT_EQ(params.Params().FileType, ieftUnknown);
}

TEST_F(ImageIOTest, MissingDpiBecomesTheDefault) {
    // Pixels per metre 0 in the file: the reader and then the entry give 300.
    io.Params().SetDpiX(0);
    io.Params().SetDpiY(1);
    TMemoryStream s;
    io.WriteStreamOfType(s, ieftBMP);
    ASSERT_FALSE(io.Aborting());
    TImageIO reader;
    reader.ReadBuffer(s.Memory(), s.Size());
    EXPECT_EQ(reader.Params().DpiX(), 300);
    EXPECT_EQ(reader.Params().DpiY(), 300);
}

TEST_F(ImageIOTest, SquarePixelsFromTheDpiExamples) {
    struct Case {
        int32_t w, h, dpiX, dpiY, newW, newH, dpi;
    };
    // The third: the scaled height rounds back to 10, and still takes the width's DPI.
    for (const Case& c : {Case{1728, 1100, 204, 196, 1728, 1144, 204}, Case{1000, 1500, 100, 200, 2000, 1500, 200},
                          Case{100, 10, 101, 100, 100, 10, 101}}) {
        SCOPED_TRACE(c.w);
        TImageIO writer;
        writer.IEBitmap()->AllocateImage(c.w, c.h, ie24RGB);
        writer.IEBitmap()->RowPointer(0)[0] = 77;  // top-left pixel, kept by the stretch
        writer.IEBitmap()->EnsureAlphaChannel()->RowPointer(c.h - 1)[c.w - 1] = 9;
        writer.Params().SetDpiX(c.dpiX);
        writer.Params().SetDpiY(c.dpiY);
        writer.Params().BMP_Alpha = true;
        TMemoryStream s;
        writer.WriteStreamOfType(s, ieftBMP);
        ASSERT_FALSE(writer.Aborting());

        TImageIO reader;
        reader.Params().BMP_Alpha = true;
        reader.SetAutoAdjustDPI(true);
        s.SetPosition(0);
        reader.ReadStream(s);
        ASSERT_FALSE(reader.Aborting());
        TIEBitmap& b = *reader.IEBitmap();
        EXPECT_EQ(b.Width(), c.newW);
        EXPECT_EQ(b.Height(), c.newH);
        EXPECT_EQ(reader.Params().DpiX(), c.dpi);
        EXPECT_EQ(reader.Params().DpiY(), c.dpi);
        EXPECT_EQ(reader.Params().Width, c.newW);
        EXPECT_EQ(reader.Params().Height, c.newH);
        EXPECT_EQ(b.RowPointer(0)[0], 77);
        ASSERT_TRUE(b.AlphaChannelPresent());
        EXPECT_EQ(b.AlphaChannel()->Width(), c.newW);
        EXPECT_EQ(b.AlphaChannel()->RowPointer(c.newH - 1)[c.newW - 1], 9);

        // The free-standing form gives the same size and keeps no alpha.
        TIOParamsVals params;
        params.Width = c.w, params.Height = c.h;
        params.SetDpiX(c.dpiX);
        params.SetDpiY(c.dpiY);
        auto adjusted = AdjustDpiAspect(*writer.IEBitmap(), params, false);
        ASSERT_TRUE(adjusted);
        EXPECT_EQ(adjusted->Width(), c.newW);
        EXPECT_EQ(adjusted->Height(), c.newH);
        EXPECT_FALSE(adjusted->AlphaChannelPresent());
        EXPECT_EQ(params.DpiX(), c.dpi);
        EXPECT_EQ(params.DpiY(), c.dpi);
    }
}

// The filtered road resamples into 24 bits; the plain road repeats pixels in
// the picture's own format. A 2 x 4 grey picture, black column then light
// column, at 100 x 200 DPI doubles its width: only the filtered road makes
// greys between the two.
TEST_F(ImageIOTest, SquarePixelsFilteredRoadResamplesIntoColour) {
    for (bool filtered : {false, true}) {
        TIEBitmap grey(2, 4, ie8g);
        for (int y = 0; y < 4; ++y) grey.RowPointer(y)[0] = 0, grey.RowPointer(y)[1] = 200;
        TIOParamsVals params;
        params.Width = 2, params.Height = 4;
        params.SetDpiX(100);
        params.SetDpiY(200);
        auto adjusted = AdjustDpiAspect(grey, params, filtered);
        ASSERT_TRUE(adjusted) << filtered;
        ASSERT_EQ(adjusted->Width(), 4);
        ASSERT_EQ(adjusted->Height(), 4);
        EXPECT_EQ(adjusted->PixelFormat(), filtered ? ie24RGB : ie8g);
        std::set<int> values;
        for (int x = 0; x < 4; ++x) values.insert(adjusted->RowPointer(2)[filtered ? x * 3 : x]);
        if (filtered)
            EXPECT_GT(values.size(), 2u);
        else
            EXPECT_EQ(values, (std::set<int>{0, 200}));
    }
}

TEST_F(ImageIOTest, SquarePixelsSkipASideBelowOneOrBeyondTheBudget) {
    struct Case {
        int32_t w, h, dpiX, dpiY;
    };
    // 1 × 2 at 300 × 1 gives a width of 0; 100 × 100 at 1 × 65535 asks for
    // 6,553,500 rows, past the lowered budget.
    IEGlobals().MaxImagePixels = 1 << 20;
    for (const Case& c : {Case{1, 2, 300, 1}, Case{100, 100, 1, 65535}}) {
        io.IEBitmap()->AllocateImage(c.w, c.h, ie24RGB);
        io.Params().Width = c.w, io.Params().Height = c.h;
        io.Params().SetDpiX(c.dpiX);
        io.Params().SetDpiY(c.dpiY);
        io.AdjustDpiAspect();
        EXPECT_EQ(io.IEBitmap()->Width(), c.w);
        EXPECT_EQ(io.IEBitmap()->Height(), c.h);
        EXPECT_EQ(io.Params().DpiX(), c.dpiX);
        EXPECT_EQ(io.Params().DpiY(), c.dpiY);
    }
}

TEST_F(ImageIOTest, SourceTextInEveryKind) {
    // A 2 × 1 image: black, then white.
    io.IEBitmap()->AllocateImage(2, 1, ie24RGB);
    std::memset(io.IEBitmap()->RowPointer(0) + 3, 255, 3);
    TMemoryStream bmp;
    io.WriteStreamOfType(bmp, ieftBMP);
    const std::vector<uint8_t>& expected = bmp.Bytes();

    auto text = [&](int kind) {
        io.WriteSourceText(Path("img.txt"), ieftBMP, kind);
        const auto b = ReadFileBytes(dir / "img.txt");
        return std::string(b.begin(), b.end());
    };
    auto lines = [](const std::string& s) {
        std::vector<std::string> out;
        for (size_t at = 0, end; (end = s.find("\r\n", at)) != std::string::npos; at = end + 2)
            out.push_back(s.substr(at, end - at));
        return out;
    };
    // Bytes as "$XX" or "0xXX", collected from every line after the first ones.
    auto bytes = [](const std::vector<std::string>& ls, size_t from, const std::string& prefix) {
        std::vector<uint8_t> out;
        for (size_t i = from; i < ls.size(); ++i)
            for (size_t at = 0; (at = ls[i].find(prefix, at)) != std::string::npos; at += prefix.size())
                out.push_back(uint8_t(std::stoi(ls[i].substr(at + prefix.size(), 2), nullptr, 16)));
        return out;
    };

    auto k0 = lines(text(0));
    ASSERT_GE(k0.size(), 4u);
    EXPECT_EQ(k0[0], "const");
    EXPECT_EQ(k0[1], "  img_txt_Size = " + std::to_string(expected.size()) + ";");
    EXPECT_EQ(k0[2], "  img_txt : array [0..img_txt_Size-1] of byte = (");
    EXPECT_EQ(k0.back().substr(k0.back().size() - 2), ");");
    for (size_t i = 3; i + 1 < k0.size(); ++i) EXPECT_EQ(k0[i].substr(0, 4), "    ");
    EXPECT_EQ(bytes(k0, 3, "$"), expected);

    auto k1 = lines(text(1));
    EXPECT_EQ(k1[0], "\\\\ Size=" + std::to_string(expected.size()));
    EXPECT_NE(k1.back().back(), ',');
    EXPECT_EQ(bytes(k1, 1, "0x"), expected);

    auto k2 = lines(text(2));
    for (size_t i = 0; i + 1 < k2.size(); ++i) EXPECT_EQ(k2[i].size(), 76u);
    auto decoded = testsupport::RunTool("tr -d '\\r\\n' < " + testsupport::Quote(dir / "img.txt") + " | base64 -d");
    ASSERT_EQ(decoded.exitCode, 0);
    EXPECT_EQ(std::vector<uint8_t>(decoded.output.begin(), decoded.output.end()), expected);

    // Black takes the first character of the ramp, pure white the blank.
    EXPECT_EQ(text(3), "W \r\n");
    EXPECT_EQ(io.Params().FileName, Path("img.txt"));
}

TEST_F(ImageIOTest, DetectionBySignatureKeepsThePosition) {
    struct Case {
        std::vector<uint8_t> bytes;
        TIEFileTypeId type;
    };
    auto padded = [](std::string head, size_t size) {
        std::vector<uint8_t> b(head.begin(), head.end());
        b.resize(size, 0x20);
        return b;
    };
    auto layers = [&](int32_t count) {
        std::vector<uint8_t> b = padded("IELAYERSTREAM", 25);
        StoreLE32(&b[21], uint32_t(count));
        return b;
    };
    const Case cases[] = {
        {padded("BM", 14), ieftUnknown},  // a BMP needs more than its file header
        {padded("BM", 15), ieftBMP},
        {padded("GIF89a", 13), ieftUnknown},
        {padded("GIF89a", 14), ieftGIF},
        {padded(std::string("JFIF\0", 5), 13), ieftJPEG},
        {padded(std::string("TIFF\0", 5), 13), ieftTIFF},
        {padded(std::string("PCX\0", 4), 5), ieftPCX},
        {padded("RIFF    AVI ", 12), ieftAVI},
        // The layers stream's 25-byte header with a layer count above 0 (the
        // padding makes it 0x20202020).
        {padded("IELAYERSTREAM", 25), ieftLayers},
        {padded("IELAYERSTREAM", 24), ieftUnknown},
        {layers(0), ieftUnknown},
        {layers(-1), ieftUnknown},
        {layers(1), ieftLayers},
        {{}, ieftUnknown},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> data = {9, 9, 9};  // the image starts at position 3
        data.insert(data.end(), c.bytes.begin(), c.bytes.end());
        TIEMemStream s(data.data(), int64_t(data.size()));
        s.SetPosition(3);
        EXPECT_EQ(DetectStreamFormat(s), c.type) << c.bytes.size();
        EXPECT_EQ(s.Position(), 3);
    }
}

TEST_F(ImageIOTest, TiffStructuredStreamsAreToldApart) {
    // A little-endian header and one directory: width, height and the extra tags.
    auto tiff = [](std::vector<std::array<uint32_t, 4>> extra) {
        testsupport::ByteBuilder b;
        b.raw("II").u16(42).u32(8);
        std::vector<std::array<uint32_t, 4>> e = {{256, 4, 1, 8}, {257, 4, 1, 8}};
        e.insert(e.end(), extra.begin(), extra.end());
        b.u16(uint16_t(e.size()));
        for (auto& x : e) b.u16(uint16_t(x[0])).u16(uint16_t(x[1])).u32(x[2]).u32(x[3]);
        b.u32(0);
        return b.b;
    };
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        TIEFileTypeId type;
    } cases[] = {
        {"TIFF", tiff({}), ieftTIFF},
        // HD Photo's tags are tested before TIFF's.
        {"HD Photo", tiff({{48129, 4, 1, 0}, {48256, 4, 1, 3}, {48257, 4, 1, 1}, {48320, 4, 1, 0}, {48321, 4, 1, 0}}),
         ieftHDPhoto},
        // Four of HD Photo's five tags are a TIFF.
        {"TIFF with some HD Photo tags", tiff({{48129, 4, 1, 0}, {48256, 4, 1, 3}, {48257, 4, 1, 1}, {48320, 4, 1, 0}}),
         ieftTIFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> data = {1, 2};
        data.insert(data.end(), c.bytes.begin(), c.bytes.end());
        TIEMemStream s(data.data(), int64_t(data.size()));
        s.SetPosition(2);
        EXPECT_EQ(DetectStreamFormat(s), c.type);
        EXPECT_EQ(s.Position(), 2);
    }
    // A camera file with TIFF structure is not typed TIFF: it is left to the
    // camera RAW test.
    const std::vector<uint8_t> dng = tiff({{50706, 1, 4, 0x00000401}});
    TIEMemStream s(dng.data(), int64_t(dng.size()));
    EXPECT_NE(DetectStreamFormat(s), ieftTIFF);
    EXPECT_EQ(s.Position(), 0);
}

namespace {

// A view that records what the input/output object asks of it.
class FakeView : public IViewHost {
public:
    bool IsImageView() const override { return true; }
    TIEBitmap* IEBitmap() override { return &bitmap; }
    int32_t DpiX() const override { return dpiX; }
    int32_t DpiY() const override { return dpiY; }
    void SetDpiX(int32_t v) override { dpiX = v; }
    void SetDpiY(int32_t v) override { dpiY = v; }
    TColor Background() const override { return 0x123456; }
    void SetBackground(TColor) override {}
    void LockUpdate() override {}
    void UnlockUpdate() override {}
    void Update() override { ++updates; }
    void ImageChange() override { ++changes; }
    int32_t RegisterBitmapChangedEvent(TIEViewBitmapChangedEvent e) override {
        event = std::move(e);
        return 7;
    }
    void RemoveBitmapChangedEvent(int32_t handle) override {
        EXPECT_EQ(handle, 7);
        event = nullptr;
    }
    bool IsOwnerThread() const override { return true; }
    bool HasParent() const override { return true; }
    void PostNotice(TIEViewNotice, int32_t) override { ++posts; }

    TIEBitmap bitmap;
    int32_t dpiX = 72, dpiY = 72;
    int updates = 0, changes = 0, posts = 0;
    TIEViewBitmapChangedEvent event;
};

}  // namespace

TEST_F(ImageIOTest, AttachedViewTakesTheReadImageAndItsDpi) {
    TImageIO writer;
    writer.IEBitmap()->AllocateImage(6, 2, ie24RGB);
    writer.Params().SetDpiX(150);
    writer.Params().SetDpiY(150);
    TMemoryStream s;
    writer.WriteStreamOfType(s, ieftBMP);

    FakeView view;
    {
        TImageIO viewIO;
        viewIO.SetAttachedView(&view);
        EXPECT_EQ(viewIO.IEBitmap(), &view.bitmap);
        EXPECT_EQ(viewIO.Background(), TColor(0x123456));
        viewIO.ReadBuffer(s.Memory(), s.Size(), ieftBMP);
        ASSERT_FALSE(viewIO.Aborting());
        EXPECT_EQ(view.bitmap.Width(), 6);
        EXPECT_EQ(view.dpiX, 150);
        EXPECT_EQ(view.updates, 1);
        EXPECT_EQ(view.changes, 1);
        EXPECT_EQ(view.posts, 0);

        // The view replaces its bitmap, then goes away: the object follows.
        view.dpiX = 96;
        view.event(false);
        EXPECT_EQ(viewIO.Params().DpiX(), 96);
        auto event = view.event;
        event(true);
        EXPECT_EQ(viewIO.AttachedView(), nullptr);
        ASSERT_NE(viewIO.IEBitmap(), nullptr);
        EXPECT_NE(viewIO.IEBitmap(), &view.bitmap);
        view.event = nullptr;
    }

    // Detaching removes the registration.
    TImageIO other;
    other.SetAttachedView(&view);
    EXPECT_TRUE(view.event);
    other.AttachBitmap(nullptr);  // a null bitmap while a view is attached changes nothing
    EXPECT_EQ(other.AttachedView(), &view);
    other.SetAttachedView(nullptr);
    EXPECT_FALSE(view.event);
    EXPECT_NE(other.IEBitmap(), nullptr);
}
