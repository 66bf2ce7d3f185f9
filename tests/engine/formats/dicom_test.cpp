// The DICOM reader: data sets made by dcmtk (img2dcm, dcmodify, dcmcjpeg,
// dcmcrle, dcmconv, dcmcjpls) read through the input/output object and
// compared with the samples dcmtk itself decodes (dcmdjpeg, dcmdrle, then
// dcmdump +W), as stored for 8 bits and stretched over the whole range for
// more, as the reader shows them, and with dcmtk's own views (dcmj2pnm, and
// its min-max view dcm2pnm +Wm); JPEG 2000 frames of opj_compress
// wrapped in data sets built here and checked by dcmdump; data sets built
// byte by byte for the layouts and the mended faults; every cut of valid
// files ending cleanly.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <fstream>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "codeckit.h"
#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/ieguard.h"
#include "core/iestreams.h"
#include "enginetest.h"
#include "formats/dicom/iedicom.h"
#include "io/iedetect.h"
#include "io/ieimageio.h"
#include "meta/ieparams.h"
#include "testsupport.h"

using namespace ie;
using namespace testsupport;

namespace {

constexpr int kW = 37, kH = 23;

std::vector<uint8_t> LE16(uint16_t v) {
    return {uint8_t(v), uint8_t(v >> 8)};
}
std::vector<uint8_t> LE32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& what) {
    to.insert(to.end(), what.begin(), what.end());
}

// A data set in explicit VR little-endian, built element by element.
struct DataSet {
    std::vector<uint8_t> body;

