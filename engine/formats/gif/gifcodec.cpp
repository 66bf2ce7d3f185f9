#include "formats/gif/gifcodec.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "core/iebitmap.h"
#include "core/iecolorutils.h"
#include "core/ieglobals.h"
#include "core/ieguard.h"
#include "core/iemask.h"
#include "core/ienumeric.h"
#include "core/ieprogress.h"
#include "core/iestream.h"
#include "core/iestreams.h"
#include "formats/gif/giffilt.h"
#include "formats/gif/giflzw.h"
#include "formats/iecodecutil.h"
#include "formats/iestreamheader.h"
#include "meta/ieparams.h"

namespace ie {

namespace {

std::atomic<TGifFrameDecoder> gGifDecoder{nullptr};

// Draws the frame over the canvas at (x0, y0) by the frame's alpha (opaque
// without one). The canvas alpha becomes what both together cover: a
// transparent pixel of a later frame leaves the earlier frame's pixel showing.
void BlendFrame(TIEBitmap& canvas, TIEBitmap& frame, int32_t x0, int32_t y0) {
    const int32_t w = frame.Width();
    std::vector<TRGB> rgb(size_t(std::max(w, 1)));
    TIEBitmap* frameAlpha = frame.AlphaChannel();
    TIEBitmap* canvasAlpha = canvas.EnsureAlphaChannel();
    if (!canvasAlpha) return;
    const int32_t canvasWidth = canvas.Width(), canvasHeight = canvas.Height();
    // Columns of the frame that fall on the canvas.
    const int32_t xFrom = std::clamp(-x0, 0, w), xTo = std::clamp(canvasWidth - x0, xFrom, w);
    for (int32_t y = 0; y < frame.Height(); ++y) {
        const int32_t cy = y0 + y;
        if (cy < 0 || cy >= canvasHeight) continue;
        ReadRowAsRGB(frame, y, rgb.data());
        const uint8_t* fa = frameAlpha ? frameAlpha->RowPointer(y) : nullptr;
        TRGB* c = reinterpret_cast<TRGB*>(canvas.RowPointer(cy));
        uint8_t* ca = canvasAlpha->RowPointer(cy);
        for (int32_t x = xFrom; x < xTo; ++x) {
            const int32_t a = fa ? fa[x] : 255;
            if (a == 0) continue;
            const int32_t cx = x0 + x;
            const TRGB f = rgb[size_t(x)];
            if (a == 255) {
                c[cx] = f;
                ca[cx] = 255;
                continue;
            }
            TRGB& d = c[cx];
            d.r = uint8_t((f.r * a + d.r * (255 - a)) / 255);
            d.g = uint8_t((f.g * a + d.g * (255 - a)) / 255);
            d.b = uint8_t((f.b * a + d.b * (255 - a)) / 255);
            ca[cx] = uint8_t(a + ca[cx] * (255 - a) / 255);
        }
    }
    canvasAlpha->SetFull(false);
    canvas.SetFull(false);
}

// A read-only stream of two pieces of another stream: a GIF's header and one
// frame's bytes, which read as a GIF of that frame alone.
class TFrameView : public TStream {
public:
    TFrameView(TStream& source, int64_t start, const TGifLayout& layout, size_t frame)
        : source_(source),
          pieces_{{start, layout.HeaderLength},
                  {start + layout.Frames[frame].Begin, layout.Frames[frame].End - layout.Frames[frame].Begin}} {}

