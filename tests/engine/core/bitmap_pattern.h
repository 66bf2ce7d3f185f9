// A byte pattern written into a bitmap through its row addresses and checked
// the same way, so that every storage location is exercised as callers use it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/iebitmap.h"
#include "core/ieglobals.h"

namespace bitmaptest {

// Bytes of a row that hold pixels (the rest is padding).
inline size_t UsedBytes(ie::TIEBitmap& b) { return size_t((int64_t(b.Width()) * b.BitsPerPixel() + 7) / 8); }

inline uint8_t PatternByte(int32_t y, size_t i, int seed) { return uint8_t(y * 31 + i * 7 + seed * 13 + 1); }

inline void WritePattern(ie::TIEBitmap& b, int seed = 0) {
    const size_t used = UsedBytes(b);
    for (int32_t y = 0; y < b.Height(); ++y) {
        uint8_t* row = b.RowPointer(y);
        for (size_t i = 0; i < used; ++i) row[i] = PatternByte(y, i, seed);
    }
}

// The first wrong byte, as a message; empty when the whole pattern is there.
inline ::testing::AssertionResult HasPattern(ie::TIEBitmap& b, int32_t width, int32_t height, int seed = 0) {
    if (b.Width() != width || b.Height() != height)
        return ::testing::AssertionFailure() << "size " << b.Width() << "x" << b.Height();
    const size_t used = UsedBytes(b);
    for (int32_t y = 0; y < b.Height(); ++y) {
        const uint8_t* row = b.RowPointer(y);
        if (!row) return ::testing::AssertionFailure() << "no row " << y;
        for (size_t i = 0; i < used; ++i)
            if (row[i] != PatternByte(y, i, seed))
                return ::testing::AssertionFailure() << "row " << y << " byte " << i << ": " << int(row[i]) << " != "
                                                     << int(PatternByte(y, i, seed));
    }
    return ::testing::AssertionSuccess();
}

// Pixel (x, y) as its bytes (ie1g: the bit as 0 or 1).
inline std::vector<uint8_t> PixelBytes(ie::TIEBitmap& b, int32_t x, int32_t y) {
    const uint8_t* row = b.RowPointer(y);
    if (b.PixelFormat() == ie::ie1g) return {uint8_t((row[x >> 3] >> (7 - (x & 7))) & 1)};
    const int32_t n = b.BitsPerPixel() / 8;
    return std::vector<uint8_t>(row + int64_t(x) * n, row + int64_t(x + 1) * n);
}

inline size_t FilesIn(const std::filesystem::path& folder) {
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(folder); it != std::filesystem::directory_iterator(); ++it) ++n;
    return n;
}

}  // namespace bitmaptest
