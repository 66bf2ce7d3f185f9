// TIFF file structure: directories and tags of files made by ImageMagick and
// tiffcp in both byte orders checked against tiffdump, the value accessors'
// byte-order rules, chains that loop or break off, the probes, and the tag
// writer (new files and inserted pages, checked with tiffdump).
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/iebytes.h"
#include "core/ieglobals.h"
#include "core/ieprogress.h"
#include "core/iestream.h"
#include "meta/ieparams.h"
#include "meta/tiff/tiffread.h"
#include "meta/tiff/tiffwrite.h"
#include "bytebuilder.h"
#include "testsupport.h"

using namespace ie;
using namespace testsupport;

namespace {

struct DumpEntry {
    std::string type;
    uint32_t count = 0;
    std::vector<std::string> values;
    std::string text;  // the raw value text
};

// tiffdump's listing of each directory: tag → entry.
std::vector<std::map<int, DumpEntry>> TiffDump(const std::filesystem::path& p) {
    const ToolResult r = RunTool("tiffdump " + Quote(p));
    EXPECT_EQ(r.exitCode, 0);
    std::vector<std::map<int, DumpEntry>> dirs;
    static const std::regex dirLine(R"(^Directory \d+:)");
    // "Name (tag) TYPE (n) count<values>", or "tag (0xhex) ..." for tags without a name.
    static const std::regex tagLine(R"(^(\S+) \((\S+)\) (\w+) \(\d+\) (\d+)<(.*)>\s*$)");
    std::istringstream in(r.output);
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_search(line, dirLine)) dirs.emplace_back();
        if (!dirs.empty() && std::regex_match(line, m, tagLine)) {
            DumpEntry e;
            const std::string name = m[1];
            const int tag = std::isdigit(uint8_t(name[0])) ? std::stoi(name) : std::stoi(m[2]);
            e.type = m[3];
            e.count = uint32_t(std::stoul(m[4]));
            e.text = m[5];
            std::istringstream vs(e.text);
            std::string v;
            while (vs >> v) e.values.push_back(v);
            dirs.back()[tag] = e;
        }
    }
    return dirs;
}

struct Loaded {
    TMemoryStream stream;
    TIFFDirectory dir;
    int32_t pages = 0;
    bool ok = false;
};

void LoadPage(Loaded& l, const std::vector<uint8_t>& bytes, int32_t page) {
    l.stream.Bytes() = bytes;
    l.dir.Stream = &l.stream;
    l.dir.IsIntel = LoadLE16(bytes.data()) == 0x4949;
    const uint32_t first = l.dir.IsIntel ? LoadLE32(&bytes[4]) : LoadBE32(&bytes[4]);
    l.ok = ReadTiffDirectory(page, first, l.dir, l.pages);
}

std::unique_ptr<TIOParamsVals> ReadParams(const std::vector<uint8_t>& bytes, int32_t page, bool* aborted = nullptr) {
    auto pp = std::make_unique<TIOParamsVals>();
    TIOParamsVals& p = *pp;
    p.SetImageIndex(page);
    TMemoryStream s(bytes);
    bool abortFlag = false;
    TIEProgressRecord progress(abortFlag);
    int32_t pages = 0;
    ReadTiffParams(s, pages, progress, &p, {.IgnoreAlpha = true, .RelativeOffsets = true});
    if (aborted) *aborted = abortFlag;
    return pp;
}

// A TIFF of hand-made directories, for the chains and value layouts that no
// tool writes. Each directory is a list of raw entries; links are given.
struct HandTiff : ByteBuilder {
    explicit HandTiff(bool littleEndian, uint32_t first = 8) : ByteBuilder(littleEndian) {
        raw({uint8_t(le ? 'I' : 'M'), uint8_t(le ? 'I' : 'M')});
        u16(42);
        u32(first);
    }
    // A directory of width × height entries at the current end; returns its offset.
    uint32_t Dir(uint32_t width, uint32_t next, std::vector<std::array<uint32_t, 4>> extra = {}) {
        const uint32_t at = uint32_t(b.size());
        std::vector<std::array<uint32_t, 4>> e = {{256, 4, 1, width}, {257, 4, 1, 1}};
        e.insert(e.end(), extra.begin(), extra.end());
        u16(uint16_t(e.size()));
        for (auto& x : e) {
            u16(uint16_t(x[0]));
            u16(uint16_t(x[1]));
            u32(x[2]);
            u32(x[3]);
        }
        u32(next);
        return at;
    }
};

}  // namespace

