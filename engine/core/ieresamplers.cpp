// The resamplers that need no kernel: fixed-point linear interpolation and
// plain means (the viewer's zoom), area-weighted bilinear and bicubic
// interpolation, the bilevel projections, and the routines that start from a
// 1-bit picture. The linear routines and the area-weighted interpolation split
// their rows among the engine's workers; the rest run on the caller's thread.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/iebitmap.h"
#include "core/iecolorutils.h"
#include "core/ienumeric.h"
#include "core/ieworkbitmap.h"
#include "core/ieresample.h"
#include "core/ieresampleint.h"
#include "core/iethreadpool.h"

namespace ie {

using namespace resample_detail;

namespace {

// Steps of the linear routines: 17 fractional bits.
constexpr int32_t kFracOne = 131072;

// Where target position i of an axis reads: the source pixel at its left, its
// fraction toward the next one, and the last pixel a mean over it takes.
struct TLinearColumn {
    // All three are indices inside the source, with Left <= Right and Left <= Last, so the loops
    // that use them need no bounds check.
    int32_t Left, Right, Last;
    // Ranges from 0 to kFracOne - 1, so an interpolated value can come close to Right's sample but
    // never passes it.
    int32_t Frac;
};

// `factor` is target size over source size. Enlarging 4 pixels to 8 (factor 2), position 3 reads
// at 1.5: Left 1, Right 2, Frac 65536. Shrinking 10 to 5 (factor 0.5), position 1 has Left 2 and
// Last 4, a mean of three pixels whose last one is also the Left of position 2.
std::vector<TLinearColumn> LinearColumns(int32_t sourceSize, int32_t targetSize, double factor, double lastNudge) {
    std::vector<TLinearColumn> columns(static_cast<size_t>(targetSize));
    for (int32_t i = 0; i < targetSize; ++i) {
        const double g = i / factor;
        TLinearColumn& c = columns[size_t(i)];
        // The limit matters when rounding carries i / factor up to sourceSize.
        c.Left = std::min(Trunc(g), sourceSize - 1);
        c.Frac = Trunc((g - Trunc(g)) * kFracOne);
        c.Right = std::min(c.Left + 1, sourceSize - 1);
        // The nudge lifts a quotient that rounding left just under a whole number. At the last
        // position i + 1 is limited to i, so its range ends about where it starts. The clamp keeps
        // Last at or above Left, so a mean covers at least one pixel and its count is never zero.
        c.Last = std::clamp(Trunc(std::min(i + 1, targetSize - 1) / factor + lastNudge), c.Left, sourceSize - 1);
    }
    return columns;
}

// Works in two passes: every source row is brought to the target width in `scratch`, then the
// scratch rows are combined into target rows. Each axis chooses for itself: a factor above 1
// interpolates between two neighbours, otherwise a run of pixels is averaged.
template <int C>
void FastLinear(TIEBitmap& source, TIEBitmap& target, TObject* Sender, const TIEProgressEvent* OnProgress) {
    const int32_t sw = source.Width(), sh = source.Height(), tw = target.Width(), th = target.Height();
    // The caller sets the wanted size on the target beforehand. Source and target have to be
    // different objects because PrepareTarget may replace the target's storage before the source
    // has been read.
    if (sw == 0 || sh == 0 || tw == 0 || th == 0 || &source == &target) return;
    // The one-byte variant hands on whichever 8-bit format the source has; both passes treat its
    // pixels as plain numbers.
    PrepareTarget(target, tw, th, C == 3 ? ie24RGB : source.PixelFormat());
    TIEAccessScope readOnly(source, iebaRead);
    TIEAccessScope writeOnly(target, iebaWrite);
    // Equal sizes divide to exactly 1.0, so the comparison below needs no tolerance.
    const double xf = double(tw) / sw, yf = double(th) / sh;
    if (xf == 1.0 && yf == 1.0) {
        for (int32_t y = 0; y < sh; ++y) std::memcpy(target.RowPointer(y), source.RowPointer(y), size_t(sw) * C);
        return;
    }
    // Both passes count toward one total. The extra half keeps the last value, (sh + th - 1) * 100
    // / total, under 100.
    const double total = sh + th + 0.5;
    TChangedProgress progress(Sender, OnProgress);

    // One row per source row, each tw pixels wide. A band of the second pass reads rows that any
    // band of the first may have written, so the first pass has to be complete before the second
    // begins.
    TIEWorkBitmap scratch;
    AllocateScratch(scratch, tw, sh, 8 * C);
    const std::vector<TLinearColumn> columns = LinearColumns(sw, tw, xf, 1e-10);
    // A file-located picture maps one shared row window at a time.
    const bool splittable = source.Location() != TempFileLocation && target.Location() != TempFileLocation;
    // Band 0 runs on the caller's thread and alone reports progress.
    ParallelBands(sh, int64_t(sw + tw) * C, splittable, [&](int32_t first, int32_t last, int32_t band, int32_t) {
        for (int32_t y = first; y < last; ++y) {
            const uint8_t* in = source.RowPointer(y);
            uint8_t* out = scratch.RowPointer(y);
            if (xf > 1.0) {
                for (const TLinearColumn& c : columns) {
                    const uint8_t* a = in + int64_t(c.Left) * C;
                    const uint8_t* b = in + int64_t(c.Right) * C;
                    // The division truncates toward zero, so the result leans toward `a` whether
                    // the values rise or fall, and lies between both samples without clamping.
                    // With a = 10, b = 20 and a fraction of 32768 (a quarter), the step is 2.5,
                    // cut to 2, giving 12.
                    for (int ch = 0; ch < C; ++ch)
                        *out++ = uint8_t(a[ch] + int64_t(b[ch] - a[ch]) * c.Frac / kFracOne);
                }
            } else {
                for (const TLinearColumn& c : columns) {
                    int32_t sum[C] = {};
                    // Last is included, so the number of pixels summed is Last - Left + 1.
                    for (const uint8_t* p = in + int64_t(c.Left) * C; p <= in + int64_t(c.Last) * C; p += C)
                        for (int ch = 0; ch < C; ++ch) sum[ch] += p[ch];
                    const int32_t count = c.Last - c.Left + 1;
                    for (int ch = 0; ch < C; ++ch) *out++ = uint8_t(sum[ch] / count);
                }
            }
            if (band == 0) progress.Report(Trunc(y * 100.0 / total));
        }
    });

    // From here a row is just n bytes: the vertical pass combines equal offsets of different rows,
    // so channels need no separate treatment.
    const int32_t n = tw * C;
    ParallelBands(th, int64_t(n) * 2, splittable, [&](int32_t first, int32_t last, int32_t band, int32_t) {
        // Each band has its own sums, so bands running at once share nothing they write.
        std::vector<int32_t> acc(static_cast<size_t>(n));
        for (int32_t j = first; j < last; ++j) {
            uint8_t* out = target.RowPointer(j);
            if (yf > 1.0) {
                // The same reading position and 17-bit fraction as in LinearColumns, worked out
                // once per target row.
                const double g = j / yf;
                const int32_t r = std::min(Trunc(g), sh - 1);
                const int32_t frac = Trunc((g - Trunc(g)) * kFracOne);
                const uint8_t* a = scratch.RowPointer(r);
                const uint8_t* b = scratch.RowPointer(std::min(r + 1, sh - 1));
                for (int32_t x = 0; x < n; ++x) out[x] = uint8_t(a[x] + int64_t(b[x] - a[x]) * frac / kFracOne);
            } else {
                const int32_t r0 = std::min(Trunc(j / yf), sh - 1);
                // The row counterpart of Last, without the nudge the columns get. The clamp to r0
                // keeps `count` at 1 or more.
                const int32_t r1 = std::clamp(Trunc(std::min(j + 1, th - 1) / yf), r0, sh - 1);
                std::fill(acc.begin(), acc.end(), 0);
                // Adding whole rows into `acc` walks memory row by row instead of jumping between
                // rows for every output byte.
                for (int32_t r = r0; r <= r1; ++r) {
                    const uint8_t* row = scratch.RowPointer(r);
                    for (int32_t x = 0; x < n; ++x) acc[size_t(x)] += row[x];
                }
                const int32_t count = r1 - r0 + 1;
                for (int32_t x = 0; x < n; ++x) out[x] = uint8_t(acc[size_t(x)] / count);
            }
            if (band == 0) progress.Report(Trunc((double(sh) + j) * 100.0 / total));
        }
    });
}

// ---------------------------------------------------------------------------
// Area-weighted interpolation

// One piece of an axis between two consecutive boundaries of source or target
// pixels: the source pixel it lies in, the target pixel it adds to, its length
// and the offset of its far end inside the source pixel (1 at a source boundary).
struct TSegment {
    // Lengths are in source pixels, so the segments of one target pixel add up to the
    // source-to-target ratio. EndsTarget marks the segment after which that sum is complete.
    int32_t Source, Target;
    double Length, Offset;
    bool EndsTarget;
};

// Merges the source boundaries 1, 2, 3... with the target boundaries ratio, 2 * ratio... For 3
// source and 2 target pixels (ratio 1.5) the lengths are 1 and 0.5 for target 0, then 0.5 and 1
// for target 1, and a closing segment of length 0.
std::vector<TSegment> CutAxis(int32_t sourceSize, int32_t targetSize, double ratio) {
    std::vector<TSegment> segments;
    segments.reserve(size_t(sourceSize) + size_t(targetSize));
    int64_t nextSource = 1, nextTarget = 1;
    double pos = 0;
    // Every turn uses up one source or one target boundary, so this count reaches all of them and
    // each target pixel gets exactly one segment with EndsTarget set.
    for (int64_t k = 0; k < int64_t(sourceSize) + targetSize; ++k) {
        const double s = double(nextSource), t = double(nextTarget) * ratio;
        // Once the boundaries of an axis are used up, the limits here and below keep the leftover
        // zero-length segments on its last pixel.
        const int32_t pixel = int32_t(std::min<int64_t>(nextSource - 1, sourceSize - 1));
        const int32_t into = int32_t(std::min<int64_t>(nextTarget - 1, targetSize - 1));
        // Where both kinds of boundary coincide, the tolerance lets the target's go first despite
        // rounding. The source boundary then follows with a length of about zero and adds
        // practically nothing to the next target pixel.
        if (nextTarget <= targetSize && (s + 0.0001 >= t || nextSource > sourceSize)) {
            segments.push_back({pixel, into, t - pos, t - double(nextSource - 1), true});
            pos = t;
            ++nextTarget;
        } else {
            segments.push_back({pixel, into, s - pos, 1.0, false});
            pos = s;
            ++nextSource;
        }
    }
    return segments;
}

// The four tap weights of the cubic convolution at one fraction, so that a
// row or column of values at the same fraction evaluates the kernel once.
struct TCubicWeights {
    // The order of the fields is the order of the braced list that CubicWeights returns.
    double Before, After, Next, Here;  // of p(-1), p(2), p(1), p(0)
};

// `f` is the position between p(0) and p(1), from 0 to 1; `inner` is the kernel up to distance 1,
// `outer` from 1 to 2. The weights add up to 1: at 0.5 they are -0.125, -0.125, 0.625 and 0.625.
// At 1 all the weight falls on p(1).
TCubicWeights CubicWeights(double f) {
    auto inner = [](double x) {
        const double a = std::fabs(x);
        return a * a * a - 2 * a * a + 1;
    };
    auto outer = [](double x) {
        const double a = std::fabs(x);
        return -a * a * a + 5 * a * a - 8 * a + 4;
    };
    return {outer(f + 1), outer(f - 2), inner(f - 1), inner(f)};
}

// The outer weights are zero or negative, so the sum can leave the sample range and has to be
// limited: 0, 255, 255, 0 at fraction 0.5 gives 318.75, returned as 255. Note that `high` comes
// before `low`.
double ApplyCubic(const TCubicWeights& w, double pm1, double p0, double p1, double p2, double high, double low) {
    const double sum = pm1 * w.Before + p2 * w.After + p1 * w.Next + p0 * w.Here;
    return sum < low ? low : sum > high ? high : sum;
}

// Treats a target pixel as a rectangle on the source, cut into pieces by the pixel boundaries of
// both axes. Each piece gets one value, weighted by its area, and the sum is divided by the
// rectangle's area. Run fills the members before the bands start; from then on the bands only read
// them and keep what changes in their own TBand.
template <typename T, int C>
class TInterpolator {
public:
    // The target must already have its final size and a format whose samples are of type T, since
    // rows are read and written through T pointers.
    TInterpolator(TIEBitmap& source, TIEBitmap& target, bool bicubic, double maxValue)
        : source_(source), target_(target), bicubic_(bicubic), max_(maxValue) {}

