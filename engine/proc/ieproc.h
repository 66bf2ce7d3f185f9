// TImageProc: the engine's image-processing object. Every processing operation
// is a method of it and works on one TIEBitmap, its work bitmap, which is one of
//   - an empty bitmap of its own (after construction, or when the attached view
//     is set to none or goes away);
//   - a caller's bitmap (AttachBitmap, CreateForBitmap), never freed here;
//   - the bitmap of an attached view (SetAttachedView), followed whenever the
//     view replaces its picture.
//
// Every operation shares one frame: the undo save when AutoUndo is on
// (SaveUndoCaptioned with the operation's caption and ieuImage), CanProcess
// (which may convert the pixel format, see EnsurePixelFormat), the work,
// ImageChanged and DoFinishWork (progress 100, then OnFinishWork). An operation
// that CanProcess refuses does nothing and fires no event.
//
// The undo and redo stores keep at most UndoLimit entries each, oldest first;
// positions given to the public operations count from the newest entry
// (0 = newest). Image entries are full copies of the work bitmap kept in a
// temporary file; the other sources keep the view's own opaque bytes.
//
// One thread at a time uses the object, its work bitmap and its stores.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/iebitmap.h"
#include "core/iedefs.h"
#include "core/ieprogress.h"
#include "core/ieresample.h"

namespace ie {

class TIEMask;
class TMemoryStream;
class IViewHost;
struct TIEViewPoint;

// What an undo entry holds. One byte.
enum TIEUndoSource : uint8_t {
    ieuUnknown = 0,
    ieuImage = 1,
    ieuSelection = 2,
    ieuObject = 3,
    ieuLayer = 4,
    ieuFullLayer = 5,
    ieuObjectsAndLayers = 6,
};

// A set of pixel formats: bit n stands for format n. Empty allows every format.
using TIEPixelFormatSet = uint16_t;
inline constexpr TIEPixelFormatSet PixelFormatBit(TIEBitmapPixelFormat f) { return TIEPixelFormatSet(1u << f); }
inline constexpr TIEPixelFormatSet AnyPixelFormat = 0;

// Sampler of the any-angle rotation. One byte.
enum TRotateSampling : uint8_t {
    rsShear = 0,     // quarter turns plus three shears
    rsBilinear = 1,  // 24-bit pictures resampled bilinearly
    rsBicubic = 2,   // 24-bit pictures resampled bicubically
};

// Background argument of the operations that means "the object's Background".
inline constexpr TColor ieDefaultBackground = TColor(0xFFFFFFFF);

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TIESaveUndoEvent = std::function<void(TObject* Sender, TIEUndoSource source)>;

class TImageProc : public TObject {
public:
    // hasOwner: created by an owner that frees it (an image view creates its
    // processing object that way); such objects save undo entries by default.
    explicit TImageProc(bool hasOwner = false);
    // No owner, AutoUndo off, working on the caller's bitmap (codecs use this).
    static std::unique_ptr<TImageProc> CreateForBitmap(TIEBitmap* bitmap);
    ~TImageProc() override;
    TImageProc(const TImageProc&) = delete;
    TImageProc& operator=(const TImageProc&) = delete;

    // --- attachment ---------------------------------------------------------------
    // Works on the caller's bitmap from now on (not owned). A null bitmap is
    // ignored while a view is attached; otherwise it leaves no work bitmap.
    void AttachBitmap(TIEBitmap* bitmap);
    IViewHost* AttachedView() const { return view_; }
    // The view's bitmap becomes the work bitmap and is followed when the view
    // replaces it; null gives the object an empty bitmap of its own. The view
    // must outlive the attachment or announce that it goes away through its
    // bitmap-changed event (the object then falls back to a bitmap of its own).
    void SetAttachedView(IViewHost* view);
    // The bitmap operations work on (null when a caller attached none).
    TIEBitmap* WorkBitmap() const { return bitmap_; }
    bool OwnsWorkBitmap() const { return ownsBitmap_ != nullptr; }

