// Numeric conventions of the engine.
// "Rounded" is to nearest with halves to even; "truncated" is toward zero. Both
// saturate at the target type's range (NaN gives 0) instead of invoking undefined
// behaviour. Sizes computed from file data are 64-bit and go through the checked
// products below before they become an int32 or an allocation.
#pragma once

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace ie {

template <typename Int>
constexpr Int SaturateFromDouble(double v) {
    if (std::isnan(v)) return 0;
    if (v <= double(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
    if (v >= double(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
    return static_cast<Int>(v);
}

// Toward zero, saturating.
inline int32_t Trunc(double v) { return SaturateFromDouble<int32_t>(std::trunc(v)); }
inline int64_t Trunc64(double v) { return SaturateFromDouble<int64_t>(std::trunc(v)); }

// Half to even, saturating. The engine never changes the FPU rounding mode, so
// nearbyint rounds to nearest-even.
inline int32_t Round(double v) { return SaturateFromDouble<int32_t>(std::nearbyint(v)); }
inline int64_t Round64(double v) { return SaturateFromDouble<int64_t>(std::nearbyint(v)); }

// Clamp a double to 0..255 and truncate (for float-to-byte stores).
inline uint8_t TruncToByte(double v) {
    if (!(v > 0)) return 0;
    if (v >= 255) return 255;
    return uint8_t(v);
}
inline uint16_t TruncToWord(double v) {
    if (!(v > 0)) return 0;
    if (v >= 65535) return 65535;
    return uint16_t(v);
}

// a × b into out; false on overflow or when either factor is negative.
inline bool CheckedMul(int64_t a, int64_t b, int64_t& out) {
    if (a < 0 || b < 0) return false;
    return !__builtin_mul_overflow(a, b, &out);
}
// a × b × c, same rules.
inline bool CheckedMul(int64_t a, int64_t b, int64_t c, int64_t& out) {
    int64_t ab;
    return CheckedMul(a, b, ab) && CheckedMul(ab, c, out);
}
inline bool CheckedAdd(int64_t a, int64_t b, int64_t& out) { return !__builtin_add_overflow(a, b, &out); }

inline constexpr bool FitsInt32(int64_t v) {
    return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

}  // namespace ie
