// The PDF object model and writer: the syntax of every object kind (with the
// mended name escapes and plain-decimal numbers); documents that qpdf checks,
// whose images pdfimages lists in each compression, and that Ghostscript
// renders as the source picture; the page placement; the information
// dictionary; the mended faults (codes without a bilevel filter, CMYK JPEGs,
// no LZW compressor in the parameters, short writes).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "codeckit.h"
#include "core/iebitmap.h"
#include "core/ieguard.h"
#include "core/iestream.h"
#include "enginetest.h"
#include "pagewritertest.h"
#include "formats/pdf/pdfobjects.h"
#include "formats/pdf/pdfwriter.h"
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

std::string Syntax(TIEPDFObject& o) {
    TMemoryStream s;
    o.Write(s);
    return std::string(s.Bytes().begin(), s.Bytes().end());
}

TEST(PdfObjectsTest, SyntaxOfEachKind) {
    TIEPDFStringObject str("a(b)\\c\r\n\t");
    EXPECT_EQ(Syntax(str), "(a\\(b\\)\\\\c\\r\\n\\t)");
    // "#" and delimiters escaped, so that a reader gets the name back.
    TIEPDFNameObject name("Image B#1/(x)");
    EXPECT_EQ(Syntax(name), "/Image#20B#231#2F#28x#29");
    TIEPDFNameObject high("\xC8ok");
    EXPECT_EQ(Syntax(high), "/#C8ok");

    const std::pair<double, const char*> numbers[] = {
        {595, "595"}, {0.5, "0.5"}, {-0.25, "-0.25"}, {1e20, "100000000000000000000"},
        {1.0 / 3, "0.333333333333333"}, {1.5e-7, "0.00000015"}, {0, "0"}, {-0.0, "0"},
    };
    for (const auto& [value, text] : numbers) {
        TIEPDFNumericObject n(value);
        EXPECT_EQ(Syntax(n), text) << value;
    }

    TIEPDFArrayObject refs;
    refs.Add(std::make_unique<TIEPDFRefObject>(1, 0));
    refs.Add(std::make_unique<TIEPDFRefObject>(2, 0));
    EXPECT_EQ(Syntax(refs), "[1 0 R 2 0 R ]");

    TIEPDFDictionaryObject dict;
    dict.Add("Type", std::make_unique<TIEPDFNameObject>("Page"));
    dict.Add("Count", std::make_unique<TIEPDFNumericObject>(3));
    dict.Add("Open", std::make_unique<TIEPDFBooleanObject>(false));
    EXPECT_EQ(Syntax(dict), "<< /Type /Page\n/Count 3\n/Open false\n>>");

    const std::vector<uint8_t> hundred(100, 'x');
    TIEPDFStreamObject stream(hundred.data(), 100);
    EXPECT_EQ(Syntax(stream), "<< /Length 100\n>>\nstream\n" + std::string(100, 'x') + "\nendstream");

    // A shared member outlives its container.
    auto shared = std::make_unique<TIEPDFNumericObject>(7);
    shared->Shared = true;
    {
        TIEPDFArrayObject holder;
        holder.Add(shared.get());
    }
    EXPECT_EQ(Syntax(*shared), "7");
}

