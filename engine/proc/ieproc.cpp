/*
 * Connects image operations to the bitmap they work on and keeps the undo and redo lists. bitmap_
 * points to a bitmap of the object's own, to one the caller attached, or to that of an attached
 * view, whose change event keeps the pointer current. An operation on a selection runs between
 * BeginSelectionOperation, which may hand out a temporary copy of the selected box, and
 * EndSelectionOperation, which writes it back through the mask. SaveEntry and RestoreEntry are the
 * two halves of undo and redo, and both lists hold the newest entry last. The processing unit's
 * start and end and the table that expands 1-bit pixels are here too.
 */
#include "proc/ieproc.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/ieclipboard.h"
#include "core/ieglobals.h"
#include "core/ielayer.h"
#include "core/iemask.h"
#include "core/iestartup.h"
#include "core/iestream.h"
#include "core/ieviewhost.h"

namespace ie {

// ---------------------------------------------------------------------------
// Processing unit: start and end

namespace {

// Maps a byte of eight 1-bit pixels, highest bit first, to 24 bytes, three equal channels per
// pixel. For 0xA0 pixels 0 and 2 are set, so bytes 0 to 2 and 6 to 8 are 255 and the rest 0.
constexpr std::array<std::array<uint8_t, 24>, 256> MakeBitExpansionTable() {
    std::array<std::array<uint8_t, 24>, 256> table{};
    for (int b = 0; b < 256; ++b)
        for (int bit = 0; bit < 8; ++bit) {
            const uint8_t v = (b & (0x80 >> bit)) ? 255 : 0;
            for (int c = 0; c < 3; ++c) table[size_t(b)][size_t(bit * 3 + c)] = v;
        }
    return table;
}

// Built at compile time: nothing depends on when the unit starts.
constexpr auto kBitExpansion = MakeBitExpansionTable();

// 0 means not registered yet; IERawClipboardFormat then tries again.
std::atomic<uint32_t> gRawClipboardFormat{0};

void RegisterRawClipboardFormat() {
    if (IClipboard* clipboard = InstalledClipboard())
        gRawClipboardFormat.store(clipboard->RegisterFormat(IERawClipboardFormatName));
}

void InitProcessingUnit() { RegisterRawClipboardFormat(); }

// Back to 0, so that a later request registers the format again instead of returning the old
// number.
void FinalizeProcessingUnit() { gRawClipboardFormat.store(0); }

TIEEngineUnit gProcessingUnit(ieurProcessing, "processing", InitProcessingUnit, FinalizeProcessingUnit);

}  // namespace

uint32_t IERawClipboardFormat() {
    // The programs may install their clipboard after the engine started.
    if (gRawClipboardFormat.load() == 0) RegisterRawClipboardFormat();
    return gRawClipboardFormat.load();
}

const uint8_t (&IEBitExpansionTable())[256][24] {
    // The cast below views nested std::arrays as a plain two-dimensional array, which needs them
    // to have no padding.
    static_assert(sizeof(kBitExpansion) == 256 * 24);
    return reinterpret_cast<const uint8_t(&)[256][24]>(kBitExpansion);
}

// ---------------------------------------------------------------------------
// Construction and attachment

struct TImageProc::TUndoEntry {
    // Source decides which of Image and Stream is set; SaveEntry fills just one of them, and
    // RestoreEntry uses that one without testing it for null.
    std::unique_ptr<TIEBitmap> Image;           // ieuImage
    std::unique_ptr<TMemoryStream> Stream;      // every other source
    TIEUndoSource Source = ieuUnknown;
    std::string Caption;
};

TImageProc::TImageProc(bool hasOwner) : autoUndo_(hasOwner) { UseOwnBitmap(); }

// The result doesn't own the bitmap, which has to outlive it or be replaced by another attachment.
// With a null bitmap CanProcess fails.
std::unique_ptr<TImageProc> TImageProc::CreateForBitmap(TIEBitmap* bitmap) {
    auto proc = std::make_unique<TImageProc>(false);
    proc->SetAutoUndo(false);
    proc->AttachBitmap(bitmap);
    return proc;
}

// The view's event holds a callback that captures this object, so it has to be removed before the
// object goes.
TImageProc::~TImageProc() { DetachView(); }

void TImageProc::UseOwnBitmap() {
    ownsBitmap_ = std::make_unique<TIEBitmap>();
    bitmap_ = ownsBitmap_.get();
}

// Ends the event registration only; view_ stays set, and callers change it themselves. The handle
// of -1 makes a second call do nothing.
void TImageProc::DetachView() {
    if (view_ && viewEventHandle_ >= 0) view_->RemoveBitmapChangedEvent(viewEventHandle_);
    viewEventHandle_ = -1;
}

void TImageProc::AttachBitmap(TIEBitmap* bitmap) {
    // A null bitmap leaves an attached view in charge, still followed.
    if (!bitmap && view_) return;
    DetachView();
    ownsBitmap_.reset();
    bitmap_ = bitmap;
    // With view_ cleared, background, DPI and selection no longer come from the former view.
    if (bitmap) view_ = nullptr;
}

// The old registration goes first, while view_ still names the view that holds it. A null view
// leaves the object with a new bitmap of its own, so bitmap_ is not left pointing into the former
// view.
void TImageProc::SetAttachedView(IViewHost* view) {
    DetachView();
    view_ = view;
    if (!view) {
        UseOwnBitmap();
        return;
    }
    ownsBitmap_.reset();
    bitmap_ = view->IEBitmap();
    viewEventHandle_ = view->RegisterBitmapChangedEvent([this](bool goingAway) { ViewBitmapChanged(goingAway); });
}

void TImageProc::ViewBitmapChanged(bool viewGoingAway) {
    if (viewGoingAway) {
        // The registration ends with the view, and so does its bitmap: keeping
        // a pointer to it would leave the next operation on freed memory.
        viewEventHandle_ = -1;
        view_ = nullptr;
        UseOwnBitmap();
        return;
    }
    // The view may now show a different bitmap, so the pointer is fetched again.
    if (view_) bitmap_ = view_->IEBitmap();
}

TColor TImageProc::Background() const { return view_ ? view_->Background() : background_; }

// With a view attached the colour goes to the view alone; background_ keeps its earlier value,
// which counts again once the view is gone.
void TImageProc::SetBackground(TColor color) {
    if (view_) view_->SetBackground(color);
    else background_ = color;
}

int32_t TImageProc::GetDpiX() const { return view_ ? view_->DpiX() : IEGlobals().DefaultDpiX; }
int32_t TImageProc::GetDpiY() const { return view_ ? view_->DpiY() : IEGlobals().DefaultDpiY; }

// ---------------------------------------------------------------------------
// Operation frame

bool TImageProc::CanProcess(TIEPixelFormatSet allowed) {
    // A true result may have come at the price of a conversion: EnsurePixelFormat changes the
    // bitmap itself when its format isn't allowed.
    if (!bitmap_) return false;
    return EnsurePixelFormat(allowed);
}

namespace {

// Conversion targets tried for each current format, best first.
constexpr TIEBitmapPixelFormat kPreferred[IEPixelFormatCount][7] = {
    /* NoPixelFormat */ {},
    /* ie1g     */ {ie8g, Grey16, ie32f, ie24RGB},
    /* ie8p     */ {ie24RGB, ieCMYK, ieRGB48, ieCIELab},
    /* ie8g     */ {Grey16, ie32f, ie24RGB, ieCMYK, ieRGB48},
    /* Grey16   */ {ie32f, ie8g, ieRGB48, ie24RGB, ieCMYK},
    /* ie24RGB  */ {ieCMYK, ieCIELab, ieRGB48, ie8p, Grey16, ie8g},
    /* ie32f    */ {Grey16, ie8g, ie24RGB, ieRGB48, ieCIELab},
    /* ieCMYK   */ {ie24RGB, ieRGB48, ieCIELab, ie8g},
    /* ieRGB48  */ {ie24RGB, ieCMYK, ieCIELab, Grey16},
    /* ieCIELab */ {ie24RGB, ieCMYK, ieRGB48, ie8g},
    /* RGBA32   */ {ie24RGB, ieCMYK, ieRGB48, ie8g},
};

}  // namespace

// Takes the first allowed format in the current format's row of kPreferred. An ie8g picture for an
// operation that allows only ie24RGB skips Grey16 and ie32f and is converted to ie24RGB. Without
// autoConvertFormat_ a format that isn't allowed just fails.
bool TImageProc::EnsurePixelFormat(TIEPixelFormatSet allowed) {
    if (allowed == AnyPixelFormat) return true;
    const TIEBitmapPixelFormat current = bitmap_->PixelFormat();
    const auto inSet = [allowed](int f) { return (allowed & (1u << f)) != 0; };
    if (inSet(current)) return true;
    if (!autoConvertFormat_) return false;
    if (IsValidPixelFormat(current))
        for (TIEBitmapPixelFormat target : kPreferred[current])
            // The rows end in NoPixelFormat, which a set of real formats never holds.
            if (target != NoPixelFormat && inSet(target)) return bitmap_->SetPixelFormat(target);
    // Reached when the row holds no allowed format or the current format is not valid: the
    // highest-numbered allowed format is taken. NoPixelFormat in the set succeeds without a
    // conversion.
    for (int f = IEPixelFormatCount - 1; f >= 0; --f)
        if (inSet(f)) return f == NoPixelFormat || bitmap_->SetPixelFormat(TIEBitmapPixelFormat(f));
    return false;
}

bool TImageProc::GetSelectionInfo(int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2, TIEMask*& mask,
                                  std::vector<TIEViewPoint>* polygon) {
    x1 = y1 = 0;
    x2 = bitmap_ ? bitmap_->Width() : 0;
    y2 = bitmap_ ? bitmap_->Height() : 0;
    mask = nullptr;
    if (polygon) polygon->clear();
    if (!view_ || !view_->IsImageView()) return false;
    // The mask is handed out before the Selecting test, so a false result can still come with a
    // mask, and the rectangle is then the whole bitmap. BeginSelectionOperation ignores the result
    // and goes by the mask.
    mask = view_->SelectionMask();
    if (!view_->Selecting()) return false;
    if (mask && !mask->HasNoSelection()) {
        x1 = mask->X1();
        y1 = mask->Y1();
        // The mask's corners are inclusive and the rectangle's end is exclusive: columns 10 to 19
        // come out as 10 and 20.
        x2 = mask->X2() + 1;
        y2 = mask->Y2() + 1;
    }
    if (polygon) *polygon = view_->SelectionPolygon();
    return true;
}

bool TImageProc::BeginSelectionOperation(TIEPixelFormatSet allowed, const std::string& caption,
                                         TSelectionWork& work) {
    work = TSelectionWork{};
    // Saved before CanProcess, which may convert the bitmap, so that undo brings back the original
    // pixel format too.
    if (autoUndo_) SaveUndoCaptioned(caption, ieuImage);
    if (!CanProcess(allowed)) return false;
    GetSelectionInfo(work.X1, work.Y1, work.X2, work.Y2, work.Mask);
    work.Bitmap = bitmap_;
    // With nothing selected the operation works on the bitmap itself and work.Temporary stays
    // empty, which EndSelectionOperation takes as nothing to copy back.
    if (!work.Mask || work.Mask->HasNoSelection()) return true;
    const TIEMask& m = *work.Mask;
    const int32_t w = m.X2() - m.X1() + 1, h = m.Y2() - m.Y1() + 1;
    auto temporary = std::make_unique<TIEBitmap>(w, h, bitmap_->PixelFormat());
    if (temporary->Width() != w) throw std::bad_alloc();
    bitmap_->CopyPaletteTo(temporary.get());
    bitmap_->CopyRectangleTo(*temporary, m.X1(), m.Y1(), w, h, 0, 0);
    if (bitmap_->AlphaChannelPresent()) {
        // The rectangle copy of alpha keeps the larger value: from a cleared
        // channel it is an exact copy.
        temporary->EnsureAlphaChannel()->FillAll(0);
        bitmap_->CopyAlphaRectangleTo(*temporary, m.X1(), m.Y1(), w, h, 0, 0);
    }
    // From here on the coordinates are those of the temporary bitmap: a selection of columns 10 to
    // 19 is worked on as 0 to 10, end exclusive.
    work.X1 = work.Y1 = 0;
    work.X2 = w;
    work.Y2 = h;
    // The plain pointer is taken before the move; the bitmap itself stays where it is when its
    // ownership passes to work.
    work.Bitmap = temporary.get();
    work.Temporary = std::move(temporary);
    return true;
}

// Needed after every successful begin, even without a temporary bitmap, because it also tells the
// view about the change.
void TImageProc::EndSelectionOperation(TSelectionWork& work) {
    if (work.Temporary && work.Mask && bitmap_) {
        TIEBitmap& temporary = *work.Temporary;
        // Only selected pixels are written back, so whatever the operation did to the rest of the
        // box is dropped with the temporary bitmap.
        work.Mask->CopyMaskedPixels(*bitmap_, temporary, {.sourceRelative = true});
        if (TIEBitmap* temporaryAlpha = temporary.AlphaChannel()) {
            temporaryAlpha->UpdateAlphaFull();
            TIEBitmap* alpha = temporaryAlpha->Full() ? nullptr : bitmap_->EnsureAlphaChannel();
            if (alpha) {
                work.Mask->CopyMaskedPixels(*alpha, *temporaryAlpha, {.sourceRelative = true});
                alpha->SetFull(false);
            }
        }
    }
    work.Temporary.reset();
    // work.Bitmap pointed to the temporary bitmap just freed, so it is set back to the real one.
    work.Bitmap = bitmap_;
    ImageChanged();
}

void TImageProc::ImageChanged() {
    if (view_) {
        view_->Update();
        view_->ImageChange();
    }
}

void TImageProc::DoFinishWork() {
    if (OnProgress) OnProgress(this, 100);
    if (OnFinishWork) OnFinishWork(this);
}

// ---------------------------------------------------------------------------
// Undo and redo

void TImageProc::UndoCaption(int32_t position, std::string& text) const {
    // Positions count back from the newest entry: with three entries, position 0 is index 2. Out
    // of range, the text stays as the caller passed it.
    if (position >= 0 && position < UndoCount()) text = undo_[size_t(UndoCount() - 1 - position)]->Caption;
}

void TImageProc::RedoCaption(int32_t position, std::string& text) const {
    if (position >= 0 && position < RedoCount()) text = redo_[size_t(RedoCount() - 1 - position)]->Caption;
}

// Unlike the caption methods, this index counts from the oldest entry.
TIEUndoSource TImageProc::UndoSourceAt(int32_t index) const {
    if (index < 0 || index >= UndoCount()) return ieuUnknown;
    return undo_[size_t(index)]->Source;
}

// Builds one entry and appends it to the given list. guardFailed is set only when there is no
// bitmap to save, which lets SaveUndoEntry tell that case from the other failures. Callers must
// have ruled out a limit of 0, since the trimming before the push would otherwise empty the list
// and still add an entry.
bool TImageProc::SaveEntry(TUndoList& list, TIEUndoSource source, bool& guardFailed) {
    guardFailed = false;
    auto entry = std::make_unique<TUndoEntry>();
    entry->Source = source;
    switch (source) {
        case ieuImage: {
            if (!CanProcess(AnyPixelFormat)) {
                guardFailed = true;
                return false;
            }
            if (bitmap_->Width() < 2 || bitmap_->Height() < 2) return false;
            // A threshold of 0 keeps the copy in a temporary file: undo must not
            // double the memory a large picture takes.
            auto copy = std::make_unique<TIEBitmap>();
            copy->SetMemoryThreshold(0);
            copy->SetLocation(TempFileLocation);
            if (!copy->Assign(bitmap_)) throw std::bad_alloc();
            // RestoreEntry uses this index to put the picture back into its own layer, even if
            // another one is current by then; -1 stands for no layer.
            copy->SetLayerIndex(view_ && view_->IsImageView() ? view_->LayersCurrent() : -1);
            entry->Image = std::move(copy);
            break;
        }
        case ieuSelection:
            if (!view_ || !view_->IsImageView()) return false;
            entry->Stream = std::make_unique<TMemoryStream>();
            view_->SaveSelectionToStream(*entry->Stream);
            break;
        case ieuObject:
            if (!view_ || !view_->IsVectorView()) return false;
            entry->Stream = std::make_unique<TMemoryStream>();
            view_->SaveObjectsToStream(*entry->Stream);
            break;
        case ieuObjectsAndLayers:
            if (!view_ || !(view_->IsVectorView() || view_->IsImageView())) return false;
            entry->Stream = std::make_unique<TMemoryStream>();
            if (view_->IsVectorView()) view_->SaveObjectsAndLayersToStream(*entry->Stream);
            else view_->SaveLayersToStream(*entry->Stream, -2);
            break;
        case ieuLayer:
        case ieuFullLayer: {
            if (!view_ || !view_->IsImageView()) return false;
            entry->Stream = std::make_unique<TMemoryStream>();
            // Only the current layer's pixels, and only for a full-layer entry:
            // the others are restored in their placement and settings.
            const int32_t current = view_->LayersCurrent();
            for (int32_t i = 0; i < view_->LayersCount(); ++i)
                if (TIELayer* layer = view_->Layer(i))
                    layer->WriteRecord(*entry->Stream, source == ieuFullLayer && i == current);
            break;
        }
        default: return false;
    }
    while (!list.empty() && int32_t(list.size()) >= EffectiveUndoLimit()) list.erase(list.begin());
    // The oldest entries at the front have made room by now: with a limit of 3 and three entries,
    // one is dropped and the list ends at 3 again.
    list.push_back(std::move(entry));
    return true;
}

bool TImageProc::SaveUndoEntry(TIEUndoSource source) {
    if (EffectiveUndoLimit() == 0) return false;
    bool guardFailed = false;
    const bool added = SaveEntry(undo_, source, guardFailed);
    // The event also comes when no entry was added, for instance for a picture less than 2 pixels
    // wide; only a missing bitmap or a limit of 0 keeps it back.
    if (!guardFailed && OnSaveUndo) OnSaveUndo(this, source);
    return added;
}

void TImageProc::SaveUndo(TIEUndoSource source) { SaveUndoEntry(source); }

void TImageProc::SaveRedo(TIEUndoSource source) {
    if (EffectiveUndoLimit() == 0) return;
    bool guardFailed = false;
    SaveEntry(redo_, source, guardFailed);
}

void TImageProc::SaveUndoCaptioned(const std::string& caption, TIEUndoSource source) {
    // The bitmap and size tests hold for every source here, while SaveEntry makes them for
    // ieuImage only.
    if (!CanProcess(AnyPixelFormat) || bitmap_->Width() < 2 || bitmap_->Height() < 2) return;
    // back() is the new entry only if one was added; otherwise an older entry would get this
    // caption.
    if (SaveUndoEntry(source)) undo_.back()->Caption = caption;
}

void TImageProc::SaveRedoCaptioned(const std::string& caption, TIEUndoSource source) {
    if (!CanProcess(AnyPixelFormat) || bitmap_->Width() < 2 || bitmap_->Height() < 2) return;
    if (EffectiveUndoLimit() == 0) return;
    bool guardFailed = false;
    if (SaveEntry(redo_, source, guardFailed)) redo_.back()->Caption = caption;
}

// Puts the saved state back but leaves the entry in its list, so the caller removes it with one of
// the Drop methods.
void TImageProc::RestoreEntry(TUndoEntry& entry) {
    switch (entry.Source) {
        case ieuImage: {
            TIEBitmap* target = bitmap_;
            const int32_t layer = entry.Image->LayerIndex();
            if (view_ && view_->IsImageView() && layer >= 0 && view_->LayersCount() > 0) {
                // Layers may have been removed since: an entry from layer 4 goes into layer 2 when
                // three are left.
                TIEBitmap* layerBitmap = view_->LayerBitmap(std::min(layer, view_->LayersCount() - 1));
                if (layerBitmap) target = layerBitmap;
            }
            if (!target->Assign(entry.Image.get())) throw std::bad_alloc();
            ImageChanged();
            break;
        }
        case ieuSelection:
            if (!view_ || !view_->IsImageView()) return;
            // Saving left the stream at its end, and so may an earlier restore of the same entry,
            // so it is rewound before each load.
            entry.Stream->SetPosition(0);
            view_->LoadSelectionFromStream(*entry.Stream);
            break;
        case ieuObject:
            if (!view_ || !view_->IsVectorView()) return;
            entry.Stream->SetPosition(0);
            view_->LoadObjectsFromStream(*entry.Stream);
            break;
        case ieuObjectsAndLayers:
            if (!view_ || !(view_->IsVectorView() || view_->IsImageView())) return;
            entry.Stream->SetPosition(0);
            if (view_->IsVectorView()) view_->LoadObjectsAndLayersFromStream(*entry.Stream);
            else view_->LoadLayersFromStream(*entry.Stream);
            break;
        case ieuLayer:
        case ieuFullLayer: RestoreLayerRecords(*entry.Stream); break;
        default: break;
    }
}

// Each record goes back into the layer with its GUID; a record whose layer
// is gone is passed over by its length.
void TImageProc::RestoreLayerRecords(TMemoryStream& records) {
    if (!view_ || !view_->IsImageView()) return;
    const int64_t size = records.Size();
    int64_t start = 0;
    // Each record starts with 20 bytes: its whole length as a little-endian 32-bit number, then
    // the layer's GUID. Records of 100 and 60 bytes are read at 0 and 100, and the loop ends at
    // 160.
    while (start + 20 <= size) {
        uint8_t head[20];
        records.SetPosition(start);
        records.ReadBuffer(head, 20);
        const int64_t length = int32_t(LoadLE32(head));
        // A length below 20, negative ones included, would stop the loop from moving on properly,
        // and one beyond the rest of the stream would run past its end; either ends the restore,
        // keeping the layers already done.
        if (length < 20 || length > size - start) break;
        TGUID guid;
        std::memcpy(guid.Bytes, head + 4, 16);
        for (int32_t i = 0; i < view_->LayersCount(); ++i) {
            TIELayer* layer = view_->Layer(i);
            if (!layer || !SameGuid(layer->Guid(), guid)) continue;
            // ReadRecord reads the record from its beginning, so the 20 bytes taken above are
            // given back first.
            records.SetPosition(start);
            layer->ReadRecord(records);
            break;
        }
        // Goes by the stored length, not by where ReadRecord stopped.
        start += length;
    }
    view_->Update();
}

void TImageProc::UndoAt(int32_t position, bool saveRedoFirst) {
    if (!CanProcess(AnyPixelFormat) || position < 0 || position >= UndoCount()) return;
    TUndoEntry* entry = undo_[size_t(UndoCount() - 1 - position)].get();
    // The current state has to be saved before RestoreEntry overwrites it, and with the same
    // source, so that a redo brings back the same kind of data. The entry pointer stays valid, as
    // this touches only redo_.
    if (saveRedoFirst) SaveRedo(entry->Source);
    RestoreEntry(*entry);
}

void TImageProc::RedoAt(int32_t position) {
    if (!CanProcess(AnyPixelFormat) || position < 0 || position >= RedoCount()) return;
    // Like undo, this leaves the entry in place: a second call with the same position restores the
    // same state again.
    RestoreEntry(*redo_[size_t(RedoCount() - 1 - position)]);
}

void TImageProc::DropLastUndo() {
    if (!undo_.empty()) undo_.pop_back();
}

void TImageProc::DropLastRedo() {
    if (!redo_.empty()) redo_.pop_back();
}

void TImageProc::DropUndoAt(int32_t position) {
    if (position < 0 || position >= UndoCount()) return;
    // The position is turned into an index from the front, as in UndoCaption: with four entries,
    // position 1 erases index 2.
    undo_.erase(undo_.begin() + (UndoCount() - 1 - position));
}

void TImageProc::DropAllUndo() { undo_.clear(); }

// Saving an undo entry doesn't touch redo_, so redo entries from before a new operation stay until
// they are dropped.
void TImageProc::DropAllRedo() { redo_.clear(); }

}  // namespace ie
