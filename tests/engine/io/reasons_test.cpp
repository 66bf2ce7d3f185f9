// Every read and write that fails says why through the input/output object's
// one reason (LastError): a full target, a full disk, a path or a permission,
// a format's limit, an extension or content no format takes. A file whose
// name says one format and whose bytes another is read by its bytes; a
// JPEG or GIF cut short shows what it holds and the read says it was cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "codeckit.h"
#include "core/iebitmap.h"
#include "core/ieexcept.h"
#include "core/iestreams.h"
#include "enginetest.h"
#include "io/iecodeclist.h"
#include "io/ieimageio.h"
#include "io/ieregistry.h"

namespace {

namespace fs = std::filesystem;
using testsupport::DecodeWithTool;
using testsupport::LeaveFree;
using testsupport::OnSmallDisk;
using testsupport::PixelDiff;
using testsupport::Quote;
using testsupport::ReadFileBytes;
using testsupport::TRefDecoder;
using testsupport::Tool;
using testsupport::WriteFileBytes;

// A target that takes its first bytes and then no more, as a full device does.
class TFullStream : public ie::TStream {
public:
    explicit TFullStream(int64_t room) : room_(room) {}
    int64_t Read(void* buffer, int64_t count) override {
        const int64_t n = std::clamp<int64_t>(int64_t(data_.size()) - position_, 0, count);
        if (n > 0) std::memcpy(buffer, data_.data() + position_, size_t(n));
        position_ += n;
        return n;
    }
    int64_t Write(const void* buffer, int64_t count) override {
        const int64_t n = std::clamp<int64_t>(room_ - position_, 0, count);
        if (position_ + n > int64_t(data_.size())) data_.resize(size_t(position_ + n));
        if (n > 0) std::memcpy(data_.data() + position_, buffer, size_t(n));
        position_ += n;
        return n;
    }
    int64_t Seek(int64_t offset, ie::TSeekOrigin origin) override {
        const int64_t base = origin == ie::soBeginning ? 0 : origin == ie::soCurrent ? position_ : int64_t(data_.size());
        position_ = std::max<int64_t>(base + offset, 0);
        return position_;
    }
    int64_t Size() override { return int64_t(data_.size()); }
    void SetSize(int64_t size) override { data_.resize(size_t(std::clamp<int64_t>(size, 0, room_))); }

private:
    std::vector<uint8_t> data_;
    int64_t position_ = 0;
    int64_t room_;
};

// Every format with a write entry, by the first extension of its row.
struct TWritable {
    ie::TIEFileTypeId type;
    std::string extension;
};
std::vector<TWritable> Writables() {
    std::vector<TWritable> all;
    for (const ie::TIECodecDescriptor* d : ie::CodecDescriptors()) {
        if (!d->Write) continue;
        std::string first = d->Extensions;
        first = first.substr(0, first.find(';'));
        for (char& c : first) c = char(std::tolower(uint8_t(c)));
        if (!first.empty()) all.push_back({d->Type, first});
    }
    return all;
}

class ReasonsTest : public testsupport::EngineTest {
protected:
    // A noisy picture that no format packs into a few bytes.
    void MakePicture(ie::TIEBitmap& b, int32_t w, int32_t h) {
        ASSERT_TRUE(b.AllocateImage(w, h, ie::ie24RGB));
        uint32_t seed = 12345;
        for (int32_t y = 0; y < h; ++y) {
            uint8_t* row = b.RowPointer(y);
            for (int32_t i = 0; i < 3 * w; ++i) row[i] = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
        }
    }
};

// A target stream that fills up: every writer stops in the aborting state
// and says where and why, whether or not it looked at its short writes.
TEST_F(ReasonsTest, EveryWriterSaysWhyAFullStreamStopped) {
    const std::vector<TWritable> writables = Writables();
    ASSERT_GE(writables.size(), 14u);
    for (const TWritable& w : writables) {
        SCOPED_TRACE(w.extension);
        ie::TIEBitmap picture;
        MakePicture(picture, 64, 48);
        ie::TImageIO io(&picture);
        TFullStream target(100);
        try {
            io.WriteStreamOfType(target, w.type);
        } catch (const ie::Exception&) {
            // a codec's own error, let out to the caller: its reason is kept too
        }
        EXPECT_TRUE(io.Aborting());
        EXPECT_NE(io.LastError().find("writing stopped after"), std::string::npos) << io.LastError();
        // The next write that succeeds leaves no reason behind.
        ie::TMemoryStream room;
        io.WriteStreamOfType(room, w.type);
        EXPECT_FALSE(io.Aborting()) << io.LastError();
        EXPECT_EQ(io.LastError(), "");
    }
}

// A disk with no room left (a tmpfs of its own, in a child process): every
// format's file write says the disk is full and leaves no file behind.
TEST_F(ReasonsTest, EveryWriterSaysTheDiskIsFull) {
    const fs::path disk = P("disk");
    fs::create_directory(disk);
    const std::string seen = OnSmallDisk(disk, 256 << 10, [&]() -> std::string {
        if (!LeaveFree(disk / "filler", 0)) return "no filler";
        std::string wrong;
        for (const TWritable& w : Writables()) {
            ie::TIEBitmap picture;
            MakePicture(picture, 64, 48);
            ie::TImageIO io(&picture);
            const fs::path target = disk / ("obrazek." + w.extension);
            try {
                io.WriteFile(target.string());
            } catch (const ie::Exception&) {
            }
            if (!io.Aborting() || io.LastError().find("No space left on device") == std::string::npos ||
                fs::exists(target))
                wrong += w.extension + ": " + io.LastError() + "\n";
        }
        return wrong;
    });
    EXPECT_EQ(seen, "");
}

// A path that does not lead anywhere and a file that may not be written: the
// file error reaches the caller, and the reason names the file and the cause.
TEST_F(ReasonsTest, PathAndPermissionAreNamed) {
    ie::TIEBitmap picture;
    MakePicture(picture, 8, 8);
    ie::TImageIO io(&picture);
    EXPECT_THROW(io.WriteFile(P("chybi/obrazek.png").string()), ie::EFCreateError);
    EXPECT_TRUE(io.Aborting());
    EXPECT_NE(io.LastError().find("No such file or directory"), std::string::npos) << io.LastError();
    EXPECT_NE(io.LastError().find("chybi/obrazek.png"), std::string::npos) << io.LastError();

    WriteFileBytes(P("chraneny.bmp"), {'o', 'l', 'd'});
    fs::permissions(P("chraneny.bmp"), fs::perms::owner_read);
    EXPECT_THROW(io.WriteFile(P("chraneny.bmp").string()), ie::EFCreateError);
    EXPECT_NE(io.LastError().find("Permission denied"), std::string::npos) << io.LastError();
    EXPECT_EQ(ReadFileBytes(P("chraneny.bmp")), (std::vector<uint8_t>{'o', 'l', 'd'}));

    io.WriteFile(P("obrazek.xyz").string());
    EXPECT_TRUE(io.Aborting());
    EXPECT_NE(io.LastError().find("\".xyz\""), std::string::npos) << io.LastError();
}

// A picture beyond what a format's fields hold: the reason names the limit.
TEST_F(ReasonsTest, FormatLimitsAreNamed) {
    struct Case {
        const char* extension;
        int32_t width, height;
        const char* reason;  // a part of the reason
    };
    const Case cases[] = {
        {"gif", 70000, 1, "70000"},
        {"tga", 70000, 1, "70000"},
        {"pcx", 70000, 1, "70000"},
        {"dcx", 70000, 1, "70000"},
        {"psd", 30001, 1, "above 30000 pixels"},
        {"jpg", 70000, 1, "Maximum supported image dimension"},
        {"ico", 8, 8, "300 x 300"},  // the entry size asked for
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension);
        ie::TIEBitmap picture;
        MakePicture(picture, c.width, c.height);
        ie::TImageIO io(&picture);
        io.Params().ICO_Sizes[0] = {300, 300};
        const fs::path target = P(std::string("velky.") + c.extension);
        try {
            io.WriteFile(target.string());
        } catch (const ie::Exception&) {
        }
        EXPECT_TRUE(io.Aborting());
        EXPECT_NE(io.LastError().find(c.reason), std::string::npos) << io.LastError();
        EXPECT_FALSE(fs::exists(target));
    }
}

