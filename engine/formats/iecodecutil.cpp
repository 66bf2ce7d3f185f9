/*
 * Moves picture data between the codecs and the engine's bitmaps and parameters. After a read, the
 * transparency, bit counts and colour profile that a codec found go into the bitmap or its
 * parameters. Before a write, the pixels are tested for grey and their colours counted, and the
 * result decides between the layout asked for, a palette and full colour. Copies are new bitmaps
 * that the caller owns, and a null one means failure.
 */
#include "formats/iecodecutil.h"

#include <cstring>
#include <unordered_set>
#include <vector>

#include "core/iebitmap.h"
#include "core/iecolorutils.h"
#include "core/ieglobals.h"
#include "core/iemask.h"
#include "meta/ieicc.h"
#include "meta/ieparams.h"

namespace ie {

void MaskToAlpha(TIEMask& mask, TIEBitmap& bitmap) {
    // The size test also bounds the copy below, which moves Width() bytes a row, one per pixel.
    if (!mask.HasMap() || mask.Width() != bitmap.Width() || mask.Height() != bitmap.Height()) return;
    TIEBitmap* alpha = bitmap.EnsureAlphaChannel();
    if (!alpha) return;
    for (int32_t y = 0; y < mask.Height(); ++y)
        std::memcpy(alpha->RowPointer(y), mask.RowPointer(y), size_t(mask.Width()));
    alpha->UpdateAlphaFull();
}

void SetSamplesOfBitCount(TIOParamsVals& params, int32_t bitCount) {
    switch (bitCount) {
        case 1:
            params.BitsPerSample = 1, params.SamplesPerPixel = 1;
            break;
        case 4:
            params.BitsPerSample = 4, params.SamplesPerPixel = 1;
            break;
        case 8:
            params.BitsPerSample = 8, params.SamplesPerPixel = 1;
            break;
        case 16:
            // Three samples of 5 bits account for 15 of the 16 bits.
            params.BitsPerSample = 5, params.SamplesPerPixel = 3;
            break;
        case 24:
            params.BitsPerSample = 8, params.SamplesPerPixel = 3;
            break;
        case 32:
            params.BitsPerSample = 8, params.SamplesPerPixel = 4;
            break;
        default:
            break;
    }
}

void ApplyInputProfile(TIEBitmap& target, TIOParamsVals& params) {
    TIEICC* input = params.InputICCProfile();
    // The Applied test keeps pixels that were already brought to the output profile from being
    // converted a second time.
    if (!IEGlobals().ColorManagement || !input || !input->IsValid() || input->Applied) return;
    if (target.PixelFormat() != ie24RGB && target.PixelFormat() != ieRGB48) return;
    TIEICC& output = params.GetOutputICCProfile();
    if (output.IsValid()) input->ConvertBitmap(target, target.PixelFormat(), output);
}

bool IsGreyPicture(TIEBitmap& picture) {
    switch (picture.PixelFormat()) {
        case ie1g:
        case ie8g:
        case Grey16:
        case ie32f:
            return true;
        case ie8p:
        case ie24RGB:
        case RGBA32:
        case ieRGB48:
            return picture.IsGreyImage();
        default:
            return false;
    }
}

int32_t CountColours(TIEBitmap& picture, int32_t limit) {
    const int32_t w = picture.Width(), h = picture.Height();
    if (w <= 0 || h <= 0) return 0;
    std::unordered_set<uint32_t> seen;
    std::vector<TRGB> row(static_cast<size_t>(w));
    for (int32_t y = 0; y < h; ++y) {
        ReadRowAsRGB(picture, y, row.data());
        // No packed colour has its top byte set, so this start value matches none and the first
        // pixel of a row always reaches the set. After it, runs of one colour skip the lookup.
        uint32_t last = 0xFFFFFFFF;
        for (const TRGB c : row) {
            const uint32_t v = uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
            if (v == last) continue;
            last = v;
            if (seen.insert(v).second && int32_t(seen.size()) > limit) return limit + 1;
        }
    }
    return int32_t(seen.size());
}

TIEOneSampleChoice ChooseOneSampleLayout(TIEBitmap& picture, const TIOParamsVals& params, uint32_t paletteDepths,
                                         uint8_t writerGroup) {
    const int32_t bits = params.BitsPerSample;
    if (params.SamplesPerPixel != 1 || (bits != 1 && bits != 4 && bits != 8)) return {};
    // The flag is tested first, so the pixel scan runs only for a layout left by a read.
    if (!params.LayoutFromRead(writerGroup) || IsGreyPicture(picture)) return {};
    if (paletteDepths == 0) return {TIEOneSampleChoice::Colour, 0};
    // An index has at most 8 bits, so counting stops at 257, which fits no depth and leads to the
    // largest one.
    const int32_t colours = CountColours(picture, 256);
    int32_t largest = 0;
    for (int32_t d = 1; d <= 8; ++d) {
        if (!(paletteDepths & IEPaletteDepth(d))) continue;
        largest = d;
        // With 1 bit asked, 20 colours and depths 1, 4 and 8, the sizes 2 and 16 are too small and
        // 256 fits, so Bits is 8.
        if (d >= bits && (int32_t(1) << d) >= colours) return {TIEOneSampleChoice::Palette, d};
    }
    return {TIEOneSampleChoice::Palette, largest};
}

std::unique_ptr<TIEBitmap> BilevelCopy(TIEBitmap& picture, TRGB* twoColours) {
    TRGB c0, c1;
    std::unique_ptr<TIEBitmap> copy = ReduceTwoColorsToBilevel(picture, c0, c1);
    if (copy) {
        if (twoColours) twoColours[0] = c0, twoColours[1] = c1;
        return copy;
    }
    // On this path twoColours is left as the caller set it.
    copy = std::make_unique<TIEBitmap>();
    if (!copy->Assign(&picture) || !copy->ConvertPixelFormat(ie1g)) return nullptr;
    return copy;
}

std::unique_ptr<TIEBitmap> ConvertedCopy(TIEBitmap& picture, TIEBitmapPixelFormat format) {
    std::unique_ptr<TIEBitmap> copy = TIEBitmap::CreateSized(picture.Width(), picture.Height(), format);
    if (!copy || copy->Width() != picture.Width() || !copy->ConvertFrom(&picture)) return nullptr;
    return copy;
}

}  // namespace ie
