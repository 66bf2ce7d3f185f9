/*
 * Builds a palette by training a row of neurons on sampled pixels, then finds the nearest entry
 * for a colour. CreateNeuralNetPalette runs the stages in a fixed order: Learn moves the neurons,
 * Unbias writes them as bytes to the palette and to the context, and BuildIndex sorts the context
 * by green. Sorting separates a neuron's place from its palette entry, so each context row carries
 * its palette index in column 3. NeuralNetIndex searches the sorted rows and returns that column.
 */
#include "core/neurquant.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "core/iebitmap.h"
#include "core/ienumeric.h"
#include "core/stdquant.h"

namespace ie {

namespace {

// The fixed-point scales of the learning rules.
constexpr int32_t kNetBiasShift = 4;   // channels are learnt in 16ths
constexpr int32_t kIntBiasShift = 16;  // bias and frequency
constexpr int64_t kIntBias = 1 << kIntBiasShift;
constexpr int32_t kGammaShift = 10;
constexpr int32_t kBetaShift = 10;
constexpr int64_t kBeta = kIntBias >> kBetaShift;                       // 64
// Equals kBeta << kGammaShift, so the winner's bias falls by 1,024 times what its frequency gains,
// the same ratio as in the decay loop of Contest.
constexpr int64_t kBetaGamma = kIntBias << (kGammaShift - kBetaShift);  // 65,536
// The radius is kept in 64ths, so that it can shrink by less than one neuron at a time.
constexpr int32_t kRadiusBiasShift = 6;
constexpr int32_t kRadiusDec = 30;
constexpr int32_t kAlphaBiasShift = 10;
constexpr int64_t kInitAlpha = 1 << kAlphaBiasShift;
constexpr int64_t kRadBias = 1 << 8;
// kInitAlpha times kRadBias (1,024 × 256), the two scales contained in a radPower_ entry;
// AlterNeighbours divides both out at once.
constexpr int64_t kAlphaRadBias = int64_t(1) << 18;
// Strides through the pixels; the first that does not divide the byte count
// visits every part of the image.
constexpr int64_t kPrimes[4] = {499, 491, 487, 503};

struct TNeuron {
    int64_t c[3];  // B, G, R in 16ths
};

// net_, bias_ and freq_ run in parallel, one entry per neuron. Neurons keep their places while
// learning, so neuron i becomes palette entry i.
class TLearner {
public:
    // Neurons start evenly spaced along the greys: of 256, number 128 starts at 2,048 sixteenths,
    // which is 128. radPower_ has room for the largest radius, n / 8.
    TLearner(int32_t n) : n_(n), net_(size_t(n)), bias_(size_t(n), 0), freq_(size_t(n)), radPower_(size_t(n / 8 + 1)) {
        for (int32_t i = 0; i < n; ++i) {
            const int64_t v = (int64_t(i) << (kNetBiasShift + 8)) / n;
            net_[size_t(i)] = TNeuron{{v, v, v}};
            freq_[size_t(i)] = kIntBias / n;
        }
    }

    void Learn(TIEQuantizerRows& rows, int32_t samplingFactor) {
        const int64_t width = rows.Width();
        const int64_t pixels = width * rows.Height();
        // With fewer pixels than the sampling factor there are no samples, and the starting greys
        // become the palette.
        const int64_t samples = pixels / samplingFactor;
        const int64_t alphaDec = 30 + (samplingFactor - 1) / 3;
        // Strength and radius shrink about 100 times per run. At least 1, because it divides
        // below.
        int64_t delta = samples / 100;
        if (delta < 1) delta = 1;
        int64_t alpha = kInitAlpha;
        int64_t radius = int64_t(n_ >> 3) << kRadiusBiasShift;
        int32_t rad = int32_t(radius >> kRadiusBiasShift);
        // A radius of 1 reaches no neighbour, so it is treated as 0, which skips AlterNeighbours.
        if (rad <= 1) rad = 0;
        SetRadPower(rad, alpha);

        int64_t step = kPrimes[3];
        for (int i = 0; i < 3; ++i)
            if ((pixels * 3) % kPrimes[i] != 0) {
                step = kPrimes[i];
                break;
            }
        // Keeps the step below the pixel count, so one subtraction brings pos back into range. For
        // 100 pixels, 499 becomes 99.
        step %= pixels;

        int64_t pos = 0;
        int32_t cachedY = -1;
        const TRGB* row = nullptr;
        for (int64_t i = 0; i < samples;) {
            const int32_t y = int32_t(pos / width);
            if (y != cachedY) {
                row = rows.Row(y);
                cachedY = y;
            }
            const TRGB& p = row[pos - int64_t(y) * width];
            const int64_t s[3] = {int64_t(p.b) << kNetBiasShift, int64_t(p.g) << kNetBiasShift,
                                  int64_t(p.r) << kNetBiasShift};
            const int32_t j = Contest(s);
            AlterSingle(alpha, j, s);
            if (rad) AlterNeighbours(rad, j, s);

            pos += step;
            if (pos >= pixels) pos -= pixels;
            ++i;
            if (i % delta == 0) {
                // Integer division stops the decay once alpha is below alphaDec, so alpha never
                // reaches 0.
                alpha -= alpha / alphaDec;
                radius -= radius / kRadiusDec;
                rad = int32_t(radius >> kRadiusBiasShift);
                if (rad <= 1) rad = 0;
                SetRadPower(rad, alpha);
            }
        }
    }

