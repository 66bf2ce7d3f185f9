/*
 * Turns one row of packed pixels into another depth, one switch case per pair of depths. The
 * target size is worked out first, then a source overlapping the target is swapped for a private
 * copy, so the cases can read and write freely. Colours become indices through the quantizer,
 * indices become colours through the palette, and equal depths are copied as they are. A return of
 * 0 means the target was not touched.
 */
#include "core/iequantrow.h"

#include <cstring>
#include <vector>

#include "core/iecolorutils.h"
#include "core/stdquant.h"

namespace ie {

namespace {

// Partial bytes round up: 10 pixels take 2 bytes at 1 bit, and 5 pixels take 3 bytes at 4 bits.
int64_t TargetBytes(int64_t n, int32_t bits) {
    switch (bits) {
        case 1: return (n + 7) / 8;
        case 4: return (n + 1) / 2;
        case 8: return n;
        case 24: return 3 * n;
        default: return 0;
    }
}

// Even x is the high nibble: x = 5 reads the low nibble of byte 2.
uint8_t Nibble(const uint8_t* row, int64_t x) { return x & 1 ? row[x >> 1] & 0x0F : row[x >> 1] >> 4; }
// Packed rows are built by ORing, so the bytes are cleared first.
void PutNibble(uint8_t* row, int64_t x, uint8_t v) { row[x >> 1] |= x & 1 ? (v & 0x0F) : uint8_t(v << 4); }

}  // namespace

int64_t QuantizeRow(const uint8_t* source, uint8_t* target, int32_t sourceBits, const TIEQuantizer* quantizer,
                    const TRGB* palette, int64_t n, int32_t targetBits) {
    if (!source || !target || n <= 0) return 0;
    const int64_t bytes = TargetBytes(n, targetBits);
    // A row converted onto itself is read from a copy.
    std::vector<uint8_t> copy;
    // 32 bits is sized here because TargetBytes gives 0 for it.
    const int64_t sourceBytes = sourceBits == 32 ? 4 * n : TargetBytes(n, sourceBits);
    const auto s0 = reinterpret_cast<uintptr_t>(source), t0 = reinterpret_cast<uintptr_t>(target);
    // Half-open ranges, so buffers that merely touch are not copied. With n = 10 from 8 to 24
    // bits, a source starting 20 bytes into the 30-byte target does overlap.
    if (s0 < t0 + uintptr_t(bytes) && t0 < s0 + uintptr_t(sourceBytes)) {
        copy.assign(source, source + sourceBytes);
        source = copy.data();
    }
    const TRGB* rgb = reinterpret_cast<const TRGB*>(source);
    auto put = [&](int64_t x, const TRGB& c) { std::memcpy(target + 3 * x, &c, 3); };
    // The key reads as source then target: 24 to 4 is 2404, 4 to 24 is 424.
    switch (sourceBits * 100 + targetBits) {
        case 2404:
            if (!quantizer) return 0;
            std::memset(target, 0, size_t(bytes));
            // Just the low four bits of an index survive, so 17 would be stored as 1.
            for (int64_t x = 0; x < n; ++x) PutNibble(target, x, uint8_t(quantizer->PaletteIndexOf(rgb[x])));
            return bytes;
        case 2408:
            if (!quantizer) return 0;
            for (int64_t x = 0; x < n; ++x) target[x] = uint8_t(quantizer->PaletteIndexOf(rgb[x]));
            return bytes;
        case 2424: std::memmove(target, source, size_t(bytes)); return bytes;
        case 3224:
            for (int64_t x = 0; x < n; ++x) std::memmove(target + 3 * x, source + 4 * x, 3);
            return bytes;
        case 801:
            std::memset(target, 0, size_t(bytes));
            // The index's lowest bit decides, not its brightness: 2 gives 0, 3 gives 1.
            for (int64_t x = 0; x < n; ++x) PutPixelBit(target, x, (source[x] & 1) != 0);
            return bytes;
        case 808: std::memmove(target, source, size_t(bytes)); return bytes;
        case 824:
            if (!palette) return 0;
            for (int64_t x = n - 1; x >= 0; --x) put(x, palette[source[x]]);
            return bytes;
        // With an odd n the spare last nibble is copied too.
        case 404: std::memmove(target, source, size_t(bytes)); return bytes;
        case 408:
            for (int64_t x = n - 1; x >= 0; --x) target[x] = Nibble(source, x);
            return bytes;
        case 424:
            if (!palette) return 0;
            for (int64_t x = n - 1; x >= 0; --x) put(x, palette[Nibble(source, x)]);
            return bytes;
        case 101: std::memmove(target, source, size_t(bytes)); return bytes;
        case 104:
            std::memset(target, 0, size_t(bytes));
            for (int64_t x = 0; x < n; ++x) PutNibble(target, x, GetPixelBit(source, x) ? 1 : 0);
            return bytes;
        case 108:
            for (int64_t x = n - 1; x >= 0; --x) target[x] = GetPixelBit(source, x) ? 1 : 0;
            return bytes;
        case 124:
            if (!palette) return 0;
            for (int64_t x = n - 1; x >= 0; --x) put(x, palette[GetPixelBit(source, x) ? 1 : 0]);
            return bytes;
        default: return 0;
    }
}

}  // namespace ie
