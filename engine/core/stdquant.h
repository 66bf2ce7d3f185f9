// Palette reduction: TIEQuantizer turns an image into a palette of at most 256
// colours and maps colours to palette indices. Palette writers, palette
// conversion and the image buffer's conversion to ie8p create one over the
// image with the wanted colour count, take the palette, ask PaletteIndexOf for
// every pixel and free it.
//
// What the palette is made of:
//   - a grey image (an ie8p image whose palette is all grey, an ie24RGB,
//     RGBA32 or ieRGB48 image whose pixels are all grey, and any image of
//     another format): the ramp entry i = trunc(256 / count × i); indices are
//     trunc(R × count / 256);
//   - a colour ie8p image: its own first `count` entries;
//   - a colour image with at most `count` distinct colours: those colours, in
//     order of first appearance (top row first, left to right); indices exact;
//   - any other colour image: median cut or the neural net, as the engine
//     globals QuantizerMethod and NeuralNetQuality choose.
// Entries the image does not fill are zero, so nothing undefined reaches a file.
// Runs on the caller's thread and takes no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/iedefs.h"
#include "core/neurquant.h"

namespace ie {

class TIEBitmap;

// ---------------------------------------------------------------------------
// Median cut

// One box of colour space, in 5-bit bins (0..31) per channel (R, G, B).
struct TMedianCutBox {
    double Variance = 0;  // summed over the channels, per pixel of the image
    double Mean[3] = {};  // per channel, in bins
    int64_t Count = 0;
    int64_t Hist[3][32] = {};
    int32_t Lo[3] = {}, Hi[3] = {};  // bins; Hi exclusive
};

struct TMedianCutContext {
    // Pixel counts and channel sums per cell (R div 8) × 1024 + (G div 8) × 32 + B div 8.
    std::vector<int64_t> Histogram;
    std::vector<int64_t> Sums;  // 3 per cell: R, G, B
    std::vector<TMedianCutBox> Boxes;
    // Palette index per cell.
    std::vector<uint8_t> InverseMap;
    int64_t Total = 0;
    int32_t Wanted = 0;
    int32_t BoxCount = 0;
};

// Splits the source's colours into at most `count` (1..256) boxes and writes
// their mean colours to palette[0..boxes). Null for a format that is not read
// as B, G, R (see CreateNeuralNetPalette), an empty image or a count outside
// 1..256 (the palette is then not touched).
std::unique_ptr<TMedianCutContext> CreateMedianCutPalette(TIEBitmap& source, TRGB* palette, int32_t count);
// The palette index of the colour's cell (colour as 0x00RRGGBB). Colours the
// image does not have get the nearest box colour.
int32_t MedianCutIndex(const TMedianCutContext& context, uint32_t rgb);

// ---------------------------------------------------------------------------
// The quantizer

class TIEQuantizer : public TObject {
public:
    // Which reducer made the palette.
    enum TReducer : int32_t { qrNone = -1, qrNeuralNet = 0, qrMedianCut = 1 };

    // Computes the palette at once into palette[0..colorCount). A count above
    // 256 makes 256 colours (the rest of the caller's entries are zeroed); a
    // count below 1 writes nothing and every index is 0.
    TIEQuantizer(TIEBitmap& source, TRGB* palette, int32_t colorCount);
    ~TIEQuantizer() override;
    TIEQuantizer(const TIEQuantizer&) = delete;
    TIEQuantizer& operator=(const TIEQuantizer&) = delete;

    // Always an index of the palette made (0..ColorCount()-1, 0 when there is
    // none): colours the palette lacks get the nearest entry.
    int32_t PaletteIndexOf(TRGB color) const;

    // The source was grey: the palette is the grey ramp (or a grey ie8p
    // image's own) and indices follow the red byte.
    bool Grey() const { return grey_; }
    bool HasExactPalette() const { return exactCount_ >= 0; }
    TReducer Reducer() const { return reducer_; }
    int32_t ColorCount() const { return count_; }

private:
    int32_t ExactIndexOf(TRGB color) const;

    TReducer reducer_ = qrNone;
    std::unique_ptr<TMedianCutContext> medianCut_;
    std::unique_ptr<TNeuralNetContext> neuralNet_;
    bool grey_ = false;
    // The image's own colours: a hash of colour → first index, -1 when unused.
    int32_t exactCount_ = -1;
    std::vector<TRGB> exactPalette_;
    std::vector<uint32_t> exactKeys_;
    std::vector<int16_t> exactValues_;
    // A colour ie8p source's palette (PaletteIndexOf looks colours up in it).
    std::vector<TRGB> sourcePalette_;
    int32_t count_ = 0;
};

// ---------------------------------------------------------------------------
// Shared by the reducers

// Rows of a colour image as B, G, R triples: ie24RGB rows as they are, RGBA32
// and ieRGB48 rows converted into a work row. Valid() is false for other
// formats and empty images. The source is only read (a file-located image
// writes nothing back); the reader must not outlive it.
class TIEQuantizerRows {
public:
    explicit TIEQuantizerRows(TIEBitmap& source);
    ~TIEQuantizerRows();
    TIEQuantizerRows(const TIEQuantizerRows&) = delete;
    TIEQuantizerRows& operator=(const TIEQuantizerRows&) = delete;

    bool Valid() const { return valid_; }
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    // Row y (0 = top); stays valid until the next call.
    const TRGB* Row(int32_t y);

private:
    TIEBitmap& source_;
    uint8_t savedAccess_;
    bool valid_ = false;
    int32_t width_ = 0, height_ = 0;
    TIEBitmapPixelFormat format_ = NoPixelFormat;
    std::vector<TRGB> work_;
};

}  // namespace ie
