#include "core/ieturnedrows.h"

#include <cstring>
#include <stdexcept>

#include "core/iebitmap.h"
#include "core/iedefs.h"

namespace ie {

TIETurnedRowWriter::TIETurnedRowWriter(TIEBitmap& target, int32_t width, int32_t height, int32_t quarterTurns)
    : target_(target), width_(width), height_(height), bytes_(IEBytesPerPixel(target.PixelFormat())),
      left_(quarterTurns == 1) {
    if (bytes_ < 1 || target.Width() != height || target.Height() != width || (quarterTurns != 1 && quarterTurns != 3))
        throw std::logic_error("turned rows need a canvas of the turned size in whole bytes");
    band_.resize(size_t(kBand) * size_t(width) * size_t(bytes_));
}

uint8_t* TIETurnedRowWriter::Row(int32_t y) {
    if (count_ == 0) first_ = y;
    return band_.data() + size_t(y - first_) * size_t(width_) * size_t(bytes_);
}

void TIETurnedRowWriter::Written(int32_t y) {
    count_ = y - first_ + 1;
    if (count_ == kBand || y == height_ - 1) Flush();
}

namespace {

// Unturned rows first .. first + count - 1 (in band, `width` pixels of N bytes
// each) into the canvas.
template <size_t N>
void FlushBand(TIEBitmap& target, const uint8_t* band, int32_t width, int32_t height, int32_t first, int32_t count,
               bool left) {
    const size_t line = size_t(width) * N;
    for (int32_t x = 0; x < width; ++x) {
        const uint8_t* s = band + size_t(x) * N;
        if (left) {
            // Unturned column x is canvas row width - 1 - x, from column first on.
            uint8_t* d = target.RowPointer(width - 1 - x) + size_t(first) * N;
            for (int32_t i = 0; i < count; ++i, d += N, s += line) std::memcpy(d, s, N);
        } else {
            // Unturned column x is canvas row x, from column height - 1 - first backwards.
            uint8_t* d = target.RowPointer(x) + size_t(height - 1 - first) * N;
            for (int32_t i = 0; i < count; ++i, d -= N, s += line) std::memcpy(d, s, N);
        }
    }
}

}  // namespace

void TIETurnedRowWriter::Flush() {
    if (count_ == 0) return;
    const uint8_t* band = band_.data();
    switch (bytes_) {
        case 1: FlushBand<1>(target_, band, width_, height_, first_, count_, left_); break;
        case 2: FlushBand<2>(target_, band, width_, height_, first_, count_, left_); break;
        case 3: FlushBand<3>(target_, band, width_, height_, first_, count_, left_); break;
        case 4: FlushBand<4>(target_, band, width_, height_, first_, count_, left_); break;
        case 6: FlushBand<6>(target_, band, width_, height_, first_, count_, left_); break;
        default: break;
    }
    count_ = 0;
}

}  // namespace ie