    // Meant for one call per object: the cubic weights are appended to columnWeights_, and a
    // second run would leave the old ones in front, out of step with columns_.
    void Run(TObject* Sender, const TIEProgressEvent* OnProgress) {
        sw_ = source_.Width();
        sh_ = source_.Height();
        tw_ = target_.Width();
        const int32_t th = target_.Height();
        const double gx = double(sw_) / tw_, gy = double(sh_) / th;
        // 0 when both axes are enlarged, 1 when only the width is, 2 when only the height is, 3
        // when neither is. A ratio of exactly 1 counts as not enlarged.
        const int mode = gx < 1 && gy < 1 ? 0 : gx < 1 ? 1 : gy < 1 ? 2 : 3;
        horizontal_ = mode == 0 || mode == 1;
        vertical_ = mode == 0 || mode == 2;
        // The area of one target pixel in source pixels, 0.25 when both axes double. It turns the
        // weighted sums into means.
        area_ = gx * gy;
        columns_ = CutAxis(sw_, tw_, gx);
        // One set of weights per horizontal segment, at the same index as in columns_. They depend
        // only on Offset, so all rows share them.
        if (bicubic_ && horizontal_)
            for (const TSegment& h : columns_) columnWeights_.push_back(CubicWeights(h.Offset));
        rows_ = CutAxis(sh_, th, gy);
        // A target row sums only the vertical segments after the one that
        // ended the row before it, so a band of target rows starts there with
        // an empty accumulator and gives the bytes of an unbroken run.
        std::vector<size_t> ends(static_cast<size_t>(th));
        // Records for every target row the index of its closing segment; the bands take their
        // start and end from this.
        for (size_t k = 0; k < rows_.size(); ++k)
            if (rows_[k].EndsTarget) ends[size_t(rows_[k].Target)] = k;
        // Every segment of the band weighs each horizontal segment in all channels.
        const int64_t rowWork = int64_t(columns_.size()) * C * 8 * int64_t(rows_.size() / size_t(th) + 1);
        // A file-located picture maps one shared row window at a time.
        const bool splittable = source_.Location() != TempFileLocation && target_.Location() != TempFileLocation;
        TChangedProgress progress(Sender, OnProgress);
        ParallelBands(th, rowWork, splittable, [&](int32_t first, int32_t last, int32_t band, int32_t bands) {
            TBand work(*this);
            // For 3 source and 2 target rows the closing segments are 1 and 3, so a band that
            // begins at target row 1 starts with segment 2.
            const size_t from = first == 0 ? 0 : ends[size_t(first) - 1] + 1;
            // `last` is exclusive, hence the - 1. Segments after the final closing one are never
            // visited.
            for (size_t k = from; k <= ends[size_t(last) - 1]; ++k) {
                const TSegment& v = rows_[k];
                if (!work.Add(v)) continue;
                // Band 0 runs on the caller's thread and alone reports, as if
                // every band were as far as it is.
                if (band == 0)
                    progress.Report(Trunc(std::min<double>(th, double(v.Target + 1) * bands) / th * 100));
            }
        });
        // Brings the value to 100 once the bands are through; nothing is fired if 100 was already
        // the last value reported.
        progress.Report(100);
    }

private:
    // A source row in hand: its samples as doubles and, when the row is
    // interpolated horizontally, its value at the far corner of every
    // horizontal segment (they depend on nothing else).
    struct TRow {
        // -1 marks an empty slot. Wanted rows are limited to 0 and up, so an empty slot is never
        // taken for one in use.
        int32_t Y = -1;
        std::vector<double> Samples;
        std::vector<double> Across;
        // Filled only when both axes are enlarged with the cubic kernel: the vertical step then
        // starts from whole numbers.
        std::vector<double> Rounded;  // Across rounded (bicubic both ways)
    };