    DataSet& Element(uint16_t g, uint16_t e, const char* vr, std::vector<uint8_t> value) {
        if (value.size() % 2) value.push_back(std::strcmp(vr, "UI") == 0 || std::strcmp(vr, "OB") == 0 ? 0 : ' ');
        Append(body, LE16(g));
        Append(body, LE16(e));
        body.insert(body.end(), vr, vr + 2);
        const bool longForm = std::strcmp(vr, "OB") == 0 || std::strcmp(vr, "OW") == 0 || std::strcmp(vr, "SQ") == 0 ||
                              std::strcmp(vr, "UN") == 0;
        if (longForm) {
            Append(body, {0, 0});
            Append(body, LE32(uint32_t(value.size())));
        } else {
            Append(body, LE16(uint16_t(value.size())));
        }
        Append(body, value);
        return *this;
    }
    DataSet& US(uint16_t g, uint16_t e, uint16_t v) { return Element(g, e, "US", LE16(v)); }
    DataSet& Text(uint16_t g, uint16_t e, const char* vr, const std::string& s) {
        return Element(g, e, vr, std::vector<uint8_t>(s.begin(), s.end()));
    }
    // The image attributes of group 0028.
    DataSet& Image(int columns, int rows, int samples, int allocated, int stored, int representation,
                   const std::string& photometric) {
        US(0x0028, 0x0002, uint16_t(samples));
        Text(0x0028, 0x0004, "CS", photometric);
        if (samples == 3) US(0x0028, 0x0006, 0);
        US(0x0028, 0x0010, uint16_t(rows));
        US(0x0028, 0x0011, uint16_t(columns));
        US(0x0028, 0x0100, uint16_t(allocated));
        US(0x0028, 0x0101, uint16_t(stored));
        US(0x0028, 0x0102, uint16_t(stored - 1));
        return US(0x0028, 0x0103, uint16_t(representation));
    }
    DataSet& Pixels(const std::vector<uint8_t>& bytes) { return Element(0x7FE0, 0x0010, "OW", bytes); }
    // Encapsulated frames: the offset table (its entries as given) and one item a frame.
    DataSet& Encapsulated(const std::vector<std::vector<uint8_t>>& frames, const std::vector<uint32_t>& table) {
        Append(body, {0xE0, 0x7F, 0x10, 0x00, 'O', 'B', 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
        Append(body, {0xFE, 0xFF, 0x00, 0xE0});
        Append(body, LE32(uint32_t(table.size() * 4)));
        for (uint32_t t : table) Append(body, LE32(t));
        for (std::vector<uint8_t> f : frames) {
            if (f.size() % 2) f.push_back(0);
            Append(body, {0xFE, 0xFF, 0x00, 0xE0});
            Append(body, LE32(uint32_t(f.size())));
            Append(body, f);
        }
        Append(body, {0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0});
        return *this;
    }

    // Preamble, "DICM", the meta group with the transfer syntax, the data set.
    std::vector<uint8_t> File(const std::string& transferSyntax = "1.2.840.10008.1.2.1") const {
        DataSet meta;
        meta.Element(0x0002, 0x0001, "OB", {0, 1});
        meta.Text(0x0002, 0x0002, "UI", "1.2.840.10008.5.1.4.1.1.7");
        meta.Text(0x0002, 0x0003, "UI", "1.2.3.4.5.6.7");
        meta.Text(0x0002, 0x0010, "UI", transferSyntax);
        DataSet group;
        group.Element(0x0002, 0x0000, "UL", LE32(uint32_t(meta.body.size())));
        std::vector<uint8_t> f(128, 0);
        Append(f, {'D', 'I', 'C', 'M'});
        Append(f, group.body);
        Append(f, meta.body);
        Append(f, body);
        return f;
    }
};

std::vector<uint8_t> Words(const std::vector<uint16_t>& v) {
    std::vector<uint8_t> b;
    for (uint16_t s : v) Append(b, LE16(s));
    return b;
}

// What the reader shows: every value stretched over 0..max by the smallest
// and largest value there is.
std::vector<uint16_t> Stretch(const std::vector<double>& v, double max) {
    double lo = v[0], hi = v[0];
    for (double x : v) lo = std::min(lo, x), hi = std::max(hi, x);
    std::vector<uint16_t> out;
    for (double x : v) out.push_back(uint16_t(std::trunc((x - lo) / (hi - lo) * max)));
    return out;
}

// The grey samples of a Grey16 or ie8g bitmap, rows from the top.
std::vector<uint16_t> GreySamples(TIEBitmap& b) {
    std::vector<uint16_t> v;
    for (int32_t y = 0; y < b.Height(); ++y) {
        const uint8_t* row = b.RowPointer(y);
        for (int32_t x = 0; x < b.Width(); ++x)
            v.push_back(b.PixelFormat() == Grey16 ? LoadLE16(row + 2 * x) : row[x]);
    }
    return v;
}

class DicomTest : public EngineTest {
protected:
    // The samples of a grey source: a ramp over [low, high] with a pattern,
    // different for each frame.
    static std::vector<uint16_t> Ramp(int frames, int low, int high) {
        std::vector<uint16_t> v;
        for (int f = 0; f < frames; ++f)
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x)
                    v.push_back(uint16_t(low + (x * 131 + y * 71 + f * 977 + (x * y) % 13) % (high - low + 1)));
        // The extremes are there once in every frame.
        for (int f = 0; f < frames; ++f) {
            v[size_t(f * kW * kH)] = uint16_t(low);
            v[size_t(f * kW * kH + 1)] = uint16_t(high);
        }
        return v;
    }

    // A grey data set made by img2dcm and dcmodify from raw samples (16-bit
    // words when bits allocated is 16, else bytes).
    void MakeGrey(const std::string& name, int allocated, int stored, const std::vector<uint16_t>& samples,
                  int frames = 1) {
        std::vector<uint8_t> raw;
        for (uint16_t s : samples)
            if (allocated == 16)
                Append(raw, LE16(s));
            else
                raw.push_back(uint8_t(s));
        // dcmodify takes only values of even length.
        if (raw.size() % 2) raw.push_back(0);
        WriteFileBytes(P(name + ".raw"), raw);
        Tool("convert -size " + std::to_string(kW) + "x" + std::to_string(kH) + " xc:gray bmp3:" + Q(name + ".bmp"));
        Tool("img2dcm -i BMP " + Q(name + ".bmp") + " " + Q(name));
        Tool("dcmodify -nb -m '(0028,0002)=1' -m '(0028,0004)=MONOCHROME2' -e '(0028,0006)' -m '(0028,0100)=" +
             std::to_string(allocated) + "' -m '(0028,0101)=" + std::to_string(stored) + "' -m '(0028,0102)=" +
             std::to_string(stored - 1) + "' -m '(0028,0103)=0'" +
             (frames > 1 ? " -i '(0028,0008)=" + std::to_string(frames) + "'" : std::string()) + " -mf '(7fe0,0010)=" +
             P(name + ".raw").string() + "' " + Q(name));
    }

    // The samples dcmtk decodes from a file, as stored (dcmdump +W of the
    // file made uncompressed by dcmtk's own decoders).
    std::vector<uint16_t> DcmtkSamples(const std::string& name, int allocated) {
        const std::string plain = name + ".plain.dcm";
        Tool("dcmdjpeg " + Q(name) + " " + Q(name + ".dj") + " 2>/dev/null || cp " + Q(name) + " " + Q(name + ".dj"));
        Tool("dcmdrle " + Q(name + ".dj") + " " + Q(name + ".dr") + " 2>/dev/null || cp " + Q(name + ".dj") + " " +
             Q(name + ".dr"));
        Tool("dcmconv +te " + Q(name + ".dr") + " " + Q(plain));
        std::filesystem::remove_all(P(name + ".w"));
        std::filesystem::create_directories(P(name + ".w"));
        Tool("dcmdump +W " + Q(name + ".w") + " " + Q(plain) + " >/dev/null");
        std::vector<uint8_t> raw;
        for (const auto& e : std::filesystem::directory_iterator(P(name + ".w"))) raw = ReadFileBytes(e.path());
        std::vector<uint16_t> v;
        if (allocated == 16)
            for (size_t i = 0; i + 1 < raw.size(); i += 2) v.push_back(LoadLE16(&raw[i]));
        else
            v.assign(raw.begin(), raw.end());
        // An odd count of 8-bit samples is padded to an even length.
        if (v.size() > size_t(kW * kH)) v.resize(size_t(kW * kH));
        return v;
    }

    std::unique_ptr<TIEBitmap> Read(const std::string& name, int32_t index = 0, bool expectOk = true) {
        auto bitmap = std::make_unique<TIEBitmap>();
        TImageIO io(bitmap.get());
        io.Params().SetImageIndex(index);
        io.ReadFile(P(name).string());
        lastIndex = io.Params().ImageIndex();
        lastCount = io.Params().ImageCount();
        lastBits = io.Params().BitsPerSample;
        if (expectOk) EXPECT_FALSE(io.Aborting()) << name << ": " << LastReaderError();
        return bitmap;
    }

    void Write(const std::string& name, const std::vector<uint8_t>& bytes) { WriteFileBytes(P(name), bytes); }

    int32_t lastIndex = 0, lastCount = 0, lastBits = 0;
};

std::vector<double> AsDoubles(const std::vector<uint16_t>& v) {
    return std::vector<double>(v.begin(), v.end());
}

TEST_F(DicomTest, ReadsGreyDataSetsOfDcmtk) {
    // 12 stored bits, 16 stored bits with values above 32767, 8 bits.
    MakeGrey("g12.dcm", 16, 12, Ramp(1, 1000, 3000));
    MakeGrey("g16.dcm", 16, 16, Ramp(1, 300, 65000));
    MakeGrey("g8.dcm", 8, 8, Ramp(1, 20, 230));
    MakeGrey("g6.dcm", 8, 6, Ramp(1, 0, 63));
    // Signed 8-bit samples.
    std::filesystem::copy_file(P("g8.dcm"), P("s8.dcm"));
    Tool("dcmodify -nb -m '(0028,0103)=1' " + Q("s8.dcm"));
    // The same 8-bit samples with a rescale: compressed frames of it are
    // scaled and stretched, uncompressed ones shown as stored.
    std::filesystem::copy_file(P("g8.dcm"), P("g8r.dcm"));
    Tool("dcmodify -nb -i '(0028,1052)=-10' -i '(0028,1053)=2' " + Q("g8r.dcm"));
    struct Case {
        const char* source;
        const char* command;  // makes "out.dcm" from "in.dcm"
        bool stretched;       // over the smallest and largest value
    };
    const Case cases[] = {
        {"g12.dcm", "cp in.dcm out.dcm", true},
        {"g12.dcm", "dcmconv +tb in.dcm out.dcm", true},
        {"g12.dcm", "dcmconv -F +ti in.dcm out.dcm", true},
        {"g12.dcm", "dcmconv +td in.dcm out.dcm", true},
        {"g12.dcm", "dcmcrle in.dcm out.dcm", true},
        {"g12.dcm", "dcmcjpeg +e1 in.dcm out.dcm", true},
        {"g12.dcm", "dcmcjpeg +el +sv 1 in.dcm out.dcm", true},
        {"g12.dcm", "dcmcjpeg +el +sv 2 in.dcm out.dcm", true},
        {"g12.dcm", "dcmcjpeg +el +sv 3 in.dcm out.dcm", true},
        {"g12.dcm", "dcmcjpeg +el +sv 4 in.dcm out.dcm", true},
        {"g12.dcm", "dcmcjpeg +el +sv 5 in.dcm out.dcm", true},
        {"g12.dcm", "dcmcjpeg +el +sv 6 in.dcm out.dcm", true},
        {"g12.dcm", "dcmcjpeg +el +sv 7 in.dcm out.dcm", true},
        {"g16.dcm", "cp in.dcm out.dcm", true},
        {"g16.dcm", "dcmconv +tb in.dcm out.dcm", true},
        {"g16.dcm", "dcmcrle in.dcm out.dcm", true},
        {"g16.dcm", "dcmcjpeg +e1 in.dcm out.dcm", true},
        {"g16.dcm", "dcmcjpeg +el +sv 6 in.dcm out.dcm", true},
        {"g8.dcm", "cp in.dcm out.dcm", false},
        {"g8.dcm", "dcmconv -F +ti in.dcm out.dcm", false},
        {"g8.dcm", "dcmconv +tb in.dcm out.dcm", false},
        // 8-bit samples read as stored however they are coded, as dcm2pnm shows them.
        {"g8.dcm", "dcmcrle in.dcm out.dcm", false},
        {"g8.dcm", "dcmcjpeg +e1 in.dcm out.dcm", false},
        {"g8.dcm", "dcmcjpeg +el +sv 4 in.dcm out.dcm", false},
        {"g8.dcm", "dcmcjpeg +el +sv 7 in.dcm out.dcm", false},
        {"g8.dcm", "dcmconv +td in.dcm out.dcm", false},
        {"g8.dcm", "dcmcjpeg +eb in.dcm out.dcm", false},
        // 6 stored bits are shown shifted up to 8, from every coding.
        {"g6.dcm", "cp in.dcm out.dcm", false},
        {"g6.dcm", "dcmcrle in.dcm out.dcm", false},
        {"g6.dcm", "dcmcjpeg +e1 in.dcm out.dcm", false},
        // Signed samples show from −128 up.
        {"s8.dcm", "cp in.dcm out.dcm", false},
        {"s8.dcm", "dcmcrle in.dcm out.dcm", false},
        {"s8.dcm", "dcmcjpeg +e1 in.dcm out.dcm", false},
        {"g8r.dcm", "cp in.dcm out.dcm", false},
        {"g8r.dcm", "dcmcrle in.dcm out.dcm", true},
        {"g8r.dcm", "dcmcjpeg +e1 in.dcm out.dcm", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + ": " + c.command);
        std::filesystem::copy_file(P(c.source), P("in.dcm"), std::filesystem::copy_options::overwrite_existing);
        std::filesystem::remove(P("out.dcm"));
        Tool("cd " + Quote(dir.path()) + " && " + c.command);
        const std::string source = c.source;
        const bool eight = source == "g8.dcm" || source == "g8r.dcm" || source == "g6.dcm" || source == "s8.dcm";
        const std::vector<uint16_t> exact = DcmtkSamples("out.dcm", eight ? 8 : 16);
        auto ours = Read("out.dcm");
        ASSERT_EQ(ours->Width(), kW);
        ASSERT_EQ(ours->Height(), kH);
        ASSERT_EQ(ours->PixelFormat(), eight ? ie8g : Grey16);
        std::vector<uint16_t> shown = exact;
        for (uint16_t& v : shown) v = uint16_t(source == "g6.dcm" ? v << 2 : source == "s8.dcm" ? v ^ 0x80 : v);
        EXPECT_EQ(GreySamples(*ours), c.stretched ? Stretch(AsDoubles(exact), eight ? 255 : 65535) : shown);
        const int bits = source == "g12.dcm" ? 12 : source == "g6.dcm" ? 6 : eight ? 8 : 16;
        EXPECT_EQ(lastBits, bits);

        // dcmtk's own view: as stored for 8 bits without a window, its
        // min-max view for the stretched 16-bit ones to one step of 8 bits (of
        // 8-bit data it counts the byte that pads an odd length as a sample).
        if (source == "g8.dcm" || source == "s8.dcm") {
            Tool("dcmj2pnm " + Q("out.dcm") + " " + Q("view.pgm"));
            auto view = ReadPnmFile(P("view.pgm"));
            ASSERT_TRUE(view);
            EXPECT_EQ(GreySamples(*ours), GreySamples(*view));
        }
        if (c.stretched && !eight) {
            Tool("dcm2pnm +Wm " + Q("out.dcm.plain.dcm") + " " + Q("view.pgm"));
            auto view = ReadPnmFile(P("view.pgm"));
            ASSERT_TRUE(view);
            const std::vector<uint16_t> theirs = GreySamples(*view);
            const std::vector<uint16_t> mine = GreySamples(*ours);
            int worst = 0;
            for (size_t i = 0; i < mine.size(); ++i)
                worst = std::max(worst, std::abs(int(mine[i] >> 8) - int(theirs[i])));
            EXPECT_LE(worst, 1);
        }
    }
}

TEST_F(DicomTest, ReadsColourDataSetsOfDcmtk) {
    MakeBlendPicture(P("src.ppm"));
    Tool("convert " + Q("src.ppm") + " bmp3:" + Q("src.bmp"));
    Tool("cjpeg -quality 90 " + Q("src.ppm") + " > " + Q("src.jpg"));
    Tool("convert " + Q("src.ppm") + " -colorspace gray -depth 8 " + Q("grey.pgm"));
    Tool("cjpeg -grayscale -quality 90 " + Q("src.ppm") + " > " + Q("grey.jpg"));
    Tool("img2dcm -i BMP " + Q("src.bmp") + " " + Q("rgb.dcm"));
    Tool("img2dcm " + Q("src.jpg") + " " + Q("rgbjpeg.dcm"));
    Tool("img2dcm " + Q("grey.jpg") + " " + Q("greyjpeg.dcm"));
    Tool("dcmcrle " + Q("rgb.dcm") + " " + Q("rgbrle.dcm"));
    Tool("dcmcjpeg +e1 " + Q("rgb.dcm") + " " + Q("rgblossless.dcm"));
    // 8-bit samples of an OW value, which big-endian data sets swap in pairs.
    Tool("dcmconv +tb " + Q("rgb.dcm") + " " + Q("rgbbe.dcm"));

    auto source = ReadPnmFile(P("src.ppm"));
    for (const char* name : {"rgb.dcm", "rgbrle.dcm", "rgblossless.dcm", "rgbbe.dcm"}) {
        SCOPED_TRACE(name);
        auto ours = Read(name);
        EXPECT_EQ(ours->PixelFormat(), ie24RGB);
        EXPECT_EQ(PixelDiff(*ours, *source), "");
    }
    {
        auto ours = Read("rgbjpeg.dcm");
        auto djpeg = DecodeWithTool(TRefDecoder::Djpeg, P("src.jpg"));
        EXPECT_EQ(PixelDiff(*ours, *djpeg), "");
    }
    {
        // A grey JPEG frame keeps its values, as the JPEG file would give them.
        auto ours = Read("greyjpeg.dcm");
        auto djpeg = DecodeWithTool(TRefDecoder::Djpeg, P("grey.jpg"));
        ASSERT_EQ(ours->PixelFormat(), ie8g);
        EXPECT_EQ(GreySamples(*ours), GreySamples(*djpeg));
    }
}

TEST_F(DicomTest, ColourReadsAsDcmtkShowsIt) {
    // An even width, as 4:2:2 data has.
    constexpr int32_t w = 38;
    Tool("convert -size 38x23 xc: -sparse-color bilinear '0,0 red 37,0 yellow 0,22 blue 37,22 white' -depth 8 " +
         Q("src.ppm"));
    Tool("convert " + Q("src.ppm") + " bmp3:" + Q("src.bmp"));
    Tool("img2dcm -i BMP " + Q("src.bmp") + " " + Q("rgb.dcm"));
    // JPEG frames of untransformed red, green and blue beside a JFIF marker,
    // which alone would make them YCbCr: components named R, G, B ...
    Tool("cjpeg -rgb -quality 95 " + Q("src.ppm") + " > " + Q("rgb.jpg"));
    Tool("cp " + Q("rgb.jpg") + " " + Q("named.jpg") + " && exiftool -q -overwrite_original -Adobe:all= " +
         Q("named.jpg") + " && exiftool -q -overwrite_original -JFIF:XResolution=72 " + Q("named.jpg"));
    // ... and an Adobe marker of transform 0, given a JFIF marker by hand.
    std::vector<uint8_t> adobe = ReadFileBytes(P("rgb.jpg"));
    const std::vector<uint8_t> jfif = {0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    adobe.insert(adobe.begin() + 2, jfif.begin(), jfif.end());
    Write("adobe.jpg", adobe);
    for (const char* name : {"named", "adobe"}) {
        const std::string dcm = std::string(name) + ".dcm";
        Tool("img2dcm " + Q(std::string(name) + ".jpg") + " " + Q(dcm));
        Tool("dcmodify -nb -m '(0028,0004)=RGB' " + Q(dcm));
    }
    // RGB kept by dcmcjpeg (an Adobe marker alone), and YCbCr as dcmtk
    // leaves it uncompressed (YBR_FULL), the same run-length coded, and 4:2:2
    // data of two bytes a pixel made here from the picture.
    Tool("dcmcjpeg +eb +cr " + Q("rgb.dcm") + " " + Q("kept.dcm"));
    Tool("dcmcjpeg +eb +s4 " + Q("rgb.dcm") + " " + Q("ybr.jpeg.dcm") + " && dcmdjpeg +cn " + Q("ybr.jpeg.dcm") + " " +
         Q("ybr.dcm"));
    Tool("dcmcrle " + Q("ybr.dcm") + " " + Q("ybrrle.dcm"));
    auto source = ReadPnmFile(P("src.ppm"));
    ASSERT_TRUE(source);
    // Y1 Y2 Cb Cr for each two pixels.
    std::vector<uint8_t> pairs;
    std::vector<uint8_t> y, cbv, crv;
    for (int32_t row = 0; row < kH; ++row)
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* p = source->RowPointer(row) + 3 * x;
            const double r = p[2], g = p[1], b = p[0];
            auto byte = [](double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); };
            y.push_back(byte(0.299 * r + 0.587 * g + 0.114 * b));
            cbv.push_back(byte(-0.168736 * r - 0.331264 * g + 0.5 * b + 128));
            crv.push_back(byte(0.5 * r - 0.418688 * g - 0.081312 * b + 128));
        }
    for (size_t i = 0; i < y.size(); i += 2)
        pairs.insert(pairs.end(), {y[i], y[i + 1], uint8_t((cbv[i] + cbv[i + 1] + 1) / 2),
                                   uint8_t((crv[i] + crv[i + 1] + 1) / 2)});
    Write("ybr422.dcm", DataSet().Image(w, kH, 3, 8, 8, 0, "YBR_FULL_422").Element(0x7FE0, 0x0010, "OB", pairs).File());

