/*
 * Carries pixels from the decoder to the finished bitmap. CameraRawLuminance goes first: it writes
 * the fourth value of each pixel and fills the histogram from which CameraRawWhiteLevel takes the
 * white that CameraRawCurve is scaled to. RenderCameraRawImage then uses that fourth value as its
 * index into the curve, so it needs the luminance pass to have run on the same pixels.
 * RealignDiagonalImage works on a bitmap already rendered and needs none of the earlier data.
 */
#include "formats/cameraraw/camrawimage.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/iebitmap.h"
#include "core/ieguard.h"
#include "core/ienumeric.h"
#include "core/ieutils.h"

namespace ie {

int32_t CameraRawWhiteLevel(const TCameraRawHistogram& histogram, int64_t pixels, bool fujifilm) {
    const double share = (fujifilm ? 0.005 : 0.01) * double(pixels);
    int64_t total = 0;
    int32_t step = CameraRawHistogramSteps - 1;
    for (; step > 0; --step) {
        // The comparison is strict: of 1,000,000 pixels at 1 %, the step that brings the total to
        // 10,001 ends the search, not the one that reaches 10,000.
        total += histogram[size_t(step)];
        if (double(total) > share) break;
    }
    // A step spans 8 luminances, so this is twice the step's lowest one: luminance 4000 lies in
    // step 500 and gives 8000. The curve divides by this value, hence 1 for step 0.
    return step == 0 ? 1 : step * 16;
}

std::vector<double> CameraRawCurve(int32_t white, double gamma, double brightness, bool sixteenBits) {
    std::vector<double> curve(65536);
    if (white < 1) white = 1;
    const double scale = brightness * 442.0 / white * (sixteenBits ? 65535.0 / 255.0 : 1.0);
    // Starts at 1 because a gamma below 1 would raise zero to a negative power. With white 8000
    // and brightness 1, entry 4000 has base 1 and factor 442 / 8000, so a grey of 4000 becomes 221
    // in 8 bits.
    for (int32_t i = 1; i < 65536; ++i)
        curve[size_t(i)] = double(RealPower((long double)(gamma - 1), (long double)(2.0 * i / white))) * scale;
    return curve;
}

void CameraRawLuminance(uint16_t (*pixels)[4], int64_t count, TCameraRawHistogram& histogram) {
    histogram.fill(0);
    for (int64_t i = 0; i < count; ++i) {
        // The weights add up to 1000, so the sum fits 32 bits, the luminance stays within 65,535
        // and its step within 8191, the histogram's last.
        uint16_t* p = pixels[i];
        // ITU-R 601 weights: the 16-bit luminance the curve is indexed by.
        const uint32_t lum = (299u * p[0] + 587u * p[1] + 114u * p[2]) / 1000u;
        p[3] = uint16_t(lum);
        ++histogram[size_t(lum >> 3)];
    }
}

bool RenderCameraRawImage(const TCameraRawPixels& source, int32_t border, int32_t xFactor, int32_t yFactor,
                          const std::vector<double>& curve, bool sixteenBits, TIEBitmap& target,
                          TIEReaderGuard& guard) {
    // With 65,536 entries, each 16-bit luminance is a valid index, so the pixel loop needs no
    // range check.
    if (!source.Pixels || curve.size() != 65536 || border < 0 || xFactor < 1 || yFactor < 1)
        return guard.Fail("no decoded picture to render");
    // Computed in 64 bits so that neither a border wider than the picture nor a large factor wraps
    // before CheckImage sees the size.
    const int64_t innerWidth = int64_t(source.Width) - 2 * int64_t(border);
    const int64_t innerHeight = int64_t(source.Height) - 2 * int64_t(border);
    const int64_t width = innerWidth * xFactor, height = innerHeight * yFactor;
    const int32_t bits = sixteenBits ? 48 : 24;
    if (!guard.CheckImage(width, height, bits)) return false;
    if (!target.AllocateImage(int32_t(width), int32_t(height), sixteenBits ? ieRGB48 : ie24RGB))
        return guard.Fail("no memory for a picture of " + std::to_string(width) + " x " + std::to_string(height));
    const double top = sixteenBits ? 65535.0 : 255.0;
    std::vector<uint8_t> line(size_t(width) * (sixteenBits ? 6 : 3));
    // No source row is negative, so the first pass builds the line. With yFactor 2 and border 1,
    // target rows 0 and 1 both come from source row 1, and the second only copies the line.
    int32_t madeFrom = -1;
    for (int32_t y = 0; y < int32_t(height); ++y) {
        const int32_t sy = border + y / yFactor;
        if (sy != madeFrom) {
            const uint16_t(*row)[4] = source.Pixels + int64_t(sy) * source.Width + border;
            uint8_t* out = line.data();
            for (int64_t x = 0; x < innerWidth; ++x) {
                const uint16_t* p = row[x];
                const double factor = curve[p[3]];
                uint16_t c[3];
                // Cut before the conversion, since a double beyond the 16-bit range has no defined
                // result there. One factor serves all three channels, which keeps their
                // proportions until one is cut.
                for (int k = 0; k < 3; ++k) c[k] = uint16_t(std::min(double(p[k]) * factor, top));
                for (int32_t r = 0; r < xFactor; ++r) {
                    if (sixteenBits) {
                        std::memcpy(out, c, 6);
                        out += 6;
                    } else {
                        // 24-bit pixels are stored blue first, while the 48-bit branch keeps the
                        // decoder's red, green, blue.
                        out[0] = uint8_t(c[2]);
                        out[1] = uint8_t(c[1]);
                        out[2] = uint8_t(c[0]);
                        out += 3;
                    }
                }
            }
            madeFrom = sy;
        }
        std::memcpy(target.RowPointer(y), line.data(), line.size());
    }
    return true;
}

namespace {

// One pixel's channels, for either layout.
struct TPixel {
    uint16_t c[3] = {0, 0, 0};
};

// Channels stay in stored order, so c[0] is blue in a 24-bit bitmap. The averaging treats them
// alike and StorePixel puts them back in the same order.
TPixel LoadPixel(const uint8_t* p, bool wide) {
    TPixel px;
    if (wide)
        std::memcpy(px.c, p, 6);
    else
        for (int k = 0; k < 3; ++k) px.c[k] = p[k];
    return px;
}

void StorePixel(uint8_t* p, const TPixel& px, bool wide) {
    if (wide)
        std::memcpy(p, px.c, 6);
    else
        for (int k = 0; k < 3; ++k) p[k] = uint8_t(px.c[k]);
}

bool IsBlack(const uint8_t* p, int32_t size) {
    for (int32_t k = 0; k < size; ++k)
        if (p[k]) return false;
    return true;
}

}  // namespace

bool RealignDiagonalImage(TIEBitmap& bitmap, TIEReaderGuard& guard) {
    const TIEBitmapPixelFormat format = bitmap.PixelFormat();
    if (format != ie24RGB && format != ieRGB48) return guard.Fail("a 45° canvas must be RGB");
    const bool wide = format == ieRGB48;
    const int32_t ps = wide ? 6 : 3;
    const int32_t W = bitmap.Width(), H = bitmap.Height();
    if (W < 1 || H < 1) return true;

    std::vector<uint8_t> first(bitmap.RowPointer(0), bitmap.RowPointer(0) + size_t(W) * ps);
    int32_t i = 0;
    while (i < W && IsBlack(&first[size_t(i) * ps], ps)) ++i;
    int32_t b = W;
    while (b > 0 && IsBlack(&first[size_t(b - 1) * ps], ps)) --b;
    // i counts the black pixels at the left of the first row and b is one past its last non-black
    // one. With W 100, i 40 and b 42, the grid is 41 wide and 116 high, and the result 82 x 116.
    const int64_t w2 = int64_t(b) - 1, h2 = 2 * int64_t(W) - 2 * int64_t(i) - 4;
    // An all-black or nearly black first row leaves no canvas to turn (its
    // sides would come out negative): the picture stays as decoded.
    if (w2 < 2 || h2 < 2) return true;
    if (!guard.CheckImage(2 * w2, h2, ps * 8)) return false;

    std::vector<TPixel> grid;
    try {
        grid.resize(size_t(w2 * h2));
    } catch (const std::bad_alloc&) {
        return guard.Fail("no memory to re-align a 45° canvas of " + std::to_string(W) + " x " + std::to_string(H));
    }
    auto G = [&](int64_t row, int64_t col) -> TPixel& { return grid[size_t(row * w2 + col)]; };
    for (int32_t r = 0; r < H; ++r) {
        const uint8_t* src = bitmap.RowPointer(r);
        for (int32_t k = 0; k < W; ++k) {
            // A step right or down moves one grid row down; the column follows k - r at half the
            // rate. In the example above, source row 0, pixel 41 lands at grid row 5, column 40.
            // Cells that no source pixel reaches stay black.
            const int64_t gr = int64_t(r) + k - b + 6;
            // Truncating towards zero, as the sensor layout's mapping is defined.
            const int64_t gc = (int64_t(k) + w2 - r - 1) / 2;
            if (gr >= 0 && gr < h2 && gc >= 0 && gc < w2) G(gr, gc) = LoadPixel(src + size_t(k) * ps, wide);
        }
    }

    // The bitmap is replaced only at the end, so a failure up to here leaves it as it was.
    TIEBitmap result;
    if (!result.AllocateImage(int32_t(2 * w2), int32_t(h2), format))
        return guard.Fail("no memory for the re-aligned picture of " + std::to_string(2 * w2) + " x " +
                          std::to_string(h2));
    const int64_t outWidth = 2 * w2;
    // Positions neither rule reaches keep the pixel above them; row 0 starts
    // black, and so does column 0 of every row.
    std::vector<uint8_t> line(size_t(outWidth) * ps, 0);
    for (int64_t k = 1; k < h2; ++k) {
        for (int64_t m = 1; m < outWidth; ++m) {
            const int64_t half = m / 2;
            // Grid pixels fill a checkerboard at twice the grid's width: row 1 takes them at odd
            // m, row 2 at even m.
            if ((k + m) % 2 == 0) {
                StorePixel(&line[size_t(m) * ps], G(k, half), wide);
            } else if (k - 1 < h2 - 2 && m - 1 < outWidth - 2) {
                // The neighbours sit half a cell apart, so the left one depends on the row's
                // parity. At k 1, m 2 they are G(1, 0) and G(1, 1), with G(0, 1) above and G(2, 1)
                // below. The condition above keeps k + 1 and j + 1 inside the grid.
                const int64_t j = (k % 2) ? half - 1 : half;
                const TPixel &up = G(k - 1, half), &down = G(k + 1, half), &left = G(k, j), &right = G(k, j + 1);
                TPixel mean;
                for (int c = 0; c < 3; ++c)
                    mean.c[c] = uint16_t((uint32_t(up.c[c]) + down.c[c] + left.c[c] + right.c[c]) >> 2);
                StorePixel(&line[size_t(m) * ps], mean, wide);
            }
        }
        std::memcpy(result.RowPointer(int32_t(k - 1)), line.data(), line.size());
    }
    // The last row is not reached by either rule; it stays black.
    result.MoveContentTo(&bitmap);
    return true;
}

}  // namespace ie