const uint8_t kSof0[] = {0xFF, 0xC0};

// Reads that find nothing to read name what they found.
TEST_F(ReasonsTest, RefusedReadsSayWhy) {
    ie::TImageIO io;
    WriteFileBytes(P("obrazek.xyz"), {1, 2, 3});
    io.ReadFile(P("obrazek.xyz").string());
    EXPECT_TRUE(io.Aborting());
    EXPECT_NE(io.LastError().find("\".xyz\""), std::string::npos) << io.LastError();

    const std::vector<uint8_t> text = {'n', 'o', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e', ' ', 'h', 'e', 'r', 'e'};
    ie::TIEMemStream stream(text.data(), int64_t(text.size()));
    io.ReadStream(stream);
    EXPECT_TRUE(io.Aborting());
    EXPECT_NE(io.LastError().find("matches no known image format"), std::string::npos) << io.LastError();

    // Bytes that neither the extension's format nor any other takes: the
    // reason says so, and what the extension's reader found.
    WriteFileBytes(P("text.pbm"), text);
    io.ReadFile(P("text.pbm").string());
    EXPECT_TRUE(io.Aborting());
    EXPECT_EQ(io.LastError().rfind("the content matches no known image format (read as its extension .pbm says): PNM", 0),
              0u)
        << io.LastError();
    io.ReadFileParams(P("text.pbm").string());
    EXPECT_TRUE(io.Aborting());
    EXPECT_NE(io.LastError().find("matches no known image format"), std::string::npos) << io.LastError();

    // The JPEG library's reason names its values as djpeg prints them.
    Tool("convert -size 16x16 xc:red " + Q("wide.jpg"));
    std::vector<uint8_t> jpeg = ReadFileBytes(P("wide.jpg"));
    const auto sof = std::search(jpeg.begin(), jpeg.end(), std::begin(kSof0), std::end(kSof0));
    ASSERT_NE(sof, jpeg.end());
    std::fill(sof + 5, sof + 9, uint8_t(0xFF));  // 65535 x 65535
    WriteFileBytes(P("wide.jpg"), jpeg);
    io.ReadFile(P("wide.jpg").string());
    EXPECT_TRUE(io.Aborting());
    const std::string djpeg = testsupport::RunTool("djpeg -outfile /dev/null " + Q("wide.jpg") + " 2>&1").output;
    EXPECT_NE(djpeg.find("Maximum supported image dimension is 65500 pixels"), std::string::npos) << djpeg;
    EXPECT_EQ(io.LastError(), "JPEG: Maximum supported image dimension is 65500 pixels");

    EXPECT_THROW(io.ReadFile(P("chybi.png").string()), ie::EFOpenError);
    EXPECT_NE(io.LastError().find("No such file or directory"), std::string::npos) << io.LastError();
}

// A file named for one format that holds another is read by its content, as
// the peer programs read it; the same for a parameters-only read. Formats
// without a content test (WBMP) are still read by their extension.
TEST_F(ReasonsTest, MisnamedFilesAreReadByContent) {
    Tool("convert rose: -resize 31x17! " + Q("rose.ppm"));
    const auto reference = DecodeWithTool(TRefDecoder::ImageMagick, P("rose.ppm"));
    ASSERT_TRUE(reference);
    struct Case {
        const char* made;   // the format ImageMagick writes
        const char* named;  // the extension it gets
        ie::TIEFileTypeId type;
    };
    const Case cases[] = {
        {"png", "pbm", ie::ieftPNG}, {"png", "jpg", ie::ieftPNG}, {"bmp3", "tif", ie::ieftBMP},
        {"gif", "png", ie::ieftGIF}, {"tif", "gif", ie::ieftTIFF}, {"pcx", "bmp", ie::ieftPCX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.made) + " named ." + c.named);
        const fs::path file = P(std::string("obrazek.") + c.named);
        Tool("convert " + Q("rose.ppm") + " " + c.made + ":" + Quote(file));
        ie::TImageIO io;
        io.ReadFile(file.string());
        ASSERT_FALSE(io.Aborting()) << io.LastError();
        EXPECT_EQ(io.Params().FileType, c.type);
        if (c.type != ie::ieftGIF) EXPECT_EQ(PixelDiff(*io.IEBitmap(), *reference), "");
        io.ReadFileParams(file.string());
        EXPECT_FALSE(io.Aborting()) << io.LastError();
        EXPECT_EQ(io.Params().Width, 31);
    }
    Tool("convert " + Q("rose.ppm") + " -monochrome wbmp:" + Q("bw.wbmp"));
    ie::TImageIO io;
    io.ReadFile(P("bw.wbmp").string());
    EXPECT_FALSE(io.Aborting()) << io.LastError();
    EXPECT_EQ(io.IEBitmap()->Width(), 31);
}