    // What one band of target rows owns: the source rows in hand and the
    // sums of the target row under way.
    class TBand {
    public:
        // Sizes its buffers from tw_ and columns_, so it can be built only after Run has set both.
        explicit TBand(const TInterpolator& owner)
            : o_(owner), acc_(size_t(owner.tw_) * C, 0.0), value_(owner.columns_.size() * C) {}

        // Adds one vertical segment; true when it completed (and wrote) its target row.
        bool Add(const TSegment& v) {
            // Has to come first: it loads the source rows this segment needs and fills value_ for
            // the sums below.
            Values(v);
            const std::vector<TSegment>& columns = o_.columns_;
            for (size_t s = 0; s < columns.size(); ++s) {
                // The area of the piece. Take one row of 10, 20, 30 shrunk to two pixels: the
                // first gets (1 * 10 + 0.5 * 20) / 1.5 = 13.33, stored as 13.
                const double weight = columns[s].Length * v.Length;
                double* a = &acc_[size_t(columns[s].Target) * C];
                for (int c = 0; c < C; ++c) a[c] += weight * value_[s * C + c];
            }
            if (!v.EndsTarget) return false;
            T* out = reinterpret_cast<T*>(o_.target_.RowPointer(v.Target));
            for (size_t x = 0; x < acc_.size(); ++x) {
                out[x] = T(std::clamp<int64_t>(Round64(acc_[x] / o_.area_), 0, int64_t(o_.max_)));
                // Cleared right after writing, because the next segment already belongs to the
                // following target row.
                acc_[x] = 0;
            }
            return true;
        }