    // --- properties ---------------------------------------------------------------
    bool AutoUndo() const { return autoUndo_; }
    void SetAutoUndo(bool v) { autoUndo_ = v; }
    // Colour of areas that operations uncover: the attached view's background
    // when a view is attached, else the object's own.
    TColor Background() const;
    void SetBackground(TColor color);
    // Most entries kept in each of the undo and the redo store. A value below 0
    // keeps none, as 0 does.
    int32_t UndoLimit() const { return undoLimit_; }
    void SetUndoLimit(int32_t v) { undoLimit_ = v; }
    bool AutoConvertFormat() const { return autoConvertFormat_; }
    void SetAutoConvertFormat(bool v) { autoConvertFormat_ = v; }

    TIEProgressEvent OnProgress;
    TNotifyEvent OnFinishWork;
    TIESaveUndoEvent OnSaveUndo;

    // --- operation frame ----------------------------------------------------------
    // False without a work bitmap; else the pixel-format guard.
    bool CanProcess(TIEPixelFormatSet allowed);
    // The pixel-format guard: true when the work bitmap is (or has been
    // converted to) a format of the set; an empty set allows every format. With
    // AutoConvertFormat off nothing is converted.
    bool EnsurePixelFormat(TIEPixelFormatSet allowed);
    // The rectangle (x2, y2 exclusive) and the selection mask an operation works
    // in: the whole bitmap and no mask, unless the attached view is an image
    // view: then its mask, and while it is selecting the mask's bounding box
    // (when the mask selects anything) and the selection's outline; true only
    // while it is selecting.
    bool GetSelectionInfo(int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2, TIEMask*& mask,
                          std::vector<TIEViewPoint>* polygon = nullptr);

    // What an operation on the selection works on: the work bitmap itself, or
    // a temporary copy of the selection's bounding box (with the alpha channel's
    // part); the rectangle X1, Y1, X2, Y2 (exclusive) in it; the view's mask.
    struct TSelectionWork {
        TIEBitmap* Bitmap = nullptr;
        TIEMask* Mask = nullptr;
        int32_t X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
        std::unique_ptr<TIEBitmap> Temporary;  // set when Bitmap is the copy
    };
    // The undo save (AutoUndo), CanProcess, then the selection: false when
    // CanProcess refuses (an undo entry stays).
    bool BeginSelectionOperation(TIEPixelFormatSet allowed, const std::string& caption, TSelectionWork& work);
    // Copies the selected pixels of a temporary back (and its alpha values when
    // the operation made any of them transparent), frees it, then ImageChanged.
    void EndSelectionOperation(TSelectionWork& work);

    // Tells the view (or nothing) that the work bitmap's pixels changed.
    void ImageChanged();
    // Progress 100, then OnFinishWork (each only when assigned).
    void DoFinishWork();
    int32_t GetDpiX() const;
    int32_t GetDpiY() const;

    // --- undo and redo --------------------------------------------------------------
    bool CanUndo() const { return !undo_.empty(); }
    bool CanRedo() const { return !redo_.empty(); }
    int32_t UndoCount() const { return int32_t(undo_.size()); }
    int32_t RedoCount() const { return int32_t(redo_.size()); }
    // The entry's caption; text is left as it was for a position outside the store.
    void UndoCaption(int32_t position, std::string& text) const;
    void RedoCaption(int32_t position, std::string& text) const;
    // Source of the entry at index (counted from the oldest); ieuUnknown outside.
    TIEUndoSource UndoSourceAt(int32_t index) const;

    // Pushes the state of `source` onto the store (dropping the oldest entries
    // beyond UndoLimit). SaveUndo fires OnSaveUndo.
    void SaveUndo(TIEUndoSource source = ieuImage);
    void SaveRedo(TIEUndoSource source = ieuImage);
    // Nothing for a missing or smaller than 2 x 2 work bitmap; else the plain
    // save with its caption.
    void SaveUndoCaptioned(const std::string& caption, TIEUndoSource source = ieuImage);
    void SaveRedoCaptioned(const std::string& caption, TIEUndoSource source = ieuImage);

    // Restores the entry; it stays in the store. saveRedoFirst keeps the
    // replaced state as a redo entry. No finish events.
    void Undo(bool saveRedoFirst = false) { UndoAt(0, saveRedoFirst); }
    void UndoAt(int32_t position, bool saveRedoFirst = false);
    void Redo() { RedoAt(0); }
    void RedoAt(int32_t position);

    void DropLastUndo();
    void DropLastRedo();
    void DropUndoAt(int32_t position);
    void DropAllUndo();
    void DropAllRedo();

