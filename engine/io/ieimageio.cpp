#include "io/ieimageio.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <thread>

#include "core/ieguard.h"
#include "core/iebase64.h"
#include "core/iealloc.h"
#include "core/iebitmap.h"
#include "core/ieexcept.h"
#include "core/ieglobals.h"
#include "core/ienumeric.h"
#include "core/iesafefile.h"
#include "io/ieiothread.h"
#include "core/iestreams.h"
#include "core/ietbitmap.h"
#include "core/ietext.h"
#include "core/ieviewhost.h"
#include "formats/avi/aviread.h"
#include "io/iedetect.h"
#include "io/iecodeclist.h"
#include "io/ieregistry.h"
#include "core/ieresample.h"

namespace ie {

namespace {

constexpr TColor kWhite = 0xFFFFFF;
constexpr int32_t kReadBufferSize = 8192;

// The built-in rows carry placeholders that only state a capability; the work
// is the entry table's. A placeholder is no reader or writer at all.
bool HasReader(const TIEFileFormatInfo& row) {
    return row.Reader && row.Reader != &PlaceholderRead;
}
bool HasWriter(const TIEFileFormatInfo& row) {
    return row.Writer && row.Writer != &PlaceholderWrite;
}

const TIECodecDescriptor* ReadEntry(TIEFileTypeId type) {
    const TIECodecDescriptor* e = FindCodec(type);
    return e && e->Read ? e : nullptr;
}
const TIECodecDescriptor* WriteEntry(TIEFileTypeId type) {
    const TIECodecDescriptor* e = FindCodec(type);
    return e && e->Write ? e : nullptr;
}

// True when an image of that size and pixel format stays within the engine's
// budget: a DPI pair such as 1 × 65535 asks for an image no machine holds.
bool WithinBudget(int64_t width, int64_t height, int32_t bitsPerPixel) {
    const TIEGlobals& g = IEGlobals();
    int64_t pixels, bits;
    return CheckedMul(width, height, pixels) && pixels <= g.MaxImagePixels && CheckedMul(pixels, bitsPerPixel, bits) &&
           bits / 8 <= g.MaxImageBytes;
}

// The resized image of the square-pixel correction, or null when nothing is
// to be done or the new image cannot be had.
std::unique_ptr<TIEBitmap> MakeSquarePixelImage(TIEBitmap& bitmap, const TIOParamsVals& params, bool filtered) {
    const int32_t dpiX = params.DpiX(), dpiY = params.DpiY();
    const int32_t width = bitmap.Width(), height = bitmap.Height();
    if (dpiX <= 0 || dpiY <= 0 || dpiX == dpiY) return nullptr;
    if (width <= 0 || height <= 0 || params.Width <= 0 || params.Height <= 0) return nullptr;
    int64_t w = width, h = height;
    if (height < width)
        h = Trunc64(double(height) / dpiY * dpiX);
    else
        w = Trunc64(double(width) / dpiX * dpiY);
    const TIEBitmapPixelFormat format = filtered ? ie24RGB : bitmap.PixelFormat();
    if (w < 1 || h < 1 || !FitsInt32(w) || !FitsInt32(h) || !WithinBudget(w, h, IEBitsPerPixel[format])) return nullptr;
    auto result = TIEBitmap::CreateSized(int32_t(w), int32_t(h), format);
    if (!result || result->Width() != w) return nullptr;
    TIEBitmap* source = &bitmap;
    std::unique_ptr<TIEBitmap> converted;
    if (format != bitmap.PixelFormat()) {
        converted = TIEBitmap::CreateSized(width, height, format);
        if (!converted || converted->Width() != width || !converted->ConvertFrom(&bitmap)) return nullptr;
        source = converted.get();
    }
    if (filtered)
        FastLinearResample(*source, *result, nullptr, {});
    else
        StretchNearest(*source, *result, nullptr, {});
    return result;
}

// Hands everything on to the target and keeps the first write that fell
// short, whether or not the codec looked at what its writes returned: a
// codec over a library that drops the count (or a target that refuses
// quietly) still cannot make a cut file pass for a written one, and the
// failure gets the system's reason when the target is a file.
class TWriteWatch : public TStream {
public:
    explicit TWriteWatch(TStream& target) : target_(target), file_(dynamic_cast<const THandleStream*>(&target)) {}
    int64_t Read(void* buffer, int64_t count) override { return target_.Read(buffer, count); }
    int64_t Write(const void* buffer, int64_t count) override {
        const int64_t done = target_.Write(buffer, count);
        if (done > 0) written_ += done;
        if (done < count && !failed_) {
            failed_ = true;
            error_ = file_ ? file_->WriteError() : 0;
        }
        return done;
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override { return target_.Seek(offset, origin); }
    int64_t Size() override { return target_.Size(); }
    void SetSize(int64_t newSize) override { target_.SetSize(newSize); }
    bool HasKnownSize() override { return target_.HasKnownSize(); }

    // Also when the file refused bytes it had taken in earlier (a file that
    // gathers writes into blocks learns of a full disk only when a block goes
    // out).
    bool Failed() const { return failed_ || (file_ && file_->WriteError() != 0); }
    std::string Reason() const {
        const int error = error_ != 0 ? error_ : file_ ? file_->WriteError() : 0;
        return "writing stopped after " + std::to_string(written_) + " bytes: " +
               (error != 0 ? std::generic_category().message(error) : std::string("the target took no more"));
    }

private:
    TStream& target_;
    const THandleStream* file_;
    int64_t written_ = 0;
    bool failed_ = false;
    int error_ = 0;
};

// "Portable Network Graphics (file type 8)", for messages.
std::string FormatName(TIEFileTypeId type) {
    const TIEFileFormatInfo* row = FindFormatByType(type);
    const std::string number = "file type " + std::to_string(type);
    return row && !row->Description.empty() ? row->Description + " (" + number + ")" : number;
}

// The body of a web page, not a picture: what a server sends in place of a
// missing picture or a login. Its first non-blank characters tell.
bool LooksLikeHtml(const std::vector<uint8_t>& body) {
    size_t i = 0;
    if (body.size() >= 3 && body[0] == 0xEF && body[1] == 0xBB && body[2] == 0xBF) i = 3;
    while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\r' || body[i] == '\n')) ++i;
    std::string head;
    for (; i < body.size() && head.size() < 14; ++i) head += char(std::tolower(body[i]));
    return head.rfind("<!doctype html", 0) == 0 || head.rfind("<html", 0) == 0 || head.rfind("<head", 0) == 0 ||
           head.rfind("<body", 0) == 0 || head.rfind("<!--", 0) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Failure reasons

std::string TImageIO::LastError() const {
    std::lock_guard lock(errorLock_);
    return lastError_;
}

void TImageIO::BeginEntry(bool writing) {
    {
        std::lock_guard lock(errorLock_);
        lastError_.clear();
    }
    writing_ = writing;
    readNote_.clear();
    // A reason left on this thread by an earlier call is not this call's.
    if (writing)
        ClearWriterError();
    else
        ClearReaderError();
}

void TImageIO::Fail(const std::string& reason) {
    aborting_ = true;
    std::lock_guard lock(errorLock_);
    if (lastError_.empty()) lastError_ = reason;
}

void TImageIO::RefuseRead(const std::string& reason, bool finishWork) {
    BeginEntry(false);
    Fail(reason);
    if (finishWork)
        FinishWork();
    else
        SettleError();
}

void TImageIO::RefuseWrite(const std::string& reason) {
    BeginEntry(true);
    Fail(reason);
    SettleError();
}

void TImageIO::FailWithCurrentException() {
    try {
        throw;
    } catch (const std::exception& e) {
        Fail(e.what());
    } catch (...) {
        Fail("an error of unknown kind");
    }
}

void TImageIO::SettleError() {
    std::lock_guard lock(errorLock_);
    if (!Aborting()) {
        lastError_.clear();
        return;
    }
    if (!lastError_.empty()) return;
    lastError_ = writing_ ? LastWriterError() : LastReaderError();
    if (lastError_.empty())
        lastError_ = writing_ ? "the writer stopped without giving a reason" : "the reader stopped without giving a reason";
    if (!writing_ && !readNote_.empty()) lastError_ = readNote_ + ": " + lastError_;
}

// ---------------------------------------------------------------------------
// Construction and attachment

TImageIO::TImageIO() {
    ownBitmap_ = std::make_unique<TIEBitmap>();
    bitmap_ = ownBitmap_.get();
    params_ = std::make_unique<TIOParamsVals>(this);
}

TImageIO::TImageIO(TIEBitmap* bitmap) : TImageIO() {
    AttachBitmap(bitmap);
}

TImageIO::~TImageIO() {
    WaitForWorkers(false);
    CloseAVI();
    DetachView();
}

void TImageIO::DetachView() {
    if (view_ && viewRegistration_ >= 0) view_->RemoveBitmapChangedEvent(viewRegistration_);
    viewRegistration_ = -1;
    view_ = nullptr;
}

void TImageIO::OwnNewBitmap() {
    ownBitmap_ = std::make_unique<TIEBitmap>();
    bitmap_ = ownBitmap_.get();
}

void TImageIO::AttachBitmap(TIEBitmap* bitmap) {
    if (!bitmap && view_) return;
    DetachView();
    ownBitmap_.reset();
    bitmap_ = bitmap;
}

void TImageIO::SetAttachedView(IViewHost* view) {
    DetachView();
    if (!view) {
        OwnNewBitmap();
        return;
    }
    ownBitmap_.reset();
    view_ = view;
    bitmap_ = view->IEBitmap();
    if (!bitmap_) OwnNewBitmap();
    viewRegistration_ = view->RegisterBitmapChangedEvent([this](bool goingAway) { ViewBitmapChanged(goingAway); });
}

void TImageIO::ViewBitmapChanged(bool viewGoingAway) {
    if (!view_) return;
    if (viewGoingAway) {
        // The registration is gone with the view, and so is the bitmap it lent.
        viewRegistration_ = -1;
        view_ = nullptr;
        OwnNewBitmap();
        return;
    }
    if (bitmap_) {
        bitmap_ = view_->IEBitmap();
        if (bitmap_)
            ownBitmap_.reset();
        else
            OwnNewBitmap();
    }
    params_->SetDpiX(view_->DpiX());
    params_->SetDpiY(view_->DpiY());
}

TBitmap* TImageIO::GetVCLBitmap() const {
    return bitmap_ && bitmap_->Location() == ieTBitmap ? bitmap_->VclBitmap() : nullptr;
}

bool TImageIO::PlatformBitmapSize(int32_t& width, int32_t& height) const {
    const TBitmap* platform = GetVCLBitmap();
    if (!platform) return false;
    width = platform->Width();
    height = platform->Height();
    return true;
}

TColor TImageIO::Background() const {
    return view_ ? view_->Background() : background_;
}

void TImageIO::SetBackground(TColor color) {
    if (!view_) background_ = color;
}

// ---------------------------------------------------------------------------
// Shared steps

bool TImageIO::RunsOnWorker(const std::function<void()>& work) {
    if (!asynchronous_ || !bitmap_ || ownBitmap_) return false;
    std::vector<std::unique_ptr<TIEIOThread>> ended;
    {
        std::lock_guard lock(workersLock_);
        const std::thread::id me = std::this_thread::get_id();
        for (const auto& w : workers_)
            if (w->running_ && w->id_ == me) return false;  // re-entry from a worker runs inline
        for (auto& w : workers_)
            if (!w->running_) ended.push_back(std::move(w));
        std::erase(workers_, nullptr);
    }
    ended.clear();  // joined outside the lock
    std::unique_ptr<TIEIOThread> worker(new TIEIOThread(*this, work));
    TIEIOThread* started = worker.get();
    {
        std::lock_guard lock(workersLock_);
        workers_.push_back(std::move(worker));
    }
    if (started->Start()) return true;
    std::lock_guard lock(workersLock_);
    std::erase_if(workers_, [&](const auto& w) { return w.get() == started; });
    return false;
}

bool TImageIO::IsOnWorkerThread() {
    std::lock_guard lock(workersLock_);
    const std::thread::id me = std::this_thread::get_id();
    for (const auto& w : workers_)
        if (w->running_ && w->id_ == me) return true;
    return false;
}

void TImageIO::WaitForWorkers(bool abort) {
    std::vector<std::unique_ptr<TIEIOThread>> ended;
    {
        std::unique_lock lock(workersLock_);
        if (abort) std::atomic_ref<bool>(aborting_).store(true, std::memory_order_relaxed);
        workersDone_.wait(lock, [&] {
            for (const auto& w : workers_)
                if (w->running_) return false;
            return true;
        });
        ended.swap(workers_);
    }
    // Joined here, after the lock: each has left its last use of it.
}

bool TImageIO::PostsToView() {
    return view_ && view_->HasParent() && IsOnWorkerThread();
}

bool TImageIO::CheckBitmap(TIEPixelFormatSet allowed) {
    if (!bitmap_) return false;
    return allowed == 0 || (allowed & (TIEPixelFormatSet(1) << bitmap_->PixelFormat())) != 0;
}

void TImageIO::FixMissingDpi() {
    if (params_->DpiX() < 2) params_->SetDpiX(IEGlobals().DefaultDpiX);
    if (params_->DpiY() < 2) params_->SetDpiY(IEGlobals().DefaultDpiY);
}

void TImageIO::AdjustDpiAspect() {
    if (!CheckBitmap()) return;
    std::unique_ptr<TIEBitmap> image = ie::AdjustDpiAspect(*bitmap_, *params_, filteredAdjustDpi_);
    if (!image) return;
    const int32_t w = image->Width(), h = image->Height();
    std::unique_ptr<TIEBitmap> alpha;
    if (bitmap_->AlphaChannelPresent()) {
        auto stretched = TIEBitmap::CreateSized(w, h, ie8g);
        if (stretched && stretched->Width() == w) {
            StretchNearest(*bitmap_->AlphaChannel(), *stretched, nullptr, {});
            alpha = std::move(stretched);
        }
    }
    image->MoveContentTo(bitmap_);
    if (alpha) bitmap_->AttachAlphaChannel(std::move(alpha));
}

std::unique_ptr<TIEBitmap> AdjustDpiAspect(TIEBitmap& bitmap, TIOParamsVals& params, bool filtered) {
    std::unique_ptr<TIEBitmap> image = MakeSquarePixelImage(bitmap, params, filtered);
    if (!image) return nullptr;
    const int32_t w = image->Width(), h = image->Height();
    // Through the setters, so that the EXIF resolution stays the DPI's twin.
    // The side that was scaled takes the other's DPI, also when its new
    // length rounds to the old one.
    if (bitmap.Height() < bitmap.Width()) {
        params.SetDpiY(params.DpiX());
        params.Height = h;
    } else {
        params.SetDpiX(params.DpiY());
        params.Width = w;
    }
    return image;
}

void TImageIO::ReportProgress(TObject* sender, int32_t percent) {
    if (!OnProgress) return;
    if (PostsToView())
        view_->PostNotice(ievnProgress, percent);
    else
        OnProgress(sender, percent);
}

void TImageIO::FinishWork() {
    SettleError();
    ReportProgress(this, 100);
    if (!OnFinishWork) return;
    if (PostsToView())
        view_->PostNotice(ievnFinishWork, 0);
    else
        OnFinishWork(this);
}

void TImageIO::PassDpiToView() {
    if (!view_ || !view_->IsImageView() || view_->IsMultiImageView()) return;
    if (!view_->IsOwnerThread()) {
        // From a worker: the values only; the image-changed notice updates the view.
        view_->SetDpiX(params_->DpiX());
        view_->SetDpiY(params_->DpiY());
        return;
    }
    TIEViewUpdateLock lock(*view_);
    view_->SetDpiX(params_->DpiX());
    view_->SetDpiY(params_->DpiY());
}

void TImageIO::RefreshTarget() {
    if (!view_) return;
    if (view_->IsOwnerThread()) {
        view_->Update();
        view_->ImageChange();
    } else if (view_->HasParent()) {
        // The view updates and repaints on its own thread.
        view_->PostNotice(ievnImageChanged, 0);
    }
}

TIEProgressRecord TImageIO::MakeProgressRecord(bool withEvent) {
    TIEProgressRecord progress(aborting_);
    if (withEvent) {
        progress.OnProgress = [this](TObject* sender, int per) { ReportProgress(sender, per); };
        progress.Sender = this;
    }
    return progress;
}

TIEBitmap* TImageIO::WriteSource(uint32_t writeFormats, std::unique_ptr<TIEBitmap>& copy) {
    if (writeFormats & IEFormatBit(bitmap_->PixelFormat())) return bitmap_;
    // A private copy: saving must not change the picture the caller keeps.
    const int32_t w = bitmap_->Width(), h = bitmap_->Height();
    copy = TIEBitmap::CreateSized(w, h, ie24RGB);
    if (!copy || copy->Width() != w || w == 0 || !copy->ConvertFrom(bitmap_)) {
        Fail(w == 0 ? "the picture is empty" : "no memory for a 24-bit copy of the picture to write");
        return nullptr;
    }
    if (bitmap_->AlphaChannelPresent() && !copy->AlphaChannelPresent()) {
        auto alpha = std::make_unique<TIEBitmap>();
        if (alpha->Assign(bitmap_->AlphaChannel())) copy->AttachAlphaChannel(std::move(alpha));
    }
    return copy.get();
}

// ---------------------------------------------------------------------------
// The one hand-off, the one read and the one write
//
// Every entry's work comes to Run once: a read of a picture, whatever entry it
// came by (a file by extension or by type, a stream, a buffer, a download),
// a write, or one of the AVI and source text works. Run hands the job to a
// worker in asynchronous mode, with the entry's own first step (detection, a
// download, a stream over a buffer) as its part, so that no entry hands
// itself on. Every read runs through ReadNow and every write through WriteNow:
// the start of the reason, the file opened (or the safe file made and
// committed), the codec, and the finish work. The codec is the type's
// descriptor entry or the reader or writer of a registry row added from
// outside; the two contracts differ where the table in ieimageio.h says so,
// and only there.

void TImageIO::Run(TIOJob job) {
    // A job is looked at before it starts, on the caller's thread; one that
    // its first step makes, when that step is done.
    if (!job.Prepare && !Admit(job)) return;
    if (RunsOnWorker([=, this] { RunHere(job); })) return;
    RunHere(std::move(job));
}

bool TImageIO::Admit(const TIOJob& job) {
    using enum TIOJob::TStep;
    if (job.Step == Read) {
        if (job.OutsideRow) {
            // An outside reader starts from parameters that name no file.
            params_->FileName.clear();
            params_->FileType = ieftUnknown;
            params_->ResetFileInfo();
        }
        const TIEFileFormatInfo* row = job.OutsideRow ? FindFormatByType(job.Type) : nullptr;
        if (job.OutsideRow ? !(row && HasReader(*row)) : !ReadEntry(job.Type)) {
            RefuseRead("no reader for " + FormatName(job.Type), job.OutsideRow);
            return false;
        }
    } else if (job.Step == Write) {
        const TIEFileFormatInfo* row = job.OutsideRow ? FindFormatByType(job.Type) : nullptr;
        if (job.OutsideRow ? !(row && HasWriter(*row)) : !WriteEntry(job.Type)) {
            RefuseWrite("no writer for " + FormatName(job.Type));
            return false;
        }
    }
    return true;
}

void TImageIO::RunHere(TIOJob job) {
    if (const auto prepare = std::move(job.Prepare)) {
        job.Prepare = nullptr;
        if (!prepare(job) || !Admit(job)) return;
    }
    using enum TIOJob::TStep;
    switch (job.Step) {
        case Read:
            ReadNow(job);
            break;
        case Write:
            WriteNow(job);
            break;
        case AVIFile:
            ReadAVIFile(job.FileName);
            break;
        case AVIFrame:
            ReadAVIFrameNow(job.Index);
            break;
        case SourceText:
            WriteSourceTextNow(job.FileName, job.Type, job.Index);
            break;
    }
}

void TImageIO::Read(TIOJob job) {
    job.Step = TIOJob::TStep::Read;
    Run(std::move(job));
}

void TImageIO::Write(TIOJob job) {
    job.Step = TIOJob::TStep::Write;
    Run(std::move(job));
}

void TImageIO::ReadNow(const TIOJob& job) {
    const TIECodecDescriptor* codec = job.OutsideRow ? nullptr : ReadEntry(job.Type);
    const TIEFileFormatInfo* row = job.OutsideRow ? FindFormatByType(job.Type) : nullptr;
    const bool fromFile = job.Stream == nullptr;
    BeginEntry(false);
    readNote_ = job.Note;
    if (row) {
        // An outside row's file read stays aborting until its reader runs,
        // and looks at the bitmap before it opens the file.
        aborting_ = fromFile;
        if (!CheckBitmap()) {
            if (fromFile) Fail("no picture to read into");
            if (!fromFile || job.FinishOnBadBitmap)
                FinishWork();
            else
                SettleError();
            return;
        }
    } else if (fromFile && (codec->Flags & ieefAbortUntilOpen)) {
        aborting_ = true;
    }
    {
        std::unique_ptr<TIEWideFileStream> file;
        if (fromFile) file = OpenForReading(job.FileName);
        TStream& source = file ? *file : *job.Stream;
        if (row) {
            ReadOutsideRow(*row, source, job);
        } else if (file && (codec->Flags & ieefBufferedFileRead)) {
            TIEBufferedReadStream buffered(*file, false, kReadBufferSize);
            ReadCodec(*codec, buffered, false, true);
        } else {
            ReadCodec(*codec, source, !file && streamHeaders_, fromFile);
        }
    }
    // Named before the finish event, so that its handler sees the file it read.
    if (codec && fromFile) params_->FileName = job.FileName;
    FinishWork();
}

std::unique_ptr<TIEWideFileStream> TImageIO::OpenForReading(const std::string& fileName) {
    try {
        return std::make_unique<TIEWideFileStream>(fileName, fmOpenRead | fmShareDenyWrite);
    } catch (...) {
        // The reason is kept; the aborting state stays as the entry left it.
        const bool was = aborting_;
        FailWithCurrentException();
        aborting_ = was;
        throw;
    }
}

// Every road through a codec ends with the caller's finish work, or, when an
// exception leaves the codec, with the finish work here before it passes.
void TImageIO::ReadCodec(const TIECodecDescriptor& row, TStream& stream, bool withHeaders, bool fromFile) {
    aborting_ = false;
    if (!CheckBitmap()) return;
    params_->ResetFileInfo();
    int64_t dataEnd = -1;
    if (withHeaders && row.StreamTag && !(row.Flags & (ieefOptionalStreamHeader | ieefOwnStreamHeader))) {
        const int64_t start = stream.Position();
        int32_t length = 0;
        if (!ReadStreamHeader(stream, row.StreamTag, length) || length < 0 ||
            length > stream.Size() - (start + IEStreamHeaderSize)) {
            Fail(std::string("no stream header \"") + row.StreamTag + "\" with a length the stream holds");
            return;
        }
        dataEnd = start + IEStreamHeaderSize + length;
    }
    TIEProgressRecord progress = MakeProgressRecord();
    bitmap_->DropAlphaChannel(false, kWhite);
    readsStreamHeader_ = withHeaders && (row.Flags & ieefOwnStreamHeader);
    readsFile_ = fromFile;
    ClearReaderError();
    try {
        TIESerialFillScope filledRowByRow;
        row.Read(*this, stream, bitmap_, *params_, progress, false);
        params_->NoteReadLayout(row.Type);
    } catch (...) {
        readsStreamHeader_ = readsFile_ = false;
        FailWithCurrentException();
        FinishWork();
        throw;
    }
    readsStreamHeader_ = readsFile_ = false;
    if (row.Flags & ieefFixDpi) {
        FixMissingDpi();
        if (autoAdjustDpi_) AdjustDpiAspect();
    }
    params_->FileName.clear();
    params_->FileType = row.Type;
    if ((row.Flags & ieefDpiToView) || (fromFile && (row.Flags & ieefDpiToViewFileOnly))) PassDpiToView();
    RefreshTarget();
    if (dataEnd >= 0) stream.Seek(dataEnd, soBeginning);
}

void TImageIO::ReadOutsideRow(const TIEFileFormatInfo& row, TStream& stream, const TIOJob& job) {
    aborting_ = false;
    TIEProgressRecord progress = MakeProgressRecord();
    if (!job.Stream) params_->FileName = job.FileName;
    params_->FileType = row.TypeId;
    try {
        TIESerialFillScope filledRowByRow;
        row.Reader(stream, *bitmap_, *params_, false, progress);
        params_->NoteReadLayout(row.TypeId);
    } catch (...) {
        FailWithCurrentException();
        if (!job.Guarded) {
            FinishWork();
            throw;
        }
    }
    if (!Aborting()) {
        if (autoAdjustDpi_) AdjustDpiAspect();
        PassDpiToView();
    }
    RefreshTarget();
}

void TImageIO::WriteNow(const TIOJob& job) {
    const TIECodecDescriptor* codec = job.OutsideRow ? nullptr : WriteEntry(job.Type);
    const TIEFileFormatInfo* row = job.OutsideRow ? FindFormatByType(job.Type) : nullptr;
    BeginEntry(true);
    const bool toFile = job.Stream == nullptr;
    // A file write stays aborting until the file is made, and looks at the
    // bitmap first: a write that cannot happen creates nothing.
    aborting_ = toFile;
    if (!CheckBitmap()) {
        if (toFile) Fail("no picture to write");
        FinishWork();
        return;
    }
    // An outside writer takes 24-bit and bilevel pictures, copied before the file is made.
    std::unique_ptr<TIEBitmap> copy;
    TIEBitmap* outsideSource = row ? WriteSource(IEFormatBit(ie24RGB) | IEFormatBit(ie1g), copy) : nullptr;
    if (row && !outsideSource) {
        FinishWork();
        return;
    }
    std::unique_ptr<TIESafeFileStream> file;
    try {
        if (toFile) {
            file = std::make_unique<TIESafeFileStream>(job.FileName);
            aborting_ = false;
        }
        TStream& target = file ? *file : *job.Stream;
        if (row)
            WriteOutsideRow(*row, *outsideSource, target, job);
        else
            WriteCodec(*codec, target, !file && streamHeaders_);
        if (file && !aborting_) file->Commit();
    } catch (...) {
        FailWithCurrentException();
        file.reset();
        FinishWork();
        throw;
    }
    file.reset();
    if (codec && toFile && !aborting_) {
        params_->FileName = job.FileName;
        params_->FileType = job.Type;
    }
    FinishWork();
}

void TImageIO::WriteCodec(const TIECodecDescriptor& row, TStream& target, bool withHeaders) {
    std::unique_ptr<TIEBitmap> copy;
    TIEBitmap* source = WriteSource(row.WriteFormats, copy);
    if (!source) return;
    TWriteWatch watched(target);
    TStream& stream = watched;
    int64_t start = -1;
    if (withHeaders && row.StreamTag) {
        start = stream.Position();
        const uint8_t zeros[IEStreamHeaderSize] = {};
        WriteStreamOrAbort(stream, &aborting_, zeros, IEStreamHeaderSize);
    }
    TIEProgressRecord progress = MakeProgressRecord();
    progress.SourceSpendable = copy || pictureSpentByWrite_;
    ClearWriterError();
    // What a writer adjusts in a layout carried over from the read (a depth
    // its format lacks) is no caller's choice: the next write still sees the
    // read's layout.
    const bool layoutFromRead = params_->LayoutFromRead();
    try {
        row.Write(*this, stream, *source, *params_, progress);
    } catch (const std::exception& e) {
        if (watched.Failed()) Fail(watched.Reason() + " (" + e.what() + ")");
        throw;
    }
    if (layoutFromRead) params_->KeepReadLayout();
    if (watched.Failed()) {
        // The system's reason first: a full disk is what the user can mend.
        const std::string codec = LastWriterError();
        Fail(codec.empty() ? watched.Reason() : watched.Reason() + " (" + codec + ")");
        return;
    }
    if (start >= 0 && !aborting_) {
        const int64_t end = stream.Position();
        const int64_t length = end - start - IEStreamHeaderSize;
        if (!FitsInt32(length)) {
            Fail("the image data of " + std::to_string(length) + " bytes is too long for a stream header");
            return;
        }
        uint8_t header[IEStreamHeaderSize];
        MakeStreamHeader(row.StreamTag, int32_t(length), header);
        stream.Seek(start, soBeginning);
        WriteStreamOrAbort(stream, &aborting_, header, IEStreamHeaderSize);
        stream.Seek(end, soBeginning);
    }
}

void TImageIO::WriteOutsideRow(const TIEFileFormatInfo& row, TIEBitmap& source, TStream& target, const TIOJob& job) {
    TIEProgressRecord progress = MakeProgressRecord();
    if (!job.Stream) params_->FileName = job.FileName;
    params_->FileType = row.TypeId;
    TWriteWatch watched(target);
    ClearWriterError();
    row.Writer(watched, source, *params_, progress);
    if (watched.Failed()) Fail(watched.Reason());
}

// ---------------------------------------------------------------------------
// The per-format entries

void TImageIO::ReadFormatFile(TIEFileTypeId fileType, const std::string& fileName) {
    Read({.Type = fileType, .FileName = fileName});
}

void TImageIO::ReadFormatStream(TIEFileTypeId fileType, TStream& stream) {
    Read({.Type = fileType, .Stream = &stream});
}

void TImageIO::WriteFormatFile(TIEFileTypeId fileType, const std::string& fileName) {
    Write({.Type = fileType, .FileName = fileName});
}

void TImageIO::WriteFormatStream(TIEFileTypeId fileType, TStream& stream) {
    Write({.Type = fileType, .Stream = &stream});
}

// ---------------------------------------------------------------------------
// Reads

void TImageIO::ReadFile(const std::string& fileName) {
    if (!bitmap_) return;
    if (fileName.empty()) {
        RefuseRead("no file name", true);
        return;
    }
    if (UrlKind(fileName) != 0) {
        ReadURL(fileName);
        return;
    }
    const std::string extension = FileExtension(fileName, true);
    if (extension == ".avi") {
        Run({.Step = TIOJob::TStep::AVIFile, .FileName = fileName});
        return;
    }
    const TIEFileFormatInfo* row = FindFormatByExtension(extension);
    if (!row) {
        RefuseRead(extension.empty() ? "the file name has no extension to tell its format"
                                     : "no format that is read has the extension \"" + extension + "\"",
                   true);
        return;
    }
    if (row->BuiltIn && ReadEntry(row->TypeId)) {
        // The content is looked at where the read runs (on the worker, when
        // there is one). A file whose name says one format and whose bytes say
        // another is read as its bytes say, as peer programs read it: a PNG
        // named .pbm opens. Bytes that no content test takes are left to the
        // reader of the extension, which may know more forms than its test.
        Read({.Type = row->TypeId, .FileName = fileName, .Prepare = [=, this](TIOJob& job) {
                  bool detectedNothing = false;
                  job.Type = TypeByContent(fileName, job.Type, detectedNothing);
                  if (detectedNothing)
                      job.Note = "the content matches no known image format (read as its extension " +
                                 extension + " says)";
                  return true;
              }});
        return;
    }
    Read({.Type = row->TypeId, .OutsideRow = true, .FileName = fileName, .FinishOnBadBitmap = false});
}

TIEFileTypeId TImageIO::TypeByContent(const std::string& fileName, TIEFileTypeId rowType, bool& detectedNothing) {
    detectedNothing = false;
    try {
        TIEWideFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
        TIEBufferedReadStream buffered(file, false, kReadBufferSize);
        if (MatchesOwnContentTests(buffered, rowType)) return rowType;
        const TIEFileTypeId found = DetectStreamFormat(buffered);
        // TIFF-structured camera files that the camera RAW test does not
        // single out are still camera RAW when their extension says so.
        if (rowType == ieftRAW && found == ieftTIFF) return rowType;
        if (found == ieftUnknown) {
            detectedNothing = true;
            return rowType;
        }
        // Two types one reader reads (a JPEG 2000 code stream named .jp2)
        // keep the type their entry gives.
        const TIECodecDescriptor* detected = ReadEntry(found);
        const TIECodecDescriptor* named = ReadEntry(rowType);
        return detected && !(named && named->Read == detected->Read) ? found : rowType;
    } catch (const std::exception&) {
        // The read itself reports a file that cannot be opened.
        return rowType;
    }
}

void TImageIO::ReadFileAutoDetect(const std::string& fileName) {
    const TIEFileTypeId type = DetectFileFormat(fileName, false);
    if (type != ieftUnknown)
        ReadFileOfType(fileName, type);
    else
        ReadFile(fileName);
}

void TImageIO::ReadFileOfType(const std::string& fileName, TIEFileTypeId fileType) {
    const TIEFileFormatInfo* row = FindFormatByType(fileType);
    if (!row) {
        RefuseRead("no reader for " + FormatName(fileType));
        return;
    }
    if (row->BuiltIn) {
        if (ReadEntry(fileType))
            ReadFormatFile(fileType, fileName);
        else
            ReadFile(fileName);
        return;
    }
    Read({.Type = fileType, .OutsideRow = true, .FileName = fileName, .Guarded = false});
}

bool TImageIO::StreamReadJob(TStream& stream, TIEFileTypeId fileType, TIOJob& job) {
    TIEFileTypeId type = fileType;
    const TIEFileFormatInfo* row = nullptr;
    if (type == ieftUnknown) {
        // Content detection from the stream's position.
        const int64_t position = stream.Position();
        type = DetectStreamFormat(stream);
        row = type == ieftUnknown || type == ieftAVI ? nullptr : FindFormatByType(type);
        if (!row) {
            RefuseRead(type == ieftAVI                 ? "an AVI video is read by its frames, not as one picture"
                       : stream.Size() - position <= 0 ? "the stream holds no bytes to read"
                                                       : "the content matches no known image format");
            return false;
        }
        stream.Seek(position, soBeginning);
    } else {
        // Metafiles are read from a stream only when detection chose them.
        if (type == ieftWMF || type == ieftEMF) return false;
        row = FindFormatByType(type);
        if (!row) {
            RefuseRead("no reader for " + FormatName(type));
            return false;
        }
    }
    job.Type = type;
    job.OutsideRow = !row->BuiltIn;
    job.Stream = &stream;
    return true;
}

void TImageIO::ReadStream(TStream& stream) {
    ReadStreamOfType(stream, ieftUnknown);
}

void TImageIO::ReadStreamOfType(TStream& stream, TIEFileTypeId fileType) {
    TIOJob job;
    if (StreamReadJob(stream, fileType, job)) Read(std::move(job));
}

void TImageIO::ReadBuffer(const void* buffer, int64_t length, TIEFileTypeId fileType) {
    if (!buffer || length <= 0) {
        RefuseRead("no bytes to read");
        return;
    }
    // The read goes through a stream of its own over the caller's buffer.
    Read({.Prepare = [=, this](TIOJob& job) {
        job.OwnStream = std::make_shared<TIEMemStream>(buffer, length);
        return StreamReadJob(*job.OwnStream, fileType, job);
    }});
}

void TImageIO::ReadURL(const std::string& address) {
    if (!bitmap_) return;
    Read({.Prepare = [=, this](TIOJob& job) { return Download(address, job); }});
}

bool TImageIO::Download(const std::string& address, TIOJob& job) {
    BeginEntry(false);
    aborting_ = false;
    auto fetched = std::make_shared<TIEDownloadBuffer>(downloadOptions_.MaxBytes);
    job.OwnStream = fetched;
    TIEProgressRecord progress = MakeProgressRecord();
    std::string error;
    if (!DownloadURL(address, *fetched, downloadOptions_, progress, &error)) {
        Fail("download: " + error);
        FinishWork();
        return false;
    }
    if (fetched->Size() == 0) {
        Fail("download: the server sent an empty body (" + address + ")");
        FinishWork();
        return false;
    }
    fetched->SetPosition(0);
    if (DetectStreamFormat(*fetched) == ieftUnknown) {
        Fail(LooksLikeHtml(fetched->Bytes())
                 ? "download: the server sent an HTML page, not a picture (" + address + ")"
                 : "download: what the server sent matches no known image format (" + address + ")");
        FinishWork();
        return false;
    }
    return StreamReadJob(*fetched, ieftUnknown, job);
}

// ---------------------------------------------------------------------------
// Parameter-only reads

void TImageIO::ReadParamsCore(TStream& stream, TIEFileTypeId fileType) {
    TIEProgressRecord progress = MakeProgressRecord(false);
    if (const TIECodecDescriptor* entry = ReadEntry(fileType)) {
        ClearReaderError();
        entry->Read(*this, stream, bitmap_, *params_, progress, true);
        return;
    }
    const TIEFileFormatInfo* row = FindFormatByType(fileType);
    if (row && !row->BuiltIn && HasReader(*row)) {
        TIEBitmap scratch;
        row->Reader(stream, bitmap_ ? *bitmap_ : scratch, *params_, true, progress);
        return;
    }
    Fail(fileType == ieftUnknown ? "the content matches no known image format"
                                 : "no reader for " + FormatName(fileType));
}

// The parameters-only reads: no worker, and a file that cannot be opened
// ends in the aborting state with its reason instead of raising.
void TImageIO::ReadParams(const TIOJob& job) {
    BeginEntry(false);
    params_->FileType = job.Type;
    params_->ResetFileInfo();
    try {
        std::unique_ptr<TIEWideFileStream> file;
        if (!job.Stream) {
            aborting_ = true;
            file = std::make_unique<TIEWideFileStream>(job.FileName, fmOpenRead | fmShareDenyWrite);
        }
        TIEBufferedReadStream buffered(file ? *file : *job.Stream, false, kReadBufferSize);
        aborting_ = false;
        ReadParamsCore(buffered, job.Type);
    } catch (...) {
        FailWithCurrentException();
    }
    if (aborting_) params_->FileType = ieftUnknown;
    if (!job.Stream) params_->FileName = job.FileName;
    FinishWork();
}

void TImageIO::ReadFileParamsOfType(const std::string& fileName, TIEFileTypeId fileType) {
    ReadParams({.Type = fileType, .FileName = fileName});
}

void TImageIO::ReadStreamParamsOfType(TStream& stream, TIEFileTypeId fileType) {
    ReadParams({.Type = fileType, .Stream = &stream});
}

void TImageIO::ReadFileParams(const std::string& fileName) {
    TIEFileTypeId type = DetectFileFormat(fileName, true);
    if (type == ieftUnknown) {
        // What the extension names, or what the bytes are when they are not
        // that, as a read of the picture takes it.
        const TIEFileFormatInfo* row = FindFormatByExtension(FileExtension(fileName, true));
        bool detectedNothing = false;
        if (row && row->BuiltIn && FileExistsA(fileName)) type = TypeByContent(fileName, row->TypeId, detectedNothing);
        if (detectedNothing) type = ieftUnknown;
    }
    ReadFileParamsOfType(fileName, type);
}

void TImageIO::ReadStreamParams(TStream& stream) {
    ReadStreamParamsOfType(stream, DetectStreamFormat(stream));
}

void TImageIO::ReadBufferParams(const void* buffer, int64_t length, TIEFileTypeId fileType) {
    if (!buffer || length <= 0) {
        RefuseRead("no bytes to read");
        return;
    }
    TIEMemStream stream(buffer, length);
    if (fileType == ieftUnknown)
        ReadStreamParams(stream);
    else
        ReadStreamParamsOfType(stream, fileType);
}

// ---------------------------------------------------------------------------
// Writes

void TImageIO::WriteFile(const std::string& fileName) {
    if (fileName.empty()) return;
    const std::string extension = FileExtension(fileName, true);
    TIEFileTypeId type = WriteTypeOfExtension(extension);
    if (type == ieftUnknown) {
        const TIEFileFormatInfo* row = FindFormatByExtension(extension);
        if (!row) {
            RefuseWrite(extension.empty() ? "the file name has no extension to tell the format to write"
                                          : "no format that is written has the extension \"" + extension + "\"");
            return;
        }
        if (!row->BuiltIn) {
            Write({.Type = row->TypeId, .OutsideRow = true, .FileName = fileName});
            return;
        }
        // A built-in row the table lacks (".xif", ".pix", ...) takes its type's writer.
        type = row->TypeId;
    }
    // A type whose writer has not landed sets aborting and creates no file.
    WriteFormatFile(type, fileName);
}

bool TImageIO::StreamWriteJob(TStream& stream, TIEFileTypeId fileType, TIOJob& job) {
    // The type's entry, else the writer of a row added from outside.
    const bool entry = WriteEntry(fileType) != nullptr;
    const TIEFileFormatInfo* row = entry ? nullptr : FindFormatByType(fileType);
    if (!entry && !(row && !row->BuiltIn)) {
        RefuseWrite("no writer for " + FormatName(fileType));
        return false;
    }
    job.Step = TIOJob::TStep::Write;
    job.Type = fileType;
    job.OutsideRow = !entry;
    job.Stream = &stream;
    return true;
}

void TImageIO::WriteStreamOfType(TStream& stream, TIEFileTypeId fileType) {
    TIOJob job;
    if (StreamWriteJob(stream, fileType, job)) Write(std::move(job));
}

void TImageIO::WriteSourceText(const std::string& fileName, TIEFileTypeId fileType, int32_t kind) {
    Run({.Step = TIOJob::TStep::SourceText, .Type = fileType, .FileName = fileName, .Index = kind});
}

void TImageIO::WriteSourceTextNow(const std::string& fileName, TIEFileTypeId fileType, int32_t kind) {
    std::unique_ptr<TIESafeFileStream> text;
    try {
        text = std::make_unique<TIESafeFileStream>(fileName);
    } catch (const EStreamError& e) {
        throw EInOutError(e.Message());
    }
    bool written = true;
    if (kind >= 0 && kind <= 2) {
        TMemoryStream image;
        // The image is written here, as part of this work.
        if (TIOJob job; StreamWriteJob(image, fileType, job) && Admit(job)) WriteNow(job);
        // A failed encoding leaves no text that looks like an image.
        written = !aborting_;
        const std::vector<uint8_t>& bytes = image.Bytes();
        // The constant is named after the file (not its folders), its first
        // point made an underscore.
        std::string constant = std::filesystem::path(fileName).filename().string();
        if (const size_t dot = constant.find('.'); dot != std::string::npos) constant[dot] = '_';
        const std::string sizeName = constant + "_Size";
        const size_t count = bytes.size();
        char hex[8];
        if (!written) {
        } else if (kind == 0) {
            WriteTextLine(*text, "const");
            WriteTextLine(*text, "  " + sizeName + " = " + std::to_string(count) + ";");
            WriteTextLine(*text, "  " + constant + " : array [0.." + sizeName + "-1] of byte = (");
            std::string line;
            for (size_t i = 0; i < count; ++i) {
                std::snprintf(hex, sizeof hex, "$%02X", bytes[i]);
                line += hex;
                line += i + 1 < count ? "," : ");";
                if (line.size() > 70 || i + 1 == count) {
                    WriteTextLine(*text, "    " + line);
                    line.clear();
                }
            }
        } else if (kind == 1) {
            WriteTextLine(*text, "\\\\ Size=" + std::to_string(count));
            std::string line;
            for (size_t i = 0; i < count; ++i) {
                std::snprintf(hex, sizeof hex, "0x%02X", bytes[i]);
                line += hex;
                if (i + 1 < count) line += ",";
                if (line.size() > 70 || i + 1 == count) {
                    WriteTextLine(*text, line);
                    line.clear();
                }
            }
        } else {
            image.SetPosition(0);
            WriteStreamAsBase64(image, *text, 76);
        }
    } else if (kind == 3 && bitmap_ && bitmap_->PixelFormat() == ie24RGB) {
        static constexpr char kRamp[] = "W@#*+:., ";
        const int32_t w = bitmap_->Width();
        std::string line;
        for (int32_t y = 0; y < bitmap_->Height(); ++y) {
            const uint8_t* row = bitmap_->RowPointer(y);
            line.assign(size_t(w), ' ');
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t* p = row + 3 * int64_t(x);
                const int32_t grey = WeightedGrey(p[2], p[1], p[0]);
                // Index 1..9 of the ramp, darkest first; black (index 0) takes
                // the first character rather than one before the ramp.
                const int32_t index = std::clamp(Trunc(grey / 255.0 * 9), 1, 9);
                line[size_t(x)] = kRamp[index - 1];
            }
            WriteTextLine(*text, line);
        }
    }
    if (written) text->Commit();
    params_->FileName = fileName;
}

}  // namespace ie
