// Small helpers that the codecs' glue shares.
#pragma once

#include <cstdint>
#include <memory>

#include "core/iedefs.h"

namespace ie {

class TIEBitmap;
class TIEMask;
class TIOParamsVals;

// A transparency mask returned by a reader becomes the image's alpha channel;
// a mask of another size than the bitmap is ignored.
void MaskToAlpha(TIEMask& mask, TIEBitmap& bitmap);

// Bits per sample and samples per pixel of a packed pixel of that many bits
// (1, 4, 8: one sample; 16: three of 5 bits; 24: three; 32: four); other
// counts leave the parameters as they are.
void SetSamplesOfBitCount(TIOParamsVals& params, int32_t bitCount);

// With colour management on, an RGB picture (ie24RGB or ieRGB48) read with a
// profile is brought to the output profile, and the profile is marked as
// applied, as the JPEG reader does for its rows; otherwise the profile only
// travels with the picture.
void ApplyInputProfile(TIEBitmap& target, TIOParamsVals& params);

// How a writer lays out a picture whose parameters ask for one sample.
//
// A colour picture is never written as grey or black and white by accident:
// when the one sample of 1, 4 or 8 bits is what the last read left in the
// parameters (TIOParamsVals::LayoutFromRead: a two-colour GIF or PNG asks for
// 1 bit, any GIF for 8) and the picture holds colour, a format that holds a
// palette writes a palette of the picture's colours, and one that cannot
// writes colour. Grey pictures, and layouts that a caller chose, are written
// as asked (a caller asking for grey or bilevel still gets it).
struct TIEOneSampleChoice {
    enum TKind : uint8_t {
        AsAsked,  // the parameters as they stand
        Palette,  // a palette of Bits bits per index, of the picture's colours
        Colour,   // full colour
    };
    TKind Kind = AsAsked;
    int32_t Bits = 0;
};

// paletteDepths: the index depths the format writes, bit n for n bits
// (IEPaletteDepth(1) | IEPaletteDepth(8) ...), 0 for a format without
// palettes. A palette is the smallest of them that is at least the bits
// asked and holds every colour of the picture, else the largest.
// writerGroup: the format's own group of layout fields (see
// TIOParamsVals::LayoutFromRead), 0 for none.
TIEOneSampleChoice ChooseOneSampleLayout(TIEBitmap& picture, const TIOParamsVals& params, uint32_t paletteDepths,
                                         uint8_t writerGroup = 0);

inline constexpr uint32_t IEPaletteDepth(int32_t bits) {
    return uint32_t(1) << bits;
}

// True for pictures without colour: the grey formats, and palette, RGB and
// 48-bit pictures whose every pixel is grey. CMYK and L*a*b* count as colour.
bool IsGreyPicture(TIEBitmap& picture);

// The number of distinct colours of the picture, counted up to limit + 1.
int32_t CountColours(TIEBitmap& picture, int32_t limit);

// A bilevel copy of a picture that a writer saves in two levels: a picture of
// one or two colours keeps them (stored in twoColours[0] and [1] when it is
// given), any other becomes the conversion's black and white. Null when there
// is no memory for it.
std::unique_ptr<TIEBitmap> BilevelCopy(TIEBitmap& picture, TRGB* twoColours);

// A copy of the picture in another pixel format, the rows a writer makes its
// pixels from; null when there is no memory for it.
std::unique_ptr<TIEBitmap> ConvertedCopy(TIEBitmap& picture, TIEBitmapPixelFormat format);

}  // namespace ie