// Every tag tiffdump lists, through our accessors, for files in both byte
// orders; and the parameters the reader stores from them.
TEST(TiffStructure, TagsOfToolMadeFilesInBothByteOrders) {
    TempDir dir;
    const auto src = dir / "src.tif";
    ASSERT_EQ(RunTool("convert -size 7x5 gradient:red-blue -depth 8 -compress none -density 72 -units "
                      "PixelsPerCentimeter -set comment 'desc text' -set label lbl -orient BottomRight " +
                      Quote(src))
                  .exitCode,
              0);
    ASSERT_EQ(RunTool("tiffset -s 269 'doc name' " + Quote(src) + " && tiffset -s 315 'Jan Novák' " + Quote(src) +
                      " && tiffset -s 271 Maker " + Quote(src))
                  .exitCode,
              0);
    for (const char* order : {"-B", "-L"}) {
        SCOPED_TRACE(order);
        const auto tif = dir / (std::string(order) + ".tif");
        // Three pages: the chain is counted and page 2 read.
        ASSERT_EQ(RunTool(std::string("tiffcp -c none ") + order + " " + Quote(src) + " " + Quote(src) + " " +
                          Quote(src) + " " + Quote(tif))
                      .exitCode,
                  0);
        const std::vector<uint8_t> bytes = ReadFileBytes(tif);
        const auto dump = TiffDump(tif);
        ASSERT_EQ(dump.size(), 3u);
        Loaded l;
        LoadPage(l, bytes, 2);
        ASSERT_TRUE(l.ok);
        EXPECT_EQ(l.pages, 3);
        EXPECT_EQ(l.dir.IsIntel, std::string(order) == "-L");
        EXPECT_EQ(size_t(l.dir.EntryCount()), dump[2].size());
        for (const auto& [tag, e] : dump[2]) {
            SCOPED_TRACE(tag);
            ASSERT_GE(l.dir.FindTiffTag(uint16_t(tag)), 0);
            if (e.type == "SHORT" || e.type == "LONG") {
                const std::vector<uint32_t> arr = l.dir.ReadTagIntegerArray(uint16_t(tag));
                ASSERT_EQ(arr.size(), e.count);
                for (uint32_t i = 0; i < e.count; ++i) {
                    EXPECT_EQ(std::to_string(arr[i]), e.values[i]);
                    EXPECT_EQ(l.dir.GetTagIntegerAt(uint16_t(tag), i, -5), int64_t(arr[i]));
                }
                if (e.count == 1) {
                    EXPECT_EQ(l.dir.GetTagInteger(uint16_t(tag), -5), int64_t(arr[0]));
                }
            } else if (e.type == "RATIONAL") {
                for (uint32_t i = 0; i < e.count; ++i)
                    EXPECT_NEAR(l.dir.GetTagRationalAt(uint16_t(tag), i, -5), std::stod(e.values[i]), 1e-6);
            } else if (e.type == "ASCII") {
                std::string text = e.text.substr(0, e.text.find("\\0"));
                // A text of up to 4 bytes keeps every byte, its zeros too.
                if (e.count <= 4) text.resize(e.count, '\0');
                if (text.find('\\') == std::string::npos) {
                    EXPECT_EQ(l.dir.ReadTagAscii(uint16_t(tag), true), text);
                }
            }
        }

        bool aborted = true;
        const auto pOwner = ReadParams(bytes, 2, &aborted);
        const TIOParamsVals& p = *pOwner;
        EXPECT_FALSE(aborted);
        EXPECT_EQ(p.Width, 7);
        EXPECT_EQ(p.Height, 5);
        EXPECT_EQ(p.BitsPerSample, 8);
        EXPECT_EQ(p.SamplesPerPixel, 3);
        EXPECT_EQ(p.ImageCount(), 3);
        EXPECT_EQ(p.TIFF_ImageCount, 3);
        EXPECT_EQ(p.TIFF_LittleEndian, std::string(order) == "-L");
        EXPECT_EQ(p.TIFF_Compression, 0);
        EXPECT_EQ(p.TIFF_PhotometricInterpretation, 2);
        EXPECT_EQ(p.TIFF_Orientation(), 3);
        EXPECT_EQ(p.TIFF_ImageDescription, "desc text");
        EXPECT_EQ(p.EXIF_ImageDescription, "desc text");
        EXPECT_EQ(p.TIFF_DocumentName, "doc name");
        EXPECT_EQ(p.TIFF_PageName, std::string("lbl\0", 4));  // 4 bytes: every one kept
        EXPECT_EQ(p.EXIF_Artist, "Jan Novák");
        EXPECT_EQ(p.EXIF_Make, "Maker");
        EXPECT_EQ(p.TIFF_PageNumber, std::stoi(dump[2].at(297).values[0]));
        EXPECT_EQ(p.TIFF_PageCount, std::stoi(dump[2].at(297).values[1]));
        // 72 pixels per centimetre: 182.88 DPI, 183 rounded.
        EXPECT_EQ(p.DpiX(), 183);
        EXPECT_NEAR(p.EXIF_XResolution, 182.88, 1e-9);
        EXPECT_EQ(p.EXIF_ResolutionUnit, 3);
        EXPECT_NEAR(p.GetEXIFWhitePoint(0), 0.3127, 1e-6);
        EXPECT_NEAR(p.GetEXIFPrimaryChromaticities(5), 0.06, 1e-6);

        TMemoryStream s(bytes);
        EXPECT_EQ(CountTiffPages(s), 3);
        s.Seek(0, soBeginning);
        EXPECT_TRUE(ProbeTiffStream(s));
        EXPECT_EQ(s.Position(), 0);
        EXPECT_FALSE(ProbeCameraRawTiff(s));
        EXPECT_FALSE(ProbeHdPhotoStream(s));
    }
}

