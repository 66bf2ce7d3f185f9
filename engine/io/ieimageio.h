// TImageIO: the engine's input/output object. It works on one TIEBitmap (its
// own, one lent by a caller, or the bitmap of an attached image view), owns the
// TIOParamsVals of that image, and reads and writes files, streams and memory
// buffers by choosing a format by file-name extension, by type or by content.
//
// Failures inside a codec raise nothing: they set the aborting state, which
// the caller reads right after the call; every entry that reaches a codec ends
// with the finish work (progress 100, then OnFinishWork). The table below is
// the whole contract; "finish" means the finish work runs.
//
//   situation                                         aborting   finish  raises
//   read by extension without a working bitmap        as was     no      no
//   empty file name on a read by extension            true       yes     no
//   extension without a registry row (read)           true       yes     no
//   extension, type or detected content no
//     entry or registry row can read                  true       no      no
//   empty file name on a write                        as was     no      no
//   extension or type no entry or row can write       true       no      no
//   bitmap check fails                                as set     yes     no
//   file cannot be opened (read)                      as was*    no      the file error
//   file cannot be opened (parameters-only read)      true       yes     no
//   null buffer or length 0 (buffer read)             true       no      no
//   file cannot be created (write)                    true       yes     the file error
//   bad data, short write                             true       yes     no
//   exception leaving a codec or a row's reader
//     or writer (the reads by extension and by
//     content of a row added from outside catch it)   true       yes     the exception
//   (* true for the formats whose row says ieefAbortUntilOpen)
//
// A file write never leaves a half-written file: the bytes go to a temporary
// file that replaces the target only when the write succeeded.
//
// Asynchronous mode: with SetAsynchronous(true), an entry called on a bitmap
// that the object does not own (a view's or the caller's) starts a worker thread
// (TIEIOThread) that runs the entry's work (its own first step, such as content
// detection or a download, then the read or write), and returns at once. The
// caller must leave the bitmap, the parameters and any stream alone until the
// finish event. From a worker, with a view attached, the image-changed,
// progress and finish notices are posted to the view's thread instead of being
// called; without a view the handlers run on the worker. The destructor waits
// for the object's workers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/iedefs.h"
#include "core/ieprogress.h"
#include "formats/iecodec.h"
#include "io/iedialogs.h"
#include "io/iedownload.h"
#include "meta/iefiletype.h"
#include "meta/ieparams.h"

namespace ie {

class IMetafile;
class IViewHost;
class TIEBitmap;
class TStream;
struct TIECodecDescriptor;
class TIEIOThread;
class TAviReader;
class TIEWideFileStream;
class TBitmap;
class TIEFileFormatInfo;

using TIENotifyEvent = std::function<void(TObject* Sender)>;

// Set of pixel formats for CheckBitmap: bit (1 << format); 0 = any.
// The same set as the processing object's (proc/ieproc.h), so both headers go together.
using TIEPixelFormatSet = uint16_t;

class TImageIO : public TObject, public IIOParamsOwner, public TIECodecHost {
public:
    // Its own empty working bitmap; no view.
    TImageIO();
    // CreateFromBitmap: works on the caller's bitmap, which must outlive it.
    explicit TImageIO(TIEBitmap* bitmap);
    ~TImageIO() override;
    TImageIO(const TImageIO&) = delete;
    TImageIO& operator=(const TImageIO&) = delete;

    // --- attachment ----------------------------------------------------------
    // The caller's bitmap becomes the working bitmap and a view is detached.
    // Null: nothing while a view is attached, else no working bitmap at all.
    void AttachBitmap(TIEBitmap* bitmap);
    // The view's bitmap becomes the working bitmap, and follows the view when
    // it replaces it; null detaches and gives a new own bitmap. The view must
    // tell its going away through the bitmap-changed event.
    IViewHost* AttachedView() const override { return view_; }
    void SetAttachedView(IViewHost* view);
    IViewHost* AttachedViewHost() const override { return view_; }
    // The working bitmap (null after AttachBitmap(nullptr)).
    TIEBitmap* IEBitmap() const { return bitmap_; }
    // The class-library bitmap that holds the working bitmap's pixels (its
    // location is ieTBitmap), else null; the parameters' defaults take their
    // size from it.
    TBitmap* GetVCLBitmap() const;
    bool PlatformBitmapSize(int32_t& width, int32_t& height) const override;