// Five objects: six cross-reference entries of 20 bytes, each offset at its
// object's frame; qpdf takes the file.
TEST(PdfObjectsTest, DocumentFramingAndCrossReferences) {
    TIEPDFObjectList objects, pages;
    auto catalog = CreatePDFCatalog(objects);
    auto resources = std::make_unique<TIEPDFDictionaryObject>();
    AddPDFObject(objects, resources.get());
    const std::string text = "q Q";
    TIEPDFStreamObject contents(text.data(), int64_t(text.size()));
    AddPDFObject(objects, &contents);
    auto box = std::make_unique<TIEPDFArrayObject>();
    for (double v : {0.0, 0.0, 100.0, 50.0}) box->Add(std::make_unique<TIEPDFNumericObject>(v));
    auto page = CreatePDFPage(objects, pages, resources.get(), contents.Number, std::move(box));
    auto tree = CreatePDFPageTree(objects, pages);
    ASSERT_EQ(objects.size(), 5u);
    EXPECT_EQ(Syntax(*catalog), "<< /Type /Catalog\n/Pages 5 0 R\n>>");
    EXPECT_EQ(Syntax(*page),
              "<< /Type /Page\n/Resources 2 0 R\n/MediaBox [0 0 100 50 ]\n/Contents 3 0 R\n/Parent 5 0 R\n>>");
    EXPECT_EQ(Syntax(*tree), "<< /Type /Pages\n/Kids [4 0 R ]\n/Count 1\n>>");

    TMemoryStream s;
    WritePDFHeader(s);
    WritePDFObjects(s, objects);
    WritePDFTrailer(s, objects, *resources);
    const std::string file(s.Bytes().begin(), s.Bytes().end());
    EXPECT_EQ(file.substr(0, 15), "%PDF-1.4\n%\xC8\xD2\xF0\xFE\n");
    const size_t xref = file.find("xref\n0 6\n");
    ASSERT_NE(xref, std::string::npos);
    const size_t entries = xref + 9;
    EXPECT_EQ(file.substr(entries, 20), "0000000000 65535 f \n");
    for (int i = 1; i <= 5; ++i) {
        const size_t offset = std::stoul(file.substr(entries + 20 * i, 10));
        EXPECT_EQ(file.compare(offset, 8, std::to_string(i) + " 0 obj\n"), 0) << i;
    }
    EXPECT_NE(file.find("trailer\n<< /Size 6\n/Root 1 0 R\n/Info 2 0 R\n>>\nstartxref\n" + std::to_string(xref) +
                        "\n%%EOF\n"),
              std::string::npos);
    TempDir d;
    WriteFileBytes(d / "five.pdf", s.Bytes());
    EXPECT_EQ(RunTool("qpdf --check " + Quote(d / "five.pdf") + " >/dev/null").exitCode, 0);
}

class PdfWriterTest : public PageWriterTest {
protected:
    // The source written with the code on a paper of the picture's own size
    // (so one point is one pixel at 72 DPI).
    std::string Write(const char* src, int code, const std::function<void(TIOParamsVals&)>& more = {}) {
        return WritePage(src, code, "pdf", [code](TIOParamsVals& p) {
            p.PDF_Compression = uint8_t(code);
            p.PDF_PaperWidth = 37;
            p.PDF_PaperHeight = 23;
        }, more);
    }

    // The page as Ghostscript renders it at 72 DPI.
    std::unique_ptr<TIEBitmap> Render(const std::string& pdf, bool grey) {
        Tool(std::string("gs -q -dNOPAUSE -dBATCH -dSAFER -r72 -sDEVICE=") + (grey ? "pnggray" : "png16m") +
             " -sOutputFile=" + Q(pdf + ".png") + " " + Q(pdf));
        return DecodeWithTool(TRefDecoder::ImageMagick, P(pdf + ".png"), grey ? "-colorspace gray" : "");
    }

    // pdfimages' line for the image: type, width, height, colour space,
    // components, bits per component, encoding.
    std::string ImageLine(const std::string& pdf) {
        const std::string list = Tool("pdfimages -list " + Q(pdf) + " | tail -n +3");
        std::istringstream in(list);
        std::string page, num, type, w, h, color, comp, bpc, enc;
        in >> page >> num >> type >> w >> h >> color >> comp >> bpc >> enc;
        return type + " " + w + "x" + h + " " + color + " " + comp + " " + bpc + " " + enc;
    }
};