    private:
        // Brings the rows y - 1 .. y + 2 (limited to the picture) into the four
        // slots, reusing those already there.
        void Prepare(int32_t y) {
            int32_t wanted[4];
            // Near an edge the limits repeat rows: y = 0 wants 0, 0, 1, 2.
            for (int k = 0; k < 4; ++k) wanted[k] = std::clamp(y - 1 + k, 0, o_.sh_ - 1);
            auto isWanted = [&](int32_t r) { return std::find(wanted, wanted + 4, r) != wanted + 4; };
            for (int32_t r : wanted) {
                if (std::any_of(rows_, rows_ + 4, [&](const TRow& row) { return row.Y == r; })) continue;
                // A slot is always found: the slots hold different rows, and as long as a wanted
                // one is missing, at most three of them can hold other wanted rows. Load sets Y at
                // once, so a slot just filled is not given away again in this loop. Moving down by
                // one source row costs at most one load.
                TRow* slot = std::find_if(rows_, rows_ + 4, [&](const TRow& row) { return !isWanted(row.Y); });
                Load(*slot, r);
            }
        }

        // Only for rows that the latest Prepare has brought in. The limit is the same as there, so
        // a row beyond the edge resolves to the edge row.
        const TRow& Row(int32_t y) const {
            y = std::clamp(y, 0, o_.sh_ - 1);
            return *std::find_if(rows_, rows_ + 4, [&](const TRow& row) { return row.Y == y; });
        }

        void Load(TRow& row, int32_t y) {
            const std::vector<TSegment>& columns = o_.columns_;
            row.Y = y;
            row.Samples.resize(size_t(o_.sw_) * C);
            const T* in = reinterpret_cast<const T*>(o_.source_.RowPointer(y));
            for (size_t i = 0; i < row.Samples.size(); ++i) row.Samples[i] = double(in[i]);
            // Across stays empty in this case; Values then takes the samples directly.
            if (!o_.horizontal_) return;
            row.Across.resize(columns.size() * C);
            for (size_t s = 0; s < columns.size(); ++s) {
                const int32_t x = columns[s].Source;
                const double r = columns[s].Offset;
                for (int c = 0; c < C; ++c) {
                    const double a = Sample(row, x, c), b = Sample(row, x + 1, c);
                    // The linear branch gives the value at the segment's far end: between samples
                    // 0 and 100, an Offset of 0.5 gives 50 and an Offset of 1 gives 100.
                    row.Across[s * C + c] = o_.bicubic_ ? ApplyCubic(o_.columnWeights_[s], Sample(row, x - 1, c), a,
                                                                     b, Sample(row, x + 2, c), o_.max_, 0)
                                                        : (1 - r) * a + r * b;
                }
            }
            if (o_.bicubic_ && o_.vertical_) {
                row.Rounded.resize(row.Across.size());
                for (size_t i = 0; i < row.Across.size(); ++i) row.Rounded[i] = Round(row.Across[i]);
            }
        }

        // Repeats the edge pixel for positions outside the row, so the neighbours x - 1, x + 1 and
        // x + 2 can be asked for anywhere.
        double Sample(const TRow& row, int32_t x, int c) const {
            return row.Samples[size_t(std::clamp(x, 0, o_.sw_ - 1)) * C + c];
        }