    for (const char* name : {"named.dcm", "adobe.dcm", "kept.dcm", "ybr.dcm", "ybrrle.dcm", "ybr422.dcm"}) {
        SCOPED_TRACE(name);
        Tool("dcmdjpeg " + Q(name) + " " + Q("plain.dcm") + " 2>/dev/null || dcmdrle " + Q(name) + " " +
             Q("plain.dcm") + " 2>/dev/null || cp " + Q(name) + " " + Q("plain.dcm"));
        Tool("dcm2pnm " + Q("plain.dcm") + " " + Q("theirs.ppm"));
        auto theirs = ReadPnmFile(P("theirs.ppm"));
        ASSERT_TRUE(theirs);
        auto ours = Read(name);
        ASSERT_EQ(ours->PixelFormat(), ie24RGB);
        // dcmtk converts YCbCr about 127.5 and truncates: 2 steps from
        // the rounded conversion about 128.
        EXPECT_LE(MaxDifference(*ours, *theirs), 2);
        EXPECT_GT(Psnr(*ours, *source), 38);
    }
    // Palettes of dcmquant: 8-bit entries two to a word, as stored and
    // run-length coded.
    Tool("dcmquant " + Q("rgb.dcm") + " " + Q("palette.dcm") + " && dcmcrle " + Q("palette.dcm") + " " +
         Q("paletterle.dcm"));
    Tool("dcm2pnm " + Q("palette.dcm") + " " + Q("theirs.ppm"));
    auto theirs = ReadPnmFile(P("theirs.ppm"));
    ASSERT_TRUE(theirs);
    for (const char* name : {"palette.dcm", "paletterle.dcm"}) {
        SCOPED_TRACE(name);
        auto ours = Read(name);
        EXPECT_EQ(PixelDiff(*ours, *theirs), "");
    }
}

