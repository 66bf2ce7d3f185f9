// The JasPer-shaped layer over OpenJPEG: format table, streams, decoding with
// detection and header hooks, encoding options, components and matrices.
// Files come from opj_compress; what we write is read by opj_dump and
// opj_decompress.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "j2ksupport.h"
#include "jasper/iejasper.h"
#include "testsupport.h"

using namespace j2ktest;
using testsupport::Quote;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

// The deleters let unique_ptr own the library's raw handles. unique_ptr skips its deleter for
// null, so the result of a failed create or decode can be wrapped without a check, and an ASSERT
// that leaves a test early still frees what was made.
struct ImageFree {
    void operator()(jas_image_t* p) const { jas_image_destroy(p); }
};
using ImagePtr = std::unique_ptr<jas_image_t, ImageFree>;
struct MatrixFree {
    void operator()(jas_matrix_t* p) const { jas_matrix_destroy(p); }
};
using MatrixPtr = std::unique_ptr<jas_matrix_t, MatrixFree>;
// The result of the close is dropped here. A test that needs it, as StreamsOverOperations does,
// holds the raw pointer and closes the stream itself.
struct StreamClose {
    void operator()(jas_stream_t* p) const { jas_stream_close(p); }
};
using StreamPtr = std::unique_ptr<jas_stream_t, StreamClose>;

// The format table is shared by the whole process, so each test starts and ends with a call of
// jas_init.
class Jasper : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(jas_init(), 0); }
    // Initialises again instead of shutting down: the format test empties the table, and an ASSERT
    // could leave it before its own refill.
    void TearDown() override { jas_init(); }
};

// A memory stream holding bytes, positioned at its start.
StreamPtr StreamOf(const std::vector<uint8_t>& bytes) {
    // A null buffer of size 0 gives an empty memory stream that takes up whatever is written to
    // it.
    StreamPtr s(jas_stream_memopen(nullptr, 0));
    // An empty vector may have a null data(), so nothing is written for it and the stream stays
    // empty.
    if (!bytes.empty()) jas_stream_write(s.get(), bytes.data(), int64_t(bytes.size()));
    // Writing leaves the position behind the last byte; without the seek a decoder would start at
    // the end.
    jas_stream_seek(s.get(), 0, 0);
    return s;
}

// Copies the stream's memory, so the result stays valid after the stream is closed. A null pointer
// from the stream gives an empty vector.
std::vector<uint8_t> BytesOf(jas_stream_t* s) {
    int64_t n = 0;
    const uint8_t* p = jas_stream_memdata(s, &n);
    return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
}

// Format -1 asks for detection, so the tests that decode through here also exercise
// jas_image_getfmt's kind of recognition. The stream is closed on return while callers go on to
// read samples, so the image must not depend on it.
ImagePtr Decode(const std::vector<uint8_t>& bytes, const jas_image_decodehooks_t* hooks = nullptr) {
    auto s = StreamOf(bytes);
    return ImagePtr(jas_image_decode(s.get(), -1, nullptr, hooks));
}

// A failure is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
// value. The caller then goes on with whatever bytes were written.
std::vector<uint8_t> Encode(jas_image_t* image, int fmt, const char* options) {
    StreamPtr s(jas_stream_memopen(nullptr, 0));
    EXPECT_EQ(jas_image_encode(image, s.get(), fmt, options), 0) << jas_lasterror();
    return BytesOf(s.get());
}

// Every sample of a component.
std::vector<int32_t> Samples(jas_image_t* image, int c) {
    const int64_t w = jas_image_cmptwidth(image, c), h = jas_image_cmptheight(image, c);
    // Matrices are made as rows by columns, height first, while the component calls take x, y,
    // width, height. Swapping the two would go unnoticed only on square images.
    MatrixPtr m(jas_matrix_create(h, w));
    EXPECT_EQ(jas_image_readcmpt(image, c, 0, 0, w, h, m.get()), 0) << jas_lasterror();
    std::vector<int32_t> v;
    // Row by row, so the sample at (x, y) lands at index y * w + x, the order in which the raw
    // files and PNM pictures are compared below.
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) v.push_back(jas_matrix_get(m.get(), y, x));
    return v;
}

// Sets each sample of component c to f(x, y). The callback takes x first, whereas jas_matrix_set
// takes the row first.
void Fill(jas_image_t* image, int c, const std::function<int32_t(int64_t, int64_t)>& f) {
    const int64_t w = jas_image_cmptwidth(image, c), h = jas_image_cmptheight(image, c);
    MatrixPtr m(jas_matrix_create(h, w));
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) jas_matrix_set(m.get(), y, x, f(x, y));
    // The fatal check leaves only this helper, not the test that called it; the failure is still
    // recorded.
    ASSERT_EQ(jas_image_writecmpt(image, c, 0, 0, w, h, m.get()), 0);
}

// Sets only size, precision and sign. Tests that need subsampling or an offset set hstep, vstep or
// tlx on the result.
jas_image_cmptparm_t Parm(int64_t w, int64_t h, int prec = 8, int sgnd = 0) {
    jas_image_cmptparm_t p;
    p.width = w, p.height = h, p.prec = prec, p.sgnd = sgnd;
    return p;
}

}  // namespace

