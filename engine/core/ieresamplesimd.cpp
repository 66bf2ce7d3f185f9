// Vector passes of the two-pass kernel filter, chosen once by what the
// processor offers. They compute the very numbers of the plain passes in
// ieresample.cpp (the same integer sums; the division by a float reciprocal
// only where FloatDivisionExact proves it exact), which the tests check byte
// for byte with the fast paths on and off.
#include <cstring>

#include "core/ieglobals.h"
#include "core/ieresampleint.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define IE_RESAMPLE_X86 1
#endif

namespace ie::resample_detail {

#ifdef IE_RESAMPLE_X86
namespace {

// Three channels: per target pixel, four source pixels at a time; two of them
// widened to int16 lanes b, b', g, g', r, r', 0, 0 so that one pmaddwd adds
// both taps of each channel.
__attribute__((target("ssse3"))) void Horizontal3Ssse3(const uint8_t* row, uint8_t* out, int32_t targetWidth,
                                                       const TDenseTaps& taps) {
    const __m128i firstPair = _mm_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1);
    const __m128i secondPair = _mm_setr_epi8(6, -1, 9, -1, 7, -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1);
    const __m128 nudge = _mm_set1_ps(kDivisionNudge);
    const int32_t count = taps.Taps;
    const size_t pairsPerPixel = size_t(count / 2) * 8;
    const int16_t* weights = taps.PairWeights.data();
    for (int32_t i = 0; i < targetWidth; ++i, weights += pairsPerPixel) {
        const uint8_t* p = row + int64_t(taps.Start[size_t(i)]) * 3;
        const int16_t* w = weights;
        __m128i acc = _mm_setzero_si128();
        for (int32_t t = 0; t < count; t += 4, p += 12, w += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w));
            const __m128i w1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 8));
            acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_shuffle_epi8(v, firstPair), w0));
            acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_shuffle_epi8(v, secondPair), w1));
        }
        const __m128 q = _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(acc), _mm_set1_ps(taps.Reciprocal[size_t(i)])), nudge);
        const __m128i words = _mm_packs_epi32(_mm_cvttps_epi32(q), _mm_setzero_si128());
        const uint32_t bytes = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
        // Four bytes go out; the fourth is the next pixel's, written again next.
        if (i + 1 < targetWidth)
            std::memcpy(out + int64_t(i) * 3, &bytes, 4);
        else
            std::memcpy(out + int64_t(i) * 3, &bytes, 3);
    }
}

// Sixteen bytes at a time: the bytes of two tap rows interleaved and widened
// so that one pmaddwd adds both rows' products.
void VerticalSse2(const uint8_t* const* rows, const int32_t* weights, int32_t taps, int32_t divisor, uint8_t* out,
                  int32_t n) {
    const __m128i zero = _mm_setzero_si128();
    const __m128 reciprocal = _mm_set1_ps(1.0f / float(divisor));
    const __m128 nudge = _mm_set1_ps(kDivisionNudge);
    auto quotient = [&](__m128i sum) {
        return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(sum), reciprocal), nudge));
    };
    int32_t x = 0;
    for (; x + 16 <= n; x += 16) {
        __m128i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
        for (int32_t k = 0; k < taps; k += 2) {
            const bool pair = k + 1 < taps;
            const __m128i w = _mm_set1_epi32(
                int32_t(uint32_t(uint16_t(weights[k])) | (pair ? uint32_t(uint16_t(weights[k + 1])) << 16 : 0u)));
            const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + x));
            const __m128i r1 = pair ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k + 1] + x)) : zero;
            const __m128i lo = _mm_unpacklo_epi8(r0, r1), hi = _mm_unpackhi_epi8(r0, r1);
            a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), w));
            a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), w));
            a2 = _mm_add_epi32(a2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), w));
            a3 = _mm_add_epi32(a3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), w));
        }
        const __m128i lo = _mm_packs_epi32(quotient(a0), quotient(a1));
        const __m128i hi = _mm_packs_epi32(quotient(a2), quotient(a3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(lo, hi));
    }
    for (; x < n; ++x) {
        int32_t sum = 0;
        for (int32_t k = 0; k < taps; ++k) sum += weights[k] * rows[k][x];
        out[x] = DivideToByte(sum, divisor);
    }
}

}  // namespace

THorizontal3Pass FastHorizontal3() {
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    return IEGlobals().VectorKernelsAllowed && ssse3 ? Horizontal3Ssse3 : nullptr;
}

TVerticalPass FastVertical() {
    return IEGlobals().VectorKernelsAllowed ? VerticalSse2 : nullptr;
}

#else

THorizontal3Pass FastHorizontal3() {
    return nullptr;
}
TVerticalPass FastVertical() {
    return nullptr;
}

#endif

}  // namespace ie::resample_detail
