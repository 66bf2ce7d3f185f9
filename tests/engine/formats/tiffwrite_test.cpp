// TIFF writing: a table of pixel formats, compressions and depths whose every
// file libtiff's tiffinfo -D and tiffdump accept and tifftopnm (ImageMagick for
// CMYK) decodes to the picture written; the tags of the layouts the writer
// chooses; the fixes to what it tags; pages inserted into files of
// ImageMagick; a big-endian file of tiffcp left alone; EXIF tags read back by
// exiftool; and PackBits rows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/iecolorutils.h"
#include "core/ieglobals.h"
#include "core/ieprogress.h"
#include "core/iestream.h"
#include "core/iestreams.h"
#include "enginetest.h"
#include "formats/tiff/tiffencode.h"
#include "io/ieimageio.h"
#include "meta/ieparams.h"
#include "meta/tiff/tiffhandler.h"
#include "meta/tiff/tiffwrite.h"
#include "testsupport.h"
#include "codeckit.h"

using namespace ie;
using namespace testsupport;

namespace {

// tiffdump's entries of each directory: tag → (type, count, values).
struct TDumpEntry {
    std::string type;
    uint32_t count = 0;
    std::vector<std::string> values;
};
using TDump = std::vector<std::map<int, TDumpEntry>>;

TDump TiffDump(const std::filesystem::path& p) {
    const ToolResult r = RunTool("tiffdump " + Quote(p));
    EXPECT_EQ(r.exitCode, 0) << p;
    TDump dirs;
    static const std::regex dirLine(R"(^Directory \d+:)");
    static const std::regex tagLine(R"(^(\S+) \((\S+)\) (\w+) \(\d+\) (\d+)<(.*)>\s*$)");
    std::istringstream in(r.output);
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_search(line, dirLine)) dirs.emplace_back();
        if (dirs.empty() || !std::regex_match(line, m, tagLine)) continue;
        const std::string name = m[1];
        const int tag = std::isdigit(uint8_t(name[0])) ? std::stoi(name) : std::stoi(m[2]);
        TDumpEntry e;
        e.type = m[3];
        e.count = uint32_t(std::stoul(m[4]));
        std::istringstream vs(m[5].str());
        std::string v;
        while (vs >> v) e.values.push_back(v);
        dirs.back()[tag] = e;
    }
    return dirs;
}

// libtiff reads every directory and decodes every strip without a complaint
// (a warning counts: a tag the page's coding does not define, say).
void ExpectTiffinfoAccepts(const std::filesystem::path& p) {
    const ToolResult r = RunTool("tiffinfo -D " + Quote(p) + " 2>&1");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.find("rror"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("arning"), std::string::npos) << r.output;
}

// A netpbm picture as 16-bit samples (P4: 0 black, 65535 white).
struct TPicture {
    int32_t width = 0, height = 0, channels = 0;
    std::vector<uint16_t> samples;
};

TPicture ParsePnm(const std::string& b) {
    TPicture p;
    if (b.size() < 3 || b[0] != 'P') return p;
    const char kind = b[1];
    size_t at = 2;
    auto number = [&] {
        while (at < b.size() && (std::isspace(uint8_t(b[at])) || b[at] == '#'))
            if (b[at] == '#')
                while (at < b.size() && b[at] != '\n') ++at;
            else
                ++at;
        int32_t v = 0;
        while (at < b.size() && std::isdigit(uint8_t(b[at]))) v = v * 10 + (b[at++] - '0');
        return v;
    };
    p.width = number();
    p.height = number();
    const int32_t maxval = kind == '4' ? 1 : number();
    ++at;
    p.channels = kind == '6' ? 3 : 1;
    const size_t n = size_t(p.width) * p.height * p.channels;
    p.samples.resize(n);
    for (size_t i = 0; i < n; ++i) {
        if (kind == '4') {
            const size_t x = i % p.width, y = i / p.width;
            const uint8_t byte = uint8_t(b[at + y * ((p.width + 7) / 8) + x / 8]);
            p.samples[i] = (byte >> (7 - x % 8)) & 1 ? 0 : 65535;
        } else if (maxval > 255) {
            p.samples[i] = uint16_t(int64_t(uint8_t(b[at + 2 * i]) << 8 | uint8_t(b[at + 2 * i + 1])) * 65535 / maxval);
        } else {
            p.samples[i] = uint16_t(int64_t(uint8_t(b[at + i])) * 65535 / maxval);
        }
    }
    return p;
}

// The picture as 16-bit R, G, B samples.
std::vector<uint16_t> Expected(TIEBitmap& b) {
    std::vector<uint16_t> out;
    std::vector<TRGB> row(size_t(b.Width()));
    for (int32_t y = 0; y < b.Height(); ++y) {
        ReadRowAsRGB(b, y, row.data());
        for (int32_t x = 0; x < b.Width(); ++x) {
            if (b.PixelFormat() == ieRGB48) {
                const TRGB48 c = b.GetPixelRGB48(x, y);
                out.insert(out.end(), {c.r, c.g, c.b});
            } else if (b.PixelFormat() == Grey16) {
                const uint16_t v = b.GetPixel16(x, y);
                out.insert(out.end(), {v, v, v});
            } else {
                const TRGB c = row[size_t(x)];
                out.insert(out.end(), {uint16_t(c.r * 257), uint16_t(c.g * 257), uint16_t(c.b * 257)});
            }
        }
    }
    return out;
}

