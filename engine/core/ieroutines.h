// Small routines that several subsystems share: the index sort over caller
// callbacks, the continued-fraction approximation of rationals, byte swaps on
// a flag, the size-fitting rule, identifier comparison and one-line choices.
#pragma once

#include <cstdint>
#include <cstring>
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

// The value with its bytes reversed when the flag is set (big-endian fields).
inline uint16_t SwapWordIf(uint16_t value, bool swap) {
    return swap ? uint16_t((value << 8) | (value >> 8)) : value;
}
inline uint32_t SwapDWordIf(uint32_t value, bool swap) {
    return swap ? __builtin_bswap32(value) : value;
}

// Fits width × height into the box keeping the aspect: factor = the smaller of
// boxWidth / width and boxHeight / height; each side truncated and at least 1.
// Nothing is written when width or height is <= 0.
void FitSizeInBox(int32_t width, int32_t height, int32_t boxWidth, int32_t boxHeight, int32_t& newWidth,
                  int32_t& newHeight);

// A 16-byte identifier as files and layer records carry it.
struct TGUID {
    uint8_t Bytes[16] = {};
};
// Equal byte for byte.
inline bool SameGuid(const TGUID& a, const TGUID& b) {
    return std::memcmp(a.Bytes, b.Bytes, 16) == 0;
}

inline int32_t IfThen(bool condition, int32_t a, int32_t b) {
    return condition ? a : b;
}
inline double ChooseReal(bool condition, double a, double b) {
    return condition ? a : b;
}

}  // namespace ie