        void Values(const TSegment& v) {
            // Must precede the Row calls. The references taken below stay good for the rest of the
            // method, since slots are refilled only here.
            Prepare(v.Source);
            const bool horizontal = o_.horizontal_, vertical = o_.vertical_, bicubic = o_.bicubic_;
            const double q = v.Offset, high = o_.max_;
            const TRow& prev = Row(v.Source - 1);
            const TRow& cur = Row(v.Source);
            const TRow& next = Row(v.Source + 1);
            const TRow& after = Row(v.Source + 2);
            // The vertical fraction is the same for the whole segment, so the kernel is evaluated
            // once rather than per column and channel.
            const TCubicWeights w = CubicWeights(q);
            const std::vector<TSegment>& columns = o_.columns_;
            for (size_t s = 0; s < columns.size(); ++s) {
                const int32_t x = columns[s].Source;
                for (int c = 0; c < C; ++c) {
                    const size_t i = s * C + c;
                    double result;
                    // With no axis enlarged, a piece simply has the colour of the source pixel it
                    // lies in, and the result is an area mean.
                    if (!horizontal && !vertical) {
                        result = Sample(cur, x, c);
                    } else if (!vertical) {
                        // Only the width is enlarged: the value interpolated across the row holds
                        // for the full height of the piece.
                        result = cur.Across[i];
                    } else if (!bicubic) {
                        result = horizontal ? (1 - q) * cur.Across[i] + q * next.Across[i]
                                            : (1 - q) * Sample(cur, x, c) + q * Sample(next, x, c);
                    } else if (horizontal) {
                        // Horizontal first, in Load, then vertical here over four rows. Each step
                        // limits its result to 0..max_.
                        result = ApplyCubic(w, prev.Rounded[i], cur.Rounded[i], next.Rounded[i], after.Rounded[i],
                                            high, 0);
                    } else {
                        result = ApplyCubic(w, Sample(prev, x, c), Sample(cur, x, c), Sample(next, x, c),
                                            Sample(after, x, c), high, 0);
                    }
                    value_[i] = result;
                }
            }
        }

        const TInterpolator& o_;
        std::vector<double> acc_;
        std::vector<double> value_;
        // The four source rows in hand, in no fixed order; they are found by Y. Not to be confused
        // with the owner's rows_, which are the vertical segments.
        TRow rows_[4];
    };