// Inline values of a big-endian file sit in the top bits of the value word.
TEST(TiffStructure, ValueAccessorRules) {
    for (bool le : {true, false}) {
        SCOPED_TRACE(le ? "II" : "MM");
        HandTiff t(le);
        std::vector<std::array<uint32_t, 4>> extra = {
            {258, 3, 1, le ? 16u : 16u << 16},                    // SHORT count 1
            {262, 3, 1, le ? 2u : 2u << 16},                      // RGB
            {277, 1, 1, le ? 1u : 1u << 24},                      // BYTE
            {297, 3, 2, le ? (5u | 9u << 16) : (5u << 16 | 9u)},  // two SHORTs inline
            {282, 5, 1, 200},                                     // 72 / 0 at offset 200
            {296, 3, 1, le ? 3u : 3u << 16},                      // centimetres
        };
        t.Dir(1, 0, extra);
        t.b.resize(208, 0);
        t.put32(200, 72);
        Loaded l;
        LoadPage(l, t.b, 0);
        ASSERT_TRUE(l.ok);
        EXPECT_EQ(l.dir.GetTagInteger(258, 0), 16);
        EXPECT_EQ(l.dir.GetTagInteger(277, 0), 1);
        EXPECT_EQ(l.dir.GetTagIntegerAt(297, 0, -1), 5);
        EXPECT_EQ(l.dir.GetTagIntegerAt(297, 1, -1), 9);
        EXPECT_EQ(l.dir.GetTagIntegerAt(297, 2, -1), -1);
        EXPECT_EQ(l.dir.GetTagRational(282, -1), 72.0);
        EXPECT_EQ(l.dir.GetTagRational(283, -3), -3.0);
        const auto pOwner = ReadParams(t.b, 0);
        const TIOParamsVals& p = *pOwner;
        EXPECT_EQ(p.BitsPerSample, 16);
        EXPECT_EQ(p.DpiX(), 183);  // 72 per centimetre
    }
}