// Every compression of both kinds: qpdf checks the file, pdfimages lists the
// image as coded, and Ghostscript shows the source picture.
TEST_F(PdfWriterTest, EveryCompressionRendersAsTheSource) {
    struct Case {
        const char* src;
        int code;
        const char* image;  // pdfimages' description
        int tolerance;      // largest channel difference of the rendering
    };
    const Case cases[] = {
        {"src.pbm", 0, "image 37x23 gray 1 1 image", 0},
        {"src.pbm", 1, "image 37x23 gray 1 1 image", 0},
        {"src.pbm", 2, "image 37x23 gray 1 1 ccitt", 0},
        {"src.pbm", 3, "image 37x23 gray 1 1 ccitt", 0},
        {"src.pbm", 5, "image 37x23 gray 1 1 image", 0},
        // No filter stands for these codes: the rows uncompressed, not a page
        // drawing an image the file lacks.
        {"src.pbm", 6, "image 37x23 gray 1 1 image", 0},
        {"src.pbm", 200, "image 37x23 gray 1 1 image", 0},
        {"src.ppm", 0, "image 37x23 rgb 3 8 image", 1},
        {"src.ppm", 2, "image 37x23 rgb 3 8 image", 1},
        {"src.ppm", 4, "image 37x23 rgb 3 8 jpeg", 40},
        {"src.ppm", 5, "image 37x23 rgb 3 8 image", 1},
        {"src.ppm", 9, "image 37x23 rgb 3 8 image", 1},
    };
    auto colour = DecodeWithTool(TRefDecoder::ImageMagick, P("src.ppm"));
    auto bilevel = DecodeWithTool(TRefDecoder::ImageMagick, P("src.pbm"), "-colorspace gray");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.src) + " code " + std::to_string(c.code));
        const std::string pdf = Write(c.src, c.code);
        EXPECT_EQ(RunTool("qpdf --check " + Q(pdf) + " >/dev/null").exitCode, 0);
        EXPECT_EQ(ImageLine(pdf), c.image);
        const bool grey = std::string(c.src) == "src.pbm";
        auto shown = Render(pdf, grey);
        ASSERT_TRUE(shown);
        const int diff = MaxDifference(*shown, grey ? *bilevel : *colour);
        EXPECT_GE(diff, 0);
        EXPECT_LE(diff, c.tolerance);
    }
}

// The parameters without an LZW compressor of their own take the engine's;
// a bilevel code 4 is written as 3 and left so in the parameters.
TEST_F(PdfWriterTest, LzwFallbackAndBilevelCodeFour) {
    const std::string lzw = Write("src.ppm", 5, [](TIOParamsVals& p) { p.TIFF_LZWEncoder = nullptr; });
    EXPECT_NE(FileText(lzw).find("/Filter /LZWDecode"), std::string::npos);
    EXPECT_LE(MaxDifference(*Render(lzw, false), *DecodeWithTool(TRefDecoder::ImageMagick, P("src.ppm"))), 1);

    TImageIO io;
    io.ReadFile(P("src.pbm").string());
    io.Params().PDF_Compression = 4;
    io.WriteFile(P("four.pdf").string());
    EXPECT_EQ(io.Params().PDF_Compression, 3);
    EXPECT_EQ(io.Params().BitsPerSample, 1);
    EXPECT_NE(FileText("four.pdf").find("/K 1\n"), std::string::npos);
}

// Grey and CMYK JPEGs are labelled with their own colour space; CMYK with the
// decode array that turns the inverted samples back, so both render as the
// source.
TEST_F(PdfWriterTest, JpegColourSpaces) {
    auto colour = DecodeWithTool(TRefDecoder::ImageMagick, P("src.ppm"));
    const std::pair<int, const char*> spaces[] = {{1, "gray 1"}, {3, "cmyk 4"}, {4, "cmyk 4"}, {0, "rgb 3"}};
    for (const auto& entry : spaces) {
        const int space = entry.first;
        const std::string label = entry.second;
        SCOPED_TRACE(label);
        const std::string pdf = Write("src.ppm", 4, [space](TIOParamsVals& p) {
            p.JPEG_ColorSpace = uint8_t(space);
            p.JPEG_Quality = 95;
        });
        EXPECT_EQ(ImageLine(pdf), "image 37x23 " + label + " 8 jpeg");
        if (space == 1) continue;
        // Ghostscript's CMYK goes through its own profiles: some 21 dB where
        // RGB gives above 30, and 4 dB when the samples are taken uninverted.
        EXPECT_GT(Psnr(*Render(pdf, false), *colour), space == 0 ? 28 : 15);
    }
}

