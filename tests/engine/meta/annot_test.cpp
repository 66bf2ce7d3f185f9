// Imaging annotation blocks (TIFF tag 32932): blocks built here, read into
// marks, written back and read again; blocks that lie; and the tag through
// the TIFF writer and reader, checked with tiffdump.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bytebuilder.h"
#include "codeckit.h"
#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "enginetest.h"
#include "io/ieimageio.h"
#include "meta/ieannot.h"
#include "meta/ieparams.h"
#include "testsupport.h"

using namespace ie;
using namespace testsupport;

namespace {

// An annotation block in the making: header, then records.
struct Block : ByteBuilder {
    // Kept beside the bytes because named() must know at every record whether this layout wants
    // the extra four bytes after the data size.
    int32_t format;
    explicit Block(int32_t integerFormat = 1) : format(integerFormat) { u32(0).u32(uint32_t(integerFormat)); }

    // The 12 counts the eight name bytes and the four size bytes that follow it, not the data. A
    // shorter name is filled up with zeros and a longer one is cut at eight, so a name of exactly
    // eight, such as OiAnoDat, has no terminator.
    Block& named(int32_t type, const char* name, const std::vector<uint8_t>& data) {
        u32(uint32_t(type)).u32(12);
        uint8_t n[8] = {};
        std::memcpy(n, name, std::min<size_t>(std::strlen(name), 8));
        b.insert(b.end(), n, n + 8);
        u32(uint32_t(data.size()));
        // The gap is counted neither in the 12 nor in the data size, so a reader has to know of it
        // from the header.
        if (format != 1) zeros(4);
        raw(data);
        return *this;
    }
    // The terminating zero belongs to the data and is counted in its size: "0" is stored as two
    // bytes, 22 with the record's head.
    Block& text(int32_t type, const char* name, const std::string& t) {
        std::vector<uint8_t> d(t.begin(), t.end());
        d.push_back(0);
        return named(type, name, d);
    }
    // Attributes have no name and no inner size, just type 5 and the length 164, and no gap in any
    // format. The named records of type 6 that come after belong to this mark, so the order of the
    // chained calls matters.
    Block& mark(const std::array<uint8_t, 164>& attributes) {
        u32(5).u32(164);
        b.insert(b.end(), attributes.begin(), attributes.end());
        return *this;
    }
    // The default blocks that every written block starts with.
    Block& defaults() { return text(2, "OiGroup", "0").text(2, "OiIndex", "1"); }
};

// Attributes of the given mark type and font height; the other bytes numbered.
std::array<uint8_t, 164> Attributes(int32_t type, int32_t fontHeight = 0) {
    std::array<uint8_t, 164> a{};
    // Since 3 has no common factor with 256, all 164 values differ, so a byte moved or lost on the
    // way shows up in a comparison.
    for (size_t i = 0; i < a.size(); ++i) a[i] = uint8_t(i * 3 + 1);
    // The type goes to offset 0 and the font height to offset 48, over the numbering. A height
    // that is not given is stored as 0 and leaves no pattern bytes there.
    StoreLE32(a.data(), uint32_t(type));
    StoreLE32(a.data() + 48, uint32_t(fontHeight));
    return a;
}

// Negative values go in as their two's complement, which lets the tests put a size of -20 or a
// coordinate of -3 into a block.
std::vector<uint8_t> Ints(std::initializer_list<int32_t> values) {
    ByteBuilder b;
    for (int32_t v : values) b.u32(uint32_t(v));
    return b.b;
}

// The stored length leaves out the closing zero: "Ahoj" gives a length of 4 and 21 bytes in all,
// 16 for the four numbers and 5 for the text.
std::vector<uint8_t> AnText(int32_t orientation, int32_t scale, const std::string& text) {
    std::vector<uint8_t> d = Ints({orientation, 1000, scale, int32_t(text.size())});
    d.insert(d.end(), text.begin(), text.end());
    d.push_back(0);
    return d;
}

// One full trip from bytes to marks to bytes. The caller passes the list in so that it can still
// look at the marks after the new block is returned.
std::vector<uint8_t> Parsed(const std::vector<uint8_t>& block, TIEImagingAnnot& annot) {
    annot.ParseBlock(block.data(), int64_t(block.size()));
    return annot.WriteBlock();
}

class ImagingAnnot : public EngineTest {};

// The mark and the Changed flag are set beforehand to show that parsing starts afresh and clears
// both. With no marks the result is empty, not a header with the two default blocks, and a null
// block of length 0 is accepted in the same way.
TEST_F(ImagingAnnot, DefaultBlocksAloneGiveNoMarksAndNoMarksWriteNoBlock) {
    TIEImagingAnnot annot;
    annot.AddObject();
    annot.Changed = 1;
    const Block b = Block().defaults();
    annot.ParseBlock(b.b.data(), int64_t(b.size()));
    EXPECT_EQ(annot.ObjectsCount(), 0);
    EXPECT_EQ(annot.Changed, 0);
    EXPECT_TRUE(annot.WriteBlock().empty());
    annot.ParseBlock(nullptr, 0);
    EXPECT_TRUE(annot.WriteBlock().empty());
}

TEST_F(ImagingAnnot, TextHeightsFollowTheCreationScale) {
    struct Case {
        // The expected height is height * 7500 / scale: -75 at 750 becomes -750, and 33 at 15000
        // is 16.5, which comes out as 16.
        int32_t type, scale, height, expected;
    } cases[] = {
        {iemtTypedText, 7500, -75, -75},
        {iemtAttachANote, 750, -75, -750},
        {iemtTextStamp, 0, -75, -75},  // 0 stands for 7,500
        {iemtTextFromFile, 15000, 33, 16},
        {iemtTypedText, 7500, 7, 7},  // not a multiple of 7.5: kept all the same
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        // The height travels in the attributes and its scale in the text record after them, so the
        // final height depends on both records.
        const Block b = Block().defaults().mark(Attributes(c.type, c.height)).named(6, "OiAnText",
                                                                                    AnText(900, c.scale, "Ahoj"));
        TIEImagingAnnot annot;
        const std::vector<uint8_t> written = Parsed(b.b, annot);
        ASSERT_EQ(annot.ObjectsCount(), 1);
        EXPECT_EQ(annot.Object(0)->FontHeight(), c.expected);
        EXPECT_EQ(annot.Object(0)->Text, "Ahoj");
        // Written at the scale of 7,500, with the text's turn: read again it stays.
        TIEImagingAnnot again;
        // The first rewrite is already at 7500, where the factor is 1, so a second trip must give
        // the same bytes.
        EXPECT_EQ(Parsed(written, again), written);
        ASSERT_EQ(again.ObjectsCount(), 1);
        EXPECT_EQ(again.Object(0)->FontHeight(), c.expected);
        EXPECT_EQ(again.Object(0)->TextOrientation, 900);
        // The first read is the measure here, not the bytes the test built, since a scale other
        // than 7500 changes the height on the way.
        EXPECT_EQ(again.Object(0)->Attributes, annot.Object(0)->Attributes);
    }
}

TEST_F(ImagingAnnot, FreehandMarkIsWrittenInTheBlockLayoutAndReadBack) {
    TIEImagingAnnot annot;
    TIEImagingObject& m = annot.AddObject();
    m.Attributes = Attributes(iemtFreehandLine);
    // -3 needs the sign and 40000 does not fit in a signed 16-bit number, so coordinates that are
    // narrowed or read as unsigned fail.
    m.Points = {{1, 2}, {-3, 40000}, {5, 6}};
    const std::vector<uint8_t> written = annot.WriteBlock();
    // Built by hand, independently of the writer. Line data are two counts, both 3 here, then the
    // x and y pairs. The whole is 320 bytes: 8 of header, 44 of defaults, 172 of attributes, 52 of
    // line data and 44 for the group and index.
    const Block expected = Block()
                               .defaults()
                               .mark(m.Attributes)
                               .named(6, "OiAnoDat", Ints({3, 3, 1, 2, -3, 40000, 5, 6}))
                               .text(6, "OiGroup", "0")
                               .text(6, "OiIndex", "0");
    EXPECT_EQ(written, expected.b);
    TIEImagingAnnot back;
    back.ParseBlock(written.data(), int64_t(written.size()));
    ASSERT_EQ(back.ObjectsCount(), 1);
    EXPECT_EQ(back.Object(0)->Attributes, m.Attributes);
    EXPECT_EQ(back.Object(0)->Points, m.Points);
}

TEST_F(ImagingAnnot, BlocksNoFieldHoldsAreCarriedThroughARewrite) {
    // A form keeps only its attributes; an image reference its file name; a
    // default block of a name this engine does not know stays before the
    // mark it preceded, one after the last mark stays at the end.
    const Block b = Block()
                        .defaults()
                        .mark(Attributes(iemtForm))
                        .text(6, "OiGroup", "[Untitled]")
                        .named(2, "OiFuture", {9, 8, 7})
                        .mark(Attributes(iemtImageReference))
                        .named(6, "OiAnoDat", std::vector<uint8_t>(56, 4))
                        .text(6, "OiFilNam", "C:\\obr\\sken.tif")
                        .named(6, "Unknown1", {1, 2, 3, 4, 5})
                        .named(2, "OiLater", {6});
    TIEImagingAnnot annot;
    const std::vector<uint8_t> written = Parsed(b.b, annot);
    ASSERT_EQ(annot.ObjectsCount(), 2);
    // The form's group name is not held among its blocks, which is why the rewrite below has "0"
    // in place of "[Untitled]".
    EXPECT_TRUE(annot.Object(0)->Blocks.empty());
    // The line data of an image reference stay raw as the first block, with the file name and the
    // unknown record after them in the order read.
    ASSERT_EQ(annot.Object(1)->Blocks.size(), 3u);
    EXPECT_EQ(annot.Object(1)->Blocks[1].NameText(), "OiFilNam");
    // The mark's own blocks come before its group and index, and the index counts the marks from
    // 0. OiFuture must stand between the two marks, because a default block applies by its place
    // in the sequence.
    const Block expected = Block()
                               .defaults()
                               .mark(Attributes(iemtForm))
                               .text(6, "OiGroup", "0")
                               .text(6, "OiIndex", "0")
                               .named(2, "OiFuture", {9, 8, 7})
                               .mark(Attributes(iemtImageReference))
                               .named(6, "OiAnoDat", std::vector<uint8_t>(56, 4))
                               .text(6, "OiFilNam", "C:\\obr\\sken.tif")
                               .named(6, "Unknown1", {1, 2, 3, 4, 5})
                               .text(6, "OiGroup", "0")
                               .text(6, "OiIndex", "1")
                               .named(2, "OiLater", {6});
    EXPECT_EQ(written, expected.b);
    // The copy of the parameters carries them too.
    TIEImagingAnnot copy;
    copy.CopyFrom(annot);
    EXPECT_EQ(copy.WriteBlock(), written);
}

TEST_F(ImagingAnnot, EmbeddedImageGoesThroughItsPackedDib) {
    TIEImagingAnnot annot;
    TIEImagingObject& m = annot.AddObject();
    m.Attributes = Attributes(iemtImageEmbedded);
    m.Image = std::make_unique<TIEBitmap>(3, 2, ie24RGB);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x) {
            // The bytes are set and later compared as they lie in memory, so the test needs no
            // knowledge of the channel order. They vary with both x and y, so swapped rows or
            // columns would be noticed.
            uint8_t* p = m.Image->RowPointer(y) + 3 * x;
            p[0] = uint8_t(10 * x), p[1] = uint8_t(100 + y), p[2] = uint8_t(x * y + 7);
        }
    const std::vector<uint8_t> written = annot.WriteBlock();
    // The rotation record of a new mark, then the DIB at 200 DPI.
    const Block head = Block().defaults().mark(m.Attributes).named(6, "OiAnoDat",
                                                                   [] {
                                                                       auto r = Ints({1, 1000, 96, 96, 96, 96, 0, 0});
                                                                       // The eight numbers fill 32 bytes, and the remaining
                                                                       // 24 of the 56-byte record are zero.
                                                                       r.resize(56, 0);
                                                                       return r;
                                                                   }());
    // 20 is the head of a named record and 40 the bitmap header. The check comes first because the
    // lines below read at fixed offsets past the expected head.
    ASSERT_GT(written.size(), head.size() + 20 + 40);
    EXPECT_TRUE(std::equal(head.b.begin(), head.b.end(), written.begin()));
    const uint8_t* dibBlock = written.data() + head.size();
    // Skips the record type and the 12 to reach the name.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dibBlock + 8), 5), "OiDIB");
    const uint8_t* dib = dibBlock + 20;
    // In a bitmap header the bit count is at offset 14 and the horizontal resolution at 24; 200 /
    // 0.0254 rounds to 7874.
    EXPECT_EQ(LoadLE16(dib + 14), 24);
    EXPECT_EQ(LoadLE32(dib + 24), 7874u);  // 200 DPI in pixels per metre

