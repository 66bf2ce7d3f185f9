// The processing object's fill, clear, canvas and clipboard operations over
// the plain routines of iefill.h.
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "core/iebitmap.h"
#include "core/ieclipboard.h"
#include "core/iemask.h"
#include "proc/iefill.h"
#include "proc/ieproc.h"

namespace ie {

namespace {

// Closes the clipboard on every path once it was opened.
class TClipboardSession {
public:
    // Holds the clipboard only when opening succeeded. A failed open leaves a null pointer, which
    // operator bool reports and the destructor skips, so Close pairs with a successful open.
    TClipboardSession() : clipboard_(OpenClipboardRetrying() ? InstalledClipboard() : nullptr) {}
    ~TClipboardSession() {
        if (clipboard_) clipboard_->Close();
    }
    // A copy would close the same clipboard a second time.
    TClipboardSession(const TClipboardSession&) = delete;
    TClipboardSession& operator=(const TClipboardSession&) = delete;
    IClipboard* operator->() const { return clipboard_; }
    explicit operator bool() const { return clipboard_ != nullptr; }

private:
    IClipboard* clipboard_;
};

// The raw serialisation of a bitmap under the private format; best effort,
// so every failure is silent.
void PutRaw(IClipboard* clipboard, TIEBitmap& bitmap) {
    const uint32_t format = IERawClipboardFormat();
    if (format == 0 || bitmap.HasNoPixels()) return;
    std::vector<uint8_t> block;
    try {
        // A size too large for memory or for the vector gives up on the raw block only; the DIB
        // already placed stays.
        block.resize(size_t(bitmap.RawSize()));
    } catch (const std::bad_alloc&) {
        return;
    } catch (const std::length_error&) {
        return;
    }
    if (!bitmap.WriteRaw(block.data(), int64_t(block.size()))) return;
    clipboard->SetData(format, std::move(block));
}

// A TColor as FillAll's value: through int32, so that a system colour keeps
// its top bit.
double ColorValue(TColor c) {
    // For example, 0x80000005 is passed on as -2147483643, not as 2147483653.
    return double(int32_t(c));
}

}  // namespace

void TImageProc::Fill(uint32_t colour) {
    char caption[64];
    // Red sits in bits 16 to 23 and blue in the low byte, so 0xFF8000 is captioned "Fill (255,
    // 128, 0)".
    std::snprintf(caption, sizeof caption, "Fill (%d, %d, %d)", int((colour >> 16) & 0xFF), int((colour >> 8) & 0xFF),
                  int(colour & 0xFF));
    TSelectionWork work;
    if (!BeginSelectionOperation(AnyPixelFormat, caption, work)) return;
    // The rectangle is relative to work.Bitmap, which may be a temporary copy of the selection's
    // box. The whole rectangle is painted; EndSelectionOperation then brings back just the
    // selected pixels and calls ImageChanged.
    FillRectWithColor(*work.Bitmap, work.X1, work.Y1, work.X2, work.Y2, colour, this, OnProgress);
    EndSelectionOperation(work);
    DoFinishWork();
}

void TImageProc::Clear() {
    // Checked before the undo save, so a refusal leaves no entry, unlike in Fill.
    if (!CanProcess(AnyPixelFormat)) return;
    if (autoUndo_) SaveUndoCaptioned("Clear", ieuImage);
    bitmap_->FillAll(ColorValue(Background()));
    ImageChanged();
    DoFinishWork();
}

void TImageProc::ImageResize(int32_t newWidth, int32_t newHeight, int32_t alpha, int32_t horizontalAlignment,
                             int32_t verticalAlignment) {
    if (!CanProcess(AnyPixelFormat) || bitmap_->HasNoPixels()) return;
    if (newWidth <= 0 || newHeight <= 0) return;
    // An unchanged size ends here whatever alpha says, with no undo entry and no events.
    if (newWidth == bitmap_->Width() && newHeight == bitmap_->Height()) return;
    if (autoUndo_)
        SaveUndoCaptioned("ImageResize " + std::to_string(newWidth) + "," + std::to_string(newHeight), ieuImage);
    // A single pixel is painted over with the background before the canvas grows. Clear fires its
    // own change and finish events, so listeners get them twice in this case.
    if (bitmap_->Width() <= 1 && bitmap_->Height() <= 1) Clear();
    // The channel must exist before the canvas grows, so that the added area can take the alpha
    // value.
    if (alpha < 255) bitmap_->EnsureAlphaChannel();
    if (!bitmap_->ResizeCanvas(newWidth, newHeight, ColorValue(Background()), alpha, horizontalAlignment,
                               verticalAlignment))
        throw std::bad_alloc();
    ImageChanged();
    DoFinishWork();
}

bool TImageProc::PutOnClipboard(bool alsoRaw) {
    if (!CanProcess(AnyPixelFormat)) return false;
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    TIEMask* mask = nullptr;
    // Delegates before a session is opened here, because PutImageOnClipboard opens its own.
    if (!GetSelectionInfo(x1, y1, x2, y2, mask)) return PutImageOnClipboard(alsoRaw);
    TClipboardSession clipboard;
    if (!clipboard) return false;
    clipboard->Empty();
    // A mask that selects nothing counts as no mask, and the rectangle is copied instead.
    const bool masked = mask && !mask->HasNoSelection();
    std::vector<uint8_t> dib = masked ? MaskedSelectionToDIB(*bitmap_, *mask, Background(), GetDpiX(), GetDpiY())
                                      : CopyBitmaptoDIBEx(*bitmap_, x1, y1, x2, y2, GetDpiX(), GetDpiY());
    if (dib.empty() || !clipboard->SetData(CF_DIB, std::move(dib))) return false;
    if (alsoRaw) {
        // The same area as the DIB: the mask's box with its shape as alpha,
        // or the selection's rectangle.
        TIEBitmap area;
        bool ok = false;
        if (masked) {
            ok = bitmap_->CopyMaskedArea(area, *mask);
        } else if (x2 > x1 && y2 > y1 && area.AllocateImage(x2 - x1, y2 - y1, bitmap_->PixelFormat())) {
            // Palette pictures store indices, so the copied pixels need the same palette to keep
            // their colours.
            bitmap_->CopyPaletteTo(&area);
            // x2 and y2 are exclusive: x1 = 10 and x2 = 30 copy 20 columns to the left edge of the
            // area.
            bitmap_->CopyRectangleTo(area, x1, y1, x2 - x1, y2 - y1, 0, 0);
            ok = true;
        }
        if (ok) PutRaw(clipboard.operator->(), area);
    }
    return true;
}

bool TImageProc::PutImageOnClipboard(bool alsoRaw) {
    if (!CanProcess(AnyPixelFormat)) return false;
    TClipboardSession clipboard;
    if (!clipboard) return false;
    clipboard->Empty();
    // The four zeros stand for the whole picture.
    std::vector<uint8_t> dib = CopyBitmaptoDIBEx(*bitmap_, 0, 0, 0, 0, GetDpiX(), GetDpiY());
    if (dib.empty() || !clipboard->SetData(CF_DIB, std::move(dib))) return false;
    if (alsoRaw) PutRaw(clipboard.operator->(), *bitmap_);
    return true;
}

}  // namespace ie