    // Learnt channels back to bytes, in B, G, R order.
    void Unbias(TNeuralNetContext& out, TRGB* palette) const {
        out.NetSize = n_;
        for (int32_t i = 0; i < n_; ++i) {
            int32_t v[3];
            // Adding half a unit before the shift rounds to the nearest byte: 2,047 sixteenths
            // give 128.
            for (int c = 0; c < 3; ++c)
                v[c] = int32_t(
                    std::clamp<int64_t>((net_[size_t(i)].c[c] + (1 << (kNetBiasShift - 1))) >> kNetBiasShift, 0, 255));
            out.Network[i][0] = v[0];
            out.Network[i][1] = v[1];
            out.Network[i][2] = v[2];
            out.Network[i][3] = i;
            palette[i] = TRGB{uint8_t(v[0]), uint8_t(v[1]), uint8_t(v[2])};
        }
    }

private:
    // Strength falls off as a parabola with distance k: at radius 32, distance 16 gets (1,024 -
    // 256) × 256 / 1,024 = 192, three quarters of the full 256. A radius of 0 skips the loop and
    // with it the division.
    void SetRadPower(int32_t rad, int64_t alpha) {
        const int64_t r2 = int64_t(rad) * rad;
        for (int32_t k = 0; k < rad; ++k) radPower_[size_t(k)] = alpha * (((r2 - int64_t(k) * k) * kRadBias) / r2);
    }

    // The winner by biased distance (read before this sample's updates); the
    // nearest by plain distance gains frequency and loses bias.
    int32_t Contest(const int64_t s[3]) {
        int64_t bestD = INT64_MAX, bestBiasD = INT64_MAX;
        int32_t bestPos = 0, bestBiasPos = 0;
        for (int32_t i = 0; i < n_; ++i) {
            const TNeuron& nr = net_[size_t(i)];
            const int64_t dist = std::abs(nr.c[0] - s[0]) + std::abs(nr.c[1] - s[1]) + std::abs(nr.c[2] - s[2]);
            if (dist < bestD) {
                bestD = dist;
                bestPos = i;
            }
            // The shift by 12 brings the bias to 16ths of a channel: 65,536 counts as 16, one
            // channel step. A neuron that seldom wins builds up bias and so appears nearer, which
            // draws it into use.
            const int64_t biasDist = dist - (bias_[size_t(i)] >> (kIntBiasShift - kNetBiasShift));
            if (biasDist < bestBiasD) {
                bestBiasD = biasDist;
                bestBiasPos = i;
            }
            // Each sample takes 1/1,024 of the frequency and returns it to the bias times 1,024.
            // Together with the winner's update this keeps bias + 1,024 × frequency constant for
            // each neuron.
            const int64_t betaFreq = freq_[size_t(i)] >> kBetaShift;
            freq_[size_t(i)] -= betaFreq;
            bias_[size_t(i)] += betaFreq << kGammaShift;
        }
        freq_[size_t(bestPos)] += kBeta;
        bias_[size_t(bestPos)] -= kBetaGamma;
        return bestBiasPos;
    }

    // Moves the winner towards the sample by alpha / 1,024 of the gap: with alpha 512, a channel
    // at 800 and a sample at 400 give 600.
    void AlterSingle(int64_t alpha, int32_t j, const int64_t s[3]) {
        TNeuron& nr = net_[size_t(j)];
        for (int c = 0; c < 3; ++c) nr.c[c] -= (alpha * (nr.c[c] - s[c])) / kInitAlpha;
    }

    void AlterNeighbours(int32_t rad, int32_t i, const int64_t s[3]) {
        // Both bounds are exclusive and clipped to the network: i = 2 with rad = 5 moves neurons
        // 0, 1 and 3 to 6.
        const int32_t lo = std::max(i - rad, -1), hi = std::min(i + rad, n_);
        int32_t j = i + 1, k = i - 1, m = 1;
        while (j < hi || k > lo) {
            // m is the distance from the winner, shared by both sides. It starts at 1 because
            // AlterSingle has already moved the winner.
            const int64_t a = radPower_[size_t(m++)];
            if (j < hi) {
                TNeuron& nr = net_[size_t(j++)];
                for (int c = 0; c < 3; ++c) nr.c[c] -= (a * (nr.c[c] - s[c])) / kAlphaRadBias;
            }
            if (k > lo) {
                TNeuron& nr = net_[size_t(k--)];
                for (int c = 0; c < 3; ++c) nr.c[c] -= (a * (nr.c[c] - s[c])) / kAlphaRadBias;
            }
        }
    }

