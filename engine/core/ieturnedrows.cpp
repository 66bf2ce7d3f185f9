/*
 * Turns a picture by a quarter while its rows arrive: they collect in one of two bands, and each
 * band is copied into the canvas column by column. The reader asks Row for an address, fills it
 * and reports it through Written, with y rising by one each time. A full band goes straight into
 * the canvas or to the writer's thread, which holds it until handed_ is null again. The lock
 * guards handed_ and stop_; that handover keeps the two threads off each other's pixels.
 */
#include "core/ieturnedrows.h"

#include <cstring>
#include <stdexcept>
#include <system_error>

#include "core/iebitmap.h"
#include "core/iedefs.h"
#include "core/iethreadpool.h"

namespace ie {

namespace {

// Unturned rows first .. first + count - 1 (in band, `width` pixels of N bytes
// each) into the canvas.
template <size_t N>
void PutBand(uint8_t* const* rows, const uint8_t* band, int32_t width, int32_t height, int32_t first, int32_t count,
             bool left) {
    const size_t line = size_t(width) * N;
    // For a picture 4 wide and 100 high, with first 64 and count 36, a left turn sends column 0 to
    // canvas row 3, columns 64 to 99; a right turn sends it to row 0, columns 35 down to 0.
    for (int32_t x = 0; x < width; ++x) {
        const uint8_t* s = band + size_t(x) * N;
        if (left) {
            // Unturned column x is canvas row width - 1 - x, from column first on.
            uint8_t* d = rows[width - 1 - x] + size_t(first) * N;
            for (int32_t i = 0; i < count; ++i, d += N, s += line) std::memcpy(d, s, N);
        } else {
            // Unturned column x is canvas row x, from column height - 1 - first backwards.
            uint8_t* d = rows[x] + size_t(height - 1 - first) * N;
            for (int32_t i = 0; i < count; ++i, d -= N, s += line) std::memcpy(d, s, N);
        }
    }
}

}  // namespace

TIETurnedRowWriter::TIETurnedRowWriter(TIEBitmap& target, int32_t width, int32_t height, int32_t quarterTurns)
    : target_(target), width_(width), height_(height), bytes_(IEBytesPerPixel(target.PixelFormat())),
      left_(quarterTurns == 1) {
    if (bytes_ < 1 || target.Width() != height || target.Height() != width || (quarterTurns != 1 && quarterTurns != 3))
        throw std::logic_error("turned rows need a canvas of the turned size in whole bytes");
    for (TBand& band : bands_) band.pixels.resize(size_t(kBand) * size_t(width) * size_t(bytes_));
    // The canvas stays in memory while rows come: its row addresses are fixed.
    rows_.resize(size_t(width));
    for (int32_t y = 0; y < width; ++y) rows_[size_t(y)] = target.RowPointer(y);
    // A picture of up to kBand rows is put by the Flush of its last row, so a thread would have
    // nothing to do.
    if (height > kBand && EngineWorkers() > 1) {
        try {
            thread_ = std::thread([this] { Serve(); });
        } catch (const std::system_error&) {
            // No thread: every band goes into the canvas on the reader's thread.
        }
    }
}

TIETurnedRowWriter::~TIETurnedRowWriter() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Set under the lock, so the thread cannot test its condition, miss the change and then
        // sleep for good.
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

uint8_t* TIETurnedRowWriter::Row(int32_t y) {
    TBand& band = bands_[filling_];
    if (band.count == 0) band.first = y;
    return band.pixels.data() + size_t(y - band.first) * size_t(width_) * size_t(bytes_);
}

void TIETurnedRowWriter::Written(int32_t y) {
    TBand& band = bands_[filling_];
    band.count = y - band.first + 1;
    // The last row is tested first: at a height of 128 the second band is full too, but it must be
    // in the canvas on return.
    if (y == height_ - 1)
        Flush();
    else if (band.count == kBand)
        Hand();
}

void TIETurnedRowWriter::Put(const TBand& band) const {
    const uint8_t* pixels = band.pixels.data();
    switch (bytes_) {
        case 1: PutBand<1>(rows_.data(), pixels, width_, height_, band.first, band.count, left_); break;
        case 2: PutBand<2>(rows_.data(), pixels, width_, height_, band.first, band.count, left_); break;
        case 3: PutBand<3>(rows_.data(), pixels, width_, height_, band.first, band.count, left_); break;
        case 4: PutBand<4>(rows_.data(), pixels, width_, height_, band.first, band.count, left_); break;
        case 6: PutBand<6>(rows_.data(), pixels, width_, height_, band.first, band.count, left_); break;
        default: break;
    }
}

void TIETurnedRowWriter::Hand() {
    TBand& band = bands_[filling_];
    if (!thread_.joinable()) {
        Put(band);
        band.count = 0;
        return;
    }
    // The other band may still be on its way into the canvas and must be done before the reader
    // fills it again.
    Wait();
    {
        std::lock_guard<std::mutex> hold(lock_);
        handed_ = &band;
    }
    changed_.notify_all();
    filling_ ^= 1;
    bands_[filling_].count = 0;
}

void TIETurnedRowWriter::Wait() {
    if (!thread_.joinable()) return;
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return handed_ == nullptr; });
}

void TIETurnedRowWriter::Flush() {
    Wait();
    TBand& band = bands_[filling_];
    if (band.count == 0) return;
    Put(band);
    band.count = 0;
}

void TIETurnedRowWriter::Serve() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        changed_.wait(hold, [this] { return handed_ != nullptr || stop_; });
        // A handed band goes before stop_, so the destructor's join still leaves it in the canvas.
        if (handed_ == nullptr) return;
        const TBand* band = handed_;
        // The reader stays off this band while handed_ is set, so the copy needs no lock.
        hold.unlock();
        Put(*band);
        hold.lock();
        handed_ = nullptr;
        changed_.notify_all();
    }
}

}  // namespace ie
