// The PostScript writer: documents that Ghostscript renders as the source
// picture in every compression; the document comments; the page placement;
// a two-page document whose page count is rewritten in place; the mended
// faults (bilevel codes without a filter of their own, the component count
// of grey and CMYK JPEGs, short writes).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "codeckit.h"
#include "core/iebitmap.h"
#include "core/ieexcept.h"
#include "core/ieguard.h"
#include "core/ieprogress.h"
#include "core/iestream.h"
#include "core/iestreams.h"
#include "enginetest.h"
#include "pagewritertest.h"
#include "formats/postscript/pswriter.h"
#include "io/ieimageio.h"
#include "meta/ieparams.h"

using namespace ie;
using namespace testsupport;

namespace {

// What Ghostscript's bounding-box device finds marked on the page, within a
// point of the box.
void ExpectMarkedBox(const std::filesystem::path& file, double left, double bottom, double right, double top) {
    std::istringstream in(Tool("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=bbox " + Quote(file) +
                               " 2>&1 | grep '%%HiResBoundingBox'"));
    std::string tag;
    double box[4] = {-1, -1, -1, -1};
    in >> tag >> box[0] >> box[1] >> box[2] >> box[3];
    EXPECT_NEAR(box[0], left, 1);
    EXPECT_NEAR(box[1], bottom, 1);
    EXPECT_NEAR(box[2], right, 1);
    EXPECT_NEAR(box[3], top, 1);
}

class PostScriptTest : public PageWriterTest {
protected:
    // The source written with the code on a paper of the picture's own size.
    std::string Write(const char* src, int code, const std::function<void(TIOParamsVals&)>& more = {}) {
        return WritePage(src, code, "ps", [code](TIOParamsVals& p) {
            p.PS_Compression = uint8_t(code);
            p.PS_PaperWidth = 37;
            p.PS_PaperHeight = 23;
        }, more);
    }

    std::unique_ptr<TIEBitmap> Render(const std::string& ps, bool grey, int w = 37, int h = 23) {
        Tool(std::string("gs -q -dNOPAUSE -dBATCH -dSAFER -r72 -dFIXEDMEDIA -dDEVICEWIDTHPOINTS=") +
             std::to_string(w) + " -dDEVICEHEIGHTPOINTS=" + std::to_string(h) +
             " -sDEVICE=" + (grey ? "pnggray" : "png16m") + " -sOutputFile=" + Q(ps + ".png") + " " + Q(ps));
        return DecodeWithTool(TRefDecoder::ImageMagick, P(ps + ".png"), grey ? "-colorspace gray" : "");
    }
};

// Every compression of both kinds, rendered by Ghostscript.
TEST_F(PostScriptTest, EveryCompressionRendersAsTheSource) {
    struct Case {
        const char* src;
        int code;
        const char* filter;  // the decoding line's telling part
        int tolerance;
    };
    const Case cases[] = {
        {"src.pbm", 0, "/RunLengthDecode filter\r\n", 0},
        {"src.pbm", 1, "<< /K -1 /BlackIs1 true /Columns 37 /Rows 23 ", 0},
        {"src.pbm", 2, "<< /K 1 /BlackIs1 true /Columns 37 /Rows 23 ", 0},
        // Codes without a bilevel filter of their own: RunLength, where the
        // unmended writer left the page without data.
        {"src.pbm", 3, "/RunLengthDecode filter\r\n", 0},
        {"src.pbm", 7, "/RunLengthDecode filter\r\n", 0},
        {"src.ppm", 0, "/RunLengthDecode filter rstr readstring pop}", 1},
        {"src.ppm", 1, "/RunLengthDecode filter gstr readstring pop}", 1},
        {"src.ppm", 3, "/DCTDecode filter\r\nfalse 3\r\n", 40},
        {"src.ppm", 9, "/RunLengthDecode filter bstr readstring pop}", 1},
    };
    auto colour = DecodeWithTool(TRefDecoder::ImageMagick, P("src.ppm"));
    auto bilevel = DecodeWithTool(TRefDecoder::ImageMagick, P("src.pbm"), "-colorspace gray");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.src) + " code " + std::to_string(c.code));
        const std::string ps = Write(c.src, c.code);
        EXPECT_NE(FileText(ps).find(c.filter), std::string::npos);
        const bool grey = std::string(c.src) == "src.pbm";
        auto shown = Render(ps, grey);
        ASSERT_TRUE(shown);
        const int diff = MaxDifference(*shown, grey ? *bilevel : *colour);
        EXPECT_GE(diff, 0);
        EXPECT_LE(diff, c.tolerance);
    }
}