TEST_F(Jasper, FormatTableHoldsTwoFormatsUntilCleared) {
    ASSERT_NE(jas_image_lookupfmtbyid(0), nullptr);
    EXPECT_STREQ(jas_image_lookupfmtbyid(0)->name, "jp2");
    EXPECT_STREQ(jas_image_lookupfmtbyid(0)->desc, "JPEG-2000 JP2 File Format Syntax (ISO/IEC 15444-1)");
    ASSERT_NE(jas_image_lookupfmtbyid(1), nullptr);
    EXPECT_STREQ(jas_image_lookupfmtbyid(1)->name, "jpc");
    EXPECT_STREQ(jas_image_lookupfmtbyid(1)->desc, "JPEG-2000 Code Stream Syntax (ISO/IEC 15444-1)");
    EXPECT_EQ(jas_image_lookupfmtbyid(2), nullptr);
    EXPECT_EQ(jas_image_strtofmt("jpc"), 1);

    jas_image_cmptparm_t p = Parm(8, 8);
    ImagePtr image(jas_image_create(1, &p, JAS_IMAGE_CS_GRAY));
    // Encoded while the table is still filled, because the encoder looks its format up there too,
    // as the failing encode after the clearing shows.
    const auto bytes = Encode(image.get(), 1, "");

    // With the table empty, lookup, detection, decoding and encoding must each fail in their own
    // way: null, -1, a null image and a non-zero status.
    jas_image_clearfmts();
    EXPECT_EQ(jas_image_lookupfmtbyid(0), nullptr);
    EXPECT_EQ(jas_image_strtofmt("jp2"), -1);
    auto s = StreamOf(bytes);
    EXPECT_EQ(jas_image_getfmt(s.get()), -1);
    EXPECT_EQ(jas_image_decode(s.get(), -1, nullptr), nullptr);
    StreamPtr out(jas_stream_memopen(nullptr, 0));
    EXPECT_NE(jas_image_encode(image.get(), out.get(), 1, ""), 0);

    jas_init();
    // The same stream is asked again without a rewind, so the failed detection and decoding must
    // have left it at its start.
    EXPECT_EQ(jas_image_getfmt(s.get()), 1);
    EXPECT_NE(Decode(bytes), nullptr);
}

// Lossless round trips keep every sample, the geometry, the colour space (JP2)
// and the component types, for the layouts the codec writes and a signed one.
TEST_F(Jasper, LosslessRoundTripsKeepEverySample) {
    struct Case {
        const char* name;
        int components, prec, sgnd, clrspc;
        bool opacity;
    };
    const Case cases[] = {
        {"grey 8", 1, 8, 0, JAS_IMAGE_CS_GRAY, false}, {"RGB 8", 3, 8, 0, JAS_IMAGE_CS_RGB, false},
        {"RGBA 12", 4, 12, 0, JAS_IMAGE_CS_RGB, true},  {"grey 1", 1, 1, 0, JAS_IMAGE_CS_GRAY, false},
        {"signed 16", 1, 16, 1, JAS_IMAGE_CS_GRAY, false},
    };
    for (const Case& c : cases) {
        for (int fmt : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (fmt == 0 ? " jp2" : " jpc"));
            std::vector<jas_image_cmptparm_t> parms(c.components, Parm(37, 21, c.prec, c.sgnd));
            ImagePtr image(jas_image_create(c.components, parms.data(), c.clrspc));
            ASSERT_NE(image, nullptr);
            // The largest unsigned value of the precision: 1 for 1 bit, 255 for 8, 4095 for 12,
            // 65535 for 16.
            const int32_t max = (1 << c.prec) - 1;
            for (int k = 0; k < c.components; ++k)
                Fill(image.get(), k, [&](int64_t x, int64_t y) {
                    // The large odd factors scatter the values over the full range. At 8 bits, x =
                    // 1, y = 0, k = 0 gives 7919 % 256 = 239; at 1 bit the result is a
                    // checkerboard. The arithmetic is 64-bit, and the k term makes components
                    // differ, so swapped ones are noticed.
                    const int32_t v = int32_t((x * 7919 + y * 104729 + k * 31) % (max + 1));
                    // Shifts the range to be centred on zero: for 16 bits 0..65535 becomes
                    // -32768..32767, which reaches both ends of the signed type.
                    return c.sgnd ? v - (max + 1) / 2 : v;
                });
            // Component 3 is the fourth channel of the RGBA case. Its type has to be set before
            // encoding, since that is where the JP2 channel definition comes from.
            if (c.opacity) jas_image_setcmpttype(image.get(), 3, JAS_IMAGE_CT_OPACITY);

            const auto bytes = Encode(image.get(), fmt, "rate=1");
            ImagePtr back = Decode(bytes);
            ASSERT_NE(back, nullptr) << jas_lasterror();
            EXPECT_EQ(jas_image_width(back.get()), 37);
            EXPECT_EQ(jas_image_height(back.get()), 21);
            ASSERT_EQ(jas_image_numcmpts(back.get()), c.components);
            // A bare code stream declares no colour space: by the count.
            const int expectSpace = fmt == 0 ? c.clrspc : c.components >= 3 ? JAS_IMAGE_CS_RGB : JAS_IMAGE_CS_GRAY;
            EXPECT_EQ(jas_image_colorspace(back.get()), expectSpace);
            // Precision and sign are compared apart from the samples, because equal numbers could
            // come back under a wrong declaration.
            for (int k = 0; k < c.components; ++k) {
                EXPECT_EQ(jas_image_cmptprec(back.get(), k), c.prec);
                EXPECT_EQ(jas_image_cmptsgnd(back.get(), k), c.sgnd);
                EXPECT_EQ(Samples(back.get(), k), Samples(image.get(), k)) << "component " << k;
            }
            // Only the JP2 file carries the channel definitions.
            EXPECT_EQ(jas_image_getcmptbytype(back.get(), JAS_IMAGE_CT_OPACITY), c.opacity && fmt == 0 ? 3 : -1);
        }
    }
}