    int64_t Read(void* buffer, int64_t count) override {
        uint8_t* to = static_cast<uint8_t*>(buffer);
        int64_t done = 0;
        while (done < count) {
            int64_t at = position_;
            const TPiece* piece = nullptr;
            for (const TPiece& p : pieces_) {
                if (at < p.Length) {
                    piece = &p;
                    break;
                }
                at -= p.Length;
            }
            if (!piece) break;
            const int64_t n = std::min(count - done, piece->Length - at);
            source_.Seek(piece->Offset + at, soBeginning);
            const int64_t got = ReadFully(source_, to + done, n);
            done += got;
            position_ += got;
            if (got < n) break;
        }
        return done;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        const int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? position_ : Size();
        position_ = std::clamp<int64_t>(base + offset, 0, Size());
        return position_;
    }
    int64_t Size() override { return pieces_[0].Length + pieces_[1].Length; }

private:
    struct TPiece {
        int64_t Offset, Length;
    };
    TStream& source_;
    TPiece pieces_[2];
    int64_t position_ = 0;
};

// A logical screen above this many pixels is weighed against its frames.
constexpr int64_t kLargeScreen = int64_t(4096) * 4096;

struct TScreenSize {
    int32_t Width = 0, Height = 0;
};

// The canvas an animation is drawn on. The logical screen is only the file's
// claim: a few hundred bytes can declare 65535 x 65535 around frames of a few
// pixels, and outside every frame the canvas holds nothing but background.
// A large screen that its frames cover less than a quarter of is cut to the
// frames' extent (from its top left corner, so that frames keep their places).
TScreenSize ScreenTheFramesCover(TIOParamsVals& params, const TGifLayout& layout) {
    const TScreenSize declared{params.GIF_ScreenWidth, params.GIF_ScreenHeight};
    TScreenSize cover;
    for (const TGifLayout::TSpan& f : layout.Frames) {
        // A frame its own bytes cannot code (12-bit codes name at most 4,096
        // pixels each) is refused when it is reached; it covers nothing.
        if (int64_t(f.Width) * f.Height > (f.End - f.Begin) * 8 / 12 * 4096 + 65536) continue;
        cover.Width = std::max(cover.Width, std::min(f.X + f.Width, declared.Width));
        cover.Height = std::max(cover.Height, std::min(f.Y + f.Height, declared.Height));
    }
    cover.Width = std::max(cover.Width, 1);
    cover.Height = std::max(cover.Height, 1);
    if (int64_t(declared.Width) * declared.Height <= int64_t(4) * cover.Width * cover.Height) return declared;
    params.AddReadWarning("GIF: the logical screen " + std::to_string(declared.Width) + " x " +
                          std::to_string(declared.Height) + " is far larger than its frames cover; the picture is " +
                          std::to_string(cover.Width) + " x " + std::to_string(cover.Height));
    return cover;
}

// Where the frames are decoded from. A decode reads the whole file to count
// its frames. Past frame 0, whose decode counts them and gathers the
// comments, each frame is decoded from a view of the header and its own
// bytes, so that an animation is read once rather than once per frame; what
// the view cannot know (the count, the comments) stays as frame 0's decode
// found it.
struct TFrameSource {
    TStream& Stream;
    int64_t Start;
    TGifLayout Layout;
    bool Viewed = false;
    TIEStringList Comments;
    int64_t End;  // where the whole stream's decode left it
};

// Frame i into frame (and its transparency into mask).
void DecodeFrameAt(TGifFrameDecoder decode, TFrameSource& source, int32_t i, TIEBitmap& frame, int32_t& count,
                   std::unique_ptr<TIEMask>& mask, TIEProgressRecord& progress, TIOParamsVals& params) {
    mask.reset();
    if (source.Viewed) {
        TFrameView view(source.Stream, source.Start, source.Layout, size_t(i));
        int32_t one = 0;
        params.SetImageIndex(0);
        decode(view, &frame, one, false, mask, false, progress, params);
        params.SetImageIndex(i);
        params.SetImageCount(count);
        params.GIF_Comments = source.Comments;
    } else {
        source.Stream.Seek(source.Start, soBeginning);
        params.SetImageIndex(i);
        decode(source.Stream, &frame, count, false, mask, false, progress, params);
    }
}

// After frame 0's decode has counted the frames: where each frame's bytes
// lie, and the canvas a large logical screen is cut to.
void ScanFrames(TFrameSource& source, int32_t count, bool largeScreen, TScreenSize& screen, TIOParamsVals& params) {
    source.End = source.Stream.Position();
    source.Comments = params.GIF_Comments;
    source.Stream.Seek(source.Start, soBeginning);
    const bool scanned = ScanGifLayout(source.Stream, source.Layout);
    source.Viewed = scanned && int32_t(source.Layout.Frames.size()) == count;
    source.Stream.Seek(source.End, soBeginning);
    if (scanned && largeScreen) screen = ScreenTheFramesCover(params, source.Layout);
}

// What the composition carries from one frame to the next.
struct TComposition {
    std::unique_ptr<TIEBitmap> Canvas;
    // The area of the frame drawn last, and what it asked to be done with it.
    int32_t PreviousDisposal = 0, X1 = 0, Y1 = 0, X2 = -1, Y2 = -1;
    // What that area held before the frame was drawn, kept while the frame
    // asked for it back (disposal 3): its pixels and its alpha.
    std::unique_ptr<TIEBitmap> Under, UnderAlpha;
    int32_t UnderX = 0, UnderY = 0;
    int32_t Drawn = 0;  // frames drawn so far
};

// The canvas under the frame's area kept, so that the next frame finds it as
// it was before this one (disposal 3, restore to previous). False when no
// copy can be had.
bool KeepAreaUnder(TComposition& c, int32_t x, int32_t y, int32_t w, int32_t h) {
    TIEBitmap& canvas = *c.Canvas;
    TIEBitmap* alpha = canvas.AlphaChannel();
    // Only the part of the area on the canvas.
    const int32_t x1 = std::clamp(x, 0, canvas.Width()), x2 = std::clamp(x + w, x1, canvas.Width());
    const int32_t y1 = std::clamp(y, 0, canvas.Height()), y2 = std::clamp(y + h, y1, canvas.Height());
    if (x2 == x1 || y2 == y1) return true;
    c.Under = TIEBitmap::CreateSized(x2 - x1, y2 - y1, ie24RGB);
    c.UnderAlpha = TIEBitmap::CreateSized(x2 - x1, y2 - y1, ie8g);
    if (!alpha || !c.Under || c.Under->Width() != x2 - x1 || !c.UnderAlpha || c.UnderAlpha->Width() != x2 - x1)
        return TIEReaderGuard("GIF", -1).Fail("no memory to keep the area a frame restores");
    canvas.CopyRectangleTo(*c.Under, x1, y1, x2 - x1, y2 - y1, 0, 0);
    alpha->CopyRectangleTo(*c.UnderAlpha, x1, y1, x2 - x1, y2 - y1, 0, 0);
    c.UnderX = x1, c.UnderY = y1;
    return true;
}

// The canvas made, or readied for the next frame: the previous frame's area
// cleared to the background where it asked for that (disposal 2), grown to
// at least w x h. The logical screen is the file's claim: the canvas (and its
// alpha) meets the engine's budget before it is made or grown.
bool PrepareCanvas(TComposition& c, int32_t w, int32_t h, double bgValue) {
    TIEBitmap* canvas = c.Canvas.get();
    const int32_t cw = canvas ? std::max(w, canvas->Width()) : w;
    const int32_t ch = canvas ? std::max(h, canvas->Height()) : h;
    TIEReaderGuard guard("GIF", -1);
    if (!guard.CheckImage(cw, ch, 32)) return false;
    if (canvas && c.PreviousDisposal == 2) {
        canvas->FillRectangle(c.X1, c.Y1, c.X2, c.Y2, bgValue);
        if (TIEBitmap* a = canvas->AlphaChannel()) a->FillRectangle(c.X1, c.Y1, c.X2, c.Y2, 0);
    }
    if (canvas && c.PreviousDisposal == 3 && c.Under) {
        const int32_t w = c.Under->Width(), h = c.Under->Height();
        c.Under->CopyRectangleTo(*canvas, 0, 0, w, h, c.UnderX, c.UnderY);
        if (TIEBitmap* a = canvas->AlphaChannel()) c.UnderAlpha->CopyRectangleTo(*a, 0, 0, w, h, c.UnderX, c.UnderY);
    }
    c.Under.reset();
    c.UnderAlpha.reset();
    if (!canvas) {
        c.Canvas = TIEBitmap::CreateSized(w, h, ie24RGB);
        canvas = c.Canvas.get();
        if (canvas->Width() != w) return false;
        canvas->FillAll(bgValue);
        canvas->EnsureAlphaChannel()->FillAll(0);
    }
    if (canvas->PixelFormat() != ie24RGB) canvas->ConvertPixelFormat(ie24RGB);
    return (canvas->Width() >= w && canvas->Height() >= h) ||
           canvas->ResizeCanvas(std::max(w, canvas->Width()), std::max(h, canvas->Height()), bgValue, 0, 0, 0);
}

// The frame drawn where it stands; its area is kept for its disposal, and
// the parameters describe the canvas from here on. False when the area a
// frame asks to have restored cannot be kept. The first frame has no earlier
// picture to go back to: it stays, as ImageMagick, gifsicle and PIL leave it.
bool DrawFrame(TComposition& c, TIEBitmap& frame, TIOParamsVals& params) {
    const bool first = c.Drawn++ == 0;
    if (params.GIF_DisposalMethod == 3 && !first &&
        !KeepAreaUnder(c, params.GIF_XPos, params.GIF_YPos, frame.Width(), frame.Height()))
        return false;
    BlendFrame(*c.Canvas, frame, params.GIF_XPos, params.GIF_YPos);
    c.X1 = params.GIF_XPos, c.Y1 = params.GIF_YPos;
    c.X2 = c.X1 + frame.Width() - 1, c.Y2 = c.Y1 + frame.Height() - 1;
    c.PreviousDisposal = params.GIF_DisposalMethod;
    params.GIF_DisposalMethod = 2;
    params.GIF_XPos = params.GIF_YPos = 0;
    return true;
}

// The picture read (the canvas, or the one frame) into target, in the pixel
// format of the last frame decoded; false when there is none to give.
bool DeliverPicture(TIEBitmap& target, TIEBitmap* result, bool isCanvas, TIEBitmapPixelFormat format,
                    TIOParamsVals& params) {
    if (!result || result->Width() <= 0 || (result != &target && !target.Assign(result))) return false;
    if (format != NoPixelFormat && target.PixelFormat() != format) target.ConvertPixelFormat(format);
    // The parameters describe the picture read: the screen, not the last frame.
    if (isCanvas) {
        params.Width = target.Width();
        params.Height = target.Height();
    }
    return true;
}

// Reads frame GIF_ImageIndex of an animation as a viewer shows it: frames 0
// up to it drawn one over the other on a canvas of the logical screen, each
// frame's area cleared to the background first when the frame before it
// asked for that (disposal 2).
void ReadGif(TIECodecHost& io, TStream& stream, TIEBitmap* target, TIOParamsVals& params, TIEProgressRecord& progress,
             bool paramsOnly) {
    const TGifFrameDecoder decode = gGifDecoder.load();
    if (!decode) {
        progress.Abort();
        return;
    }
    std::unique_ptr<TIEMask> mask;
    int32_t count = 0;
    if (paramsOnly || !target) {
        decode(stream, nullptr, count, false, mask, true, progress, params);
        return;
    }
    const int32_t wanted = params.GIF_ImageIndex;
    // Past frame 0 the composition reports the progress, the decoder only stops on the flag.
    TIEProgressRecord quiet(*progress.Aborting);
    TIEProgressRecord& frameProgress = wanted < 1 ? progress : quiet;
    const int64_t start = stream.Position();
    TFrameSource source{stream, start, {}, false, {}, start};
    TComposition composition;
    std::unique_ptr<TIEBitmap> singleOwned;
    TIEBitmap* single = nullptr;
    TIEBitmapPixelFormat format = NoPixelFormat;
    TScreenSize screen;
    for (int32_t i = 0;; ++i) {
        // Frame 0 is decoded into the target itself, so that a picture of one
        // frame is not copied (an animation's canvas replaces it at the end);
        // a caller's class-library bitmap takes a copy.
        std::unique_ptr<TIEBitmap> own;
        TIEBitmap* frame = target;
        if (i > 0 || target->Location() == ieTBitmap) {
            own = std::make_unique<TIEBitmap>();
            frame = own.get();
        }
        DecodeFrameAt(decode, source, i, *frame, count, mask, frameProgress, params);
        const bool largeScreen = int64_t(params.GIF_ScreenWidth) * params.GIF_ScreenHeight > kLargeScreen;
        if (i == 0 && !progress.Aborted() && count >= 2 && (wanted >= 1 || largeScreen))
            ScanFrames(source, count, largeScreen, screen, params);
        if (progress.Aborted()) break;
        if (i == 0 && wanted >= count && count > 0) {
            // Asked for a frame the file does not have: a failed read, not the last frame.
            TIEReaderGuard("GIF", -1).Fail("frame " + std::to_string(wanted) + " is not in the file (it has " +
                                           std::to_string(count) + ")");
            progress.Abort();
            return;
        }
        const TIEBitmapPixelFormat frameFormat = frame->PixelFormat();
        io.FixMissingDpi();
        if (mask) MaskToAlpha(*mask, *frame);
        if (i == 0 && screen.Width == 0) screen = {params.GIF_ScreenWidth, params.GIF_ScreenHeight};
        if (count >= 2 && frame->Width() > 0) {
            const TRGB bg = params.GIF_Background;
            const int32_t w = std::max(screen.Width, frame->Width());
            const int32_t h = std::max(screen.Height, frame->Height());
            if (!PrepareCanvas(composition, w, h, double(MakeColor(bg.r, bg.g, bg.b))) ||
                !DrawFrame(composition, *frame, params)) {
                progress.Abort();
                break;
            }
        } else {
            if (own) singleOwned = std::move(own);
            single = frame;
        }
        format = frameFormat;
        if (wanted >= 1 && count > 0) progress.Report(Trunc(i * 100.0 / count));
        if (i + 1 >= count || i == wanted) break;
    }
    if (source.Viewed) stream.Seek(source.End, soBeginning);
    TIEBitmap* canvas = composition.Canvas.get();
    if (!DeliverPicture(*target, canvas ? canvas : single, canvas != nullptr, format, params) && !progress.Aborted()) {
        TIEReaderGuard("GIF", -1).Fail("no frame to read");
        progress.Abort();
    }
    params.SetImageIndex(wanted);
    const TRGB bg = params.GIF_Transparent ? params.GIF_TransparentColor : params.GIF_Background;
    io.SetBackground(MakeColor(bg.r, bg.g, bg.b));
}

bool IsGifSignature(TStream& s, int64_t size) {
    return size > 13 && StreamBeginsWith(s, "GIF", false);
}

void WriteGif(TIECodecHost&, TStream& stream, TIEBitmap& source, TIOParamsVals& params, TIEProgressRecord& progress) {
    EncodeGifStream(stream, source, params, progress);
}

constexpr TIEDetectStep kDetect[] = {{2, &IsGifSignature}};

TRGB RGBOf(int32_t v) {
    return MakeRGB(uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v));
}

// Colours as 0xRRGGBB.
constexpr TIEParamField kFields[] = {
    {"GIF_Interlaced", [](TIOParamsVals& p, int32_t v) { p.GIF_Interlaced = v != 0; }},
    {"GIF_Transparent", [](TIOParamsVals& p, int32_t v) { p.GIF_Transparent = v != 0; }},
    {"GIF_TransparentColor", [](TIOParamsVals& p, int32_t v) { p.GIF_TransparentColor = RGBOf(v); }},
    {"GIF_Background", [](TIOParamsVals& p, int32_t v) { p.GIF_Background = RGBOf(v); }},
    {"GIF_Delay", [](TIOParamsVals& p, int32_t v) { p.GIF_Delay = v; }},
    {"GIF_DisposalMethod", [](TIOParamsVals& p, int32_t v) { p.GIF_DisposalMethod = uint8_t(v); }, nullptr, 0, 255},
    {"GIF_XPos", [](TIOParamsVals& p, int32_t v) { p.GIF_XPos = v; }},
    {"GIF_YPos", [](TIOParamsVals& p, int32_t v) { p.GIF_YPos = v; }},
    {"GIF_Comment", nullptr, [](TIOParamsVals& p, const std::string& t) { p.GIF_Comments = {t}; }},
};

constexpr TIESaveFilterEntry kSaveFilters[] = {
    {2, "CompuServe Bitmap (GIF)|*.gif"},
};

}  // namespace