// Grey and CMYK JPEGs say how many components they hold, and render as the source.
TEST_F(PostScriptTest, JpegComponentCounts) {
    auto colour = DecodeWithTool(TRefDecoder::ImageMagick, P("src.ppm"));
    const std::pair<int, const char*> spaces[] = {
        {1, "false 1\r\n"}, {3, "/Decode [1 0 1 0 1 0 1 0]"}, {4, "/Decode [1 0 1 0 1 0 1 0]"}, {2, "false 3\r\n"}};
    for (const auto& entry : spaces) {
        const int space = entry.first;
        const std::string line = entry.second;
        SCOPED_TRACE(space);
        const std::string ps = Write("src.ppm", 3, [space](TIOParamsVals& p) {
            p.JPEG_ColorSpace = uint8_t(space);
            p.JPEG_Quality = 95;
        });
        EXPECT_NE(FileText(ps).find(line), std::string::npos);
        if (space == 1) {
            auto grey = DecodeWithTool(TRefDecoder::ImageMagick, P("src.ppm"), "-colorspace gray");
            EXPECT_GT(Psnr(*Render(ps, true), *grey), 28);
        } else {
            // Ghostscript's CMYK goes through its own profiles: some 21 dB
            // where RGB gives above 30, and 4 dB for uninverted samples.
            EXPECT_GT(Psnr(*Render(ps, false), *colour), space == 2 ? 28 : 15);
        }
    }
}

// The comments of the default document, and a 100 x 50 picture placed at the
// top of A4 filling its width.
TEST_F(PostScriptTest, CommentsAndPlacement) {
    TIEBitmap picture(100, 50, ie24RGB);
    TImageIO io(&picture);
    io.WriteFile(P("placed.ps").string());
    ASSERT_FALSE(io.Aborting());
    const std::string text = FileText("placed.ps");
    EXPECT_EQ(text.rfind("%!PS-Adobe-3.0\r\n%%Creator: Tarkol image engine\r\n%%Title: No Title\r\n"
                         "%%CreationDate: ", 0),
              0u);
    EXPECT_NE(text.find("\r\n%%DocumentData: Clean7Bit\r\n%%LanguageLevel: 2\r\n%%Pages: 1     \r\n"
                        "%%BoundingBox: 0 0 594 841\r\n%%EndComments\r\n%%Page: 1 1\r\n0 842 translate\r\n"
                        "595 -297 scale\r\n100 50 8\r\n[ 100 0 0 50 0 0 ]\r\n"),
              std::string::npos);
    const std::string tail = "%%EndData\r\nshowpage\r\n%%Trailer\r\n%%EOF\r\n";
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_EQ(io.Params().BitsPerSample, 8);
    EXPECT_EQ(io.Params().SamplesPerPixel, 3);
    ExpectMarkedBox(P("placed.ps"), 0, 545, 595, 842);
}

// Two pages appended to one document: the pages line counts them in place,
// keeping its length, and Ghostscript shows both.
TEST_F(PostScriptTest, TwoPageDocument) {
    TIEBitmap colour(30, 20, ie24RGB), bilevel(16, 16, ie1g);
    TIOParamsVals params;
    bool aborting = false;
    TIEProgressRecord progress(aborting);
    TMemoryStream s;
    auto state = OpenPostScriptDocument(s, params);
    const std::string before(s.Bytes().begin(), s.Bytes().end());
    EXPECT_NE(before.find("%%Pages: 0     \r\n"), std::string::npos);
    AppendPostScriptPage(*state, s, colour, progress, params);
    AppendPostScriptPage(*state, s, bilevel, progress, params);
    ClosePostScriptDocument(std::move(state), s);
    ClosePostScriptDocument(nullptr, s);
    const std::string doc(s.Bytes().begin(), s.Bytes().end());
    EXPECT_EQ(doc.find("%%Pages: "), before.find("%%Pages: "));
    EXPECT_NE(doc.find("%%Pages: 2     \r\n"), std::string::npos);
    EXPECT_NE(doc.find("%%Page: 1 1\r\n"), std::string::npos);
    EXPECT_NE(doc.find("%%Page: 2 2\r\n"), std::string::npos);
    EXPECT_FALSE(aborting);
    WriteFileBytes(P("two.ps"), s.Bytes());
    const std::string boxes = Tool("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=bbox " + Q("two.ps") +
                                   " 2>&1 | grep -c '%%BoundingBox'");
    EXPECT_EQ(boxes, "2\n");
}

// A write cut short anywhere leaves the old file and says why.
TEST_F(PostScriptTest, FailedWritesLeaveTheFile) {
    for (const char* src : {"src.ppm", "src.pbm"}) {
        SCOPED_TRACE(src);
        TImageIO io;
        io.ReadFile(P(src).string());
        ExpectEveryCutWriteLeavesTheFile(io, ieftPS, P("old.ps"));
    }
    TIEBitmap picture(4, 4, ie24RGB);
    TIOParamsVals params;
    bool aborting = false;
    TIEProgressRecord progress(aborting);
    std::vector<uint8_t> room(100);
    TIEMemStream full(room.data(), 100);  // takes no bytes
    EXPECT_THROW(EncodePostScriptStream(full, picture, params, progress), EWriteError);
}

}  // namespace