// A 200 x 100 picture on the default paper: 595 x 297 at the top, from y 545.
TEST_F(PdfWriterTest, PlacementOnTheDefaultPaper) {
    TIEBitmap picture(200, 100, ie24RGB);
    TImageIO io(&picture);
    io.WriteFile(P("placed.pdf").string());
    ASSERT_FALSE(io.Aborting());
    EXPECT_NE(FileText("placed.pdf").find("q\n595 0 0 297 0 545 cm\n/lm1 Do\nQ"), std::string::npos);
    EXPECT_NE(FileText("placed.pdf").find("/MediaBox [0 0 595 842 ]"), std::string::npos);
    ExpectMarkedBox(P("placed.pdf"), 0, 545, 595, 842);
}

// Empty texts leave the creation date alone; given texts are escaped strings.
TEST_F(PdfWriterTest, InformationDictionary) {
    const std::string plain = Write("src.ppm", 0);
    const std::string info = Tool("pdfinfo " + Q(plain));
    EXPECT_EQ(info.find("Title:"), std::string::npos);
    EXPECT_EQ(info.find("Author:"), std::string::npos);
    EXPECT_NE(info.find("CreationDate:"), std::string::npos);
    EXPECT_NE(FileText(plain).find("<< /CreationDate (D:"), std::string::npos);

    const std::string named = Write("src.ppm", 1, [](TIOParamsVals& p) {
        p.PDF_Title = "Plán (první)";
        p.PDF_Author = "a\\b";
        p.PDF_Producer = "x";
    });
    const std::string namedInfo = Tool("pdfinfo " + Q(named) + " | grep -E '^(Title|Author|Producer):'");
    EXPECT_EQ(namedInfo, "Title:           Pl\xC3\xA1n (prvn\xC3\xAD)\nAuthor:          a\\b\nProducer:        x\n");
    // ASCII texts stay as they are; others are UTF-16BE behind its byte order mark.
    EXPECT_NE(FileText(named).find("/Author (a\\\\b)"), std::string::npos);
    EXPECT_NE(FileText(named).find(std::string("/Title (\xFE\xFF\0P\0l\0\xE1\0n\0 \0\\(\0p", 23)),
              std::string::npos);
    EXPECT_EQ(RunTool("qpdf --check " + Q(named) + " >/dev/null").exitCode, 0);
}

// A write cut short anywhere leaves the old file and says why; a paper of no
// extent is refused.
TEST_F(PdfWriterTest, FailedWritesLeaveTheFile) {
    for (const char* src : {"src.ppm", "src.pbm"}) {
        SCOPED_TRACE(src);
        TImageIO io;
        io.ReadFile(P(src).string());
        ExpectEveryCutWriteLeavesTheFile(io, ieftPDF, P("old.pdf"));
    }
    TImageIO io;
    io.ReadFile(P("src.ppm").string());
    io.Params().PDF_PaperHeight = 0;
    ClearWriterError();
    io.WriteFile(P("flat.pdf").string());
    EXPECT_TRUE(io.Aborting());
    EXPECT_FALSE(std::filesystem::exists(P("flat.pdf")));
    EXPECT_NE(LastWriterError().find("PDF: the paper of 595 x 0 points"), std::string::npos) << LastWriterError();
}

}  // namespace