// A JPEG cut inside its picture data reads at its full size with the rows it
// holds as djpeg gives them, and the read says it was cut; the whole file
// reads without a warning.
TEST_F(ReasonsTest, CutJpegShowsWhatItHasAndSaysSo) {
    Tool("convert -size 96x64 -seed 3 plasma:fractal " + Q("in.ppm"));
    Tool("cjpeg -quality 90 -outfile " + Q("whole.jpg") + " " + Q("in.ppm"));
    std::vector<uint8_t> bytes = ReadFileBytes(P("whole.jpg"));
    ie::TImageIO io;
    io.ReadFile(P("whole.jpg").string());
    ASSERT_FALSE(io.Aborting()) << io.LastError();
    EXPECT_TRUE(io.Params().ReadWarnings.empty());
    bytes.resize(bytes.size() * 2 / 3);
    WriteFileBytes(P("cut.jpg"), bytes);
    io.ReadFile(P("cut.jpg").string());
    ASSERT_FALSE(io.Aborting()) << io.LastError();
    EXPECT_EQ(io.IEBitmap()->Width(), 96);
    ASSERT_EQ(io.Params().ReadWarnings.size(), 1u);
    EXPECT_NE(io.Params().ReadWarnings[0].find("JPEG: the file is cut short"), std::string::npos);
    // djpeg warns of the premature end as well (and exits with 2 for it).
    EXPECT_EQ(testsupport::RunTool("djpeg -pnm -outfile " + Q("cut.ppm") + " " + Q("cut.jpg")).exitCode, 2);
    const auto theirs = testsupport::ReadPnmFile(P("cut.ppm"));
    ASSERT_TRUE(theirs);
    EXPECT_EQ(PixelDiff(*io.IEBitmap(), *theirs), "");
}

