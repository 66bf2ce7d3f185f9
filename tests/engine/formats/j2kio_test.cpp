// JPEG 2000 through the input/output object: both forms read and written by
// extension, the type named by the entry used, detection, conversion of what
// the writer does not take, and failures that leave no file behind.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/iebitmap.h"
#include "core/ieexcept.h"
#include "core/ieglobals.h"
#include "core/iestartup.h"
#include "core/iestream.h"
#include "formats/j2k/iej2000.h"
#include "io/iedetect.h"
#include "io/ieimageio.h"
#include "j2ksupport.h"
#include "meta/ieparams.h"
#include "testsupport.h"

using namespace ie;
using namespace j2ktest;
using testsupport::Quote;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

class J2kIOTest : public ::testing::Test {
protected:
    void SetUp() override {
        const TPnm p = ReadPnm(MakePicture(dir, "in.ppm", 45, 33));
        ASSERT_TRUE(picture.AllocateImage(p.width, p.height, ie24RGB));
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
                for (int c = 0; c < 3; ++c) picture.RowPointer(y)[3 * x + 2 - c] = uint8_t(p.At(x, y, c));
    }
    void TearDown() override { ResetIEGlobals(); }
    std::string P(const std::string& name) const { return (dir / name).string(); }

    // Writes the picture (in the given format) through a fresh object.
    void Write(const std::string& name, TIEBitmapPixelFormat format = ie24RGB, uint8_t space = 1) {
        TImageIO io;
        ASSERT_TRUE(io.IEBitmap()->Assign(&picture));
        if (format != ie24RGB) ASSERT_TRUE(io.IEBitmap()->ConvertPixelFormat(format));
        io.Params().J2000_ColorSpace = space;
        io.WriteFile(P(name));
        EXPECT_FALSE(io.Aborting()) << name;
        EXPECT_EQ(io.IEBitmap()->PixelFormat(), format) << "the picture the caller keeps is not converted";
    }

    bool Same(TIEBitmap& b) {
        if (b.Width() != picture.Width() || b.Height() != picture.Height() || b.PixelFormat() != ie24RGB) return false;
        for (int y = 0; y < b.Height(); ++y)
            if (std::memcmp(b.RowPointer(y), picture.RowPointer(y), size_t(b.Width()) * 3) != 0) return false;
        return true;
    }

    TIEEngineScope engine;
    TempDir dir;
    TIEBitmap picture;
};

}  // namespace

// Each extension writes its form; each file reads back losslessly with the
// type of the entry that read it.
TEST_F(J2kIOTest, ExtensionsChooseTheForm) {
    struct Case {
        const char* name;
        bool jp2;
        TIEFileTypeId type;
    };
    for (const Case& c : {Case{"a.jp2", true, ieftJP2}, Case{"a.j2k", false, ieftJ2K}, Case{"a.jpc", false, ieftJ2K},
                          Case{"a.J2C", false, ieftJ2K}}) {
        SCOPED_TRACE(c.name);
        Write(c.name);
        TMemoryStream s(ReadFileBytes(dir / c.name));
        EXPECT_EQ(ProbeJp2Stream(s), c.jp2);
        EXPECT_EQ(ProbeJ2kStream(s), !c.jp2);
        TImageIO io;
        io.ReadFile(P(c.name));
        ASSERT_FALSE(io.Aborting());
        EXPECT_EQ(io.Params().FileType, c.type);
        EXPECT_EQ(io.Params().FileName, P(c.name));
        EXPECT_TRUE(Same(*io.IEBitmap()));
        EXPECT_EQ(DetectFileFormat(P(c.name), false), c.jp2 ? ieftJP2 : ieftJ2K);
    }
}

