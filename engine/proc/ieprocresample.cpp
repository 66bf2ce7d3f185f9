// The processing object's resampling operations over the plain routines of
// ieresample.h.
#include <algorithm>
#include <cstdio>
#include <limits>
#include <new>

#include "core/iebitmap.h"
#include "proc/ieproc.h"
#include "core/ieresample.h"

namespace ie {

void TImageProc::Resample(int32_t newWidth, int32_t newHeight, TResampleFilter filter) {
    if (!CanProcess(AnyPixelFormat)) return;
    if (bitmap_->Width() == 0 || bitmap_->Height() == 0) return;
    if (newWidth == bitmap_->Width() && newHeight == bitmap_->Height()) return;
    // Both sides derived from each other give no size: nothing to resample
    // (and no undo entry for it).
    if (newWidth < 0 && newHeight < 0) return;
    if (autoUndo_) {
        char caption[64];
        std::snprintf(caption, sizeof caption, "Resample %d, %d", int(newWidth), int(newHeight));
        SaveUndoCaptioned(caption, ieuImage);
    }
    TIEBitmap result;
    ResampleTo(&result, newWidth, filter, newHeight);
    if (result.HasNoPixels()) return;
    if (!bitmap_->Assign(&result)) throw std::bad_alloc();
    ImageChanged();
    DoFinishWork();
}

void TImageProc::ResampleTo(TIEBitmap* target, int32_t newWidth, TResampleFilter filter, int32_t newHeight) {
    if (!target || !CanProcess(AnyPixelFormat)) return;
    const int64_t cw = bitmap_->Width(), ch = bitmap_->Height();
    if (cw == 0 || ch == 0 || (newWidth < 0 && newHeight < 0)) return;
    // Each side derived from the other's resolved value, in 64 bits.
    auto resolve = [](int32_t requested, int64_t current) {
        return requested < 0 ? -int64_t(requested) : requested == 0 ? current : int64_t(requested);
    };
    int64_t w = 0, h = 0;
    if (newWidth == -1) {
        h = resolve(newHeight, ch);
        w = std::max<int64_t>(1, h * cw / ch);
    } else {
        w = std::max<int64_t>(1, resolve(newWidth, cw));
        h = newHeight == -1 ? std::max<int64_t>(1, w * ch / cw) : std::max<int64_t>(1, resolve(newHeight, ch));
    }
    if (w > std::numeric_limits<int32_t>::max() || h > std::numeric_limits<int32_t>::max()) throw std::bad_alloc();

    // A target that is the work bitmap itself receives the result afterwards.
    TIEBitmap separate;
    TIEBitmap* into = target == bitmap_ ? &separate : target;
    if (!into->AllocateImage(int32_t(w), int32_t(h), bitmap_->PixelFormat())) throw std::bad_alloc();
    ResampleDispatch(*bitmap_, *into, filter, this, OnProgress);
    if (into != target && !target->Assign(into)) throw std::bad_alloc();
    DoFinishWork();
}

}  // namespace ie
