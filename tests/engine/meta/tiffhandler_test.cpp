// The TIFF tag editor: files of ImageMagick, tiffcp and exiftool (pages,
// both byte orders, tiles, JPEG, EXIF) written back with fresh offsets and
// compared with tiffcmp; finding, setting, deleting and copying tags; and
// directories that loop, recurse or point outside the file.
#include "meta/tiff/tiffhandler.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "bytebuilder.h"
#include "codeckit.h"
#include "core/iebitmap.h"
#include "core/iestartup.h"
#include "core/iestream.h"
#include "io/ieimageio.h"
#include "meta/tiff/tiffread.h"
#include "testsupport.h"

using namespace ie;
using namespace testsupport;

namespace {

struct TRewriteCase {
    const char* name;
    const char* make;  // shell line that makes in.tif in the current folder
    bool bigEndian;
    int32_t pages;
    bool tiled = false;
};

std::ostream& operator<<(std::ostream& o, const TRewriteCase& c) {
    return o << c.name;
}

class TiffHandlerRewrite : public ::testing::TestWithParam<TRewriteCase> {};

TEST_P(TiffHandlerRewrite, TiffcmpFindsNoDifference) {
    const TRewriteCase& c = GetParam();
    TempDir dir;
    const ToolResult made = RunTool("cd " + Quote(dir / "") + " && " + c.make);
    ASSERT_EQ(made.exitCode, 0);
    TIETIFFHandler h;
    ASSERT_TRUE(h.ReadFile((dir / "in.tif").string()));
    EXPECT_EQ(h.BigEndian(), c.bigEndian);
    EXPECT_EQ(h.Magic(), 42);
    EXPECT_EQ(h.PageCount(), c.pages);
    ASSERT_TRUE(h.WriteFile((dir / "out.tif").string()));
    const std::vector<uint8_t> out = ReadFileBytes(dir / "out.tif");
    EXPECT_EQ(out.at(0), c.bigEndian ? 'M' : 'I');
    // tiffcmp reads no tiles: tiled files are compared as strips of the same data.
    std::string a = Quote(dir / "in.tif"), b = Quote(dir / "out.tif");
    if (c.tiled) {
        Tool("tiffcp -s -c none " + a + " " + Quote(dir / "in-s.tif"));
        Tool("tiffcp -s -c none " + b + " " + Quote(dir / "out-s.tif"));
        a = Quote(dir / "in-s.tif");
        b = Quote(dir / "out-s.tif");
    }
    const ToolResult cmp = RunTool("tiffcmp " + a + " " + b + " 2>&1");
    EXPECT_EQ(cmp.exitCode, 0) << cmp.output;
    EXPECT_EQ(RunTool("tiffinfo -D " + Quote(dir / "out.tif") + " 2>&1 | grep -c rror").output, "0\n");
    // The EXIF sub-directory moved with its values.
    const std::string tags = "exiftool -s -s -s -Make -ExposureTime -Artist ";
    EXPECT_EQ(RunTool(tags + Quote(dir / "out.tif")).output, RunTool(tags + Quote(dir / "in.tif")).output);
}

const TRewriteCase kRewrites[] = {
    {"three_pages_lzw", "convert -size 40x30 gradient:red-blue xc:green rose: -compress lzw in.tif", false, 3},
    {"big_endian", "convert -size 40x30 gradient:red-blue rose: a.tif && tiffcp -B a.tif in.tif", true, 2},
    {"tiles", "convert rose: a.tif && tiffcp -t -w 16 -l 16 -c zip a.tif in.tif", false, 1, true},
    {"jpeg", "convert rose: -compress jpeg in.tif", false, 1},
    {"exif", "convert rose: in.tif && exiftool -q -overwrite_original -Make=Vyrobce -ExposureTime=0.01 "
             "-Artist='Jan Novak' in.tif",
     false, 1},
};

INSTANTIATE_TEST_SUITE_P(ToolMade, TiffHandlerRewrite, ::testing::ValuesIn(kRewrites),
                         [](const auto& info) { return std::string(info.param.name); });

// One page of hand-made entries; values are given as (tag, type, count, value).
ByteBuilder OnePage(bool le, std::initializer_list<std::array<uint32_t, 4>> entries, uint32_t next = 0) {
    ByteBuilder b(le);
    b.raw(le ? "II" : "MM").u16(42).u32(8).u16(uint16_t(entries.size()));
    for (const auto& e : entries) {
        b.u16(uint16_t(e[0])).u16(uint16_t(e[1])).u32(e[2]);
        if (e[1] == 3 && e[2] == 1)
            b.u16(uint16_t(e[3])).u16(0);
        else
            b.u32(e[3]);
    }
    b.u32(next);
    return b;
}

TEST(TiffHandler, FindSetDeleteAndRead) {
    for (bool le : {true, false}) {
        SCOPED_TRACE(le);
        ByteBuilder b = OnePage(le, {{{256, 3, 1, 7}}, {{257, 4, 1, 5}}, {{262, 3, 1, 1}}});
        TMemoryStream s(b.b);
        TIETIFFHandler h;
        ASSERT_TRUE(h.ReadStream(s));
        EXPECT_EQ(h.FindTag(0, 257), 1);
        EXPECT_EQ(h.FindTag(0, 999), -1);
        EXPECT_EQ(h.FindTag(1, 256), -1);
        EXPECT_EQ(h.GetIntegerValue(0, 256, 0), 7);
        EXPECT_EQ(h.GetIntegerValue(0, 257, 0), 5);
        EXPECT_EQ(h.GetIntegerValue(0, 257, 1), 0);
        EXPECT_EQ(h.GetIntegerValue(0, 999, 0), 0);
        h.SetTag(0, 256, 300, tftSHORT);
        h.SetTag(0, 305, std::string("Zorka"));
        h.SetTag(0, 282, 72.5, tftRATIONAL);
        h.DeleteEntry(0, h.FindTag(0, 262));
        EXPECT_EQ(h.GetIntegerValue(0, 256, 0), 300);
        TMemoryStream out;
        ASSERT_TRUE(h.WriteStream(out));
        TIETIFFHandler back;
        out.SetPosition(0);
        ASSERT_TRUE(back.ReadStream(out));
        EXPECT_EQ(back.BigEndian(), !le);
        EXPECT_EQ(back.GetIntegerValue(0, 256, 0), 300);
        EXPECT_EQ(back.FindTag(0, 262), -1);
        const TTiffHandlerEntry& sw = back.Page(0).at(size_t(back.FindTag(0, 305)));
        EXPECT_EQ(sw.Count, 6u);
        EXPECT_EQ(std::string(sw.Data.begin(), sw.Data.end()), std::string("Zorka", 6));
        const TTiffHandlerEntry& xr = back.Page(0).at(size_t(back.FindTag(0, 282)));
        ASSERT_EQ(xr.Data.size(), 8u);
        EXPECT_EQ(le ? LoadLE32(xr.Data.data()) : LoadBE32(xr.Data.data()), 725000u);
        // Written sorted by tag.
        for (size_t i = 1; i < back.Page(0).size(); ++i) EXPECT_LT(back.Page(0)[i - 1].Tag, back.Page(0)[i].Tag);
    }
}

TEST(TiffHandler, CopyOnlyBetweenFilesOfOneByteOrder) {
    ByteBuilder le = OnePage(true, {{{256, 3, 1, 7}}, {{271, 2, 4, 0x00434241}}});
    ByteBuilder le2 = OnePage(true, {{{256, 3, 1, 9}}});
    ByteBuilder be = OnePage(false, {{{256, 3, 1, 9}}});
    TMemoryStream s1(le.b), s2(le2.b), s3(be.b);
    TIETIFFHandler a, b, c;
    ASSERT_TRUE(a.ReadStream(s1) && b.ReadStream(s2) && c.ReadStream(s3));
    b.CopyTag(0, a.FindTag(0, 271), 0, a);
    b.CopyTag(0, a.FindTag(0, 256), 0, a);
    EXPECT_EQ(b.GetIntegerValue(0, 256, 0), 7);
    EXPECT_EQ(b.GetIntegerValue(0, 271, 2), 'C');
    EXPECT_EQ(b.Page(0).size(), 2u);
    c.CopyTag(0, a.FindTag(0, 271), 0, a);
    c.CopyTag(0, -1, 0, a);
    b.CopyTag(0, 0, 5, a);
    EXPECT_EQ(c.FindTag(0, 271), -1);
    EXPECT_EQ(c.Page(0).size(), 1u);
}

// Strips copied in from another file are written with their own byte counts.
TEST(TiffHandler, ByteCountsFollowTheStripsWritten) {
    ByteBuilder a = OnePage(true, {{{273, 4, 1, 38}}, {{279, 4, 1, 6}}});
    a.raw("abcdef");
    ByteBuilder b = OnePage(true, {{{273, 4, 1, 38}}, {{279, 4, 1, 2}}});
    b.raw("xy");
    TMemoryStream sa(a.b), sb(b.b);
    TIETIFFHandler ha, hb;
    ASSERT_TRUE(ha.ReadStream(sa) && hb.ReadStream(sb));
    hb.CopyTag(0, ha.FindTag(0, 273), 0, ha);
    TMemoryStream out;
    ASSERT_TRUE(hb.WriteStream(out));
    EXPECT_EQ(hb.GetIntegerValue(0, 279, 0), 6);
    out.SetPosition(0);
    TIETIFFHandler back;
    ASSERT_TRUE(back.ReadStream(out));
    const TTiffHandlerEntry& strips = back.Page(0).at(size_t(back.FindTag(0, 273)));
    ASSERT_EQ(strips.Blocks.size(), 1u);
    EXPECT_EQ(std::string(strips.Blocks[0].begin(), strips.Blocks[0].end()), "abcdef");
}

// Malformed directories: read to where they are sound, or refused; never a
// crash, a hang or an allocation beyond the file.
// A page of 8 x 8 grey samples with two sub-images (4 x 4 and 2 x 2) behind
// its SubIFDs tag, each with its own strip.
std::vector<uint8_t> PageWithSubImages() {
    ByteBuilder b(true);
    auto grey = [&](uint32_t side, uint32_t stripAt, bool sub, uint32_t subIfdsAt) {
        b.u16(10);
        if (sub) b.u16(254).u16(4).u32(1).u32(1);
        b.u16(256).u16(4).u32(1).u32(side).u16(257).u16(4).u32(1).u32(side);
        b.u16(258).u16(3).u32(1).u16(8).u16(0).u16(259).u16(3).u32(1).u16(1).u16(0);
        b.u16(262).u16(3).u32(1).u16(1).u16(0).u16(273).u16(4).u32(1).u32(stripAt);
        b.u16(277).u16(3).u32(1).u16(1).u16(0).u16(278).u16(4).u32(1).u32(side);
        b.u16(279).u16(4).u32(1).u32(side * side);
        if (!sub) b.u16(330).u16(4).u32(2).u32(subIfdsAt);
        b.u32(0);
    };
    b.raw("II").u16(42).u32(8);
    grey(8, 142, false, 134);  // 8 to 134
    b.u32(206).u32(348);       // the sub-images' directories
    for (int i = 0; i < 64; ++i) b.u8(uint8_t(3 * i));
    grey(4, 332, true, 0);  // 206 to 332
    for (int i = 0; i < 16; ++i) b.u8(uint8_t(100 + i));
    grey(2, 474, true, 0);  // 348 to 474
    for (int i = 0; i < 4; ++i) b.u8(uint8_t(200 + i));
    return b.b;
}

// Sub-images go with their data to where the editor writes them: exiftool
// finds the same directories, and each sub-image reads as before.
TEST(TiffHandler, SubImagesMoveWithTheirData) {
    TIEEngineScope engine;
    TempDir dir;
    WriteFileBytes(dir / "in.tif", PageWithSubImages());
    TIETIFFHandler h;
    ASSERT_TRUE(h.ReadFile((dir / "in.tif").string()));
    h.SetTag(0, 315, "Jan Novak padded out to move every offset after the directory");
    ASSERT_TRUE(h.WriteFile((dir / "out.tif").string()));
    const std::string tags = "exiftool -a -G1 -s -SubIFD:all -SubIFD1:all --StripOffsets ";
    const std::string before = RunTool(tags + Quote(dir / "in.tif")).output;
    EXPECT_NE(before.find("SubIFD1"), std::string::npos) << before;
    EXPECT_EQ(RunTool(tags + Quote(dir / "out.tif")).output, before);
    EXPECT_EQ(RunTool("tiffinfo -D " + Quote(dir / "out.tif") + " 2>&1 | grep -c rror").output, "0\n");
    for (int32_t sub : {-1, 0, 1}) {
        SCOPED_TRACE(sub);
        std::vector<uint8_t> samples[2];
        for (int k = 0; k < 2; ++k) {
            TImageIO io;
            io.Params().TIFF_SubIndex = sub;
            io.ReadFile((dir / (k ? "out.tif" : "in.tif")).string());
            ASSERT_FALSE(io.Aborting()) << io.LastError();
            TIEBitmap& bitmap = *io.IEBitmap();
            EXPECT_EQ(bitmap.Width(), sub < 0 ? 8 : sub == 0 ? 4 : 2) << "the wanted image was read";
            for (int y = 0; y < bitmap.Height(); ++y)
                for (int x = 0; x < bitmap.Width(); ++x) samples[k].push_back(bitmap.GetPixelRGB(x, y).r);
        }
        EXPECT_EQ(samples[1], samples[0]);
        EXPECT_EQ(samples[0].at(1), sub < 0 ? 3 : sub == 0 ? 101 : 201);
    }
}

TEST(TiffHandler, DirectoriesThatLoopRecurseOrLeaveTheFile) {
    struct TBad {
        const char* name;
        std::vector<uint8_t> bytes;
        bool read;
        int32_t pages;
    };
    // A chain whose next link is the directory itself ends after it.
    ByteBuilder self = OnePage(true, {{{256, 3, 1, 7}}}, 8);
    // A second page that links back to the first.
    ByteBuilder back = OnePage(true, {{{256, 3, 1, 7}}}, 26);
    back.u16(1).u16(256).u16(3).u32(1).u32(5).u32(8);
    // An EXIF pointer to its own directory.
    ByteBuilder exifSelf = OnePage(true, {{{34665, 4, 1, 8}}});
    // Sub-directories nested deeper than the editor follows: dropped.
    ByteBuilder deep(true);
    deep.raw("II").u16(42).u32(8);
    for (uint32_t i = 0; i < 8; ++i) deep.u16(1).u16(34665).u16(4).u32(1).u32(8 + 18 * (i + 1)).u32(0);
    deep.u16(0).u32(0);
    // A value past the end.
    ByteBuilder valueOut = OnePage(true, {{{270, 2, 10, 4000}}});
    // Strips past the end.
    ByteBuilder stripOut = OnePage(true, {{{273, 4, 1, 8}}, {{279, 4, 1, 1000}}});
    // Ten thousand strips that all point at the same bytes: more than the file holds.
    ByteBuilder shared(true);
    shared.raw("II").u16(42).u32(8).u16(2);
    shared.u16(273).u16(4).u32(10000).u32(38).u16(279).u16(4).u32(10000).u32(38 + 40000).u32(0);
    for (int i = 0; i < 10000; ++i) shared.u32(0);
    for (int i = 0; i < 10000; ++i) shared.u32(80000);
    // A directory whose entries reach past the end.
    ByteBuilder cut(true);
    cut.raw("II").u16(42).u32(8).u16(500).zeros(20);
    // Not a TIFF at all.
    ByteBuilder junk(true);
    junk.raw("XX").u16(42).u32(8).zeros(10);
    // A BigTIFF with its first directory at 16 (links of 64 bits: read as a
    // classic file, it was written back as nonsense).
    ByteBuilder bigTiff(true);
    bigTiff.raw("II").u16(43).u16(8).u16(0).u32(16).u32(0);
    bigTiff.u32(1).u32(0).u16(256).u16(3).u32(1).u32(0).u32(7).u32(0).u32(0).u32(0).zeros(256);
    const TBad cases[] = {
        {"self", self.b, true, 1},        {"back", back.b, true, 2},          {"exifSelf", exifSelf.b, false, 0},
        {"deep", deep.b, true, 1},        {"valueOut", valueOut.b, false, 0}, {"stripOut", stripOut.b, false, 0},
        {"shared", shared.b, false, 0},   {"cut", cut.b, false, 0},           {"junk", junk.b, false, 0},
        {"bigTiff", bigTiff.b, false, 0},
    };
    for (const TBad& c : cases) {
        SCOPED_TRACE(c.name);
        TMemoryStream s(c.bytes);
        TIETIFFHandler h;
        EXPECT_EQ(h.ReadStream(s), c.read);
        EXPECT_EQ(h.PageCount(), c.pages);
        TMemoryStream out;
        EXPECT_EQ(h.WriteStream(out), c.read);
        if (!c.read) EXPECT_EQ(out.Size(), 0);
        if (c.read) {
            out.SetPosition(0);
            TIETIFFHandler again;
            EXPECT_TRUE(again.ReadStream(out));
            EXPECT_EQ(again.PageCount(), c.pages);
        }
    }
}

}  // namespace