// The entry names the type, not the content: a code stream in a file named
// .jp2 reads as a JP2 file; content detection tells them apart.
TEST_F(J2kIOTest, TheEntryNamesTheType) {
    Write("a.j2k");
    std::filesystem::copy_file(dir / "a.j2k", dir / "b.jp2");
    TImageIO io;
    io.ReadFile(P("b.jp2"));
    ASSERT_FALSE(io.Aborting());
    EXPECT_EQ(io.Params().FileType, ieftJP2);

    for (const char* name : {"a.j2k", "b.jp2"}) {
        TMemoryStream s(ReadFileBytes(dir / name));
        EXPECT_EQ(DetectStreamFormat(s), ieftJ2K);
        TImageIO detected;
        detected.ReadStream(s);
        EXPECT_FALSE(detected.Aborting());
        EXPECT_EQ(detected.Params().FileType, ieftJ2K);
        EXPECT_TRUE(Same(*detected.IEBitmap()));
    }
    TImageIO params;
    params.ReadFileParams(P("a.j2k"));
    EXPECT_FALSE(params.Aborting());
    EXPECT_EQ(params.Params().Width, 45);
    EXPECT_EQ(params.Params().FileType, ieftJ2K);
}

// Formats the writer does not take are written from an ie24RGB copy; bilevel
// pictures as they are, as 1-bit grey.
TEST_F(J2kIOTest, WritesEveryPixelFormat) {
    Write("g.jp2", ie8g);
    Write("p.jp2", ie8p);
    Write("b.jp2", ie1g);
    TImageIO io;
    io.ReadFile(P("b.jp2"));
    ASSERT_FALSE(io.Aborting());
    EXPECT_EQ(io.IEBitmap()->PixelFormat(), ie1g);
    EXPECT_EQ(io.Params().BitsPerSample, 1);
    EXPECT_NE(Dump(dir / "b.jp2").find("numcomps=1"), std::string::npos);
    io.ReadFile(P("g.jp2"));
    EXPECT_FALSE(io.Aborting());
    EXPECT_EQ(io.IEBitmap()->PixelFormat(), ie24RGB);
}

// A caller done with the picture lets the writer free it once the library
// holds the samples (one copy at a time): the same file, written from a
// picture of its own or from the copy made for the writer; any other caller
// keeps its picture whole.
TEST_F(J2kIOTest, APictureSpentByTheWriteGivesTheSameFile) {
    for (TIEBitmapPixelFormat format : {ie24RGB, ie8p}) {
        SCOPED_TRACE(format);
        TImageIO keeps, spends;
        for (TImageIO* io : {&keeps, &spends}) {
            ASSERT_TRUE(io->IEBitmap()->Assign(&picture));
            ASSERT_TRUE(io->IEBitmap()->ConvertPixelFormat(format));
        }
        spends.SetPictureSpentByWrite(true);
        keeps.WriteFile(P("kept.jp2"));
        spends.WriteFile(P("spent.jp2"));
        ASSERT_FALSE(keeps.Aborting() || spends.Aborting());
        EXPECT_EQ(ReadFileBytes(dir / "spent.jp2"), ReadFileBytes(dir / "kept.jp2"));
        EXPECT_EQ(spends.IEBitmap()->Width(), format == ie24RGB ? 0 : picture.Width());
        ASSERT_TRUE(keeps.IEBitmap()->ConvertPixelFormat(ie24RGB));
        EXPECT_TRUE(Same(*keeps.IEBitmap()));
    }
}

// A write that fails leaves the file as it was; a file that cannot be opened
// raises with the aborting state set.
TEST_F(J2kIOTest, FailuresLeaveNothingBehind) {
    WriteFileBytes(dir / "old.jp2", {1, 2, 3});
    TImageIO io;
    ASSERT_TRUE(io.IEBitmap()->Assign(&picture));
    io.Params().J2000_ColorSpace = 3;
    io.WriteFile(P("old.jp2"));
    EXPECT_TRUE(io.Aborting());
    EXPECT_EQ(ReadFileBytes(dir / "old.jp2"), (std::vector<uint8_t>{1, 2, 3}));
    io.WriteFile(P("new.j2k"));
    EXPECT_TRUE(io.Aborting());
    EXPECT_FALSE(std::filesystem::exists(dir / "new.j2k"));

    TImageIO reader;
    EXPECT_THROW(reader.ReadFile(P("missing.jp2")), EFOpenError);
    EXPECT_TRUE(reader.Aborting());
    reader.ReadFile(P("old.jp2"));
    EXPECT_TRUE(reader.Aborting());
}