    TIEImagingAnnot back;
    back.ParseBlock(written.data(), int64_t(written.size()));
    ASSERT_EQ(back.ObjectsCount(), 1);
    TIEBitmap* image = back.Object(0)->Image.get();
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->Width(), 3);
    ASSERT_EQ(image->Height(), 2);
    // Nine bytes are the three pixels of a row; any padding behind them is not compared.
    for (int32_t y = 0; y < 2; ++y) EXPECT_EQ(std::memcmp(image->RowPointer(y), m.Image->RowPointer(y), 9), 0) << y;
    // Read from a file, the rotation record is written back as it was.
    EXPECT_EQ(back.WriteBlock(), written);
}

TEST_F(ImagingAnnot, EmbeddedImageThatCannotBeDecodedIsKeptAsItsBytes) {
    // The numbers announce 100 x 100 pixels at 24 bits, 30,000 bytes of rows, but the data end
    // after 20 bytes, within the 40-byte header they state.
    const std::vector<uint8_t> badDib = Ints({40, 100, 100, 0x00180001, 0});  // rows missing
    const Block b = Block().defaults().mark(Attributes(iemtImageEmbedded)).named(6, "OiDIB", badDib);
    TIEImagingAnnot annot;
    const std::vector<uint8_t> written = Parsed(b.b, annot);
    ASSERT_EQ(annot.ObjectsCount(), 1);
    EXPECT_EQ(annot.Object(0)->Image, nullptr);
    TIEImagingAnnot back;
    back.ParseBlock(written.data(), int64_t(written.size()));
    ASSERT_EQ(back.Object(0)->Blocks.size(), 2u);  // the new rotation record and the DIB
    // The bytes are checked after a rewrite and a second read, so a failed decode must not cost
    // the file its data.
    EXPECT_EQ(back.Object(0)->Blocks[1].Data, badDib);
}