// Small and thin images take fewer wavelet levels instead of failing.
TEST_F(Jasper, TinyImagesEncode) {
    // Only the first entry names std::pair; the braces after it take their type from that one. The
    // sizes cover a single sample, a single column, a height of two and a small odd square.
    for (auto [w, h] : {std::pair{1, 1}, {1, 100}, {100, 2}, {3, 3}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        jas_image_cmptparm_t p = Parm(w, h);
        ImagePtr image(jas_image_create(1, &p, JAS_IMAGE_CS_GRAY));
        // The mask keeps values in 8 bits: in the 1 x 100 image the last sample is 3 * 99 = 297,
        // stored as 41.
        Fill(image.get(), 0, [](int64_t x, int64_t y) { return int32_t((x + 3 * y) & 255); });
        // Empty options set no rate, and the exact comparison below relies on that being lossless.
        ImagePtr back = Decode(Encode(image.get(), 0, ""));
        ASSERT_NE(back, nullptr) << jas_lasterror();
        EXPECT_EQ(Samples(back.get(), 0), Samples(image.get(), 0));
    }
}

// What we write, as opj_dump and opj_decompress see it: the progression, the
// reversible wavelet at every rate (as the library's own encoder), the
// components, and the pixels of a lossless file.
TEST_F(Jasper, OurFilesReadByTheTools) {
    TempDir dir;
    std::vector<jas_image_cmptparm_t> parms(3, Parm(64, 48));
    ImagePtr image(jas_image_create(3, parms.data(), JAS_IMAGE_CS_RGB));
    // Each component climbs at its own slope, so exchanged channels cannot pass. At x = 10, y = 2
    // the three values are 50, 90 and 130.
    for (int k = 0; k < 3; ++k)
        Fill(image.get(), k, [k](int64_t x, int64_t y) { return int32_t((x * (k + 1) * 4 + y * 5) & 255); });

    struct Case {
        const char* options;
        const char* file;
        const char* progression;  // opj_dump's prg
        const char* wavelet;      // qmfbid: 1 reversible, 0 irreversible
    };
    // The newline is part of the match: "prg=0" alone would also be found in "prg=0x1", and a
    // wrong progression would pass.
    for (const Case& c : {Case{"rate=1 prg=lrcp", "a.jp2", "prg=0\n", "qmfbid=1"},
                          Case{"rate=0.05 prg=rlcp threads=3", "b.j2k", "prg=0x1\n", "qmfbid=1"},
                          Case{"prg=rlcp", "c.jp2", "prg=0x1\n", "qmfbid=1"}}) {
        SCOPED_TRACE(c.options);
        const auto path = dir / c.file;
        // The file's ending picks the format, jp2 for 0 and otherwise the bare code stream for 1,
        // so content and name agree when the tools open the file.
        const auto bytes = Encode(image.get(), std::string(c.file).ends_with("jp2") ? 0 : 1, c.options);
        WriteFileBytes(path, bytes);
        const std::string dump = Dump(path);
        EXPECT_NE(dump.find("numcomps=3"), std::string::npos) << dump;
        EXPECT_NE(dump.find(c.progression), std::string::npos) << dump;
        EXPECT_NE(dump.find(c.wavelet), std::string::npos) << dump;
        // Three components of equal size are expected to go through the multiple component
        // transform.
        EXPECT_NE(dump.find("mct=1"), std::string::npos) << dump;
        const TPnm out = Decompress(path, dir / "out.ppm");
        ASSERT_EQ(out.width, 64);
        ASSERT_EQ(out.height, 48);
        // Only the case with rate 0.05 loses data. The others, including the one that names no
        // rate, must match sample for sample. The lossy one is held to its size instead: 64 * 48 *
        // 3 = 9216 bytes, a twentieth is 460, and 200 more for headers makes the limit 660.
        if (std::string(c.options).find("0.05") == std::string::npos) {
            for (int k = 0; k < 3; ++k) {
                const auto s = Samples(image.get(), k);
                // The tool's picture is interleaved while our components are separate planes:
                // sample 65 of component 2 is found at 65 * 3 + 2 = 197.
                for (int i = 0; i < 64 * 48; ++i) ASSERT_EQ(out.samples[size_t(i) * 3 + k], uint32_t(s[size_t(i)]));
            }
        } else {
            // A twentieth of 9,216 bytes, with the headers.
            EXPECT_LT(bytes.size(), 9216u / 20 + 200);
        }
    }
}

TEST_F(Jasper, BadOptionsFailWithTheirReason) {
    jas_image_cmptparm_t p = Parm(8, 8);
    ImagePtr image(jas_image_create(1, &p, JAS_IMAGE_CS_GRAY));
    struct Case {
        const char* options;
        const char* reason;
    };
    // The message has to quote the value as it was given. An empty value, as in "rate=", is an
    // error and does not fall back to a default.
    for (const Case& c : {Case{"rate=abc", "rate \"abc\""}, Case{"rate=0", "rate \"0\""}, Case{"rate=-1", "rate \"-1\""},
                          Case{"rate=", "rate \"\""}, Case{"prg=xyz", "progression \"xyz\""}}) {
        SCOPED_TRACE(c.options);
        // A new stream for each case, so nothing an earlier attempt wrote can affect the next.
        StreamPtr s(jas_stream_memopen(nullptr, 0));
        EXPECT_EQ(jas_image_encode(image.get(), s.get(), 0, c.options), -1);
        EXPECT_NE(std::string(jas_lasterror()).find(c.reason), std::string::npos) << jas_lasterror();
    }
    // Options of other encoders are no reason to fail.
    StreamPtr s(jas_stream_memopen(nullptr, 0));
    // Unknown names are passed over, and so is the doubled space between two options; the known
    // rate after them is still accepted.
    EXPECT_EQ(jas_image_encode(image.get(), s.get(), 0, "mode=int  numrlvls=3 rate=0.5"), 0) << jas_lasterror();
}

// Files of opj_compress: the geometry of whole-image and chroma-only
// subsampling, signed samples, opacity, against the raw input or opj_decompress.
TEST_F(Jasper, ReadsTheGeometryAndSamplesOfToolFiles) {
    TempDir dir;
    // Whole-image subsampling: components of 64 x 48 samples spaced 2 apart,
    // so the grid is 127 x 95.
    const auto ppm = MakePicture(dir, "in.ppm", 64, 48);
    Tool("opj_compress -i " + Quote(ppm) + " -o " + Quote(dir / "s.jp2") + " -s 2,2 >/dev/null");
    {
        ImagePtr image = Decode(ReadFileBytes(dir / "s.jp2"));
        ASSERT_NE(image, nullptr) << jas_lasterror();
        // The last sample sits at 63 * 2, so the grid is 63 * 2 + 1 = 127 wide, and likewise 47 *
        // 2 + 1 = 95 high.
        EXPECT_EQ(jas_image_width(image.get()), 127);
        EXPECT_EQ(jas_image_height(image.get()), 95);
        ASSERT_EQ(jas_image_numcmpts(image.get()), 3);
        EXPECT_EQ(jas_image_cmpthstep(image.get(), 1), 2);
        EXPECT_EQ(jas_image_cmptvstep(image.get(), 1), 2);
        // A component's width counts its own samples, 64, not the 127 grid columns they are spread
        // over.
        EXPECT_EQ(jas_image_cmptwidth(image.get(), 1), 64);
        const TPnm in = ReadPnm(ppm);
        for (int k = 0; k < 3; ++k) {
            const auto s = Samples(image.get(), k);
            // The subsampling option only declares the spacing; the tool drops no samples, so the
            // input picture can be compared directly.
            for (int i = 0; i < 64 * 48; ++i) ASSERT_EQ(uint32_t(s[size_t(i)]), in.samples[size_t(i) * 3 + k]);
        }
    }
    // Chroma-only subsampling from raw planes: a JP2 file says sYCC, a code
    // stream says nothing.
    const auto planes = Noise(64 * 48 + 2 * 32 * 24);
    // The raw file holds whole planes one after another: 64 * 48 = 3072 bytes for the first
    // component, then 32 * 24 = 768 for each of the other two.
    WriteFileBytes(dir / "yuv.raw", planes);
    for (const char* name : {"c.jp2", "c.j2k"}) {
        SCOPED_TRACE(name);
        Tool("opj_compress -i " + Quote(dir / "yuv.raw") + " -o " + Quote(dir / name) +
             " -F 64,48,3,8,u@1x1:2x2:2x2 >/dev/null");
        ImagePtr image = Decode(ReadFileBytes(dir / name));
        ASSERT_NE(image, nullptr) << jas_lasterror();
        EXPECT_EQ(jas_image_colorspace(image.get()),
                  std::string(name) == "c.jp2" ? JAS_IMAGE_CS_YCBCR : JAS_IMAGE_CS_RGB);
        EXPECT_EQ(jas_image_width(image.get()), 64);
        EXPECT_EQ(jas_image_cmptwidth(image.get(), 0), 64);
        EXPECT_EQ(jas_image_cmptwidth(image.get(), 2), 32);
        EXPECT_EQ(jas_image_cmptheight(image.get(), 2), 24);
        // Widened to int32_t, so that the file's bytes and the joined component samples can be
        // compared as two equal vectors.
        std::vector<int32_t> expect(planes.begin(), planes.end()), got;
        for (int k = 0; k < 3; ++k) {
            const auto s = Samples(image.get(), k);
            got.insert(got.end(), s.begin(), s.end());
        }
        // The three planes are appended in component order, so one comparison checks contents,
        // sizes and order against the raw file.
        EXPECT_EQ(got, expect);
    }
    // Signed 12-bit samples stay signed values.
    std::vector<uint8_t> raw;
    // Steps of 37 wrap within the 12-bit range: i = 0 gives -2048, i = 100 gives 1652, and i = 111
    // wraps to 11 - 2048 = -2037.
    for (int i = 0; i < 40 * 32; ++i) {
        const int16_t v = int16_t((i * 37) % 4096 - 2048);
        // High byte first, the order the tool reads raw samples in: -2048 is written as F8 00. The
        // cast to unsigned keeps the shift free of sign bits.
        raw.push_back(uint8_t(uint16_t(v) >> 8)), raw.push_back(uint8_t(v));
    }
    WriteFileBytes(dir / "s12.raw", raw);
    Tool("opj_compress -i " + Quote(dir / "s12.raw") + " -o " + Quote(dir / "s12.j2k") + " -F 40,32,1,12,s >/dev/null");
    {
        ImagePtr image = Decode(ReadFileBytes(dir / "s12.j2k"));
        ASSERT_NE(image, nullptr) << jas_lasterror();
        EXPECT_EQ(jas_image_cmptprec(image.get(), 0), 12);
        EXPECT_EQ(jas_image_cmptsgnd(image.get(), 0), 1);
        const auto s = Samples(image.get(), 0);
        // A lost sign extension would show here at once, as 2048 instead of -2048 for the first
        // sample.
        for (int i = 0; i < 40 * 32; ++i) ASSERT_EQ(s[size_t(i)], (i * 37) % 4096 - 2048);
    }
    // A PNG with alpha gives an opacity component.
    Tool("convert " + Quote(ppm) + " -alpha set -channel A -fx 'i/w' +channel " + Quote(dir / "a.png"));
    Tool("opj_compress -i " + Quote(dir / "a.png") + " -o " + Quote(dir / "a.jp2") + " >/dev/null");
    {
        ImagePtr image = Decode(ReadFileBytes(dir / "a.jp2"));
        ASSERT_NE(image, nullptr) << jas_lasterror();
        ASSERT_EQ(jas_image_numcmpts(image.get()), 4);
        // The lookup by type returns an index: opacity is the fourth component and blue stays the
        // third.
        EXPECT_EQ(jas_image_getcmptbytype(image.get(), JAS_IMAGE_CT_OPACITY), 3);
        EXPECT_EQ(jas_image_getcmptbytype(image.get(), JAS_IMAGE_CT_RGB_B), 2);
    }
}

// A code stream inside a larger stream is read from the stream's position,
// which detection leaves where it was.
TEST_F(Jasper, DecodesFromTheStreamPosition) {
    jas_image_cmptparm_t p = Parm(16, 16);
    ImagePtr image(jas_image_create(1, &p, JAS_IMAGE_CS_GRAY));
    // In a 16 x 16 image this gives each value from 0 to 255 exactly once, so a shifted or
    // transposed result cannot match.
    Fill(image.get(), 0, [](int64_t x, int64_t y) { return int32_t(x * 16 + y); });
    for (int fmt : {0, 1}) {
        // The 37 leading bytes stand for the outer stream. A decoder that rewound to 0 would meet
        // 0xAA and recognise nothing.
        std::vector<uint8_t> bytes(37, 0xAA);
        const auto coded = Encode(image.get(), fmt, "");
        bytes.insert(bytes.end(), coded.begin(), coded.end());
        // Bytes after the coded data must do no harm either, as the enclosing stream may go on
        // with something else.
        bytes.insert(bytes.end(), 11, 0x55);
        auto s = StreamOf(bytes);
        jas_stream_seek(s.get(), 37, 0);
        EXPECT_EQ(jas_image_getfmt(s.get()), fmt);
        // Detection has to put back what it read, because the decoding below starts from this
        // position without another seek.
        EXPECT_EQ(jas_stream_tell(s.get()), 37);
        ImagePtr back(jas_image_decode(s.get(), -1, nullptr));
        ASSERT_NE(back, nullptr) << jas_lasterror();
        EXPECT_EQ(Samples(back.get(), 0), Samples(image.get(), 0));
    }
}

TEST_F(Jasper, HeaderHooksSeeTheImageBeforeItsSamples) {
    std::vector<jas_image_cmptparm_t> parms(3, Parm(300, 200, 10));
    ImagePtr image(jas_image_create(3, parms.data(), JAS_IMAGE_CS_RGB));
    const auto bytes = Encode(image.get(), 0, "");

    // samples starts as true and the sizes as zero, so the checks below hold only if the hook
    // really ran and wrote to them. answer is what the hook returns, which lets one hook both
    // refuse and accept.
    struct Seen {
        int64_t width = 0, height = 0;
        int components = 0, prec = 0;
        bool samples = true;
        bool answer = false;
    } seen;
    jas_image_decodehooks_t hooks;
    hooks.ctx = &seen;
    // The lambda captures nothing; the test's state reaches it only through ctx. It copies out
    // what it needs, so the header is not used after the call.
    hooks.check = [](const jas_image_t* header, void* ctx) {
        auto* s = static_cast<Seen*>(ctx);
        s->width = jas_image_width(header);
        s->height = jas_image_height(header);
        s->components = jas_image_numcmpts(header);
        s->prec = jas_image_cmptprec(header, 0);
        s->samples = jas_image_cmpthasdata(header, 0);
        return s->answer;
    };
    // answer is still false, so the decoding stops with no image, and the last error names the
    // refusal.
    EXPECT_EQ(Decode(bytes, &hooks), nullptr);
    EXPECT_NE(std::string(jas_lasterror()).find("refused"), std::string::npos) << jas_lasterror();
    EXPECT_EQ(seen.width, 300);
    EXPECT_EQ(seen.height, 200);
    EXPECT_EQ(seen.components, 3);
    EXPECT_EQ(seen.prec, 10);
    EXPECT_FALSE(seen.samples);

    seen.answer = true;
    // With headeronly set, an accepted header is returned as an image that has its geometry and
    // colour space but no samples.
    hooks.headeronly = true;
    ImagePtr header = Decode(bytes, &hooks);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(jas_image_colorspace(header.get()), JAS_IMAGE_CS_RGB);
    EXPECT_FALSE(jas_image_cmpthasdata(header.get(), 2));
    MatrixPtr m(jas_matrix_create(1, 1));
    // Reading from a component without data has to fail, not hand back zeros that look like a
    // black image.
    EXPECT_EQ(jas_image_readcmpt(header.get(), 0, 0, 0, 1, 1, m.get()), -1);

    // The same hooks without headeronly go on to the samples, which shows that accepting in the
    // hook does not cut the decoding short.
    hooks.headeronly = false;
    ImagePtr full = Decode(bytes, &hooks);
    ASSERT_NE(full, nullptr);
    EXPECT_TRUE(jas_image_cmpthasdata(full.get(), 2));
}

// A JP2 palette turns one index component into as many components as the
// palette has columns; the header check sees them before they are made.
TEST_F(Jasper, PaletteFilesExpandBeforeTheCheckSeesThem) {
    TempDir dir;
    const auto pgm = MakePicture(dir, "in.pgm", 40, 32, true);
    Tool("opj_compress -i " + Quote(pgm) + " -o " + Quote(dir / "g.j2k") + " >/dev/null");
    const auto codestream = ReadFileBytes(dir / "g.j2k");
    // The palette as a formula, used both to write the file and to check the result. Index 200
    // becomes 200, 55 and 600 & 255 = 88, so the three columns are told apart.
    auto colour = [](int i, int col) { return col == 0 ? i : col == 1 ? 255 - i : (i * 3) & 255; };

    // The file is put together by hand around the tool's one-component code stream, box by box:
    // signature, file type, header, code stream.
    std::vector<uint8_t> file, ftyp, ihdr, colr, pclr, cmap, header;
    PutBox(file, "jP  ", {0x0D, 0x0A, 0x87, 0x0A});
    ftyp = {'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '};
    PutBox(file, "ftyp", ftyp);
    // Height comes before width in this box; with 32 and 40 a swap would not match the code
    // stream. One component is declared, since the palette is applied afterwards, and a depth of 8
    // bits is stored as 7.
    PutBig32(ihdr, 32), PutBig32(ihdr, 40), PutBig16(ihdr, 1), ihdr.insert(ihdr.end(), {7, 7, 0, 0});
    // Method 1 means an enumerated colour space, and 16 is sRGB, which is why the decoded image
    // must report RGB.
    colr = {1, 0, 0}, PutBig32(colr, 16);
    // 256 entries of three columns, each column 8 bits deep, again stored as 7. The entries follow
    // row by row, three bytes for each index.
    PutBig16(pclr, 256), pclr.insert(pclr.end(), {3, 7, 7, 7});
    for (int i = 0; i < 256; ++i)
        for (int col = 0; col < 3; ++col) pclr.push_back(uint8_t(colour(i, col)));
    // One mapping for each output channel: take component 0, send it through the palette (type 1),
    // and use column col.
    for (int col = 0; col < 3; ++col) PutBig16(cmap, 0), cmap.push_back(1), cmap.push_back(uint8_t(col));
    // The palette and its mapping belong inside the header box, so these four are gathered first
    // and wrapped in one jp2h box before the code stream is added.
    PutBox(header, "ihdr", ihdr), PutBox(header, "colr", colr), PutBox(header, "pclr", pclr),
        PutBox(header, "cmap", cmap);
    PutBox(file, "jp2h", header);
    PutBox(file, "jp2c", codestream);

    int seenComponents = 0;
    jas_image_decodehooks_t hooks;
    hooks.ctx = &seenComponents;
    hooks.check = [](const jas_image_t* h, void* ctx) {
        *static_cast<int*>(ctx) = jas_image_numcmpts(h);
        return true;
    };
    ImagePtr image = Decode(file, &hooks);
    ASSERT_NE(image, nullptr) << jas_lasterror();
    // The hook saw three components although the code stream holds one, so limits applied there
    // count the expanded image.
    EXPECT_EQ(seenComponents, 3);
    ASSERT_EQ(jas_image_numcmpts(image.get()), 3);
    EXPECT_EQ(jas_image_colorspace(image.get()), JAS_IMAGE_CS_RGB);
    const TPnm in = ReadPnm(pgm);
    for (int col = 0; col < 3; ++col) {
        const auto s = Samples(image.get(), col);
        // The grey picture's samples are the palette indices, so the expected colour follows from
        // the input alone.
        for (int i = 0; i < 40 * 32; ++i) ASSERT_EQ(s[size_t(i)], colour(int(in.samples[size_t(i)]), col));
    }
}

// Damaged input ends with no image and a reason, whatever is cut or changed.
TEST_F(Jasper, DamagedInputFailsWithAReason) {
    std::vector<jas_image_cmptparm_t> parms(3, Parm(50, 40));
    ImagePtr image(jas_image_create(3, parms.data(), JAS_IMAGE_CS_RGB));
    for (int k = 0; k < 3; ++k) Fill(image.get(), k, [](int64_t x, int64_t y) { return int32_t((x ^ y) & 255); });
    for (int fmt : {0, 1}) {
        const auto bytes = Encode(image.get(), fmt, "");
        // The step grows with the position: 0, 1, 2, 3, 5, 7, 10, 14 and so on. Cuts are dense in
        // the headers, where the structure is, and sparse in the coded data.
        for (size_t cut = 0; cut < bytes.size(); cut += 1 + cut / 3) {
            std::vector<uint8_t> part(bytes.begin(), bytes.begin() + long(cut));
            ImagePtr back = Decode(part);
            // A late cut may still give an image from the data that is there, so none is demanded
            // either way; only a missing image needs a reason.
            if (!back) EXPECT_STRNE(jas_lasterror(), "") << "cut at " << cut;
        }
        // A header cut short is told by the walk that comes first.
        std::vector<uint8_t> head(bytes.begin(), bytes.begin() + (fmt == 0 ? 60 : 20));
        // 60 bytes of the JP2 file end before the code stream box, and 20 bytes of the bare stream
        // end inside its size segment, so each format fails for its own reason.
        EXPECT_EQ(Decode(head), nullptr);
        EXPECT_NE(std::string(jas_lasterror()).find(fmt == 0 ? "no code stream box" : "runs past the stream"),
                  std::string::npos)
            << jas_lasterror();
    }
    // What the walk lets pass and the library refuses is told in the
    // library's own words: code-blocks of 256 x 256.
    THandMade made;
    made.codeBlock = 8;
    EXPECT_EQ(Decode(HandMadeCodestream(made)), nullptr);
    EXPECT_NE(std::string(jas_lasterror()).find("the header cannot be read: "), std::string::npos) << jas_lasterror();
    // Thirteen bytes that match neither signature, so detection itself fails and neither the walk
    // nor the library gets to run.
    EXPECT_EQ(Decode({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}), nullptr);
    EXPECT_STREQ(jas_lasterror(), "no JPEG 2000 file or code stream");
}

// The walk before the library: what an encoder's tiled file declares, and
// where a stream stops being walkable the library is shown its end there.
TEST_F(Jasper, TheWalkWeighsWhatTheHeadersDeclare) {
    TempDir dir;
    MakePicture(dir, "in.ppm", 97, 61);
    // Tiles of 40 x 24 over 97 x 61 make 3 columns and 3 rows, the last ones partial. Four
    // resolutions mean three wavelet levels.
    Tool("opj_compress -i " + Quote(dir / "in.ppm") + " -o " + Quote(dir / "t.j2k") + " -t 40,24 -n 4 >/dev/null");
    Tool("opj_compress -i " + Quote(dir / "in.ppm") + " -o " + Quote(dir / "t.jp2") + " -t 40,24 -n 4 >/dev/null");
    struct Seen {
        jas_image_codinginfo_t info;
        int calls = 0;
    } seen;
    jas_image_decodehooks_t hooks;
    hooks.ctx = &seen;
    hooks.checkcoding = [](const jas_image_codinginfo_t* info, void* ctx) {
        auto* s = static_cast<Seen*>(ctx);
        // The whole structure is copied, so its numbers can be checked after the decoding has
        // ended.
        s->info = *info;
        ++s->calls;
        return true;
    };
    const auto j2k = ReadFileBytes(dir / "t.j2k");
    for (const char* file : {"t.j2k", "t.jp2"}) {
        SCOPED_TRACE(file);
        // Reset for each file, otherwise the count of one call would fail on the second.
        seen = Seen();
        ImagePtr image = Decode(ReadFileBytes(dir / file), &hooks);
        ASSERT_NE(image, nullptr) << jas_lasterror();
        ASSERT_EQ(seen.calls, 1);
        // Both files report the length of the bare code stream: the boxes around it in the JP2
        // file do not count.
        EXPECT_EQ(seen.info.length, int64_t(j2k.size()));
        EXPECT_EQ(seen.info.width, 97);
        EXPECT_EQ(seen.info.height, 61);
        EXPECT_EQ(seen.info.numcmpts, 3);
        EXPECT_EQ(seen.info.tiles, 9);
        EXPECT_EQ(seen.info.tileparts, 9);
        EXPECT_EQ(seen.info.maxlevels, 3);
        EXPECT_EQ(seen.info.maxlayers, 1);
        EXPECT_EQ(seen.info.samples, 97 * 61 * 3);
        // Each of the 9 tiles: 3 components of 4 resolutions, one precinct
        // and one code-block a band.
        EXPECT_EQ(seen.info.packets, 9 * 3 * 4);
        // Three levels give 3 * 3 detail bands and the lowest one, 10 for each component, so 9 * 3
        // * 10 = 270 code-blocks.
        EXPECT_EQ(seen.info.codeblocks, 9 * 3 * 10);
        // More than four bytes for each of the 17,751 samples, 71,004 in all, since the coded data
        // and working structures come on top.
        EXPECT_GT(seen.info.memory, 97 * 61 * 3 * 4);
        EXPECT_GE(seen.info.work, seen.info.memory);
    }
    // Bytes that are no marker after the fourth tile-part: the library sees
    // the stream end there, and decodes the four tiles it was shown.
    size_t at = 0;
    int parts = 0;
    // FF 90 opens a tile-part, and coded data cannot contain that pair, so counting it finds the
    // tile-parts. at is left on the first byte of the fifth.
    for (size_t i = 0; i + 1 < j2k.size(); ++i)
        if (j2k[i] == 0xFF && j2k[i + 1] == 0x90 && ++parts == 5) at = i;
    ASSERT_GT(at, 0u);
    auto broken = j2k;
    // Overwriting the FF destroys the marker while the length of the stream and the four
    // tile-parts before it stay as they were.
    broken[at] = 0x12;
    seen = Seen();
    ImagePtr image = Decode(broken, &hooks);
    EXPECT_EQ(seen.info.tileparts, 4);
    // The reported length is the offset of the broken marker, so the damaged tile-part and what
    // follows it are left out of the count.
    EXPECT_EQ(seen.info.length, int64_t(at));
    // A refusal ends the decoding before the library reads a byte.
    hooks.checkcoding = [](const jas_image_codinginfo_t*, void*) { return false; };
    EXPECT_EQ(Decode(j2k, &hooks), nullptr);
    EXPECT_STREQ(jas_lasterror(), "the code stream was refused");
}

TEST_F(Jasper, ComponentAreasAndMatrices) {
    jas_image_t* raw = jas_image_create0();
    // The owner frees the image at the end of the test; raw is the same pointer, kept for the many
    // calls below.
    ImagePtr image(raw);
    EXPECT_EQ(jas_image_numcmpts(raw), 0);
    jas_image_cmptparm_t a = Parm(10, 6), b = Parm(5, 3);
    // Five samples spaced 2 apart end at column 4 * 2 = 8, inside the 10 columns of the other
    // component, so the image stays 10 x 6.
    b.hstep = b.vstep = 2;
    // Index -1 appends. The insertion at 0 that follows moves this 10 x 6 component to index 1,
    // where the rest of the test finds it.
    ASSERT_EQ(jas_image_addcmpt(raw, -1, &a), 0);
    ASSERT_EQ(jas_image_addcmpt(raw, 0, &b), 0);  // before the first
    EXPECT_EQ(jas_image_cmptwidth(raw, 0), 5);
    EXPECT_EQ(jas_image_cmpttype(raw, 0), JAS_IMAGE_CT_UNKNOWN);
    EXPECT_EQ(jas_image_brx(raw), 10);
    EXPECT_EQ(jas_image_bry(raw), 6);
    jas_image_cmptparm_t bad = Parm(0, 5);
    EXPECT_EQ(jas_image_addcmpt(raw, -1, &bad), -1);
    // A precision of 32 bits is over the limit, just as a width of 0 is under it; neither attempt
    // may add a component.
    bad = Parm(5, 5, 32);
    EXPECT_EQ(jas_image_addcmpt(raw, -1, &bad), -1);

    MatrixPtr m(jas_matrix_create(2, 3));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(jas_matrix_numrows(m.get()), 2);
    EXPECT_EQ(jas_matrix_numcols(m.get()), 3);
    // Each value spells its place as 10 * row + column, so row 1, column 2 holds 12.
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j) jas_matrix_set(m.get(), i, j, 10 * i + j);
    EXPECT_EQ(jas_matrix_getref(m.get(), 1)[2], 12);
    // Places the 3 x 2 matrix at x = 7, y = 4, the bottom right corner, so it covers columns 7 to
    // 9 of rows 4 and 5, right up to both edges.
    ASSERT_EQ(jas_image_writecmpt(raw, 1, 7, 4, 3, 2, m.get()), 0);
    MatrixPtr whole(jas_matrix_create(6, 10));
    ASSERT_EQ(jas_image_readcmpt(raw, 1, 0, 0, 10, 6, whole.get()), 0);
    EXPECT_EQ(jas_matrix_get(whole.get(), 4, 7), 0);
    // The last matrix element must land on the last sample. The one at row 3 lies just above the
    // area and keeps the zero of a new component.
    EXPECT_EQ(jas_matrix_get(whole.get(), 5, 9), 12);
    EXPECT_EQ(jas_matrix_get(whole.get(), 3, 9), 0);
    // Areas past the component or the matrix, and missing components.
    EXPECT_EQ(jas_image_readcmpt(raw, 1, 8, 0, 3, 1, whole.get()), -1);
    EXPECT_EQ(jas_image_readcmpt(raw, 1, -1, 0, 1, 1, whole.get()), -1);
    // The area lies inside the component, but its 3 rows of 4 do not fit the 2 x 3 matrix.
    EXPECT_EQ(jas_image_readcmpt(raw, 1, 0, 0, 4, 3, m.get()), -1);
    EXPECT_EQ(jas_image_readcmpt(raw, 2, 0, 0, 1, 1, m.get()), -1);
    EXPECT_EQ(jas_image_readcmpt(raw, -1, 0, 0, 1, 1, m.get()), -1);
    EXPECT_EQ(jas_matrix_create(-1, 3), nullptr);
    // Rows times columns would overflow 64 bits, so the size has to be checked before anything is
    // allocated.
    EXPECT_EQ(jas_matrix_create(INT64_MAX, 2), nullptr);
    // Components that do not share the grid cannot be written.
    jas_image_setcolorspace(raw, JAS_IMAGE_CS_GRAY);
    StreamPtr s(jas_stream_memopen(nullptr, 0));
    // Different steps alone are no obstacle: the second component covers the same area with half
    // the samples in each direction.
    EXPECT_EQ(jas_image_encode(raw, s.get(), 1, ""), 0) << jas_lasterror();
    jas_image_cmptparm_t off = Parm(4, 4);
    // An offset of 3 with a step of 1 puts the component off the shared grid, which the encoder
    // has to refuse with a reason.
    off.tlx = 3;
    ASSERT_EQ(jas_image_addcmpt(raw, -1, &off), 0);
    EXPECT_EQ(jas_image_encode(raw, s.get(), 1, ""), -1);
    EXPECT_NE(std::string(jas_lasterror()).find("does not fit"), std::string::npos);
}

