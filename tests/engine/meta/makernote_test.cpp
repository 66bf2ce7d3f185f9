// Maker notes built in code: recognised by their signature, read in their own
// byte order with offsets checked against the note, written back with their
// values moved, and carried through an EXIF block (read back by exiftool too).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/iebytes.h"
#include "meta/ieexif.h"
#include "meta/iemarkerlist.h"
#include "meta/ieparams.h"
#include "meta/ietagshandler.h"
#include "bytebuilder.h"
#include "testsupport.h"

using namespace ie;
using namespace testsupport;

namespace {

// Writes a note's bytes in one byte order.
struct NoteBytes : ByteBuilder {
    using ByteBuilder::ByteBuilder;
    void entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        u16(tag);
        u16(type);
        u32(count);
        u32(value);
    }
    void inlineBytes(uint16_t tag, uint16_t type, uint32_t count, const std::string& four) {
        u16(tag);
        u16(type);
        u32(count);
        raw(four);
    }
};

// The value bytes of an entry as the handler keeps them.
std::vector<uint8_t> Value(const TIETagsHandler& h, const TIETagsHandlerEntry& e, size_t size) {
    const auto& s = h.EntryStream.Bytes();
    return std::vector<uint8_t>(s.begin() + e.ValueOrOffset, s.begin() + e.ValueOrOffset + size);
}

const TIETagsHandlerEntry* Find(const TIETagsHandler& h, uint16_t tag) {
    for (const auto& e : h.Entries)
        if (e.Tag == tag) return &e;
    return nullptr;
}

// A big-endian note with an embedded TIFF header; value offsets count from
// that header. One entry points outside the note.
std::vector<uint8_t> NikonNote() {
    NoteBytes n(false);
    n.raw(std::string("Nikon\0\x02\x10\0\0", 10));
    n.raw(std::string("MM\0\x2A\0\0\0\x08", 8));
    n.u16(5);
    n.inlineBytes(0x0001, 7, 4, "0210");
    n.entry(0x0002, 3, 2, 200);                 // ISO: 0, 200 inline
    n.entry(0x0004, 2, 8, 8 + 2 + 60 + 4);      // quality text behind the directory
    n.entry(0x0084, 5, 2, 8 + 2 + 60 + 4 + 8);  // two rationals after it
    n.entry(0x0099, 7, 16, 5000);               // points outside the note
    n.u32(0);
    n.raw(std::string("FINE   \0", 8));
    n.u32(18);
    n.u32(1);
    n.u32(55);
    n.u32(1);
    return n.b;
}

void Read(TIETagsHandler& h, const std::vector<uint8_t>& note, bool outerLE, int64_t at = 0) {
    std::vector<uint8_t> outer(size_t(at), 0xEE);
    outer.insert(outer.end(), note.begin(), note.end());
    TMemoryStream s(outer);
    s.Seek(at, soBeginning);
    h.ReadFromStream(s, int64_t(note.size()), outerLE);
}

}  // namespace

TEST(MakerNote, BigEndianNoteWithEmbeddedHeaderRoundTrips) {
    TIETagsHandler h;
    Read(h, NikonNote(), true);
    EXPECT_EQ(h.DeviceInfo.Signature, MakerNoteDeviceTable()[2].Signature);
    EXPECT_FALSE(h.IsIntel);
    ASSERT_EQ(h.Entries.size(), 5u);
    const TIETagsHandlerEntry* quality = Find(h, 0x0004);
    ASSERT_TRUE(quality);
    EXPECT_EQ(Value(h, *quality, 8), std::vector<uint8_t>({'F', 'I', 'N', 'E', ' ', ' ', ' ', 0}));
    const TIETagsHandlerEntry* lens = Find(h, 0x0084);
    ASSERT_TRUE(lens);
    EXPECT_EQ(LoadBE32(Value(h, *lens, 16).data() + 8), 55u);
    const TIETagsHandlerEntry* outside = Find(h, 0x0099);
    ASSERT_TRUE(outside);
    EXPECT_EQ(outside->Count, 0u);  // kept, without its value

    // Written at some position of an outer stream: the embedded header's IFD
    // offset is 8 and the values count from that header, so the note reads
    // back the same wherever it lies.
    TMemoryStream out;
    out.Write("0123456789", 10);
    const int64_t written = h.WriteToStream(out);
    ASSERT_GT(written, 0);
    EXPECT_EQ(out.Size(), 10 + written);
    const uint8_t* w = out.Memory() + 10;
    EXPECT_EQ(std::memcmp(w, "Nikon\0\x02\x10\0\0MM\0\x2A", 14), 0);
    EXPECT_EQ(LoadBE32(w + 14), 8u);
    EXPECT_EQ(LoadBE16(w + 18), 5u);
    TIETagsHandler back;
    Read(back, std::vector<uint8_t>(w, w + written), true);
    ASSERT_EQ(back.Entries.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(back.Entries[i].Tag, h.Entries[i].Tag);
        EXPECT_EQ(back.Entries[i].Count, h.Entries[i].Count);
    }
    EXPECT_EQ(Value(back, *Find(back, 0x0004), 8), Value(h, *quality, 8));
    EXPECT_EQ(Value(back, *Find(back, 0x0084), 16), Value(h, *lens, 16));
    EXPECT_EQ(Find(back, 0x0002)->ValueOrOffset, 200u);
}