    TIOParamsVals& Params() { return *params_; }
    const TIOParamsVals& Params() const { return *params_; }

    // --- state and options ---------------------------------------------------
    bool Aborting() const {
        return std::atomic_ref<bool>(const_cast<bool&>(aborting_)).load(std::memory_order_relaxed);
    }
    void SetAborting(bool v) { aborting_ = v; }
    // Why the latest read or write of this object ended in the aborting
    // state, in English: the codec's own reason ("PNG: ..."), the system's
    // ("writing stopped after 65536 bytes: No space left on device", "Cannot
    // create file ... Permission denied"), or what the entry found ("the
    // content matches no known image format", "the server sent an HTML page,
    // not a picture"). Empty after a read or write that did not abort. Set
    // before the finish event, also by a worker. What a read passed over or
    // made up without failing (a file cut short) is in Params().ReadWarnings.
    std::string LastError() const;

    // --- asynchronous mode (see above) ------------------------------------------
    bool Asynchronous() const { return asynchronous_; }
    void SetAsynchronous(bool v) { asynchronous_ = v; }
    // True on a running worker of this object.
    bool IsOnWorkerThread();
    // Returns when no worker of this object runs; with abort, the aborting
    // state is set first, which the codecs test between rows.
    void WaitForWorkers(bool abort = false);
    // The attached view's background, else the own one; setting it changes
    // only the own one, and only without a view.
    TColor Background() const override;
    void SetBackground(TColor color) override;
    // Write and expect the 12-byte stream header in stream reads and writes
    // of the formats that have one.
    bool StreamHeaders() const { return streamHeaders_; }
    void SetStreamHeaders(bool v) { streamHeaders_ = v; }
    // After a read, make pixels square by stretching (or resampling, with
    // FilteredAdjustDPI) the image to the larger DPI.
    bool AutoAdjustDPI() const { return autoAdjustDpi_; }
    void SetAutoAdjustDPI(bool v) { autoAdjustDpi_ = v; }
    bool FilteredAdjustDPI() const { return filteredAdjustDpi_; }
    void SetFilteredAdjustDPI(bool v) { filteredAdjustDpi_ = v; }
    // A caller that writes the picture and needs it no more (a converter)
    // lets a writer that takes the samples into a form of its own free the
    // picture's pixels then (the JPEG 2000 writer does), so that the write
    // holds one copy at a time; the picture may be empty after such a write.
    bool PictureSpentByWrite() const { return pictureSpentByWrite_; }
    void SetPictureSpentByWrite(bool v) { pictureSpentByWrite_ = v; }
    // The parameters' native-pixel-format flag.
    bool NativePixelFormat() const { return params_->NativePixelFormat; }
    void SetNativePixelFormat(bool v) { params_->NativePixelFormat = v; }

    TIEProgressEvent OnProgress;
    TIENotifyEvent OnFinishWork;

    // --- reads -----------------------------------------------------------------
    // By the extension's registry row; "http://", "https://" and "ftp://"
    // addresses by the URL read.
    void ReadFile(const std::string& fileName);
    // Content detection first, the extension when it finds nothing.
    void ReadFileAutoDetect(const std::string& fileName);
    void ReadFileOfType(const std::string& fileName, TIEFileTypeId fileType);
    // Content detection from the stream's position.
    void ReadStream(TStream& stream);
    // Type 0: ReadStream.
    void ReadStreamOfType(TStream& stream, TIEFileTypeId fileType);
    // The buffer must live through the call. Type 0: content detection.
    void ReadBuffer(const void* buffer, int64_t length, TIEFileTypeId fileType = ieftUnknown);
    // "http://", "https://" and "ftp://" addresses: the download through
    // DownloadOptions(), then content detection on what came. A failed download
    // sets aborting (the reason in LastReaderError()) and finishes with the
    // bitmap unchanged.
    void ReadURL(const std::string& address);
    // The proxy with its credentials, certificate checks, size limit and timeout.
    TIEDownloadOptions& DownloadOptions() { return downloadOptions_; }

    // Parameters only: the bitmap is not touched. Detection with verification
    // when no type is given.
    void ReadFileParams(const std::string& fileName);
    void ReadFileParamsOfType(const std::string& fileName, TIEFileTypeId fileType);
    void ReadStreamParams(TStream& stream);
    void ReadStreamParamsOfType(TStream& stream, TIEFileTypeId fileType);
    void ReadBufferParams(const void* buffer, int64_t length, TIEFileTypeId fileType = ieftUnknown);