TEST_F(DicomTest, SelectsFramesWithAndWithoutOffsetTables) {
    const std::vector<uint16_t> all = Ramp(3, 100, 4000);
    MakeGrey("multi.dcm", 16, 12, all, 3);
    Tool("dcmcjpeg +e1 +ot " + Q("multi.dcm") + " " + Q("table.dcm"));
    Tool("dcmcjpeg +e1 -ot " + Q("multi.dcm") + " " + Q("notable.dcm"));
    Tool("dcmcrle -ot " + Q("multi.dcm") + " " + Q("rlenotable.dcm"));
    // Deflated: the frames before the one asked for are inflated and passed.
    Tool("dcmconv +td " + Q("multi.dcm") + " " + Q("deflated.dcm"));
    const size_t frame = size_t(kW * kH);
    for (const char* name : {"multi.dcm", "table.dcm", "notable.dcm", "rlenotable.dcm", "deflated.dcm"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(CountDicomFrames(P(name).string()), 3);
        for (int32_t index : {0, 1, 10}) {
            const int32_t f = std::min(index, 2);
            auto ours = Read(name, index);
            const std::vector<uint16_t> one(all.begin() + long(f * frame), all.begin() + long((f + 1) * frame));
            EXPECT_EQ(GreySamples(*ours), Stretch(AsDoubles(one), 65535)) << "index " << index;
            EXPECT_EQ(lastIndex, f);
            EXPECT_EQ(lastCount, 3);
        }
    }
}

TEST_F(DicomTest, RefusesWhatItCannotDecode) {
    MakeGrey("g12.dcm", 16, 12, Ramp(1, 0, 4095));
    Tool("dcmcjpls " + Q("g12.dcm") + " " + Q("jpegls.dcm"));
    auto b = Read("jpegls.dcm", 0, false);
    EXPECT_NE(LastReaderError().find("1.2.840.10008.1.2.4.80"), std::string::npos) << LastReaderError();

    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        const char* message;
    };
    const std::vector<uint8_t> pixels = Words(Ramp(1, 0, 4095));
    const Case cases[] = {
        {"MPEG-2", DataSet().Image(kW, kH, 1, 16, 12, 0, "MONOCHROME2").Pixels(pixels).File("1.2.840.10008.1.2.4.100"),
         "1.2.840.10008.1.2.4.100"},
        {"extended JPEG", DataSet().Image(kW, kH, 1, 16, 12, 0, "MONOCHROME2").Encapsulated({{1, 2, 3, 4}}, {}).File(
                              "1.2.840.10008.1.2.4.51"),
         "1.2.840.10008.1.2.4.51"},
        {"encapsulated data of an unknown syntax",
         DataSet().Image(kW, kH, 1, 16, 12, 0, "MONOCHROME2").Encapsulated({{1, 2, 3, 4}}, {}).File("1.2.3.4"),
         "encapsulated"},
        {"too few RLE segments", DataSet().Image(2, 2, 1, 16, 16, 0, "MONOCHROME2").Encapsulated({[] {
             std::vector<uint8_t> h = LE32(1);
             Append(h, LE32(64));
             h.resize(64, 0);
             Append(h, {3, 1, 2, 3, 4});
             return h;
         }()}, {}).File("1.2.840.10008.1.2.5"),
         "segment count"},
        {"an RLE item too short for its picture", DataSet().Image(4000, 4000, 1, 8, 8, 0, "MONOCHROME2").Encapsulated({[] {
             std::vector<uint8_t> h = LE32(1);
             Append(h, LE32(64));
             h.resize(64, 0);
             Append(h, {0x81, 0});
             return h;
         }()}, {}).File("1.2.840.10008.1.2.5"),
         "cannot hold"},
        {"pixels cut short", DataSet().Image(kW, kH, 1, 16, 12, 0, "MONOCHROME2").Pixels({1, 2, 3, 4}).File(),
         "pixel data"},
        {"no pixel data", DataSet().Image(kW, kH, 1, 16, 12, 0, "MONOCHROME2").File(), "no pixel data"},
        {"a missing frame item", DataSet().Image(2, 2, 1, 8, 8, 0, "MONOCHROME2").Text(0x0028, 0x0008, "IS", "3")
                                     .Encapsulated({{1, 2}}, {}).File("1.2.840.10008.1.2.5"),
         "item"},
        {"two samples per pixel", DataSet().Image(2, 2, 2, 8, 8, 0, "MONOCHROME2").Pixels(std::vector<uint8_t>(8)).File(),
         "samples per pixel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write("bad.dcm", c.file);
        TIEBitmap bitmap;
        TImageIO io(&bitmap);
        io.Params().SetImageIndex(2);
        io.ReadFile(P("bad.dcm").string());
        EXPECT_TRUE(io.Aborting());
        EXPECT_NE(LastReaderError().find(c.message), std::string::npos) << LastReaderError();
    }
}

TEST_F(DicomTest, JpegTwoThousandFramesKeepTheirPrecision) {
    // A 12-bit CT-like frame coded by opj_compress (lossless by default).
    const std::vector<uint16_t> samples = Ramp(1, 24, 4000);
    std::string pgm = "P5\n" + std::to_string(kW) + " " + std::to_string(kH) + "\n4095\n";
    std::vector<uint8_t> bytes(pgm.begin(), pgm.end());
    for (uint16_t s : samples) bytes.insert(bytes.end(), {uint8_t(s >> 8), uint8_t(s)});
    Write("ct.pgm", bytes);
    Tool("opj_compress -i " + Q("ct.pgm") + " -o " + Q("ct.j2k") + " -n 3 >/dev/null");
    const std::vector<uint8_t> stream = ReadFileBytes(P("ct.j2k"));
    for (const char* syntax : {"1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.4.91"}) {
        SCOPED_TRACE(syntax);
        Write("j2k.dcm", DataSet().Image(kW, kH, 1, 16, 12, 0, "MONOCHROME2").Encapsulated({stream}, {0}).File(syntax));
        EXPECT_NE(Tool("dcmdump " + Q("j2k.dcm")).find("PixelSequence"), std::string::npos);
        auto ours = Read("j2k.dcm");
        ASSERT_EQ(ours->PixelFormat(), Grey16);
        EXPECT_EQ(GreySamples(*ours), Stretch(AsDoubles(samples), 65535));
    }
    // The only frame split over two items, with no offset table.
    const size_t half = stream.size() / 4 * 2;
    Write("split.dcm", DataSet()
                           .Image(kW, kH, 1, 16, 12, 0, "MONOCHROME2")
                           .Encapsulated({{stream.begin(), stream.begin() + long(half)},
                                          {stream.begin() + long(half), stream.end()}},
                                         {})
                           .File("1.2.840.10008.1.2.4.91"));
    EXPECT_EQ(GreySamples(*Read("split.dcm")), Stretch(AsDoubles(samples), 65535));
}

TEST_F(DicomTest, ValueScaling) {
    struct Case {
        const char* name;
        int stored, representation;
        std::vector<uint16_t> words;
        std::vector<std::pair<uint16_t, std::string>> extra;  // (0028,xxxx) decimal strings
        std::vector<double> shown;                            // before the stretch
    };
    const Case cases[] = {
        // A 16-bit image of values 1000 to 3000 ends with 0 to 65535.
        {"stretch", 16, 0, {1000, 2000, 3000, 1500}, {}, {1000, 2000, 3000, 1500}},
        // Unsigned values above 32767 are not negative.
        {"unsigned above 32767", 16, 0, {100, 40000, 65535, 30000}, {}, {100, 40000, 65535, 30000}},
        // Signed values follow the pixel representation, from the stored bits.
        {"signed 16", 16, 1, {0xFC18, 0, 1000, 0xFFFF}, {}, {-1000, 0, 1000, -1}},
        {"signed 12", 12, 1, {0x0C18, 0x07FF, 0x0800, 0}, {}, {-1000, 2047, -2048, 0}},
        // Bits above the stored ones (overlays) do not count.
        {"masked to 12 bits", 12, 0, {0xF000 | 5, 0x1000 | 4095, 100, 2000}, {}, {5, 4095, 100, 2000}},
        // Rescale: −1024 + 2 × value.
        {"rescale", 16, 0, {0, 100, 200, 50}, {{0x1052, "-1024"}, {0x1053, "2"}}, {-1024, -824, -624, -924}},
        // A window of 1000 around 2000 cuts below 1500 and above 2500, then the rest is stretched.
        {"window",
         16,
         0,
         {1000, 1500, 2000, 3000},
         {{0x1050, "2000.0\\40"}, {0x1051, "1000,0"}},
         {0, 0, ((2000 - 1999.5) / 999 + 0.5) * 65535, 65535}},
        // A centre of 0 is no window.
        {"centre 0", 16, 0, {0, 100, 400, 300}, {{0x1050, "0"}, {0x1051, "400"}}, {0, 100, 400, 300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DataSet d;
        d.Image(2, 2, 1, 16, c.stored, c.representation, "MONOCHROME2");
        for (const auto& [element, text] : c.extra) d.Text(0x0028, element, "DS", text);
        Write("v.dcm", d.Pixels(Words(c.words)).File());
        auto ours = Read("v.dcm");
        EXPECT_EQ(GreySamples(*ours), Stretch(c.shown, 65535));
    }
}

TEST_F(DicomTest, Layouts) {
    {
        // A 12-bit packed pair 0x34 0x12 0xAB gives 0x234 and 0xAB1.
        Write("p.dcm", DataSet().Image(2, 1, 1, 12, 12, 0, "MONOCHROME2").Pixels({0x34, 0x12, 0xAB, 0}).File());
        auto ours = Read("p.dcm");
        EXPECT_EQ(GreySamples(*ours), Stretch({0x234, 0xAB1}, 65535));
    }
    {
        // RGB bytes 10, 20, 30 are red 10, green 20, blue 30, interleaved or in planes.
        Write("i.dcm", DataSet().Image(2, 1, 3, 8, 8, 0, "RGB").Pixels({10, 20, 30, 40, 50, 60}).File());
        auto ours = Read("i.dcm");
        const uint8_t* row = ours->RowPointer(0);
        EXPECT_EQ(std::vector<uint8_t>(row, row + 6), (std::vector<uint8_t>{30, 20, 10, 60, 50, 40}));
        DataSet planar;
        planar.Image(2, 1, 3, 8, 8, 0, "RGB").US(0x0028, 0x0006, 1).Pixels({10, 40, 20, 50, 30, 60});
        Write("pl.dcm", planar.File());
        auto ours2 = Read("pl.dcm");
        const uint8_t* row2 = ours2->RowPointer(0);
        EXPECT_EQ(std::vector<uint8_t>(row2, row2 + 6), (std::vector<uint8_t>{30, 20, 10, 60, 50, 40}));
    }
    {
        // 4:2:2 pairs of an odd pixel count: the last pixel has its luminance only.
        Write("y422.dcm", DataSet().Image(3, 1, 3, 8, 8, 0, "YBR_FULL_422").Pixels({100, 150, 128, 128, 200, 0}).File());
        auto ours = Read("y422.dcm");
        const uint8_t* row = ours->RowPointer(0);
        EXPECT_EQ(std::vector<uint8_t>(row, row + 9), (std::vector<uint8_t>{100, 100, 100, 150, 150, 150, 200, 200, 200}));
    }
    {
        // MONOCHROME1: 8-bit samples inverted as stored, 16-bit after the stretch.
        Write("m8.dcm", DataSet().Image(2, 1, 1, 8, 8, 0, "MONOCHROME1 ").Pixels({0, 200}).File());
        EXPECT_EQ(GreySamples(*Read("m8.dcm")), (std::vector<uint16_t>{255, 55}));
        Write("m16.dcm", DataSet().Image(2, 1, 1, 16, 12, 0, "MONOCHROME1").Pixels(Words({100, 200})).File());
        EXPECT_EQ(GreySamples(*Read("m16.dcm")), (std::vector<uint16_t>{65535, 0}));
    }
    {
        // Palettes: 8-bit indices take entry / 257, 16-bit indices the entry
        // itself; a table shorter than the indices reach gives black; a
        // table of 2^16 entries stated for 16 bits allocated is no bigger.
        DataSet p8;
        p8.Image(3, 1, 1, 8, 8, 0, "PALETTE COLOR")
            .Element(0x0028, 0x1201, "OW", Words({0, 65535}))
            .Element(0x0028, 0x1202, "OW", Words({257 * 7, 257 * 9}))
            .Element(0x0028, 0x1203, "OW", Words({0, 257 * 100}))
            .Pixels({1, 0, 2});
        Write("p8.dcm", p8.File());
        auto ours = Read("p8.dcm");
        ASSERT_EQ(ours->PixelFormat(), ie24RGB);
        const uint8_t* row = ours->RowPointer(0);
        EXPECT_EQ(std::vector<uint8_t>(row, row + 9), (std::vector<uint8_t>{100, 9, 255, 0, 7, 0, 0, 0, 0}));
        DataSet p16;
        p16.Image(2, 1, 1, 16, 16, 0, "PALETTE COLOR")
            .Element(0x0028, 0x1201, "OW", Words({1, 2, 3}))
            .Element(0x0028, 0x1202, "OW", Words({4, 5, 6}))
            .Element(0x0028, 0x1203, "OW", Words({7, 8, 9}))
            .Pixels(Words({2, 65535}));
        Write("p16.dcm", p16.File());
        auto ours16 = Read("p16.dcm");
        ASSERT_EQ(ours16->PixelFormat(), ieRGB48);
        const uint8_t* r16 = ours16->RowPointer(0);
        EXPECT_EQ(LoadLE16(r16), 3);
        EXPECT_EQ(LoadLE16(r16 + 2), 6);
        EXPECT_EQ(LoadLE16(r16 + 4), 9);
        EXPECT_EQ(LoadLE16(r16 + 6), 0);
        // A descriptor of 2 entries from index 10: the indices below take
        // the first entry, those past the last the last one.
        DataSet pd;
        pd.Image(4, 1, 1, 16, 16, 0, "PALETTE COLOR");
        for (uint16_t e : {0x1101, 0x1102, 0x1103}) pd.Element(0x0028, e, "US", Words({2, 10, 16}));
        pd.Element(0x0028, 0x1201, "OW", Words({100, 200}))
            .Element(0x0028, 0x1202, "OW", Words({300, 400}))
            .Element(0x0028, 0x1203, "OW", Words({500, 600}))
            .Pixels(Words({0, 10, 11, 900}));
        Write("pd.dcm", pd.File());
        auto ourspd = Read("pd.dcm");
        const uint8_t* rpd = ourspd->RowPointer(0);
        std::vector<uint16_t> reds;
        for (int x = 0; x < 4; ++x) reds.push_back(LoadLE16(rpd + 6 * x));
        EXPECT_EQ(reds, (std::vector<uint16_t>{100, 100, 200, 200}));
    }
    {
        // A lossless frame of 6-bit precision shows as 8-bit samples do:
        // values 32 and 33 (differences 0 and +1, codes 00 and 01 1).
        const std::vector<uint8_t> jpeg = {
            0xFF, 0xD8,                                                           // start of image
            0xFF, 0xC3, 0, 11, 6, 0, 1, 0, 2, 1, 1, 0x11, 0,                      // frame: 6 bits, 2 x 1
            0xFF, 0xC4, 0, 21, 0x00, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,  // table
            0xFF, 0xDA, 0, 8, 1, 1, 0x00, 1, 0, 0,                                // scan, predictor 1
            0x1F, 0xFF, 0xD9};
        Write("ll6.dcm", DataSet().Image(2, 1, 1, 8, 6, 0, "MONOCHROME2").Encapsulated({jpeg}, {}).File(
                             "1.2.840.10008.1.2.4.70"));
        auto ours = Read("ll6.dcm");
        EXPECT_EQ(ours->PixelFormat(), ie8g);
        EXPECT_EQ(GreySamples(*ours), (std::vector<uint16_t>{128, 132}));
    }
    {
        // "Number of frames" 0 is one frame.
        Write("f0.dcm", DataSet().Image(2, 1, 1, 8, 8, 0, "MONOCHROME2").Text(0x0028, 0x0008, "IS", "0").Pixels({5, 6}).File());
        EXPECT_EQ(GreySamples(*Read("f0.dcm")), (std::vector<uint16_t>{5, 6}));
        EXPECT_EQ(lastCount, 1);
    }
    {
        // An offset table shorter than the frames: the frame is found by its item.
        const std::vector<uint8_t> rle0 = [] {
            std::vector<uint8_t> h = LE32(1);
            Append(h, LE32(64));
            h.resize(64, 0);
            Append(h, {1, 10, 20});
            return h;
        }();
        std::vector<uint8_t> rle2 = rle0;
        rle2[65] = 30, rle2[66] = 40;
        DataSet d;
        d.Image(2, 1, 1, 8, 8, 0, "MONOCHROME2").Text(0x0028, 0x0008, "IS", "3").Encapsulated({rle0, rle0, rle2}, {0});
        Write("short.dcm", d.File("1.2.840.10008.1.2.5"));
        EXPECT_EQ(GreySamples(*Read("short.dcm", 2)), (std::vector<uint16_t>{30, 40}));
        EXPECT_EQ(lastIndex, 2);
    }
}

TEST_F(DicomTest, KeepsTheDataElements) {
    DataSet d;
    d.Text(0x0010, 0x0010, "PN", "Novak^Jan").Image(2, 1, 1, 8, 8, 0, "MONOCHROME2").Pixels({1, 2});
    Write("t.dcm", d.File());
    TImageIO io;
    io.ReadFile(P("t.dcm").string());
    ASSERT_FALSE(io.Aborting());
    const TIEDICOMTags& tags = io.Params().DICOM_Tags;
    bool found = false;
    for (int32_t i = 0; i < tags.Count(); ++i) {
        const TIEDICOMTag* t = tags.GetTag(i);
        if (t->Group == 0x0010 && t->Element == 0x0010) {
            found = true;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(t->DataPtr())), "Novak^Jan ");
            EXPECT_EQ(std::string(t->VR, 2), "PN");
        }
        EXPECT_FALSE(t->Group == 0x7FE0 && t->Element == 0x0010);
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(io.Params().FileType, ieftDICOM);
}

TEST_F(DicomTest, AValuePastTheEndIsKeptWithoutAValue) {
    DataSet d;
    d.Image(2, 1, 1, 8, 8, 0, "MONOCHROME2");
    Append(d.body, {0x09, 0x00, 0x10, 0x00, 'O', 'B', 0, 0, 0xF0, 0xFF, 0xFF, 0x7F, 1, 2, 3});
    Write("cut.dcm", d.File());
    TImageIO io;
    io.ReadFileParams(P("cut.dcm").string());
    ASSERT_FALSE(io.Aborting());
    const TIEDICOMTags& tags = io.Params().DICOM_Tags;
    const TIEDICOMTag* last = tags.GetTag(tags.Count() - 1);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->Group, 0x0009);
    EXPECT_EQ(last->Length, 0);
    EXPECT_EQ(last->DataPtr(), nullptr);
    EXPECT_EQ(io.Params().Width, 0);
}

TEST_F(DicomTest, DetectsAndCounts) {
    DataSet d;
    d.Image(2, 1, 1, 8, 8, 0, "MONOCHROME2").Text(0x0028, 0x0008, "IS", " 2 ").Pixels({1, 2, 3, 4});
    const std::vector<uint8_t> file = d.File();
    TIEMemStream stream(file.data(), int64_t(file.size()));
    EXPECT_EQ(DetectStreamFormat(stream), ieftDICOM);
    EXPECT_EQ(stream.Position(), 0);
    EXPECT_EQ(CountDicomFramesInStream(stream), 2);
    EXPECT_EQ(stream.Position(), 0);
    std::vector<uint8_t> junk(200, 'x');
    TIEMemStream other(junk.data(), int64_t(junk.size()));
    EXPECT_FALSE(ProbeDicomStream(other));
}

// A raw deflate stream of head, then zeros MiB of zero bytes, then tail (or,
// when damaged, a block of a type that does not exist), made without
// deflating the zeros: after a run of zeros the code of another run does not
// depend on what came before it, so one flushed block is repeated.
std::vector<uint8_t> DeflateAroundZeros(std::vector<uint8_t> head, int64_t zeros, std::vector<uint8_t> tail,
                                        bool damaged = false) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out;
    auto put = [&](std::vector<uint8_t> in, int flush) {
        std::vector<uint8_t> block(deflateBound(&z, uLong(in.size())) + 64);
        z.next_in = in.data();
        z.avail_in = uInt(in.size());
        z.next_out = block.data();
        z.avail_out = uInt(block.size());
        deflate(&z, flush);
        block.resize(block.size() - z.avail_out);
        return block;
    };
    head.resize(head.size() + 65536, 0);
    out = put(head, Z_SYNC_FLUSH);
    const std::vector<uint8_t> run = put(std::vector<uint8_t>(size_t(1) << 20, 0), Z_SYNC_FLUSH);
    for (int64_t i = 1; i < zeros; ++i) out.insert(out.end(), run.begin(), run.end());
    Append(out, damaged ? std::vector<uint8_t>{0x07, 0, 0, 0} : put(tail, Z_FINISH));
    deflateEnd(&z);
    return out;
}