    // --- rotation ---------------------------------------------------------------------
    // Turns the work bitmap by angle degrees, counter-clockwise for positive
    // angles. Antialias off (or a format other than ie24RGB and ie1g): nearest
    // neighbour. On: whole multiples of 90 and rsShear turn by quarter turns
    // plus three shears; other angles on ie24RGB are resampled bilinearly or
    // bicubically. Background ieDefaultBackground: Background(). An alpha
    // channel turns with the picture, transparent where the turn uncovers.
    // 0 and non-finite angles do nothing at all.
    void Rotate(double angle, bool antialias = true, TRotateSampling sampling = rsBicubic,
                TColor background = ieDefaultBackground);

    // --- resampling (ieprocresample.cpp) ----------------------------------------------
    // The work bitmap resampled to the new size (see ResampleTo for the sizes);
    // nothing when it has no pixels or the size stays. The finish events come
    // twice: once from ResampleTo, once at the end.
    void Resample(int32_t newWidth, int32_t newHeight, TResampleFilter filter);
    // The work bitmap resampled into the target, which gets the new size in
    // the work bitmap's format (the filter may change it, see ResampleDispatch).
    // Width -1 follows the aspect ratio from the height, height -1 from the
    // width (not both); other negative values stand for their absolute value,
    // 0 for the current side. No undo entry.
    void ResampleTo(TIEBitmap* target, int32_t newWidth, TResampleFilter filter, int32_t newHeight);

    // --- fill, clear, canvas and clipboard (ieprocfill.cpp) ----------------------------
    // Fills the selection (or the whole picture) with a packed B, G, R colour.
    void Fill(uint32_t colour);
    // Fills the whole picture with Background(); the selection plays no part.
    void Clear();
    // Places the picture on a canvas of the new size: alignment 0 left/top,
    // 1 centre, 2 right/bottom; the added area gets Background() and, when
    // alpha is below 255, that alpha.
    void ImageResize(int32_t newWidth, int32_t newHeight, int32_t alpha = 255, int32_t horizontalAlignment = 0,
                     int32_t verticalAlignment = 0);
    // The selection (or the picture) on the installed clipboard as a packed
    // DIB and, with alsoRaw, in the private format as the raw serialisation
    // (best effort). True when the DIB was placed.
    bool PutOnClipboard(bool alsoRaw);
    // The same for the whole picture.
    bool PutImageOnClipboard(bool alsoRaw);

private:
    struct TUndoEntry;
    using TUndoList = std::vector<std::unique_ptr<TUndoEntry>>;

    void DetachView();
    void ViewBitmapChanged(bool viewGoingAway);
    void UseOwnBitmap();
    // Adds an entry of `source` to the list; true when one was added.
    // guardFailed tells the caller that no work bitmap could be had.
    bool SaveEntry(TUndoList& list, TIEUndoSource source, bool& guardFailed);
    // SaveUndo; true when an entry was added.
    bool SaveUndoEntry(TIEUndoSource source);
    void RestoreEntry(TUndoEntry& entry);
    void RestoreLayerRecords(TMemoryStream& records);
    int32_t EffectiveUndoLimit() const { return undoLimit_ > 0 ? undoLimit_ : 0; }

    TIEBitmap* bitmap_ = nullptr;
    std::unique_ptr<TIEBitmap> ownsBitmap_;  // set when bitmap_ is the object's own
    IViewHost* view_ = nullptr;
    int32_t viewEventHandle_ = -1;
    bool autoUndo_ = false;
    TColor background_ = 0;
    int32_t undoLimit_ = 1;
    bool autoConvertFormat_ = true;
    TUndoList undo_, redo_;
};

// The private clipboard format "IEBITMAP RAW FORMAT" as registered with the
// installed clipboard (at the processing unit's start, or on first use when
// the clipboard was installed later); 0 when no clipboard is installed.
uint32_t IERawClipboardFormat();
inline constexpr const char* IERawClipboardFormatName = "IEBITMAP RAW FORMAT";

// 256 entries of eight B, G, R pixels: entry b widens the byte b of a 1-bit
// row (most significant bit first, a set bit white) to 24 bits.
const uint8_t (&IEBitExpansionTable())[256][24];

}  // namespace ie