    // --- writes ----------------------------------------------------------------
    // By the extension: the engine's extension table, else the registry row.
    void WriteFile(const std::string& fileName);
    void WriteStreamOfType(TStream& stream, TIEFileTypeId fileType);
    // The image as program source: kind 0 a Pascal byte array, 1 C hex bytes,
    // 2 base64 (each of the image written in fileType), 3 a character picture
    // of an ie24RGB image. Raises EInOutError when the text file cannot be made.
    void WriteSourceText(const std::string& fileName, TIEFileTypeId fileType, int32_t kind);

    // --- the per-format entries (the codec descriptors of io/iecodeclist.h) --------
    // A type without a row, or without the read or write entry asked for, sets
    // aborting and returns without finish work.
    void ReadFormatFile(TIEFileTypeId fileType, const std::string& fileName);
    void ReadFormatStream(TIEFileTypeId fileType, TStream& stream);
    void WriteFormatFile(TIEFileTypeId fileType, const std::string& fileName);
    void WriteFormatStream(TIEFileTypeId fileType, TStream& stream);

    // --- JPEG metadata --------------------------------------------------------------
    // Writes DpiX and DpiY into the resolution resource of the first APP13
    // marker of the parameters (the JPEG writes do it before the other markers).
    void UpdateAPP13Resolution();

    // --- metafiles (through the installed renderer, iemetafile.h) ----------------
    // Draws the metafile into the working bitmap at width x height: both 1 or
    // more give that size; a negative width (or height) follows the other side
    // in the picture's proportions; both negative give the natural size; a
    // larger side above the engine's metafile limit is scaled down to it. With
    // transparent, what the picture leaves undrawn becomes transparent in the
    // alpha channel. An empty picture sets aborting.
    void ImportMetafile(IMetafile& metafile, int32_t width, bool transparent, int32_t height);
    // Load through the renderer (its error passes to the caller after the
    // finish work; without a renderer: aborting), import, finish work.
    void ImportMetafile(const std::string& fileName, int32_t width, bool transparent, int32_t height);
    void ImportMetafile(TStream& stream, int32_t width, bool transparent, int32_t height);
    // The picture's size and kind into the parameters; aborting when none can be read.
    void ReadMetafileHeader(TStream& stream);

    // --- AVI frames (formats/avi/aviread.h) ---------------------------------------
    // Opens the file's first video stream: its frame count (also in
    // AVI_FrameCount, with AVI_FrameDelayTime), or 0 with aborting set when the
    // file cannot be read or its frames are coded in a way not read.
    int32_t OpenAVI(const std::string& fileName);
    // A frame of the open AVI into the working bitmap. Without an open AVI, an
    // index outside its frames, or a frame that cannot be decoded, aborting is
    // set and the image is unchanged. Finish work.
    void ReadAVIFrame(int32_t index);
    void CloseAVI();

    // --- dialogs (through the installed dialogs, iedialogs.h) ---------------------
    // The chosen file name, empty when the dialog was cancelled or there are no
    // dialogs. An empty filter offers every format the registry reads (the
    // save dialog: every format written by extension). The open dialog sets
    // the image index to the frame its preview showed.
    std::string ShowOpenDialog(const std::string& initialFolder, const std::string& fileName,
                               const std::string& filter = {}, const std::string& title = {},
                               const std::string& defaultExtension = {}, int32_t filterIndex = 0,
                               bool alwaysAnimate = false);
    std::string ShowSaveDialog(const std::string& initialFolder, const std::string& fileName,
                               const std::string& filter = {}, const std::string& title = {},
                               const std::string& defaultExtension = {}, int32_t filterIndex = 0,
                               bool alwaysAnimate = false);
    // The save-parameters dialog for the pages: OnDoPreviews may handle it
    // (true); otherwise true when the dialog ends with OK. The dialog previews
    // a 24-bit (or bilevel) copy; the working bitmap stays as it is.
    bool ShowParamsPreview(TIOOptionPages pages);
    TIOPreviewsParams PreviewsParams() const { return previewsParams_; }
    void SetPreviewsParams(TIOPreviewsParams v) { previewsParams_ = v; }
    bool SimplifiedParamsDialogs() const { return simplifiedParamsDialogs_; }
    void SetSimplifiedParamsDialogs(bool v) { simplifiedParamsDialogs_ = v; }
    std::function<void(TObject* Sender, bool& Handled)> OnDoPreviews;
    // Fires once the parameters dialog has accepted its pages, before it shows.
    TIENotifyEvent OnIOPreview;

