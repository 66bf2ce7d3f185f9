// The input/output object's JPEG entries, the entries of the formats whose
// codecs come later (metafiles, layers, AVI), the GIF frame composition,
// frame counts and the dialog bridges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/iecolorutils.h"
#include "core/ieexcept.h"
#include "core/ieglobals.h"
#include "core/ieguard.h"
#include "core/iemask.h"
#include "core/iestartup.h"
#include "core/iestream.h"
#include "core/ieviewhost.h"
#include "io/iedialogs.h"
#include "formats/gif/gifcodec.h"
#include "io/iecodeclist.h"
#include "io/ieframecount.h"
#include "io/ieimageio.h"
#include "io/ielayers.h"
#include "io/iemetafile.h"
#include "io/ieregistry.h"
#include "codeckit.h"
#include "enginetest.h"
#include "testsupport.h"

using namespace ie;
using namespace testsupport;

namespace {

class CommonEntries : public EngineTest {
protected:
    // Counts the finish events of an object.
    static void Watch(TImageIO& io, int& finishes, int& lastPercent) {
        io.OnFinishWork = [&finishes](TObject*) { ++finishes; };
        io.OnProgress = [&lastPercent](TObject*, int per) { lastPercent = per; };
    }
};

TEST_F(CommonEntries, JpegFileReadAndWriteByExtension) {
    const auto src = dir / "photo.JPG";
    Tool("convert -size 61x43 -seed 2 plasma:fractal -density 200 -units PixelsPerInch " + Quote(src));
    TImageIO io;
    int finishes = 0, percent = -1;
    Watch(io, finishes, percent);
    io.ReadFile(src.string());
    ASSERT_FALSE(io.Aborting());
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(percent, 100);
    EXPECT_EQ(io.Params().FileType, ieftJPEG);
    EXPECT_EQ(io.Params().FileName, src.string());
    EXPECT_EQ(io.Params().DpiX(), 200);
    EXPECT_EQ(io.IEBitmap()->Width(), 61);
    // The same pixels as djpeg.
    const auto ref = DecodeWithTool(TRefDecoder::Djpeg, src);
    ASSERT_TRUE(ref);
    EXPECT_EQ(io.IEBitmap()->PixelFormat(), ie24RGB);
    EXPECT_EQ(PixelDiff(*io.IEBitmap(), *ref), "");

    io.Params().JPEG_Quality = 91;
    io.Params().JPEG_Progressive = true;
    io.WriteFile((dir / "out.jpeg").string());
    ASSERT_FALSE(io.Aborting());
    EXPECT_EQ(io.Params().FileType, ieftJPEG);
    EXPECT_EQ(Tool("identify -format '%w %h %Q %[interlace] %x' " + Quote(dir / "out.jpeg")), "61 43 91 JPEG 200");

    // Parameters only: the size, the bitmap untouched.
    TImageIO params;
    params.ReadFileParams((dir / "out.jpeg").string());
    EXPECT_FALSE(params.Aborting());
    EXPECT_EQ(params.Params().FileType, ieftJPEG);
    EXPECT_EQ(params.Params().Width, 61);
    EXPECT_TRUE(params.Params().JPEG_Progressive);
    EXPECT_EQ(params.IEBitmap()->Width(), 0);
}

TEST_F(CommonEntries, JpegWriteConvertsACopyAndLetsTheLibraryErrorPassAfterTheFinish) {
    TImageIO io;
    ASSERT_TRUE(io.IEBitmap()->AllocateImage(8, 8, ie8p));
    io.IEBitmap()->SetPaletteEntry(0, TRGB{0, 0, 200});
    io.WriteFile((dir / "pal.jpg").string());
    ASSERT_FALSE(io.Aborting());
    EXPECT_EQ(io.IEBitmap()->PixelFormat(), ie8p);
    EXPECT_EQ(Tool("identify -format '%[colorspace] %z' " + Quote(dir / "pal.jpg")), "sRGB 8");

    // Wider than JPEG allows: the library's error reaches the caller after the
    // finish work, and no file is left behind.
    TImageIO wide;
    int finishes = 0, percent = -1;
    Watch(wide, finishes, percent);
    ASSERT_TRUE(wide.IEBitmap()->AllocateImage(70000, 1, ie24RGB));
    EXPECT_THROW(wide.WriteFile((dir / "wide.jpg").string()), EIEJpegException);
    EXPECT_TRUE(wide.Aborting());
    EXPECT_EQ(finishes, 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "wide.jpg"));
}