TGifFrameDecoder InstallGifFrameDecoder(TGifFrameDecoder decoder) {
    return gGifDecoder.exchange(decoder);
}

TGifFrameDecoder InstalledGifFrameDecoder() {
    return gGifDecoder.load();
}

void InstallGifCodec() {
    InstallGifLzwCodec();
    InstallGifFrameDecoder(&DecodeGifStream);
}

const TIECodecDescriptor kGifCodec = {
    .Type = ieftGIF,
    .Description = "CompuServe Bitmap",
    .Extensions = "GIF",
    .ListsRead = true,
    .ListsWrite = true,
    .OptionPages = ioppGIF,
    .Read = &ReadGif,
    .Write = &WriteGif,
    // Reading frame i passes over the sub-blocks of every frame before it.
    .Flags = ieefFixDpi | ieefBufferedFileRead,
    .WriteFormats = IEFormatBit(ie1g) | IEFormatBit(ie8p) | IEFormatBit(ie24RGB),
    .Detect = kDetect,
    .SaveFilters = kSaveFilters,
    .PageCount = &CountGifFrames,
    .Fields = kFields,
    .Describe = [](const TIOParamsVals& p) -> std::string { return p.GIF_Interlaced ? " Interlaced" : ""; },
    // Frames need the frame decoder and the LZW codes the program installs.
    .ReadsNow = [] { return InstalledGifFrameDecoder() && IEGlobals().GifLzwDecode; },
    .WritesNow = [] { return IEGlobals().GifLzwEncode != nullptr; },
};

}  // namespace ie