    int32_t n_;
    std::vector<TNeuron> net_;
    std::vector<int64_t> bias_, freq_, radPower_;
};

// Sorts the network by green (selection sort, first smallest wins) and builds
// the green index.
void BuildIndex(TNeuralNetContext& net) {
    const int32_t n = net.NetSize;
    const int32_t maxPos = n - 1;
    int32_t previous = 0, start = 0;
    for (int32_t i = 0; i < n; ++i) {
        int32_t smallPos = i, smallVal = net.Network[i][1];
        for (int32_t j = i + 1; j < n; ++j)
            if (net.Network[j][1] < smallVal) {
                smallPos = j;
                smallVal = net.Network[j][1];
            }
        // Swaps whole rows, so the palette index in column 3 travels with its colour.
        if (smallPos != i) std::swap(net.Network[i], net.Network[smallPos]);
        if (smallVal != previous) {
            // A green that occurs points to the middle of its run; a green between two runs points
            // to the start of the next one. Sorted greens 10, 10, 10, 20 give entry 1 for green
            // 10, and 3 for greens 11 to 19.
            net.NetIndex[previous] = (start + i) >> 1;
            for (int32_t j = previous + 1; j < smallVal; ++j) net.NetIndex[j] = i;
            previous = smallVal;
            start = i;
        }
    }
    net.NetIndex[previous] = (start + maxPos) >> 1;
    // Greens above the largest start at the last neuron.
    for (int32_t j = previous + 1; j < 256; ++j) net.NetIndex[j] = maxPos;
}

}  // namespace

int32_t NeuralNetSamplingFactor(int64_t pixels, int32_t quality) {
    // Only -1 asks for a factor chosen by image size; other negative values count as quality 0.
    if (quality < 0 && quality != -1) quality = 0;
    if (quality > 100) quality = 100;
    if (quality == -1) {
        if (pixels < 2000) return 1;
        // In floating point: 13 × pixels passes 32 bits from 330 megapixels on.
        const int32_t f = Round((13.0 * double(pixels) - 26000.0) / 148000.0 + 2.0);
        // 2,000 pixels give 2 and 150,000 give 15; larger images stop at 30.
        return std::clamp(f, 1, 30);
    }
    // Quality 100 samples every pixel, 50 gives 14 + 1 = 15, and 0 gives 30.
    return Trunc((100 - quality) / 100.0 * 29) + 1;
}

std::unique_ptr<TNeuralNetContext> CreateNeuralNetPalette(TIEBitmap& source, TRGB* palette, int32_t count,
                                                          int32_t quality) {
    // On a null result the palette has not been touched, since Unbias is the first to write to it.
    if (!palette || count < 1 || count > 256) return nullptr;
    TIEQuantizerRows rows(source);
    if (!rows.Valid()) return nullptr;
    const int64_t pixels = int64_t(rows.Width()) * rows.Height();
    TLearner learner(count);
    learner.Learn(rows, NeuralNetSamplingFactor(pixels, quality));
    auto net = std::make_unique<TNeuralNetContext>();
    learner.Unbias(*net, palette);
    BuildIndex(*net);
    return net;
}

// Walks outwards from the indexed neuron, i towards higher greens and j towards lower ones, until
// neither side can improve on the best.
int32_t NeuralNetIndex(const TNeuralNetContext& net, TRGB color) {
    const int32_t n = net.NetSize;
    if (n < 1) return 0;
    const int32_t b = color.b, g = color.g, r = color.r;
    // Channels are bytes, so every neuron lies within 765 and one always wins.
    int32_t bestD = 1000, best = 0;
    int32_t i = net.NetIndex[g], j = i - 1;
    auto consider = [&](const int32_t* p, int32_t dist) {
        dist += std::abs(p[0] - b);
        // Red is added only if green and blue alone are still below the best distance.
        if (dist < bestD) {
            dist += std::abs(p[2] - r);
            if (dist < bestD) {
                bestD = dist;
                best = p[3];
            }
        }
    };
    while (i < n || j >= 0) {
        if (i < n) {
            const int32_t* p = net.Network[i];
            const int32_t dist = p[1] - g;
            // Rows are sorted by green, so once the green gap alone reaches the best distance, no
            // row further on can win and this side ends. The gap is negative here only for a
            // colour greener than every neuron.
            if (dist >= bestD) {
                i = n;
            } else {
                ++i;
                consider(p, std::abs(dist));
            }
        }
        if (j >= 0) {
            const int32_t* p = net.Network[j];
            const int32_t dist = g - p[1];
            if (dist >= bestD) {
                j = -1;
            } else {
                --j;
                consider(p, std::abs(dist));
            }
        }
    }
    return best;
}

}  // namespace ie
