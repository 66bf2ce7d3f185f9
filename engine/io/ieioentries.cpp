// The input/output object's entries beside the per-format table: the APP13
// resolution, metafile import, AVI frames, and the dialog bridges.
#include <algorithm>
#include <atomic>
#include <memory>
#include <string>

#include "core/iebitmap.h"
#include "core/iecolorutils.h"
#include "core/ieexcept.h"
#include "core/ieglobals.h"
#include "core/ieguard.h"
#include "core/iestreams.h"
#include "core/ietext.h"
#include "formats/avi/aviread.h"
#include "io/iecodeclist.h"
#include "io/iedialogs.h"
#include "io/ieimageio.h"
#include "meta/iejpegmarkers.h"
#include "io/iemetafile.h"
#include "io/ieregistry.h"

namespace ie {

namespace {

// A borrowed pointer: nothing here deletes the renderer, so it must outlive its time as the
// installed one. Null means that none is installed, and the entries below test for it.
std::atomic<IMetafileRenderer*> gRenderer{nullptr};

// Works on 24-bit bitmaps only, because each row is treated as an array of TRGB. It goes row by
// row through RowPointer, so any padding between rows is left alone.
void FillRGB(TIEBitmap& b, TRGB c) {
    for (int32_t y = 0; y < b.Height(); ++y) {
        TRGB* row = reinterpret_cast<TRGB*>(b.RowPointer(y));
        std::fill(row, row + b.Width(), c);
    }
}

}  // namespace

// Returns the renderer that was installed before, so a caller can put it back later; passing null
// uninstalls. The exchange is one atomic step, so two installers cannot both receive the same
// previous renderer.
IMetafileRenderer* InstallMetafileRenderer(IMetafileRenderer* renderer) {
    return gRenderer.exchange(renderer);
}
IMetafileRenderer* InstalledMetafileRenderer() {
    return gRenderer.load();
}

// ---------------------------------------------------------------------------
// JPEG metadata

void TImageIO::UpdateAPP13Resolution() {
    // The ie:: prefix is needed: inside this method the plain name finds the member itself, which
    // hides the namespace function of the same name.
    ie::UpdateAPP13Resolution(params_->JPEG_MarkerList, params_->DpiX(), params_->DpiY());
}

// ---------------------------------------------------------------------------
// Metafiles

void TImageIO::ImportMetafile(IMetafile& metafile, int32_t width, bool transparent, int32_t height) {
    aborting_ = false;
    // Held in 64 bits because the proportional sizes below multiply two sides before dividing:
    // 60000 * 40000 is 2400000000, already past an int32_t.
    const int64_t mw = metafile.Width(), mh = metafile.Height();
    if (mw <= 0 || mh <= 0) {
        Fail("the metafile's picture is empty");
        return;
    }
    // A zero side asks for no picture, so the entry returns before any parameter changes and
    // without recording a failure for it.
    if (width == 0 || height == 0 || !CheckBitmap()) return;
    params_->ResetFileInfo();
    int64_t w = mw, h = mh;
    // Two positive sides stretch the picture to exactly that size. One negative side is derived
    // from the other, and two negative sides keep the metafile's own size.
    if (width >= 1 && height >= 1) {
        w = width, h = height;
    } else if (width < 0 && height > 0) {
        // A 400 x 300 picture asked for at width -1 and height 150 becomes 150 * 400 / 300 = 200
        // pixels wide.
        w = int64_t(height) * mw / mh, h = height;
    } else if (height < 0 && width > 0) {
        h = mh * width / mw, w = width;
    }
    const int64_t limit = IEGlobals().MetafileMaxSide;
    // The longer side is cut to the limit and the other scaled with it: 8000 x 2000 under a limit
    // of 4000 gives 4000 x 1000. The shorter side must be computed first, while the longer still
    // has its old value. A limit of zero or less turns this off.
    if (limit > 0 && (w > limit || h > limit)) {
        if (w >= h)
            h = h * limit / w, w = limit;
        else
            w = w * limit / h, h = limit;
    }
    // The integer divisions above can reach zero: a 1000 x 1 picture at width 100 gives a height
    // of 1 * 100 / 1000 = 0, which is raised to 1 here.
    w = std::max<int64_t>(w, 1);
    h = std::max<int64_t>(h, 1);
    TIEReaderGuard guard("Metafile", -1);
    // The size is checked before memory is asked for and before the sides are narrowed to int32_t.
    if (!guard.CheckImage(w, h, 24)) {
        aborting_ = true;
        return;
    }
    TIEBitmap dib(int32_t(w), int32_t(h), ie24RGB);
    // The constructor returns nothing, so a failed allocation is recognised by a width other than
    // the one asked for.
    if (dib.Width() != w) {
        Fail("no memory for a drawing of " + std::to_string(w) + " x " + std::to_string(h) + " pixels");
        return;
    }
    // The metafile may leave parts undrawn; those show the background colour instead of whatever
    // the new bitmap held.
    FillRGB(dib, ColorToRGBTriple(Background()));
    metafile.Draw(dib);

    // Cleared because this overload knows no file; the overload that takes a file name sets it
    // again after this call.
    params_->FileName.clear();
    params_->FileType = metafile.Enhanced() ? ieftEMF : ieftWMF;
    params_->BitsPerSample = 8;
    params_->SamplesPerPixel = 3;
    params_->Width = params_->OriginalWidth = int32_t(w);
    params_->Height = params_->OriginalHeight = int32_t(h);
    params_->SetDpiX(IEGlobals().DefaultDpiX);
    params_->SetDpiY(IEGlobals().DefaultDpiY);
    params_->FreeColorMap();
    PassDpiToView();
    if (!bitmap_->Assign(&dib)) {
        Fail("no memory for the picture");
        return;
    }
    bitmap_->DropAlphaChannel(false, 0);

    if (transparent) {
        // What the picture leaves of a key colour no picture uses is its background.
        const TRGB key = MakeRGB(3, 2, 1);
        // A second drawing is needed for the mask: the first lies on the background colour, which
        // the picture may also use itself, so undrawn pixels could not be told apart there. The
        // dib can be reused since bitmap_ has its picture by now.
        FillRGB(dib, key);
        metafile.Draw(dib);
        auto alpha = TIEBitmap::CreateAlphaChannel(int32_t(w), int32_t(h), MemoryLocation);
        for (int32_t y = 0; y < int32_t(h); ++y) {
            const TRGB* p = reinterpret_cast<const TRGB*>(dib.RowPointer(y));
            uint8_t* a = alpha->RowPointer(y);
            // A pixel still holding the key was not painted and gets alpha 0; others get 255, so
            // there is no partial transparency.
            for (int32_t x = 0; x < int32_t(w); ++x) a[x] = p[x] == key ? 0 : 255;
        }
        alpha->UpdateAlphaFull();
        bitmap_->AttachAlphaChannel(std::move(alpha));
        bitmap_->SetFull(false);
    }
    RefreshTarget();
}

// Wraps the overload above in BeginEntry and FinishWork. Each way out, including the rethrow,
// passes FinishWork once, and a new exit has to do the same.
void TImageIO::ImportMetafile(const std::string& fileName, int32_t width, bool transparent, int32_t height) {
    BeginEntry(false);
    IMetafileRenderer* renderer = InstalledMetafileRenderer();
    std::unique_ptr<IMetafile> metafile;
    try {
        if (renderer) {
            // The stream closes at the end of this block, before anything is drawn, so Load has to
            // take what it needs from the file; the IMetafile cannot come back to it later.
            TIEWideFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
            metafile = renderer->Load(file);
        }
    } catch (...) {
        FailWithCurrentException();
        FinishWork();
        throw;
    }
    if (metafile) {
        ImportMetafile(*metafile, width, transparent, height);
        // Must follow the import, which clears FileName. It is set even when the import has
        // recorded a failure.
        params_->FileName = fileName;
    } else {
        Fail(renderer ? "the metafile could not be loaded" : "no metafile renderer is installed");
    }
    FinishWork();
}

void TImageIO::ImportMetafile(TStream& stream, int32_t width, bool transparent, int32_t height) {
    BeginEntry(false);
    IMetafileRenderer* renderer = InstalledMetafileRenderer();
    std::unique_ptr<IMetafile> metafile;
    try {
        if (renderer) metafile = renderer->Load(stream);
    } catch (...) {
        FailWithCurrentException();
        FinishWork();
        throw;
    }
    if (metafile) {
        ImportMetafile(*metafile, width, transparent, height);
        params_->FileName.clear();
    } else {
        Fail(renderer ? "the metafile could not be loaded" : "no metafile renderer is installed");
    }
    FinishWork();
}

// Fills the parameters without drawing and without touching the bitmap. It calls neither
// BeginEntry nor FinishWork and lets the renderer's exceptions through, so both are left to the
// caller.
void TImageIO::ReadMetafileHeader(TStream& stream) {
    IMetafileRenderer* renderer = InstalledMetafileRenderer();
    std::unique_ptr<IMetafile> metafile = renderer ? renderer->Load(stream) : nullptr;
    if (!metafile || metafile->Width() <= 0 || metafile->Height() <= 0) {
        Fail(!renderer ? "no metafile renderer is installed"
             : !metafile ? "the metafile could not be loaded"
                         : "the metafile's picture is empty");
        return;
    }
    params_->FileType = metafile->Enhanced() ? ieftEMF : ieftWMF;
    params_->BitsPerSample = 8;
    params_->SamplesPerPixel = 3;
    params_->Width = params_->OriginalWidth = metafile->Width();
    params_->Height = params_->OriginalHeight = metafile->Height();
    params_->SetDpiX(IEGlobals().DefaultDpiX);
    params_->SetDpiY(IEGlobals().DefaultDpiY);
}

// ---------------------------------------------------------------------------
// AVI frames

int32_t TImageIO::OpenAVI(const std::string& fileName) {
    // On success the file and the reader stay open for ReadAVIFrameNow until CloseAVI. A reader
    // that refuses the file and an Exception both fall through to the common failure path, which
    // closes them, sets aborting_ and returns 0.
    BeginEntry(false);
    aborting_ = false;
    CloseAVI();
    params_->AVI_FrameCount = 0;
    params_->FileName = fileName;
    params_->FileType = ieftUnknown;
    try {
        // Opened before the reader, which works on this stream and therefore must not outlive it.
        aviFile_ = std::make_unique<TIEWideFileStream>(fileName, fmOpenRead | fmShareDenyWrite);
        avi_ = std::make_unique<TAviReader>();
        if (avi_->Open(*aviFile_)) {
            params_->AVI_FrameCount = avi_->FrameCount();
            params_->AVI_FrameDelayTime = avi_->FrameDuration();
            return avi_->FrameCount();
        }
    } catch (const Exception& e) {
        TIEReaderGuard("AVI", -1).Fail(e.what());
    }
    CloseAVI();
    aborting_ = true;
    SettleError();
    return 0;
}

void TImageIO::ReadAVIFrame(int32_t index) {
    Run({.Step = TIOJob::TStep::AVIFrame, .Index = index});
}

// Open, the frame at the image index, close, all in the one job (on the one
// worker when there is one); a file that cannot be opened (or read as an AVI)
// aborts without the finish work, as a file that cannot be opened does.
void TImageIO::ReadAVIFile(const std::string& fileName) {
    if (OpenAVI(fileName) > 0) {
        // Calls the direct form rather than ReadAVIFrame, which would queue a second job through
        // Run while this one is under way.
        ReadAVIFrameNow(params_->ImageIndex());
        params_->FileType = ieftAVI;
    }
    CloseAVI();
}

void TImageIO::ReadAVIFrameNow(int32_t index) {
    BeginEntry(false);
    aborting_ = false;
    if (!CheckBitmap()) {
        FinishWork();
        return;
    }
    // Valid indexes run from 0 to FrameCount() - 1, so a file of 10 frames refuses index 10. The
    // test of avi_ comes first because the others dereference it.
    if (!avi_ || index < 0 || index >= avi_->FrameCount()) {
        // Asked for a frame that is not there: a failure, not an unchanged success.
        TIEReaderGuard("AVI", -1).Fail("frame " + std::to_string(index) + " of " +
                                       std::to_string(avi_ ? avi_->FrameCount() : 0) + " frames");
        aborting_ = true;
        FinishWork();
        return;
    }
    // The frame is decoded apart, so that a failure leaves the picture as it was.
    TIEBitmap frame;
    // The decoder writes its parameters here and they are dropped; params_ is filled below, and
    // only once the frame has been assigned.
    TIOParamsVals scratch;
    TIEProgressRecord progress = MakeProgressRecord();
    bool decoded = false;
    try {
        decoded = avi_->ReadFrame(index, frame, scratch, progress);
    } catch (const Exception& e) {
        TIEReaderGuard("AVI", -1).Fail(e.what());
    }
    if (!decoded || !bitmap_->Assign(&frame)) {
        aborting_ = true;
        FinishWork();
        return;
    }
    bitmap_->DropAlphaChannel(false, 0);
    params_->AVI_FrameCount = avi_->FrameCount();
    params_->AVI_FrameDelayTime = avi_->FrameDuration();
    const int32_t bits = avi_->BitCount();
    // Bits per channel, from the bits per pixel: 15 gives 5, anything else above 8 gives 8, and 8
    // or less is kept with one sample per pixel. So 24 becomes 3 samples of 8, and 4 stays 1
    // sample of 4.
    params_->BitsPerSample = bits == 15 ? 5 : bits > 8 ? 8 : bits;
    params_->SamplesPerPixel = bits > 8 ? 3 : 1;
    params_->SetDpiX(IEGlobals().DefaultDpiX);
    params_->SetDpiY(IEGlobals().DefaultDpiY);
    params_->Width = params_->OriginalWidth = frame.Width();
    params_->Height = params_->OriginalHeight = frame.Height();
    params_->FreeColorMap();
    params_->NoteReadLayout(ieftAVI);
    RefreshTarget();
    FinishWork();
}

void TImageIO::CloseAVI() {
    // The reader goes before the stream it reads from. Calling this with nothing open does no
    // harm, which OpenAVI and ReadAVIFile rely on.
    avi_.reset();
    aviFile_.reset();
}

// ---------------------------------------------------------------------------
// Dialogs

TIEFileDialogRequest TImageIO::DialogRequest(const std::string& initialFolder, const std::string& fileName,
                                             const std::string& filter, const std::string& title,
                                             const std::string& defaultExtension, int32_t filterIndex,
                                             bool alwaysAnimate) const {
    TIEFileDialogRequest request;
    request.InitialFolder = initialFolder;
    request.FileName = fileName;
    request.Filter = filter;
    request.Title = title;
    request.DefaultExtension = defaultExtension;
    request.FilterIndex = filterIndex;
    request.AlwaysAnimate = alwaysAnimate;
    request.AutoAdjustDPI = autoAdjustDpi_;
    request.FilteredAdjustDPI = filteredAdjustDpi_;
    return request;
}

std::string TImageIO::ShowOpenDialog(const std::string& initialFolder, const std::string& fileName,
                                     const std::string& filter, const std::string& title,
                                     const std::string& defaultExtension, int32_t filterIndex, bool alwaysAnimate) {
    IIODialogs* dialogs = InstalledIODialogs();
    // An empty name stands both for a cancelled dialog and for no dialogs being installed; the
    // caller cannot tell the two apart.
    if (!dialogs) return {};
    TIEFileDialogRequest request =
        DialogRequest(initialFolder, fileName, filter, title, defaultExtension, filterIndex, alwaysAnimate);
    if (request.Filter.empty()) request.Filter = OpenDialogFilter();
    const TIEFileDialogResult result = dialogs->OpenImageDialog(request);
    if (!result.Chosen) return {};
    // Stores the frame picked in the dialog as the image index, so that a load of the returned
    // name can use it.
    params_->SetImageIndex(result.SelectedFrame);
    return result.FileName;
}

std::string TImageIO::ShowSaveDialog(const std::string& initialFolder, const std::string& fileName,
                                     const std::string& filter, const std::string& title,
                                     const std::string& defaultExtension, int32_t filterIndex, bool alwaysAnimate) {
    IIODialogs* dialogs = InstalledIODialogs();
    if (!dialogs) return {};
    TIEFileDialogRequest request =
        DialogRequest(initialFolder, fileName, filter, title, defaultExtension, filterIndex, alwaysAnimate);
    // Remembered before the filter is filled in, because the step after the dialog has to know
    // whose list the filter index counts in.
    const bool ownList = request.Filter.empty();
    if (ownList) request.Filter = SaveDialogFilter();
    // The dialog's advanced button: the parameters of the chosen format. A
    // page confirmed for one format says nothing of another: the page of
    // another format starts from the parameters as they were before the
    // dialog, and so does a write of a format whose page was not confirmed.
    TIOParamsVals before;
    before.Assign(*params_);
    TIEFileTypeId confirmed = ieftUnknown;
    // Handed to the dialog and run while it is open, so it may be called several times. If type A
    // was confirmed and the page of B is opened, A's settings are undone first; reopening A keeps
    // them.
    const auto advanced = [&](TIEFileTypeId type) {
        if (confirmed != ieftUnknown && confirmed != type) {
            params_->Assign(before);
            confirmed = ieftUnknown;
        }
        params_->FileType = type;
        const TIEFileFormatInfo* row = FindFormatByType(type);
        const bool ok = ShowParamsPreview(row ? row->OptionPages : 0);
        if (ok) confirmed = type;
        return ok;
    };
    const TIEFileDialogResult result = dialogs->SaveImageDialog(request, advanced);
    if (!result.Chosen) return {};
    // Decides by the extension of the name finally chosen, not by the last page shown. If A was
    // confirmed but the name ends in B's extension, the parameters go back to the snapshot.
    if (confirmed != ieftUnknown) {
        const std::string extension = FileExtension(result.FileName, true);
        TIEFileTypeId written = WriteTypeOfExtension(extension);
        if (written == ieftUnknown)
            if (const TIEFileFormatInfo* row = FindFormatByExtension(extension)) written = row->TypeId;
        if (written != confirmed) params_->Assign(before);
    }
    // A filter entry can carry an adjustment of its own. It is looked up only for the built-in
    // list, as an index into the caller's filter would point at unrelated entries, and it runs
    // last so that the restore above cannot undo it.
    if (const TIESaveFilterEntry* entry = ownList ? SaveDialogEntry(result.FilterIndex, result.FileName) : nullptr;
        entry && entry->Choose)
        entry->Choose(*params_);
    return result.FileName;
}

bool TImageIO::ShowParamsPreview(TIOOptionPages pages) {
    // The event may replace the dialog altogether: once it reports handled, the result is true
    // without a bitmap or installed dialogs being needed.
    if (OnDoPreviews) {
        bool handled = false;
        OnDoPreviews(this, handled);
        if (handled) return true;
    }
    if (!CheckBitmap()) return false;
    IIODialogs* dialogs = InstalledIODialogs();
    if (!dialogs) return false;
    // The preview encodes what a write would: a 24-bit (or bilevel) picture.
    // It gets a copy, so that opening the dialog leaves the user's picture as it is.
    std::unique_ptr<TIEBitmap> copy;
    TIEBitmap* source = bitmap_;
    const TIEBitmapPixelFormat format = bitmap_->PixelFormat();
    if (format != ie24RGB && format != ie1g && bitmap_->Width() > 0) {
        copy = TIEBitmap::CreateSized(bitmap_->Width(), bitmap_->Height(), ie24RGB);
        // The width comparison catches a copy that was created without its pixels, before anything
        // is converted into it.
        if (!copy || copy->Width() != bitmap_->Width() || !copy->ConvertFrom(bitmap_)) return false;
        source = copy.get();
    }
    TIEParamsDialogRequest request;
    request.Pages = pages;
    // The dialog works on the live parameters, not on a copy; ShowSaveDialog keeps its own
    // snapshot for that reason.
    request.Params = params_.get();
    request.Source = source;
    request.Options = previewsParams_;
    request.Simplified = simplifiedParamsDialogs_;
    const TIEParamsDialogOutcome outcome = dialogs->ParamsDialog(request, [this] {
        if (OnIOPreview) OnIOPreview(this);
    });
    RefreshTarget();
    return outcome == TIEParamsDialogOutcome::Ok;
}

}  // namespace ie