// A GIF cut inside its picture data shows the rows it holds; one cut inside a
// later frame shows the first frame whole; both say they were cut. gifsicle
// makes the files, ImageMagick reads the whole picture.
TEST_F(ReasonsTest, CutGifShowsWhatItHasAndSaysSo) {
    Tool("convert -size 80x60 -seed 5 plasma:fractal -colors 200 " + Q("one.gif"));
    Tool("convert -size 80x60 -seed 6 plasma:fractal -colors 200 " + Q("two.gif"));
    Tool("gifsicle --no-interlace " + Q("one.gif") + " " + Q("two.gif") + " -o " + Q("anim.gif"));
    Tool("gifsicle --no-interlace " + Q("one.gif") + " -o " + Q("single.gif"));
    const auto whole = DecodeWithTool(TRefDecoder::ImageMagick, P("single.gif"));
    ASSERT_TRUE(whole);

    std::vector<uint8_t> single = ReadFileBytes(P("single.gif"));
    single.resize(single.size() / 2);
    WriteFileBytes(P("cut.gif"), single);
    ie::TImageIO io;
    io.ReadFile(P("cut.gif").string());
    ASSERT_FALSE(io.Aborting()) << io.LastError();
    ASSERT_EQ(io.IEBitmap()->Width(), 80);
    ASSERT_EQ(io.Params().ReadWarnings.size(), 1u);
    EXPECT_NE(io.Params().ReadWarnings[0].find("GIF: the file is cut short"), std::string::npos);
    // The first rows are the file's.
    ie::TIEBitmap top(80, 8, ie::ie24RGB), wholeTop(80, 8, ie::ie24RGB);
    for (int32_t y = 0; y < 8; ++y) {
        std::memcpy(top.RowPointer(y), io.IEBitmap()->RowPointer(y), 240);
        std::memcpy(wholeTop.RowPointer(y), whole->RowPointer(y), 240);
    }
    EXPECT_EQ(PixelDiff(top, wholeTop), "");

    const std::vector<uint8_t> anim = ReadFileBytes(P("anim.gif"));
    WriteFileBytes(P("cutanim.gif"), std::vector<uint8_t>(anim.begin(), anim.end() - 100));
    io.ReadFile(P("cutanim.gif").string());
    ASSERT_FALSE(io.Aborting()) << io.LastError();
    EXPECT_EQ(PixelDiff(*io.IEBitmap(), *whole), "");
    EXPECT_EQ(io.Params().ReadWarnings.size(), 1u);

    io.ReadFile(P("anim.gif").string());
    EXPECT_TRUE(io.Params().ReadWarnings.empty());
}

}  // namespace
