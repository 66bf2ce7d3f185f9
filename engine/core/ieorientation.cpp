/*
 * Turns a bitmap upright by building a second bitmap of the turned size, filling it from the first
 * and moving its content back into the caller's object. TransformPixels picks a byte or a bit
 * routine by pixel depth, and both take mirroring and transposing from one TMapping, which holds
 * the orientation code and the source's size. Codes 2 to 4 work row by row; codes 5 to 8 turn
 * source columns into target rows, up to 64 target rows at a time. An alpha channel runs through
 * the same routines with the same code, so it stays aligned with its pixels.
 */
#include "core/ieorientation.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/iebitmap.h"
#include "core/iecolorutils.h"

namespace ie {

namespace {

// Target pixel (x, y) of the upright picture comes from source pixel
// (SourceX, SourceY). For the transposing codes the target's row y is a source
// column and its column x a source row.
struct TMapping {
    int32_t orientation, width, height;  // of the source
    bool Transposes() const { return OrientationSwapsSides(orientation); }
    // Code 3 answers true here and in MirrorY, which together make the half turn. Codes 5 to 8
    // answer false in both, since they take their direction from ColumnOfTargetRow.
    bool MirrorX() const { return orientation == 2 || orientation == 3; }
    bool MirrorY() const { return orientation == 3 || orientation == 4; }
    // Transposing codes: the source column that target row y holds.
    int32_t ColumnOfTargetRow(int32_t y) const { return orientation == 5 || orientation == 6 ? y : width - 1 - y; }
};

// Rows of the target handled together by the transposing codes: every source
// row is read once per band, and the band's target rows stay mapped.
constexpr int32_t kBand = 64;

template <int N>
inline void CopyPixel(uint8_t* dst, const uint8_t* src) {
    std::memcpy(dst, src, N);
}

template <int N>
void TransformBytes(TIEBitmap& source, TIEBitmap& target, const TMapping& m) {
    const int32_t tw = target.Width(), th = target.Height();
    if (!m.Transposes()) {
        for (int32_t y = 0; y < th; ++y) {
            const uint8_t* src = source.RowPointer(m.MirrorY() ? m.height - 1 - y : y);
            uint8_t* dst = target.RowPointer(y);
            if (!m.MirrorX()) {
                std::memcpy(dst, src, size_t(tw) * N);
            } else {
                // Starts at the last pixel of the source row and walks back: 4 pixels of 3 bytes
                // begin at byte 9.
                const uint8_t* s = src + size_t(tw - 1) * N;
                for (int32_t x = 0; x < tw; ++x, dst += N, s -= N) CopyPixel<N>(dst, s);
            }
        }
        return;
    }
    uint8_t* rows[kBand];
    for (int32_t y0 = 0; y0 < th; y0 += kBand) {
        // The last band may be shorter: 100 target rows give bands of 64 and 36.
        const int32_t n = std::min(kBand, th - y0);
        for (int32_t k = 0; k < n; ++k) rows[k] = target.LockRow(y0 + k);
        // The band's source columns run forwards (5, 6) or backwards (7, 8) with y.
        const int32_t firstColumn = m.ColumnOfTargetRow(y0);
        const int32_t columnStep = m.orientation == 5 || m.orientation == 6 ? 1 : -1;
        for (int32_t sy = 0; sy < m.height; ++sy) {
            const uint8_t* src = source.RowPointer(sy) + ptrdiff_t(firstColumn) * N;
            // A source row becomes one target column. With code 6 and a source 3 wide and 2 high,
            // source row 0 lands in target column 2 - 1 - 0 = 1, so stored pixel (0, 0) ends at
            // the upper right of the 2 by 3 picture.
            const size_t x = size_t(m.orientation == 5 || m.orientation == 8 ? sy : m.height - 1 - sy);
            for (int32_t k = 0; k < n; ++k, src += ptrdiff_t(columnStep) * N) CopyPixel<N>(rows[k] + x * N, src);
        }
        for (int32_t k = 0; k < n; ++k) target.UnlockRow(y0 + k);
    }
}

void TransformBits(TIEBitmap& source, TIEBitmap& target, const TMapping& m) {
    const int32_t tw = target.Width(), th = target.Height();
    if (!m.Transposes()) {
        for (int32_t y = 0; y < th; ++y) {
            const uint8_t* src = source.RowPointer(m.MirrorY() ? m.height - 1 - y : y);
            uint8_t* dst = target.RowPointer(y);
            if (!m.MirrorX()) {
                std::memcpy(dst, src, size_t((int64_t(tw) + 7) / 8));
            } else {
                // Mirroring reverses the bits inside each byte as well as the byte order, and a
                // width that is no multiple of 8 shifts them too, so pixels move one at a time.
                for (int32_t x = 0; x < tw; ++x) PutPixelBit(dst, x, GetPixelBit(src, tw - 1 - x));
            }
        }
        return;
    }
    uint8_t* rows[kBand];
    for (int32_t y0 = 0; y0 < th; y0 += kBand) {
        const int32_t n = std::min(kBand, th - y0);
        for (int32_t k = 0; k < n; ++k) rows[k] = target.LockRow(y0 + k);
        for (int32_t sy = 0; sy < m.height; ++sy) {
            const uint8_t* src = source.RowPointer(sy);
            const int32_t x = m.orientation == 5 || m.orientation == 8 ? sy : m.height - 1 - sy;
            for (int32_t k = 0; k < n; ++k) PutPixelBit(rows[k], x, GetPixelBit(src, m.ColumnOfTargetRow(y0 + k)));
        }
        for (int32_t k = 0; k < n; ++k) target.UnlockRow(y0 + k);
    }
}

// Fills target (allocated at the turned size, same format) from source.
void TransformPixels(TIEBitmap& source, TIEBitmap& target, int32_t orientation) {
    const TMapping m{orientation, source.Width(), source.Height()};
    TIEAccessScope readOnly(source, iebaRead);
    TIEAccessScope writeOnly(target, iebaWrite);
    // Only the depth matters, because pixels are moved without being interpreted: a palette index,
    // a float or a CMYK pixel arrives with its bytes unchanged.
    switch (source.BitsPerPixel()) {
        case 1:
            TransformBits(source, target, m);
            break;
        case 8:
            TransformBytes<1>(source, target, m);
            break;
        case 16:
            TransformBytes<2>(source, target, m);
            break;
        case 24:
            TransformBytes<3>(source, target, m);
            break;
        case 32:
            TransformBytes<4>(source, target, m);
            break;
        case 48:
            TransformBytes<6>(source, target, m);
            break;
        default:
            break;
    }
}

}  // namespace

void ApplyExifOrientation(TIEBitmap& bitmap, int32_t orientation) {
    if (orientation < 2 || orientation > 8) return;
    const int32_t w = bitmap.Width(), h = bitmap.Height();
    if (w <= 0 || h <= 0) return;
    const bool swap = OrientationSwapsSides(orientation);
    const int32_t tw = swap ? h : w, th = swap ? w : h;

    TIEBitmap turned;
    turned.SetRowAlignment(bitmap.RowAlignment());
    turned.SetBilevelMethod(bitmap.BilevelMethod());
    turned.SetAllocator(bitmap.Allocator());
    // Allocation comes before any change to the caller's bitmap, so this exception leaves it as it
    // was.
    if (!turned.AllocateImage(tw, th, bitmap.PixelFormat())) throw std::bad_alloc();
    TransformPixels(bitmap, turned, orientation);
    bitmap.CopyPaletteTo(&turned);

    if (bitmap.AlphaChannelPresent()) {
        TIEBitmap& alpha = *bitmap.AlphaChannel();
        auto turnedAlpha = TIEBitmap::CreateAlphaChannel(tw, th, alpha.Location());
        TransformPixels(alpha, *turnedAlpha, orientation);
        turnedAlpha->SetFull(alpha.Full());
        turned.AttachAlphaChannel(std::move(turnedAlpha));
    }
    // Moving pixels around cannot change whether all of them are white, so the flag carries over
    // without a scan.
    turned.SetFull(bitmap.Full());
    // Read before the move replaces the bitmap's content, and put back afterwards.
    const int32_t paletteUsed = bitmap.PaletteUsed();
    turned.MoveContentTo(&bitmap);
    bitmap.SetPaletteUsed(paletteUsed);
    bitmap.SetChanged(true);
}

}  // namespace ie
