// The PNG codec: files made by ImageMagick and PIL in every colour type and
// depth read and compared pixel for pixel with ImageMagick's own decoding;
// what we write checked by pngcheck and read back by ImageMagick; small files
// built in memory for the guard, the limits and the mended faults; every cut
// of a valid file ending cleanly.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codeckit.h"
#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/iecolorutils.h"
#include "core/ieexcept.h"
#include "core/ieglobals.h"
#include "core/ieguard.h"
#include "core/iemask.h"
#include "core/ieprogress.h"
#include "core/iestartup.h"
#include "core/iestreams.h"
#include "formats/png/pngfilt.h"
#include "io/iedetect.h"
#include "io/ieimageio.h"
#include "codeckit.h"
#include "meta/ieicc.h"
#include "testsupport.h"

using namespace ie;
using testsupport::MakeBlendPicture;
using testsupport::Quote;
using testsupport::ReadFileBytes;
using testsupport::RunTool;
using testsupport::TBlendPicture;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

// A decoded picture: R, G, B, A bytes per pixel.
struct Picture {
    int32_t width = 0, height = 0;
    // Rows stand top to bottom with no padding between them, so pixel (x, y) begins at 4 * (y *
    // width + x): in a picture 37 wide, pixel (3, 1) begins at byte 160.
    std::vector<uint8_t> rgba;
};

// Returns text instead of a bool so that EXPECT_EQ(Diff(...), "") prints the first mismatch. A
// byte index is turned back into a place: at width 37, byte 161 is pixel 40, thus column 40 % 37 =
// 3, row 40 / 37 = 1, and channel 161 % 4 = 1, green.
std::string Diff(const Picture& a, const Picture& b, bool withAlpha = true) {
    if (a.width != b.width || a.height != b.height)
        return "size " + std::to_string(a.width) + " x " + std::to_string(a.height) + " against " +
               std::to_string(b.width) + " x " + std::to_string(b.height);
    for (size_t i = 0; i < a.rgba.size(); ++i) {
        // Every fourth byte is alpha. Callers leave it out when the reader was expected to drop
        // transparency that ImageMagick's picture still holds.
        if (!withAlpha && i % 4 == 3) continue;
        if (a.rgba[i] != b.rgba[i])
            return "pixel " + std::to_string(i / 4 % a.width) + "," + std::to_string(i / 4 / a.width) + " channel " +
                   std::to_string(i % 4) + ": " + std::to_string(a.rgba[i]) + " against " + std::to_string(b.rgba[i]);
    }
    return "";
}

// Brings a bitmap of whatever pixel format to the layout Magick() gives, so that the two can go to
// Diff. Colours come through ReadRowAsRGB; alpha is read from the separate alpha bitmap, and a
// bitmap without one counts as opaque, 255.
Picture FromBitmap(TIEBitmap& bitmap) {
    Picture p{bitmap.Width(), bitmap.Height(), {}};
    // At least one element, so that row has storage behind data() even for a bitmap of width 0.
    std::vector<TRGB> row(size_t(std::max(p.width, 1)));
    for (int32_t y = 0; y < p.height; ++y) {
        ReadRowAsRGB(bitmap, y, row.data());
        const uint8_t* a = bitmap.AlphaChannelPresent() ? bitmap.AlphaChannel()->RowPointer(y) : nullptr;
        for (int32_t x = 0; x < p.width; ++x) {
            const TRGB c = row[size_t(x)];
            p.rgba.insert(p.rgba.end(), {c.r, c.g, c.b, a ? a[x] : uint8_t(255)});
        }
    }
    return p;
}

// Has to return void, because ASSERT_EQ leaves the enclosing function with a bare return. A
// failing command therefore marks the test failed and ends Sh, but the test that called it runs
// on.
void Sh(const std::string& command) {
    const auto r = RunTool(command + " 2>/dev/null");
    ASSERT_EQ(r.exitCode, 0) << command;
}

// What the first IHDR line of pngcheck -v says ("37 x 23 image, 4-bit palette, interlaced").
std::string PngcheckImageLine(const std::filesystem::path& file, int* exitCode = nullptr) {
    const auto r = RunTool("pngcheck -v " + Quote(file));
    // The exit code is optional: the reading tests only want the description, while the writing
    // tests also need pngcheck's verdict on the file.
    if (exitCode) *exitCode = r.exitCode;
    const size_t at = r.output.find(" image, ");
    // Without an image line the whole output comes back, so the caller's failure message shows
    // what pngcheck said instead.
    if (at == std::string::npos) return r.output;
    // When the image line is the first one, rfind gives npos, and npos + 1 wraps to 0, the start
    // of the output. In the same way an end of npos on the next line makes substr run to the end
    // of the text.
    const size_t begin = r.output.rfind('\n', at) + 1;
    const size_t end = r.output.find('\n', at);
    std::string line = r.output.substr(begin, end - begin);
    line.erase(0, line.find_first_not_of(' '));
    return line;
}

// A PNG put together chunk by chunk, for the malformed and limit cases.
struct PngBuilder {
    // By default an RGB picture of 8 bits a sample: each scan line is a filter byte and 4 * 3
    // bytes, so raw takes 2 * 13 = 26 bytes. Nothing compares raw with these fields, which lets a
    // test declare a size its pixel data does not fill.
    uint32_t width = 4, height = 2;
    uint8_t depth = 8, colorType = 2, interlace = 0;
    // They go out in the order given, between IHDR and IDAT, which is where a PLTE has to stand.
    std::vector<std::vector<uint8_t>> extra;  // whole chunks after IHDR
    std::vector<uint8_t> raw;                 // filtered scan lines (each begins with its filter byte)
    bool withEnd = true;

    // Lays out length, type, data and CRC. The length counts the data alone, while the CRC covers
    // type and data but not the length, hence the start at byte 4. A PLTE of two entries has
    // length 6, a CRC over 10 bytes, and takes 18 bytes in all.
    static std::vector<uint8_t> Chunk(const char* type, const std::vector<uint8_t>& data) {
        std::vector<uint8_t> c(8);
        StoreBE32(c.data(), uint32_t(data.size()));
        std::memcpy(&c[4], type, 4);
        c.insert(c.end(), data.begin(), data.end());
        uint8_t crc[4];
        StoreBE32(crc, uint32_t(crc32(0, c.data() + 4, uInt(c.size() - 4))));
        c.insert(c.end(), crc, crc + 4);
        return c;
    }
    // Makes a zlib stream, the form both IDAT and zTXt hold. n goes in as the room available, the
    // worst case by compressBound, and comes out as the length really used, to which the buffer is
    // then cut.
    static std::vector<uint8_t> Deflate(const std::vector<uint8_t>& data) {
        uLongf n = compressBound(uLong(data.size()));
        std::vector<uint8_t> out(n);
        compress2(out.data(), &n, data.data(), uLong(data.size()), 9);
        out.resize(n);
        return out;
    }
    // Puts the file together afresh from the current fields, so a test can change a field or the
    // extra chunks and call it again for a second file.
    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
        std::vector<uint8_t> ihdr(13);
        StoreBE32(&ihdr[0], width);
        StoreBE32(&ihdr[4], height);
        // Bytes 10 and 11 keep their 0: these are the compression and filter methods, for which
        // PNG defines no other value. An interlace of 1 would mean Adam7.
        ihdr[8] = depth, ihdr[9] = colorType, ihdr[12] = interlace;
        const auto add = [&out](const std::vector<uint8_t>& c) { out.insert(out.end(), c.begin(), c.end()); };
        add(Chunk("IHDR", ihdr));
        for (const auto& c : extra) add(c);
        add(Chunk("IDAT", Deflate(raw)));
        if (withEnd) add(Chunk("IEND", {}));
        return out;
    }
};

// Key and text are parted by a zero byte in both forms. tEXt then holds the text as it is; zTXt
// holds a method byte and the deflated text, so its length in the file says little about the
// length it inflates to.
std::vector<uint8_t> TextChunk(const std::string& key, const std::string& value, bool compressed) {
    std::vector<uint8_t> d(key.begin(), key.end());
    d.push_back(0);
    if (!compressed) {
        d.insert(d.end(), value.begin(), value.end());
        return PngBuilder::Chunk("tEXt", d);
    }
    // The second zero is zTXt's compression method, deflate.
    d.push_back(0);
    const auto z = PngBuilder::Deflate(std::vector<uint8_t>(value.begin(), value.end()));
    d.insert(d.end(), z.begin(), z.end());
    return PngBuilder::Chunk("zTXt", d);
}