// The bytes a process has mapped, from /proc.
int64_t MappedBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0) return std::stoll(line.substr(7)) * 1024;
    return 0;
}

TEST_F(DicomTest, DeflatedDataSetsInflateOnlyWhatTheyNeed) {
    // A picture and its pixel data (explicit VR little-endian, as the
    // deflated syntax has it), with a gigabyte of zeros after them, before
    // them as empty elements, or as one element's value.
    DataSet picture;
    picture.Image(1, 1, 1, 8, 8, 0, "MONOCHROME2");
    DataSet pixels;
    pixels.Pixels({77, 0});
    std::vector<uint8_t> withHugeValue = picture.body;
    Append(withHugeValue, {0x09, 0x00, 0x10, 0x00, 'O', 'B', 0, 0, 0x00, 0x00, 0x00, 0x40});
    struct Case {
        const char* name;
        std::vector<uint8_t> head, tail;
        const char* refusal;  // null: the picture is read
    };
    const Case cases[] = {
        {"zeros after the pixel data", [&] { auto h = picture.body; Append(h, pixels.body); return h; }(), {}, nullptr},
        {"empty elements before the pixel data", picture.body, pixels.body, "deflated data set need more than"},
        {"a value of a gigabyte", withHugeValue, pixels.body, "deflated data set need more than"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> plain = DataSet().File("1.2.840.10008.1.2.1.99");
        std::vector<uint8_t> file = plain;
        Append(file, DeflateAroundZeros(c.head, 1024, c.tail));
        Write("bomb.dcm", file);
        ASSERT_LT(file.size(), size_t(2) << 20);
        // Read in a child process that may map at most 256 MiB more than it has.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            rlimit limit{};
            limit.rlim_cur = limit.rlim_max = rlim_t(MappedBytes() + (int64_t(256) << 20));
            setrlimit(RLIMIT_AS, &limit);
            int failures = 0;
            for (bool paramsOnly : {false, true}) {
                TIEBitmap bitmap;
                TImageIO io(&bitmap);
                if (paramsOnly)
                    io.ReadFileParams(P("bomb.dcm").string());
                else
                    io.ReadFile(P("bomb.dcm").string());
                if (c.refusal) {
                    failures += !io.Aborting() || LastReaderError().find(c.refusal) == std::string::npos;
                } else {
                    failures += io.Aborting() || io.Params().Width != 1;
                    if (!paramsOnly) failures += bitmap.Width() != 1 || bitmap.RowPointer(0)[0] != 77;
                }
                if (failures) fprintf(stderr, "%s: %s\n", paramsOnly ? "parameters" : "picture", LastReaderError().c_str());
            }
            _exit(failures ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    // Damage after the pixel data does not matter; before it, it is the reason.
    std::vector<uint8_t> head = picture.body;
    Append(head, pixels.body);
    std::vector<uint8_t> file = DataSet().File("1.2.840.10008.1.2.1.99");
    Append(file, DeflateAroundZeros(head, 2, {}, true));
    Write("late.dcm", file);
    EXPECT_EQ(GreySamples(*Read("late.dcm")), (std::vector<uint16_t>{77}));
    file = DataSet().File("1.2.840.10008.1.2.1.99");
    Append(file, DeflateAroundZeros(picture.body, 1, {}, true));
    Write("early.dcm", file);
    Read("early.dcm", 0, false);
    EXPECT_NE(LastReaderError().find("damaged"), std::string::npos) << LastReaderError();
}

TEST_F(DicomTest, EveryCutEndsCleanly) {
    MakeGrey("g12.dcm", 16, 12, Ramp(1, 0, 4095));
    Tool("dcmcjpeg +el +sv 7 " + Q("g12.dcm") + " " + Q("lossless.dcm"));
    Tool("dcmcrle " + Q("g12.dcm") + " " + Q("rle.dcm"));
    Tool("dcmconv +td " + Q("g12.dcm") + " " + Q("deflated.dcm"));
    Tool("dcmconv +tb " + Q("g12.dcm") + " " + Q("be.dcm"));
    for (const char* name : {"lossless.dcm", "rle.dcm", "deflated.dcm", "be.dcm"}) {
        SCOPED_TRACE(name);
        ExpectEveryCutEndsCleanly(ReadFileBytes(P(name)), ieftDICOM);
    }
}

}  // namespace