    // --- the steps the entries share -------------------------------------------
    // False without a working bitmap or, with a non-empty set, when its pixel
    // format is not in it.
    bool CheckBitmap(TIEPixelFormatSet allowed = 0);
    // DPI below 2 becomes the engine's default (through the setters).
    void FixMissingDpi() override;
    bool ReadsStreamHeader() const override { return readsStreamHeader_; }
    // True while a file read entry runs its codec (stream reads: false).
    bool ReadsFile() const { return readsFile_; }
    // Makes pixels square (see ieimageio.cpp); nothing when the DPI are equal,
    // a size is not positive, or the new image cannot be had.
    void AdjustDpiAspect();
    // OnProgress (when set).
    void ReportProgress(TObject* sender, int32_t percent);
    // Progress 100, then OnFinishWork.
    void FinishWork();
    // The attached image view takes DpiX and DpiY.
    void PassDpiToView();
    // Tells the attached view that its picture changed.
    void RefreshTarget();
    // A progress record on the aborting state, reporting through this object.
    TIEProgressRecord MakeProgressRecord(bool withEvent = true);

private:
    // Called by the attached view when it replaces its bitmap or goes away.
    void ViewBitmapChanged(bool viewGoingAway);
    void DetachView();
    void OwnNewBitmap();

    // In asynchronous mode, on a bitmap the object does not own and not on one
    // of its own workers: starts a worker that runs the work and returns true.
    // Otherwise (or when no thread can be had) false: the work runs now.
    bool RunsOnWorker(const std::function<void()>& work);
    // Notices from a worker go to the attached view's thread.
    bool PostsToView();

    // What both file dialogs are asked with; each fills an empty filter with its own list.
    TIEFileDialogRequest DialogRequest(const std::string& initialFolder, const std::string& fileName,
                                       const std::string& filter, const std::string& title,
                                       const std::string& defaultExtension, int32_t filterIndex,
                                       bool alwaysAnimate) const;

    // One piece of work of an entry: a read or a write (the type, whose codec
    // runs it, and where), or one of the entries' own works beside them.
    struct TIOJob {
        enum class TStep { Read, Write, AVIFile, AVIFrame, SourceText };
        TStep Step = TStep::Read;
        TIEFileTypeId Type = ieftUnknown;
        // The reader or writer of a registry row added from outside (or of a
        // built-in type whose entry has not landed), else the type's descriptor.
        bool OutsideRow = false;
        std::string FileName{};  // a file read or write, when Stream is null
        TStream* Stream = nullptr;
        // An exception from an outside reader ends the read in the aborting
        // state (the reads by extension and by content) instead of passing.
        bool Guarded = true;
        // An outside row's file read whose bitmap check fails finishes (by
        // type), or only settles its reason (by extension).
        bool FinishOnBadBitmap = true;
        // The AVI frame, or the kind of program source text.
        int32_t Index = 0;
        // The entry's own first step (content detection, a download, a stream
        // over a buffer), part of the job: it runs where the job runs and may
        // change the job, or end it (false) with the entry's own ending.
        std::function<bool(TIOJob&)> Prepare{};
        // A stream the first step made (over a buffer, of a download), kept
        // with the job.
        std::shared_ptr<TStream> OwnStream{};
        // What the first step found of the content, for the read's reason.
        std::string Note{};
    };
    // The one hand-off: every entry's work comes here once (ieimageio.cpp)
    // and runs on a worker in asynchronous mode, else now.
    void Run(TIOJob job);
    // Whether a read or write can start: false when it was refused (and has
    // ended as the refusal ends).
    bool Admit(const TIOJob& job);
    // The job on this thread: its first step, then its work.
    void RunHere(TIOJob job);
    // Run with a read or a write: the one read and the one write that every
    // entry comes to, and their bodies (ReadNow, WriteNow) where they run.
    void Read(TIOJob job);
    void Write(TIOJob job);
    void ReadNow(const TIOJob& job);
    void WriteNow(const TIOJob& job);
    // The job of a read or write of a stream: the type detected or given, its
    // row; false when the entry has ended (refused, or a metafile not detected).
    bool StreamReadJob(TStream& stream, TIEFileTypeId fileType, TIOJob& job);
    bool StreamWriteJob(TStream& stream, TIEFileTypeId fileType, TIOJob& job);
    // The first step of a URL read: the download, looked at; false when it failed.
    bool Download(const std::string& address, TIOJob& job);
    // The works of the AVI and source text entries.
    void ReadAVIFile(const std::string& fileName);
    void ReadAVIFrameNow(int32_t index);
    void WriteSourceTextNow(const std::string& fileName, TIEFileTypeId fileType, int32_t kind);
    void ReadParams(const TIOJob& job);
    // The file of a read; a file that cannot be opened keeps its reason and
    // raises, the aborting state as the entry left it.
    std::unique_ptr<TIEWideFileStream> OpenForReading(const std::string& fileName);
    // The codec steps of a read and a write, for the type's descriptor and
    // for a row added from outside.
    void ReadCodec(const TIECodecDescriptor& row, TStream& stream, bool withHeaders, bool fromFile);
    void ReadOutsideRow(const TIEFileFormatInfo& row, TStream& stream, const TIOJob& job);
    void WriteCodec(const TIECodecDescriptor& row, TStream& stream, bool withHeaders);
    void WriteOutsideRow(const TIEFileFormatInfo& row, TIEBitmap& source, TStream& target, const TIOJob& job);
    // The working bitmap, or a private ie24RGB copy when the writer does not
    // take its pixel format; null (with aborting set) when no copy can be had.
    TIEBitmap* WriteSource(uint32_t writeFormats, std::unique_ptr<TIEBitmap>& copy);
    void ReadParamsCore(TStream& stream, TIEFileTypeId fileType);
    // The type a file named with the extension of a built-in row of
    // rowType is read as: rowType when one of its format's content tests
    // takes the bytes (or it has none), else what content detection finds;
    // 0 (with detectedNothing) when that finds nothing either.
    TIEFileTypeId TypeByContent(const std::string& fileName, TIEFileTypeId rowType, bool& detectedNothing);

