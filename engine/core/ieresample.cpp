// The filter dispatch, the kernels and their contributor lists, the two-pass
// kernel filter and the nearest-neighbour stretch.
//
// The two-pass filter works in whole numbers: weights in 1/256, each output
// the weighted sum divided by the weight sum toward zero and limited to
// 0..255. The vector passes (ieresamplesimd.cpp) compute exactly the same
// numbers, so the result never depends on the processor or on the number of
// workers.
#include "core/ieresample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <system_error>

#include "core/iebitmap.h"
#include "core/iecolorutils.h"
#include "core/ieglobals.h"
#include "core/ienumeric.h"
#include "core/iestartup.h"
#include "core/iethreadpool.h"
#include "core/ieworkbitmap.h"
#include "core/ieresampleint.h"

namespace ie {

using namespace resample_detail;

// ---------------------------------------------------------------------------
// Kernels

double KernelSinc(double x) {
    // The limit of sin(px)/px at 0 is 1, while the division itself would give 0/0, a NaN that
    // would spoil the weights of Lanczos3.
    if (x == 0) return 1.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

double KernelTriangle(double x) {
    const double a = std::fabs(x);
    return a < 1.0 ? 1.0 - a : 0.0;
}

// The cubic falls from 1 at the centre to 0 at distance 1 with zero slope at both ends; halfway it
// is 0.25 - 0.75 + 1 = 0.5.
double KernelHermite(double x) {
    const double a = std::fabs(x);
    return a < 1.0 ? 2.0 * a * a * a - 3.0 * a * a + 1.0 : 0.0;
}

// Two parabolas that meet at distance 0.5 with the value 0.5 (0.75 - 0.25 and 0.5 x 1 x 1) and
// reach 0 at 1.5, the support listed in ResampleKernel.
double KernelBell(double x) {
    const double a = std::fabs(x);
    if (a < 0.5) return 0.75 - a * a;
    if (a < 1.5) {
        const double t = a - 1.5;
        return 0.5 * t * t;
    }
    return 0.0;
}

// Both cubics give 1/6 at distance 1. The centre value is 2/3, so even a sample exactly on a
// source pixel mixes in its neighbours and the picture softens.
double KernelBSpline(double x) {
    const double a = std::fabs(x);
    if (a < 1.0) return 0.5 * a * a * a - a * a + 2.0 / 3.0;
    if (a < 2.0) {
        const double t = 2.0 - a;
        return t * t * t / 6.0;
    }
    return 0.0;
}

// Between distances 1 and 2 the product is negative, so weights can be negative and a weighted sum
// can leave 0..255; the passes therefore limit each output byte.
double KernelLanczos3(double x) {
    const double a = std::fabs(x);
    return a < 3.0 ? KernelSinc(a) * KernelSinc(a / 3.0) : 0.0;
}

// The two pieces join at distance 1 with 1/18, and the outer one dips below 0 (about -0.035 at
// 1.5), which gives negative weights as with Lanczos3.
double KernelMitchell(double x) {
    const double a = std::fabs(x);
    if (a < 1.0) return (7.0 * a * a * a - 12.0 * a * a + 16.0 / 3.0) / 6.0;
    if (a < 2.0) return (-7.0 / 3.0 * a * a * a + 12.0 * a * a - 20.0 * a + 32.0 / 3.0) / 6.0;
    return 0.0;
}

// Open at one end and closed at the other, so a position exactly halfway between two source pixels
// takes one of them and not both.
double KernelBox(double x) {
    return x > -0.5 && x <= 0.5 ? 1.0 : 0.0;
}

double KernelLinear(double x) {
    return x >= -1.0 && x < 1.0 ? 1.0 - std::fabs(x) : 0.0;
}

const TResampleKernel* ResampleKernel(TResampleFilter filter) {
    // The entries must stay in the order of the enumeration from rfTriangle to rfLinear, because
    // the index is the distance from rfTriangle. Being static, the table outlives the call and
    // callers may keep the pointer. A support wider than the kernel, as for the box, costs a few
    // zero weights that BuildContributors drops.
    static const TResampleKernel kernels[8] = {
        {KernelTriangle, 1.0}, {KernelHermite, 1.0},  {KernelBell, 1.5}, {KernelBSpline, 2.0},
        {KernelLanczos3, 3.0}, {KernelMitchell, 2.0}, {KernelBox, 1.0},  {KernelLinear, 1.0},
    };
    if (filter < rfTriangle || filter > rfLinear) return nullptr;
    return &kernels[filter - rfTriangle];
}

// ---------------------------------------------------------------------------
// Contributor lists

TContributorList BuildContributors(int32_t sourceSize, int32_t targetSize, const TResampleKernel& kernel) {
    TContributorList list;
    if (sourceSize < 1 || targetSize < 1) return list;
    // Dividing the sizes less 1 puts the first and last target pixels exactly on the first and
    // last source pixels: from 5 to 9 the scale is 8 / 4 = 2, and target 8 lands on source 4. With
    // a size of 1 that formula would give 0 or divide by 0, hence the plain ratio.
    const double scale = sourceSize == 1 || targetSize == 1 ? double(targetSize) / sourceSize
                                                            : double(targetSize - 1) / (sourceSize - 1);
    const bool enlarging = scale >= 1.0;
    // A shrink widens the kernel so that every source pixel between two target positions can
    // contribute. From 9 to 5 the scale is 0.5 and the triangle reaches 2 pixels: target 1 is
    // centred on source 2 and gets the weights 64, 128 and 64 from pixels 1, 2 and 3, with the sum
    // 256.
    const double window = enlarging ? kernel.Support : kernel.Support / scale;
    const double stretch = 1.0 / scale;
    // A shrink's weights are the kernel's over the stretch; past a shrink of
    // 16 to 1 they are divided by less (the sums normalise them anyway), so
    // that they do not round to 0 and leave a few central pixels to stand for
    // the whole window. The sums stay below 256 x 64, which 16-bit samples
    // times them keep within 32 bits.
    const double divisor = std::min(stretch, std::max(16.0, stretch / 64.0));
    list.First.reserve(size_t(targetSize) + 1);
    list.WeightSum.reserve(size_t(targetSize));
    list.Items.reserve(size_t(targetSize) * size_t(2 * window + 1));
    for (int32_t i = 0; i < targetSize; ++i) {
        // Taken before the position's entries are added, so it marks their start; the entry pushed
        // after the loop closes the last position.
        list.First.push_back(int32_t(list.Items.size()));
        const double centre = i / scale;
        const int32_t from = FloorToInt(centre - window), to = CeilToInt(centre + window);
        int32_t sum = 0;
        // The 64-bit counter can step past an upper bound of INT32_MAX, where a 32-bit one would
        // overflow.
        for (int64_t j = from; j <= to; ++j) {
            const double w = enlarging ? kernel.Kernel(centre - double(j)) * 256.0
                                       : kernel.Kernel((centre - double(j)) / stretch) * 256.0 / divisor;
            const int32_t weight = Round(w);
            if (weight == 0) continue;
            // Indices outside the source are folded back into it: with 5 pixels, -1 reads pixel 1,
            // 5 reads pixel 4 and 6 reads pixel 3. A window wider than the source can still land
            // outside after folding, so the clamp follows. One pixel may thus occur several times
            // in a position's entries.
            int64_t pixel = j < 0 ? -j : j >= sourceSize ? 2 * int64_t(sourceSize) - 1 - j : j;
            pixel = std::clamp<int64_t>(pixel, 0, sourceSize - 1);
            list.Items.push_back({int32_t(pixel), weight});
            sum += weight;
        }
        // Past a shrink of some 16,000 to 1 every weight rounds to 0, which
        // would paint the position black; the nearest source pixel stands in.
        if (list.Items.size() == size_t(list.First.back())) {
            list.Items.push_back({std::clamp(Round(centre), 0, sourceSize - 1), 256});
            sum = 256;
        }
        // Rounded weights need not add up to 256, so the real sum is kept as the divisor; a flat
        // area then keeps its value.
        list.WeightSum.push_back(sum);
    }
    list.First.push_back(int32_t(list.Items.size()));
    return list;
}

namespace resample_detail {

void PrepareTarget(TIEBitmap& target, int32_t width, int32_t height, TIEBitmapPixelFormat format) {
    // A target that already fits is left as it is, old pixels included, so the routine that
    // follows has to write every pixel.
    if (target.Width() == width && target.Height() == height && target.PixelFormat() == format) return;
    if (!target.AllocateImage(width, height, format)) throw std::bad_alloc();
}

}  // namespace resample_detail

namespace {

// ---------------------------------------------------------------------------
// The two-pass kernel filter

// The horizontal contributors in the vector pass's layout (see TDenseTaps).
TDenseTaps MakeDenseTaps(const TContributorList& list) {
    // Turns the variable-length lists into one fixed number of taps per target position, starting
    // at that position's lowest source pixel, with zeros where nothing contributes. The caller
    // must check Usable first: the early returns leave the arrays empty or partly filled.
    TDenseTaps dense;
    const int32_t n = list.Count();
    int32_t widest = 1;
    dense.Start.resize(size_t(n));
    for (int32_t i = 0; i < n; ++i) {
        int32_t lo = INT32_MAX, hi = INT32_MIN;
        for (int32_t k = list.First[i]; k < list.First[i + 1]; ++k) {
            lo = std::min(lo, list.Items[k].Pixel);
            hi = std::max(hi, list.Items[k].Pixel);
        }
        dense.Start[i] = lo;
        widest = std::max(widest, hi - lo + 1);
    }
    // Rounded up to a multiple of 4, so a widest window of 5 pixels takes 8 taps.
    dense.Taps = (widest + 3) / 4 * 4;
    // Windows far wider than a kernel filter's (a shrink of hundreds to one)
    // are left to the plain pass rather than laid out densely.
    if (dense.Taps > 4096) return dense;
    // Eight 16-bit numbers for each pair of taps; the fill with 0 also settles the last two of
    // each eight, which the loop below does not write.
    dense.PairWeights.assign(size_t(n) * size_t(dense.Taps / 2) * 8, 0);
    dense.Reciprocal.resize(size_t(n));
    std::vector<int32_t> w(static_cast<size_t>(dense.Taps));
    dense.Usable = true;
    for (int32_t i = 0; i < n; ++i) {
        std::fill(w.begin(), w.end(), 0);
        // Weights are added and not assigned, because mirroring at an edge can list the same pixel
        // more than once.
        for (int32_t k = list.First[i]; k < list.First[i + 1]; ++k)
            w[size_t(list.Items[k].Pixel - dense.Start[i])] += list.Items[k].Weight;
        // With negative weights the running sum can exceed the final one, so the bound comes from
        // the absolute weights: samples up to 255 keep it within 255 x absSum. One position that
        // does not fit 16 bits or exact float division rules out the vector pass for the whole
        // axis.
        int64_t absSum = 0;
        for (int32_t t = 0; t < dense.Taps; ++t) {
            absSum += std::abs(w[size_t(t)]);
            if (w[size_t(t)] < INT16_MIN || w[size_t(t)] > INT16_MAX) dense.Usable = false;
        }
        if (!FloatDivisionExact(list.WeightSum[i], absSum)) dense.Usable = false;
        if (!dense.Usable) return dense;
        dense.Reciprocal[i] = 1.0f / float(list.WeightSum[i]);
        int16_t* pairs = &dense.PairWeights[size_t(i) * size_t(dense.Taps / 2) * 8];
        for (int32_t t = 0; t < dense.Taps; t += 2, pairs += 8) {
            // Each pair is repeated for the three channels: weights 10 and 20 are stored as 10,
            // 20, 10, 20, 10, 20, 0, 0.
            for (int c = 0; c < 3; ++c) {
                pairs[2 * c] = int16_t(w[size_t(t)]);
                pairs[2 * c + 1] = int16_t(w[size_t(t + 1)]);
            }
        }
    }
    return dense;
}

// Plain form of the horizontal pass, for one byte per pixel and for lists the vector pass cannot
// take. Any channel count but 3 is treated as 1. Weights 64, 128, 64 over samples 0, 100, 200 sum
// to 25600, and divided by 256 give 100.
void HorizontalRow(const uint8_t* src, uint8_t* out, const TContributorList& list, int32_t channels) {
    const int32_t n = list.Count();
    const TContributor* items = list.Items.data();
    if (channels == 3) {
        for (int32_t i = 0; i < n; ++i) {
            int32_t s0 = 0, s1 = 0, s2 = 0;
            for (int32_t k = list.First[i]; k < list.First[i + 1]; ++k) {
                const uint8_t* p = src + int64_t(items[k].Pixel) * 3;
                const int32_t w = items[k].Weight;
                s0 += w * p[0];
                s1 += w * p[1];
                s2 += w * p[2];
            }
            const int32_t d = list.WeightSum[i];
            out[0] = DivideToByte(s0, d);
            out[1] = DivideToByte(s1, d);
            out[2] = DivideToByte(s2, d);
            out += 3;
        }
    } else {
        for (int32_t i = 0; i < n; ++i) {
            int32_t s = 0;
            for (int32_t k = list.First[i]; k < list.First[i + 1]; ++k) s += items[k].Weight * src[items[k].Pixel];
            out[i] = DivideToByte(s, list.WeightSum[i]);
        }
    }
}

// Adds up whole rows one after another, so memory is read in sequence and not column by column. n
// counts bytes, which makes the channel count irrelevant here; acc is the caller's scratch space
// of at least n entries and is cleared first.
void VerticalRowPlain(const uint8_t* const* rows, const int32_t* weights, int32_t taps, int32_t divisor, uint8_t* out,
                      int32_t n, int32_t* acc) {
    std::fill(acc, acc + n, 0);
    for (int32_t k = 0; k < taps; ++k) {
        const uint8_t* row = rows[k];
        const int32_t w = weights[k];
        for (int32_t x = 0; x < n; ++x) acc[x] += w * row[x];
    }
    for (int32_t x = 0; x < n; ++x) out[x] = DivideToByte(acc[x], divisor);
}

// Describes one run of the two-pass filter apart from where the pixels live: the callbacks fetch
// and store rows, so the same code serves bitmaps and other row sources. Sender and OnProgress may
// stay null, as KernelResampleRows leaves them.
struct TTwoPassJob {
    int32_t SourceWidth = 0, SourceHeight = 0, TargetWidth = 0, TargetHeight = 0;
    int32_t Channels = 3;  // 1 or 3 bytes per pixel
    // Row y of the source as Channels bytes per pixel, and target row y; both
    // are called from the workers when the job may be split.
    std::function<void(int32_t y, uint8_t* out)> ReadRow;
    std::function<void(int32_t y, const uint8_t* row)> WriteRow;
    // False keeps both passes on the caller's thread (a temporary-file
    // picture maps one shared row window at a time).
    bool Splittable = false;
    TObject* Sender = nullptr;
    const TIEProgressEvent* OnProgress = nullptr;
};

// Scales every source row to the target width into a scratch picture of tw x sh, then combines
// scratch rows into target rows. The second pass reads rows across the band borders of the first,
// so all bands of the first must have ended before it starts.
void RunTwoPass(const TResampleKernel& kernel, const TTwoPassJob& job) {
    const int32_t sw = job.SourceWidth, sh = job.SourceHeight, tw = job.TargetWidth, th = job.TargetHeight;
    const int32_t channels = job.Channels;
    // One step per source row and per target row; the extra 0.5 keeps the last report below 100.
    // With 100 rows each it is 200 x 100 / 200.5, truncated to 99.
    const double step = 100.0 / (sh + th + 0.5);
    // Only band 0 runs on the caller's thread: it alone reports, as if every
    // band were as far as it is.
    TChangedProgress progress(job.Sender, job.OnProgress);

    TIEWorkBitmap scratch;
    AllocateScratch(scratch, tw, sh, 8 * channels);
    {
        const TContributorList columns = BuildContributors(sw, tw, kernel);
        // The vector pass handles three channels only, so one-byte pictures take HorizontalRow; a
        // null here or an unusable layout leads there as well.
        THorizontal3Pass fast = channels == 3 ? FastHorizontal3() : nullptr;
        TDenseTaps dense;
        if (fast) {
            dense = MakeDenseTaps(columns);
            if (!dense.Usable) fast = nullptr;
        }
        // Room for the vector pass to read whole groups of taps past the row's end.
        const size_t rowBytes = (size_t(sw) + size_t(fast ? dense.Taps + 8 : 0)) * size_t(channels);
        ParallelBands(sh, int64_t(sw + tw) * channels, job.Splittable,
                      [&](int32_t first, int32_t last, int32_t band, int32_t bands) {
                          // Each band has its own buffer, so workers do not overwrite each other's
                          // row. ReadRow fills just the pixels; the padding keeps the zeros set
                          // here.
                          std::vector<uint8_t> row(rowBytes, 0);
                          for (int32_t y = first; y < last; ++y) {
                              job.ReadRow(y, row.data());
                              uint8_t* out = scratch.RowPointer(y);
                              if (fast)
                                  fast(row.data(), out, tw, dense);
                              else
                                  HorizontalRow(row.data(), out, columns, channels);
                              // Band 0's rows are multiplied by the number of bands: after 10 rows
                              // of 100 with 4 bands it reports as for 40. The limit covers uneven
                              // bands, where 3 rows times 4 would count 12 of 10.
                              if (band == 0) progress.Report(Trunc(std::min<double>(sh, double(y + 1) * bands) * step));
                          }
                      });
        progress.Report(Trunc(sh * step));
    }

    // The same construction for the vertical axis; here each entry's Pixel is a row of the scratch
    // picture.
    const TContributorList rows = BuildContributors(sh, th, kernel);
    const TVerticalPass fast = FastVertical();
    const int32_t n = tw * channels;
    ParallelBands(th, int64_t(n) * 4, job.Splittable, [&](int32_t first, int32_t last, int32_t band, int32_t bands) {
        // Buffers belong to the band and are reused from row to row, which saves an allocation per
        // target row.
        std::vector<uint8_t> out(static_cast<size_t>(n));
        std::vector<int32_t> acc(static_cast<size_t>(n));
        std::vector<const uint8_t*> tapRows;
        std::vector<int32_t> tapWeights;
        for (int32_t j = first; j < last; ++j) {
            tapRows.clear();
            tapWeights.clear();
            int64_t absSum = 0;
            bool fitsInt16 = true;
            for (int32_t k = rows.First[j]; k < rows.First[j + 1]; ++k) {
                // Pointers to several scratch rows are held at once, so the scratch picture must
                // keep all of them valid until the row is combined.
                tapRows.push_back(scratch.RowPointer(std::clamp(rows.Items[k].Pixel, 0, sh - 1)));
                const int32_t w = rows.Items[k].Weight;
                tapWeights.push_back(w);
                absSum += std::abs(w);
                fitsInt16 = fitsInt16 && w >= INT16_MIN && w <= INT16_MAX;
            }
            const int32_t divisor = rows.WeightSum[j];
            const int32_t taps = int32_t(tapRows.size());
            // Decided for each target row, since edge rows can have other weights than inner ones.
            // Both branches give the same bytes, so mixing them within a picture leaves no seam.
            if (fast && fitsInt16 && FloatDivisionExact(divisor, absSum))
                fast(tapRows.data(), tapWeights.data(), taps, divisor, out.data(), n);
            else
                VerticalRowPlain(tapRows.data(), tapWeights.data(), taps, divisor, out.data(), n, acc.data());
            job.WriteRow(j, out.data());
            if (band == 0) progress.Report(Trunc((double(sh) + std::min<double>(th, double(j + 1) * bands)) * step));
        }
    });
    progress.Report(Trunc((double(sh) + th) * step));
}

}  // namespace

void resample_detail::KernelResampleRows(const TResampleKernel& kernel, int32_t sw, int32_t sh, int32_t tw, int32_t th,
                                         const std::function<void(int32_t y, uint8_t* out)>& readRow,
                                         const std::function<void(int32_t y, const uint8_t* row)>& writeRow,
                                         bool splittable) {
    // A one-channel job without progress reports. With splittable true the two callbacks can run
    // on several threads at once, each for different rows.
    TTwoPassJob job;
    job.SourceWidth = sw;
    job.SourceHeight = sh;
    job.TargetWidth = tw;
    job.TargetHeight = th;
    job.Channels = 1;
    job.ReadRow = readRow;
    job.WriteRow = writeRow;
    job.Splittable = splittable;
    RunTwoPass(kernel, job);
}

namespace {

// A file-located picture maps one shared row window at a time.
bool Splittable(TIEBitmap& source, TIEBitmap& target) {
    // One such picture on either side is enough to keep the job on one thread, because the source
    // is read and the target written inside the bands.
    return source.Location() != TempFileLocation && target.Location() != TempFileLocation;
}

// ie24RGB to ie24RGB.
void KernelResample24(TIEBitmap& source, TIEBitmap& target, const TResampleKernel& kernel, TObject* Sender,
                      const TIEProgressEvent* OnProgress) {
    // Both scopes last until RunTwoPass has returned, so they cover every row access made by the
    // callbacks.
    TIEAccessScope readOnly(source, iebaRead);
    TIEAccessScope writeOnly(target, iebaWrite);
    TTwoPassJob job;
    job.SourceWidth = source.Width();
    job.SourceHeight = source.Height();
    job.TargetWidth = target.Width();
    job.TargetHeight = target.Height();
    job.Channels = 3;
    const size_t inBytes = size_t(job.SourceWidth) * 3, outBytes = size_t(job.TargetWidth) * 3;
    // The callbacks refer to locals of this method, which holds because RunTwoPass is done with
    // them before it returns. The byte counts cover the pixels alone, not any padding of the
    // bitmap rows.
    job.ReadRow = [&](int32_t y, uint8_t* out) { std::memcpy(out, source.RowPointer(y), inBytes); };
    job.WriteRow = [&](int32_t y, const uint8_t* row) { std::memcpy(target.RowPointer(y), row, outBytes); };
    job.Splittable = Splittable(source, target);
    job.Sender = Sender;
    job.OnProgress = OnProgress;
    RunTwoPass(kernel, job);
}

// One byte per pixel to one byte per pixel.
void KernelResample8(TIEBitmap& source, TIEBitmap& target, const TResampleKernel& kernel) {
    // One-byte counterpart of KernelResample24, with the rows passed through KernelResampleRows;
    // it too may split the work when neither picture lies in a temporary file.
    TIEAccessScope readOnly(source, iebaRead);
    TIEAccessScope writeOnly(target, iebaWrite);
    const size_t inBytes = size_t(source.Width()), outBytes = size_t(target.Width());
    KernelResampleRows(
        kernel, source.Width(), source.Height(), target.Width(), target.Height(),
        [&](int32_t y, uint8_t* out) { std::memcpy(out, source.RowPointer(y), inBytes); },
        [&](int32_t y, const uint8_t* row) { std::memcpy(target.RowPointer(y), row, outBytes); },
        Splittable(source, target));
}

bool IsKernelFilter(TResampleFilter filter) {
    // Must accept the same range as ResampleKernel, as ResampleGrey8 dereferences that result
    // after this test alone.
    return filter >= rfTriangle && filter <= rfLinear;
}

// The result of a 1 x 1 source: every target pixel is that pixel (in the
// source's format when the target has it, else as B, G, R).
void FillWithOnlyPixel(TIEBitmap& source, TIEBitmap& target) {
    // With equal formats the nearest-neighbour stretch repeats the pixel unchanged, palette index
    // included. For different formats an ie24RGB target is filled, and any other is left
    // untouched.
    if (target.PixelFormat() == source.PixelFormat()) {
        StretchNearest(source, target, nullptr, TIEProgressEvent());
        return;
    }
    if (target.PixelFormat() != ie24RGB) return;
    const TRGB c = ReadPixelAsRGB(source, 0, 0);
    TIEAccessScope writeOnly(target, iebaWrite);
    for (int32_t y = 0; y < target.Height(); ++y) {
        TRGB* row = reinterpret_cast<TRGB*>(target.RowPointer(y));
        std::fill(row, row + target.Width(), c);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Dispatch

void ResampleDispatch(TIEBitmap& source, TIEBitmap& target, TResampleFilter filter, TObject* Sender,
                      const TIEProgressEvent& OnProgress) {
    if (&source == &target) return;
    // Equal sizes are settled before the filter is looked at, so no filter runs and even a
    // projection yields a copy in the source's format.
    if (source.Width() == target.Width() && source.Height() == target.Height()) {
        if (!target.Assign(&source)) throw std::bad_alloc();
        return;
    }
    if (filter == rfNone) {
        StretchNearest(source, target, Sender, OnProgress);
    } else if (source.PixelFormat() == ie1g) {
        // The projections stay at one bit per pixel; the other filters produce intermediate greys,
        // which need the 24-bit target.
        const bool projection = filter == rfProjectBW || filter == rfProjectWB;
        PrepareTarget(target, target.Width(), target.Height(), projection ? ie1g : ie24RGB);
        ResampleFromBilevel(source, target, filter);
    } else {
        ResampleBitmap(source, target, filter, Sender, OnProgress);
    }
    // Done after the colours, when the target has its final size and format. If no alpha channel
    // can be had, the call ends quietly with the colours already resampled. The Full mark is
    // copied from the source's channel, not worked out from the new values.
    if (TIEBitmap* sourceAlpha = source.AlphaChannel()) {
        TIEBitmap* targetAlpha = target.EnsureAlphaChannel();
        if (!targetAlpha) return;
        if (filter == rfNone)
            StretchNearest(*sourceAlpha, *targetAlpha, nullptr, TIEProgressEvent());
        else
            ResampleGrey8(*sourceAlpha, *targetAlpha, filter);
        targetAlpha->SetFull(sourceAlpha->Full());
    }
}

void ResampleBitmap(TIEBitmap& source, TIEBitmap& target, TResampleFilter filter, TObject* Sender,
                    const TIEProgressEvent& OnProgress) {
    const int32_t sw = source.Width(), sh = source.Height(), tw = target.Width(), th = target.Height();
    if (sw == 0 || sh == 0 || tw == 0 || th == 0 || &source == &target) return;
    const TIEBitmapPixelFormat format = source.PixelFormat();
    if (filter == rfNone) {
        StretchNearest(source, target, Sender, OnProgress);
        return;
    }
    // Formats without an interpolator of their own carry on as rfTriangle: an ie8p picture with
    // rfBicubic is converted below and filtered to ie24RGB.
    if (filter == rfBilinear || filter == rfBicubic) {
        const bool bicubic = filter == rfBicubic;
        if (format == ie24RGB || format == ie8g) {
            ResampleInterpolated8(source, target, bicubic, Sender, OnProgress);
            return;
        }
        if (format == ieRGB48 || format == Grey16) {
            ResampleInterpolated16(source, target, bicubic, Sender, OnProgress);
            return;
        }
        filter = rfTriangle;
    }
    // Comes after the interpolating filters, which have their own ie8g route, and before the
    // projections, so an ie8g source given a projection filter stays 8-bit.
    if (format == ie8g) {
        ResampleGrey8(source, target, filter);
        return;
    }

    // Points at the source itself or at the 24-bit copy, which the unique_ptr keeps alive until
    // the filter has finished.
    TIEBitmap* working = &source;
    std::unique_ptr<TIEBitmap> converted;
    if (format != ie24RGB) {
        converted = std::make_unique<TIEBitmap>(sw, sh, ie24RGB);
        // The constructor returns no result, so a width other than the one asked for is taken as a
        // failed allocation. A failed conversion in the next step returns before the target has
        // been touched.
        if (converted->Width() != sw) throw std::bad_alloc();
        if (!converted->ConvertFrom(&source)) return;
        working = converted.get();
    }
    // Handled ahead of PrepareTarget, which would otherwise turn the target into ie24RGB although
    // a bilevel result is wanted.
    if (filter == rfProjectBW || filter == rfProjectWB) {
        ProjectToBilevel(*working, target, filter == rfProjectWB, Sender, OnProgress);
        return;
    }
    PrepareTarget(target, tw, th, ie24RGB);
    if (filter == rfFastLinear) {
        FastLinearResample(*working, target, Sender, OnProgress);
    } else if (const TResampleKernel* kernel = ResampleKernel(filter)) {
        if (sw == 1 && sh == 1)
            FillWithOnlyPixel(*working, target);
        else
            KernelResample24(*working, target, *kernel, Sender, &OnProgress);
    }
}

void ResampleGrey8(TIEBitmap& source, TIEBitmap& target, TResampleFilter filter) {
    const int32_t sw = source.Width(), sh = source.Height(), tw = target.Width(), th = target.Height();
    if (sw == 0 || sh == 0 || tw == 0 || th == 0 || &source == &target || source.BitsPerPixel() != 8) return;
    if (filter == rfNone) {
        StretchNearest(source, target, nullptr, TIEProgressEvent());
        return;
    }
    // The target takes the source's own 8-bit format, so FillWithOnlyPixel finds equal formats and
    // repeats the byte as it is.
    PrepareTarget(target, tw, th, source.PixelFormat());
    // Besides rfFastLinear this takes in rfBilinear, rfBicubic and the projections, which
    // ResampleDispatch can pass on for an alpha channel.
    if (!IsKernelFilter(filter)) {
        FastLinearResample8(source, target, nullptr, TIEProgressEvent());
    } else if (sw == 1 && sh == 1) {
        FillWithOnlyPixel(source, target);
    } else {
        KernelResample8(source, target, *ResampleKernel(filter));
    }
}

// ---------------------------------------------------------------------------
// Nearest neighbour

void StretchNearest(TIEBitmap& source, TIEBitmap& target, TObject* Sender, const TIEProgressEvent& OnProgress) {
    const int32_t sw = source.Width(), sh = source.Height(), tw = target.Width(), th = target.Height();
    const TIEBitmapPixelFormat format = source.PixelFormat();
    if (sw == 0 || sh == 0 || tw == 0 || th == 0 || format == NoPixelFormat || &source == &target) return;
    PrepareTarget(target, tw, th, format);
    // Pixels are copied as palette indices, so without the source's palette the target would show
    // other colours.
    if (format == ie8p) source.CopyPaletteTo(&target);
    TIEAccessScope readOnly(source, iebaRead);
    TIEAccessScope writeOnly(target, iebaWrite);

    // Plain size ratios, unlike the end-to-end scale of BuildContributors: from 4 to 8 columns the
    // ratio is 0.5, and target columns 0 to 7 read 0, 0, 1, 1, 2, 2, 3, 3.
    const double xRatio = double(sw) / tw, yRatio = double(sh) / th;
    std::vector<int32_t> columns(static_cast<size_t>(tw));
    // Worked out once and shared by all rows. The limit guards against a product that
    // floating-point rounding lifts to sw, one past the last column.
    for (int32_t x = 0; x < tw; ++x) columns[size_t(x)] = std::min(Trunc(xRatio * x), sw - 1);
    const int32_t bytes = IEBytesPerPixel(format);
    TChangedProgress progress(Sender, &OnProgress);
    for (int32_t y = 0; y < th; ++y) {
        const uint8_t* in = source.RowPointer(std::min(Trunc(yRatio * y), sh - 1));
        uint8_t* out = target.RowPointer(y);
        switch (bytes) {
            // Zero bytes per pixel marks pixels smaller than a byte, which are moved bit by bit.
            case 0:
                for (int32_t x = 0; x < tw; ++x) PutPixelBit(out, x, GetPixelBit(in, columns[size_t(x)]));
                break;
            case 1:
                for (int32_t x = 0; x < tw; ++x) out[x] = in[columns[size_t(x)]];
                break;
            // Same result as the default case, but a constant count lets the compiler replace the
            // memcpy call with a few moves.
            case 3:
                for (int32_t x = 0; x < tw; ++x)
                    std::memcpy(out + int64_t(x) * 3, in + int64_t(columns[size_t(x)]) * 3, 3);
                break;
            default:
                for (int32_t x = 0; x < tw; ++x)
                    std::memcpy(out + int64_t(x) * bytes, in + int64_t(columns[size_t(x)]) * bytes, size_t(bytes));
                break;
        }
        // Counts the rows before this one and divides by a little more than th, so the value stays
        // below 100 on the last row too.
        progress.Report(Trunc(y * 100.0 / (th + 0.5)));
    }
}

}  // namespace ie