// What one call of Decode leaves behind. A test takes a new one for each file, so that no flag,
// pixels or parameters of an earlier read can make a later check pass; params may be filled in
// beforehand to ask for native formats.
struct Decoded {
    bool aborted = false;
    TIEBitmap bitmap;
    TIOParamsVals params;
};

// Calls the decoder directly, without TImageIO and its format detection. Failure shows in
// d.aborted, to which the progress record is tied, so callers check that flag before they look at
// the bitmap.
void Decode(const std::vector<uint8_t>& bytes, Decoded& d, bool paramsOnly = false) {
    TIEMemStream s(bytes.data(), int64_t(bytes.size()));
    TIEProgressRecord progress(d.aborted);
    DecodePngStream(s, &d.bitmap, d.params, progress, paramsOnly);
}

// Accepts the first `room` bytes, then writes nothing more.
class ShortStream : public TStream {
public:
    // Keeps a count and no data, which is enough to play a full disk for the encoder.
    explicit ShortStream(int64_t room) : room_(room) {}
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void*, int64_t count) override {
        // The write that crosses the limit is taken in part: with room for 100 and 90 written, a
        // write of 20 returns 10, and the ones after it return 0. The caller can only notice by
        // comparing the result with the count it passed.
        const int64_t n = std::min(count, room_ - size_);
        size_ += n;
        return n;
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        // Only answers with a position and moves nothing: a write adds to size_ wherever a seek
        // pointed before it.
        return origin == soBeginning ? offset : origin == soEnd ? size_ + offset : size_;
    }
    int64_t Size() override { return size_; }
    void SetSize(int64_t) override {}

private:
    int64_t room_;
    int64_t size_ = 0;
};

// Raises from every read after the first `good` bytes.
class FailingStream : public TIEMemStream {
public:
    FailingStream(const std::vector<uint8_t>& b, int64_t good) : TIEMemStream(b.data(), int64_t(b.size())), good_(good) {}
    int64_t Read(void* buffer, int64_t count) override {
        // Compares the count asked for, and raises for the whole read instead of handing over the
        // part before the limit. With good_ at 100 and the position at 96, a read of 4 passes and
        // a read of 8 raises.
        if (Position() + count > good_) throw EReadError("disk gone");
        return TIEMemStream::Read(buffer, count);
    }

private:
    int64_t good_;
};

// GoogleTest builds a new fixture for each test, so each has its own engine scope and its own
// scratch folder holding src.ppm, a picture of 37 x 23. Tests therefore reuse names such as
// plain.png or again.png without meeting each other's files.
class PngTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An odd size, so that every depth pads its rows and Adam7 has partial blocks.
        MakeBlendPicture(P("src.ppm"), TBlendPicture::Disc);
    }
    // Some tests lower global limits such as MaxImagePixels and PngMaxChunkBytes; without the
    // reset, the tests after them in the same process would run under those limits.
    void TearDown() override { ResetIEGlobals(); }
    // P gives the path for C++ calls, and Q the same path quoted for a shell command. Python code
    // inside a command takes P, since the path there stands in Python's own quotes.
    std::filesystem::path P(const std::string& name) const { return dir / name; }
    std::string Q(const std::string& name) const { return Quote(dir / name); }

    // ImageMagick's decoding at 16 bits, high bytes kept (the reader strips
    // 16-bit samples to their high bytes).
    Picture Magick(const std::string& file) {
        // The raw output has 8 bytes a pixel, the high byte of each sample first. Asking for 8
        // bits instead would let ImageMagick round: 0x12FF would become 0x13, while its high byte
        // is 0x12.
        Sh("convert " + Q(file) + " -depth 16 -endian MSB rgba:" + Q("ref.rgba"));
        const std::vector<uint8_t> b = ReadFileBytes(P("ref.rgba"));
        Picture p;
        // Raw RGBA has no header, so the size has to be asked for separately.
        const auto size = RunTool("identify -format '%w %h' " + Q(file));
        sscanf(size.output.c_str(), "%d %d", &p.width, &p.height);
        // Steps over pairs and takes the first byte of each, which leaves R, G, B, A at one byte
        // apiece.
        for (size_t i = 0; i < b.size(); i += 2) p.rgba.push_back(b[i]);
        return p;
    }
    // The picture as a TIEBitmap of the given format (ie24RGB first, then converted).
    void Load(TIEBitmap& b, const std::string& ppm) {
        // The object works on the caller's bitmap, so what ReadFile decodes ends up in b.
        TImageIO io(&b);
        // The source goes through a BMP, so the PNG reader has no part in making the pictures the
        // writer is tested with.
        Sh("convert " + Q(ppm) + " bmp3:" + Q("load.bmp"));
        io.ReadFile(P("load.bmp").string());
        ASSERT_FALSE(io.Aborting());
    }

    // As a member it lives from before SetUp until after TearDown, which still works on the
    // engine's globals.
    TIEEngineScope engine;
    TempDir dir;
};

}  // namespace

// ---------------------------------------------------------------------------
// Reading

