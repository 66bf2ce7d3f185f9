// The index sort over callbacks and the rational approximation.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/ieroutines.h"

using namespace ie;

// Checks two numeric helpers by their results: a sort that reaches its items only through compare
// and swap callbacks on indexes, and the conversion of a double to a 32-bit numerator and
// denominator.
TEST(Routines, SortWithCallbacks) {
    int calls = 0;
    for (int32_t n : {0, 1}) {
        SortWithCallbacks(
            n, [&](int32_t, int32_t) { return ++calls; }, [&](int32_t, int32_t) { ++calls; });
    }
    EXPECT_EQ(calls, 0);
    // The value 5 occurs three times, so the comparison can also return 0 for different indexes.
    std::vector<int> v = {5, 3, 9, 1, 5, 7, 2, 8, 0, 4, 6, 5};
    SortWithCallbacks(
        int32_t(v.size()), [&](int32_t i, int32_t j) { return v[size_t(i)] - v[size_t(j)]; },
        [&](int32_t i, int32_t j) { std::swap(v[size_t(i)], v[size_t(j)]); });
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
}

TEST(Routines, RealToFraction) {
    struct Case {
        double value, tolerance;
        int32_t num, den;
    };
    // Values out of range end at 999999999 in one term, and the sign stays on the numerator.
    for (const Case& c : {Case{0.75, 1e-6, 3, 4}, Case{-2.0, 1e-6, -2, 1}, Case{1e-20, 1e-6, 1, 999999999},
                          Case{-3e19, 1e-6, -999999999, 1}, Case{182.88, 5e-9, 4572, 25}}) {
        int32_t n = 0, d = 0;
        RealToFraction(n, d, c.tolerance, c.value);
        EXPECT_EQ(n, c.num) << c.value;
        EXPECT_EQ(d, c.den) << c.value;
    }
    // Tolerances no 32-bit fraction meets stop at the last convergent that fits.
    for (double v : {M_PI, 1e9 + 0.5, 3e-9, 123456.789}) {
        int32_t n = 0, d = 0;
        RealToFraction(n, d, 1e-30, v);
        ASSERT_GT(d, 0) << v;
        // The allowed error grows with v above 1: at 1e9 + 0.5 it is about 1, so 1000000000/1
        // would pass.
        EXPECT_NEAR(double(n) / d, v, std::max(1e-9, v * 1e-9)) << v;
    }
}