    TIEBitmap& source_;
    TIEBitmap& target_;
    bool bicubic_;
    double max_;
    double area_ = 1;
    int32_t sw_ = 0, sh_ = 0, tw_ = 0;
    bool horizontal_ = false, vertical_ = false;
    // The cuts of the horizontal and the vertical axis, both in ascending order, which the band
    // limits in Run rely on.
    std::vector<TSegment> columns_, rows_;
    std::vector<TCubicWeights> columnWeights_;
};

// Opens the access scopes for the whole run. Callers prepare the target first, since doing so may
// re-allocate its rows.
template <typename T, int C>
void Interpolate(TIEBitmap& source, TIEBitmap& target, bool bicubic, double maxValue, TObject* Sender,
                 const TIEProgressEvent* OnProgress) {
    TIEAccessScope readOnly(source, iebaRead);
    TIEAccessScope writeOnly(target, iebaWrite);
    TInterpolator<T, C>(source, target, bicubic, maxValue).Run(Sender, OnProgress);
}

// ---------------------------------------------------------------------------
// Bilevel blocks

// The source block of target position k of an axis: the first and last source
// index (the blocks of neighbouring positions share their boundary pixel).
struct TBlock {
    // Both ends are included, so a block holds at least one pixel.
    int32_t First, Last;
};

// 10 source columns onto 4 (ratio 2.5) give the blocks 0..0, 0..2, 2..5 and 5..9. The shared ends
// mean no column between two blocks is skipped.
std::vector<TBlock> ProjectionColumns(int32_t sourceSize, int32_t targetSize) {
    const double ratio = double(sourceSize) / targetSize;
    std::vector<TBlock> blocks(static_cast<size_t>(targetSize));
    int32_t previous = 0;
    for (int32_t k = 0; k < targetSize; ++k) {
        // The last block runs to the edge: the source columns past trunc(r k)
        // would otherwise be looked at by none, and a line there vanish.
        const int32_t here = k == targetSize - 1 ? sourceSize - 1 : std::min(Trunc(ratio * k), sourceSize - 1);
        blocks[size_t(k)] = {k == 0 ? 0 : std::min(previous, here), here};
        previous = here;
    }
    return blocks;
}

// The same blocks as ProjectionColumns, worked out for a single position, since rows are needed
// only one at a time.
TBlock ProjectionRows(int32_t j, double ratio, int32_t sourceSize, int32_t targetSize) {
    const int32_t last = j == targetSize - 1 ? sourceSize - 1 : std::min(Trunc(ratio * j), sourceSize - 1);
    const int32_t first = j == 0 ? 0 : std::min(Trunc(ratio * (j - 1)), last);
    return {first, last};
}

// Clears the bits of a 1-bit row past its width.
void ClearPaddingBits(uint8_t* row, int32_t width) {
    // The leftmost pixel is the highest bit. For a width of 11, 0xFF00 >> 3 leaves 0xE0 in the low
    // byte, which keeps three pixels of the second byte. A multiple of 8 has no partly used byte,
    // and the index would point past the row.
    if (width % 8) row[width / 8] &= uint8_t(0xFF00 >> (width % 8));
}

// A target row of blocks: `hit` says for each source column whether any
// pixel of the rows in hand marks it; a target pixel is marked when any column
// of its block is.
void WriteProjectedRow(uint8_t* out, int32_t tw, const std::vector<TBlock>& columns, const std::vector<uint8_t>& hit,
                       bool brightOnBlack) {
    // Starts from the background, all black or all white, so only marked pixels need to be
    // written.
    std::memset(out, brightOnBlack ? 0x00 : 0xFF, size_t((tw + 7) / 8));
    for (int32_t k = 0; k < tw; ++k) {
        const TBlock& b = columns[size_t(k)];
        bool marked = false;
        for (int32_t x = b.First; x <= b.Last && !marked; ++x) marked = hit[size_t(x)] != 0;
        if (marked) PutPixelBit(out, k, brightOnBlack);
    }
    // Needed above all for the white background, whose fill also set the bits past the width.
    ClearPaddingBits(out, tw);
}

}  // namespace

// ---------------------------------------------------------------------------

void FastLinearResample(TIEBitmap& source, TIEBitmap& target, TObject* Sender, const TIEProgressEvent& OnProgress) {
    // Any other format returns with the target untouched.
    if (source.PixelFormat() != ie24RGB) return;
    FastLinear<3>(source, target, Sender, &OnProgress);
}

void FastLinearResample8(TIEBitmap& source, TIEBitmap& target, TObject* Sender, const TIEProgressEvent& OnProgress) {
    // Tests the depth rather than one format, so every 8-bit format is taken.
    if (source.BitsPerPixel() != 8) return;
    FastLinear<1>(source, target, Sender, &OnProgress);
}

void ResampleInterpolated8(TIEBitmap& source, TIEBitmap& target, bool bicubic, TObject* Sender,
                           const TIEProgressEvent& OnProgress) {
    const TIEBitmapPixelFormat format = source.PixelFormat();
    const int32_t tw = target.Width(), th = target.Height();
    if (source.Width() == 0 || source.Height() == 0 || tw == 0 || th == 0 || &source == &target) return;
    // Decided before PrepareTarget, so a refused format leaves the target as it was.
    if (format != ie24RGB && format != ie8g) return;
    PrepareTarget(target, tw, th, format);
    if (format == ie24RGB)
        Interpolate<uint8_t, 3>(source, target, bicubic, 255, Sender, &OnProgress);
    else
        Interpolate<uint8_t, 1>(source, target, bicubic, 255, Sender, &OnProgress);
}

// The 16-bit twin of ResampleInterpolated8: same steps, with 16-bit samples and an upper limit of
// 65535.
void ResampleInterpolated16(TIEBitmap& source, TIEBitmap& target, bool bicubic, TObject* Sender,
                            const TIEProgressEvent& OnProgress) {
    const TIEBitmapPixelFormat format = source.PixelFormat();
    const int32_t tw = target.Width(), th = target.Height();
    if (source.Width() == 0 || source.Height() == 0 || tw == 0 || th == 0 || &source == &target) return;
    if (format != ieRGB48 && format != Grey16) return;
    PrepareTarget(target, tw, th, format);
    if (format == ieRGB48)
        Interpolate<uint16_t, 3>(source, target, bicubic, 65535, Sender, &OnProgress);
    else
        Interpolate<uint16_t, 1>(source, target, bicubic, 65535, Sender, &OnProgress);
}

// The limits stand between p1 and p2 in this parameter list, unlike in ApplyCubic, and are passed
// on in the right places.
double CubicConvolution(double pm1, double p0, double p1, double high, double low, double p2, double f) {
    return ApplyCubic(CubicWeights(f), pm1, p0, p1, p2, high, low);
}

// Keeps thin lines when shrinking: a target pixel is marked as soon as one pixel of its source
// block qualifies, instead of being averaged away. The target is returned in every case, unchanged
// if the input is refused.
TIEBitmap& ProjectToBilevel(TIEBitmap& source, TIEBitmap& target, bool brightOnBlack, TObject* Sender,
                            const TIEProgressEvent& OnProgress) {
    const int32_t sw = source.Width(), sh = source.Height(), tw = target.Width(), th = target.Height();
    if (sw == 0 || sh == 0 || tw == 0 || th == 0 || &source == &target || source.PixelFormat() != ie24RGB)
        return target;
    PrepareTarget(target, tw, th, ie1g);
    TIEAccessScope readOnly(source, iebaRead);
    TIEAccessScope writeOnly(target, iebaWrite);
    const std::vector<TBlock> columns = ProjectionColumns(sw, tw);
    const double ratio = double(sh) / th;
    std::vector<uint8_t> hit(static_cast<size_t>(sw));
    TChangedProgress progress(Sender, &OnProgress);
    for (int32_t j = 0; j < th; ++j) {
        const TBlock rows = ProjectionRows(j, ratio, sh, th);
        std::fill(hit.begin(), hit.end(), 0);
        for (int32_t y = rows.First; y <= rows.Last; ++y) {
            const TRGB* in = reinterpret_cast<const TRGB*>(source.RowPointer(y));
            for (int32_t x = 0; x < sw; ++x) {
                const TRGB p = in[x];
                // All three channels have to pass, and the comparison is strict: a pixel with any
                // channel at exactly 128 is marked in neither mode.
                const bool marks =
                    brightOnBlack ? p.b > 128 && p.g > 128 && p.r > 128 : p.b < 128 && p.g < 128 && p.r < 128;
                // Collects over all rows of the block, so WriteProjectedRow needs to look at only
                // one array.
                hit[size_t(x)] |= uint8_t(marks);
            }
        }
        WriteProjectedRow(target.RowPointer(j), tw, columns, hit, brightOnBlack);
        progress.Report(Trunc(j * 100.0 / (th + 0.5)));
    }
    return target;
}

void ProjectBilevelFromBilevel(TIEBitmap& source, TIEBitmap& target, bool brightOnBlack, TObject* Sender,
                               const TIEProgressEvent& OnProgress) {
    const int32_t sw = source.Width(), sh = source.Height(), tw = target.Width(), th = target.Height();
    if (sw == 0 || sh == 0 || tw == 0 || th == 0 || &source == &target || source.PixelFormat() != ie1g) return;
    PrepareTarget(target, tw, th, ie1g);
    TIEAccessScope readOnly(source, iebaRead);
    TIEAccessScope writeOnly(target, iebaWrite);
    const std::vector<TBlock> columns = ProjectionColumns(sw, tw);
    const double ratio = double(sh) / th;
    std::vector<uint8_t> hit(static_cast<size_t>(sw));
    TChangedProgress progress(Sender, &OnProgress);
    for (int32_t j = 0; j < th; ++j) {
        const TBlock rows = ProjectionRows(j, ratio, sh, th);
        std::fill(hit.begin(), hit.end(), 0);
        for (int32_t y = rows.First; y <= rows.Last; ++y) {
            const uint8_t* in = source.RowPointer(y);
            // A set bit is white, so it marks when bright pixels are projected, and a clear bit
            // marks when dark ones are.
            for (int32_t x = 0; x < sw; ++x) hit[size_t(x)] |= uint8_t(GetPixelBit(in, x) == brightOnBlack);
        }
        WriteProjectedRow(target.RowPointer(j), tw, columns, hit, brightOnBlack);
        progress.Report(Trunc(j * 100.0 / (th + 0.5)));
    }
}

void InterpolateFromBilevel(TIEBitmap& source, TIEBitmap& target, TObject* Sender, const TIEProgressEvent& OnProgress) {
    const int32_t sw = source.Width(), sh = source.Height(), tw = target.Width(), th = target.Height();
    if (sw == 0 || sh == 0 || tw == 0 || th == 0 || &source == &target || source.PixelFormat() != ie1g) return;
    PrepareTarget(target, tw, th, ie24RGB);
    const double xf = double(tw) / sw, yf = double(th) / sh;
    // When both axes shrink, area means replace interpolation. The callee prepares rows and scopes
    // itself and reports no progress. Its bottom edge comes before its right edge in the argument
    // list.
    if (xf < 1 && yf < 1) {
        ShrinkAreaAverage(source, 0, 0, target, sh - 1, sw - 1);
        return;
    }
    TIEAccessScope readOnly(source, iebaRead);
    TIEAccessScope writeOnly(target, iebaWrite);
    const double total = sh + th + 0.5;
    TChangedProgress progress(Sender, &OnProgress);
    // The shift divides by 131072 and rounds down, where FastLinear truncates toward zero: from
    // 255 to 0 at one half this gives 127, there 128. The product stays below 2^25, so 32 bits are
    // enough.
    auto lerp = [](int32_t a, int32_t b, int32_t frac) { return uint8_t(a + ((frac * (b - a)) >> 17)); };

    TIEWorkBitmap scratch;
    AllocateScratch(scratch, tw, sh, 8);
    // The nudge affects only Last, which this routine does not use, so 0 will do.
    const std::vector<TLinearColumn> columns = LinearColumns(sw, tw, xf, 0);
    for (int32_t y = 0; y < sh; ++y) {
        const uint8_t* in = source.RowPointer(y);
        uint8_t* out = scratch.RowPointer(y);
        for (int32_t i = 0; i < tw; ++i) {
            const TLinearColumn& c = columns[size_t(i)];
            // Bits become 0 or 255 before interpolation, so edges between black and white turn
            // into greys.
            out[i] = lerp(GetPixelBit(in, c.Left) ? 255 : 0, GetPixelBit(in, c.Right) ? 255 : 0, c.Frac);
        }
        progress.Report(Trunc(y * 100.0 / total));
    }
    const std::vector<TLinearColumn> rows = LinearColumns(sh, th, yf, 0);
    for (int32_t j = 0; j < th; ++j) {
        const TLinearColumn& r = rows[size_t(j)];
        const uint8_t* a = scratch.RowPointer(r.Left);
        const uint8_t* b = scratch.RowPointer(r.Right);
        uint8_t* out = target.RowPointer(j);
        for (int32_t x = 0; x < tw; ++x) {
            const uint8_t g = lerp(a[x], b[x], r.Frac);
            out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = g;
        }
        progress.Report(Trunc((double(sh) + j) * 100.0 / total));
    }
}

// The rectangle is inclusive on all sides, and the parameters end with y2, x2 in that order. Each
// target pixel becomes the share of set bits in its window, as a grey from 0 to 255.
void ShrinkAreaAverage(TIEBitmap& source, int32_t x1, int32_t y1, TIEBitmap& target, int32_t y2, int32_t x2) {
    const int32_t sw = source.Width(), sh = source.Height(), tw = target.Width(), th = target.Height();
    if (sw == 0 || sh == 0 || tw == 0 || th == 0 || &source == &target || source.PixelFormat() != ie1g) return;
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, sw - 1);
    y2 = std::min(y2, sh - 1);
    if (x2 < x1 || y2 < y1) return;
    PrepareTarget(target, tw, th, ie24RGB);
    TIEAccessScope readOnly(source, iebaRead);
    TIEAccessScope writeOnly(target, iebaWrite);
    const double ex = double(x2 - x1 + 1) / tw, ey = double(y2 - y1 + 1) / th;