TEST_F(PngTest, FilesMadeByToolsDecodeAsImageMagickDecodesThem) {
    struct Case {
        const char* name;
        std::string make;       // shell command writing f.png
        const char* pngcheck;   // the image line pngcheck -v prints
        // The formats expected with the native flag off and on. Off, all is ie24RGB but 1-bit grey
        // without transparency, which is ie1g. On, 8-bit grey becomes ie8g, 16-bit grey Grey16, an
        // 8-bit palette ie8p and 16-bit colour ieRGB48; grey with an alpha channel and palettes of
        // fewer bits stay ie24RGB.
        TIEBitmapPixelFormat plain, native;
        bool alpha;             // an alpha channel without the native flag
    };
    const std::string src = Q("src.ppm"), out = Q("f.png");
    const std::string grey = "convert " + src + " -colorspace gray ";
    // Depth and colour type are always spelled out, because ImageMagick left to itself picks the
    // type it finds smallest for the picture.
    const auto im = [&](const std::string& args, const std::string& depth, const std::string& type) {
        return "convert " + src + " " + args + " -define png:bit-depth=" + depth + " -define png:color-type=" + type +
               " " + out;
    };
    const auto pil = [&](const std::string& code) {
        return "/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + P("src.ppm").string() + "'); " +
               code + "\"";
    };
    const std::string f = P("f.png").string();
    // pngcheck counts the bits of a whole pixel when there are several samples and no palette: RGB
    // of 16 bits reads "48-bit RGB", and grey with alpha of 8 bits reads "16-bit grayscale+alpha".
    const Case cases[] = {
        {"grey 1-bit", grey + "-threshold 50% -define png:bit-depth=1 -define png:color-type=0 " + out,
         "1-bit grayscale", ie1g, ie1g, false},
        {"grey 2-bit", grey + "-define png:bit-depth=2 -define png:color-type=0 " + out, "2-bit grayscale", ie24RGB,
         ie24RGB, false},
        {"grey 4-bit", grey + "-define png:bit-depth=4 -define png:color-type=0 " + out, "4-bit grayscale", ie24RGB,
         ie24RGB, false},
        {"grey 8-bit", grey + "-define png:bit-depth=8 -define png:color-type=0 " + out, "8-bit grayscale", ie24RGB,
         ie8g, false},
        {"grey 16-bit", grey + "-define png:bit-depth=16 -define png:color-type=0 " + out, "16-bit grayscale",
         ie24RGB, Grey16, false},
        {"grey 16-bit Adam7", grey + "-interlace PNG -define png:bit-depth=16 -define png:color-type=0 " + out,
         "16-bit grayscale, interlaced", ie24RGB, Grey16, false},
        {"PIL palette 1-bit", pil("im.quantize(2).save('" + f + "', bits=1)"), "1-bit palette", ie24RGB, ie24RGB,
         false},
        {"palette 1-bit Adam7", im("-colors 2 -interlace PNG -define png:exclude-chunk=bKGD", "1", "3"),
         "1-bit palette, interlaced", ie24RGB, ie24RGB, false},
        {"PIL palette 2-bit", pil("im.quantize(4).save('" + f + "', bits=2)"), "2-bit palette", ie24RGB, ie24RGB,
         false},
        {"PIL palette 4-bit", pil("im.quantize(14).save('" + f + "', bits=4)"), "4-bit palette", ie24RGB, ie24RGB,
         false},
        {"palette 8-bit", im("-colors 200", "8", "3"), "8-bit palette", ie24RGB, ie8p, false},
        {"RGB 8-bit", im("", "8", "2"), "24-bit RGB", ie24RGB, ie24RGB, false},
        {"RGB 16-bit", im("", "16", "2"), "48-bit RGB", ie24RGB, ieRGB48, false},
        {"RGB 8-bit Adam7", im("-interlace PNG", "8", "2"), "24-bit RGB, interlaced", ie24RGB, ie24RGB, false},
        {"RGBA 8-bit", im("-alpha set -channel A -fx 'i/w' +channel", "8", "6"), "32-bit RGB+alpha", ie24RGB,
         ie24RGB, true},
        {"RGBA 16-bit", im("-alpha set -channel A -fx 'i/w' +channel", "16", "6"), "64-bit RGB+alpha", ie24RGB,
         ieRGB48, true},
        {"RGBA 8-bit Adam7", im("-alpha set -channel A -fx 'j/h' +channel -interlace PNG", "8", "6"),
         "32-bit RGB+alpha, interlaced", ie24RGB, ie24RGB, true},
        {"grey and alpha 8-bit", im("-colorspace gray -alpha set -channel A -fx 'i/w' +channel", "8", "4"),
         "16-bit grayscale+alpha", ie24RGB, ie24RGB, true},
        {"grey and alpha 16-bit", im("-colorspace gray -alpha set -channel A -fx 'i/w' +channel", "16", "4"),
         "32-bit grayscale+alpha", ie24RGB, ie24RGB, true},
        {"PIL palette with a transparency chunk",
         pil("im.quantize(9).save('" + f + "', bits=8, transparency=bytes([0, 128, 255, 60]))"), "8-bit palette",
         ie24RGB, ie8p, true},
        {"PIL RGB with a transparent colour", pil("im.save('" + f + "', transparency=(255, 255, 255))"),
         "24-bit RGB", ie24RGB, ie24RGB, true},
        {"PIL grey with a transparent level", pil("im.convert('L').save('" + f + "', transparency=255)"),
         "8-bit grayscale", ie24RGB, ie8g, true},
        {"PIL palette 1-bit with a transparent entry",
         pil("im.quantize(2).save('" + f + "', bits=1, transparency=bytes([255, 0]))"), "1-bit palette", ie24RGB,
         ie24RGB, true},
        {"PIL grey 1-bit with a transparent level", pil("im.convert('1').save('" + f + "', transparency=0)"),
         "1-bit grayscale", ie24RGB, ie24RGB, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sh(c.make);
        // Checks the file before the reader: a tool that wrote another type than asked would
        // otherwise leave the case passing without testing what its name says.
        EXPECT_NE(PngcheckImageLine(P("f.png")).find(std::string("37 x 23 image, ") + c.pngcheck), std::string::npos)
            << PngcheckImageLine(P("f.png"));
        const Picture expected = Magick("f.png");
        for (bool native : {false, true}) {
            SCOPED_TRACE(native ? "native" : "plain");
            TImageIO io;
            io.SetNativePixelFormat(native);
            io.ReadFile(P("f.png").string());
            ASSERT_FALSE(io.Aborting()) << LastReaderError();
            TIEBitmap& b = *io.IEBitmap();
            EXPECT_EQ(b.PixelFormat(), native ? c.native : c.plain);
            // The native formats leave transparency aside, but for 16-bit colour.
            const bool alpha = c.alpha && !(native && c.native != ie24RGB && c.native != ieRGB48);
            EXPECT_EQ(b.AlphaChannelPresent(), alpha);
            // Alpha is compared only where the reader should have delivered it. For the palette
            // with a transparency chunk the plain read compares all four channels; the native read
            // gives ie8p without alpha, while expected still holds the file's levels, so there
            // only the colours count.
            EXPECT_EQ(Diff(FromBitmap(b), expected, alpha), "");
            EXPECT_EQ(io.Params().Width, 37);
            EXPECT_EQ(io.Params().Height, 23);
            EXPECT_EQ(io.Params().FileType, ieftPNG);
        }
    }
}

TEST_F(PngTest, NativeFormatsKeepTheFilesValues) {
    // 16-bit grey: the whole sample in machine order.
    Sh("convert -size 5x1 gradient:black-white -depth 16 -define png:color-type=0 " + Q("g16.png"));
    // The reference is a raw dump of the same file, two bytes a sample with the high byte first.
    Sh("convert " + Q("g16.png") + " -depth 16 -endian MSB gray:" + Q("g16.raw"));
    const std::vector<uint8_t> be = ReadFileBytes(P("g16.raw"));
    TImageIO io;
    io.SetNativePixelFormat(true);
    io.ReadFile(P("g16.png").string());
    ASSERT_EQ(io.IEBitmap()->PixelFormat(), Grey16);
    // Compares values, not bytes: the bitmap holds samples in the machine's order and the dump in
    // big-endian order, with sample x at byte 2 * x.
    for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(io.IEBitmap()->GetPixel16(x, 0), LoadBE16(&be[2 * x])) << x;

    // 8-bit palette: the indices and the palette.
    Sh("/usr/bin/python3 -c \"from PIL import Image; im = Image.new('P', (3, 1)); "
       "im.putpalette([10, 20, 30, 40, 50, 60, 70, 80, 90]); im.putdata([2, 0, 1]); im.save('" +
       P("p.png").string() + "', bits=8, transparency=0)\"");
    // The same object is used again, and its native flag still holds for this second read.
    io.ReadFile(P("p.png").string());
    TIEBitmap& b = *io.IEBitmap();
    ASSERT_EQ(b.PixelFormat(), ie8p);
    // The file marks entry 0 as transparent, but an ie8p result leaves transparency aside.
    EXPECT_FALSE(b.AlphaChannelPresent());
    EXPECT_EQ(b.GetPixel8(0, 0), 2);
    EXPECT_EQ(b.GetPixel8(1, 0), 0);
    EXPECT_EQ(b.GetPaletteEntry(2), MakeRGB(70, 80, 90));
    // The full table of an 8-bit index, although the picture uses only three colours.
    EXPECT_EQ(b.PaletteUsed(), 256);
    EXPECT_EQ(io.Params().ColorMap.at(1), MakeRGB(40, 50, 60));
}

TEST_F(PngTest, ParametersFromTheChunks) {
    Sh("convert " + Q("src.ppm") + " -colors 5 -background '#c80a14' -density 150 -units PixelsPerInch "
       "-set comment 'a note' -define png:color-type=3 " + Q("bg.png"));
    Sh("convert " + Q("src.ppm") + " -background '#c80a14' -define png:bit-depth=8 -define png:color-type=2 " +
       Q("bg8.png"));
    Sh("convert " + Q("src.ppm") + " -background '#c80a14' -define png:bit-depth=16 -define png:color-type=2 " +
       Q("bg16.png"));
    TImageIO io;
    io.ReadFileParams(P("bg.png").string());
    ASSERT_FALSE(io.Aborting());
    // A reference, so the checks after the full read further down see the values of that read and
    // not those of this first one.
    const TIOParamsVals& p = io.Params();
    // Six entries are more than the four that 2 bits can number, and PNG has no depth of 3, so the
    // file has 4 bits.
    EXPECT_EQ(p.BitsPerSample, 4);  // ImageMagick puts the background in a sixth entry
    EXPECT_EQ(p.SamplesPerPixel, 1);
    EXPECT_EQ(p.ColorMapCount(), 6);
    // PNG stores pixels per metre, so the value has to survive rounding both ways: 150 dpi is
    // 5905.5 a metre, stored as 5906, and 5906 * 0.0254 = 150.01 gives 150 again.
    EXPECT_EQ(p.DpiX(), 150);
    EXPECT_EQ(p.DpiY(), 150);
    EXPECT_EQ(p.ImageCount(), 1);
    EXPECT_FALSE(p.PNG_Interlaced);
    // The background index reads as that palette entry's colour.
    EXPECT_EQ(p.PNG_Background, MakeRGB(200, 10, 20));
    // ImageMagick writes its comment after the image data, where a full read finds it.
    EXPECT_TRUE(p.PNG_TextKeys.empty());
    io.ReadFile(P("bg.png").string());
    const auto key = std::find(p.PNG_TextKeys.begin(), p.PNG_TextKeys.end(), "comment");
    // Has to end the test when the key is missing, since the next line uses its position as an
    // index: keys and values are parallel lists.
    ASSERT_NE(key, p.PNG_TextKeys.end());
    EXPECT_EQ(p.PNG_TextValues[size_t(key - p.PNG_TextKeys.begin())], "a note");

    // RGB backgrounds; the read passes the colour to the input/output object.
    for (const char* name : {"bg8.png", "bg16.png"}) {
        // Set to another colour before every read, so that the colour left by the file before
        // cannot make the check pass.
        io.SetBackground(MakeColor(1, 2, 3));
        io.ReadFile(P(name).string());
        EXPECT_EQ(io.Params().PNG_Background, MakeRGB(200, 10, 20)) << name;
        EXPECT_EQ(io.Background(), MakeColor(200, 10, 20)) << name;
    }
    // Without a background chunk the object's background stays.
    Sh("/usr/bin/python3 -c \"from PIL import Image; Image.open('" + P("src.ppm").string() + "').save('" +
       P("plain.png").string() + "')\"");
    io.SetBackground(MakeColor(1, 2, 3));
    io.ReadFile(P("plain.png").string());
    EXPECT_EQ(io.Background(), MakeColor(1, 2, 3));
    EXPECT_EQ(io.Params().DpiX(), IEGlobals().DefaultDpiX);
    Sh("convert " + Q("src.ppm") + " -interlace PNG " + Q("adam7.png"));
    io.ReadFileParams(P("adam7.png").string());
    EXPECT_TRUE(io.Params().PNG_Interlaced);
}

TEST_F(PngTest, OneBitPaletteTakesItsColoursAndPadsAShortPalette) {
    // Pixels 0 1 1 0 of a 1-bit palette file.
    PngBuilder b;
    b.depth = 1, b.colorType = 3, b.height = 1;
    // The first byte is the row's filter type, none. 0x60 is 0110 0000 with the leftmost pixel in
    // the highest bit; the four low bits only fill the byte.
    b.raw = {0, 0x60};
    b.extra.push_back(PngBuilder::Chunk("PLTE", {255, 0, 0, 0, 0, 255}));
    Decoded d;
    Decode(b.Bytes(), d);
    ASSERT_FALSE(d.aborted) << LastReaderError();
    // A 1-bit palette has to come out in colour: as ie1g its red and blue would be lost.
    ASSERT_EQ(d.bitmap.PixelFormat(), ie24RGB);
    EXPECT_EQ(d.bitmap.GetPixelRGB(0, 0), MakeRGB(255, 0, 0));
    EXPECT_EQ(d.bitmap.GetPixelRGB(1, 0), MakeRGB(0, 0, 255));

    // With one entry, the pixels of index 1 are black, not whatever lay past the palette.
    b.extra = {PngBuilder::Chunk("PLTE", {10, 200, 30})};
    Decoded one;
    Decode(b.Bytes(), one);
    ASSERT_FALSE(one.aborted) << LastReaderError();
    // The count stays that of the file, one entry, even though index 1 is read as black.
    EXPECT_EQ(one.params.ColorMapCount(), 1);
    EXPECT_EQ(one.bitmap.GetPixelRGB(0, 0), MakeRGB(10, 200, 30));
    EXPECT_EQ(one.bitmap.GetPixelRGB(1, 0), MakeRGB(0, 0, 0));
    EXPECT_EQ(one.bitmap.GetPixelRGB(3, 0), MakeRGB(10, 200, 30));
}

// The library leaves the bits past the width in a row's last byte as the
// target held them: a bilevel picture read from a file holds no bits there
// that its writers would copy into the next file.
TEST(PngRead, ABilevelPictureHoldsNoBitsPastItsWidth) {
    PngBuilder b;
    // Five pixels take the five high bits of one byte, so the three low bits of each row are
    // padding.
    b.depth = 1, b.colorType = 0, b.width = 5, b.height = 3;
    b.raw = {0, 0xF8, 0, 0x57, 0, 0x00};  // the second row's file padding set
    Decoded d;
    Decode(b.Bytes(), d);
    ASSERT_FALSE(d.aborted) << LastReaderError();
    ASSERT_EQ(d.bitmap.PixelFormat(), ie1g);
    // The middle row shows the rule: 0x57 is 0101 0111, and with the three padding bits cleared it
    // is 0101 0000, 0x50. The other two rows have no padding bits set and stay as they are.
    const uint8_t rows[3] = {0xF8, 0x50, 0x00};
    for (int32_t y = 0; y < 3; ++y) EXPECT_EQ(d.bitmap.RowPointer(y)[0], rows[y]) << "row " << y;
}

TEST_F(PngTest, TheGuardAndTheLibraryLimitsRefuseBeforeAllocating) {
    struct Case {
        const char* name;
        uint32_t width, height;
        int64_t maxPixels;
        const char* message;
    };
    // Each case has to be stopped by a different check, which the message tells apart. The first
    // has 400 million pixels, inside its budget of 2^30, so only the comparison with the file's
    // length can refuse it. The third is past its budget too, 2000 against 1000, but the header
    // error of the library has to come first.
    const Case cases[] = {
        // 1.2 GB of pixels from a file of some hundred bytes.
        {"more than the file can inflate to", 20000, 20000, int64_t(1) << 30, "needs at least"},
        {"past the pixel budget", 3000, 3000, 1000000, "exceeds the budget"},
        {"a side past the library's user limit", 2000, 1, 1000, "header: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IEGlobals().MaxImagePixels = c.maxPixels;
        PngBuilder b;
        b.width = c.width, b.height = c.height;
        // Far less than any of the declared sizes needs; the refusal has to come before the pixel
        // data matters.
        b.raw = std::vector<uint8_t>(64, 0);
        // The error text outlives a read, so without this a message from the case before could
        // satisfy the search.
        ClearReaderError();
        Decoded d;
        Decode(b.Bytes(), d);
        EXPECT_TRUE(d.aborted);
        // Still without a size: the refusal came before the bitmap was given the declared one.
        EXPECT_EQ(d.bitmap.Width(), 0);
        EXPECT_NE(LastReaderError().find(c.message), std::string::npos) << LastReaderError();
    }
}

TEST_F(PngTest, ATextChunkPastTheChunkLimitIsDroppedAndTheImageStays) {
    PngBuilder b;
    // Two rows of a filter byte and 12 samples. Pixel (1, 1) is the second triple of the second
    // row, 4, 5, 6, which the check below looks for.
    b.raw = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // 50000 equal letters deflate to a small fraction of that, far below either limit, so the drop
    // at 20000 shows that the inflated length is what counts.
    b.extra.push_back(TextChunk("Big", std::string(50000, 'x'), true));
    b.extra.push_back(TextChunk("Small", "kept", false));
    // The generous limit comes first and shows that both texts can be read; only then does the
    // loss of "Big" under the small one prove that the limit caused it.
    for (int64_t limit : {int64_t(8000000), int64_t(20000)}) {
        IEGlobals().PngMaxChunkBytes = limit;
        Decoded d;
        Decode(b.Bytes(), d);
        ASSERT_FALSE(d.aborted) << LastReaderError();
        EXPECT_EQ(d.bitmap.GetPixelRGB(1, 1), MakeRGB(4, 5, 6));
        const std::vector<std::string> keys =
            limit > 50000 ? std::vector<std::string>{"Big", "Small"} : std::vector<std::string>{"Small"};
        EXPECT_EQ(d.params.PNG_TextKeys, keys) << limit;
    }
}

// A chunk over the budget is only a warning to the library, which would
// then clear a buffer of the whole declared length (here 1.7 GB, seconds of
// work) before finding the file too short.
TEST_F(PngTest, AChunkLongerThanTheFileEndsTheReadBeforeTheLibraryMakesRoomForIt) {
    PngBuilder b;
    b.raw = std::vector<uint8_t>(26, 0);
    std::vector<uint8_t> file = b.Bytes();
    // Declares 0x66000013 = 1,711,276,051 bytes of data and brings only the eight that follow the
    // type. It needs no CRC, as the read has to end at the length.
    const std::vector<uint8_t> huge = {0x66, 0x00, 0x00, 0x13, 'z', 'T', 'X', 't', 'T', 'i', 't', 'l', 'e', 0, 0, 8};
    // 33 is the first byte after IHDR: 8 bytes of signature, then 4 of length, 4 of type, 13 of
    // data and 4 of CRC.
    file.insert(file.begin() + 33, huge.begin(), huge.end());
    // Reading only the parameters walks the same leading chunks, so it has to stop at the length
    // as well.
    for (const bool paramsOnly : {false, true}) {
        ClearReaderError();
        TIEMemStream s(file.data(), int64_t(file.size()));
        bool aborted = false;
        TIEProgressRecord progress(aborted);
        TIEBitmap bitmap;
        TIOParamsVals params;
        DecodePngStream(s, &bitmap, params, progress, paramsOnly);
        EXPECT_TRUE(aborted);
        EXPECT_NE(LastReaderError().find("a chunk runs past the end of the file"), std::string::npos)
            << LastReaderError();
    }
}

TEST_F(PngTest, EveryCutOfAFileEndsCleanly) {
    // Alpha, Adam7 and a comment together, so that the cuts fall in different kinds of chunk and
    // in several interlace passes.
    Sh("convert " + Q("src.ppm") + " -alpha set -channel A -fx 'i/w' +channel -interlace PNG -set comment c " +
       Q("a.png"));
    const std::vector<uint8_t> whole = ReadFileBytes(P("a.png"));
    // Tries every length up to 32 and then steps of a sixteenth of the length reached, such as 20
    // bytes at 320. The header is thus covered byte by byte, while the number of decodes grows
    // only slowly with the file's size.
    for (size_t n = 0; n < whole.size(); n += std::max<size_t>(1, n / 16)) {
        const std::vector<uint8_t> cut(whole.begin(), whole.begin() + int64_t(n));
        Decoded d;
        Decode(cut, d);
        EXPECT_TRUE(d.aborted) << n;
    }
    // The uncut file has to succeed, or the aborts above would prove nothing about the cuts.
    Decoded d;
    Decode(whole, d);
    EXPECT_FALSE(d.aborted);

    // A stream that raises mid-way: the abort flag, and nothing escapes.
    FailingStream failing(whole, int64_t(whole.size()) / 2);
    bool aborted = false;
    TIEProgressRecord progress(aborted);
    TIEBitmap b;
    TIOParamsVals p;
    // The stream's EReadError has to be turned into the abort flag inside the decoder.
    EXPECT_NO_THROW(DecodePngStream(failing, &b, p, progress, false));
    EXPECT_TRUE(aborted);

    // A plain file cut in its pixels: the rows it holds as they are, the
    // rows after them zero.
    Sh("convert " + Q("src.ppm") + " " + Q("plain.png"));
    const std::vector<uint8_t> plain = ReadFileBytes(P("plain.png"));
    Decoded full, cut;
    Decode(plain, full);
    ASSERT_FALSE(full.aborted);
    // Keeps the first two thirds of the file: the header is whole and the pixel data breaks off.
    Decode(std::vector<uint8_t>(plain.begin(), plain.begin() + int64_t(plain.size()) * 2 / 3), cut);
    EXPECT_TRUE(cut.aborted);
    // An aborted read still leaves the bitmap at its full height, which the row comparisons below
    // depend on.
    ASSERT_EQ(cut.bitmap.Height(), full.bitmap.Height());
    const size_t rowBytes = size_t(cut.bitmap.RowLength());
    const std::vector<uint8_t> zeros(rowBytes, 0);
    // Counts the leading rows that equal those of the full decode. The first row that differs has
    // to be zero already, so a row is either whole or empty and no half-decoded row is let
    // through.
    int32_t intact = 0;
    while (intact < cut.bitmap.Height() &&
           std::memcmp(cut.bitmap.RowPointer(intact), full.bitmap.RowPointer(intact), rowBytes) == 0)
        ++intact;
    // Makes sure that the cut cost at least one row; otherwise the loop below would have nothing
    // to check.
    EXPECT_LT(intact, cut.bitmap.Height());
    for (int32_t y = intact; y < cut.bitmap.Height(); ++y)
        ASSERT_EQ(std::memcmp(cut.bitmap.RowPointer(y), zeros.data(), rowBytes), 0) << y;
}

TEST_F(PngTest, ContentDetectionFindsPngAtStepTen) {
    Sh("convert " + Q("src.ppm") + " " + Q("d.png"));
    const std::vector<uint8_t> bytes = ReadFileBytes(P("d.png"));
    TImageIO io;
    // A buffer has no file name, so the format can only come from the content.
    io.ReadBuffer(bytes.data(), int64_t(bytes.size()));
    ASSERT_FALSE(io.Aborting());
    EXPECT_EQ(io.Params().FileType, ieftPNG);
    EXPECT_EQ(io.IEBitmap()->Width(), 37);
    // The signature alone is not enough: more than 8 bytes are needed.
    TIEMemStream sig(bytes.data(), 8);
    EXPECT_EQ(DetectStreamFormat(sig), ieftUnknown);
    TIEMemStream s(bytes.data(), int64_t(bytes.size()));
    EXPECT_TRUE(ProbePngStream(s));
    // The probe has to put the position back, because whoever reads the stream next expects to
    // start at the signature.
    EXPECT_EQ(s.Position(), 0);
}

// ---------------------------------------------------------------------------
// Writing

// A palette has one transparent entry: a palette file whose entries have
// levels of transparency, saved again, keeps those levels.
TEST_F(PngTest, LevelsOfTransparencyOfAPaletteFileSurviveASave) {
    Sh("/usr/bin/python3 -c \"from PIL import Image; Image.open('" + P("src.ppm").string() +
       "').quantize(9).save('" + P("p.png").string() + "', bits=8, transparency=bytes([0, 128, 255, 60]))\"");
    TImageIO io;
    io.ReadFile(P("p.png").string());
    ASSERT_FALSE(io.Aborting()) << LastReaderError();
    // No parameter is touched between read and write, so the writer decides from what the read
    // left behind.
    io.WriteFile(P("again.png").string());
    ASSERT_FALSE(io.Aborting()) << LastWriterError();
    // Two comparisons for two kinds of loss: this one holds the new file against the bitmap in
    // memory and so tests the writer alone, the next one holds it against the first file and so
    // covers the reader too.
    EXPECT_EQ(Diff(FromBitmap(*io.IEBitmap()), Magick("again.png"), true), "");
    EXPECT_EQ(Diff(Magick("p.png"), Magick("again.png"), true), "");
}

TEST_F(PngTest, OurFilesPassPngcheckAndReadBackByImageMagick) {
    // With no more than 12 colours the picture fits a palette without any being merged, so the
    // palette cases can be compared exactly.
    Sh("convert " + Q("src.ppm") + " -colors 12 -depth 8 " + Q("q12.ppm"));
    Sh("convert " + Q("src.ppm") + " -colorspace gray -threshold 50% -depth 8 " + Q("bw.ppm"));
    Sh("convert " + Q("src.ppm") + " -colorspace gray -depth 8 " + Q("grey.ppm"));
    enum Alpha { kNone, kRamp };
    struct Case {
        const char* name;
        const char* source;
        TIEBitmapPixelFormat format;  // the picture converted to this before writing
        int32_t bitsPerSample, samplesPerPixel;
        Alpha alpha;
        bool interlaced;
        const char* pngcheck;
    };
    // With one sample a pixel the picture helps to choose the type: at 8 bits grey.ppm becomes
    // grayscale and q12.ppm a palette. Coloured q12.ppm stays an 8-bit palette when 4 or 16 bits
    // are asked for, while grey.ppm at 16 bits really gets 16.
    const Case cases[] = {
        {"RGB", "src.ppm", ie24RGB, 8, 3, kNone, false, "24-bit RGB, non-interlaced"},
        {"RGB Adam7", "src.ppm", ie24RGB, 8, 3, kNone, true, "24-bit RGB, interlaced"},
        {"RGB with alpha", "src.ppm", ie24RGB, 8, 3, kRamp, false, "32-bit RGB+alpha, non-interlaced"},
        {"RGB with alpha Adam7", "src.ppm", ie24RGB, 8, 3, kRamp, true, "32-bit RGB+alpha, interlaced"},
        {"RGB of a grey ie8g", "grey.ppm", ie8g, 8, 3, kNone, false, "24-bit RGB"},
        {"palette", "q12.ppm", ie24RGB, 8, 1, kNone, false, "8-bit palette, non-interlaced"},
        {"palette Adam7", "q12.ppm", ie24RGB, 8, 1, kNone, true, "8-bit palette, interlaced"},
        {"palette of an ie8p", "q12.ppm", ie8p, 8, 1, kNone, false, "8-bit palette"},
        {"palette of 4 bits asked", "q12.ppm", ie24RGB, 4, 1, kNone, false, "8-bit palette"},
        {"palette of 16 bits asked", "q12.ppm", ie24RGB, 16, 1, kNone, false, "8-bit palette"},
        {"bilevel", "bw.ppm", ie24RGB, 1, 1, kNone, false, "1-bit grayscale"},
        {"bilevel ie1g", "bw.ppm", ie1g, 1, 1, kNone, true, "1-bit grayscale, interlaced"},
        {"grey 8-bit of ie24RGB", "grey.ppm", ie24RGB, 8, 1, kNone, false, "8-bit grayscale"},
        {"grey 8-bit of ie8g", "grey.ppm", ie8g, 8, 1, kNone, false, "8-bit grayscale"},
        {"grey 8-bit of Grey16", "grey.ppm", Grey16, 8, 1, kNone, false, "8-bit grayscale"},
        {"grey 16-bit of ie24RGB", "grey.ppm", ie24RGB, 16, 1, kNone, false, "16-bit grayscale"},
        {"grey 16-bit of ie8g", "grey.ppm", ie8g, 16, 1, kNone, false, "16-bit grayscale"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TIEBitmap b;
        Load(b, c.source);
        ASSERT_TRUE(b.ConvertPixelFormat(c.format));
        // The ramp runs from 0 in the first column to 36 * 7 = 252 in the last, so it does not
        // overflow a byte and leaves no pixel fully opaque.
        if (c.alpha == kRamp)
            for (int32_t y = 0; y < b.Height(); ++y)
                for (int32_t x = 0; x < b.Width(); ++x) b.SetAlphaValue(x, y, uint8_t(x * 7));
        // Taken after the conversion, so what the change of format alters is not held against the
        // writer.
        const Picture expected = FromBitmap(b);
        TImageIO io(&b);
        io.Params().BitsPerSample = c.bitsPerSample;
        io.Params().SamplesPerPixel = c.samplesPerPixel;
        io.Params().PNG_Interlaced = c.interlaced;
        io.WriteFile(P("o.png").string());
        ASSERT_FALSE(io.Aborting());
        // Starts at a value that means failure, so a code that was not set cannot pass for
        // success.
        int code = -1;
        const std::string line = PngcheckImageLine(P("o.png"), &code);
        EXPECT_EQ(code, 0) << line;
        EXPECT_NE(line.find(std::string("37 x 23 image, ") + c.pngcheck), std::string::npos) << line;
        EXPECT_EQ(Diff(Magick("o.png"), expected), "");
    }
}

TEST_F(PngTest, SixteenBitGreyIsWrittenWhole) {
    TIEBitmap b(3, 1, Grey16);
    // 0x1234 shows swapped bytes, 0xFFFF the top of the range, and 0x00FF a sample whose high byte
    // alone would say nothing.
    const uint16_t values[3] = {0x1234, 0xFFFF, 0x00FF};
    for (int32_t x = 0; x < 3; ++x) b.SetPixel16(x, 0, values[x]);
    TImageIO io(&b);
    io.Params().BitsPerSample = 16;
    io.Params().SamplesPerPixel = 1;
    io.WriteFile(P("g.png").string());
    ASSERT_FALSE(io.Aborting());
    Sh("convert " + Q("g.png") + " -depth 16 -endian MSB gray:" + Q("g.raw"));
    const std::vector<uint8_t> raw = ReadFileBytes(P("g.raw"));
    ASSERT_EQ(raw.size(), 6u);
    for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(LoadBE16(&raw[2 * x]), values[x]) << x;
    // An 8-bit grey level reaches the full 16-bit range.
    TIEBitmap w(1, 1, ie24RGB);
    w.SetPixelRGB(0, 0, MakeRGB(255, 255, 255));
    TImageIO wio(&w);
    wio.Params().BitsPerSample = 16;
    wio.Params().SamplesPerPixel = 1;
    wio.WriteFile(P("w.png").string());
    Sh("convert " + Q("w.png") + " -depth 16 -endian MSB gray:" + Q("w.raw"));
    // 255 has to be scaled by 257 to reach 65535; a plain shift by 8 bits would stop at 0xFF00.
    EXPECT_EQ(LoadBE16(ReadFileBytes(P("w.raw")).data()), 0xFFFF);
}

// 16-bit colour: read at 16 bits with the native flag (RGB and RGBA, the
// alpha channel from the high bytes), and written back at 16 bits when the
// parameters carried over from the read ask for them.
TEST_F(PngTest, SixteenBitColourIsReadAndWrittenWhole) {
    for (const bool alpha : {false, true}) {
        SCOPED_TRACE(alpha ? "RGBA" : "RGB");
        // The factor takes a full sample of 65535 to about 65122, 0xFE62, whose two bytes differ.
        // Without it the full samples would be 0xFFFF, which a reader that only doubles the high
        // byte also gets right.
        Sh("convert -size 37x23 xc: -sparse-color bilinear '0,0 red 36,0 yellow 0,22 blue 36,22 white' "
           "-evaluate multiply 0.9937 " +
           std::string(alpha ? "-alpha set -channel A -fx 'i/w' +channel " : "") + "-depth 16 -define png:color-type=" +
           (alpha ? "6 " : "2 ") + Q("c16.png"));
        Sh("convert " + Q("c16.png") + " -depth 16 -endian MSB rgb:" + Q("c16.raw"));
        const std::vector<uint8_t> be = ReadFileBytes(P("c16.raw"));
        TImageIO io;
        io.SetNativePixelFormat(true);
        io.ReadFile(P("c16.png").string());
        ASSERT_FALSE(io.Aborting()) << LastReaderError();
        TIEBitmap& b = *io.IEBitmap();
        ASSERT_EQ(b.PixelFormat(), ieRGB48);
        EXPECT_EQ(b.AlphaChannelPresent(), alpha);
        // Counts the mismatches, so that a broken reader gives one failure and not up to 37 * 23 *
        // 3 = 2553. The bitmap is addressed row by row through RowPointer, while the dump has no
        // padding: pixel (2, 1) begins there at 6 * (37 + 2) = 234.
        int bad = 0;
        for (int32_t y = 0; y < b.Height(); ++y)
            for (int32_t x = 0; x < b.Width(); ++x)
                for (int c = 0; c < 3; ++c)
                    bad += LoadLE16(b.RowPointer(y) + 6 * x + 2 * c) != LoadBE16(&be[6 * (y * b.Width() + x) + 2 * c]);
        EXPECT_EQ(bad, 0);
        EXPECT_EQ(io.Params().BitsPerSample, 16);

        // BitsPerSample still holds the 16 from the read, and that is what makes the writer keep
        // the full depth.
        io.WriteFile(P("o16.png").string());
        ASSERT_FALSE(io.Aborting());
        EXPECT_NE(PngcheckImageLine(P("o16.png")).find(alpha ? "64-bit RGB+alpha" : "48-bit RGB"), std::string::npos)
            << PngcheckImageLine(P("o16.png"));
        Sh("convert " + Q("o16.png") + " -depth 16 -endian MSB rgb:" + Q("o16.raw"));
        EXPECT_EQ(ReadFileBytes(P("o16.raw")), be);
    }
}

// The embedded profile becomes the input profile, and a picture saved again
// carries it, so that an Adobe RGB picture keeps its colours in other programs.
TEST_F(PngTest, TheIccProfileIsReadAndWrittenBack) {
    const char* icc = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
    Sh("convert " + Q("src.ppm") + " -profile " + icc + " " + Q("adobe.png"));
    // Confirms that the file really carries a profile before the reader is asked for it.
    ASSERT_NE(RunTool("pngcheck -v " + Q("adobe.png")).output.find("iCCP"), std::string::npos);
    TImageIO io;
    io.ReadFile(P("adobe.png").string());
    ASSERT_FALSE(io.Aborting()) << LastReaderError();
    TIEICC* profile = io.Params().InputICCProfile();
    // Ends the test here, because the lines below use the pointer and its length.
    ASSERT_TRUE(profile && profile->RawLength() > 0);
    const std::vector<uint8_t> original = ReadFileBytes(icc);
    EXPECT_EQ(std::vector<uint8_t>(profile->Raw(), profile->Raw() + profile->RawLength()), original);

    io.WriteFile(P("again.png").string());
    ASSERT_FALSE(io.Aborting());
    const auto check = RunTool("pngcheck -v " + Q("again.png"));
    EXPECT_EQ(check.exitCode, 0) << check.output;
    EXPECT_NE(check.output.find("iCCP"), std::string::npos) << check.output;
    // Writing to an .icc name makes ImageMagick extract the profile, so the check does not lean on
    // our own reader.
    Sh("convert " + Q("again.png") + " " + Q("again.icc"));
    EXPECT_EQ(ReadFileBytes(P("again.icc")), original);

    // A file without one leaves none.
    TImageIO plain;
    Sh("convert " + Q("src.ppm") + " " + Q("plain.png"));
    plain.ReadFile(P("plain.png").string());
    // No object and an object without data both count as having no profile.
    EXPECT_TRUE(!plain.Params().InputICCProfile() || plain.Params().InputICCProfile()->RawLength() == 0);
}

// An animated PNG shows its default picture, as programs that do not animate
// show it: the first frame, or the picture before the frames when that one is
// not part of the animation.
TEST_F(PngTest, AnAnimatedPngReadsAsItsDefaultPicture) {
    for (const bool apart : {false, true}) {
        SCOPED_TRACE(apart ? "default picture apart" : "default picture is the first frame");
        // The two other frames are the picture inverted and turned by 180 degrees, so showing a
        // wrong frame, or mixing two, gives a difference. The default picture is src.ppm in both
        // rounds; only its membership in the animation changes.
        Sh("/usr/bin/python3 -c \"from PIL import Image, ImageOps; im = Image.open('" + P("src.ppm").string() +
           "'); frames = [im, ImageOps.invert(im), im.rotate(180)]; "
           "frames[0].save('" + P("anim.png").string() + "', save_all=True, append_images=frames[1:], duration=100, "
           "loop=0, default_image=" + (apart ? "True" : "False") + ")\"");
        // Without an acTL chunk the file would be an ordinary PNG and the test would say nothing
        // about animation.
        ASSERT_NE(RunTool("pngcheck -v " + Q("anim.png")).output.find("acTL"), std::string::npos);
        TImageIO io;
        io.ReadFile(P("anim.png").string());
        ASSERT_FALSE(io.Aborting()) << LastReaderError();
        const auto expected = testsupport::DecodeWithTool(testsupport::TRefDecoder::Pil, P("anim.png"));
        ASSERT_TRUE(expected);
        EXPECT_EQ(testsupport::PixelDiff(*io.IEBitmap(), *expected), "");
    }
}

// A colour picture read from a two-colour palette file is saved as a palette
// of its colours, not as black and white; one the caller asks to be two
// levels is.
TEST_F(PngTest, ATwoColourPaletteKeepsItsColours) {
    Sh("/usr/bin/python3 -c \"from PIL import Image, ImageDraw; im = Image.new('P', (37, 23)); "
       "im.putpalette([255, 0, 0, 0, 0, 255]); ImageDraw.Draw(im).rectangle((5, 4, 20, 15), fill=1); im.save('" +
       P("two.png").string() + "', bits=1)\"");
    TImageIO io;
    io.ReadFile(P("two.png").string());
    ASSERT_FALSE(io.Aborting());
    // This 1 is carried into the write below, where it could be taken for a wish for black and
    // white; the layout remembered from the read is what tells the two apart.
    EXPECT_EQ(io.Params().BitsPerSample, 1);
    io.WriteFile(P("again.png").string());
    ASSERT_FALSE(io.Aborting());
    EXPECT_NE(PngcheckImageLine(P("again.png")).find("1-bit palette"), std::string::npos)
        << PngcheckImageLine(P("again.png"));
    EXPECT_EQ(Diff(Magick("again.png"), Magick("two.png")), "");

    // From here on the 1 bit counts as the caller's own request, so the same picture is written as
    // two grey levels.
    io.Params().ForgetReadLayout();
    io.WriteFile(P("bilevel.png").string());
    EXPECT_NE(PngcheckImageLine(P("bilevel.png")).find("1-bit grayscale"), std::string::npos)
        << PngcheckImageLine(P("bilevel.png"));
}

TEST_F(PngTest, APartlyTransparentImageWithOneSampleGetsATransparentEntry) {
    TIEBitmap b;
    Sh("convert " + Q("src.ppm") + " -colors 12 -depth 8 " + Q("q12.ppm"));
    Load(b, "q12.ppm");
    for (int32_t y = 0; y < b.Height(); ++y) b.SetAlphaValue(3, y, 0);
    b.SetAlphaValue(5, 5, 200);  // anything below 255 is transparent
    TImageIO io(&b);
    io.Params().BitsPerSample = 8;
    io.Params().SamplesPerPixel = 1;
    // The transparent entry takes this colour and goes to index 0, which is why the bKGD chunk
    // names index 0 and ColorMap.at(0) is compared with it.
    io.Params().PNG_Background = MakeRGB(1, 2, 3);
    io.WriteFile(P("t.png").string());
    ASSERT_FALSE(io.Aborting());
    const auto check = RunTool("pngcheck -v " + Q("t.png"));
    EXPECT_EQ(check.exitCode, 0) << check.output;
    EXPECT_NE(check.output.find("chunk tRNS at"), std::string::npos);
    EXPECT_NE(check.output.find("index = 0"), std::string::npos);  // bKGD: the background entry
    Decoded d;
    // Asks for ie8p, as the checks below look at the indices and not at the colours.
    d.params.NativePixelFormat = true;
    Decode(ReadFileBytes(P("t.png")), d);
    ASSERT_EQ(d.bitmap.PixelFormat(), ie8p);
    EXPECT_EQ(d.params.ColorMap.at(0), MakeRGB(1, 2, 3));
    EXPECT_EQ(d.bitmap.GetPixel8(3, 7), 0);
    EXPECT_EQ(d.bitmap.GetPixel8(5, 5), 0);
    EXPECT_NE(d.bitmap.GetPixel8(4, 7), 0);
    const Picture ours = FromBitmap(b), theirs = Magick("t.png");
    for (int32_t y = 0; y < b.Height(); ++y)
        for (int32_t x = 0; x < b.Width(); ++x) {
            const size_t i = 4 * (size_t(y) * b.Width() + x);
            const bool transparent = x == 3 || (x == 5 && y == 5);
            // The alpha of 200 at (5, 5) has to come back as 0, since one transparent entry can
            // only say fully transparent or opaque.
            EXPECT_EQ(theirs.rgba[i + 3], transparent ? 0 : 255);
            // The range stops before i + 3, so it covers R, G and B only. Transparent pixels are
            // left out because they now hold the background colour.
            if (!transparent) EXPECT_TRUE(std::equal(&ours.rgba[i], &ours.rgba[i + 3], &theirs.rgba[i]));
        }
}

// A grey picture with transparent pixels keeps every grey level: its 200
// levels fit beside the transparent entry (a ramp of 255 steps moved most of
// them by one).
TEST_F(PngTest, AGreyPictureWithTransparencyKeepsItsLevels) {
    TIEBitmap b;
    // 200 levels and the transparent entry make 201, within the 256 a palette can hold. TrueColor
    // makes ImageMagick treat the grey picture as RGB.
    Sh("convert " + Q("src.ppm") + " -colorspace gray -colors 200 -depth 8 -type TrueColor " + Q("g200.ppm"));
    Load(b, "g200.ppm");
    for (int32_t y = 0; y < b.Height(); ++y) b.SetAlphaValue(2, y, 0);
    TImageIO io(&b);
    io.Params().BitsPerSample = 8;
    io.Params().SamplesPerPixel = 1;
    io.WriteFile(P("g.png").string());
    ASSERT_FALSE(io.Aborting());
    const Picture ours = FromBitmap(b), theirs = Magick("g.png");
    // Colour differences are counted and checked once at the end, whereas a wrong alpha is
    // reported pixel by pixel.
    int32_t differing = 0;
    for (int32_t y = 0; y < b.Height(); ++y)
        for (int32_t x = 0; x < b.Width(); ++x) {
            const size_t i = 4 * (size_t(y) * b.Width() + x);
            EXPECT_EQ(theirs.rgba[i + 3], x == 2 ? 0 : 255);
            if (x != 2 && !std::equal(&ours.rgba[i], &ours.rgba[i + 3], &theirs.rgba[i])) ++differing;
        }
    EXPECT_EQ(differing, 0);
}

// A two-level picture with transparent pixels, saved with the 1 bit a
// sample it was read with, keeps its transparency and its black and white
// (a 1-bit grey file cannot hold the mask): a 1-bit PNG with a transparent
// level from PIL, and a black and white icon whose AND mask netpbm wrote.
TEST_F(PngTest, ABilevelPictureWithTransparencyKeepsItWhenSavedAgain) {
    Sh("/usr/bin/python3 -c \"from PIL import Image; Image.open('" + P("src.ppm").string() +
       "').convert('1').save('" + P("t1.png").string() + "', transparency=0)\"");
    Sh("convert " + Q("src.ppm") + " -resize 32x32! -monochrome " + Q("bw.pbm"));
    Sh("convert -size 32x32 gradient: -threshold 50% " + Q("and.pbm"));
    Sh("ppmtowinicon -andpgms " + Q("bw.pbm") + " " + Q("and.pbm") + " > " + Q("bw.ico"));
    for (const char* name : {"t1.png", "bw.ico"}) {
        SCOPED_TRACE(name);
        TImageIO io;
        io.ReadFile(P(name).string());
        ASSERT_FALSE(io.Aborting()) << LastReaderError();
        ASSERT_TRUE(io.IEBitmap()->AlphaChannelPresent());
        // Confirms that the write below starts from 1 bit a sample, the setting under which the
        // transparency could be lost.
        ASSERT_EQ(io.Params().BitsPerSample, 1);
        io.WriteFile(P("again.png").string());
        ASSERT_FALSE(io.Aborting()) << LastWriterError();
        const Picture theirs = Magick(name), again = Magick("again.png");
        int transparent = 0;
        for (size_t i = 0; i < theirs.rgba.size(); i += 4) {
            transparent += theirs.rgba[i + 3] == 0;
            ASSERT_EQ(again.rgba[i + 3], theirs.rgba[i + 3]) << "pixel " << i / 4;
            // Colour is compared only where the pixel can be seen; under full transparency the
            // writer may store another one.
            if (theirs.rgba[i + 3] != 0) ASSERT_TRUE(std::equal(&again.rgba[i], &again.rgba[i + 3], &theirs.rgba[i]));
        }
        // Guards against a source without transparent pixels, for which the comparisons above
        // would hold without testing anything.
        EXPECT_GT(transparent, 0);
    }
}

TEST_F(PngTest, TextsDpiFilterAndBackgroundAsAsked) {
    TIEBitmap b;
    Load(b, "src.ppm");
    TImageIO io(&b);
    TIOParamsVals& p = io.Params();
    // Three keys and two values write two chunks; keys libpng would refuse are
    // cleaned, and one that cleans to nothing is left out.
    p.PNG_TextKeys = {"  Title\x01\x02of it ", "", "Third"};
    // Paired by index: the first key takes v1, the empty one v2, and "Third" has no value left.
    // With the empty key dropped, a single tEXt chunk remains, as the count below expects.
    p.PNG_TextValues = {"v1", "v2"};
    p.SetDpiX(150);
    p.SetDpiY(72);
    p.PNG_Filter = 1;
    p.PNG_Background = MakeRGB(200, 10, 20);
    // Beyond zlib's highest level, 9; the write has to succeed all the same.
    p.PNG_CompressionLevel = 42;
    io.WriteFile(P("t.png").string());
    ASSERT_FALSE(io.Aborting());
    const auto check = RunTool("pngcheck -vv " + Q("t.png"));
    EXPECT_EQ(check.exitCode, 0) << check.output;
    // Counts the occurrences in pngcheck's output, so a chunk written twice fails just as a
    // missing one does.
    const auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = check.output.find(what); at != std::string::npos; at = check.output.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("chunk tEXt"), 1u);
    EXPECT_EQ(count("keyword: Title of it"), 1u);
    // Horizontal and vertical are kept apart: 150 / 0.0254 = 5905.5 gives 5906, and 72 / 0.0254 =
    // 2834.6 gives 2835.
    EXPECT_EQ(count("5906x2835 pixels/meter"), 1u);
    EXPECT_EQ(count("red = 0x00c8, green = 0x000a, blue = 0x0014"), 1u);
    // pngcheck -vv lists the filter type of each row. 1 is Sub, and all 23 rows have to use it.
    EXPECT_EQ(count("1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 (23 out of 23)"), 1u) << check.output;

    TImageIO back;
    back.ReadFile(P("t.png").string());
    EXPECT_EQ(back.Params().PNG_TextKeys, std::vector<std::string>{"Title of it"});
    EXPECT_EQ(back.Params().PNG_TextValues, std::vector<std::string>{"v1"});
    EXPECT_EQ(back.Params().DpiX(), 150);
    EXPECT_EQ(back.Params().DpiY(), 72);

    // Paeth, and with three values every pair.
    p.PNG_Filter = 2;
    // p still refers to the writer's parameters, so the settings not changed here apply to this
    // second file as well.
    p.PNG_TextKeys = {"A", "B", "C"};
    p.PNG_TextValues = {"1", "2", "3"};
    io.WriteFile(P("u.png").string());
    const auto paeth = RunTool("pngcheck -vv " + Q("u.png"));
    // PNG_Filter is the writer's own numbering and not the file's: a setting of 2 gives filter
    // type 4, Paeth, on every row.
    EXPECT_NE(paeth.output.find("4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 (23 out of 23)"), std::string::npos);
    back.ReadFile(P("u.png").string());
    EXPECT_EQ(back.Params().PNG_TextValues, (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(PngTest, WriteFailures) {
    TIEBitmap b;
    Load(b, "src.ppm");
    TIOParamsVals p;
    {
        // A short write sets the abort flag and raises nothing.
        ShortStream s(100);
        bool aborted = false;
        TIEProgressRecord progress(aborted);
        EXPECT_NO_THROW(EncodePngStream(s, b, p, progress, nullptr));
        EXPECT_TRUE(aborted);
    }
    {
        // A library error is the writer's one exception.
        TIEBitmap empty;
        TMemoryStream s;
        bool aborted = false;
        TIEProgressRecord progress(aborted);
        // Written out by hand instead of with EXPECT_THROW because the text is checked too. An
        // exception of another type is not caught here and fails the test.
        try {
            EncodePngStream(s, empty, p, progress, nullptr);
            ADD_FAILURE() << "no exception";
        } catch (const EInvalidGraphic& e) {
            EXPECT_STREQ(e.what(), "Error on creating PNG");
        }
    }
}

TEST(PngKeyword, CleanedAsLibpngWouldWriteIt) {
    // Keywords are Latin-1 of at most 79 bytes: runs of blanks and control characters become one
    // space, spaces at the ends go, 0xE9 stays and the no-break space 0xA0 becomes a plain one.
    // When adding a case, keep a hex digit from following a \x escape, as the compiler would read
    // it as part of the number.
    const std::pair<std::string, std::string> cases[] = {
        {"Title", "Title"},
        {"  lead and trail  ", "lead and trail"},
        {"a\tb\n\nc", "a b c"},
        {"", ""},
        {" \x01 ", ""},
        {std::string(90, 'k'), std::string(79, 'k')},
        {"caf\xe9", "caf\xe9"},
        {"nb\xa0sp", "nb sp"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(CleanPngKeyword(in), out) << in;
}
