/*
 * Maps the colours of an image to a palette of at most 256 entries and answers which entry stands
 * for a colour. The quantizer's constructor does all the reducing, from exact answers (own
 * palette, full grey ramp, the distinct colours) down to the lossy reducers, and the members it
 * fills decide which lookup PaletteIndexOf uses. The median cut counts pixels in a coarse grid of
 * colour cells, splits boxes of cells, averages each box into an entry and leaves a cell-to-index
 * table, so its lookup is one array read.
 */
#include "core/stdquant.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/iebitmap.h"
#include "core/iecolorutils.h"
#include "core/ieglobals.h"
#include "core/ienumeric.h"

namespace ie {

namespace {

constexpr int32_t kCells = 32768;
// The score of a split that cannot be made; also the bar a split must pass.
constexpr double kNoSplit = 17523.6;
// The exact-palette hash: a power of two well above 2 × 256 keeps the probes short.
constexpr uint32_t kHashSize = 1024;
// Bit 24 lies above the three colour bytes, so no key is 0, not even black's, and 0 can mark a
// free slot.
constexpr uint32_t kUsedKey = 0x1000000;

// Keeps the top five bits of each channel, red highest: (255, 128, 7) gives 31 × 1024 + 16 × 32 +
// 0 = 32256. Code that takes a cell apart by shifts of 10 and 5 relies on this layout.
inline int32_t CellOf(int32_t r, int32_t g, int32_t b) {
    return (r >> 3) * 1024 + (g >> 3) * 32 + (b >> 3);
}

// The product wraps at 32 bits and its top ten bits are the slot, 0..1023. The shift is tied to
// kHashSize: change them together.
inline uint32_t HashOf(uint32_t key) {
    return (key * 2654435761u) >> 22;
}

// --- median cut ------------------------------------------------------------

void ComputeStatistics(TMedianCutBox& box, int64_t total) {
    // Spread is the sum of squares less count × mean², summed over the channels. One pixel in bin
    // 2 and one in bin 4 give 20 - 2 × 9 = 2.
    double variance = 0;
    for (int c = 0; c < 3; ++c) {
        double sum = 0, squares = 0;
        for (int32_t j = box.Lo[c]; j < box.Hi[c]; ++j) {
            sum += double(j) * double(box.Hist[c][j]);
            squares += double(j) * double(j) * double(box.Hist[c][j]);
        }
        const double mean = box.Count > 0 ? sum / double(box.Count) : 0;
        box.Mean[c] = mean;
        variance += squares - mean * mean * double(box.Count);
    }
    // Divided by the image's pixels, not the box's, so that variances of different boxes can be
    // compared and added: the 2 above is 0.5 in an image of 4 pixels.
    box.Variance = total > 0 ? variance / double(total) : 0;
}

// The box's channel histograms and count from the cell histogram over its
// bounds; then its bounds are shrunk to the occupied bins.
void FillFromHistogram(TMedianCutBox& box, const std::vector<int64_t>& histogram, int64_t total) {
    // A half starts as a copy of its parent, whose counts must go first.
    std::memset(box.Hist, 0, sizeof box.Hist);
    box.Count = 0;
    for (int32_t r = box.Lo[0]; r < box.Hi[0]; ++r)
        for (int32_t g = box.Lo[1]; g < box.Hi[1]; ++g) {
            const int64_t* cell = histogram.data() + r * 1024 + g * 32;
            for (int32_t b = box.Lo[2]; b < box.Hi[2]; ++b) {
                const int64_t h = cell[b];
                if (!h) continue;
                box.Hist[0][r] += h;
                box.Hist[1][g] += h;
                box.Hist[2][b] += h;
                box.Count += h;
            }
        }
    // Tight bounds leave the empty margins to be mapped to their nearest colour later, not to this
    // box.
    for (int c = 0; c < 3; ++c) {
        int32_t lo = box.Lo[c], hi = box.Hi[c];
        while (lo < hi && box.Hist[c][lo] == 0) ++lo;
        while (hi > lo && box.Hist[c][hi - 1] == 0) --hi;
        box.Lo[c] = lo;
        box.Hi[c] = hi;
    }
    ComputeStatistics(box, total);
}

// The cut of a box along channel c, or -1 when none leaves pixels in both halves.
int32_t FindCut(const TMedianCutBox& box, int c) {
    const int32_t lo = box.Lo[c], hi = box.Hi[c];
    if (hi <= lo + 1) return -1;
    const double m = box.Mean[c];
    const double n = double(box.Count);
    // Cuts are tried from halfway between the low edge and the mean to halfway between the mean
    // and the high edge: bounds 0 and 32 with mean 10 give 5..21.
    const int32_t a = std::max(lo, Round((lo + m) / 2));
    const int32_t b = std::min(hi - 1, Round((m + hi) / 2));
    double count = 0;
    for (int32_t j = lo; j < a; ++j) count += double(box.Hist[c][j]);
    double t = 0, bestScore = -1;
    int32_t cut = -1;
    for (int32_t s = a; s <= b; ++s) {
        count += double(box.Hist[c][s]);
        t += double(box.Hist[c][s]) * s / n;
        // With every pixel at or below s the upper half would be empty and n - count a zero
        // divisor; with none, the lower half would be empty. Both are passed over.
        if (count >= n) break;
        if (count <= 0) continue;
        const double score = count / (n - count) * (m - t) * (m - t);
        if (score > bestScore) {
            bestScore = score;
            cut = s;
        }
    }
    return cut;
}

// Each turn takes the box of greatest variance, tries a cut on each channel and keeps the one
// whose halves have the least variance together. A turn either adds a box or sets a variance to 0,
// so the loop ends, possibly with fewer boxes than wanted.
void SplitBoxes(TMedianCutContext& ctx) {
    while (ctx.BoxCount < ctx.Wanted) {
        int32_t pick = -1;
        double largest = 0;
        for (int32_t i = 0; i < ctx.BoxCount; ++i)
            if (ctx.Boxes[size_t(i)].Variance > largest) {
                largest = ctx.Boxes[size_t(i)].Variance;
                pick = i;
            }
        if (pick < 0) return;
        // The reference stays valid because the vector already has its full size; boxes are added
        // without growing it.
        TMedianCutBox& box = ctx.Boxes[size_t(pick)];
        TMedianCutBox halves[3][2];
        double score[3];
        for (int c = 0; c < 3; ++c) {
            score[c] = kNoSplit;
            const int32_t s = FindCut(box, c);
            if (s < 0) continue;
            halves[c][0] = box;
            halves[c][1] = box;
            halves[c][0].Hi[c] = s + 1;
            halves[c][1].Lo[c] = s + 1;
            FillFromHistogram(halves[c][0], ctx.Histogram, ctx.Total);
            FillFromHistogram(halves[c][1], ctx.Histogram, ctx.Total);
            score[c] = halves[c][0].Variance + halves[c][1].Variance;
        }
        int best = -1;
        // Bins end at 31, so three channels sum to at most 3 × 15.5² = 720.75 and any split that
        // was made passes the bar. On ties the earlier channel wins.
        for (int c = 0; c < 3; ++c)
            if (score[c] < kNoSplit && (best < 0 || score[c] < score[best])) best = c;
        if (best < 0) {
            // Keeps this box from being picked again without end.
            box.Variance = 0;
            continue;
        }
        // The lower half replaces its parent and the upper goes to the end, so the boxes stay
        // disjoint and together hold every pixel.
        box = halves[best][0];
        ctx.Boxes[size_t(ctx.BoxCount++)] = halves[best][1];
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Rows of the source

TIEQuantizerRows::TIEQuantizerRows(TIEBitmap& source) : source_(source), savedAccess_(source.Access()) {
    format_ = source.PixelFormat();
    width_ = source.Width();
    height_ = source.Height();
    valid_ = width_ > 0 && height_ > 0 && (format_ == ie24RGB || format_ == RGBA32 || format_ == ieRGB48);
    if (!valid_) return;
    source_.SetAccess(iebaRead);
    if (format_ != ie24RGB) work_.resize(size_t(width_));
}

TIEQuantizerRows::~TIEQuantizerRows() {
    source_.SetAccess(savedAccess_);
}

// An ie24RGB row points straight into the image; the other formats overwrite one work row, so two
// rows cannot be held at once.
const TRGB* TIEQuantizerRows::Row(int32_t y) {
    if (format_ == ie24RGB) return reinterpret_cast<const TRGB*>(source_.RowPointer(y));
    ReadRowAsRGB(source_, y, work_.data());
    return work_.data();
}

// ---------------------------------------------------------------------------
// Median cut

std::unique_ptr<TMedianCutContext> CreateMedianCutPalette(TIEBitmap& source, TRGB* palette, int32_t count) {
    if (!palette || count < 1 || count > 256) return nullptr;
    TIEQuantizerRows rows(source);
    if (!rows.Valid()) return nullptr;
    auto ctx = std::make_unique<TMedianCutContext>();
    ctx->Histogram.assign(kCells, 0);
    ctx->Sums.assign(size_t(kCells) * 3, 0);
    ctx->Boxes.resize(size_t(count));
    ctx->InverseMap.assign(kCells, 0);
    ctx->Wanted = count;
    for (int32_t y = 0; y < rows.Height(); ++y) {
        const TRGB* row = rows.Row(y);
        for (int32_t x = 0; x < rows.Width(); ++x) {
            const TRGB c = row[x];
            const int32_t cell = CellOf(c.r, c.g, c.b);
            ++ctx->Histogram[size_t(cell)];
            int64_t* sum = &ctx->Sums[size_t(cell) * 3];
            sum[0] += c.r;
            sum[1] += c.g;
            sum[2] += c.b;
        }
    }
    ctx->Total = int64_t(rows.Width()) * rows.Height();

    TMedianCutBox& first = ctx->Boxes[0];
    for (int c = 0; c < 3; ++c) {
        first.Lo[c] = 0;
        first.Hi[c] = 32;
    }
    // The first box spans the whole grid, so each cell number is simply taken apart: 32256 is red
    // bin 31, green bin 16, blue bin 0.
    for (int32_t cell = 0; cell < kCells; ++cell) {
        const int64_t h = ctx->Histogram[size_t(cell)];
        first.Hist[0][cell >> 10] += h;
        first.Hist[1][(cell >> 5) & 31] += h;
        first.Hist[2][cell & 31] += h;
    }
    first.Count = ctx->Total;
    ComputeStatistics(first, ctx->Total);
    ctx->BoxCount = 1;
    SplitBoxes(*ctx);

    // Each box's colour is the mean of its pixels' own values: bin units times
    // 8 would darken every colour, white to 248.
    for (int32_t i = 0; i < ctx->BoxCount; ++i) {
        const TMedianCutBox& box = ctx->Boxes[size_t(i)];
        int64_t sum[3] = {0, 0, 0};
        for (int32_t r = box.Lo[0]; r < box.Hi[0]; ++r)
            for (int32_t g = box.Lo[1]; g < box.Hi[1]; ++g)
                for (int32_t b = box.Lo[2]; b < box.Hi[2]; ++b) {
                    const int32_t cell = r * 1024 + g * 32 + b;
                    // Boxes do not overlap, so a cell is written once here; empty cells inside a
                    // box share its index. At most 256 boxes exist, so an index fits a byte.
                    ctx->InverseMap[size_t(cell)] = uint8_t(i);
                    for (int c = 0; c < 3; ++c) sum[c] += ctx->Sums[size_t(cell) * 3 + c];
                }
        uint8_t v[3] = {0, 0, 0};
        if (box.Count > 0)
            for (int c = 0; c < 3; ++c) v[c] = uint8_t(std::clamp(Round(double(sum[c]) / double(box.Count)), 0, 255));
        palette[i] = MakeRGB(v[0], v[1], v[2]);
    }
    // Cells outside every box hold colours the image lacks; they get the
    // nearest box colour instead of box 0's.
    std::vector<uint8_t> inBox(kCells, 0);
    for (int32_t i = 0; i < ctx->BoxCount; ++i) {
        const TMedianCutBox& box = ctx->Boxes[size_t(i)];
        for (int32_t r = box.Lo[0]; r < box.Hi[0]; ++r)
            for (int32_t g = box.Lo[1]; g < box.Hi[1]; ++g)
                std::memset(&inBox[size_t(r * 1024 + g * 32 + box.Lo[2])], 1, size_t(box.Hi[2] - box.Lo[2]));
    }
    for (int32_t cell = 0; cell < kCells; ++cell)
        if (!inBox[size_t(cell)]) {
            // A cell covers 8 values per channel and is judged by its middle: bin 0 gives 4, bin
            // 31 gives 252.
            const TRGB centre = MakeRGB(uint8_t(((cell >> 10) << 3) + 4), uint8_t((((cell >> 5) & 31) << 3) + 4),
                                        uint8_t(((cell & 31) << 3) + 4));
            ctx->InverseMap[size_t(cell)] = uint8_t(NearestPaletteEntry(palette, ctx->BoxCount, centre));
        }
    return ctx;
}

int32_t MedianCutIndex(const TMedianCutContext& context, uint32_t rgb) {
    const int32_t r = int32_t((rgb >> 16) & 255), g = int32_t((rgb >> 8) & 255), b = int32_t(rgb & 255);
    return context.InverseMap[size_t(CellOf(r, g, b))];
}

// ---------------------------------------------------------------------------
// The quantizer

TIEQuantizer::TIEQuantizer(TIEBitmap& source, TRGB* palette, int32_t colorCount) {
    if (!palette || colorCount < 1) return;
    // Entries that nothing below fills must not carry stale bytes into files.
    std::fill_n(palette, colorCount, TRGB{0, 0, 0});
    // Cut only after the fill, so that the caller's entries beyond 256 are zeroed too.
    count_ = std::min(colorCount, 256);
    const TIEBitmapPixelFormat format = source.PixelFormat();
    if (source.HasNoPixels()) {
        grey_ = true;
        return;
    }
    grey_ = source.IsGreyImage();

    if (format == ie8p) {
        const int32_t n = std::min(count_, source.PaletteCount());
        for (int32_t i = 0; i < n; ++i) palette[i] = source.GetPaletteEntry(i);
        // Indices are looked up among the entries handed out, so none reaches
        // past the caller's palette.
        if (!grey_) sourcePalette_.assign(palette, palette + n);
        return;
    }
    auto greyRamp = [&] {
        for (int32_t i = 0; i < count_; ++i) {
            // With 4 entries the ramp is 0, 64, 128, 192.
            const uint8_t v = uint8_t(std::min(Trunc(256.0 / count_ * i), 255));
            palette[i] = TRGB{v, v, v};
        }
    };
    // 256 entries hold every grey level as it is.
    if (grey_ && count_ == 256) {
        greyRamp();
        return;
    }

    // Its own colours when they fit: a grey image's levels too when fewer
    // entries are asked for (a palette with a transparent entry), which a
    // ramp of fewer steps would move.
    TIEQuantizerRows rows(source);
    // The row reader cannot scan this format for its levels, so the ramp has to do.
    if (grey_ && !rows.Valid()) {
        greyRamp();
        return;
    }
    exactKeys_.assign(kHashSize, 0);
    exactValues_.assign(kHashSize, -1);
    bool fits = true;
    // Stops once a colour beyond count_ turns up. At most 256 of the 1024 slots fill, so a probe
    // always meets its key or a free slot.
    for (int32_t y = 0; y < rows.Height() && fits; ++y) {
        const TRGB* row = rows.Row(y);
        uint32_t last = 0;
        for (int32_t x = 0; x < rows.Width(); ++x) {
            const uint32_t key = kUsedKey | (uint32_t(row[x].r) << 16) | (uint32_t(row[x].g) << 8) | row[x].b;
            // Runs of one colour skip the hash. As 0 is no key, the first pixel of a row is always
            // looked up.
            if (key == last) continue;
            last = key;
            uint32_t h = HashOf(key);
            while (exactKeys_[h] != 0 && exactKeys_[h] != key) h = (h + 1) & (kHashSize - 1);
            if (exactKeys_[h] == key) continue;
            // Asked only for a colour not yet stored, so an image of exactly count_ colours still
            // fits.
            if (int32_t(exactPalette_.size()) == count_) {
                fits = false;
                break;
            }
            exactKeys_[h] = key;
            exactValues_[h] = int16_t(exactPalette_.size());
            exactPalette_.push_back(row[x]);
        }
    }
    if (fits) {
        // No longer -1, which is what sends PaletteIndexOf to the hash.
        exactCount_ = int32_t(exactPalette_.size());
        std::copy(exactPalette_.begin(), exactPalette_.end(), palette);
        return;
    }
    exactKeys_.clear();
    exactValues_.clear();
    exactPalette_.clear();
    if (grey_) {
        greyRamp();
        return;
    }

    const int32_t method = IEGlobals().QuantizerMethod;
    // Method 1 forces the median cut and -1 takes it below 128 colours; everything else goes to
    // the neural net.
    const bool medianCut = method == 1 || (method == -1 && count_ < 128);
    if (medianCut) {
        // The reducer opens a second row reader while this one is open and closes it first, so
        // access is restored in reverse order. If it returns null, reducer_ stays qrNone.
        medianCut_ = CreateMedianCutPalette(source, palette, count_);
        if (medianCut_) reducer_ = qrMedianCut;
    } else {
        neuralNet_ = CreateNeuralNetPalette(source, palette, count_, IEGlobals().NeuralNetQuality);
        if (neuralNet_) reducer_ = qrNeuralNet;
    }
}

TIEQuantizer::~TIEQuantizer() = default;

// Key, hash and probe step must match the constructor's, or stored colours would be missed. A free
// slot ends the search.
int32_t TIEQuantizer::ExactIndexOf(TRGB color) const {
    const uint32_t key = kUsedKey | (uint32_t(color.r) << 16) | (uint32_t(color.g) << 8) | color.b;
    uint32_t h = HashOf(key);
    while (exactKeys_[h] != 0) {
        if (exactKeys_[h] == key) return exactValues_[h];
        h = (h + 1) & (kHashSize - 1);
    }
    // A colour the image does not have (a background colour, say).
    return exactCount_ > 0 ? NearestPaletteEntry(exactPalette_.data(), exactCount_, color) : 0;
}

int32_t TIEQuantizer::PaletteIndexOf(TRGB color) const {
    if (count_ < 1) return 0;
    // Tested before grey_, because a grey image whose levels fitted has them in order of
    // appearance, not as a ramp.
    if (exactCount_ >= 0) return ExactIndexOf(color);
    // Undoes the ramp: with 4 entries, red 200 gives 800 / 256 = 3. Red is at most 255, so the
    // index stays below count_.
    if (grey_) return color.r * count_ / 256;
    switch (reducer_) {
        case qrNeuralNet:
            return NeuralNetIndex(*neuralNet_, color);
        case qrMedianCut:
            return MedianCutIndex(*medianCut_, (uint32_t(color.r) << 16) | (uint32_t(color.g) << 8) | color.b);
        case qrNone:
            break;
    }
    if (!sourcePalette_.empty()) {
        for (size_t i = 0; i < sourcePalette_.size(); ++i)
            if (sourcePalette_[i] == color) return int32_t(i);
        // Not among them: the nearest entry, never one past the end.
        return NearestPaletteEntry(sourcePalette_.data(), int32_t(sourcePalette_.size()), color);
    }
    return 0;
}

}  // namespace ie
