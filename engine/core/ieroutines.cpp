/*
 * Orders a list it never sees, through index callbacks, approximates a real by a 32-bit fraction,
 * and scales a size to a box. The three functions are independent and keep no state: results leave
 * through the caller's swap or the reference parameters. Each settles its degenerate inputs before
 * the main computation.
 */
#include "core/ieroutines.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/ienumeric.h"

namespace ie {

void SortWithCallbacks(int32_t count, const TIESortCompare& compare, const TIESortSwap& swap) {
    if (count <= 1) return;
    // Recursion only on the left part and a loop on the right one, as the
    // callers' lists are small; the pivot index follows its entry when swapped.
    std::function<void(int32_t, int32_t)> sort = [&](int32_t l, int32_t r) {
        int32_t i = l;
        do {
            i = l;
            int32_t j = r;
            int32_t p = l + (r - l) / 2;
            // Both scans have no bounds test: they stop at the pivot or at entries already
            // swapped, so compare must be consistent and give 0 for an entry against itself.
            do {
                while (compare(i, p) < 0) ++i;
                while (compare(j, p) > 0) --j;
                if (i <= j) {
                    if (p == i)
                        p = j;
                    else if (p == j)
                        p = i;
                    if (i != j) swap(i, j);
                    ++i;
                    --j;
                }
            } while (i <= j);
            if (l < j) sort(l, j);
            l = i;
        } while (i < r);
    };
    sort(0, count - 1);
}

void RealToFraction(int32_t& numerator, int32_t& denominator, double tolerance, double value) {
    const int32_t sign = value >= 0 ? 1 : -1;
    const double x = std::fabs(value);
    if (std::isnan(value)) {
        numerator = 0;
        denominator = 1;
        return;
    }
    // Zero leaves here as 0/1, so the tiny-magnitude case below sees only nonzero values; infinity
    // fails the limit and is caught further down.
    if (x == std::trunc(x) && x <= double(std::numeric_limits<int32_t>::max())) {
        numerator = int32_t(x) * sign;
        denominator = 1;
        return;
    }
    if (x < 1e-19) {
        numerator = sign;
        denominator = 999999999;
        return;
    }
    if (x > 1e19 || x > double(std::numeric_limits<int32_t>::max())) {
        numerator = 999999999 * sign;
        denominator = 1;
        return;
    }
    constexpr double kMax = double(std::numeric_limits<int32_t>::max());
    double q = 1, qPrev = 0, t = x;
    double num = std::trunc(x + 0.5);
    double bestNum = num, bestDen = 1;
    for (int32_t step = 0; step < 64; ++step) {
        const double a = std::trunc(t);
        if (t - a == 0) break;
        t = 1 / (t - a);
        // Denominators follow q = qPrev + term * q, and the numerator is x * q rounded: 0.375 with
        // tolerance 0.05 tries 1/2, then 1/3, which misses by 0.042 and is taken.
        const double qNew = qPrev + std::trunc(t) * q;
        const double n = std::trunc(x * qNew + 0.5);
        if (qNew > kMax || n > kMax) break;
        qPrev = q;
        q = qNew;
        num = n;
        bestNum = num;
        bestDen = q;
        if (std::fabs(x - num / q) < tolerance || t == std::trunc(t)) break;
    }
    numerator = int32_t(bestNum) * sign;
    denominator = int32_t(bestDen);
}

void FitSizeInBox(int32_t width, int32_t height, int32_t boxWidth, int32_t boxHeight, int32_t& newWidth,
                  int32_t& newHeight) {
    if (width <= 0 || height <= 0) return;
    // Small sizes grow too: 10×5 in 100×100 gives factor 10 and 100×50.
    const double factor = std::min(double(boxWidth) / width, double(boxHeight) / height);
    newWidth = std::max(Trunc(width * factor), 1);
    newHeight = std::max(Trunc(height * factor), 1);
}

}  // namespace ie