enum class TPicKind { Colour, Sixteen, Four, Grey, GreySixteenSteps, Bilevel };

// A picture of the kind in the format.
std::unique_ptr<TIEBitmap> MakePicture(TPicKind kind, TIEBitmapPixelFormat format, int32_t w = 45, int32_t h = 29) {
    auto b = TIEBitmap::CreateSized(w, h, format == ie1g ? ie24RGB : format);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const int32_t i = (x / 5 + y / 4) % 16;
            TRGB c{};
            switch (kind) {
                case TPicKind::Colour: c = {uint8_t(x * 5 + y), uint8_t(y * 8 ^ x), uint8_t(200 - x * 3)}; break;
                case TPicKind::Sixteen: c = {uint8_t(i * 16), uint8_t(255 - i * 11), uint8_t(i * 7 + 40)}; break;
                case TPicKind::Four: c = {uint8_t(i % 4 * 60), uint8_t(30 + i % 4 * 20), uint8_t(i % 4 * 9)}; break;
                case TPicKind::Grey: c.r = c.g = c.b = uint8_t(x * 5 + y * 3); break;
                case TPicKind::GreySixteenSteps: c.r = c.g = c.b = uint8_t(i * 17); break;
                case TPicKind::Bilevel: c.r = c.g = c.b = (x * x + y * 3) % 7 < 3 ? 0 : 255; break;
            }
            switch (format) {
                case ieRGB48: b->SetPixelRGB48(x, y, {uint16_t(c.r * 251 + x), uint16_t(c.g * 257), uint16_t(c.b * 200 + y)}); break;
                case Grey16: b->SetPixel16(x, y, uint16_t(c.r * 255 + x * 7)); break;
                case ie8g: b->SetPixel8(x, y, c.r); break;
                case ieCMYK: b->SetPixel32(x, y, uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16 | uint32_t(x * 5) << 24); break;
                case ie8p: break;
                default: b->SetPixelRGB(x, y, c); break;
            }
        }
    if (format == ie1g) EXPECT_TRUE(b->ConvertPixelFormat(ie1g));
    if (format == ie8p) {
        for (int32_t i = 0; i < 16; ++i)
            b->SetPaletteEntry(i, {uint8_t(i * 16), uint8_t(255 - i * 11), uint8_t(i * 7 + 40)});
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) b->SetPixel8(x, y, uint8_t((x / 5 + y / 4) % 16));
    }
    return b;
}

struct TWriteCase {
    const char* name;
    TPicKind kind;
    TIEBitmapPixelFormat format;
    int32_t bits, samples;
    uint8_t photometric, compression;
    // What the file must say.
    int32_t tagBits, tagSamples, tagPhotometric, tagCompression;
    int32_t predictor;  // 0: no tag
    int32_t colorMap;   // SHORTs of the ColorMap; 0: no tag
    double psnr;        // 0: exact
};

std::ostream& operator<<(std::ostream& o, const TWriteCase& c) {
    return o << c.name;
}

class TiffWriteTable : public EngineTest, public ::testing::WithParamInterface<TWriteCase> {};

TEST_P(TiffWriteTable, LibtiffReadsThePictureWritten) {
    const TWriteCase& c = GetParam();
    std::unique_ptr<TIEBitmap> src = MakePicture(c.kind, c.format);
    TImageIO io(src.get());
    TIOParamsVals& p = io.Params();
    p.BitsPerSample = c.bits;
    p.SamplesPerPixel = c.samples;
    p.TIFF_PhotometricInterpretation = c.photometric;
    p.TIFF_Compression = c.compression;
    const auto file = P("w.tif");
    io.WriteFile(file.string());
    ASSERT_FALSE(io.Aborting());

    ExpectTiffinfoAccepts(file);
    const TDump dump = TiffDump(file);
    ASSERT_EQ(dump.size(), 1u);
    const auto& d = dump[0];
    ASSERT_TRUE(d.count(258) && d.count(277) && d.count(262) && d.count(259));
    EXPECT_EQ(d.at(258).count, uint32_t(c.tagSamples));
    for (const std::string& v : d.at(258).values) EXPECT_EQ(v, std::to_string(c.tagBits));
    EXPECT_EQ(d.at(277).values.at(0), std::to_string(c.tagSamples));
    EXPECT_EQ(d.at(262).values.at(0), std::to_string(c.tagPhotometric));
    EXPECT_EQ(d.at(259).values.at(0), std::to_string(c.tagCompression));
    EXPECT_EQ(d.count(317) ? std::stoi(d.at(317).values.at(0)) : 0, c.predictor);
    EXPECT_EQ(d.count(320) ? int32_t(d.at(320).count) : 0, c.colorMap);

    TPicture got;
    if (c.format == ieCMYK) {
        // Ink values as ImageMagick reads them; the bitmap stores them inverted.
        const std::string raw = Tool("convert " + Quote(file) + " -depth 8 cmyk:-");
        ASSERT_EQ(raw.size(), size_t(src->Width()) * src->Height() * 4);
        for (int32_t y = 0; y < src->Height(); ++y)
            for (int32_t x = 0; x < src->Width(); ++x) {
                const uint32_t v = src->GetPixel32(x, y);
                for (int k = 0; k < 4; ++k)
                    ASSERT_EQ(uint8_t(raw[(size_t(y) * src->Width() + x) * 4 + k]), uint8_t(~(v >> (8 * k))))
                        << x << "," << y;
            }
        return;
    }
    // tifftopnm knows no YCbCr: JPEG pages are read by ImageMagick (over
    // libtiff). It keeps 16 bits only when reading row by row.
    got = ParsePnm(c.psnr > 0 ? Tool("convert " + Quote(file) + " -depth 8 ppm:-")
                              : Tool(std::string("tifftopnm -quiet ") + (c.tagBits == 16 ? "-byrow " : "") +
                                     Quote(file)));
    ASSERT_EQ(got.width, src->Width());
    ASSERT_EQ(got.height, src->Height());
    const std::vector<uint16_t> want = Expected(*src);
    double squares = 0;
    for (size_t i = 0; i < size_t(got.width) * got.height; ++i)
        for (int k = 0; k < 3; ++k) {
            const int32_t g = got.samples[i * got.channels + (got.channels == 3 ? k : 0)];
            const int32_t e = want[i * 3 + k];
            if (c.psnr == 0) ASSERT_EQ(g, e) << "sample " << i << "." << k;
            squares += double(g / 257 - e / 257) * (g / 257 - e / 257);
        }
    if (c.psnr > 0) {
        const double mse = squares / (double(got.width) * got.height * 3);
        EXPECT_GT(10 * std::log10(255.0 * 255.0 / std::max(mse, 1e-9)), c.psnr);
    }
}

