// AVI frames through OpenAVI, ReadAVIFrame and CloseAVI: files put together
// here around frames that ImageMagick and cjpeg made, read frame by frame and
// compared with the tools' own decoding of each frame.
#include <gtest/gtest.h>

#include <cstring>

#include "bytebuilder.h"
#include "codeckit.h"
#include "core/iebitmap.h"
#include "core/ieguard.h"
#include "core/iestream.h"
#include "enginetest.h"
#include "formats/avi/aviread.h"
#include "io/ieimageio.h"
#include "meta/ieparams.h"
#include "testsupport.h"

using namespace ie;
using namespace testsupport;

namespace {

enum class IndexForm { Relative, Absolute, None };

struct AviFrame {
    std::vector<uint8_t> data;
    bool key = true;
};

// RIFF "AVI " with hdrl (avih, one strl of strh and strf), movi (##dc chunks)
// and, unless none, idx1 with offsets from the "movi" type or the file start.
std::vector<uint8_t> BuildAvi(const std::vector<uint8_t>& strf, const std::vector<AviFrame>& frames,
                              IndexForm form, uint32_t rate = 25, uint32_t scale = 1, const char* streamType = "vids") {
    ByteBuilder a;
    a.raw("RIFF").u32(0).raw("AVI ");
    a.raw("LIST").u32(0).raw("hdrl");
    const size_t hdrl = a.size() - 8;
    a.raw("avih").u32(56).u32(40000).zeros(12).u32(uint32_t(frames.size())).u32(0).u32(1).zeros(28);
    a.raw("LIST").u32(0).raw("strl");
    const size_t strl = a.size() - 8;
    a.raw("strh").u32(56).raw(streamType).raw("    ").zeros(12).u32(scale).u32(rate).u32(0);
    a.u32(uint32_t(frames.size())).zeros(20);
    a.raw("strf").u32(uint32_t(strf.size())).raw(strf);
    if (strf.size() & 1) a.u8(0);
    a.put32(strl, uint32_t(a.size() - strl - 4));
    a.put32(hdrl, uint32_t(a.size() - hdrl - 4));
    a.raw("LIST").u32(0).raw("movi");
    const size_t movi = a.size() - 4;
    std::vector<size_t> at;
    for (const AviFrame& f : frames) {
        at.push_back(a.size());
        a.raw("00dc").u32(uint32_t(f.data.size())).raw(f.data);
        if (f.data.size() & 1) a.u8(0);
    }
    a.put32(movi - 4, uint32_t(a.size() - movi));
    if (form != IndexForm::None) {
        a.raw("idx1").u32(uint32_t(16 * frames.size()));
        for (size_t i = 0; i < frames.size(); ++i)
            a.raw("00dc").u32(frames[i].key ? 0x10 : 0).u32(uint32_t(at[i] - (form == IndexForm::Relative ? movi : 0)))
                .u32(uint32_t(frames[i].data.size()));
    }
    a.put32(4, uint32_t(a.size() - 8));
    return a.b;
}

// A BMP file's info header with its palette, and its pixel data.
struct DibParts {
    std::vector<uint8_t> format, pixels;
};

DibParts SplitBmp(const std::vector<uint8_t>& bmp) {
    const uint32_t offset = LoadLE32(&bmp[10]);
    return {{bmp.begin() + 14, bmp.begin() + offset}, {bmp.begin() + offset, bmp.end()}};
}

class AviFrames : public EngineTest {
protected:
    // Frame i of each kind is made from plasma seed i + 1; refs hold the tools'
    // decoding of each.
    std::vector<uint8_t> MakeClip(const std::string& kind, IndexForm form,
                                  std::vector<std::unique_ptr<TIEBitmap>>& refs) {
        std::vector<uint8_t> strf;
        std::vector<AviFrame> frames;
        for (int i = 0; i < 3; ++i) {
            const std::string seed = std::to_string(i + 1);
            const std::string plasma = "convert -size 21x13 -seed " + seed + " plasma:fractal ";
            if (kind == "jpeg") {
                Tool(plasma + Q("f.ppm"));
                Tool("cjpeg -quality 85 -outfile " + Q("f" + seed + ".jpg") + " " + Q("f.ppm"));
                refs.push_back(DecodeWithTool(TRefDecoder::Djpeg, P("f" + seed + ".jpg")));
                frames.push_back({ReadFileBytes(P("f" + seed + ".jpg"))});
                strf = ByteBuilder().u32(40).u32(21).u32(13).u16(1).u16(24).raw("MJPG").zeros(20).b;
                continue;
            }
            const std::string options = kind == "rle8" ? "-colors 16 -type Palette -compress RLE " : "-type TrueColor ";
            Tool(plasma + options + "BMP3:" + Q("f" + seed + ".bmp"));
            refs.push_back(DecodeWithTool(TRefDecoder::ImageMagick, P("f" + seed + ".bmp")));
            DibParts parts = SplitBmp(ReadFileBytes(P("f" + seed + ".bmp")));
            if (kind == "rle8") {
                EXPECT_EQ(LoadLE32(&parts.format[16]), 1u) << "ImageMagick made no RLE8 frame";
                if (i > 0) {
                    // Every frame is coded against the palette of the stream's
                    // format: the reference is this frame's data under it.
                    ByteBuilder bmp;
                    bmp.raw("BM").u32(0).u32(0).u32(uint32_t(14 + strf.size())).raw(strf).raw(parts.pixels);
                    bmp.put32(2, uint32_t(bmp.size()));
                    bmp.put32(14 + 20, uint32_t(parts.pixels.size()));
                    WriteFileBytes(P("r" + seed + ".bmp"), bmp.b);
                    refs.back() = DecodeWithTool(TRefDecoder::ImageMagick, P("r" + seed + ".bmp"));
                }
            }
            if (i == 0) strf = parts.format;
            frames.push_back({parts.pixels});
        }
        return BuildAvi(strf, frames, form);
    }
};

TEST_F(AviFrames, EachFrameAsTheToolsDecodeIt) {
    for (const char* kind : {"rgb24", "rle8", "jpeg"})
        for (IndexForm form : {IndexForm::Relative, IndexForm::Absolute, IndexForm::None}) {
            SCOPED_TRACE(std::string(kind) + " index form " + std::to_string(int(form)));
            std::vector<std::unique_ptr<TIEBitmap>> refs;
            const auto clip = P("clip.avi");
            WriteFileBytes(clip, MakeClip(kind, form, refs));
            ASSERT_EQ(refs.size(), 3u);
            TImageIO io;
            ASSERT_EQ(io.OpenAVI(clip.string()), 3) << LastReaderError();
            EXPECT_FALSE(io.Aborting());
            EXPECT_EQ(io.Params().AVI_FrameCount, 3);
            EXPECT_EQ(io.Params().AVI_FrameDelayTime, 40);
            // Backwards too: a frame does not depend on the one read before.
            for (int index : {0, 1, 2, 1}) {
                io.ReadAVIFrame(index);
                ASSERT_FALSE(io.Aborting()) << index << ": " << LastReaderError();
                EXPECT_EQ(PixelDiff(*io.IEBitmap(), *refs[size_t(index)]), "") << "frame " << index;
            }
            EXPECT_EQ(io.Params().Width, 21);
            EXPECT_EQ(io.Params().Height, 13);
            EXPECT_EQ(io.Params().BitsPerSample, 8);
            EXPECT_EQ(io.Params().SamplesPerPixel, std::string(kind) == "rle8" ? 1 : 3);
            EXPECT_EQ(io.Params().ColorMapCount(), 0);
            io.CloseAVI();
        }
}

// Frame 1 of an RLE8 clip is no key frame: it jumps over most of the picture
// and paints two pixels, so the rest must come from frame 0.
TEST_F(AviFrames, RunLengthFramesBetweenKeyFramesPaintOverTheFramesBefore) {
    ByteBuilder format;
    format.u32(40).u32(4).u32(3).u16(1).u16(8).u32(1).zeros(12).u32(3).u32(0);
    format.raw({0, 0, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0});  // black, red, green
    // Bottom-up rows: every row red, end of picture.
    const std::vector<uint8_t> red = {4, 1, 0, 0, 4, 1, 0, 0, 4, 1, 0, 1};
    // Move 1 right and 1 up (to the middle row), two green pixels, end of picture.
    const std::vector<uint8_t> delta = {0, 2, 1, 1, 2, 2, 0, 1};
    const auto clip = P("delta.avi");
    WriteFileBytes(clip, BuildAvi(format.b, {{red, true}, {delta, false}, {red, true}}, IndexForm::Relative));
    TImageIO io;
    ASSERT_EQ(io.OpenAVI(clip.string()), 3) << LastReaderError();
    io.ReadAVIFrame(1);
    ASSERT_FALSE(io.Aborting()) << LastReaderError();
    TIEBitmap& b = *io.IEBitmap();
    ASSERT_EQ(b.PixelFormat(), ie24RGB);
    const auto rgb = [&](int x, int y) {
        const TRGB p = *b.PixelRGBPointer(x, y);
        return p.r * 65536 + p.g * 256 + p.b;
    };
    EXPECT_EQ(rgb(0, 1), 0xFF0000);
    EXPECT_EQ(rgb(1, 1), 0x00FF00);
    EXPECT_EQ(rgb(2, 1), 0x00FF00);
    EXPECT_EQ(rgb(3, 1), 0xFF0000);
    EXPECT_EQ(rgb(1, 0), 0xFF0000);
    EXPECT_EQ(rgb(2, 2), 0xFF0000);
}

// A frame is drawn over every frame back to the last key frame. A clip of 400
// frames after one key frame, each with its own data, reads its last frame;
// an index that names one 80-byte chunk for as many frames (80 bytes a frame
// from 16 of index) is refused before anything is drawn, as its files can
// make seconds of drawing per kilobyte.
TEST_F(AviFrames, RunLengthFramesDrawnOverMoreDataThanTheFileHoldsAreRefused) {
    ByteBuilder format;
    format.u32(40).u32(4).u32(3).u16(1).u16(8).u32(1).zeros(12).u32(3).u32(0);
    format.raw({0, 0, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0});  // black, red, green
    const std::vector<uint8_t> red = {4, 1, 0, 0, 4, 1, 0, 0, 4, 1, 0, 1};
    // Two green pixels in the bottom row, nineteen moves by nothing, end of picture.
    std::vector<uint8_t> delta = {2, 2};
    for (int i = 0; i < 19; ++i) delta.insert(delta.end(), {0, 2, 0, 0});
    delta.insert(delta.end(), {0, 1});
    std::vector<AviFrame> frames = {{red, true}};
    frames.insert(frames.end(), 400, {delta, false});
    const auto clip = P("long.avi");
    WriteFileBytes(clip, BuildAvi(format.b, frames, IndexForm::Relative));
    TImageIO io;
    ASSERT_EQ(io.OpenAVI(clip.string()), 401) << LastReaderError();
    io.ReadAVIFrame(400);
    ASSERT_FALSE(io.Aborting()) << LastReaderError();
    EXPECT_EQ(io.IEBitmap()->PixelRGBPointer(0, 2)->g, 255);
    EXPECT_EQ(io.IEBitmap()->PixelRGBPointer(0, 0)->r, 255);
    io.CloseAVI();

    // The same index over a file that holds the key frame and one delta.
    std::vector<uint8_t> reused = BuildAvi(format.b, {{red, true}, {delta, false}}, IndexForm::Relative);
    const std::vector<uint8_t> entry(reused.end() - 16, reused.end());
    for (int i = 1; i < 400; ++i) reused.insert(reused.end(), entry.begin(), entry.end());
    StoreLE32(&reused[reused.size() - 16 * 401 - 4], 16 * 401);
    StoreLE32(&reused[4], uint32_t(reused.size() - 8));
    WriteFileBytes(clip, reused);
    ASSERT_EQ(io.OpenAVI(clip.string()), 401) << LastReaderError();
    io.ReadAVIFrame(3);
    EXPECT_FALSE(io.Aborting()) << LastReaderError();
    ClearReaderError();
    io.ReadAVIFrame(400);
    EXPECT_TRUE(io.Aborting());
    EXPECT_NE(LastReaderError().find("frames 0 to 400 hold 32012 bytes to draw, more than the file's"),
              std::string::npos)
        << LastReaderError();
}

TEST_F(AviFrames, ByExtensionTheImageIndexIsReadAndMissingFramesAbort) {
    std::vector<std::unique_ptr<TIEBitmap>> refs;
    const auto clip = P("clip.avi");
    WriteFileBytes(clip, MakeClip("rgb24", IndexForm::Relative, refs));
    TImageIO io;
    int finishes = 0;
    io.OnFinishWork = [&finishes](TObject*) { ++finishes; };
    io.Params().SetImageIndex(2);
    io.ReadFile(clip.string());
    ASSERT_FALSE(io.Aborting()) << LastReaderError();
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(io.Params().FileType, ieftAVI);
    EXPECT_EQ(PixelDiff(*io.IEBitmap(), *refs[2]), "");

    // A frame past the last (or before the first) is a failure that leaves the picture.
    io.Params().SetImageIndex(3);
    io.ReadFile(clip.string());
    EXPECT_TRUE(io.Aborting());
    EXPECT_EQ(finishes, 2);
    EXPECT_EQ(PixelDiff(*io.IEBitmap(), *refs[2]), "");
    ASSERT_EQ(io.OpenAVI(clip.string()), 3);
    for (int index : {3, -1}) {
        io.ReadAVIFrame(index);
        EXPECT_TRUE(io.Aborting()) << index;
        EXPECT_EQ(PixelDiff(*io.IEBitmap(), *refs[2]), "");
    }
    io.CloseAVI();
    io.ReadAVIFrame(0);
    EXPECT_TRUE(io.Aborting());
}

TEST_F(AviFrames, HeaderValuesThatCannotBeUsedEndCleanly) {
    const std::vector<uint8_t> format = ByteBuilder().u32(40).u32(2).u32(2).u16(1).u16(24).zeros(24).b;
    const std::vector<uint8_t> pixels(16, 0x80);
    const auto clip = P("bad.avi");
    TImageIO io;

    // A rate of 0: the frames are read, the duration is 0 instead of a division by zero.
    WriteFileBytes(clip, BuildAvi(format, {{pixels}}, IndexForm::Relative, 0, 1));
    EXPECT_EQ(io.OpenAVI(clip.string()), 1);
    EXPECT_EQ(io.Params().AVI_FrameDelayTime, 0);
    io.ReadAVIFrame(0);
    EXPECT_FALSE(io.Aborting()) << LastReaderError();

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    std::vector<uint8_t> xvid = format;
    std::memcpy(&xvid[16], "XVID", 4);
    std::vector<uint8_t> tall = format;
    StoreLE32(&tall[8], 0x80000000u);
    std::vector<uint8_t> huge = format;
    StoreLE32(&huge[4], 1000000), StoreLE32(&huge[8], 1000000);
    std::vector<uint8_t> longHeader = format;
    StoreLE32(&longHeader[0], 400);
    std::vector<uint8_t> farIndex = BuildAvi(format, {{pixels}}, IndexForm::Relative);
    StoreLE32(&farIndex[farIndex.size() - 8], 0x7FFFFFF0u);  // the entry's offset
    std::vector<uint8_t> hugeStrf = BuildAvi(format, {{pixels}}, IndexForm::Relative);
    static constexpr char kStrf[] = "strf";
    const size_t strf = size_t(std::search(hugeStrf.begin(), hugeStrf.end(), kStrf, kStrf + 4) - hugeStrf.begin());
    StoreLE32(&hugeStrf[strf + 4], 0xFFFFFFF0u);
    const Case cases[] = {
        {"codec not read", BuildAvi(xvid, {{pixels}}, IndexForm::Relative), "'XVID'"},
        {"height INT32_MIN", BuildAvi(tall, {{pixels}}, IndexForm::Relative), "-2147483648"},
        {"beyond the budget", BuildAvi(huge, {{pixels}}, IndexForm::Relative), "budget"},
        {"header longer than its chunk", BuildAvi(longHeader, {{pixels}}, IndexForm::Relative), "header size"},
        {"audio only", BuildAvi(format, {{pixels}}, IndexForm::Relative, 25, 1, "auds"), "no video stream"},
        {"no frames", BuildAvi(format, {}, IndexForm::None), "no frames"},
        {"strf past its list", hugeStrf, "shorter than 40"},
        {"not RIFF", ByteBuilder().raw("RIFX").u32(4).raw("AVI ").b, "header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(clip, c.bytes);
        ClearReaderError();
        EXPECT_EQ(io.OpenAVI(clip.string()), 0);
        EXPECT_TRUE(io.Aborting());
        EXPECT_NE(LastReaderError().find(c.reason), std::string::npos) << LastReaderError();
    }
    // An index entry that points outside the file: the walk of the movie list finds the frame.
    WriteFileBytes(clip, farIndex);
    EXPECT_EQ(io.OpenAVI(clip.string()), 1) << LastReaderError();
    io.ReadAVIFrame(0);
    EXPECT_FALSE(io.Aborting());
    EXPECT_EQ(io.OpenAVI(P("missing.avi").string()), 0);
    EXPECT_TRUE(io.Aborting());
}

TEST_F(AviFrames, EveryCutOfAClipEndsCleanly) {
    for (const char* kind : {"rle8", "jpeg"}) {
        std::vector<std::unique_ptr<TIEBitmap>> refs;
        const std::vector<uint8_t> whole = MakeClip(kind, IndexForm::Relative, refs);
        for (size_t length : CutLengths(whole.size(), 37)) {
            SCOPED_TRACE(std::string(kind) + " cut at " + std::to_string(length));
            TMemoryStream cut(std::vector<uint8_t>(whole.begin(), whole.begin() + std::ptrdiff_t(length)));
            TAviReader reader;
            if (!reader.Open(cut)) continue;
            EXPECT_LE(reader.FrameCount(), 3);
            for (int32_t i = 0; i < reader.FrameCount(); ++i) {
                TIEBitmap frame;
                TIOParamsVals params;
                bool aborted = false;
                TIEProgressRecord progress(aborted);
                reader.ReadFrame(i, frame, params, progress);
            }
        }
    }
}

}  // namespace