TEST_F(ImagingAnnot, BlocksThatLieEndAndKeepWhatCameBefore) {
    // A whole mark with two points, the part that has to survive whatever is put behind it.
    const Block good = Block().defaults().mark(Attributes(iemtStraightLine)).named(6, "OiAnoDat", Ints({2, 2, 1, 1, 2, 2}));
    // Works on a copy, so each case starts from the same intact block. In the tails, 0x6F6F6F6F
    // twice fills the eight name bytes, and the number after them is the data size.
    auto then = [&](const std::vector<uint8_t>& tail) {
        std::vector<uint8_t> d = good.b;
        d.insert(d.end(), tail.begin(), tail.end());
        return d;
    };
    // The second number of line data is the count that is used; the first is set to 9 to tell them
    // apart. With a count of 0x7FFFFFFF and the values 1, 1, 2, 2, 3 there are two whole points
    // and the odd 3 is dropped, while -5 gives none although one pair is there.
    struct Case {
        const char* name;
        std::vector<uint8_t> block;
        int32_t marks;
        size_t points;  // of the first mark
    } cases[] = {
        // A negative data size once made the reader step back for ever.
        {"negative data size", then(Ints({6, 12, 0x6F6F6F6F, 0x6F6F6F6F, -20})), 1, 2},
        {"data size past the end", then(Ints({6, 12, 0x6F6F6F6F, 0x6F6F6F6F, 1000, 1})), 1, 2},
        {"record head cut short", then({6, 0, 0, 0, 12}), 1, 2},
        {"named block head cut short", then(Ints({6, 12, 0x6F6F6F6F})), 1, 2},
        {"attribute record cut short", then(Ints({5, 164, 3, 0, 0})), 1, 2},
        {"block shorter than its header", {0, 0, 0, 0, 1, 0}, 0, 0},
        // Only the points the data hold are taken.
        {"point count past the data",
         Block().mark(Attributes(iemtFreehandLine)).named(6, "OiAnoDat", Ints({9, 0x7FFFFFFF, 1, 1, 2, 2, 3})).b, 1, 2},
        {"negative point count",
         Block().mark(Attributes(iemtFreehandLine)).named(6, "OiAnoDat", Ints({9, -5, 1, 1})).b, 1, 0},
        {"line data shorter than its counts", Block().mark(Attributes(iemtFreehandLine)).named(6, "OiAnoDat", {1, 2}).b,
         1, 0},
        {"text length past the data",
         Block().mark(Attributes(iemtTypedText)).named(6, "OiAnText", Ints({0, 0, 7500, 1 << 30, 0x41414141})).b, 1, 0},
        {"mark type 0 is no mark", Block().mark(Attributes(0)).b, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TIEImagingAnnot annot;
        annot.ParseBlock(c.block.data(), int64_t(c.block.size()));
        ASSERT_EQ(annot.ObjectsCount(), c.marks);
        // Cases without marks have no first object to ask.
        if (c.marks) EXPECT_EQ(annot.Object(0)->Points.size(), c.points);
    }
    // The text ends with its data.
    TIEImagingAnnot annot;
    // Index 9 is the case with the text length past the data, so a row added above it in the table
    // moves this number. The stated length is 1 << 30, but four bytes follow.
    annot.ParseBlock(cases[9].block.data(), int64_t(cases[9].block.size()));
    EXPECT_EQ(annot.Object(0)->Text, "AAAA");
}

// If the gap before the line data were read as data, the numbers would be 0, 1, 1, 7 and the point
// (1, 7) instead of (7, 8).
TEST_F(ImagingAnnot, OtherIntegerFormatsSkipFourBytesAfterEachSize) {
    const Block b = Block(2).defaults().mark(Attributes(iemtStraightLine)).named(6, "OiAnoDat", Ints({1, 1, 7, 8}));
    TIEImagingAnnot annot;
    annot.ParseBlock(b.b.data(), int64_t(b.size()));
    ASSERT_EQ(annot.ObjectsCount(), 1);
    EXPECT_EQ(annot.Object(0)->Points, (std::vector<TIEImagingPoint>{{7, 8}}));
}

TEST_F(ImagingAnnot, TiffTagCarriesTheMarks) {
    TImageIO io;
    ASSERT_TRUE(io.IEBitmap()->AllocateImage(4, 3, ie24RGB));
    TIEImagingObject& m = io.Params().GetImagingAnnotations().AddObject();
    m.Attributes = Attributes(iemtStraightLine);
    m.Points = {{0, 0}, {3, 2}};
    // Taken before the file is written, as the measure for both the size of the tag and the marks
    // read back.
    const std::vector<uint8_t> block = io.Params().GetImagingAnnotations().WriteBlock();
    io.WriteFile(P("a.tif").string());
    ASSERT_FALSE(io.Aborting());
    const std::string dump = Tool("tiffdump " + Q("a.tif"));
    // The "<" opens the dump's list of values, so the count has to match to its last digit.
    EXPECT_NE(dump.find("32932 (0x80a4) BYTE (1) " + std::to_string(block.size()) + "<"), std::string::npos) << dump;

    TImageIO back;
    back.ReadFile(P("a.tif").string());
    ASSERT_FALSE(back.Aborting());
    // This accessor gives a pointer, tested before use; the one used for writing gives a
    // reference.
    TIEImagingAnnot* annot = back.Params().ImagingAnnotations();
    ASSERT_NE(annot, nullptr);
    ASSERT_EQ(annot->ObjectsCount(), 1);
    EXPECT_EQ(annot->Object(0)->Points, m.Points);
    EXPECT_EQ(annot->WriteBlock(), block);
}

}  // namespace