// photometric 2 RGB, 1 grey, 3 palette; compression 0 none, 1 CCITT MH, 2 G3,
// 3 G3 2-D, 4 G4, 5 LZW, 6 old JPEG, 7 JPEG, 8 PackBits, 9 ZIP, 10 Deflate.
const TWriteCase kWriteCases[] = {
    {"rgb_none", TPicKind::Colour, ie24RGB, 8, 3, 2, 0, 8, 3, 2, 1, 0, 0, 0},
    {"rgb_lzw_predictor", TPicKind::Colour, ie24RGB, 8, 3, 2, 5, 8, 3, 2, 5, 2, 0, 0},
    {"rgb_packbits", TPicKind::Colour, ie24RGB, 8, 3, 2, 8, 8, 3, 2, 32773, 0, 0, 0},
    {"rgb_zip", TPicKind::Colour, ie24RGB, 8, 3, 2, 9, 8, 3, 2, 32946, 0, 0, 0},
    {"rgb_deflate", TPicKind::Colour, ie24RGB, 8, 3, 2, 10, 8, 3, 2, 32946, 0, 0, 0},
    {"rgb_jpeg", TPicKind::Colour, ie24RGB, 8, 3, 2, 7, 8, 3, 6, 7, 0, 0, 25},
    {"palette4_none", TPicKind::Sixteen, ie24RGB, 4, 1, 3, 0, 4, 1, 3, 1, 0, 48, 0},
    {"palette4_lzw", TPicKind::Sixteen, ie24RGB, 4, 1, 3, 5, 4, 1, 3, 5, 0, 48, 0},
    {"palette4_jpeg_becomes_none", TPicKind::Sixteen, ie24RGB, 4, 1, 3, 7, 4, 1, 3, 1, 0, 48, 0},
    {"palette8_packbits", TPicKind::Sixteen, ie24RGB, 8, 1, 3, 8, 8, 1, 3, 32773, 0, 768, 0},
    {"palette2", TPicKind::Four, ie24RGB, 2, 1, 3, 0, 2, 1, 3, 1, 0, 12, 0},
    {"grey_asked_as_palette", TPicKind::Grey, ie24RGB, 8, 1, 3, 0, 8, 1, 1, 1, 0, 0, 0},
    {"grey4_zip", TPicKind::GreySixteenSteps, ie24RGB, 4, 1, 1, 9, 4, 1, 1, 32946, 0, 0, 0},
    {"grey16_from_rgb", TPicKind::Grey, ie24RGB, 16, 1, 1, 5, 16, 1, 1, 5, 0, 0, 0},
    {"bilevel_from_rgb", TPicKind::Bilevel, ie24RGB, 1, 1, 2, 0, 1, 1, 1, 1, 0, 0, 0},
    {"bilevel_g4", TPicKind::Bilevel, ie24RGB, 1, 1, 1, 4, 1, 1, 0, 4, 0, 0, 0},
    {"bilevel_g3", TPicKind::Bilevel, ie1g, 1, 1, 1, 2, 1, 1, 0, 3, 0, 0, 0},
    {"bilevel_g3_2d", TPicKind::Bilevel, ie1g, 1, 1, 1, 3, 1, 1, 0, 3, 0, 0, 0},
    {"bilevel_huffman", TPicKind::Bilevel, ie1g, 1, 1, 1, 1, 1, 1, 0, 2, 0, 0, 0},
    {"bilevel_packbits", TPicKind::Bilevel, ie1g, 1, 1, 1, 8, 1, 1, 1, 32773, 0, 0, 0},
    {"bilevel_asked_as_rgb", TPicKind::Bilevel, ie1g, 8, 3, 2, 0, 8, 3, 2, 1, 0, 0, 0},
    {"ccitt_on_colour_becomes_none", TPicKind::Colour, ie24RGB, 8, 3, 2, 4, 8, 3, 2, 1, 0, 0, 0},
    {"grey8_bitmap", TPicKind::Grey, ie8g, 8, 1, 1, 5, 8, 1, 1, 5, 0, 0, 0},
    {"grey8_bitmap_asked_as_rgb", TPicKind::Grey, ie8g, 8, 3, 2, 0, 8, 3, 2, 1, 0, 0, 0},
    {"grey16_bitmap", TPicKind::Grey, Grey16, 16, 1, 1, 8, 16, 1, 1, 32773, 0, 0, 0},
    {"palette_bitmap4", TPicKind::Sixteen, ie8p, 4, 1, 3, 8, 4, 1, 3, 32773, 0, 48, 0},
    {"palette_bitmap8", TPicKind::Sixteen, ie8p, 8, 1, 3, 0, 8, 1, 3, 1, 0, 768, 0},
    {"rgb48_none", TPicKind::Colour, ieRGB48, 16, 3, 2, 0, 16, 3, 2, 1, 0, 0, 0},
    {"rgb48_lzw", TPicKind::Colour, ieRGB48, 8, 3, 2, 5, 16, 3, 2, 5, 0, 0, 0},
    {"cmyk_none", TPicKind::Colour, ieCMYK, 8, 4, 5, 0, 8, 4, 5, 1, 0, 0, 0},
    {"cmyk_lzw", TPicKind::Colour, ieCMYK, 8, 4, 5, 5, 8, 4, 5, 5, 0, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Layouts, TiffWriteTable, ::testing::ValuesIn(kWriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

using TiffWrite = EngineTest;

// An alpha channel that is not full goes as a fourth sample of unassociated
// alpha, with a BitsPerSample value for it; a full one is not written.
TEST_F(TiffWrite, AlphaIsAFourthSampleWithItsOwnBits) {
    for (uint8_t compression : {0, 5, 8}) {
        SCOPED_TRACE(int(compression));
        TImageIO io;
        std::unique_ptr<TIEBitmap> src = MakePicture(TPicKind::Colour, ie24RGB);
        io.IEBitmap()->Assign(src.get());
        for (int32_t y = 0; y < src->Height(); ++y)
            for (int32_t x = 0; x < src->Width(); ++x) io.IEBitmap()->SetAlphaValue(x, y, uint8_t(x * 5 + y));
        io.Params().TIFF_Compression = compression;
        io.WriteFile(P("a.tif").string());
        ASSERT_FALSE(io.Aborting());
        ExpectTiffinfoAccepts(P("a.tif"));
        const auto d = TiffDump(P("a.tif")).at(0);
        EXPECT_EQ(d.at(277).values.at(0), "4");
        EXPECT_EQ(d.at(258).values, (std::vector<std::string>{"8", "8", "8", "8"}));
        EXPECT_EQ(d.at(338).values.at(0), "2");
        EXPECT_FALSE(d.count(317));
        // Unassociated alpha: ImageMagick gives the colours as written (libtiff's
        // RGBA reading, and so tifftopnm, premultiplies them).
        const std::string rgba = Tool("convert " + Q("a.tif") + " -depth 8 rgba:-");
        ASSERT_EQ(rgba.size(), size_t(src->Width()) * src->Height() * 4);
        for (int32_t y = 0; y < src->Height(); ++y)
            for (int32_t x = 0; x < src->Width(); ++x) {
                const TRGB c = src->GetPixelRGB(x, y);
                const uint8_t* q = reinterpret_cast<const uint8_t*>(rgba.data()) + (size_t(y) * src->Width() + x) * 4;
                ASSERT_EQ(q[0], c.r);
                ASSERT_EQ(q[1], c.g);
                ASSERT_EQ(q[2], c.b);
                ASSERT_EQ(q[3], uint8_t(x * 5 + y));
            }
    }
    TImageIO io;
    std::unique_ptr<TIEBitmap> src = MakePicture(TPicKind::Colour, ie24RGB);
    io.IEBitmap()->Assign(src.get());
    io.IEBitmap()->EnsureAlphaChannel();
    io.WriteFile(P("full.tif").string());
    EXPECT_EQ(TiffDump(P("full.tif")).at(0).at(277).values.at(0), "3");
}

// Strips of about 512 KB; a row longer than that still makes a strip of one row.
TEST_F(TiffWrite, StripsOfHalfAMegabyteAndNeverOfNoRows) {
    struct TStripCase {
        int32_t width, height;
        uint8_t compression;
        const char* rowsPerStrip;
        uint32_t strips;
    };
    for (const TStripCase& c : {TStripCase{700, 600, 0, "300", 2}, TStripCase{700, 601, 5, "300", 3},
                                TStripCase{200000, 3, 0, "1", 3}, TStripCase{200000, 3, 8, "1", 3},
                                TStripCase{700, 600, 10, "600", 1}}) {
        SCOPED_TRACE(std::to_string(c.width) + " " + std::to_string(int(c.compression)));
        TImageIO io;
        std::unique_ptr<TIEBitmap> src = MakePicture(TPicKind::Colour, ie24RGB, c.width, c.height);
        io.IEBitmap()->Assign(src.get());
        io.Params().TIFF_Compression = c.compression;
        io.WriteFile(P("s.tif").string());
        ASSERT_FALSE(io.Aborting());
        ExpectTiffinfoAccepts(P("s.tif"));
        const auto d = TiffDump(P("s.tif")).at(0);
        EXPECT_EQ(d.at(278).values.at(0), c.rowsPerStrip);
        EXPECT_EQ(d.at(273).count, c.strips);
        EXPECT_EQ(ParsePnm(Tool("tifftopnm -quiet " + Q("s.tif"))).samples, Expected(*src));
    }
}

// Pages of many strips, the last one short, coded on the engine's workers:
// the same bytes on any count of workers as on the caller's thread alone (each
// strip's coder starts afresh and the strips land in order), read back by
// libtiff as the picture written; and a write cut short on the workers fails
// and leaves the old file.
TEST_F(TiffWrite, ManyStripsAreTheSameBytesOnAnyWorkers) {
    IEGlobals().MinBandBytes = 1;
    struct TManyCase {
        TPicKind kind;
        TIEBitmapPixelFormat format;
        int32_t width, height;
        uint8_t compression;
    };
    for (const TManyCase& c : {TManyCase{TPicKind::Colour, ie24RGB, 700, 1800, 5},
                               TManyCase{TPicKind::Colour, ie24RGB, 700, 1800, 8},
                               TManyCase{TPicKind::Bilevel, ie1g, 4001, 2200, 3},
                               TManyCase{TPicKind::Bilevel, ie1g, 4001, 2200, 4}}) {
        SCOPED_TRACE(std::to_string(int(c.format)) + " " + std::to_string(int(c.compression)));
        std::unique_ptr<TIEBitmap> src = MakePicture(c.kind, c.format, c.width, c.height);
        std::vector<uint8_t> first;
        for (int32_t workers : {1, 3, 8}) {
            SCOPED_TRACE(workers);
            IEGlobals().Workers = workers;
            TImageIO io(src.get());
            io.Params().TIFF_Compression = c.compression;
            io.WriteFile(P("m.tif").string());
            ASSERT_FALSE(io.Aborting());
            if (workers == 1) {
                first = ReadFileBytes(P("m.tif"));
                ExpectTiffinfoAccepts(P("m.tif"));
                ASSERT_GT(TiffDump(P("m.tif")).at(0).at(273).count, 1u);
                const TPicture got = ParsePnm(Tool("tifftopnm -quiet " + Q("m.tif")));
                EXPECT_EQ(got.samples, Expected(*src));
            } else {
                EXPECT_TRUE(ReadFileBytes(P("m.tif")) == first) << "the bytes differ from one worker's";
            }
        }
    }
    IEGlobals().Workers = 8;
    // Two strips, uncompressed: every cut length is a quick write.
    std::unique_ptr<TIEBitmap> big = MakePicture(TPicKind::Colour, ie24RGB, 600, 620);
    TImageIO io(big.get());
    io.Params().TIFF_Compression = 0;
    ExpectEveryCutWriteLeavesTheFile(io, ieftTIFF, P("old.tif"));
}

// Old-style JPEG: the interchange data whole, its scan as the strip.
TEST_F(TiffWrite, OldStyleJpegPointsTheStripAtTheScan) {
    TImageIO io;
    std::unique_ptr<TIEBitmap> src = MakePicture(TPicKind::Colour, ie24RGB);
    io.IEBitmap()->Assign(src.get());
    io.Params().TIFF_Compression = 6;
    io.WriteFile(P("o.tif").string());
    ASSERT_FALSE(io.Aborting());
    const auto d = TiffDump(P("o.tif")).at(0);
    const uint32_t jpegAt = uint32_t(std::stoul(d.at(513).values.at(0)));
    const uint32_t stripAt = uint32_t(std::stoul(d.at(273).values.at(0)));
    const std::vector<uint8_t> bytes = ReadFileBytes(P("o.tif"));
    EXPECT_EQ(bytes.at(jpegAt), 0xFF);
    EXPECT_EQ(bytes.at(jpegAt + 1), 0xD8);
    EXPECT_EQ(bytes.at(stripAt), 0xFF);
    EXPECT_EQ(bytes.at(stripAt + 1), 0xDA);
    EXPECT_EQ(std::stoul(d.at(514).values.at(0)), stripAt - jpegAt + std::stoul(d.at(279).values.at(0)));
    EXPECT_EQ(d.at(259).values.at(0), "6");
    TImageIO back;
    back.ReadFile(P("o.tif").string());
    ASSERT_FALSE(back.Aborting());
    EXPECT_GT(Psnr(*back.IEBitmap(), *src), 30);
}

// What was written goes back into the parameters.
TEST_F(TiffWrite, ParametersSayWhatWasWritten) {
    TImageIO io;
    std::unique_ptr<TIEBitmap> src = MakePicture(TPicKind::Grey, ie24RGB);
    io.IEBitmap()->Assign(src.get());
    TIOParamsVals& p = io.Params();
    p.BitsPerSample = 8;
    p.SamplesPerPixel = 1;
    p.TIFF_PhotometricInterpretation = 3;
    p.TIFF_Compression = 4;
    io.WriteFile(P("g.tif").string());
    EXPECT_EQ(p.TIFF_PhotometricInterpretation, 1);
    EXPECT_EQ(p.TIFF_Compression, 0);
    EXPECT_EQ(p.BitsPerSample, 8);
    EXPECT_EQ(p.SamplesPerPixel, 1);
}

// The picture's profile goes with pixels of its kind and is left out of a
// page written in other samples: a 16-bit CMYK file is written in RGB, which
// its CMYK profile does not describe.
TEST_F(TiffWrite, ProfileGoesWithThePixelsItDescribes) {
    const std::string adobe = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc",
                      grey = "/usr/share/color/icc/Gray.icc",
                      cmyk = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
    struct Case {
        const char* file;         // made by ImageMagick from the same picture
        std::string options;      // ImageMagick's
        const std::string* kept;  // the profile in the written file, or null
    };
    const Case cases[] = {
        {"in.png", "-profile " + adobe, &adobe},
        {"in.jpg", "-colorspace Gray -profile " + grey, &grey},
        // Written in CMYK again, as it was read.
        {"in.tif", "-colorspace CMYK -profile " + cmyk, &cmyk},
        // 16-bit CMYK is written in RGB.
        {"in16.tif", "-colorspace CMYK -depth 16 -profile " + cmyk, nullptr},
    };
    Tool("convert -size 40x30 -seed 5 plasma:fractal -depth 8 " + Q("src.ppm"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Tool("convert " + Q("src.ppm") + " " + c.options + " " + Q(c.file));
        TImageIO io;
        io.ReadFile(P(c.file).string());
        ASSERT_FALSE(io.Aborting()) << io.LastError();
        ASSERT_NE(io.Params().InputICCProfile(), nullptr);
        io.WriteFile(P("out.tif").string());
        ASSERT_FALSE(io.Aborting()) << io.LastError();
        Tool("exiftool -b -ICC_Profile " + Q("out.tif") + " > " + Q("out.icc"));
        EXPECT_EQ(ReadFileBytes(P("out.icc")), c.kept ? ReadFileBytes(*c.kept) : std::vector<uint8_t>());
    }
}

// The orientation a page states stays with pixels that were not turned to it;
// pixels turned on reading are written upright and say so.
TEST_F(TiffWrite, OrientationFollowsThePixels) {
    Tool("convert -size 37x29 -seed 3 plasma:fractal -depth 8 -orient RightTop " + Q("turned.tif"));
    {
        TImageIO io;
        io.ReadFile(P("turned.tif").string());
        ASSERT_FALSE(io.Aborting());
        io.WriteFile(P("kept.tif").string());
        ASSERT_FALSE(io.Aborting());
        const TDump dump = TiffDump(P("kept.tif"));
        ASSERT_EQ(dump.size(), 1u);
        ASSERT_EQ(dump[0].count(274), 1u);
        EXPECT_EQ(dump[0].at(274).values, std::vector<std::string>{"6"});
        EXPECT_EQ(PixelDiff(*DecodeWithTool(TRefDecoder::ImageMagick, P("kept.tif"), "-auto-orient"),
                            *DecodeWithTool(TRefDecoder::ImageMagick, P("turned.tif"), "-auto-orient")),
                  "");
    }
    TImageIO io;
    io.Params().SetAdjustOrientation(true);
    io.ReadFile(P("turned.tif").string());
    ASSERT_FALSE(io.Aborting());
    EXPECT_EQ(io.IEBitmap()->Width(), 29);
    EXPECT_EQ(io.Params().Width, 29);
    io.WriteFile(P("upright.tif").string());
    ASSERT_FALSE(io.Aborting());
    const TDump dump = TiffDump(P("upright.tif"));
    ASSERT_EQ(dump.size(), 1u);
    ASSERT_EQ(dump[0].count(274), 1u);
    EXPECT_EQ(dump[0].at(274).values, std::vector<std::string>{"1"});
    EXPECT_EQ(PixelDiff(*DecodeWithTool(TRefDecoder::ImageMagick, P("upright.tif")),
                        *DecodeWithTool(TRefDecoder::ImageMagick, P("turned.tif"), "-auto-orient")),
              "");
}

// Pages go into a little-endian file of ImageMagick before the page at the
// index, or last when the index is past the end; a big-endian file of tiffcp
// is refused and left byte for byte.
TEST_F(TiffWrite, PagesInsertedIntoToolMadeFiles) {
    Tool("convert -size 20x10 xc:red xc:green xc:blue -compress lzw " + Q("three.tif"));
    struct TInsert {
        int32_t index;
        int32_t newPage;
    };
    for (const TInsert& c : {TInsert{0, 0}, TInsert{1, 1}, TInsert{10, 3}}) {
        SCOPED_TRACE(c.index);
        std::filesystem::copy_file(P("three.tif"), P("four.tif"), std::filesystem::copy_options::overwrite_existing);
        std::unique_ptr<TIEBitmap> src = MakePicture(TPicKind::Colour, ie24RGB, 31, 17);
        TIOParamsVals p;
        p.TIFF_ImageIndex = c.index;
        p.TIFF_Compression = 5;
        bool aborting = false;
        TIEProgressRecord progress(aborting);
        {
            TIEWideFileStream f(P("four.tif").string(), fmOpenReadWrite);
            EXPECT_EQ(EncodeTiffStream(f, true, src.get(), progress, p), 4);
        }
        ASSERT_FALSE(aborting);
        ExpectTiffinfoAccepts(P("four.tif"));
        const std::string info = Tool("tiffinfo " + Q("four.tif") + " 2>&1");
        std::vector<std::string> sizes;
        static const std::regex size(R"(Image Width: (\d+) Image Length: (\d+))");
        for (std::sregex_iterator i(info.begin(), info.end(), size), end; i != end; ++i) sizes.push_back((*i)[1]);
        ASSERT_EQ(sizes.size(), 4u);
        for (int32_t k = 0; k < 4; ++k) EXPECT_EQ(sizes[k], k == c.newPage ? "31" : "20") << k;
        const TPicture page = ParsePnm(Tool("convert " + Q("four.tif") + "[" + std::to_string(c.newPage) +
                                            "] -depth 8 ppm:-"));
        EXPECT_EQ(page.samples, Expected(*src));
    }

    // A big-endian file and a BigTIFF (its header and links are of 64 bits)
    // are refused and left byte for byte.
    std::unique_ptr<TIEBitmap> src = MakePicture(TPicKind::Colour, ie24RGB, 31, 17);
    for (const char* option : {"-B", "-8"}) {
        SCOPED_TRACE(option);
        Tool(std::string("tiffcp ") + option + " " + Q("three.tif") + " " + Q("other.tif"));
        const std::vector<uint8_t> before = ReadFileBytes(P("other.tif"));
        TIOParamsVals p;
        bool aborting = false;
        TIEProgressRecord progress(aborting);
        {
            TIEWideFileStream f(P("other.tif").string(), fmOpenReadWrite);
            EXPECT_EQ(EncodeTiffStream(f, true, src.get(), progress, p), 0);
        }
        EXPECT_TRUE(aborting);
        EXPECT_EQ(ReadFileBytes(P("other.tif")), before);
    }

    // An insert whose writing falls short (a full disk) leaves the file as it
    // was: what it appended goes again, and it counts no pages.
    class TShortStream : public TMemoryStream {
    public:
        int64_t room = INT64_MAX;
        int64_t Write(const void* buffer, int64_t count) override {
            const int64_t n = std::clamp<int64_t>(room - Position(), 0, count);
            return n > 0 ? TMemoryStream::Write(buffer, n) : 0;
        }
    };
    const std::vector<uint8_t> three = ReadFileBytes(P("three.tif"));
    TShortStream shortStream;
    shortStream.WriteBuffer(three.data(), int64_t(three.size()));
    shortStream.room = int64_t(three.size()) + 100;
    shortStream.Seek(0, soBeginning);
    TIOParamsVals p;
    p.TIFF_ImageIndex = 1;
    bool aborting = false;
    TIEProgressRecord progress(aborting);
    EXPECT_EQ(EncodeTiffStream(shortStream, true, src.get(), progress, p), 0);
    EXPECT_TRUE(aborting);
    EXPECT_EQ(std::vector<uint8_t>(shortStream.Memory(), shortStream.Memory() + shortStream.Size()), three);
}

// EXIF fields written into a TIFF are what exiftool reads.
TEST_F(TiffWrite, ExifTagsReadBackByExiftool) {
    TImageIO io;
    std::unique_ptr<TIEBitmap> src = MakePicture(TPicKind::Colour, ie24RGB);
    io.IEBitmap()->Assign(src.get());
    TIOParamsVals& p = io.Params();
    p.EXIF_Present = true;
    p.EXIF_Make = "Vyrobce";
    p.EXIF_Model = "Model 7";
    p.EXIF_Artist = "Jan Novak";
    p.EXIF_DateTimeOriginal = "2024:05:06 07:08:09";
    p.SetEXIFExposureTime(0.01);
    p.SetEXIFFNumber(5.6);
    p.EXIF_GPSVersionID = "2.2.0.0";
    p.EXIF_GPSLatitudeRef = "N";
    p.EXIF_GPSLatitude = {50, 1, 5, 1, 30, 1};
    io.WriteFile(P("e.tif").string());
    ASSERT_FALSE(io.Aborting());
    ExpectTiffinfoAccepts(P("e.tif"));
    const std::string out = Tool("exiftool -s -s -s -n -Make -Model -Artist -DateTimeOriginal -ExposureTime -FNumber "
                                 "-GPSLatitude " + Q("e.tif"));
    EXPECT_EQ(out, "Vyrobce\nModel 7\nJan Novak\n2024:05:06 07:08:09\n0.01\n5.6\n50.0916666666667\n");
    EXPECT_EQ(ParsePnm(Tool("tifftopnm -quiet " + Q("e.tif"))).samples, Expected(*src));
}

// PackBits: runs of four or more, literals of at most 128 bytes.
TEST(TiffPackBits, RunsAndLiterals) {
    struct TRow {
        std::vector<uint8_t> row, packed;
    };
    std::vector<uint8_t> long130(130);
    for (size_t i = 0; i < long130.size(); ++i) long130[i] = uint8_t(i);
    std::vector<uint8_t> long130Packed = {127};
    long130Packed.insert(long130Packed.end(), long130.begin(), long130.begin() + 128);
    long130Packed.insert(long130Packed.end(), {1, 128, 129});
    const TRow rows[] = {
        {{}, {}},
        {{7}, {0, 7}},
        {{1, 1, 1, 2}, {3, 1, 1, 1, 2}},
        {{1, 1, 1, 1, 2}, {uint8_t(-3), 1, 0, 2}},
        {{3, 4, 5, 5, 5, 5, 5, 6}, {1, 3, 4, uint8_t(-4), 5, 0, 6}},
        {std::vector<uint8_t>(130, 9), {uint8_t(-127), 9, 1, 9, 9}},
        {long130, long130Packed},
    };
    for (const TRow& r : rows) {
        std::vector<uint8_t> out;
        EncodePackBitsRow(r.row.data(), int32_t(r.row.size()), out);
        EXPECT_EQ(out, r.packed) << r.row.size();
    }
}

}  // namespace

namespace {

// The editor writes an old-style JPEG page with its one strip at the scan of
// the interchange data, whatever the strip said before.
TEST_F(TiffWrite, EditorRewritesOldStyleJpegStripAtTheScan) {
    TImageIO io;
    std::unique_ptr<TIEBitmap> src = MakePicture(TPicKind::Colour, ie24RGB);
    io.IEBitmap()->Assign(src.get());
    io.Params().TIFF_Compression = 6;
    io.WriteFile(P("o.tif").string());
    ASSERT_FALSE(io.Aborting());
    TIETIFFHandler h;
    ASSERT_TRUE(h.ReadFile(P("o.tif").string()));
    EXPECT_EQ(h.FindTag(0, 273), -1);
    h.SetTag(0, 305, std::string("Zorka"));
    ASSERT_TRUE(h.WriteFile(P("o2.tif").string()));
    const auto d = TiffDump(P("o2.tif")).at(0);
    ASSERT_EQ(d.at(273).count, 1u);
    const std::vector<uint8_t> bytes = ReadFileBytes(P("o2.tif"));
    const size_t strip = std::stoul(d.at(273).values.at(0)), jpeg = std::stoul(d.at(513).values.at(0));
    EXPECT_EQ(bytes.at(jpeg), 0xFF);
    EXPECT_EQ(bytes.at(jpeg + 1), 0xD8);
    EXPECT_EQ(bytes.at(strip), 0xFF);
    EXPECT_EQ(bytes.at(strip + 1), 0xDA);
    EXPECT_EQ(std::stoul(d.at(279).values.at(0)), std::stoul(d.at(514).values.at(0)) - (strip - jpeg));
    TImageIO back;
    back.ReadFile(P("o2.tif").string());
    ASSERT_FALSE(back.Aborting());
    EXPECT_GT(Psnr(*back.IEBitmap(), *src), 25);
}

// The 23 EXIF and TIFF tags go into a file that holds its pixels already; a
// file of the other byte order gets none of them, and one that is no TIFF is
// left alone.
TEST_F(TiffWrite, ExifTagsInjectedIntoAnExistingFile) {
    Tool("convert rose: -compress lzw " + Q("in.tif"));
    TIOParamsVals p;
    p.EXIF_Present = true;
    p.EXIF_Make = "Vyrobce";
    p.EXIF_Model = "Model 7";
    p.EXIF_Software = "Zorka";
    p.SetEXIFExposureTime(0.01);
    p.EXIF_GPSVersionID = "2.2.0.0";
    p.EXIF_GPSLatitudeRef = "S";
    p.EXIF_GPSLatitude = {10, 1, 30, 1, 0, 1};
    ASSERT_TRUE(InjectTiffExifTags(nullptr, nullptr, P("in.tif").string(), p, 0, P("out.tif").string()));
    ExpectTiffinfoAccepts(P("out.tif"));
    EXPECT_EQ(Tool("exiftool -s -s -s -n -Make -Model -Software -ExposureTime -GPSLatitude " + Q("out.tif")),
              "Vyrobce\nModel 7\nZorka\n0.01\n-10.5\n");
    EXPECT_EQ(Tool("tifftopnm -quiet " + Q("out.tif")), Tool("tifftopnm -quiet " + Q("in.tif")));

    // Through streams, written back over the input at its position.
    TMemoryStream s(ReadFileBytes(P("in.tif")));
    ASSERT_TRUE(InjectTiffExifTags(&s, &s, "", p, 0, ""));
    WriteFileBytes(P("mem.tif"), s.Bytes());
    EXPECT_EQ(Tool("exiftool -s -s -s -Make " + Q("mem.tif")), "Vyrobce\n");

    Tool("tiffcp -B " + Q("in.tif") + " " + Q("big.tif"));
    ASSERT_TRUE(InjectTiffExifTags(nullptr, nullptr, P("big.tif").string(), p, 0, P("big2.tif").string()));
    EXPECT_EQ(Tool("exiftool -s -s -s -Make " + Q("big2.tif")), "");
    EXPECT_EQ(RunTool("tiffcmp " + Q("big.tif") + " " + Q("big2.tif")).exitCode, 0);

    WriteFileBytes(P("junk.tif"), {'X', 'X', 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_FALSE(InjectTiffExifTags(nullptr, nullptr, P("junk.tif").string(), p, 0, P("junk.tif").string()));
    EXPECT_EQ(ReadFileBytes(P("junk.tif")).size(), 10u);
}

}  // namespace