TEST(TiffStructure, ChainsEndWhereTheyLoopOrBreakOff) {
    struct Case {
        const char* name;
        int32_t pages;
    };
    // Self-loop: A → A.
    {
        HandTiff t(true);
        t.Dir(1, 8);
        TMemoryStream s(t.b);
        EXPECT_EQ(CountTiffPages(s), 1);
    }
    // A → B → A, in both byte orders.
    for (bool le : {true, false}) {
        HandTiff t(le);
        const uint32_t a = t.Dir(1, 0);
        const size_t aLink = t.b.size() - 4;
        const uint32_t b = t.Dir(2, a);
        t.put32(aLink, b);
        TMemoryStream s(t.b);
        EXPECT_EQ(CountTiffPages(s), 2);
        EXPECT_EQ(ReadParams(t.b, 1)->Width, 2);
        // Asking for a page past the loop ends quietly and touches nothing.
        bool aborted = true;
        const auto pOwner = ReadParams(t.b, 3, &aborted);
        const TIOParamsVals& p = *pOwner;
        EXPECT_FALSE(aborted);
        EXPECT_EQ(p.Width, 0);
        EXPECT_EQ(p.ImageCount(), 0);
    }
    // A file that ends right after its last directory's entries counts one page fewer.
    {
        HandTiff t(true);
        const uint32_t a = t.Dir(1, 0);
        (void)a;
        const size_t aLink = t.b.size() - 4;
        const uint32_t b = t.Dir(2, 0);
        t.put32(aLink, b);
        t.b.resize(t.b.size() - 4);
        TMemoryStream s(t.b);
        EXPECT_EQ(CountTiffPages(s), 1);
    }
    // Links out of the stream or below the header end the chain.
    for (uint32_t link : {7u, 100000u, 0xFFFFFFF0u}) {
        HandTiff t(true);
        t.Dir(1, link);
        TMemoryStream s(t.b);
        EXPECT_EQ(CountTiffPages(s), 1) << link;
    }
}

TEST(TiffStructure, SubDirectoriesAndValuesOutsideTheStream) {
    HandTiff t(true);
    // IFD0 points to an EXIF directory that points back at IFD0 as its next
    // link and claims a maker note and a huge array far outside the stream.
    const uint32_t ifd0 = t.Dir(4, 0, {{34665, 4, 1, 0}, {273, 4, 0x40000000, 16}, {33723, 7, 0x7FFFFFFF, 20}});
    const size_t exifPtr = 8 + 2 + 2 * 12 + 8;
    const uint32_t exif = uint32_t(t.b.size());
    t.u16(3);
    for (auto e : std::vector<std::array<uint32_t, 4>>{
             {33434, 5, 1, 0xFFFFFF00}, {37500, 7, 0x7FFFFFFF, 8}, {36867, 2, 0xFFFFFFF, 8}}) {
        t.u16(uint16_t(e[0]));
        t.u16(uint16_t(e[1]));
        t.u32(e[2]);
        t.u32(e[3]);
    }
    t.u32(ifd0);
    t.put32(exifPtr, exif);
    bool aborted = false;
    const auto pOwner = ReadParams(t.b, 0, &aborted);
    const TIOParamsVals& p = *pOwner;
    EXPECT_EQ(p.Width, 4);
    EXPECT_TRUE(p.EXIF_Present);
    EXPECT_EQ(p.EXIF_ExposureTime(), 0);  // a rational outside the stream reads as zeros
    EXPECT_TRUE(p.EXIF_MakerNote.IsEmpty());
    EXPECT_EQ(p.EXIF_DateTimeOriginal, "");
    EXPECT_EQ(p.IPTC_Info.Count(), 0);
}

TEST(TiffStructure, BilevelPagesAndProbes) {
    // One bit, one sample, CCITT Group 4 with photometric RGB is read as
    // WhiteIsZero; with LZW it stays RGB (and without an LZW decoder aborts).
    HandTiff g4(true);
    g4.Dir(8, 0, {{259, 3, 1, 4}, {262, 3, 1, 2}});
    EXPECT_EQ(ReadParams(g4.b, 0)->TIFF_PhotometricInterpretation, 0);
    HandTiff lzw(true);
    lzw.Dir(8, 0, {{259, 3, 1, 5}, {262, 3, 1, 2}});
    bool aborted = false;
    EXPECT_EQ(ReadParams(lzw.b, 0, &aborted)->TIFF_PhotometricInterpretation, 2);
    EXPECT_EQ(aborted, IEGlobals().TiffLzwDecode == nullptr);

    // A big-endian stream whose ninth byte is 0xBA is not taken for TIFF.
    HandTiff mm(false);
    mm.Dir(3, 0);
    TMemoryStream s(mm.b);
    EXPECT_TRUE(ProbeTiffStream(s));
    mm.b[8] = 0xBA;
    TMemoryStream s2(mm.b);
    EXPECT_FALSE(ProbeTiffStream(s2));
    // A DNG version marks a camera RAW file; the HD Photo tags an HD Photo one.
    HandTiff dng(true);
    dng.Dir(3, 0, {{50706, 1, 4, 0x00000401}});
    TMemoryStream s3(dng.b);
    EXPECT_TRUE(ProbeCameraRawTiff(s3));
    HandTiff hdp(true);
    hdp.Dir(3, 0, {{48129, 4, 1, 0}, {48256, 4, 1, 3}, {48257, 4, 1, 1}, {48320, 4, 1, 0}, {48321, 4, 1, 0}});
    TMemoryStream s4(hdp.b);
    EXPECT_TRUE(ProbeHdPhotoStream(s4));
    // Too short, or another byte order.
    const std::vector<uint8_t> shortOne = {'I', 'I', 42, 0, 8, 0, 0, 0};
    TMemoryStream s5(shortOne);
    EXPECT_FALSE(ProbeTiffStream(s5));
}