    // The reason of a failure: the start of a read or write clears it; Fail
    // sets aborting and keeps the first reason given; SettleError (in the
    // finish work, and where an entry ends without it) takes the codec's
    // reason, or says that none was given, when aborting ended the entry
    // without one, and clears it when the entry did not abort.
    void BeginEntry(bool writing);
    void Fail(const std::string& reason);
    void FailWithCurrentException();
    // An entry that ends before it reaches a codec: the reason, settled, and
    // for the reads that promise it the finish work.
    void RefuseRead(const std::string& reason, bool finishWork = false);
    void RefuseWrite(const std::string& reason);
    void SettleError();

    friend class TIEIOThread;
    // The workers, running and ended (an ended one is joined when the next
    // starts, when they are waited for, or with the object).
    std::mutex workersLock_;
    std::condition_variable workersDone_;
    std::vector<std::unique_ptr<TIEIOThread>> workers_;
    bool asynchronous_ = false;

    mutable std::mutex errorLock_;
    std::string lastError_;
    bool writing_ = false;  // the running entry writes (its reason is the writer's)
    std::string readNote_;  // what the read by extension found of the content, for its reason
    TIEDownloadOptions downloadOptions_;
    std::unique_ptr<TStream> aviFile_;
    std::unique_ptr<TAviReader> avi_;
    IViewHost* view_ = nullptr;
    int32_t viewRegistration_ = -1;
    TIEBitmap* bitmap_ = nullptr;
    std::unique_ptr<TIEBitmap> ownBitmap_;
    std::unique_ptr<TIOParamsVals> params_;
    TColor background_ = 0xFFFFFF;  // white
    bool aborting_ = false;
    bool streamHeaders_ = false;
    bool readsStreamHeader_ = false;  // while a read entry that takes its own header runs
    bool readsFile_ = false;
    bool autoAdjustDpi_ = false;
    bool filteredAdjustDpi_ = false;
    bool pictureSpentByWrite_ = false;
    TIOPreviewsParams previewsParams_ = 0;
    bool simplifiedParamsDialogs_ = true;
};

// The free-standing square-pixel correction: a new bitmap, or null when
// nothing is to be done (the DPI are set through the setters; no alpha channel
// is kept).
std::unique_ptr<TIEBitmap> AdjustDpiAspect(TIEBitmap& bitmap, TIOParamsVals& params, bool filtered);

}  // namespace ie
