// Small routines that several subsystems share: the index sort over caller
// callbacks and the continued-fraction approximation of rationals.
#pragma once

#include <cstdint>
#include <functional>

namespace ie {

// Sorts the entries 0..count-1 of a caller's list through compare (negative,
// zero or positive) and swap, by quicksort with Hoare partitioning. Not stable.
// Nothing happens for count <= 1.
using TIESortCompare = std::function<int32_t(int32_t i, int32_t j)>;
using TIESortSwap = std::function<void(int32_t i, int32_t j)>;
void SortWithCallbacks(int32_t count, const TIESortCompare& compare, const TIESortSwap& swap);

// A numerator and denominator, both 32-bit, within tolerance of value, by
// continued fractions. Whole numbers give n/1; magnitudes below 1e-19 give
// ±1/999999999 and above 1e19 ±999999999/1. The expansion stops at the last
// convergent whose parts still fit 32 bits, so huge values and tiny
// tolerances cannot overflow.
void RealToFraction(int32_t& numerator, int32_t& denominator, double tolerance, double value);

}  // namespace ie