TEST_F(CommonEntries, WritesOfAnEmptyBitmapCreateNoFile) {
    for (const char* name : {"empty.bmp", "empty.jpg", "empty.gif", "empty.dcx"}) {
        SCOPED_TRACE(name);
        TImageIO io;
        int finishes = 0, percent = -1;
        Watch(io, finishes, percent);
        io.WriteFile((dir / name).string());
        EXPECT_TRUE(io.Aborting());
        EXPECT_FALSE(std::filesystem::exists(dir / name));
    }
}

TEST_F(CommonEntries, JpegStreamsWithAndWithoutTheStreamHeader) {
    TImageIO writer;
    ASSERT_TRUE(writer.IEBitmap()->AllocateImage(20, 10, ie24RGB));
    writer.SetStreamHeaders(true);
    TMemoryStream s;
    writer.WriteStreamOfType(s, ieftJPEG);
    ASSERT_TRUE(writer.IEBitmap()->AllocateImage(30, 12, ie24RGB));
    writer.WriteStreamOfType(s, ieftJPEG);
    ASSERT_FALSE(writer.Aborting());
    ASSERT_EQ(std::memcmp(s.Memory(), "JFIF\0", 5), 0);

    // Headers or not, the reader takes them and leaves the stream after each image.
    for (bool headers : {true, false}) {
        SCOPED_TRACE(headers);
        s.Seek(0, soBeginning);
        TImageIO reader;
        reader.SetStreamHeaders(headers);
        reader.ReadStream(s);
        ASSERT_FALSE(reader.Aborting());
        EXPECT_EQ(reader.IEBitmap()->Width(), 20);
        reader.ReadStream(s);
        ASSERT_FALSE(reader.Aborting());
        EXPECT_EQ(reader.IEBitmap()->Width(), 30);
        EXPECT_EQ(s.Position(), s.Size());
    }
    // A plain JPEG stream read with StreamHeaders on.
    TImageIO plainWriter;
    ASSERT_TRUE(plainWriter.IEBitmap()->AllocateImage(9, 9, ie24RGB));
    TMemoryStream plain;
    plainWriter.WriteStreamOfType(plain, ieftJPEG);
    plain.Seek(0, soBeginning);
    TImageIO reader;
    reader.SetStreamHeaders(true);
    reader.ReadStreamOfType(plain, ieftJPEG);
    EXPECT_FALSE(reader.Aborting());
    EXPECT_EQ(reader.IEBitmap()->Width(), 9);
}