TEST(MakerNote, NoteWithAnIfdOffsetCountsValuesFromItsStart) {
    NoteBytes n(true);
    n.raw("FUJIFILM");
    n.u32(12);
    n.u16(2);
    n.inlineBytes(0x0000, 7, 4, "0130");
    n.entry(0x1000, 2, 8, 12 + 2 + 24 + 4);
    n.u32(0);
    n.raw(std::string("NORMAL \0", 8));
    TIETagsHandler h;
    Read(h, n.b, false, 40);  // the outer file's order and position do not matter
    EXPECT_TRUE(h.IsIntel);
    ASSERT_EQ(h.Entries.size(), 2u);
    EXPECT_EQ(Value(h, h.Entries[1], 8), std::vector<uint8_t>(n.b.end() - 8, n.b.end()));

    TMemoryStream out;
    out.Write("xyz", 3);
    const int64_t written = h.WriteToStream(out);
    ASSERT_GT(written, 0);
    const std::vector<uint8_t> w(out.Memory() + 3, out.Memory() + 3 + written);
    EXPECT_EQ(w, n.b);  // laid out as the maker does, the note comes back byte for byte
}

TEST(MakerNote, DirectoriesThatDoNotFitLeaveTheHandlerEmpty) {
    struct Case {
        const char* name;
        uint16_t count;
        size_t entriesPresent;
    };
    for (const Case& c : {Case{"count of 300", 300, 300}, Case{"shorter than 12 bytes per entry", 5, 1},
                          Case{"directory past the note's end", 3, 2}}) {
        SCOPED_TRACE(c.name);
        NoteBytes n(true);
        n.raw(std::string("Panasonic\0\0\0", 12));
        n.u16(c.count);
        for (size_t i = 0; i < c.entriesPresent; ++i) n.entry(uint16_t(i + 1), 3, 1, 7);
        if (c.count == 3) n.raw(std::string(4, '\0'));
        TIETagsHandler h;
        Read(h, n.b, true);
        EXPECT_TRUE(h.IsEmpty());
        EXPECT_TRUE(h.Entries.empty());
    }
}

TEST(MakerNote, ValuesTakeNoMoreThanTheNoteHolds) {
    // 256 entries that all name the same 4,000 bytes of a 7,078-byte note:
    // the first value is copied; the others would pass the note's size and
    // keep their tags without values (a million bytes before).
    constexpr uint32_t kValue = 4000;
    NoteBytes n(true);
    n.u16(256);
    const uint32_t valuesAt = 2 + 256 * 12 + 4;
    for (uint16_t i = 0; i < 256; ++i) n.entry(uint16_t(i + 1), 7, kValue, valuesAt);
    n.u32(0);
    n.raw(std::string(kValue, 'v'));
    TIETagsHandler h;
    Read(h, n.b, true);
    ASSERT_EQ(h.Entries.size(), 256u);
    EXPECT_EQ(h.Entries[0].Count, kValue);
    EXPECT_EQ(Value(h, h.Entries[0], kValue), std::vector<uint8_t>(kValue, 'v'));
    for (size_t i = 1; i < 256; ++i) EXPECT_EQ(h.Entries[i].Count, 0u) << i;
    EXPECT_EQ(h.EntryStream.Bytes().size(), 2 + 12 * 256 + kValue);
}