    // The windows are centred on ex * j and overlap. With x1 = 0 and ex = 4, position 1 covers
    // columns 2 to 6, and position 0 is cut off at the left edge to 0 to 2.
    std::vector<TBlock> columns(static_cast<size_t>(tw));
    for (int32_t j = 0; j < tw; ++j)
        columns[size_t(j)] = {std::clamp(x1 + Trunc(ex * j - ex / 2), 0, sw - 1),
                              std::clamp(x1 + Trunc(ex * j + ex / 2), 0, sw - 1)};
    // Set bits per source column over the rows in hand, and their running sums.
    std::vector<int64_t> counts(static_cast<size_t>(sw)), prefix(static_cast<size_t>(sw) + 1);
    for (int32_t i = 0; i < th; ++i) {
        const int32_t r0 = std::clamp(y1 + Trunc(ey * i - ey / 2), 0, sh - 1);
        // The lower half uses the whole part of ey: with y1 = 0 and ey = 3.5, row 1 covers source
        // rows 1 to 5, from 1.75 and 5.0.
        const int32_t r1 = std::clamp(y1 + Trunc(ey * i + Trunc(ey) / 2.0), 0, sh - 1);
        std::fill(counts.begin(), counts.end(), 0);
        for (int32_t y = r0; y <= r1; ++y) {
            const uint8_t* in = source.RowPointer(y);
            for (int32_t x = 0; x < sw; ++x) counts[size_t(x)] += GetPixelBit(in, x);
        }
        // prefix[x] is the number of set bits in the columns before x, and prefix[0] stays 0. The
        // sum of any window is then one subtraction, however wide the window is.
        for (int32_t x = 0; x < sw; ++x) prefix[size_t(x) + 1] = prefix[size_t(x)] + counts[size_t(x)];
        const int64_t rowsCovered = int64_t(std::max(r1 - r0 + 1, 0));
        uint8_t* out = target.RowPointer(i);
        for (int32_t j = 0; j < tw; ++j) {
            const TBlock& c = columns[size_t(j)];
            const int64_t pixels = rowsCovered * std::max(c.Last - c.First + 1, 0);
            const int64_t set = pixels > 0 ? prefix[size_t(c.Last) + 1] - prefix[size_t(c.First)] : 0;
            // 10 set bits among 25 pixels give 255 * 10 / 25 = 102. An empty window gives black
            // instead of a division by zero.
            const uint8_t g = pixels > 0 ? uint8_t(255 * set / pixels) : 0;
            out[3 * j] = out[3 * j + 1] = out[3 * j + 2] = g;
        }
    }
}