TEST_F(CommonEntries, StreamHeaderLengthsTheStreamCannotHoldAbort) {
    TImageIO writer;
    ASSERT_TRUE(writer.IEBitmap()->AllocateImage(8, 8, ie24RGB));
    writer.SetStreamHeaders(true);
    TMemoryStream s;
    writer.WriteStreamOfType(s, ieftJPEG);
    ASSERT_FALSE(writer.Aborting());
    const int32_t length = int32_t(s.Size()) - 12;
    const struct {
        int32_t length;
        bool aborts;
    } cases[] = {{length, false}, {-1, true}, {INT32_MIN, true}, {length + 1, true}, {INT32_MAX, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        std::vector<uint8_t> bytes = s.Bytes();
        StoreLE32(&bytes[8], uint32_t(c.length));
        // Both the JPEG read, which takes a header whatever StreamHeaders
        // says, and the read that requires one.
        for (bool headers : {false, true}) {
            TMemoryStream in(bytes);
            TImageIO reader;
            reader.SetStreamHeaders(headers);
            reader.ReadStreamOfType(in, ieftJPEG);
            EXPECT_EQ(reader.Aborting(), c.aborts) << headers;
            if (!c.aborts) EXPECT_EQ(in.Position(), in.Size());
        }
    }

    // The TIFF stream read with StreamHeaders on checks the same.
    const auto tif = dir / "small.tif";
    Tool("convert -size 4x4 xc:red -compress none " + Quote(tif));
    const std::vector<uint8_t> tiff = ReadFileBytes(tif);
    for (int64_t extra : {0, 1}) {
        SCOPED_TRACE(extra);
        std::vector<uint8_t> bytes = {'T', 'I', 'F', 'F', 0, 0, 0, 0, 0, 0, 0, 0};
        StoreLE32(&bytes[8], uint32_t(tiff.size() + extra));
        bytes.insert(bytes.end(), tiff.begin(), tiff.end());
        TMemoryStream in(bytes);
        TImageIO reader;
        reader.SetStreamHeaders(true);
        reader.ReadStreamOfType(in, ieftTIFF);
        EXPECT_EQ(reader.Aborting(), extra != 0);
    }
}

TEST_F(CommonEntries, JpegReadOfAMissingFileRaisesWithAbortingSet) {
    TImageIO io;
    EXPECT_THROW(io.ReadFile((dir / "missing.jpg").string()), EFOpenError);
    EXPECT_TRUE(io.Aborting());
}

// --- formats whose codecs come later --------------------------------------------

class FakeMetafile : public IMetafile {
public:
    FakeMetafile(int32_t w, int32_t h, bool enhanced) : w_(w), h_(h), enhanced_(enhanced) {}
    int32_t Width() const override { return w_; }
    int32_t Height() const override { return h_; }
    bool Enhanced() const override { return enhanced_; }
    // A red square in the middle of the picture, nothing elsewhere.
    void Draw(TIEBitmap& target) override {
        for (int32_t y = target.Height() / 4; y < target.Height() * 3 / 4; ++y) {
            TRGB* row = reinterpret_cast<TRGB*>(target.RowPointer(y));
            for (int32_t x = target.Width() / 4; x < target.Width() * 3 / 4; ++x) row[x] = MakeRGB(255, 0, 0);
        }
    }

private:
    int32_t w_, h_;
    bool enhanced_;
};

// "WMF w h" or "EMF w h" as text stands for a metafile of that size.
class FakeRenderer : public IMetafileRenderer {
public:
    std::unique_ptr<IMetafile> Load(TStream& stream) override {
        char text[64] = {};
        stream.Read(text, sizeof text - 1);
        int w = 0, h = 0;
        char kind[4] = {};
        if (std::sscanf(text, "%3s %d %d", kind, &w, &h) != 3) throw EInvalidGraphic("not a metafile");
        return std::make_unique<FakeMetafile>(w, h, std::string(kind) == "EMF");
    }
};

TEST_F(CommonEntries, MetafilesAreSizedAndDrawnThroughTheRenderer) {
    TImageIO io;
    io.SetBackground(MakeColor(0, 0, 255));
    struct {
        int32_t mw, mh, width, height, w, h;
    } cases[] = {
        {20000, 10000, -1, -1, 8000, 4000},  // the engine's limit
        {400, 200, -1, 300, 600, 300},       // width follows the height
        {400, 200, 100, -1, 100, 50},        // height follows the width
        {400, 200, 30, 70, 30, 70},
    };
    for (const auto& c : cases) {
        FakeMetafile mf(c.mw, c.mh, true);
        io.ImportMetafile(mf, c.width, false, c.height);
        ASSERT_FALSE(io.Aborting());
        EXPECT_EQ(io.IEBitmap()->Width(), c.w);
        EXPECT_EQ(io.IEBitmap()->Height(), c.h);
        EXPECT_EQ(io.Params().FileType, ieftEMF);
        EXPECT_EQ(io.Params().OriginalWidth, c.w);
    }
    // Transparent: what the picture leaves undrawn.
    FakeMetafile square(40, 40, false);
    io.ImportMetafile(square, -1, true, -1);
    ASSERT_TRUE(io.IEBitmap()->AlphaChannelPresent());
    EXPECT_EQ(io.IEBitmap()->GetAlphaValue(0, 0), 0);
    EXPECT_EQ(io.IEBitmap()->GetAlphaValue(20, 20), 255);
    EXPECT_EQ(reinterpret_cast<TRGB*>(io.IEBitmap()->RowPointer(0))[0], MakeRGB(0, 0, 255));
    EXPECT_EQ(io.Params().FileType, ieftWMF);
    FakeMetafile empty(0, 10, false);
    io.ImportMetafile(empty, -1, false, -1);
    EXPECT_TRUE(io.Aborting());

    // By extension through the installed renderer; without one the read aborts.
    const auto file = dir / "pic.emf";
    WriteFileBytes(file, {'E', 'M', 'F', ' ', '8', '0', ' ', '6', '0'});
    TImageIO reader;
    int finishes = 0, percent = -1;
    Watch(reader, finishes, percent);
    reader.ReadFile(file.string());
    EXPECT_TRUE(reader.Aborting());
    EXPECT_EQ(finishes, 1);
    FakeRenderer renderer;
    InstallMetafileRenderer(&renderer);
    reader.ReadFile(file.string());
    EXPECT_FALSE(reader.Aborting());
    EXPECT_EQ(reader.IEBitmap()->Width(), 80);
    EXPECT_EQ(reader.Params().FileType, ieftEMF);
    reader.ReadFileParamsOfType(file.string(), ieftEMF);
    EXPECT_EQ(reader.Params().Height, 60);
    // A stream read of a metafile type does nothing at all.
    TMemoryStream s(ReadFileBytes(file));
    TImageIO streamReader;
    streamReader.SetAborting(true);
    streamReader.ReadStreamOfType(s, ieftWMF);
    EXPECT_TRUE(streamReader.Aborting());
    EXPECT_EQ(streamReader.IEBitmap()->Width(), 0);
    InstallMetafileRenderer(nullptr);
}

TEST_F(CommonEntries, LayersGoToAnAttachedImageViewOrAreMergedWithoutOne) {
    const auto file = dir / "pic.lyr";
    {
        TIELayerHost layers;
        layers.Layer(0)->Bitmap()->AllocateImage(5, 4, ie24RGB);
        TMemoryStream s;
        ASSERT_TRUE(WriteLayersStream(layers, s, -2));
        WriteFileBytes(file, s.Bytes());
    }
    TImageIO alone;
    int finishes = 0, percent = -1;
    Watch(alone, finishes, percent);
    alone.ReadFile(file.string());
    EXPECT_FALSE(alone.Aborting());
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(alone.IEBitmap()->Width(), 5);
    // Bytes that are no layers stream still end in the aborting state.
    const auto junk = dir / "junk.lyr";
    WriteFileBytes(junk, std::vector<uint8_t>(33, 1));
    alone.ReadFile(junk.string());
    EXPECT_TRUE(alone.Aborting());
    EXPECT_EQ(finishes, 2);

    TIELayerHost view;
    TImageIO io;
    io.SetAttachedView(&view);
    io.ReadFile(file.string());
    EXPECT_FALSE(io.Aborting());
    EXPECT_EQ(view.Layer(0)->Bitmap()->Width(), 5);
    EXPECT_EQ(io.Params().FileType, ieftLayers);
    // Vector objects need a vector view.
    io.ReadFileOfType(file.string(), ieftVectorObjects);
    EXPECT_TRUE(io.Aborting());
    io.SetAttachedView(nullptr);
}

TEST_F(CommonEntries, AviThatCannotBeOpenedAbortsAndFrameCounts) {
    // Frames of AVIs that open are read in avi_test.cpp.
    const auto avi = dir / "clip.avi";
    WriteFileBytes(avi, {'R', 'I', 'F', 'F'});
    TImageIO io;
    int finishes = 0, percent = -1;
    Watch(io, finishes, percent);
    io.ReadFile(avi.string());
    EXPECT_TRUE(io.Aborting());
    EXPECT_EQ(finishes, 0);
    EXPECT_EQ(io.OpenAVI(avi.string()), 0);
    EXPECT_TRUE(io.Aborting());
    io.ReadAVIFrame(3);
    EXPECT_TRUE(io.Aborting());
    EXPECT_EQ(finishes, 1);

    const auto gif = dir / "anim.gif";
    Tool("convert -size 8x8 xc:red xc:blue -loop 0 " + Quote(gif));
    io.ReadFile(gif.string());
    EXPECT_FALSE(io.Aborting());
    EXPECT_EQ(finishes, 2);
    EXPECT_EQ(io.Params().ImageCount(), 2);
    EXPECT_EQ(CountGifFileFrames(gif.string()), 2);
    EXPECT_EQ(CountGifFileFrames((dir / "missing.gif").string()), 0);

    const auto tif = dir / "pages.tif";
    Tool("convert -size 8x8 xc:red xc:blue xc:green " + Quote(tif));
    EXPECT_EQ(CountTiffFilePages(tif.string()), 3);
    EXPECT_THROW(CountTiffFilePages((dir / "missing.tif").string()), EFOpenError);
    EXPECT_THROW(CountIcoFileImages((dir / "missing.ico").string()), EFOpenError);
}

// --- GIF frame composition over a stand-in decoder -------------------------------------

// Puts a stand-in in the frame decoder's place for its life, and the decoder
// that was there (the codec's own) back on every way out.
class TStandInGifDecoder {
public:
    explicit TStandInGifDecoder(TGifFrameDecoder standIn) : previous_(InstallGifFrameDecoder(standIn)) {}
    ~TStandInGifDecoder() { InstallGifFrameDecoder(previous_); }
    TStandInGifDecoder(const TStandInGifDecoder&) = delete;
    TStandInGifDecoder& operator=(const TStandInGifDecoder&) = delete;

private:
    TGifFrameDecoder previous_;
};

// Ten 4 x 4 frames on a 20 x 10 screen with a blue background: frame i at
// (2i, 1) in red 20i + 10; frame 2 asks to be cleared (disposal 2); frame 1
// has a transparent pixel at its top left.
void FakeGifDecoder(TStream&, TIEBitmap* target, int32_t& frameCount, bool, std::unique_ptr<TIEMask>& mask,
                    bool paramsOnly, TIEProgressRecord& progress, TIOParamsVals& params) {
    frameCount = 10;
    params.GIF_ScreenWidth = 20;
    params.GIF_ScreenHeight = 10;
    params.GIF_Background = MakeRGB(0, 0, 255);
    params.Width = params.Height = 4;
    if (paramsOnly || !target) return;
    const int i = params.GIF_ImageIndex;
    if (i < 0 || i >= 10) {
        progress.Abort();
        return;
    }
    params.GIF_XPos = 2 * i;
    params.GIF_YPos = 1;
    params.GIF_DisposalMethod = i == 2 ? 2 : 1;
    target->AllocateImage(4, 4, ie24RGB);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            reinterpret_cast<TRGB*>(target->RowPointer(y))[x] = MakeRGB(uint8_t(20 * i + 10), 0, 0);
    if (i == 1) {
        mask = std::make_unique<TIEMask>();
        mask->AllocateMap(4, 4, 8);
        mask->FillAll(255);
        mask->SetMaskValue(0, 0, 0);
    }
}

TEST_F(CommonEntries, GifFramesAreComposedUpToTheWantedFrame) {
    const auto file = dir / "anim.gif";
    WriteFileBytes(file, {'G', 'I', 'F', '8', '9', 'a'});
    {
        TStandInGifDecoder none(nullptr);
        TImageIO noCodec;
        noCodec.ReadFile(file.string());
        EXPECT_TRUE(noCodec.Aborting());
    }

    TStandInGifDecoder fake(&FakeGifDecoder);
    TImageIO io;
    io.Params().SetImageIndex(3);
    io.ReadFile(file.string());
    ASSERT_FALSE(io.Aborting());
    TIEBitmap& b = *io.IEBitmap();
    ASSERT_EQ(b.Width(), 20);
    ASSERT_EQ(b.Height(), 10);
    auto at = [&](int x, int y) { return reinterpret_cast<TRGB*>(b.RowPointer(y))[x]; };
    EXPECT_EQ(at(0, 0), MakeRGB(0, 0, 255));  // background, outside every frame
    EXPECT_EQ(b.GetAlphaValue(0, 0), 0);
    EXPECT_EQ(at(0, 1), MakeRGB(10, 0, 0));  // frame 0
    EXPECT_EQ(at(2, 1), MakeRGB(10, 0, 0));  // frame 1's transparent pixel shows frame 0
    EXPECT_EQ(b.GetAlphaValue(2, 1), 255);
    EXPECT_EQ(at(3, 1), MakeRGB(30, 0, 0));   // frame 1
    EXPECT_EQ(at(4, 1), MakeRGB(0, 0, 255));  // frame 2 cleared before frame 3
    EXPECT_EQ(b.GetAlphaValue(4, 1), 0);
    EXPECT_EQ(at(6, 1), MakeRGB(70, 0, 0));    // frame 3
    EXPECT_EQ(at(10, 1), MakeRGB(0, 0, 255));  // frames 4 and later are not drawn
    EXPECT_EQ(io.Params().GIF_DisposalMethod, 2);
    EXPECT_EQ(io.Params().GIF_XPos, 0);
    EXPECT_EQ(io.Params().ImageIndex(), 3);
    EXPECT_EQ(io.Params().FileType, ieftGIF);
    EXPECT_EQ(io.Background(), MakeColor(0, 0, 255));

    // Frame 0 alone is already screen-sized.
    io.Params().SetImageIndex(0);
    io.ReadFile(file.string());
    ASSERT_FALSE(io.Aborting());
    EXPECT_EQ(io.IEBitmap()->Width(), 20);
    // The frame count reads the file's own blocks, not through the decoder.
    EXPECT_EQ(CountGifFileFrames(file.string()), 0);
    EXPECT_EQ(CountGifFileFrames((dir / "missing.gif").string()), 0);
}

// Two 4 x 4 frames on a logical screen of 60,000 x 60,000 pixels.
void HugeScreenGifDecoder(TStream&, TIEBitmap* target, int32_t& frameCount, bool, std::unique_ptr<TIEMask>&,
                          bool paramsOnly, TIEProgressRecord&, TIOParamsVals& params) {
    frameCount = 2;
    params.GIF_ScreenWidth = params.GIF_ScreenHeight = 60000;
    if (paramsOnly || !target) return;
    target->AllocateImage(4, 4, ie24RGB);
}

TEST_F(CommonEntries, GifScreenPastTheBudgetIsRefusedBeforeTheCanvasIsMade) {
    const auto file = dir / "screen.gif";
    WriteFileBytes(file, {'G', 'I', 'F', '8', '9', 'a'});
    TStandInGifDecoder huge(&HugeScreenGifDecoder);
    int64_t largest = 0;
    IEGlobals().AllocationFailureHook = [&largest](int64_t bytes) {
        largest = std::max(largest, bytes);
        return false;
    };
    TImageIO io;
    io.Params().SetImageIndex(1);
    io.ReadFile(file.string());
    IEGlobals().AllocationFailureHook = nullptr;
    EXPECT_TRUE(io.Aborting());
    EXPECT_NE(LastReaderError().find("GIF: image of 60000 x 60000 pixels exceeds the budget"), std::string::npos)
        << LastReaderError();
    EXPECT_LT(largest, 1 << 20);  // a 10 GiB canvas (in a temporary file) before
}

// --- dialogs ---------------------------------------------------------------------

class FakeDialogs : public IIODialogs {
public:
    TIEFileDialogResult OpenImageDialog(const TIEFileDialogRequest& r) override {
        lastRequest = r;
        return answer;
    }
    TIEFileDialogResult SaveImageDialog(const TIEFileDialogRequest& r,
                                        const std::function<bool(TIEFileTypeId)>& advanced) override {
        lastRequest = r;
        if (pressAdvanced) advancedResult = advanced(ieftJPEG);
        return answer;
    }
    TIEParamsDialogOutcome ParamsDialog(const TIEParamsDialogRequest& r,
                                        const std::function<void()>& beforeShow) override {
        pages = r.Pages;
        sourceFormat = r.Source ? r.Source->PixelFormat() : NoPixelFormat;
        if (outcome != TIEParamsDialogOutcome::Refused) beforeShow();
        return outcome;
    }
    TIEFileDialogRequest lastRequest;
    TIEFileDialogResult answer;
    bool pressAdvanced = false, advancedResult = false;
    TIOOptionPages pages = 0;
    TIEBitmapPixelFormat sourceFormat = NoPixelFormat;
    TIEParamsDialogOutcome outcome = TIEParamsDialogOutcome::Ok;
};

TEST_F(CommonEntries, DialogBridges) {
    TImageIO io;
    EXPECT_EQ(io.ShowOpenDialog("/tmp", "a.jpg"), "");  // no dialogs installed
    FakeDialogs dialogs;
    InstallIODialogs(&dialogs);
    dialogs.answer = {true, "/x/b.gif", 3};
    EXPECT_EQ(io.ShowOpenDialog("/tmp", "a.jpg", {}, {}, {}, 1, false), "/x/b.gif");
    EXPECT_EQ(io.Params().ImageIndex(), 3);
    EXPECT_EQ(dialogs.lastRequest.InitialFolder, "/tmp");
    EXPECT_EQ(dialogs.lastRequest.FilterIndex, 1);
    const std::string& open = dialogs.lastRequest.Filter;
    EXPECT_EQ(open.rfind("Všechny obrázky|", 0), 0u);
    EXPECT_NE(open.find("|JPEG Bitmap (JPG)|*.jpg;*.jpeg;*.jpe;*.jif"), std::string::npos);
    EXPECT_EQ(open.find("PostScript"), std::string::npos);  // written only
    // A built-in row is offered only when the engine has its reader.
    for (auto [pattern, type] : {std::pair{"*.bmp", ieftBMP}, {"*.png", ieftPNG}, {"*.tif", ieftTIFF}}) {
        const TIECodecDescriptor* entry = FindCodec(type);
        EXPECT_EQ(open.find(pattern) != std::string::npos, entry && entry->Read) << pattern;
    }
    // Readers that stand on what a program installs are offered only with it: GIF
    // on its frame decoder and LZW decoder (both the codec's own since the start),
    // metafiles on a renderer; layers and vector objects go only into a view that
    // takes them, which the list cannot promise.
    for (const char* pattern : {"*.wmf", "*.emf", "*.iev", "*.lyr", "*.all"})
        EXPECT_EQ(open.find(pattern), std::string::npos) << pattern;
    EXPECT_NE(open.find("|CompuServe Bitmap (GIF)|*.gif"), std::string::npos);
    {
        TStandInGifDecoder none(nullptr);
        EXPECT_EQ(OpenDialogFilter().find("*.gif"), std::string::npos);
    }
    IEGlobals().GifLzwDecode = nullptr;
    IEGlobals().GifLzwEncode = nullptr;
    EXPECT_EQ(OpenDialogFilter().find("*.gif"), std::string::npos);
    EXPECT_EQ(SaveDialogFilter().find("*.gif"), std::string::npos);
    ResetIEGlobals();  // the installed codecs come back
    EXPECT_NE(OpenDialogFilter().find("*.gif"), std::string::npos);
    EXPECT_NE(SaveDialogFilter().find("|CompuServe Bitmap (GIF)|*.gif|"), std::string::npos);

    // The save dialog's list, and its advanced button.
    ASSERT_TRUE(io.IEBitmap()->AllocateImage(4, 4, ie8p));
    dialogs.pressAdvanced = true;
    dialogs.answer = {true, "/x/c.jpg", 0};
    EXPECT_EQ(io.ShowSaveDialog("/tmp", "a.jpg"), "/x/c.jpg");
    EXPECT_TRUE(dialogs.advancedResult);
    EXPECT_EQ(io.Params().FileType, ieftJPEG);
    EXPECT_EQ(dialogs.pages, ioppJPEG);
    EXPECT_EQ(dialogs.sourceFormat, ie24RGB);       // the dialog previews a 24-bit copy...
    EXPECT_EQ(io.IEBitmap()->PixelFormat(), ie8p);  // ...the picture stays as it was
    const std::string& save = dialogs.lastRequest.Filter;
    EXPECT_EQ(save.rfind("JPEG Bitmap (JPG)|*.jpg|", 0), 0u);
    EXPECT_NE(save.find("|Windows Bitmap (BMP)|*.bmp|OS/2 Bitmap (BMP)|*.bmp"), std::string::npos);
    // Only what the engine can write is offered, in the fixed order.
    for (auto [pattern, type] : {std::pair{"*.gif", ieftGIF}, {"*.tif", ieftTIFF}, {"*.png", ieftPNG},
                                 {"*.tga", ieftTGA}, {"*.dcx", ieftDCX}}) {
        const TIECodecDescriptor* entry = FindCodec(type);
        EXPECT_EQ(save.find(pattern) != std::string::npos, entry && entry->Write) << pattern;
    }

    // The parameters dialog: handled by the event, refused, cancelled.
    int previews = 0;
    io.OnIOPreview = [&](TObject*) { ++previews; };
    dialogs.outcome = TIEParamsDialogOutcome::Refused;
    EXPECT_FALSE(io.ShowParamsPreview(ioppTIFF));
    EXPECT_EQ(previews, 0);
    dialogs.outcome = TIEParamsDialogOutcome::Cancelled;
    EXPECT_FALSE(io.ShowParamsPreview(ioppTIFF));
    EXPECT_EQ(previews, 1);
    io.OnDoPreviews = [](TObject*, bool& handled) { handled = true; };
    EXPECT_TRUE(io.ShowParamsPreview(ioppTIFF));
    dialogs.answer = {};
    io.OnDoPreviews = nullptr;
    EXPECT_EQ(io.ShowOpenDialog("/tmp", "a.jpg"), "");
    InstallIODialogs(nullptr);
}

}  // namespace