// A note in the byte order of a big-endian outer file is written in the
// writer's little-endian order with every value turned, so it reads back the
// same in its new home.
TEST(MakerNote, NoteOfABigEndianFileIsTurnedForTheLittleEndianWriter) {
    NoteBytes n(false);
    const int64_t at = 100;  // offsets count from the outer TIFF stream
    n.raw(std::string("Panasonic\0\0\0", 12));
    n.u16(3);
    n.entry(0x0001, 3, 1, uint32_t(7) << 16);  // SHORT inline, top half
    n.entry(0x0002, 4, 1, 0x01020304);
    n.entry(0x0003, 5, 1, uint32_t(at + 12 + 2 + 36 + 4));
    n.u32(0);
    n.u32(3);
    n.u32(4);
    TIETagsHandler h;
    Read(h, n.b, false, at);
    ASSERT_EQ(h.Entries.size(), 3u);
    EXPECT_EQ(Value(h, h.Entries[2], 8), std::vector<uint8_t>({0, 0, 0, 3, 0, 0, 0, 4}));

    TMemoryStream out;
    out.SetSize(60);
    out.Seek(60, soBeginning);
    const int64_t written = h.WriteToStream(out);
    ASSERT_GT(written, 0);
    const uint8_t* w = out.Memory() + 60;
    EXPECT_EQ(LoadLE16(w + 12), 3u);
    EXPECT_EQ(LoadLE16(w + 14 + 8), 7u);  // the SHORT in the low half now
    EXPECT_EQ(LoadLE32(w + 14 + 12 + 8), 0x01020304u);
    const uint32_t ratAt = LoadLE32(w + 14 + 24 + 8);  // an offset in the outer stream
    EXPECT_EQ(LoadLE32(out.Memory() + ratAt), 3u);
    EXPECT_EQ(LoadLE32(out.Memory() + ratAt + 4), 4u);
}

TEST(MakerNote, NoteTooLongForItsMarkerIsNotWritten) {
    NoteBytes n(true);
    n.raw(std::string("Panasonic\0\0\0", 12));
    n.u16(1);
    n.entry(0x0001, 7, 70000, 12 + 2 + 12 + 4);
    n.u32(0);
    n.b.resize(n.b.size() + 70000, 0x55);
    TIETagsHandler h;
    Read(h, n.b, true);
    ASSERT_EQ(h.Entries.size(), 1u);
    EXPECT_EQ(h.Entries[0].Count, 70000u);
    TMemoryStream out;
    out.Write("ab", 2);
    EXPECT_EQ(h.WriteToStream(out), 0);
    EXPECT_EQ(out.Size(), 2);
    EXPECT_EQ(out.Position(), 2);
}

// Through an EXIF block: kept by our reader, and decoded by exiftool as the
// maker's note.
TEST(MakerNote, TravelsInTheEXIFBlock) {
    TIOParamsVals p;
    Read(p.EXIF_MakerNote, NikonNote(), true);
    p.EXIF_Present = true;
    p.EXIF_Make = "NIKON CORPORATION";
    p.EXIF_Model = "NIKON D70";
    const std::vector<uint8_t> block = BuildEXIFBlock(p, true);
    TIOParamsVals q;
    ASSERT_TRUE(ParseEXIFBlock(block.data(), int64_t(block.size()), q));
    ASSERT_EQ(q.EXIF_MakerNote.Entries.size(), 5u);
    EXPECT_EQ(Value(q.EXIF_MakerNote, *Find(q.EXIF_MakerNote, 0x0004), 8),
              Value(p.EXIF_MakerNote, *Find(p.EXIF_MakerNote, 0x0004), 8));

    TempDir dir;
    const auto jpg = dir / "nikon.jpg";
    ASSERT_EQ(RunTool("convert -size 8x8 xc:gray ppm:- | cjpeg > " + Quote(jpg)).exitCode, 0);
    std::vector<uint8_t> f = ReadFileBytes(jpg);
    const int32_t len = int32_t(block.size()) + 2;
    std::vector<uint8_t> app1 = {0xFF, 0xE1, uint8_t(len >> 8), uint8_t(len)};
    app1.insert(app1.end(), block.begin(), block.end());
    f.insert(f.begin() + 2, app1.begin(), app1.end());
    WriteFileBytes(jpg, f);
    const std::string out = RunTool("exiftool -s -Nikon:Quality -Nikon:ISO " + Quote(jpg)).output;
    EXPECT_NE(out.find("Quality                         : Fine"), std::string::npos) << out;
    EXPECT_NE(out.find("ISO                             : 200"), std::string::npos) << out;
}