// Tag-only pages: a new file, and pages inserted into a little-endian file,
// checked with tiffdump.
TEST(TiffWriter, TagOnlyPagesAndInsertion) {
    TempDir dir;
    TIOParamsVals p;
    p.TIFF_ImageDescription = "first";
    p.SetDpiX(300);
    p.SetDpiY(150);
    p.TIFF_PageName = "page";
    p.TIFF_PageNumber = 0;
    p.TIFF_PageCount = 2;
    p.XMP_Text = "<x:xmpmeta/>";
    const std::string caption = "caption";
    p.IPTC_Info.Append(2, 120, int32_t(caption.size()), reinterpret_cast<const uint8_t*>(caption.data()));
    TMemoryStream out;
    bool aborting = false;
    TIEProgressRecord progress(aborting);
    EXPECT_EQ(EncodeTiffDirectory(out, false, progress, p), 1);
    ASSERT_FALSE(aborting);
    const auto f = dir / "tags.tif";
    WriteFileBytes(f, out.Bytes());
    auto dump = TiffDump(f);
    ASSERT_EQ(dump.size(), 1u);
    EXPECT_EQ(dump[0].at(270).text, "first\\0");
    EXPECT_EQ(dump[0].at(282).values[0], "300");
    EXPECT_EQ(dump[0].at(283).values[0], "150");
    EXPECT_EQ(dump[0].at(285).text, "page\\0");
    EXPECT_EQ(dump[0].at(297).values, (std::vector<std::string>{"0", "2"}));
    EXPECT_EQ(dump[0].at(254).values[0], "0");
    EXPECT_EQ(dump[0].count(256), 0u);  // nothing that describes pixels
    EXPECT_EQ(dump[0].at(700).count, p.XMP_Text.size());
    EXPECT_EQ(dump[0].at(33723).type, "LONG");

    const auto backOwner = ReadParams(out.Bytes(), 0);
    const TIOParamsVals& back = *backOwner;
    EXPECT_EQ(back.TIFF_ImageDescription, "first");
    EXPECT_EQ(back.XMP_Text, p.XMP_Text);
    ASSERT_EQ(back.IPTC_Info.Count(), 2);  // the record version, then the caption
    EXPECT_EQ(back.IPTC_Info.GetLength(1), 7);

    // Two more pages: one before the first, one past the end.
    for (auto [index, text, pages] : {std::tuple{0, "zero", 2}, std::tuple{10, "last", 3}}) {
        TIOParamsVals q;
        q.SetImageIndex(index);
        q.TIFF_ImageDescription = text;
        out.Seek(0, soBeginning);
        EXPECT_EQ(EncodeTiffDirectory(out, true, progress, q), pages);
        ASSERT_FALSE(aborting);
    }
    WriteFileBytes(f, out.Bytes());
    dump = TiffDump(f);
    ASSERT_EQ(dump.size(), 3u);
    EXPECT_EQ(dump[0].at(270).text, "zero\\0");
    EXPECT_EQ(dump[1].at(270).text, "first\\0");
    EXPECT_EQ(dump[2].at(270).text, "last\\0");

    // A big-endian file takes no page and is left as it was.
    HandTiff mm(false);
    mm.Dir(3, 0);
    TMemoryStream be(mm.b);
    TIOParamsVals q;
    EXPECT_EQ(EncodeTiffDirectory(be, true, progress, q), 0);
    EXPECT_TRUE(aborting);
    EXPECT_EQ(be.Bytes(), mm.b);

    // A page inserted into a looping chain goes in once, and the chain ends.
    aborting = false;
    HandTiff loop(true);
    loop.Dir(1, 8);
    TMemoryStream ls(loop.b);
    q.SetImageIndex(5);
    EXPECT_EQ(EncodeTiffDirectory(ls, true, progress, q), 2);
    ls.Seek(0, soBeginning);
    EXPECT_EQ(CountTiffPages(ls), 2);
}