// Streams over the caller's operations: a failing write fails the encoding,
// and close runs once.
TEST_F(Jasper, StreamsOverOperations) {
    // A growable file in memory with its own position. limit sets where writes start to fail, and
    // closed counts the calls of the close operation.
    struct Sink {
        std::vector<uint8_t> bytes;
        int64_t pos = 0, limit = INT64_MAX;
        int closed = 0;
    } sink;
    // In order: read, write, seek and close. The read always fails, so the successful encoding
    // below shows that writing needs no reading back.
    static const jas_stream_ops_t ops = {
        [](void*, void*, int64_t) -> int64_t { return -1; },
        [](void* o, const void* buf, int64_t n) -> int64_t {
            auto* s = static_cast<Sink*>(o);
            // A write that would pass the limit is refused whole: nothing is stored and the
            // position stays.
            if (s->pos + n > s->limit) return -1;
            // The buffer grows but never shrinks, so after a seek back a write replaces bytes in
            // place and keeps what follows.
            if (size_t(s->pos + n) > s->bytes.size()) s->bytes.resize(size_t(s->pos + n));
            std::memcpy(s->bytes.data() + s->pos, buf, size_t(n));
            s->pos += n;
            return n;
        },
        [](void* o, int64_t off, int origin) -> int64_t {
            auto* s = static_cast<Sink*>(o);
            // Origin 0 counts from the start, 1 from the current position and 2 from the end.
            // Going past the end is allowed, and a later write fills the gap with zeros; going
            // before the start fails.
            const int64_t base = origin == 0 ? 0 : origin == 1 ? s->pos : int64_t(s->bytes.size());
            if (base + off < 0) return -1;
            return s->pos = base + off;
        },
        [](void* o) {
            ++static_cast<Sink*>(o)->closed;
            return 0;
        },
    };
    // An empty mode names no direction to open in, so no stream is made.
    EXPECT_EQ(jas_stream_fromops(&ops, &sink, ""), nullptr);
    std::vector<jas_image_cmptparm_t> parms(3, Parm(64, 64));
    ImagePtr image(jas_image_create(3, parms.data(), JAS_IMAGE_CS_RGB));
    for (int k = 0; k < 3; ++k) Fill(image.get(), k, [](int64_t x, int64_t y) { return int32_t((x * y) & 255); });

    // Held as a raw pointer, because the result of the close is checked and a StreamPtr would
    // close it a second time.
    jas_stream_t* s = jas_stream_fromops(&ops, &sink, "w+b");
    ASSERT_EQ(jas_image_encode(image.get(), s, 0, ""), 0) << jas_lasterror();
    EXPECT_EQ(jas_stream_flush(s), 0);
    EXPECT_EQ(jas_stream_close(s), 0);
    EXPECT_EQ(sink.closed, 1);
    // Decoded from the sink only after flush and close, when buffered bytes must have arrived.
    ImagePtr back = Decode(sink.bytes);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Samples(back.get(), 1), Samples(image.get(), 1));

    Sink small;
    // 100 bytes are too few for this image, so a write fails partway through the encoding.
    small.limit = 100;
    s = jas_stream_fromops(&ops, &small, "wb");
    EXPECT_EQ(jas_image_encode(image.get(), s, 1, ""), -1);
    // The error stays with the stream: flush and close both go on reporting it, so a caller that
    // checks only the close still learns of the loss.
    EXPECT_EQ(jas_stream_flush(s), -1);
    EXPECT_EQ(jas_stream_close(s), -1);
}