void ResampleFromBilevel(TIEBitmap& source, TIEBitmap& target, TResampleFilter filter) {
    const int32_t sw = source.Width(), sh = source.Height(), tw = target.Width(), th = target.Height();
    if (sw == 0 || sh == 0 || tw == 0 || th == 0 || &source == &target || source.PixelFormat() != ie1g) return;
    // These filters have routines of their own, which check and prepare the target themselves.
    // None of them gets a progress event from here.
    switch (filter) {
        case rfNone:
            StretchNearest(source, target, nullptr, TIEProgressEvent());
            return;
        case rfProjectBW:
        case rfProjectWB:
            ProjectBilevelFromBilevel(source, target, filter == rfProjectWB, nullptr, TIEProgressEvent());
            return;
        case rfFastLinear:
        case rfBilinear:
        case rfBicubic:
            InterpolateFromBilevel(source, target, nullptr, TIEProgressEvent());
            return;
        default:
            break;
    }
    const TResampleKernel* kernel = ResampleKernel(filter);
    // A filter without a kernel leaves the target untouched, as PrepareTarget comes after this.
    if (!kernel) return;
    PrepareTarget(target, tw, th, ie24RGB);
    TIEAccessScope readOnly(source, iebaRead);
    TIEAccessScope writeOnly(target, iebaWrite);
    // A single pixel has no neighbours to weigh, so the whole target takes its colour without
    // running the filter.
    if (sw == 1 && sh == 1) {
        const uint8_t g = GetPixelBit(source.RowPointer(0), 0) ? 255 : 0;
        for (int32_t y = 0; y < th; ++y) std::memset(target.RowPointer(y), g, size_t(tw) * 3);
        return;
    }
    // The kernel filter on one grey channel: set bits 255, clear bits 0; the
    // grey result goes into all three channels.
    KernelResampleRows(
        *kernel, sw, sh, tw, th,
        [&](int32_t y, uint8_t* out) {
            // May run on several workers at once, so it keeps no state between rows and writes
            // only to the buffer it is given.
            const uint8_t* in = source.RowPointer(y);
            for (int32_t x = 0; x < sw; ++x) out[x] = GetPixelBit(in, x) ? 255 : 0;
        },
        [&](int32_t y, const uint8_t* row) {
            uint8_t* out = target.RowPointer(y);
            for (int32_t x = 0; x < tw; ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = row[x];
        },
        source.Location() != TempFileLocation && target.Location() != TempFileLocation);
}

}  // namespace ie
